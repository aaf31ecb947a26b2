// The online indoor stores against the map-data server over HTTPS (the demo
// world's buildings: 1001 with floors F1 and F2 packed and 1002 with B1 in
// one block, 1003 with F1 in the next): batches, stored values in
// "IDRDesTempdat.sdb" / "IDRTempdat.sdb", the new-data message; replies fed
// slice by slice into the stores' event callback for the parse rules;
// failures, repeats, time-outs, unsafe ids and records, actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEDataIDRTMP.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRDesTMP.h"
#include "engine/traffic_indoor/indoor/CQVIDRID.h"
#include "engine/traffic_indoor/tests/idr_temp_store_access.h"
#include "engine/traffic_indoor/tests/indoor_world_fixture.h"
#include "tools/datagen/indoor_reply.h"
#include "tools/datagen/indoor_world.h"
#include "tools/datagen/world.h"

namespace {

using namespace indoor_test;  // NOLINT: the fixture's helpers
using _korva_vi::CQVDEDataIDRTMP;
using _korva_vi::CQVDEIDRDesTMP;
using _korva_vi::IDRTempStoreAccess;

// ---- descriptions

class IndoorDescriptionStore : public IndoorWorld {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
  // here before a store is built on a half-made world.
  void SetUp() override {
    IndoorWorld::SetUp();
    if (HasFatalFailure()) return;
    m_store = NewStore(m_tmpRoot);
  }
  // The store was given pointers to the fixture's config, buffer and cache, so the fixture needs a
  // way to end it before it takes those apart.
  void DropStores() override { m_store.reset(); }

  // The folder passed as previous is the one that cleaning clears of old store files; most tests
  // pass the data folder itself. The check is an EXPECT because a fatal assertion cannot be used
  // in a function that returns a value.
  std::unique_ptr<CQVDEIDRDesTMP> NewStore(const std::string& previous) {
    auto store = std::make_unique<CQVDEIDRDesTMP>();
    EXPECT_EQ(
        store->Init(Str(m_tmpRoot), Str(previous), &m_cfg, &m_buffer, &m_cache, 2, 2000, 20971520),
        1);
    return store;
  }

  // Takes the ids as non-const because IsExisted writes the stored version into an id whose value
  // is outdated. Used as the condition to poll after a Request; an empty list counts as present.
  bool AllPresent(CVArray<CQVDBID>& ids) {
    for (int i = 0; i < ids.GetSize(); ++i) {
      if (m_store->IsExisted(ids[i]) != 1) return false;
    }
    return true;
  }

  // Reads the stored bytes without version check or decoding, so looking does not remove a bad
  // value as IsExisted or Query may. Descriptions are keyed by the building id alone.
  std::optional<std::string> Raw(const std::string& building) {
    return IDRTempStoreAccess::Raw(*m_store, CVString(building.c_str()));
  }

