// The tile draw object's builders over hand-made geo layers, with styles
// from a datagen theme through the real style engine: surfaces and borders,
// one-pixel lines and roads, buildings, street marks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/model/CQVDBStreetVector.h"
#include "engine/render/GridDrawObj.h"
#include "engine/render/tests/grid_draw_fixture.h"

namespace _korva_framework {
namespace {

using namespace grid_test;
using _korva_vi::_VPointF3;
using _korva_vi::CQVDBGeoBArc3D;
using _korva_vi::CQVDBStreetVector;
using _korva_vi::Narrow;

// Runs the builders of the tile draw object over small hand-made layers and checks the arrays and
// pass lists they leave behind; nothing is drawn. A test fills a GeoLayer with shapes under style
// ids, takes an object from Obj(), calls one or more builders on it and reads the passes, whose
// first and count select a range of the object's arrays. Builders called on one object append to
// the same arrays, so the order of calls decides which pass or vertex a test reads. Objects share
// the fixture's layer, whose image counts show when textures are taken and given back, so a test
// destroys the object before expecting a count to fall.
constexpr EMAPSTYLE kMode6 = static_cast<EMAPSTYLE>(6);

// Ignores z, so it gives the width across a vertex pair as seen from above.
float Distance(const _VPointF3& a, const _VPointF3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Red is in the lowest byte and alpha in the highest: 0xFF0000FF is opaque red, giving r = 1, g =
// 0, b = 0 and a = 1.
void ExpectColour(std::uint32_t word, const tagDrawKey& pass) {
  EXPECT_FLOAT_EQ((word & 0xFF) / 255.0f, pass.color.r);
  EXPECT_FLOAT_EQ(((word >> 8) & 0xFF) / 255.0f, pass.color.g);
  EXPECT_FLOAT_EQ(((word >> 16) & 0xFF) / 255.0f, pass.color.b);
  EXPECT_FLOAT_EQ((word >> 24) / 255.0f, pass.color.a);
}

// --- Surfaces and borders ---

using GridSurfaceTest = GridDrawTest;

TEST_F(GridSurfaceTest, FillsMakeOnePassPerStyledSetAndFloatCopiesByStyleMode) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
  // Style 999 has no entry in the theme, so its square must leave neither a pass nor indices
  // behind.
  geo.Area(ids::kArea, Square(100, 100, 200)).Area(999, Square(0, 0, 50));
  const CQVDBID key = Key();
  for (EMAPSTYLE mode : {MAPSTYLE_NORMAL, kMode6}) {
    SCOPED_TRACE(mode);
    auto obj = Obj();
    obj->CalculateGridSurface(&key, geo.get(), 18, mode);
    ASSERT_EQ(1, obj->surfacePasses.GetSize()) << "the unstyled set is skipped";
    const tagDrawKey& pass = obj->surfacePasses[0];
    ExpectColour(colours::kFill, pass);
    EXPECT_EQ(0, pass.first);
    // The pass covers the whole index array, so nothing was indexed for the unstyled set. A square
    // needs at least two triangles, hence six indices or more, in threes.
    EXPECT_EQ(obj->surfaceIndices.GetSize(), pass.count);
    EXPECT_GE(pass.count, 6);
    EXPECT_EQ(0, pass.count % 3);
    if (mode == kMode6) {
      ASSERT_EQ(obj->surfaceVertices.GetSize(), obj->surfaceVerticesF.GetSize());
      // Style mode 6 works in tenths of a tile unit: a vertex at x = 100 has a float copy at x =
      // 10.
      EXPECT_FLOAT_EQ(obj->surfaceVertices[0].x / 10.0f, obj->surfaceVerticesF[0].x);
    } else {
      EXPECT_EQ(0, obj->surfaceVerticesF.GetSize());
    }
  }
  // The indoor fill converts every surface vertex present, styled or not.
  auto obj = Obj();
  // This call only puts styled vertices into the object. The indoor call below must come second,
  // because it has to convert these as well as its own, while the pass count stays at 1.
  obj->CalculateGridSurface(&key, geo.get(), 18, MAPSTYLE_NORMAL);
  GeoLayer unstyled(_korva_vi::QVDB_LAYER_REGIONS2D);
  unstyled.Area(999, Square(0, 0, 50));
  obj->CalculateIDRGridSurface(&key, unstyled.get(), 18, MAPSTYLE_NORMAL);
  ASSERT_EQ(obj->surfaceVertices.GetSize(), obj->surfaceVerticesF.GetSize());
  EXPECT_EQ(1, obj->surfacePasses.GetSize());
  for (int i = 0; i < obj->surfaceVertices.GetSize(); ++i) {
    // 0.0625 is one sixteenth, the indoor unit: x = 100 becomes 6.25.
    EXPECT_FLOAT_EQ(obj->surfaceVertices[i].x * 0.0625f, obj->surfaceVerticesF[i].x);
    EXPECT_FLOAT_EQ(obj->surfaceVertices[i].y * 0.0625f, obj->surfaceVerticesF[i].y);
  }
}

TEST_F(GridSurfaceTest, SurfacesStopBeforeTheirIndicesWouldWrap) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
  // Even at four vertices a quad, 17000 quads need 68000, more than a 16-bit index can name. They
  // lie 100 to a row, 10 apart and 5 wide, so none overlap: i = 250 starts at x = 500, y = 2.
  for (int i = 0; i < 17000; ++i) {
    const auto x = static_cast<std::int16_t>((i % 100) * 10),
               y = static_cast<std::int16_t>(i / 100);
    geo.Area(ids::kArea,
             Closed({{x, y, 0},
                     {static_cast<std::int16_t>(x + 5), y, 0},
                     {static_cast<std::int16_t>(x + 5), static_cast<std::int16_t>(y + 1), 0},
                     {x, static_cast<std::int16_t>(y + 1), 0}}));
  }
  const CQVDBID key = Key();
  auto obj = Obj();
  obj->CalculateGridSurface(&key, geo.get(), 18, MAPSTYLE_NORMAL);
  const int vertices = obj->surfaceVertices.GetSize();
  // The lower bound shows that the builder fills the arrays almost to the limit and doesn't drop
  // the whole set. The upper one is 65536 because indices run from 0 to 65535.
  EXPECT_GT(vertices, 60000);
  EXPECT_LE(vertices, 65536);
  ASSERT_EQ(1, obj->surfacePasses.GetSize());
  // Equality with the last vertex catches two faults at once: an index that wrapped round to a low
  // number, and vertices added for a polygon whose indices were then left out.
  int highest = 0;
  for (int i = 0; i < obj->surfaceIndices.GetSize(); ++i)
    highest = std::max<int>(highest, obj->surfaceIndices[i]);
  EXPECT_EQ(vertices - 1, highest) << "every index names a vertex of its own polygon";
}

// Indoor rings in sixteenths: 1600 is 100 tile units.
struct IndoorBorderCase {
  const char* name;
  unsigned style;
  // Given with the first point repeated at the end, so the closing side is an ordinary edge of the
  // list and can itself lie on the tile edge.
  std::vector<_VPointS3> ring;
  // 0 when the style has no border, and also when all sides lie on the tile edge, so that no run
  // is left to draw.
  int passes;
  // Of the band with its caps: four at the start, a pair per mitred corner,
  // two pairs per bevelled one (the band's single-precision angles put the
  // right-angle turn at (200, 200) just outside the mitre range), the end
  // pair and two cap vertices.
  int indexedVertices;
};

TEST_F(GridSurfaceTest, IndoorBordersLeaveOutTheTileEdges) {
  // The first ring is one run with two corners: 4 at the start, 2 at (200, 100), 4 at the bevelled
  // (200, 200), 2 at the end and 2 for the cap make 14. The ring inside the tile also turns at
  // (100, 200), which adds 2 and makes 16. The tile's far side is 16384, or 1024 tile units, so
  // the third ring has no side left.
  const IndoorBorderCase cases[] = {
      {"left side on x = 0", ids::kArea,
       Closed({{0, 1600, 0}, {3200, 1600, 0}, {3200, 3200, 0}, {0, 3200, 0}}), 1, 14},
      {"inside the tile", ids::kArea,
       Closed({{1600, 1600, 0}, {3200, 1600, 0}, {3200, 3200, 0}, {1600, 3200, 0}}), 1, 16},
      {"the whole tile", ids::kArea,
       Closed({{0, 0, 0}, {16384, 0, 0}, {16384, 16384, 0}, {0, 16384, 0}}), 0, 0},
      {"no border", ids::kAreaNoBorder, Square(1600, 1600, 1600), 0, 0},
  };
  const CQVDBID key = Key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
    geo.Area(c.style, c.ring);
    auto indexed = Obj();
    indexed->CalculateIDRGridSurfaceBorder(&key, geo.get(), 18, MAPSTYLE_NORMAL);
    // The strip form gets the same ring in an object of its own, so that the two forms can be
    // compared pass for pass and vertex for vertex.
    auto strip = Obj();
    strip->CalculateIDRGridSurfaceBorderVBO(&key, geo.get(), 18, MAPSTYLE_NORMAL);
    ASSERT_EQ(c.passes, indexed->borderPasses.GetSize());
    ASSERT_EQ(c.passes, strip->borderPasses.GetSize());
    // Without a pass there is no band to read, so the checks on vertices and colour must not run.
    if (c.passes == 0) continue;
    EXPECT_EQ(c.indexedVertices, indexed->LineSet(0).vertices.GetSize());
    EXPECT_EQ(indexed->LineSet(0).indices.GetSize(), indexed->borderPasses[0].count);
    // A strip repeats its first and its last vertex. Tests that read a strip therefore start at
    // first + 1 and end at first + count - 2.
    EXPECT_EQ(c.indexedVertices + 2, strip->borderPasses[0].count) << "plus the two repeats";
    ExpectColour(colours::kBorder, strip->borderPasses[0]);
  }
}

