#include "platform/base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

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

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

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
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Error{systemError("cannot create a temporary file for", path, errno)};
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Error{systemError(what, path, err)};
  };
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  if (!writeAll(fd, bytes)) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Error{systemError("cannot write", path, err)};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Error{systemError("cannot replace", path, err)};
  }
  // Make the rename itself durable.
  auto parent = path.parent_path();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace korva::paths
