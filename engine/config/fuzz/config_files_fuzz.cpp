// Arbitrary bytes as every configuration file and as every downloaded
// "_svc" copy: each loader and each install check must neither crash nor
// read outside the file, whatever the bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCHEMCfg.h"
#include "engine/config/CQVDCHotcity.h"
#include "engine/config/CQVDCIDRCfg.h"
#include "engine/config/CQVDCOperation.h"
#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/config/CQVDCTravel.h"
#include "engine/config/CQVDCWifilog.h"
#include "engine/config/config_file.h"

using namespace _korva_vi;
namespace fs = std::filesystem;

namespace {

fs::path g_dir;

const char* const kFiles[] = {
    "DVDirectory.cfg", "DVSDirectory.cfg", "DVHotcity.cfg",
    "DVOperation.cfg", "DVTravel.cfg",     "DVHotMap.cfg",
    "DVIndoor.cfg",    "DVWifilog.cfg",    "traffic/offlinetraffic.cfg",
};

void WriteAll(const std::string& suffix, const std::uint8_t* data, std::size_t size) {
  for (const char* name : kFiles) {
    std::ofstream(g_dir / (name + suffix), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CVCMMap::GlobalInit();
  // A plain rename: syncing every installed file to disk would make each run
  // wait for the disk.
  // (The folder's path is ASCII, so its narrow form is its UTF-8 form.)
  VCfgSetReplaceForTest([](const unsigned short* from, const unsigned short* to) {
    const std::string a = VCfgNarrow(CVString(from)), b = VCfgNarrow(CVString(to));
    return std::rename(a.c_str(), b.c_str()) == 0 ? 1 : 0;
  });
  // Memory-backed when there is such a folder: every run writes eighteen files.
  const fs::path base =
      fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  g_dir = base / ("korva-config-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(g_dir / "traffic");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const CVString dir((g_dir.string() + "/").c_str());
  WriteAll("", data, size);
  WriteAll("_svc", data, size);

  CQVDCDirectory directory;
  directory.Init(dir);
  directory.InitS();
  const CVRect all(-100000, 100000, 100000, -100000);
  directory.IsHasMap(12, &all);
  directory.Find(CVString("a"));
  directory.Update();
  directory.UpdateS();

  CQVDCHotcity hot;
  hot.Init(dir);
  hot.Update();
  CQVDCOperation operation;
  operation.Init(dir);
  operation.Update();
  CQVDCTravel travel;
  travel.Init(dir);
  travel.Update();
  CQVDCIDRCfg indoor;
  indoor.Init(dir);
  indoor.IsHasIDR(18, &all);
  indoor.Update();

  CQVDCHEMCfg heat;
  heat.Init(dir, nullptr, 0);
  heat.Init(CVString(), reinterpret_cast<const char*>(data), static_cast<int>(size));
  CVBundle query;
  heat.Query(&query);
  CQVDCWifilog wifi;
  wifi.Init(dir + "h/");
  CQVDCTrafficCfg traffic;
  traffic.Init(dir);
  traffic.GetCityId(12, 3, 4);
  for (const auto& entry : fs::directory_iterator(g_dir)) {
    if (entry.path().string().find(".damaged") != std::string::npos) fs::remove(entry.path());
  }
  return 0;
}