TEST_F(GridSurfaceTest, IndoorBorderRunsEndWhereTheTileEdgeIs) {
  const CQVDBID key = Key();
  // Border width 2: half width 1 in tile units.
  GeoLayer left(_korva_vi::QVDB_LAYER_REGIONS2D);
  // The closing edge, from (0, 200) back to (0, 100), lies on x = 0 and is left out, so the run
  // starts at the first point and ends at the fourth.
  left.Area(ids::kArea, Closed({{0, 1600, 0}, {3200, 1600, 0}, {3200, 3200, 0}, {0, 3200, 0}}));
  auto obj = Obj();
  obj->CalculateIDRGridSurfaceBorder(&key, left.get(), 18, MAPSTYLE_NORMAL);
  const VertexArrayF& v = obj->LineSet(0).vertices;
  ASSERT_EQ(14, v.GetSize());
  // Caps half a width past both ends of the left side, nothing along it.
  for (int i : {0, 1, 12, 13}) EXPECT_FLOAT_EQ(-1.0f, v[i].x) << i;
  EXPECT_FLOAT_EQ(99.0f, v[0].y);
  EXPECT_FLOAT_EQ(101.0f, v[1].y);
  // Only the middle of the end pair is checked, so the test doesn't depend on which of the two
  // vertices comes first.
  EXPECT_NEAR(200.0f, (v[12].y + v[13].y) / 2, 1e-4);
  // A band along the left side would put vertices at x = -1 here as well. The small tolerance
  // allows for rounding in the band's angles.
  for (int i = 2; i < 12; ++i) EXPECT_GE(v[i].x, -1e-4f) << i;

  // A ring inside the tile is one run from its first point back to it.
  GeoLayer inner(_korva_vi::QVDB_LAYER_REGIONS2D);
  inner.Area(ids::kArea, Square(1600, 1600, 1600));
  auto closed = Obj();
  closed->CalculateIDRGridSurfaceBorder(&key, inner.get(), 18, MAPSTYLE_NORMAL);
  const VertexArrayF& w = closed->LineSet(0).vertices;
  ASSERT_EQ(16, w.GetSize());
  const _VPointF3 first{100, 100, 0};
  // A cap vertex lies 1 back and 1 to the side of the point, so its distance is the square root of
  // 2, about 1.41, just under the 1.5 allowed.
  EXPECT_LE(Distance(w[0], first), 1.5f);
  EXPECT_LE(Distance(w[w.GetSize() - 1], first), 1.5f);
  // The first edge runs towards +x, so its cap starts at 100 - 1 = 99 in x. The last edge comes
  // down from (100, 200), so its cap ends at 99 in y.
  EXPECT_FLOAT_EQ(99.0f, w[0].x) << "the start cap lies before the first point";
  EXPECT_FLOAT_EQ(99.0f, w[w.GetSize() - 1].y) << "the end cap lies past it, coming back down";

  // Border width 1 halves to 0: every vertex is a ring point.
  GeoLayer thin(_korva_vi::QVDB_LAYER_REGIONS2D);
  thin.Area(ids::kAreaBorder1, Square(1600, 1600, 1600));
  auto zero = Obj();
  zero->CalculateIDRGridSurfaceBorder(&key, thin.get(), 18, MAPSTYLE_NORMAL);
  ASSERT_EQ(1, zero->borderPasses.GetSize());
  // Exact float comparison works in this set: 1600 / 16 is exactly 100, and a half width of 0 adds
  // no rounding.
  const std::set<std::pair<float, float>> corners = {
      {100, 100}, {200, 100}, {200, 200}, {100, 200}};
  for (int i = 0; i < zero->LineSet(0).vertices.GetSize(); ++i) {
    const _VPointF3& p = zero->LineSet(0).vertices[i];
    EXPECT_TRUE(corners.count({p.x, p.y})) << i << ": " << p.x << ", " << p.y;
  }
}

