// Download missions over real files: segment appends, atomic installs, the
// style container check with containers written by tools/datagen (good ones
// and each hostile variant), names that try to leave their folder, and the
// mission queue's rules, alone and under several producer threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/tests/allocation_watch.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/tests/config_test_support.h"
#include "engine/system/tests/small_volume.h"
#include "tools/datagen/compress.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/pb/messages.h"
#include "tools/datagen/service_replies.h"

using _korva_vi::CQVDBMission;
using _korva_vi::CQVDBMissionQueue;
using _korva_vi::CVArray;
using _korva_vi::CVString;
using config_test::Narrow;
using config_test::ReadAll;
using config_test::WriteAll;
namespace fs = std::filesystem;
namespace dg = korva::datagen;

namespace {

// The file tests hand a mission its pieces through Recevied and then mostly compare the whole
// folder tree, so a stray file fails a test just as a missing one does. The last two arguments of
// that call are the end flag and the offline data type. A piece is appended to a name ending in
// _seg; with the end flag set, the segment becomes the _svc file, and a style container is checked
// and unpacked on the way. The queue tests need no folder and compare what is taken out, and in
// which order, with what was put in.
dg::Bytes Bytes(const std::string& s) { return dg::Bytes(s.begin(), s.end()); }

CQVDBMission Mission(int type, const char* name, const char* url = "http://h/x") {
  CQVDBMission m;
  m.type = type;
  m.name = name;
  m.url = url;
  return m;
}

// Gives each test a folder named after it, below KORVA_HOME if that is set and the temporary
// folder otherwise. The folder is cleared at the start and not at the end, so the files of a
// failed test remain to be looked at. Missions write to cfg; its parent root_ is where tests place
// files that have to stay as they are.
class MissionFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(home != nullptr ? home : fs::temp_directory_path().string()) / "missions" /
            info->name();
    fs::remove_all(root_);
    dir_ = root_ / "cfg";
    fs::create_directories(dir_);
  }
  CVString Dir() const { return CVString((dir_.string() + "/").c_str()); }
  // Every entry below the test's root with its content ("<dir>" for folders).
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      files[fs::relative(e.path(), root_).string()] =
          e.is_regular_file() ? ReadAll(e.path()) : std::string("<dir>");
    }
    return files;
  }
  // Empties cfg between the rows of a table, so that the tree compared for one row holds nothing
  // from the row before.
  void Reset() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(MissionFiles, AConfigurationInTwoChunksReplacesAnOlderFinishedFile) {
  WriteAll(dir_ / "DVDirectory.cfg_svc", "older download");
  CQVDBMission m = Mission(2, "DVDirectory");
  ASSERT_EQ(m.Recevied(Dir(), "first,", 6, 0, 0), 1);
  EXPECT_EQ(ReadAll(dir_ / "DVDirectory.cfg_seg"), "first,");
  // Refresh takes the resume position from the segment on disk: "first," is 6 bytes long, so
  // offset becomes 6.
  EXPECT_EQ(m.Refresh(Dir(), 0), 1);
  EXPECT_EQ(m.offset, 6);
  // With the end flag set the piece is appended first and the segment then takes the place of the
  // older _svc file. Neither a _seg file nor any of the older content may be left.
  ASSERT_EQ(m.Recevied(Dir(), "second", 6, 1, 0), 1);
  // The live file is its owner's to install.
  EXPECT_EQ(Tree(), (std::map<std::string, std::string>{
                        {"cfg", "<dir>"}, {"cfg/DVDirectory.cfg_svc", "first,second"}}));
}

TEST_F(MissionFiles, AFinishedNameTakenByAFolderLeavesTheSegment) {
  fs::create_directories(dir_ / "DVHotcity.cfg_svc");
  CQVDBMission m = Mission(3, "DVHotcity");
  // The append works and the move onto the folder fails, so the call returns 0 while the three
  // bytes stay in the segment. Style downloads differ here: they drop their segment when the last
  // step fails.
  EXPECT_EQ(m.Recevied(Dir(), "abc", 3, 1, 0), 0);
  EXPECT_EQ(ReadAll(dir_ / "DVHotcity.cfg_seg"), "abc");
  EXPECT_TRUE(fs::is_directory(dir_ / "DVHotcity.cfg_svc"));
  // A later download resumes after what was kept.
  EXPECT_EQ(m.Refresh(Dir(), 0), 1);
  EXPECT_EQ(m.offset, 3);
}

