// The controller's adapters to the offline-city manager, the city directory
// and the caches, against a facade that records every action with the
// values its pointers carried and answers with records of the test's own.
// The city directory is a real one, loaded from a file the fixture writer
// made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/map/tests/interface_support.h"
#include "tools/datagen/config_files.h"

namespace _korva_framework {
namespace {

using namespace map_test;
using _korva_vi::CQVDCDirectory;
using _korva_vi::CQVDCDirectoryRecord;
using _korva_vi::CQVDCDirectorySearchRecord;
using _korva_vi::CQVDCUserdatRecord;
using _korva_vi::CVArray;
using _korva_vi::CVBundleArray;
namespace dg = korva::datagen;

// The map centre the tests work from. The cities are laid out by offsets from it: Alpha spans x
// -1000 to +1000 and Beta +1000 to +3000, so a point at +1000 lies on the edge both share.
// Changing an offset in a test can therefore change which city it hits.
constexpr int kCentreX = 12958000;
constexpr int kCentreY = 4825000;

// Fixture with a ready controller in m_control and two ways to script the facade: RecordInts
// installs one catch-all hook for the command table, while the other tests install handlers for
// single actions. LoadDirectory is called only by the tests that look up cities by place or id.
class MapCitiesTest : public InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    MakeControl();
  }
  // Every value an int travelled with (the input, and for 210 and 217 also
  // the output), per action, in order.
  void RecordInts() {
    // The catch-all hook logs ints and makes up an answer, action % 100 + 1, so that 202 answers 3
    // and 710 answers 11. Answers repeat between hundreds (301 and 401 both give 2), so the action
    // list has to be checked along with the result.
    Facade().any = [this](int action, void* in, void** out) {
      // The input is read as an int without knowing the action, so this hook suits only commands
      // that pass an int or null. The cache actions in the table arrive with null and add nothing.
      if (in != nullptr) m_ints.push_back(*static_cast<int*>(in));
      // For these two actions the output slot already points at an int of the caller's, hence the
      // double dereference. It is logged after the input: OnRecordImport(1, 0) gives 0 and then 1.
      if ((action == 210 || action == 217) && out != nullptr) {
        m_ints.push_back(*static_cast<int*>(*out));
      }
      // An entry in m_answers wins over the computed answer, which lets a row play a refusal (-1)
      // or an exact value.
      const auto it = m_answers.find(action);
      return it != m_answers.end() ? it->second : action % 100 + 1;
    };
  }
  // A directory of a nationwide record, a province of two cities (Alpha
  // around the map centre, with traffic; Beta east of it, with satellite
  // imagery and a second-format package) and Gamma far away.
  void LoadDirectory() {
    // Builds one record whose bound is a square around its centre. w is half the side, and the
    // corner with the smaller coordinates comes first.
    const auto city = [](int id, const char* name, int cls, int x, int w) {
      dg::DirectoryCity c;
      c.id = id;
      c.name = name;
      c.pinyin = std::string(name) + "py";
      c.city_class = cls;
      c.level = 12;
      c.x = x;
      c.y = kCentreY;
      c.bound = {x - w, kCentreY - w, x + w, kCentreY + w};
      return c;
    };
    // Its bound reaches 10000000 to either side and so covers every other city. The lookups by
    // point below still expect no hit where only this record lies, so it must stay distinct from a
    // real city by its class 0.
    auto nation = city(1, "Nation", 0, kCentreX, 10000000);
    // Centred at +1000 with half side 3000, the province spans -2000 to +4000 and so encloses both
    // of its cities.
    auto province = city(900, "Province", 1, kCentreX + 1000, 3000);
    auto alpha = city(131, "Alpha", 2, kCentreX, 1000);
    alpha.its = 1;
    auto beta = city(332, "Beta", 2, kCentreX + 2000, 1000);
    beta.dom = 1;
    beta.g_size = 40;
    beta.g_version = 2;
    // The children are copied into the province here, so traffic, imagery and package fields have
    // to be set on alpha and beta before this line.
    province.children = {alpha, beta};
    // Gamma starts at +899000, which leaves a wide gap after the province's end at +4000. A point
    // at +500000 falls into that gap.
    auto gamma = city(289, "Gamma", 2, kCentreX + 900000, 1000);
    const auto file = dg::directory_file({nation, province, gamma}, 3000, 12);
    // A fatal assertion in a helper returns from the helper only. The calling test goes on, and
    // its own checks then fail as well.
    ASSERT_TRUE(file);
    const std::filesystem::path dir = m_root / "cfg";
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Init reads the file.
    std::ofstream(dir / "DVDirectory.cfg", std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()),
               static_cast<std::streamsize>(file->size()));
    // Init gets the folder with a trailing slash and not the file name, so the name
    // DVDirectory.cfg above must match the one the directory looks for.
    ASSERT_EQ(1, m_directory.Init(CVString((dir.string() + "/").c_str())));
    // Action 109 lends out the address of the fixture's own directory. The receiver gets a
    // borrowed pointer, valid as long as the fixture lives.
    Facade().handlers[109] = [this](void*, void** out) {
      *reinterpret_cast<CQVDCDirectory**>(out) = &m_directory;
      return 1;
    };
  }
  // Moves the map at once, without animation, so the next query already sees the new centre. Only
  // level and x vary, and y stays on the line where all the test cities lie.
  void CentreAt(float level, double x = kCentreX) {
    CMapStatus status;
    status.level = level;
    status.centerX = x;
    status.centerY = kCentreY;
    status.window = _korva_vi::CVRect{0, 0, 64, 48};
    ASSERT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
  }
  // Presence is checked apart from the value, so that a missing key cannot pass for an expected 0.
  // Keys outside the list are not looked at, which is why the tests check absent keys on their
  // own.
  static void ExpectInts(const CVBundle& b,
                         std::initializer_list<std::pair<const char*, int>> want) {
    for (auto [key, value] : want) {
      EXPECT_TRUE(b.ContainsKey(CVString(key))) << key;
      EXPECT_EQ(value, b.GetInt(CVString(key))) << key;
    }
  }
  // Collects one int per entry in array order. A missing array gives an empty vector, so a
  // comparison fails with a readable message instead of a crash. The lookup by point needs key
  // "code" in place of "id".
  static std::vector<int> Ids(const CVBundle& b, const char* array, const char* key = "id") {
    std::vector<int> ids;
    if (const CVBundleArray* a = b.GetBundleArray(CVString(array))) {
      for (int i = 0; i < a->GetSize(); ++i) ids.push_back((*a)[i].GetInt(CVString(key)));
    }
    return ids;
  }

  // Filled by the RecordInts hook and cleared by the table loop before each row.
  std::vector<int> m_ints;
  std::map<int, int> m_answers;
  // Handler 109 hands out this object's address, so it has to be a member and not a local of
  // LoadDirectory.
  CQVDCDirectory m_directory;
};

