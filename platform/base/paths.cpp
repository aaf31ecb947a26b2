#include "platform/base/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace korva::paths {
namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::filesystem::path ensured(std::filesystem::path dir) {
  [[maybe_unused]] auto made =
      createPrivateFolders(dir);  // a failure shows up on first use of the folder
  return dir;
}

std::string systemError(const std::string& what, const std::filesystem::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// mkstemp's suffix: six letters or digits.
constexpr std::size_t kTempSuffixLength = 6;
// A temporary of "NAME" is ".NAME.korva-tmp-" and that suffix: a name only
// these writes make, never one a person gives a file of their own beside
// it ("NAME.backup").
constexpr std::string_view kTempTag = ".korva-tmp-";

std::string temporaryStem(std::string_view target) {
  return "." + std::string(target) + std::string(kTempTag);
}

bool isTemporaryOf(std::string_view name, std::string_view target) {
  const std::string stem = temporaryStem(target);
  if (name.size() != stem.size() + kTempSuffixLength || name.substr(0, stem.size()) != stem)
    return false;
  const std::string_view suffix = name.substr(stem.size());
  return std::all_of(suffix.begin(), suffix.end(), isRandomLetter);
}

// A writer holds an exclusive lock on its temporary file from creation to
// rename, and the kernel drops it when the writer dies however it dies. So a
// temporary of `target` that can be locked belongs to nobody alive: remove it.
// Only regular files of ours named like our own temporaries, found in the
// target's own folder, are touched; links are never followed. Best effort: a
// temporary that cannot be removed now is tried again on the next write.
void removeStaleTemporaries(const std::filesystem::path& target) {
  const auto parent = target.parent_path();
  const std::string name = target.filename().string();
  int dirFd = ::open(parent.empty() ? "." : parent.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    if (isTemporaryOf(entry->d_name, name)) stale.emplace_back(entry->d_name);
  }
  for (const auto& candidate : stale) {
    struct stat byName {};
    if (::fstatat(dirFd, candidate.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(byName.st_mode) || byName.st_uid != ::geteuid()) continue;
    int fd = ::openat(dirFd, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_dev == byName.st_dev &&
        opened.st_ino == byName.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dirFd, candidate.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);  // closes dirFd
}

// Creates the locked temporary for a write of `path`. mkstemp makes it 0600
// whatever the umask, so its bytes are never readable by others, whatever
// mode the finished file gets.
Result<std::pair<int, std::string>> createLockedTemporary(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temp = (path.parent_path() / temporaryStem(path.filename().string())).string() +
                       std::string(kTempSuffixLength, 'X');
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return Error{systemError("cannot create a temporary file for", path, errno)};
    struct stat st {};
    // Another writer's cleanup may have taken the file between its creation
    // and the lock (it then holds the lock, or the file is already unlinked):
    // it owns that name now, so start again with a new one.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      return std::pair{fd, std::move(temp)};
    }
    ::close(fd);
  }
  return Error{"cannot create a temporary file for " + path.string() + ": it was taken each time"};
}

}  // namespace

std::string randomLetters(std::size_t count) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr unsigned kLetterCount = sizeof kLetters - 1;
  // Drawn from the kernel at every call: a generator's state would be
  // copied into a forked child, which would then draw its parent's next
  // names. Bytes past the last whole multiple of the letters are dropped,
  // so every letter is as likely.
  std::string out;
  unsigned char bytes[64];
  while (out.size() < count) {
    const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No such call (an old kernel): the library's device draws afresh too.
      std::random_device device;
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : sizeof bytes;
    for (std::size_t i = 0; i < got && out.size() < count; ++i) {
      if (bytes[i] < 256 / kLetterCount * kLetterCount) out += kLetters[bytes[i] % kLetterCount];
    }
  }
  return out;
}