TEST_F(GridSurfaceTest, BaseMapBorderWidthsFollowTheFormTheScaleAndStyleMode6) {
  struct Case {
    const char* name;
    int dataLevel;
    EMAPSTYLE mode;
    // The two forms differ at the same style, 6 against 4, and both double when s goes from 1 to
    // 2. In style mode 6 they agree on 0.4 although the data level is 19, so s has no part in it.
    float indexedWidth, stripWidth;  // across the first pair, in output units
  } cases[] = {
      {"s = 1", 18, MAPSTYLE_NORMAL, 6.0f, 4.0f},
      {"s = 2", 19, MAPSTYLE_NORMAL, 12.0f, 8.0f},
      {"style mode 6", 19, kMode6, 0.4f, 0.4f},
  };
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS2D);
  geo.Area(ids::kArea, Square(100, 100, 200)).Area(ids::kAreaNoBorder, Square(0, 0, 50));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the data level changes between cases. The tile is drawn at level 18 throughout, so data
    // one level finer gives s = 2.
    const CQVDBID key = Key(c.dataLevel, 18);
    auto indexed = Obj();
    indexed->CalculateGridSurfaceBorder(&key, geo.get(), 18, c.mode);
    auto strip = Obj();
    strip->CalculateGridSurfaceBorderVBO(&key, geo.get(), 18, c.mode);
    ASSERT_EQ(1, indexed->borderPasses.GetSize()) << "no pass without a border width";
    ASSERT_EQ(1, strip->borderPasses.GetSize());
    const VertexArrayF& iv = indexed->LineSet(0).vertices;
    const VertexArrayF& sv = strip->LineSet(0).vertices;
    EXPECT_NEAR(c.indexedWidth, Distance(iv[0], iv[1]), 1e-4);
    // Vertex 0 of a strip is the repeat of vertex 1, so the first real pair is 1 and 2, where the
    // indexed form has 0 and 1.
    EXPECT_NEAR(c.stripWidth, Distance(sv[1], sv[2]), 1e-4);
    const float unit = c.mode == kMode6 ? 0.1f : 1.0f;
    // The pair lies evenly on both sides of the ring's first point, so its middle is that point. A
    // cap here would move the middle to the left, as the first edge runs towards +x.
    EXPECT_NEAR(100.0f * unit, (iv[0].x + iv[1].x) / 2, 1e-4) << "the ring's first point";
    EXPECT_EQ(strip->LineSet(0).vertices.GetSize(), strip->borderPasses[0].count);
    EXPECT_EQ(0, indexed->borderPasses[0].first);
  }
}

