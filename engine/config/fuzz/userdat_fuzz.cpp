// Arbitrary bytes as the user's record file: loading must not read outside
// the file, and whatever was loaded must be saved as a file that parses back
// into the same number of records.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/cJSON.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/config_file.h"

using _korva_vi::cJSON;
using _korva_vi::cJSON_Array;
using _korva_vi::CQVDCUserdat;
using _korva_vi::CVString;

namespace {
std::string g_root;  // ".../fuzz-XXXXXX/"; records live in its "vmp/"

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _korva_vi::CVCMMap::GlobalInit();
  // Every run writes the file twice, synced: memory-backed when there is such a folder.
  struct stat shm;
  std::string pattern = stat("/dev/shm", &shm) == 0 ? "/dev/shm/korva-userdat-fuzz-XXXXXX"
                                                    : "/tmp/korva-userdat-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  g_root = pattern + "/";
  std::atexit([] { std::filesystem::remove_all(g_root); });
  if (mkdir((g_root + "vmp").c_str(), 0700) != 0 || mkdir((g_root + "vmp/h").c_str(), 0700) != 0) {
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = g_root + "vmp/DVUserdat.cfg";
  std::remove((file + ".damaged").c_str());
  WriteFile(file, data, size);
  CQVDCUserdat list;
  list.Init(CVString((g_root + "vmp/h/").c_str()), CVString((g_root + "cfg/").c_str()));
  if (!list.Change([](_korva_vi::CQVDCUserdatList&) { return true; }).saved) std::abort();
  _korva_vi::CVCfgDocument saved;
  if (saved.Load(CVString(file.c_str()), false) != _korva_vi::VCfgRead::kParsed) std::abort();
  const cJSON* root = saved.Root();
  if (root == nullptr || root->type != cJSON_Array) std::abort();
  if (_korva_vi::cJSON_GetArraySize(root) != list.Snapshot()->records.GetSize()) std::abort();
  CQVDCUserdat again;
  if (again.Init(CVString((g_root + "vmp/h/").c_str()), CVString((g_root + "cfg/").c_str())) &&
      again.Snapshot()->records.GetSize() != list.Snapshot()->records.GetSize()) {
    std::abort();
  }
  return 0;
}
