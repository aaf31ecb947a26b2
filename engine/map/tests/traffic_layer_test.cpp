// The traffic layer with the real data-engine facade and traffic engine fed
// by the map-data server (a datagen city with real-time traffic and its
// level-17 traffic tiles over HTTPS), added and switched on through a
// controller set up as the map view does it, passes driven from the test
// thread on the stepped clock, frames drawn on Mesa and read back.
#include "engine/map/TrafficLayer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/data_url_settings.h"
#include "engine/map/tests/quiet_data_engine.h"
#include "engine/map/tests/served_layer_fixture.h"
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"
#include "engine/traffic_indoor/traffic/CQVIDDataset.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/traffic_package.h"

namespace _korva_framework {
namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;
using _korva_vi::vi_map::CVMsg;
using map_test::TestView;
using Preset = dg::MapStylePreset;

constexpr int kCity = 131;
constexpr int kTile = 8192;  // map units of a level-17 traffic tile (one unit a tile point)
constexpr int kX0 = kTile * 1582, kY0 = kTile * 586;
constexpr int kSide = 6;
constexpr std::uint8_t kState = 2;  // the drawn style is the group's plus the state
// A line style whose body is the pack's "line_blue.png" repeated along it.
constexpr std::uint32_t kPatternLine = 22;
constexpr std::uint32_t kPatternRecord = 122;
constexpr std::uint32_t kPatternColour = 0xFFFF0000;  // line_blue.png

// Where the world puts its roads, in tile points from the tile's corner:
// every tile has one across its middle; tiles (1, 1) and (1, 2) also have
// one 8 points either side of their common edge, in the same group.
constexpr int kMiddle = 4096;
constexpr int kBelowEdge = kTile - 4;  // in (1, 1)
constexpr int kAboveEdge = 4;          // in (1, 2)

// Counts (0xFF09, 96) on the bus.
class ArrivalCounter final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  ArrivalCounter() { CVMsg::AttachMsgObserver(0xFF09, this); }
  ~ArrivalCounter() override { CVMsg::DetachMsgObserver(0xFF09, this); }
  int Update(void*, unsigned int, unsigned int code, int) override {
    if (code == 96) ++count;
    return 0;
  }
  std::atomic<int> count{0};
};

// The real facade behind a recorder of the layer's key queries; it can
// withhold tiles the engine has.
class RecordingFacade final : public map_test_support::QuietDataEngine {
 public:
  explicit RecordingFacade(_korva_vi::IVMapDataengineInterface* real) : m_real(real) {}
  struct Query {
    int request;
    bool hasOptions;
    int force;
  };
  int GetIDSet(int type, std::uint16_t level, _korva_vi::tagQuadrangle* view, CVArray<CQVDBID>& ids,
               int request, CVBundle* options, unsigned expand, _korva_vi::CVRect* rect) override {
    queries.push_back({request, options != nullptr,
                       options != nullptr ? options->GetBool(CVString("bForceReq")) : -1});
    return m_real->GetIDSet(type, level, view, ids, request, options, expand, rect);
  }
  _korva_vi::CQVDBEntiySet* GetBacks(int type, CQVDBID* keys, int count, CVBundle* b) override {
    if (withhold > 0) {
      --withhold;
      return nullptr;
    }
    return m_real->GetBacks(type, keys, count, b);
  }
  int OnCommand(int action, void* in, void** out) override {
    return m_real->OnCommand(action, in, out);
  }
  _korva_vi::IVQVDBaseInterface* GetIts() override { return m_real->GetIts(); }
  std::vector<Query> queries;
  int withhold = 0;  // the next this many tiles answer none

 private:
  _korva_vi::IVMapDataengineInterface* m_real;
};