  std::unique_ptr<CQVDEIDRDesTMP> m_store;
};

TEST_F(IndoorDescriptionStore, FortyBuildingsGoOutAsThirtyThenTenWithoutBeingAsked) {
  CVArray<CQVDBID> ids;
  std::vector<std::string> names;
  // Sixteen fixed characters and four digits make the 20 digits a requestable id needs; the
  // service knows none of these buildings.
  for (int i = 0; i < 37; ++i) names.push_back("0000000000000090" + std::to_string(1000 + i));
  for (const auto& b : m_world) names.push_back(b.id());
  for (const auto& n : names) ids.Add(DescKey(n));
  ASSERT_EQ(ids.GetSize(), 40);
  ASSERT_EQ(m_store->Request(ids), 1);
  const bool allThere = Eventually([&] { return AllPresent(ids); });
  ASSERT_TRUE(allThere);
  // Each reply brings one message. It is waited for separately, as the values being present does
  // not show that both messages have been delivered.
  ASSERT_TRUE(Eventually([&] { return m_indoor.count.load() >= 2; }));

  const auto asked = Route("indoor-vDesc");
  ASSERT_EQ(asked.size(), 2u);
  std::vector<std::string> all;
  for (const auto& e : asked) {
    EXPECT_TRUE(e.tls);
    const auto c = SplitCommas(Param(e, "c"));
    // One version goes with each building, and 0 stands for a building with nothing stored.
    EXPECT_EQ(SplitCommas(Param(e, "v")), std::vector<std::string>(c.size(), "0"));
    all.insert(all.end(), c.begin(), c.end());
  }
  EXPECT_EQ(SplitCommas(Param(asked[0], "c")).size(), 30u);
  EXPECT_EQ(SplitCommas(Param(asked[1], "c")).size(), 10u);
  // Copied before the reversal, after which names[0] is a building of the world.
  const std::string unknown = names[0];
  std::reverse(names.begin(), names.end());
  EXPECT_EQ(all, names) << "visited from the last to the first";
  EXPECT_TRUE(fs::exists(m_tmpRoot + "IDRDesTempdat.sdb"));

  auto description = m_store->Query(DescKey(m_world[0].id()));
  ASSERT_TRUE(description);
  EXPECT_EQ(Narrow(description->m_strBuildingId), m_world[0].id());
  EXPECT_EQ(description->m_arrFloorNames.GetSize(), 2);
  EXPECT_EQ(description->m_nStamp, 3u);

  // A building the service has no description for is the byte 0x00,
  // present, never decoded and kept.
  EXPECT_EQ(Raw(unknown), std::string(1, '\0'));
  EXPECT_FALSE(m_store->Query(DescKey(unknown)));
  EXPECT_EQ(Raw(unknown), std::string(1, '\0'));
  // The flag stays up until it is cleared, however many replies came in.
  EXPECT_EQ(m_store->IsNewData(), 1);
  m_store->ClearNewData();
  EXPECT_EQ(m_store->IsNewData(), 0);
}

TEST_F(IndoorDescriptionStore, VersionsAreRaisedToTheIndoorVersionAndRefreshedWhenUnchanged) {
  // Works on copies of the keys, so versions learned while polling do not reach the caller's ids.
  // A fatal assertion in here leaves only the lambda, not the test.
  const auto ask = [&](std::vector<CQVDBID> keys) {
    CVArray<CQVDBID> ids;
    for (const CQVDBID& k : keys) ids.Add(k);
    ASSERT_EQ(m_store->Request(ids), 1);
    ASSERT_TRUE(Eventually([&] { return AllPresent(ids); }));
  };
  // Served with stamp 3: stored as 5 under indoor version 5, as 3 under 1.
  SetIndoorVersion(5);
  ask({DescKey(m_world[1].id())});
  // A stored description opens with its stamp and the type 1000, four bytes each. The stamp
  // becomes the larger of the served one and the indoor version: 3 against 5 gives 5, 3 against 1
  // stays 3.
  EXPECT_EQ(Raw(m_world[1].id())->substr(0, 8), Le32(5) + Le32(1000));
  EXPECT_EQ(m_store->Query(DescKey(m_world[1].id()))->m_nStamp, 5u);
  SetIndoorVersion(1);
  ask({DescKey(m_world[0].id())});
  const std::string record = *Raw(m_world[0].id());
  EXPECT_EQ(record.substr(0, 4), Le32(3));
  ask({DescKey(m_world[2].id())});

  // A newer indoor version makes both outdated; the ids learn the stamps
  // they have. The service finds 1001's unchanged (-2): only its stamp is
  // raised; 1002's differs and comes again.
  SetIndoorVersion(7);
  // These two ids must go through IsExisted before they are asked for: the versions it writes into
  // them are what the request sends, and they let the service answer "unchanged".
  CQVDBID first = DescKey(m_world[0].id()), second = DescKey(m_world[1].id());
  EXPECT_EQ(m_store->IsExisted(first), 0);
  EXPECT_EQ(first.version, 3u);
  EXPECT_EQ(m_store->IsExisted(second), 0);
  EXPECT_EQ(second.version, 5u);
  ask({first, second});
  // Only the leading stamp moves from 3 to 7; everything behind it must be the very bytes stored
  // before.
  EXPECT_EQ(*Raw(m_world[0].id()), Le32(7) + record.substr(4));
  EXPECT_EQ(Raw(m_world[1].id())->substr(0, 4), Le32(7));
  const auto asked = Route("indoor-vDesc");
  ASSERT_EQ(asked.size(), 4u);
  // Ids go out from last to first, so the second building's 5 precedes the first one's 3. Index 3
  // is this request, after the three single ones above.
  EXPECT_EQ(Param(asked[3], "v"), "5,3");
}

TEST_F(IndoorDescriptionStore, OnlyTheCurrentRequestsCompleteEntriesAreStored) {
  // With the server's answer held back, the bytes fed by hand are the only ones that can change
  // the store.
  Hold("indoor-vDesc");
  CVArray<CQVDBID> ids;
  for (const auto& b : m_world) ids.Add(DescKey(b.id()));
  ASSERT_EQ(m_store->Request(ids), 1);
  ASSERT_TRUE(Requests(1));
  const unsigned id = IDRTempStoreAccess::RequestId(*m_store);
  dg::IndoorDescription d = m_world[2].description;
  // Set above the indoor version the fixture starts with, so the record counts as current when it
  // is looked up.
  d.stamp = 2;
  // In request order: 1003, 1002, 1001.
  const std::string body =
      Text(dg::indoor_reply_package({Record::of(dg::indoor_description_record(d)),
                                     Record::missing(-1), Record::of(dg::Bytes(5, 1))}));
  // An older request's bytes change nothing.
  Feed(*m_store, body, body.size(), id - 1);
  EXPECT_EQ(m_store->IsExisted(ids[2]), 0);
  // Offset at which the first record ends: the count, three table entries of eight bytes and the
  // record itself.
  const std::size_t first = 4 + 3 * 8 + dg::indoor_description_record(d).size();
  // The callback sees the total fed after each five-byte piece. The missing second entry has no
  // bytes of its own, so it completes at the same offset as the first, and neither may show up a
  // piece earlier.
  Feed(*m_store, body, 5, id, [&](std::size_t fed) {
    EXPECT_EQ(m_store->IsExisted(ids[2]), fed >= first ? 1 : 0) << fed;
    EXPECT_EQ(m_store->IsExisted(ids[1]), fed >= first ? 1 : 0) << fed;
  });
  // A record too short for its head is no description.
  EXPECT_EQ(m_store->IsExisted(ids[0]), 0);
  EXPECT_FALSE(Raw(m_world[0].id()));
}

// Each way a request can end without answering everything frees its
// buildings for the next Request; until then they are in flight.
TEST_F(IndoorDescriptionStore, FailedAndUnfinishedRequestsFreeTheirBuildings) {
  CVArray<CQVDBID> ids;
  ids.Add(DescKey(m_world[0].id()));
  ids.Add(DescKey(m_world[1].id()));
  // Entries follow the list taken below, where the second building comes first. The entry for the
  // first building is missing and takes no bytes.
  const std::string twoRecords = Text(dg::indoor_reply_package(
      {Record::of(dg::indoor_description_record(m_world[1].description)), Record::missing(-1)}));
  // Three entries answer a request for two buildings, so the whole reply is refused.
  const std::string overAnnouncing = Text(
      dg::indoor_reply_package({Record::missing(-1), Record::missing(-1), Record::missing(-1)}));
  struct Case {
    const char* name;
    std::string body;
    unsigned event;
  };
  // An event of 0 means none is sent: passing the size limit has to end the request by itself. The
  // truncated reply loses three bytes of the first record, and the empty entry behind it then lies
  // past the received bytes too, so neither building is answered.
  const std::vector<Case> cases = {
      {"connect failure", "", vm::HTTP_EVT_NET_ERROR},
      {"send failure", "", vm::HTTP_EVT_SEND_ERROR},
      {"receive failure", "", vm::HTTP_EVT_RECV_ERROR},
      {"time-out", "", vm::HTTP_EVT_TIMEOUT},
      {"over-announcing reply", overAnnouncing, vm::HTTP_EVT_COMPLETE},
      {"truncated reply", twoRecords.substr(0, twoRecords.size() - 3), vm::HTTP_EVT_COMPLETE},
      {"no entries", Le32(0), vm::HTTP_EVT_COMPLETE},
      {"reply past 16 MiB", std::string(IDRTempStore::kMaxReceived + 1, '\0'), 0},
  };
  // The request in flight is taken without a transfer, so that only the
  // case's events end it.
  CVArray<CQVDBID> list;
  list.Add(ids[1]);
  list.Add(ids[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the store first, since the previous round ended with both buildings present and they
    // would not be missing now.
    ASSERT_EQ(m_store->OnCommand(661, nullptr, nullptr), 1);
    // Marks the list as in flight and gives back the id that the body and the event must carry to
    // be taken for the current request.
    const unsigned id = IDRTempStoreAccess::Adopt(*m_store, list);
    EXPECT_EQ(m_store->Request(ids), 0) << "in flight";
    if (!c.body.empty()) Feed(*m_store, c.body, c.body.size(), id);
    if (c.event != 0) Event(*m_store, c.event, id);
    EXPECT_EQ(m_store->IsExisted(ids[0]), 0);
    // This one goes to the real server, so its success shows that the ids were freed and that the
    // store still works after the failure.
    ASSERT_EQ(m_store->Request(ids), 1) << "asked again";
    ASSERT_TRUE(Eventually([&] { return AllPresent(ids); }));
  }
  // A failure of an older request leaves the current one in flight.
  const unsigned id = IDRTempStoreAccess::Adopt(*m_store, list);
  Event(*m_store, vm::HTTP_EVT_RECV_ERROR, id - 1);
  EXPECT_EQ(m_store->Request(ids), 0);
}

// The client drops a request queued during a transfer when that transfer
// ends; the store sends it only then.
TEST_F(IndoorDescriptionStore, ARequestMadeDuringATransferGoesOutWhenItEnds) {
  Hold("indoor-vDesc");
  CVArray<CQVDBID> first, second;
  first.Add(DescKey(m_world[0].id()));
  second.Add(DescKey(m_world[1].id()));
  ASSERT_EQ(m_store->Request(first), 1);
  ASSERT_TRUE(Requests(1));
  ASSERT_EQ(m_store->Request(second), 1);
  Settle();
  EXPECT_EQ(Route("indoor-vDesc").size(), 1u) << "waits";
  // Ends the held transfer. Its reply carries the id of the replaced request and is ignored, and
  // the waiting request goes out in its place, which gives the second entry in the route.
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return AllPresent(second); }));
  EXPECT_EQ(m_store->IsExisted(first[0]), 0) << "the replaced request's reply is dropped";
  EXPECT_EQ(Route("indoor-vDesc").size(), 2u);
}

