// The traffic dataset against the map-data server over HTTPS (test CA): a
// datagen traffic world of level-17 tiles answered per request key, paged
// real-time requests, predictions, digests, stale chunks, oversized bodies,
// retries and cloud messages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/data_url_settings.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/http/tests/client_support.h"
#include "engine/traffic_indoor/traffic/CQVIDBCity2TimeStampMap.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"
#include "engine/traffic_indoor/traffic/CQVIDDataset.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "engine/traffic_indoor/tests/stepped_seconds.h"
#include "engine/traffic_indoor/tests/temp_folder.h"
#include "engine/traffic_indoor/tests/traffic_server.h"
#include "platform/base/run_loop.h"
#include "tools/datagen/traffic_package.h"
#include "tools/map-data-server/map_data_server.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVIDDataset;
using _korva_vi::CVArray;
using _korva_vi::CVString;
namespace dg = korva::datagen;
namespace fs = std::filesystem;
namespace mds = korva::map_data_server;
using traffic_indoor_test::WaitUntil;

// The two versions differ so that a mix-up shows. Stored tiles carry the shape version in aux2 and
// the state version in aux1.
constexpr std::uint32_t kShapeVersion = 4;
constexpr std::uint32_t kStateVersion = 9;

// Returns the first value under the name, or an empty string when the request lacks it, so an
// absent and an empty parameter look alike here.
std::string Param(const mds::JournalEntry& entry, const std::string& name) {
  for (const auto& [k, v] : entry.parameters) {
    if (k == name) return v;
  }
  return {};
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  // Empty text gives no pieces at all, not one empty piece, so a missing key list counts as 0
  // keys.
  if (text.empty()) return out;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    // Empty pieces between separators are kept: "a||b" gives three. The last piece runs to the end
    // of the text.
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

dg::TrafficRecord WorldRecord(const CQVDBID& key) {
  dg::TrafficRecord r;
  r.shape_version = kShapeVersion;
  r.state_version = kStateVersion;
  r.left = key.bound.left;
  r.bottom = key.bound.bottom;
  r.right = key.bound.right;
  r.top = key.bound.top;
  r.refresh = 120;
  dg::TrafficElement element;
  // The group's number depends on the column, so a tile stored under the wrong key shows a
  // different style. The records are otherwise alike and must stay equal in size, because tests
  // work out body sizes from the record of the first key.
  element.groups.push_back(
      {static_cast<std::int32_t>(10 + key.column % 7), {{{0, 0}, {512, 300}, {1024, 1024}}}});
  element.states = {2};
  r.elements = {element};
  return r;
}

class TrafficDatasetTest : public korva_test::HttpClientTest {
 protected:
  // The dataset comes last because it is given pointers to the configuration and the buffer, and
  // its requests need the running server and the message system.
  void SetUp() override {
    HttpClientTest::SetUp();
    _korva_framework::CVComServer::InitComServer();
    ASSERT_EQ(_korva_vi::vi_map::CVMsg::GlobalInit(), 1);
    root_ = traffic_indoor_test::MakeTempFolder("traffic-dataset");
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"world", "cfg", "sty", "idr", "vmp", "tmp"}) {
      fs::create_directories(root_ / d);
    }
    // 120 tiles in a row; the world holds them all.
    const int x0 = 8192 * 1582, y0 = 8192 * 586;
    // Both x limits lie inside tiles 0 and 119 of the row, and both y limits lie within one tile
    // height of 8192, so the query yields 120 keys in a single row.
    _korva_vi::CVRect area(x0 + 10, y0 + 100, x0 + 119 * 8192 + 100, y0 + 10);
    CVArray<CQVDBID> ids;
    ASSERT_EQ(_korva_vi::CQVIDID_Query(17, &area, ids, 0), 1);
    for (int i = 0; i < ids.GetSize(); ++i) {
      keys_.push_back(ids[i]);
      const CQVDBID& key = ids[i];
      std::string error;
      ASSERT_TRUE(traffic_indoor_test::WriteWorldTile((root_ / "world").string(), key,
                                                      WorldRecord(key), error))
          << error;
    }
    std::string error;
    ASSERT_TRUE(server_.Start((root_ / "world").string(), error)) << error;
    ASSERT_EQ(cfg_.Init(Dir("cfg"), Dir("sty"), Dir("idr"), Dir("vmp"), Dir("tmp")), 1);
    ASSERT_EQ(buffer_.Init(262144), 1);
    // The engine tests stop here, since the engine brings a dataset of its own.
    if (!WithDataset()) return;
    dataset_ = std::make_unique<CQVIDDataset>();
    ASSERT_EQ(dataset_->Init(Dir("cfg"), Dir("vmp"), Dir("tmp"), Dir("tmp"), &cfg_, &buffer_, 0, 1,
                             2, 2000, 1 << 26),
              1);
  }
  // Held replies are let go first, so that no connection is left waiting. The dataset then goes
  // before the configuration, buffer and message system it uses. The server is checked because
  // TearDown also runs after a SetUp that stopped early.
  void TearDown() override {
    if (server_) server_->release();
    dataset_.reset();
    cfg_.Release();
    server_.Stop();
    _korva_vi::vi_map::CVMsg::GlobalUnInit();
    _korva_framework::CVComServer::UnitComServer();
    fs::remove_all(root_);
    HttpClientTest::TearDown();
  }

  virtual bool WithDataset() const { return true; }
  CVString Dir(const std::string& name) const {
    return CVString(((root_ / name).string() + "/").c_str());
  }
  // The first `count` keys as a request passes them.
  int Request(int count) {
    // The pointer array is a member, so it stays alive after the call. It points into `keys_`,
    // which must not change while a request uses it.
    pointers_.clear();
    for (int i = 0; i < count; ++i) pointers_.push_back(&keys_[static_cast<std::size_t>(i)]);
    return dataset_->Request(pointers_.data(), count);
  }
  // Returns a copy of the journal's tile requests, real-time (vtra) and prediction (pvtra),
  // leaving out other routes so that the counts in the tests mean tile requests alone.
  std::vector<mds::JournalEntry> Tiles() const {
    std::vector<mds::JournalEntry> out;
    for (const auto& e : server_->journal()) {
      if (e.route == "vtra" || e.route == "pvtra") out.push_back(e);
    }
    return out;
  }
  // The key's text as it appears in the `idv` list of a request when no versions are known.
  std::string RequestKey(int i) const {
    CVString text;
    keys_[static_cast<std::size_t>(i)].GetITSRID(text);
    return korva_test::Narrow(text);
  }
  // Counts how many of the first `count` keys are stored; callers compare it with `count` to see
  // that the whole set has arrived.
  int Stored(int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
      if (dataset_->IsExisted(&keys_[static_cast<std::size_t>(i)]) != nullptr) ++n;
    }
    return n;
  }
  bool Idle() { return !dataset_->IsRequesting(); }

  fs::path root_;
  traffic_indoor_test::TrafficServer server_;
  std::vector<CQVDBID> keys_;
  std::vector<CQVDBID*> pointers_;
  _korva_vi::CQVDEDataCfg cfg_;
  _korva_vi::CQVDBBuffer buffer_;
  // Declared after the configuration and the buffer, so it is destroyed before them even without
  // TearDown.
  std::unique_ptr<CQVIDDataset> dataset_;
};

