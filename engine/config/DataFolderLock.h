// The data folder's lock: one process at a time changes what is in the
// offline directory ("vmp/": the records file, the packages an install puts
// in place). Whoever changes it holds a Guard, the one way in: the
// records' writers, an install across its run, the import's start while it
// finishes what an earlier run left.
//
// A Guard takes, in the lock order (engine/base/lock_ranks.h), this
// process's writers' mutex (rank 30, waited for) and then the data folder
// (rank 40): `flock` on "DVUserdat.lock" in the offline directory, waited
// for at most Wait(). Within a process the folder nests: a guard made
// while this thread holds one counts up and takes nothing again, so a
// change made inside an install's guard takes no second turn.
//
// The lock file is checked once it is locked: the name must still hold
// the very file locked, else it is taken again. A lock file can still be
// removed while held (a clean-up of "*.lock" files), and another process
// then locks a new one; so a holder also marks the offline directory
// itself (a shared open-file-description lock of one byte far from byte
// 0, which no clean-up removes) and goes on only when no other writer's
// mark is there. Only that exact lock counts as a writer's: another
// program's lock on the folder (a classic POSIX lock, a lock of byte 0, a
// lock of the whole folder) is named in a line, with the holder's pid and
// program where the kernel tells, and never waited for. Where the folder
// cannot show the marks (its file system refuses such locks, EINVAL; or
// another program's lock covers the marks' byte), that is said once, and
// the writers also take turns on "DVUserdat.writers/turn" in the offline
// directory: a folder of the engine's own that no clean-up of "*.lock"
// files reaches. Only a plain file of this user serves: a folder, a link
// or a pipe at its name, or one this user cannot write, is named in Why();
// a read-only data folder is said to be read-only; another process is
// blamed only after a real wait, and the holder of the lock file named
// where the kernel tells (/proc/locks).
//
// The data folder is the user's own: the offline directory and the folder
// of turns are made 0700 and the lock files 0600; one of this user that is
// open to others is tightened, with a line, at the next take (and by
// MakePrivate at the engine's start).
//
// Threads: any; the state of the folder's hold is guarded by the writers'
// mutex, which every guard holds while it lives. What stops a take is
// printed by the holder, from Why(); the lines here say what the lock
// found and did on its own (a folder tightened, another program's lock,
// the turns), each once a lock.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

class DataFolderLock {
 public:
  // `writers`: this process's writers' mutex (rank 30), made by its owner,
  // which every guard takes first. `directory` answers the offline
  // directory as the records name it (see VCfgFolderOf), at each take.
  DataFolderLock(CVMutex& writers, std::function<CVString()> directory);
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  // The writers' turn, then the data folder, waiting at most `wait` for
  // another process (0: a look, no wait). The writers' mutex is held
  // while the guard lives, the folder only when Held(); else Why() says
  // why (for the holder's line).
  class Guard {
   public:
    explicit Guard(DataFolderLock& folder, std::chrono::milliseconds wait = Wait());
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool Held() const { return m_held; }
    const std::string& Why() const { return m_why; }

   private:
    DataFolderLock& m_folder;
    CVMutexGuard m_writers;
    std::string m_why;
    bool m_held = false;
  };

  // Makes the offline directory `directory` (as the records name it, see
  // VCfgFolderOf) private to this user: made 0700 when missing (its
  // parents as CVFile::CreateDirectory makes them), tightened to 0700 with
  // a line when it is this user's and open to others. A link at its name
  // is left alone (whoever opens the folder refuses it), and so is a
  // folder the records share with other files (a `directory` that stops
  // inside a name).
  static void MakePrivate(const CVString& directory);

  // The byte of the offline directory a writer marks (see above).
  static constexpr long kMarkByte = 0x4B6F7276;

  // How long a guard waits for another process to let the folder go.
  static std::chrono::milliseconds Wait();
  // For tests (0: back to the default of 10 s).
  static void SetWaitForTesting(std::chrono::milliseconds wait);

 private:
  bool Take(std::string& why, std::chrono::milliseconds wait);
  void LetGo();

  // Fixed at construction.
  CVMutex& m_writers;
  const std::function<CVString()> m_directory;
  // The lock file's descriptor, the offline directory's (its mark), the
  // turn's (where the folder shows no mark; else -1) and how deep the
  // folder is held; guarded by m_writers.
  int m_lockFd = -1;
  int m_markFd = -1;
  int m_turnFd = -1;
  int m_depth = 0;
  // The lines this lock said that are said once; guarded by m_writers.
  std::set<std::string> m_said;
};

}  // namespace _korva_vi