TEST_F(IndoorDescriptionStore, ActionsMeasureCleanAndSaveAndValuesSurviveANewStore) {
  CVArray<CQVDBID> ids;
  for (const auto& b : m_world) ids.Add(DescKey(b.id()));
  ASSERT_EQ(m_store->Request(ids), 1);
  ASSERT_TRUE(Eventually([&] { return AllPresent(ids); }));
  // Saving comes first so that the size measured next can be compared with the file on disk. For
  // this store 660 measures, 661 cleans and 662 saves; the tile store's 650 is answered with 0.
  EXPECT_EQ(m_store->OnCommand(662, nullptr, nullptr), 1);
  EXPECT_GT(m_store->OnCommand(660, nullptr, nullptr), 0);
  EXPECT_EQ(m_store->OnCommand(660, nullptr, nullptr),
            static_cast<int>(fs::file_size(m_tmpRoot + "IDRDesTempdat.sdb")));
  EXPECT_EQ(m_store->OnCommand(650, nullptr, nullptr), 0);

  // Needed although the next line assigns anyway: the assignment would destroy the old store only
  // after the new one had opened the same file.
  m_store.reset();
  m_store = NewStore(m_tmpRoot);
  EXPECT_TRUE(AllPresent(ids)) << "kept on disk";
  EXPECT_TRUE(m_store->Query(ids[0]));

  // Cleaning with the previous folder the data folder keeps the files.
  EXPECT_EQ(m_store->OnCommand(661, nullptr, nullptr), 1);
  EXPECT_EQ(m_store->IsExisted(ids[0]), 0);
  EXPECT_TRUE(fs::exists(m_tmpRoot + "IDRDesTempdat.sdb"));

  // With another previous folder its old store files go, nothing else.
  const std::string previous = (m_dir / "previous").string() + "/";
  fs::create_directories(previous);
  // Holds this store's two file names, one of the tile store and an unrelated one, to show that
  // cleaning picks by name and does not empty the folder.
  for (const char* name : {"IDRDesTempdat.sdb", "IDRDesTempdat.tmp", "IDRTempdat.sdb", "other"}) {
    std::ofstream(previous + name) << "x";
  }
  m_store.reset();
  m_store = NewStore(previous);
  // Puts something in the cache so that a count of 0 after cleaning means it was emptied.
  m_cache.Push(ids[0], std::make_shared<_korva_vi::CQVDEBaseIDRDes>());
  EXPECT_EQ(m_store->OnCommand(661, nullptr, nullptr), 1);
  EXPECT_EQ(m_cache.GetCount(), 0) << "the description cache is emptied";
  EXPECT_FALSE(fs::exists(previous + "IDRDesTempdat.sdb"));
  EXPECT_FALSE(fs::exists(previous + "IDRDesTempdat.tmp"));
  EXPECT_TRUE(fs::exists(previous + "IDRTempdat.sdb"));
  EXPECT_TRUE(fs::exists(previous + "other"));

  // Stored values that are not description records.
  const CVString key(m_world[0].id().c_str());
  // A stamp of 9 is new enough, so the wrong type 999 alone decides.
  ASSERT_TRUE(IDRTempStoreAccess::PutRaw(*m_store, key, Le32(9) + Le32(999)));
  EXPECT_EQ(m_store->IsExisted(ids[0]), 0) << "another type is removed";
  EXPECT_FALSE(IDRTempStoreAccess::Raw(*m_store, key));
  // Now stamp and type are right. IsExisted looks no further than this head and answers 1; only
  // Query tries to decode the rest, fails and removes the value, which frees the building to be
  // asked for again.
  ASSERT_TRUE(IDRTempStoreAccess::PutRaw(*m_store, key, Le32(9) + Le32(1000) + "x"));
  EXPECT_EQ(m_store->IsExisted(ids[0]), 1);
  EXPECT_FALSE(m_store->Query(ids[0])) << "does not decode: removed";
  EXPECT_FALSE(IDRTempStoreAccess::Raw(*m_store, key));
  EXPECT_EQ(m_store->OnCommand(663, nullptr, nullptr), 0);
  EXPECT_EQ(m_store->CloseCache(), 1);
  EXPECT_EQ(m_store->OpenCache(), 1);
}

