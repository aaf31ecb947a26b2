// Seeds of the style container fuzzer, written by the fixture writer: a
// whole-file container and a patch onto the fuzzer's live style.
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/config/fuzz/style_fuzz_live.h"
#include "tools/datagen/service_replies.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  const std::string live = style_fuzz::kLiveStyle;
  const std::string next = style_fuzz::kNextStyle;
  const dg::Bytes liveBytes(live.begin(), live.end());
  const dg::Bytes nextBytes(next.begin(), next.end());
  const dg::Bytes seeds[] = {dg::style_container(nextBytes),
                             dg::style_patch_container(liveBytes, nextBytes)};
  int n = 0;
  for (const dg::Bytes& seed : seeds) {
    if (seed.empty()) return 1;
    std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()),
               static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}
