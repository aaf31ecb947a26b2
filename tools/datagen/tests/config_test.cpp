/*
 * Checks config files, the world folder and the single-format commands, largely against exact
 * text, since member order, line breaks and a final NUL are part of the formats. The first tests
 * compare results in memory. The later ones write to a temporary folder named after the process
 * id, so that parallel runs do not collide, and remove it at the end. The command test depends on
 * its order, because later commands use the package made by the first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tools/datagen/command.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/world.h"

namespace korva::datagen {
namespace {

TEST(DatagenConfig, ArrayFilesEndInOneNulAndAnEmptyOneIsFiveBytes) {
  // Brackets and line break take four bytes, and the NUL makes five.
  EXPECT_EQ(array_file({}), (Bytes{'[', '\r', '\n', ']', 0}));
  const Bytes two = array_file({"{\"a\":1}", "{\"b\":2}"});
  // The NUL is appended apart from the literal, because a string built from a literal stops at the
  // first NUL.
  EXPECT_EQ(std::string(two.begin(), two.end()),
            std::string("[\r\n{\"a\":1},\r\n{\"b\":2}\r\n]") + '\0');
}

TEST(DatagenConfig, DirectoryNamesAreCodePage0Bytes) {
  DirectoryCity city;
  city.id = 131;
  city.name = "北京";
  city.pinyin = "beijing";
  // Bounds are listed left, bottom, right, top but written left, top, right, bottom: {1, 2, 3, 4}
  // comes out as bl 1, bt 4, br 3, bb 2.
  city.bound = {1, 2, 3, 4};
  const auto file = directory_file({city}, 3000, 7);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  EXPECT_NE(text.find("\"n\":\"\xB1\xB1\xBE\xA9\""),
            std::string::npos);  // GBK for the two characters
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("{\"fver\":3000,\"dver\":7,\"cities\":[{\"i\":131,", 0), 0u);
  EXPECT_NE(text.find("\"bl\":1,\"bt\":4,\"br\":3,\"bb\":2"), std::string::npos);
  EXPECT_EQ(text.find("\"gs\""), std::string::npos);
  // Zero counts as a value: an unset size leaves the member out, as checked above, while 0 is
  // written.
  city.g_size = 0;
  city.g_version = 7;
  const auto second = directory_file({city}, 3000, 7);
  ASSERT_TRUE(second);
  EXPECT_NE(std::string(second->begin(), second->end()).find("\"cl\":2,\"gs\":0,\"gv\":7}"),
            std::string::npos);
  // One name that cannot be encoded fails the whole file instead of being written with a
  // substitute.
  city.name = "\xF0\x9F\x98\x80";  // an emoji has no code
  EXPECT_FALSE(directory_file({city}, 3000, 7));
}

TEST(DatagenConfig, SmallListsAreWrittenAsTheirReadersExpect) {
  const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  const NamedArea area{5, "Mall", {1, 2, 3, 4}};
  struct Case {
    const char* what;
    Bytes bytes;
    std::string expected;
  };
  // The strings are compared whole, so spellings such as "citys" are fixed too. The wifi log and
  // offline traffic files end in a NUL and the others do not. The version value 4000000000 is
  // above 2147483647, so a signed 32-bit conversion would show.
  const Case cases[] = {
      {"search directory", search_directory_file({{131, 77}}, 3),
       "{\"fver\":1,\"dver\":3,\"cities\":[{\"i\":131,\"s\":77}]}"},
      {"operation", operation_file({{131, 1}}, 2, 60),
       "{\"result\":{\"error\":0},\"content\":{\"fver\":1,\"dver\":2,\"deadtime\":60,\"citys\":[{"
       "\"id\":131,\"open\":1}]}}"},
      {"travel", travel_file({{289, 0}}, 2, 9),
       "{\"result\":{\"error\":0},\"content\":{\"fver\":1,\"dver\":2,\"v_travel_dat\":9,\"citys\":["
       "{\"id\":289,\"open\":0}]}}"},
      {"heat-map cities", heat_map_city_file({area}, 4),
       "{\"ver\":4,\"cities\":[{\"i\":5,\"n\":\"Mall\",\"bl\":1,\"bt\":4,\"br\":3,\"bb\":2}]}"},
      {"indoor", indoor_file({area}, 8),
       "{\"fver\":1000,\"dver\":8,\"citys\":[{\"i\":5,\"n\":\"Mall\",\"bl\":1,\"bt\":4,\"br\":3,"
       "\"bb\":2}]}"},
      {"wifi log", wifilog_file({131, 289}),
       std::string("[\r\n{\"i\":131},\r\n{\"i\":289}\r\n]") + '\0'},
      {"offline traffic", *offline_traffic_file({{area, 0, 11, 3, "abc"}}),
       std::string("[\r\n{\"id\":5,\"name\":\"Mall\",\"left\":1,\"top\":4,\"right\":3,\"bottom\":2,"
                   "\"flag\":0,"
                   "\"fv\":11,\"gv\":3,\"md5\":\"abc\"}\r\n]") +
           '\0'},
      {"version",
       *version_file({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4000000000u}, {{"mode_1/base.sty", 3}}),
       "{\"d\":1,\"gd\":2,\"note\":3,\"didr\":4,\"idrs\":5,\"idrresver\":6,\"idrcfgver\":7,\"c\":8,"
       "\"gc\":9,"
       "\"sc\":10,\"h\":11,\"bardataver\":4000000000,\"assets\":[{\"path\":\"mode_1/"
       "base.sty\",\"version\":3}]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.bytes), c.expected) << c.what;
}

TEST(DatagenConfig, UserRecordsFollowTheWritersMemberOrder) {
  EXPECT_EQ(*userdat_file({}), to_bytes("[\r\n]"));
  UserdatRecord r;
  r.local.name = "北京";
  r.local.package_name = "beijing_131";
  r.local.city_id = 131;
  r.local.state = 4;
  r.server.city_id = 131;
  r.bound = {10, 20, 30, 40};
  const Bytes one = *userdat_file({r});
  const std::string text(one.begin(), one.end());
  EXPECT_EQ(text.rfind("[\r\n{\"fm\":3000,\"sfm\":0,\"ln\":\"\xB1\xB1\xBE\xA9\",\"lp\":\"beijing_"
                       "131\",\"lh\":\"\",\"li\":131,"
                       "\"lcontrol\":0,",
                       0),
            0u);
  EXPECT_NE(text.find("\"lsu\":0,\"sn\":\"\",\"sp\":\"\",\"sh\":\"\",\"si\":131,"),
            std::string::npos);
  EXPECT_NE(text.find("\"ld\":4,"), std::string::npos);
  const std::string tail = "\"ssu\":0,\"bl\":10,\"bt\":40,\"br\":30,\"bb\":20 }\r\n]";
  // Comparing the very end proves that nothing follows the bracket, not even the NUL that
  // array_file adds.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find("lgdir"), std::string::npos);
  // lgdir was absent while the directory was empty; once set, it must stand between lh and li.
  // Writing the record twice also shows the separator between entries.
  r.local.unpack_directory = "vmp/h/";
  const Bytes two = *userdat_file({r, r});
  const std::string both(two.begin(), two.end());
  EXPECT_NE(both.find("\"lh\":\"\",\"lgdir\":\"vmp/h/\",\"li\""), std::string::npos);
  EXPECT_NE(both.find(" },\r\n{\"fm\""), std::string::npos);
}

TEST(DatagenConfig, WorldWritesPackagesDirectoryAndTilesWhereTheServerReadsThem) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("datagen-world-" + std::to_string(::getpid()));
  WorldSpec spec = demo_world();
  // A tile with no bytes still becomes a file, of length 0, as checked below.
  spec.tiles.push_back({"empty", std::nullopt});
  spec.tiles.push_back({"full", Bytes{1, 2, 3}});
  std::string error;
  ASSERT_TRUE(write_world(dir.string(), spec, &error)) << error;
  for (const char* file :
       {"packages/131.dat", "packages/131.zip", "packages/289.dat", "config/DVDirectory.cfg"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / file)) << file;
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "config/DVWifilog.cfg"), 5u);
  EXPECT_EQ(std::filesystem::file_size(dir / "tiles/empty.rec"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "tiles/full.rec"), 3u);
  // Every tile of the features at the world's levels 18 and 14 is there.
  for (const int level : {18, 14}) {
    const auto keys = feature_tiles(spec.features, level);
    // Without this check an empty key list would let the loop below pass without testing anything.
    ASSERT_FALSE(keys.empty());
    for (const TileKey& key : keys) {
      EXPECT_GT(std::filesystem::file_size(dir / ("tiles/" + GetMapRID(key) + ".rec")), 16u)
          << GetMapRID(key);
    }
  }
  // The directory announces each package's real size.
  std::ifstream in(dir / "config/DVDirectory.cfg", std::ios::binary);
  // The expected size comes from the package on disk, so the directory has to be built from the
  // final package bytes.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(
      text.find("\"s\":" + std::to_string(std::filesystem::file_size(dir / "packages/131.dat"))),
      std::string::npos);
  // A tile name becomes part of a path, so one that climbs out of the tiles folder must make the
  // write fail.
  spec.tiles.push_back({"../escape", std::nullopt});
  EXPECT_FALSE(write_world(dir.string(), spec, &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korva::datagen

namespace korva::datagen {
namespace {

TEST(DatagenFilesCommands, WriteSingleFormatsAndRefuseUnknownFaults) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("datagen-commands-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string d = dir.string() + "/";
  std::ostringstream out, err;
  EXPECT_EQ(run_datagen({"package", d + "p.dat"}, out, err), kExitOk) << err.str();
  // A package damaged on request is a success for the command; an unknown fault name is a usage
  // error.
  EXPECT_EQ(run_datagen({"package", d + "bad.dat", "wrong-digest"}, out, err), kExitOk)
      << err.str();
  EXPECT_EQ(run_datagen({"package", d + "x.dat", "no-such-fault"}, out, err), kExitUsage);
  // The old package is an output as well: its size is read below, and no earlier step made it.
  EXPECT_EQ(run_datagen({"patch", d + "old.dat", d + "new.dat", d + "p.patch"}, out, err), kExitOk)
      << err.str();
  EXPECT_EQ(run_datagen({"style-container", d + "p.dat", d + "s.sty"}, out, err), kExitOk)
      << err.str();
  EXPECT_EQ(run_datagen({"resource-pack", d + "r.rs", "a.png=" + d + "p.dat"}, out, err), kExitOk)
      << err.str();
  EXPECT_EQ(run_datagen({"offline-version", d + "v.bin"}, out, err), kExitOk) << err.str();
  const auto size = [&](const char* name) { return std::filesystem::file_size(dir / name); };
  // The digest fault keeps the length, so size alone does not tell the two packages apart.
  EXPECT_EQ(size("p.dat"), size("bad.dat"));
  EXPECT_EQ(size("p.dat"), size("old.dat"));
  std::ifstream patch(dir / "p.patch", std::ios::binary);
  EXPECT_EQ(patch.get(), '*');
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korva::datagen
