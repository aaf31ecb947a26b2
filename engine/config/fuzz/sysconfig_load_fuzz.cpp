// Arbitrary bytes as a legacy settings file through the migration: binary
// records, JSON documents and everything between must neither crash nor read
// outside the file. The target accepts every write, so the JSON path runs to
// its end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/config/CSysConfigMan.h"
#include "engine/config/CVSysConfig.h"
#include "engine/config/tests/recording_target.h"

using namespace _korva_framework;

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _korva_vi::CVCMMap::GlobalInit();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korva-sysconfig-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  g_path = (dir / "legacy.cfg").string();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(g_path).parent_path(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  std::ofstream(g_path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  sysconfig_test::RecordingTarget target;
  CSysConfigMan migrator;
  migrator.LoadSysConfigMan(CVString(g_path.c_str()), &target);
  _korva_vi::CVPoint centre;
  float level = 0, rotation = 0, overlook = 0;
  int mode = 0, id = 0, f1 = 0, f2 = 0, f4 = 0;
  char name[8];
  migrator.GetMapStates(centre, level, rotation, overlook, mode);
  migrator.GetCurrentCityInfo(id, f1, f2, f4, name, sizeof name);
  std::filesystem::remove(g_path + ".damaged");
  return 0;
}
