// The controller's city and offline-record queries against the real
// data-engine facade: the city directory, search directory and stored user
// records written by the fixture writer, and a city downloaded from the
// map-data server, installed and updated through the controller's commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/data/vector/CQVDEDataMap.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/offline/CQVMDDataVMP.h"
#include "engine/data/tests/offline_package_support.h"
#include "engine/data/tests/served_world.h"
#include "engine/map/VMapControl.h"
#include "platform/base/run_loop.h"
#include "tools/map-demo/served_map.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/service_replies.h"

namespace _korva_framework {
namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using _korva_vi::CVBundle;
using _korva_vi::CVBundleArray;

constexpr int kBeijing = 131;  // the world's first city, downloaded by the tests
constexpr int kShanghai = 289;
constexpr int kLangfang = 340;  // east of Beijing; only a second-format package
constexpr int kProvince = 900;  // Beijing and Langfang
// Written both to the stored record and to the search directory, so the two agree and Langfang has
// no search update pending.
constexpr int kLangfangSearchSize = 40;
constexpr int kShanghaiSearchSize = 2800;

// A null string gives an empty result, so a missing name shows up as a failed comparison and not
// as a crash.
std::u16string Text(const CVString* s) {
  std::u16string out;
  for (int i = 0; s != nullptr && i < s->GetLength(); ++i)
    out += static_cast<char16_t>(s->GetAt(i));
  return out;
}

// Presence is tested apart from the value, so an expected 0 cannot be met by a key that is not
// there. The checks are not fatal: one run reports each wrong key.
void ExpectInts(const CVBundle& b, std::initializer_list<std::pair<const char*, int>> want) {
  for (auto [key, value] : want) {
    EXPECT_TRUE(b.ContainsKey(CVString(key))) << key;
    EXPECT_EQ(value, b.GetInt(CVString(key))) << key;
  }
}

// Keeps the array's order, so comparing with a literal vector checks the order as well as the
// members. A missing array and an empty one both give an empty vector; tests that care about the
// difference check the key itself.
std::vector<int> Ids(const CVBundle& b, const char* array, const char* key = "id") {
  std::vector<int> ids;
  if (const CVBundleArray* a = b.GetBundleArray(CVString(array))) {
    for (int i = 0; i < a->GetSize(); ++i) ids.push_back((*a)[i].GetInt(CVString(key)));
  }
  return ids;
}

// Returns the first entry with this id, or null. The pointer leads into the bundle's own array, so
// the bundle must outlive it and stay unchanged meanwhile.
const CVBundle* Entry(const CVBundle& b, const char* array, int id) {
  const CVBundleArray* a = b.GetBundleArray(CVString(array));
  for (int i = 0; a != nullptr && i < a->GetSize(); ++i) {
    if ((*a)[i].GetInt(CVString("id")) == id) return &(*a)[i];
  }
  return nullptr;
}

// Gives each test a controller started on the real data engine with a freshly written
// configuration. The files are written before Init, Init starts the version check, and a test body
// runs only once that check has been answered, so the records no longer change under it.
class CityRecords : public data_test::OfflineServedWorld {
 protected:
  // The engine's start-up builds the code page the stored names are read
  // through.
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }

  void SetUp() override {
    OfflineServedWorld::SetUp();
    // A failed ASSERT only leaves the function it stands in, so the base class's failure has to be
    // asked for here, and likewise after WriteConfiguration.
    if (HasFatalFailure()) return;
    // The trailing slash matters: the paths below are made by plain concatenation, such as m_root
    // + "vmp/".
    m_root = (m_dir / "data").string() + "/";
    WriteConfiguration();
    if (HasFatalFailure()) return;
    // The class must be registered under its name before the next call can create an instance by
    // that name.
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
    void* out = nullptr;
    ASSERT_EQ(V_S_OK, CVComServer::ComCreateInstance(CVString(kMapControlComponent),
                                                     CVString(kMapControlInterface), &out));
    // The void pointer stands for the interface, so it is cast back to that type first. Only the
    // second cast, down to the class, can then adjust the address if the interface is not at the
    // start of the object.
    m_control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    CVBundle start = korva::map_demo::ViewStartBundle(m_root + "sty/", m_root, 800, 600);
    start.SetString(CVString("vmpdataroot"), Str(m_offlineRoot));
    // The offline store imports the packages the user copied from here.
    start.SetString(CVString("tmpdatapast"), Str(m_root + "import/"));
    ASSERT_EQ(1, m_control->Init(&start));
    // Later helpers cast the shared engine to CQVDEQuery without a check and rely on this one.
    ASSERT_NE(nullptr, dynamic_cast<_korva_vi::CQVDEQuery*>(CVMapControl::SharedDataEngine()))
        << "the real facade";
    // The start's version check has been answered and applied to the records.
    ASSERT_TRUE(Eventually([&] { return m_seen.Has(4, -1); }));
  }

