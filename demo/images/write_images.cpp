// Writes the demo's pictures into a bundle folder at build time: "NAME.png",
// "NAME@2x.png" and "NAME@3x.png" (40, 80 and 120 pixels square) for each.
#include <cstdio>
#include <filesystem>
#include <string>

#include "demo/images/demo_images.h"
#include "platform/graphics/image_codec.h"

// Draws each picture at scales 1, 2 and 3 and writes it as a PNG into the folder given as the one
// argument. It returns 2 for a wrong argument count and 1 at the first failure, leaving the files
// written so far in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo-images FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // With an error code this overload doesn't throw; a folder that couldn't be made shows up below
  // as a failed write.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const char* name : lu::kDemoImageNames) {
    for (const auto& [suffix, scale] :
         {std::pair{"", 1}, std::pair{"@2x", 2}, std::pair{"@3x", 3}}) {
      const auto pixels = lu::drawDemoImage(name, scale);
      const int side = static_cast<int>(lu::kDemoImageSide) * scale;
      const std::string path = (folder / (std::string(name) + suffix + ".png")).string();
      std::string error;
      if (pixels.empty() || !korva::WritePngFile(path, pixels.data(), side, side, &error)) {
        std::fprintf(stderr, "demo-images: %s: %s\n", path.c_str(), error.c_str());
        return 1;
      }
    }
  }
  return 0;
}