bool isRandomLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing (a misbehaving network or FUSE volume)
    // would take nothing the next time either: asking again would spin
    // for ever, holding whatever lock the writer holds.
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::filesystem::path home() {
  std::string root = envOrEmpty("KORVA_HOME");
  if (!root.empty()) return root;
  std::string data = envOrEmpty("XDG_DATA_HOME");
  if (data.empty()) {
    std::string user = envOrEmpty("HOME");
    if (user.empty()) {
      if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) user = pw->pw_dir;
    }
    data = (std::filesystem::path(user) / ".local" / "share").string();
  }
  return std::filesystem::path(data) / "korva";
}

std::filesystem::path documents() { return ensured(home() / "Documents"); }

std::filesystem::path caches() { return ensured(home() / "Library" / "Caches"); }

std::filesystem::path preferences() { return ensured(home() / "Library" / "Preferences"); }

std::filesystem::path bundle(std::string_view name) {
  auto dir = home() / "Bundle";
  return name.empty() ? dir : dir / std::string(name);
}

Result<void> createPrivateFolders(const std::filesystem::path& dir) {
  if (dir.empty()) return Error{"no folder to create"};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // From the top down, so each folder made gets the mode (not the umask's
  // default) before anything is put in it.
  std::filesystem::path made;
  for (const auto& part : dir.lexically_normal()) {
    made /= part;
    if (part.empty() || part == made.root_path()) continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return Error{systemError("cannot create", made, errno)};
  }
  if (::stat(dir.c_str(), &st) != 0) return Error{systemError("cannot create", dir, errno)};
  if (!S_ISDIR(st.st_mode))
    return Error{"cannot create " + dir.string() + ": a file of that name is in the way"};
  return {};
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<Data> readFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{systemError("cannot open", path, errno)};
  Data data;
  std::uint8_t buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error{systemError("cannot read", path, err)};
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode) {
  removeStaleTemporaries(path);
  auto created = createLockedTemporary(path);
  if (!created) return Error{created.error()};
  const int fd = created->first;
  const std::string temp = std::move(created->second);
  // The lock lasts until close, so the temporary is unlinked or renamed
  // before the descriptor goes: unlocked, it would look abandoned.
  auto fail = [&](const char* what) {
    int err = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    return Error{systemError(what, path, err)};
  };
  if (!writeAll(fd, bytes)) return fail("cannot write");
  // The mode only once the bytes are in: the temporary stays the owner's
  // while it fills, whatever `mode` the finished file has.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  // The bytes are on disk already; a close error changes nothing for them.
  ::close(fd);
  // Make the rename itself durable.
  auto parent = path.parent_path();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {

constexpr const char* kBackupAttribute = "user.korva.exclude-from-backup";

std::filesystem::path backupRecord() { return home() / "Library" / "BackupExclusions"; }

std::mutex& backupRecordMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string> backupRecordLines() {
  std::vector<std::string> lines;
  auto bytes = readFile(backupRecord());
  if (!bytes) return lines;
  std::string text(bytes->begin(), bytes->end());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<void> excludeFromBackup(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (path.empty() || ec || !fileExists(absolute)) {
    return Error{"cannot exclude " + path.string() + " from backup: nothing is there"};
  }
  if (::setxattr(absolute.c_str(), kBackupAttribute, "1", 1, 0) == 0) return {};
  if (errno != ENOTSUP) return Error{systemError("cannot exclude from backup", absolute, errno)};
  // No user attributes here: keep the mark in the home's own record.
  std::lock_guard lock(backupRecordMutex());
  std::vector<std::string> lines = backupRecordLines();
  std::string entry = absolute.lexically_normal().string();
  if (std::find(lines.begin(), lines.end(), entry) != lines.end()) return {};
  lines.push_back(entry);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (auto made = createPrivateFolders(backupRecord().parent_path()); !made) return made;
  return writeFileAtomically(backupRecord(), text, 0600);
}

bool isExcludedFromBackup(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (path.empty() || ec) return false;
  char value[4] = {};
  ssize_t size = ::getxattr(absolute.c_str(), kBackupAttribute, value, sizeof value);
  if (size == 1 && value[0] == '1') return true;
  std::lock_guard lock(backupRecordMutex());
  std::vector<std::string> lines = backupRecordLines();
  return std::find(lines.begin(), lines.end(), absolute.lexically_normal().string()) != lines.end();
}

}  // namespace korva::paths
