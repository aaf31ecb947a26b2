// CVExtractGuard: the checks and the file creation every archive extraction
// of the engine and the SDK goes through, so that an archive from outside
// can write only plain files and folders below the folder it is unpacked
// into.
//
// An entry is refused when its name is empty, longer than 256 bytes,
// absolute, holds a backslash, a NUL, an empty, "." or ".." component (a
// folder entry ends in exactly one '/'), when
// it was made on Unix with a mode other than a plain file or folder (links,
// devices, pipes), or when it declares more than 4 GiB. An archive is
// refused past 65536 entries or 8 GiB declared in total.
//
// Files and folders are reached from the open root folder one component at a
// time with openat and O_NOFOLLOW: a link planted at any component is never
// followed, so nothing is created, truncated or removed outside the root.
// Files are created with O_NOFOLLOW | O_CREAT | O_TRUNC | O_CLOEXEC, or, in
// a guard that creates only new files (a work folder's), with O_EXCL in
// place of O_TRUNC: a name already taken there, by a file, a hard link to
// one elsewhere, a link, a pipe or a folder, is never written through.
//
// Files from outside (archives, copied packages) are opened once, without
// blocking, and only when that open is of a plain file (or a link to one):
// a pipe or device named like one is refused at once instead of holding the
// caller in open() for ever. Everything after the open reads that
// descriptor, never the name again. The open reports the file's identity,
// so that an archive checked on one open is extracted only when it is
// still the same file, and an extraction can be held to the sizes its
// check saw.
//
// Any thread; an object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace _korva_vi {

// What tells one file from another at the same path: its device and inode,
// its size and its modification and change times.
struct CVFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changed = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const CVFileIdentity&) const = default;
};

class CVExtractGuard {
 public:
  static constexpr std::size_t kMaxEntryName = 256;
  static constexpr std::uint64_t kMaxEntrySize = 4ull << 30;
  static constexpr std::uint64_t kMaxArchiveSize = 8ull << 30;
  static constexpr std::uint64_t kMaxEntries = 65536;

