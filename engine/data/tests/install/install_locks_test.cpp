// The install's long work happens before it takes a lock others wait for:
// the staged package and search data reach the disk first, so that while
// the records, the data folder or the open package are locked its syncs
// write back only the step's own notes and the records, whatever the size
// of the package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "engine/base/lock_ranks.h"
#include "engine/data/tests/install/install_whole.h"
#include "tools/file-faults/file_faults.h"

namespace {

using namespace import_test;
namespace lock_ranks = _korva_vi::lock_ranks;

std::string PathOf(int fd) {
  char link[64], target[4096] = {};
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
  return std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The bytes written to each file and not synced yet, and those a sync
// wrote back while the syncing thread held a lock that the UI, the
// renderer or the downloader wait for (by the file's name then).
class WriteBacks {
 public:
  WriteBacks() {
    file_faults::plan().wrote = [this](int fd, long bytes) {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_unsynced[Key(fd)] += bytes;
    };
    file_faults::plan().synced = [this](int fd) {
      const bool locked = lock_ranks::Holds(lock_ranks::kRecords) ||
                          lock_ranks::Holds(lock_ranks::kDataFolder) ||
                          lock_ranks::Holds(lock_ranks::kFrame);
      const std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_unsynced.find(Key(fd));
      if (it == m_unsynced.end()) return;
      if (locked) m_underLocks[PathOf(fd)] += it->second;
      m_unsynced.erase(it);
    };
  }
  ~WriteBacks() {
    file_faults::plan().wrote = nullptr;
    file_faults::plan().synced = nullptr;
  }
  WriteBacks(const WriteBacks&) = delete;
  WriteBacks& operator=(const WriteBacks&) = delete;

  std::map<std::string, long> UnderLocks() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_underLocks;
  }

 private:
  static std::pair<dev_t, ino_t> Key(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return {st.st_dev, st.st_ino};
  }

  std::mutex m_mutex;
  std::map<std::pair<dev_t, ino_t>, long> m_unsynced;
  std::map<std::string, long> m_underLocks;
};

TEST_F(InstallWhole, NoStagedDataIsWrittenBackUnderALockOthersWaitFor) {
  if (!lock_ranks::Checked()) GTEST_SKIP() << "built without KORVA_LOCK_RANKS";
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.what);
    Start(route);
    std::map<std::string, long> underLocks;
    {
      WriteBacks writeBacks;
      Request();
      underLocks = writeBacks.UnderLocks();
    }
    EXPECT_TRUE(NamesNew(route));
    long total = 0;
    for (const auto& [path, bytes] : underLocks) {
      total += bytes;
      const std::string name = path.substr(path.rfind('/') + 1);
      EXPECT_TRUE(path.find("/search") == std::string::npos &&
                  name.rfind(std::string(kName) + ".", 0) != 0)
          << path << ": " << bytes << " bytes of what the install stages written back under a lock";
    }
    // The step's notes and the records file: a few records' worth.
    EXPECT_LT(total, 16 * 1024) << "written back under a lock";
  }
}

}  // namespace
