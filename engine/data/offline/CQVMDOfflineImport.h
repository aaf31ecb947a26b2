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
// merged and checked from there and installed into the first. Only names
// whose P passes the package-name rule ([a-z0-9_]{1,64}) are handled.
//
// Everything the import writes first goes into a fresh folder of its own
// inside the first folder (".import-XXXXXX", mode 0700, removed when done;
// ones an earlier run left behind go at Init). Archives are checked whole
// before anything is written: entry names (no absolute name, "..",
// backslash, NUL, over 256 characters, or path leaving the target), entry
// kinds (files and folders; a Unix mode without file-type bits is a file),
// sizes (declared and written, 4 GiB an entry, 65536 entries, and in all no
// more than the data volume's free space less 64 MiB). Only when the whole
// archive has unpacked do the files the package may install leave that
// folder: its map package (the one entry named P + ".dat_svc", into the
// first folder, where the package scan checks it) and its search data (the
// files beside the first one whose name holds ".poi" or ".p"). Search data
// that came with a map package wait apart (CVHeldSearch, in F1 + P +
// ".held/", under the MD5 of the whole package file) and go into F1 +
// "search/" + P + "/", which becomes the record's unpack folder, only when
// the scan installs a file of that very content (the digest taken over the
// file it checked and moves into place); the record takes the archive's
// changes then too. A package the scan refuses drops them, so the installed
// city's search data and record stay as they were (one refused before its
// copy, which cannot be a package and is read no further, drops every hold
// of its name unless another file of the name waits); a package installed
// drops every hold of its name, and each scan drops the holds of names of
// which no package file waits any more. The holds' lock is waited for
// 5 s at most in a whole scan (with the follow-up of a notify scan).
// Search data without a map package (a search package) go in at once.
// Every other entry is dropped; a failed archive touches nothing outside.
//
// A package file is opened once, without blocking, and only when it is a
// plain file (a link in its place is refused, never followed). Its head is
// read through that descriptor first, so a file that cannot be a package
// costs a few bytes; then exactly the size seen at the open is copied by
// one read of that descriptor into such a folder (a patch: copied, then
// merged with the installed package), its head and digest are read from
// that private copy, and the copy is moved over F1 + P + ".dat" in one
// step, so that the installed file shares nothing with the user's; the
// head's city must be the directory city whose package name is P (and the
// record's city). The record says installed only after the move. The user's
// file is removed after a successful install; on failure (a patch that does
// not fit its package included) it stays unless the delete flag is set,
// and the record is marked failed.
//
// Only what the file holds is a verdict on it, and only once it holds
// still. A package the import cannot take in now is put off, not failed:
// too little room on the data volume for its copy (and, for a patch, the
// merged package), a copy or merged package that cannot be written, a file
// that changed while the import read it (its identity at the open and when
// the import is done with it differ: it was appended to, ended before the
// size seen, or went on past it), a file that fails its check but whose
// last change (modification or status change time, one ahead of the clock
// left out) is younger than the settle time (about 2 s: a writer may be at
// work still), a name in a work folder taken by someone else, the holds'
// lock held elsewhere, or a copy stopped by the import's teardown. A
// package put off keeps its file whatever the delete flag, its record, the
// installed package and any search data held for it stay as they were, a
// line on standard output (the engine's printed log) says why, and the
// next scan tries again; a notify scan counts it among the files found but
// not installed. A file that passes its check and did not change while it
// was read installs at once, however new; one that fails and is older than
// the settle time is refused, and only a patch that does not fit its
// package fails its merge.
//
// The first folder and, inside it, the second are folders of the engine's
// own: each scan, unpack and start-up clean-up opens them once without
// following a link at their own names (the configured path above them is
// followed) and works relative to those descriptors. A link found there is
// refused with a line on standard output (once, until that folder opens
// again), and nothing is read, written or removed through it.
//
// A refused file left in place (no delete flag) is remembered, in memory,
// by its whole identity as opened: the scans that follow neither open nor
// count it while its name holds that very file (one with the delete flag
// removes it, unread), so that a refusal is reported once; a file put at
// its name since is looked at anew. A file put off is looked at, and
// counted, by every scan.
//
// Messages (engine message 65289, wParam / lParam): 101 / files found and
// 102 / installed so far (scans with notify), 6 / installed in the scan (end
// of a scan with notify), 0 / city id (a record changed). A request of
// OnUsrcityImport is served by one round of the unzip thread: its archives,
// each followed by a first-folder scan without notify, then one scan, so
// that a request with notify ends with one 6.
//
// Threads: OnUsrcityImport on any thread (it only queues and wakes the unzip
// thread); the scans run on the unzip thread. Locks, in order: the import
// mutex (one scan at a time), then the directory lock, then the user-record
// lock, each taken around one access; the frame mutex is taken alone. The
// queue mutex guards the queue and the thread start. The network part is
// called with no lock held. Destruction stops and joins the thread: it
// checks the run flag between archives, between the chunks of every long
// read (a package's copy, an archive's package digest, an archive's
// entries, a patch's merge blocks) and while it waits for the holds' lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/system/CVEvent.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVThread.h"

