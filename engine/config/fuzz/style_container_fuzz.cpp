// Arbitrary bytes as the segment of a style download: the container check
// must refuse or install without reading outside its buffers, answer 1
// exactly when a finished style is there, and leave no segment or temporary
// file behind. A live style is on disk so that patch mode runs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/fuzz/style_fuzz_live.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _korva_vi::CVCMMap::GlobalInit();
  g_dir = fs::temp_directory_path() / ("korva-style-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(g_dir);
  std::ofstream(g_dir / "map.sty", std::ios::binary) << style_fuzz::kLiveStyle;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  _korva_vi::CQVDBMission mission;
  mission.type = _korva_vi::QVDB_MISSION_MAP_STYLE;
  mission.name = "map";
  mission.url = "http://127.0.0.1/";
  const _korva_vi::CVString dir((g_dir.string() + "/").c_str());
  const int installed =
      mission.Recevied(dir, reinterpret_cast<const char*>(data), static_cast<int>(size), 1, 0);
  if (fs::exists(g_dir / "map.sty_seg") || fs::exists(g_dir / "map.sty_svc.tmp")) std::abort();
  if ((installed == 1) != fs::exists(g_dir / "map.sty_svc")) std::abort();
  std::error_code ignored;
  fs::remove(g_dir / "map.sty_svc", ignored);
  return 0;
}