class TrafficLayerTest : public map_test::ServedLayerTest<CTrafficLayer> {
 protected:
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenRoot("traffic_" + TestName(false)));
    fs::create_directories(m_root / "data" / "cfg");
    _korva_vi::g_bItsSwitchToShow = 0;
    ASSERT_NO_FATAL_FAILURE(WriteStyle());
    ASSERT_NO_FATAL_FAILURE(WriteDirectory());
    ASSERT_NO_FATAL_FAILURE(WriteTiles());
    ASSERT_NO_FATAL_FAILURE(StartServer());
    m_origin = _korva_vi::DataUrlOrigin(_korva_vi::EDataUrlBase::kTraffic);
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kTraffic, Origin()));
    ASSERT_NO_FATAL_FAILURE(StartSockets());
  }

  void TearDown() override {
    ServedLayerTest::TearDown();
    _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kTraffic, m_origin);
    _korva_vi::g_bItsSwitchToShow = 0;
  }

  void WriteStyle() {
    dg::StyleFile file = dg::map_style_preset();
    file.cells_on_levels(1, 22, kPatternLine, {kPatternRecord});
    dg::StyleLine pattern;
    pattern.id = kPatternRecord;
    pattern.line_width = 8;
    pattern.body_texture = "line_blue";
    file.lines.push_back(pattern);
    ASSERT_NO_FATAL_FAILURE(WriteTheme(file));
  }
  void WriteDirectory() {
    dg::DirectoryCity city;
    city.id = kCity;
    city.name = "city";
    city.pinyin = "city";
    city.its = 3;
    city.bound = {kX0, kY0, kX0 + kSide * kTile, kY0 + kSide * kTile};
    city.x = kX0 + kSide * kTile / 2;
    city.y = kY0 + kSide * kTile / 2;
    const auto file = dg::directory_file({city}, 1, 1);
    ASSERT_TRUE(file);
    std::string error;
    ASSERT_TRUE(
        dg::write_file((m_root / "data" / "cfg" / "DVDirectory.cfg").string(), *file, &error))
        << error;
  }
  // Every tile of the world: the cased preset line across its middle (the
  // pattern line in column 3), and the two lines at the edge of (1, 1) and
  // (1, 2).
  void WriteTiles() {
    for (int row = 0; row < kSide; ++row) {
      _korva_vi::CVRect area(kX0 + 10, kY0 + row * kTile + 20, kX0 + (kSide - 1) * kTile + 10,
                             kY0 + row * kTile + 10);
      CVArray<CQVDBID> ids;
      ASSERT_EQ(_korva_vi::CQVIDID_Query(17, &area, ids, 0), 1);
      for (int i = 0; i < ids.GetSize(); ++i) {
        const CQVDBID& key = ids[i];
        const int column = (key.bound.left - kX0) / kTile;
        dg::TrafficRecord r;
        r.shape_version = 4;
        r.state_version = 9;
        r.left = key.bound.left;
        r.bottom = key.bound.bottom;
        r.right = key.bound.right;
        r.top = key.bound.top;
        r.refresh = 120;
        r.cities = {{static_cast<std::int16_t>(kCity), 1000, 0, 1000}};
        const std::uint32_t style = column == 3 ? kPatternLine : Preset::kCasedLine;
        dg::TrafficGroup group{static_cast<std::int32_t>(style - kState), {Across(kMiddle)}};
        if (column == 1 && row == 1) group.arcs.push_back(Across(kBelowEdge));
        if (column == 1 && row == 2) group.arcs.push_back(Across(kAboveEdge));
        dg::TrafficElement element;
        element.groups.push_back(group);
        element.states.assign(group.arcs.size(), kState);
        r.elements = {element};
        std::string error;
        ASSERT_TRUE(dg::write_file(
            (m_root / "world" /
             dg::traffic_tile_path(17, static_cast<int>(key.column), static_cast<int>(key.row)))
                .string(),
            dg::traffic_record(r), &error))
            << error;
      }
    }
  }
  static dg::TrafficArc Across(int y) {
    return {{0, static_cast<std::int16_t>(y)},
            {static_cast<std::int16_t>(kTile), static_cast<std::int16_t>(y)}};
  }

  void MakeControl(int width, int height) {
    ASSERT_NO_FATAL_FAILURE(ServedLayerTest::MakeControl(
        width, height, [](CVBundle& start) { start.SetInt(CVString("itstmpmax"), 5242880); }));
    ASSERT_NO_FATAL_FAILURE(AddLayer("its"));
  }

  // The view centred on the point (x, y) of the world's tile (column, row),
  // in tile points, at level 17; the data thread stays paused.
  CMapStatus Show(int column, int row, double x, double y, float level = 17) {
    CMapStatus status;
    status.level = level;
    status.centerX = kX0 + column * kTile + x;
    status.centerY = kY0 + row * kTile + y;
    status.window = _korva_vi::CVRect{0, 0, m_width, m_height};
    EXPECT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
    m_control->OnPause();
    { _korva_vi::CVMutexGuard barrier(m_control->GetDataLock()); }
    m_view->Frame();
    return m_control->GetDrawingMapStatus();
  }
  _korva_vi::CQVDEDataITS* Engine() const {
    return static_cast<_korva_vi::CQVDEDataITS*>(CVMapControl::SharedDataEngine()->GetIts());
  }
  // One pass as the data thread makes it.
  int Pass(const CMapStatus& s) {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    return m_layer->Req(s);
  }
  std::size_t Asked() const {
    std::size_t n = 0;
    for (const auto& e : m_server->journal()) n += e.route == "vtra" ? 1 : 0;
    return n;
  }
  // Passes until the shown set holds `tiles` tiles: the first asks the
  // server, later ones (forced, as a tile arrival makes them) take what came.
  void Load(const CMapStatus& s, std::size_t tiles) {
    for (int round = 0; round < 100; ++round) {
      {
        _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
        m_layer->m_loadState = CBaseLayer::kLoadRequested;
      }
      const std::size_t before = Asked();
      Pass(s);
      m_view->Frame();
      auto* shown =
          static_cast<CTrafficData*>(m_layer->GetDataControl().GetBufferData(DATA_CONTROL_SHOW));
      if (shown != nullptr && shown->m_tiles.size() >= tiles) return;
      ASSERT_TRUE(korva::RunLoop::main()->runUntil(
          [&] { return Asked() > before && !Engine()->Dataset().IsRequesting(); },
          std::chrono::seconds(20)));
    }
    FAIL() << "the view's tiles never arrived";
  }

  std::string m_origin;
};

