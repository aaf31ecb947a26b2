// Offline indoor packages: the ".dat" header, layer heads and index objects,
// and the package reader over packages written by the fixture writer, sound
// and hostile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/tests/allocation_watch.h"
#include "engine/config/CVSysConfig.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRFrame.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRInfo.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRIdxObj.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/features.h"
#include "tools/datagen/indoor_package.h"

namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
using _korva_framework::CVComServer;
using _korva_framework::IVSysConfigFactory;
using _korva_framework::IVSysConfigInterface;
using _korva_vi::_SplitString;
using _korva_vi::CQVDBBuffer;
using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEIDRFrame;
using _korva_vi::CQVDEIDRIdxBlockSet;
using _korva_vi::CQVDEIDRIdxFloorsUnit;
using _korva_vi::CQVDEIDRIdxIndoorUnit;
using _korva_vi::CQVDEIDRIdxLayer;
using _korva_vi::CQVDEIDRInfo;
using _korva_vi::CQVDEIDRLayer;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;

// The pointer refers to the bytes of b and is valid only while b lives. A temporary passed inside
// a call, as with Header() below, lasts until the end of that full expression.
const char* Chars(const dg::Bytes& b) { return reinterpret_cast<const char*>(b.data()); }
unsigned Size(const dg::Bytes& b) { return static_cast<unsigned>(b.size()); }

// Each character is cut to its low byte, so only text whose characters fit in one byte survives.
// The ids used in these tests are such text.
std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
  return out;
}

// Layer types and, per set, object counts: what two decodings of one tile
// must share.
std::vector<std::vector<int>> Shape(const CQVDBEntiy& e) {
  // Each row starts with the layer type, followed by the object count of each set: a layer of type
  // 3 whose sets hold 5 and 2 objects gives {3, 5, 2}. Coordinates and names are not compared.
  std::vector<std::vector<int>> out;
  for (int i = 0; i < e.GetSize(); ++i) {
    const auto* layer = e.layers[i];
    std::vector<int> row{layer->type};
    for (int k = 0; k < layer->sets.GetSize(); ++k)
      row.push_back(layer->sets[k]->objects.GetSize());
    out.push_back(row);
  }
  return out;
}

// A header of `entries` (level count, data level) over a sound area.
dg::Bytes Header(std::uint16_t lowest, std::uint16_t highest,
                 std::vector<std::pair<std::uint16_t, std::uint16_t>> entries) {
  // The layers get no cells, so the result suits tests of the 256-byte header, not lookups. The
  // entries keep their order, which decides the levels each of them serves.
  dg::IndoorPackage p;
  p.area = dg::WorldRect{0, 100, 100, 0};
  p.lowest_level = lowest;
  p.highest_level = highest;
  for (const auto& [count, data] : entries) {
    dg::IndoorPackageLayer layer;
    layer.level_count = count;
    layer.data_level = data;
    p.layers.push_back(layer);
  }
  return dg::indoor_package(p).dat;
}

