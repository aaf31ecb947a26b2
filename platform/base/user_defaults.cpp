/*
 * Keeps typed settings in memory as one dictionary value and mirrors each change to a
 * property-list file. The getters go through valueForKey and the setters through store, and both
 * take the same mutex. A change is built on a copy, written by persist and only then made current,
 * so memory does not run ahead of the file.
 */
#include "platform/base/user_defaults.h"

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace korva {
namespace {
constexpr mode_t kOwnerOnly = 0600;
}

UserDefaults& UserDefaults::standard() {
  static UserDefaults* defaults = new UserDefaults(paths::preferences() / "defaults.plist");
  return *defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(ValueDictionary{}) {
  // A missing file is the normal first start, not damage, so the flag stays false.
  if (!paths::fileExists(file_)) return;
  auto loaded = Value::readPropertyListFile(file_);
  if (loaded && loaded->ifDictionary()) {
    values_ = std::move(*loaded);
    return;
  }
  // Nothing is moved yet: persist acts on this flag at the first write, so a program that only
  // reads leaves the file alone.
  fileDamaged_ = true;
  log::error("defaults", loaded ? file_.string() + ": not a dictionary; starting empty"
                                : loaded.error() + "; starting empty");
}

std::string UserDefaults::stringForKey(std::string_view key) const {
  return valueForKey(key).toText();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  return valueForKey(key).toInteger(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
  return valueForKey(key).toDouble(0);
}

bool UserDefaults::boolForKey(std::string_view key) const { return valueForKey(key).toBool(false); }

Data UserDefaults::dataForKey(std::string_view key) const {
  Value v = valueForKey(key);
  const Data* d = v.ifData();
  return d ? *d : Data{};
}

Value UserDefaults::valueForKey(std::string_view key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer leads into values_, so the value is copied out before the lock is released.
  const Value* v = values_.find(key);
  return v ? *v : Value();
}

Result<void> UserDefaults::setString(std::string_view key, std::string value) {
  return store(key, std::move(value));
}
Result<void> UserDefaults::setInteger(std::string_view key, std::int64_t value) {
  return store(key, value);
}
Result<void> UserDefaults::setDouble(std::string_view key, double value) {
  return store(key, value);
}
Result<void> UserDefaults::setBool(std::string_view key, bool value) { return store(key, value); }
Result<void> UserDefaults::setData(std::string_view key, Data value) {
  return store(key, std::move(value));
}
Result<void> UserDefaults::setValue(std::string_view key, Value value) {
  return store(key, std::move(value));
}
Result<void> UserDefaults::removeValue(std::string_view key) { return store(key, Value()); }

Result<void> UserDefaults::store(std::string_view key, Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Value next = values_;
  if (value.isNull()) {
    next.erase(key);
  } else {
    next[key] = std::move(value);
  }
  auto written = persist(next);
  if (!written) return written;
  values_ = std::move(next);
  return {};
}

Result<void> UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return persist(values_);
}

// Callers hold mutex_. The text is made before the damaged file is moved, so a value that property
// lists refuse changes nothing on disk.
Result<void> UserDefaults::persist(const Value& values) {
  auto text = values.toPropertyList();
  if (!text) return Error{text.error()};
  if (fileDamaged_) {
    auto aside = file_;
    aside += ".damaged";
    // With ".damaged" and ".damaged.2" taken, the loop ends at ".damaged.3".
    for (int n = 2; paths::fileExists(aside); ++n) {  // never replace an earlier one
      aside = file_;
      aside += ".damaged." + std::to_string(n);
    }
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    if (ec) return Error{"cannot move the damaged " + file_.string() + " aside: " + ec.message()};
    log::warning("defaults", "kept the unreadable file as " + aside.string());
    // Cleared only after a successful move, so a failed rename is tried again at the next write.
    fileDamaged_ = false;
  }
  return paths::writeFileAtomically(file_, *text, kOwnerOnly);
}

}  // namespace korva