TEST_F(MissionFiles, SuffixesFollowTheTypeAndTheOfflineDataType) {
  struct Case {
    int type;
    int dataType;
    const char* file;  // null: nothing is written
  };
  // Type 8 is the one whose rows differ by data type, .zip for 1 and .dat for 0; type 9 gives .zip
  // for both. The types with a null file have no name to write to, so even a finished piece
  // returns 0 and leaves the folder empty.
  const Case cases[] = {
      {8, 1, "c.zip_svc"}, {8, 0, "c.dat_svc"},  {9, 0, "c.zip_svc"},  {9, 1, "c.zip_svc"},
      {14, 0, "c.rs_svc"}, {25, 1, "c.dat_svc"}, {37, 0, "c.cfg_svc"}, {53, 0, "c.cfg_svc"},
      {1, 0, nullptr},     {12, 0, nullptr},     {13, 0, nullptr},     {32, 0, nullptr},
      {48, 0, nullptr},    {55, 0, nullptr},     {7, 0, nullptr},      {-1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", data type " << c.dataType);
    Reset();
    CQVDBMission m = Mission(c.type, "c");
    EXPECT_EQ(m.Recevied(Dir(), "pkg", 3, 1, c.dataType), c.file ? 1 : 0);
    std::map<std::string, std::string> expected = {{"cfg", "<dir>"}};
    if (c.file) expected[std::string("cfg/") + c.file] = "pkg";
    EXPECT_EQ(Tree(), expected);
  }
}

TEST_F(MissionFiles, EmptyChunksMissingSegmentsAndTypesWithoutCaches) {
  CQVDBMission m = Mission(2, "DVDirectory");
  // A piece without bytes counts as received as long as the end flag is 0, and it makes no empty
  // segment. With the end flag set, a missing segment is a failure, as the call below shows.
  EXPECT_EQ(m.Recevied(Dir(), nullptr, 0, 0, 0), 1);
  EXPECT_EQ(m.Recevied(Dir(), "x", 0, 0, 0), 1);
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(m.Recevied(Dir(), nullptr, 0, 1, 0), 0);  // nothing arrived, nothing to install
  EXPECT_EQ(m.Recevied(CVString(), "x", 1, 0, 0), 0);
  EXPECT_TRUE(fs::is_empty(dir_));

  // The value 77 is a marker: without a segment Refresh returns 0 and must leave offset alone
  // instead of setting it to 0.
  m.offset = 77;
  EXPECT_EQ(m.Refresh(Dir(), 0), 0);
  EXPECT_EQ(m.offset, 77);
  EXPECT_EQ(m.RmCache(Dir(), 0), 1);  // no segment: done all the same
  WriteAll(dir_ / "DVDirectory.cfg_seg", "partial");
  EXPECT_EQ(m.RmCache(Dir(), 0), 1);
  EXPECT_FALSE(fs::exists(dir_ / "DVDirectory.cfg_seg"));

  // RmCache refuses these types and keeps their segment. Refresh still finds the .sty_seg file of
  // the first five, but answers 0 for type 53 although s.cfg_seg is there.
  for (int type : {5, 6, 19, 30, 31, 53}) {
    SCOPED_TRACE(type);
    const std::string seg = type == 53 ? "s.cfg_seg" : "s.sty_seg";
    WriteAll(dir_ / seg, "kept");
    CQVDBMission s = Mission(type, "s");
    EXPECT_EQ(s.RmCache(Dir(), 0), 0);
    EXPECT_EQ(ReadAll(dir_ / seg), "kept");
    EXPECT_EQ(s.Refresh(Dir(), 0), type == 53 ? 0 : 1);
    fs::remove(dir_ / seg);
  }
}

