// The traffic engine behind the real data-engine facade: a datagen city
// directory (city 131 with real-time traffic and events), a traffic world
// and its event answer served over HTTPS by the map-data server, the seconds
// clock stepped by hand. Tile keys, tiles, event labels and actions all go
// through CQVDEQuery.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/data/cloud_control.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBGeoMEventLable.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/tests/client_support.h"
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"
#include "engine/traffic_indoor/traffic/CQVIDDataset.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "engine/traffic_indoor/tests/stepped_seconds.h"
#include "engine/traffic_indoor/tests/temp_folder.h"
#include "engine/traffic_indoor/tests/traffic_server.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/traffic_events.h"
#include "tools/datagen/traffic_package.h"

namespace {

using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEQuery;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using _korva_vi::tagQuadrangle;
namespace dg = korva::datagen;
namespace fs = std::filesystem;
namespace mds = korva::map_data_server;
using traffic_indoor_test::WaitUntil;

// The same number ties together the directory entry, the tile records, the path of the event
// answer and the cloud message; they have to agree for the tests to work.
constexpr int kCity = 131;
// Written into each tile as its city's stamp. The cloud test sends a larger one to make the stored
// tiles out of date.
constexpr std::uint32_t kCityStamp = 1000;
constexpr int kTraffic = _korva_vi::QVDE_QUERY_TRAFFIC;
// 21 x 21 gives 441 tiles, just over the 400 that one query returns, so a view of the whole world
// must leave 41 out.
constexpr int kSide = 21;  // the world is kSide x kSide level-17 tiles
constexpr int kTile = 8192;
// Whole multiples of kTile, so the world starts on a tile edge and column and row offsets can be
// added in steps of kTile.
constexpr int kX0 = kTile * 1582, kY0 = kTile * 586;
// The world's arc of every tile; the second point lies on the line of the
// first and third, so thinning for display drops it.
const dg::TrafficArc kWorldArc = {{0, 0}, {200, 200}, {400, 400}, {1000, 100}};
const dg::TrafficArc kDrawnArc = {{0, 0}, {400, 400}, {1000, 100}};

// Gives an empty text both for a missing parameter and for an empty one. Use HasParam where
// absence is the point.
std::string Param(const mds::JournalEntry& entry, const std::string& name) {
  for (const auto& [k, v] : entry.parameters) {
    if (k == name) return v;
  }
  return {};
}

bool HasParam(const mds::JournalEntry& entry, const std::string& name) {
  for (const auto& [k, v] : entry.parameters) {
    if (k == name) return true;
  }
  return false;
}

// Keys are joined by "|", so there is one more key than there are bars: "a|b|c" has two bars and
// three keys. A missing or empty list counts as 0 rather than 1.
std::size_t KeyCount(const mds::JournalEntry& entry) {
  const std::string ids = Param(entry, "idv");
  return ids.empty() ? 0 : static_cast<std::size_t>(std::count(ids.begin(), ids.end(), '|')) + 1;
}

// A test cloud-control component: keeps the observers of each type and
// hands them texts.
class TestCloudControl final : public _korva_vi::IVCloudControlInterface {
 public:
  // Lets a test reach the very component that the engine obtained through Create. It is null until
  // somebody asks for the component and again after the last reference is gone.
  static TestCloudControl* instance;
  static _korva_framework::VHRESULT Create(const CVString& iid, void** out) {
    if (out == nullptr || iid.Compare(_korva_vi::kCloudControlInterface) != 0) {
      return _korva_framework::V_E_NOINTERFACE;
    }
    // Made on the first request and shared by later ones. The count starts at 0, so the AddRef
    // below gives the caller the reference it has to release.
    if (instance == nullptr) instance = new TestCloudControl();
    instance->AddRef();
    *out = static_cast<_korva_vi::IVCloudControlInterface*>(instance);
    return _korva_framework::V_S_OK;
  }
  _korva_framework::VHRESULT QueryInterface(const CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  int AddRef() override { return ++count_; }
  int Release() override {
    // The count is copied because the object may be deleted before the return, after which count_
    // can no longer be read.
    const int left = --count_;
    if (left == 0) {
      // Cleared before the delete, so a later Create builds a new component instead of handing out
      // a dead pointer.
      if (instance == this) instance = nullptr;
      delete this;
    }
    return left;
  }
  int RegisterObserver(_korva_vi::CCloudEventObserver* observer, const CVString& type) override {
    // Registrations for other types are accepted with 1 as well but not kept. A second "cctc"
    // observer takes the place of the first.
    if (type.Compare("cctc") == 0) observer_ = observer;
    return 1;
  }
  int UnregisterObserver(_korva_vi::CCloudEventObserver* observer) override {
    if (observer_ == observer) observer_ = nullptr;
    return 1;
  }
  // The text to the "cctc" observer: its answer, or -1 without one.
  int Deliver(const std::string& text) {
    if (observer_ == nullptr) return -1;
    int handled = 0;
    return observer_->CloudUpdate(text, handled);
  }

 private:
  int count_ = 0;
  // Not owned. UnregisterObserver clears it, after which Deliver returns -1.
  _korva_vi::CCloudEventObserver* observer_ = nullptr;
};
TestCloudControl* TestCloudControl::instance = nullptr;

// Builds the whole chain for each test: world files, server, traffic engine and facade, in a
// temporary folder of its own. Tests ask the facade for data, wait on the server's journal to see
// what was requested, and step clock_ to make data fall due.
class TrafficFacadeTest : public korva_test::HttpClientTest {
 protected:
  static void SetUpTestSuite() {
    HttpClientTest::SetUpTestSuite();
    _korva_vi::CVCMMap::GlobalInit();
  }
  void SetUp() override {
    HttpClientTest::SetUp();
    _korva_framework::CVComServer::InitComServer();
    ASSERT_EQ(_korva_vi::vi_map::CVMsg::GlobalInit(), 1);
    _korva_vi::VSetTickSource(&clock_);
    // Has to be registered before the facade is initialised, since the dataset looks for the
    // component while it is being set up.
    _korva_framework::CVComServer::ComRegist(CVString(_korva_vi::kCloudControlName),
                                             &TestCloudControl::Create);
    // A global that outlives a test. If it were left on, the first request in a traffic city would
    // carry an unexpected "stat" parameter.
    _korva_vi::g_bItsSwitchToShow = 0;
    root_ = traffic_indoor_test::MakeTempFolder("traffic-facade");
    ASSERT_FALSE(root_.empty());
    // "world" is what the server serves from; the other folders are handed to the facade by
    // InitFacade.
    for (const char* d : {"world", "cfg", "sty", "idr", "vmp", "tmp", "import"}) {
      fs::create_directories(root_ / d);
    }
    // Row by row: one enumeration gives at most 400 keys.
    for (int row = 0; row < kSide; ++row) {
      // A thin strip within one row, running from column 0 to 10 units into column 20, so it
      // touches 21 tiles and none of the neighbouring rows. Its top (+20) lies above its bottom
      // (+10).
      CVRect area(kX0 + 10, kY0 + row * kTile + 20, kX0 + (kSide - 1) * kTile + 10,
                  kY0 + row * kTile + 10);
      CVArray<CQVDBID> ids;
      ASSERT_EQ(_korva_vi::CQVIDID_Query(17, &area, ids, 0), 1);
      ASSERT_EQ(ids.GetSize(), kSide);
      for (int i = 0; i < ids.GetSize(); ++i) {
        const CQVDBID& key = ids[i];
        std::string error;
        ASSERT_TRUE(traffic_indoor_test::WriteWorldTile((root_ / "world").string(), key,
                                                        WorldRecord(key), error))
            << error;
        keys_.push_back(key);
      }
    }
    // The directory and the events must be on disk before the server starts and the facade reads
    // its configuration.
    WriteDirectory();
    WriteEvents();
    std::string error;
    ASSERT_TRUE(server_.Start((root_ / "world").string(), error)) << error;

    // Comes before the facade is initialised, which otherwise would have no traffic engine to
    // create, and GetIts would give null.
    ASSERT_EQ(_korva_vi::CQVDEDataITS::Register(), 1);
    void* out = nullptr;
    ASSERT_EQ(_korva_vi::IVMapDataengineFactory::CreateInstance(
                  CVString(_korva_vi::kMapDataEngineInterface), &out),
              0);
    // The factory returns an untyped pointer to the interface, so it is cast back to that
    // interface first. Going straight to CQVDEQuery could give a wrong address if the interface is
    // not its first base.
    facade_ = static_cast<CQVDEQuery*>(static_cast<_korva_vi::IVMapDataengineInterface*>(out));
    ASSERT_EQ(InitFacade(), 1);
    ASSERT_NE(facade_->GetIts(), nullptr);
  }
  void TearDown() override {
    // Comes first because a test may have left the server holding tile answers, and the shutdown
    // below should not have to wait for them.
    if (server_) server_->release();
    // Null when the test released the facade itself, or when SetUp stopped before creating it.
    if (facade_ != nullptr) {
      facade_->DataRelease();
      facade_->Release();
    }
    // Undoes the Register call of SetUp, so no later test gets a traffic engine it did not ask
    // for.
    _korva_vi::IVQVDEBaseFactory::Register(_korva_vi::CQVDEDataITS::kInterfaceName, nullptr);
    server_.Stop();
    _korva_vi::g_bItsSwitchToShow = 0;
    _korva_vi::VSetTickSource(nullptr);
    _korva_vi::vi_map::CVMsg::GlobalUnInit();
    _korva_framework::CVComServer::UnitComServer();
    // The folder goes once the facade and the server, which both use files in it, have been shut
    // down.
    fs::remove_all(root_);
    HttpClientTest::TearDown();
  }