// The position is not checked: the caller must leave four bytes from `at` inside b.
void PutLe32(dg::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One tiny package is followed from the header down to the tile bytes by raw offsets, without the
// engine's reader. A layout error in the writer therefore shows here even if the reader would
// accept it.
TEST(IndoorPackageWriter, LaysOutTheTreeFromTheTables) {
  dg::IndoorPackage p;
  p.id = 345;
  p.version = 9;
  p.area = dg::WorldRect{0, 64, 64, 0};
  p.bound = dg::WorldRect{1, 60, 50, 2};
  dg::IndoorPackageLayer layer;
  // The 2 gives the last table on the path two slots. The cell's fourth number is 1, so its indoor
  // unit goes into the second slot, read below at parcel + 4, and the first stays unused.
  layer.divisions = {1, 1, 1, 1, 1, 1, 2, 1};
  dg::IndoorPackageBuilding b;
  b.id = "house";
  dg::IndoorPackageFloor tile;
  tile.name = "F1";
  tile.tile = {1, 2, 3};
  tile.value = -5;
  dg::IndoorPackageFloor empty;
  empty.name = "B1";
  empty.form = dg::IndoorPackageFloor::Form::kEmpty;
  b.floors = {tile, empty};
  layer.cells.push_back({{0, 0, 0, 1}, {b}, {}, {}});
  p.layers = {layer};
  const dg::Bytes dat = dg::indoor_package(p).dat;

  // Positions in the header: id at 52, version at 60, magic at 64, bound at 96, area at 112,
  // lowest and highest level at 128 and 130, entry count at 132. Entries of 8 bytes follow from
  // 136, each with the head offset, the data level and the level count.
  EXPECT_EQ(dg::read_le32(dat, 52), 345u);
  EXPECT_EQ(dg::read_le32(dat, 60), 9u);
  EXPECT_EQ(std::string(Chars(dat) + 64), "KORVA");
  EXPECT_EQ(dg::read_le32(dat, 96 + 4), 2u);     // bound bottom
  EXPECT_EQ(dg::read_le32(dat, 112 + 12), 64u);  // area top
  EXPECT_EQ(dg::read_le32(dat, 132), 1u);
  const std::uint32_t head = dg::read_le32(dat, 136);
  EXPECT_EQ(head, 256u);
  EXPECT_EQ(dg::read_le32(dat, head + 12), 1u);  // m = c1 x r1
  // From the layer head down to the indoor unit each stored number is a position counted from the
  // start of the file, so it is used directly to read the next table.
  const std::uint32_t table = dg::read_le32(dat, head + 16);
  const std::uint32_t set = dg::read_le32(dat, table);
  const std::uint32_t block = dg::read_le32(dat, set);
  const std::uint32_t parcel = dg::read_le32(dat, block);
  EXPECT_EQ(dg::read_le32(dat, parcel), 0xFFFFFFFFu);  // block number 4 = 0 holds nothing
  const std::uint32_t unit = dg::read_le32(dat, parcel + 4);
  EXPECT_EQ(dat[unit + 16], 1);  // k
  EXPECT_EQ(std::string(Chars(dat) + unit + 18), "house");
  // From here on offsets are relative. A building record has a 20-byte name and a 4-byte offset
  // counted from unit + 16, where the building count is stored.
  const std::uint32_t floors = dg::read_le32(dat, unit + 18 + 20) + unit + 16;
  EXPECT_EQ(dat[floors], 2);
  // A floor record has a 4-byte name and a 4-byte offset counted from the start of the floors
  // unit. The first record follows the 2-byte count.
  const std::uint32_t record = dg::read_le32(dat, floors + 2 + 4) + floors;
  EXPECT_EQ(static_cast<std::int32_t>(dg::read_le32(dat, record + 4)), -5);
  // The tile record holds the tile size at 32 and the stored size at 36, and the tile bytes begin
  // at 40. A stored size of 0 marks a plain tile that is not packed.
  EXPECT_EQ(dg::read_le32(dat, record + 32), 3u);
  EXPECT_EQ(dg::read_le32(dat, record + 36), 0u);
  EXPECT_EQ(dat[record + 40], 1);
  // The second record starts 8 bytes after the first. Its stored offset is the 32-bit negative of
  // `floors`, so the unsigned sum wraps to exactly 0, which stands for a floor without a tile.
  EXPECT_EQ(dg::read_le32(dat, floors + 10 + 4) + floors, 0u);  // the empty floor
}

TEST(IndoorPackageFormat, HeaderChecks) {
  const dg::Bytes sound = Header(16, 18, {{3, 18}});
  struct Case {
    const char* name;
    std::function<void(dg::Bytes&)> change;
    unsigned expected;
  };
  // The changes address header bytes directly. The five letters of the magic fill 64 to 68: byte
  // 69 must be the NUL, and what follows it is ignored, so a change at 70 is accepted. The area is
  // stored as left 112, bottom 116, right 120 and top 124. Equal or reversed edges are refused.
  const std::vector<Case> cases = {
      {"sound", [](dg::Bytes&) {}, 256},
      {"magic followed by other bytes", [](dg::Bytes& b) { b[69] = 'X'; }, 0},
      {"magic, NUL, then other bytes", [](dg::Bytes& b) { b[70] = 'X'; }, 256},
      {"another magic", [](dg::Bytes& b) { b[64] = 'k'; }, 0},
      {"magic without a NUL", [](dg::Bytes& b) { std::memset(&b[64], 'K', 32); }, 0},
      {"area left = right", [](dg::Bytes& b) { PutLe32(b, 120, 0); }, 0},
      {"area bottom above top", [](dg::Bytes& b) { PutLe32(b, 116, 200); }, 0},
      {"lowest above highest", [](dg::Bytes& b) { b[128] = 19; }, 0},
      {"more entries than the highest level",
       [](dg::Bytes& b) {
         // Both levels become 0, so the range itself stays in order and the single entry is what
         // exceeds the highest level.
         b[130] = 0;
         b[128] = 0;
       },
       0},
      {"entries past 256 bytes",
       [](dg::Bytes& b) {
         // The highest level is raised to 40 so that 16 entries pass the check against it. They
         // would end at 136 + 16 * 8 = 264, past the 256 bytes of the header.
         b[130] = 40;
         PutLe32(b, 132, 16);
       },
       0},
      {"level count 0",
       [](dg::Bytes& b) {
         b[142] = 0;
         b[143] = 0;
       },
       0},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so no change carries over into the next case.
    dg::Bytes b = sound;
    c.change(b);
    CQVDEIDRInfo info;
    EXPECT_EQ(info.Read(Chars(b), 256), c.expected) << c.name;
    if (c.expected == 0) {
      // A failed Read must leave the object empty, with neither the id nor the entries of the
      // refused header.
      EXPECT_TRUE(info.m_layers.empty() && info.m_id == 0) << c.name;
    }
  }
  CQVDEIDRInfo info;
  // A buffer one byte short is refused, and so is a null pointer, even when the length given with
  // it is sufficient.
  EXPECT_EQ(info.Read(Chars(sound), 255), 0u);
  EXPECT_EQ(info.Read(nullptr, 256), 0u);
  // 15 entries fit in the 256 bytes.
  EXPECT_EQ(info.Read(Chars(Header(
                          1, 20, std::vector<std::pair<std::uint16_t, std::uint16_t>>(15, {1, 1}))),
                      256),
            256u);
  // Copies duplicate the entries.
  ASSERT_EQ(info.Read(Chars(sound), 256), 256u);
  // The source is released before the copy is inspected, so the check fails if both share the same
  // entries.
  CQVDEIDRInfo copy = info;
  info.Release();
  EXPECT_EQ(copy.m_layers.size(), 1u);
}

TEST(IndoorPackageFormat, LevelsMapToEntries) {
  CQVDEIDRInfo one;
  ASSERT_EQ(one.Read(Chars(Header(16, 18, {{3, 18}})), 256), 256u);
  std::uint16_t index = 9, start = 0, data = 0;
  // Levels 20 and 3 lie outside the range 16 to 18 and still map to the only entry.
  for (std::uint16_t level : {16, 17, 18, 20, 3}) {
    ASSERT_TRUE(one.GetLayer(level, index, start, data)) << level;
    EXPECT_EQ(index, 0);
    EXPECT_EQ(start, 16);
    EXPECT_EQ(data, 18);
  }
  CQVDEIDRInfo two;
  // Levels are handed out from the lowest upwards, beginning with the last entry. Entry 1 takes
  // three levels from 15, which are 15 to 17, and entry 0 takes the next two, 18 and 19. Its start
  // level is therefore 15 + 3 = 18.
  ASSERT_EQ(two.Read(Chars(Header(15, 19, {{2, 19}, {3, 16}})), 256), 256u);
  const std::pair<std::uint16_t, std::uint16_t> expected[] = {
      {15, 1}, {16, 1}, {17, 1}, {18, 0}, {19, 0}};
  for (const auto& [level, entry] : expected) {
    ASSERT_TRUE(two.GetLayer(level, index, start, data)) << level;
    EXPECT_EQ(index, entry) << level;
    EXPECT_EQ(start, entry == 1 ? 15 : 18) << level;
  }
  // Entries that do not reach the highest level leave it unserved.
  CQVDEIDRInfo gap;
  // With a count of 1 the entry covers level 15 alone.
  ASSERT_EQ(gap.Read(Chars(Header(15, 19, {{1, 19}})), 256), 256u);
  EXPECT_FALSE(gap.GetLayer(19, index, start, data));
}

void SetLe(char* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

TEST(IndoorPackageFormat, CountsWhoseLengthsWouldWrapFailTheObject) {
  char head[64] = {4, 4, 4, 4, 4, 4, 4, 4};
  CQVDEIDRLayer layer;
  // The count at offset 12 is multiplied by 4 bytes per table slot, and the product must fit in 16
  // bits. 16383 * 4 = 65532 fits, while 16384 * 4 = 65536 would wrap to 0.
  SetLe(head + 12, 16383, 4);
  EXPECT_EQ(layer.ReadHead(head, 64), 64u);
  EXPECT_EQ(layer.GetDataLength(), 65532u);
  SetLe(head + 12, 16384, 4);
  EXPECT_EQ(layer.ReadHead(head, 64), 0u);
  EXPECT_EQ(layer.ReadData(head, 64), 0u);  // no table sized
  SetLe(head + 12, 2, 4);
  // The head needs all 64 bytes. The refused read is followed by a good one because the table
  // length checked below comes from the last head read.
  EXPECT_EQ(layer.ReadHead(head, 63), 0u);
  ASSERT_EQ(layer.ReadHead(head, 64), 64u);
  const char table[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  // Two slots need 2 * 4 = 8 bytes, so 7 are refused. Valid indexes are then 0 and 1, and index 2
  // gives null.
  EXPECT_EQ(layer.ReadData(table, 7), 0u);
  EXPECT_EQ(layer.ReadData(table, 8), 8u);
  ASSERT_NE(layer.GetAt(1), nullptr);
  EXPECT_EQ(*layer.GetAt(1), 2u);
  EXPECT_EQ(layer.GetAt(2), nullptr);
  EXPECT_EQ(layer.m_value, 0xFFFFFFFFu);  // 0 is taken as "none"

  struct TableCase {
    signed char columns, rows;
    int entry;
    int ok;
  };
  // The table length is columns * rows * entry size and must fit in 16 bits: 127 * 127 * 4 = 64516
  // does, 127 * 127 * 5 = 80645 does not. The pair -1, -1 has the positive product 1 and is still
  // refused, so the sign of each factor counts, not just that of the product.
  for (const TableCase& c :
       {TableCase{127, 127, 4, 1}, TableCase{127, 127, 5, 0}, TableCase{-1, -1, 4, 0},
        TableCase{0, 3, 4, 0}, TableCase{3, -2, 4, 0}}) {
    CQVDEIDRIdxBlockSet set;
    EXPECT_EQ(set.Init(c.columns, c.rows, c.entry), c.ok) << int(c.columns) << "x" << int(c.rows);
    if (!c.ok) {
      EXPECT_EQ(set.GetLength(), 0u);
    }
  }

  // This holds an 18-byte unit head, with the building count in its last two bytes, and one
  // 24-byte building record.
  char unit[18 + 24] = {};
  CQVDEIDRIdxIndoorUnit indoor;
  indoor.Init(100);
  // 2731 * 24 = 65544 exceeds 16 bits, while 2730 * 24 = 65520 is the longest body that fits.
  SetLe(unit + 16, 2731, 2);
  EXPECT_EQ(indoor.ReadHead(unit, 18), 0u);
  SetLe(unit + 16, 2730, 2);
  EXPECT_EQ(indoor.ReadHead(unit, 18), 18u);
  EXPECT_EQ(indoor.GetBodyLength(), 65520u);
  SetLe(unit + 16, 1, 2);
  ASSERT_EQ(indoor.ReadHead(unit, 17 + 1), 18u);
  // Two letters are copied, and the zeros of the array fill the rest of the 20-byte name field and
  // end the name.
  std::memcpy(unit + 18, "b1", 2);
  // Init received 100 as the unit's offset, so the stored -116 resolves to -116 + 100 + 16 = 0.
  SetLe(unit + 18 + 20, static_cast<std::uint32_t>(-116), 4);
  EXPECT_EQ(indoor.ReadBody(unit + 18, 23), 0u);
  ASSERT_EQ(indoor.ReadBody(unit + 18, 24), 24u);
  ASSERT_NE(indoor.GetAt("b1"), nullptr);
  EXPECT_EQ(*indoor.GetAt("b1"), 0u);  // relative + offset + 16
  EXPECT_EQ(indoor.GetAt("b2"), nullptr);

  char floors[2 + 8] = {};
  CQVDEIDRIdxFloorsUnit floorsUnit;
  floorsUnit.Init(7);
  // Floor records take 8 bytes each, and 8192 * 8 = 65536 is the first length that no longer fits
  // in 16 bits.
  SetLe(floors, 8192, 2);
  EXPECT_EQ(floorsUnit.ReadHead(floors, 2), 0u);
  SetLe(floors, 1, 2);
  ASSERT_EQ(floorsUnit.ReadHead(floors, 2), 2u);
  // No NUL separates this name from the offset after it. A reader that looked for one would take
  // the offset's byte 5 into the name, and the lookup of "F1xx" would fail.
  std::memcpy(floors + 2, "F1xx", 4);  // a full 4-byte name
  SetLe(floors + 6, 5, 4);
  ASSERT_EQ(floorsUnit.ReadBody(floors + 2, 8), 8u);
  ASSERT_NE(floorsUnit.GetAt("F1xx"), nullptr);
  // The stored 5 is counted from the unit's own offset 7, which gives 12. Unlike the building
  // records there is no extra 16.
  EXPECT_EQ(*floorsUnit.GetAt("F1xx"), 12u);
  EXPECT_EQ(floorsUnit.GetAt(CVString()), nullptr);

  CQVDEIDRIdxLayer entry;
  // In order these are the head offset 1, the data level 18 and the level count 0. The count alone
  // makes the entry unusable, and the next read is one byte short.
  const char zeroCount[8] = {1, 0, 0, 0, 18, 0, 0, 0};
  EXPECT_EQ(entry.Read(zeroCount, 8), 0u);
  EXPECT_EQ(entry.Read(zeroCount, 7), 0u);
}

TEST(IndoorPackageFormat, SplitStringSkipsEmptyPieces) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  // Leading, trailing and doubled separators produce no pieces, so a piece's index says nothing
  // about how many tabs came before it. The "alias" line in the description test shows the same
  // effect: its double tab still leaves three fields.
  for (const Case& c : {Case{"a\t\tb\tc", {"a", "b", "c"}}, Case{"\ta\t", {"a"}}, Case{"", {}},
                        Case{"\t\t", {}}, Case{"one", {"one"}}}) {
    std::vector<std::string> out;
    _SplitString(c.text, '\t', out);
    EXPECT_EQ(out, c.pieces) << c.text;
  }
}

const CVString kName("345");

// A reader over its own directory under KORVA_HOME.
class IndoorReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    _korva_vi::CVCMMap::GlobalInit();
    CVComServer::InitComServer();
  }
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(home != nullptr ? home : fs::temp_directory_path().string()) /
           "indoor_packages" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
    // initialised reader.
    ASSERT_EQ(frame_.Init(Dir(), 64, &buffer_, nullptr), 1);
  }
  CVString Dir() const { return CVString((dir_.string() + "/").c_str()); }
  void Write(const dg::IndoorPackage& p, const std::string& name = "345") {
    std::string error;
    ASSERT_TRUE(dg::write_indoor_package(dg::indoor_package(p), (dir_ / name).string(), "", &error))
        << error;
  }
  // The key of a sample cell's building and floor at `level`.
  static CQVDBID Key(int layer, int column, int row, const char* floor, int level) {
    CQVDBID key;
    key.kind = 4112;
    key.level = key.requestLevel = static_cast<std::uint8_t>(level);
    // Columns count to the right and rows upwards from 0. With a side of 4096, column 1 and row 0
    // give left 4096, bottom 0, right 8192 and top 4096.
    const int left = column * static_cast<int>(dg::kIndoorSampleCellSide);
    const int bottom = row * static_cast<int>(dg::kIndoorSampleCellSide);
    key.bound = CVRect(left, bottom + static_cast<int>(dg::kIndoorSampleCellSide),
                       left + static_cast<int>(dg::kIndoorSampleCellSide), bottom);
    key.buildingId = dg::indoor_package_sample_building(layer, column, row).c_str();
    key.floorId = floor;
    return key;
  }
  // This returns the tile of the first floor, "F1", in the cell's first building. It is a
  // reference into p, so p must outlive it.
  static const dg::Bytes& SampleTile(const dg::IndoorPackage& p, int layer, int cell) {
    return p.layers[static_cast<std::size_t>(layer)]
        .cells[static_cast<std::size_t>(cell)]
        .buildings[0]
        .floors[0]
        .tile;
  }

  fs::path dir_;
  CQVDBBuffer buffer_;
  // The reader is declared after buffer_ and so is destroyed before it. Init gives it a pointer to
  // that buffer, so the order of these members matters.
  CQVDEIDRFrame frame_;
};

