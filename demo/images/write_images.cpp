// Writes the demo's pictures into a bundle folder at build time: "NAME.png"
// (40 x 40 pixels) and "NAME@2x.png" (80 x 80) for each.
#include <cstdio>
#include <filesystem>
#include <string>

#include "demo/images/demo_images.h"
#include "platform/graphics/image_codec.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo-images FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const auto& image : lu::kDemoImages) {
    for (const auto& [suffix, side] : {std::pair{"", 40}, std::pair{"@2x", 80}}) {
      const auto pixels = lu::drawDemoImage(image, side);
      const std::string path = (folder / (std::string(image.name) + suffix + ".png")).string();
      std::string error;
      if (!korva::WritePngFile(path, pixels.data(), side, side, &error)) {
        std::fprintf(stderr, "demo-images: %s: %s\n", path.c_str(), error.c_str());
        return 1;
      }
    }
  }
  return 0;
}