  // The values chosen here come back in the keys: the state version 9 as aux1, the shape version 4
  // as aux2 and the refresh interval of 120 seconds as aux3. The tests expect exactly these
  // numbers.
  static dg::TrafficRecord WorldRecord(const CQVDBID& key) {
    dg::TrafficRecord r;
    r.shape_version = 4;
    r.state_version = 9;
    r.left = key.bound.left;
    r.bottom = key.bound.bottom;
    r.right = key.bound.right;
    r.top = key.bound.top;
    r.refresh = 120;
    r.cities = {{static_cast<std::int16_t>(kCity), kCityStamp, 0, kCityStamp}};
    dg::TrafficElement element;
    // The style varies with the column, so tiles mixed up between neighbours show. A column with
    // remainder 1 has group style 11 and, with state 2 added, is drawn with style 13.
    element.groups.push_back({static_cast<std::int32_t>(10 + key.column % 7), {kWorldArc}});
    element.states = {2};
    r.elements = {element};
    return r;
  }
  // City 131 covers the western two thirds of the world and has traffic
  // and events; the eastern third is outside every city.
  void WriteDirectory() {
    dg::DirectoryCity city;
    city.id = kCity;
    city.name = "city";
    city.pinyin = "city";
    city.city_class = 2;
    city.its = 3;
    // 14 of the 21 columns, that is 0 to 13. Tests that need a view outside the city use columns
    // 16 to 18, and the far event in column 12 still belongs to the city.
    city.bound = {kX0, kY0, kX0 + 14 * kTile, kY0 + kSide * kTile};
    city.x = kX0 + 7 * kTile;
    city.y = kY0 + 10 * kTile;
    const auto file = dg::directory_file({city}, 1, 1);
    ASSERT_TRUE(file);
    std::string error;
    ASSERT_TRUE(dg::write_file((root_ / "cfg" / "DVDirectory.cfg").string(), *file, &error))
        << error;
  }
  // Two events inside tile (2, 2) of the world and one far from it; the
  // service's interval is 10 minutes.
  void WriteEvents() {
    dg::TrafficEventAnswer answer;
    answer.time = 5000;
    answer.city_code = std::to_string(kCity);
    answer.interval = "10";
    // Places an event in the middle of a tile, so it cannot fall on an edge shared by two tiles.
    // For column 2 and row 2 this gives "1|12980224,4820992".
    const auto at = [](int column, int row) {
      return "1|" + std::to_string(kX0 + column * kTile + kTile / 2) + "," +
             std::to_string(kY0 + row * kTile + kTile / 2);
    };
    answer.events = {{"works", "lane closed", at(2, 2), "1", 3, 100, 200},
                     {"accident", "two cars", at(2, 2), "2", 4, 100, 200},
                     {"far", "elsewhere", at(12, 18), "1", 3, 100, 200}};
    const std::string text = dg::traffic_event_answer(answer);
    std::string error;
    ASSERT_TRUE(dg::write_file((root_ / "world" / dg::traffic_events_path(kCity)).string(),
                               dg::Bytes(text.begin(), text.end()), &error))
        << error;
  }
  // Kept apart from SetUp because some tests initialise the same facade again after DataRelease,
  // and the folders must be the same ones for stored tiles to be found.
  int InitFacade() {
    // The folder names are passed with a closing "/".
    auto dir = [&](const char* name) { return CVString(((root_ / name).string() + "/").c_str()); };
    return facade_->Init(dir("cfg"), dir("sty"), dir("idr"), dir("vmp"), dir("tmp"), CVString(""),
                         dir("import"), {1080, 1920}, 2, 20971520, 52428800, 5242880, 52428800);
  }
  // Ask for it anew each time: DataRelease drops the engine, and a pointer kept from before would
  // no longer be valid.
  _korva_vi::CQVDEDataITS* Engine() {
    return static_cast<_korva_vi::CQVDEDataITS*>(facade_->GetIts());
  }
  // Used together with a count of journal entries. The server may have noted a request while the
  // client is still taking in the answer, so the count alone does not show that the data is
  // stored.
  bool Idle() { return Engine() != nullptr && !Engine()->Dataset().IsRequesting(); }
  // The view over the tiles from (column, row) to (column + w - 1, row + h - 1),
  // kept just inside them.
  static tagQuadrangle View(int column, int row, int w, int h) {
    // Moving each side in by 1 keeps the view off the neighbouring tiles. View(1, 1, 3, 1) runs
    // from 8193 to 32767 past kX0, which is inside columns 1 to 3.
    const int left = kX0 + column * kTile + 1, bottom = kY0 + row * kTile + 1;
    const int right = kX0 + (column + w) * kTile - 1, top = kY0 + (row + h) * kTile - 1;
    tagQuadrangle q;
    q.ptLB = {left, bottom};
    q.ptLT = {left, top};
    q.ptRT = {right, top};
    q.ptRB = {right, bottom};
    return q;
  }
  // Keeps the journal's order, so [0] is the first request on the route and back() the latest. The
  // entries are copies and stay as they are when more requests arrive.
  std::vector<mds::JournalEntry> Routed(const char* route) const {
    std::vector<mds::JournalEntry> out;
    for (const auto& e : server_->journal()) {
      if (e.route == route) out.push_back(e);
    }
    return out;
  }
  // Counts requests, not tiles: one request may ask for several keys. Normal and predicted
  // requests are added up, so StoredKeys works in both modes.
  std::size_t Tiles() const { return Routed("vtra").size() + Routed("pvtra").size(); }
  // GetIDSet with requests, then the same once the requested tiles are in.
  int StoredKeys(tagQuadrangle view, CVArray<CQVDBID>& ids, std::uint16_t level = 17) {
    ids.RemoveAll();
    // Must be read before the query. A quick request could otherwise be counted already, and the
    // wait below would look for one more that never comes.
    const std::size_t before = Tiles();
    if (facade_->GetIDSet(kTraffic, level, &view, ids, 1, nullptr, 0, nullptr) == 0) return 0;
    // Keys on the first call mean the tiles were there already, so there may be no request to wait
    // for.
    if (ids.GetSize() != 0) return 1;
    EXPECT_TRUE(WaitUntil([&] { return Tiles() > before && Idle(); }));
    ids.RemoveAll();
    return facade_->GetIDSet(kTraffic, level, &view, ids, 1, nullptr, 0, nullptr);
  }

