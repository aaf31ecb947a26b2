// The offline patch merge over datagen packages and patches: the new
// package byte for byte (copy, insert and patch blocks, a name-part block,
// compressed and raw blocks, a header without name part), the digest rules
// and its 999999 / 1000000 boundary, and every refusal, each from one
// damaged field of a datagen patch with its digest made good again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/base/tests/allocation_watch.h"
#include "engine/data/offline/HandleBasemapMerge.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/offline_package.h"
#include "tools/datagen/patch.h"
#include "tools/datagen/world.h"

namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using _korva_framework::HandleBasemapMerge;
using _korva_vi::CVString;

std::uint32_t Le32(const dg::Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}
void SetLe32(dg::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

dg::Bytes Text(const std::string& text, std::size_t repeat) {
  dg::Bytes b;
  for (std::size_t i = 0; i < repeat; ++i) dg::append(b, text);
  return b;
}

// A city on the world grid with two ranges; `flavour` changes one tile and
// the name set.
dg::PackageSpec City(const std::string& flavour) {
  dg::PackageSpec spec;
  spec.city_id = 131;
  spec.version = 20240101;
  spec.city_bound = {1000, 2000, 15000, 16000};
  spec.grid_bound = dg::align_to_world(spec.city_bound, dg::world_tile_side(14));
  spec.lowest_level = 13;
  spec.highest_level = 22;
  dg::PackageRange fine = *dg::world_range(spec.grid_bound, 18, 7);
  fine.tiles.push_back({0, 0, Text("fine", 40)});
  fine.tiles.push_back({15, 15, Text("corner", 3), false});
  fine.tiles.push_back({3, 9, std::nullopt});
  fine.tiles.push_back({4, 9, Text("tail-" + flavour, 30)});
  dg::PackageRange coarse = *dg::world_range(spec.grid_bound, 14, 3);
  coarse.tiles.push_back({1, 1, Text("coarse", 50)});
  spec.ranges = {fine, coarse};
  spec.name_set = Text("names-" + flavour, 20);
  return spec;
}

// The newer package: another tail and name set, and a tile inserted after
// the shared leading ones.
dg::PackageSpec Newer(bool names = true) {
  dg::PackageSpec next = City("b");
  next.version = 20240601;
  next.ranges[0].tiles.insert(next.ranges[0].tiles.begin() + 2, {7, 7, Text("inserted", 25)});
  if (!names) next.name_set.reset();
  return next;
}

// Where each block body of a patch with raw blocks starts.
std::vector<std::size_t> BlockBodies(const dg::Bytes& patch) {
  const std::uint32_t n = Le32(patch, 65);
  const std::uint32_t ranges = Le32(patch, 69 + n + 80);
  std::vector<std::size_t> out;
  for (std::size_t at = 325 + n + 64 * ranges; at + 8 <= patch.size();) {
    out.push_back(at + 8);
    at += 8 + Le32(patch, at + 4);
  }
  return out;
}

void Redigest(dg::Bytes& patch) {
  const std::string digest = dg::patch_digest(patch.data() + 33, patch.size() - 33);
  std::copy(digest.begin(), digest.end(), patch.begin() + 1);
}

class PatchMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir =
        fs::path(home != nullptr ? home : fs::temp_directory_path()) / "patch-merge" / info->name();
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    ASSERT_TRUE(dg::build_package(City("a"), m_old, nullptr));
    ASSERT_TRUE(dg::build_package(Newer(), m_new, nullptr));
    Put("old.dat", m_old.file);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  void Put(const std::string& name, const dg::Bytes& bytes) {
    std::string error;
    ASSERT_TRUE(dg::write_file(Path(name), bytes, &error)) << error;
  }
  dg::Bytes Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return dg::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  dg::Bytes Patch(const dg::PatchOptions& options = {}, const dg::Package* to = nullptr) {
    dg::Bytes patch;
    std::string error;
    EXPECT_TRUE(dg::build_patch(m_old, to != nullptr ? *to : m_new, options, patch, &error))
        << error;
    return patch;
  }
  // Merges `patch` into old.dat as new.dat.
  int Merge(const dg::Bytes& patch) {
    Put("patch.dat_seg", patch);
    return HandleBasemapMerge(CVString(Path("old.dat").c_str()),
                              CVString(Path("patch.dat_seg").c_str()),
                              CVString(Path("new.dat").c_str()), nullptr);
  }

  fs::path m_dir;
  dg::Package m_old, m_new;
};

TEST_F(PatchMerge, CopyInsertAndPatchBlocksGiveTheNewPackageByteForByte) {
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    dg::PatchOptions options;
    options.compress_blocks = compressed;
    const dg::Bytes patch = Patch(options);
    if (!compressed) {
      std::vector<int> kinds;
      for (std::size_t body : BlockBodies(patch)) kinds.push_back(patch[body + 8]);
      EXPECT_EQ(kinds, (std::vector<int>{8, 11, 9, 8, 8}));  // index, data..., names
    }
    ASSERT_EQ(Merge(patch), 1);
    EXPECT_EQ(Get("new.dat"), m_new.file);
  }
  // Without a name set in the new header the merge ends after the data part.
  dg::Package nameless;
  ASSERT_TRUE(dg::build_package(Newer(false), nameless, nullptr));
  ASSERT_EQ(Merge(Patch({}, &nameless)), 1);
  EXPECT_EQ(Get("new.dat"), nameless.file);
}