  // `versionMadeBy` and `externalAttributes` as the archive's central
  // directory holds them (the host in the high byte of the first, a Unix
  // mode in the high half of the second).
  static bool EntryAllowed(const std::string& name, unsigned long versionMadeBy,
                           unsigned long externalAttributes, std::uint64_t uncompressedSize);
  // A folder entry: its name ends with '/'.
  static bool IsFolderEntry(const std::string& name) { return !name.empty() && name.back() == '/'; }
  // Checks every entry of the open minizip archive `zip` before anything of
  // it is written: the rules above, the entry count, and a declared total
  // within kMaxArchiveSize and `room` (a caller's own cap, such as the free
  // space). False when one fails or the archive cannot be read through. The
  // declared total goes to `total` when it is given: what an extraction of
  // this archive may write at most.
  static bool ArchiveAllowed(void* zip, std::uint64_t room = kMaxArchiveSize,
                             std::uint64_t* total = nullptr);
  // The whole name (a long one is read whole so that it is refused rather
  // than cut) and the declared sizes of the current entry of the minizip
  // archive `zip`; false when it cannot be read.
  static bool CurrentEntry(void* zip, std::string& name, std::uint64_t& compressedSize,
                           std::uint64_t& uncompressedSize);
  // Opens the archive at `path` for minizip (unzClose closes it); null when it
  // is no plain file or cannot be read as an archive. Never blocks in open().
  // The identity of the file opened goes to `identity` when it is given.
  static void* OpenArchive(const std::string& path, CVFileIdentity* identity = nullptr);
  // The same of `name` inside the open folder `dir` (AT_FDCWD: `name` is a
  // path), without following a link at `name`.
  static void* OpenArchiveAt(int dir, const std::string& name, CVFileIdentity* identity = nullptr);
  // Opens the file at `path` (a link to a plain file is followed) for
  // reading, without blocking in open(); a descriptor (blocking again) the
  // caller closes, or -1 when it is no plain file or cannot be opened.
  static int OpenPlainFile(const std::string& path);
  // The files of an unpacked archive (paths as listed in `extracted`) that
  // make a package's search data: those in the folder of the first file whose
  // name holds ".poi" or ".p", other than `except`. Empty without one.
  static std::vector<std::string> SearchFiles(const std::vector<std::string>& extracted,
                                              const std::string& except);
  // a + b, held at the largest value rather than wrapping.
  static std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
  }

  CVExtractGuard() = default;
  ~CVExtractGuard();
  CVExtractGuard(const CVExtractGuard&) = delete;
  CVExtractGuard& operator=(const CVExtractGuard&) = delete;

  // Creates `folder` with its parents when missing and opens it as the root;
  // false when it cannot be made or opened.
  bool OpenRoot(const std::string& folder);
  // Opens `folder` as the root when it is a folder the engine keeps itself
  // (its data folder, say): the path above its last component is followed
  // as configured, the last component is never a link. Made (mode 0755)
  // when missing and `create` is set. False when it cannot be opened; errno
  // is ELOOP when a link (or anything but a folder) stands at its name.
  bool OpenOwnRoot(const std::string& folder, bool create);
  // Takes the open folder `fd` as the root; the guard closes it. False (and
  // `fd` closed) when it is no folder.
  bool AdoptRoot(int fd);
  bool IsOpen() const { return m_root >= 0; }

  // Makes every folder of `relative` below the root (all of its components
  // for a folder entry, all but the last for a file). False when a component
  // is a link or no folder, or cannot be made.
  bool MakeFolders(const std::string& relative);
  // Why the last CreateFile, CopyIn or ExtractCurrent failed: the source
  // (an archive entry, a copied file) is at fault, writing failed (no room,
  // a failing disk), or the name to write was taken already in a guard
  // that creates only new files (someone else is at work in the folder).
  enum class Fault { kNone, kSource, kWrite, kTaken };
  Fault fault() const { return m_fault; }
  // From now on files are only created new, never truncated (see above).
  void CreateOnlyNew() { m_onlyNew = true; }

  // Creates (or, unless only new files are made, truncates) the file
  // `relative` below the root, its folders made first; an open read-write
  // descriptor the caller closes, or -1.
  int CreateFile(const std::string& relative);
  // Opens the plain file `relative` below the root for reading; a
  // descriptor the caller closes, or -1 (a link, a pipe, no file). Its
  // size at the open goes to `size` when given.
  int OpenFile(const std::string& relative, std::uint64_t* size = nullptr);
  // Copies exactly the first `size` bytes of the open file `from` (the
  // size its open saw) into a new file `relative` below the root: one read
  // of `from`, never asking for more than is left, taking its MD5 on the
  // way into `digest` when given. A file that ends before `size`, or goes on
  // past it (still being written), is the source's fault. The copy's
  // read-write descriptor (the caller closes it), or -1 (see fault()).
  int CopyIn(int from, std::uint64_t size, const std::string& relative, std::string* digest);
  // Removes the file `relative` below the root without following links;
  // true when it is gone. With `same`, only while it is still that file
  // (device and inode): another file put at its name meanwhile stays.
  bool RemoveFile(const std::string& relative, const CVFileIdentity* same = nullptr);
  // Removes the folder `relative` below the root with everything in it; a
  // link found on the way is removed, never followed. True when it is gone.
  bool RemoveTree(const std::string& relative);
  // Removes the folder `relative` below the root when it is empty (and no
  // link); true when it did.
  bool RemoveEmptyFolder(const std::string& relative);
  // Removes what lies directly in the folder `relative` below the root, but
  // its folders (a link is removed itself); false when that folder cannot
  // be opened without following a link.
  bool EmptyFolder(const std::string& relative);
  // Whether anything (a link too, never followed) is at `relative` below the
  // root.
  bool Exists(const std::string& relative);
  // Opens the folder `relative` below the root ("" is the root itself),
  // made with its parents when `create`; a descriptor the caller closes, or
  // -1 when a component is a link or no folder.
  int OpenFolder(const std::string& relative, bool create);
  // The names of everything directly in the folder `relative` below the root
  // ("" is the root), of whatever kind; false when that folder cannot be
  // opened without following a link.
  bool ListEntries(const std::string& relative, std::vector<std::string>& names);
  // The names of the plain files directly in the folder `relative` below the
  // root, in name order; false when that folder cannot be opened without
  // following a link (a missing one included).
  bool ListFiles(const std::string& relative, std::vector<std::string>& names);
  // Moves the file `from` below the root of `source` (this guard or another
  // on the same volume) to `to` below this root, the folders of `to` made
  // first, replacing a plain file there; the data reaches the disk before
  // the rename. False when a component is a link, `from` is no plain file,
  // something other than a plain file is in the way, or the move fails.
  bool MoveFrom(CVExtractGuard& source, const std::string& from, const std::string& to);
  // Unpacks the current entry of the minizip archive `zip` below the root,
  // copying through `buffer` of `size` bytes. The name of a file it created
  // is added to `written` (so a caller can remove it again). False when the
  // entry is refused, cannot be written in full, holds more or fewer bytes
  // than it declares or fails its checksum. With a `budget` (the bytes the
  // archive's check allowed, less what earlier entries wrote) an entry that
  // declares more than is left is refused before it is written, and the
  // budget is lowered by what is written.
  bool ExtractCurrent(void* zip, char* buffer, unsigned size, std::vector<std::string>& written,
                      std::uint64_t* budget = nullptr);

 private:
  // Opens the folder holding the last component of `relative` (made when
  // `create`); the descriptor or -1, with `leaf` set to that component.
  int OpenParent(const std::string& relative, bool create, std::string& leaf);

  int m_root = -1;
  bool m_onlyNew = false;
  Fault m_fault = Fault::kNone;
};

