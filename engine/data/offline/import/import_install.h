// The offline import's one install step: whatever a verdict installs (a
// package, its search files, the change to its record) goes in whole or
// not at all.
//
// Everything is staged in the verdict's work folder first: the package at
// P + ".dat", the search files in "search/". Then, in that order:
// - an intent ("install") is written there and synced: the package, the
//   inodes of what is staged, the person's file (folder, name, identity)
//   and the record as it will be saved;
// - the package and the search folder take their places by exchange (the
//   ones they replace land in the work folder, at the staged names), so a
//   search folder is replaced whole and never holds a mix of two versions;
// - the records are saved: the step's one point of no return.
// A failure before that point puts back what was exchanged: the installed
// package, the search folder, the record on disk and in memory and the
// person's file are as they were. Only after it does the caller announce,
// then remove the person's file; the work folder then goes with what was
// replaced.
//
// A run that ended inside the step leaves its work folder with the intent;
// the import's start (Init) hands each such folder to FinishInstall before
// the folder is removed: when the records name what the intent says, the
// install is completed (staged parts put in place, the person's file
// removed while it is the file judged), else it is undone. Either way the
// records name what is in place.
//
// One thread; the folders are the import's own (import_folders.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"

namespace _korva_vi::offline_import {

// The person's file an install comes from: removed once the install is in
// place and told.
struct InstallSource {
  std::string folder;  // the path of its folder; empty: none to remove
  std::string name;
  CVFileIdentity file;  // the file as judged: only this one goes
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
  // Notes, synced, that the search data about to be staged are taken from
  // the hold of the package with `digest`: should the run end before the
  // install is done, the next start gives them back to it.
  bool NoteHold(const std::string& digest);
  // Gives what was staged from that hold back to it, under the holds' lock
  // the caller holds: the install did not go through. False when some of
  // it could not go back (the work folder must then stay for the next
  // start).
  bool GiveBackHold();

  // Carries the step out: the intent, the parts staged (the package when
  // `withPackage`, the search folder when anything was staged there) in
  // place, then `save`, which puts the package's record as `record` (its
  // saved text; empty: the package has none) and saves the records,
  // leaving them as they were when that fails. False, with `why`, when
  // anything failed before the save was done: then all is as it was, unless
  // Kept().
  bool Run(bool withPackage, const std::string& record, const InstallSource& source,
           const std::function<bool()>& save, std::string& why);
  // Something exchanged could not be put back: the work folder must stay
  // for the next start to undo.
  bool Kept() const { return m_kept; }

 private:
  bool Exchange(const std::string& staged, const std::string& placed);
  bool PutBack();

  CVExtractGuard& m_first;
  CVExtractGuard& m_work;
  std::string m_package;
  // What took its place so far, in order: the staged name and the placed
  // one.
  struct Placed {
    std::string staged;
    std::string placed;
  };
  std::vector<Placed> m_placed;
  bool m_kept = false;
};

// What Init does with a work folder (`folder`, open and locked) an earlier
// run left: an install in it is completed when `named` says the records
// hold its record (the package and the record text the intent holds), else
// undone; `removeSource` then removes the person's file of a completed one
// (its folder's path, name and identity). Search data staged from a hold
// (NoteHold) for an install that is not completed go back to that hold.
// False when the folder must stay (what it holds could not be put right).
using NamedRecord = std::function<bool(const std::string& package, const std::string& record)>;
using RemoveSource = std::function<void(const InstallSource& source)>;
bool FinishInstall(CVExtractGuard& first, int folder, const NamedRecord& named,
                   const RemoveSource& removeSource);

}  // namespace _korva_vi::offline_import
