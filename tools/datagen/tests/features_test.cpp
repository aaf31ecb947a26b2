/*
 * These tests build small feature sets by hand, cut them into tiles and compare the encoded result
 * field by field or byte by byte. Two encodings are covered: the protobuf block, read through a
 * raw decoder that needs no schema or through small field readers, and the packed binary tile,
 * compared with literal bytes. Most cases use the level 16 tile whose lower-left corner is the
 * world's centre, so expected coordinates can be worked out from the input by hand. Features are
 * added in order, and a road label needs the index returned when its road was added.
 */
#include "tools/datagen/features.h"

#include <gtest/gtest.h>

#include "tools/datagen/tests/pb_reader.h"
#include "tools/datagen/tests/protoc.h"

namespace korva::datagen {
namespace {

using testing::all;
using testing::number;
using testing::one;
using testing::packed;
using testing::points;
using Points = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A delta is its magnitude doubled, plus 1 when negative: -2 gives 4 + 1 = 5. Points accumulate
// these deltas, so 4, 2, 3, 5 reads as +2, +1, -1, -2 and yields (2, 1), then (1, -1).
TEST(Features, DeltasKeepTheSignInBitZeroAndMasksCountFromTheRowsFirstLevel) {
  EXPECT_EQ(encode_delta(0), 0u);
  EXPECT_EQ(encode_delta(2), 4u);
  EXPECT_EQ(encode_delta(1), 2u);
  EXPECT_EQ(encode_delta(-1), 3u);
  EXPECT_EQ(encode_delta(-2), 5u);
  EXPECT_EQ(points({4, 2, 3, 5}), (Points{{2, 1}, {1, -1}}));

  // The row's first level is bit 7 and each later level is one bit lower. Levels 16 to 22 fill
  // bits 7 to 1, which is 0xFE, and levels below the first one set nothing. With first level 11,
  // level 12 is bit 6, or 0x40.
  EXPECT_EQ(level_mask(16, 22, 16), 0xFE);
  EXPECT_EQ(level_mask(3, 22, 16), 0xFE);  // bit 0 would be level 23
  EXPECT_EQ(level_mask(3, 23, 16), 0xFF);
  EXPECT_EQ(level_mask(16, 16, 16), 0x80);
  EXPECT_EQ(level_mask(23, 23, 16), 0x01);
  EXPECT_EQ(level_mask(10, 12, 16), 0x00);
  EXPECT_EQ(level_mask(12, 12, 11), 0x40);
}

// A tile at the world's centre, level 16 (data level 18: local units are
// world units): a point label, a road bent across its left edge with its
// label, and a small area.
FeatureSet sample() {
  FeatureSet f;
  f.point(10, {250.5, 199}, "Elm", 3);
  const std::size_t road = f.line(20, {{-100, 100}, {100, 100}, {100, 300}});
  // The label stores the index of its road, so the line has to be added first.
  f.road_label(30, road, "Main");
  f.area(40, {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}});
  return f;
}

TileKey centre_tile() { return *vector_key_at(16, 0, 0); }

TEST(Features, ABlockUnitMatchesItsRawDecoding) {
  const Bytes block = block_unit(sample(), centre_tile()).encode();
  // Coordinates are in hundredths of a local unit, so 250.5 becomes 25050, and 254 is the level
  // mask 0xFE. The road's packed bytes decode to (0, 10000), (10000, 10000), (10000, 30000): it
  // starts at x = 0 because the part left of the tile is cut off. The area was given with five
  // points, but four are stored, as the closing point is dropped. The label's field 6 is 1 because
  // the lines are the second layer of this block.
  EXPECT_EQ(
      protoc_decode_raw(block),
      "1 {\n  1: 3\n  2 {\n    1: 10\n    2 {\n      5 {\n"
      "        1: 25050\n        2: 19900\n        3: 254\n        5: 3\n        6: 0\n        8: "
      "\"Elm\"\n"
      "      }\n    }\n  }\n}\n"
      "1 {\n  1: 4\n  2 {\n    1: 20\n    2 {\n      4 {\n"
      "        1: 254\n        2: "
      "\"\\000\\240\\234\\001\\240\\234\\001\\000\\000\\300\\270\\002\"\n"
      "      }\n    }\n  }\n}\n"
      "1 {\n  1: 5\n  2 {\n    1: 30\n    2 {\n      6 {\n"
      "        3: \"Main\"\n        5 {\n          1: 0\n          2: 0\n        }\n        6: 1\n"
      "      }\n    }\n  }\n}\n"
      "1 {\n  1: 7\n  2 {\n    1: 40\n    2 {\n      2 {\n"
      "        1: 254\n        2: "
      "\"\\320\\017\\320\\017\\320\\017\\000\\000\\320\\017\\321\\017\\000\"\n"
      "      }\n    }\n  }\n}\n");
}

TEST(Features, AnUnclickablePointCarriesTheFlag) {
  FeatureSet f;
  f.point(10, {250.5, 199}, "Elm", 3);
  f[0].clickable = false;
  EXPECT_NE(std::string::npos,
            protoc_decode_raw(block_unit(f, centre_tile()).encode()).find("        10: 1\n"));
  // For a clickable point the field is left out instead of being written as 0. The search text
  // starts with a space and ends in a colon, so style 10, printed as "1: 10", does not match.
  f[0].clickable = true;
  EXPECT_EQ(std::string::npos,
            protoc_decode_raw(block_unit(f, centre_tile()).encode()).find(" 10: "));
}

TEST(Features, NamesGoByIndexIntoASharedNameSetAndDepthsPerLayer) {
  NameTable names;
  // Oak takes index 0 beforehand, which shows that encoding appends to the table it is given: Elm
  // becomes 1 and Main 2. The options hold a pointer to the table, so it must outlive the call.
  names.index("Oak");
  BlockOptions options;
  options.names = &names;
  options.depths[kLayerLines] = LayerDepth{6, 9};
  const Bytes block = block_unit(sample(), centre_tile(), options).encode();
  const std::vector<Bytes> layers = all(block, 1);
  ASSERT_EQ(layers.size(), 4u);
  const Bytes poi_msg = one(one(one(layers[0], 2), 2), 5);
  EXPECT_EQ(number(poi_msg, 7), 1u);
  // The index replaces the text, so the string field has to be absent when a name table is in use.
  EXPECT_TRUE(all(poi_msg, 8).empty());
  const Bytes label = one(one(one(layers[2], 2), 2), 6);
  EXPECT_EQ(number(label, 4), 2u);
  EXPECT_TRUE(all(label, 3).empty());
  EXPECT_EQ(names.names(), (std::vector<std::string>{"Oak", "Elm", "Main"}));
  EXPECT_EQ(number(layers[1], 3), 6u);
  EXPECT_EQ(number(layers[1], 5), 9u);
  // Depths were set for the line layer alone, and the other layers carry no depth field.
  EXPECT_TRUE(all(layers[0], 3).empty());
  EXPECT_EQ(protoc_decode_raw(names.message().encode()), "1: \"Oak\"\n1: \"Elm\"\n1: \"Main\"\n");
}

TEST(Features, LinesAndAreasAreClippedPerTileAndLabelsFollowTheirRoadsPieces) {
  FeatureSet f;
  // A line that leaves the tile and comes back: two parts in the tile.
  const std::size_t road = f.line(1, {{100, 100}, {100, -100}, {200, -100}, {200, 100}});
  f.road_label(2, road, "Loop");
  f.area(3, {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}});
  const Bytes block = block_unit(f, centre_tile()).encode();
  const std::vector<Bytes> layers = all(block, 1);
  ASSERT_EQ(layers.size(), 3u);  // 4, 5, 7
  const std::vector<Bytes> pieces = all(one(layers[0], 2), 2);
  ASSERT_EQ(pieces.size(), 2u);
  // The road is cut at y = 0, the tile's lower edge, so each piece ends or starts exactly there.
  // The stretch at y = -100 belongs to the tile below.
  EXPECT_EQ(points(packed(one(one(pieces[0], 4), 2))), (Points{{10000, 10000}, {10000, 0}}));
  EXPECT_EQ(points(packed(one(one(pieces[1], 4), 2))), (Points{{20000, 0}, {20000, 10000}}));
  const Bytes label = one(one(one(layers[1], 2), 2), 6);
  const std::vector<Bytes> refs = all(label, 5);
  // One label refers to both pieces, as objects 0 and 1 of the same set. Its layer index is 0
  // because this block has no point layer ahead of the lines.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(number(refs[1], 2), 1u);
  EXPECT_EQ(number(label, 6), 0u);
  const Points ring = points(packed(one(one(one(one(layers[2], 2), 2), 2), 2)));
  // Clipping the square from -10..10 to this tile leaves 0..10 on both axes, or 0..1000 in
  // hundredths.
  EXPECT_EQ(ring.size(), 4u);
  for (const auto& [x, y] : ring) {
    EXPECT_TRUE(x == 0 || x == 1000) << x;
    EXPECT_TRUE(y == 0 || y == 1000) << y;
  }