// --- Lines and roads ---

class GridLineTest : public GridDrawTest {
 protected:
  // The roads of a line layer drawn at the key's level, strip or indexed.
  std::unique_ptr<GridDrawObj> Roads(const GeoLayer& geo, bool strip) {
    // The key's data level and the level passed below are both 18, so no scale enters and tests
    // can check road widths directly in tile units.
    const CQVDBID key = Key();
    auto obj = Obj();
    if (strip) {
      obj->CalculateGridLineVBO(&key, geo.get(), 18, 0, MAPSTYLE_NORMAL);
    } else {
      obj->CalculateGridLine(&key, geo.get(), 18, 0, MAPSTYLE_NORMAL);
    }
    return obj;
  }
};

TEST_F(GridLineTest, WidthOneMakesOnePixelLinesAndWidthTwoRoads) {
  const std::vector<_VPointS3> line = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}};
  const CQVDBID key = Key();
  struct Case {
    unsigned style;
    int simple, bodies;
  } cases[] = {{ids::kThin, 1, 0}, {ids::kPlain, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    GeoLayer geo(_korva_vi::QVDB_LAYER_ARCS);
    // The second line has one point and so no segment. It shows that a vertex may be added without
    // an index pair: 3 + 1 points make 4 vertices, but only two pairs.
    geo.Line(c.style, line).Line(c.style, {{5, 5, 0}});
    auto obj = Obj();
    // Both builders run for either style, so the zero in each case shows that a builder leaves the
    // other one's lines alone.
    obj->CalculateGridSimpleLine(&key, geo.get(), 18, MAPSTYLE_NORMAL);
    obj->CalculateGridLine(&key, geo.get(), 18, 0, MAPSTYLE_NORMAL);
    ASSERT_EQ(c.simple, obj->simpleLinePasses.GetSize());
    ASSERT_EQ(c.bodies, obj->lineBodyPasses.GetSize());
    if (c.simple == 1) {
      const tagDrawKey& pass = obj->simpleLinePasses[0];
      EXPECT_EQ(1.0f, pass.width);
      ExpectColour(colours::kLine, pass);
      EXPECT_EQ(4, pass.count) << "two pairs; the one-point line adds its point only";
      EXPECT_EQ(4, obj->surfaceVertices.GetSize());
      // The lines are separate index pairs, not a strip, so the middle point appears twice: 0-1,
      // then 1-2.
      const std::vector<int> pairs = {0, 1, 1, 2};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(pairs[i], obj->surfaceIndices[i]);
    } else {
      ExpectColour(colours::kLine, obj->lineBodyPasses[0]);
      EXPECT_TRUE(obj->lineBodyPasses[0].textureName.IsEmpty());
      EXPECT_EQ(obj->LineSet(0).indices.GetSize(), obj->lineBodyPasses[0].count);
    }
  }
}

TEST_F(GridLineTest, ACasedRoadDrawsTwoPassesOverOneRange) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_ARCS);
  // The plain road comes first so that the cased road's range starts above 0. A casing pass that
  // forgot its offset would then differ from the body.
  geo.Line(ids::kPlain, {{0, 0, 0}, {50, 0, 0}}).Line(ids::kCased, {{0, 20, 0}, {100, 20, 0}});
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "indexed");
    auto obj = Roads(geo, strip);
    ASSERT_EQ(2, obj->lineBodyPasses.GetSize());
    ASSERT_EQ(1, obj->borderPasses.GetSize());
    const tagDrawKey& body = obj->lineBodyPasses[1];
    const tagDrawKey& casing = obj->borderPasses[0];
    // The casing has no vertices of its own: both passes must name the same range, in either form.
    EXPECT_EQ(body.first, casing.first);
    EXPECT_EQ(body.count, casing.count);
    EXPECT_GT(body.first, 0) << "after the plain road";
    ExpectColour(colours::kLine, body);
    ExpectColour(colours::kCasing, casing);
    // Cased width 6: 3 each side; the first end cap is 0, so capped.
    const VertexArrayF& v = obj->LineSet(0).vertices;
    const int at = strip ? body.first + 1 : 8;  // after the plain road's 8
    EXPECT_FLOAT_EQ(-3.0f, v[at].x) << "cap";
    EXPECT_NEAR(6.0f, Distance(v[at], v[at + 1]), 1e-4);
  }
}