// One table row: the call, then the actions and ints the facade must have seen, in order, and the
// value the call must return. Rows that leave out the answers get the computed ones.
struct Row {
  const char* name;
  std::function<int(CVMapControl&)> call;
  std::vector<int> actions;
  std::vector<int> ints;
  int result;
  std::map<int, int> answers = {};  // else action % 100 + 1
};

// Checks three things for every command: which actions it sends, which ints travel with them, and
// how the facade's answer becomes the return value. Some commands hand the answer on, some reduce
// it to 0 or 1, and some ignore it.
TEST_F(MapCitiesTest, EachCommandSendsItsActionsAndAnswersItsForm) {
  // The hook reads m_answers at the time of the call, so installing it once is enough for all
  // rows.
  RecordInts();
  // Add and import pass the answer through, the interval gives 1 only for an answer of exactly 1
  // (the computed 16 gives 0), and start gives 1 even when the answer is -1. In start, suspend,
  // reload and remove, a non-zero second argument selects another action. Size 5 moves on after
  // each -1 until 800 answers 9, and size 7 adds 51 and 61. Save ORs its seven answers: 4, 3, 6,
  // 3, 3, 53 and 63 give 63, while a single -1 makes the whole result -1, though all seven actions
  // are still sent.
  const Row rows[] = {
      {"add", [](CVMapControl& c) { return c.OnRecordAdd(5); }, {202}, {5}, 3},
      {"add refused",
       [](CVMapControl& c) { return c.OnRecordAdd(5); },
       {202},
       {5},
       -1,
       {{202, -1}}},
      {"interval not 1", [](CVMapControl& c) { return c.OnUsrcityMsgInterval(9); }, {215}, {9}, 0},
      {"interval 1",
       [](CVMapControl& c) { return c.OnUsrcityMsgInterval(9); },
       {215},
       {9},
       1,
       {{215, 1}}},
      {"start",
       [](CVMapControl& c) { return c.OnRecordStart(5, 0, 3); },
       {204},
       {5},
       1,
       {{204, -1}}},
      {"start all", [](CVMapControl& c) { return c.OnRecordStart(5, 1, 3); }, {213}, {3}, 1},
      {"suspend", [](CVMapControl& c) { return c.OnRecordSuspend(5, 0, 3); }, {206}, {5}, 1},
      {"suspend all", [](CVMapControl& c) { return c.OnRecordSuspend(5, 2, 3); }, {214}, {3}, 1},
      {"reload", [](CVMapControl& c) { return c.OnRecordReload(5, 0); }, {205}, {5}, 1},
      {"reload all", [](CVMapControl& c) { return c.OnRecordReload(5, 1); }, {213}, {1}, 1},
      {"remove", [](CVMapControl& c) { return c.OnRecordRemove(5, 0); }, {207}, {5}, 1},
      {"clean", [](CVMapControl& c) { return c.OnRecordRemove(5, 1); }, {209}, {5}, 1},
      // The command's own answer: a request the engine did not take is no
      // request made.
      {"import", [](CVMapControl& c) { return c.OnRecordImport(1, 0); }, {210}, {0, 1}, 11},
      {"import not taken",
       [](CVMapControl& c) { return c.OnRecordImport(1, 0); },
       {210},
       {0, 1},
       0,
       {{210, 0}}},
      {"import, its end told by id",
       [](CVMapControl& c) { return c.OnRecordImportRequest(0, 42); },
       {217},
       {42, 0},
       18},
      {"wifi log", [](CVMapControl& c) { return c.OnWifilogRecordAdd(4); }, {102}, {4}, 3},
      {"clean 1", [](CVMapControl& c) { return c.CleanCache(1); }, {302}, {}, 1},
      {"clean 2", [](CVMapControl& c) { return c.CleanCache(2); }, {501}, {}, 1},
      {"clean 3", [](CVMapControl& c) { return c.CleanCache(3); }, {401}, {}, 1},
      {"clean 4", [](CVMapControl& c) { return c.CleanCache(4); }, {}, {}, 1},
      {"clean 5", [](CVMapControl& c) { return c.CleanCache(5); }, {702, 711, 707}, {}, 1},
      {"clean 6", [](CVMapControl& c) { return c.CleanCache(6); }, {801}, {}, 1},
      {"clean 7", [](CVMapControl& c) { return c.CleanCache(7); }, {661, 651}, {}, 1},
      {"clean 8", [](CVMapControl& c) { return c.CleanCache(8); }, {901}, {}, 1},
      {"size 1", [](CVMapControl& c) { return c.GetCacheSize(1); }, {301}, {}, 2},
      {"size 2", [](CVMapControl& c) { return c.GetCacheSize(2); }, {500}, {}, 1},
      {"size 3", [](CVMapControl& c) { return c.GetCacheSize(3); }, {400}, {}, 1},
      {"size 4", [](CVMapControl& c) { return c.GetCacheSize(4); }, {}, {}, 0},
      // The heat-map size, after three actions no engine answers.
      {"size 5",
       [](CVMapControl& c) { return c.GetCacheSize(5); },
       {701, 710, 706, 800},
       {},
       9,
       {{701, -1}, {710, -1}, {706, -1}, {800, 9}}},
      {"size 6", [](CVMapControl& c) { return c.GetCacheSize(6); }, {800}, {}, 1},
      {"size 7", [](CVMapControl& c) { return c.GetCacheSize(7); }, {650, 660}, {}, 51 + 61},
      {"size 8", [](CVMapControl& c) { return c.GetCacheSize(8); }, {900}, {}, 1},
      {"save",
       [](CVMapControl& c) { return c.SaveCache(); },
       {303, 502, 405, 802, 902, 652, 662},
       {},
       4 | 3 | 6 | 3 | 3 | 53 | 63},
      {"save with an absent engine",
       [](CVMapControl& c) { return c.SaveCache(); },
       {303, 502, 405, 802, 902, 652, 662},
       {},
       -1,
       {{502, -1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Take hands over the recorded actions and empties the record. This first call drops whatever
    // creation or the previous row left behind.
    Facade().Take();
    m_ints.clear();
    // The map is replaced and not merged, so an override such as 202 answering -1 ends with its
    // row.
    m_answers = row.answers;
    EXPECT_EQ(row.result, row.call(*m_control));
    EXPECT_EQ(row.actions, Facade().Take());
    EXPECT_EQ(row.ints, m_ints);
  }
  // Closing and resuming reach the facade through methods of its own and not as actions, so they
  // are checked outside the table. Resume hands the facade's answer on unchanged.
  EXPECT_EQ(1, m_control->CloseCache());
  EXPECT_EQ(1, Facade().closes);
  Facade().resumeAnswer = 6;
  EXPECT_EQ(6, m_control->ResumeCache());
}

TEST_F(MapCitiesTest, WithoutAFacadeEveryOperationAnswersZero) {
  // A second registry without a facade, for a controller of its own.
  m_view.reset();
  // The old controller must be gone entirely, hence the answer 0. The factory hands out an
  // existing first controller again, and that one would still be bound to the working facade.
  EXPECT_EQ(0, m_control->Release());
  m_control = nullptr;
  // Emptying the registry also drops the probes and the controller's own factory, so both are
  // registered again below before Create can work.
  CVComServer::InitComServer();
  CVComServer::ComRegist(CVString(kDataEngineComponent),
                         [](const CVString&, void**) -> VHRESULT { return V_E_NOINTERFACE; });
  RegisterProbes();
  CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
  IVMapbaseInterface* control = Create();
  ASSERT_NE(nullptr, control);
  CVBundle b;
  // The bundle carries a valid city id and query type, so that an answer of 0 comes from the
  // absent facade and not from missing input.
  b.SetInt(CVString("cityid"), 131);
  b.SetString(CVString("querytype"), CVString("map"));
  // The calls share b and control by reference. Whatever one of them wrote into b would still be
  // there for the two key checks after the loop.
  const std::function<int()> calls[] = {
      [&] { return control->OnRecordAdd(1); },
      [&] { return control->OnUsrcityMsgInterval(1); },
      [&] { return control->OnRecordStart(1, 0, 0); },
      [&] { return control->OnRecordSuspend(1, 0, 0); },
      [&] { return control->OnRecordReload(1, 0); },
      [&] { return control->OnRecordRemove(1, 0); },
      [&] { return control->OnRecordGetAll(b); },
      [&] { return control->OnRecordGetAt(1, b); },
      [&] { return control->OnRecordImport(1, 0); },
      [&] { return control->OnRecordImportRequest(0, 1); },
      [&] { return control->OnHotcityGet(b); },
      [&] { return control->OnSchcityGet(CVString("a"), b); },
      [&] { return control->OnWifilogRecordAdd(1); },
      [&] { return control->CleanCache(1); },
      [&] { return control->CloseCache(); },
      [&] { return control->ResumeCache(); },
      [&] { return control->GetCacheSize(1); },
      [&] { return control->SaveCache(); },
      [&] { return control->GetVMPMapCityInfo(b); },
      [&] { return control->GetCityInfoByID(b); },
      [&] { return control->GetHotMapCityInfo(b); },
  };
  // The calls have no names, so the index in the message is the only way to tell which one failed.
  for (std::size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(0, calls[i]()) << "call " << i;
  // The lookup by point writes "rst" even for a bad query type when a facade exists. Without one
  // the bundle must stay as it was.
  EXPECT_FALSE(b.ContainsKey(CVString("dataset")));
  EXPECT_FALSE(b.ContainsKey(CVString("rst")));
  EXPECT_EQ(0, control->Release());
}

// Follows three downloaded records through the list answer and then one of them through the
// single-city answer. The local and server halves hold different numbers on purpose, so each
// expected value shows which half it was taken from.
TEST_F(MapCitiesTest, DownloadedCitiesBecomeBundles) {
  CQVDCUserdatRecord alpha;  // a map update pending
  alpha.local.cityId = 131;
  alpha.local.name = CVString("Alpha");
  alpha.local.packageName = CVString("alpha");
  alpha.local.hText = CVString("A");
  alpha.local.level = 12;
  alpha.local.x = 10;
  alpha.local.y = 20;
  alpha.local.version = 3;
  alpha.local.size = 1000;
  alpha.local.percent = 100;
  alpha.local.updateFlag = 1;
  alpha.local.state = 4;
  alpha.local.searchSize = 300;
  alpha.local.searchToFetch = 30;
  alpha.server.control = 2;
  alpha.server.note = 5;
  alpha.server.size = 1200;
  alpha.server.toFetch = 200;
  alpha.server.searchSize = 330;
  // A full copy of alpha, so the server's map size 1200 and note 5 are still in it. The expected
  // values further down show that they are not used when only the search data has an update.
  CQVDCUserdatRecord beta = alpha;  // only a search update pending
  beta.local.cityId = 332;
  beta.local.updateFlag = 0;
  beta.local.searchUpdateFlag = 1;
  beta.server.searchUpdateFlag = 1;
  beta.server.searchToFetch = 33;
  CQVDCUserdatRecord gamma = alpha;  // the second package format
  gamma.local.cityId = 289;
  // This flag switches the map sizes to the zip sizes, 600 from the server and 500 local, in place
  // of 1200 and 1000.
  gamma.local.dataType = 1;
  gamma.local.zipSize = 500;
  gamma.server.zipSize = 600;
  CVArray<CQVDCUserdatRecord> records;
  records.Add(alpha);
  records.Add(beta);
  records.Add(gamma);
  // The handler captures this pointer by reference. Pointing it at another list later changes the
  // answer without a new handler.
  CVArray<CQVDCUserdatRecord>* answer = &records;
  // Starts at -1 so that the 0 expected after the call must have come from the controller.
  int in = -1;
  Facade().handlers[200] = [&](void* given, void** out) {
    in = *static_cast<int*>(given);
    *reinterpret_cast<CVArray<CQVDCUserdatRecord>**>(out) = answer;
    return 1;
  };
  CVBundle out;
  ASSERT_EQ(1, m_control->OnRecordGetAll(out));
  EXPECT_EQ(0, in);
  const CVBundleArray* set = out.GetBundleArray(CVString("dataset"));
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(3, set->GetSize());
  const CVBundle& a = (*set)[0];
  EXPECT_EQ(CVString("Alpha"), *a.GetString(CVString("name")));
  EXPECT_EQ(CVString("alpha"), *a.GetString(CVString("pinyin")));
  // With a map update pending, size and patch size come from the server record (1200 and 200) and
  // the old size from the local one (1000). The search values stay local, 300 and 30, because no
  // search update is flagged.
  ExpectInts(a, {{"id", 131},
                 {"control", 2},
                 {"note", 5},
                 {"mapsize", 1200},
                 {"mappatchsize", 200},
                 {"mapoldsize", 1000},
                 {"searchsize", 300},
                 {"searchpatchsize", 30},
                 {"searcholdsize", 300},
                 {"ratio", 100},
                 {"status", 4},
                 {"x", 10},
                 {"y", 20},
                 {"cty", 2},
                 {"up", 1},
                 {"sup", 0},
                 {"lev", 12},
                 {"datatype", 0}});
  // The head character belongs to the single-city answer only, although the record has it set here
  // too.
  EXPECT_FALSE(a.ContainsKey(CVString("headchar")));
  // With only a search update, the map size falls back to the local 1000 while the search sizes
  // come from the server, 330 and 33. "up" is 1 although the map's own flag is 0, and "note" reads
  // 1 instead of the server's 5.
  ExpectInts((*set)[1], {{"id", 332},
                         {"note", 1},
                         {"mapsize", 1000},
                         {"searchsize", 330},
                         {"searchpatchsize", 33},
                         {"up", 1},
                         {"sup", 1}});
  // In the second format the search size and patch size are reported as 0, while the old search
  // size keeps its local 300.
  ExpectInts((*set)[2], {{"id", 289},
                         {"mapsize", 600},
                         {"mapoldsize", 500},
                         {"searchsize", 0},
                         {"searchpatchsize", 0},
                         {"searcholdsize", 300},
                         {"datatype", 1}});

  // One city: the same values with "headchar" and "ver", set in the bundle.
  int asked = 0;
  Facade().handlers[201] = [&](void* given, void** out) {
    asked = *static_cast<int*>(given);
    CQVDCUserdatRecord** record = reinterpret_cast<CQVDCUserdatRecord**>(out);
    // An unknown city is told in two ways at once, by a null record and by the answer 0.
    if (asked != 289) {
      *record = nullptr;
      return 0;
    }
    **record = gamma;
    return 1;
  };
  CVBundle one;
  ASSERT_EQ(1, m_control->OnRecordGetAt(289, one));
  EXPECT_EQ(289, asked);
  EXPECT_EQ(CVString("A"), *one.GetString(CVString("headchar")));
  ExpectInts(one, {{"id", 289},
                   {"ver", 3},
                   {"mapsize", 600},
                   {"mapoldsize", 500},
                   {"searchsize", 0},
                   {"cty", 2},
                   {"up", 1},
                   {"datatype", 1}});
  // These three keys appear in the list answer only.
  for (const char* absent : {"control", "note", "sup"}) {
    EXPECT_FALSE(one.ContainsKey(CVString(absent))) << absent;
  }
  CVBundle none;
  EXPECT_EQ(0, m_control->OnRecordGetAt(5, none));
  EXPECT_FALSE(none.ContainsKey(CVString("id")));

  // No downloaded city, or no list at all: 0 and no "dataset".
  for (CVArray<CQVDCUserdatRecord>* list :
       {static_cast<CVArray<CQVDCUserdatRecord>*>(nullptr), new CVArray<CQVDCUserdatRecord>()}) {
    // The handler still answers 1 in both rounds, so the 0 must come from the controller looking
    // at the list itself. The pointer is set anew each round because the list is deleted at its
    // end.
    answer = list;
    CVBundle empty;
    EXPECT_EQ(0, m_control->OnRecordGetAll(empty));
    EXPECT_FALSE(empty.ContainsKey(CVString("dataset")));
    delete list;
  }
}

// Both answers turn directory records into bundles, but in different forms: hot cities are flat
// and ask for a search size per city, while searched cities carry pinyin and nested children.
TEST_F(MapCitiesTest, HotAndSearchedCitiesBecomeEntries) {
  CQVDCDirectoryRecord alpha;
  alpha.id = 131;
  alpha.name = CVString("Alpha");
  alpha.pinyin = CVString("alphapy");
  alpha.cityClass = 2;
  alpha.mapSize = 1000;
  CQVDCDirectoryRecord beta = alpha;
  beta.id = 332;
  // The non-zero gSize alone makes Beta a second-format city. Its entry then reports map size 40
  // instead of the 1000 copied from alpha.
  beta.gSize = 40;
  CQVDCDirectoryRecord gamma = alpha;
  gamma.id = 289;
  CQVDCDirectoryRecord province = alpha;
  province.id = 900;
  province.cityClass = 1;
  // The province owns copies of its cities. They must be attached before the province is added to
  // the found list below, which takes it as it is at that moment.
  province.children.push_back(std::make_unique<CQVDCDirectoryRecord>(alpha));
  province.children.push_back(std::make_unique<CQVDCDirectoryRecord>(beta));
  CVArray<CQVDCDirectoryRecord> hot;
  hot.Add(alpha);
  hot.Add(beta);
  hot.Add(gamma);
  CVArray<CQVDCDirectoryRecord>* hotAnswer = &hot;
  Facade().handlers[101] = [&](void*, void** out) {
    *reinterpret_cast<CVArray<CQVDCDirectoryRecord>**>(out) = hotAnswer;
    return 1;
  };
  // Only Alpha and Beta have search packages.
  Facade().handlers[1000] = [](void* in, void** out) {
    // The size is derived from the id, 132 for Alpha and 333 for Beta, so a mix-up of cities would
    // show. Gamma gets 0 as the answer, which stands for no search package.
    const int id = *static_cast<int*>(in);
    if (id == 289) return 0;
    (*reinterpret_cast<CQVDCDirectorySearchRecord**>(out))->searchSize = id + 1;
    return 1;
  };
  CVBundle out;
  ASSERT_EQ(1, m_control->OnHotcityGet(out));
  const CVBundleArray* set = out.GetBundleArray(CVString("dataset"));
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(3, set->GetSize());
  ExpectInts((*set)[0],
             {{"id", 131}, {"cty", 2}, {"mapsize", 1000}, {"searchsize", 132}, {"datatype", 0}});
  EXPECT_FALSE((*set)[0].ContainsKey(CVString("pinyin")));
  // Beta's entry says 0 although the handler offers 333, because second-format cities report no
  // separate search size.
  ExpectInts((*set)[1], {{"id", 332}, {"mapsize", 40}, {"searchsize", 0}, {"datatype", 1}});
  // Without a search package the key is left out altogether, which differs from Beta's explicit 0.
  EXPECT_FALSE((*set)[2].ContainsKey(CVString("searchsize")));

  // An empty hot list still succeeds with an empty "dataset", whereas the download list and the
  // search answer 0 and set no "dataset" in that case.
  CVArray<CQVDCDirectoryRecord> noCities;
  hotAnswer = &noCities;
  CVBundle empty;
  ASSERT_EQ(1, m_control->OnHotcityGet(empty));
  ASSERT_NE(nullptr, empty.GetBundleArray(CVString("dataset")));
  EXPECT_EQ(0, empty.GetBundleArray(CVString("dataset"))->GetSize());
  // A null list gives 0 even though the handler answers 1. Only the return value is checked, since
  // the bundle still holds the array of the call before.
  hotAnswer = nullptr;
  EXPECT_EQ(0, m_control->OnHotcityGet(empty));

  CVArray<CQVDCDirectoryRecord> found;
  found.Add(province);
  found.Add(gamma);
  CVArray<CQVDCDirectoryRecord>* foundAnswer = &found;
  CVString key;
  Facade().handlers[100] = [&](void* in, void** out) {
    // The key is copied during the call, so the comparison later does not depend on how long the
    // controller keeps its string.
    key = *static_cast<CVString*>(in);
    *reinterpret_cast<CVArray<CQVDCDirectoryRecord>**>(out) = foundAnswer;
    return 1;
  };
  CVBundle searched;
  ASSERT_EQ(1, m_control->OnSchcityGet(CVString("al"), searched));
  EXPECT_EQ(CVString("al"), key);
  // Only the top-level records appear here, in the order found. The province's cities are listed
  // under its own "child" array.
  EXPECT_EQ((std::vector<int>{900, 289}), Ids(searched, "dataset"));
  const CVBundle& first = (*searched.GetBundleArray(CVString("dataset")))[0];
  EXPECT_EQ(CVString("alphapy"), *first.GetString(CVString("pinyin")));
  EXPECT_EQ((std::vector<int>{131, 332}), Ids(first, "child"));
  EXPECT_EQ(CVString("alphapy"),
            *(*first.GetBundleArray(CVString("child")))[0].GetString(CVString("pinyin")));
  EXPECT_FALSE((*searched.GetBundleArray(CVString("dataset")))[1].ContainsKey(CVString("child")));

  CVArray<CQVDCDirectoryRecord> nothing;
  foundAnswer = &nothing;
  CVBundle none;
  EXPECT_EQ(0, m_control->OnSchcityGet(CVString("zz"), none));
  EXPECT_FALSE(none.ContainsKey(CVString("dataset")));
}

TEST_F(MapCitiesTest, TheCityAtTheCentreOrAroundAPoint) {
  LoadDirectory();
  CentreAt(16.7f);
  CVBundle b;
  // A missing or unknown query type fails in both ways, with return value 0 and "rst" -1. Later
  // cases return 1 and tell their outcome through "rst" alone.
  EXPECT_EQ(0, m_control->GetVMPMapCityInfo(b));
  EXPECT_EQ(-1, b.GetInt(CVString("rst"))) << "no query type";
  b.SetString(CVString("querytype"), CVString("bus"));
  EXPECT_EQ(0, m_control->GetVMPMapCityInfo(b));
  EXPECT_EQ(-1, b.GetInt(CVString("rst")));

  b.SetString(CVString("querytype"), CVString("map"));
  // The centre lies in Alpha, in the province and in the nationwide record, and the city is the
  // one reported. The bundle is reused, so "rst" is overwritten from -1 to 1.
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(b));
  ExpectInts(b, {{"rst", 1}, {"code", 131}, {"level", 12}});
  EXPECT_EQ(CVString("Alpha"), *b.GetString(CVString("name")));

  CVBundle its;
  its.SetString(CVString("querytype"), CVString("its"));
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(its));
  ExpectInts(its, {{"rst", 1}, {"code", 131}});
  its.SetDouble(CVString("x"), kCentreX + 2600);  // over Beta alone, which has no traffic
  its.SetDouble(CVString("y"), kCentreY);
  // Removes the code left by the previous answer, so that the check below proves this call wrote
  // none.
  its.Remove(CVString("code"));
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(its));
  // The call succeeds with "rst" 0: there is a city at the point, but it lacks what was asked for.
  ExpectInts(its, {{"rst", 0}});
  EXPECT_FALSE(its.ContainsKey(CVString("code")));

  // Satellite imagery is asked for at the centre (the directory knows it up
  // to level 20 only): Beta there has it, Alpha does not.
  CVBundle sat;
  sat.SetString(CVString("querytype"), CVString("sat"));
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(sat));
  ExpectInts(sat, {{"rst", 0}});
  // Puts the centre on the edge shared by Alpha and Beta. Beta is the only one of the two with
  // imagery, so it is picked.
  CentreAt(16.7f, kCentreX + 1000);
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(sat));
  ExpectInts(sat, {{"rst", 1}, {"code", 332}});
  // The same place given as an explicit point is turned down with "rst" -1, since imagery is
  // looked up at the map centre only.
  sat.SetDouble(CVString("x"), kCentreX + 1000);
  sat.SetDouble(CVString("y"), kCentreY);
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(sat));
  ExpectInts(sat, {{"rst", -1}});

  CVBundle around;
  around.SetString(CVString("querytype"), CVString("map"));
  around.SetDouble(CVString("x"), kCentreX + 1000);
  around.SetDouble(CVString("y"), kCentreY);
  ASSERT_EQ(1, m_control->GetVMPMapCityInfo(around));
  // On the shared edge a point query finds both cities and answers with a list, not with a single
  // "code".
  EXPECT_EQ((std::vector<int>{131, 332}), Ids(around, "cities", "code"));
  EXPECT_FALSE(around.ContainsKey(CVString("code")));

  // The first two values lie outside the range of a 32-bit int, one on each side, and must find
  // nothing instead of wrapping round onto a city. The third lies in the gap before Gamma, where
  // only the nationwide record reaches.
  for (double x : {3.0e9, -3.0e9, double(kCentreX + 500000)}) {
    CVBundle far;
    far.SetString(CVString("querytype"), CVString("map"));
    far.SetDouble(CVString("x"), x);
    far.SetDouble(CVString("y"), kCentreY);
    EXPECT_EQ(1, m_control->GetVMPMapCityInfo(far)) << x;
    EXPECT_EQ(-1, far.GetInt(CVString("rst"))) << x;
    EXPECT_FALSE(far.ContainsKey(CVString("cities")));
  }
}