TEST_F(IndoorDescriptionStore, InitNeedsItsPartsAndUnsafeBuildingIdsAreNeverAsked) {
  CQVDEIDRDesTMP bare;
  // Each call leaves out one thing: the config, the buffer, the cache, then the data folder.
  EXPECT_EQ(bare.Init(Str(m_tmpRoot), Str(m_tmpRoot), nullptr, &m_buffer, &m_cache, 2, 2000, 1), 0);
  EXPECT_EQ(bare.Init(Str(m_tmpRoot), Str(m_tmpRoot), &m_cfg, nullptr, &m_cache, 2, 2000, 1), 0);
  EXPECT_EQ(bare.Init(Str(m_tmpRoot), Str(m_tmpRoot), &m_cfg, &m_buffer, nullptr, 2, 2000, 1), 0);
  EXPECT_EQ(bare.Init(CVString(), Str(m_tmpRoot), &m_cfg, &m_buffer, &m_cache, 2, 2000, 1), 0);

  CVArray<CQVDBID> unsafe;
  // Covers a path, 21 digits, 19 digits, no id, a letter among 20 characters and a comma among 20.
  // The comma would turn one id into two in the request's list.
  for (const char* id : {"../../x", "000000000000000010011", "0000000000000000100", "",
                         "0000000000000000100a", "00000000000000001,01"}) {
    unsafe.Add(DescKey(id));
  }
  // With nothing left to ask for, Request reports 0 and sends nothing. One good id added to the
  // same list is enough for 1, and the bad ones are left out of what is sent.
  EXPECT_EQ(m_store->Request(unsafe), 0);
  unsafe.Add(DescKey(m_world[0].id()));
  ASSERT_EQ(m_store->Request(unsafe), 1);
  ASSERT_TRUE(Eventually([&] { return m_store->IsExisted(unsafe[6]) == 1; }));
  const auto asked = Route("indoor-vDesc");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Param(asked[0], "c"), m_world[0].id());
}

// ---- floor tiles

class IndoorTileStore : public IndoorWorld {
 protected:
  void SetUp() override {
    IndoorWorld::SetUp();
    if (HasFatalFailure()) return;
    m_store = NewStore();
  }
  void DropStores() override { m_store.reset(); }

  // Uses the data folder as the previous one too, so cleaning leaves the files in place.
  std::unique_ptr<CQVDEDataIDRTMP> NewStore() {
    auto store = std::make_unique<CQVDEDataIDRTMP>();
    EXPECT_EQ(
        store->Init(Str(m_tmpRoot), Str(m_tmpRoot), &m_cfg, &m_buffer, &m_cache, 2, 2000, 20971520),
        1);
    return store;
  }

  // The store takes an array of pointers. The array lives only for this call, while the ids stay
  // with the caller.
  int Request(std::vector<CQVDBID>& ids) {
    std::vector<CQVDBID*> pointers;
    for (CQVDBID& id : ids) pointers.push_back(&id);
    return m_store->Request(pointers.data(), static_cast<int>(pointers.size()));
  }

  std::optional<std::string> Raw(const CVString& key) {
    return IDRTempStoreAccess::Raw(*m_store, key);
  }
  // Key of a floor tile's value, and also of the marker stored for a block the service does not
  // have.
  static CVString Cid(const CQVDBID& id) {
    CVString key;
    id.GetIDRCID(key);
    return key;
  }
  // Key of a block's building list. It is separate from the block's tile key, so a block can have
  // a list while IsExisted still answers 0 for it.
  static CVString BlockUnitKey(const CQVDBID& id) {
    CVString key;
    id.GetIDRBlockUnitKey(key);
    return key;
  }
  // Keeps order and repeats, because a building is listed once for each of its floors.
  static std::vector<std::string> Listed(const _korva_vi::CQVDBMap& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.m_arrBuildingIds.GetSize(); ++i) {
      out.push_back(Narrow(list.m_arrBuildingIds[i]));
    }
    return out;
  }
  // A building of the first block with its id and floors replaced.
  dg::IndoorBuilding Building(const std::string& id, std::vector<std::string> floors) const {
    dg::IndoorBuilding b = m_world[0];
    b.description.building_id = id;
    // Cuts the floors down to the number of names or fills up with copies of the first, so each
    // new floor has valid content and differs only in its name.
    b.floors.resize(floors.size(), b.floors[0]);
    for (std::size_t i = 0; i < floors.size(); ++i) b.floors[i].name = floors[i];
    return b;
  }

  std::unique_ptr<CQVDEDataIDRTMP> m_store;
};