  // The tile below holds the other part of the road and the area; the label
  // follows its road there too.
  const std::vector<TileKey> tiles = feature_tiles(f, 16);
  EXPECT_EQ(tiles.size(), 4u);  // the area reaches into the left and lower-left tiles
}

TEST(Features, CoarserRowsUseTheirOwnLocalUnitsAndLevelsOutsideTheRangeDropAFeature) {
  FeatureSet f;
  f.line(1, {{0, 0}, {1600, 0}});  // data level 14: 16 world units per local unit
  f.point(2, {5, 5}, "Low");
  // The range applies to the feature added last, so the line keeps its default of levels 3 to 22,
  // as the final check confirms.
  f.levels(10, 12);
  const TileKey key = *vector_key_at(14, 1, 1);
  EXPECT_EQ(key.data_level, 14);
  const Bytes block = block_unit(f, key).encode();
  const std::vector<Bytes> layers = all(block, 1);
  ASSERT_EQ(layers.size(), 1u);  // the point is not shown on rows 13-15
  // 1600 world units / 16 = 100 local units, stored in hundredths as 10000.
  EXPECT_EQ(points(packed(one(one(one(one(layers[0], 2), 2), 4), 2))),
            (Points{{0, 0}, {10000, 0}}));
  EXPECT_EQ(number(one(one(one(layers[0], 2), 2), 4), 1), level_mask(3, 22, 13));
}