TEST_F(MapCitiesTest, ACityByItsId) {
  LoadDirectory();
  CVBundle b;
  EXPECT_EQ(0, m_control->GetCityInfoByID(b)) << "no city id";
  // No record has this id. The answer is 0 as for a missing id, and the bundle gets no city data.
  b.SetInt(CVString("cityid"), 77);
  EXPECT_EQ(0, m_control->GetCityInfoByID(b));
  EXPECT_FALSE(b.ContainsKey(CVString("name")));
  // Alpha is a child of the province and not a top-level record, so the search by id has to
  // descend into the children.
  b.SetInt(CVString("cityid"), 131);
  ASSERT_EQ(1, m_control->GetCityInfoByID(b));
  EXPECT_EQ(CVString("Alpha"), *b.GetString(CVString("name")));
  ExpectInts(b, {{"level", 12}, {"cx", kCentreX}, {"cy", kCentreY}, {"its", 1}});
  const CVBundle* bound = b.GetBundle(CVString("bound"));
  ASSERT_NE(nullptr, bound);
  // "t" is the larger y and "b" the smaller one, as y grows upwards here. Alpha's half side of
  // 1000 gives the four edges.
  ExpectInts(*bound, {{"l", kCentreX - 1000},
                      {"r", kCentreX + 1000},
                      {"t", kCentreY + 1000},
                      {"b", kCentreY - 1000}});
}

}  // namespace
}  // namespace _korva_framework