  traffic_indoor_test::SteppedSeconds& clock_ = traffic_indoor_test::FreshSteppedSeconds();
  fs::path root_;
  traffic_indoor_test::TrafficServer server_;
  std::vector<CQVDBID> keys_;
  CQVDEQuery* facade_ = nullptr;
};

TEST_F(TrafficFacadeTest, TilesComeAsTheWorldDrewThemAndStayValidUntilTheNextCall) {
  auto view = View(1, 1, 3, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, ids, 1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(ids.GetSize(), 0) << "asked for, not returned";
  // Three missing tiles are asked for in a single request, which the key count below confirms.
  ASSERT_TRUE(WaitUntil([&] { return Tiles() == 1 && Idle(); }));
  EXPECT_EQ(KeyCount(Routed("vtra")[0]), 3u);
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, ids, 1, nullptr, 0, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 3);
  for (int i = 0; i < ids.GetSize(); ++i) {
    // The version is the clock's time at which the state arrived; it can be compared exactly
    // because the clock moves only when a test steps it.
    EXPECT_EQ(ids[i].version, clock_.secs.load()) << "state time";
    EXPECT_EQ(ids[i].aux1, 9u);
    EXPECT_EQ(ids[i].aux2, 4u);
    EXPECT_EQ(ids[i].aux3, 120u);
  }

  CQVDBEntiySet* set = facade_->GetBacks(kTraffic, ids.GetData(), 3, nullptr);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->entities.GetSize(), 3);
  // Another query of the engine in between leaves them alone.
  auto other = View(0, 0, 1, 1);
  EXPECT_EQ(facade_->GetLable(kTraffic, 17, &other, _korva_vi::QVDE_LABEL_TRAFFIC_EVENTS, nullptr),
            nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const _korva_vi::CQVDBEntiy* tile = set->entities[i];
    EXPECT_EQ(tile->id.column, ids[i].column);
    EXPECT_EQ(tile->id.row, ids[i].row);
    EXPECT_EQ(tile->id.aux3, 120u);
    ASSERT_EQ(tile->GetSize(), 1);
    ASSERT_EQ(tile->layers[0]->sets.GetSize(), 1);
    const auto* drawn = tile->layers[0]->sets[0];
    EXPECT_EQ(drawn->GetStyle(), 12u + ids[i].column % 7) << "group style plus state";
    ASSERT_EQ(drawn->objects.GetSize(), 1);
    const auto* arc = static_cast<const _korva_vi::CQVDBGeoBArc*>(drawn->objects[0]);
    dg::TrafficArc points;
    for (unsigned p = 0; p < arc->GetCount(); ++p) {
      // Each point takes three numbers in the arc's data, of which the first two are x and y.
      // Point 2 therefore starts at index 6.
      points.emplace_back(arc->GetData()[3 * p], arc->GetData()[3 * p + 1]);
    }
    EXPECT_EQ(points, kDrawnArc);
  }
  // A key without a tile gives nothing.
  CQVDBID outside = keys_.back();
  // 100 columns further is well past the world's 21, so no tile can be stored there.
  outside.column += 100;
  EXPECT_EQ(facade_->GetBacks(kTraffic, &outside, 1, nullptr), nullptr);
}

TEST_F(TrafficFacadeTest, ARepeatedViewTouchesNeitherServerNorStoreUntilATileIsDue) {
  auto view = View(4, 4, 2, 2);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(StoredKeys(view, ids), 1);
  ASSERT_EQ(ids.GetSize(), 4);
  const std::size_t asked = Tiles();
  // The store is closed: a walk would find nothing and ask again.
  ASSERT_EQ(facade_->CloseCache(), 1);
  CVArray<CQVDBID> again;
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, again, 1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(again.GetSize(), 4);
  facade_->ResumeCache();
  // That nothing was requested cannot be waited for, so a wrong request is given a moment to reach
  // the server before the count is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Tiles(), asked);
  EXPECT_EQ(Engine()->IsHaveBlockExpired(), 0);

  // Past the tiles' interval they are due: kept in the answer, asked again.
  clock_.secs += 121;
  // The tiles carry an interval of 120 seconds, so 121 is just past it.
  EXPECT_EQ(Engine()->IsHaveBlockExpired(), 1);
  CVArray<CQVDBID> due;
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, due, 1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(due.GetSize(), 4);
  // The four due tiles go out together: one more request, with four keys.
  ASSERT_TRUE(WaitUntil([&] { return Tiles() == asked + 1 && Idle(); }));
  EXPECT_EQ(KeyCount(Routed("vtra").back()), 4u);
  CVArray<CQVDBID> fresh;
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, fresh, 1, nullptr, 0, nullptr), 1);
  ASSERT_EQ(fresh.GetSize(), 4);
  EXPECT_EQ(fresh[0].version, clock_.secs.load());
}

