// CVFile: the engine's one file abstraction, an object owning at most one open
// buffered stream, plus static operations on the file system.
//
// Paths are UTF-16 and reach the system as UTF-8 of at most 511 bytes; longer
// paths act on an empty path and fail. Rename and copy never replace an
// existing target. Writes report short writes by their count; the stream
// hands its data on through the one write loop (korva::paths::writeAll), so
// a write the system answers with 0 fails it like an error. A stream that
// only reads reads as a plain one: a large read goes straight into the
// caller's buffer. One object must
// not be used by two threads at once; the static operations keep no state.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/base/CVString.h"
#include "engine/base/vtime.h"

namespace _korva_vi {

// What tells one file from another at the same path: its type (a plain
// file, a link, a pipe, ...), its device and inode, its size and its
// modification and change times.
struct CVFileIdentity {
  std::uint32_t type = 0;  // st_mode & S_IFMT
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changed = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const CVFileIdentity&) const = default;
  // The identity a file's status gives.
  static CVFileIdentity Of(const struct stat& status);
};

enum VFileSeekPosition { VFILE_SEEK_BEGIN = 0, VFILE_SEEK_CURRENT = 1, VFILE_SEEK_END = 2 };

// Open modes: the low three bits choose the access, 0x1000 asks for creation.
enum : unsigned long {
  VFILE_MODE_READ = 1,
  VFILE_MODE_READWRITE = 2,
  VFILE_MODE_UPDATE = 4,
  VFILE_MODE_CREATE = 0x1000,
};

// Closes the descriptor it holds when it goes.
class CVDescriptor {
 public:
  explicit CVDescriptor(int fd = -1) : m_fd(fd) {}
  ~CVDescriptor();
  CVDescriptor(const CVDescriptor&) = delete;
  CVDescriptor& operator=(const CVDescriptor&) = delete;
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

 private:
  int m_fd;
};

class CVFile {
 public:
  CVFile() = default;
  virtual ~CVFile();
  CVFile(const CVFile&) = delete;
  CVFile& operator=(const CVFile&) = delete;

  // Opens the plain file at `path`, never waiting in the open; anything
  // else (a folder, a pipe, a device) is refused like a missing file. A
  // creation truncates only a plain file. Reading follows a link at the
  // name; the write modes refuse one (a dangling one too: nothing is
  // created where it points) and print a line saying so. A file with more
  // than one name (a hard link: its other name may be anywhere on the
  // volume) is first given a copy of its own at this name (OwnName, one
  // line printed), before anything is truncated, and the copy is what is
  // written. On failure errno tells why (ENOENT: nothing at the name;
  // ELOOP: a link).
  int Open(const CVString& path, unsigned long mode);
  // Opens a stream on a copy of the open descriptor `fd` (which stays the
  // caller's), at its start, for the access of `mode` (no creation); 0 when
  // the descriptor does not allow it.
  int OpenDescriptor(int fd, unsigned long mode);
  // 1 when what was written through the stream reached the file and the
  // stream closed cleanly (or none was open); 0 otherwise.
  int Close();
  int IsOpened() const { return m_stream ? 1 : 0; }
  unsigned long Read(void* buffer, unsigned long count);
  // One line with its newline, at most size - 1 bytes; null at the end.
  char* ReadLine(char* buffer, int size);
  unsigned long Write(const void* data, unsigned long count);
  // Hands what the stream holds to the file: 1 when all that was written
  // through this stream reached it, 0 when a write failed (no room, a
  // failing disk) or no file is open.
  int Flush();
  unsigned int Seek(int offset, VFileSeekPosition origin);
  unsigned int GetPosition() const;
  void SeekToBegin();
  unsigned int SeekToEnd();
  // Grows the file (never shrinks it); 1 when extended.
  int SetLength(unsigned long newLength);
  unsigned int GetLength() const;
  unsigned long GetMode() const { return m_mode; }