TEST_F(IndoorReader, EveryTileDecodesLikeTheWrittenOne) {
  dg::IndoorPackage p = dg::indoor_package_sample({});
  // A long record after the first building's floors: tiles before it come
  // from one read-ahead, it and the tiles near the end from exact reads.
  dg::FeatureSet many;
  const dg::WorldRect cell{0, 4096, 4096, 0};
  // The points stay inside the 4096 cell: x runs from 10 to 4009 and y from 10 to 3009. The
  // different names make the tile long.
  for (int i = 0; i < 6000; ++i) {
    many.point(300 + static_cast<std::uint32_t>(i % 7), {double(10 + i % 4000), double(10 + i / 2)},
               "Counter number " + std::to_string(i));
  }
  dg::TileKey bigKey;
  bigKey.level = 18;
  bigKey.bound = cell;
  dg::IndoorPackageFloor big;
  big.name = "BIG";
  big.tile = dg::binary_tile(many, bigKey);
  big.value = 1000;
  // If the tile were not longer than the read-ahead, the test would still pass without ever
  // reaching the separate read for long records.
  ASSERT_GT(big.tile.size(), _korva_vi::kQVDEIDRTileReadAhead);
  // Inserting at position 2 leaves "F1" and "F2" at indexes 0 and 1, which SampleTile and the loop
  // below depend on.
  p.layers[0].cells[0].buildings[0].floors.insert(
      p.layers[0].cells[0].buildings[0].floors.begin() + 2, big);
  Write(p);

  const int levels[2] = {18, 16};
  for (int layer = 0; layer < 2; ++layer) {
    for (int cellIndex = 0; cellIndex < 4; ++cellIndex) {
      // Cells are stored row by row, so index 1 is column 1, row 0 and index 2 is column 0, row 1.
      const int column = cellIndex % 2, row = cellIndex / 2;
      CQVDBEntiy direct;
      const dg::Bytes& tile = SampleTile(p, layer, cellIndex);
      ASSERT_EQ(direct.Read(Chars(tile), Size(tile), 1000), Size(tile));
      // "F1" is stored plain and "F2" packed, yet both are compared with the one tile decoded
      // directly, so unpacking must give the same shape.
      for (const char* floor : {"F1", "F2"}) {
        const CQVDBID key = Key(layer, column, row, floor, levels[layer]);
        const auto e = frame_.Query(kName, &key);
        ASSERT_NE(e, nullptr) << layer << " " << cellIndex << " " << floor;
        EXPECT_GT(e->GetSize(), 0);
        EXPECT_EQ(Shape(*e), Shape(direct));
        EXPECT_TRUE(e->GetID() == key);
      }
      // The level is one above the entry's own, 19 or 17, and must still reach the same layer. A
      // floor known to be empty gives an entity without layers, unlike an unknown floor, which
      // gives null.
      const CQVDBID empty = Key(layer, column, row, "B1", levels[layer] + 1);
      const auto e = frame_.Query(kName, &empty);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->presence, 1);
      EXPECT_EQ(e->GetSize(), 0);
      for (const char* none : {"F3", "F9", ""}) {
        const CQVDBID key = Key(layer, column, row, none, levels[layer]);
        EXPECT_EQ(frame_.Query(kName, &key), nullptr) << none;
      }
    }
  }
  CQVDBEntiy direct;
  ASSERT_EQ(direct.Read(Chars(big.tile), Size(big.tile), 1000), Size(big.tile));
  const CQVDBID bigFloor = Key(0, 0, 0, "BIG", 19);
  const auto e = frame_.Query(kName, &bigFloor);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Shape(*e), Shape(direct));

  // Another cell's building, a cell without buildings, no package name.
  CQVDBID wrong = Key(0, 1, 0, "F1", 18);
  // The rectangle selects cell (1, 0) while the id belongs to cell (0, 0). Buildings are looked up
  // only in the selected cell, so the id is not found although the package contains it.
  wrong.buildingId = dg::indoor_package_sample_building(0, 0, 0).c_str();
  EXPECT_EQ(frame_.Query(kName, &wrong), nullptr);
  const CQVDBID outside = Key(0, 5, 5, "F1", 18);
  EXPECT_EQ(frame_.Query(kName, &outside), nullptr);
  EXPECT_EQ(frame_.Query(CVString(), &bigFloor), nullptr);
  EXPECT_EQ(frame_.Query(kName, nullptr), nullptr);
}

