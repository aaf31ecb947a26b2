// The offline indoor package reader over arbitrary ".dat", ".des" and ".idx"
// bytes. Input: a little-endian u32 ".dat" length, a u32 ".des" length, the
// ".dat" bytes, the ".des" bytes, then the ".idx" text (lengths are cut to
// what the input holds). The three files go to a folder of this process;
// the package is opened afresh and asked for tiles, descriptions, building
// lists and existence over the cells of the sample package's grid.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVCMMap.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRFrame.h"

namespace {

namespace fs = std::filesystem;
using namespace _korva_vi;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Reader {
  Reader() {
    CVCMMap::GlobalInit();
    _korva_framework::CVComServer::InitComServer();
    dir = fs::temp_directory_path() / ("korva_indoor_package_fuzz_" + std::to_string(getpid()));
    fs::create_directories(dir);
    frame.Init(CVString((dir.string() + "/").c_str()), 16, &buffer, nullptr);
  }
  ~Reader() {
    frame.Release();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  CQVDBBuffer buffer;
  CQVDEIDRFrame frame;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Reader reader;
  if (size < 8) return 0;
  std::size_t rest = size - 8;
  const std::size_t datLength = std::min<std::size_t>(Le32(data), rest);
  rest -= datLength;
  const std::size_t desLength = std::min<std::size_t>(Le32(data + 4), rest);
  rest -= desLength;
  const std::uint8_t* dat = data + 8;
  const std::uint8_t* des = dat + datLength;
  const std::uint8_t* idx = des + desLength;
  WriteFile(reader.dir / "1.dat", dat, datLength);
  WriteFile(reader.dir / "1.des", des, desLength);
  WriteFile(reader.dir / "1.idx", idx, rest);

  CQVDEIDRFrame& frame = reader.frame;
  frame.Release();
  const CVString name("1");
  if (!frame.LoadStorage(name)) return 0;
  const char* floors[] = {"F1", "F2", "B1", "F3"};
  for (int level = 15; level <= 20; level += 2) {
    for (int cell = 0; cell < 4; ++cell) {
      CQVDBID key;
      key.kind = 4112;
      key.level = key.requestLevel = static_cast<std::uint8_t>(level);
      const int left = (cell % 2) * 4096, bottom = (cell / 2) * 4096;
      key.bound = CVRect(left, bottom + 4096, left + 4096, bottom);
      frame.IsExisted(name, static_cast<std::uint16_t>(level), &key.bound, nullptr, 0);
      auto list = frame.QueryIDList(name, &key);
      if (!list) continue;
      for (int b = 0; b < list->m_arrBuildingIds.GetSize() && b < 4; ++b) {
        key.buildingId = list->m_arrBuildingIds[b];
        for (const char* floor : floors) {
          key.floorId = floor;
          frame.Query(name, &key);
        }
        frame.QueryDes(name, &key);
      }
    }
  }
  return 0;
}
