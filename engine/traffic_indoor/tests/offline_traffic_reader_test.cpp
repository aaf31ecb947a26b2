// The offline traffic file reader and its key parser against files written
// by the fixture writer, valid and hostile.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/traffic_indoor/traffic/CTrafficOfflineDataFileReader.h"
#include "engine/traffic_indoor/traffic/UTrafficOfflineUtils.h"
#include "engine/traffic_indoor/tests/temp_folder.h"
#include "tools/datagen/offline_traffic.h"

namespace {

using _korva_vi::CTrafficOfflineDataFileReader;
using _korva_vi::CVMem;
using _korva_vi::CVString;
using _korva_vi::UTrafficOfflineUtils;
namespace dg = korva::datagen;
namespace fs = std::filesystem;

// A key is level, column and row joined by underscores. With fewer than two underscores the parser
// returns 0. Once both are there it returns 1 even if a part is no number: "7_x_3" gives column 0
// and "__" gives three zeros. Text after a third underscore does not count, so "7_1_3_9" has row
// 3.
TEST(OfflineTrafficKey, SplitsAtTheFirstTwoUnderscores) {
  struct Case {
    const char* key;
    int result, level, column, row;
  };
  const Case cases[] = {
      {"7_12_3", 1, 7, 12, 3}, {"-1_-2_-3", 1, -1, -2, -3}, {"7_x_3", 1, 7, 0, 3},
      {"7_1_3_9", 1, 7, 1, 3}, {"__", 1, 0, 0, 0},          {"7_1", 0, 9, 9, 9},
      {"", 0, 9, 9, 9},        {"7", 0, 9, 9, 9},
  };
  for (const Case& c : cases) {
    // The 9s are sentinels: a refused key must leave all three outputs untouched, which the rows
    // with result 0 check.
    int level = 9, column = 9, row = 9;
    EXPECT_EQ(UTrafficOfflineUtils::ParseBlockKey(level, column, row, CVString(c.key)), c.result)
        << c.key;
    EXPECT_EQ(level, c.level) << c.key;
    EXPECT_EQ(column, c.column) << c.key;
    EXPECT_EQ(row, c.row) << c.key;
  }
}

class OfflineTrafficReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = traffic_indoor_test::MakeTempFolder("offline-traffic");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The trailing slash makes the path a folder prefix, in which the reader finds the file that
  // Put() names after the city number.
  CVString Dir() const { return CVString((dir_.string() + "/").c_str()); }
  void Put(int city, const dg::Bytes& bytes) const {
    std::string error;
    // A fatal assertion in a helper returns from the helper alone; the test is marked failed but
    // its body goes on.
    ASSERT_TRUE(
        dg::write_file((dir_ / (std::to_string(city) + ".dat_svc")).string(), bytes, &error))
        << error;
  }
  // The block of `key`, or none; the buffer is freed here.
  static std::optional<dg::Bytes> Read(CTrafficOfflineDataFileReader& reader,
                                       const std::string& key) {
    // Both outputs start with values GetKey() would not leave behind, so the checks below prove
    // that a refusal sets them to null and 0.
    char* data = reinterpret_cast<char*>(1);
    int length = -1;
    const int got = reader.GetKey(CVString(key.c_str()), data, length);
    if (!got) {
      EXPECT_EQ(data, nullptr) << key;
      EXPECT_EQ(length, 0) << key;
      return std::nullopt;
    }
    // The bytes are copied before the buffer goes back. GetKey() hands its buffer to the caller,
    // who must free it with CVMem.
    dg::Bytes bytes(data, data + length);
    CVMem::Deallocate(data);
    return bytes;
  }

  fs::path dir_;
};

// A small city at levels 10 to 17 and the inter-city file at 6 to 9.
const dg::OfflineTrafficFile& CityFile() {
  // Built once and kept for the whole run; callers get a reference and must not expect a fresh
  // layout.
  static const dg::OfflineTrafficFile file =
      dg::covering_offline_traffic("beijing", 12900000, 4800000, 12990000, 4880000, 10, 8, 3);
  return file;
}