// At level 17 a tile point is half a pixel and the preset's cased line is a
// 10-pixel band: the congestion colour over its middle half, the halo in the
// outer quarters, nothing beyond; the view's centre row is the road's
// centre line. Where the roads of two tiles run 8 points apart across their
// common edge, both halos come before both roads: the lower road's centre
// keeps its colour although the upper road's halo reaches over it.
TEST_F(TrafficLayerTest, CongestionColoursLieOnTheCentreLinesWithTheirHalosBeside) {
  MakeControl(256, 256);
  CMapStatus s = Show(2, 2, 4000, kMiddle);
  const std::uint32_t bare = PixelAt(128, 20);
  m_control->ShowTrafficMap(1);
  EXPECT_EQ(1, _korva_vi::g_bItsSwitchToShow.load());
  ASSERT_NO_FATAL_FAILURE(Load(s, 1));
  m_view->Frame();
  const int c = m_height / 2;
  for (const auto& [row, want] :
       std::vector<std::pair<int, std::uint32_t>>{{c - 2, Preset::kCasedLineColour},
                                                  {c + 1, Preset::kCasedLineColour},
                                                  {c - 4, Preset::kCasing},
                                                  {c + 3, Preset::kCasing},
                                                  {c - 7, bare},
                                                  {c + 6, bare}}) {
    EXPECT_EQ(want, PixelAt(128, row)) << "row " << row - c << " from the centre line";
  }
  Save("traffic.png");

  // Between the two edge roads: the lower one 4 points (2 pixels) below the
  // centre, the upper one 2 pixels above it.
  s = Show(1, 1, 4000, kTile);
  ASSERT_NO_FATAL_FAILURE(Load(s, 2));
  m_view->Frame();
  EXPECT_EQ(Preset::kCasedLineColour, PixelAt(128, c - 3)) << "lower road under the upper halo";
  EXPECT_EQ(Preset::kCasedLineColour, PixelAt(128, c + 2)) << "upper road";
  EXPECT_EQ(Preset::kCasing, PixelAt(128, c - 6)) << "lower halo";
  EXPECT_EQ(Preset::kCasing, PixelAt(128, c + 5)) << "upper halo";
  Save("traffic_edge.png");

  // The pattern line: the pack's blue image repeated along the road.
  s = Show(3, 2, 4000, kMiddle);
  ASSERT_NO_FATAL_FAILURE(Load(s, 1));
  m_view->Frame();
  for (int x : {20, 128, 230}) {
    EXPECT_EQ(kPatternColour, PixelAt(x, c)) << "x " << x;
  }
  EXPECT_EQ(bare, PixelAt(128, c + 12));
}

