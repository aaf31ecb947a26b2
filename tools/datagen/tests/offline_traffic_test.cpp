/*
 * Lays out a two-level offline traffic file in memory and reads it back by absolute offset: name
 * and header fields, digest at byte 120, level index at 152, then the block index and the block
 * bytes. The shared layout comes from one helper, and each test changes its own copy. The digest
 * test recomputes the hash over the covered bytes itself, so it does not lean on the builder's own
 * digest function for the two size cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/datagen/digest.h"
#include "tools/datagen/offline_traffic.h"

namespace korva::datagen {
namespace {

std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::string text(const Bytes& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Level 11 spans columns 3 to 4 and rows 4 to 6 with two of its six cells filled; level 12 has a
// single cell.
OfflineTrafficFile two_levels() {
  OfflineTrafficFile layout;
  layout.name = "city";
  layout.shape_stamp = 7;
  layout.first_level = 11;
  layout.left = -5;
  layout.top = 9;
  layout.position_base = 400;
  OfflineTrafficLevel a;
  a.first_column = 3;
  a.first_row = 4;
  a.column_span = 2;
  a.row_span = 3;
  a.blocks[{4, 6}] = to_bytes("last");
  a.blocks[{3, 4}] = to_bytes("first");
  OfflineTrafficLevel b;
  b.first_column = 10;
  b.first_row = 20;
  b.column_span = 1;
  b.row_span = 1;
  b.blocks[{10, 20}] = to_bytes("only");
  layout.levels = {a, b};
  return layout;
}

TEST(DatagenOfflineTraffic, HeaderIndexesAndBlocksFollowTheTables) {
  const OfflineTrafficFile layout = two_levels();
  const Bytes file = offline_traffic_file(layout);
  EXPECT_EQ(text(file, 32, 5), std::string("city\0", 5));
  EXPECT_EQ(le16(file, 64), 13);
  EXPECT_EQ(le16(file, 66), 7);
  EXPECT_EQ(le16(file, 68), 2);
  EXPECT_EQ(le16(file, 70), 11);
  EXPECT_EQ(le16(file, 72), 7);  // 2 x 3 + 1 entries
  EXPECT_EQ(static_cast<std::int32_t>(read_le32(file, 74)), -5);
  EXPECT_EQ(read_le32(file, 86), 9u);
  EXPECT_EQ(text(file, 120, 32), offline_traffic_digest(file));
  // Level index: spans and positions counted from the base by 4 per entry.
  EXPECT_EQ(le16(file, 152 + 4), 2);
  EXPECT_EQ(read_le32(file, 152 + 8), 400u);
  // Level entries are 12 bytes, so the second starts at 164, and its position skips the six cells
  // of the first: 400 + 24 = 424.
  EXPECT_EQ(read_le32(file, 164 + 8), 400u + 4 * 6);
  // Block index: column-major within a level, offsets from byte 152.
  const std::size_t index = 152 + 24;
  const auto block = [&](std::size_t entry, std::size_t n) {
    return text(file, 152 + read_le32(file, index + 4 * entry), n);
  };
  // Column 4 is one full column of three rows in and row 6 is two rows down, so 1 x 3 + 2 = 5.
  ASSERT_EQ(offline_traffic_entry(layout, 11, 4, 6), 5u);
  EXPECT_EQ(block(0, 5), "first");
  EXPECT_EQ(block(5, 4), "last");
  EXPECT_EQ(block(6, 4), "only");
  // Entry 1 is column 3, row 5, which has no block; zero cannot be a real block offset, because
  // byte 152 is the level index itself.
  EXPECT_EQ(read_le32(file, index + 4), 0u);
  EXPECT_EQ(file.size(), index + 4 * 7 + 13);
  // One past the last column, one past the last row, and a level after the two that exist.
  EXPECT_FALSE(offline_traffic_entry(layout, 11, 5, 4));
  EXPECT_FALSE(offline_traffic_entry(layout, 11, 3, 7));
  EXPECT_FALSE(offline_traffic_entry(layout, 13, 10, 20));
  EXPECT_EQ(offline_traffic_key(7, 12, -3), "7_12_-3");
}

TEST(DatagenOfflineTraffic, DigestCoversTheWholeBodyOrThreeSamples) {
  OfflineTrafficFile layout = two_levels();
  // The bodies are 599848 and 699848 bytes, on either side of 614400, which is three samples of
  // 204800.
  for (const std::size_t size : {600000u, 700000u}) {
    layout.total_size = size;
    const Bytes file = offline_traffic_file(layout);
    ASSERT_EQ(file.size(), size);
    const std::size_t body = size - 152;
    Bytes covered;
    if (body <= 614400) {
      covered.assign(file.begin() + 152, file.end());
    } else {
      for (const std::size_t at : {std::size_t{152}, 152 + body / 3, size - 204800})
        covered.insert(covered.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + 204800));
    }
    EXPECT_EQ(text(file, 120, 32), md5_hex(covered)) << size;
  }
  layout.total_size.reset();
  layout.upper_case_digest = true;
  const Bytes upper = offline_traffic_file(layout);
  std::string lower = text(upper, 120, 32);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // This holds only while the digest has at least one letter, as an all-digit one would look the
  // same in both cases.
  EXPECT_NE(text(upper, 120, 32), lower);
  EXPECT_EQ(lower, offline_traffic_digest(upper));
  layout.wrong_digest = true;
  const Bytes wrong = offline_traffic_file(layout);
  EXPECT_NE(text(wrong, 120, 32), offline_traffic_digest(wrong));
}

}  // namespace
}  // namespace korva::datagen