TEST_F(GridLineTest, ArrowsRepeatTheirTextureAlongTheLine) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_ARCS);
  geo.Line(ids::kArrowed, {{0, 0, 0}, {64, 0, 0}});
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "indexed");
    auto obj = Roads(geo, strip);
    ASSERT_EQ(1, obj->arrowPasses.GetSize());
    ASSERT_EQ(1, obj->lineBodyPasses.GetSize()) << "the plain body too";
    const tagDrawKey& arrow = obj->arrowPasses[0];
    ExpectColour(colours::kArrow, arrow);
    EXPECT_EQ(static_cast<int>(ids::kArrowed), arrow.styleId);
    EXPECT_EQ(18, arrow.level);
    // The name is copied out because `arrow` refers to memory of the object, which is destroyed
    // before the last count is read.
    const std::string name = Narrow(arrow.textureName);
    // The indexed form uses the image under its file name and the strip form under another one, so
    // the counts are looked up by the name the pass carries.
    EXPECT_EQ(strip, name != "arrow16x32.png") << name;
    EXPECT_EQ(1, layer.ImageCount(name));
    // The 16 x 32 arrow: 16 wide, v = 1 every 32 units (2 at the end of 64).
    const GridLineArrays& set = obj->LineSet(0);
    const int first = strip ? arrow.first + 1 : 0;
    EXPECT_NEAR(16.0f, Distance(set.vertices[first], set.vertices[first + 1]), 1e-4);
    // The line has no caps, so the indexed form has four vertices and ends at 3. The strip's last
    // real vertex is one before its closing repeat.
    const int last = strip ? arrow.first + arrow.count - 2 : 3;
    // Texture coordinates are stored as u, v per vertex, so v of vertex 3 is entry 7. Its value is
    // 64 / 32 = 2.
    EXPECT_FLOAT_EQ(2.0f, set.texCoords[2 * last + 1]);
    EXPECT_FLOAT_EQ(64.0f, set.vertices[last].x);
    obj.reset();
    EXPECT_EQ(0, layer.ImageCount(name));
  }
}

TEST_F(GridLineTest, BodyTexturesAreHeldOnlyWhileTheyCoverSomething) {
  const CQVDBID key = Key();
  struct Case {
    const char* name;
    unsigned style;
    std::vector<_VPointS3> points;
    int bodies, arrows;
    const char* texture;
    // 0 means a texture that was given back because its lines covered nothing; -1 is what the
    // missing image reads even while the object lives.
    int held;  // count of the texture's name while the object lives
  } cases[] = {
      {"textured body", ids::kTextured, {{0, 0, 0}, {40, 0, 0}}, 1, 0, "road.png", 1},
      {"missing body texture", ids::kMissingBody, {{0, 0, 0}, {40, 0, 0}}, 0, 0, "missing.png", -1},
      {"textured body, one point", ids::kTextured, {{0, 0, 0}}, 0, 0, "road.png", 0},
      {"arrow, one point", ids::kArrowed, {{0, 0, 0}}, 0, 0, "arrow16x32.png", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeoLayer geo(_korva_vi::QVDB_LAYER_ARCS);
    geo.Line(c.style, c.points);
    auto obj = Obj();
    obj->CalculateGridLine(&key, geo.get(), 18, 0, MAPSTYLE_NORMAL);
    // When its texture is missing, the body is dropped altogether and isn't drawn as a plain
    // colour.
    EXPECT_EQ(c.bodies, obj->lineBodyPasses.GetSize());
    EXPECT_EQ(c.arrows, obj->arrowPasses.GetSize());
    EXPECT_EQ(c.held, layer.ImageCount(c.texture));
    if (c.bodies == 1) {
      EXPECT_EQ(c.texture, Narrow(obj->lineBodyPasses[0].textureName));
    }
    obj.reset();
    // At most 0 rather than exactly 0, because the missing image reads -1.
    EXPECT_GE(0, layer.ImageCount(c.texture));
  }
}

TEST_F(GridLineTest, ThreeDimensionalRoadsNeverGetEndCaps) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_ARCS3D);
  CQVDBGeoBArc3D arc;
  SetPoints(arc, {{0, 0, 7}, {50, 0, 7}});
  // Added to the layer directly, because the helper's Line makes flat arcs only.
  geo.layer.Add(arc.type, ids::kCased, &arc);
  const CQVDBID key = Key();
  auto obj = Obj();
  obj->CalculateGridLine3D(&key, geo.get(), 18, 0, MAPSTYLE_NORMAL);
  ASSERT_EQ(1, obj->lineBodyPasses.GetSize());
  // Two vertices for each end and no more. The same style is capped as a flat road, where its
  // first vertex lies at x = -3.
  EXPECT_EQ(4, obj->LineSet(0).vertices.GetSize());
  EXPECT_FLOAT_EQ(7.0f, obj->LineSet(0).vertices[0].z);
  obj->CalculateGridSimpleLine3D(&key, geo.get(), 18, MAPSTYLE_NORMAL);
  EXPECT_EQ(0, obj->simpleLinePasses.GetSize()) << "width 4 is no one-pixel line";
}

// --- Buildings ---

using GridHouseTest = GridDrawTest;

