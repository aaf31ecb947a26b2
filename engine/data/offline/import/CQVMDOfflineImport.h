// CQVMDOfflineImport: installs offline city packages that reached the
// offline folders by other means than the engine's own scans: files named
// P + ".dat_svc" (a whole package, or a patch against the installed one when
// its first byte is '*') and archives named P + ".zip_svc", in the first
// folder (the offline directory, where the records file and installed
// packages live) and in a second folder. Only names whose P passes the
// package-name rule ([a-z0-9_]{1,64}) are handled.
//
// The import has the shape of its rules; each part has a file of its own:
//
//   CQVMDOfflineImport.cpp  requests: each call of OnUsrcityImport is a
//                           request of its own (import_request.h) with its
//                           flags, its archives, its tally and one end,
//                           served whole by the unzip thread in the order
//                           they came; the wait for files that settle.
//   import_verdict.*        the one verdict on a file, whatever brought it:
//                           install, put off (why, when to look again) or
//                           refuse (why).
//   package_route.cpp       a package file: looked at (opened, copied or
//                           merged, its head, digest and city checked),
//                           judged, and the verdict carried out.
//   archive_route.cpp       an archive: looked at (opened, checked whole,
//                           unpacked into a work folder), judged, and its
//                           map package checked and installed from there.
//   import_install.*        the one install step: the package, its search
//                           files and its record in place together or not
//                           at all; finished or undone at the next Init.
//   import_records.cpp      the user records: a package's record as
//                           installed, saved or put back; a failure marked.
//   import_holds.cpp        search data held for their package, and the
//                           refusals remembered.
//   import_folders.*        the two folders, reached by descriptor, and the
//                           files opened in them.
//   package_head.*          the package head as checked.
//
// A request: its archives (each unpacked into a work folder of its own,
// its map package checked and installed from there, its search data taken
// in with it), then with notify the package files of the second folder,
// then those of the first, then the files it put off only because they were
// fresh, once it has watched them hold still; then, with notify, its end
// (message 6). Everything it was asked about (its archives and the package
// files of the folder it scans: the second with notify, else the first) is
// counted: 101 says how many it found, 102 and 6 how many of them it
// installed. One request's delete flag applies to the files that request
// judges and to the refusals it recalls (files an earlier request refused,
// still at their names unchanged); the mark of every archive it took is cleared at its end
// (teardown included), so a later archive of that city is taken by the
// next request. A request that cannot start (no Init, or one that answered
// 0) ends at once, with a line why (and 6 with 0 when it has notify).
//
// An archive never places a file at a name a download or a person also
// uses: a package waiting at P + ".dat_svc" is judged on its own by the
// scan. The archive goes only after its verdict: once what it holds is
// installed and told, or when it is refused under the delete flag (its
// failure told after that); put off, it stays whole.
//
// Whatever a verdict installs is staged, put in place and saved in one
// step (import_install.h); only then is it told, and only then does the
// person's file or archive go. Records that cannot be saved put that file
// off, and the request goes on with the next.
//
// A city whose download is under way (its record below 100 percent,
// waiting, requesting or paused: QVDCIsDownloadUnderWay) keeps its record:
// its package files and archives are put off, with the reason printed. A
// download that failed holds nothing back.
//
// Messages (engine message 65289, wParam / lParam): 101 / found, 102 /
// installed so far (requests with notify), 6 / installed (the end of a
// request with notify), 0 / city id (a record changed). The data of a 6 is
// the request's id as the caller gave it (an integer in the pointer's
// place, never a pointer; null for a request without one), so that a
// caller matches each end to its own request: listeners that read no id
// see the message as it always was.
//
// Everything the import writes first goes into a fresh folder of its own
// inside the first folder (".import-XXXXXX.own-INODE", mode 0700, locked
// while in use, removed when done; ones an earlier run left behind, and no
// one holds, go at Init). A file is removed only while
// its name holds the very file the verdict was on (its whole identity).
// docs/engine-data.md says more of each rule; docs/security.md of the files.
//
// Threads: OnUsrcityImport on any thread (it only queues and wakes the
// unzip thread); requests are served on the unzip thread, direct scans and
// unpackings on their caller's, one at a time (the import mutex). Its locks
// keep the one order of docs/engine-data.md ("Lock order"), which the test
// build checks. The queue mutex guards the queue and the thread start. The
// network part is called with no lock held. Destruction stops and joins the
// thread: every long read, the holds' lock and the wait for a settling file
// look at the run flag, so teardown never waits for a whole file; nothing is
// posted once it has begun.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/data/offline/import/import_folders.h"
#include "engine/data/offline/import/import_install.h"
#include "engine/data/offline/import/import_request.h"
#include "engine/data/offline/import/import_verdict.h"
#include "engine/system/CVEvent.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVThread.h"

