// What every configuration class shares, run as one table over every class
// and its file: loading, versions, damaged records, "_svc" installs and the
// array-file layout.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCHEMCfg.h"
#include "engine/config/CQVDCHotcity.h"
#include "engine/config/CQVDCIDRCfg.h"
#include "engine/config/CQVDCOperation.h"
#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/config/CQVDCTravel.h"
#include "engine/config/CQVDCWifilog.h"
#include "engine/config/config_file.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/config/tests/config_test_support.h"

using namespace _korva_vi;

namespace config_test {
namespace {

// One loaded configuration object, seen through what every class offers.
struct Loaded {
  // Takes no arguments: the folder was bound when the object was made.
  std::function<int()> init;
  std::function<int()> count;   // records in memory
  std::function<int()> update;  // null for the lists that are not downloaded
};

struct Subject {
  // Shown in failure traces, and also compared by the loading test to recognise "offline traffic",
  // so that text must not change on its own.
  const char* label;
  std::string file;  // below the test folder
  // The file's text around its version members and its record texts.
  std::function<std::string(const std::string& versions, const std::string& records)> document;
  // Where present it must contain "fver" and, as its first ":1", the value of fver: the loading
  // test edits both in place, and std::string::replace throws if the search finds nothing.
  std::string versions;           // good version members; empty when the file has none
  // The directory and the indoor list load a stored file with fver 1, but their downloads carry
  // 3000 and 1000. The other versioned lists use 1 in both. Data version 9 is above the stored 3
  // throughout.
  std::string svcVersions;        // version members a download must carry
  std::string good1, bad, good2;  // two records that read and one that does not
  // Selects which root the loading test uses as the wrong one.
  bool objectRoot;                // false for the array files
  // Builds a new object on every call, so no records or versions pass from one case to the next.
  std::function<Loaded(const CVString& dir)> make;
};

// The comma goes before every record that finds text already there: "a" and "b" give "a,b". An
// empty first record would therefore add no comma.
std::string Joined(std::initializer_list<std::string> records) {
  std::string out;
  for (const std::string& r : records) out += (out.empty() ? "" : ",") + r;
  return out;
}

// Serves the directory and the hot cities. Leaving out "its" is what makes a record unreadable for
// both.
std::string City(int id, bool withIts = true) {
  return "{\"i\":" + std::to_string(id) +
         ",\"n\":\"c\",\"p\":\"c\",\"h\":\"\",\"l\":12,\"x\":5,\"y\":5,\"v\":1,\"s\":10,"
         "\"bl\":0,\"bt\":10,\"br\":10,\"bb\":0," +
         (withIts ? "\"its\":1," : "") + "\"dom\":0,\"cl\":2}";
}

// Serves the indoor areas and the heat-map cities; without "n" the record does not read.
std::string Area(int id, bool withName = true) {
  return "{\"i\":" + std::to_string(id) + (withName ? ",\"n\":\"a\"" : "") +
         ",\"bl\":0,\"bt\":10,\"br\":10,\"bb\":0}";
}

// Dropping "md5", the last member, spoils the record; the comma goes with it so the JSON itself
// stays well formed.
std::string TrafficCity(int id, bool withMd5 = true) {
  return "{\"id\":" + std::to_string(id) +
         ",\"name\":\"t\",\"left\":0,\"top\":10,\"right\":10,\"bottom\":0,\"flag\":0,\"fv\":11,"
         "\"gv\":0" +
         (withMd5 ? ",\"md5\":\"m\"" : "") + "}";
}

// Serves the operation and travel lists; a switch without "open" is the unreadable record.
std::string Switch(int id, bool withOpen = true) {
  return "{\"id\":" + std::to_string(id) + (withOpen ? ",\"open\":1" : "") + "}";
}

// `extra` has to bring its own leading comma, because it is appended straight after the version
// members: "dver":3 is followed by ,"deadtime":5 and then by ,"citys".
std::string Reply(const std::string& versions, const std::string& extra,
                  const std::string& records) {
  return "{\"result\":{\"error\":0},\"content\":{" + versions + extra + ",\"citys\":[" + records +
         "]}}";
}

// A null `update` has to become an empty std::function. Wrapped in a lambda like the others, it
// would look callable and throw when called.
template <class T>
Loaded Keep(std::shared_ptr<T> object, std::function<int()> init, std::function<int()> count,
            std::function<int()> update) {
  // The lambdas hold the object alive.
  return {[object, init] { return init(); }, [object, count] { return count(); },
          update ? std::function<int()>([object, update] { return update(); })
                 : std::function<int()>()};
}

// One row for each list that follows the shared rules. A new list is covered by adding a row, as
// long as its record texts contain one that fails to read between two that do.
std::vector<Subject> Subjects() {
  // Shared by both directory lists and the hot cities. The version members come first, so an empty
  // text here would leave a stray comma.
  const auto cityFile = [](const std::string& v, const std::string& r) {
    return "{" + v + ",\"cities\":[" + r + "]}";
  };
  return {
      {"directory", "DVDirectory.cfg", cityFile, "\"fver\":1,\"dver\":3",
       "\"fver\":3000,\"dver\":9", City(1), City(2, false), City(3), true,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCDirectory>();
         return Keep(
             o, [o, dir] { return o->Init(dir); }, [o] { return o->records.GetSize(); },
             [o] { return o->Update(); });
       }},
      {"search directory", "DVSDirectory.cfg", cityFile, "\"fver\":1,\"dver\":3",
       "\"fver\":1,\"dver\":9", "{\"i\":1,\"s\":5}", "{\"i\":2}", "{\"i\":3,\"s\":7}", true,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCDirectory>();
         // InitS takes no folder, so it is set by hand before loading. Both directory lists live
         // in the same class, but the search records are counted separately.
         o->directory = dir;
         return Keep(
             o, [o] { return o->InitS(); }, [o] { return o->searchRecords.GetCount(); },
             [o] { return o->UpdateS(); });
       }},
      {"hot cities", "DVHotcity.cfg", cityFile, "\"fver\":1,\"dver\":3", "\"fver\":1,\"dver\":9",
       City(1), City(2, false), City(3), true,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCHotcity>();
         return Keep(
             o, [o, dir] { return o->Init(dir); }, [o] { return o->GetData()->GetSize(); },
             [o] { return o->Update(); });
       }},
      {"operation", "DVOperation.cfg",
       [](const std::string& v, const std::string& r) { return Reply(v, ",\"deadtime\":5", r); },
       "\"fver\":1,\"dver\":3", "\"fver\":1,\"dver\":9", Switch(1), Switch(2, false), Switch(3),
       true,
       [](const CVString& dir) {
         // The document for this row always includes "deadtime", since the list is refused without
         // it however good its records are.
         auto o = std::make_shared<CQVDCOperation>();
         return Keep(
             o, [o, dir] { return o->Init(dir); }, [o] { return o->records.GetSize(); },
             [o] { return o->Update(); });
       }},
      {"travel", "DVTravel.cfg",
       [](const std::string& v, const std::string& r) {
         return Reply(v, ",\"v_travel_dat\":5", r);
       },
       "\"fver\":1,\"dver\":3", "\"fver\":1,\"dver\":9", Switch(1), Switch(2, false), Switch(3),
       true,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCTravel>();
         return Keep(
             o, [o, dir] { return o->Init(dir); }, [o] { return o->records.GetSize(); },
             [o] { return o->Update(); });
       }},
      {"indoor", "DVIndoor.cfg",
       [](const std::string& v, const std::string& r) {
         // The array is called "citys" here and "cities" in the directory, hot-city and heat-map
         // files.
         return "{" + v + ",\"citys\":[" + r + "]}";
       },
       "\"fver\":1,\"dver\":3", "\"fver\":1000,\"dver\":9", Area(1), Area(2, false), Area(3), true,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCIDRCfg>();
         return Keep(
             o, [o, dir] { return o->Init(dir); }, [o] { return o->areas.GetSize(); },
             [o] { return o->Update(); });
       }},
      {"heat-map cities", "DVHotMap.cfg",
       [](const std::string&, const std::string& r) {
         // Ignores the version text and writes its own "ver", so this row has empty versions and
         // skips the fver and download checks.
         return "{\"ver\":2,\"cities\":[" + r + "]}";
       },
       "", "", Area(1), Area(2, false), Area(3), true,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCHEMCfg>();
         // With no text passed in, Init reads the file from the folder.
         return Keep(
             o, [o, dir] { return o->Init(dir, nullptr, 0); }, [o] { return o->records.GetSize(); },
             nullptr);
       }},
      {"wi-fi log", "DVWifilog.cfg",
       [](const std::string&, const std::string& r) { return "[" + r + "]"; }, "", "", "{\"i\":1}",
       "{\"x\":2}", "{\"i\":3}", false,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCWifilog>();
         // The log is given the "h/" folder but keeps its file one level above, which is where
         // this row's path points.
         return Keep(
             o, [o, dir] { return o->Init(dir + "h/"); }, [o] { return o->records.GetSize(); },
             nullptr);
       }},
      {"offline traffic", "traffic/offlinetraffic.cfg",
       [](const std::string&, const std::string& r) { return "[" + r + "]"; }, "", "",
       TrafficCity(1), TrafficCity(2, false), TrafficCity(3), false,
       [](const CVString& dir) {
         auto o = std::make_shared<CQVDCTrafficCfg>();
         return Keep(
             o, [o, dir] { return o->Init(dir); }, [o] { return o->records.GetSize(); }, nullptr);
       }},
  };
}

