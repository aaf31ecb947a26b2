// The vector temporary store against the map-data server over HTTPS (a
// datagen world, the server's test CA): batches of 30 keys nearest first,
// records stored in "DTTempdat.sdb" and the new-tiles message; replies fed
// slice by slice into the store's event callback for the parse rules; the
// update flag, failures, time-outs and the actions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/data/vector/CQVMDDataTMP.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/data/tests/served_world.h"
#include "engine/model/CQVMTQSorter.h"
#include "platform/base/log.h"
#include "tools/datagen/replies.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVMDDataTMP;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using data_test::Param;
using data_test::Rid;
using data_test::SplitCommas;
namespace dg = korva::datagen;
namespace fs = std::filesystem;

class VectorTempStore : public data_test::ServedWorld {
 protected:
  void SetUp() override {
    ServedWorld::SetUp();
    if (HasFatalFailure()) return;
    m_store = std::make_unique<CQVMDDataTMP>();
    ASSERT_EQ(m_store->Init(Str(m_tmpRoot), Str(m_tmpRoot), &m_cfg, &m_buffer, 30, 2000, 20971520),
              1);
  }
  void TearDown() override {
    if (m_server) m_server->release();
    m_store.reset();
    ServedWorld::TearDown();
  }

  // The level-16 keys of a view of columns × rows tiles, nearest to the
  // centre first; tiles without features are served as empty.
  std::vector<CQVDBID> ViewKeys(int columns, int rows) {
    CVArray<CQVDBID> keys;
    const CVRect rect = View(columns, rows);
    EXPECT_EQ(_korva_vi::CQVMDID_Query(16, &rect, keys, 0, 0, 0, nullptr), 1);
    _korva_vi::CQVMTQSorter::QSort(keys.GetData(), keys.GetSize(), sizeof(CQVDBID), &m_center,
                                   &_korva_vi::CQVMTCallBack_Compare_ID);
    ServeMissingAsEmpty(keys);
    std::vector<CQVDBID> out;
    for (int i = 0; i < keys.GetSize(); ++i) out.push_back(keys[i]);
    return out;
  }

  // Farthest first, as the engine hands them over.
  int Request(std::vector<CQVDBID>& keys) {
    std::vector<CQVDBID*> pointers;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) pointers.push_back(&*it);
    return m_store->Request(pointers.data(), static_cast<int>(pointers.size()));
  }

  bool AllStored(std::vector<CQVDBID>& keys) {
    for (CQVDBID& key : keys) {
      if (m_store->IsExisted(key) == 0) return false;
    }
    return true;
  }

  // Feeds `body` to the store as data events of request `id`, `piece`
  // bytes at a time, calling `after` with the bytes fed so far.
  void Feed(const dg::Bytes& body, std::size_t piece, int id,
            const std::function<void(std::size_t)>& after = {}) {
    _korva_vi::vi_map::tag_MessageExtParam ext;
    ext.iReqID = id;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::size_t n = std::min(piece, body.size() - at);
      std::vector<char> copy(body.begin() + static_cast<std::ptrdiff_t>(at),
                             body.begin() + static_cast<std::ptrdiff_t>(at + n));
      m_store->Update(nullptr, _korva_vi::vi_map::HTTP_EVT_DATA, copy.data(),
                      static_cast<unsigned>(n), ext);
      if (after) after(at + n);
    }
  }

  void Event(unsigned code, int id) {
    _korva_vi::vi_map::tag_MessageExtParam ext;
    ext.iReqID = id;
    m_store->Update(nullptr, code, nullptr, 0, ext);
  }

  std::unique_ptr<CQVMDDataTMP> m_store;
};

