// User defaults: small typed settings kept in one property-list file.
//
// Every change is written through at once, atomically and readable by the
// owner only (mode 0600). Missing keys read as 0, false or empty. A file
// that cannot be read as a property list is never overwritten: it is moved
// aside to "<file>.damaged" before the first write, and the error is logged.
// Do not keep secrets here; the file is plain text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/value.h"

namespace korva {

class UserDefaults {
 public:
  // The program's defaults, in paths::preferences()/"defaults.plist" (the
  // folder as it is at first use). Never destroyed.
  static UserDefaults& standard();

  // Defaults kept in `file`, loaded now.
  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  std::string stringForKey(std::string_view key) const;  // "" unless text
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  bool boolForKey(std::string_view key) const;
  Data dataForKey(std::string_view key) const;    // empty unless data
  Value valueForKey(std::string_view key) const;  // null when missing

  // Each returns the write's outcome; when a value cannot be stored in a
  // property list (it holds a null, say) nothing changes.
  Result<void> setString(std::string_view key, std::string value);
  Result<void> setInteger(std::string_view key, std::int64_t value);
  Result<void> setDouble(std::string_view key, double value);
  Result<void> setBool(std::string_view key, bool value);
  Result<void> setData(std::string_view key, Data value);
  // A null value removes the key.
  Result<void> setValue(std::string_view key, Value value);
  Result<void> removeValue(std::string_view key);

  // Writes the current values again (every change is already written).
  Result<void> synchronize();

  const std::filesystem::path& file() const { return file_; }

 private:
  Result<void> store(std::string_view key, Value value);
  Result<void> persist(const Value& values);

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  Value values_;
  bool fileDamaged_ = false;
};

}  // namespace korva
