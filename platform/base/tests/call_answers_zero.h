// For tests of what a writer does where the kernel misbehaves as a network
// or FUSE volume may: a child process in which one system call answers 0
// without doing anything (a seccomp filter), used by the platform's and
// the engine's tests.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace korva_test {

#if defined(__x86_64__)
// Runs `body` in a child process in which the system call `number` answers
// 0 without doing anything (write only on descriptors above 2, so that the
// child can still print), as a misbehaving network or FUSE volume may.
// The child's exit status; 98 when no filter could be set, 97 when the child
// was still running after `bound` (it is then killed).
inline int InChildWhereCallAnswersZero(long number, const std::function<int()>& body,
                                       std::chrono::seconds bound) {
  int ended[2];
  if (::pipe(ended) != 0) return 96;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ended[0]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, number == __NR_write ? 2u : 0u, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(98);
    }
    ::_exit(body());  // `ended` closes with the child: the parent sees it end
  }
  ::close(ended[1]);
  if (child < 0) {
    ::close(ended[0]);
    return 96;
  }
  pollfd end{ended[0], POLLIN, 0};
  const bool over =
      ::poll(&end, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) == 1;
  ::close(ended[0]);
  if (!over) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!over) return 97;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 95;
}
#endif

}  // namespace korva_test
