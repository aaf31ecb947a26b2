// A keychain's lock held by another process, for tests of what a call does
// while someone else holds the store (the platform's and the engine's).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace korva::keychain_test {

// Takes the exclusive lock of the store `file` in a child process, which keeps
// it for `hold` or until this object goes, whichever comes first.
class LockHeldElsewhere {
 public:
  LockHeldElsewhere(const std::filesystem::path& file, std::chrono::seconds hold) {
    const std::string lock = file.string() + ".lock";
    int ready[2];
    if (::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only async-signal-safe calls: the parent has threads.
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
      if (::write(ready[1], &held, 1) == 1) ::sleep(static_cast<unsigned>(hold.count()));
      ::_exit(0);
    }
    ::close(ready[1]);
    char held = '0';
    held_ = child_ > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
    ::close(ready[0]);
  }
  ~LockHeldElsewhere() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

}  // namespace korva::keychain_test