TEST_F(MissionFiles, NamesThatLeaveTheirFolderTouchNoFile) {
  // Files a traversal would reach: none may change and none may appear.
  WriteAll(root_ / "victim.cfg_seg", "victim");
  WriteAll(root_ / "victim.cfg_svc", "victim");
  WriteAll(dir_ / "sub/victim.cfg_seg", "victim");
  const auto before = Tree();
  // The last name holds a zero in the middle, so its length of 7 is given explicitly; otherwise
  // the string would end after "vic".
  const std::u16string names[] = {
      u"../victim",
      u"/abs/victim",
      u"sub//victim",
      u"sub/./victim",
      u"./victim",
      u"sub/../../victim",
      u"sub\\victim",
      u"sub/",
      u".",
      u"..",
      std::u16string(u"vic\0tim", 7),
  };
  for (const std::u16string& name : names) {
    SCOPED_TRACE(testing::Message() << "name #" << (&name - names));
    CQVDBMission m = Mission(2, "x");
    // The name is copied unit by unit into the buffer because a conversion from a C string would
    // stop at the embedded zero and test the harmless name "vic".
    unsigned short* units = m.name.GetBufferSetLength(static_cast<int>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i) units[i] = name[i];
    m.offset = 5;
    EXPECT_EQ(m.Recevied(Dir(), "evil", 4, 0, 0), 0);
    EXPECT_EQ(m.Recevied(Dir(), "evil", 4, 1, 0), 0);
    EXPECT_EQ(m.Refresh(Dir(), 0), 0);
    EXPECT_EQ(m.offset, 5);
    // For a usable name RmCache returns 1 even when there is no segment, so the 0 here means that
    // the name itself was refused.
    EXPECT_EQ(m.RmCache(Dir(), 0), 0);
  }
  EXPECT_EQ(Tree(), before);
  // A sub-folder is an ordinary name.
  CQVDBMission ok = Mission(2, "sub/victim");
  // The segment planted above as sub/victim.cfg_seg holds "victim", so the resume position is 6.
  // This shows that the refusals above do not come from the slash alone.
  EXPECT_EQ(ok.Refresh(Dir(), 0), 1);
  EXPECT_EQ(ok.offset, 6);
}

// ---- Style containers ------------------------------------------------------

const std::string kLive = "style v1: roads grey, water blue, parks green; " + std::string(200, 'a');
// The text is 48 + 180 = 228 bytes long, against 47 + 200 = 247 for kLive. The rows that claim one
// byte more or less therefore say 229 and 227.
const std::string kNext =
    "style v2: roads white, water blue, parks green; " + std::string(180, 'b');

using Change = std::function<void(dg::pb::ContainerMessage&)>;

// A whole-file container of kNext, then one change.
dg::Bytes Whole(const Change& change) {
  // In mode 0 payload_md5 is taken over the unpacked style, not over the deflated payload. The
  // change is applied last, to a container that is otherwise valid, so a refusal can be put down
  // to the one field a row alters.
  dg::pb::ContainerMessage m;
  m.mode(0)
      .payload_md5(dg::md5_hex(Bytes(kNext)))
      .payload(dg::zlib_compress(Bytes(kNext)))
      .unpacked_length(static_cast<std::int64_t>(kNext.size()));
  change(m);
  return m.encode();
}