// "bForceReq" goes out true on the one load after ForceWebReq, and the
// first tile with content of that load is announced once; a pending swap
// answers 1 without a query; hiding clears the layer and the pool.
TEST_F(TrafficLayerTest, AForcedLoadAsksAfreshOnceAndAnnouncesItsFirstTileOnce) {
  MakeControl(256, 256);
  CMapStatus s = Show(2, 2, 4000, kMiddle);
  m_control->ShowTrafficMap(1);
  ASSERT_NO_FATAL_FAILURE(Load(s, 1));
  RecordingFacade recorder(CVMapControl::SharedDataEngine());
  m_layer->SetDataEngine(&recorder);
  ArrivalCounter arrivals;

  m_layer->ForceWebReq();
  struct Step {
    const char* what;
    int loadState;
    int pass;
    std::size_t queries;
    int force;
  };
  const Step steps[] = {
      {"forced", CBaseLayer::kLoadRequested, 1, 1, 1},
      {"after it", CBaseLayer::kLoadRequested, 1, 2, 0},
      {"nothing new, nothing missing", 0, 0, 2, -2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    {
      _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
      m_layer->m_loadState = step.loadState;
    }
    EXPECT_EQ(step.pass, Pass(s));
    ASSERT_EQ(step.queries, recorder.queries.size());
    if (step.force != -2) {
      EXPECT_EQ(1, recorder.queries.back().request);
      EXPECT_TRUE(recorder.queries.back().hasOptions);
      EXPECT_EQ(step.force, recorder.queries.back().force);
    }
    m_view->Frame();
  }
  TestView::Deliver();
  EXPECT_EQ(1, arrivals.count.load());

  // A swap waiting: 1 and no query.
  {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    m_layer->m_loadState = CBaseLayer::kLoadRequested;
  }
  ASSERT_EQ(1, Pass(s));
  {
    _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
    EXPECT_EQ(CBaseLayer::kLoadSwapPending, m_layer->IsNeedLoad(s));
  }
  const std::size_t before = recorder.queries.size();
  EXPECT_EQ(1, Pass(s));
  EXPECT_EQ(before, recorder.queries.size());
  m_layer->SetDataEngine(CVMapControl::SharedDataEngine());

  m_control->ShowTrafficMap(0);
  EXPECT_EQ(0u, m_layer->PoolSize());
  EXPECT_EQ(CBaseLayer::kLoadRequested, m_layer->m_loadState);
  const auto images = m_layer->GroupCounts(CBaseLayer::ResourceGroup::kImages);
  for (const auto& entry : images) EXPECT_EQ(0, entry.second);
}

// Tiles whose data was not at hand stay missing in the shown set; while
// nothing else happens, the catch-up pass asks again without requests and
// takes every missing key, built or not; a shown set missing nothing never
// starts it.
TEST_F(TrafficLayerTest, TheCatchUpPassTakesEveryMissingKeyOnce) {
  MakeControl(256, 256);
  const CMapStatus s = Show(1, 1, 4000, kTile);
  m_control->ShowTrafficMap(1);
  ASSERT_NO_FATAL_FAILURE(Load(s, 2));
  RecordingFacade recorder(CVMapControl::SharedDataEngine());
  m_layer->SetDataEngine(&recorder);
  auto shown = [&] {
    return static_cast<CTrafficData*>(m_layer->GetDataControl().GetBufferData(DATA_CONTROL_SHOW));
  };
  auto pass = [&](int loadState) {
    {
      _korva_vi::CVMutexGuard hold(m_control->GetDataLock());
      m_layer->m_loadState = loadState;
    }
    const int result = Pass(s);
    m_view->Frame();
    return result;
  };

  recorder.withhold = 2;
  EXPECT_EQ(1, pass(CBaseLayer::kLoadRequested));
  EXPECT_EQ(0u, shown()->m_tiles.size());
  EXPECT_EQ(2, shown()->m_missing.GetSize());

  // One of the two is still withheld: both leave the list all the same.
  recorder.withhold = 1;
  EXPECT_EQ(1, pass(0));
  ASSERT_EQ(2u, recorder.queries.size());
  EXPECT_EQ(0, recorder.queries.back().request);
  EXPECT_FALSE(recorder.queries.back().hasOptions);
  EXPECT_EQ(1u, shown()->m_tiles.size());
  EXPECT_EQ(0, shown()->m_missing.GetSize());

  EXPECT_EQ(0, pass(0));
  EXPECT_EQ(2u, recorder.queries.size());
  m_layer->SetDataEngine(CVMapControl::SharedDataEngine());
}

// The road style value of every style mode; a forecast time set through the
// controller reaches the traffic engine.
TEST_F(TrafficLayerTest, StyleModesPickTheRoadStyleAndTheForecastTimeReachesTheEngine) {
  MakeControl(64, 64);
  const std::pair<int, int> modes[] = {{2, 4},  {1, 3},  {3, 4},  {6, 4},  {4, 8}, {11, 3},
                                       {5, 11}, {7, 11}, {9, 19}, {10, 4}, {12, 4}};
  for (const auto& [mode, style] : modes) {
    m_layer->SetStyleMode(mode);
    EXPECT_EQ(style, m_layer->GetRoadStyle()) << "mode " << mode;
  }
  EXPECT_EQ(1, m_control->SetItsPreTime(3, 8));
  int week = -1, hour = -1;
  Engine()->Dataset().GetTime(week, hour);
  EXPECT_EQ(3, week);
  EXPECT_EQ(8, hour);
  EXPECT_EQ(1, m_layer->SetItsPreTime(0, 0, 0));
  Engine()->Dataset().GetTime(week, hour);
  EXPECT_EQ(0, week);
}

}  // namespace
}  // namespace _korva_framework