  static void InitFileSystem();
  static void UnInitFileSystem();
  static unsigned int GetFileLength(const CVString& path);
  // Status change, modification and access times, in local time.
  static int GetTimeStamp(const CVString& path, tagVTime* changed, tagVTime* modified,
                          tagVTime* accessed);
  static int GetTimeStamp1970Seconds(const CVString& path, unsigned int& changed,
                                     unsigned int& modified, unsigned int& accessed);
  // Copies the plain file `from` (a link is followed) to `to`, the source
  // staying; fails when `to` exists or `from` is anything but a plain file.
  // The copy is whole and synced before it takes the name `to`.
  static int Movename(const unsigned short* from, const unsigned short* to);
  // Moves the plain file `from` to `to` (MoveFileAt); fails when `to` exists.
  static int Rename(const unsigned short* from, const unsigned short* to);
  // Moves the plain file `from` (relative to the folder descriptor `fromDir`,
  // or AT_FDCWD) to `to` (relative to `toDir`); 1 when moved. Never replaces
  // a target. A folder, a link, a pipe or anything else at `from` is refused
  // and left as it was. Within a file system it is one RenameNoReplace. Across file
  // systems the size seen at the open is copied into a fresh file beside
  // `to`, synced and given the name `to`, and `from` is removed only while it
  // still names the file copied, unchanged (RemoveIfSame); a source that
  // changed during its copy, or goes on past the size copied, is still
  // being written and stays. Any failure leaves `from` as it was and
  // nothing at `to`.
  static int MoveFileAt(int fromDir, const char* from, int toDir, const char* to);
  // Moves the file `from` (never a link) over `to`, replacing it in one
  // step: readers see the old file or the new one, never a part. The data of `from` and then
  // the rename in its folder reach the disk (fsync) before it answers 1.
  // Across file systems the data is copied into a fresh file beside `to`,
  // synced and renamed over it, and `from` is removed afterwards only while
  // it is still the file copied, unchanged (RemoveIfSame).
  static int Replace(const unsigned short* from, const unsigned short* to);
  static int Remove(const unsigned short* path);
  static int CreateDirectory(const unsigned short* path);
  static int IsFileExist(const unsigned short* path);
  static int IsDirectoryExist(const unsigned short* path);
  // Appends the entry names of a directory (no "." or "..", in the order the
  // system lists them, no directory part) to `names`, which must be empty;
  // with an extension only names ending in it (case-sensitive). Returns the
  // array's size afterwards, 0 on failure. `names` is any engine array of
  // CVString (GetSize, SetAtGrow).
  template <class Names>
  static int GetDir(const CVString& directory, Names& names) {
    return GetDir(directory, CVString(), false, names);
  }
  template <class Names>
  static int GetDir(const CVString& directory, const CVString& extension, Names& names) {
    return GetDir(directory, extension, true, names);
  }