TEST_F(TrafficFacadeTest, AViewOfMoreThan400TilesGivesThe400NearestItsCentre) {
  auto view = View(0, 0, kSide, kSide);
  CVArray<CQVDBID> ids;
  // With 0 as the fifth argument the keys are returned although nothing has been fetched yet. With
  // 1, as in the first test, a view without stored tiles gives an empty list.
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, ids, 0, nullptr, 0, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 400);
  const CVRect bound = view.GetBoundRect();
  // The centre is worked out as the near edge plus half the width, and in the same way for the
  // keys below, so both are rounded alike.
  const long long cx = bound.left + ((bound.right - bound.left) >> 1);
  const long long cy = bound.bottom + ((bound.top - bound.bottom) >> 1);
  auto distance = [&](const CQVDBID& key) {
    const long long x = key.bound.left + ((key.bound.right - key.bound.left) >> 1);
    const long long y = key.bound.bottom + ((key.bound.top - key.bound.bottom) >> 1);
    // The distance is the sum of the steps in x and y, not the straight line; another measure
    // would put the tiles in a different order.
    return std::llabs(cx - x) + std::llabs(cy - y);
  };
  long long farthestKept = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    if (i > 0) {
      EXPECT_LE(distance(ids[i - 1]), distance(ids[i])) << "nearest first";
    }
    farthestKept = std::max(farthestKept, distance(ids[i]));
  }
  int left = 0;
  for (const CQVDBID& key : keys_) {
    bool kept = false;
    for (int i = 0; i < ids.GetSize() && !kept; ++i) {
      kept = ids[i].column == key.column && ids[i].row == key.row;
    }
    if (kept) continue;
    ++left;
    // Equal distances are allowed, since tiles equally far from the centre may fall on either side
    // of the cut at 400.
    EXPECT_GE(distance(key), farthestKept);
  }
  EXPECT_EQ(left, kSide * kSide - 400);
}

