// The border draw objects: runs of an outline between its stretches on the
// tile's edge, band widths, textures and their references, and on Mesa a
// red polygon with its border where the tile key and status place it
// (expected pixels computed here from the bound, data level and status, not
// by the objects' placement code).
#include "engine/render/CBorderDrawObj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/render/CBorderSurfaceDrawObj.h"
#include "engine/render/CShapeAlgorithm.h"
#include "engine/render/CSurfaceDrawObj.h"
#include "engine/render/tests/grid_draw_fixture.h"
#include "engine/render/tests/shared_texture_control.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using _korva_vi::_VPointF3;
using _korva_vi::Narrow;

constexpr int kSize = 256;
// The same layer value goes into the geo layers, into Init and into the bordered surface, whose
// border part must report it back as its kind.
constexpr auto kBorderLayer = _korva_vi::QVDB_LAYER_BORDER_REGIONS2D;
// The road halo profile of the test pack (64, 64, 64) times the border colour.
const Rgb kHaloBorder = {0, 0, 64};

// Tile points are written as x, y pairs in the cases; z is 0 throughout.
std::vector<_VPointF3> F(const std::vector<std::vector<float>>& xy) {
  std::vector<_VPointF3> out;
  for (const auto& p : xy) out.push_back({p[0], p[1], 0});
  return out;
}

// The way back from F: nested float vectors compare with == and print readably when an expectation
// fails.
std::vector<std::vector<float>> XY(const std::vector<_VPointF3>& points) {
  std::vector<std::vector<float>> out;
  for (const auto& p : points) out.push_back({p.x, p.y});
  return out;
}

TEST(BorderRunsTest, OutlinesSplitWhereTheyRunAlongTheTileEdge) {
  // The edge is x or y at exactly 0 or 1024. A side with both ends on the same edge line is
  // dropped, and what remains between dropped sides becomes a run. In "left side on the edge" the
  // side (0, 100) to (0, 500) goes, so the run starts at (0, 500) and passes through the closing
  // side to end at (0, 100), the ring's first point.
  struct Case {
    const char* name;
    std::vector<std::vector<float>> ring;
    std::vector<std::vector<std::vector<float>>> runs;
  } cases[] = {
      {"tile-sized square, stored closed",
       {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}, {0, 0}},
       {}},
      {"tile-sized square, open", {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}}, {}},
      {"left side on the edge",
       {{0, 100}, {0, 500}, {300, 500}, {300, 100}},
       {{{0, 500}, {300, 500}, {300, 100}, {0, 100}}}},
      {"inside the tile: n + 1 points",
       {{10, 10}, {50, 10}, {50, 50}, {10, 50}},
       {{{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}}}},
      {"along x = 1024 and y = 1024 between two runs",
       {{500, 500}, {1024, 600}, {1024, 1024}, {600, 1024}},
       {{{500, 500}, {1024, 600}}, {{600, 1024}, {500, 500}}}},
      {"a hair off the edge is not on it",
       {{0.001f, 100}, {0.001f, 500}, {300, 300}},
       {{{0.001f, 100}, {0.001f, 500}, {300, 300}, {0.001f, 100}}}},
      {"one point", {{10, 10}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<_VPointF3> ring = F(c.ring);
    // The ring may come open or with its first point repeated; the two tile-sized cases must both
    // give no runs.
    const auto runs = CBorderDrawObj::SplitRuns(ring.data(), static_cast<unsigned>(ring.size()));
    std::vector<std::vector<std::vector<float>>> got;
    for (const auto& run : runs) got.push_back(XY(run));
    EXPECT_EQ(c.runs, got);
  }
}

// Fixture for the drawing tests: it gives the layer a map control with the two road textures
// loaded, builds objects for one fixed tile, and works out where a tile point must land in the
// frame.
class BorderDrawObjTest : public GridGLTest {
 protected:
  void SetUp() override {
    GridGLTest::SetUp();
    ASSERT_TRUE(m_control.Load(m_engine, {"roadhat.png", "roadhalohat.png"}));
    layer.SetMapControl(&m_control);
  }
  void TearDown() override {
    // The layer outlives m_control, which is destroyed with this class's members, so the pointer
    // is taken back first.
    layer.SetMapControl(nullptr);
    GridGLTest::TearDown();
  }

