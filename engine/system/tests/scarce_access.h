// For tests of files a process cannot open: the calling thread without the
// rights that let root open any file, and a process whose descriptors are
// all but used up.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korva_test {

// While it lives, the calling thread (capabilities are a thread's own) has
// no right to override file permissions in effect: a file of mode 000 then
// cannot be opened by it, even when the tests run as root. It can be had
// back because it stays permitted.
class WithoutOverride {
 public:
  WithoutOverride() {
    m_head.version = _LINUX_CAPABILITY_VERSION_3;
    m_head.pid = 0;
    if (::syscall(SYS_capget, &m_head, m_saved) != 0) return;
    __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_lowered = ::syscall(SYS_capset, &m_head, lowered) == 0;
  }
  ~WithoutOverride() {
    if (m_lowered) ::syscall(SYS_capset, &m_head, m_saved);
  }
  WithoutOverride(const WithoutOverride&) = delete;
  WithoutOverride& operator=(const WithoutOverride&) = delete;

 private:
  __user_cap_header_struct m_head{};
  __user_cap_data_struct m_saved[2]{};
  bool m_lowered = false;
};

// While it lives, every descriptor the process may open but `spare` is
// taken (the process's limit lowered to at most 1024 for it), so that the
// next open after those fails with EMFILE.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int spare) {
    if (::getrlimit(RLIMIT_NOFILE, &m_limit) != 0) return;
    m_changed = true;
    rlimit lowered = m_limit;
    if (lowered.rlim_cur > 1024) lowered.rlim_cur = 1024;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      m_taken.push_back(fd);
    }
    for (int i = 0; i < spare && !m_taken.empty(); ++i) {
      ::close(m_taken.back());
      m_taken.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (const int fd : m_taken) ::close(fd);
    if (m_changed) ::setrlimit(RLIMIT_NOFILE, &m_limit);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit m_limit{};
  bool m_changed = false;
  std::vector<int> m_taken;
};

}  // namespace korva_test
