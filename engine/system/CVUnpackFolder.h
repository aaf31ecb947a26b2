// CVUnpackFolder: the private work folder in which extractions and package
// checks take place before anything reaches the folders around it.
//
// Any thread; an object is used by one thread at a time.
#pragma once

#include <functional>
#include <string>

#include "engine/system/CVExtractGuard.h"

namespace _korva_vi {

// A fresh folder (mode 0700) inside `area` (which ends in '/'), emptied and
// removed when the object goes. Extractions and checks work there first, so
// nothing of an archive or a copied package reaches the folders around it
// before it has been checked whole.
//
// Its name is `prefix`, six random letters or digits, ".own-" and the
// folder's own inode number: only the engine makes such a name, since the
// number is known only once the folder exists. Until it is locked and named
// so it is made under `prefix`, the same letters and ".own-making". The
// object holds a lock on the folder (flock) from before it takes its final
// name until it is gone, so a clean-up can tell a folder still in use from
// one a run that ended left, at either name.
//
// Others may rename, replace or link things in `area` meanwhile. So the
// folder is reached only through the descriptor opened when it was made
// (root()): whatever then stands at its name, what is written, read, moved
// out and removed is in the folder made, wherever it went. At the end the
// folder is emptied through that descriptor; whatever is found at its name
// (the folder, a link, another folder) is removed itself, never followed.
class CVUnpackFolder {
 public:
  CVUnpackFolder(const std::string& area, const std::string& prefix);
  // The same inside the root of `area`, opened by the caller.
  CVUnpackFolder(CVExtractGuard& area, const std::string& prefix);
  ~CVUnpackFolder();
  CVUnpackFolder(const CVUnpackFolder&) = delete;
  CVUnpackFolder& operator=(const CVUnpackFolder&) = delete;
  // Whether the folder was made and opened.
  bool IsMade() const { return m_root.IsOpen(); }
  // The folder itself, as the root of a guard.
  CVExtractGuard& root() { return m_root; }
  // Its name in `area`.
  const std::string& name() const { return m_name; }
  // Leaves the folder and what it holds where they are when the object
  // goes (its lock goes with it): work a clean-up at the next start must
  // finish first.
  void Keep() { m_keep = true; }
  // Removes the work folders that earlier runs which ended inside one left
  // in `area`: only folders of this user named as above whose inode is the
  // one their name gives and whose lock nobody holds, emptied through the
  // descriptor that was checked and locked, never following a link; and,
  // at a making name, only an empty one nobody holds. Anything
  // else whose name starts with `prefix` (a person's folder, a file, a link,
  // a folder in use) stays. Each decision is logged. With `finish`, each
  // folder is first handed to it, open and locked, with its name: one it
  // answers false for (work in it that could not be finished) stays. The
  // area is listed once, whatever the number of folders.
  using Finish = std::function<bool(int folder, const std::string& name)>;
  static void RemoveLeftovers(const std::string& area, const std::string& prefix);
  static void RemoveLeftovers(CVExtractGuard& area, const std::string& prefix,
                              const Finish& finish = nullptr);
  // The same for the one folder `name` in `area`; true when it went.
  static bool RemoveLeftover(CVExtractGuard& area, const std::string& prefix,
                             const std::string& name, const Finish& finish);

  // The moments of a work folder's life at which a test can change what
  // stands at its name, or what is copied into it: locked under its making
  // name before it takes its final one, made, after each file an
  // extraction wrote, before each file moved out of a folder
  // (CVExtractGuard::MoveFrom, and an install's exchange into place),
  // before the folder is removed, and when a
  // copy's file is made, before anything is copied (CVExtractGuard::CopyIn).
  enum Step { kNaming, kMade, kEntryWritten, kMovingOut, kRemoving, kCopying };
  using StepHook = void (*)(Step step, void* context);
  // For tests: `hook` (null: none) is called at every step of every work
  // folder, on the thread doing the work.
  static void SetStepHookForTesting(StepHook hook, void* context);
  static void Reached(Step step);

 private:
  void Make(const std::string& prefix);

  int m_area = -1;
  std::string m_name;
  CVExtractGuard m_root;
  bool m_keep = false;
};

}  // namespace _korva_vi
