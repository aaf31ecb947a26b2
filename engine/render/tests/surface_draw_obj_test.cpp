// The surface draw object: its passes and buffer name from a styled geo
// layer, and its fill on Mesa where the tile key and the map status place
// it (expected pixels computed here from the bound, data level and status,
// not by the object's placement code).
#include "engine/render/CSurfaceDrawObj.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/render/tests/grid_draw_fixture.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using _korva_vi::Narrow;

constexpr int kSize = 256;

class SurfaceDrawObjTest : public GridGLTest {
 protected:
  // A surface object of the test layer over `geo` at data level 18.
  std::unique_ptr<CSurfaceDrawObj> Surface(const GeoLayer& geo, unsigned level = 18) {
    auto obj = std::make_unique<CSurfaceDrawObj>();
    obj->Init(m_key, &layer, 5.7f, _korva_vi::QVDB_LAYER_REGIONS2D);
    obj->SetGeoLayerIndex(3);
    obj->Calculate(&m_key, const_cast<CQVDBGeoLayer*>(geo.get()), level, MAPSTYLE_NORMAL,
                   _korva_vi::MAPSCENE_NORMAL);
    return obj;
  }
  // The status centred 64 map units right of and above the tile's corner.
  CMapStatus Status(float level) const {
    CMapStatus status;
    status.level = level;
    status.centerX = m_key.bound.left + 64.0;
    status.centerY = m_key.bound.bottom + 64.0;
    return status;
  }
  void DrawFrame(CSurfaceDrawObj& obj, const CMapStatus& status) {
    {
      View2D view(kSize, kSize, &layer);
      obj.Draw(status);
    }
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  }

  CQVDBID m_key = [] {
    CQVDBID key = Key(18, 18);
    key.bound = _korva_vi::CVRect(10000, 21024, 11024, 20000);
    return key;
  }();
};

TEST_F(SurfaceDrawObjTest, PassesPerStyledSetAndANameWithTheGeoLayerIndex) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
  geo.Area(ids::kArea, Square(10, 10, 40)).Area(999, Square(60, 60, 10));
  // An area read from a block carries float points only.
  _korva_vi::CQVDBGeoBRegion2D floats;
  floats.pointCount = 3;
  floats.lengthF = 36;
  floats.pointsF = std::make_unique<float[]>(9);
  const float triangle[9] = {70, 10, 0, 90, 10, 0, 80, 30, 0};
  std::copy(triangle, triangle + 9, floats.pointsF.get());
  geo.layer.Add(floats.type, ids::kAreaNoBorder, &floats);
  auto obj = Surface(geo);
  EXPECT_EQ("18_-1_18_18_1_10000_11024_21024_20000_5_3_surface_pt", Narrow(obj->GetBufferName()));
  ASSERT_EQ(2, obj->GetPasses().GetSize()) << "the unstyled set is skipped";
  EXPECT_EQ(0, obj->GetPasses()[0].first);
  EXPECT_EQ(obj->GetPasses()[0].count, obj->GetPasses()[1].first);
  EXPECT_EQ(3, obj->GetPasses()[1].count);
  EXPECT_EQ(obj->GetIndices().GetSize(), obj->GetPasses()[1].first + 3);
  EXPECT_FLOAT_EQ(1.0f, obj->GetPasses()[0].color.r);
}

TEST_F(SurfaceDrawObjTest, TheFillLandsWhereTheKeyAndStatusPutItAtEveryScale) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
  geo.Area(ids::kArea, Square(10, 10, 40));
  struct Case {
    float level;
    int left, top, side;  // the square in frame pixels, row 0 at the top
  } cases[] = {
      // Level 18: one map unit a pixel, the tile corner 64 left of and below
      // the centre: x from 128 - 64 + 10, y rows from 128 + 64 - 50.
      {18.0f, 74, 142, 40},
      // Level 17: half; the corner 32 away, the square 5 to 25.
      {17.0f, 101, 135, 20},
  };
  auto obj = Surface(geo);
  MakeFrame(kSize, kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    DrawFrame(*obj, Status(c.level));
    EXPECT_EQ(c.side * c.side, Count(kRed));
    EXPECT_EQ(kRed, Pixel(c.left, c.top));
    EXPECT_EQ(kRed, Pixel(c.left + c.side - 1, c.top + c.side - 1));
    EXPECT_EQ(kWhite, Pixel(c.left - 1, c.top));
    EXPECT_EQ(kWhite, Pixel(c.left, c.top - 1));
    EXPECT_EQ(kWhite, Pixel(c.left + c.side, c.top + c.side - 1));
  }
  SaveArtifact("surface_draw_obj.png");
}

TEST_F(SurfaceDrawObjTest, AfterTheLayerDropsItsBuffersTheNextFrameUploadsAgain) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
  geo.Area(ids::kArea, Square(10, 10, 40));
  auto obj = Surface(geo);
  MakeFrame(kSize, kSize);
  DrawFrame(*obj, Status(18));
  const int before = Count(kRed);
  ASSERT_EQ(1600, before);
  const std::string name = Narrow(obj->GetBufferName());
  EXPECT_EQ(1, layer.Counts(CBaseLayer::ResourceGroup::kBuffers)[name]);
  layer.ResetImageRes();
  EXPECT_EQ(0u, layer.GetVBOFromGroup(obj->GetBufferName()));
  DrawFrame(*obj, Status(18));
  EXPECT_EQ(before, Count(kRed));
  EXPECT_NE(0u, layer.GetVBOFromGroup(obj->GetBufferName()));
  obj.reset();
  EXPECT_EQ(0, layer.Counts(CBaseLayer::ResourceGroup::kBuffers)[name]);
  layer.ReleaseImageRes();
}

TEST_F(SurfaceDrawObjTest, SurfacesOf65535VerticesAreNotDrawn) {
  struct Case {
    int triangles;
    bool drawn;
  } cases[] = {{21844, true}, {21845, false}};  // 65532 and 65535 vertices
  MakeFrame(kSize, kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.triangles);
    GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
    for (int i = 0; i < c.triangles; ++i) {
      const auto x = static_cast<std::int16_t>(10 + i % 40);
      geo.Area(ids::kArea,
               Closed({{x, 10, 0}, {static_cast<std::int16_t>(x + 10), 10, 0}, {x, 20, 0}}));
    }
    auto obj = Surface(geo);
    ASSERT_EQ(c.triangles * 3, obj->GetVertices().GetSize());
    DrawFrame(*obj, Status(18));
    EXPECT_EQ(c.drawn, Count(kRed) > 0);
  }
}

}  // namespace
}  // namespace _korva_framework
