// The style-file writer checked against protoc's raw decoding: every field of
// every style message lands under its own tag, and the theme writer lays the
// files out where the engine looks for them.
#include "tools/datagen/style_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tools/datagen/tests/protoc.h"

namespace korva::datagen {
namespace {

// Nearly every field gets a number of its own, so two swapped fields would show in the dump. The
// fields of a text, arrow, line, polygon or building mostly carry a base plus their tag, such as
// 21 to 29 for tags 1 to 9.
TEST(StyleFiles, EveryFieldLandsUnderItsTag) {
  StyleFile file;
  file.version = 3;
  file.field2 = 4;
  // Raw decoding prints plain decimals: 0x11223344 is 287454020.
  file.background = 0x11223344;
  // Levels are told apart by position alone, so level 1 has to be written as an empty message for
  // the cells to land on levels 2 and 3. The values 70 and 71 are packed into the bytes 'F' and
  // 'G', which protoc, having no schema, prints as the string "FG".
  file.cells_on_levels(2, 3, 7, {70, 71});
  StylePoint point;
  // A negative varint is sign-extended to 64 bits, so -2 prints as 2^64 - 2; the -1 in the line
  // below becomes 2^64 - 1.
  point.id = -2;
  point.field2 = 12;
  point.flags = 13;
  point.image = "p";
  point.format = 15;
  point.nine_grid = StyleNineGrid{61, 62, 63, 64};
  point.padding = 17;
  point.scale = 18;
  file.points.push_back(point);
  file.texts.push_back({21, 22, 23, 24, 25, 26, 27, 28, 29});
  file.arrows.push_back({31, 32, 33, "a"});
  StyleLine line{41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, "s", "b", 55, 56, 57, 58, -1, 60};
  file.lines.push_back(line);
  file.polygons.push_back({71, 72, 73, 74, "t", 76});
  file.buildings.push_back({81, 82, 83, 84, 85, 86, 87, 88});

  EXPECT_EQ(protoc_decode_raw(style_file(file)),
            "1 {\n  1: 3\n  2: 4\n  3: 287454020\n}\n"
            "2: \"\"\n"
            "2 {\n  1 {\n    1: 7\n    2: \"FG\"\n  }\n}\n"
            "2 {\n  1 {\n    1: 7\n    2: \"FG\"\n  }\n}\n"
            "3 {\n"
            "  1 {\n    1: 18446744073709551614\n    2: 12\n    3: 13\n    4: \"p\"\n    5: 15\n"
            "    6 {\n      1: 61\n      2: 62\n      3: 63\n      4: 64\n    }\n"
            "    7: 17\n    8: 18\n  }\n"
            "  2 {\n    1: 21\n    2: 22\n    3: 23\n    4: 24\n    5: 25\n    6: 26\n    7: 27\n"
            "    8: 28\n    9: 29\n  }\n"
            "  3 {\n    1: 31\n    2: 32\n    3: 33\n    4: \"a\"\n  }\n"
            "  4 {\n    1: 41\n    2: 42\n    3: 43\n    4: 44\n    5: 45\n    6: 46\n    7: 47\n"
            "    8: 48\n    9: 49\n    10: 50\n    11: 51\n    12: 52\n    13: \"s\"\n"
            "    14: \"b\"\n    15: 55\n    16: 56\n    17: 57\n    18: 58\n"
            "    19: 18446744073709551615\n    20: 60\n  }\n"
            "  5 {\n    1: 71\n    2: 72\n    3: 73\n    4: 74\n    5: \"t\"\n    6: 76\n  }\n"
            "  6 {\n    1: 81\n    2: 82\n    3: 83\n    4: 84\n    5: 85\n    6: 86\n    7: 87\n"
            "    8: 88\n  }\n"
            "}\n");
}

// With head and body both off, and no levels, not a single byte is written. With the body back on,
// a point that has only its id set still writes zeros and an empty string for its plain fields;
// just the nine grid (tag 6) and the scale (tag 8) vanish.
TEST(StyleFiles, OptionalPartsAreLeftOut) {
  StyleFile file;
  file.has_head = false;
  file.has_body = false;
  EXPECT_EQ(style_file(file), Bytes{});
  file.has_body = true;
  StylePoint point;
  point.id = 1;
  file.points.push_back(point);
  EXPECT_EQ(protoc_decode_raw(style_file(file)),
            "3 {\n  1 {\n    1: 1\n    2: 0\n    3: 0\n    4: \"\"\n    5: 0\n    7: 0\n  }\n}\n");
}

// Checks the preset's shape first, 22 levels of 5 cells each, and then looks for two names in the
// encoded bytes, so a style that is built but not written would be noticed.
TEST(StyleFiles, PresetHoldsEveryStyleOnLevelsOneToTwentyTwo) {
  const StyleFile preset = map_style_preset();
  ASSERT_EQ(preset.levels.size(), 22u);
  for (const auto& level : preset.levels) EXPECT_EQ(level.size(), 5u);
  EXPECT_EQ(preset.lines.size(), 2u);
  const std::string dump = protoc_decode_raw(style_file(preset));
  EXPECT_NE(dump.find("4: \"arrow_green\""), std::string::npos);
  EXPECT_NE(dump.find("14: \"road\""), std::string::npos);
}

TEST(StyleFiles, ThemeWriterLaysOutTheModeFolder) {
  // The slash at the end is needed because file paths are made by plain joining. The process id
  // keeps test runs going on at the same time out of each other's folder.
  const std::string root = ::testing::TempDir() + "style_theme_" + std::to_string(getpid()) + "/";
  std::string error;
  ASSERT_TRUE(write_theme(root, 2, {{"map.sty", Bytes{1, 2}}, {"map.rs", Bytes{3}}}, &error))
      << error;
  std::ifstream in(root + "mode_2/map.sty", std::ios::binary);
  // The literal holds no zero byte, so its length is taken correctly as 2.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x01\x02"));
  EXPECT_EQ(std::filesystem::file_size(root + "mode_2/map.rs"), 1u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace korva::datagen