TEST(Features, GuidePointsRoadArrowsAndTimingWordsHaveTheirOwnMessages) {
  FeatureSet f;
  const std::size_t road = f.line(1, {{0, 50}, {50, 50}});
  f.road_label(2, road, "");
  // Overriding the layer type also changes the message an object is written in: the road label
  // becomes message 11 and the point message 10.
  f[1].layer_type = kLayerRoadArrows;
  f.point(3, {10, 20}, "");
  f[2].layer_type = kLayerGuidePoints;
  f[2].angle = 90;
  f[2].timing = Timing{1, 2, 3};
  // Layers are sorted by type and not by insertion, so 17 comes before 18 although the arrow was
  // added first. The timing values sit beside the point's message, in fields 7 to 9 of the object.
  // The arrow takes its position from the start of the road piece.
  EXPECT_EQ(protoc_decode_raw(block_unit(f, centre_tile()).encode()),
            "1 {\n  1: 4\n  2 {\n    1: 1\n    2 {\n      4 {\n        1: 254\n        2: "
            "\"\\000\\220N\\220N\\000\"\n"
            "      }\n    }\n  }\n}\n"
            "1 {\n  1: 17\n  2 {\n    1: 3\n    2 {\n      10 {\n        1 {\n          1: 1000\n  "
            "        2: 2000\n"
            "        }\n        2: 90\n      }\n      7: 1\n      8: 2\n      9: 3\n    }\n  }\n}\n"
            "1 {\n  1: 18\n  2 {\n    1: 2\n    2 {\n      11 {\n        1 {\n          1: 0\n     "
            "     2: 0\n"
            "        }\n        2: 0\n      }\n    }\n  }\n}\n");
  EXPECT_TRUE(binary_tile(f, centre_tile()).size() > 1);  // the line alone
  // The first byte is the layer count. It is 1 because guide points and road arrows are left out
  // of the binary form.
  EXPECT_EQ(binary_tile(f, centre_tile())[0], 1);

  const int levels[] = {16, 17, 13};
  const std::vector<EncodedTile> tiles = encode_tiles(f, levels);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(GetMapRID(tiles[1].key).substr(1, 2), "17");
  // Levels 16 and 17 share a row and therefore the same block bytes, but each requested level
  // still gets its own entry and key text.
  EXPECT_EQ(tiles[0].block.encode(), tiles[1].block.encode());
  EXPECT_EQ(tiles[2].key.level_index, 1);
}

