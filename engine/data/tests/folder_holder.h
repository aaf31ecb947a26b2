// Another program on the data folder, for the tests: a child process
// that holds the folder as a writer does, until told to let go.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "engine/config/DataFolderLock.h"

namespace data_test {

// Another process holding the data folder of the offline directory
// `offlineDir` as a writer holds it (see DataFolderLock): the
// lock file locked, and the writers' mark set on the directory itself;
// until told to let go, or until this process ends. It reads and writes
// nothing else. The child makes only system calls, so it may be forked
// from a process with other threads.
class FolderHolder {
 public:
  explicit FolderHolder(const std::string& offlineDir) {
    const std::string lockFile = offlineDir + "DVUserdat.lock";
    int ready[2], letGo[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(letGo, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    m_child = ::fork();
    if (m_child == 0) {
      ::close(ready[0]);
      ::close(letGo[1]);
      const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      const int folder = ::open(offlineDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct flock mark {};
      mark.l_type = F_RDLCK;
      mark.l_whence = SEEK_SET;
      mark.l_start = _korva_vi::DataFolderLock::kMarkByte;
      mark.l_len = 1;
      const bool held = fd >= 0 && folder >= 0 && ::flock(fd, LOCK_EX) == 0 &&
                        ::fcntl(folder, F_OFD_SETLK, &mark) == 0;
      const char answer = held ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
      char byte = 0;
      // Told to let go, or this process ended.
      while (::read(letGo[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(letGo[0]);
    m_letGo = letGo[1];
    char answer = 0;
    m_held = m_child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~FolderHolder() { LetGo(); }
  FolderHolder(const FolderHolder&) = delete;
  FolderHolder& operator=(const FolderHolder&) = delete;

  bool Held() const { return m_held; }
  // Tells it to let go and waits (20 s at most) until it has.
  void LetGo() {
    if (m_letGo >= 0) ::close(m_letGo);
    m_letGo = -1;
    if (m_child <= 0) return;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(m_child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the holder did not let go within 20 s";
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_child = -1;
  }

 private:
  pid_t m_child = -1;
  int m_letGo = -1;
  bool m_held = false;
};

}  // namespace data_test