TEST_F(IndoorReader, BuildingListsAndExistence) {
  Write(dg::indoor_package_sample({}));
  CQVDBID all = Key(0, 0, 0, "", 18);
  // The rectangle spans all four sample cells, and the ids come back row by row from the bottom
  // left.
  all.bound = CVRect(0, 2 * 4096, 2 * 4096, 0);
  auto list = frame_.QueryIDList(kName, &all);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> ids;
  for (int i = 0; i < list->m_arrBuildingIds.GetSize(); ++i) {
    ids.push_back(Narrow(list->m_arrBuildingIds[i]));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{dg::indoor_package_sample_building(0, 0, 0),
                                           dg::indoor_package_sample_building(0, 1, 0),
                                           dg::indoor_package_sample_building(0, 0, 1),
                                           dg::indoor_package_sample_building(0, 1, 1)}));
  // Level 17 belongs to the second layer, so the id must be one of layer 1's and not the building
  // at the same place in layer 0.
  const CQVDBID one = Key(1, 1, 1, "", 17);
  list = frame_.QueryIDList(kName, &one);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->m_arrBuildingIds.GetSize(), 1);
  EXPECT_EQ(Narrow(list->m_arrBuildingIds[0]), dg::indoor_package_sample_building(1, 1, 1));
  const CQVDBID outside = Key(0, 3, 3, "", 18);
  EXPECT_EQ(frame_.QueryIDList(kName, &outside), nullptr);

  // Exactly one grid key, with an indoor unit behind it.
  EXPECT_EQ(frame_.IsExisted(kName, 16, &one.bound, nullptr, 0), 1);
  // This rectangle covers four cells and so gives more than one grid key. The answer is 0 although
  // each of the cells has a building.
  EXPECT_EQ(frame_.IsExisted(kName, 16, &all.bound, nullptr, 0), 0);
  EXPECT_EQ(frame_.IsExisted(kName, 16, &outside.bound, nullptr, 0), 0);
  EXPECT_EQ(frame_.IsExisted(kName, 16, nullptr, nullptr, 0), 0);
  EXPECT_EQ(frame_.IsExisted(CVString(), 16, &one.bound, nullptr, 0), 0);
}