using ConfigConventions = ConfigFiles;

// Each case writes a file and loads it into a new object, then checks both the return value and
// the record count, since a refused file must leave no partial list.
TEST_F(ConfigConventions, EveryClassLoadsItsFileByTheSharedRules) {
  for (const Subject& s : Subjects()) {
    SCOPED_TRACE(s.label);
    const std::string all = Joined({s.good1, s.bad, s.good2});
    // Needed by the offline traffic row, whose file lies in this folder; for an existing folder
    // the call does nothing.
    fs::create_directories(Path("traffic"));
    // A null `bytes` leaves the disk as it is, which is how the missing file is tested.
    const auto load = [&](const std::string* bytes, int expectInit, int expectCount) {
      if (bytes != nullptr) Write(s.file, *bytes);
      Loaded l = s.make(Dir());
      EXPECT_EQ(l.init(), expectInit);
      EXPECT_EQ(l.count(), expectCount);
    };

    // A missing file is an empty configuration; 0 or 1 byte is deleted.
    fs::remove(Path(s.file));
    load(nullptr, 1, 0);
    for (const std::string& tiny : {std::string(), std::string("{")}) {
      load(&tiny, 0, 0);
      EXPECT_FALSE(Exists(s.file));
    }

    // The records on either side of one that does not read still load.
    const std::string good = s.document(s.versions, all);
    load(&good, 1, 2);

    // The other root kind loads nothing, and the file is kept.
    const std::string otherRoot = s.objectRoot ? "[" + all + "]" : "{\"a\":" + s.good1 + "}";
    // The Wi-Fi log is left out because it accepts an object root too: the text built above would
    // load one record there.
    if (s.objectRoot || s.label == std::string("offline traffic")) {
      load(&otherRoot, 0, 0);
      EXPECT_EQ(Read(s.file), otherRoot);
    }

    // Lists without version members have nothing more to check.
    if (s.versions.empty()) continue;
    // Member names match without regard to case; a version in quotes does not count.
    std::string upper = s.versions;
    upper.replace(upper.find("fver"), 4, "FVER");
    const std::string capital = s.document(upper, all);
    load(&capital, 1, 2);
    std::string quoted = s.versions;
    // Turns "fver":1 into "fver":"1". The records are still good, so the quoted version alone
    // makes the load return 0.
    quoted.replace(quoted.find(":1"), 2, ":\"1\"");
    const std::string text = s.document(quoted, all);
    load(&text, 0, 0);
  }
}

