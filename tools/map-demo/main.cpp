// The demo's map frames: the datagen block world served on loopback, drawn
// by a map controller at a few places, levels, tilts and rotations, each
// frame saved as a PNG file whose path is printed. Usage:
//   map-demo OUT_DIR        (the data folders go under $KORVA_HOME)
// Exits 0 once every frame was drawn complete and saved.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/datagen/block_world.h"
#include "tools/map-demo/served_map.h"

namespace {

struct Place {
  const char* name;
  int column, row;  // the block tile whose middle is the centre
  float level, overlook, rotation;
};

constexpr Place kPlaces[] = {
    {"map_level16.png", 0, 0, 16, 0, 0},
    {"map_level17_rotated.png", 0, 1, 17, 0, 30},
    {"map_level19_tilted.png", 0, 0, 19, -60, 30},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: map-demo OUT_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  namespace bw = korva::datagen::block_world;
  const fs::path out = fs::absolute(argv[1]);
  const char* home = std::getenv("KORVA_HOME");
  const fs::path data =
      fs::path(home != nullptr ? home : fs::temp_directory_path().string()) / "map-demo";
  std::error_code ignored;
  fs::create_directories(out, ignored);
  std::string error;
  auto map = korva::map_demo::ServedMap::Start(data.string(), 720, 1280, &error);
  if (map == nullptr) {
    std::fprintf(stderr, "map-demo: %s\n", error.c_str());
    return 1;
  }
  for (const Place& place : kPlaces) {
    const auto corner = bw::TileCorner(place.column, place.row);
    if (!map->Show(corner.x + bw::kSide / 2, corner.y + bw::kSide / 2, place.level, place.overlook,
                   place.rotation, std::chrono::seconds(30))) {
      std::fprintf(stderr, "map-demo: %s was not drawn complete in time\n", place.name);
      return 1;
    }
    const std::string path = (out / place.name).string();
    if (!map->SavePng(path, &error)) {
      std::fprintf(stderr, "map-demo: %s\n", error.c_str());
      return 1;
    }
    std::printf("map frame: %s\n", path.c_str());
  }
  return 0;
}