  template <class Obj>
  std::unique_ptr<Obj> Make(const GeoLayer& geo, unsigned level = 18, float depth = 5.7f) {
    auto obj = std::make_unique<Obj>();
    obj->Init(m_key, &layer, depth, kBorderLayer);
    // This 2 is the number just before "surface" in the buffer names the tests expect.
    obj->SetGeoLayerIndex(2);
    // Calculate takes a pointer to a non-const layer, hence the cast; it lets callers pass their
    // GeoLayer by const reference.
    obj->Calculate(&m_key, const_cast<CQVDBGeoLayer*>(geo.get()), level, MAPSTYLE_NORMAL,
                   _korva_vi::MAPSCENE_NORMAL);
    return obj;
  }
  // The status centred 64 map units right of and above the tile's corner.
  CMapStatus Status(float level = 18) const {
    CMapStatus status;
    status.level = level;
    // The view centre is pixel 128 of 256, so at level 18 the tile's corner falls 64 pixels left
    // of and below it, and small tile coordinates are well inside the frame.
    status.centerX = m_key.bound.left + 64.0;
    status.centerY = m_key.bound.bottom + 64.0;
    return status;
  }
  // Frame column and row (row 0 at the top) of the pixel just right of and
  // above the tile point (x, y), from the key's bound and the status: one
  // tile unit is 2^(level - data level) pixels.
  int Column(float x, const CMapStatus& s) const {
    // k is pixels per map unit, 1 at level 18, and places the tile's corner; scale is pixels per
    // tile unit and depends on the level the tile's data was made for. The two agree only for data
    // of level 18.
    const double k = std::pow(2.0, s.level - 18.0);
    const double scale = std::pow(2.0, s.level - static_cast<double>(m_key.dataLevel));
    // With the default status x = 10 gives 128 - 64 + 10 = column 74.
    return static_cast<int>(
        std::floor(kSize / 2.0 + (m_key.bound.left - s.centerX) * k + x * scale));
  }
  int Row(float y, const CMapStatus& s) const {
    const double k = std::pow(2.0, s.level - 18.0);
    const double scale = std::pow(2.0, s.level - static_cast<double>(m_key.dataLevel));
    // Rows count downwards, so the pixel above the line y is one row less than the line itself: y
    // = 30 gives 128 + 64 - 30 = 162, hence row 161.
    return static_cast<int>(
               std::floor(kSize / 2.0 - (m_key.bound.bottom - s.centerY) * k - y * scale)) -
           1;
  }
  // Objects are drawn in list order, so a border listed after its surface covers the fill's rim.
  void DrawFrame(std::initializer_list<CDrawObj*> objects, const CMapStatus& status) {
    {
      // The view lives only for the draws; its scope ends before the error check and before a test
      // reads pixels.
      View2D view(kSize, kSize, &layer);
      for (CDrawObj* obj : objects) obj->Draw(status);
    }
    // ASSERT leaves only this helper, so the calling test goes on to its pixel checks even after a
    // GL error.
    ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  }

  render_test::SharedTextureControl m_control;
  CQVDBID m_key = [] {
    CQVDBID key = Key(18, 18);
    // The bound is 1024 map units on each side, as wide as the tile's own 0 to 1024 range, so at
    // level 18 one tile unit is one map unit and one pixel.
    key.bound = _korva_vi::CVRect(10000, 21024, 11024, 20000);
    return key;
  }();
};

// The pass holds exactly the band CShapeAlgorithm builds for `run`: the
// capped offset band, or with a repeat length the repeated band.
void ExpectBand(const CBorderDrawObj& obj, const tagDrawKey& pass,
                const std::vector<std::vector<float>>& run, float halfWidth, float repeat = 0) {
  const std::vector<_VPointF3> points = F(run);
  VertexArrayF vertices;
  TexCoordArray coords;
  // The repeat length picks the overload: with one, the texture coordinate advances along the
  // band; without one, the band is built with caps.
  if (repeat > 0) {
    CShapeAlgorithm::GetPolyLineShape(points.data(), static_cast<unsigned>(points.size()),
                                      halfWidth, repeat, vertices, coords, 0, 0);
  } else {
    CShapeAlgorithm::GetPolyLineShape(points.data(), static_cast<unsigned>(points.size()),
                                      halfWidth, vertices, coords, 1);
  }
  // The sizes must agree before the loop, which reads `vertices` and `coords` up to pass.count.
  ASSERT_EQ(vertices.GetSize(), pass.count);
  for (int i = 0; i < pass.count; ++i) {
    // The passes share the object's arrays, so vertex i of a pass is at first + i.
    const _VPointF3& got = obj.GetVertices()[pass.first + i];
    EXPECT_EQ(vertices[i].x, got.x) << i;
    EXPECT_EQ(vertices[i].y, got.y) << i;
    // There are two texture coordinates per vertex; only the second, v, is compared.
    EXPECT_EQ(coords[2 * i + 1], obj.GetTexCoords()[2 * (pass.first + i) + 1]) << i;
  }
}