TEST_F(GridHouseTest, BuildingsStartAtLevel18WithWallsRoofsAndOutlinesInThatOrder) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS3D);
  geo.Building(ids::kHouse, Square(100, 100, 200, 30))
      .Building(ids::kHouseScale2, Square(400, 400, 100, 20));
  auto low = Obj();
  // Level 17 is one below the start, and all three builders run on one object, so a single one
  // that ignored the limit would leave something in it.
  low->CalculateGridHouse(geo.get(), 17, MAPSTYLE_NORMAL);
  low->CalculateGridHouseObj(geo.get(), 17, MAPSTYLE_NORMAL);
  low->CalculateIDRGridHouse(geo.get(), 17, MAPSTYLE_NORMAL);
  EXPECT_TRUE(low->IsEmpty());
  EXPECT_EQ(0, low->wallVertices.GetSize());

  auto obj = Obj();
  obj->CalculateGridHouse(geo.get(), 18, MAPSTYLE_NORMAL);
  ASSERT_EQ(6, obj->housePasses.GetSize());
  // Passes are grouped by part and not by style: both wall passes come first, then both roofs,
  // then both outlines. Entry 4 is therefore the outline of the first style.
  const std::uint32_t expected[] = {colours::kWall, colours::kWall,    colours::kRoof,
                                    colours::kRoof, colours::kOutline, colours::kOutline};
  for (int i = 0; i < 6; ++i) {
    ExpectColour(expected[i], obj->housePasses[i]);
    EXPECT_GT(obj->housePasses[i].count, 0) << i;
  }
  EXPECT_EQ(5 * 6, obj->housePasses[0].count)
      << "six vertices a wall, the stored closing edge as a flat fifth";
  // The second style's walls start where the first one's 30 vertices end.
  EXPECT_EQ(obj->housePasses[0].count, obj->housePasses[1].first);
  EXPECT_EQ(obj->wallVertices.GetSize(), obj->wallColors.GetSize());
  EXPECT_EQ(2 * 5, obj->housePasses[4].count) << "one pair per edge of the stored ring";
  // Outline indices have an array of their own, filled by these two passes alone: 10 + 10 = 20.
  EXPECT_EQ(obj->outlineIndices.GetSize(), obj->housePasses[4].count + obj->housePasses[5].count);

  auto perBuilding = Obj();
  perBuilding->CalculateGridHouseObj(geo.get(), 18, MAPSTYLE_NORMAL);
  EXPECT_EQ(6, perBuilding->houseKeys.GetSize()) << "three per building";
  EXPECT_EQ(0, perBuilding->housePasses.GetSize());
}

TEST_F(GridHouseTest, OutlineEdgesOnTheTileBorderGetTheEmptyPair) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS3D);
  geo.Building(ids::kHouseScale0,
               Closed({{0, 100, 30}, {0, 300, 30}, {200, 300, 30}, {200, 100, 30}}));
  auto obj = Obj();
  obj->CalculateGridHouse(geo.get(), 18, MAPSTYLE_NORMAL);
  const IndexArray& pairs = obj->outlineIndices;
  ASSERT_EQ(10, pairs.GetSize());
  // Edge 0, from (0, 100) to (0, 300), lies on x = 0 and becomes 0, 0. The next three have at
  // least one end off the border and stay 1-2, 2-3 and 3-4. The last joins the repeated point to
  // the first, both on x = 0, and is empty too. Empty pairs keep the count at two indices per
  // edge.
  const std::vector<int> expected = {0, 0, 1, 2, 2, 3, 3, 4, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(expected[i], pairs[i]) << i;
  // The same ring in an indoor tile (sixteenths) is off the border there.
  auto indoor = Obj();
  indoor->CalculateIDRGridHouse(geo.get(), 18, MAPSTYLE_NORMAL);
  EXPECT_EQ(0, indoor->roofIndicesF[indoor->roofIndicesF.GetSize() - 10]);
  GeoLayer edge(_korva_vi::QVDB_LAYER_REGIONS3D);
  edge.Building(ids::kHouseScale0,
                Closed({{16384, 100, 30}, {16384, 300, 30}, {16000, 300, 30}, {16000, 100, 30}}));
  auto right = Obj();
  right->CalculateIDRGridHouse(edge.get(), 18, MAPSTYLE_NORMAL);
  const IndexArray& r = right->roofIndicesF;
  // The outline is the last thing in the indoor index array, and five edges take ten entries. Here
  // x = 16384 is 1024 tile units, the right tile edge, so the first pair is empty, while the
  // second edge leads away from it and keeps a real pair.
  const int at = r.GetSize() - 10;
  EXPECT_EQ(0, r[at]);
  EXPECT_EQ(0, r[at + 1]);
  EXPECT_NE(r[at + 2], r[at + 3]);
}

TEST_F(GridHouseTest, OnlyThePerBuildingBuilderOutlinesBuildingsBelowTheMinimumHeight) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS3D);
  geo.Building(ids::kHouse, Square(100, 100, 200, 5));  // minimum height 10
  // Both builders get the same layer, so the difference in outlines comes from the builder and not
  // from the style or the ring.
  auto sets = Obj();
  sets->CalculateGridHouse(geo.get(), 18, MAPSTYLE_NORMAL);
  // Three passes with a count of 0 keep the order of walls, roof and outline intact for whoever
  // reads them by position.
  ASSERT_EQ(3, sets->housePasses.GetSize()) << "passes are kept even when empty";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, sets->housePasses[i].count) << i;
  auto perBuilding = Obj();
  perBuilding->CalculateGridHouseObj(geo.get(), 18, MAPSTYLE_NORMAL);
  ASSERT_EQ(3, perBuilding->houseKeys.GetSize());
  EXPECT_EQ(0, perBuilding->houseKeys[0].count) << "no walls";
  EXPECT_EQ(0, perBuilding->houseKeys[1].count) << "no roof";
  // Five edges of the stored ring, two indices each, the same as for a building of full height.
  EXPECT_EQ(10, perBuilding->houseKeys[2].count) << "an outline all the same";
}