TEST_F(TrafficFacadeTest, PredictionsServeLevels10To20WhereTheDirectoryHasTraffic) {
  // Switches the engine to predictions. The 9 is the hour, which the request must repeat further
  // down.
  Engine()->SetTime(0, 9, 0);
  struct Case {
    std::uint16_t level;
    tagQuadrangle view;
    bool served;
  };
  // Levels 9 and 21 lie just outside the served range, and the same view at level 17 is served, so
  // those two are turned down for their level alone.
  const Case cases[] = {
      {9, View(1, 1, 2, 1), false},
      {21, View(1, 1, 2, 1), false},
      {17, View(16, 1, 2, 1), false},  // outside the city
      {17, View(1, 1, 2, 1), true},
  };
  // Taken by value because GetIDSet wants a pointer to a view it may change.
  for (Case c : cases) {
    SCOPED_TRACE(c.level);
    CVArray<CQVDBID> ids;
    EXPECT_EQ(facade_->GetIDSet(kTraffic, c.level, &c.view, ids, 0, nullptr, 0, nullptr),
              c.served ? 1 : 0);
    EXPECT_EQ(ids.GetSize(), c.served ? 2 : 0);
  }
  for (const std::uint16_t level : {10, 20}) {
    SCOPED_TRACE(level);
    auto view = View(1, 1, 2, 1);
    CVArray<CQVDBID> ids;
    EXPECT_EQ(facade_->GetIDSet(kTraffic, level, &view, ids, 0, nullptr, 0, nullptr), 1);
    // How many tiles cover the view differs by level, so it is enough that there are some.
    EXPECT_GT(ids.GetSize(), 0);
  }
  // A predicted request lists its tiles with the time; they are returned.
  auto view = View(1, 1, 2, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(StoredKeys(view, ids), 1);
  EXPECT_EQ(ids.GetSize(), 2);
  const auto predicted = Routed("pvtra");
  // The single entry also shows that the earlier queries, made with 0 as the fifth argument, sent
  // no predicted request.
  ASSERT_EQ(predicted.size(), 1u);
  EXPECT_EQ(Param(predicted[0], "hour"), "9");
  EXPECT_EQ(KeyCount(predicted[0]), 2u);
}

TEST_F(TrafficFacadeTest, TwoSwitchOnsReportTheFirstTrafficCityOnce) {
  // Set twice on purpose: the switch is a flag and not a counter, so two switch-ons still lead to
  // a single report.
  _korva_vi::g_bItsSwitchToShow = 1;
  _korva_vi::g_bItsSwitchToShow = 1;
  // No city with traffic under the first request: the switch stays on.
  auto outside = View(17, 3, 2, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(StoredKeys(outside, ids), 1);
  EXPECT_EQ(_korva_vi::g_bItsSwitchToShow.load(), 1);
  auto inside = View(1, 3, 2, 1);
  ASSERT_EQ(StoredKeys(inside, ids), 1);
  auto more = View(5, 3, 2, 1);
  ASSERT_EQ(StoredKeys(more, ids), 1);
  const auto pages = Routed("vtra");
  // The three views share no tile, so each one needs a request of its own and the pages can be
  // matched to the views by position.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_FALSE(HasParam(pages[0], "stat"));
  EXPECT_EQ(Param(pages[1], "stat"), "1");
  EXPECT_EQ(Param(pages[1], "c"), std::to_string(kCity));
  EXPECT_FALSE(HasParam(pages[2], "stat"));
  // The report has used the switch up, which is why the third request carries no "stat".
  EXPECT_EQ(_korva_vi::g_bItsSwitchToShow.load(), 0);
}

TEST_F(TrafficFacadeTest, ACloudStampChangeHasTheCitysTilesAskedForAgain) {
  // Null would mean that nobody asked the component server for the component, and there would be
  // no observer to deliver to.
  ASSERT_NE(TestCloudControl::instance, nullptr) << "the dataset attached to the component";
  auto view = View(6, 6, 2, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(StoredKeys(view, ids), 1);
  ASSERT_EQ(ids.GetSize(), 2);
  const std::size_t asked = Tiles();
  // The new stamp is the tiles' own 1000 plus the clock's seconds, so it is later than the one
  // they were stored with.
  const std::string message = R"({"type":"cctc","content":[{"cid":131,"upts":)" +
                              std::to_string(kCityStamp + clock_.secs.load()) + "}]}";
  EXPECT_EQ(TestCloudControl::instance->Deliver(message), 1);
  // The next walk finds the tiles expired: kept without their state, asked.
  auto moved = View(6, 6, 2, 1);
  // One unit narrower covers the same two tiles but is a different view. The unchanged view would
  // be answered from memory, without the walk that notices the new stamp.
  moved.ptRT.x -= 1;
  moved.ptRB.x -= 1;
  CVArray<CQVDBID> after;
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &moved, after, 1, nullptr, 0, nullptr), 1);
  ASSERT_EQ(after.GetSize(), 2);
  // The interval was 120 while the tile had its state. 0 shows that the state is gone although the
  // key is still returned.
  EXPECT_EQ(after[0].aux3, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Tiles() == asked + 1 && Idle(); }));
  EXPECT_EQ(KeyCount(Routed("vtra").back()), 2u);
}