  // Also runs when SetUp failed half-way, hence the null test. The controller goes before the
  // served world it was talking to.
  void TearDown() override {
    if (m_control != nullptr) {
      EXPECT_EQ(0, m_control->Release());
      m_control = nullptr;
    }
    // The shared engine must end with the last controller; otherwise the next test would start on
    // this one's records.
    EXPECT_EQ(nullptr, CVMapControl::SharedDataEngine());
    // Runs what is still queued on the main loop while the objects of the base fixture are alive.
    korva::RunLoop::main()->runUntilIdle();
    OfflineServedWorld::TearDown();
  }

  // The directory (Beijing and Langfang in a province, Shanghai on its
  // own), the search directory (Langfang and Shanghai), the versions the
  // world announces (so that the start fetches no directory file) and one
  // stored record: Langfang, installed with an update of its second-format
  // package pending.
  void WriteConfiguration() {
    const dg::WorldSpec world = dg::demo_world();
    // Copies a world city's directory entry with the size of the package actually served, so the
    // directory and the download agree. The lambda returns a value, so it cannot use ASSERT; an
    // unknown id records a failure and yields an empty city.
    const auto packaged = [&](int id) {
      for (const dg::WorldCity& c : world.cities) {
        if (c.directory.id != id) continue;
        dg::DirectoryCity d = c.directory;
        d.map_size = static_cast<int>(PackageSize(id));
        return d;
      }
      ADD_FAILURE() << "no world city " << id;
      return dg::DirectoryCity{};
    };
    dg::DirectoryCity beijing = packaged(kBeijing);
    // Kept as the source of the expected coordinates, level and version in the tests.
    m_beijing = beijing;
    dg::DirectoryCity langfang;
    langfang.id = kLangfang;
    langfang.name = "Langfang";
    langfang.pinyin = "langfang";
    langfang.alias = "lf";
    langfang.level = 11;
    // Langfang begins exactly on Beijing's right edge and shares its top and bottom. The border
    // query relies on this common edge, as a point on it belongs to both cities.
    langfang.bound = {beijing.bound.right, beijing.bound.bottom, beijing.bound.right + 70000,
                      beijing.bound.top};
    // Half of the 70000 width, so the centre lies in the middle; the city-by-id query expects the
    // same 35000 offset.
    langfang.x = langfang.bound.left + 35000;
    langfang.y = beijing.y;
    // The two formats get different sizes on purpose: a query that reports 700 has used the
    // second-format package, one that reports 555 has not.
    langfang.map_size = 555;
    langfang.g_size = 700;
    langfang.g_version = 2;
    dg::DirectoryCity province;
    province.id = kProvince;
    province.name = "Huabei";
    province.pinyin = "huabei";
    province.city_class = 1;
    // Spans both children, from Beijing's left edge to Langfang's right.
    province.bound = {beijing.bound.left, beijing.bound.bottom, langfang.bound.right,
                      beijing.bound.top};
    province.x = beijing.x;
    province.y = beijing.y;
    // The queries are expected to list the children in this order.
    province.children = {beijing, langfang};
    const auto directory = dg::directory_file({province, packaged(kShanghai)}, 3000, 1);
    ASSERT_TRUE(directory.has_value());
    dg::VersionValues versions;
    versions.d = versions.c = versions.h = versions.sc = 1;
    const auto version = dg::version_file(versions, {});
    ASSERT_TRUE(version.has_value());

    dg::UserdatRecord stored;
    // Both halves of the record start out equal; the lines after the loop then change only what
    // makes an update pending.
    for (dg::UserdatElement* e : {&stored.local, &stored.server}) {
      e->city_id = kLangfang;
      e->name = "Langfang";
      e->package_name = "langfang";
      e->h_text = "lf";
      e->level = 11;
      e->x = langfang.x;
      e->y = langfang.y;
      e->version = 1;
      e->size = 555;
      e->data_type = 1;
      e->zip_version = 2;
      e->zip_size = 700;
      e->percent = 100;
      e->state = _korva_vi::QVDC_USERDAT_INSTALLED;
      e->search_version = 1;
      e->search_size = kLangfangSearchSize;
    }
    // The installed package is version 2 with 700 bytes and the offered one is version 3 with 900.
    // The record queries should therefore give 900 as "mapsize", 700 as "mapoldsize" and 1 as
    // "up". The search fields stay equal on both sides, which leaves "sup" at 0.
    stored.local.update_flag = 1;
    stored.local.target_version = 3;
    stored.server.zip_version = 3;
    stored.server.zip_size = 900;
    stored.server.to_fetch = 900;
    stored.server.data_type = 1;
    stored.server.note = 2;
    stored.server.control = 1;
    stored.bound = langfang.bound;
    const auto userdat = dg::userdat_file({stored});
    ASSERT_TRUE(userdat.has_value());

    std::string error;
    ASSERT_TRUE(dg::write_file(m_cfgRoot + "DVDirectory.cfg", *directory, &error)) << error;
    ASSERT_TRUE(
        dg::write_file(m_cfgRoot + "DVSDirectory.cfg",
                       dg::search_directory_file(
                           {{kLangfang, kLangfangSearchSize}, {kShanghai, kShanghaiSearchSize}}, 1),
                       &error))
        << error;
    ASSERT_TRUE(dg::write_file(m_cfgRoot + "DVVersion.cfg", *version, &error)) << error;
    // Beside the packages, where the records are kept; an installed record
    // is kept only with its package.
    ASSERT_TRUE(dg::write_file(m_root + "vmp/DVUserdat.cfg", *userdat, &error)) << error;
    dg::Package package;
    ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kLangfang, 1), package, &error))
        << error;
    // The file name has to match the record's package_name, "langfang".
    ASSERT_TRUE(dg::write_file(m_root + "vmp/langfang.dat", package.file, &error)) << error;
  }

  // Size of the package file the world serves for this city. file_size throws when the file does
  // not exist.
  std::uintmax_t PackageSize(int id) const {
    return fs::file_size(m_dir / "world/packages" / (std::to_string(id) + ".dat"));
  }

  // A city's "status" as the controller reports it; -100 without a record.
  int Status(int id) {
    CVBundle b;
    // A number that is none of the statuses awaited here, so a poll simply goes on while the
    // record does not exist yet, and a failure message shows that it was missing.
    if (m_control->OnRecordGetAt(id, b) != 1) return -100;
    return b.GetInt(CVString("status"));
  }

  // Adds Beijing through the controller, waits for its download and imports it.
  void InstallBeijing() {
    ASSERT_EQ(1, m_control->OnRecordAdd(kBeijing));
    // The import needs the finished download, so it must not be called before this status is
    // reached.
    ASSERT_TRUE(Eventually([&] { return Status(kBeijing) == _korva_vi::QVDC_USERDAT_DOWNLOADED; }))
        << Status(kBeijing);
    ASSERT_EQ(1, m_control->OnRecordImport(0, 0));
    // Waits for the status and the file together, as a test may look at either one straight
    // afterwards.
    ASSERT_TRUE(Eventually([&] {
      return Status(kBeijing) == _korva_vi::QVDC_USERDAT_INSTALLED &&
             fs::exists(m_root + "vmp/beijing.dat");
    })) << Status(kBeijing);
  }

  // The world's offline-version reply now offers Beijing a newer search
  // package (its map stays as it is); the store asks for it.
  void OfferSearchUpdate(int size) {
    // The map versions stay at 1 and only the search reply moves to 2, which is what keeps the
    // coming update a search-only one.
    dg::OfflineDataVersions versions;
    versions.dat = versions.cdx = versions.hot = 1;
    std::string error;
    ASSERT_TRUE(dg::write_file((m_dir / "world/replies/vVer.bin").string(),
                               dg::offline_version_reply(dg::offline_data_reply(versions),
                                                         dg::search_reply(2, {{kBeijing, size}})),
                               &error))
        << error;
    // The unchecked cast is backed by the dynamic_cast in SetUp.
    auto* facade = static_cast<_korva_vi::CQVDEQuery*>(CVMapControl::SharedDataEngine());
    auto* map = dynamic_cast<_korva_vi::CQVDEDataMap*>(facade->GetMap());
    ASSERT_NE(nullptr, map);
    _korva_vi::CQVMDDataVMP& store = map->Dataset().GetDataVMP();
    // Must come before the request: the answer to the start's version check is still recorded and
    // would end the wait below at once.
    m_seen.Clear();
    ASSERT_EQ(1, store.CheckMapMission(facade->GetDataCfg()));
    store.Request();
    ASSERT_TRUE(Eventually([&] {
      // Accepts message 4 with whatever second value, so an unwanted answer ends the wait and
      // fails the check that follows with its own text, not as a timeout.
      for (const auto& [w, l] : m_seen.Seen()) {
        if (w == 4) return true;
      }
      return false;
    }));
    EXPECT_FALSE(m_seen.Has(4, -1)) << "the record was marked for the update";
  }

  std::string m_root;
  dg::DirectoryCity m_beijing;
  // Not freed with delete: TearDown gives it back through Release.
  CVMapControl* m_control = nullptr;
};