TEST_F(TrafficDatasetTest, A100TileRequestGoesOutInPagesOf30Until100RecordsAreIn) {
  ASSERT_EQ(Request(100), 1);
  // Four journal entries mean that the last page was asked for, not that its answer is stored, so
  // the wait also needs the dataset to be idle.
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 4 && Idle(); }));
  const auto pages = Tiles();
  const std::size_t sizes[] = {30, 30, 30, 10};
  // A multiset keeps duplicates, so a key asked for twice would fail the comparison, where a plain
  // set would hide it.
  std::multiset<std::string> asked;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Param(pages[p], "qt"), "vtra");
    EXPECT_EQ(Param(pages[p], "fv"), "13");
    const auto ids = Split(Param(pages[p], "idv"), '|');
    ASSERT_EQ(ids.size(), sizes[p]);
    asked.insert(ids.begin(), ids.end());
    // The first page holds the farthest keys, farthest first.
    if (p == 0) {
      for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], RequestKey(99 - static_cast<int>(i)));
    }
  }
  std::multiset<std::string> all;
  for (int i = 0; i < 100; ++i) all.insert(RequestKey(i));
  EXPECT_EQ(asked, all) << "every key asked for once";
  EXPECT_EQ(Stored(100), 100);
  EXPECT_EQ(dataset_->IsDataChanged(), 1);

  // A stored tile answers with the world's arcs and the state added.
  const auto tile = dataset_->QueryBacks(&keys_[5]);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->id.aux1, kStateVersion);
  EXPECT_EQ(tile->id.aux2, kShapeVersion);
  EXPECT_EQ(tile->id.aux3, 120u);
  ASSERT_EQ(tile->GetSize(), 1);
  ASSERT_EQ(tile->layers[0]->sets.GetSize(), 1);
  // The style is the group's number plus the state: 10 + column % 7 from the record and its state
  // of 2. A column with remainder 3 gives 15.
  EXPECT_EQ(tile->layers[0]->sets[0]->GetStyle(), 12u + keys_[5].column % 7);

  // Asked again with the stored versions, the world confirms: lengths 0.
  CQVDBID known = keys_[0];
  known.aux1 = kStateVersion;
  known.aux2 = kShapeVersion;
  CQVDBID* one[] = {&known};
  ASSERT_EQ(dataset_->Request(one, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 5 && Idle(); }));
  // The part before the first comma names the tile; after it come the shape version and then the
  // state version, here 4 and 9.
  EXPECT_EQ(Split(Param(Tiles().back(), "idv"), '|'),
            std::vector<std::string>{RequestKey(0).substr(0, RequestKey(0).find(',')) + ",4,9"});
  // The confirming answer carries no new record, and the stored tile must survive it.
  EXPECT_NE(dataset_->QueryBacks(&keys_[0]), nullptr);
}

