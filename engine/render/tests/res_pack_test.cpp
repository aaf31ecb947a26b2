/*
 * Drives the resource pack reader, its digest stamp, the merging of a downloaded pack into an
 * installed one, and the installing of a merged pack at load. Tests write packs into a scratch
 * directory, call CResPackFile or one of the merge tasks, then check both the result code and
 * which files are left. The suffix tells the stage: .rs is installed, .rs_svc downloaded, .rs_new
 * merged and pending, and .rs_new.part an output still being written. A merge produces the pending
 * file without touching the installed one; UpdateAndLoadResPack later puts it in place. The last
 * test repeats a merge on a volume with too little room.
 */
#include "engine/render/ResPackFile.h"

#include "engine/gfx/raster/VGDI.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "engine/system/tests/small_volume.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/service_replies.h"

namespace _korva_vi {
namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using Bytes = dg::Bytes;

// The term i * 7 alone repeats after 256 bytes; adding i >> 9 shifts the pattern by one every 512.
// Byte 512 is therefore seed + 1 and not seed, so a block copied to the wrong offset shows up in a
// comparison.
Bytes Filled(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return out;
}

// Gives a test an empty directory and short helpers for the files in it. The directory has one
// fixed name, so tests of this fixture must not run at the same time under the same KORVA_HOME.
class ResPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    m_dir = fs::path(home != nullptr ? home : "/tmp") / "res_pack_test";
    // Clears what a run that was cut off before TearDown may have left behind.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string P(const std::string& name) const { return (m_dir / name).string(); }
  CVString V(const std::string& name) const { return CVString(P(name).c_str()); }
  void Write(const std::string& name, const Bytes& bytes) const {
    fs::create_directories(fs::path(P(name)).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the code under test opens it. An existing file is replaced.
    std::ofstream(P(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file reads as empty, so tests that care about the difference use Exists.
  Bytes Read(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return fs::exists(P(name)); }

  Bytes Entry(const CResPackFile& pack, const char* name) const {
    const int length = pack.GetFileLength(CVString(name));
    // An unknown name gives empty bytes, the same as an entry of length 0; GetFileLength tells the
    // two apart.
    if (length < 0) return {};
    Bytes out(static_cast<std::size_t>(length));
    EXPECT_EQ(1, pack.ReadFileContent(CVString(name), out.data(), length)) << name;
    return out;
  }

  fs::path m_dir;
};

TEST_F(ResPackTest, ReadsAHandWrittenPack) {
  // The layout written out by hand: magic, version 7, compatibility 2, head
  // length, 32 zero bytes, head, data.
  const std::string head =
      R"({"ua":0,"files":[{"n":"a.png","p":1,"l":3},{"n":"b.sty","p":0,"l":1}]})";
  // Numbers are little-endian and four bytes wide. Only the lowest byte of the head length is
  // written, so the head here has to stay below 256 characters.
  Bytes bytes = {'R', 'S', 7, 0, 0, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(head.size()), 0, 0, 0};
  // The fields before the stamp take 2 + 3 * 4 = 14 bytes, and the 32 stamp bytes bring the header
  // to 46, where the head begins.
  bytes.resize(46, 0);
  bytes.insert(bytes.end(), head.begin(), head.end());
  // Positions in the head count from the start of the data area: "Q" is at 0 for b.sty and "xyz"
  // starts at 1 for a.png, the reverse of the order in the head.
  for (char c : std::string("Qxyz")) bytes.push_back(static_cast<std::uint8_t>(c));
  Write("hand.rs", bytes);

  CResPackFile pack;
  ASSERT_EQ(0, pack.LoadResPackFile(V("hand.rs")));
  EXPECT_EQ(7u, pack.GetVersion());
  EXPECT_EQ(2u, pack.GetCompatibility());
  EXPECT_EQ(0u, pack.GetUpdateFlag());
  EXPECT_EQ(static_cast<int>(head.size()), pack.GetHeadLength());
  EXPECT_EQ(Bytes({'x', 'y', 'z'}), Entry(pack, "a.png"));
  EXPECT_EQ(Bytes({'Q'}), Entry(pack, "b.sty"));
  EXPECT_EQ(-1, pack.GetFileLength(CVString("c.png")));

  // The fixture writer makes the same layout.
  Write("gen.rs",
        dg::resource_pack({{"b.sty", {'Q'}}, {"a.png", {'x', 'y', 'z'}}}, {7, 2, false, true}));
  CResPackFile generated;
  ASSERT_EQ(0, generated.LoadResPackFile(V("gen.rs")));
  EXPECT_EQ(Entry(pack, "a.png"), Entry(generated, "a.png"));
  EXPECT_EQ(7u, generated.GetVersion());
}

// Load results: 0 for a usable pack, 1 for a file that is missing, and 2 for one whose header or
// head is wrong. A pack with an empty list of files is still valid.
TEST_F(ResPackTest, LoadResults) {
  const Bytes data = {1, 2, 3};
  const std::string good = R"({"ua":1,"files":[{"n":"x","p":0,"l":3}]})";
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
  };
  dg::RawPackOptions rx;
  rx.magic = "RX";
  dg::RawPackOptions past;
  // Three data bytes follow the head, so a length that is 4 too large reaches one byte past the
  // end of the file.
  past.head_length = static_cast<std::uint32_t>(good.size() + 4);
  dg::RawPackOptions huge;
  // Added to the 46 header bytes in 32 bits, this length wraps round to 30 and would look as if it
  // fitted, so the bound has to hold for such values too.
  huge.head_length = 0xFFFFFFF0u;
  const Case cases[] = {
      {"wrong magic", dg::raw_resource_pack(good, data, rx), 2},
      {"head past the end", dg::raw_resource_pack(good, data, past), 2},
      {"huge head length", dg::raw_resource_pack(good, data, huge), 2},
      {"head not JSON", dg::raw_resource_pack("{\"ua\":1,", data), 2},
      {"no files", dg::raw_resource_pack(R"({"ua":1})", data), 2},
      {"ua as text", dg::raw_resource_pack(R"({"ua":"1","files":[]})", data), 2},
      {"short header", Bytes{'R', 'S', 1, 0}, 2},
      {"empty files", dg::raw_resource_pack(R"({"ua":1,"files":[]})", {}), 0},
      {"good", dg::raw_resource_pack(good, data), 0},
  };
  for (const Case& c : cases) {
    Write("p.rs", c.bytes);
    CResPackFile pack;
    EXPECT_EQ(c.result, pack.LoadResPackFile(V("p.rs"))) << c.what;
    if (c.result != 0) {
      // A failed load must not leave a partly filled table behind.
      EXPECT_EQ(0, pack.GetSlotCount()) << c.what;
    }
  }
  CResPackFile missing;
  EXPECT_EQ(1, missing.LoadResPackFile(V("missing.rs")));

  Write("empty.rs", dg::raw_resource_pack(R"({"ua":1,"files":[]})", {}));
  CResPackFile empty;
  ASSERT_EQ(0, empty.LoadResPackFile(V("empty.rs")));
  EXPECT_EQ(0, empty.GetEntryCount());
  EXPECT_EQ(-1, empty.GetFileLength(CVString("x")));
  unsigned char byte = 0;
  // Reading an unknown name reports 0, whereas asking for its length reports -1.
  EXPECT_EQ(0, empty.ReadFileContent(CVString("x"), &byte, 1));
}

TEST_F(ResPackTest, MalformedElementsKeepAnEmptySlot) {
  // Positions and lengths are checked against ten data bytes: "beyond" needs 6 + 5 = 11 and is
  // refused, while the second "dup" ends exactly at 8 + 2 = 10 and is accepted.
  const std::string head = R"({"ua":0,"files":[
      {"n":"text-p","p":"0","l":1},
      {"n":"text-l","p":0,"l":"1"},
      {"n":"negative","p":-1,"l":1},
      {"n":"negative-l","p":0,"l":-2},
      {"n":"beyond","p":6,"l":5},
      {"n":"fraction","p":0.5,"l":1},
      {"p":0,"l":1},
      7,
      {"n":"dup","p":0,"l":2},
      {"n":"dup","p":8,"l":2},
      {"n":"ok","p":2,"l":4}]})";
  Write("p.rs", dg::raw_resource_pack(head, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  CResPackFile pack;
  ASSERT_EQ(0, pack.LoadResPackFile(V("p.rs")));
  // All eleven elements of the list take a slot, even the bare number 7, but only "dup" and "ok"
  // count as entries, the repeated name once.
  EXPECT_EQ(11, pack.GetSlotCount());
  EXPECT_EQ(2, pack.GetEntryCount());
  for (const char* name : {"text-p", "text-l", "negative", "negative-l", "beyond", "fraction"}) {
    EXPECT_EQ(-1, pack.GetFileLength(CVString(name))) << name;
  }
  EXPECT_EQ(Bytes({8, 9}), Entry(pack, "dup"));  // the later element wins
  EXPECT_EQ(Bytes({2, 3, 4, 5}), Entry(pack, "ok"));
}

TEST_F(ResPackTest, ShortBufferReadsAPrefixAndKeepsTheLength) {
  Write("p.rs", dg::resource_pack({{"e", {10, 11, 12, 13}}}));
  CResPackFile pack;
  ASSERT_EQ(0, pack.LoadResPackFile(V("p.rs")));
  unsigned char two[2] = {0, 0};
  // A buffer smaller than the entry still counts as success, so the return value does not tell a
  // caller that the data was cut; comparing with GetFileLength does.
  ASSERT_EQ(1, pack.ReadFileContent(CVString("e"), two, 2));
  EXPECT_EQ(10, two[0]);
  EXPECT_EQ(11, two[1]);
  EXPECT_EQ(4, pack.GetFileLength(CVString("e")));
  unsigned char big[8] = {};
  ASSERT_EQ(1, pack.ReadFileContent(CVString("e"), big, 8));
  EXPECT_EQ(13, big[3]);
  // Only the four bytes of the entry are copied; the rest of a larger buffer keeps what it held.
  EXPECT_EQ(0, big[4]);
}

TEST_F(ResPackTest, StampsFollowTheSamplingRule) {
  // Two mebibytes, one mebibyte and nothing: the file itself is larger than the blob by its header
  // and head, so even size 0 leaves bytes after the header.
  for (std::size_t size : {std::size_t{2} << 20, std::size_t{1} << 20, std::size_t{0}}) {
    Write("s.rs", dg::resource_pack({{"blob", Filled(size, 3)}}, {1, 1, false, false}));
    // Taken before stamping, because AddMd5ToDestFile rewrites the file in place.
    const Bytes before = Read("s.rs");
    ASSERT_EQ(1, CResPackFile::AddMd5ToDestFile(V("s.rs"))) << size;
    const Bytes after = Read("s.rs");
    // Computed apart, with OpenSSL over the same bytes.
    const std::string expected = dg::digest_after(before, 46);
    // The stamp is 32 characters at offsets 14 to 45. The expected digest is taken from offset 46
    // on, so the stamp is not part of its own input.
    EXPECT_EQ(expected, std::string(after.begin() + 14, after.begin() + 46)) << size;
    // Stamping must leave everything after the header unchanged.
    EXPECT_TRUE(std::equal(before.begin() + 46, before.end(), after.begin() + 46));
  }
  // One byte short of the 46-byte header, so there is no complete stamp field to fill.
  Write("tiny.rs", Bytes(45, 'R'));
  EXPECT_EQ(0, CResPackFile::AddMd5ToDestFile(V("tiny.rs")));
  EXPECT_EQ(0, CResPackFile::AddMd5ToDestFile(V("missing.rs")));
}

TEST_F(ResPackTest, MergeDecisions) {
  const auto pack = [](std::uint32_t version, bool diff, std::vector<dg::ResourceEntry> entries,
                       std::uint32_t compatibility = 1) {
    return dg::resource_pack(entries, {version, compatibility, diff, true});
  };
  // Version 5 is what the versions in the cases compare with.
  const Bytes installed = pack(5, false, {{"a", {1}}});
  struct Case {
    const char* what;
    Bytes downloaded;
    bool haveInstalled;
    int result;
    // Set when the output must equal the download byte for byte, meaning the download replaced the
    // pack whole and no entries were merged.
    bool outIsDownload;
    bool downloadKept;
  };
  // The version only matters for a diff, which has to be newer than 5; a complete pack is taken
  // even at version 1. Compatibility 300 is accepted and 301 refused. An empty diff succeeds
  // without an output, and a diff with no installed pack becomes the output as it is. The download
  // is removed in all seven cases, the refused ones included.
  const Case cases[] = {
      {"same version diff", pack(5, true, {{"b", {2}}}), true, 0, false, false},
      {"older diff", pack(4, true, {{"b", {2}}}), true, 0, false, false},
      {"complete pack, older", pack(1, false, {{"b", {2}}}), true, 1, true, false},
      {"too new compatibility", pack(9, true, {{"b", {2}}}, 301), true, 0, false, false},
      {"compatibility 300", pack(9, false, {{"b", {2}}}, 300), true, 1, true, false},
      {"empty diff", pack(9, true, {}), true, 1, false, false},
      {"no installed pack", pack(1, true, {{"b", {2}}}), false, 1, true, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    if (c.haveInstalled) Write("m.rs", installed);
    Write("m.rs_svc", c.downloaded);
    EXPECT_EQ(c.result, CResPackFile::Merger2RsFiles(V("m.rs"), V("m.rs_svc"), V("m.rs_new")))
        << c.what;
    EXPECT_EQ(c.outIsDownload, Exists("m.rs_new")) << c.what;
    if (c.outIsDownload) {
      EXPECT_EQ(c.downloaded, Read("m.rs_new")) << c.what;
    }
    EXPECT_EQ(c.downloadKept, Exists("m.rs_svc")) << c.what;
    if (c.haveInstalled) {
      // A merge reads the installed pack and writes elsewhere, so the pack in use stays as it was
      // whatever the decision.
      EXPECT_EQ(installed, Read("m.rs")) << c.what;
    }
  }

  // A download that is not a pack, and empty paths, change nothing.
  fs::remove(P("m.rs_new"));
  Write("m.rs", installed);
  dg::RawPackOptions rx;
  rx.magic = "RX";
  Write("bad.rs_svc", dg::raw_resource_pack("{}", {}, rx));
  EXPECT_EQ(0, CResPackFile::Merger2RsFiles(V("m.rs"), V("bad.rs_svc"), V("m.rs_new")));
  // Unlike a valid pack refused for its version, a file that does not load as a pack is left where
  // it is.
  EXPECT_TRUE(Exists("bad.rs_svc"));
  EXPECT_EQ(0, CResPackFile::Merger2RsFiles(CVString(), V("bad.rs_svc"), V("m.rs_new")));
  EXPECT_FALSE(Exists("m.rs_new"));
}

TEST_F(ResPackTest, DiffMergeKeepsEveryEntryByteForByte) {
  // The sizes lie on both sides of 102400 bytes, with "exact" right on it. The two small entries
  // stay below it singly but pass it together, at 110000, and are not neighbours in the pack.
  const Bytes small1 = Filled(40000, 1), small2 = Filled(70000, 2), large = Filled(250000, 3),
              exact = Filled(102400, 4), changed = Filled(1000, 5), added = Filled(120000, 6);
  Write("m.rs", dg::resource_pack({{"small1", small1},
                                   {"large", large},
                                   {"changed", Filled(10, 9)},
                                   {"small2", small2},
                                   {"exact", exact}},
                                  {3, 1, false, true}));
  // The diff replaces the 10 bytes of "changed" with 1000 and brings one new name. Its version 4
  // and compatibility 7 differ from the installed 3 and 1, so the merged header shows which side
  // it came from.
  Write("m.rs_svc",
        dg::resource_pack({{"changed", changed}, {"added", added}}, {4, 7, true, true}));

  ASSERT_EQ(1, CResPackFile::Merger2RsFiles(V("m.rs"), V("m.rs_svc"), V("m.rs_new")));
  EXPECT_FALSE(Exists("m.rs_svc"));
  // The output is built under the .part name; after a success only the finished file may remain.
  EXPECT_FALSE(Exists("m.rs_new.part"));

  CResPackFile merged;
  ASSERT_EQ(0, merged.LoadResPackFile(V("m.rs_new")));
  EXPECT_EQ(4u, merged.GetVersion());
  EXPECT_EQ(7u, merged.GetCompatibility());
  // Five installed entries and two from the diff, less the one name they share.
  EXPECT_EQ(6, merged.GetEntryCount());
  EXPECT_EQ(changed, Entry(merged, "changed"));
  EXPECT_EQ(added, Entry(merged, "added"));
  EXPECT_EQ(small1, Entry(merged, "small1"));
  EXPECT_EQ(small2, Entry(merged, "small2"));
  EXPECT_EQ(large, Entry(merged, "large"));
  EXPECT_EQ(exact, Entry(merged, "exact"));
  // The merge leaves the stamp empty.
  const Bytes out = Read("m.rs_new");
  // Code that needs a stamp on a merged pack has to call AddMd5ToDestFile on it afterwards.
  EXPECT_EQ(Bytes(32, 0), Bytes(out.begin() + 14, out.begin() + 46));
  // Nothing but the entries after the head: B's data, then A's entries.
  EXPECT_EQ(out.size(), 46u + static_cast<std::size_t>(merged.GetHeadLength()) + changed.size() +
                            added.size() + small1.size() + small2.size() + large.size() +
                            exact.size());
}

TEST_F(ResPackTest, FailedMergeLeavesNoOutput) {
  Write("m.rs", dg::resource_pack({{"a", {1}}, {"b", {2}}}, {1, 1, false, true}));
  Write("m.rs_svc", dg::resource_pack({{"b", {3}}}, {2, 1, true, true}));
  // The output cannot be created beside its target.
  fs::create_directories(P("m.rs_new.part"));
  EXPECT_EQ(0, CResPackFile::Merger2RsFiles(V("m.rs"), V("m.rs_svc"), V("m.rs_new")));
  EXPECT_FALSE(Exists("m.rs_new"));
  // The download survives a failure to write, so the merge can be tried again later.
  EXPECT_TRUE(Exists("m.rs_svc"));

  // A pack whose data area is shorter than its head claims merges nothing.
  fs::remove_all(P("m.rs_new.part"));
  Write("m.rs", dg::raw_resource_pack(R"({"ua":0,"files":[]})", {}));
  EXPECT_EQ(0, CResPackFile::Merger2RsFiles(V("m.rs"), V("m.rs_svc"), V("m.rs_new")));
  EXPECT_FALSE(Exists("m.rs_new"));
  EXPECT_TRUE(Exists("m.rs_svc"));
}

TEST_F(ResPackTest, UpdateAtLoad) {
  const auto pack = [](std::uint32_t version) {
    return dg::resource_pack({{"v", {1}}}, {version, 1, false, true});
  };
  struct Case {
    const char* what;
    bool rs, newer, svc;
    Bytes pending;
    std::uint32_t loadedVersion;
    bool pendingKept;
  };
  // The installed pack is version 3. A pending pack replaces it only when strictly newer, as 4 is;
  // versions 2 and 3 and an unreadable file are deleted. While a download waits, the pending pack
  // is neither installed nor deleted. Without an installed pack, version 1 is good enough.
  const Case cases[] = {
      {"newer pending installed", true, false, false, pack(4), 4, false},
      {"older pending dropped", true, false, false, pack(2), 3, false},
      {"equal pending dropped", true, false, false, pack(3), 3, false},
      {"broken pending dropped", true, false, false, Bytes{'R', 'X'}, 3, false},
      {"pending while a download waits", true, false, true, pack(4), 3, false},
      {"pending without installed pack", false, false, false, pack(1), 1, false},
  };
  for (const Case& c : cases) {
    // Starts from an empty directory, or files kept by the previous case would change the
    // decision.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    if (c.rs) Write("x.rs", pack(3));
    if (c.svc) Write("x.rs_svc", pack(9));
    Write("x.rs_new", c.pending);
    CResPackFile loaded;
    ASSERT_TRUE(UpdateAndLoadResPack(V("x.rs"), loaded)) << c.what;
    EXPECT_EQ(c.loadedVersion, loaded.GetVersion()) << c.what;
    EXPECT_EQ(c.pendingKept, Exists("x.rs_new")) << c.what;
    // Loading leaves a waiting download in place; merging it is a separate step.
    EXPECT_EQ(c.svc, Exists("x.rs_svc")) << c.what;
  }
  fs::remove_all(m_dir);
  fs::create_directories(m_dir);
  CResPackFile none;
  // With neither an installed nor a pending pack there is nothing to load.
  EXPECT_FALSE(UpdateAndLoadResPack(V("x.rs"), none));
}

TEST_F(ResPackTest, MergeTasksPostWhenDone) {
  const Bytes a = dg::resource_pack({{"keep", {1}}, {"swap", {2}}}, {1, 1, false, true});
  const Bytes b = dg::resource_pack({{"swap", {3}}}, {2, 1, true, true});
  // Three places hold the same mergeable pair; the two under mode_1 and mode_2 have to be merged,
  // and the one under "other" left alone.
  Write("style/mode_1/map.rs", a);
  Write("style/mode_1/map.rs_svc", b);
  Write("style/mode_2/trafficdiff.rs", a);
  Write("style/mode_2/trafficdiff.rs_svc", b);
  Write("style/other/map.rs", a);
  Write("style/other/map.rs_svc", b);

  std::vector<std::tuple<unsigned, unsigned, int>> posted;
  // Captures posted by reference, so the vector has to outlive both tasks that receive the poster.
  auto poster = [&](unsigned msg, unsigned wParam, int lParam) {
    posted.emplace_back(msg, wParam, lParam);
  };
  CMergeResFileTask task(CVString((P("style") + "/").c_str()), poster);
  // Main is called directly, so it runs on the test's own thread and the message is already
  // recorded when it returns.
  task.Main();
  // One message for the whole run, although two packs were merged.
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(std::make_tuple(65289u, 13u, 1), posted[0]);
  for (const char* merged : {"style/mode_1/map.rs_new", "style/mode_2/trafficdiff.rs_new"}) {
    CResPackFile pack;
    ASSERT_EQ(0, pack.LoadResPackFile(V(merged))) << merged;
    EXPECT_EQ(Bytes{3}, Entry(pack, "swap"));
    EXPECT_EQ(Bytes{1}, Entry(pack, "keep"));
  }
  EXPECT_FALSE(Exists("style/other/map.rs_new"));

  // The indoor task posts even when there is nothing to merge.
  posted.clear();
  // The directory does not exist yet, so this run also covers a missing folder.
  CMergeIDRResFileTask indoor(CVString((P("idr") + "/").c_str()), poster);
  indoor.Main();
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(std::make_tuple(65289u, 14u, 1), posted[0]);
  Write("idr/ResPackIndoorMap.rs", a);
  Write("idr/ResPackIndoorMap.rs_svc", b);
  indoor.Main();
  EXPECT_TRUE(Exists("idr/ResPackIndoorMap.rs_new"));
  // The same task object can run again, and its second run posts a second message.
  EXPECT_EQ(2u, posted.size());
}

// A decoded pixel (PNG decoding keeps red, green, blue order) as an RGB word.
std::uint32_t Rgb(const CVBitmap& bitmap, int x, int y) {
  const tagGDIBITMAP* handle = bitmap.GetHandle();
  // Rows lie stride bytes apart and a pixel takes four bytes. The fourth is left out of the
  // result.
  const unsigned char* p = handle->bits + y * handle->stride + x * 4;
  // Red goes into the lowest byte, so pure red reads as 0x0000FF and pure blue as 0xFF0000.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16;
}

TEST_F(ResPackTest, MapPresetHoldsItsImagesInTheirColours) {
  Write("map.rs", dg::map_style_pack());
  CResPackFile pack;
  ASSERT_EQ(0, pack.LoadResPackFile(V("map.rs")));
  EXPECT_EQ(static_cast<int>(std::size(dg::kMapPackNames)), pack.GetEntryCount());
  for (std::size_t i = 0; i < std::size(dg::kMapPackNames); ++i) {
    const Bytes bytes = Entry(pack, dg::kMapPackNames[i]);
    CVBitmap bitmap;
    ASSERT_EQ(1, bitmap.LoadPng(bytes.data(), static_cast<int>(bytes.size())))
        << dg::kMapPackNames[i];
    // The table keeps alpha in the top byte; the lower 24 bits have the same order as Rgb returns.
    const std::uint32_t want = dg::kMapPackColours[i] & 0xFFFFFF;
    // The middle of the top row: the road hat is clear at its sides.
    const std::uint32_t got = Rgb(bitmap, bitmap.GetBitmapSize().cx / 2, 0);
    if (dg::kMapPackColours[i] >> 24 == 0) continue;  // transparent: colour channels carry nothing
    for (int shift : {0, 8, 16}) {
      // Channels are compared one by one with a margin of 3, since a difference of one in the
      // whole word could not be told from a large one in blue.
      EXPECT_NEAR(static_cast<int>((want >> shift) & 0xFF), static_cast<int>((got >> shift) & 0xFF),
                  3)
          << dg::kMapPackNames[i];
    }
  }

  const Bytes split = dg::split_colour_png(5, 3, 2, 0xFF0000FF, 0xFF00FF00);
  CVBitmap bitmap;
  ASSERT_EQ(1, bitmap.LoadPng(split.data(), static_cast<int>(split.size())));
  EXPECT_EQ(5, bitmap.GetBitmapSize().cx);
  // The image is 5 wide and splits at column 2: column 1 still has the first colour and column 2
  // already the second.
  EXPECT_EQ(0x0000FFu, Rgb(bitmap, 1, 2));
  EXPECT_EQ(0x00FF00u, Rgb(bitmap, 2, 0));
  EXPECT_EQ(0x00FF00u, Rgb(bitmap, 4, 2));
}

}  // namespace
// On a full volume the last bytes of a merge (A's small entries, held in
// the stream until its flush) do not fit: the merge fails and leaves no
// short output to take the pack's place, the download kept for later.
TEST_F(ResPackTest, AMergeThatRunsOutOfRoomLeavesNothingAndKeepsTheDownload) {
  // The only installed entry that survives the merge, and so the last 3000 bytes of the output.
  const Bytes tail = Filled(3000, 1);
  const auto installed = dg::resource_pack({{"kept", tail}}, {3, 1, false, true});
  const auto downloaded = [](std::size_t size) {
    return dg::resource_pack({{"changed", Filled(size, 2)}}, {4, 1, true, true});
  };
  // The merged size, found beside the volume; the download is sized so
  // that all but the tail ends on a page.
  std::size_t size = 20000;
  std::uintmax_t merged = 0;
  // Adding the missing bytes lands on a page boundary at once, unless a number in the JSON head
  // gains a digit and moves the data, which is why the size is measured again. An excess of 1000
  // bytes, for example, adds 3096.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Write("trial/m.rs", installed);
    // Written anew for each attempt, because a successful merge removes its download.
    Write("trial/m.rs_svc", downloaded(size));
    ASSERT_EQ(
        1, CResPackFile::Merger2RsFiles(V("trial/m.rs"), V("trial/m.rs_svc"), V("trial/m.rs_new")));
    merged = fs::file_size(P("trial/m.rs_new"));
    const std::uintmax_t over = (merged - tail.size()) % 4096;
    if (over == 0) break;
    size += 4096 - over;
  }
  ASSERT_EQ((merged - tail.size()) % 4096, 0u);

  korva_test::SmallVolume volume(m_dir / "small", 1 << 20);
  // Where no small volume can be mounted the test is skipped, not failed.
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  Write("small/m.rs", installed);
  Write("small/m.rs_svc", downloaded(size));
  // Takes up the whole volume after the inputs are in place, so that the free space can then be
  // set exactly by shrinking this one file.
  ASSERT_TRUE(volume.Fill("filler"));
  // Room for all of the output but its tail.
  const std::uintmax_t room = merged - tail.size();
  struct stat st {};
  ASSERT_EQ(::stat(P("small/filler").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes and gives the space really allocated, which is what
  // shrinking the file hands back.
  const std::uintmax_t held = static_cast<std::uintmax_t>(st.st_blocks) * 512;
  ASSERT_GE(held, room);
  fs::resize_file(P("small/filler"), held - room);
  // Exact only because room is a multiple of 4096: a partial page would stay allocated and leave
  // less free than intended.
  ASSERT_EQ(volume.Free(), room);

  EXPECT_EQ(
      0, CResPackFile::Merger2RsFiles(V("small/m.rs"), V("small/m.rs_svc"), V("small/m.rs_new")));
  EXPECT_FALSE(Exists("small/m.rs_new"));
  // The partly written file has to go as well, since it would hold on to the room a later attempt
  // needs.
  EXPECT_FALSE(Exists("small/m.rs_new.part"));
  EXPECT_EQ(Read("small/m.rs"), installed);
  EXPECT_EQ(Read("small/m.rs_svc"), downloaded(size));
}

}  // namespace _korva_vi
