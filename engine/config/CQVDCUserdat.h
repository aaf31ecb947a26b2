// The user's offline cities: one record per city in "DVUserdat.cfg" (code
// page 0, a JSON array) in the offline directory. A record has a local half
// (what is on the device or being fetched) and a server half (what the last
// version reply announced), each covering the city's map package and its
// search package, plus the city's bounds and a format number.
//
// The list loads the file (migrating the old file from the package root
// first), or rebuilds the records from the package files when there is no
// usable file; it writes the whole file after each change. A file that does
// not parse is kept aside as "DVUserdat.cfg.damaged" before anything
// replaces it, and every write replaces the file in one step, so records are
// never lost to a crash or a bad file.
//
// Package names come from files and replies and become file names: only
// names of 1 to 64 characters from [a-z0-9_] are used for a path; a record
// with any other name keeps its place but touches no file and makes no
// mission.
//
// The offline directory ("vmp/") and the package root inside it ("vmp/h/")
// are folders the engine keeps itself, in a place others can write to. So
// each operation opens the offline directory once, never through a link at
// its own name (the path above it is configured and followed), and reaches
// everything in it from that descriptor without following a link: the
// records file, the packages, the package root and an unpack folder. Files
// are read only when they are plain files (a pipe never holds a read), and
// written through a fresh file renamed into place there. A link (or
// anything but a folder) standing at the offline directory's name refuses
// the whole operation: nothing is read, written or removed, and it answers
// 0. One at the package root's name refuses only the move of the old
// records.
//
// Records that did not load are never saved over: a records file that is
// there but cannot be read (a failing disk, a folder refused, a damaged file
// that cannot be kept aside) leaves the list empty and not loaded, and every
// save answers 0 until a later load succeeds. A load whose closing save
// fails keeps what it loaded; the next save writes it.
//
// One data folder, one writer at a time: every process that uses the
// offline directory takes its lock ("DVUserdat.lock" there, flock) for the
// load and each save (FolderLock), and a caller that needs several steps in
// a row (the import's install) holds it across them. A process that cannot
// take it within LockWait() fails the save (0) and changes nothing. Before a
// save, records another process saved since this one last read or wrote the
// file are taken in (each record: changed here since, this one's; else the
// file's, added or removed there included), so no process saves over
// another's records. What came from the file is merged into the records in
// place; records added there wait beside them (GetAt finds them) until
// Refresh folds them in, and records removed there stay in memory until
// then, so that no pointer a caller holds across a save dangles. A change
// that must start from what another process saved (a record is written
// whole) takes the lock and calls CatchUp first.
//
// Threads: any, always under `lock` (recursive), which every user takes
// around its reads and writes; the list's own operations never take it.
// Pointers from GetAt are valid only while the lock is held and the array
// does not change (Init, Refresh, RemoveAt, RemoveAll and the caller's own
// changes change it; a save does not). Nothing here throws; the lines it
// prints name a file set aside, a folder refused, and records not loaded or
// not saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

class CQVDBMission;
class CVExtractGuard;

// Download states of the local half ("ld").
enum EQVDCUserdatState : int {
  QVDC_USERDAT_FRESH = -1,
  QVDC_USERDAT_REQUESTING = 1,
  QVDC_USERDAT_WAITING = 2,
  QVDC_USERDAT_SUSPENDED = 3,
  QVDC_USERDAT_INSTALLED = 4,
  QVDC_USERDAT_CHECK_FAILED = 5,
  QVDC_USERDAT_NET_FAILED = 6,
  QVDC_USERDAT_WRITE_FAILED = 7,
  QVDC_USERDAT_BATCH_SUSPENDED = 8,
  QVDC_USERDAT_MIGRATED = 9,
  QVDC_USERDAT_DOWNLOADED = 10,
};

// Whether a record in `state` below 100 percent stands for a download under
// way: one waiting, requesting, or paused by the user or by a batch suspend,
// which the downloader will go on with and whose record it will write. A
// download that failed (on the network, or writing its file), a fresh, a
// migrated, a downloaded, an installed or a refused record is none, whatever
// its percent: nothing will write it but an import.
constexpr bool QVDCIsDownloadUnderWay(int state) {
  switch (state) {
    case QVDC_USERDAT_REQUESTING:
    case QVDC_USERDAT_WAITING:
    case QVDC_USERDAT_SUSPENDED:
    case QVDC_USERDAT_BATCH_SUSPENDED: return true;
    default: return false;
  }
}

