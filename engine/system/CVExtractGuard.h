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

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/system/CVFile.h"

namespace _korva_vi {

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
  // this archive may write at most. An archive that holds a file and an
  // entry below that same name (a file "a" and "a/b", or a folder "a/") can
  // never be unpacked whole, and is refused too. Why it was refused goes to
  // `why` when it is given.
  static bool ArchiveAllowed(void* zip, std::uint64_t room = kMaxArchiveSize,
                             std::uint64_t* total = nullptr, std::string* why = nullptr);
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
  // The same of the file already open on `fd` (which stays the caller's):
  // minizip reads a copy of that descriptor, so the file read is the file
  // opened. Null when it is no archive, with `error` 0, or when no stream
  // could be had on it, with `error` the errno that said why.
  static void* OpenArchiveOn(int fd, int& error);
  // The errno of the last read of an archive (by any of the opens above)
  // that failed on this thread since the last call, cleared; 0 when none
  // did. A read that failed tells nothing of what the archive holds.
  static int TakeReadError();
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
  // is a link or no folder, or cannot be made. Every folder the guard makes
  // (here, or on the way to a file or a move) is synced into its parent
  // before anything goes in.
  bool MakeFolders(const std::string& relative);
  // Why the last CreateFile, CopyIn or ExtractCurrent failed: the source
  // (an archive entry, a copied file) is at fault, writing failed (no room,
  // a failing disk), the name to write was taken already in a guard that
  // creates only new files (someone else is at work in the folder), or the
  // caller stopped a copy.
  enum class Fault { kNone, kSource, kWrite, kTaken, kStopped };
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
  // past it (still being written), is the source's fault. With `going`, the
  // copy stops (kStopped) as soon as it answers false between two chunks (a
  // MiB read, or 16 MiB copied in the kernel), so that a teardown never
  // waits for a whole file. The copy's read-write descriptor (the caller
  // closes it), or -1 (see fault()).
  int CopyIn(int from, std::uint64_t size, const std::string& relative, std::string* digest,
             const std::function<bool()>& going = nullptr);
  // Removes the file `relative` below the root without following links;
  // true when it is gone. With `same`, only while it is still that file,
  // unchanged (its whole identity; CVFile::RemoveIfSame): another file put
  // at its name meanwhile, or the file written again since, stays.
  bool RemoveFile(const std::string& relative, const CVFileIdentity* same = nullptr);
  // Removes the folder `relative` below the root with everything in it; a
  // link found on the way is removed, never followed. True when it is gone;
  // `synced`: and every removal of it on the disk (each folder synced).
  bool RemoveTree(const std::string& relative, bool synced = false);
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
  // What a move does with a file already at its target's name.
  enum class AtTarget { kReplace, kKeep };
  // Moves the file `from` below the root of `source` (this guard or another
  // on the same volume) to `to` below this root, the folders of `to` made
  // first, replacing a plain file there (kReplace), or replacing nothing
  // (kKeep: the name is found free by the move itself, so that a file put
  // there a moment before is never replaced; false with errno EEXIST when
  // it is taken). It is CVFile::PutInPlace: the file's data reach the disk
  // before the rename, both folders after it (a folder made for `to` is on
  // the disk before the file goes in). False when a component is a link,
  // `from` is no plain file, something other than a plain file is in the
  // way, or the move fails. `durable`, when given, says whether every sync
  // of the move succeeded: a move whose folder sync failed is done, but may
  // not survive a power cut, and nothing may be removed on its strength.
  bool MoveFrom(CVExtractGuard& source, const std::string& from, const std::string& to,
                AtTarget at = AtTarget::kReplace, bool* durable = nullptr);
  // Unpacks the current entry of the minizip archive `zip` below the root,
  // copying through `buffer` of `size` bytes. The name of a file it created
  // is added to `written` (so a caller can remove it again). False when the
  // entry is refused, cannot be written in full, holds more or fewer bytes
  // than it declares or fails its checksum. With a `budget` (the bytes the
  // archive's check allowed, less what earlier entries wrote) an entry that
  // declares more than is left is refused before it is written, and the
  // budget is lowered by what is written. With `going`, the entry stops
  // (kStopped) as soon as it answers false between two buffers.
  bool ExtractCurrent(void* zip, char* buffer, unsigned size, std::vector<std::string>& written,
                      std::uint64_t* budget = nullptr,
                      const std::function<bool()>& going = nullptr);

 private:
  // Opens the folder holding the last component of `relative` (made when
  // `create`); the descriptor or -1, with `leaf` set to that component.
  int OpenParent(const std::string& relative, bool create, std::string& leaf);

  int m_root = -1;
  bool m_onlyNew = false;
  Fault m_fault = Fault::kNone;
};

}  // namespace _korva_vi