TEST_F(IndoorTileStore, AWholeBlockStoresEveryFloorAndListsABuildingOncePerFloor) {
  const dg::IndoorBuilding& b1 = m_world[0];
  const dg::IndoorBuilding& b2 = m_world[1];
  std::vector<CQVDBID> ids{BlockKey(b1)};
  ASSERT_EQ(Request(ids), 1);
  const CVString blockKey = BlockUnitKey(ids[0]);
  // The list is the signal for the whole reply: the floors are checked below without further
  // waiting, so they must be stored by the time it is.
  ASSERT_TRUE(Eventually([&] { return Raw(blockKey).has_value(); }));

  const std::string entry = b1.id() + std::string(2, '\0');
  const std::string list =
      "#" + Le32(1) + Le32(1000) + entry + "|" + entry + "|" + b2.id() + std::string(2, '\0');
  // The head is "#", version and type, 1 + 4 + 4 = 9 bytes. Each entry is a 20-digit id and two
  // zero bytes, and two bars separate the three entries: 9 + 66 + 2 = 77.
  EXPECT_EQ(list.size(), 9u + 3 * 22 + 2);
  EXPECT_EQ(Raw(blockKey), list);
  auto listed = m_store->QueryIDList(ids[0]);
  ASSERT_TRUE(listed);
  EXPECT_EQ(Listed(*listed), (std::vector<std::string>{b1.id(), b1.id(), b2.id()}));

  // The first building's two floors and the second's only one; between them they include packed
  // data, so both ways of decoding are used.
  for (const auto& [b, floor] : {std::pair{&b1, 0}, std::pair{&b1, 1}, std::pair{&b2, 0}}) {
    CQVDBID tile = TileKey(*b, b->id(), b->floors[floor].name);
    SCOPED_TRACE(Narrow(Cid(tile)));
    // The served versions are not below the indoor version, so the records are kept byte for byte.
    EXPECT_EQ(Raw(Cid(tile)), Text(dg::indoor_floor_record(*b, b->floors[floor])));
    EXPECT_EQ(m_store->IsExisted(tile), 1);
    auto entity = m_store->Query(tile);
    ASSERT_TRUE(entity) << "plain and packed floors decode";
    EXPECT_GT(entity->GetSize(), 0);
    EXPECT_TRUE(entity->GetID() == tile);
  }
  // Nothing is stored under the block's own tile key; a block id is no
  // floor tile.
  EXPECT_EQ(m_store->IsExisted(ids[0]), 0);
  EXPECT_FALSE(m_store->Query(ids[0]));
  const auto asked = Route("indoor-vUnit");
  ASSERT_EQ(asked.size(), 1u);
  // A block request has neither building nor floor, yet both places are filled, with kZeros and
  // "0000", so that each id sent has the same three parts.
  EXPECT_EQ(Param(asked[0], "c"), dg::indoor_block_text(b1.block) + "|" + kZeros + "|0000");
  ASSERT_TRUE(Eventually([&] { return m_indoor.count.load() == 1; }));
}

TEST_F(IndoorTileStore, ThreeOneFloorBuildingsGiveThreeValuesAndA77ByteList) {
  Hold("indoor-vUnit");
  std::vector<CQVDBID> ids{BlockKey(m_world[0])};
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Requests(1));
  std::vector<Record> floors;
  std::vector<dg::IndoorBuilding> buildings;
  for (const char* id : {"00000000000000002001", "00000000000000002002", "00000000000000002003"}) {
    buildings.push_back(Building(id, {"L1"}));
    floors.push_back(
        Record::of(dg::indoor_floor_record(buildings.back(), buildings.back().floors[0])));
  }
  // Packages nest: the outer one has an entry for each requested id, and that entry is itself a
  // package with a record for each floor.
  const std::string body =
      Text(dg::indoor_reply_package({Record::of(dg::indoor_reply_package(floors))}));
  Feed(*m_store, body, body.size(), IDRTempStoreAccess::RequestId(*m_store));
  // Three floors again, this time one for each of three buildings: 9 + 3 * 22 + 2.
  EXPECT_EQ(Raw(BlockUnitKey(ids[0]))->size(), 77u);
  for (const auto& b : buildings) {
    CQVDBID tile = TileKey(b, b.id(), "L1");
    EXPECT_EQ(m_store->IsExisted(tile), 1) << b.id();
  }
  EXPECT_EQ(Listed(*m_store->QueryIDList(ids[0])),
            (std::vector<std::string>{buildings[0].id(), buildings[1].id(), buildings[2].id()}));
}

TEST_F(IndoorTileStore, OneBuildingsReplyStoresItsFloorsButNoList) {
  const dg::IndoorBuilding& b3 = m_world[2];
  // An id that names its building gets only part of the block. A list made from it would pass for
  // the whole block, so none is stored.
  std::vector<CQVDBID> ids{TileKey(b3, b3.id(), "F1")};
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Eventually([&] { return m_store->IsExisted(ids[0]) == 1; }));
  EXPECT_TRUE(m_store->Query(ids[0]));
  EXPECT_FALSE(Raw(BlockUnitKey(ids[0])));
  EXPECT_FALSE(m_store->QueryIDList(ids[0]));

  // Outdated: the id learns the version, the service answers -2 and the
  // stored version is raised.
  SetIndoorVersion(4);
  // Probes with a copy, which learns version 2 and passes it on to the new request, while ids[0]
  // keeps the version it had.
  CQVDBID stale = ids[0];
  EXPECT_EQ(m_store->IsExisted(stale), 0);
  EXPECT_EQ(stale.version, 2u);
  std::vector<CQVDBID> again{stale};
  ASSERT_EQ(Request(again), 1);
  ASSERT_TRUE(Eventually([&] { return m_store->IsExisted(ids[0]) == 1; }));
  EXPECT_EQ(Raw(Cid(ids[0]))->substr(0, 4), Le32(4));
  // The version sent is the stored one; without it the service could not answer that nothing has
  // changed.
  EXPECT_EQ(Param(Route("indoor-vUnit").back(), "v"), "2");
}