TEST_F(PatchMerge, DigestIsLowerCaseAndWholeUpTo999999BytesThenSampled) {
  for (const auto damage :
       {&dg::PatchOptions::upper_case_digest, &dg::PatchOptions::wrong_digest}) {
    dg::PatchOptions options;
    options.*damage = true;
    EXPECT_EQ(Merge(Patch(options)), 0);
  }
  // Trailing bytes after the last block are hashed but never read.
  for (const std::size_t area : {std::size_t{999999}, std::size_t{1000000}}) {
    SCOPED_TRACE(area);
    dg::Bytes patch = Patch();
    patch.resize(33 + area, 0x5A);
    Redigest(patch);
    ASSERT_EQ(Merge(patch), 1);
    EXPECT_EQ(Get("new.dat"), m_new.file);
    // The other rule's digest is refused.
    const std::uint8_t* a = patch.data() + 33;
    dg::Bytes samples(a, a + 200000);
    samples.insert(samples.end(), a + area / 2, a + area / 2 + 200000);
    samples.insert(samples.end(), a + area - 200000, a + area);
    const std::string other = area == 999999 ? dg::md5_hex(samples) : dg::md5_hex(a, area);
    std::copy(other.begin(), other.end(), patch.begin() + 1);
    EXPECT_EQ(Merge(patch), 0);
  }
}

TEST_F(PatchMerge, DamagedPatchesAreRefused) {
  dg::PatchOptions raw;
  raw.compress_blocks = false;
  const dg::Bytes good = Patch(raw);
  const std::vector<std::size_t> bodies = BlockBodies(good);
  ASSERT_EQ(bodies.size(), 5u);
  const std::uint32_t n = Le32(good, 65);
  const std::size_t index = bodies[0], copy = bodies[1], insert = bodies[2], records = bodies[3];
  struct Case {
    const char* what;
    std::function<void(dg::Bytes&)> damage;
  };
  const std::vector<Case> cases = {
      {"header message over 8192 bytes", [&](dg::Bytes& p) { SetLe32(p, 65, 8193); }},
      {"more than 21 range heads", [&](dg::Bytes& p) { SetLe32(p, 69 + n + 80, 22); }},
      {"old length unlike the old size",
       [&](dg::Bytes& p) { SetLe32(p, index + 4, Le32(p, index + 4) - 4); }},
      {"old range outside the old file",
       [&](dg::Bytes& p) { SetLe32(p, copy, static_cast<std::uint32_t>(m_old.file.size())); }},
      {"old range past 2 GiB", [&](dg::Bytes& p) { SetLe32(p, copy, 0x80000000u); }},
      {"literal count beyond its block",
       [&](dg::Bytes& p) { SetLe32(p, insert + 8, Le32(p, insert + 8) + 0x100); }},
      {"new size 0", [&](dg::Bytes& p) { SetLe32(p, index + 16, 0); }},
      {"old size 0",
       [&](dg::Bytes& p) {
         SetLe32(p, index + 4, 0);
         SetLe32(p, index + 12, 0);
       }},
      {"unknown block kind", [&](dg::Bytes& p) { p[copy + 8] = 10; }},
      {"name part block of another kind", [&](dg::Bytes& p) { p[bodies[4] + 8] = 11; }},
      {"block over 64 MiB", [&](dg::Bytes& p) { SetLe32(p, records - 4, (64u << 20) + 1); }},
      {"patch cut inside a block", [&](dg::Bytes& p) { p.resize(records + 10); }},
      {"records run longer than the old size",
       [&](dg::Bytes& p) { SetLe32(p, records + 12, Le32(p, records + 12) - 1); }},
  };
  const bool watched = korva_test::AllocationWatch::Available();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dg::Bytes patch = good;
    c.damage(patch);
    Redigest(patch);
    korva_test::AllocationWatch watch;
    EXPECT_EQ(Merge(patch), 0);
    if (watched) {
      EXPECT_LT(watch.largest(), 8u << 20);
    }
  }
  // A record whose stored length is not what packing its new content gives.
  dg::PatchOptions restamped;
  restamped.restamp_stored_length = true;
  EXPECT_EQ(Merge(Patch(restamped)), 0);
}

TEST_F(PatchMerge, PathsAreCheckedBeforeAnythingOpens) {
  const dg::Bytes patch = Patch();
  Put("patch.dat_seg", patch);
  const CVString old(Path("old.dat").c_str()), seg(Path("patch.dat_seg").c_str());
  EXPECT_EQ(HandleBasemapMerge(old, seg, old, nullptr), 0);
  EXPECT_EQ(Get("old.dat"), m_old.file);
  EXPECT_EQ(HandleBasemapMerge(old, CVString(""), CVString(Path("n.dat").c_str()), nullptr), 0);
  EXPECT_EQ(HandleBasemapMerge(old, seg, CVString(""), nullptr), 0);
  EXPECT_FALSE(fs::exists(Path("n.dat")));
  // A missing old package fails too.
  EXPECT_EQ(HandleBasemapMerge(CVString(Path("none.dat").c_str()), seg,
                               CVString(Path("n.dat").c_str()), nullptr),
            0);
}