TEST_F(GridHouseTest, HeightScalesApplyToOutlinesByBuilder) {
  struct Case {
    const char* name;
    unsigned style;
    // A scale of 0 leaves the height at 30 on the base map, but flattens the outline to 0 indoors.
    // A scale of 2 gives 60 in both.
    std::int16_t baseMapZ;
    float indoorZ;
    float indoorWidth;
  } cases[] = {
      {"scale 1", ids::kHouse, 30, 30.0f, 1.0f},
      {"scale 0", ids::kHouseScale0, 30, 0.0f, 1.0f},
      {"scale 2", ids::kHouseScale2, 60, 60.0f, 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS3D);
    geo.Building(c.style, Square(1600, 1600, 1600, 30));
    auto obj = Obj();
    // The base map builder must run first: its three passes take places 0 to 2, so that place 5
    // below is the indoor outline. The vertices don't mix, as one builder's outline is read from
    // outlineVertices and the other's from roofVerticesF.
    obj->CalculateGridHouse(geo.get(), 18, MAPSTYLE_NORMAL);
    obj->CalculateIDRGridHouse(geo.get(), 18, MAPSTYLE_NORMAL);
    ASSERT_EQ(5, obj->outlineVertices.GetSize());
    EXPECT_EQ(c.baseMapZ, obj->outlineVertices[0].z);
    const VertexArrayF& roof = obj->roofVerticesF;
    // The last indoor vertex is the outline's repeated first point. Its x is divided, 1600 / 16 =
    // 100, but its height isn't: 30 stays 30 at scale 1.
    EXPECT_FLOAT_EQ(c.indoorZ, roof[roof.GetSize() - 1].z);
    EXPECT_FLOAT_EQ(100.0f, roof[roof.GetSize() - 1].x) << "sixteenths";
    ASSERT_EQ(6, obj->housePasses.GetSize());
    EXPECT_EQ(c.indoorWidth, obj->housePasses[5].width);
  }
}

// --- Street marks ---

using GridStreetTest = GridDrawTest;

CQVDBStreetVector StreetPoint(const std::u16string& label, float x, float y) {
  CQVDBStreetVector point;
  // 1 makes this a labelled point; the direction vectors further down have 0 here.
  point.word1 = 1;
  point.word2 = 77;
  // At most 23 characters are copied and the rest is dropped. The longest label used has 20.
  for (std::size_t i = 0; i < label.size() && i < 23; ++i) point.text[i] = label[i];
  point.word3 = ids::kIcon;
  point.word4 = ids::kIcon2;
  point.word5 = ids::kLabelFont;
  point.word6 = ids::kDistanceFont;
  // The words hold the bits of a float. A plain conversion would store the integer 300, whose bits
  // read back as a float are a number close to 0.
  point.point.word1 = std::bit_cast<std::uint32_t>(x);
  point.point.word2 = std::bit_cast<std::uint32_t>(y);
  point.point.word3 = std::bit_cast<std::uint32_t>(2.5f);
  point.text1 = CVString("id1");
  point.text4 = CVString("name");
  return point;
}

CVString Wide(const std::u16string& text) {
  // The cast relies on both character types being 16 bits wide, and the zero that c_str() adds
  // ends the string.
  return CVString(reinterpret_cast<const unsigned short*>(text.c_str()));
}