// A set time turns requests into predictions, which go to another route and list up to 100 keys at
// once, where the real-time route had pages of 30.
TEST_F(TrafficDatasetTest, APredictionListsEveryTileAndItsContinuationKeepsTheTime) {
  dataset_->SetTime(3, 8, 30);
  int week = 0, hour = 0;
  // GetTime() gives back the week and hour; the minute is checked further down through the
  // request's `min` parameter.
  dataset_->GetTime(week, hour);
  EXPECT_EQ(week, 3);
  EXPECT_EQ(hour, 8);
  // The first answer breaks off after 40 records without a digest: the rest
  // is asked for again.
  mds::Control cut;
  cut.check_code = "";
  // The body has 38 bytes and a 4-byte length for each of 100 records, 438 in all, before the
  // records. Forty whole records follow, and the last 20 bytes break off inside the next one.
  cut.body_size = 38 + 4 * 100 + 40 * dg::traffic_record(WorldRecord(keys_[0])).size() + 20;
  server_->set_control("pvtra", cut);
  ASSERT_EQ(Request(100), 1);
  ASSERT_TRUE(WaitUntil([&] { return Stored(100) == 100 && Idle(); }));
  const auto pages = Tiles();
  // A lower bound, since the number of continuations is not what is tested; that each carries the
  // same time is.
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(Split(Param(pages[0], "idv"), '|').size(), 100u);
  for (const auto& page : pages) {
    EXPECT_EQ(Param(page, "qt"), "pvtra");
    EXPECT_EQ(Param(page, "week"), "3");
    EXPECT_EQ(Param(page, "hour"), "8");
    EXPECT_EQ(Param(page, "min"), "30");
  }
  // The continuation lists 30 of the 60 keys still missing (walked from
  // the last of them, the nearest key, as every key list is).
  const auto second = Split(Param(pages[1], "idv"), '|');
  ASSERT_EQ(second.size(), 30u);
  EXPECT_EQ(second[0], RequestKey(0));
}

TEST_F(TrafficDatasetTest, AWrongDigestStoresNothingAndIsNotAskedAgain) {
  mds::Control wrong;
  // A code that does not match the body makes the dataset discard the whole answer, although its
  // records are sound.
  wrong.check_code = std::string(32, '0');
  server_->set_control("vtra", wrong);
  ASSERT_EQ(Request(10), 1);
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 1 && Idle(); }));
  EXPECT_EQ(Stored(10), 0);
  EXPECT_EQ(dataset_->IsDataChanged(), 0);
  // A repeated request would come from another thread, so the test gives it time to show up before
  // counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Tiles().size(), 1u);
}