TEST_F(IndoorTileStore, AReplyInFiveBytePiecesStoresEachEntryAsSoonAsItIsComplete) {
  SetIndoorVersion(6);
  const dg::IndoorBuilding& b3 = m_world[2];
  // A block next to the third building's, which the service has nothing for. It stands first in
  // the request and is therefore answered last.
  CQVDBID unknown = BlockKey(b3);
  unknown.block4 += 1;
  std::vector<CQVDBID> ids{unknown, TileKey(b3, b3.id(), "F1"), BlockKey(m_world[0])};
  Hold("indoor-vUnit");
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Requests(1));
  const unsigned id = IDRTempStoreAccess::RequestId(*m_store);
  // In request order (last to first): the block, 1003's floor, the
  // unknown block.
  std::vector<Record> block;
  for (int i : {0, 1}) {
    for (const auto& f : m_world[i].floors)
      block.push_back(Record::of(dg::indoor_floor_record(m_world[i], f)));
  }
  const dg::Bytes blockEntry = dg::indoor_reply_package(block);
  const dg::Bytes b3Entry =
      dg::indoor_reply_package({Record::of(dg::indoor_floor_record(b3, b3.floors[0]))});
  // A missing block is not a negative length in the outer table but a nested package whose only
  // record is -1. It has 4 + 8 = 12 bytes, so it completes only with the last byte of the body.
  const dg::Bytes none = dg::indoor_reply_package({Record::missing(-1)});
  const std::string body = Text(
      dg::indoor_reply_package({Record::of(blockEntry), Record::of(b3Entry), Record::of(none)}));
  // Offsets at which the first two outer entries end. A floor must not appear before its whole
  // outer entry is in, even if its own record is already complete.
  const std::size_t blockEnd = 4 + 3 * 8 + blockEntry.size();
  const std::size_t b3End = blockEnd + b3Entry.size();
  CQVDBID firstFloor = TileKey(m_world[0], m_world[0].id(), "F1");
  Feed(*m_store, body, 5, id, [&](std::size_t fed) {
    EXPECT_EQ(m_store->IsExisted(firstFloor), fed >= blockEnd ? 1 : 0) << fed;
    EXPECT_EQ(m_store->IsExisted(ids[1]), fed >= b3End ? 1 : 0) << fed;
    EXPECT_EQ(m_store->IsExisted(ids[0]), fed >= body.size() ? 1 : 0) << fed;
  });
  // The missing block's marker is "#" and the version.
  EXPECT_EQ(Raw(Cid(ids[0])), "#" + Le32(6));
  EXPECT_FALSE(m_store->Query(ids[0]));
  // Versions were raised (the world's are 3 and 2).
  EXPECT_EQ(Raw(Cid(ids[1]))->substr(0, 4), Le32(6));
  SetIndoorVersion(7);
  EXPECT_EQ(m_store->IsExisted(ids[0]), 0) << "an outdated marker";
  // One message for the reply.
  ASSERT_TRUE(Eventually([&] { return m_indoor.count.load() >= 1; }));
  Settle();
  // Three entries in many pieces still make one message; the pause before gives a surplus one time
  // to arrive.
  EXPECT_EQ(m_indoor.count.load(), 1);
  EXPECT_EQ(m_store->IsNewData(), 1);
}