namespace _korva_vi {

class CQVDEDataCfg;
class CVExtractGuard;
struct CVFileIdentity;
class CQVDCDirectoryRecord;
class CQVDCUserdatRecord;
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
    kLogPutOff = 5,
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
  // What preparing a package file for its check came to.
  enum class EPrepared { kReady, kPutOff, kRefused };
  struct Prepared {
    EPrepared verdict = EPrepared::kRefused;
    int fd = -1;      // kReady: the staged package, read-write; the caller closes it
    std::string why;  // kPutOff: for the log
  };
  // Brings P + ".dat_svc" of the open folder `folder` into the work folder
  // `work` as P + ".dat", a private copy for its check: the user's file is
  // opened once, without blocking or following a link, its head read, and
  // exactly the size seen at the open copied through that descriptor; a
  // whole package is copied, a patch copied beside it (P + ".dat_seg") and
  // merged from there with the installed package of `first` (the first
  // folder). The file in `folder` is left as it is. Short of room on the
  // volume of `first` (the size of the copy, for a patch also the installed
  // package and the patch again for the merged package) nothing is copied
  // and the package is put off. With `digest`, the MD5 of what was read
  // (the package, or the patch) goes there, a patch's also when it does not
  // merge; a file refused before its copy (too large, no package head, a
  // patch with no installed package) is read no further and leaves it
  // empty. A copy stops between two chunks once the import is torn down
  // (the package is put off). The identity of the user's file opened goes
  // to `seen` (left as it was when none was opened), so that only that
  // file is ever removed, and its identity when this is done with it to
  // `left`: when the two differ the file changed while it was read. A
  // merged package that could not be written puts the package off; only a
  // patch that does not fit the installed package is refused.
  Prepared OnUsrcityMapMerge(const CVString& name, CVExtractGuard& folder, CVExtractGuard& first,
                             CVExtractGuard& work, std::string* digest,
                             CVFileIdentity* seen = nullptr, CVFileIdentity* left = nullptr);

  // A queued archive: its folder and file name.
  struct Archive {
    CVString folder;
    CVString name;
  };
  // Unpacks each archive into a folder of the import's own and installs
  // what its package may install; the number unpacked.
  int OfflineUnZip(const std::vector<Archive>& archives, int deleteFailed);
  // Checks every entry, then extracts them below `target`; the paths written
  // go to `extracted`. 1 or 0.
  int UnZipExtract(const CVString& archive, const CVString& target,
                   std::vector<std::string>& extracted);

  // Room kept free on the data volume by what an archive unpacks.
  static constexpr std::uint64_t kRoomMargin = 64ull << 20;
  // The free bytes of the volume that holds a folder.
  using RoomProbe = std::uint64_t (*)(const std::string& folder);
  // Replaces the volume's own answer (null: back to it); for tests, which
  // cannot fill a disk.
  void SetRoomProbe(RoomProbe probe);
  // How long a file that fails its check must have held still before it is
  // refused.
  static constexpr std::chrono::milliseconds kSettleTime{2000};
  // Replaces the settle time; for tests (0: every file is judged at once).
  void SetSettleTime(std::chrono::milliseconds settle);
  // Now, in nanoseconds since the epoch, as CLOCK_REALTIME (the clock file
  // times are kept in) counts.
  using WallClock = std::int64_t (*)();
  // Replaces that clock (null: back to it); for tests, which step it to
  // age a file.
  void SetClock(WallClock clock);
  // Marks the record of package `name` as failed (state 5, progress reset)
  // and posts message 0. An installed city (state 4 with its package in
  // place) keeps its record: a refused copy changes nothing the user had.
  void CheckDataFail(const CVString& name, int part);
  // Statistics event: no log-statistics component exists in this system,
  // so this does nothing.
  void AddLog(int code, int cityId);

  int GetQueuedCount();