// The two record formats most operations act on.
constexpr int kQVDCUserdatFormatOld = 2000;
constexpr int kQVDCUserdatFormat = 3000;

// 1 when `name` may name a package file: 1 to 64 characters of [a-z0-9_].
bool QVDCIsPackageName(const CVString& name);

// One half of a record; plain copies.
class CQVDCUserdatElement {
 public:
  // Recomputes sizes and percent from a download in progress: `mission`
  // carries the bytes received (its resume offset) and its type, `total` is
  // the size the server announced. A denominator of 0 gives percent 0.
  void UpdateRation(const CQVDBMission& mission, int total);

  int cityId = 0;
  int control = 0;
  int force = 0;
  int note = 0;  // 4: the package must not be used
  CVString name;
  CVString packageName;
  CVString hText;
  int level = 0;
  int x = 0;
  int y = 0;
  int version = 0;
  int targetVersion = 0;  // local half only
  int size = 0;
  int toFetch = 0;
  int fetched = 0;
  int percent = 0;
  int updateFlag = 0;
  int state = QVDC_USERDAT_FRESH;
  int dataType = 0;  // EOfflineDataType
  int zipVersion = 0;
  int zipSize = 0;
  CVString unpackDirectory;  // local half only
  int searchVersion = 0;
  int searchSize = 0;
  int searchToFetch = 0;
  int searchFetched = 0;
  int searchUpdateFlag = 0;
  int importMark = 0;  // memory only: an archive of the package was queued for import
};

class CQVDCUserdatRecord {
 public:
  // Reads the local half, the server half, the bounds, "fm" and "sfm". 0
  // when a required member is missing or mistyped (the record may then hold
  // part of the values).
  int Init(const cJSON* object);
  // Appends the record's text of the file format (strings escaped as JSON
  // text) to `out`; the number of bytes appended.
  int Format(std::string& out) const;
  // The update flags from the two halves; 0 for a format other than 2000
  // and 3000.
  int Update();
  // The map package mission (type 8) for formats 2000 and 3000 with
  // `describe` 1; 0 otherwise or for a package name that may not be used.
  int GetMission(CQVDBMission& mission, int format, int describe) const;
  // The search package mission (type 9); 0 for a zip-form record or a
  // package name that may not be used.
  int GetMissionS(CQVDBMission& mission) const;
  // Deletes the record's package files below `directory` (and, when
  // `directory` is itself a folder named "vmp", its per-city folder in the
  // "offline" folder beside it, and its unpack directory when that lies
  // inside `directory`). `directory` is opened without following a link at
  // its own name, and the files and the unpack directory are reached from
  // there; the parent of "vmp" is followed as configured. 0, with nothing
  // deleted, for an empty directory, a package name that may not be used,
  // or a link at `directory`; 1 without deleting for another format.
  int Remove(const CVString& directory, int format) const;
  // The same for the partial and pending files only; the ".dat" stays.
  int RemoveTempFile(const CVString& directory, int format) const;

  CQVDCUserdatElement local;
  CQVDCUserdatElement server;
  CVRect bounds;  // map units, top above bottom
  int format = kQVDCUserdatFormat;
  int serverFormat = 0;  // carried along, not interpreted
};

class CQVDCUserdat {
 public:
  CQVDCUserdat();
  CQVDCUserdat(const CQVDCUserdat&) = delete;
  CQVDCUserdat& operator=(const CQVDCUserdat&) = delete;

