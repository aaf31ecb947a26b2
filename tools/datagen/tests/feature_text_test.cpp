/*
 * These tests feed feature descriptions as text to the parser, then follow the resulting features
 * as far as finished output. They check the parsed fields, the exact error messages, and the
 * references from road labels to road pieces inside encoded tiles. The last test drives the same
 * pipeline through the command entry point, with string streams for output and a directory on disk
 * for written files. The tests share no state, and the written files stay on disk afterwards.
 */
#include "tools/datagen/feature_text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/datagen/command.h"
#include "tools/datagen/tests/pb_reader.h"

namespace korva::datagen {
namespace {

using testing::all;
using testing::number;
using testing::one;

TEST(FeatureText, EveryKindAndAttributeParses) {
  std::string error;
  const std::optional<FeatureSet> f = parse_features(
      "# a town\n"
      "point 10 250.5 199 name=\"Town Hall\" rank=3 uid=77 placement=2 levels=16-20 angle=45 "
      "time=1,2,3\n"
      "line 20 -100,100 100,100 100,300 layer=19\n"
      "roadlabel 30 1 name=Main rank=4\n"
      "area 40 0,0 10,0 10,10 height=12 layer=8\n",
      &error);
  ASSERT_TRUE(f) << error;
  // Five lines of text give four features, because the line starting with # adds none.
  ASSERT_EQ(f->features().size(), 4u);
  const Feature& p = f->features()[0];
  EXPECT_EQ(p.kind, FeatureKind::kPoint);
  EXPECT_EQ(p.name, "Town Hall");
  EXPECT_EQ(p.points[0], (WorldPoint{250.5, 199}));
  EXPECT_EQ(p.uid, 77u);
  EXPECT_EQ(p.placement, 2);
  EXPECT_EQ(p.min_level, 16);
  EXPECT_EQ(p.max_level, 20);
  EXPECT_EQ(p.angle, 45u);
  ASSERT_TRUE(p.timing);
  EXPECT_EQ(p.timing->valid_to, 3u);
  EXPECT_EQ(f->features()[1].layer(), kLayerSingleTextureLines);
  // A road label names its road by position in the feature list, counted from 0 over features of
  // every kind. The point is 0, so 1 is the line.
  EXPECT_EQ(f->features()[2].road, 1u);
  EXPECT_EQ(f->features()[3].height, 12);
  EXPECT_EQ(f->features()[3].layer(), kLayerExtrudedAreas);
}

TEST(FeatureText, MistakesNameTheirLine) {
  // The whole message is compared, so a change of wording in the parser breaks this table. Blank
  // lines count towards the line number, and a road label must point at a line feature: road 0 in
  // the sixth case exists but is a point.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"circle 1 0 0", "line 1: unknown feature kind \"circle\""},
      {"point x 0 0", "line 1: a style id must follow the kind"},
      {"\npoint 1 0", "line 2: a point needs X Y"},
      {"line 1 0,0", "line 1: too few points"},
      {"line 1 0,0 1;1", "line 1: \"1;1\" is not X,Y"},
      {"point 1 0 0\nroadlabel 2 0", "line 2: road 0 is not an earlier line"},
      {"point 1 0 0 colour=red", "line 1: unknown attribute \"colour\""},
      {"point 1 0 0 levels=9-3", "line 1: bad value for levels"},
      {"point 1 0 0 time=1,2", "line 1: bad value for time"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_features(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// Every road label of every demo tile refers to line objects that exist in
// the layer it names, at every row the town is cut for.
TEST(FeatureText, DemoTownTilesKeepTheirLabelsOnTheirRoads) {
  const FeatureSet town = demo_features({1000, 2000});
  for (int level : {16, 13, 11}) {
    const std::vector<TileKey> tiles = feature_tiles(town, level);
    ASSERT_FALSE(tiles.empty()) << level;
    // Counts the labels met at this level. Without the check on it after the loops, a town that
    // lost its labels would pass, since the inner checks would not run.
    std::size_t labels = 0;
    for (const TileKey& key : tiles) {
      const std::vector<Bytes> layers = all(block_unit(town, key).encode(), 1);
      for (const Bytes& layer : layers) {
        if (number(layer, 1) != 5) continue;
        for (const Bytes& set : all(layer, 2)) {
          for (const Bytes& object : all(set, 2)) {
            const Bytes label = one(object, 6);
            // Field 6 of a label is the position of the road's layer among the layers of this
            // tile, not a layer type. The at() call throws if that position is out of range.
            const Bytes& road_layer = layers.at(number(label, 6));
            EXPECT_EQ(number(road_layer, 1), 4u);
            // Each reference is a pair: field 1 picks the set within the road layer and field 2
            // the object within that set. Both are checked against the size before they are used
            // as an index.
            for (const Bytes& ref : all(label, 5)) {
              const std::vector<Bytes> sets = all(road_layer, 2);
              ASSERT_LT(number(ref, 1), sets.size());
              const std::vector<Bytes> objects = all(sets[number(ref, 1)], 2);
              ASSERT_LT(number(ref, 2), objects.size());
              EXPECT_FALSE(one(objects[number(ref, 2)], 4).empty());
            }
            ++labels;
          }
        }
      }
    }
    EXPECT_GT(labels, 0u) << level;
  }
  EXPECT_GT(feature_tiles(town, 16).size(), 20u);
}

TEST(FeatureText, ProgramCommandsWriteKeysTilesAndImages) {
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("KORVA_HOME") ? std::getenv("KORVA_HOME") : "/tmp") /
      "datagen-commands";
  std::filesystem::create_directories(dir);
  std::ostringstream out, err;
  ASSERT_EQ(run_datagen({"keys", "vector", "16", "0", "10", "10", "0"}, out, err), kExitOk)
      << err.str();
  // The line holds the two key texts, then the tile's left, top, right and bottom. The 10 by 10
  // query grows to the whole 1024-unit tile that contains it.
  EXPECT_EQ(out.str(), "1168256000000 1008256000000 0 1024 1024 0\n");
  // The stream is emptied because the next command appends to it and the whole text is compared.
  out.str("");
  ASSERT_EQ(run_datagen({"keys", "heatmap", "18", "0", "10", "10", "0"}, out, err), kExitOk);
  EXPECT_EQ(out.str(), "0_0 0_0_17_0 0 512 512 0\n");

  out.str("");
  const std::string record = (dir / "tile.rec").string(), names = (dir / "names.pb").string();
  ASSERT_EQ(
      run_datagen({"block", "demo:0,0", "16", "10", "10", record, "--record", "--names", names},
                  out, err),
      kExitOk)
      << err.str();
  std::ifstream in(record, std::ios::binary);
  const Bytes head((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(head.size(), 16u);
  // Bytes 4 and 5 form a little-endian 16-bit number; the size check above keeps both reads in
  // range.
  EXPECT_EQ(head[4] | (head[5] << 8), 3000);
  EXPECT_TRUE(std::filesystem::file_size(names) > 0);

  ASSERT_EQ(run_datagen({"image", "png", "4", "4", (dir / "a.png").string()}, out, err), kExitOk);
  EXPECT_EQ(std::filesystem::file_size(dir / "a.png") > 8, true);

  // An unknown grid or image format is a usage error. Arguments of a known form that cannot be
  // carried out, such as a demo centre with one coordinate or level 2, which has no vector row,
  // count as a failed run.
  EXPECT_EQ(run_datagen({"keys", "hex", "16", "0", "10", "10", "0"}, out, err), kExitUsage);
  EXPECT_EQ(run_datagen({"block", "demo:0", "16", "1", "1", record}, out, err), kExitFailed);
  EXPECT_EQ(run_datagen({"block", "demo:0,0", "2", "1", "1", record}, out, err), kExitFailed);
  EXPECT_EQ(run_datagen({"image", "bmp", "4", "4", record}, out, err), kExitUsage);
}

}  // namespace
}  // namespace korva::datagen