// The steps build on each other with a single loaded object: until the last one, the live file and
// its single record must survive every failed attempt.
TEST_F(ConfigConventions, DownloadsAreCheckedKeptOrInstalledWhole) {
  for (const Subject& s : Subjects()) {
    if (s.versions.empty()) continue;
    SCOPED_TRACE(s.label);
    const std::string live = s.document(s.versions, Joined({s.good1}));
    Write(s.file, live);
    Loaded l = s.make(Dir());
    ASSERT_EQ(l.init(), 1);
    ASSERT_EQ(l.count(), 1);
    const std::string svc = s.file + "_svc";

    // Nothing downloaded: nothing to do.
    EXPECT_EQ(l.update(), 1);

    // A download that does not pass stays for a later look, every time.
    const std::string invalid = "[" + s.good1 + "]";
    // The wrong root for every list tested here, as all the versioned ones are objects.
    Write(svc, invalid);
    // The second round shows that the first refusal neither removed nor altered the download.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(l.update(), 0);
      EXPECT_EQ(Read(svc), invalid);
      EXPECT_EQ(Read(s.file), live);
      EXPECT_EQ(l.count(), 1);
    }
    // A one-byte download is not kept for later but deleted, as a live file of that size is when
    // loaded.
    Write(svc, std::string("x"));
    EXPECT_EQ(l.update(), 0);
    EXPECT_FALSE(Exists(svc));

    // A failed replace leaves the old file and the loaded records alone.
    const std::string next = s.document(s.svcVersions, Joined({s.good1, s.good2}));
    // This download has two records against the live file's one, so the count tells which of them
    // is in memory.
    Write(svc, next);
    // Stands in for the step that puts the download over the live file and reports failure by
    // returning 0.
    VCfgSetReplaceForTest([](const unsigned short*, const unsigned short*) { return 0; });
    EXPECT_EQ(l.update(), 0);
    // Reset before the checks, so the real replace is back for the retry below and for the next
    // list in the loop.
    VCfgSetReplaceForTest(nullptr);
    EXPECT_EQ(Read(s.file), live);
    EXPECT_EQ(l.count(), 1);
    // The download has to survive the failed replace, because the next update installs this same
    // file without a new one being written.
    EXPECT_TRUE(Exists(svc));

    // A good one replaces the live file and is loaded.
    EXPECT_EQ(l.update(), 1);
    EXPECT_EQ(Read(s.file), next);
    EXPECT_FALSE(Exists(svc));
    EXPECT_EQ(l.count(), 2);
  }
}

