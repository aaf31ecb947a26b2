// LocalMapImport: imports offline city packages that the user copied into
// the Documents folder as zip files. It counts the zip files, waits for the
// go-ahead, keeps the packages with map data for the device's screen class,
// extracts them smallest first while the disk has room (the package's size
// plus 5 MiB), deletes each zip it extracted (while its name still holds the
// archive extracted), asks the engine to import what
// was extracted and, when packages failed, waits to learn whether to delete
// their zip files.
//
// With no zip file, packages that an earlier run let out and that still
// wait for the engine (put off for want of room) are handed to the engine
// again. Progress goes out as offline message 65289, type 3: 0 (no zip file),
// 0x10000 + count, 0x20000 + position (1-based, in extraction order) and
// 0x30000 (extraction finished; not sent after a stop for want of room, or
// after an archive that failed).
//
// The offline bridge holds the importer through LocalMapImporting and
// answers it through threadState: 0 idle, 1 working, 2 waiting for the
// go-ahead, 3 go on, 4 give up, 5 delete the failed zips, 6 keep them. The
// import thread writes 0 to 2, the bridge 3 to 6. The importer calls the
// bridge back through LocalMapImportHost.
//
// Threads: one import at a time runs on a thread the importer owns;
// startImport and stop are for one owning thread (the bridge's main thread),
// threadState, errUnzipfileCount and waitingZipfileCount are read and
// written from any thread.
// stop wakes a waiting import (for an answer, or for the hold area's lock
// held by another user), which then ends without calling the host again
// (its archives not judged bad counted as waiting), and joins the thread;
// the destructor stops.
//
// Archives are read with minizip. Only plain files are listed and opened,
// without blocking and without following a link at the name, so a pipe
// named like a zip is never waited for, and a link so named is left
// alone. The scan notes each archive's identity and sizes; the extraction
// opens it again, refuses a file that is no longer the one scanned, and
// writes no more than the scan counted. Each archive is
// unpacked into a fresh folder of the importer's own in Documents
// (".localimport-XXXXXX.own-INODE", mode 0700, removed when done, and reached only
// through the descriptor opened when it was made, so that a link put at its
// name meanwhile is never followed), every entry passing
// CVExtractGuard before anything is written. Only when the whole archive has
// unpacked does anything leave that folder, and only what the package may
// install: its package entry (the one file under the screen-class folder
// named P.dat_svc, P passing the package-name rule) into the map controls'
// copied-package folder, where the engine's import checks it, and its search
// data (the files beside the first ".poi"/".p" file), which wait in
// kOfflineFolder + P + ".held/" (CVHeldSearch, under the MD5 of the package
// file let out, in place of what waited for P before) until the engine's
// import takes a package of that very content in (then they go to
// kSearchFolder + P + "/") or refuses it (then they are dropped). Every
// other entry is dropped; an archive that fails writes nothing outside its
// folder. Links are never followed below Documents.
//
// A package is never let out over a file at its name (a person's copy, or
// one let out before and not yet taken in): that file goes to the engine's
// verdict first, and the archive waits in Documents, neither extracted nor
// failed (a line says so), for a later import that finds the name free.
// So every file gets its own verdict, in the order it came.
//
// Only what the import judged bad counts failed (errUnzipfileCount) and is
// deleted by answer 5: an unusable archive, or one whose extraction found
// it bad. Whatever stopped an archive that is not in it leaves it waiting
// the same way, with nothing of it let out and a line saying why: a read
// or an open that failed, in its scan or anywhere in its extraction
// (CVExtractGuard::TakeReadError: a failing disk), which tells nothing of
// what it holds; the hold area's lock held elsewhere past all
// patience; no room, or a write that failed; a stop; or an extraction that
// stopped before reaching it (for want of room, smallest first). The import
// goes on with the next archive but after no room. An archive removed after
// the count (nothing at its name when the scan or the extraction opens it)
// was never judged: it is counted gone (goneZipfileCount), with a line,
// neither failed nor waiting. waitingZipfileCount
// counts the archives that wait, beside errUnzipfileCount: an import whose
// archives all wait counted none imported and none failed, and the bridge,
// which takes both when the importer asks for the engine's import and tells
// them at that request's end (its message 6), still ends it for the app,
// with 0 and 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/CVExtractGuard.h"