TEST_F(VectorTempStore, FortyMissingKeysGoOutAsThirtyThenTenNearestFirstOverHttps) {
  std::vector<CQVDBID> keys = ViewKeys(8, 5);
  ASSERT_EQ(keys.size(), 40u);
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
  ASSERT_TRUE(Eventually([&] { return m_messages.count.load() >= 1; }));

  const auto units = Units();
  ASSERT_EQ(units.size(), 2u);
  std::vector<std::string> asked;
  for (const auto& unit : units) {
    EXPECT_TRUE(unit.tls);
    const auto c = SplitCommas(Param(unit, "c"));
    const auto v = SplitCommas(Param(unit, "v"));
    EXPECT_EQ(c.size(), v.size());
    for (const auto& version : v) EXPECT_EQ(version, "0");
    asked.insert(asked.end(), c.begin(), c.end());
  }
  EXPECT_EQ(SplitCommas(Param(units[0], "c")).size(), 30u);
  EXPECT_EQ(SplitCommas(Param(units[1], "c")).size(), 10u);
  ASSERT_EQ(asked.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(asked[i], Rid(keys[i])) << "nearest first, at " << i;
  }
  EXPECT_TRUE(fs::exists(m_tmpRoot + "DTTempdat.sdb"));

  // Tiles with features decode into layers; the others are empty tiles.
  int withLayers = 0;
  for (const CQVDBID& key : keys) {
    auto entity = m_store->Query(key);
    ASSERT_TRUE(entity) << "every tile was stored";
    if (entity->GetSize() > 0) {
      ++withLayers;
    } else {
      EXPECT_EQ(entity->presence, 1);
    }
    EXPECT_TRUE(entity->GetID() == key);
  }
  EXPECT_GT(withLayers, 0);
}

TEST_F(VectorTempStore, AReplyInSevenBytePiecesStoresEachTileWhenItsLastByteArrives) {
  std::vector<CQVDBID> keys = ViewKeys(2, 2);
  ASSERT_EQ(keys.size(), 4u);
  SetDataVersion(5);
  HoldNextReply();
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(m_server->wait_for(true, [](const auto& j) { return j.requests.size() >= 1; }));

  const dg::Bytes first = dg::tile_record(dg::Bytes(50, 0), {2, 3000, true});
  const dg::Bytes unknown = dg::tile_record(dg::Bytes(30, 0), {2, 2500, false});
  const dg::Bytes body =
      dg::VectorReply().record(first).empty().record(unknown).unchanged().encode();
  const std::size_t table = 4 + 8 * 4;
  Feed(body, 7, 1, [&](std::size_t fed) {
    EXPECT_EQ(m_store->IsExisted(keys[0]) == 1, fed >= table + first.size()) << fed;
    EXPECT_EQ(m_store->IsExisted(keys[1]) == 1, fed >= table + first.size()) << fed;
  });
  // Format 2500 is never stored; -2 for a tile never stored changes nothing.
  EXPECT_EQ(m_store->IsExisted(keys[2]), 0);
  EXPECT_EQ(m_store->IsExisted(keys[3]), 0);
  // The stored version was raised to the current data version (5): with
  // the update flag the tile is current.
  EXPECT_EQ(m_store->IsExisted(keys[0]), 1);
  auto empty = m_store->Query(keys[1]);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->presence, 1);
  EXPECT_EQ(empty->GetSize(), 0);
  ASSERT_TRUE(Eventually([&] { return m_messages.count.load() >= 1; }));

  // A newer request replaces the held one: its late reply is dropped.
  std::vector<CQVDBID> others = ViewKeys(4, 4);
  others.erase(others.begin(), others.begin() + 8);
  ASSERT_EQ(Request(others), 1);
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return AllStored(others); }));
  EXPECT_EQ(m_store->IsExisted(keys[2]), 0);
}

