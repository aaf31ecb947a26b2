// Arbitrary bytes as a legacy settings file through the migration: binary
// records, JSON documents and everything between must neither crash nor read
// outside the file. The target accepts every write, so the JSON path runs to
// its end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/config/CSysConfigMan.h"
#include "engine/config/CVSysConfig.h"

using namespace _korva_framework;

namespace {

class AcceptingTarget final : public IVSysConfigInterface {
 public:
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  int Load(const CVString&, const CVString&, const CVString&, int, int, int,
           const CVString&) override {
    return 1;
  }
  int SetKey(const CVString&, int) override { return 1; }
  int SetKey(const CVString&, unsigned int) override { return 1; }
  int SetKey(const CVString& key, const CVString& value) override {
    return key.GetLength() + value.GetLength() > 0;
  }
  int SetKey(const CVString&, unsigned short) override { return 1; }
  int SetKey(const CVString&, float) override { return 1; }
  int SetKey(const CVString&, double) override { return 1; }
  int SetKey(const CVString&, const void*, int) override { return 1; }
  int GetKey(const CVString&, int&) override { return 0; }
  int GetKey(const CVString&, unsigned int&) override { return 0; }
  int GetKey(const CVString&, CVString&) override { return 0; }
  int GetKey(const CVString&, unsigned short&) override { return 0; }
  int GetKey(const CVString&, float&) override { return 0; }
  int GetKey(const CVString&, double&) override { return 0; }
  int GetKey(const CVString&, void*&, int&) override { return 0; }
  int Reset() override { return 1; }
  int Save() override { return 1; }
};

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _korva_vi::CVCMMap::GlobalInit();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korva-sysconfig-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  g_path = (dir / "legacy.cfg").string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  std::ofstream(g_path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  AcceptingTarget target;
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