TEST_F(TrafficFacadeTest, EventLabelsOfTheViewAndTheirRefreshWithTheServerTime) {
  const int labelType = _korva_vi::QVDE_LABEL_TRAFFIC_EVENTS;
  auto view = View(1, 1, 3, 3);
  EXPECT_EQ(facade_->GetLable(kTraffic, 17, &view, labelType, nullptr), nullptr)
      << "nothing before the city's events arrive";
  // The call above returned nothing but did ask for the city's events; they are ready once the
  // request is in the journal and the engine is idle.
  ASSERT_TRUE(WaitUntil([&] { return Routed("etra").size() == 1 && Idle(); }));
  const auto first = Routed("etra")[0];
  EXPECT_EQ(Param(first, "c"), std::to_string(kCity));
  // No answer has been received yet, so there is no server time to send along.
  EXPECT_FALSE(HasParam(first, "time"));
  // The answer's "10" is in minutes: 10 * 60 = 600 seconds, in place of the default 300.
  EXPECT_EQ(facade_->OnCommand(404, nullptr, nullptr), 600) << "the answer's interval";

  CQVDBEntiySet* set = facade_->GetLable(kTraffic, 17, &view, labelType, nullptr);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->entities.GetSize(), 1);
  ASSERT_EQ(set->entities[0]->GetSize(), 1);
  const auto* layer = set->entities[0]->layers[0];
  ASSERT_EQ(layer->sets.GetSize(), 1);
  // Both events in tile (2, 2) lie within columns and rows 1 to 3; the third is in tile (12, 18).
  ASSERT_EQ(layer->sets[0]->objects.GetSize(), 2) << "the far event is outside the view";
  const auto* works =
      static_cast<const _korva_vi::CQVDBGeoMEventLable*>(layer->sets[0]->objects[0]);
  EXPECT_TRUE(works->title == CVString("works"));
  EXPECT_EQ(works->cityCode, static_cast<std::uint32_t>(kCity));
  // Action 402 finds the label by its identifier.
  _korva_vi::CQVDBGeoMEventLable* found = nullptr;
  ASSERT_EQ(facade_->OnCommand(402, const_cast<char*>(works->id), reinterpret_cast<void**>(&found)),
            1);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->description == CVString("lane closed"));
  // The text is 36 characters long with a city and a "_" in front, so it is well formed and is
  // turned down because no label has it.
  EXPECT_EQ(facade_->OnCommand(402, const_cast<char*>("131_unknown_label_of_no_event_at_all"),
                               reinterpret_cast<void**>(&found)),
            0);
  // Within the interval nothing is asked; after it, "&time=" the server time.
  EXPECT_NE(facade_->GetLable(kTraffic, 17, &view, labelType, nullptr), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Routed("etra").size(), 1u);
  // Exactly the interval: a refresh is due when 600 seconds have passed, not one second later.
  clock_.secs += 600;
  // The labels already held are still returned while the refresh is under way, so the display does
  // not go empty.
  EXPECT_NE(facade_->GetLable(kTraffic, 17, &view, labelType, nullptr), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Routed("etra").size() == 2 && Idle(); }));
  EXPECT_EQ(Param(Routed("etra")[1], "time"), "5000");
  // Other label types of kind 16 give nothing.
  EXPECT_EQ(facade_->GetLable(kTraffic, 17, &view, 0, nullptr), nullptr);
}