TEST_F(TrafficDatasetTest, AStaleChunkIsIgnoredAndResetsTheBuffer) {
  mds::Control hold;
  hold.hold = true;
  // The server keeps its real answer back, so the bytes fed in by hand below are the only ones the
  // dataset receives.
  server_->set_control("vtra", hold);
  ASSERT_EQ(Request(1), 1);
  ASSERT_TRUE(server_->wait_for(true, [](const auto& j) { return j.held > 0; }));
  // Read after the request has gone out, so it is the id that incoming chunks must carry to be
  // accepted.
  const unsigned current = dataset_->CurrentRequestId();
  const dg::Bytes body = dg::traffic_package({dg::traffic_record(WorldRecord(keys_[0]))});
  const std::size_t half = body.size() / 2;
  // Late bytes of an older request drop what had arrived.
  EXPECT_EQ(dataset_->RstProc(body.data(), static_cast<unsigned>(half), current, false), 0);
  // The id one below the current one belongs to an older request. The call returns -1 and also
  // empties the buffer, so the second half arrives without its first.
  EXPECT_EQ(dataset_->RstProc("late", 4, current - 1, false), -1);
  EXPECT_EQ(dataset_->RstProc(body.data() + half, static_cast<unsigned>(body.size() - half),
                              current, false),
            0);
  EXPECT_EQ(Stored(1), 0) << "without the reset the two halves make the whole record";
}

TEST_F(TrafficDatasetTest, CloudMessagesUpdateCityStampsAndPostOncePerChange) {
  struct Posts : _korva_vi::vi_map::CVMsgObserver {
    int Update(void*, unsigned int id, unsigned int w, int) override {
      // Other messages reach the observer too, so only this id with this value is counted.
      if (id == 65289 && w == 21) ++count;
      return 0;
    }
    int count = 0;
  } posts;
  // Messages wait in the main run loop, and one left over from before would be counted as this
  // test's.
  korva::RunLoop::main()->runUntilIdle();  // what earlier tests posted
  _korva_vi::vi_map::CVMsg::AttachMsgObserver(65289, &posts);
  CVString message(R"({"type":"cctc","content":[{"cid":131,"upts":5}]})");
  int handled = 0;
  EXPECT_EQ(dataset_->CloudUpdate(message, handled), 1);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(dataset_->IsDataChanged(), 1);
  dataset_->ResetDataChanged();
  // The same stamp of 5 is already recorded for city 131, so the message is accepted but marks no
  // change and posts nothing.
  EXPECT_EQ(dataset_->CloudUpdate(message, handled), 1);
  EXPECT_EQ(dataset_->IsDataChanged(), 0);
  // A fresh handle shares the table the dataset wrote to: 5 is recorded, so 4 is expired and 5 is
  // not.
  _korva_vi::CQVIDBCity2TimeStampMap stamps;
  EXPECT_EQ(stamps.IsDataExpired(131, 4), 1);
  EXPECT_EQ(stamps.IsDataExpired(131, 5), 0);
  EXPECT_TRUE(
      korva::RunLoop::main()->runUntil([&] { return posts.count >= 1; }, std::chrono::seconds(20)));
  // After the first post has arrived the loop is drained, so that a second one would be counted
  // before the exact check.
  korva::RunLoop::main()->runUntilIdle();
  EXPECT_EQ(posts.count, 1);

  CVString other(R"({"type":"other"})");
  handled = 0;
  EXPECT_EQ(dataset_->CloudUpdate(other, handled), 0);
  EXPECT_EQ(handled, 0);
  CVString broken("not json");
  // Text that is not JSON returns 1, while a message without content returns 0, so the return
  // value does not tell by itself whether a stamp was updated.
  EXPECT_EQ(dataset_->CloudUpdate(broken, handled), 1);
  CVString noContent(R"({"type":"cctc"})");
  EXPECT_EQ(dataset_->CloudUpdate(noContent, handled), 0);
  // The observer is a local object and must be detached before it goes out of scope. The checks
  // since it was attached do not return early, so this line is reached.
  _korva_vi::vi_map::CVMsg::DetachMsgObserver(65289, &posts);
}

