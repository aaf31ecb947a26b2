#include "trace/service/PNXSetupInfo.h"

#include <KorvaTraceSDK/PNXStaticData.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace {

constexpr std::string_view kTag = "trace.settings";

// Read-merge-write must not interleave between two writers of the process.
std::mutex& writeLock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::filesystem::path PNXSetupInfo::path() { return korva::paths::documents() / kFileName; }

korva::Result<korva::ValueDictionary> PNXSetupInfo::read() {
  const auto file = path();
  if (!korva::paths::fileExists(file)) return korva::ValueDictionary{};
  auto value = korva::Value::readPropertyListFile(file);
  if (!value.ok())
    return korva::Error{std::string(kFileName) + " cannot be read: " + value.error()};
  const korva::ValueDictionary* dict = value->ifDictionary();
  if (dict == nullptr) return korva::Error{std::string(kFileName) + " does not hold a dictionary"};
  return *dict;
}

namespace {

// The key's number when it is a positive one; `bits32` reads it the way the
// periods are read, as a 32-bit integer.
std::optional<std::int64_t> positiveNumber(std::string_view key, bool bits32) {
  auto dict = PNXSetupInfo::read();
  if (!dict.ok()) {
    korva::log::warning(kTag, dict.error() + "; using the built-in settings");
    return std::nullopt;
  }
  const auto it = dict->find(key);
  if (it == dict->end()) return std::nullopt;
  std::int64_t value = it->second.toInteger();
  if (bits32) value = static_cast<std::int32_t>(value);
  if (value <= 0) {
    korva::log::warning(kTag, std::string(PNXSetupInfo::kFileName) + ": \"" + std::string(key) +
                                  "\" is " + std::to_string(value) +
                                  ", not a positive number; ignored");
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> PNXSetupInfo::integer(std::string_view key) {
  return positiveNumber(key, true);
}

std::uint64_t PNXSetupInfo::gatherInterval() {
  const auto v = integer(kGatherInterval);
  return v ? static_cast<std::uint64_t>(*v) : PNXStaticData::gatherInterval();
}

std::uint64_t PNXSetupInfo::packInterval() {
  const auto v = integer(kPackInterval);
  return v ? static_cast<std::uint64_t>(*v) : PNXStaticData::packInterval();
}

std::optional<std::uint64_t> PNXSetupInfo::cacheSizeKilobytes() {
  // Compared with the file size in 64 bits: a large limit must not wrap.
  const auto v = positiveNumber(kCacheSize, false);
  if (!v) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

korva::Result<void> PNXSetupInfo::merge(const korva::ValueDictionary& entries,
                                        bool createWhenMissing) {
  std::lock_guard<std::mutex> guard(writeLock());
  const auto file = path();
  korva::ValueDictionary dict;
  if (korva::paths::fileExists(file)) {
    auto existing = read();
    if (existing.ok()) {
      dict = std::move(existing.value());
    } else {
      // Keep what could not be read for whoever wants to look at it.
      auto aside = file;
      aside += ".damaged";
      std::error_code ec;
      std::filesystem::rename(file, aside, ec);
      if (ec)
        return korva::Error{existing.error() + "; it could not be moved aside: " + ec.message()};
      korva::log::warning(kTag, existing.error() + "; kept as " + aside.filename().string() +
                                    " and replaced by a new file");
    }
  } else if (!createWhenMissing) {
    return {};
  }
  for (const auto& [key, value] : entries) dict[key] = value;
  // Owner-only like the store beside it; a file left wider by an older
  // version is narrowed by the rewrite.
  auto written = korva::Value(std::move(dict)).writePropertyListFile(file, 0600);
  if (!written.ok()) {
    korva::log::error(kTag, std::string(kFileName) + " could not be written: " + written.error());
  }
  return written;
}
