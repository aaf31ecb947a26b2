// The process's keychain: generic-password items found by service and
// account, each holding secret bytes. Every library of the process shares
// the one store, so two SDKs that name the same item see the same value.
//
// Items live in one file under KORVA_HOME ("Library/Keychains/korva.keychain",
// mode 0600 in a 0700 folder). Every change rewrites the file atomically under
// a file lock, so other processes on the same home and crashes never see a
// half-written store. A damaged file is reported and never overwritten.
//
// The folder is reached like every file in the data root: opened once without
// following a link at its own name (the path above it is followed as
// configured), its files named relative to it and never through a link, and
// modes set on descriptors. A link, or a folder that is a link, is refused
// with a logged line; nothing is read or written through it. A store or lock
// with a second name (a hard link) is used as usual: neither is ever written
// in place, so the other name keeps its content. The lock is waited for
// kLockWait at most: past that the call fails and says the keychain is
// locked by another user.
//
// Any thread may call. The threads of this process take each store file in
// turn by a mutex of the process's own for that file (calls on other files
// never wait for it), and the file lock orders processes; one call waits
// kLockWait at most for both together, whatever else runs, and says which
// it waited for. A child forked while a thread had its turn starts with
// every turn free and none of the parent's locks. Nothing here logs secrets
// or item data.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva {

class Keychain {
 public:
  using Data = std::vector<std::uint8_t>;

  // The store under KORVA_HOME, shared by the whole process.
  static Keychain& shared();

  // How long a call waits for another user's lock before it fails.
  static constexpr std::chrono::milliseconds kLockWait{5000};

  // A store in another file (tests, tools); tests may shorten the wait.
  explicit Keychain(std::filesystem::path file, std::chrono::milliseconds lockWait = kLockWait);
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // Each call waits for another user's lock the object's wait at most, then
  // fails; `error`, when given, says why a call failed (empty otherwise).

  // The item's data; nothing when no item matches or the store cannot be read
  // (then `error`, when given, says why; it stays empty for a missing item).
  std::optional<Data> load(const std::string& service, const std::string& account,
                           std::string* error = nullptr);
  // Adds the item or replaces its data.
  bool save(const std::string& service, const std::string& account, const Data& data,
            std::string* error = nullptr);
  // Removes the item; removing a missing item succeeds.
  bool remove(const std::string& service, const std::string& account, std::string* error = nullptr);

  const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
  const std::chrono::milliseconds lockWait_;
};

}  // namespace korva