// Name sets of a few names pack larger than they are; the stored form the
// header records must still come back, as in the cities datagen cuts from
// the demo world's features.
TEST_F(PatchMerge, NameSetsThatPackLargerThanTheyAreMerge) {
  const dg::WorldSpec world = dg::demo_world();
  dg::WorldCity demo = world.cities.front();
  dg::PackageSpec demoOld = dg::city_package(world.features, demo);
  demo.directory.version += 1;
  dg::PackageSpec demoNew = dg::city_package(world.features, demo);
  dg::PackageSpec shortOld = City("a"), shortNew = Newer();
  shortOld.name_set = dg::to_bytes("ab");
  shortNew.name_set = dg::to_bytes("abc");
  const std::vector<std::pair<dg::PackageSpec, dg::PackageSpec>> cases = {{shortOld, shortNew},
                                                                          {demoOld, demoNew}};
  for (const auto& [from, to] : cases) {
    dg::Package next;
    ASSERT_TRUE(dg::build_package(from, m_old, nullptr));
    ASSERT_TRUE(dg::build_package(to, next, nullptr));
    ASSERT_GT(next.layout.name_end - next.layout.name_begin, next.layout.name_raw_length);
    Put("old.dat", m_old.file);
    ASSERT_EQ(Merge(Patch({}, &next)), 1);
    EXPECT_EQ(Get("new.dat"), next.file);
  }
}

// A merged package counts as written only once its last bytes reached the
// file, and a merge that could not write says so: that is no verdict on the
// patch, while a patch that does not fit fails as before.
TEST_F(PatchMerge, AMergeThatCannotWriteSaysSo) {
  const int full = ::open("/dev/full", O_RDWR | O_CLOEXEC);  // every write: no room
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const dg::Bytes good = Patch();
  dg::Bytes damaged = good;
  damaged.back() ^= 1;  // its digest no longer matches
  // So small that every part of it waits in the stream until the end.
  ASSERT_LT(m_new.file.size(), 4096u);
  struct Case {
    const char* what;
    const dg::Bytes& patch;
    bool toFull;
    int merged;
    bool unwritten;
  };
  const std::vector<Case> cases = {
      {"a patch into a plain file", good, false, 1, false},
      {"a patch into a volume without room", good, true, 0, true},
      {"a patch that does not fit", damaged, false, 0, false},
      {"a patch that does not fit, into a volume without room", damaged, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("patch.dat_seg", c.patch);
    _korva_vi::CVFile old, patch, out;
    ASSERT_EQ(old.Open(CVString(Path("old.dat").c_str()), _korva_vi::VFILE_MODE_READ), 1);
    ASSERT_EQ(patch.Open(CVString(Path("patch.dat_seg").c_str()), _korva_vi::VFILE_MODE_READ), 1);
    if (c.toFull) {
      ASSERT_EQ(out.OpenDescriptor(full, _korva_vi::VFILE_MODE_READWRITE), 1);
    } else {
      ASSERT_EQ(out.Open(CVString(Path("new.dat").c_str()),
                         _korva_vi::VFILE_MODE_READWRITE | _korva_vi::VFILE_MODE_CREATE),
                1);
    }
    bool unwritten = !c.unwritten;
    EXPECT_EQ(HandleBasemapMerge(old, patch, out, &unwritten), c.merged);
    EXPECT_EQ(unwritten, c.unwritten);
  }
  ::close(full);
}

// A merge told to stop ends before its next data block, as a failure that
// says nothing of the patch or of the room; told to go on, it merges.
TEST_F(PatchMerge, AMergeToldToStopEndsBeforeItsNextBlock) {
  Put("patch.dat_seg", Patch());
  for (const bool going : {true, false}) {
    SCOPED_TRACE(going ? "going on" : "stopped");
    _korva_vi::CVFile old, patch, out;
    ASSERT_EQ(old.Open(CVString(Path("old.dat").c_str()), _korva_vi::VFILE_MODE_READ), 1);
    ASSERT_EQ(patch.Open(CVString(Path("patch.dat_seg").c_str()), _korva_vi::VFILE_MODE_READ), 1);
    ASSERT_EQ(out.Open(CVString(Path("new.dat").c_str()),
                       _korva_vi::VFILE_MODE_READWRITE | _korva_vi::VFILE_MODE_CREATE),
              1);
    int asked = 0;
    bool unwritten = true;
    EXPECT_EQ(HandleBasemapMerge(old, patch, out, &unwritten,
                                 [&] {
                                   ++asked;
                                   return going;
                                 }),
              going ? 1 : 0);
    EXPECT_FALSE(unwritten);
    if (!going) EXPECT_EQ(asked, 1) << "no block read once told to stop";
  }
}

}  // namespace