// A patch-mode container from kLive to kNext, then one change.
dg::Bytes Patch(const Change& change) {
  // In mode 1 payload_md5 covers the patch as it is sent and patched_md5 the style that results
  // from it. The two are checked separately, and the rows below spoil each in turn.
  const dg::Bytes patch = dg::style_patch(Bytes(kLive), Bytes(kNext));
  dg::pb::ContainerMessage m;
  m.mode(1)
      .patched_md5(dg::md5_hex(Bytes(kNext)))
      .payload_md5(dg::md5_hex(patch))
      .payload(patch)
      .unpacked_length(static_cast<std::int64_t>(kNext.size()));
  change(m);
  return m.encode();
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char can hold.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(MissionFiles, StyleContainersAreCheckedBeforeTheyAreInstalled) {
  const dg::Bytes next = Bytes(kNext);
  const std::string nextMd5 = dg::md5_hex(next);
  const dg::Bytes patch = dg::style_patch(Bytes(kLive), Bytes(kNext));
  ASSERT_FALSE(patch.empty());
  const auto keep = [](dg::pb::ContainerMessage&) {};
  struct Case {
    const char* what;
    dg::Bytes container;
    bool live;       // the live style file is on disk
    bool installed;  // 1, and "_svc" holds kNext
  };
  // A whole file installs with or without a live style, while a patch needs the live bytes as its
  // base. MD5 texts have to match exactly: the right digits in upper case are refused, and so are
  // 31 digits instead of 32. The two capacity rows count from the patch size, with minus that size
  // and with ten more than that.
  const std::vector<Case> cases = {
      {"whole file (the writer's own)", dg::style_container(next), false, true},
      {"whole file over a live style", Whole(keep), true, true},
      {"patch (the writer's own)", dg::style_patch_container(Bytes(kLive), next), true, true},
      {"patch without a live style", Patch(keep), false, false},
      {"whole file, MD5 of other bytes",
       Whole([](auto& m) { m.payload_md5(dg::md5_hex(Bytes(kLive))); }), false, false},
      {"whole file, upper-case MD5", Whole([&](auto& m) { m.payload_md5(Upper(nextMd5)); }), false,
       false},
      {"whole file, MD5 one digit short", Whole([&](auto& m) { m.payload_md5(nextMd5.substr(1)); }),
       false, false},
      {"whole file, size one more",
       Whole([](auto& m) { m.unpacked_length(static_cast<std::int64_t>(kNext.size()) + 1); }),
       false, false},
      {"whole file, size one less",
       Whole([](auto& m) { m.unpacked_length(static_cast<std::int64_t>(kNext.size()) - 1); }),
       false, false},
      {"whole file, size 0", Whole([](auto& m) { m.unpacked_length(0); }), false, false},
      {"whole file, negative size", Whole([](auto& m) { m.unpacked_length(-5); }), false, false},
      {"whole file, empty payload", Whole([](auto& m) { m.payload(dg::Bytes()); }), false, false},
      {"whole file, payload not deflated", Whole([&](auto& m) { m.payload(next); }), false, false},
      {"patch, patched MD5 of other bytes",
       Patch([](auto& m) { m.patched_md5(dg::md5_hex(Bytes(kLive))); }), true, false},
      {"patch, upper-case payload MD5",
       Patch([&](auto& m) { m.payload_md5(Upper(dg::md5_hex(patch))); }), true, false},
      {"patch, payload MD5 of the style", Patch([&](auto& m) { m.payload_md5(nextMd5); }), true,
       false},
      {"patch, empty payload", Patch([](auto& m) { m.payload(dg::Bytes()); }), true, false},
      {"patch, capacity below 1",
       Patch([&](auto& m) { m.unpacked_length(-static_cast<std::int64_t>(patch.size())); }), true,
       false},
      {"patch, capacity too small for the result",
       Patch([&](auto& m) { m.unpacked_length(-static_cast<std::int64_t>(patch.size()) + 10); }),
       true, false},
      {"patch, claimed size 2^31 - 1", Patch([](auto& m) { m.unpacked_length(0x7FFFFFFF); }), true,
       false},
      {"not a container", Bytes("\xff\xff\xff\xff garbage"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::create_directories(dir_ / "mode_1");
    if (c.live) WriteAll(dir_ / "mode_1/map.sty", kLive);
    CQVDBMission m = Mission(4, "mode_1/map");
    const std::string bytes(c.container.begin(), c.container.end());
    // Two chunks, as a download delivers them.
    const std::size_t half = bytes.size() / 2;
    // The first half is just stored, so this call succeeds even for a container that is refused
    // later. The check runs when the end flag arrives and the segment is complete.
    ASSERT_EQ(m.Recevied(Dir(), bytes.data(), static_cast<int>(half), 0, 0), 1);
    EXPECT_EQ(m.Recevied(Dir(), bytes.data() + half, static_cast<int>(bytes.size() - half), 1, 0),
              c.installed ? 1 : 0);
    // No row expects a _seg or .tmp file, so both outcomes have to clean up after themselves. The
    // live style stays byte for byte the same even after a successful patch, whose result goes to
    // the _svc name.
    std::map<std::string, std::string> expected = {{"cfg", "<dir>"}, {"cfg/mode_1", "<dir>"}};
    if (c.live) expected["cfg/mode_1/map.sty"] = kLive;
    if (c.installed) expected["cfg/mode_1/map.sty_svc"] = kNext;
    EXPECT_EQ(Tree(), expected);
  }
}

TEST_F(MissionFiles, AFinishedStyleNameTakenByAFolderFailsAndDropsTheSegment) {
  fs::create_directories(dir_ / "baseindoormap.sty_svc");
  const dg::Bytes container = dg::style_container(Bytes(kNext));
  CQVDBMission m = Mission(33, "baseindoormap");
  // The container is valid, so what fails is putting the result in place. The tree below then
  // holds the folder alone: a style segment is not kept for a later resume.
  ASSERT_EQ(m.Recevied(Dir(), reinterpret_cast<const char*>(container.data()),
                       static_cast<int>(container.size()), 1, 0),
            0);
  EXPECT_EQ(Tree(), (std::map<std::string, std::string>{{"cfg", "<dir>"},
                                                        {"cfg/baseindoormap.sty_svc", "<dir>"}}));
}

TEST_F(MissionFiles, AClaimedSizeOf2Pow31Minus1IsRefusedWithoutALargeAllocation) {
  if (!korva_test::AllocationWatch::Available()) {
    GTEST_SKIP() << "needs the sanitizer runtime's allocation hooks";
  }
  const dg::Bytes container = Whole([](auto& m) { m.unpacked_length(0x7FFFFFFF); });
  CQVDBMission m = Mission(33, "baseindoormap");
  // The segment is stored before the watch starts, so that the measurement covers only the
  // finishing call, which reads the claimed size.
  ASSERT_EQ(m.Recevied(Dir(), reinterpret_cast<const char*>(container.data()),
                       static_cast<int>(container.size()), 0, 0),
            1);
  std::size_t largest = 0;
  {
    korva_test::AllocationWatch watch;
    EXPECT_EQ(m.Recevied(Dir(), nullptr, 0, 1, 0), 0);
    largest = watch.largest();
  }
  // The limit is 2^20 = 1048576 bytes, far below the 2147483647 the container claims. A buffer
  // sized from the claim before any check would break it.
  EXPECT_LT(largest, std::size_t{1} << 20);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// ---- Queue -----------------------------------------------------------------

// Everything left, front first, as "type:name"; the queue ends empty.
std::vector<std::string> Drain(CQVDBMissionQueue& q) {
  // GetHead passes over missions of the omitted type, so without this reset the list could stop
  // early and leave missions in the queue.
  q.SetOmit(-2);  // no mission has this type
  std::vector<std::string> out;
  CQVDBMission m;
  while (q.GetHead(m)) out.push_back(std::to_string(m.type) + ":" + Narrow(m.name));
  return out;
}

TEST(MissionQueue, GetHeadPassesOverTheOmittedTypes) {
  struct Case {
    int omit;
    std::vector<int> queued;
    int taken;  // 0: none
  };
  // Omitting 8 also passes over 9: with 8, 9, 2, 8 queued, the 2 is taken, and with 8, 9, 9
  // nothing is. The reverse does not hold, as omitting 9 still hands out an 8. Omitting 14 skips
  // nothing else, so the 8 in front is taken.
  const Case cases[] = {
      {8, {8, 9, 2, 8}, 2}, {9, {9, 8, 2}, 8}, {-1, {-1, 9}, 9}, {8, {8, 9, 9}, 0},
      {2, {2, 2}, 0},       {-1, {-1, -1}, 0}, {-1, {}, 0},      {14, {8, 14, 4}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "omit " << c.omit << ", taken " << c.taken);
    CQVDBMissionQueue q;
    std::vector<std::string> before;
    for (std::size_t i = 0; i < c.queued.size(); ++i) {
      const std::string name = "m" + std::to_string(i);
      // The names m0, m1 and so on tell missions of the same type apart, so the comparison also
      // catches a wrong one of two equal types being taken.
      q.AddTail(Mission(c.queued[i], name.c_str()));
      before.push_back(std::to_string(c.queued[i]) + ":" + name);
    }
    q.SetOmit(c.omit);
    // Filled beforehand to show that a GetHead that finds nothing leaves the caller's mission as
    // it was.
    CQVDBMission out = Mission(77, "untouched");
    EXPECT_EQ(q.GetHead(out), c.taken != 0 ? 1 : 0);
    std::vector<std::string> rest = Drain(q);
    if (c.taken == 0) {
      EXPECT_EQ(out.type, 77);
      EXPECT_EQ(rest, before);  // nothing moved
    } else {
      EXPECT_EQ(out.type, c.taken);
      const std::string took = std::to_string(out.type) + ":" + Narrow(out.name);
      std::vector<std::string> expected = before;
      expected.erase(std::find(expected.begin(), expected.end(), took));
      EXPECT_EQ(rest, expected);  // the others keep their places
    }
  }
}

TEST(MissionQueue, AddsRemovalsAndLookUps) {
  CQVDBMissionQueue q;
  CVArray<CQVDBMission> none;
  EXPECT_EQ(q.AddHead(none), 0);
  EXPECT_EQ(q.AddTail(none), 0);
  EXPECT_EQ(q.AddTail(Mission(2, "a", "u1")), 1);
  // A single mission does go to the front, so 3:b comes before 2:a, unlike the array passed to the
  // same method below.
  EXPECT_EQ(q.AddHead(Mission(3, "b", "u2")), 1);
  CVArray<CQVDBMission> two;
  two.Add(Mission(8, "c", "u3"));
  two.Add(Mission(9, "d", "u4"));
  EXPECT_EQ(q.AddHead(two), 1);  // at the back, in order
  EXPECT_EQ(q.AddTail(two), 1);
  EXPECT_EQ(q.IsExisted("u4"), 1);
  EXPECT_EQ(q.IsExisted("u"), 0);
  // Name and type must both match. The queue was b, a, c, d, c, d, and removing the first c leaves
  // b, a, d, c, d.
  EXPECT_EQ(q.RemoveAt("c", 8), 1);  // the first of two
  EXPECT_EQ(q.RemoveAt("c", 9), 0);
  EXPECT_EQ(q.RemoveAt(7), 0);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"3:b", "2:a", "9:d", "8:c", "9:d"}));

  q.AddTail(two);
  q.AddTail(Mission(2, "e"));
  q.AddTail(two);
  // Given a type alone, RemoveAt takes out all missions of that type: c, d, e, c, d becomes c, e,
  // c.
  EXPECT_EQ(q.RemoveAt(9), 1);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"8:c", "2:e", "8:c"}));

  q.AddTail(Mission(2, "f"));
  q.SetOmit(2);
  q.Release();  // empties and clears the omitted type
  q.AddTail(Mission(2, "g"));
  CQVDBMission out;
  // Type 2 was omitted before Release, so g can be handed out only if that setting was cleared; f
  // must be gone as well, or it would come first.
  EXPECT_EQ(q.GetHead(out), 1);
  EXPECT_EQ(Narrow(out.name), "g");
}