TEST_F(IndoorReader, DescriptionsThroughTheTextIndex) {
  dg::IndoorPackage p = dg::indoor_package_sample({});
  // These files are built before the extra index lines are added. The last check uses them to show
  // that "alias" is not in the ordinary index.
  const dg::IndoorPackageFiles files = dg::indoor_package(p);
  const std::string first = p.descriptions[0].building_id;
  const std::size_t firstEnd = p.descriptions[0].record.size();
  const std::string span = std::to_string(firstEnd);
  // An index line holds a building id, a start and an end, separated by tabs, and the range points
  // into the ".des" file. The first record occupies bytes 0 to firstEnd, so the lines below reuse
  // that span or distort it.
  p.extra_index_lines = {
      "alias\t\t0\t" + span,           // an empty field between tabs: three fields
      "four\t0\t" + span + "\textra",  // four fields: ignored
      "two\t0",                        // two fields: ignored
      "negative\t-16\t" + span,        // start below 0
      "reversed\t" + span + "\t0",     // end before start
      "oversized\t0\t99999999999",     // past the end of the ".des" file
      "short\t0\t16",                  // a record cut short
  };
  Write(p);
  for (const auto& d : p.descriptions) {
    CQVDBID key;
    key.buildingId = d.building_id.c_str();
    const auto des = frame_.QueryDes(kName, &key);
    ASSERT_NE(des, nullptr) << d.building_id;
    EXPECT_EQ(Narrow(des->m_strBuildingId), d.building_id);
    EXPECT_EQ(des->m_arrFloorNames.GetSize(), 4);
  }
  CQVDBID alias;
  alias.buildingId = "alias";
  const auto des = frame_.QueryDes(kName, &alias);
  ASSERT_NE(des, nullptr);
  // The id in the result comes from the record itself, not from the index line that led to it, so
  // the alias returns the first building's own id.
  EXPECT_EQ(Narrow(des->m_strBuildingId), first);
  // A bad line must cost only its own id: the sample's buildings were found above with these lines
  // in the same index. The name "none" has no line at all.
  for (const char* refused :
       {"four", "two", "negative", "reversed", "oversized", "short", "none"}) {
    CQVDBID key;
    key.buildingId = refused;
    EXPECT_EQ(frame_.QueryDes(kName, &key), nullptr) << refused;
  }
  EXPECT_EQ(files.idx.find("alias"), std::string::npos);
}

