// The building draw object: its three thirds of passes, the tile-border
// outline rule, the drawing chunks, flat roofs on a flat map and the walls'
// growth on a stepped clock.
#include "engine/render/CHouseDrawObj.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/render/tests/grid_draw_fixture.h"
#include "engine/system/tests/manual_ticks.h"

namespace _korva_framework {
namespace {

using namespace grid_test;

// Half of this, 128, is the frame's centre column and row, from which the pixel positions tested
// below follow.
constexpr int kSize = 256;
const Rgb kRoofColour = {0xE0, 0xA0, 0x60};

// A layer that draws buildings with their heights.
class HeightLayer : public GridTestLayer {
 public:
  // Walls grow only on a layer that answers non-zero here; the last case of the growth test draws
  // on the plain test layer and its growth stays 0.
  int GetDrawHouseHeightEnable() const override { return 1; }
};

class HouseDrawObjTest : public GridGLTest {
 protected:
  std::unique_ptr<CHouseDrawObj> House(const GeoLayer& geo, unsigned level, CBaseLayer* on) {
    auto obj = std::make_unique<CHouseDrawObj>();
    const CQVDBID key = Key(18, 18);
    obj->Init(key, on, 4.0f, _korva_vi::QVDB_LAYER_REGIONS3D);
    // Calculate takes a non-const layer pointer, hence the cast. The level passed here may differ
    // from the key's 18, which is how the first test asks for level 17.
    obj->Calculate(&key, const_cast<CQVDBGeoLayer*>(geo.get()), level, MAPSTYLE_NORMAL,
                   _korva_vi::MAPSCENE_NORMAL);
    return obj;
  }
  static CMapStatus Status(float overlook) {
    CMapStatus status;
    status.level = 18;
    status.overlook = overlook;
    const CQVDBID key = Key(18, 18);
    // The view looks at the point 64 units right of and above the tile's corner. With one unit a
    // pixel at level 18, tile point (x, y) lands on column 128 + x - 64 and row 128 - (y - 64).
    status.centerX = key.bound.left + 64.0;
    status.centerY = key.bound.bottom + 64.0;
    return status;
  }
  // Both rounds of one frame, as the depth layer draws them.
  void Frame(CHouseDrawObj& obj, CBaseLayer& on, float overlook) {
    View2D view(kSize, kSize, &on);
    obj.Draw(Status(overlook));
    obj.m_depthPass = 0;
    obj.Draw(Status(overlook));
    // Put back so that another Frame on the same object begins with the same round as this one.
    obj.m_depthPass = 1;
  }
};

TEST_F(HouseDrawObjTest, BuildingsStartAtLevel18InThreeThirdsOfPasses) {
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS3D);
  geo.Building(ids::kHouseScale0, Square(10, 10, 40, 30))
      .Building(ids::kHouse, Square(100, 100, 40, 5))  // below the minimum of 10
      .Building(ids::kHouse, Square(200, 200, 40, 8));
  EXPECT_EQ(0, House(geo, 17, &layer)->GetPasses().GetSize());
  auto obj = House(geo, 18, &layer);
  // Two style sets times three thirds: a set's passes lie two apart, so 0, 2 and 4 belong to the
  // tall building and 1, 3 and 5 to the low ones. A set with nothing to draw keeps its passes with
  // a count of 0, which holds these positions steady.
  ASSERT_EQ(6, obj->GetPasses().GetSize());
  const DrawKeyList& p = obj->GetPasses();
  EXPECT_GT(p[0].count, 0) << "walls of the tall building";
  EXPECT_EQ(0, p[1].count) << "every building of the set below its minimum";
  EXPECT_GT(p[2].count, 0);
  EXPECT_EQ(0, p[3].count);
  EXPECT_EQ(10, p[4].count);
  EXPECT_EQ(0, p[5].count);
}

TEST_F(HouseDrawObjTest, OutlineEdgesExactlyOnTheTileBorderAreLeftOut) {
  struct Case {
    std::int16_t x;
    bool left;
  } cases[] = {{1024, true}, {1023, false}};
  // The first edge runs along x = c.x. At 1024 it lies on the tile border and its pair collapses
  // to (0, 0), so the array still holds five pairs, 10 indices; at 1023, one unit inside, it stays
  // a real edge. The next pair, (1, 2), is the same either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS3D);
    geo.Building(ids::kHouseScale0,
                 Closed({{c.x, 10, 30}, {c.x, 500, 30}, {800, 500, 30}, {800, 10, 30}}));
    auto obj = House(geo, 18, &layer);
    const IndexArray& pairs = obj->GetOutlineIndices();
    ASSERT_EQ(10, pairs.GetSize());
    EXPECT_EQ(c.left, pairs[0] == 0 && pairs[1] == 0);
    EXPECT_EQ(1, pairs[2]);
    EXPECT_EQ(2, pairs[3]);
  }
}