TEST_F(TrafficDatasetTest, ActionsRouteToTheStores) {
  ASSERT_EQ(Request(5), 1);
  ASSERT_TRUE(WaitUntil([&] { return Stored(5) == 5 && Idle(); }));
  auto action = [&](int code) {
    return dataset_->OnCommand(static_cast<_korva_vi::EQVDBAction>(code), nullptr, nullptr);
  };
  EXPECT_EQ(action(405), 1);
  EXPECT_GT(action(400), 0);
  EXPECT_EQ(action(404), 300);
  EXPECT_EQ(action(403), 0);
  // The stored tiles had already set the flag; clearing it shows that action 401 sets it again,
  // besides emptying the stores.
  dataset_->ResetDataChanged();
  EXPECT_EQ(action(401), 1);
  EXPECT_EQ(dataset_->IsDataChanged(), 1);
  EXPECT_EQ(Stored(5), 0);
}

TEST_F(TrafficDatasetTest, AHeldReplyTimesOutIntoOneRetryAndThenTheMissionIsDropped) {
  auto& clock = traffic_indoor_test::FreshSteppedSeconds();
  _korva_vi::VSetTickSource(&clock);
  mds::Control hold;
  hold.hold = true;
  server_->set_controls("vtra", {hold});
  // Taken before the request, because the clock may already have caused a retry by the time the id
  // is read again. Ids go up by one with each request sent.
  const unsigned first = dataset_->CurrentRequestId() + 1;
  ASSERT_EQ(Request(3), 1);
  ASSERT_TRUE(server_->wait_for(true, [](const auto& j) { return j.held > 0; }));
  // Each step passes the 10 s time-out of whatever request is waiting.
  EXPECT_TRUE(WaitUntil([&] {
    // The stepped clock passes the time-out in one go, and the short real sleep lets the worker
    // threads notice it.
    clock.secs += 31;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Idle();
  }));
  EXPECT_EQ(dataset_->CurrentRequestId(), first + 1) << "one retry";
  const std::size_t asked = Tiles().size();
  // Five more steps move the clock on by 155 seconds, enough for several time-outs if the mission
  // were still waiting.
  for (int i = 0; i < 5; ++i) {
    clock.secs += 31;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Tiles().size(), asked) << "dropped: not asked again";
  EXPECT_TRUE(Idle());
  EXPECT_EQ(Stored(3), 0);
  server_->release();
  // Gives the engine its normal time source back, so that later tests do not run on a clock that
  // stands still.
  _korva_vi::VSetTickSource(nullptr);
}

TEST_F(TrafficDatasetTest, ARangeMismatchCancelsAndRetriesOnceAndALateOneIsIgnored) {
  mds::Control hold;
  hold.hold = true;
  server_->set_controls("vtra", {hold});
  ASSERT_EQ(Request(3), 1);
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 1; }));
  // Calls the dataset's observer method directly with the event, the request type and an id, so
  // the test chooses which request the mismatch belongs to.
  auto mismatch = [&](unsigned id) {
    _korva_vi::vi_map::tag_MessageExtParam ext;
    ext.iReqType = CQVIDDataset::kRequestType;
    ext.iReqID = static_cast<int>(id);
    return dataset_->Update(nullptr, _korva_vi::vi_map::HTTP_EVT_RANGE_MISMATCH, nullptr, 0, ext);
  };
  const unsigned first = dataset_->CurrentRequestId();
  // Each of the three calls returns 1, so the request id and the idle state are what tell a retry,
  // an ignored event and a dropped mission apart.
  EXPECT_EQ(mismatch(first), 1);
  EXPECT_EQ(dataset_->CurrentRequestId(), first + 1);
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 2; })) << "the retry reached the server";
  EXPECT_EQ(mismatch(first), 1) << "the old request's: ignored";
  EXPECT_EQ(dataset_->CurrentRequestId(), first + 1);
  // The late event must not cancel the retry, which is still waiting for its answer.
  EXPECT_FALSE(Idle());
  EXPECT_EQ(mismatch(first + 1), 1);
  EXPECT_EQ(dataset_->CurrentRequestId(), first + 1) << "retried once already: dropped";
  EXPECT_TRUE(Idle());
  server_->release();
}