TEST_F(TrafficFacadeTest, ActionsReachTheTrafficEngine) {
  auto view = View(8, 8, 2, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(StoredKeys(view, ids), 1);
  ASSERT_EQ(ids.GetSize(), 2);
  EXPECT_GT(facade_->OnCommand(400, nullptr, nullptr), 0) << "size of the tile store";
  EXPECT_EQ(facade_->OnCommand(405, nullptr, nullptr), 1);
  // The default, since this test never asks for event labels and so no answer has brought an
  // interval.
  EXPECT_EQ(facade_->OnCommand(404, nullptr, nullptr), 300);
  // The event store itself returns 0 for 403; the -1 is the facade's own answer.
  EXPECT_EQ(facade_->OnCommand(403, nullptr, nullptr), -1) << "nobody takes 403";
  // A city added (102) starts its offline traffic download; 214 and 213
  // stop and resume the downloads.
  int city = kCity;
  facade_->OnCommand(102, &city, nullptr);
  // The download runs on its own after the action returns, so its first request has to be waited
  // for.
  ASSERT_TRUE(WaitUntil([&] { return !Routed("geovtra").empty(); }));
  EXPECT_EQ(Param(Routed("geovtra")[0], "city"), std::to_string(kCity));
  int two = 2;
  facade_->OnCommand(214, &two, nullptr);
  facade_->OnCommand(213, &two, nullptr);
  EXPECT_EQ(facade_->OnCommand(401, nullptr, nullptr), 1);
  // The first key was stored at the start of the test, so a null here is the work of action 401.
  EXPECT_EQ(Engine()->Dataset().IsExisted(&ids[0]), nullptr) << "401 cleared the tiles";
}

TEST_F(TrafficFacadeTest, InitAgainAfterDataReleaseServesTheStoredTiles) {
  auto view = View(8, 10, 2, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(StoredKeys(view, ids), 1);
  ASSERT_EQ(ids.GetSize(), 2);
  ASSERT_EQ(facade_->DataRelease(), 1);
  // DataRelease takes the traffic engine with it, while the facade object lives on and can be
  // initialised again.
  EXPECT_EQ(facade_->GetIts(), nullptr);
  ASSERT_EQ(InitFacade(), 1);
  ASSERT_NE(Engine(), nullptr);
  CVArray<CQVDBID> again;
  // A single call without waiting: keys returned straight away must come from the store on disk,
  // as the new engine has not fetched anything.
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, again, 1, nullptr, 0, nullptr), 1);
  ASSERT_EQ(again.GetSize(), 2) << "the shapes stayed in the store";
  EXPECT_EQ(again[0].aux2, 4u);
}