  // Loads the records (offline package root, configuration root), see the
  // file comment. 1 when they were loaded or rebuilt and saved; 0 with no
  // records when the offline directory is refused, and 0 with the records
  // loaded when only their closing save failed (Loaded() tells).
  int Init(const CVString& packageRoot, const CVString& configRoot);
  // Whether the records were read (or there were none to read, or they
  // were rebuilt): false before Init, after a load that could not read the
  // records file, and after Release.
  bool Loaded() const { return m_loaded; }
  // Writes every record; 0 without a directory, when it is refused, when
  // the records were not loaded, when the data folder's lock cannot be had
  // or when the file cannot be written (the records in memory stay).
  int Save();
  // Whether the last save's own file took the records file's name, though
  // the save answered 0 for a sync after that: the file holds the records.
  bool LastSaveInPlace() const { return m_lastInPlace; }
  // Folds in what earlier saves took from another process's file: records
  // added there join the list (in front), records removed there and not
  // changed here leave it. Pointers from GetAt are invalid afterwards.
  void Refresh();
  // Takes in, with the data folder locked, what another process saved
  // since this one last read or wrote the file, as a save would, and folds
  // it in (Refresh): a change made next starts from the records as they
  // are now, not as they were loaded, and so does not write another
  // process's record back as it was. False when the records were not
  // loaded, the lock cannot be had or that file cannot be read.
  bool CatchUp();
  CQVDCUserdatRecord* GetAt(int cityId);
  CQVDCUserdatRecord* GetAt(const CVString& packageName);
  // Removes the record (deleting its files first when asked) and saves; 0
  // when it is absent or there is no directory, and 0 with the record kept
  // when the directory is refused.
  int RemoveAt(int cityId, int deleteFiles);
  int RemoveAt(const CVString& packageName, int deleteFiles);
  // Deletes every record's files, empties the list and saves; 0 with the
  // list kept when the directory is refused.
  int RemoveAll();
  // Appends to `out` the package names of the records that cover `rect` at
  // `level`; 1 when `out` is not empty afterwards.
  int Query(int level, const CVRect* rect, int describe, CVArray<CVString>& out) const;
  // Extends each list ("," between elements) with every record's city id,
  // version, search version and data type; 1 when there is a record.
  int GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                  CVString& dataTypes) const;
  // Bytes on the device: records not installed count by their percent.
  std::int64_t GetDataSize() const;
  // Records in state 1 or 2 become suspended (3); saved when any changed.
  int ChkMission();
  // Empties the list; it is not loaded any more (nothing is saved over the
  // file until a load succeeds).
  void Release();

  // The data folder's lock (see the file comment), held while it lives;
  // nests within one process. Made with `lock` held.
  class FolderLock {
   public:
    explicit FolderLock(CQVDCUserdat& records);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_held; }

   private:
    CQVDCUserdat& m_records;
    bool m_held = false;
  };
  // How long a process waits for another to let the data folder go.
  static std::chrono::milliseconds LockWait();
  // For tests (0: back to the default of 10 s).
  static void SetLockWaitForTesting(std::chrono::milliseconds wait);

  // Immutable after construction.
  CVMutex lock;

  // Guarded by lock.
  CVString directory;  // the offline directory: the package root without its last two characters
  CVArray<CQVDCUserdatRecord> records;

 private:
  // The offline directory opened once for an operation.
  struct Offline;
  int Open(Offline& vmp, const char* refused) const;
  int Migrate(Offline& vmp, const CVString& packageRoot);
  int Rebuild(Offline& vmp, const CVString& configRoot);
  // Saves the records, taking in what another process saved first.
  int SaveIn(Offline& vmp);
  // Writes the records as they are: the whole truth just read or rebuilt.
  int WriteIn(Offline& vmp);
  // The records file as MergeSaved read it.
  struct Seen;
  // Takes in the records file another process saved (see the file
  // comment); false when it is there and cannot be read. `seen`, when
  // given, receives the file that was read (none when the name held this
  // one's own file, or nothing).
  bool MergeSaved(Offline& vmp, Seen* seen = nullptr);
  int RemoveAtIndex(int index, int deleteFiles);
  bool TakeFolder();
  void LetFolderGo();

  bool m_loaded = false;
  bool m_lastInPlace = false;
  bool m_toldUnloaded = false;  // the refusal to save unloaded records was printed
  // The records file as this object last read or wrote it, and each
  // record's text then (by city): what another process changed since, and
  // what was changed here, are told apart by them.
  CVFileIdentity m_known;
  std::map<int, std::string> m_synced;
  // Records another process added, not folded in yet (stable addresses),
  // and cities it removed that are still in `records`, with their text
  // here then (changed since, a record is this process's again).
  std::deque<CQVDCUserdatRecord> m_theirs;
  std::map<int, std::string> m_goneThere;
  // The data folder's lock: its descriptor and how deep it is held.
  int m_lockFd = -1;
  int m_lockDepth = 0;
};

}  // namespace _korva_vi