TEST_F(OfflineTrafficReaderTest, CornersOfEveryLevelReadDatagenBytesAndOnePastASpanReadsNone) {
  for (const int city : {131, 0}) {
    const dg::OfflineTrafficFile layout =
        city == 0 ? dg::covering_offline_traffic("intercity", 12900000, 3600000, 13560000, 4880000,
                                                 6, 4, 3)
                  : CityFile();
    Put(city, dg::offline_traffic_file(layout));
    CTrafficOfflineDataFileReader reader;
    ASSERT_EQ(reader.Init(Dir(), city), 1) << city;
    EXPECT_STREQ(reader.GetHeader().name, layout.name.c_str());
    EXPECT_EQ(reader.GetHeader().shapeStamp, 3);
    for (std::size_t i = 0; i < layout.levels.size(); ++i) {
      const dg::OfflineTrafficLevel& l = layout.levels[i];
      const int level = layout.first_level + static_cast<int>(i);
      // Spans count cells, so the last column is first + span - 1: a first column of 100 with a
      // span of 2 ends at 101.
      const int c0 = l.first_column, c1 = c0 + l.column_span - 1;
      const int r0 = l.first_row, r1 = r0 + l.row_span - 1;
      for (const int c : {c0, c1}) {
        for (const int r : {r0, r1}) {
          const std::string key = dg::offline_traffic_key(level, c, r);
          // at() throws when the layout has no block in a corner, so the generated layouts must
          // fill their corners.
          EXPECT_EQ(Read(reader, key), l.blocks.at({c, r})) << city << " " << key;
        }
      }
      // Each of the four keys leaves the span on one side while its other coordinate stays valid,
      // so one bound at a time is tested.
      for (const auto& [c, r] : {std::pair{c1 + 1, r0}, {c0, r1 + 1}, {c0 - 1, r0}, {c0, r0 - 1}})
        EXPECT_FALSE(Read(reader, dg::offline_traffic_key(level, c, r))) << level;
    }
    const dg::OfflineTrafficLevel& first = layout.levels.front();
    // The same cell is asked for one level below the first and one above the last, where the file
    // has no level to look in.
    EXPECT_FALSE(Read(reader, dg::offline_traffic_key(layout.first_level - 1, first.first_column,
                                                      first.first_row)));
    EXPECT_FALSE(Read(
        reader, dg::offline_traffic_key(layout.first_level + static_cast<int>(layout.levels.size()),
                                        first.first_column, first.first_row)));
    EXPECT_FALSE(Read(reader, "garbage"));
  }
}

TEST_F(OfflineTrafficReaderTest, AnEmptyCellHasNoBlockAndItsNeighbourEndsAtTheNextBlock) {
  dg::OfflineTrafficFile layout;
  layout.first_level = 12;
  dg::OfflineTrafficLevel l;
  l.column_span = 1;
  l.row_span = 3;
  l.blocks[{0, 0}] = dg::to_bytes("aa");
  // Row 1 is left out on purpose. The block of row 0 must still come back as exactly two bytes,
  // although the cell after it holds nothing.
  l.blocks[{0, 2}] = dg::to_bytes("ccc");
  layout.levels = {l};
  Put(5, dg::offline_traffic_file(layout));
  CTrafficOfflineDataFileReader reader;
  ASSERT_EQ(reader.Init(Dir(), 5), 1);
  EXPECT_EQ(Read(reader, "12_0_0"), dg::to_bytes("aa"));
  EXPECT_FALSE(Read(reader, "12_0_1"));
  EXPECT_EQ(Read(reader, "12_0_2"), dg::to_bytes("ccc"));
  reader.Release();
  // This key answered a moment ago; after Release() it must be refused instead of read from the
  // closed file.
  EXPECT_FALSE(Read(reader, "12_0_0"));
  // The file of city 5 exists, so the empty folder is the reason for this refusal.
  EXPECT_EQ(reader.Init(CVString(), 5), 0);
  EXPECT_EQ(reader.Init(Dir(), 6), 0);  // no such file
}