 private:
  static unsigned int OfflineUnZipThread(void* self);
  void RunThread();
  void Post(unsigned wParam, int lParam);
  // Whether the record's city is installed: state 4 and F1 + P + ".dat"
  // present. Called with the user-record lock held.
  bool Installed(const CQVDCUserdatRecord& record) const;
  // Opens the first folder as `first` and `folder` (the first or the
  // second) as `in`, never through a link at their own names; false, with
  // a line in the log, when either cannot be opened so.
  bool OpenFolders(const CVString& folder, CVExtractGuard& first, CVExtractGuard& in);
  // Its two halves: the first folder alone, and `folder` as `in`, reached
  // from the open first folder `first` when it lies inside it.
  bool OpenFirst(CVExtractGuard& first);
  bool OpenIn(CVExtractGuard& first, const CVString& folder, CVExtractGuard& in);
  // One scan with its follow-up; every wait for the holds' lock in it
  // takes from `patience`.
  int OnUsrcityImportDat(int notify, int deleteFailed, const CVHeldSearch::Patience& patience);
  // How long a scan, or an archive let out, waits for the holds' lock in
  // all: kMilliseconds, and no more once the import is torn down.
  CVHeldSearch::Patience LockPatience();
  // Whether the import still runs: what every long read (a copy, a digest,
  // an archive's entry) asks between chunks, so that teardown never waits
  // for a whole file.
  std::function<bool()> Going() const;
  // Tells in the log why the folder `path` is left alone (once, until it
  // opens again); false.
  bool Refuse(const std::string& path);
  // `path` opened: a later refusal is told again. True.
  bool Opened(const std::string& path);
  // Drops the search data held for packages of which no file waits in
  // either folder any more.
  void DropUnclaimedSearch(CVExtractGuard& first, const CVHeldSearch::Patience& patience);
  // Drops everything held for `package` when no file of its name waits in
  // either folder but `refused`, the user's file refused before its copy.
  void DropHoldsOfRefused(CVExtractGuard& first, const std::string& package,
                          const CVFileIdentity& refused, const CVHeldSearch::Patience& patience);
  // A file refused before and left in `in` (the second folder when
  // `second`) is neither opened nor counted again while its name holds that
  // very file (with the delete flag it goes now, unread); a refusal whose
  // file went or was replaced (any part of its identity changed) is
  // forgotten. Called with the import mutex held.
  void RecallRefusals(CVExtractGuard& in, bool second, int deleteFailed);
  // Installs P + ".dat_svc" of `in` (the open `folder`); -1 ends the scan
  // (records not saved).
  int InstallOne(CVExtractGuard& first, CVExtractGuard& in, const CVString& name, int notify,
                 int deleteFailed, int& installed, const CVHeldSearch::Patience& patience);
  // Logs why package `name` (of city `city`, 0 when unknown) is put off.
  void PutOff(const CVString& name, int city, const std::string& why);
  // Whether the file of identity `file` last changed less than the settle
  // time ago: a writer may not be done with it.
  bool Settling(const CVFileIdentity& file) const;
  // Checks every entry of the archive `name` in the open folder `from`
  // (never through a link at `name`), then extracts them below the root of
  // `root`, which must fit in the free room of `volume`'s volume; the
  // paths written go to `extracted`, relative to that root. `putOff` is set
  // when the archive failed for want of room, a write that failed or a name
  // taken in `root`, not for what it holds. The identity of the file opened
  // goes to `opened` when given.
  int Unpack(CVExtractGuard& from, const std::string& name, CVExtractGuard& root,
             const std::string& volume, std::vector<std::string>& extracted, bool& putOff,
             CVFileIdentity* opened = nullptr);
  // Moves what package `package` may install out of an unpacked archive's
  // files (below the root of `work`). With a map package, `held` is set: the
  // package goes to the first folder and its search data are held for its
  // check. Without one, the search data go in at once and `searchFolder`
  // receives where (else stays empty). False when the archive holds two map
  // packages or a move fails.
  // `first` is the open first folder; `putOff` is set when the holds' lock
  // could not be had.
  bool InstallUnpacked(const CVString& package, CVExtractGuard& first, CVExtractGuard& work,
                       const std::vector<std::string>& extracted, bool& held,
                       std::string& searchFolder, bool& putOff);

  // Fixed by Init.
  IVQVMDOfflineMissions* m_pNet = nullptr;
  CVString m_firstFolder;
  CQVDEDataCfg* m_pDataCfg = nullptr;
  CVString m_secondFolder;
  CQVMDFrame* m_pFrame = nullptr;  // guarded by *m_pFrameLock
  CVMutex* m_pFrameLock = nullptr;

  RoomProbe m_roomProbe = nullptr;  // set by the constructor
  CVMutex m_importLock;             // one scan at a time
  // Package files a scan refused and left in place, by folder (true: the
  // second) and name, with the identity of the file as opened; guarded by
  // m_importLock. The refusal is remembered rather than the file removed:
  // without the delete flag the file is the caller's to keep (the SDK's copy
  // of a package it extracted included). Kept in memory only: after a
  // restart a refused file is looked at, and reported, once more.
  std::map<std::pair<bool, std::string>, CVFileIdentity> m_refusedFiles;
  CVThread m_thread;
  std::atomic<int> m_run{1};
  CVMutex m_queueLock;
  std::vector<Archive> m_queue;  // guarded by m_queueLock
  bool m_threadStarted = false;  // guarded by m_queueLock
  CVEvent m_event;
  std::atomic<int> m_notify{0};
  std::atomic<int> m_delete{0};
  CVMutex m_foldersToldLock;
  std::set<std::string> m_foldersTold;  // folders refused and told; guarded by m_foldersToldLock
  // The settle time and the clock (set by the constructor), which tests may
  // set while the unzip thread scans.
  std::atomic<std::chrono::milliseconds> m_settle{kSettleTime};
  std::atomic<WallClock> m_clock{nullptr};
};

}  // namespace _korva_vi
