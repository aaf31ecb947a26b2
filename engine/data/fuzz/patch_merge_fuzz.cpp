// The offline patch merge over arbitrary patch bytes against a small datagen
// package. The digest after the marker is made good for every input (so
// that mutations reach the parts behind it) unless the input's second byte
// is '#', which keeps the input's own digest.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/data/offline/HandleBasemapMerge.h"
#include "engine/data/fuzz/patch_fuzz_support.h"
#include "tools/datagen/digest.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Folder {
  Folder() {
    dir = fs::temp_directory_path() / ("korva_patch_merge_fuzz_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const korva::datagen::Bytes old = korva::fuzz_patch::OldPackage();
    WriteFile(dir / "old.dat", old.data(), old.size());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  _korva_vi::CVString Path(const char* name) const {
    return _korva_vi::CVString((dir / name).string().c_str());
  }
  fs::path dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  std::vector<std::uint8_t> patch(data, data + size);
  if (patch.size() > 33 && patch[1] != '#') {
    const std::string digest = korva::datagen::patch_digest(patch.data() + 33, patch.size() - 33);
    std::copy(digest.begin(), digest.end(), patch.begin() + 1);
  }
  WriteFile(folder.dir / "p.dat_seg", patch.data(), patch.size());
  _korva_framework::HandleBasemapMerge(folder.Path("old.dat"), folder.Path("p.dat_seg"),
                                       folder.Path("new.dat"), nullptr);
  return 0;
}
