// CQVMDOfflineImport: installs offline city packages that reached the
// offline folders by other means than the engine's own downloads. Files
// named P + ".dat_svc" (a whole package, or a patch against the installed
// one when its first byte is '*') and archives named P + ".zip_svc" are
// looked for in the first folder (the offline directory, where the records
// file and installed packages live) and in a second folder; archives are
// unpacked on a thread of the import's own, patches merged, every package's
// head and digest checked; the city's user record is made or updated and
// the package moved into place as F1 + P + ".dat".
//
// The two folders are kept apart: a queued archive carries its folder and is
// unpacked from there; a package or patch listed in the second folder is
// merged and checked where it lies and installed into the first. Only names
// whose P passes the package-name rule ([a-z0-9_]{1,64}) are handled.
// Archives are checked whole before anything is written: entry names (no
// absolute name, "..", backslash, NUL, over 256 characters, or path leaving
// the target), entry kinds (files and folders only), sizes (declared and
// written, 4 GiB an entry, 8 GiB and 65536 entries an archive). Installs
// replace F1 + P + ".dat" in one step (the installed package stays as it
// was when that fails); files are deleted on failure only with the delete
// flag.
//
// Messages (engine message 65289, wParam / lParam): 101 / files found and
// 102 / installed so far (scans with notify), 6 / installed in the scan (end
// of a scan with notify), 0 / city id (a record changed).
//
// Threads: OnUsrcityImport on any thread (it only queues and wakes the unzip
// thread); the scans run on the unzip thread. Locks, in order: the import
// mutex (one scan at a time), then the directory lock, then the user-record
// lock, each taken around one access; the frame mutex is taken alone. The
// queue mutex guards the queue and the thread start. The network part is
// called with no lock held. Destruction stops and joins the thread (it
// checks the run flag between archives).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/system/CVEvent.h"
#include "engine/system/CVThread.h"

namespace _korva_vi {

class CQVDEDataCfg;
class CQVDCDirectoryRecord;
class CQVMDFrame;

// What the import needs of the offline downloader: dropping the download
// missions of a city it installs.
class IVQVMDOfflineMissions {
 public:
  virtual ~IVQVMDOfflineMissions() = default;
  virtual int RemoveMission(const CQVDCDirectoryRecord& city) = 0;
};

class CQVMDOfflineImport {
 public:
  static constexpr unsigned kMessage = 65289;
  enum EMessage : unsigned {
    kRecordChanged = 0,
    kScanDone = 6,
    kFilesFound = 101,
    kInstalled = 102,
  };
  // Which part of a record a failure resets.
  enum EPart : int { kMapPart = 0, kSearchPart = 1 };
  // Codes of AddLog.
  enum ELog : int {
    kLogArchiveInstalled = 0,
    kLogInstalled = 1,
    kLogUnpackFailed = 2,
    kLogPrepareFailed = 3,
    kLogDigestMismatch = 4,
  };

  CQVMDOfflineImport();
  ~CQVMDOfflineImport();
  CQVMDOfflineImport(const CQVMDOfflineImport&) = delete;
  CQVMDOfflineImport& operator=(const CQVMDOfflineImport&) = delete;

  // Folders end in a separator. 0 for an empty folder or a null owner. The
  // owner, network part, frame and frame mutex are borrowed.
  int Init(const CVString& firstFolder, const CVString& secondFolder, CQVDEDataCfg* cfg,
           IVQVMDOfflineMissions* net, CQVMDFrame* frame, CVMutex* frameLock);

  // Keeps the flags, queues the archives of both folders, starts the unzip
  // thread when it does not run and wakes it; 1.
  int OnUsrcityImport(int notify, int deleteFailed);
  // Queues (or with `queue` 0 unpacks at once) the archives of one folder
  // whose record carries no import mark; 0.
  int OnUsrcityImportZip(int fromSecond, int deleteFailed, int queue);
  // One scan for package files (the second folder with notify, else the
  // first); the number installed.
  int OnUsrcityImportDat(int notify, int deleteFailed);
  // Readies `folder` + P + ".dat_svc" for its check, merging a patch with the
  // installed package; 1 when it is ready.
  int OnUsrcityMapMerge(const CVString& name, const CVString& folder);

  // A queued archive: its folder and file name.
  struct Archive {
    CVString folder;
    CVString name;
  };
  // Unpacks each archive into the folder above the package folders; the
  // number unpacked.
  int OfflineUnZip(const std::vector<Archive>& archives, int deleteFailed);
  // Checks every entry, then extracts them below `target`; the paths written
  // go to `extracted`. 1 or 0.
  int UnZipExtract(const CVString& archive, const CVString& target,
                   std::vector<std::string>& extracted);
  // Marks the record of package `name` as failed (state 5, progress reset)
  // and posts message 0.
  void CheckDataFail(const CVString& name, int part);
  // Statistics event: no log-statistics component exists in this system,
  // so this does nothing.
  void AddLog(int code, int cityId);

  int GetQueuedCount();

 private:
  static unsigned int OfflineUnZipThread(void* self);
  void RunThread();
  void Post(unsigned wParam, int lParam);
  // Installs `folder` + P + ".dat_svc"; -1 ends the scan (records not saved).
  int InstallOne(const CVString& folder, const CVString& name, int notify, int deleteFailed,
                 int& installed);

  // Fixed by Init.
  IVQVMDOfflineMissions* m_pNet = nullptr;
  CVString m_firstFolder;
  CQVDEDataCfg* m_pDataCfg = nullptr;
  CVString m_secondFolder;
  CQVMDFrame* m_pFrame = nullptr;  // guarded by *m_pFrameLock
  CVMutex* m_pFrameLock = nullptr;

  CVMutex m_importLock;  // one scan at a time
  CVThread m_thread;
  std::atomic<int> m_run{1};
  CVMutex m_queueLock;
  std::vector<Archive> m_queue;  // guarded by m_queueLock
  bool m_threadStarted = false;  // guarded by m_queueLock
  CVEvent m_event;
  std::atomic<int> m_notify{0};
  std::atomic<int> m_delete{0};
};

}  // namespace _korva_vi