namespace _korva_vi {

class CQVDEDataCfg;
class CQVDCDirectoryRecord;
class CQVDCUserdatRecord;
class CQVDCUserdatList;
class CQVMDFrame;
class CVUnpackFolder;

namespace offline_import {
struct PackageHead;
}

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

  // Queues a request with these flags, taking the archives queued for the
  // next request and those of both folders not taken yet; starts the unzip
  // thread when it does not run and wakes it; 1. `request` is the caller's
  // id of it, given back with its end (message 6). 0 once teardown has
  // begun: the request is not taken, and no end will come.
  int OnUsrcityImport(int notify, int deleteFailed, std::uint32_t request = 0);
  // Takes the archives of one folder not taken by a request yet (their
  // records get the import mark): queued for the next request, or with
  // `queue` 0 unpacked at once; 0.
  int OnUsrcityImportZip(int fromSecond, int deleteFailed, int queue);
  // Serves a request without archives on the calling thread: the package
  // files of the second folder with notify (then the first), else of the
  // first; the number of those it was asked about installed.
  int OnUsrcityImportDat(int notify, int deleteFailed);

  // A queued archive: its folder and file name.
  using Archive = offline_import::ArchiveName;
  // Serves a request of these archives alone on the calling thread: each
  // unpacked into a folder of the import's own and what its package may
  // install let out and installed; the number unpacked and judged (an
  // archive put off is not: it is unpacked again later).
  int OfflineUnZip(const std::vector<Archive>& archives, int deleteFailed);
  // Checks every entry, then extracts them below `target`; the paths written
  // go to `extracted`. 1 or 0.
  int UnZipExtract(const CVString& archive, const CVString& target,
                   std::vector<std::string>& extracted);

  // What bringing a package file in for its check came to: staged (`fd`,
  // the private copy, read-write, which the caller closes) while
  // `look.found` is kPasses; otherwise `look` says why not.
  struct Staged {
    int fd = -1;
    offline_import::ImportLook look;
  };
  // Brings P + ".dat_svc" of the open folder `folder` into the work folder
  // `work` as P + ".dat", a private copy for its check: the user's file is
  // opened once (import_folders.h), its head read, and exactly the size
  // seen at the open copied through that descriptor; a whole package is
  // copied, a patch copied beside it (P + ".dat_seg") and merged from there
  // with the installed package of `first`. The file in `folder` is left as
  // it is. With `digest`, the MD5 of what was read (the package, or the
  // patch) goes there; a file refused before its copy (too large, no
  // package head, a patch with no installed package) is read no further
  // and leaves it empty. `look.seen` and `look.left` are the file's
  // identity at the open and when this is done with it.
  Staged OnUsrcityMapMerge(const CVString& name, CVExtractGuard& folder, CVExtractGuard& first,
                           CVExtractGuard& work, std::string* digest);

  // Room kept free on the data volume by what an archive unpacks.
  static constexpr std::uint64_t kRoomMargin = 64ull << 20;
  // The free bytes of the volume that holds a folder.
  using RoomProbe = std::uint64_t (*)(const std::string& folder);
  // Replaces the volume's own answer (null: back to it); for tests, which
  // cannot fill a disk.
  void SetRoomProbe(RoomProbe probe);
  // How long a file that fails its check must have held still before it is
  // refused; a request waits for its files that settle at most this long.
  static constexpr std::chrono::milliseconds kSettleTime{2000};
  // Replaces the settle time; for tests (0: every file is judged at once).
  void SetSettleTime(std::chrono::milliseconds settle);
  using WallClock = offline_import::SettleRule::WallClock;
  // Replaces the wall clock file times are compared with (null: back to
  // it); for tests, which set it off the file times. File times only make a
  // file fresher: the import's own steady clock says when it held still.
  void SetClock(WallClock clock);
  // Marks the record of package `name` as failed (state 5, progress reset)
  // and posts message 0. An installed city (state 4 with its package in
  // place) keeps its record: a refused copy changes nothing the user had.
  // With `evenInstalled` an installed city's record is marked too: what is
  // in place is not what it names.
  void CheckDataFail(const CVString& name, int part, bool evenInstalled = false);
  // The city of package `package` was removed (its record, package and
  // search data): the work folders whose install of it waits go with it,
  // unfinished, each with a line.
  void OnCityRemoved(const CVString& package);
  // How many times in a row a kept install may fail to be finished before
  // its city is told failed.
  static constexpr int kFinishTries = 3;
  // Statistics event: no log-statistics component exists in this system,
  // so this does nothing.
  void AddLog(int code, int cityId);

