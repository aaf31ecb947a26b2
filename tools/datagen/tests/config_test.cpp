#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/datagen/config_files.h"
#include "tools/datagen/world.h"

namespace korva::datagen {
namespace {

TEST(DatagenConfig, ArrayFilesEndInOneNulAndAnEmptyOneIsFiveBytes) {
  EXPECT_EQ(array_file({}), (Bytes{'[', '\r', '\n', ']', 0}));
  const Bytes two = array_file({"{\"a\":1}", "{\"b\":2}"});
  EXPECT_EQ(std::string(two.begin(), two.end()), std::string("[\r\n{\"a\":1},\r\n{\"b\":2}\r\n]") + '\0');
}

TEST(DatagenConfig, DirectoryNamesAreCodePage0Bytes) {
  DirectoryCity city;
  city.id = 131;
  city.name = "北京";
  city.pinyin = "beijing";
  city.bound = {1, 2, 3, 4};
  const auto file = directory_file({city}, 3000, 7);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  EXPECT_NE(text.find("\"n\":\"\xB1\xB1\xBE\xA9\""), std::string::npos);  // GBK for the two characters
  EXPECT_EQ(text.rfind("{\"fver\":3000,\"dver\":7,\"cities\":[{\"i\":131,", 0), 0u);
  EXPECT_NE(text.find("\"bl\":1,\"bt\":4,\"br\":3,\"bb\":2"), std::string::npos);
  city.name = "\xF0\x9F\x98\x80";  // an emoji has no code
  EXPECT_FALSE(directory_file({city}, 3000, 7));
}

TEST(DatagenConfig, WorldWritesPackagesDirectoryAndTilesWhereTheServerReadsThem) {
  const auto dir = std::filesystem::temp_directory_path() / ("datagen-world-" + std::to_string(::getpid()));
  WorldSpec spec = demo_world();
  spec.tiles.push_back({"empty", std::nullopt});
  spec.tiles.push_back({"full", Bytes{1, 2, 3}});
  std::string error;
  ASSERT_TRUE(write_world(dir.string(), spec, &error)) << error;
  for (const char* file : {"packages/131.dat", "packages/131.zip", "packages/289.dat", "config/DVDirectory.cfg"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / file)) << file;
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "config/DVWifilog.cfg"), 5u);
  EXPECT_EQ(std::filesystem::file_size(dir / "tiles/empty.rec"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "tiles/full.rec"), 3u);
  // The directory announces each package's real size.
  std::ifstream in(dir / "config/DVDirectory.cfg", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"s\":" + std::to_string(std::filesystem::file_size(dir / "packages/131.dat"))),
            std::string::npos);
  spec.tiles.push_back({"../escape", std::nullopt});
  EXPECT_FALSE(write_world(dir.string(), spec, &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korva::datagen