TEST_F(IndoorReader, OpensOnePackageAtATime) {
  Write(dg::indoor_package_sample({}), "345");
  dg::IndoorPackage other = dg::indoor_package_sample({.cells_per_side = 3, .id = 346});
  Write(other, "346");
  // Cell (2, 2) exists only in the 3 x 3 package 346, so its answer shows which package was really
  // read.
  const CQVDBID corner = Key(0, 2, 2, "F1", 18);
  const CQVDBID first = Key(0, 0, 0, "F2", 18);
  // The second round starts after 346 has been opened, so it catches tree or index data of one
  // package being used for the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(frame_.Query(kName, &corner), nullptr);
    // A lookup that finds nothing still leaves its package open.
    EXPECT_EQ(Narrow(frame_.GetCurrentName()), "345");
    EXPECT_NE(frame_.Query("346", &corner), nullptr);
    EXPECT_NE(frame_.Query(kName, &first), nullptr);
    EXPECT_EQ(Narrow(frame_.GetCurrentName()), "345");
  }
  // A package on read-only storage still opens: the reader only reads.
  fs::permissions(dir_ / "346.dat", fs::perms::owner_read | fs::perms::group_read);
  // The loop ended with 345 open, so this query has to open the read-only file anew. The
  // LoadStorage call after it finds the package already open.
  EXPECT_NE(frame_.Query("346", &corner), nullptr);
  EXPECT_EQ(frame_.LoadStorage("346"), 1);
}

TEST_F(IndoorReader, PackagesMissingAFileOrAnEntryAreUnusable) {
  const dg::IndoorPackageFiles files = dg::indoor_package(dg::indoor_package_sample({}));
  // Each round writes all three files again before removing one, so exactly one is missing each
  // time.
  for (const char* missing : {".idx", ".des", ".dat"}) {
    std::string error;
    ASSERT_TRUE(dg::write_indoor_package(files, (dir_ / "345").string(), "", &error));
    fs::remove(dir_ / (std::string("345") + missing));
    frame_.Release();
    EXPECT_EQ(frame_.LoadStorage(kName), 0) << missing;
    // A failed load leaves no current name behind, so the reader does not look as if the package
    // were open.
    EXPECT_TRUE(frame_.GetCurrentName().IsEmpty());
    CQVDBID key = Key(0, 0, 0, "F1", 18);
    EXPECT_EQ(frame_.Query(kName, &key), nullptr);
  }
  dg::IndoorPackage zero = dg::indoor_package_sample({});
  // The first layer stays sound, yet one unusable entry is enough to refuse the whole package.
  zero.layers[1].level_count = 0;
  Write(zero);
  frame_.Release();
  EXPECT_EQ(frame_.LoadStorage(kName), 0);
  Write(dg::indoor_package_sample({}));
  // The load succeeds with no Release after the refused attempt, so a failure is not remembered
  // against the name.
  EXPECT_EQ(frame_.LoadStorage(kName), 1);
  EXPECT_EQ(frame_.LoadStorage(kName), 1);  // already open
}

