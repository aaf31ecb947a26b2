// For tests of what the engine does on a volume short of room, or across
// volumes: a file system of its own (tmpfs) of a chosen size, mounted on a
// fresh folder while the object lives. Mounting needs the right to mount
// (root, as the test command runs); without it Mounted() is false and the
// test says why it skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace korva_test {

class SmallVolume {
 public:
  SmallVolume(const std::filesystem::path& at, std::uint64_t bytes) : m_path(at) {
    std::error_code ec;
    std::filesystem::create_directories(m_path, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("korva-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) ==
        0) {
      m_mounted = true;
    } else {
      m_why = std::string("cannot mount a small volume: ") + std::strerror(errno);
    }
  }
  ~SmallVolume() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool Mounted() const { return m_mounted; }
  const std::string& WhyNot() const { return m_why; }
  const std::filesystem::path& path() const { return m_path; }
  // Fills the volume up with the file `name` in it, till a write finds no
  // room; false when that cannot be made.
  bool Fill(const std::string& name) const {
    const int fd = ::open((m_path / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    static const char block[4096] = {};
    ssize_t n = 0;
    while ((n = ::write(fd, block, sizeof block)) > 0) {
    }
    while ((n = ::write(fd, block, 1)) > 0) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }
  // The bytes a writer can still put there.
  std::uint64_t Free() const {
    struct statvfs vfs {};
    if (::statvfs(m_path.c_str(), &vfs) != 0) return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }

 private:
  std::filesystem::path m_path;
  bool m_mounted = false;
  std::string m_why;
};

}  // namespace korva_test