// Sum of the reference counts over the resource names of a group; 0 means nothing is held any
// more.
int Referenced(const std::map<std::string, int>& counts) {
  int n = 0;
  for (const auto& [name, count] : counts) n += count;
  return n;
}

TEST_F(BorderDrawObjTest, RunsBecomeCappedBandsOfHalfTheBorderWidthScaledToTheLevel) {
  // Half the width is an integer shift, taken before scaling: 3 >> 1 = 1, and 1 >> 1 = 0. The
  // scale is 2^(18 - level), so level 17 doubles the 1 to 2. A width of 1 therefore gives a band
  // of half width 0, yet still a pass with its vertices.
  struct Case {
    unsigned style;
    unsigned level;
    float halfWidth;
  } cases[] = {
      {ids::kAreaBorder3, 18, 1.0f},  // 3 >> 1 at s = 1
      {ids::kArea, 18, 1.0f},
      {ids::kAreaBorder3, 17, 2.0f},  // a level-18 tile drawn at 17: s = 2
      {ids::kAreaBorder1, 18, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style * 100 + c.level);
    GeoLayer geo(kBorderLayer);
    // The second area has a style of its own and still adds a pass, which makes it possible to
    // check where the first one ends.
    geo.Area(c.style, Square(10, 10, 40)).Area(ids::kAreaNoBorder, Square(100, 100, 10));
    auto obj = Make<CBorderDrawObj>(geo, c.level);
    ASSERT_EQ(2, obj->GetPasses().GetSize());
    const tagDrawKey& pass = obj->GetPasses()[0];
    EXPECT_EQ(0, pass.first);
    EXPECT_TRUE(pass.textureName.IsEmpty());
    EXPECT_EQ(1.0f, pass.color.b);
    EXPECT_EQ(0.0f, pass.color.r);
    // The ring as stored (closed), walked back to its start.
    ExpectBand(*obj, pass, {{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}, {10, 10}},
               c.halfWidth);
    // Passes lie one after the other in the vertex array: the second starts where the first stops.
    EXPECT_EQ(pass.count, obj->GetPasses()[1].first);
    EXPECT_EQ(obj->GetVertices().GetSize() * 2, obj->GetTexCoords().GetSize());
  }
}

TEST_F(BorderDrawObjTest, EdgeStretchesAreLeftOutAndNamesCarryTheGeoLayerIndex) {
  GeoLayer geo(kBorderLayer);
  // The first area runs along the tile's edge on all four sides, the second only on its left side.
  geo.Area(ids::kArea, Closed({{0, 0, 0}, {1024, 0, 0}, {1024, 1024, 0}, {0, 1024, 0}}))
      .Area(ids::kArea, Closed({{0, 100, 0}, {0, 500, 0}, {300, 500, 0}, {300, 100, 0}}));
  auto obj = Make<CBorderDrawObj>(geo);
  // The two buffers share everything but the ending, _pt for positions and _tx for texture
  // coordinates.
  EXPECT_EQ("18_-1_18_18_1_10000_11024_21024_20000_5_2_surface_hola_pt",
            Narrow(obj->GetPositionBufferName()));
  EXPECT_EQ("18_-1_18_18_1_10000_11024_21024_20000_5_2_surface_hola_tx",
            Narrow(obj->GetCoordBufferName()));
  ASSERT_EQ(1, obj->GetPasses().GetSize()) << "the tile-sized square adds nothing";
  ExpectBand(*obj, obj->GetPasses()[0], {{0, 500}, {300, 500}, {300, 100}, {0, 100}}, 1.0f);
}

