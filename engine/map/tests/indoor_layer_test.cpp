// The indoor map layer on the real data-engine facade and indoor engine, fed
// by the map-data server with a datagen indoor world (indoor_served.h): two
// buildings of two floors in one indoor block, each floor with a surface
// (and its outline) and a room.
#include "engine/map/GridIndoorLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/tests/indoor_served.h"
#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"
#include "tools/datagen/pb/messages.h"

namespace _korva_framework {
namespace {

namespace dg = korva::datagen;
using _korva_vi::_VDPoint;
using _korva_vi::vi_map::CVMsg;
using indoor_test::kLevel;
using indoor_test::Narrow;
using map_test::TestView;

const std::string kBuildingA = "00000000000000002001";
const std::string kBuildingB = "00000000000000002002";
// Style ids and colours (colour words, red in the low byte).
constexpr std::uint32_t kFloorOne = 80, kFloorTwo = 81, kRoom = 90;
constexpr std::uint32_t kFloorOneFill = 0xFF30A0F0, kFloorTwoFill = 0xFF2040C0;
constexpr std::uint32_t kOutline = 0xFF0000FF;
constexpr std::uint32_t kWall = 0xFF00C000, kRoof = 0xFF008080;
constexpr std::uint16_t kRoomHeight = 40;

// Message 50 as the map view hears it.
class IndoorModeListener final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  IndoorModeListener() { CVMsg::AttachMsgObserver(CGridIndoorLayer::kIndoorModeMessage, this); }
  ~IndoorModeListener() override {
    CVMsg::DetachMsgObserver(CGridIndoorLayer::kIndoorModeMessage, this);
  }
  int Update(void*, unsigned int, unsigned int w, int) override {
    modes.push_back(static_cast<int>(w));
    return 0;
  }
  std::vector<int> Take() { return std::exchange(modes, {}); }
  std::vector<int> modes;
};

class IndoorLayerTest : public indoor_test::IndoorServedTest {
 protected:
  std::vector<dg::IndoorBuilding> Buildings() const override {
    return {Building(kBuildingA, 0), Building(kBuildingB, 1)};
  }

  dg::StyleFile IndoorStyle() const override {
    dg::StyleFile file;
    file.cells_on_levels(1, 22, kFloorOne, {100 + kFloorOne})
        .cells_on_levels(1, 22, kFloorTwo, {100 + kFloorTwo})
        .cells_on_levels(1, 22, kRoom, {100 + kRoom});
    for (const auto& [id, fill] :
         {std::pair{kFloorOne, kFloorOneFill}, {kFloorTwo, kFloorTwoFill}}) {
      dg::StylePolygon floor;
      floor.id = static_cast<std::int32_t>(100 + id);
      floor.fill_colour = fill;
      floor.border_colour = kOutline;
      floor.border_width = 8;
      file.polygons.push_back(floor);
    }
    dg::StyleBuilding room;
    room.id = 100 + kRoom;
    room.height_scale = 100;
    room.outline_width = 1;
    room.outline_colour = 0xFF000000;
    room.roof_colour = kRoof;
    room.wall_colour = kWall;
    file.buildings.push_back(room);
    return file;
  }

