// The map-shot program end to end: its picture of the block world shows the
// block's area where the level puts it and the logo at the bottom left; bad
// arguments are refused.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/graphics/image_codec.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program's exit status; -1 when it did not exit normally.
int runMapShot(std::vector<std::string> args) {
  args.insert(args.begin(), MAP_SHOT_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, MAP_SHOT_BIN, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<korva::RgbaImage> readPng(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;
  return korva::DecodeImage(bytes.data(), bytes.size());
}

// Red, green, blue of a pixel.
std::uint32_t rgb(const korva::RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

TEST(MapShot, PicturesTheServedBlockWithItsLogo) {
  const fs::path out = korva::paths::documents() / "shot.png";
  fs::create_directories(out.parent_path());
  fs::remove(out);
  ASSERT_EQ(
      0, runMapShot({"--out", out.string(), "--size", "320x480", "--scale", "2", "--level", "16"}));
  const std::optional<korva::RgbaImage> shot = readPng(out);
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(640, shot->width);
  ASSERT_EQ(960, shot->height);
  // The middle of the centre tile's area (250, 250 of the tile, 262 map
  // units left of and below the tile's middle) at 4 map units a pixel:
  // 65.5 pixels from the window's middle: the datagen area colour.
  EXPECT_EQ(0xA0C080u, rgb(*shot, 320 - 66, 480 + 66));
  // The logo at the bottom left, 66 x 22 points: its blue marker's head
  // and the stem of its first letter.
  EXPECT_EQ(0x1E6EE6u, rgb(*shot, 2 * 13, 960 - 27));
  EXPECT_EQ(0x1E6EE6u, rgb(*shot, 2 * 19, 960 - 2 * 11));
}

TEST(MapShot, RefusesBadArguments) {
  const std::string out = (korva::paths::documents() / "never.png").string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--out"},
                                               {"--out", out, "--level", "30"},
                                               {"--out", out, "--center", "95,10"},
                                               {"--out", out, "--size", "10"},
                                               {"--out", out, "--scale", "x"},
                                               {"--out", out, "--what", "1"}}) {
    EXPECT_EQ(2, runMapShot(args));
  }
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