// What the offline bridge holds of the importer and calls.
class LocalMapImporting {
 public:
  enum State : int {
    kIdle = 0,
    kWorking = 1,
    kWaitingForGoAhead = 2,
    kGoOn = 3,
    kGiveUp = 4,
    kDeleteFailed = 5,
    kKeepFailed = 6,
  };

  virtual ~LocalMapImporting() = default;
  virtual int threadState() const = 0;
  // The bridge's answers, 3 to 6; they wake a waiting import at once.
  virtual void setThreadState(int state) = 0;
  // Zip files of the last import judged bad (unusable, or found bad by
  // their extraction): what answer 5 deletes (none for an import without
  // zip files).
  virtual int errUnzipfileCount() const = 0;
  // Zip files of the last import that wait for a later one, neither
  // imported nor failed (none for an import without zip files).
  virtual int waitingZipfileCount() const = 0;
  // Zip files of the last import that were gone when it came to them
  // (removed after the count): never judged, so neither failed nor
  // waiting.
  virtual int goneZipfileCount() const = 0;
  // Runs one import on the importer's own thread; false while one runs.
  virtual bool startImport() = 0;
  // Whether an import started by startImport has not ended yet.
  virtual bool importRunning() const = 0;
  // Wakes a waiting import, which ends without further messages, and joins
  // its thread. Harmless when nothing runs.
  virtual void stop() = 0;
};

// What the importer needs of the bridge.
class LocalMapImportHost {
 public:
  virtual ~LocalMapImportHost() = default;
  // Offline message 65289, type 3, with `lparam`; the default posts it on
  // the engine's message bus.
  virtual void postImportMessage(int lparam);
  // Asks the engine to import the extracted packages (the map control's
  // record import with (0, 1)); the engine answers with offline message 6.
  // Called once the import's counts are set: they belong to this request.
  virtual void importExtractedPackages() = 0;
};

// One usable package.
struct LocalMapImportElemInfo {
  std::string zipName;          // the file name in the Documents folder
  std::uint64_t zipSize = 0;    // sum of the entries' compressed sizes
  std::uint64_t unZipSize = 0;  // sum of the entries' uncompressed sizes
  // The file the sums were read from: the extraction takes only that file.
  _korva_vi::CVFileIdentity identity;
  // P of its one package entry (empty when it has none, or two).
  std::string package;
};

// -1, 0 or 1 by unZipSize, smallest first.
int comparelocalMapZipFileSize(const LocalMapImportElemInfo& a, const LocalMapImportElemInfo& b,
                               void* context);

// Extracts the whole archive at `zipPath` (UTF-8) below `folder` (made when
// missing); 1 on success, 0 when the archive cannot be read, one of its
// entries is refused or a file cannot be written in full. The files written
// go to `written` (relative to `folder`, in archive order) when it is given.
// With `scanned` (the identity and uncompressed size a scan saw), a file
// that is no longer the one scanned, or that declares more than the scan
// counted, is refused, and no more than that is written.
int ZipExtract(const std::string& zipPath, const std::string& folder,
               std::vector<std::string>* written = nullptr,
               const LocalMapImportElemInfo* scanned = nullptr);