TEST_F(TrafficDatasetTest, ABodyBrokenOffIsAskedForOnceMoreAndStoredWhole) {
  const std::size_t whole = 38 + 4 * 10 + 10 * dg::traffic_record(WorldRecord(keys_[0])).size();
  mds::Control cut;
  // Half of the expected body ends in the middle of the records, after which the server closes the
  // connection.
  cut.close_after = whole / 2;
  // The controls are used in order: the first answer is cut and the second comes back whole.
  server_->set_controls("vtra", {cut, mds::Control{}});
  ASSERT_EQ(Request(10), 1);
  ASSERT_TRUE(WaitUntil([&] { return Stored(10) == 10 && Idle(); }));
  EXPECT_EQ(Tiles().size(), 2u);
  // The retry repeats the full list of keys, so nothing from the broken body was counted as
  // received. The prediction's continuation, in contrast, lists only keys that are missing.
  EXPECT_EQ(Split(Param(Tiles()[1], "idv"), '|'), Split(Param(Tiles()[0], "idv"), '|'));
}

// A body past the cap arrives in many sub-ranges (the pooled client asks for
// ranges); a download is its request without a range or with the one from 0.
std::size_t Downloads(const korva::http_peer::Journal& journal) {
  std::size_t n = 0;
  for (const auto& r : journal.requests) {
    // Prediction requests contain "qt=pvtra", which this text does not match, so they are left
    // out.
    if (r.target.find("qt=vtra") == std::string::npos) continue;
    std::string range;
    for (const auto& [name, value] : r.headers) {
      if (name == "Range" || name == "range") range = value;
    }
    // "bytes=0-65535" starts a download and counts as one; "bytes=65536-131071" continues it and
    // counts as none.
    n += range.empty() || range.rfind("bytes=0-", 0) == 0 ? 1 : 0;
  }
  return n;
}

TEST_F(TrafficDatasetTest, ABodyOverTheCapIsDroppedAfterItsOneRetry) {
  mds::Control huge;
  // This is 17 MiB, or 17,825,792 bytes, for a request of just two tiles.
  huge.body_size = 17u << 20;
  // Never matched: records stay out, and a body within the cap would end
  // as one completed request.
  huge.check_code = std::string(32, '0');
  server_->set_controls("vtra", {huge});
  ASSERT_EQ(Request(2), 1);
  // The long limit leaves room for two transfers made of many ranges. The idle check waits for the
  // second to be given up, so a third would show in the count.
  ASSERT_TRUE(WaitUntil([&] { return Downloads(server_->peer_journal(true)) >= 2 && Idle(); },
                        std::chrono::seconds(120)))
      << Downloads(server_->peer_journal(true)) << " downloads, requesting " << !Idle();
  EXPECT_EQ(Downloads(server_->peer_journal(true)), 2u) << "the request and its one retry";
  EXPECT_EQ(Stored(2), 0);
}