TEST_F(BorderDrawObjTest, TexturedBordersRepeatTheirTextureAndHoldOneReferencePerPass) {
  GeoLayer geo(kBorderLayer);
  // Two areas with the same texture, then one whose texture cannot be loaded.
  geo.Area(ids::kAreaTextured, Square(10, 10, 40))
      .Area(ids::kAreaTextured, Square(100, 100, 64))
      .Area(ids::kAreaLostTexture, Square(300, 300, 20));
  auto obj = Make<CBorderDrawObj>(geo);
  ASSERT_EQ(3, obj->GetPasses().GetSize());
  EXPECT_EQ("arrow16x32.png", Narrow(obj->GetPasses()[0].textureName));
  EXPECT_EQ("arrow16x32.png", Narrow(obj->GetPasses()[1].textureName));
  // One reference per pass, not per texture name: the two textured passes count 2.
  EXPECT_EQ(2, layer.ImageCount("arrow16x32.png"));
  // Repeated along the band in units of the texture's height (32): v = 2
  // after the first 64-unit side.
  const tagDrawKey& second = obj->GetPasses()[1];
  ExpectBand(*obj, second, {{100, 100}, {164, 100}, {164, 164}, {100, 164}, {100, 100}, {100, 100}},
             2.0f, 32.0f);
  EXPECT_EQ(2.0f, obj->GetTexCoords()[2 * (second.first + 3) + 1]);
  // A texture the pack lacks: drawn as a set without texture.
  const tagDrawKey& lost = obj->GetPasses()[2];
  EXPECT_TRUE(lost.textureName.IsEmpty());
  ExpectBand(*obj, lost, {{300, 300}, {320, 300}, {320, 320}, {300, 320}, {300, 300}, {300, 300}},
             2.0f);
  // A texture that never loaded has the count -1, unlike one whose references were all given back,
  // which stays known with 0.
  EXPECT_EQ(-1, layer.ImageCount("missing.png"));
  // Destroying the object must give back both references while the layer is still there to be
  // asked.
  obj.reset();
  EXPECT_EQ(0, layer.ImageCount("arrow16x32.png"));
}

TEST_F(BorderDrawObjTest, ARedPolygonWithItsBorderWhereTheKeyPutsIt) {
  GeoLayer geo(kBorderLayer);
  geo.Area(ids::kArea, Square(10, 10, 40));
  auto surface = Make<CSurfaceDrawObj>(geo);
  auto border = Make<CBorderDrawObj>(geo);
  MakeFrame(kSize, kSize);
  const CMapStatus s = Status();
  DrawFrame({surface.get()}, s);
  // At this level a tile unit is a pixel, so the 40 by 40 square gives 1600 red pixels. This fixes
  // the fill before the border is drawn over it.
  EXPECT_EQ(40 * 40, Count(kRed)) << "the fill alone covers its area";
  DrawFrame({surface.get(), border.get()}, s);
  SaveArtifact("border_draw_obj.png");
  // Half width 1 about the outline x = 10 .. 50, y = 10 .. 50.
  for (float x : {9.0f, 10.0f, 49.0f, 50.0f}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(kHaloBorder, Pixel(Column(x, s), Row(30, s)));
    EXPECT_EQ(kHaloBorder, Pixel(Column(30, s), Row(x, s)));
  }
  // The first pixels outside the band, starting at 8 and 51, stay background; those starting at 11
  // and 48 are the first ones inside it and stay red.
  EXPECT_EQ(kWhite, Pixel(Column(8, s), Row(30, s)));
  EXPECT_EQ(kWhite, Pixel(Column(51, s), Row(30, s)));
  EXPECT_EQ(kRed, Pixel(Column(11, s), Row(30, s)));
  EXPECT_EQ(kRed, Pixel(Column(48, s), Row(48, s)));
  // The band takes one pixel from each side of the fill: 40 - 2 = 38.
  EXPECT_EQ(38 * 38, Count(kRed));
  // The ring of width 2 around the fill; a mitred corner's outer pixel
  // may fall either side of its float miter point.
  EXPECT_NEAR(42 * 42 - 38 * 38, Count(kHaloBorder), 4);
}

