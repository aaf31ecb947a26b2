// The import's archive extraction over arbitrary archive bytes: the bytes
// become an archive of this process's folder and are extracted below a
// target folder, which is emptied again after each input. An entry written
// outside the target is a fault: the run stops.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    dir = fs::temp_directory_path() / ("korva_archive_fuzz_" + std::to_string(getpid()));
    target = dir / "target";
    fs::create_directories(target);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir, target;
  _korva_vi::CQVMDOfflineImport import;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  const fs::path archive = folder.dir / "a.zip_svc";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<std::string> written;
  folder.import.UnZipExtract(_korva_vi::CVString(archive.string().c_str()),
                             _korva_vi::CVString((folder.target.string() + "/").c_str()), written);
  for (const auto& entry : fs::directory_iterator(folder.dir)) {
    if (entry.path() != archive && entry.path() != folder.target) std::abort();
  }
  std::error_code ignored;
  fs::remove_all(folder.target, ignored);
  fs::create_directories(folder.target, ignored);
  return 0;
}