TEST_F(IndoorReader, ServedBytesAddUpInTheSystemConfiguration) {
  dg::IndoorPackage p = dg::indoor_package_sample({});
  Write(p);
  void* out = nullptr;
  CVComServer::ComRegist(_korva_framework::kSysConfigName, IVSysConfigFactory::CreateInstance);
  ASSERT_EQ(CVComServer::ComCreateInstance(_korva_framework::kSysConfigName,
                                           _korva_framework::kSysConfigId, &out),
            _korva_framework::V_S_OK);
  auto* config = static_cast<IVSysConfigInterface*>(out);
  ASSERT_EQ(config->Load(CVString((dir_.string() + "/").c_str()), "sysconfig", "fifo", 0, 10,
                         1 << 20, CVString()),
            1);
  // The starting value is 16 below 2^32, so adding 16 bytes or more wraps the 32-bit counter.
  ASSERT_EQ(config->SetKey("flaxsave", 0xFFFFFFF0u), 1);

  // A separate reader is needed because the starting count is picked up in Init, and frame_ was
  // initialised in SetUp, before this store was loaded.
  CQVDEIDRFrame reader;
  ASSERT_EQ(reader.Init(Dir(), 16, &buffer_, nullptr), 1);
  EXPECT_EQ(reader.GetServedBytes(), 0xFFFFFFF0u);
  const CQVDBID plain = Key(0, 0, 0, "F1", 18);
  const CQVDBID packed = Key(0, 0, 0, "F2", 18);
  const CQVDBID empty = Key(0, 0, 0, "B1", 18);
  ASSERT_NE(reader.Query(kName, &plain), nullptr);
  ASSERT_NE(reader.Query(kName, &packed), nullptr);
  ASSERT_NE(reader.Query(kName, &empty), nullptr);  // an empty tile serves nothing
  const dg::Bytes& tile = SampleTile(p, 0, 0);
  // This is the stored size of "F2", read from offset 36 of its tile record. A packed tile counts
  // with the bytes it takes in the file, a plain one with its full size.
  const std::uint32_t stored = dg::read_le32(
      dg::indoor_package_tile_record(p.layers[0].cells[0].buildings[0].floors[1]), 36);
  ASSERT_GT(stored, 0u);
  const std::uint32_t expected = 0xFFFFFFF0u + Size(tile) + stored;  // wraps
  unsigned int value = 0;
  // The sum has to appear both in the store and in the reader's own counter.
  ASSERT_EQ(config->GetKey("flaxsave", value), 1);
  EXPECT_EQ(value, expected);
  EXPECT_EQ(reader.GetServedBytes(), expected);
  // The store is released until its count reaches 0, and config must not be used after that. A
  // reader initialised later then finds no saved value and starts from 0.
  while (config->Release() > 0) {
  }
  // Without a loaded store a new reader starts from 0.
  CQVDEIDRFrame fresh;
  ASSERT_EQ(fresh.Init(Dir(), 16, &buffer_, nullptr), 1);
  EXPECT_EQ(fresh.GetServedBytes(), 0u);
  EXPECT_NE(fresh.Query(kName, &plain), nullptr);
  EXPECT_EQ(fresh.GetServedBytes(), Size(tile));
}

TEST_F(IndoorReader, InitRefusesWhatItCannotUse) {
  CQVDEIDRFrame reader;
  // A null buffer, a negative limit and an empty directory are each refused, and the same object
  // is initialised successfully afterwards.
  EXPECT_EQ(reader.Init(Dir(), 4, nullptr, nullptr), 0);
  EXPECT_EQ(reader.Init(Dir(), -1, &buffer_, nullptr), 0);
  EXPECT_EQ(reader.Init(CVString(), 4, &buffer_, nullptr), 0);
  const fs::path made = dir_ / "made";
  // SetUp emptied the parent directory, so "made" does not exist yet and Init has to create it. A
  // limit of 0 is valid, unlike -1.
  EXPECT_EQ(reader.Init(CVString((made.string() + "/").c_str()), 0, &buffer_, nullptr), 1);
  EXPECT_TRUE(fs::is_directory(made));
  // With a cache limit of 0 nothing is cached and lookups still work.
  std::string error;
  ASSERT_TRUE(dg::write_indoor_package(dg::indoor_package(dg::indoor_package_sample({})),
                                       (made / "345").string(), "", &error));
  const CQVDBID key = Key(1, 1, 0, "F2", 16);
  EXPECT_NE(reader.Query(kName, &key), nullptr);
  EXPECT_NE(reader.Query(kName, &key), nullptr);
}

