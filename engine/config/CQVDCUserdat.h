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
// there but cannot be read (a failing disk, a damaged file that cannot be
// kept aside) leaves the list empty and not loaded, and every change
// answers 0 until a look (Follow) or a change reads it. A records file
// removed while the records are loaded is rebuilt, never written over: the
// next writer finds no file, reads as a load does (the rebuild from the
// package files) and says so.
//
// One way to change the records. A writer (Writer, or Change for one
// function) holds a guard of the data folder's lock (DataFolderLock.h:
// `lock`, this process's writers one at a time, then one writing process
// at a time), its own or one given by the caller, reads the records file as it stands on
// the disk now, lets the caller change that fresh list, and writes it
// whole through a fresh file renamed in (data synced, renamed, folder
// synced). A change is always made to what is on the disk: another
// process's records are never written back as they were loaded, and a
// removal removes what is there. The answer says whether the records were
// saved (the file holds them) and whether that is durable (every sync,
// the folder's after the rename included, succeeded).
//
// Reads never wait for a writer: they read an immutable snapshot
// (Snapshot), replaced after each change and whenever another process's
// save is seen (Follow: a look at the file's identity, the content's
// digest where times cannot tell, and a read without any lock, since
// every save is a whole file renamed in). Loading needs no lock either: a
// read-only data folder loads and shows its cities. What the load changes
// (installed records without a package file dropped, old partial
// downloads reset, records rebuilt from the package files) is written by
// its closing save when the lock can be had at once, else by the first
// change. Records that could not be read are loaded again by the next
// Follow or change, and what that load changes is written the same way.
//
// Threads: any. Writers take `lock`, then the data folder's lock, while
// they hold none of the locks ranked after those (the offline store's
// mission mutex, the downloader's, the directory's, the frame lock;
// docs/engine-data.md, "Lock order"); the function given to a change may
// look at the directory and take the frame lock, nothing else. Nothing
// here throws; the lines it prints name a file set aside, a folder
// refused, a lock not had and records not loaded or not saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"
#include "engine/config/DataFolderLock.h"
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

// A list of records: a snapshot (read only) or a writer's fresh copy.
class CQVDCUserdatList {
 public:
  CQVDCUserdatRecord* GetAt(int cityId);
  const CQVDCUserdatRecord* GetAt(int cityId) const;
  CQVDCUserdatRecord* GetAt(const CVString& packageName);
  const CQVDCUserdatRecord* GetAt(const CVString& packageName) const;
  // Appends to `out` the package names of the records that cover `rect` at
  // `level`; 1 when `out` is not empty afterwards.
  int Query(int level, const CVRect* rect, int describe, CVArray<CVString>& out) const;
  // Extends each list ("," between elements) with every record's city id,
  // version, search version and data type; 1 when there is a record.
  int GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                  CVString& dataTypes) const;
  // Bytes on the device: records not installed count by their percent.
  std::int64_t GetDataSize() const;

  CVArray<CQVDCUserdatRecord> records;
};

class CQVDCUserdat {
 public:
  CQVDCUserdat();
  CQVDCUserdat(const CQVDCUserdat&) = delete;
  CQVDCUserdat& operator=(const CQVDCUserdat&) = delete;

  // What a change came to: saved (the records file holds it; nothing to
  // save counts as saved) and durable (every sync of that save succeeded).
  struct Saved {
    bool saved = false;
    bool durable = false;
  };