// DataRelease gives the client pool back, and with it every client; the
// next engine's clients must still reach the server.
TEST_F(TrafficFacadeTest, ARequestAfterInitAgainReachesTheServer) {
  ASSERT_EQ(facade_->DataRelease(), 1);
  ASSERT_EQ(InitFacade(), 1);
  auto view = View(8, 12, 2, 1);
  CVArray<CQVDBID> ids;
  // StoredKeys waits for a new entry in the server's journal, so a client that cannot reach the
  // server fails here.
  ASSERT_EQ(StoredKeys(view, ids), 1);
  EXPECT_EQ(ids.GetSize(), 2);
}

TEST_F(TrafficFacadeTest, ReleasingWithARequestInFlightReturnsPromptly) {
  mds::Control hold;
  // The server accepts the tile request but keeps back its answer, so the request stays open for
  // as long as the test needs.
  hold.hold = true;
  server_->set_control("vtra", hold);
  auto view = View(10, 10, 3, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(facade_->GetIDSet(kTraffic, 17, &view, ids, 1, nullptr, 0, nullptr), 1);
  // Release must not start before the server really holds the request; otherwise there might be
  // nothing in flight and the test would prove little.
  ASSERT_TRUE(server_->wait_for(true, [](const auto& j) { return j.held > 0; }));
  const auto start = std::chrono::steady_clock::now();
  facade_->DataRelease();
  facade_->Release();
  // Tells TearDown that the facade is gone, so it is not released a second time.
  facade_ = nullptr;
  // A generous limit: it is there to catch a release that waits for the held answer, not to
  // measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