TEST(MissionQueue, SeveralProducersAndOneConsumerLoseAndDuplicateNothing) {
  constexpr int kProducers = 4;
  constexpr int kEach = 400;
  CQVDBMissionQueue q;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      for (int i = 0; i < kEach; ++i) {
        // Producer and index make each url unique, such as u2_17, so the map can tell a lost
        // mission from one handed out twice among the 4 * 400 = 1600.
        const std::string url = "u" + std::to_string(p) + "_" + std::to_string(i);
        CQVDBMission m = Mission(2, "m", url.c_str());
        if (i % 3 == 0) {
          q.AddHead(m);
        } else if (i % 3 == 1) {
          q.AddTail(m);
        } else {
          CVArray<CQVDBMission> one;
          one.Add(m);
          q.AddTail(one);
        }
      }
    });
  }
  std::map<std::string, int> seen;
  // The time limit turns a lost mission into a failed count. Without it the loop would wait
  // forever for a number it cannot reach.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int taken = 0;
  while (taken < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
    CQVDBMission m;
    // GetHead does not wait for work. An empty queue answers 0, and the consumer then yields so
    // the producers can go on.
    if (q.GetHead(m)) {
      ++seen[Narrow(m.url)];
      ++taken;
    } else {
      std::this_thread::yield();
    }
  }
  for (std::thread& t : producers) t.join();
  CQVDBMission extra;
  // Checked after the join, when no producer can add any more, so an extra mission in the queue
  // can only be a duplicate or one the loop did not reach.
  EXPECT_EQ(q.GetHead(extra), 0);
  EXPECT_EQ(taken, kProducers * kEach);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
  for (const auto& [url, count] : seen) EXPECT_EQ(count, 1) << url;
}