TEST_F(IndoorTileStore, StoredValuesAreCheckedBeforeTheyAreRead) {
  const dg::IndoorBuilding& b1 = m_world[0];
  CQVDBID plain = TileKey(b1, b1.id(), "F1");
  CQVDBID packed = TileKey(b1, b1.id(), "F2");
  const std::string goodPlain = Text(dg::indoor_floor_record(b1, b1.floors[0]));
  const std::string goodPacked = Text(dg::indoor_floor_record(b1, b1.floors[1]));
  ASSERT_EQ(goodPacked.substr(0, 4), Le32(3));
  // The sizes before and after packing lie at bytes 32 and 36, and the data starts at byte 40. The
  // cases below patch these places.
  const std::uint32_t dataSize = U32At(goodPacked, 32);
  const std::uint32_t packedSize = U32At(goodPacked, 36);
  ASSERT_GT(packedSize, 0u);
  // Overwrites in place on a copy, so the length stays the same and a case differs from the good
  // record only in the patched field.
  const auto with = [](std::string v, std::size_t at, const std::string& bytes) {
    v.replace(at, bytes.size(), bytes);
    return v;
  };
  struct Case {
    const char* name;
    CQVDBID* id;
    std::string value;
    int existed;
    bool decoded;
    bool kept;  // after Query
  };
  std::string undecodable = goodPlain;
  // Damages the first byte of the data and leaves the head intact, so the value passes IsExisted
  // and fails only when decoded.
  undecodable[40] = static_cast<char>(0xFF);
  std::string uninflatable = goodPacked;
  std::fill(uninflatable.begin() + 40, uninflatable.end(), 'Z');
  // IsExisted judges the head alone: sizes, type and version. A value it rejects is left in place
  // by Query, while one with a good head whose data cannot be inflated or decoded is removed. A
  // marker is neither: it exists, gives no tile and stays.
  const std::vector<Case> cases = {
      {"plain", &plain, goodPlain, 1, true, true},
      {"packed", &packed, goodPacked, 1, true, true},
      {"packed size equals data size", &packed, with(goodPacked, 36, Le32(dataSize)), 0, false,
       true},
      {"zero data size", &plain, with(goodPlain, 32, Le32(0)), 0, false, true},
      {"data past the value", &plain, goodPlain.substr(0, goodPlain.size() - 1), 0, false, true},
      {"data size above 16 MiB", &packed, with(goodPacked, 32, Le32((16u << 20) + 1)), 0, false,
       true},
      {"39 bytes", &plain, goodPlain.substr(0, 39), 0, false, true},
      {"does not inflate", &packed, uninflatable, 1, false, false},
      {"does not decode", &plain, undecodable, 1, false, false},
      {"another type", &plain, with(goodPlain, 4, Le32(999)), 0, false, true},
      {"current marker", &plain, "#" + Le32(1), 1, false, true},
      {"outdated marker", &plain, "#" + Le32(0), 0, false, true},
      {"marker too short", &plain, "#" + Le32(1).substr(0, 3), 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CVString key = Cid(*c.id);
    ASSERT_TRUE(IDRTempStoreAccess::PutRaw(*m_store, key, c.value));
    CQVDBID probe = *c.id;
    EXPECT_EQ(m_store->IsExisted(probe), c.existed);
    // Stored again so that Query meets the value as written, whatever the check before did to it.
    ASSERT_TRUE(IDRTempStoreAccess::PutRaw(*m_store, key, c.value));
    EXPECT_EQ(static_cast<bool>(m_store->Query(*c.id)), c.decoded);
    EXPECT_EQ(Raw(key).has_value(), c.kept);
  }
  // An outdated floor tile gives the id its version.
  SetIndoorVersion(5);
  CQVDBID stale = plain;
  ASSERT_TRUE(IDRTempStoreAccess::PutRaw(*m_store, Cid(plain), goodPlain));
  EXPECT_EQ(m_store->IsExisted(stale), 0);
  EXPECT_EQ(stale.version, 3u);
}

TEST_F(IndoorTileStore, BuildingListsOfDigitsOnlyAreRead) {
  CQVDBID block = BlockKey(m_world[0]);
  const CVString key = BlockUnitKey(block);
  const std::string head = "#" + Le32(1) + Le32(1000);
  const std::string a = "00000000000000001001" + std::string(2, '\0');
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> listed;
    bool read;
  };
  // An empty entry passes because the digit check accepts an empty text. One entry with a letter
  // makes the whole list unreadable, even with a good entry before it. The version must reach the
  // indoor version, 1 here, so 0 is outdated.
  const std::vector<Case> cases = {
      {"two", head + a + "|" + a, {a.substr(0, 20), a.substr(0, 20)}, true},
      {"empty entry passes", head + "|" + a, {"", a.substr(0, 20)}, true},
      {"empty list", head, {}, true},
      {"a letter", head + a + "|0000000000000000100x" + std::string(2, '\0'), {}, false},
      {"not a list", "$" + Le32(1) + Le32(1000) + a, {}, false},
      {"another type", "#" + Le32(1) + Le32(7) + a, {}, false},
      {"outdated", "#" + Le32(0) + Le32(1000) + a, {}, false},
      {"short head", "#" + Le32(1), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(IDRTempStoreAccess::PutRaw(*m_store, key, c.value));
    auto list = m_store->QueryIDList(block);
    ASSERT_EQ(static_cast<bool>(list), c.read);
    if (list) {
      EXPECT_EQ(Listed(*list), c.listed);
    }
  }
  EXPECT_EQ(CQVDEDataIDRTMP::isValidBuildingId(CVString("")), 1);
  EXPECT_EQ(CQVDEDataIDRTMP::isValidBuildingId(CVString("12a")), 0);
}

TEST_F(IndoorTileStore, UnsafeIdsAreNeverAskedAndUnsafeRecordsNeverStored) {
  const dg::IndoorBuilding& b1 = m_world[0];
  // Each id breaks one rule: a comma in the floor, a 21st digit, a path for a building, a space
  // and a bar in the floor. All are dropped, so no request is sent.
  std::vector<CQVDBID> unsafe{TileKey(b1, b1.id(), "1,2"), TileKey(b1, b1.id() + "1", "F1"),
                              TileKey(b1, "../../x", "F1"), TileKey(b1, b1.id(), "F 1"),
                              TileKey(b1, b1.id(), "F1|2")};
  EXPECT_EQ(Request(unsafe), 0);
  EXPECT_TRUE(Route("indoor-vUnit").empty());

  Hold("indoor-vUnit");
  std::vector<CQVDBID> ids{BlockKey(b1)};
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Requests(1));
  const dg::IndoorBuilding escape = Building("../../x", {"F1"});
  const dg::IndoorBuilding comma = Building("00000000000000002001", {"1,2"});
  const dg::IndoorBuilding good = Building("00000000000000002002", {"G"});
  // One outer entry with three floor records, of which only the last may be stored. The two bad
  // ones must not stop it from being read.
  const std::string body = Text(dg::indoor_reply_package({Record::of(
      dg::indoor_reply_package({Record::of(dg::indoor_floor_record(escape, escape.floors[0])),
                                Record::of(dg::indoor_floor_record(comma, comma.floors[0])),
                                Record::of(dg::indoor_floor_record(good, good.floors[0]))}))}));
  Feed(*m_store, body, body.size(), IDRTempStoreAccess::RequestId(*m_store));
  CQVDBID goodTile = TileKey(good, good.id(), "G");
  EXPECT_EQ(m_store->IsExisted(goodTile), 1);
  CQVDBID escaped = TileKey(b1, "../../x", "F1");
  EXPECT_FALSE(Raw(Cid(escaped)));
  CQVDBID commaTile = TileKey(comma, comma.id(), "1,2");
  EXPECT_FALSE(Raw(Cid(commaTile)));
  // The list names only buildings whose records were stored, so a refused id does not get in by
  // this way either.
  EXPECT_EQ(Listed(*m_store->QueryIDList(ids[0])), std::vector<std::string>{good.id()});
}