TEST_F(VectorTempStore, DamagedRepliesAreNeverParsed) {
  std::vector<CQVDBID> keys = ViewKeys(2, 1);
  const dg::Bytes record = dg::tile_record(dg::Bytes(20, 0));
  int id = 0;
  for (const dg::Bytes& body :
       {dg::VectorReply().record(record).announce(0x80000001u).encode(),
        dg::VectorReply().record(record).record(record).record(record).encode()}) {
    HoldNextReply();
    ASSERT_EQ(Request(keys), 1);
    ASSERT_TRUE(m_server->wait_for(true, [](const auto& j) { return j.held >= 1; }));
    Feed(body, body.size(), ++id);
    EXPECT_EQ(m_store->IsExisted(keys[0]), 0);
    // Still in flight: the same keys start nothing new.
    EXPECT_EQ(Request(keys), 0);
    // A failure event makes them count as not sent.
    Event(_korva_vi::vi_map::HTTP_EVT_RECV_ERROR, id);
    m_server->release();
  }
  EXPECT_EQ(m_messages.count.load(), 0);
}

TEST_F(VectorTempStore, StaleTilesAreAskedWithTheirVersionAndRefreshedWhenUnchanged) {
  std::vector<CQVDBID> keys = ViewKeys(1, 1);
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
  // The world's records carry version 1; a newer data version makes the
  // stored tile stale, and the key learns the version it has.
  SetDataVersion(4);
  CQVDBID key = keys[0];
  EXPECT_EQ(m_store->IsExisted(key), 0);
  EXPECT_EQ(key.version, 1u);
  std::vector<CQVDBID> stale{key};
  ASSERT_EQ(Request(stale), 1);
  // The server finds version 1 unchanged (-2): the stored version becomes 4.
  ASSERT_TRUE(Eventually([&] { return m_store->IsExisted(keys[0]) == 1; }));
  const auto units = Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(Param(units[1], "v"), "1");

  // Without the update flag a stored tile is present whatever its version.
  SetDataVersion(9);
  EXPECT_EQ(m_store->IsExisted(keys[0]), 0);
  int off = 0;
  EXPECT_EQ(m_store->OnCommand(300, &off), 1);
  EXPECT_EQ(m_store->IsExisted(keys[0]), 1);
}

TEST_F(VectorTempStore, ACorruptStoredRecordIsRemovedAndFetchedAgain) {
  std::vector<CQVDBID> keys = ViewKeys(1, 1);
  HoldNextReply();
  ASSERT_EQ(Request(keys), 1);
  // A release before the server holds the request would be lost, and the
  // request held for good.
  ASSERT_TRUE(m_server->wait_for(true, [](const auto& j) { return j.held >= 1; }));
  // A packed record whose payload is not zlib data.
  dg::Bytes broken = dg::tile_record(dg::Bytes(400, 1), {1, 3000, true});
  for (std::size_t i = 16; i < broken.size(); ++i) broken[i] = 0x5A;
  Feed(dg::VectorReply().record(broken).encode(), 1000, 1);
  EXPECT_EQ(m_store->IsExisted(keys[0]), 1);
  EXPECT_FALSE(m_store->Query(keys[0]));
  EXPECT_EQ(m_store->IsExisted(keys[0]), 0);
  // The held request is asked again once it fails.
  Event(_korva_vi::vi_map::HTTP_EVT_RECV_ERROR, 1);
  ASSERT_EQ(Request(keys), 1);
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
  EXPECT_TRUE(m_store->Query(keys[0]));
}

TEST_F(VectorTempStore, IgnoredRangesRepeatTheRequestOnceWithTheRangeInTheUrl) {
  std::vector<CQVDBID> keys = ViewKeys(1, 1);
  HoldNextReply();
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(m_server->wait_for(true, [](const auto& j) { return j.requests.size() >= 1; }));
  Event(_korva_vi::vi_map::HTTP_EVT_RANGE_UNSUPPORTED, 1);
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
  Event(_korva_vi::vi_map::HTTP_EVT_RANGE_UNSUPPORTED, 1);
  m_server->release();
  const auto journal = m_server->peer_journal(true);
  ASSERT_EQ(Units().size(), 2u) << "the second 1008 repeats nothing";
  EXPECT_NE(journal.requests.back().target.find("Range="), std::string::npos);
}