TEST(HouseDrawChunks, PassesAreDrawnInPiecesOf30000) {
  // Each piece starts where the last ended: 5 + 30000 = 30005, then 60005, and 70000 - 60000
  // leaves 10000. As 30000 divides by both 2 and 3, no cut splits an index pair or a triangle.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{5, 30000}, {30005, 30000}, {60005, 10000}}),
            CHouseDrawObj::Chunks(5, 70000));
  // An exact multiple gives no empty piece at the end.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 30000}}), CHouseDrawObj::Chunks(0, 30000));
  EXPECT_TRUE(CHouseDrawObj::Chunks(0, 0).empty());
}

TEST_F(HouseDrawObjTest, FlatMapsShowRoofsOnlyAndTiltedOnesGrowTheWalls) {
  // The clock moves only through Advance, so the growth values below are exact and need no
  // waiting.
  korva_test::ManualTicks ticks(10000);
  HeightLayer heights;
  // This layer is made here, not by the fixture, so it needs the style manager before Calculate
  // looks up the building's record.
  heights.AttachSytleMan(&m_engine);
  GeoLayer geo(_korva_vi::QVDB_LAYER_REGIONS3D);
  geo.Building(ids::kHouseScale0, Square(10, 10, 40, 30));
  auto obj = House(geo, 18, &heights);
  MakeFrame(kSize, kSize);

  Frame(*obj, heights, 0.0f);
  EXPECT_EQ(0.0f, obj->GetGrowth()) << "flat: no walls";
  // Column 94 is x = 94 - 128 + 64 = 30 and row 162 is y = 64 - (162 - 128) = 30, the middle of
  // the square from 10 to 50.
  EXPECT_EQ(kRoofColour, Pixel(94, 162)) << "the roof where the tile puts it";
  // The 40 x 40 roof covers 1600 pixels; the lower bound leaves the colour of its border open.
  EXPECT_GT(Count(kRoofColour), 1400);
  SaveArtifact("house_draw_obj.png");

  // Growth begins at 0.4 on the first tilted frame and gains 0.6 over 300 ms: 150 ms later it is
  // 0.4 + 0.3 = 0.7.
  Frame(*obj, heights, -30.0f);
  EXPECT_FLOAT_EQ(0.4f, obj->GetGrowth()) << "the first tilted frame";
  ticks.Advance(150);
  Frame(*obj, heights, -30.0f);
  EXPECT_FLOAT_EQ(0.7f, obj->GetGrowth());
  ticks.Advance(150);
  Frame(*obj, heights, -30.0f);
  EXPECT_FLOAT_EQ(1.0f, obj->GetGrowth()) << "300 ms on";
  Frame(*obj, heights, 0.0f);
  EXPECT_EQ(0.0f, obj->GetGrowth()) << "flat again: the growth restarts next time";

  // Without the layer's height switch the walls never stand.
  auto switchedOff = House(geo, 18, &layer);
  // The same tilt as above, so only the layer's switch can account for the missing growth.
  Frame(*switchedOff, layer, -30.0f);
  EXPECT_EQ(0.0f, switchedOff->GetGrowth());
}

}  // namespace
}  // namespace _korva_framework