// One long sequence in which each stage needs the one before: Beijing is installed, both records
// are read, a search update is offered, and finally everything is removed.
TEST_F(CityRecords, DownloadedAndStoredCitiesBecomeBundles) {
  InstallBeijing();
  const int size = static_cast<int>(PackageSize(kBeijing));

  CVBundle one;
  ASSERT_EQ(1, m_control->OnRecordGetAt(kBeijing, one));
  // The name is compared as UTF-16 because it must have come correctly through the code page that
  // SetUpTestSuite builds.
  EXPECT_EQ(u"北京", Text(one.GetString(CVString("name"))));
  EXPECT_EQ(CVString("beijing"), *one.GetString(CVString("pinyin")));
  EXPECT_EQ(CVString("be"), *one.GetString(CVString("headchar")));
  // With no update pending, "mapsize" and "mapoldsize" are both the served file's size. Beijing is
  // not in the search directory, so its search sizes are 0.
  ExpectInts(one, {{"id", kBeijing},
                   {"ver", m_beijing.version},
                   {"mapsize", size},
                   {"mapoldsize", size},
                   {"searchsize", 0},
                   {"searcholdsize", 0},
                   {"ratio", 100},
                   {"status", _korva_vi::QVDC_USERDAT_INSTALLED},
                   {"x", m_beijing.x},
                   {"y", m_beijing.y},
                   {"cty", 2},
                   {"lev", m_beijing.level},
                   {"up", 0},
                   {"datatype", 0}});
  // These keys must be missing, not zero. Langfang's entry in the full listing below does carry
  // all three.
  for (const char* absent : {"control", "note", "sup"}) {
    EXPECT_FALSE(one.ContainsKey(CVString(absent))) << absent;
  }
  CVBundle none;
  // Shanghai is in the directory but was never added, so there is no record: the call returns 0
  // and leaves the bundle without an id.
  EXPECT_EQ(0, m_control->OnRecordGetAt(kShanghai, none));
  EXPECT_FALSE(none.ContainsKey(CVString("id")));

  // The stored record first, then the added one. Langfang reports its
  // second-format package: the pending update's size, no search package.
  CVBundle all;
  ASSERT_EQ(1, m_control->OnRecordGetAll(all));
  EXPECT_EQ((std::vector<int>{kLangfang, kBeijing}), Ids(all, "dataset"));
  const CVBundle* langfang = Entry(all, "dataset", kLangfang);
  ASSERT_NE(nullptr, langfang);
  // 900 and 700 are the server's and the local zip_size from WriteConfiguration; the first-format
  // size 555 must not appear. "searcholdsize" still gives the stored 40, although no search
  // package is offered.
  ExpectInts(*langfang, {{"control", 1},
                         {"note", 2},
                         {"mapsize", 900},
                         {"mappatchsize", 900},
                         {"mapoldsize", 700},
                         {"searchsize", 0},
                         {"searchpatchsize", 0},
                         {"searcholdsize", kLangfangSearchSize},
                         {"status", _korva_vi::QVDC_USERDAT_INSTALLED},
                         {"up", 1},
                         {"sup", 0},
                         {"lev", 11},
                         {"datatype", 1}});
  CVBundle langfangAlone;
  ASSERT_EQ(1, m_control->OnRecordGetAt(kLangfang, langfangAlone));
  EXPECT_EQ(CVString("lf"), *langfangAlone.GetString(CVString("headchar")));
  // "ver" is the record's plain version, 1, and not the second-format version, which is 2
  // installed and 3 offered.
  ExpectInts(langfangAlone, {{"ver", 1},
                             {"mapsize", 900},
                             {"mapoldsize", 700},
                             {"searchsize", 0},
                             {"searchpatchsize", 0},
                             {"up", 1},
                             {"datatype", 1}});

  // Only a search update pending: "up" and "sup" set, the map sizes still
  // the installed package's, the search sizes the offered package's.
  OfferSearchUpdate(5000);
  // The helper's ASSERTs end only the helper, and without the offered update the checks below
  // would mean nothing.
  if (HasFatalFailure()) return;
  CVBundle updated;
  ASSERT_EQ(1, m_control->OnRecordGetAll(updated));
  const CVBundle* beijing = Entry(updated, "dataset", kBeijing);
  ASSERT_NE(nullptr, beijing);
  // The offered 5000 appears both as the whole size and as the part to fetch, since Beijing had no
  // search package before. The status remains installed: the update is known but has not been
  // fetched.
  ExpectInts(*beijing, {{"mapsize", size},
                        {"mapoldsize", size},
                        {"searchsize", 5000},
                        {"searchpatchsize", 5000},
                        {"searcholdsize", 0},
                        {"up", 1},
                        {"sup", 1},
                        {"status", _korva_vi::QVDC_USERDAT_INSTALLED},
                        {"datatype", 0}});
  CVBundle beijingAlone;
  ASSERT_EQ(1, m_control->OnRecordGetAt(kBeijing, beijingAlone));
  ExpectInts(beijingAlone, {{"mapsize", size}, {"searchsize", 5000}, {"up", 1}});

  // Cleaning removes every record with its package: nothing to list.
  EXPECT_EQ(1, m_control->OnRecordRemove(0, 1));
  CVBundle cleaned;
  // With no record left the call returns 0 and sets no "dataset" at all, unlike the hot-city
  // query, which succeeds with an empty array.
  EXPECT_EQ(0, m_control->OnRecordGetAll(cleaned));
  EXPECT_FALSE(cleaned.ContainsKey(CVString("dataset")));
  EXPECT_FALSE(fs::exists(m_root + "vmp/beijing.dat"));
}

