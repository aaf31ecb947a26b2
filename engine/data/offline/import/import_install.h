// The offline import's one install step: whatever a verdict installs (a
// package, its search files, the change to its record) goes in whole or
// not at all, after a kill and after a power cut.
//
// Everything is staged in the verdict's work folder first: the package at
// P + ".dat", the search files in "search/", on the disk before any lock is
// taken (SyncStaged). An archive is unpacked below "archive/" of its own
// work folder, so nothing it holds ever stands where the step keeps its own
// files. Then, in that order, with the records and
// the data folder locked (one writer at a time):
// - an intent ("install") is written and synced: the package, each staged
//   part with what it replaces (inodes and birth times, so that a later
//   file given a recycled inode number is never taken for either), the
//   person's file (which offline folder, its name, identity and birth) and
//   the record as it will be saved, with a checksum of all that;
// - the package and the search folder take their places (CVFile::
//   PutInPlace: their data, then both folders, on the disk; an exchange
//   with what stands there, which lands in the work folder at the staged
//   name, or a move that replaces nothing), so a search folder is replaced
//   whole and never holds a mix of two versions;
// - the folder is marked done ("done", synced): the install is decided;
// - the records are saved, and the folder is marked saved ("saved").
// A failure before the mark puts back what was exchanged: the installed
// package, the search folder, the record on disk and in memory and the
// person's file are as they were. After the mark the caller announces,
// then removes the person's file while the folder that says it was
// installed still stands; the work folder then goes with what was
// replaced.
//
// A run that ended inside the step leaves its work folder; the import's
// start (Init) hands each such folder to FinishInstall before the folder
// is removed. A folder marked done is completed (staged parts put in place
// where what they replaced still stands, the records saved again unless it
// is marked saved, the person's file removed while it is the file judged);
// one not marked is undone (what is in place with a staged identity goes
// back; a file left under both names by the no-replace move's fallback
// loses the name in place); a line says which. Of a done install only the
// parts still its own count: one not saved whose other part a later
// install replaced is taken back, its person's file kept. The start obeys only what the engine
// wrote there: an intent or a note that is larger than any the engine writes, does not check out
// against its checksum, names another folder than the two offline ones or a file of another
// package, keeps its folder, named in a line, and nothing in it is moved or removed. Nothing is
// judged while the records failed to load: the folder waits for a start that loaded them.
//
// One thread; the folders are the import's own (import_folders.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/config/DataFolderLock.h"
#include "engine/data/offline/import/import_folders.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVHeldSearch.h"

namespace _korva_vi::offline_import {

// What saving an install's record came to: the records file holds it
// (saved), and every sync of that save succeeded (durable).
struct RecordsSaved {
  bool saved = false;
  bool durable = false;
};

// The person's file an install comes from: removed once the install is in
// place and told.
struct InstallSource {
  enum class Folder { kNone, kFirst, kSecond };
  Folder folder = Folder::kNone;  // the offline folder it is in; kNone: none to remove
  std::string name;               // P + ".dat_svc" or P + ".zip_svc"
  CVFileIdentity file;            // the file as judged: only this one goes
  Birth born;                     // its birth, where its file system keeps one

  // The file `name` of `in` (the second offline folder when `second`, else
  // the first) as judged (`judged`), with its birth (unknown when another
  // file stands at the name now).
  static InstallSource Of(CVExtractGuard& in, bool second, const std::string& name,
                          const CVFileIdentity& judged);
};

class InstallStep {
 public:
  // The staged parts of `package` are in the root of `work` (a work folder
  // in the open first folder `first`).
  InstallStep(CVExtractGuard& first, CVExtractGuard& work, std::string package);

  // Moves `paths` (below the root of `from`, on the same volume) into the
  // staged search folder. False when one cannot be moved.
  bool StageSearch(CVExtractGuard& from, const std::vector<std::string>& paths);
  // The staged search folder, below the work folder's root.
  static std::string StagedSearch();
  // Puts what is staged so far on the disk (the package's data, each
  // staged search file's, the staged folders' names), before any lock
  // others wait for is taken: Run's own syncs, made with the records and
  // the data folder locked, then find nothing to write back, and the time
  // those locks are held does not grow with the package. False, with
  // errno, when a sync fails.
  bool SyncStaged();
  // Notes, synced, that the search data about to be staged are taken from
  // the hold of the package with `digest`: should the run end before the
  // install is done, the next start gives them back to it.
  bool NoteHold(const std::string& digest);
  // Gives what was staged from that hold back to it, under the holds' lock
  // the caller holds: the install did not go through. False when some of
  // it could not go back (the work folder must then stay for the next
  // start).
  bool GiveBackHold();