// ---- Links in the folder ----------------------------------------------------

TEST_F(MissionFiles, NothingIsWrittenMadeOrMovedThroughALinkInTheFolder) {
  const dg::Bytes container = dg::style_container(Bytes(kNext));
  const std::string style(container.begin(), container.end());
  const std::string folderLine =
      "the folder of " + dir_.string() + "/mode_1/map.sty is a link or no folder; nothing written";
  struct Case {
    const char* what;
    const char* link;  // planted below the folder ("": the folder itself)
    const char* aim;   // below root_/outside
    int type;
    const char* name;
    std::string line;  // printed for each refused call
  };
  const Case cases[] = {
      {"the partial download, a link to a file", "beijing.dat_seg", "kept", 8, "beijing",
       dir_.string() + "/beijing.dat_seg is a link; not written through"},
      {"the partial download, a dangling link", "beijing.dat_seg", "made", 8, "beijing",
       dir_.string() + "/beijing.dat_seg is a link; not written through"},
      {"a style's temporary file, a link to a file", "mode_1/map.sty_svc.tmp", "kept", 4,
       "mode_1/map", dir_.string() + "/mode_1/map.sty_svc.tmp is a link; not written through"},
      {"a style's temporary file, a dangling link", "mode_1/map.sty_svc.tmp", "made", 4,
       "mode_1/map", dir_.string() + "/mode_1/map.sty_svc.tmp is a link; not written through"},
      {"a sub-folder of the name", "mode_1", "folder", 4, "mode_1/map", folderLine},
      {"the folder itself", "", "folder", 8, "beijing",
       "the folder of " + dir_.string() + "/beijing.dat is a link or no folder; nothing written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole root is rebuilt for each row, because the last row puts a link in place of cfg
    // itself.
    fs::remove_all(root_);
    fs::create_directories(dir_ / "mode_1");
    WriteAll(root_ / "outside/kept", "outside");
    // The file has the name a mission for beijing would use as its segment, so appending,
    // finishing or removing through a linked cfg would show up here.
    WriteAll(root_ / "outside/folder/beijing.dat_seg", "outside");
    fs::path at = dir_ / c.link;
    if (*c.link == 0) {
      // Joining dir_ with an empty name would give a path with a slash at its end, so the folder's
      // own path is used. The folder has to go first, since a link cannot be made where something
      // exists.
      at = dir_;
      fs::remove_all(dir_);
    }
    fs::remove_all(at);
    fs::create_symlink(root_ / "outside" / c.aim, at);
    const auto before = Tree();
    CQVDBMission m = Mission(c.type, c.name);
    const bool isStyle = c.type == 4;
    testing::internal::CaptureStdout();
    if (isStyle) {
      // A style is sent whole in one call. In the temporary-file rows the failure comes only when
      // the unpacked style is about to be written, and the unchanged tree shows that the segment
      // was dropped by then.
      EXPECT_EQ(m.Recevied(Dir(), style.data(), static_cast<int>(style.size()), 1, 0), 0);
    } else {
      EXPECT_EQ(m.Recevied(Dir(), "abc", 3, 0, 0), 0) << "appended";
      EXPECT_EQ(m.Recevied(Dir(), nullptr, 0, 1, 0), 0) << "finished";
      // Done, but what lies behind the folder's link stays.
      if (*c.link == 0) EXPECT_EQ(m.RmCache(Dir(), 0), 1);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Tree(), before) << "nothing outside written or made, no link moved";
    EXPECT_EQ(ReadAll(root_ / "outside/kept"), "outside");
    EXPECT_FALSE(fs::exists(root_ / "outside/made"));
    // Each refused call says why once.
    std::string expected;
    // A style row makes one call and a package row two, the append and the finish. The row with
    // the linked folder also calls RmCache, which returns 1 but prints the same line, so it
    // expects three.
    const int calls = isStyle ? 1 : *c.link == 0 ? 3 : 2;
    for (int i = 0; i < calls; ++i) expected += "download: " + c.line + "\n";
    EXPECT_EQ(printed, expected);
  }
}

// A second name at a name the download writes (a snapshot of the home made
// with hard links, what an interrupted put-back leaves, or a planted link to
// a file outside the data folder): the download's name gets a copy of its
// own, said in one line, and goes on; the other name keeps its content.
TEST_F(MissionFiles, AFileWithASecondNameIsGivenACopyOfItsOwnAndTheDownloadGoesOn) {
  const dg::Bytes container = dg::style_container(Bytes(kNext));
  const std::string style(container.begin(), container.end());
  struct Case {
    const char* what;
    const char* name;  // the hard link, below the folder
    int type;
    const char* mission;
    const char* installed;  // what the download installs
  };
  const Case cases[] = {
      {"the partial download", "beijing.dat_seg", 8, "beijing", "beijing.dat_svc"},
      {"a style's temporary file", "mode_1/map.sty_svc.tmp", 4, "mode_1/map", "mode_1/map.sty_svc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directories(dir_ / "mode_1");
    WriteAll(root_ / "outside/precious", "PRECIOUS");
    // Both names now stand for one file, so writing in place under the download's name would
    // change PRECIOUS as well.
    fs::create_hard_link(root_ / "outside/precious", dir_ / c.name);
    const std::string line = "file: " + dir_.string() + "/" + c.name +
                             " had another name (a hard link); given a copy of its own, the "
                             "other name left as it was\n";
    CQVDBMission m = Mission(c.type, c.mission);
    testing::internal::CaptureStdout();
    if (c.type == 4) {
      EXPECT_EQ(m.Recevied(Dir(), style.data(), static_cast<int>(style.size()), 1, 0), 1);
    } else {
      EXPECT_EQ(m.Recevied(Dir(), "DOWNLOADED", 10, 0, 0), 1) << "appended";
      EXPECT_EQ(m.Recevied(Dir(), nullptr, 0, 1, 0), 1) << "installed";
      // The piece went after what the partial file held, in its own copy.
      EXPECT_EQ(ReadAll(dir_ / c.installed), "PRECIOUSDOWNLOADED");
    }
    // Both calls of the package row together print the line once: after the append the partial
    // file has a single name, so finishing finds nothing to separate.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_TRUE(fs::exists(dir_ / c.installed));
    EXPECT_EQ(ReadAll(root_ / "outside/precious"), "PRECIOUS");
    // The count falls from 2 to 1, which shows that the download's name was really detached and
    // not just that the content happened to survive.
    EXPECT_EQ(fs::hard_link_count(root_ / "outside/precious"), 1u);
  }
}

// The last piece of a download on a full volume: the piece fails (0), the
// partial file stays as it was for the piece to be asked for again, and no
// short package is installed as a whole one.
TEST_F(MissionFiles, APieceThatDoesNotFitFailsAndLeavesThePartialFileAsItWas) {
  korva_test::SmallVolume volume(root_ / "small", 1 << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const CVString dir((volume.path().string() + "/").c_str());
  CQVDBMission m = Mission(8, "beijing");
  // The first piece fills whole blocks of the usual 4096 bytes, so on a full volume the last 1000
  // bytes cannot slip into the unused end of a block.
  const std::string first(8192, 'f'), last(1000, 'l');
  ASSERT_EQ(m.Recevied(dir, first.data(), static_cast<int>(first.size()), 0, 0), 1);
  ASSERT_TRUE(volume.Fill("filler"));
  // The end flag is set, so going on after the failed write would install the 8192 bytes already
  // there as a complete package.
  EXPECT_EQ(m.Recevied(dir, last.data(), static_cast<int>(last.size()), 1, 0), 0);
  EXPECT_TRUE(ReadAll(volume.path() / "beijing.dat_seg") == first);
  EXPECT_FALSE(fs::exists(volume.path() / "beijing.dat_svc"));
  // With room again the same piece completes the package.
  fs::remove(volume.path() / "filler");
  // Repeating the call with the same bytes must give exactly 8192 + 1000 = 9192 bytes. Anything
  // the failed attempt had left in the segment would appear twice.
  EXPECT_EQ(m.Recevied(dir, last.data(), static_cast<int>(last.size()), 1, 0), 1);
  EXPECT_TRUE(ReadAll(volume.path() / "beijing.dat_svc") == first + last);
}

}  // namespace