// Needs no download: the answers come from the directory files that SetUp wrote.
TEST_F(CityRecords, DirectoryQueries) {
  // No hot-city list was ever fetched.
  CVBundle hot;
  // An empty list is still a success, and the array must be present so that a caller can go
  // through it without a special case.
  ASSERT_EQ(1, m_control->OnHotcityGet(hot));
  ASSERT_NE(nullptr, hot.GetBundleArray(CVString("dataset")));
  EXPECT_EQ(0, hot.GetBundleArray(CVString("dataset"))->GetSize());

  // A province lists its cities; the search sizes come from the search
  // directory, a second-format package has none.
  CVBundle province;
  ASSERT_EQ(1, m_control->OnSchcityGet(CVString("huabei"), province));
  // Only the province is listed at the top level; its two cities are found under "child", not
  // beside it.
  EXPECT_EQ((std::vector<int>{kProvince}), Ids(province, "dataset"));
  const CVBundle* entry = Entry(province, "dataset", kProvince);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(CVString("huabei"), *entry->GetString(CVString("pinyin")));
  ExpectInts(*entry, {{"cty", 1}, {"datatype", 0}});
  EXPECT_EQ((std::vector<int>{kBeijing, kLangfang}), Ids(*entry, "child"));
  const CVBundle* beijing = Entry(*entry, "child", kBeijing);
  ASSERT_NE(nullptr, beijing);
  EXPECT_EQ(u"北京", Text(beijing->GetString(CVString("name"))));
  EXPECT_EQ(CVString("beijing"), *beijing->GetString(CVString("pinyin")));
  // The expected size is read from the served file, which is also where WriteConfiguration took
  // the directory's value.
  ExpectInts(*beijing,
             {{"cty", 2}, {"mapsize", static_cast<int>(PackageSize(kBeijing))}, {"datatype", 0}});
  EXPECT_FALSE(beijing->ContainsKey(CVString("searchsize"))) << "not in the search directory";
  const CVBundle* langfang = Entry(*entry, "child", kLangfang);
  ASSERT_NE(nullptr, langfang);
  // 700 is g_size, the second-format package. The search directory does list Langfang with 40, yet
  // the answer must be 0 for this format.
  ExpectInts(*langfang, {{"mapsize", 700}, {"searchsize", 0}, {"datatype", 1}});

  CVBundle shanghai;
  // The beginning of the pinyin is enough for a match. Shanghai has a first-format package, so its
  // search size does come from the search directory, and a city on its own has no "child" key.
  ASSERT_EQ(1, m_control->OnSchcityGet(CVString("shang"), shanghai));
  EXPECT_EQ((std::vector<int>{kShanghai}), Ids(shanghai, "dataset"));
  ExpectInts(*Entry(shanghai, "dataset", kShanghai), {{"searchsize", kShanghaiSearchSize}});
  EXPECT_FALSE(Entry(shanghai, "dataset", kShanghai)->ContainsKey(CVString("child")));
  CVBundle nothing;
  // No match returns 0 and leaves "dataset" out.
  EXPECT_EQ(0, m_control->OnSchcityGet(CVString("zz"), nothing));
  EXPECT_FALSE(nothing.ContainsKey(CVString("dataset")));

  // Around the point where Beijing meets Langfang, at level 22: both cities;
  // neither has real-time traffic.
  const auto atTheBorder = [&](const char* type) {
    CVBundle b;
    b.SetString(CVString("querytype"), CVString(type));
    b.SetDouble(CVString("x"), m_beijing.bound.right);
    b.SetDouble(CVString("y"), m_beijing.y);
    return b;
  };
  CVBundle around = atTheBorder("map");
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(around));
  ExpectInts(around, {{"rst", 1}});
  // In this answer the city id is stored under "code", so the key is passed explicitly.
  EXPECT_EQ((std::vector<int>{kBeijing, kLangfang}), Ids(around, "cities", "code"));
  const CVBundleArray* cities = around.GetBundleArray(CVString("cities"));
  ASSERT_NE(nullptr, cities);
  ExpectInts((*cities)[1], {{"level", 11}});
  EXPECT_EQ(CVString("Langfang"), *(*cities)[1].GetString(CVString("name")));
  CVBundle its = atTheBorder("its");
  // The call itself succeeds with 1, while "rst" tells whether a city was found: 1 for "map", 0
  // for "its".
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(its));
  ExpectInts(its, {{"rst", 0}});
  EXPECT_FALSE(its.ContainsKey(CVString("code")));

  CVBundle byId;
  byId.SetInt(CVString("cityid"), kLangfang);
  ASSERT_EQ(1, m_control->GetCityInfoByID(byId));
  EXPECT_EQ(CVString("Langfang"), *byId.GetString(CVString("name")));
  // The centre is the one WriteConfiguration computed, Beijing's right edge plus 35000, at
  // Beijing's own y.
  ExpectInts(
      byId,
      {{"level", 11}, {"cx", m_beijing.bound.right + 35000}, {"cy", m_beijing.y}, {"its", 0}});
  const CVBundle* bound = byId.GetBundle(CVString("bound"));
  ASSERT_NE(nullptr, bound);
  // The left edge equals Beijing's right edge and the width is 70000; top and bottom are
  // Beijing's.
  ExpectInts(*bound, {{"l", m_beijing.bound.right},
                      {"r", m_beijing.bound.right + 70000},
                      {"t", m_beijing.bound.top},
                      {"b", m_beijing.bound.bottom}});
  // The bundle has already been filled with Langfang's answer, so only the return value can show
  // that the unknown id was refused.
  byId.SetInt(CVString("cityid"), 4242);
  EXPECT_EQ(0, m_control->GetCityInfoByID(byId));
}

}  // namespace
}  // namespace _korva_framework