TEST_F(VectorTempStore, AHeldReplyTimesOutOnTheTickSourceAndTheKeysAreAskedAgain) {
  std::vector<CQVDBID> keys = ViewKeys(1, 1);
  HoldNextReply();
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  ASSERT_EQ(Request(keys), 1);
  EXPECT_EQ(Request(keys), 0) << "in flight";
  // The client tries three times, each held, before it reports the time-out.
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(m_server->wait_for(
        true, [attempt](const auto& j) { return j.requests.size() >= attempt; }));
    if (attempt < 3) HoldNextReply();
    EXPECT_EQ(Request(keys), 0) << "still in flight at attempt " << attempt;
    data_test::SteppedTicks::Get()->Advance(CQVMDDataTMP::kTimeOutMs + 1000);
  }
  bool askedAgain = false;
  for (int step = 0; step < 1000 && !askedAgain; ++step) {
    askedAgain = Request(keys) == 1;
    if (!askedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  _korva_vi::VSetTickSource(nullptr);
  EXPECT_TRUE(askedAgain);
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
}

// A server that answers an error or bytes that are no reply leaves the map
// blank: each kind is said once per server, by its origin alone.
TEST_F(VectorTempStore, FailedAndUnreadableAnswersAreLoggedOncePerKindByOriginOnly) {
  korva::log::CapturedLines lines;
  const auto said = [&lines] { return data_test::MapDataLines(lines); };
  const auto has = [&](const std::string& text) {
    for (const std::string& line : said())
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  std::vector<CQVDBID> keys = ViewKeys(2, 1);
  korva::map_data_server::Control failed;
  failed.status = 500;
  failed.body_size = 0;
  failed.ranges = false;
  m_server->set_control("vUnit", failed);
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(Eventually([&] { return has("status 500"); }))
      << ::testing::PrintToString(lines.lines());
  // The same failure again says nothing more; the keys are asked again
  // once it has ended.
  m_server->set_control("vUnit", failed);
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(Eventually([&] { return Request(keys) == 1; }));
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
  ASSERT_EQ(Units().size(), 3u);
  EXPECT_EQ(said().size(), 1u);

  EXPECT_EQ(m_store->OnCommand(302, nullptr), 1);
  korva::map_data_server::Control cut;
  cut.body_size = 10;
  m_server->set_control("vUnit", cut);
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(Eventually([&] { return has("does not parse"); }));

  const std::string origin = "https://127.0.0.1:" + std::to_string(m_server->tls_port());
  ASSERT_EQ(said().size(), 2u);
  for (const std::string& line : said()) {
    EXPECT_NE(line.find("vector tiles"), std::string::npos) << line;
    EXPECT_NE(line.find(origin + " "), std::string::npos) << line;
    for (const char* part : {"?", "qt=", "vUnit", "grid_vc", "c="})
      EXPECT_EQ(line.find(part), std::string::npos) << line;
  }
}

TEST_F(VectorTempStore, ActionsSetTheFlagMeasureCleanAndSave) {
  std::vector<CQVDBID> keys = ViewKeys(2, 2);
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
  EXPECT_EQ(m_store->OnCommand(303, nullptr), 1);
  EXPECT_GT(m_store->OnCommand(301, nullptr), 0);
  EXPECT_EQ(m_store->OnCommand(301, nullptr),
            static_cast<int>(fs::file_size(m_tmpRoot + "DTTempdat.sdb")));
  EXPECT_EQ(m_store->OnCommand(302, nullptr), 1);
  for (CQVDBID& key : keys) EXPECT_EQ(m_store->IsExisted(key), 0);
  EXPECT_EQ(m_store->OnCommand(299, nullptr), 0);
  EXPECT_EQ(m_store->CloseCache(), 1);
  EXPECT_EQ(m_store->IsExisted(keys[0]), 0);
  EXPECT_EQ(m_store->OpenCache(), 1);
  // A cleaned store fetches again.
  ASSERT_EQ(Request(keys), 1);
  ASSERT_TRUE(Eventually([&] { return AllStored(keys); }));
}

}  // namespace
