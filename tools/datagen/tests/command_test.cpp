/*
 * Checks the datagen command line, mostly in process through run_datagen, whose exit code and
 * output streams are inspected, and once through the built program. The world tests write to
 * folders under the test temp directory, cleared first because later checks depend on which files
 * exist. They compare the tiles on disk with the keys that feature_tiles computes from the same
 * feature text. A last test covers the index that ties a road label to its line when two feature
 * sets are joined.
 */
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/datagen/command.h"
#include "tools/datagen/feature_text.h"
#include "tools/datagen/features.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/style_files.h"
#include "tools/datagen/world.h"

namespace korva::datagen {
namespace {

TEST(DatagenCommand, DispatchesByNameAndRefusesUnknownOnes) {
  std::ostringstream out, err;
  EXPECT_EQ(run_datagen({}, out, err), kExitUsage);
  EXPECT_NE(err.str().find("usage: datagen"), std::string::npos);

  err.str("");
  EXPECT_EQ(run_datagen({"no-such-command"}, out, err), kExitUsage);
  EXPECT_NE(err.str().find("unknown command \"no-such-command\""), std::string::npos);

  EXPECT_EQ(run_datagen({"--help"}, out, err), kExitOk);
  // Runs over the command table, so a command added there must also show its usage in the help.
  for (const Command& c : all_commands()) {
    EXPECT_NE(out.str().find(std::string(c.usage)), std::string::npos) << c.name;
  }
}

TEST(DatagenCommand, TheProgramReturnsTheCommandsExitCode) {
  const auto status_of = [](const std::string& args) {
    // std::system returns a wait status, not an exit code. A program ended by a signal has no exit
    // code and gives -1 here, which no exit code can equal.
    const int raw =
        std::system((std::string(DATAGEN_BIN) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  EXPECT_EQ(status_of("--help"), kExitOk);
  EXPECT_EQ(status_of("no-such-command"), kExitUsage);
}

// The tour's town (demo/tour/map-features.txt) parses, holds what a small
// city shows at every level the tour uses, and joins the demo world through
// `datagen world DIR --features FILE --levels MIN-MAX` with its own tiles at
// every level of the range.
TEST(DatagenCommand, AWorldWithTheTourTownsFeatures) {
  std::ifstream in(KORVA_TOUR_FEATURES);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  const auto town = parse_features(text, &error);
  ASSERT_TRUE(town) << error;
  using T = TownStylePreset;
  std::map<std::uint32_t, int> byStyle;
  std::set<std::uint32_t> namedRoadStyles;
  for (const Feature& f : town->features()) {
    ++byStyle[f.style_id];
    // Every feature must span levels 14 to 19, the range passed to --levels below; otherwise some
    // level would lack part of the town.
    EXPECT_LE(f.min_level, 14) << f.name;
    EXPECT_GE(f.max_level, 19) << f.name;
    // road is an index into the same feature list, so the style recorded is that of the labelled
    // line, not of the label.
    if (f.kind == FeatureKind::kRoadLabel && !f.name.empty())
      namedRoadStyles.insert(town->features()[f.road].style_id);
    if (f.kind == FeatureKind::kPoint) {
      EXPECT_FALSE(f.name.empty());
    }
  }
  // operator[] gives 0 for a style that did not occur, so a missing style fails the comparison
  // instead of throwing.
  EXPECT_GE(byStyle[T::kWater] + byStyle[T::kRiver], 2);
  EXPECT_GE(byStyle[T::kPark], 2);
  EXPECT_GE(byStyle[T::kBuilding], 50);
  EXPECT_GE(byStyle[T::kPlace], 5);
  // Equality works both ways: each of the four styles needs a named line, and a name on a line of
  // another style fails.
  EXPECT_EQ(namedRoadStyles,
            (std::set<std::uint32_t>{T::kMainRoad, T::kSecondaryRoad, T::kLane, T::kRiver}));

  const std::string base = ::testing::TempDir() + "datagen-town";
  std::filesystem::remove_all(base);
  std::ostringstream out, err;
  ASSERT_EQ(run_datagen({"world", base + "/plain"}, out, err), kExitOk) << err.str();
  ASSERT_EQ(
      run_datagen({"world", base + "/town", "--levels", "14-19", "--features", KORVA_TOUR_FEATURES},
                  out, err),
      kExitOk)
      << err.str();
  // Counts only files with content, so that empty tiles cannot make up the difference.
  const auto tiles = [](const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/tiles"))
      n += e.file_size() > 0 ? 1 : 0;
    return n;
  };
  EXPECT_GT(tiles(base + "/town"), tiles(base + "/plain"));
  // The engine asks for the keys of the level it shows, so each level needs
  // its own copy of every tile the town touches.
  for (int level = 14; level <= 19; ++level) {
    const std::vector<TileKey> keys = feature_tiles(*town, level);
    EXPECT_FALSE(keys.empty()) << level;
    for (const TileKey& key : keys) {
      const auto path = base + "/town/tiles/" + GetMapRID(key) + ".rec";
      EXPECT_TRUE(std::filesystem::exists(path) && std::filesystem::file_size(path) > 0)
          << "level " << level << ": " << path;
    }
  }

  // A file that does not parse is named with its line; nothing is written.
  const std::string bad = base + "/bad.txt";
  // The fault is on the second line, which the message must name. Bad content gives kExitFailed,
  // while an option without its value gives kExitUsage.
  std::ofstream(bad) << "line 22 1,1 2,2\nroadlabel 71 5 name=x\n";
  err.str("");
  EXPECT_EQ(run_datagen({"world", base + "/never", "--features", bad}, out, err), kExitFailed);
  EXPECT_NE(err.str().find("line 2"), std::string::npos) << err.str();
  EXPECT_FALSE(std::filesystem::exists(base + "/never"));
  EXPECT_EQ(run_datagen({"world", base + "/never", "--features"}, out, err), kExitUsage);
  // Reversed ends, ends out of range, a single number, a non-number, a missing end and an empty
  // value. Clearing err each time shows that each refusal names the option.
  for (const char* levels : {"19-14", "2-19", "14-23", "14", "a-19", "14-", ""}) {
    err.str("");
    EXPECT_EQ(run_datagen({"world", base + "/never", "--levels", levels}, out, err), kExitUsage)
        << levels;
    EXPECT_NE(err.str().find("--levels"), std::string::npos) << levels;
  }
  EXPECT_FALSE(std::filesystem::exists(base + "/never"));
}

// `--empty-margin N` adds, at every level, empty tiles within N tile sides of
// the features: the service answers a map that looks past the town.
TEST(DatagenCommand, AnEmptyMarginAroundTheFeatures) {
  std::ifstream in(KORVA_TOUR_FEATURES);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto town = parse_features(text, nullptr);
  ASSERT_TRUE(town);
  // West of the town and of the demo world's features near it.
  double west = 1e18, south = 1e18, north = -1e18;
  for (const Feature& f : town->features())
    for (const WorldPoint& p : f.points) {
      west = std::min(west, p.x);
      south = std::min(south, p.y);
      north = std::max(north, p.y);
    }
  // The world written below also holds the demo features. Those within 20000 units north or south
  // of the town can push west further out, so that they do not fill the tiles probed later.
  const WorldSpec demo = demo_world();
  for (const Feature& f : demo.features.features())
    for (const WorldPoint& p : f.points)
      if (p.y > south - 20000 && p.y < north + 20000 && p.x > west - 20000)
        west = std::min(west, p.x);
  const auto side = static_cast<double>(vector_tile_side(*vector_row_for_level(13)));
  // The probe works wherever west falls in its tile. If that tile is column c, 1.5 sides west
  // lands in c-1 or c-2, both inside a margin of 2, and 3.5 sides lands in c-3 or c-4, both
  // outside.
  const auto keyWest = [&](double sides) {
    return GetMapRID(*vector_key_at(13, static_cast<std::int64_t>(west - sides * side),
                                    static_cast<std::int64_t>((south + north) / 2)));
  };

  const std::string base = ::testing::TempDir() + "datagen-margin";
  std::filesystem::remove_all(base);
  std::ostringstream out, err;
  const auto world = [&](const std::string& dir, std::vector<std::string> more) {
    std::vector<std::string> args{"world", base + "/" + dir, "--levels",
                                  "13-13", "--features",     KORVA_TOUR_FEATURES};
    args.insert(args.end(), more.begin(), more.end());
    return run_datagen(args, out, err);
  };
  ASSERT_EQ(world("bare", {}), kExitOk) << err.str();
  ASSERT_EQ(world("land", {"--empty-margin", "2"}), kExitOk) << err.str();
  const auto tile = [&](const std::string& dir, const std::string& key) {
    return std::filesystem::path(base) / dir / "tiles" / (key + ".rec");
  };
  // Without the margin the tile is missing, which shows that the option, not the features, creates
  // it in the other world.
  EXPECT_FALSE(std::filesystem::exists(tile("bare", keyWest(1.5))));
  ASSERT_TRUE(std::filesystem::exists(tile("land", keyWest(1.5))));
  EXPECT_EQ(std::filesystem::file_size(tile("land", keyWest(1.5))), 0u) << "empty";
  // Beyond the margin nothing empty was added.
  const auto far = tile("land", keyWest(3.5));
  EXPECT_TRUE(!std::filesystem::exists(far) || std::filesystem::file_size(far) > 0);
  // The town's own tiles keep their content.
  for (const TileKey& key : feature_tiles(*town, 13))
    EXPECT_GT(std::filesystem::file_size(tile("land", GetMapRID(key))), 0u);
  for (const char* bad : {"-1", "x", "100", ""}) {
    err.str("");
    EXPECT_EQ(world("never", {"--empty-margin", bad}), kExitUsage) << bad;
    EXPECT_NE(err.str().find("--empty-margin"), std::string::npos) << bad;
  }
}

// Road labels of added features still name their own lines.
TEST(DatagenCommand, AddedFeaturesKeepTheirRoads) {
  FeatureSet world;
  world.point(1, {0, 0}, "here");
  FeatureSet more;
  const std::size_t road = more.line(22, {{0, 0}, {10, 0}});
  more.road_label(71, road, "Mill Lane");
  add_features(world, more);
  ASSERT_EQ(world.features().size(), 3u);
  // The label was stored with road 0 in its own set. The one feature already in world moves the
  // line to index 1 and the label to 2, so the stored index must become 0 + 1.
  EXPECT_EQ(world.features()[2].road, 1u);
  EXPECT_EQ(world.features()[1].style_id, 22u);
}

}  // namespace
}  // namespace korva::datagen
