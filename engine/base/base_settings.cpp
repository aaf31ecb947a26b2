/*
 * Holds two process-wide key strings behind one mutex. Getters return copies made under the lock,
 * so replacing a key does not alter strings already handed out.
 */
#include "engine/base/base_settings.h"

#include <mutex>
#include <utility>

namespace _korva_vi {
namespace {

struct Settings {
  std::mutex mutex;
  std::string uidKey = "tolka.2013.11.27";
  std::string cipherKey = "7c04e9a15b3f286d0e4a9c71f3b85d62";
};

Settings& Shared() {
  // Built on first use, so it is ready even during static initialisation elsewhere.
  static Settings settings;
  return settings;
}

}  // namespace

std::string UidCodecKey() {
  std::lock_guard lock(Shared().mutex);
  return Shared().uidKey;
}

void SetUidCodecKey(std::string key) {
  std::lock_guard lock(Shared().mutex);
  Shared().uidKey = std::move(key);
}

std::string CipherDefaultKey() {
  std::lock_guard lock(Shared().mutex);
  return Shared().cipherKey;
}

void SetCipherDefaultKey(std::string key) {
  std::lock_guard lock(Shared().mutex);
  Shared().cipherKey = std::move(key);
}

}  // namespace _korva_vi
