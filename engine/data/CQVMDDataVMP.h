// CQVMDDataVMP: the vector map's offline store, the offline city packages
// behind the memory cache. This part holds the package frame under its
// frame mutex and answers the dataset's two lookups; the version and asset
// downloads and the routing of offline-city actions are not part of this
// build yet.
//
// Choosing the package: city packages serve levels above 10, the
// country-wide package levels 10 and below. A lookup first asks the package
// already open (when it is of the wanted class), then each package the user
// records list for the rectangle, in their order, switching the frame's
// package as needed.
//
// Threads: IsExisted and Query come from the map controller's data thread;
// Init and Release from the thread that owns the dataset. The frame mutex
// (recursive) guards the frame; whoever deletes or replaces a package
// releases the frame under it first (GetFrameLock, GetFrame). IsExisted
// never waits: it only try-locks the records' mutex and the frame mutex, and
// a lock it cannot take counts as a miss. Query waits for both. The records'
// mutex is never held while the frame mutex is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/data/CQVMDFrame.h"
#include "engine/model/CQVDBEntiy.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;

// Set once a downloaded offline city is known; never cleared.
extern std::atomic<int> g_bHasOffPackage;

// Reports the offline-package flag and the tile counters (tiles taken from
// the offline packages, parsed from replies, taken from the temporary store)
// and then sets the three counters to 0; 1. Any thread.
int CQVMTStatistics_info_log(int& hasOfflinePackage, std::uint32_t& offlineRequests,
                             std::uint32_t& onlineRequests, std::uint32_t& cacheRequests);

class CQVMDDataVMP {
 public:
  // Levels at or below this are served by the country-wide package.
  static constexpr int kCountryLevel = 10;

  CQVMDDataVMP();
  ~CQVMDDataVMP();
  CQVMDDataVMP(const CQVMDDataVMP&) = delete;
  CQVMDDataVMP& operator=(const CQVMDDataVMP&) = delete;

  // The offline directory (created when missing), a second data directory,
  // the configuration owner and the shared work buffer (borrowed) and the
  // index cache's size. 0 when the offline directory is empty or a pointer
  // null, or when the frame refuses (everything released then). The second
  // directory (the previous temporary-store folder) may be empty.
  int Init(const CVString& offlineDir, const CVString& secondDir, CQVDEDataCfg* cfg,
           CQVDBBuffer* buffer, int cacheSize);
  // Forgets directories, owner and buffer and releases the frame (under the
  // frame mutex).
  void Release();

  // 1 when an offline package holds a non-empty tile whose bound is `rect`
  // at `level`. `version` is left alone. 0 at once for a null rect, a
  // describe value of 0, or when a lock is taken by another thread.
  int IsExisted(std::uint16_t level, const CVRect* rect, int* version, int describe);
  // That tile decoded (presence 1 and no layers for an empty tile), owned by
  // the caller; none for a null rect, a describe value of 0 or a miss.
  std::unique_ptr<CQVDBEntiy> Query(std::uint16_t level, const CVRect* rect, int describe);

  CVMutex& GetFrameLock() { return m_frameLock; }
  // Only under GetFrameLock.
  CQVMDFrame& GetFrame() { return m_frame; }

  static int PackageClass(std::uint16_t level) {
    return level > kCountryLevel ? QVMD_PACKAGE_CITY : QVMD_PACKAGE_COUNTRY;
  }

 private:
  // Fixed between Init and Release.
  CVString m_strOfflineDir;
  CVString m_strSecondDir;
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed
  CQVDBBuffer* m_pBuffer = nullptr;    // borrowed

  CVMutex m_frameLock;
  CQVMDFrame m_frame;  // guarded by m_frameLock
};

}  // namespace _korva_vi
