// What the image tile stores share beyond CQVDBHttpTempStore: the storage
// component alone, guarded by its lock, and a pooled HTTP client alone (for
// stores that download through the HTTP engine or through several
// downloaders rather than one client of their own), a stored value read
// back out, and the comma lists of their requests.
// Internal to the data engines; callers lock as their store's header says.
#pragma once

#include <cstdint>

#include "engine/base/CVMem.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"

namespace _korva_framework {
class IVDataStorageInterface;
class IVHttpClientPoolInterface;
}  // namespace _korva_framework

namespace _korva_vi {
namespace vi_map {
class CVHttpClient;
class CVHttpEventObserver;
}  // namespace vi_map

namespace store_parts {

// A client lent by the HTTP client pool, given back (with `observer`
// detached) by Return.
struct PooledClient {
  _korva_framework::IVHttpClientPoolInterface* pool = nullptr;
  vi_map::CVHttpClient* client = nullptr;

  // Registers the pool factory, creates the pool and takes one client.
  static PooledClient Take();
  void Return(vi_map::CVHttpEventObserver* observer);
};

// The storage engine of a temporary store ("korva_base_datastorage_sqlite_0",
// its factory registered by the first store; null when it cannot be made)
// and the recursive mutex that guards every call into it. Any thread; the
// calls below take the lock themselves, other uses of `engine` hold `lock`.
class GuardedStorage {
 public:
  GuardedStorage();
  ~GuardedStorage();
  GuardedStorage(const GuardedStorage&) = delete;
  GuardedStorage& operator=(const GuardedStorage&) = delete;

  // Opens `name` + ".sdb" in `folder`, first in, first out, with the
  // records kept in memory and the record and byte limits of the file.
  int Open(const CVString& folder, const char* name, int memoryRecords, int recordLimit,
           int byteLimit);
  // The file's size in bytes; 0 without storage.
  int Size();
  // Empties the store.
  void Clear();
  // Flushes, waiting at most `waitMs` for the lock: 0 without it or without
  // storage, else the storage's answer.
  int Save(unsigned waitMs);
  // The storage's Close / Open with its stored parameters; 0 without one.
  int Close();
  int Reopen();

  CVMutex lock;
  _korva_framework::IVDataStorageInterface* engine = nullptr;  // guarded by lock
};

// A value read out of the storage component, freed on every path.
struct StoredValue {
  void* data = nullptr;
  int length = 0;
  StoredValue() = default;
  StoredValue(const StoredValue&) = delete;
  StoredValue& operator=(const StoredValue&) = delete;
  ~StoredValue() {
    if (data != nullptr) CVMem::Deallocate(data);
  }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data); }
};

// Replies a store buffers whole (lists, versions, directory files, styles)
// are outside input: none may hold more than this.
constexpr std::uint64_t kMaxBufferedReply = 16u << 20;

// True when the client's current answer is longer than `cap`: its declared
// length ("Content-Length", or the total of a ranged answer) says so, or
// `held` bytes already buffered and `adding` more pass it.
bool ReplyTooLong(vi_map::CVHttpClient& client, std::uint64_t held, std::uint64_t adding,
                  std::uint64_t cap = kMaxBufferedReply);

// Appends `text` to a comma-separated list.
inline void AppendListed(CVString& list, const CVString& text) {
  if (!list.IsEmpty()) list += ",";
  list += text;
}

}  // namespace store_parts
}  // namespace _korva_vi
