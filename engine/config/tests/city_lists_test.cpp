// The small city lists beside the directory: hot cities, operation and
// travel switches, heat-map cities, the Wi-Fi log, indoor areas and offline
// traffic, over files written by tools/datagen.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/config/CQVDCHEMCfg.h"
#include "engine/config/CQVDCHotcity.h"
#include "engine/config/CQVDCIDRCfg.h"
#include "engine/config/CQVDCOperation.h"
#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/config/CQVDCTravel.h"
#include "engine/config/CQVDCWifilog.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/system/CVFile.h"
#include "tools/datagen/config_files.h"

using namespace _korva_vi;
namespace dg = korva::datagen;

namespace config_test {
namespace {

using CityLists = ConfigFiles;

// 3000 is the highest format version that loads. With 3001 Init returns 0 and leaves the list
// empty, yet fver holds 3001, so the version read from a refused file stays visible.
TEST_F(CityLists, HotCitiesAcceptFormatVersionsUpTo3000) {
  dg::DirectoryCity city;
  city.id = 131;
  city.name = "北京";
  city.pinyin = "beijing";
  for (const int fver : {3000, 3001}) {
    Write("DVHotcity.cfg", *dg::directory_file({city}, fver, 5));
    CQVDCHotcity hot;
    EXPECT_EQ(hot.Init(Dir()), fver == 3000 ? 1 : 0);
    EXPECT_EQ(hot.fver, fver);
    ASSERT_EQ(hot.GetData()->GetSize(), fver == 3000 ? 1 : 0);
    if (fver == 3000) {
      EXPECT_EQ((*hot.GetData())[0].name, W(u"北京"));
    }
  }
}

// The 30 in the file counts minutes: 30 x 60 gives the 1800 seconds expected below. Release puts
// the default of 600 minutes back, which is 36000 seconds.
TEST_F(CityLists, OperationListNeedsADeadtimeAndRefreshesEveryTenHoursByDefault) {
  Write("DVOperation.cfg", dg::operation_file({{131, 1}}, 2, 30));
  CQVDCOperation operation;
  // An empty folder is refused even though a good file has just been written to the test folder.
  EXPECT_EQ(operation.Init(CVString()), 0);
  EXPECT_EQ(operation.Init(Dir()), 1);
  EXPECT_EQ(operation.GetRefreshInterval(), 1800u);
  EXPECT_EQ(operation.IsHaveOperationEvent(131), 1);
  operation.Release();
  EXPECT_EQ(operation.GetRefreshInterval(), 36000u);

  // The city record itself is complete; only "deadtime" is absent, and that alone refuses the
  // whole list.
  std::string noDeadtime = R"({"result":{"error":0},"content":{"fver":1,"dver":2,)"
                           R"("citys":[{"id":131,"open":1}]}})";
  Write("DVOperation.cfg", noDeadtime);
  EXPECT_EQ(operation.Init(Dir()), 0);
  EXPECT_EQ(operation.records.GetSize(), 0);
  EXPECT_EQ(operation.refreshMinutes, 600);
  EXPECT_EQ(operation.fver, 1);  // read before the failure
}

// Two failed updates end differently for the download. A reply with a negative error is deleted,
// while a reply without "result" stays on disk; in both cases Update returns 0 and the loaded
// cities remain in force.
TEST_F(CityLists, ANegativeErrorDeletesTheDownloadAndKeepsTheList) {
  const dg::Bytes live = dg::operation_file({{131, 1}}, 2, 30);
  Write("DVOperation.cfg", live);
  CQVDCOperation operation;
  ASSERT_EQ(operation.Init(Dir()), 1);
  // The download names city 289 where the live list names 131, so the two queries after Update
  // show which list is in memory.
  Write("DVOperation.cfg_svc", dg::operation_file({{289, 1}}, 3, 30, -1));
  EXPECT_EQ(operation.Update(), 0);
  EXPECT_FALSE(Exists("DVOperation.cfg_svc"));
  EXPECT_EQ(Read("DVOperation.cfg"), std::string(live.begin(), live.end()));
  EXPECT_EQ(operation.IsHaveOperationEvent(131), 1);
  EXPECT_EQ(operation.IsHaveOperationEvent(289), 0);
  // A reply without "result" is kept.
  Write("DVOperation.cfg_svc", std::string(R"({"content":{"fver":1}})"));
  EXPECT_EQ(operation.Update(), 0);
  EXPECT_TRUE(Exists("DVOperation.cfg_svc"));
}

// The same pair of records runs in both orders, so a lookup that trusted only the first or only
// the last record of city 289 would fail one round.
TEST_F(CityLists, ACityIsOnWhenAnyOfItsRecordsIsOpen) {
  for (const auto& order : {std::vector<dg::IdValue>{{289, 0}, {289, 1}},
                            std::vector<dg::IdValue>{{289, 1}, {289, 0}}}) {
    Write("DVTravel.cfg", dg::travel_file(order, 2, 9));
    CQVDCTravel travel;
    ASSERT_EQ(travel.Init(Dir()), 1);
    EXPECT_EQ(travel.travelDataVersion, 9);
    EXPECT_EQ(travel.IsHaveTravel(289), 1);
    EXPECT_EQ(travel.IsHaveTravel(131), 0);
    travel.Release();
    // Release leaves the travel data version at 9, unlike the refresh interval of the operation
    // list, which goes back to its default.
    EXPECT_EQ(travel.travelDataVersion, 9);
  }
}

// A query matches when any one of the three tests holds. The cases below start from a bundle that
// fails all of them and then change a single condition.
TEST_F(CityLists, HeatMapQueriesMatchByCodeNameOrStrictOverlap) {
  Write("DVHotMap.cfg", dg::heat_map_city_file(
                            {{0, "零", {0, 0, 10, 10}}, {131, "北京", {100, 100, 200, 200}}}, 4));
  CQVDCHEMCfg heat;
  ASSERT_EQ(heat.Init(Dir(), nullptr, 0), 1);
  EXPECT_EQ(heat.ver, 4);
  ASSERT_EQ(heat.records.GetSize(), 2);
  EXPECT_EQ(heat.records[1].name, W(u"北京"));

  // Each query gets a fresh bundle, so no key set by one case reaches the next.
  const auto query = [&](auto fill) {
    CVBundle bundle;
    fill(bundle);
    return heat.Query(&bundle);
  };
  // Matches neither city: 7 is no id in the list, no name is given, and the square from 500 to 600
  // lies beyond both cities' bounds. The top is the larger number, as y grows upwards here.
  const auto away = [](CVBundle& b) {
    b.SetInt(CVString("code"), 7);
    b.SetInt(CVString("left"), 500);
    b.SetInt(CVString("right"), 600);
    b.SetInt(CVString("top"), 600);
    b.SetInt(CVString("bottom"), 500);
  };
  EXPECT_EQ(heat.Query(nullptr), 0);
  // No "code" reads as 0, which is the first city's id.
  EXPECT_EQ(query([](CVBundle&) {}), 1);
  EXPECT_EQ(query(away), 0);
  EXPECT_EQ(query([&](CVBundle& b) {
              away(b);
              b.SetInt(CVString("code"), 131);
            }),
            1);
  EXPECT_EQ(query([&](CVBundle& b) {
              away(b);
              b.SetString(CVString("name"), W(u"北京"));
            }),
            1);
  // An empty name matches no city, so it leaves the answer to the code and the bounds.
  EXPECT_EQ(query([&](CVBundle& b) {
              away(b);
              b.SetString(CVString("name"), CVString());
            }),
            0);
  // Touching the second city's left edge; then overlapping it.
  EXPECT_EQ(query([&](CVBundle& b) {
              // The rectangle's right edge, 100, equals the city's left edge, and its span from
              // 120 to 150 lies inside the city's 100 to 200. Only the horizontal edge decides,
              // and equality is not overlap.
              away(b);
              b.SetInt(CVString("left"), 50);
              b.SetInt(CVString("right"), 100);
              b.SetInt(CVString("top"), 150);
              b.SetInt(CVString("bottom"), 120);
            }),
            0);
  // One unit further right, 101 against 100, is enough to overlap.
  EXPECT_EQ(query([&](CVBundle& b) {
              away(b);
              b.SetInt(CVString("left"), 50);
              b.SetInt(CVString("right"), 101);
              b.SetInt(CVString("top"), 150);
              b.SetInt(CVString("bottom"), 120);
            }),
            1);
}

TEST_F(CityLists, HeatMapTextFromTheEngineIsLoadedAndStoredAsGiven) {
  CQVDCHEMCfg heat;
  ASSERT_EQ(heat.Init(Dir(), nullptr, 0), 1);  // no file yet
  const dg::Bytes list = dg::heat_map_city_file({{289, "上海", {0, 0, 5, 5}}}, 6);
  const std::string text(list.begin(), list.end());
  // The folder argument is empty here, yet the text is stored as DVHotMap.cfg in the test folder,
  // so the object goes on using the folder from the first Init.
  EXPECT_EQ(heat.Init(CVString(), text.data(), static_cast<int>(text.size())), 1);
  EXPECT_EQ(heat.ver, 6);
  ASSERT_EQ(heat.records.GetSize(), 1);
  EXPECT_EQ(heat.records[0].name, W(u"上海"));
  EXPECT_EQ(Read("DVHotMap.cfg"), text);

  // A list without "cities" keeps the records and the file, but its "ver".
  const std::string broken = R"({"ver":8})";
  EXPECT_EQ(heat.Init(CVString(), broken.data(), static_cast<int>(broken.size())), 0);
  EXPECT_EQ(heat.ver, 8);
  EXPECT_EQ(heat.records.GetSize(), 1);
  EXPECT_EQ(Read("DVHotMap.cfg"), text);

  unsigned char* image = static_cast<unsigned char*>(CVMem::Allocate(4, __FILE__, __LINE__));
  // A null image is refused even with a size of 4. After the real one is attached, Release clears
  // the image flag but keeps the city records.
  EXPECT_EQ(heat.AttachDefaultImage(nullptr, 4), 0);
  EXPECT_EQ(heat.AttachDefaultImage(image, 4), 1);
  EXPECT_EQ(heat.hasDefaultImage, 1);
  heat.Release();
  EXPECT_EQ(heat.hasDefaultImage, 0);
  EXPECT_EQ(heat.records.GetSize(), 1);
}

TEST_F(CityLists, WifiLogAddsNewCitiesOnceAndMovesUpFromItsOldPlace) {
  // The older place is the offline-data folder itself.
  Write("h/DVWifilog.cfg", dg::wifilog_file({7}));
  CQVDCWifilog wifi;
  // Init is given the offline-data folder, while the live file belongs one level above it. The
  // file in the older place is read and no longer exists there afterwards.
  ASSERT_EQ(wifi.Init(Dir() + "h/"), 1);
  EXPECT_FALSE(Exists("h/DVWifilog.cfg"));
  ASSERT_EQ(wifi.records.GetSize(), 1);
  EXPECT_EQ(wifi.records[0].cityId, 7);

  EXPECT_EQ(wifi.RemoveAll(), 1);
  // Add returns the new number of records when it adds something, 1 and then 2, and 0 when the
  // city is already known.
  EXPECT_EQ(wifi.Add({131}), 1);
  EXPECT_EQ(wifi.Add({289}), 2);
  const dg::Bytes expected = dg::wifilog_file({131, 289});
  EXPECT_EQ(Read("DVWifilog.cfg"), std::string(expected.begin(), expected.end()));
  // Deleting the file makes a write visible: if adding the known city 131 saved the list again,
  // the file would be back.
  fs::remove(Path("DVWifilog.cfg"));
  EXPECT_EQ(wifi.Add({131}), 0);
  EXPECT_FALSE(Exists("DVWifilog.cfg"));  // not written again

  // Object roots count too, and every child with an "i" adds a record.
  Write("DVWifilog.cfg", std::string(R"({"a":{"i":5},"b":{"j":1},"c":{"i":"x"}})"));
  ASSERT_EQ(wifi.Init(Dir() + "h/"), 1);
  // "a" and "c" count and "b" does not. The text in "c" is no number, but the presence of "i" is
  // what matters.
  EXPECT_EQ(wifi.records.GetSize(), 2);
}

// Loading only reports the unparsable file; the first save moves it away. The name ".damaged" is
// already taken by older content, so the file must go to ".damaged.2" and leave that content
// alone.
TEST_F(CityLists, AnUnparsableWifiLogIsSetAsideBeforeTheNextWrite) {
  const std::string damaged = "[{\"i\":1},";
  Write("DVWifilog.cfg", damaged);
  Write("DVWifilog.cfg.damaged", std::string("earlier"));
  CQVDCWifilog wifi;
  EXPECT_EQ(wifi.Init(Dir() + "h/"), 0);
  EXPECT_EQ(wifi.records.GetSize(), 0);
  EXPECT_EQ(Read("DVWifilog.cfg"), damaged);  // kept until a write
  EXPECT_EQ(wifi.Add({131}), 1);
  EXPECT_EQ(Read("DVWifilog.cfg.damaged"), "earlier");
  EXPECT_EQ(Read("DVWifilog.cfg.damaged.2"), damaged);
  const dg::Bytes expected = dg::wifilog_file({131});
  EXPECT_EQ(Read("DVWifilog.cfg"), std::string(expected.begin(), expected.end()));
  // The file now on disk was written by the previous Add and parses, so this save overwrites it
  // without setting another copy aside.
  EXPECT_EQ(wifi.Add({289}), 2);
  EXPECT_FALSE(Exists("DVWifilog.cfg.damaged.3"));
}

// Indoor levels run from 17 to 22 inclusive; 16 and 23 test the first level outside each end.
TEST_F(CityLists, IndoorAreasAnswerOnlyAtIndoorLevels) {
  Write(
      "DVIndoor.cfg",
      dg::indoor_file({{5, "Mall", {0, 0, 100, 100}}, {6, "Tower mall", {200, 200, 300, 300}}}, 3));
  CQVDCIDRCfg indoor;
  ASSERT_EQ(indoor.Init(Dir()), 1);
  EXPECT_EQ(indoor.fver, 1000);
  EXPECT_EQ(indoor.dver, 3);
  // The arguments are left, top, right, bottom. "touching" starts at 100, exactly where the first
  // area ends, and a shared edge does not count as overlap.
  const CVRect inside(10, 90, 90, 10), touching(100, 90, 150, 10);
  EXPECT_EQ(indoor.IsHasIDR(16, &inside), 0);
  EXPECT_EQ(indoor.IsHasIDR(17, &inside), 1);
  EXPECT_EQ(indoor.IsHasIDR(22, &inside), 1);
  EXPECT_EQ(indoor.IsHasIDR(23, &inside), 0);
  EXPECT_EQ(indoor.IsHasIDR(17, &touching), 0);
  EXPECT_EQ(indoor.IsHasIDR(17, nullptr), 0);
  ASSERT_NE(indoor.GetAt(6), nullptr);
  // Both lookups return the same stored record, not a copy. The name must match exactly, so "mall"
  // finds nothing.
  EXPECT_EQ(indoor.GetAt(CVString("Mall")), indoor.GetAt(5));
  EXPECT_EQ(indoor.GetAt(CVString("mall")), nullptr);

  // The text is lower-cased, the names are not: "Mall" is not found by "MALL".
  CVArray<CQVDCIDRCfgRecord>* found = indoor.Find(CVString("MALL"));
  // "MALL" becomes "mall", which occurs in "Tower mall" but not in "Mall", so area 6 is the single
  // result.
  ASSERT_EQ(found->GetSize(), 1);
  EXPECT_EQ((*found)[0].id, 6);
  // The rename makes remembered results visible. The next search is for "mall" again once
  // lower-cased, so it returns the one earlier hit although no name contains the text any more.
  indoor.areas[1].name = CVString("renamed");
  EXPECT_EQ(indoor.Find(CVString("mall"))->GetSize(), 1);  // the previous results
  // Empty text finds both areas and also replaces the remembered search, which is why the "mall"
  // search after it runs anew and finds none.
  EXPECT_EQ(indoor.Find(CVString())->GetSize(), 2);
  EXPECT_EQ(indoor.Find(CVString("mall"))->GetSize(), 0);
}

// The configuration owner's part: it takes the new list over and destroys the
// old one while the old one's Update is still on the stack.
class Owner : public ICfgChangeListener {
 public:
  // The folder has to be copied before the assignment, which destroys the old list that holds it.
  // Once this returns, the old list's Update must not touch its own members.
  void onCfgUpdated(std::unique_ptr<CQVDCIDRCfg> newList) override {
    newList->offlineDirectory = current->offlineDirectory;
    current = std::move(newList);
    ++swaps;
  }
  std::unique_ptr<CQVDCIDRCfg> current = std::make_unique<CQVDCIDRCfg>();
  // Tells an install that reached the owner from one that was refused.
  int swaps = 0;
};

// Every check goes through owner.current rather than a saved reference, because a successful
// Update ends the life of the object it was called on.
TEST_F(CityLists, AnInstalledIndoorListReplacesTheOldObject) {
  Write("DVIndoor.cfg", dg::indoor_file({{5, "Mall", {0, 0, 100, 100}}}, 3));
  Owner owner;
  ASSERT_EQ(owner.current->Init(Dir()), 1);
  owner.current->setCfgChangeListener(&owner);
  owner.current->offlineDirectory = CVString("idr/");

  // Data version 4 is newer than the live 3, so the format version 999, one below the required
  // 1000, is the sole reason for refusal. The download stays, and the owner is not called.
  const dg::Bytes stale = dg::indoor_file({{6, "Tower", {0, 0, 100, 100}}}, 4, 999);
  Write("DVIndoor.cfg_svc", stale);
  EXPECT_EQ(owner.current->Update(), 0);
  EXPECT_EQ(Read("DVIndoor.cfg_svc"), std::string(stale.begin(), stale.end()));
  EXPECT_EQ(owner.swaps, 0);
  EXPECT_NE(owner.current->GetAt(5), nullptr);

  // Kept for comparing addresses and must not be dereferenced after Update. The new list is
  // created while the old one still exists, so the two addresses have to differ.
  const CQVDCIDRCfg* old = owner.current.get();
  Write("DVIndoor.cfg_svc", dg::indoor_file({{6, "Tower", {0, 0, 100, 100}}}, 4));
  EXPECT_EQ(owner.current->Update(), 1);
  EXPECT_EQ(owner.swaps, 1);
  EXPECT_NE(owner.current.get(), old);
  EXPECT_EQ(owner.current->dver, 4);
  EXPECT_EQ(owner.current->GetAt(5), nullptr);
  EXPECT_NE(owner.current->GetAt(6), nullptr);
  EXPECT_EQ(owner.current->offlineDirectory, CVString("idr/"));
  EXPECT_FALSE(Exists("DVIndoor.cfg_svc"));

  // The new list reports the next install to the owner too.
  Write("DVIndoor.cfg_svc", dg::indoor_file({{7, "Hall", {0, 0, 100, 100}}}, 5));
  // The listener was set once, on the first list, so a second swap happens only if it is passed on
  // to the replacement.
  EXPECT_EQ(owner.current->Update(), 1);
  EXPECT_EQ(owner.swaps, 2);
  EXPECT_NE(owner.current->GetAt(7), nullptr);
}

class Traffic : public ConfigFiles {
 protected:
  // Saving does not create the "traffic" folder, so it has to exist before a test adds a city.
  void SetUp() override {
    ConfigFiles::SetUp();
    fs::create_directories(Path("traffic"));
  }
  // Sets only the id, name and bounds; flag, versions and digest keep the record's defaults.
  static CQVDCTrafficRecord City(int id, const CVString& name, CVRect bounds) {
    CQVDCTrafficRecord r;
    r.id = id;
    r.name = name;
    r.bounds = bounds;
    return r;
  }
};

TEST_F(Traffic, AddPutsNewCitiesFirstAndLeavesKnownOnesAlone) {
  CQVDCTrafficCfg traffic;
  ASSERT_EQ(traffic.Init(Dir()), 1);
  EXPECT_EQ(traffic.Add(City(131, CVString("a"), {0, 10, 10, 0})), 1);
  EXPECT_EQ(traffic.Add(City(289, CVString("b"), {0, 10, 10, 0})), 2);
  // The saved text is the reference for the next Add. City sets no "fv", so the 11 in it does not
  // come from the test.
  const std::string written = Read("traffic/offlinetraffic.cfg");
  EXPECT_NE(written.find("\"fv\":11"), std::string::npos);
  // The id alone decides that a city is known: the different name "c" is ignored, "a" stays, and
  // the file does not change.
  EXPECT_EQ(traffic.Add(City(131, CVString("c"), {0, 10, 10, 0})), 2);
  EXPECT_EQ(Read("traffic/offlinetraffic.cfg"), written);
  EXPECT_EQ(traffic.records[0].id, 289);
  EXPECT_EQ(traffic.records[1].name, CVString("a"));

  EXPECT_EQ(traffic.UpdateFlag(3, 131, 0), 1);
  EXPECT_EQ(traffic.GetOfflineFileFlag(131), 3);
  EXPECT_EQ(traffic.UpdateFlag(3, 7, 1), 0);
  EXPECT_EQ(traffic.GetOfflineFileFlag(7), 0);
  EXPECT_EQ(traffic.UpdateMD5(CVString("abc"), 289, 1), 1);
  EXPECT_EQ(traffic.GetDownloadMD5(289), CVString("abc"));
  EXPECT_TRUE(traffic.GetDownloadMD5(7).IsEmpty());
  // RemoveAt takes a city id, not a position, and removing an absent city counts as success.
  EXPECT_EQ(traffic.RemoveAt(7), 1);
  EXPECT_EQ(traffic.RemoveAt(289), 1);
  EXPECT_EQ(traffic.GetAt(289), nullptr);

  // Without the folder nothing can be saved; the records stay.
  fs::remove_all(Path("traffic"));
  EXPECT_EQ(traffic.Add(City(5, CVString("d"), {0, 10, 10, 0})), 1);
  // City 131 was left after the removals, and 5 joined it in memory even though the save failed.
  EXPECT_EQ(traffic.records.GetSize(), 2);
}

TEST_F(Traffic, NamesAndDigestsWithQuotesBackslashesAndDoubleByteCharactersReloadUnchanged) {
  // 乗 is 0x81 0x5C in code page 0: its second byte is a backslash.
  const CVString names[] = {CVString("a\"b\\c"), W(u"乗城"), W(u"北京\\")};
  {
    // The writing object is gone at the end of this block, so all that the second one knows comes
    // from the file.
    CQVDCTrafficCfg traffic;
    ASSERT_EQ(traffic.Init(Dir()), 1);
    for (int i = 0; i < 3; ++i) {
      CQVDCTrafficRecord r = City(i + 1, names[i], {0, 10, 10, 0});
      r.md5 = i == 0 ? CVString("x\"y") : CVString("0123456789abcdef");
      ASSERT_GE(traffic.Add(r), 1);
    }
  }
  // The 0x5C here is the second half of a character and must stay single. Escaping byte by byte
  // would write 0x81 0x5C 0x5C and change the name on reload.
  EXPECT_NE(Read("traffic/offlinetraffic.cfg").find("\"name\":\"\x81\x5C\xB3\xC7\""),
            std::string::npos);
  CQVDCTrafficCfg reloaded;
  ASSERT_EQ(reloaded.Init(Dir()), 1);
  ASSERT_EQ(reloaded.records.GetSize(), 3);
  for (int i = 0; i < 3; ++i) {
    const CQVDCTrafficRecord* r = reloaded.GetAt(i + 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, names[i]) << i;
  }
  EXPECT_EQ(reloaded.GetDownloadMD5(1), CVString("x\"y"));
}

TEST_F(Traffic, ReadsTheFileDatagenWrites) {
  // After the bounds come flag 2, fv 12 and gv 3. They all differ, so two members read in the
  // wrong order would show.
  dg::TrafficCity city{{131, "北京", {0, 0, 16384, 16384}}, 2, 12, 3, "d41d8cd9"};
  Write("traffic/offlinetraffic.cfg", *dg::offline_traffic_file({city}));
  CQVDCTrafficCfg traffic;
  ASSERT_EQ(traffic.Init(Dir()), 1);
  ASSERT_EQ(traffic.records.GetSize(), 1);
  const CQVDCTrafficRecord& r = traffic.records[0];
  EXPECT_EQ(r.name, W(u"北京"));
  EXPECT_EQ(r.bounds.top, 16384);
  EXPECT_EQ(r.flag, 2);
  EXPECT_EQ(r.fv, 12);
  EXPECT_EQ(r.gv, 3);
  EXPECT_EQ(r.md5, CVString("d41d8cd9"));
}

// At level 10 a block is 16384 wide, so column 0 lies in city 131 and column 1 in 289. City 0 also
// covers both and stands first, but it answers only at level 9 here; column 2 starts at 32768,
// inside city 0, and still gives -1.
TEST_F(Traffic, CityOfABlockUsesTheLevelsBlockSizeIn64Bits) {
  CQVDCTrafficCfg traffic;
  ASSERT_EQ(traffic.Init(Dir()), 1);
  // Bounds: left, top, right, bottom.
  traffic.records.Add(City(0, CVString("none"), {0, 40000, 40000, 0}));
  // Appending to the records directly keeps this order, whereas the class's own Add would put each
  // new city first.
  traffic.records.Add(City(131, CVString("a"), {0, 16384, 16384, 0}));
  traffic.records.Add(City(289, CVString("b"), {16384, 16384, 32768, 0}));
  struct Case {
    int level, column, row, id;
  };
  const Case cases[] = {
      {5, 0, 0, -1},
      {9, 0, 0, 0},
      {21, 0, 0, -1},
      {10, 0, 0, 131},
      {10, 1, 0, 289},
      {10, 2, 0, -1},
      {16, 2, 0, 289},  // 8192-wide blocks from level 16
      {18, 2, 0, 289},  // levels above 17 use 17's blocks
      {20, 1, 0, 131},
      // 262145 x 16384 is 2^32 + 16384: in 32 bits it would land on city 289.
      {10, 262145, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " column " << c.column);
    EXPECT_EQ(traffic.GetCityId(c.level, c.column, c.row), c.id);
  }
  // A city found behind the first moved to the front.
  EXPECT_EQ(traffic.records[0].id, 131);
  EXPECT_EQ(traffic.GetCityId(10, 1, 0), 289);
  EXPECT_EQ(traffic.records[0].id, 289);
  // A hit is moved to the front and the others slide back. Had it been swapped with the first
  // record, 131 would stand here instead of 0.
  EXPECT_EQ(traffic.records[2].id, 0);
}

// The same set-aside by path (CVFile::Rename) where renameat2 has no flags.
TEST_F(CityLists, AnUnparsableWifiLogIsSetAsideWhereRenamesHaveNoFlags) {
  const std::string damaged = "[{\"i\":1},";
  Write("DVWifilog.cfg", damaged);
  Write("DVWifilog.cfg.damaged", std::string("earlier"));
  CQVDCWifilog wifi;
  EXPECT_EQ(wifi.Init(Dir() + "h/"), 0);
  // The refusal is set after loading, so it affects just the save in Add. A plain rename replaces
  // an existing target, so this route must find the free name ".damaged.2" itself.
  _korva_vi::CVFile::SetRenameFlagsRefusedForTesting(EINVAL);
  EXPECT_EQ(wifi.Add({131}), 1);
  // The setting is static and would otherwise carry over into later tests.
  _korva_vi::CVFile::SetRenameFlagsRefusedForTesting(0);
  EXPECT_EQ(Read("DVWifilog.cfg.damaged"), "earlier");
  EXPECT_EQ(Read("DVWifilog.cfg.damaged.2"), damaged);
}

}  // namespace
}  // namespace config_test