// What ZipInstall made of an archive.
struct ZipInstallResult {
  enum Outcome {
    // Its package let out (vmp/h/P.dat_svc, durably), its search data held.
    kLetOut,
    // The archive failed: it cannot be read as an archive, one of its
    // entries is refused (two that want one name as a file and as a folder
    // included), it holds no package entry or two, or it is no longer the
    // file scanned. Only this judges the archive bad.
    kFailed,
    // It waits for another run, for a reason that is not in it (`why`):
    // - a file stands where its package is let out (never replaced, also
    //   one put there during the unpacking): it waits for that file's
    //   verdict;
    // - a read of it failed while it was unpacked, wherever minizip went
    //   from there, or the plain file at its name could not be opened (a
    //   failing disk, no descriptor left, no permission): that tells
    //   nothing of what it holds;
    // - what it holds could not be written, made or moved where it goes
    //   (no room, a failing disk);
    // - its package was let out, but a sync of that move failed (it may not
    //   survive a power cut): it stays, and is looked at again once the
    //   engine has judged the package let out.
    // Nothing of it is let out or held but in the last case.
    kWaits,
    // It waits too: the hold area's lock stayed held by another user (the
    // engine's import holds it across an install) past all patience.
    kLockBusy,
    // Nothing is at its name any more (removed since it was scanned):
    // there is nothing to judge, nor to wait for.
    kGone,
  };
  Outcome outcome = kFailed;
  std::string why;  // why it waits, for its line
};
// Unpacks the archive at `zipPath` into a work folder inside `documents`
// (ending in '/') and lets out what its package may install (see above).
// `scanned` as for ZipExtract. The hold area's lock is waited for at most
// CVHeldSearch::Patience::kMilliseconds, or, without `patient`, taken only
// when it is free at once; once `stopping` (when given) reads true the
// extraction and the package's digest end between two chunks and the wait
// at once, and nothing is let out (kFailed: the caller knows it stopped).
ZipInstallResult ZipInstall(const std::string& zipPath, const std::string& documents,
                            bool highResolution, const LocalMapImportElemInfo* scanned = nullptr,
                            const std::atomic<bool>* stopping = nullptr, bool patient = true);
// Extracts the archive's current entry below the guard's root with a copy
// buffer of `bufferSize` bytes; the paths of files it created are added to
// `written`. With a `budget`, no more than it is written and it is lowered by
// what is; with `going`, the entry ends (0) as soon as it answers false
// (CVExtractGuard::ExtractCurrent). 1 or 0.
int ZipExtractCurrentFile(void* archive, _korva_vi::CVExtractGuard& root, unsigned bufferSize,
                          char* buffer, std::vector<std::string>& written,
                          std::uint64_t* budget = nullptr,
                          const std::function<bool()>& going = nullptr);

class LocalMapImport : public LocalMapImporting {
 public:
  static constexpr int kCountMessage = 0x10000;
  static constexpr int kExtractingMessage = 0x20000;
  static constexpr int kFinishedMessage = 0x30000;
  static constexpr std::uint64_t kSpaceMargin = 5242880;
  // Below Documents: the engine's offline folder, where the search data of
  // copied packages wait for their package's check, and where they go then.
  static constexpr const char* kOfflineFolder = "vmp/";
  static constexpr const char* kSearchFolder = "vmp/search/";

  // The host is borrowed and must outlive the importer's thread (stop joins
  // it).
  explicit LocalMapImport(LocalMapImportHost& host);
  ~LocalMapImport() override;
  LocalMapImport(const LocalMapImport&) = delete;
  LocalMapImport& operator=(const LocalMapImport&) = delete;

  int threadState() const override { return state_.load(); }
  void setThreadState(int state) override;
  int errUnzipfileCount() const override { return errUnzipfileCount_.load(); }
  int waitingZipfileCount() const override { return waitingZipfileCount_.load(); }
  int goneZipfileCount() const override { return goneZipfileCount_.load(); }
  bool startImport() override;
  bool importRunning() const override { return running_.load(); }
  void stop() override;

  // One import on the calling thread (not the main thread: it waits for
  // answers that come from there).
  void importLocalMap();
  // Posts the count and waits for the go-ahead: true on 3, false on 4 or
  // when stopped.
  bool waitUICommon(int count);
  // Checks, sorts and extracts the packages `names` of the folder
  // `documents` (ending in '/'), has the engine import them and waits for
  // the delete decision when some failed.
  void uncompressLocalMapZipData(const std::string& documents, int count,
                                 const std::vector<std::string>& names);

 private:
  // Waits until threadState is `a` or `b`; false when stopped.
  bool waitFor(int a, int b);
  void setState(int state);
  bool stopping() const { return stopping_.load(); }

  LocalMapImportHost& host_;
  std::atomic<int> state_{kIdle};
  std::atomic<int> errUnzipfileCount_{0};
  std::atomic<int> waitingZipfileCount_{0};
  std::atomic<int> goneZipfileCount_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
  std::mutex mutex_;  // pairs with wake_ for the waits
  std::condition_variable wake_;
  std::thread thread_;  // touched by the owning thread only
};