  // Archives taken but not yet served.
  int GetQueuedCount();

 private:
  using Request = offline_import::ImportRequest;
  using ImportLook = offline_import::ImportLook;
  using ImportVerdict = offline_import::ImportVerdict;

  // ---- Requests (CQVMDOfflineImport.cpp) ----
  static unsigned int OfflineUnZipThread(void* self);
  void RunThread();
  // Serves `request` whole: its archives, its scans, its files that settle,
  // its end.
  void Serve(Request& request, bool scans);
  // Whether a request can start (Init kept its folders and owner); when not,
  // the request ends at once: a line why, and 6 with 0 when it has notify.
  bool CanStart(const Request& request);
  // The package files of `in` (the second folder when `second`) to look at:
  // neither refused before nor looked at by this request.
  std::vector<std::string> Listed(CVExtractGuard& in, bool second, Request& request);
  // Looks at `names` of `in`, in order.
  void Scan(CVExtractGuard& first, CVExtractGuard& in, bool second,
            const std::vector<std::string>& names, Request& request, bool counted);
  // Waits for each file the request put off because it was fresh until it
  // has held still, and looks at it again; one still changing is left to a
  // later request.
  void LookAgain(Request& request);
  // Whether `watched` (in `folder`, by `name`) held still until `due`;
  // false as soon as it changes or the import is torn down.
  bool HeldStillUntil(int folder, const std::string& name, const CVFileIdentity& watched,
                      std::chrono::steady_clock::time_point due);
  // The archives of one folder no request took yet, marked and taken.
  std::vector<Archive> TakeArchives(bool fromSecond);
  // The end of a request's archives: their marks cleared, free to be taken
  // again.
  void ReleaseArchives(const std::vector<Archive>& archives);
  // Posts a message, unless teardown has begun; `request` goes as its data
  // (a request's id, with its end).
  void Post(unsigned wParam, int lParam, std::uint32_t request = 0);
  // A package or archive the request was asked about went in.
  void CountInstalled(Request& request);
  // Logs why `name` (of city `city`, 0 when unknown) is put off.
  void PutOff(const CVString& name, int city, const std::string& why);
  // What a verdict to put a file off asks of the request: a fresh file is
  // looked at again by it (unless it is looking again already).
  void PutOff(const ImportVerdict& verdict, const ImportLook& look, Request& request,
              Request::LookAgain again, const CVString& name, int city);
  offline_import::SettleRule Settle() const;
  // How long a piece of work waits for the holds' lock in all:
  // Patience::kMilliseconds, and no more once the import is torn down.
  CVHeldSearch::Patience LockPatience();
  // Whether the import still runs: what every long read (a copy, a digest,
  // an archive's entry) and every wait asks, so that teardown never waits
  // for a whole file.
  std::function<bool()> Going() const;

  // Finishes what earlier runs left in the work folders of `first`
  // (import_install.h): every one, or only those remembered (`waiting`).
  // Every lock it waits for shares `patience`: once that is over, a
  // folder whose locks are not free at once waits for the next request.
  // A folder whose install still waits is remembered, and one finished but
  // not removed (a read-only volume) too.
  void FinishLeft(CVExtractGuard& first, bool waiting, const CVHeldSearch::Patience& patience);
  // Keeps the work folder `work` of an install of `package` a request
  // could not end: remembered, so that no later install of the package
  // goes before it is finished.
  void KeepWaiting(CVUnpackFolder& work, const std::string& package, const std::string& why);
  // Whether a work folder kept with an install of `package` waits to be
  // finished: a later install of it goes only after that one.
  bool InstallWaits(const std::string& package);

