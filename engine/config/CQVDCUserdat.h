// The user's offline cities: the store of the records in "DVUserdat.cfg"
// in the offline directory. The record and its file format are in
// userdat_record.h, the list's queries in userdat_list.h, and the reading
// with the load's rules (the old file moved up, the rebuild from the
// package files, the damaged file kept aside) in userdat_read.h.
//
// The store loads the records when it starts and writes the whole file
// after each change; every write replaces the file in one step, so records
// are never lost to a crash or a bad file.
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

#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "engine/config/userdat_list.h"
#include "engine/config/userdat_read.h"
#include "engine/config/userdat_record.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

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
  // The offline directory opened once for an operation (userdat_read.h).
  using Offline = QVDCUserdatFolder;
  // What a reader knows of the records file it took in (userdat_read.h).
  using Seen = QVDCUserdatSeen;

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
  // Reads the records file into `list` as QVDCReadUserdat does, from this
  // store's directory and roots; the old records moved up are saved by
  // WriteIn.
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