// The traffic engine made by the kind-engine factory after its registration,
// over the same world.
class TrafficEngineTest : public TrafficDatasetTest {
 protected:
  void SetUp() override {
    TrafficDatasetTest::SetUp();
    // A failed assertion in the base SetUp returns from that function alone, so without this check
    // the engine would be built on a fixture that is not complete.
    if (HasFatalFailure()) return;
    ASSERT_EQ(_korva_vi::CQVDEDataITS::Register(), 1);
    void* out = nullptr;
    // The factory reports success with 0, unlike the Init and Register calls around it, which
    // return 1.
    ASSERT_EQ(_korva_vi::IVQVDEBaseFactory::CreateInstance(
                  CVString(_korva_vi::CQVDEDataITS::kInterfaceName), &out),
              0);
    // The untyped pointer is turned back into the interface first and then into the engine.
    // Casting straight to the engine would skip any address adjustment between the two types.
    engine_ =
        static_cast<_korva_vi::CQVDEDataITS*>(static_cast<_korva_vi::IVQVDBaseInterface*>(out));
    ASSERT_EQ(InitEngine(), 1);
  }
  // The engine goes before the base fixture releases the configuration and buffer it was given.
  // Release() returning 0 shows that no reference is left. The factory entry is then cleared so
  // that it does not carry over to other tests.
  void TearDown() override {
    if (engine_ != nullptr) {
      EXPECT_EQ(engine_->Release(), 0);
    }
    _korva_vi::IVQVDEBaseFactory::Register(_korva_vi::CQVDEDataITS::kInterfaceName, nullptr);
    TrafficDatasetTest::TearDown();
  }
  // `dataset_` therefore stays null, and the helpers that use it (Request, Stored and Idle) must
  // not be called from engine tests.
  bool WithDataset() const override { return false; }
  int InitEngine() {
    return engine_->Init(Dir("cfg"), Dir("vmp"), Dir("tmp"), Dir("tmp"), &cfg_, &buffer_, 0, 1, 2,
                         2000, 1 << 26);
  }
  // The view over keys [first, first + count) of the row.
  _korva_vi::tagQuadrangle View(int first, int count) const {
    const _korva_vi::CVRect& a = keys_[static_cast<std::size_t>(first)].bound;
    const _korva_vi::CVRect& b = keys_[static_cast<std::size_t>(first + count - 1)].bound;
    _korva_vi::tagQuadrangle q;
    q.ptLB = {a.left + 1, a.bottom + 1};
    q.ptLT = {a.left + 1, a.top - 1};
    q.ptRT = {b.right - 1, b.top - 1};
    q.ptRB = {b.right - 1, b.bottom + 1};
    return q;
  }
  bool EngineIdle() { return !engine_->Dataset().IsRequesting(); }

  _korva_vi::CQVDEDataITS* engine_ = nullptr;
};

TEST_F(TrafficEngineTest, MissingTilesAreRequestedAndReturnedOnceStoredThenReusedOrForced) {
  auto view = View(10, 3);
  CVArray<CQVDBID> ids;
  // The call succeeds with an empty list: tiles that are not stored are asked for in the
  // background and come back from a later call.
  ASSERT_EQ(engine_->GetIDSet(17, &view, ids, 1, nullptr), 1);
  EXPECT_EQ(ids.GetSize(), 0) << "nothing is stored yet";
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 1 && EngineIdle(); }));
  EXPECT_EQ(Split(Param(Tiles()[0], "idv"), '|').size(), 3u);

  ASSERT_EQ(engine_->GetIDSet(17, &view, ids, 1, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 3);
  for (int i = 0; i < ids.GetSize(); ++i) {
    EXPECT_EQ(ids[i].aux1, kStateVersion);
    EXPECT_EQ(ids[i].aux2, kShapeVersion);
    EXPECT_EQ(ids[i].aux3, 120u);
    EXPECT_NE(ids[i].version, 0u);
  }
  EXPECT_EQ(engine_->IsHaveBlockExpired(), 0);
  // The same view again: the cached keys, no request.
  CVArray<CQVDBID> again;
  ASSERT_EQ(engine_->GetIDSet(17, &view, again, 1, nullptr), 1);
  EXPECT_EQ(again.GetSize(), 3);
  // A request sent by mistake would reach the journal from another thread, so the count is taken
  // after a short wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Tiles().size(), 1u);
  // Forced: every fresh tile is asked for again.
  _korva_vi::CVBundle force;
  // The option overrides the reuse seen above, so the three stored tiles are requested again
  // although they are fresh.
  force.SetBool(CVString("bForceReq"), 1);
  CVArray<CQVDBID> forced;
  ASSERT_EQ(engine_->GetIDSet(17, &view, forced, 1, &force), 1);
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 2 && EngineIdle(); }));
  EXPECT_EQ(Split(Param(Tiles()[1], "idv"), '|').size(), 3u);

  // Without requests the keys come sorted and nothing is asked.
  CVArray<CQVDBID> plain;
  // The fourth argument of 0 turns requests off; the keys of the view are returned without asking
  // the server.
  ASSERT_EQ(engine_->GetIDSet(17, &view, plain, 0, nullptr), 1);
  EXPECT_EQ(plain.GetSize(), 3);
  EXPECT_EQ(Tiles().size(), 2u);
}