// A fresh folder (mode 0700) named `prefix` plus six random characters
// inside `area` (which ends in '/'), emptied and removed when the object
// goes. Extractions and checks work there first, so nothing of an archive or
// a copied package reaches the folders around it before it has been checked
// whole.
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
  // Removes what earlier runs that ended inside such a folder left in
  // `area`, never following a link.
  static void RemoveLeftovers(const std::string& area, const std::string& prefix);
  static void RemoveLeftovers(CVExtractGuard& area, const std::string& prefix);

  // The moments of a work folder's life at which a test can change what
  // stands at its name, or what is copied into it: made, after each file an
  // extraction wrote, before each file moved out of a folder
  // (CVExtractGuard::MoveFrom), before the folder is removed, and when a
  // copy's file is made, before anything is copied (CVExtractGuard::CopyIn).
  enum Step { kMade, kEntryWritten, kMovingOut, kRemoving, kCopying };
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
};

// Search data that came in an archive together with a map package wait
// apart until the package scan decides on that package: they go in with it
// when it is taken in, and are dropped when it is refused, so that a refused
// package never changes the installed city's search data.
//
// They wait in `area` + P + ".held/" + digest + "/" (`area` a folder below a
// guard's root, "" or ending in '/'; P a package name, so no city's own
// folder is ever named so). The digest is the MD5 of the whole package file
// they came with, taken when they are held, and the scan takes them in only
// with a file of the same digest, taken over the very file it checked and
// moves into place (for a patch, the patch it merged): a file that only
// copies the package's head and size (its stored digest and length) never
// matches, nor does a later, other file of the same name (a download, say).
// A package name has one hold at most; a package that is only put off keeps
// it.
//
// Whatever is in the way of a hold (a file, a link, a folder) is removed
// without following it. Letting a package out with its hold and the scan's
// use of the holds exclude each other through Lock, so that a scan never
// drops a hold whose package is on its way out.
//
// A hold keeps an archive's search data from going in with another content
// than their package. It is no seal against whoever can write the area: a
// hold made there by hand under a genuine package's digest goes in with
// that package, as search data written straight into the search folder
// would.
class CVHeldSearch {
 public:
  static constexpr const char* kSuffix = ".held";
  // The digest that names a hold of the package file at `path`: the MD5 of
  // all of it, in lower-case hexadecimal. MD5 suffices: a file made to
  // collide with one that passes the package check could as well bring its
  // own search data in the same archive. Empty when it is no plain file or
  // cannot be read through.
  static std::string Digest(const std::string& path);
  // The same of the open file `fd`, read from its start.
  static std::string Digest(int fd);
  // The same of the plain file `relative` below the root of `root`.
  static std::string Digest(CVExtractGuard& root, const std::string& relative);
  // Holds `files` (below the root of `source`, on the root's volume; they
  // are moved) for package `package` with `digest`, in place of everything
  // held for that package. No files make an empty hold: the package came
  // from an archive without search data. False when something cannot be
  // moved; nothing is held then.
  static bool Hold(CVExtractGuard& root, const std::string& area, const std::string& package,
                   const std::string& digest, CVExtractGuard& source,
                   const std::vector<std::string>& files);
  // Whether anything is held (or in the way of a hold) for `package`.
  static bool Holds(CVExtractGuard& root, const std::string& area, const std::string& package);
  enum TakeInResult { kNothingHeld, kNoSearchData, kTakenIn, kFailed };
  // Moves what is held for `package` with `digest` into the folder `to`
  // (below the root, ending in '/'), replacing files of the same names.
  // Everything held for the package goes then (what another file of its
  // name brought too: a package of that name is in now), whatever was held.
  static TakeInResult TakeIn(CVExtractGuard& root, const std::string& area,
                             const std::string& package, const std::string& digest,
                             const std::string& to);
  // Drops what is held for `package` with `digest`; a hold of another file
  // of that name stays.
  static void Drop(CVExtractGuard& root, const std::string& area, const std::string& package,
                   const std::string& digest);
  // Drops the holds in `area` of every package for which `waiting` (called
  // with the package name) answers false: their package file is gone.
  template <typename Waiting>
  static void DropUnclaimed(CVExtractGuard& root, const std::string& area, Waiting waiting) {
    for (const std::string& package : HeldPackages(root, area)) {
      if (!waiting(package)) DropAll(root, area, package);
    }
  }

  // Holds the area against the other users of its holds (another thread or
  // process) while it lives: an exclusive lock on the area's folder, made
  // when missing. Taken around a hold and the package it is for being let
  // out, and around a scan's use of the holds; never nested. Its users hold
  // it for a few renames, so it is never waited for without end: after
  // kPatience, or as soon as `going` (when given) reads 0, the wait is given
  // up and Held() is false; the caller then leaves the holds alone.
  class Lock {
   public:
    static constexpr int kPatienceMilliseconds = 5000;
    Lock(CVExtractGuard& root, const std::string& area, const std::atomic<int>* going = nullptr);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return m_fd >= 0; }

   private:
    int m_fd = -1;
  };

 private:
  // The packages with something at P + kSuffix in `area`.
  static std::vector<std::string> HeldPackages(CVExtractGuard& root, const std::string& area);
  static void DropAll(CVExtractGuard& root, const std::string& area, const std::string& package);
};

}  // namespace _korva_vi