// Two levels of 2 x 2 cells with a record in each; entries 0..7.
dg::OfflineTrafficFile Small() {
  dg::OfflineTrafficFile layout;
  layout.first_level = 14;
  for (int i = 0; i < 2; ++i) {
    dg::OfflineTrafficLevel l;
    l.first_column = 100;
    l.first_row = 200;
    l.column_span = 2;
    l.row_span = 2;
    // Entries run by level, then column, then row: entry = 4 * i + 2 * (c - 100) + (r - 200), so
    // 15_101_200 is entry 6. The fill byte wraps at 256: 100 + 200 + 0 = 300 is stored as 44.
    for (int c = 100; c < 102; ++c)
      for (int r = 200; r < 202; ++r)
        l.blocks[{c, r}] = dg::Bytes(16, static_cast<std::uint8_t>(c + r + i));
    layout.levels.push_back(l);
  }
  return layout;
}

TEST_F(OfflineTrafficReaderTest, HostileFilesYieldNoBlockWithoutACrash) {
  struct Case {
    const char* what;
    // Runs on the layout before it is written out, whereas `cut` below runs on the finished bytes.
    std::function<void(dg::OfflineTrafficFile&)> damage;
    std::vector<std::string> refused;  // empty: Init must refuse the file
    std::function<void(dg::Bytes&)> cut = nullptr;
  };
  // A block ends where the next entry begins, so a bad offset can spoil two blocks: offset 7 also
  // ends entry 6, and offset 2 ends 14_100_201. Level positions count bytes, four to an entry: the
  // second level belongs at 16, 18 falls inside an entry, and 32 is past all eight. Cutting 20
  // bytes takes the last 16-byte block and 4 bytes of the one before.
  const Case cases[] = {
      {"nine levels", [](auto& s) { s.level_count = 9; }, {}},
      {"negative block count", [](auto& s) { s.block_count = -1; }, {}},
      {"version 12", [](auto& s) { s.version = 12; }, {}},
      {"index past the end", [](auto& s) { s.block_count = 9000; }, {}},
      {"header only", [](auto&) {}, {}, [](dg::Bytes& b) { b.resize(152); }},
      {"short header", [](auto&) {}, {}, [](dg::Bytes& b) { b.resize(100); }},
      {"offset past the end",
       [](auto& s) { s.offsets[7] = 0x7FFFFFF0; },
       {"15_101_201", "15_101_200"}},
      {"last offset at the end", [](auto& s) { s.offsets[7] = 10000; }, {"15_101_201"}},
      {"offsets out of order", [](auto& s) { s.offsets[2] = 1; }, {"14_100_201"}},
      {"misaligned level position", [](auto& s) { s.positions[1] = 18; }, {"15_100_200"}},
      {"level position past the index", [](auto& s) { s.positions[1] = 32; }, {"15_100_200"}},
      {"level position before the first", [](auto& s) { s.positions[0] = 20; }, {"15_100_200"}},
      {"file cut before the last block",
       [](auto&) {},
       {"15_101_200", "15_101_201"},
       [](dg::Bytes& b) { b.resize(b.size() - 20); }},
  };
  int city = 1;
  for (const Case& c : cases) {
    dg::OfflineTrafficFile layout = Small();
    c.damage(layout);
    dg::Bytes bytes = dg::offline_traffic_file(layout);
    if (c.cut) c.cut(bytes);
    Put(city, bytes);
    CTrafficOfflineDataFileReader reader;
    // The increment comes after Put() and Init() have used the same number, so each case has a
    // file of its own.
    const int init = reader.Init(Dir(), city++);
    if (c.refused.empty()) {
      EXPECT_EQ(init, 0) << c.what;
      // This key is good in the undamaged file; a reader whose Init() failed must still give no
      // block.
      EXPECT_FALSE(Read(reader, "14_100_200")) << c.what;
      continue;
    }
    // Damage to one offset or level position must not reject the file; it costs just the blocks
    // that depend on it.
    ASSERT_EQ(init, 1) << c.what;
    for (const std::string& key : c.refused)
      EXPECT_FALSE(Read(reader, key)) << c.what << " " << key;
    // Every other key answers or refuses without reading out of bounds.
    for (int level = 13; level <= 16; ++level)
      for (int col = 99; col <= 102; ++col)
        for (int row = 199; row <= 202; ++row)
          Read(reader, dg::offline_traffic_key(level, col, row));
  }
}

}  // namespace