TEST_F(IndoorTileStore, AHeldReplyTimesOutOnTheTickSourceAndTheTilesAreAskedAgain) {
  std::vector<CQVDBID> ids{TileKey(m_world[2], m_world[2].id(), "F1")};
  Hold("indoor-vUnit");
  // Time now moves only when the test advances it. It is installed before the request so that all
  // attempts are timed by it.
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  ASSERT_EQ(Request(ids), 1);
  EXPECT_EQ(Request(ids), 0) << "in flight";
  // The client tries three times, each held, before it reports the time-out.
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(Requests(attempt));
    // Set before the clock moves, so that the retry brought on by the time-out is held as well and
    // not answered.
    if (attempt < 3) Hold("indoor-vUnit");
    EXPECT_EQ(Request(ids), 0) << "still in flight at attempt " << attempt;
    data_test::SteppedTicks::Get()->Advance(IDRTempStore::kTimeOutMs + 1000);
  }
  bool askedAgain = false;
  // The time-out reaches the store on another thread, so this polls for up to about ten seconds.
  // The call that returns 1 is already the new request, hence the loop stops right there.
  for (int step = 0; step < 1000 && !askedAgain; ++step) {
    askedAgain = Request(ids) == 1;
    if (!askedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Put back before the fatal assertion below, which could otherwise leave the stepped clock to
  // later tests.
  _korva_vi::VSetTickSource(nullptr);
  EXPECT_TRUE(askedAgain);
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return m_store->IsExisted(ids[0]) == 1; }));
}

// 1008 repeats a request once; a second one, or one for a follow-up
// batch, repeats nothing and frees the ids.
TEST_F(IndoorTileStore, ARangeEventRepeatsTheRequestOncePerRequest) {
  // 40 blocks next to the world's, which the service knows nothing of.
  std::vector<CQVDBID> ids;
  for (int i = 0; i < 40; ++i) {
    CQVDBID key = BlockKey(m_world[0]);
    // Ten blocks share each block2, so all 40 keys differ: i = 23 gives block2 + 3 and block4 = 3.
    key.block2 += 1 + static_cast<std::uint32_t>(i / 10);
    key.block4 = static_cast<std::uint32_t>(i % 10);
    ids.push_back(key);
  }
  mds::Control hold, pass;
  hold.hold = true;
  // The request, its repeat, then the follow-up batch (and all later) held.
  m_server->set_controls("indoor-vUnit", {hold, pass, hold});
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Requests(1));
  const unsigned id = IDRTempStoreAccess::RequestId(*m_store);
  Event(*m_store, vm::HTTP_EVT_RANGE_UNSUPPORTED, id);
  // The repeat is answered (30 entries) and the first 10 go out.
  ASSERT_TRUE(Requests(3));
  // Ids are taken from last to first, so the first batch holds 39 down to 10 and the follow-up 9
  // down to 0.
  ASSERT_TRUE(Eventually([&] { return m_store->IsExisted(ids[39]) == 1; }));
  const unsigned followUp = IDRTempStoreAccess::RequestId(*m_store);
  // The repeat kept its request's id; only the next batch took a new one. An event for the
  // follow-up has to carry that new id to count.
  EXPECT_EQ(followUp, id + 1);
  const auto asked = Route("indoor-vUnit");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(Param(asked[0], "c"), Param(asked[1], "c")) << "a repeat";
  EXPECT_EQ(SplitCommas(Param(asked[2], "c")).size(), 10u);
  Event(*m_store, vm::HTTP_EVT_RANGE_UNSUPPORTED, followUp);
  Settle();
  EXPECT_EQ(Route("indoor-vUnit").size(), 3u) << "the follow-up was not repeated";
  // Exactly the ten blocks of the follow-up. Request would refuse them if they were still in
  // flight.
  std::vector<CQVDBID> rest(ids.begin(), ids.begin() + 10);
  ASSERT_EQ(Request(rest), 1) << "the follow-up's blocks are free";
  ASSERT_TRUE(Requests(4));
}

TEST_F(IndoorTileStore, ActionsCachesAndMessagesPerReply) {
  std::vector<CQVDBID> ids{BlockKey(m_world[0])};
  ASSERT_EQ(Request(ids), 1);
  // The block was requested, not this floor; finding the floor present shows that the reply was
  // taken apart.
  CQVDBID tile = TileKey(m_world[0], m_world[0].id(), "F2");
  ASSERT_TRUE(Eventually([&] { return m_store->IsExisted(tile) == 1; }));
  // A second reply, a second message.
  std::vector<CQVDBID> other{TileKey(m_world[2], m_world[2].id(), "F1")};
  ASSERT_EQ(Request(other), 1);
  ASSERT_TRUE(Eventually([&] { return m_indoor.count.load() >= 2; }));
  Settle();
  EXPECT_EQ(m_indoor.count.load(), 2);

  // The same three actions under this store's own numbers: 650 measures, 651 cleans and 652 saves.
  // Saving comes before the measurement here too, and the description store's 660 gives 0.
  EXPECT_EQ(m_store->OnCommand(652, nullptr, nullptr), 1);
  EXPECT_EQ(m_store->OnCommand(650, nullptr, nullptr),
            static_cast<int>(fs::file_size(m_tmpRoot + "IDRTempdat.sdb")));
  EXPECT_EQ(m_store->OnCommand(660, nullptr, nullptr), 0);
  EXPECT_EQ(m_store->CloseCache(), 1);
  // A closed store answers as if it were empty, but the values are still there once it is opened
  // again.
  EXPECT_EQ(m_store->IsExisted(tile), 0);
  EXPECT_EQ(m_store->OpenCache(), 1);
  EXPECT_EQ(m_store->IsExisted(tile), 1);

  m_store.reset();
  m_store = NewStore();
  EXPECT_EQ(m_store->IsExisted(tile), 1) << "kept on disk";
  EXPECT_TRUE(m_store->QueryIDList(ids[0]));

  // Gives the cleaning something to remove from the memory cache; otherwise a count of 0 would
  // prove nothing.
  m_cache.Push(tile, std::make_shared<_korva_vi::CQVDBEntiy>());
  EXPECT_EQ(m_store->OnCommand(651, nullptr, nullptr), 1);
  EXPECT_EQ(m_cache.GetCount(), 0);
  EXPECT_EQ(m_store->IsExisted(tile), 0);
  EXPECT_FALSE(m_store->QueryIDList(ids[0]));
  // The values are gone but the file stays, because the previous folder is the data folder.
  EXPECT_TRUE(fs::exists(m_tmpRoot + "IDRTempdat.sdb"));
}

}  // namespace