  // What every reader and writer of files by descriptor in the engine
  // shares.
  //
  // Opens `name` (relative to the folder `dir`, or AT_FDCWD) for reading
  // only when it is a plain file, a link at `name` followed only when
  // `followLink`; -1 otherwise. The name is looked at before the open, so a
  // device is never opened, and the open never waits (a pipe put there in
  // between is refused on its descriptor). `seen` is the open file's status.
  static int OpenPlainAt(int dir, const char* name, bool followLink, struct stat& seen);
  // Reads exactly the first `size` bytes of `fd` from its start, never
  // asking for more than is left, handing each chunk (at most 1 MiB) to
  // `chunk` (false stops): true when all of them were read and handed on.
  // `ended`, when given, tells whether the file ended before them.
  static bool ReadExactly(int fd, std::uint64_t size,
                          const std::function<bool(const unsigned char*, std::size_t)>& chunk,
                          bool* ended = nullptr);
  // The same, into `text` (made `size` bytes long): for a small file read
  // whole.
  static bool ReadText(int fd, std::uint64_t size, std::string& text);
  // Whether `fd` holds anything past its first `size` bytes (a file still
  // being written, or one that never ends).
  static bool GoesOn(int fd, std::uint64_t size);
  // Writes all `length` bytes of `data` to `fd`; false when a write fails
  // or takes nothing (korva::paths::writeAll, the one write loop).
  static bool WriteAll(int fd, const void* data, std::size_t length);
  // The descriptor to write the plain file open on `fd` through, found at
  // `name` (relative to the folder `dir`, or AT_FDCWD): `fd` itself when it
  // has a single name; when it has another (a hard link, whose other name
  // may stand anywhere on the volume), a new one on a private copy made
  // beside it and renamed over `name` (with its content when `keepContent`,
  // empty for a caller about to truncate it), a line naming `shown` printed;
  // `fd` stays the caller's. The other name keeps its content. -1 (with a
  // line, errno set) when no copy can be made: nothing changed then.
  static int OwnName(int dir, const char* name, int fd, bool keepContent, const CVString& shown);
  // Moves the name `from` (relative to `fromDir`, or AT_FDCWD) to `to`
  // (relative to `toDir`) without ever replacing anything at `to`: 0, or -1
  // with errno (EEXIST: `to` is taken; EXDEV: another volume). Where the
  // file system has no such rename (EINVAL, ENOSYS: some network and FUSE
  // ones), `to` is made a second name of the file (a link that fails on a
  // taken name), checked to be the file meant, and `from` removed while it
  // still names that file; where hard links are missing too, `to` is
  // checked free and `from` unchanged right before a plain rename (a name
  // taken in that window is replaced: the weaker guarantee). Decided per
  // call, from what the call itself got.
  static int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);

  // How PutInPlace treats what stands at its target's name.
  enum class PlaceMode {
    kNoReplace,  // nothing may stand there (EEXIST); the fallbacks of RenameNoReplace
    kExchange,   // something stands there and takes the moved one's old name, in one step
    kReplace,    // whatever plain file stands there is replaced
  };
  // What PutInPlace came to: nothing moved (errno says why), moved and on
  // the disk, or moved while a sync after the move failed (the move may not
  // survive a power cut: the caller treats it as moved, and not as done).
  enum class Placed { kNot, kDone, kUnsynced };
  // The one way a file or a folder takes its place, so that what relies on
  // the place never finds less on the disk than it saw: the data of `from`
  // (a plain file's contents, a folder's entries) reach the disk first,
  // then it is renamed to `to` by `mode` (a file system without renameat2
  // flags: kNoReplace falls back as RenameNoReplace does, kExchange has no
  // safe fallback and fails with EINVAL), then both folders are synced. A
  // link, a pipe or anything but a plain file or folder at `from` is
  // refused (EINVAL) and left where it is; with `kind` (S_IFREG or
  // S_IFDIR) only that kind moves. `fromDir` and `toDir` are open folders.
  static Placed PutInPlace(int fromDir, const char* from, int toDir, const char* to, PlaceMode mode,
                           std::uint32_t kind = 0);
  // Removes the partial copies a killed copy left in `folder` (one across
  // file systems, or a second name's private copy where the file system has
  // no unnamed files). A copy is made under a name only the engine makes
  // (".korva-partial-copy-" and twelve letters or digits) and locked (flock)
  // by its writer until it has its name or is gone; so only plain files of
  // this user named exactly so, whose lock can be taken here (on a
  // descriptor opened without following a link), are removed, each by its
  // identity while the lock is held. A copy still being written, a link, a
  // folder and every other name (a person's "notes.copy-backup") stay. Each
  // decision on such a name is logged. The count removed.
  static int RemovePartialCopies(const CVString& folder);
  // Removes the file at `path` (relative to the folder `dir`, or AT_FDCWD;
  // a link at its last component is never followed) only while it is the
  // file `same`, unchanged: the same device, inode, size and modification
  // and change times. What is checked is what is removed: the name is first
  // moved aside within its folder, and what moved is removed only when it
  // is that file, or else goes back to its name (see the definition for a
  // name taken again meanwhile). Any kind of file is removed (a link or a
  // pipe too, never followed) when its whole identity, its type included,
  // is `same` as lstat gives it. True when it was removed, or nothing is at
  // `path`; false when it is kept.
  static bool RemoveIfSame(int dir, const char* path, const CVFileIdentity& same);

  // For tests: `hook` (null: none) is called with `context` whenever a copy
  // across file systems (MoveFileAt, Movename, Replace) has copied its data,
  // before the copy is checked and named, on the thread copying.
  using CopyHook = void (*)(void* context);
  static void SetCopyHookForTesting(CopyHook hook, void* context);
  // For tests: answer renameat2 with flags by `error` (EINVAL, ENOSYS; 0:
  // the kernel's answer again), as a file system without such renames
  // does; and linkat by `linkError` (EPERM: one without hard links).
  static void SetRenameFlagsRefusedForTesting(int error, int linkError = 0);

 private:
  template <class Names>
  static int GetDir(const CVString& directory, const CVString& extension, bool filtered,
                    Names& names) {
    if (names.GetSize() != 0) return ListDir(directory, extension, filtered, nullptr, nullptr);
    const int listed =
        ListDir(directory, extension, filtered, &names, [](void* target, const CVString& name) {
          auto& out = *static_cast<Names*>(target);
          out.SetAtGrow(out.GetSize(), const_cast<CVString&>(name));
        });
    return listed ? static_cast<int>(names.GetSize()) : 0;
  }
  // Lists into `sink`; refuses (0) when `target` is null (a non-empty array).
  static int ListDir(const CVString& directory, const CVString& extension, bool filtered,
                     void* target, void (*sink)(void*, const CVString&));

  std::FILE* m_stream = nullptr;
  unsigned long m_mode = 0;
};

}  // namespace _korva_vi