TEST_F(ConfigConventions, AnEmptyArrayFileIsFiveBytes) {
  CQVDCWifilog wifi;
  EXPECT_EQ(wifi.Init(Dir() + "h/"), 1);
  EXPECT_EQ(wifi.RemoveAll(), 1);
  // Four visible bytes, the brackets with CR and LF between them, plus a closing zero byte that
  // belongs to the file. It is added separately because a zero inside the literal would end the
  // string early.
  EXPECT_EQ(Read("DVWifilog.cfg"), std::string("[\r\n]") + '\0');
  fs::create_directories(Path("traffic"));
  CQVDCTrafficCfg traffic;
  EXPECT_EQ(traffic.Init(Dir()), 1);
  EXPECT_EQ(traffic.RemoveAll(), 1);
  EXPECT_EQ(Read("traffic/offlinetraffic.cfg"), std::string("[\r\n]") + '\0');
}

// The data versions are set directly, without loading a file, and differ from each other, so a
// mission that took another list's version would show in its URL. The -4 checks that the sign is
// written as well.
TEST_F(ConfigConventions, MissionsAskForTheFileWithTheStoredDataVersion) {
  FixedCommonParams::Register();
  CQVDCDirectory directory;
  directory.dver = 12;
  directory.dverS = 9;
  CQVDCHotcity hot;
  hot.dver = 5;
  CQVDCOperation operation;
  operation.dver = 3;
  CQVDCTravel travel;
  travel.dver = -4;
  CQVDCIDRCfg indoor;
  indoor.dver = 7;
  struct Case {
    const char* name;
    std::function<int(CQVDBMission&)> fill;
    int type;
    // Only this part is looked for, so the rest of the URL does not matter to the test.
    std::string query;  // a part of the URL
  };
  const Case cases[] = {
      {"DVDirectory", [&](CQVDBMission& m) { return directory.GetMission(m); }, 2,
       "?qt=vFile&c=cityidx&v=12&fv=3000&"},
      {"DVSDirectory", [&](CQVDBMission& m) { return directory.GetMissionS(m); }, 47,
       "qt=vOSList&offsv=9&offsfv=1"},
      {"DVHotcity", [&](CQVDBMission& m) { return hot.GetMission(m); }, 3,
       "?qt=vFile&c=hotcity&v=5&fv=3000&"},
      {"DVOperation", [&](CQVDBMission& m) { return operation.GetMission(m); }, 50,
       "?qt=citylist&v=3&fv=1&"},
      {"DVTravel", [&](CQVDBMission& m) { return travel.GetMission(m); }, 53,
       "?qt=citylist&c=travel&v=-4&fv=1&"},
      {"DVIndoor", [&](CQVDBMission& m) { return indoor.GetMission(m); }, 37,
       "?qt=vFile&c=idrbb&v=7&fv=1000&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQVDBMission mission;
    // Any value other than the default will do: a fill that reset the offset would then be
    // noticed.
    mission.offset = 77;
    EXPECT_EQ(c.fill(mission), 1);
    EXPECT_EQ(mission.type, c.type);
    EXPECT_EQ(mission.name, CVString(c.name));
    EXPECT_NE(Narrow(mission.url).find(c.query), std::string::npos) << Narrow(mission.url);
    EXPECT_EQ(mission.offset, 77);  // the resume offset is the caller's
  }
}

}  // namespace
}  // namespace config_test
