// The offline traffic file reader over arbitrary file bytes: the input is
// the whole file, written to a private folder, then Init and, when the file
// was taken, lookups around the first and last cells of every level, one
// past each span, and levels outside the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "engine/base/CVMem.h"
#include "engine/traffic_indoor/traffic/CTrafficOfflineDataFileReader.h"

namespace {

// A private folder, made once and removed at exit with the file in it. Kept
// in plain arrays, which outlive every exit handler.
char g_folder[64];
char g_file[80];

void RemoveFolder() {
  std::remove(g_file);
  ::rmdir(g_folder);
}

const char* Folder() {
  if (g_folder[0] == '\0') {
    std::snprintf(g_folder, sizeof g_folder, "/tmp/offline-reader-fuzz-%d-XXXXXX",
                  static_cast<int>(::getpid()));
    if (mkdtemp(g_folder) == nullptr) std::abort();
    std::snprintf(g_file, sizeof g_file, "%s/7.dat_svc", g_folder);
    std::atexit(RemoveFolder);
  }
  return g_folder;
}

void Probe(_korva_vi::CTrafficOfflineDataFileReader& reader, int level, int column, int row) {
  const std::string key =
      std::to_string(level) + "_" + std::to_string(column) + "_" + std::to_string(row);
  char* data = nullptr;
  int length = 0;
  if (reader.GetKey(_korva_vi::CVString(key.c_str()), data, length)) {
    // Touch every byte handed out, so a short allocation is caught.
    volatile char sum = 0;
    for (int i = 0; i < length; ++i) sum = static_cast<char>(sum + data[i]);
    _korva_vi::CVMem::Deallocate(data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string folder = std::string(Folder()) + "/";
  std::FILE* f = std::fopen(g_file, "wb");
  if (f == nullptr) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  _korva_vi::CTrafficOfflineDataFileReader reader;
  if (!reader.Init(_korva_vi::CVString(folder.c_str()), 7)) return 0;
  const auto& header = reader.GetHeader();
  Probe(reader, header.firstLevel - 1, 0, 0);
  Probe(reader, header.firstLevel + header.levelCount, 0, 0);
  for (int i = 0; i < header.levelCount; ++i) {
    const auto& entry = reader.GetLevelEntry(i);
    const int c = entry.firstColumn, r = entry.firstRow;
    for (const int column : {c - 1, c, c + entry.columnSpan - 1, c + entry.columnSpan}) {
      for (const int row : {r - 1, r, r + entry.rowSpan - 1, r + entry.rowSpan})
        Probe(reader, header.firstLevel + i, column, row);
    }
  }
  return 0;
}
