// Label placement as the data thread runs it: a real CVQGL on Mesa for the
// projections, a real layer for the texture group, the real style engine
// over datagen's label preset, and entity sets built from the model classes.
//
// The view is 800 x 600 device pixels around the Mercator centre kCX, kCY;
// at level 18 and DPI scale s one Mercator unit is s pixels, x to the right
// and y upwards (screen y downwards).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/CVQGL.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/map/PoiMarkData.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/Style.h"
#include "engine/render/tests/style_fixture.h"
#include "tools/datagen/resource_packs.h"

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

class PoiDataTest : public _korva_vi::StyleDirTest {
 protected:
  void SetUp() override {
    StyleDirTest::SetUp();
    Theme(1, {{"map.sty", korva::datagen::style_file(korva::datagen::label_style_preset())},
              {"map.rs", korva::datagen::label_style_pack()}});
    m_style.SetTheme(1);
    m_style.InitResParam(V(StylePath()), V(IndoorRoot()), 2, 0, 1.0f);
    korva::GLContext* context = gfx_test::SharedContext();
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(context->MakeCurrent());
    m_gl.VQGLInit(nullptr);
    m_layer.AttachSytleMan(&m_style);
    for (auto* buffer : {&m_a, &m_b, &m_c}) {
      buffer->m_layer = &m_layer;
      buffer->SetQGL(&m_gl);
    }
    m_saved = _korva_vi::ROAD_LAB_POS_OPEN.load();
    _korva_vi::ROAD_LAB_POS_OPEN = 1;
    Camera(18.0f);
  }
  void TearDown() override {
    for (auto* buffer : {&m_a, &m_b, &m_c}) buffer->Release();
    CPOIData::m_LoaderMask.RemoveAllLabels();
    _korva_vi::ROAD_LAB_POS_OPEN = m_saved;
    _korva_vi::vi_map::CVQGL::SetDpiScale(1.0f);
    m_gl.VGQLUnInit();
    StyleDirTest::TearDown();
  }

  // The status and camera of a view at `level`, tilted by `overlook`
  // (negative), at DPI scale `dpi`; the mask is reset for it.
  void Camera(float level, float overlook = 0.0f, float dpi = 1.0f, double cx = kCX,
              double cy = kCY) {
    _korva_vi::vi_map::CVQGL::SetDpiScale(dpi);
    m_gl.VQGLResize(kW, kH);
    _korva_vi::_VPointF2 offset{0, 0};
    m_gl.SaveMatrix(offset, kW, kH, overlook, 0, std::pow(2.0f, level - 18.0f), 0, 0);
    m_status = CMapStatus();
    m_status.level = level;
    m_status.overlook = overlook;
    m_status.centerX = cx;
    m_status.centerY = cy;
    m_status.window = CVRect(0, 0, kW, kH);
    ASSERT_TRUE(CPOIData::ResetLoaderMask(m_status.window));
  }

  void Load(CPOIData& into, CPOIData* previous, CQVDBEntiySet* entities,
            EQVDELabelType type = _korva_vi::QVDE_LABEL_ALL, int withNew = 1) {
    into.Release();
    into.m_level = static_cast<int>(std::lround(m_status.level));
    into.SetData(previous, entities, m_status, _korva_vi::MAPSTYLE_NORMAL, type, withNew);
  }

  static unsigned char Cell(int x, int y) {
    const tagLableMask& mask = CPOIData::m_LoaderMask;
    return mask.cells[static_cast<std::size_t>(y + 160) * mask.width + (x + 160)];
  }
  static void MarkScreen(int l, int t, int r, int b) {
    CPOIData::m_LoaderMask.SetMask(CVRect(l + 160, t + 160, r + 160, b + 160), 1);
  }
  // The screen rectangle (right and bottom exclusive) around every taken
  // cell, and whether the taken cells fill it exactly.
  static CVRect Taken(bool* solid = nullptr) {
    const tagLableMask& mask = CPOIData::m_LoaderMask;
    int l = mask.width, t = mask.height, r = -1, b = -1;
    long count = 0;
    for (int y = 0; y < mask.height; ++y) {
      for (int x = 0; x < mask.width; ++x) {
        if (mask.cells[static_cast<std::size_t>(y) * mask.width + x] == 0) continue;
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        ++count;
      }
    }
    if (r < 0) return CVRect();
    if (solid != nullptr) *solid = count == static_cast<long>(r - l + 1) * (b - t + 1);
    return CVRect(l - 160, t - 160, r + 1 - 160, b + 1 - 160);
  }
  static CVString Key(const CQVDBGeoMPointLable& poi) {
    return poi_detail::PoiKey(poi.x, poi.y, 0, poi.name);
  }
  static CVString ArcKey(std::uint32_t style, int level, const CVString& name) {
    return CVString((std::to_string(style) + "_" + std::to_string(level) + "_0").c_str()) + name;
  }
  int RefCount(const CVString& key) {
    tagImageTextrueRes* entry = m_layer.GetImageFromGroup(key);
    return entry != nullptr ? entry->refCount : 0;
  }

  _korva_vi::CVStyle m_style;
  _korva_vi::vi_map::CVQGL m_gl;
  TestLayer m_layer;
  CPOIData m_a, m_b, m_c;
  CMapStatus m_status;
  int m_saved = 1;
};

}  // namespace _korva_framework::poi_test
