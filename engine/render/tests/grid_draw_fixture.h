// The tile draw object's tests: a datagen theme (".sty" and ".rs") read by
// the real style engine, a real layer whose group counts the tests read
// back, and geo layers made with the model classes.
#pragma once

#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoBRegion2D.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/GridDrawObj.h"
#include "engine/render/Style.h"
#include "platform/graphics/image_codec.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/render/tests/grid_theme.h"
#include "engine/render/tests/style_fixture.h"

namespace _korva_framework::grid_test {

using _korva_vi::_VPointS3;
using _korva_vi::CQVDBGeoBArc;
using _korva_vi::CQVDBGeoBRegion2D;
using _korva_vi::CQVDBGeoBRegion3D;
using _korva_vi::CQVDBGeoLayer;
using _korva_vi::CQVDBID;
using _korva_vi::EMAPSTYLE;
using _korva_vi::MAPSTYLE_NORMAL;

class GridDrawTest : public _korva_vi::StyleDirTest {
 protected:
  void SetUp() override {
    StyleDirTest::SetUp();
    _korva_vi::CVCMMap::GlobalInit();
    Theme(1, {{"map.sty", dg::style_file(GridTheme())}, {"map.rs", GridPack()}});
    m_engine.SetTheme(1);
    m_engine.InitResParam(V(StylePath()), V(IndoorRoot()), 2, 0, 1.0f);
    layer.AttachSytleMan(&m_engine);
  }

  // A draw object of this test's layer.
  std::unique_ptr<GridDrawObj> Obj(int type = -1) {
    auto obj = std::make_unique<GridDrawObj>();
    obj->layer = &layer;
    obj->type = type;
    return obj;
  }

  _korva_vi::CVStyle m_engine;
  GridTestLayer layer;
};

using Rgb = std::vector<std::uint8_t>;
inline const Rgb kWhite = {255, 255, 255};
inline const Rgb kRed = {255, 0, 0};
inline const Rgb kBlue = {0, 0, 255};
inline const Rgb kGreen = {0, 255, 0};

// A GL context wrapper set up for one frame of pixel-space drawing (one
// unit one pixel, origin at the centre, y up), cleared to white, lent to
// `layer` while it lives.
class View2D {
 public:
  View2D(int width, int height, CBaseLayer* layer = nullptr) : m_layer(layer) {
    _korva_vi::vi_map::CVQGL::SetDpiScale(1.0f);
    m_view.VQGLInit(nullptr);
    m_view.VQGLResize(width, height);
    _korva_vi::_VPointF2 offset{0, 0};
    m_view.SaveMatrix(offset, width, height, 0, 0, 1, 0, 0);
    int context = 1;
    m_view.RenderThread(&context);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (m_layer != nullptr) m_layer->SetQGL(&m_view);
    m_view.Enter2D();
  }
  ~View2D() {
    m_view.Exit2D();
    if (m_layer != nullptr) m_layer->SetQGL(nullptr);
    m_view.VGQLUnInit();
  }
  View2D(const View2D&) = delete;
  View2D& operator=(const View2D&) = delete;
  _korva_vi::vi_map::CVQGL& gl() { return m_view; }

 private:
  _korva_vi::vi_map::CVQGL m_view;
  CBaseLayer* m_layer;
};

// The same with an offscreen frame on the shared headless GL context.
class GridGLTest : public GridDrawTest {
 protected:
  void SetUp() override {
    GridDrawTest::SetUp();
    korva::GLContext* context = gfx_test::SharedContext();
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(context->MakeCurrent());
  }
  void TearDown() override {
    m_framebuffer.reset();
    GridDrawTest::TearDown();
  }
  void MakeFrame(int width, int height) {
    std::string error;
    m_framebuffer = korva::OffscreenFramebuffer::Create(width, height, &error);
    ASSERT_NE(nullptr, m_framebuffer) << error;
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  // RGB of the frame's pixel (column, row), row 0 at the top.
  Rgb Pixel(int column, int row) const {
    const std::vector<std::uint8_t> pixels = m_framebuffer->ReadPixels();
    const std::size_t i = (static_cast<std::size_t>(row) * m_framebuffer->width() +
                           static_cast<std::size_t>(column)) *
                          4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  int Count(const Rgb& colour) const {
    const std::vector<std::uint8_t> pixels = m_framebuffer->ReadPixels();
    int n = 0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
      n += pixels[i] == colour[0] && pixels[i + 1] == colour[1] && pixels[i + 2] == colour[2];
    return n;
  }
  // The frame as a PNG under the build tree's artifacts, for a person.
  void SaveArtifact(const std::string& name) const {
    const std::filesystem::path dir = KORVA_RENDER_ARTIFACT_DIR;
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(korva::WritePngFile((dir / name).string(), m_framebuffer->ReadPixels().data(),
                                    m_framebuffer->width(), m_framebuffer->height(), &error))
        << error;
  }

  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
};

// A tile key at data level `dataLevel`, drawn at `level`, over a bound.
inline CQVDBID Key(int dataLevel = 18, int level = 18) {
  CQVDBID key;
  key.kind = 1;
  key.dataLevel = static_cast<std::uint8_t>(dataLevel);
  key.level = static_cast<std::uint8_t>(level);
  key.drawLevel = static_cast<std::uint8_t>(level);
  key.bound = _korva_vi::CVRect(1000, 3000, 2000, 2000);
  return key;
}

template <class Geometry>
void SetPoints(Geometry& object, const std::vector<_VPointS3>& points) {
  object.pointCount = static_cast<std::uint16_t>(points.size());
  object.length = static_cast<std::uint32_t>(points.size() * sizeof(_VPointS3));
  object.points16 = std::make_unique<std::int16_t[]>(points.size() * 3);
  for (std::size_t i = 0; i < points.size(); ++i) {
    object.points16[3 * i] = points[i].x;
    object.points16[3 * i + 1] = points[i].y;
    object.points16[3 * i + 2] = points[i].z;
  }
}

// A geo layer of one type with objects made by `make` under style ids.
class GeoLayer {
 public:
  explicit GeoLayer(int type) { layer.type = type; }
  GeoLayer& Area(unsigned style, const std::vector<_VPointS3>& ring) {
    CQVDBGeoBRegion2D region;
    SetPoints(region, ring);
    layer.Add(region.type, style, &region);
    return *this;
  }
  GeoLayer& Building(unsigned style, const std::vector<_VPointS3>& ring) {
    CQVDBGeoBRegion3D region;
    SetPoints(region, ring);
    layer.Add(region.type, style, &region);
    return *this;
  }
  GeoLayer& Line(unsigned style, const std::vector<_VPointS3>& points) {
    CQVDBGeoBArc arc;
    SetPoints(arc, points);
    layer.Add(arc.type, style, &arc);
    return *this;
  }
  const CQVDBGeoLayer* get() const { return &layer; }
  CQVDBGeoLayer layer;
};

// A closed ring as tiles store it: the first point repeated at the end.
inline std::vector<_VPointS3> Closed(std::vector<_VPointS3> ring) {
  ring.push_back(ring.front());
  return ring;
}

inline std::vector<_VPointS3> Square(std::int16_t x0, std::int16_t y0, std::int16_t side,
                                     std::int16_t z = 0) {
  return Closed({{x0, y0, z},
                 {static_cast<std::int16_t>(x0 + side), y0, z},
                 {static_cast<std::int16_t>(x0 + side), static_cast<std::int16_t>(y0 + side), z},
                 {x0, static_cast<std::int16_t>(y0 + side), z}});
}

}  // namespace _korva_framework::grid_test