  // ---- A package file (package_route.cpp) ----
  // A map package unpacked from an archive into that archive's work folder:
  // where its search data lie there (below its root), and, once judged,
  // what came of it.
  struct Unpacked {
    std::vector<std::string> search;
    offline_import::InstallSource archive;  // removed once the install is told
    // The install's work folder, kept until the archive is gone: it says
    // the archive was installed should the run end before.
    std::unique_ptr<CVUnpackFolder> installFolder;
    ImportVerdict verdict;
    bool byDirectory = false;
    // A refusal: its city, and whether its digest did not match.
    int city = 0;
    bool digestMismatch = false;
    // Whether the install's records save was durable: only then does the
    // archive go (else the next start saves again and removes it).
    bool durable = true;
  };
  // Why a download of the city of `package` is under way (its record is
  // below 100 percent in a state of QVDCIsDownloadUnderWay): empty when
  // none.
  std::string DownloadUnderWay(const CVString& package);
  // Looks at P + ".dat_svc" of `in` (the second folder when `second`; with
  // `unpacked`, the root of an archive's work folder), judges it and
  // carries the verdict out; `watch` is the look-again that watched it hold
  // still. 1 when installed, else 0.
  int ImportPackage(CVExtractGuard& first, CVExtractGuard& in, bool second, const std::string& file,
                    Request& request, bool counted, const Request::LookAgain* watch = nullptr,
                    Unpacked* unpacked = nullptr);
  // How long the import watched the file `look` read hold still (`watch`:
  // its look-again, when it had one).
  static std::chrono::nanoseconds StillFor(const ImportLook& look, const Request::LookAgain* watch);

  // ---- An archive (archive_route.cpp) ----
  // Looks at the archive, judges it and carries the verdict out.
  void ImportArchive(const Archive& archive, Request& request,
                     const Request::LookAgain* watch = nullptr);
  // Opens the archive `file` of `in` once and unpacks it whole below the
  // root of `into` (a folder of its own in its work folder, so that no
  // entry stands where an install keeps its notes), the paths written
  // going to `extracted`: what that came to, with the archive's identity
  // at the open and when it was read.
  ImportLook UnpackArchive(CVExtractGuard& in, const std::string& file, CVExtractGuard& into,
                           std::vector<std::string>& extracted);
  // Checks every entry of the archive open on `zip`, then extracts them
  // below the root of `root`, which must fit in the free room of
  // `volume`'s volume; the paths written go to `extracted`, relative to
  // that root. A failure says in `look` whether it is what the archive
  // holds (kFails) or work the import could not finish (kNotNow).
  bool Unpack(void* zip, CVExtractGuard& root, const std::string& volume,
              std::vector<std::string>& extracted, ImportLook& look);
  // Takes in the search data of an archive without a map package (below
  // the root of `unpacked`, in the work folder `work`) with the change to
  // its record, in one step (import_install.h) whose person's file is
  // `source`. False, with `why`, when that cannot be done now: then nothing
  // changed.
  // `durable`: whether its records save is on the disk for sure.
  bool InstallSearch(const CVString& package, CVExtractGuard& first, CVUnpackFolder& work,
                     CVExtractGuard& unpacked, const std::vector<std::string>& search,
                     const offline_import::InstallSource& source, std::string& why, bool& durable);

  // ---- Records (import_records.cpp) ----
  // Whether the record's city is installed: state 4 and F1 + P + ".dat"
  // present.
  bool Installed(const CQVDCUserdatRecord& record) const;
  // The record of a package as installed (import_install.h), made from
  // the records as they stand (`records`) or, when missing, from the
  // directory city `entry`; not put anywhere yet.
  CQVDCUserdatRecord NextRecord(const CQVDCUserdatList& records, const CQVDCDirectoryRecord& entry,
                                const offline_import::PackageHead& head, std::uint64_t length,
                                CVHeldSearch::TakeInResult search, const std::string& searchFolder);
  // The record of package `package` with an archive's search data alone
  // (in `searchFolder`) taken in; none when the package has no record.
  std::optional<CQVDCUserdatRecord> NextSearchRecord(const CQVDCUserdatList& records,
                                                     const CVString& package,
                                                     const std::string& searchFolder);
  // A record as the records file holds it (empty: none).
  static std::string RecordText(const std::optional<CQVDCUserdatRecord>& record);
  // Puts `next` in place of the record of its city in `list` (added in
  // front when missing); none changes nothing.
  static void PutInList(CQVDCUserdatList& list, const std::optional<CQVDCUserdatRecord>& next);
  // Carries `step` out as one change of the records (CQVDCUserdat::
  // Writer): the records read as they stand on the disk, `make` makes the
  // install's record from them (`next`), and its save is the step's one
  // point of no return. The frame lock is taken only inside, around
  // closing the package. False, with `why`, when it did not go through;
  // records that cannot be read, or the data folder not had, put it off
  // before anything moved. step.Durable() tells whether the save is on the
  // disk for sure.
  bool Install(
      offline_import::InstallStep& step, bool withPackage,
      const std::function<std::optional<CQVDCUserdatRecord>(const CQVDCUserdatList&)>& make,
      const offline_import::InstallSource& source, std::optional<CQVDCUserdatRecord>& next,
      std::string& why);
  // Puts the record of `package` as the saved text `text` (an install an
  // earlier run marked done) and saves the records; true only when that
  // save is on the disk for sure.
  bool PutRecord(const DataFolderLock::Guard& held, const std::string& package,
                 const std::string& text);
  // A digest that does not match also marks the record of the head's city
  // (a scan without notify).
  void MarkDigestMismatch(int city);

