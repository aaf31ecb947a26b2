/*
 * Keeps four strings in one process-wide object behind a single mutex. Each public getter or
 * setter passes a pointer to the member it wants to Read or Write, which take the lock, so no
 * caller touches the strings directly. Two settings changed by two calls are not changed as one
 * step: another thread may see the new first value beside the old second.
 */
#include "engine/system/system_settings.h"

#include <mutex>
#include <utility>

namespace _korva_vi {

namespace {

struct Settings {
  std::mutex mutex;
  std::string commonKey = "7c04e9a15b3f286d0e4a9c71f3b85d62";
  std::string vexanKey = "q7m2x9vk4p";
  std::string defaultSalt = "5e1f0b8c3a7d49e2b6c4f9a08d1e7c35";
  std::string operationSalt = "a93d6e2f7b0c4158e9d2c7f6b3a0e481";
};

Settings& Shared() {
  static Settings* settings = new Settings;  // outlives every static user
  return *settings;
}

// Returns a copy made while the lock is held, so a later Write cannot alter what the caller got.
std::string Read(std::string Settings::*field) {
  Settings& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.*field;
}

void Write(std::string Settings::*field, std::string value) {
  Settings& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.*field = std::move(value);
}

}  // namespace

std::string CommonParamKey() { return Read(&Settings::commonKey); }
void SetCommonParamKey(std::string key) { Write(&Settings::commonKey, std::move(key)); }
std::string CommonParamVexanKey() { return Read(&Settings::vexanKey); }
void SetCommonParamVexanKey(std::string key) { Write(&Settings::vexanKey, std::move(key)); }
std::string UrlSignDefaultSalt() { return Read(&Settings::defaultSalt); }
void SetUrlSignDefaultSalt(std::string salt) { Write(&Settings::defaultSalt, std::move(salt)); }
std::string UrlSignOperationSalt() { return Read(&Settings::operationSalt); }
void SetUrlSignOperationSalt(std::string salt) { Write(&Settings::operationSalt, std::move(salt)); }

}  // namespace _korva_vi