  // Carries the step out under `held`, the caller's guard of the data
  // folder (the records' writers and the folder, kept across the run; a
  // guard that does not hold the folder refuses the step): the intent, the parts staged (the
  // package when `withPackage`, the search folder when anything was staged there) in place, the
  // mark, then `save`, which puts the package's record as `record` (its saved text; empty: the
  // package has none) and saves the records, leaving them as they were when that fails. The folder
  // is marked saved only when the save was durable (else the next start saves again). False, with
  // `why`, when the install did not go through: then all is as it was, unless Kept().
  bool Run(const DataFolderLock::Guard& held, bool withPackage, const std::string& record,
           const InstallSource& source, const std::function<RecordsSaved()>& save,
           std::string& why);
  // Whether the install's save was durable: only then may its source go
  // (else the next start saves again and removes it).
  bool Durable() const { return m_durable; }
  // What was changed could not all be put back, or the mark could not be
  // taken back: the work folder must stay for the next start, which
  // finishes it by its mark.
  bool Kept() const { return m_kept; }
  // Removes the person's file of an install that is in and told from the
  // root of `in` (its offline folder) while it is the file judged: its
  // identity (but for its change time when `retried`: an earlier run's
  // attempt at removing it, its name moved aside and back, changes that
  // and nothing else) and its birth wherever it is known, which no move
  // changes, so that a later file given its inode number stays (a birth
  // that cannot be read now, the name changed between two looks, is no
  // other file: the removal looks again). The removal is on the disk
  // (its folder synced) before the intent that calls for it goes (Retire):
  // a file whose removal a power cut undid, with the intent gone, would be
  // installed and told again. True when it is gone.
  static bool RemoveSource(CVExtractGuard& in, const InstallSource& source, bool retried = false);
  // Takes back the notes of an install that is over (its person's file
  // gone: RemoveSource), the intent last of them: the folder then goes in
  // whatever order, and one whose removal stopped half-way never reads as
  // an install not done. Each is gone from the disk (its folder synced)
  // before what must not outlive it goes: the note of held search data
  // before the intent, the intent before the rest of the folder, whatever
  // order the disk writes the rest back in. False when they could not all
  // go: the folder must then stay whole for the next start.
  static bool Retire(CVExtractGuard& work);
  const std::string& package() const { return m_package; }

 private:
  CVExtractGuard& m_first;
  CVExtractGuard& m_work;
  std::string m_package;
  bool m_kept = false;
  bool m_durable = false;
};

// What the start needs to finish what earlier runs left.
struct InstallFinisher {
  // Runs `work` with a guard of the data folder that holds it, telling it
  // whether the records loaded (while not, no install is judged); false,
  // `work` not run, when the data folder is held elsewhere.
  std::function<bool(
      const std::function<void(const DataFolderLock::Guard& held, bool loaded)>& work)>
      underLocks;
  // Puts the record of `package` as `record` (its saved text) and saves
  // the records, within `held`; false when they cannot be saved.
  std::function<bool(const DataFolderLock::Guard& held, const std::string& package,
                     const std::string& record)>
      saveRecord;
  // Opens the offline folder of a completed install's person's file as
  // `in`, without making it; false when it cannot be opened.
  std::function<bool(InstallSource::Folder folder, CVExtractGuard& in)> openSource;
  // How long the holds' lock is waited for: the start's (or the waiting
  // pass's) one patience, shared by every folder (null: a fresh one).
  const CVHeldSearch::Patience* patience = nullptr;
};

// Why FinishInstall kept a folder: the package whose install in it waits
// (empty: no install of the import's own waits there), why, and whether
// finishing it was tried and failed (not only put off because the records
// were not loaded or the data folder was held elsewhere).
struct LeftWaits {
  std::string package;
  std::string why;
  bool failed = false;
};

// What Init does with a work folder (`folder`, open and locked, named
// `name` in the first folder) an earlier run left (see above). A folder
// without an intent (nothing was put in place) takes no lock another
// program needs; one with an intent is judged under the holds' lock, then
// the records' and the data folder's (underLocks). Search data staged from
// a hold (NoteHold) for an install that is not completed go back to that
// hold. False when the folder must stay; `waits` then names the package
// whose install in it waits to be finished (the records not loaded or not
// saved, the data folder held elsewhere, a move that failed, notes that
// could not go), so that no later install of that package goes first.
bool FinishInstall(CVExtractGuard& first, int folder, const std::string& name,
                   const InstallFinisher& finisher, LeftWaits* waits = nullptr);

// Why the work folder of an install of `package` that is in and told is
// kept: its records save may not survive a power cut (not `durable`), its
// person's file could not be removed (not `gone`), the holds of the
// package could not be dropped (not `dropped`), or else its notes could
// not be taken back (Retire).
std::string InstalledButKept(const std::string& package, bool durable, bool gone,
                             bool dropped = true);

}  // namespace _korva_vi::offline_import
