// Fuzz inputs reach the readers as files: one private folder per process,
// removed at exit.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/base/CVString.h"

namespace render_fuzz {

inline const std::filesystem::path& Folder() {
  static const struct Holder {
    Holder()
        : path(std::filesystem::temp_directory_path() /
               ("korva-render-fuzz-" + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Holder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  } holder;
  return holder.path;
}

inline std::string PathOf(const char* name) { return (Folder() / name).string(); }
inline _korva_vi::CVString VPathOf(const char* name) {
  return _korva_vi::CVString(PathOf(name).c_str());
}

inline void WriteFile(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(PathOf(name).c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Splits an input at its first 0xFF 0x00 pair (or keeps it whole).
inline std::size_t SplitPoint(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0x00) return i;
  }
  return size;
}

}  // namespace render_fuzz
