// The world label placement runs in outside the map controller, shared by
// the label tests, the label fuzzer and the label benchmark: datagen's label
// style preset on disk under the real style engine, a headless GL context
// with a CVQGL for the projections, a real layer for the texture group, and
// builders of entity sets from the model classes.
//
// The view is kW x kH device pixels around the Mercator centre kCX, kCY; at
// level 18 and DPI scale s one Mercator unit is s pixels, x to the right and
// y upwards (screen y downwards). One thread, the one that made the world.
#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/CVQGL.h"
#include "engine/map/PoiMarkData.h"
#include "engine/map/tests/quiet_data_engine.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/Style.h"
#include "platform/gl/gl_context.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/style_files.h"

namespace _korva_framework::poi_test {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBGeoLayer;
using _korva_vi::CQVDBGeoMArcLable;
using _korva_vi::CQVDBGeoMPointLable;
using _korva_vi::CVString;
using P = korva::datagen::LabelStylePreset;

inline constexpr double kCX = 1000000.0;
inline constexpr double kCY = 2000000.0;
inline constexpr int kW = 800;
inline constexpr int kH = 600;

class TestLayer : public CBaseLayer {
 public:
  void Draw(const CMapStatus&, DRAW_TYPE) override {}
  int Req(const CMapStatus&) override { return 0; }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  void ClearLayer() override {}
};

// A point label `dx`, `dy` Mercator units from the centre.
inline CQVDBGeoMPointLable Poi(double dx, double dy, std::uint32_t style, int rank,
                               const char* name, int placement = 1, int adapt = 255) {
  CQVDBGeoMPointLable poi;
  poi.x = static_cast<int>(kCX + dx);
  poi.y = static_cast<int>(kCY + dy);
  poi.styleId = style;
  poi.rank = static_cast<std::uint16_t>(rank);
  poi.placement = static_cast<std::uint8_t>(placement);
  poi.placementOverride = static_cast<std::uint8_t>(adapt);
  poi.uidHigh = 7;
  poi.uidLow = static_cast<unsigned>(rank);
  poi.name = CVString(name);
  return poi;
}

inline CVString Utf16(const std::u16string& text) {
  std::vector<unsigned short> units(text.begin(), text.end());
  units.push_back(0);
  return CVString(units.data());
}

// A merged road label along Mercator offsets from the centre, with label
// positions at the listed point indexes.
inline CQVDBGeoMArcLable Road(const std::vector<std::pair<double, double>>& points,
                              const CVString& name, int rank = 0,
                              const std::vector<int>& positions = {}) {
  CQVDBGeoMArcLable road;
  for (int i = 0; i < name.GetLength() && i < CQVDBGeoMArcLable::kNameUnits; ++i) {
    road.name[i] = name[i];
  }
  road.pointCount = static_cast<std::uint16_t>(points.size());
  road.lengthF = static_cast<std::uint32_t>(points.size() * 12);
  road.pointsF = std::make_unique<float[]>(points.size() * 3);
  for (std::size_t i = 0; i < points.size(); ++i) {
    road.pointsF[3 * i] = static_cast<float>(kCX + points[i].first);
    road.pointsF[3 * i + 1] = static_cast<float>(kCY + points[i].second);
    road.pointsF[3 * i + 2] = 0;
  }
  road.rank = rank;
  for (int index : positions) {
    _korva_vi::RoadLabPos pos{road.pointsF[3 * index], road.pointsF[3 * index + 1],
                              static_cast<std::uint32_t>(index), 0, 0};
    road.positions.Add(pos);
  }
  return road;
}

// One tile holding the given point labels (style by style, in order) and
// road labels (one set of `roadStyle`).
inline std::unique_ptr<CQVDBEntiySet> Entities(const std::vector<CQVDBGeoMPointLable>& pois,
                                               const std::vector<CQVDBGeoMArcLable>& roads = {},
                                               std::uint32_t roadStyle = P::kRoad) {
  auto entity = std::make_unique<CQVDBEntiy>();
  entity->id.bound = CVRect(0, 0, 100, 100);
  if (!pois.empty()) {
    CQVDBGeoLayer layer;
    layer.type = _korva_vi::QVDB_LAYER_POINT_LABLES;
    // CalculateNew reads the first set only: one set for every label.
    for (const auto& poi : pois) layer.Add(_korva_vi::QVDB_GEO_POINT_LABLE, 0, &poi);
    entity->Add(layer);
  }
  if (!roads.empty()) {
    CQVDBGeoLayer layer;
    layer.type = _korva_vi::QVDB_LAYER_MERGED_ARC_LABLES;
    for (const auto& road : roads) {
      layer.Add(_korva_vi::QVDB_GEO_MERGED_ARC_LABLE, roadStyle, &road);
    }
    entity->Add(layer);
  }
  auto set = std::make_unique<CQVDBEntiySet>();
  set->Add(std::move(entity));
  return set;
}

// The data engine as the layer sees it: GetLable answers the set a test
// gives it (null: no data) and counts the calls.
class LabelSource final : public map_test_support::QuietDataEngine {
 public:
  CQVDBEntiySet* GetLable(int type, std::uint16_t level, _korva_vi::tagQuadrangle*, int labelType,
                          _korva_vi::CVBundle*) override {
    ++calls;
    lastType = type;
    lastLevel = level;
    lastLabelType = labelType;
    return set.get();
  }