  // Loads the records (offline package root, configuration root), see the
  // file comment; never waits for the data folder's lock. 1 when they were
  // loaded and what the load changed is saved; 0 with no records when the
  // offline directory is refused or the file cannot be read, and 0 with
  // the records loaded when the closing save could not be made (Loaded()
  // tells; the first change writes it).
  int Init(const CVString& packageRoot, const CVString& configRoot);
  // Whether the records were read (or there were none, or they were
  // rebuilt): false before Init, after a load that could not read the
  // records file (until a later Follow or change reads it), and after
  // Release.
  bool Loaded() const { return m_loaded.load(); }
  // The records as last seen; never waits for a writer.
  std::shared_ptr<const CQVDCUserdatList> Snapshot() const;
  // Takes in a save another process made or loads records that did not
  // load, without any lock. A look is one fstatat of the records file
  // when its identity is the one last seen and its times are finer than a
  // second or lie more than 3 s before the moment its content was last
  // known; else the file is read and its content's digest says whether
  // it is another save (so saves that whole-second times show alike are
  // seen). A load made here is written like the start's, by the first
  // change. True when the records are loaded afterwards.
  bool Follow();
  // For tests: the records file's identity as a file system with whole-
  // second times that gives a freed inode number again would show it (the
  // times cut to the second, no inode number), so that saves within one
  // second of the same size look alike.
  static void SetCoarseTimesForTesting(bool coarse);
  // Copies of one record of the snapshot.
  std::optional<CQVDCUserdatRecord> Find(int cityId) const;
  std::optional<CQVDCUserdatRecord> Find(const CVString& packageName) const;
  // Queries on the snapshot (see CQVDCUserdatList).
  int Query(int level, const CVRect* rect, int describe, CVArray<CVString>& out) const;
  int GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                  CVString& dataTypes) const;
  std::int64_t GetDataSize() const;

 private:
  // The offline directory opened once for an operation.
  struct Offline;
  // What a reader knows of the records file it took in: the file's
  // identity, its content's digest, and when (CLOCK_REALTIME, ns) the
  // file was last known to hold that content. Where times are whole
  // seconds an identity alike does not prove the same save until the
  // file's times lie well before that moment.
  struct Seen {
    CVFileIdentity file;
    std::string digest;
    std::int64_t checkedAt = 0;
    bool operator==(const Seen&) const = default;
  };

 public:
  // Takes the writer's locks and reads the records as they stand on the
  // disk (see the file comment); the caller changes List() and commits.
  // Nothing is written without Commit. Not nested within one thread.
  class Writer {
   public:
    explicit Writer(CQVDCUserdat& records);
    // The same within `held`, a guard of DataFolder() that the caller
    // keeps across more than this change (an install across its run).
    Writer(CQVDCUserdat& records, const DataFolderLock::Guard& held);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Whether the locks are held and the records were read; else Why()
    // says why (already printed).
    bool Ready() const { return m_ready; }
    const std::string& Why() const { return m_why; }
    CQVDCUserdatList& List() { return m_list; }
    CQVDCUserdatRecord* GetAt(int cityId) { return m_list.GetAt(cityId); }
    CQVDCUserdatRecord* GetAt(const CVString& packageName) { return m_list.GetAt(packageName); }
    // Removes a record, deleting its files first when asked (only the
    // records on the disk name files that may go). False when it is absent.
    bool RemoveAt(int cityId, int deleteFiles);
    bool RemoveAt(const CVString& packageName, int deleteFiles);
    // Deletes every record's files and empties the list.
    void RemoveAll();
    // Whether reading made the load's changes (the file does not say them
    // yet: a commit writes them).
    bool ReadChanged() const { return m_readChanged; }
    // Writes the list whole (see the file comment) and publishes it.
    Saved Commit();

   private:
    Writer(CQVDCUserdat& records, const DataFolderLock::Guard* held);

    CQVDCUserdat& m_records;
    // The writer's own guard when it is given none.
    std::optional<DataFolderLock::Guard> m_own;
    const DataFolderLock::Guard& m_held;
    std::unique_ptr<Offline> m_vmp;
    CQVDCUserdatList m_list;
    bool m_ready = false;
    bool m_readChanged = false;
    std::string m_why;
  };
  // The short form: `change` changes the fresh list and answers whether it
  // changed anything; then the list is saved. Not saved when the writer is
  // not ready; nothing written (and saved) when nothing changed.
  Saved Change(const std::function<bool(CQVDCUserdatList&)>& change);

  // Removes the record (deleting its files first when asked) and saves; 0
  // when it is absent from the records on the disk, when there is no
  // directory, or when it could not be saved.
  int RemoveAt(int cityId, int deleteFiles);
  int RemoveAt(const CVString& packageName, int deleteFiles);
  // Deletes every record's files, empties the list and saves; 0 when that
  // could not be saved.
  int RemoveAll();
  // Records in state 1 or 2 become suspended (3); saved when any changed.
  int ChkMission();
  // Empties the list; it is not loaded any more (nothing is saved over the
  // file until a load succeeds).
  void Release();

  // Whether an archive of the city's package was queued for import by this
  // process (memory only, per process).
  bool ImportMarked(int cityId) const;
  void SetImportMark(int cityId, bool marked);

  // The records' writers (this process's), one at a time; readers never
  // take it. Immutable after construction.
  CVMutex lock;
  // The data folder's lock, whose guards take `lock` first: every change
  // of the records or the folder holds one.
  DataFolderLock& DataFolder() { return m_dataFolder; }

 private:
  int Open(Offline& vmp, const char* refused) const;
  CVString Directory() const;
  int Migrate(Offline& vmp, const CVString& packageRoot, CQVDCUserdatList& list);
  int Rebuild(Offline& vmp, const CVString& configRoot, CQVDCUserdatList& list);
  // Reads the records file into `list` with the load's changes; answers
  // whether it could be read (`why`: why not), `seen` the file read,
  // `changed` whether the load changed anything the file should say.
  // `locked`: the data folder is held (files may be removed, the old
  // records moved, a damaged file set aside).
  // `load`: a load's reading: a missing, empty or damaged file is rebuilt
  // from the package files, installed records without a package file are
  // dropped and old partial downloads reset. Else what another saved is
  // taken as it is, an empty list included. `rebuiltNothing`: there was no
  // usable file, and no package either. `gone` (not a load's reading):
  // there is no records file (nothing at its name, or 0 or 1 byte), which
  // no save leaves: the list answered is empty, and not the records.
  bool ReadIn(Offline& vmp, bool locked, bool load, CQVDCUserdatList& list, Seen& seen,
              bool& changed, std::string& why, bool* rebuiltNothing = nullptr,
              bool* gone = nullptr);
  // Writes `list` whole; the file written in `written`.
  Saved WriteIn(Offline& vmp, const CQVDCUserdatList& list, Seen* written);
  void Publish(std::shared_ptr<const CQVDCUserdatList> list, const Seen& file);

  // Set by Init under m_view.
  CVString m_directory;
  CVString m_configRoot;
  CVString m_packageRoot;
  std::atomic<bool> m_loaded{false};
  // The load changed the records (rebuilt them, dropped or reset some) and
  // could not save that: the first writer reads as a load does again
  // (with the data folder held) and writes it.
  std::atomic<bool> m_loadPending{false};
  // The snapshot and the file it came from; m_view is a leaf, held for a
  // moment.
  mutable std::mutex m_view;
  std::shared_ptr<const CQVDCUserdatList> m_snapshot;
  Seen m_seen;
  std::set<int> m_importMarks;
  DataFolderLock m_dataFolder{lock, [this] { return Directory(); }};
};

}  // namespace _korva_vi