TEST_F(GridStreetTest, LabelledPointsGetLabelLinesBackgroundIconsAndADistance) {
  struct Case {
    const char* name;
    std::u16string label;
    float x, y;
    // A line holds seven characters: 14 fill two lines exactly. With 20, the second line keeps six
    // and ends in dots, and the rest isn't shown.
    std::vector<std::u16string> lines;
    // Measured from the origin: 300 and 400 give 500, and 600 and 800 give 1000, which is already
    // written in kilometres.
    const char* distance;
    // At 12000 the distance still gets its pass and text, but with alpha 0.
    float alpha;
  } cases[] = {
      {"14 characters", u"ABCDEFGHIJKLMN", 300, 400, {u"ABCDEFG", u"HIJKLMN"}, "500m", 1},
      {"20 characters", u"ABCDEFGHIJKLMNOPQRST", 600, 800, {u"ABCDEFG", u"HIJKLM..."}, "1.0km", 1},
      {"far away", u"AB", 12000, 0, {u"AB"}, "12.0km", 0},
  };
  const CQVDBID key = Key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeoLayer geo(_korva_vi::QVDB_LAYER_STREET_VECTORS);
    const CQVDBStreetVector point = StreetPoint(c.label, c.x, c.y);
    geo.layer.Add(point.type, 1, &point);
    // A point without a label must add nothing, which is why the counts of vertices, icons and
    // street points below stay at 1.
    CQVDBStreetVector empty = StreetPoint(u"", 1, 1);
    geo.layer.Add(empty.type, 1, &empty);
    auto obj = Obj();
    obj->CalculateStreetLine(&key, geo.get(), 18, 0, MAPSTYLE_NORMAL);
    ASSERT_EQ(static_cast<int>(c.lines.size()), obj->lineBodyPasses.GetSize());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // Text passes carry their string in the texture name and their font in the style id.
      EXPECT_EQ(Wide(c.lines[i]), obj->lineBodyPasses[static_cast<int>(i)].textureName) << i;
      EXPECT_EQ(static_cast<int>(ids::kLabelFont),
                obj->lineBodyPasses[static_cast<int>(i)].styleId);
    }
    ASSERT_EQ(1, obj->borderPasses.GetSize());
    EXPECT_EQ(c.distance, Narrow(obj->borderPasses[0].textureName));
    EXPECT_EQ(c.alpha, obj->borderPasses[0].color.a);
    ASSERT_EQ(1, obj->housePasses.GetSize());
    EXPECT_EQ("roadhat.png", Narrow(obj->housePasses[0].textureName));
    EXPECT_EQ("roadhalohat.png", Narrow(obj->housePasses[0].secondTextureName));
    EXPECT_EQ(10705, obj->housePasses[0].secondStyleId);
    ASSERT_EQ(1, obj->streetIconPasses.GetSize());
    EXPECT_EQ("roadhat.png", Narrow(obj->streetIconPasses[0].textureName));
    EXPECT_TRUE(obj->streetIconPasses[0].secondTextureName.IsEmpty()) << "its image is missing";
    ASSERT_EQ(1, obj->LineSet(0).vertices.GetSize());
    EXPECT_EQ(2.5f, obj->LineSet(0).vertices[0].z);
    ASSERT_EQ(1, obj->streetPoints.GetSize());
    // The stored point keeps the whole label, even where the drawn lines cut it short.
    EXPECT_EQ(Wide(c.label), obj->streetPoints[0].label);
    EXPECT_EQ(CVString("id1"), obj->streetPoints[0].identity1);
    EXPECT_EQ(CVString("name"), obj->streetPoints[0].name);
    EXPECT_EQ(77, obj->streetPoints[0].value);
    // One use by the background pass and one by the icon pass; destroying the object must give
    // back both.
    EXPECT_EQ(2, layer.ImageCount("roadhat.png"));
    obj.reset();
    EXPECT_EQ(0, layer.ImageCount("roadhat.png"));
  }
  // The label font's size is set on a copy: the engine's record is as loaded.
  auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(m_engine.GetResParam(
      ids::kLabelFont, 18, _korva_vi::MAPDISSTYLE_TEXT, MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NONE));
  ASSERT_NE(nullptr, font);
  EXPECT_EQ(12, font->FontSize());
}

TEST_F(GridStreetTest, DirectionVectorsGetAnIconAndACompassLabel) {
  struct Case {
    // Eight sectors of 45 degrees, with north reaching 22.5 to either side: 22.5 is still north,
    // 22.6 is north-east, and 337.6 is north again. Headings outside a full turn are wrapped
    // first, so -90 counts as 270, west, and 720 as 0.
    float heading;
    std::u16string label;
  } cases[] = {{-90, u"\u897F"},         {22.5f, u"\u5317"}, {22.6f, u"\u4E1C\\\u5317"},
               {720, u"\u5317"},         {0, u"\u5317"},     {180, u"\u5357"},
               {300, u"\u897F\\\u5317"}, {337.6f, u"\u5317"}};
  const CQVDBID key = Key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    CQVDBStreetVector vector;
    vector.word1 = 0;
    vector.word3 = ids::kIcon;
    vector.word4 = ids::kBackground2;
    vector.word5 = ids::kDistanceFont;
    vector.value = c.heading;
    vector.text1 = CVString("street");
    vector.line.lineWord = ids::kPlain;
    SetPoints(vector.line, {{0, 0, 0}, {250, -500, 100}});
    // Copied only after all fields are set, so the two vectors differ in nothing but the line
    // style.
    CQVDBStreetVector noStyle = vector;
    noStyle.line.lineWord = 999;
    GeoLayer geo(_korva_vi::QVDB_LAYER_STREET_VECTORS);
    geo.layer.Add(vector.type, 1, &vector);
    geo.layer.Add(noStyle.type, 1, &noStyle);
    auto obj = Obj();
    obj->CalculateStreetLine(&key, geo.get(), 18, 0, MAPSTYLE_NORMAL);
    ASSERT_EQ(1, obj->surfaceVerticesF.GetSize()) << "the vector without a line style adds nothing";
    // The icon stands at the line's last point, in hundredths: (250, -500, 100) becomes (2.5, -5,
    // 1).
    EXPECT_FLOAT_EQ(2.5f, obj->surfaceVerticesF[0].x);
    EXPECT_FLOAT_EQ(-5.0f, obj->surfaceVerticesF[0].y);
    EXPECT_FLOAT_EQ(1.0f, obj->surfaceVerticesF[0].z);
    ASSERT_EQ(1, obj->streetNames.GetSize());
    ASSERT_EQ(1, obj->arrowPasses.GetSize());
    EXPECT_EQ("roadhat.png", Narrow(obj->arrowPasses[0].textureName));
    EXPECT_EQ("roadhalohat.png", Narrow(obj->arrowPasses[0].secondTextureName));
    ASSERT_EQ(1, obj->surfacePasses.GetSize());
    // The compass text is found in the surface passes, while the icon with its background is an
    // arrow pass.
    EXPECT_EQ(Wide(c.label), obj->surfacePasses[0].textureName);
  }
}

}  // namespace
}  // namespace _korva_framework
