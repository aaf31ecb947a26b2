// The 152-byte header of an offline traffic file, as the downloader copies
// it into the configuration and the reader checks it. Internal to this
// library; pure functions, any thread.
#pragma once

#include <cstdint>

namespace _korva_vi {

struct TrafficOfflineFileHeader {
  static constexpr int kSize = 152;
  static constexpr std::uint16_t kVersion = 13;

  char name[33] = {};  // up to the first NUL within its 32 bytes
  std::uint16_t version = 0;
  std::uint16_t shapeStamp = 0;
  std::uint16_t levelCount = 0;
  std::int16_t firstLevel = 0;
  std::int16_t blockCount = 0;
  std::int32_t left = 0, bottom = 0, right = 0, top = 0;
  char digest[33] = {};  // 32 characters as stored, either case

  // Reads the fields from kSize bytes at `bytes`.
  static TrafficOfflineFileHeader Parse(const unsigned char* bytes);
};

}  // namespace _korva_vi
