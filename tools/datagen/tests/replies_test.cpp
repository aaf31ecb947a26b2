/*
 * Pins the binary layout of tile, satellite and heat map replies byte for byte. Numbers are
 * little-endian 32-bit words: a reply opens with its header and a table of two-word entries, and
 * the payloads follow in the order they were added. Tile records are also unpacked with zlib to
 * show that the packed form gives back the block.
 */
#include "tools/datagen/replies.h"

#include "tools/datagen/compress.h"

#include <zlib.h>

#include <gtest/gtest.h>

namespace korva::datagen {
namespace {

TEST(Replies, TileRecordsPackWithZlibOnlyWhenItIsShorter) {
  const Bytes block(600, 0x2A);
  const Bytes record = tile_record(block, TileRecordOptions{7, kTileFormat2000, true});
  EXPECT_EQ(read_le32(record, 0), 7u);
  EXPECT_EQ(read_le32(record, 4), 2000u);
  EXPECT_EQ(read_le32(record, 8), 600u);
  // The fourth word is the packed length, and 0 there means that the payload is stored as it is.
  const std::uint32_t packed = read_le32(record, 12);
  ASSERT_GT(packed, 0u);
  ASSERT_LT(packed, 600u);
  ASSERT_EQ(record.size(), 16u + packed);
  Bytes unpacked(600);
  uLongf size = 600;
  ASSERT_EQ(uncompress(unpacked.data(), &size, record.data() + 16, packed), Z_OK);
  EXPECT_EQ(unpacked, block);
  EXPECT_EQ(zlib_compress(block), Bytes(record.begin() + 16, record.end()));

  // Three bytes cannot shrink, since zlib's own header and checksum already take six.
  const Bytes tiny = {1, 2, 3};
  const Bytes raw = tile_record(tiny);
  EXPECT_EQ(read_le32(raw, 4), 3000u);
  EXPECT_EQ(read_le32(raw, 12), 0u);
  EXPECT_EQ(Bytes(raw.begin() + 16, raw.end()), tiny);
  EXPECT_EQ(read_le32(tile_record(block, TileRecordOptions{1, 3000, false}), 12), 0u);
  EXPECT_EQ(empty_tile_marker(), Bytes{0});
}

TEST(Replies, AVectorReplyListsEntriesThenRecords) {
  const Bytes reply =
      VectorReply().record({9, 9, 9}).empty().unchanged().record({8}, 77).code(0).encode();
  // The count 5, then the entries (3, 0), (-1, 0) for empty, (-2, 0) for unchanged, (1, 77) and
  // (0, 0), then the record bytes 9 9 9 8.
  const Bytes expected = {5,  0, 0, 0, 3,    0,    0,    0,    0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                          0,  0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1,    0,    0,    0,
                          77, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0, 9,    9,    9,    8};
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(read_le32(VectorReply().empty().announce(0x80000001u).encode(), 0), 0x80000001u);
}

TEST(Replies, SatelliteAndHeatMapRepliesPlaceDataAfterTheirEntries) {
  const Bytes sat = SatelliteReply().image({1, 2}).no_image().code(-1).image({3}).encode();
  // 40 is where the data starts: 8 header bytes plus 4 entries of 8. Entries are offset and
  // length, with offsets counted from there, so the last image has (2, 1).
  const Bytes sat_expected = {40, 0, 0,    0,    4,    0,    0,    0,    0,    0,    0,
                              0,  2, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,
                              0,  0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2,
                              0,  0, 0,    1,    0,    0,    0,    1,    2,    3};
  EXPECT_EQ(sat, sat_expected);

  const Bytes heat = HeatMapPackage(5, 3600).image({7, 7}).empty_tile().encode();
  // Here the header is 16 bytes, so data starts at 16 + 2 * 8 = 32; 10 0E is 3600.
  const Bytes heat_expected = {32, 0, 0, 0, 5, 0, 0, 0,    0x10, 0x0E, 0,    0, 2, 0, 0, 0, 0,
                               0,  0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 7, 7};
  EXPECT_EQ(heat, heat_expected);

  const Bytes record = heat_map_record(5, 1000, true, Bytes{'k', 'o', 'r', 'v', 'a'});
  EXPECT_EQ(record, (Bytes{5,    0, 0, 0, 0xE8, 3,   0,   0,   0x44, 0x33, 0x22,
                           0x02, 1, 0, 0, 0,    'k', 'o', 'r', 'v',  'a'}));
}

}  // namespace
}  // namespace korva::datagen
