#include "platform/security/keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/paths.h"

namespace korva {
namespace {

constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'A', 'K', 'C', '1'};
// Far above any real store; refuses to load a file that cannot be one.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

struct Item {
  std::string service;
  std::string account;
  Keychain::Data data;
};

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

class FileLock {
 public:
  FileLock(const std::filesystem::path& path, int operation) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, operation) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void putU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void putField(std::string& out, const void* bytes, size_t size) {
  putU32(out, static_cast<std::uint32_t>(size));
  out.append(static_cast<const char*>(bytes), size);
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool u32(std::uint32_t& value) {
    if (bytes_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool field(std::string& out) {
    std::uint32_t size;
    if (!u32(size) || bytes_.size() - pos_ < size) return false;
    out.assign(bytes_, pos_, size);
    pos_ += size;
    return true;
  }
  bool skip(size_t size) {
    if (bytes_.size() - pos_ < size) return false;
    pos_ += size;
    return true;
  }
  bool atEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

bool readStore(const std::filesystem::path& file, std::vector<Item>& items, std::string& error) {
  items.clear();
  if (!paths::fileExists(file)) return true;
  auto size = paths::fileSize(file);
  if (!size || *size > kMaxFileSize) {
    error = "keychain: the store is damaged; it is left untouched";
    return false;
  }
  auto read = paths::readFile(file);
  if (!read) {
    error = "keychain: cannot read the store: " + read.error();
    return false;
  }
  std::string bytes(read->begin(), read->end());
  Reader in(bytes);
  std::uint32_t count = 0;
  bool valid = bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) == 0 &&
               in.skip(sizeof kMagic) && in.u32(count);
  for (std::uint32_t i = 0; valid && i < count; ++i) {
    Item item;
    std::string data;
    valid = in.field(item.service) && in.field(item.account) && in.field(data);
    item.data.assign(data.begin(), data.end());
    items.push_back(std::move(item));
  }
  if (!valid || !in.atEnd()) {
    items.clear();
    error = "keychain: the store is damaged; it is left untouched";
    return false;
  }
  return true;
}

bool writeStore(const std::filesystem::path& file, const std::vector<Item>& items,
                std::string& error) {
  std::string bytes(kMagic, sizeof kMagic);
  putU32(bytes, static_cast<std::uint32_t>(items.size()));
  for (const Item& item : items) {
    putField(bytes, item.service.data(), item.service.size());
    putField(bytes, item.account.data(), item.account.size());
    putField(bytes, item.data.data(), item.data.size());
  }
  auto written = paths::writeFileAtomically(file, bytes, 0600);
  if (!written) error = "keychain: cannot write the store: " + written.error();
  return written.ok();
}

bool ensureFolder(const std::filesystem::path& folder, std::string& error) {
  if (auto made = paths::createPrivateFolders(folder); !made.ok()) {
    error = "keychain: " + made.error();
    return false;
  }
  ::chmod(folder.c_str(), 0700);
  return true;
}

std::filesystem::path lockPath(const std::filesystem::path& file) {
  return file.string() + ".lock";
}

}  // namespace

Keychain& Keychain::shared() {
  static Keychain keychain(paths::home() / "Library" / "Keychains" / "korva.keychain");
  return keychain;
}

Keychain::Keychain(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<Keychain::Data> Keychain::load(const std::string& service, const std::string& account,
                                             std::string* error) {
  std::string message;
  std::optional<Data> result;
  {
    std::lock_guard guard(mutex_);
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
      if (error) error->clear();
      return std::nullopt;
    }
    FileLock lock(lockPath(file_), LOCK_SH);
    std::vector<Item> items;
    if (!lock.held()) {
      message = systemError("keychain: cannot lock the store");
    } else if (readStore(file_, items, message)) {
      for (Item& item : items) {
        if (item.service == service && item.account == account) result = std::move(item.data);
      }
    }
  }
  if (error) *error = message;
  return result;
}

bool Keychain::save(const std::string& service, const std::string& account, const Data& data,
                    std::string* error) {
  std::string message;
  bool ok = false;
  {
    std::lock_guard guard(mutex_);
    std::vector<Item> items;
    if (ensureFolder(file_.parent_path(), message)) {
      FileLock lock(lockPath(file_), LOCK_EX);
      if (!lock.held()) {
        message = systemError("keychain: cannot lock the store");
      } else if (readStore(file_, items, message)) {
        bool found = false;
        for (Item& item : items) {
          if (item.service == service && item.account == account) {
            item.data = data;
            found = true;
          }
        }
        if (!found) items.push_back({service, account, data});
        ok = writeStore(file_, items, message);
      }
    }
  }
  if (error) *error = message;
  return ok;
}

bool Keychain::remove(const std::string& service, const std::string& account, std::string* error) {
  std::string message;
  bool ok = false;
  {
    std::lock_guard guard(mutex_);
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
      if (error) error->clear();
      return true;
    }
    FileLock lock(lockPath(file_), LOCK_EX);
    std::vector<Item> items;
    if (!lock.held()) {
      message = systemError("keychain: cannot lock the store");
    } else if (readStore(file_, items, message)) {
      auto before = items.size();
      std::erase_if(items, [&](const Item& item) {
        return item.service == service && item.account == account;
      });
      ok = items.size() == before || writeStore(file_, items, message);
    }
  }
  if (error) *error = message;
  return ok;
}

}  // namespace korva
