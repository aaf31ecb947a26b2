// For tests of a store used by two processes at once: a child process that
// takes turns with its parent, used by the engine's and the trace SDK's
// store tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace korva_test {

// A child process that runs `open` once, then `turn(i)` for the i-th turn
// it is given, answering over a pipe whether each succeeded, and runs
// `close` before it ends, when no more turns come. Fork it before this
// process opens what the child opens: a child shares none of the parent's
// file locks, only their memory.
class TurnsInChild {
 public:
  TurnsInChild(const std::function<bool()>& open, const std::function<bool(int)>& turn,
               const std::function<void()>& close) {
    int turns[2], answers[2];
    if (::pipe2(turns, O_CLOEXEC) != 0) return;
    if (::pipe2(answers, O_CLOEXEC) != 0) {
      ::close(turns[0]);
      ::close(turns[1]);
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(turns[1]);
      ::close(answers[0]);
      char ok = open() ? '1' : '0';
      char given = 0;
      for (int i = 0; ::write(answers[1], &ok, 1) == 1 && ::read(turns[0], &given, 1) == 1; ++i)
        ok = turn(i) ? '1' : '0';
      close();
      ::_exit(0);
    }
    ::close(turns[0]);
    ::close(answers[1]);
    turn_ = turns[1];
    answer_ = answers[0];
    opened_ = child_ > 0 && Answer();
  }
  ~TurnsInChild() { Finish(); }
  TurnsInChild(const TurnsInChild&) = delete;
  TurnsInChild& operator=(const TurnsInChild&) = delete;

  bool opened() const { return opened_; }
  // True when the child's turn succeeded.
  bool Turn() { return child_ > 0 && ::write(turn_, "t", 1) == 1 && Answer(); }
  // Gives no more turns and waits for the child's end.
  void Finish() { End(false); }
  // Gives the child one more turn and kills it `after` that (SIGKILL),
  // whatever it is doing then.
  void KillDuringTurn(std::chrono::microseconds after) {
    if (child_ > 0 && ::write(turn_, "t", 1) == 1) std::this_thread::sleep_for(after);
    End(true);
  }

 private:
  void End(bool kill) {
    if (child_ <= 0) return;
    if (kill) ::kill(child_, SIGKILL);
    ::close(turn_);
    int status = 0;
    ::waitpid(child_, &status, 0);
    ::close(answer_);
    child_ = 0;
  }
  bool Answer() {
    char ok = 0;
    return ::read(answer_, &ok, 1) == 1 && ok == '1';
  }

  pid_t child_ = -1;
  int turn_ = -1;
  int answer_ = -1;
  bool opened_ = false;
};

// Whether some process holds a lock on byte `at` of the file at `path`, as
// another process sees it (a process's own locks never stand in its way).
inline bool LockSeenFromAnotherProcess(const std::string& path, off_t at) {
  TurnsInChild look([] { return true; },
                    [&path, at](int) {
                      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                      struct flock lock {};
                      lock.l_type = F_WRLCK;
                      lock.l_whence = SEEK_SET;
                      lock.l_start = at;
                      lock.l_len = 1;
                      return fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
                    },
                    [] {});
  return look.opened() && look.Turn();
}

}  // namespace korva_test