  // ---- Held search data and remembered refusals (import_holds.cpp) ----
  // Drops the search data held for packages of which no file waits in
  // either folder any more.
  void DropUnclaimedSearch(CVExtractGuard& first, const CVHeldSearch::Patience& patience);
  // Drops everything held for `package` when no file of its name waits in
  // either folder but `refused`, the user's file refused before its copy.
  void DropHoldsOfRefused(CVExtractGuard& first, const std::string& package,
                          const CVFileIdentity& refused, const CVHeldSearch::Patience& patience);
  // Remembers the refusal of the file `file` (verdict on `identity`) left in
  // the second folder when `second`; one that rests on the city directory is
  // forgotten when the directory changes.
  void RememberRefusal(bool second, const std::string& file, const CVFileIdentity& identity,
                       bool byDirectory);
  // A file refused before and left in `in` (the second folder when
  // `second`) is neither opened nor counted again while its name holds that
  // very file (with the delete flag it goes now, unread); a refusal whose
  // file went or was replaced (any part of its identity changed), or that
  // rests on a directory since changed, is forgotten.
  void RecallRefusals(CVExtractGuard& in, bool second, int deleteFailed);
  bool Refused(bool second, const std::string& file) const;
  // Leaves out of `request` the archives refused before that still are the
  // files refused (their marks cleared; with the delete flag they go now).
  void RecallRefusedArchives(Request& request);
  // The city directory's generation now.
  unsigned DirectoryGeneration() const;

  // Fixed by Init.
  IVQVMDOfflineMissions* m_pNet = nullptr;
  CQVDEDataCfg* m_pDataCfg = nullptr;
  CQVMDFrame* m_pFrame = nullptr;  // guarded by *m_pFrameLock
  CVMutex* m_pFrameLock = nullptr;
  offline_import::ImportFolders m_folders;

  RoomProbe m_roomProbe = nullptr;  // set by the constructor
  CVMutex m_importLock;             // one request at a time
  // A refusal remembered: the identity of the file as judged, and the
  // directory generation it rests on (none: what the file holds alone).
  struct Refusal {
    CVFileIdentity file;
    std::optional<unsigned> generation;
  };
  // Package files a request refused and left in place, by folder (true: the
  // second) and name; guarded by m_importLock. The refusal is remembered
  // rather than the file removed: without the delete flag the file is the
  // caller's to keep (the SDK's copy of a package it extracted included).
  // Kept in memory only: after a restart a refused file is looked at, and
  // reported, once more.
  std::map<std::pair<bool, std::string>, Refusal> m_refusedFiles;
  // A work folder kept with an install that waits to be finished (the
  // records not loaded or not saved, the data folder held elsewhere, a
  // save not durable): its package (empty: finished, only its removal
  // waits), the times in a row it failed to be finished, and whether its
  // city was told failed.
  struct Waiting {
    std::string package;
    int failures = 0;
    bool told = false;
  };
  // The work folders kept, whoever kept them (a start, a request), by
  // name; guarded by m_importLock.
  std::map<std::string, Waiting> m_waiting;

  CVThread m_thread;
  std::atomic<int> m_run{1};
  // Taken around each post and while teardown begins, so that nothing is
  // posted once it has.
  std::mutex m_postLock;
  CVMutex m_queueLock;
  std::deque<Request> m_queue;     // requests not served yet; guarded by m_queueLock
  std::vector<Archive> m_pending;  // taken for the next request; guarded by m_queueLock
  // Every archive taken by a request not ended (or for the next one), so
  // that no two requests take one; guarded by m_queueLock.
  std::vector<Archive> m_taken;
  bool m_threadStarted = false;  // guarded by m_queueLock
  // Wakes the unzip thread: set by every waker (a request queued, the
  // teardown) under m_queueLock, and reset by the thread only under it,
  // after it read the run flag and found the queue empty there, so that no
  // wake-up is lost.
  CVEvent m_event;
  // Wakes a request waiting for a file to settle when the import is torn
  // down.
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  // The settle time and the clock (set by the constructor), which tests may
  // set while the unzip thread works.
  std::atomic<std::chrono::milliseconds> m_settle{kSettleTime};
  std::atomic<WallClock> m_clock{nullptr};
};

}  // namespace _korva_vi