TEST(Features, ABinaryTileLaysOutLayersSetsAndRoadPartReferences) {
  FeatureSet f;
  const std::size_t road = f.line(20, {{-100, 100}, {100, 100}, {100, 300}});
  f.road_label(30, road, "Main");
  const Bytes tile = binary_tile(f, centre_tile());
  // Numbers are little-endian. The count byte, two layer headers of 3 bytes and two set entries of
  // 8 put the line set at 1 + 6 + 16 = 23. Its 4-byte head and 13-byte record end at 40, where the
  // label set starts. The label's last six bytes give the road record's position, 23 + 4 = 27, and
  // its length, 13. Any change in record size shifts these offsets. Coordinates here are whole
  // local units, so 300 is 0x2C, 1.
  const Bytes expected = {
      2,                                                      // layers
      1,    0, 4, 1,   0,   5,                                // one set each: lines, road labels
      20,   0, 0, 0,   23,  0,   0,   0,                      // set entries: style, offset
      30,   0, 0, 0,   40,  0,   0,   0,   1,   0,   13,  0,  // line set: one object of 13 bytes
      0xFE, 0, 0, 100, 0,   100, 0,   100, 0,   100, 0,   0x2C,
      1,    1, 0, 18,  0,  // label set: one object of 18 bytes
      0xFE, 0, 0, 1,   'M', 0,   'a', 0,   'i', 0,   'n', 0,
      27,   0, 0, 0,   13,  0,  // its part: the line record
  };
  EXPECT_EQ(tile, expected);
}

TEST(Features, BinaryPointLabelsCarryAbsolutePositionsUidRankPlacementAndUtf16Names) {
  FeatureSet f;
  f.point(7, {250, 199}, "Ü", 300);
  f[0].uid = 0x0000000500000006ULL;
  f[0].placement = 2;
  const Bytes tile = binary_tile(f, centre_tile());
  // Skips the layer count (1), layer header (3), set entry (8), object count (2) and record length
  // (2) to reach the first record.
  const Bytes record(tile.begin() + 1 + 3 + 8 + 2 + 2, tile.end());
  // After the mask come x and y in 4 bytes each, the uid in 8, the rank 300 in 2, one placement
  // byte and the name. Placement 2 fills that byte as 0xAA, which is binary 10 four times over.
  const Bytes expected = {0xFE, 250, 0, 0, 0, 199, 0,    0, 0,    6,    0,
                          0,    0,   5, 0, 0, 0,   0x2C, 1, 0xAA, 0xDC, 0x00};
  EXPECT_EQ(record, expected);
  // Indoor floor tiles store the position in sixteenths of a map unit.
  const Bytes indoor = binary_tile(f, centre_tile(), 16);
  const Bytes sixteenths(indoor.begin() + 1 + 3 + 8 + 2 + 2,
                         indoor.begin() + 1 + 3 + 8 + 2 + 2 + 9);
  EXPECT_EQ(sixteenths, (Bytes{0xFE, 0xA0, 0x0F, 0, 0, 0x70, 0x0C, 0, 0}));  // 4000, 3184
  // A character beyond 16 bits becomes a surrogate pair, here D83D DE00, low byte first. An
  // invalid UTF-8 byte becomes the replacement character FFFD.
  EXPECT_EQ(utf16le("\xF0\x9F\x98\x80"), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(utf16le("\xFF"), (Bytes{0xFD, 0xFF}));
}

}  // namespace
}  // namespace korva::datagen