TEST_F(BorderDrawObjTest, NoBorderAlongTheTileEdgeAndTexturedBordersInTheirTexture) {
  GeoLayer geo(kBorderLayer);
  // The left side lies on x = 0 and gets no border; the other three do.
  geo.Area(ids::kArea, Closed({{0, 10, 0}, {0, 50, 0}, {40, 50, 0}, {40, 10, 0}}))
      .Area(ids::kAreaTextured, Square(70, 10, 40));
  auto surface = Make<CSurfaceDrawObj>(geo);
  auto border = Make<CBorderDrawObj>(geo);
  MakeFrame(kSize, kSize);
  const CMapStatus s = Status();
  DrawFrame({surface.get(), border.get()}, s);
  // The fill reaches the tile's edge without a border over it, and the next pixel to the left is
  // background, so no band sticks out of the tile.
  EXPECT_EQ(kRed, Pixel(Column(0, s), Row(30, s)));
  EXPECT_EQ(kWhite, Pixel(Column(-1, s), Row(30, s)));
  // Pixel 40 is just outside the fill, which ends at x = 40, so its colour can only come from the
  // right side's band of 39 to 41.
  EXPECT_EQ(kHaloBorder, Pixel(Column(40, s), Row(30, s)));
  // Width 4: half width 2 about x = 70 in the arrow's green.
  EXPECT_EQ(kGreen, Pixel(Column(68, s), Row(30, s)));
  EXPECT_EQ(kGreen, Pixel(Column(71, s), Row(30, s)));
  EXPECT_EQ(kRed, Pixel(Column(72, s), Row(30, s)));
  // The band about x = 70 covers 68 to 72, so 67 is the last background pixel before it.
  EXPECT_EQ(kWhite, Pixel(Column(67, s), Row(30, s)));
}

TEST_F(BorderDrawObjTest, AfterTheLayerDropsItsResourcesTheNextFrameDrawsTheSamePixels) {
  GeoLayer geo(kBorderLayer);
  // One textured and one plain border, so that both the image and the buffers have to come back.
  geo.Area(ids::kAreaTextured, Square(10, 10, 40)).Area(ids::kArea, Square(70, 10, 40));
  auto border = Make<CBorderDrawObj>(geo);
  MakeFrame(kSize, kSize);
  DrawFrame({border.get()}, Status());
  const int green = Count(kGreen), halo = Count(kHaloBorder);
  // Without these checks two empty frames would compare as equal.
  ASSERT_GT(green, 0);
  ASSERT_GT(halo, 0);
  layer.ResetImageRes();
  // 0 means the layer has no buffer under this name, so the next draw has to create it again from
  // the data the object keeps.
  EXPECT_EQ(0u, layer.GetVBOFromGroup(border->GetPositionBufferName()));
  DrawFrame({border.get()}, Status());
  EXPECT_EQ(green, Count(kGreen));
  EXPECT_EQ(halo, Count(kHaloBorder));
  EXPECT_NE(0u, layer.GetVBOFromGroup(border->GetPositionBufferName()));
  EXPECT_NE(0u, layer.GetVBOFromGroup(border->GetCoordBufferName()));
  // The object goes first, giving back its references before the layer releases its images.
  border.reset();
  layer.ReleaseImageRes();
}

TEST_F(BorderDrawObjTest, ABorderedSurfaceBuildsBothPartsAndDrawsItsBorderOnly) {
  GeoLayer geo(kBorderLayer);
  geo.Area(ids::kArea, Square(10, 10, 40));
  auto obj = Make<CBorderSurfaceDrawObj>(geo);
  // Both parts are calculated, although Draw shows only the border.
  EXPECT_EQ(1, obj->GetSurface().GetPasses().GetSize());
  EXPECT_EQ(1, obj->GetBorder().GetPasses().GetSize());
  EXPECT_EQ(&layer, obj->GetSurface().GetLayer());
  EXPECT_EQ(kBorderLayer, obj->GetBorder().GetKind());
  EXPECT_FLOAT_EQ(5.7f, obj->GetBorder().GetDepth());
  // The surface part's name lacks the "hola" of the border's, so the two parts' buffers stay apart
  // within the layer.
  EXPECT_EQ("18_-1_18_18_1_10000_11024_21024_20000_5_2_surface_pt",
            Narrow(obj->GetSurface().GetBufferName()));
  MakeFrame(kSize, kSize);
  const CMapStatus s = Status();
  DrawFrame({obj.get()}, s);
  // No red at all: the fill was built above but is not drawn.
  EXPECT_EQ(0, Count(kRed));
  EXPECT_EQ(kHaloBorder, Pixel(Column(10, s), Row(30, s)));
  obj.reset();
  // Both parts must have given back their buffers once the owning object is gone.
  EXPECT_EQ(0, Referenced(layer.Counts(CBaseLayer::ResourceGroup::kBuffers)));
  layer.ReleaseImageRes();
}

}  // namespace
}  // namespace _korva_framework
