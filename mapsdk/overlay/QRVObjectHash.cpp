/*
 * Gives each object a counter value and keeps the low 32 bits of those in use in one shared set.
 * The constructor reserves them and the destructor releases them, both under the registry's lock.
 */
#include "mapsdk/overlay/QRVObjectHash.h"

#include <mutex>
#include <unordered_set>

namespace {

struct HashRegistry {
  std::mutex mutex;
  std::uint64_t next = 1;                  // guarded by mutex
  std::unordered_set<std::uint32_t> live;  // guarded by mutex
};

HashRegistry& Registry() {
  static HashRegistry* registry = new HashRegistry;  // outlives every static model
  return *registry;
}

}  // namespace

QRVObjectHash::QRVObjectHash() {
  HashRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (;;) {
    const std::uint64_t candidate = registry.next++;
    const auto low = static_cast<std::uint32_t>(candidate);
    // Zero is tested first so that it never enters the set; a failed insert means a live object
    // holds those bits. After the low half wraps, 0x100000000 is skipped and 0x100000001 is taken
    // only if 1 is free.
    if (low != 0 && registry.live.insert(low).second) {
      value_ = candidate;
      return;
    }
  }
}

QRVObjectHash::~QRVObjectHash() {
  HashRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.live.erase(static_cast<std::uint32_t>(value_));
}

void QRVObjectHash::setNextForTesting(std::uint64_t next) {
  HashRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.next = next;
}
