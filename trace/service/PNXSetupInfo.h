// The settings that persist across launches in "CustomSetupInfo.plist" in the
// Documents folder: gather and pack periods and the store's size limit.
//
// A value in the file wins over the in-memory one in PNXStaticData. A file
// that cannot be read is reported in the log and treated as absent by
// readers; a writer moves it aside (".damaged") rather than overwrite what it
// could not read. Writes are atomic and leave the file owner-only (0600).
// Never deletes the file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/value.h"

class PNXSetupInfo {
 public:
  static constexpr std::string_view kFileName = "CustomSetupInfo.plist";
  static constexpr std::string_view kGatherInterval = "gather_interval";
  static constexpr std::string_view kPackInterval = "pack_interval";
  static constexpr std::string_view kCacheSize = "cache_size";

  static std::filesystem::path path();

  // The dictionary in the file; empty when the file is missing, and an error
  // when it exists but is not a readable dictionary.
  static korva::Result<korva::ValueDictionary> read();

  // The key's value as a 32-bit integer; nothing when the file or the key is
  // missing, the file is damaged, or the value is not a positive number.
  static std::optional<std::int64_t> integer(std::string_view key);

  // The periods in force: the file's value, else PNXStaticData's.
  static std::uint64_t gatherInterval();
  static std::uint64_t packInterval();
  // Kilobytes, when the file has a limit (read in 64 bits).
  static std::optional<std::uint64_t> cacheSizeKilobytes();

  // Merges `entries` into the file and writes it atomically. With
  // `createWhenMissing` false, a missing file stays missing (and this
  // succeeds without writing).
  static korva::Result<void> merge(const korva::ValueDictionary& entries, bool createWhenMissing);
};