// Each hostile package answers none without crashing, and no allocation
// grows past the caps.
TEST_F(IndoorReader, HostilePackagesAnswerNone) {
  using Change = std::function<void(dg::IndoorPackage&)>;
  // The explicit reference return type is needed here and in packedFloor: without it the lambda
  // would return a copy, and the changes would never reach the package.
  auto floor = [](dg::IndoorPackage& p) -> dg::IndoorPackageFloor& {
    return p.layers[0].cells[0].buildings[0].floors[0];
  };
  auto packedFloor = [](dg::IndoorPackage& p) -> dg::IndoorPackageFloor& {
    return p.layers[0].cells[0].buildings[0].floors[1];
  };
  struct Case {
    const char* name;
    Change change;
    const char* floor;
    // Damage in the header or the tree down to the parcel hides the cell
    // from the building list and the existence test too.
    bool hidesCell = false;
  };
  // Several values are chosen so that unchecked arithmetic would look harmless. 0x40000000 slots
  // of 4 bytes wrap to 0 in 32 bits, and 16384 slots wrap to 0 in 16 bits. 2731 buildings of 24
  // bytes give 65544, which is 8 after wrapping, and 8192 floors of 8 bytes give 0. The
  // subdivisions -4 and -4 multiply to a plausible 16. Offsets near the top of the range wrap when
  // a length is added.
  const std::vector<Case> cases = {
      {"bad magic", [](dg::IndoorPackage& p) { p.magic = "KORVB"; }, "F1", true},
      {"magic plus other bytes", [](dg::IndoorPackage& p) { p.magic = "KORVAX"; }, "F1", true},
      {"level count 0", [](dg::IndoorPackage& p) { p.layers[0].level_count = 0; }, "F1", true},
      {"layer count above the entries", [](dg::IndoorPackage& p) { p.layer_count = 3; }, "F1",
       true},
      {"table count wraps", [](dg::IndoorPackage& p) { p.layers[0].table_count = 0x40000000; },
       "F1", true},
      {"table count 16384", [](dg::IndoorPackage& p) { p.layers[0].table_count = 16384; }, "F1",
       true},
      {"negative subdivisions",
       [](dg::IndoorPackage& p) { p.layers[0].divisions = {4, 4, -4, -4, 4, 4, 4, 4}; }, "F1",
       true},
      {"building count wraps",
       [](dg::IndoorPackage& p) { p.layers[0].cells[0].building_count = 2731; }, "F1"},
      {"floor count wraps",
       [](dg::IndoorPackage& p) { p.layers[0].cells[0].buildings[0].floor_count = 8192; }, "F1"},
      {"head past the end", [](dg::IndoorPackage& p) { p.layers[0].head_offset = 0xFFFFFF00u; },
       "F1", true},
      {"table past the end", [](dg::IndoorPackage& p) { p.layers[0].table_offset = 0x7FFFFFF0u; },
       "F1", true},
      {"indoor unit past the end",
       [](dg::IndoorPackage& p) { p.layers[0].cells[0].offset = 0xFFFFFFF0u; }, "F1"},
      {"floors unit past the end",
       [](dg::IndoorPackage& p) { p.layers[0].cells[0].buildings[0].offset = 0x80000000u; }, "F1"},
      {"tile past the end", [&](dg::IndoorPackage& p) { floor(p).offset = 0x7FFFFFFFu; }, "F1"},
      {"tile size 0", [&](dg::IndoorPackage& p) { floor(p).tile_size = 0; }, "F1"},
      {"tile size above the cap", [&](dg::IndoorPackage& p) { floor(p).tile_size = 0x7FFFFFFFu; },
       "F1"},
      {"plain tile longer than the file",
       [&](dg::IndoorPackage& p) { floor(p).tile_size = 1 << 24; }, "F1"},
      {"stored size not below the tile size",
       [&](dg::IndoorPackage& p) {
         // A packed tile must be stored in fewer bytes than it unpacks to, so equal sizes are
         // already refused.
         packedFloor(p).stored_size = static_cast<std::uint32_t>(packedFloor(p).tile.size());
       },
       "F2"},
      {"short inflation",
       [&](dg::IndoorPackage& p) {
         // The data unpacks to one byte less than announced. A tile that comes out short must be
         // refused as a whole, not returned with a missing end.
         packedFloor(p).tile_size = static_cast<std::uint32_t>(packedFloor(p).tile.size() + 1);
       },
       "F2"},
      {"packed tile announcing 16 MiB",
       [&](dg::IndoorPackage& p) { packedFloor(p).tile_size = (16u << 20); }, "F2"},
      {"stored size past the end",
       [&](dg::IndoorPackage& p) {
         // The stored size is one below the tile size, so the comparison between the two passes
         // and a different limit has to stop the read.
         packedFloor(p).stored_size = 0x7FFFFFFEu;
         packedFloor(p).tile_size = 0x7FFFFFFFu;
       },
       "F2"},
      {"file cut inside the tree", [](dg::IndoorPackage& p) { p.dat_length = 700; }, "F1", true},
      {"file cut inside the header", [](dg::IndoorPackage& p) { p.dat_length = 200; }, "F1", true},
  };
  // Where allocations cannot be watched, the size check below is skipped, and the answers are
  // still compared.
  const bool watched = korva_test::AllocationWatch::Available();
  for (const Case& c : cases) {
    dg::IndoorPackage p = dg::indoor_package_sample({});
    c.change(p);
    Write(p);
    // Without this the reader could keep the previous case's package open under the same name and
    // never look at the new files.
    frame_.Release();
    const CQVDBID key = Key(0, 0, 0, c.floor, 18);
    std::size_t largest = 0;
    std::unique_ptr<CQVDBEntiy> tile;
    int existed = 0;
    std::unique_ptr<_korva_vi::CQVDBMap> list;
    {
      // Hostile sizes must never reach the allocator.
      korva_test::AllocationWatch watch;
      // The results are declared outside this block so that they outlive the watch. Only these
      // three lookups are watched, not the writing of the package, and the largest size is read
      // while the watch still exists.
      tile = frame_.Query(kName, &key);
      existed = frame_.IsExisted(kName, 18, &key.bound, nullptr, 0);
      list = frame_.QueryIDList(kName, &key);
      largest = watch.largest();
    }
    EXPECT_EQ(tile, nullptr) << c.name;
    if (watched) {
      // The limit is inclusive because one case announces a tile of exactly 16 MiB, for which a
      // buffer of that size may be requested before unpacking falls short.
      EXPECT_LE(largest, std::size_t{16u << 20}) << c.name;
    }
    // For damage below the parcel only the tile answer is fixed. What the other two lookups return
    // is not checked there, just that they finish and stay within the allocation limit.
    if (c.hidesCell) {
      EXPECT_EQ(existed, 0) << c.name;
      EXPECT_EQ(list, nullptr) << c.name;
    }
  }
}

}  // namespace
