// The process's keychain: generic-password items found by service and
// account, each holding secret bytes. Every library of the process shares
// the one store, so two SDKs that name the same item see the same value.
//
// Items live in one file under KORVA_HOME ("Library/Keychains/korva.keychain",
// mode 0600 in a 0700 folder). Every change rewrites the file atomically under
// a file lock, so other processes on the same home and crashes never see a
// half-written store. A damaged file is reported and never overwritten.
// Nothing here logs service names' secrets or item data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korva {

class Keychain {
 public:
  using Data = std::vector<std::uint8_t>;

  // The store under KORVA_HOME, shared by the whole process.
  static Keychain& shared();

  // A store in another file (tests, tools).
  explicit Keychain(std::filesystem::path file);
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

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
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace korva