  // Building `index`'s footprint: a square of a quarter of the block side,
  // A in the block's lower left, B in its upper right.
  // With m_neighbours B stands instead 20 units right of A and 1 unit higher.
  dg::WorldRect Footprint(int index) const {
    std::int64_t l = m_block.bound.left + (index == 0 ? m_side / 8 : 5 * m_side / 8);
    std::int64_t b = m_block.bound.bottom + (index == 0 ? m_side / 8 : 5 * m_side / 8);
    if (m_neighbours && index == 1) {
      l = m_block.bound.left + m_side / 8 + m_side / 4 + kGap;
      b = m_block.bound.bottom + m_side / 8 + 1;
    }
    return {l, b + m_side / 4, l + m_side / 4, b};
  }
  static constexpr std::int64_t kGap = 20;
  dg::IndoorBuilding Building(const std::string& id, int index) const {
    const dg::WorldRect r = Footprint(index);
    dg::IndoorBuilding b;
    b.block = m_block;
    b.version = 1;
    dg::IndoorDescription& d = b.description;
    d.building_id = id;
    d.type = 7;
    const auto sixteenth = [](std::int64_t v) { return static_cast<std::int32_t>(v * 16); };
    d.position = {sixteenth(r.left), sixteenth(r.bottom)};
    d.footprint = {{sixteenth(r.left), sixteenth(r.bottom)},
                   {sixteenth(r.right), sixteenth(r.bottom)},
                   {sixteenth(r.right), sixteenth(r.top)},
                   {sixteenth(r.left), sixteenth(r.top)}};
    d.default_floor = "F1";
    d.floor_names = {"F1", "F2"};
    d.outlines = {dg::indoor_outline({{dg::IndoorOutlineElement::attribute(1 | 2)}, std::nullopt}),
                  dg::indoor_outline({{dg::IndoorOutlineElement::attribute(4)}, std::nullopt})};
    d.extension = dg::pb::DesExt()
                      .text1("")
                      .center(dg::pb::CenterPoint()
                                  .x(static_cast<std::int32_t>((r.left + r.right) / 2))
                                  .y(static_cast<std::int32_t>((r.top + r.bottom) / 2)))
                      .encode();
    const double l = static_cast<double>(r.left), bt = static_cast<double>(r.bottom);
    const double w = static_cast<double>(r.right - r.left);
    for (const auto& [name, style] : {std::pair{"F1", kFloorOne}, {"F2", kFloorTwo}}) {
      dg::IndoorFloor f;
      f.name = name;
      f.packed = style == kFloorTwo;
      f.features.area(style, {{l, bt}, {l + w, bt}, {l + w, bt + w}, {l, bt + w}});
      dg::Feature room;
      room.kind = dg::FeatureKind::kArea;
      room.layer_type = dg::kLayerExtrudedAreas;
      room.style_id = kRoom;
      room.height = kRoomHeight;
      room.points = {{l + w / 4, bt + w / 4},
                     {l + w / 2, bt + w / 4},
                     {l + w / 2, bt + w / 2},
                     {l + w / 4, bt + w / 2}};
      f.features.add(room);
      b.floors.push_back(std::move(f));
    }
    return b;
  }

  // The controller with the indoor layer added by its tag, drawing into a
  // width x height offscreen surface.
  void MakeControl(int width, int height) {
    ASSERT_NO_FATAL_FAILURE(MakeBareControl(width, height));
    m_layer = AddLayer<CGridIndoorLayer>(
        "indoor", static_cast<EEXTENSIONUPDATATYPE>(UPDATA_TYPE_STATUS_CHANGE));
    ASSERT_NE(nullptr, m_layer);
  }
  void DropControl() override {
    IndoorServedTest::DropControl();
    m_layer = nullptr;
  }