TEST_F(TrafficEngineTest, GetBacksHandsOutTheStoredTilesUntilTheNextCall) {
  auto view = View(20, 3);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(engine_->GetIDSet(17, &view, ids, 1, nullptr), 1);
  ASSERT_TRUE(WaitUntil([&] { return Tiles().size() == 1 && EngineIdle(); }));
  // The first call started the request; this one, made after the answer is stored, fills the keys
  // that GetBacks() looks up.
  ASSERT_EQ(engine_->GetIDSet(17, &view, ids, 1, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 3);
  _korva_vi::CQVDBEntiySet* set = nullptr;
  // The set belongs to the engine and is not freed here. Its contents hold until the next
  // GetBacks() call, so a caller must finish with them first.
  ASSERT_EQ(engine_->GetBacks(ids.GetData(), 3, set), 1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->entities.GetSize(), 3);
  for (int i = 0; i < 3; ++i) {
    const _korva_vi::CQVDBEntiy* tile = set->entities[i];
    EXPECT_EQ(tile->id.column, ids[i].column);
    EXPECT_EQ(tile->id.aux2, kShapeVersion);
    ASSERT_EQ(tile->GetSize(), 1);
    ASSERT_EQ(tile->layers[0]->sets.GetSize(), 1);
    EXPECT_EQ(tile->layers[0]->sets[0]->GetStyle(), 12u + ids[i].column % 7);
  }
  // The next call replaces them; a key without a tile gives nothing.
  CQVDBID unknown = keys_[100];
  EXPECT_EQ(engine_->GetBacks(&unknown, 1, set), 0);
  EXPECT_EQ(engine_->GetBacks(nullptr, 1, set), 0);
}

TEST_F(TrafficEngineTest, PredictionsServeLevels10To20WhereTheDirectoryHasTraffic) {
  engine_->SetTime(0, 9, 0);
  // Levels 9 and 21 lie just outside the served range. Level 17 is inside it and is refused
  // because of the directory.
  for (const std::uint16_t level : {9, 21, 17}) {
    SCOPED_TRACE(level);
    auto view = View(0, 2);
    CVArray<CQVDBID> ids;
    // The directory of this world lists no city with traffic.
    EXPECT_EQ(engine_->GetIDSet(level, &view, ids, 1, nullptr), 0);
  }
  engine_->SetTime(0, 0, 0);
  auto view = View(0, 2);
  CVArray<CQVDBID> ids;
  // With the time back at zero and requests off, the view yields both keys although no tile has
  // been stored.
  EXPECT_EQ(engine_->GetIDSet(17, &view, ids, 0, nullptr), 1);
  EXPECT_EQ(ids.GetSize(), 2);
}

TEST_F(TrafficEngineTest, ActionsAndCachesReachTheDatasetAndInitWorksAgain) {
  auto action = [&](int code) {
    return engine_->OnCommand(static_cast<_korva_vi::EQVDBAction>(code), nullptr, nullptr);
  };
  EXPECT_EQ(action(404), 300);
  EXPECT_EQ(action(401), 1);
  EXPECT_EQ(engine_->CloseCache(), 1);
  EXPECT_EQ(engine_->OpenCache(), 1);
  EXPECT_EQ(engine_->IsInitOK(), 1);
  EXPECT_EQ(engine_->DataRelease(), 1);
  EXPECT_EQ(engine_->IsInitOK(), 0);
  // The same engine object is initialised a second time after DataRelease(), and the calls below
  // show that it answers again.
  ASSERT_EQ(InitEngine(), 1);
  auto view = View(30, 2);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(engine_->GetIDSet(17, &view, ids, 0, nullptr), 1);
  EXPECT_EQ(ids.GetSize(), 2);
  CVArray<CQVDBID> tab;
  CVArray<CQVDBID> none;
  EXPECT_EQ(engine_->GetIDTab(17, &view, none, tab, nullptr), 1);
  EXPECT_EQ(tab.GetSize(), 0);
}

}  // namespace