  std::unique_ptr<CQVDBEntiySet> set;
  int calls = 0;
  int lastType = 0;
  int lastLevel = -1;
  int lastLabelType = -1;
};

// The style engine over the label preset written under `root`, a CVQGL on a
// current headless context, and a layer whose texture group labels use.
class LabelWorld {
 public:
  // False (with a reason) when the theme cannot be written or no GL context
  // can be made current.
  bool Open(const std::filesystem::path& root, korva::GLContext* context, std::string* error) {
    const std::string style = (root / "style").string() + "/";
    std::filesystem::create_directories(root / "style");
    std::filesystem::create_directories(root / "indoor");
    if (!korva::datagen::write_theme(
            style, 1,
            {{"map.sty", korva::datagen::style_file(korva::datagen::label_style_preset())},
             {"map.rs", korva::datagen::label_style_pack()}},
            error)) {
      return false;
    }
    if (context == nullptr || !context->MakeCurrent()) {
      if (error != nullptr) *error = "no GL context";
      return false;
    }
    m_style.SetTheme(1);
    m_style.InitResParam(CVString(style.c_str()),
                         CVString(((root / "indoor").string() + "/").c_str()), 2, 0, 1.0f);
    m_gl.VQGLInit(nullptr);
    m_open = true;
    m_layer.AttachSytleMan(&m_style);
    return true;
  }
  ~LabelWorld() {
    if (m_open) m_gl.VGQLUnInit();
  }

  void Attach(CPOIData& buffer) {
    buffer.m_layer = &m_layer;
    buffer.SetQGL(&m_gl);
  }

  // The status and camera of a view at `level`, tilted by `overlook`
  // (negative), at DPI scale `dpi`, around (cx, cy); the mask is reset for
  // it.
  bool Camera(CMapStatus& status, float level, float overlook = 0.0f, float dpi = 1.0f,
              double cx = kCX, double cy = kCY) {
    _korva_vi::vi_map::CVQGL::SetDpiScale(dpi);
    m_gl.VQGLResize(kW, kH);
    _korva_vi::_VPointF2 offset{0, 0};
    m_gl.SaveMatrix(offset, kW, kH, overlook, 0, std::pow(2.0f, level - 18.0f), 0, 0);
    status = CMapStatus();
    status.level = level;
    status.overlook = overlook;
    status.centerX = cx;
    status.centerY = cy;
    status.window = CVRect(0, 0, kW, kH);
    return CPOIData::ResetLoaderMask(status.window);
  }

  _korva_vi::CVStyle m_style;
  _korva_vi::vi_map::CVQGL m_gl;
  TestLayer m_layer;

 private:
  bool m_open = false;
};

}  // namespace _korva_framework::poi_test