  void ShowBuilding(int index, float level = kLevel, float overlook = 0) {
    const dg::WorldRect r = Footprint(index);
    Show((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0, level, overlook);
  }

  const CGridIndoorData* Set(EDATACONTROLTYPE role) const {
    return static_cast<const CGridIndoorData*>(m_layer->GetDataControl().GetBufferData(role));
  }
  int Pass(const CMapStatus& s, bool request) {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    if (request) m_layer->m_loadState = CBaseLayer::kLoadRequested;
    return m_layer->Req(s);
  }
  // Requested passes and frames, the main queue pumped, until `done`.
  bool LoadUntil(const std::function<bool()>& done) {
    return IndoorServedTest::LoadUntil({m_layer}, done);
  }
  // Until the shown set lists every tile of the view and a building is
  // focused, or, with `focused` false, until the shown set settles with
  // nothing missing.
  bool LoadBuilding(const std::string& id) {
    return LoadUntil([&] {
      const CGridIndoorData* shown = Set(DATA_CONTROL_SHOW);
      return Narrow(m_layer->FocusBuilding()) == id && shown->m_missing.GetSize() == 0 &&
             !shown->Tiles().empty() && m_layer->GetDataControl().GetSwapStatus() == 0;
    });
  }

  CGridIndoorLayer* m_layer = nullptr;
  bool m_neighbours = false;
};

class IndoorNeighboursTest : public IndoorLayerTest {
 protected:
  IndoorNeighboursTest() { m_neighbours = true; }
};

// --- Plumbing and plain functions ---

TEST(IndoorLayerComponent, AForeignInterfaceIsRefusedWithANullPointer) {
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(static_cast<VHRESULT>(0x80004001),
            IVBasemapIndoorFactory::CreateInstance(CVString("korva_map_vbaselayer_control"), &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(V_S_OK, IVBasemapIndoorFactory::CreateInstance(CVString(kIndoorLayerInterface), &out));
  auto* layer = static_cast<CBaseLayer*>(out);
  ASSERT_NE(nullptr, dynamic_cast<IVBasemapIndoorLayerInterface*>(layer));
  EXPECT_EQ(1, layer->m_shown);
  void* again = nullptr;
  EXPECT_EQ(static_cast<VHRESULT>(0x80004001),
            layer->QueryInterface(CVString("korva_map_vbaseindoorpoilayer_control"), &again));
  EXPECT_EQ(nullptr, again);
  EXPECT_EQ(2, layer->AddRef());
  EXPECT_EQ(1, layer->Release());
  EXPECT_EQ(0, layer->Release());
}

TEST(IndoorLayerComponent, PointsInAConcaveOutline) {
  // A U open at the top: x 0-30, y 0-30, the notch x 10-20 from y 10 up.
  const _VDPoint u[] = {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
  // A thin sliver whose edges all truncate to the same y: skipped whole.
  const _VDPoint flat[] = {{0, 5.1}, {10, 5.2}, {10, 5.9}, {0, 5.8}};
  struct Case {
    const char* what;
    const _VDPoint* polygon;
    int n;
    _VDPoint point;
    bool inside;
  };
  const Case cases[] = {
      {"in the left arm", u, 8, {5, 20}, true},
      {"in the notch", u, 8, {15, 20}, false},
      {"under the notch", u, 8, {15, 5}, true},
      {"right of the shape", u, 8, {35, 5}, false},
      {"on the low end of the edges' y range", u, 8, {5, 0}, true},
      {"on the high end of the edges' y range", u, 8, {5, 30}, false},
      {"the notch floor's y, inside an arm", u, 8, {25, 10}, true},
      {"no vertices", u, 0, {5, 5}, false},
      {"edges with equal truncated y", flat, 4, {5, 5.5}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.inside, CGridIndoorLayer::PtInPolygon(c.point, c.polygon, c.n)) << c.what;
  }
  EXPECT_FALSE(CGridIndoorLayer::IsEffectiveBuilding(CVString("")));
  EXPECT_FALSE(CGridIndoorLayer::IsEffectiveBuilding(CVString("00000000000000000000")));
  EXPECT_TRUE(CGridIndoorLayer::IsEffectiveBuilding(CVString(kBuildingA.c_str())));
}

// --- The served building ---

TEST_F(IndoorLayerTest, ABuildingUnderTheCentreIsFocusedAnnouncedAndDescribed) {
  MakeControl(256, 256);
  IndoorModeListener modes;
  CVBundle none;
  EXPECT_EQ(0, m_control->GetFocusedBaseIndoorMapInfo(none));
  EXPECT_EQ(0, m_control->SwitchBaseIndoorMapFloor(CVString("F2"), CVString()))
      << "no building named and none focused";

  ShowBuilding(0);
  ASSERT_TRUE(LoadBuilding(kBuildingA));
  TestView::Deliver();
  EXPECT_EQ(std::vector<int>{1}, modes.Take());
  EXPECT_EQ(1, m_layer->IndoorModeFlag());
  EXPECT_EQ(1, m_control->IsBaseIndoorMapMode());
  EXPECT_EQ(22.0f, m_control->GetMapStatusLimits().maxLevel);
  EXPECT_EQ(5, m_control->GetPreSatelliteMode());

  CVBundle info;
  ASSERT_EQ(1, m_control->GetFocusedBaseIndoorMapInfo(info));
  EXPECT_EQ(kBuildingA, Narrow(info.GetString(CVString("focusindoorid"))));
  EXPECT_EQ("F1", Narrow(info.GetString(CVString("curfloor"))));
  const auto* floors = info.GetStringArray(CVString("floorlist"));
  ASSERT_NE(nullptr, floors);
  ASSERT_EQ(2, floors->GetSize());
  EXPECT_EQ("F1", Narrow((*floors)[0]));
  EXPECT_EQ("F2", Narrow((*floors)[1]));
  EXPECT_EQ(7, info.GetInt(CVString("idrtype")));
  const auto* attributes = info.GetDoubleArray(CVString("floorattribute"));
  ASSERT_NE(nullptr, attributes);
  ASSERT_EQ(2, attributes->GetSize());
  EXPECT_EQ(1.0, (*attributes)[0]);
  EXPECT_EQ(0.0, (*attributes)[1]);
  EXPECT_EQ(1, info.GetInt(CVString("idrguide")));
  EXPECT_EQ(1, info.GetInt(CVString("idrsearch")));

  const dg::WorldRect a = Footprint(0);
  EXPECT_EQ(1, m_control->IsPointInFocusIDRBorder({a.left + 1.0, a.bottom + 1.0}));
  EXPECT_EQ(0, m_control->IsPointInFocusIDRBorder({a.right + 1.0, a.bottom + 1.0}));

  // Out to 18: the focus goes and the plain limits come back.
  ShowBuilding(0, 18);
  Pass(Frame(), true);
  TestView::Deliver();
  EXPECT_EQ(std::vector<int>{0}, modes.Take());
  EXPECT_TRUE(m_layer->FocusBuilding().IsEmpty());
  EXPECT_EQ(21.0f, m_control->GetMapStatusLimits().maxLevel);
  EXPECT_EQ(1, m_control->GetPreSatelliteMode());
  // Back at 19 over the same building: announced again.
  ShowBuilding(0);
  ASSERT_TRUE(LoadBuilding(kBuildingA));
  TestView::Deliver();
  EXPECT_EQ(std::vector<int>{1}, modes.Take());

  // Focus lost above level 21 (the centre off every building): the indoor
  // limits stay until the map is back at 21 or below.
  ShowBuilding(0, 22);
  const dg::WorldRect b = Footprint(1);
  Show((a.right + b.left) / 2.0, (a.top + b.bottom) / 2.0 - m_side / 16.0, 22);
  ASSERT_TRUE(LoadUntil([&] { return m_layer->FocusBuilding().IsEmpty(); }));
  TestView::Deliver();
  EXPECT_EQ(std::vector<int>{0}, modes.Take());
  EXPECT_EQ(22.0f, m_control->GetMapStatusLimits().maxLevel);
  EXPECT_EQ(1, m_layer->LimitsFlag());
  Show((a.right + b.left) / 2.0, (a.top + b.bottom) / 2.0 - m_side / 16.0, 21);
  Pass(Frame(), true);
  EXPECT_EQ(21.0f, m_control->GetMapStatusLimits().maxLevel);
  EXPECT_EQ(0, m_layer->LimitsFlag());

  // At 16 nothing is asked and nothing is focused.
  ShowBuilding(0, 16);
  EXPECT_EQ(0, Pass(Frame(), true));
}

TEST_F(IndoorLayerTest, PixelsOfTheVeilTheFloorItsOutlineRisingRoomsAndAnotherFloor) {
  MakeControl(640, 640);
  // The clear colour alone, before anything is loaded.
  ShowBuilding(0);
  Frame();
  const std::uint32_t clear = PixelAt(2, 2);
  ASSERT_TRUE(LoadBuilding(kBuildingA));
  Frame();
  Save("indoor_floor.png");
  const dg::WorldRect a = Footprint(0);
  const double w = static_cast<double>(a.right - a.left);
  // The veil outside the building: (179, 179, 179) at 76 / 255 over the clear colour.
  const auto veiled = [&](int shift) {
    const int c = static_cast<int>((clear >> shift) & 0xFF);
    return static_cast<std::uint32_t>(std::lround((179 * 76 + c * (255 - 76)) / 255.0));
  };
  const std::uint32_t outside = PixelAt(2, 2);
  EXPECT_NEAR(veiled(0), outside & 0xFF, 2);
  EXPECT_NEAR(veiled(8), (outside >> 8) & 0xFF, 2);
  EXPECT_NEAR(veiled(16), (outside >> 16) & 0xFF, 2);
  EXPECT_NE(clear, outside);
  // The floor fills the surface away from the room and the outline.
  EXPECT_EQ(kFloorOneFill, ColourAtMap(a.left + w / 8, a.bottom + w / 8));
  EXPECT_EQ(kFloorOneFill, ColourAtMap(a.left + 7 * w / 8, a.bottom + 7 * w / 8));
  // The outline on the edge: the border colour through the halo texture,
  // neither fill nor veil.
  const std::uint32_t edge = ColourAtMap(a.left + w / 2, a.bottom);
  EXPECT_NE(kFloorOneFill, edge);
  EXPECT_NE(outside, edge);
  EXPECT_TRUE((edge & 0xFF) > 0x80 && ((edge >> 8) & 0xFF) < 0x60 && ((edge >> 16) & 0xFF) < 0x60)
      << std::hex << edge << " is not the red outline";
  // Flat, the room is its roof colour.
  EXPECT_EQ(kRoof, ColourAtMap(a.left + 3 * w / 8, a.bottom + 3 * w / 8));

  // Tilted: the walls rise over stepped time. They come out as lit greys,
  // unlike the floor, roof, outline and veil.
  ShowBuilding(0, kLevel, -45);
  Pass(Frame(), true);
  const auto wallPixels = [&] {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(m_width) * m_height);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    int n = 0;
    for (std::uint32_t p : frame) {
      const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
      n += std::abs(r - g) < 4 && std::abs(g - b) < 4 && r > 0x80 && r < 0xD0 ? 1 : 0;
    }
    return n;
  };
  std::vector<int> walls;
  for (int step = 0; step <= 10; ++step) {
    Frame();
    walls.push_back(wallPixels());
    korva_test::SteppedTicks::Get()->Advance(50);
  }
  Save("indoor_tilted.png");
  for (std::size_t i = 1; i < walls.size(); ++i) {
    EXPECT_GE(walls[i], walls[i - 1]) << "frame " << i;
  }
  EXPECT_GT(walls.back(), walls.front()) << "the walls grew";
  EXPECT_GT(walls.front(), 0) << "the first tilted frame starts at 40 %";

  // The other floor after the switch and a reload.
  ShowBuilding(0);
  ASSERT_EQ(1, m_control->SwitchBaseIndoorMapFloor(CVString("F2"), CVString()));
  ASSERT_TRUE(
      LoadUntil([&] { return ColourAtMap(a.left + w / 8, a.bottom + w / 8) == kFloorTwoFill; }));
  CVBundle info;
  ASSERT_EQ(1, m_control->GetFocusedBaseIndoorMapInfo(info));
  EXPECT_EQ("F2", Narrow(info.GetString(CVString("curfloor"))));
  Save("indoor_second_floor.png");
}

TEST_F(IndoorLayerTest, PanningAwayAndBackTakesThePooledTilesAndBuildsNothing) {
  MakeControl(256, 256);
  ShowBuilding(0);
  ASSERT_TRUE(LoadBuilding(kBuildingA));
  const int built = m_layer->BuiltTiles();
  ASSERT_GE(built, 1);
  std::set<const GridDrawLayerMan*> shown(Set(DATA_CONTROL_SHOW)->Tiles().begin(),
                                          Set(DATA_CONTROL_SHOW)->Tiles().end());
  EXPECT_EQ(1u, shown.size()) << "a building listed once per floor record is one tile";

  // Away: a block of the world without buildings, with a status change.
  Show(static_cast<double>(m_block.bound.left - 5 * m_side),
       static_cast<double>(m_block.bound.bottom - 5 * m_side), kLevel);
  CMapStatus away = Frame();
  EXPECT_EQ(1, Pass(away, false)) << "a status change publishes";
  EXPECT_EQ(korva_test::SteppedTicks::Get()->LastSleep(std::this_thread::get_id()), 100u)
      << "and the data thread rests after it";
  EXPECT_EQ(40u, m_layer->GetPoolLimit());
  ASSERT_TRUE(LoadUntil([&] { return m_layer->FocusBuilding().IsEmpty(); }));
  EXPECT_EQ(0, m_layer->IndoorModeFlag());

  // Back: the same tile from the pool.
  ShowBuilding(0);
  ASSERT_TRUE(LoadBuilding(kBuildingA));
  EXPECT_EQ(built, m_layer->BuiltTiles()) << "nothing was built again";
  for (const GridDrawLayerMan* tile : Set(DATA_CONTROL_SHOW)->Tiles()) {
    EXPECT_TRUE(shown.count(tile)) << "a pooled tile";
  }
}

TEST_F(IndoorLayerTest, SwitchesAndQuestionsOnTheMainThreadWhileTheDataThreadLoads) {
  MakeControl(256, 256);
  ShowBuilding(0);
  ASSERT_TRUE(LoadBuilding(kBuildingA));
  // The controller's own data thread from here on.
  m_control->OnResume();
  const dg::WorldRect a = Footprint(0);
  const CVString floors[] = {CVString("F1"), CVString("F2")};
  int described = 0;
  for (int round = 0; round < 3000; ++round) {
    korva_test::SteppedTicks::Get()->Advance(7);
    if (round % 3 == 0) {
      m_control->SwitchBaseIndoorMapFloor(floors[round % 2], CVString(kBuildingA.c_str()));
    }
    CVBundle info;
    described += m_control->GetFocusedBaseIndoorMapInfo(info);
    m_control->IsBaseIndoorMapMode();
    m_control->IsPointInFocusIDRBorder({a.left + 1.0, a.bottom + 1.0});
    if (round % 50 == 0) {
      // A move now and then makes status-change passes (with their pause).
      ShowBuilding(0, kLevel + (round % 100 == 0 ? 0.2f : 0.0f));
      m_control->OnResume();
    }
    if (round % 10 == 0) Frame();
    TestView::Deliver();
  }
  m_control->OnPause();
  EXPECT_GT(described, 0);
  _korva_vi::CVMutexGuard barrier(m_control->GetDataLock());
}

// Both outlines meet the 50-unit square around the centre when it lies in
// the 20-unit gap between them: the description centre nearer the map
// centre wins, the first listed at equal truncated distance.
TEST_F(IndoorNeighboursTest, TheNearerDescriptionCentreWinsAndTheFirstOnATie) {
  MakeControl(256, 256);
  const dg::WorldRect a = Footprint(0), b = Footprint(1);
  const double y = (a.top + a.bottom) / 2.0;       // A's centre row; B's is 1 higher
  const double middle = (a.right + b.left) / 2.0;  // 138 units from both centres
  struct Case {
    double x, y;
    const std::string* wanted;
  };
  const Case cases[] = {
      {middle + 6, y, &kBuildingB},    // 144 against 132.004
      {middle - 6, y, &kBuildingA},    // 132 against 144.003
      {middle + 0.9, y, &kBuildingA},  // the centre truncated: 138 against 138.004
      // B is nearer (138 against 138.004), but both truncate to 138: the
      // first listed, A, wins (the engine lists A, B, B, A: one key per
      // floor record of the block).
      {middle, y + 1, &kBuildingA},
  };
  // Both buildings listed and described before any choice is looked at, so
  // that no case is decided while one of them is still missing.
  const auto described = [](const std::string& id) {
    _korva_vi::CQVDEBaseIDRDes des;
    des.m_strBuildingId = CVString(id.c_str());
    return CVMapControl::SharedDataEngine()->OnCommand(643, &des, nullptr) == 0;
  };
  Show(middle, y, kLevel);
  ASSERT_TRUE(LoadUntil([&] {
    std::set<std::string> listed;
    for (const GridDrawLayerMan* tile : Set(DATA_CONTROL_SHOW)->Tiles()) {
      listed.insert(Narrow(tile->id.buildingId));
    }
    return listed.size() == 2 && described(kBuildingA) && described(kBuildingB);
  }));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "centre " << c.x - middle << ", " << c.y - y);
    // From a building-free view, so that every case chooses afresh.
    Show(static_cast<double>(m_block.bound.left - 5 * m_side), y, kLevel);
    ASSERT_TRUE(LoadUntil([&] { return m_layer->FocusBuilding().IsEmpty(); }));
    Show(c.x, c.y, kLevel);
    ASSERT_TRUE(LoadUntil([&] { return !m_layer->FocusBuilding().IsEmpty(); }));
    EXPECT_EQ(*c.wanted, Narrow(m_layer->FocusBuilding()));
    // Later passes keep the choice.
    Pass(Frame(), true);
    ASSERT_TRUE(LoadBuilding(*c.wanted)) << "focus " << Narrow(m_layer->FocusBuilding());
  }
}

// The outline is left out above 150000 vertices, its surface still drawn: a
// tile put on screen by hand whose one outline run (a band along the
// square's bottom edge, then degenerate vertices) has the vertex count of
// the case.
TEST_F(IndoorLayerTest, AnOutlineOfMoreThan150000VerticesIsLeftOutAndItsSurfaceDrawn) {
  MakeControl(256, 256);
  const double cx = static_cast<double>(m_block.bound.left - 5 * m_side);
  const double cy = static_cast<double>(m_block.bound.bottom - 5 * m_side);
  Show(cx, cy, 18);
  const std::uint32_t clear = [&] {
    Frame();
    return PixelAt(128, 60);
  }();
  for (const int vertices : {150000, 150001}) {
    SCOPED_TRACE(testing::Message() << vertices << " outline vertices");
    auto tile = std::make_unique<GridDrawLayerMan>();
    tile->id.kind = 4112;
    tile->id.dataLevel = 18;
    tile->id.level = 18;
    tile->id.bound = _korva_vi::CVRect(static_cast<int>(cx) - 64, static_cast<int>(cy) + 64,
                                       static_cast<int>(cx) + 64, static_cast<int>(cy) - 64);
    auto obj = std::make_unique<GridDrawObj>();
    obj->type = CGridIndoorLayer::kSurfaceType;
    obj->layer = m_layer;
    for (const auto& [x, y] :
         {std::pair{0.0f, 0.0f}, {128.0f, 0.0f}, {128.0f, 128.0f}, {0.0f, 128.0f}}) {
      obj->surfaceVerticesF.Add(_VPointF3{x, y, 0});
    }
    for (std::uint16_t i : {0, 1, 2, 0, 2, 3}) obj->surfaceIndices.Add(i);
    tagDrawKey fill;
    fill.color = {0.25f, 0.5f, 0.75f, 1.0f};
    fill.count = 6;
    obj->surfacePasses.Add(fill);
    GridLineArrays& lines = obj->LineSet(0);
    for (int v = 0; v < vertices; ++v) {
      const float x = v < 2 ? 0.0f : 128.0f;
      const float y = v % 2 == 0 || v >= 4 ? 8.0f : -8.0f;
      lines.vertices.Add(_VPointF3{x, y, 0});
      lines.texCoords.Add(v % 2 == 0 ? 0.0f : 1.0f);
      lines.texCoords.Add(0.0f);
    }
    tagDrawKey outline;
    outline.color = {1, 0, 0, 1};
    outline.count = vertices;
    obj->borderPasses.Add(outline);
    tile->drawObjs.push_back(std::move(obj));
    {
      _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
      auto* loading = static_cast<CGridIndoorData*>(
          m_layer->GetDataControl().GetBufferData(DATA_CONTROL_LOADING));
      loading->Release();
      GridDrawLayerMan* kept = tile.release();
      m_layer->AddGridDataToPool(kept);
      loading->AttachData(kept, -1);
      m_layer->GetDataControl().SwapBuffers();
    }
    Frame();
    EXPECT_EQ(0xFFBF8040u, PixelAt(128, 128)) << "the surface";
    const std::uint32_t band = PixelAt(128, 60);  // 4 pixels under the square's bottom edge
    if (vertices > CGridIndoorLayer::kMaxOutlineVertices) {
      EXPECT_EQ(clear, band) << "no outline";
    } else {
      EXPECT_NE(clear, band) << "the outline";
      EXPECT_TRUE((band & 0xFF) > 0x80 && ((band >> 8) & 0xFF) < 0x40) << std::hex << band;
    }
  }
}

}  // namespace
}  // namespace _korva_framework
