// The offline package reader over arbitrary package bytes: the bytes become
// a package file of this process's folder, the frame opens it afresh and
// every range is asked for the tiles of its grid over the package's bound
// (the first 16 of each, by existence and by query).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CQVDBBuffer.h"
#include "engine/data/offline/CQVMDFrame.h"

namespace {

namespace fs = std::filesystem;
using namespace _korva_vi;

struct Reader {
  Reader() {
    dir = fs::temp_directory_path() / ("korva_offline_package_fuzz_" + std::to_string(getpid()));
    fs::create_directories(dir);
    buffer.Init(1024);
    frame.m_nDataKind = kQVMDVectorKind;
    frame.Init(CVString((dir.string() + "/").c_str()), 16, &buffer, nullptr);
  }
  ~Reader() {
    frame.Release();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  CQVDBBuffer buffer;
  CQVMDFrame frame;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Reader reader;
  {
    std::ofstream out(reader.dir / "p.dat", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CQVMDFrame& frame = reader.frame;
  frame.Release();
  const CVString name("p");
  if (!frame.LoadStorage(name, QVMD_PACKAGE_CITY)) return 0;
  const CQVMDInfo& info = frame.GetInfo();
  const CVRect bound(info.m_left, info.m_top, info.m_right, info.m_bottom);
  for (const CQVMDIdxLayer& range : info.m_layers) {
    CVArray<CQVDBID> keys;
    if (!frame.LoadIDTab(range.m_firstLevel, &bound, keys)) continue;
    for (int i = 0; i < keys.GetSize() && i < 16; ++i) {
      const CQVDBID& key = keys[i];
      frame.IsExisted(name, QVMD_PACKAGE_CITY, range.m_firstLevel, &key.bound, nullptr, 0);
      frame.Query(name, QVMD_PACKAGE_CITY, range.m_firstLevel, &key.bound);
    }
  }
  return 0;
}
