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
// Files are created with O_NOFOLLOW | O_CREAT | O_TRUNC | O_CLOEXEC.
//
// Any thread; an object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  // space). False when one fails or the archive cannot be read through.
  static bool ArchiveAllowed(void* zip, std::uint64_t room = kMaxArchiveSize);
  // The whole name (a long one is read whole so that it is refused rather
  // than cut) and the declared sizes of the current entry of the minizip
  // archive `zip`; false when it cannot be read.
  static bool CurrentEntry(void* zip, std::string& name, std::uint64_t& compressedSize,
                           std::uint64_t& uncompressedSize);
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
  bool IsOpen() const { return m_root >= 0; }

  // Makes every folder of `relative` below the root (all of its components
  // for a folder entry, all but the last for a file). False when a component
  // is a link or no folder, or cannot be made.
  bool MakeFolders(const std::string& relative);
  // Creates or truncates the file `relative` below the root, its folders
  // made first; an open write-only descriptor the caller closes, or -1.
  int CreateFile(const std::string& relative);
  // Removes the file `relative` below the root without following links;
  // true when it is gone.
  bool RemoveFile(const std::string& relative);
  // Unpacks the current entry of the minizip archive `zip` below the root,
  // copying through `buffer` of `size` bytes. The name of a file it created
  // is added to `written` (so a caller can remove it again). False when the
  // entry is refused, cannot be written in full, holds more or fewer bytes
  // than it declares or fails its checksum.
  bool ExtractCurrent(void* zip, char* buffer, unsigned size, std::vector<std::string>& written);

 private:
  // Opens the folder holding the last component of `relative` (made when
  // `create`); the descriptor or -1, with `leaf` set to that component.
  int OpenParent(const std::string& relative, bool create, std::string& leaf);

  int m_root = -1;
};

}  // namespace _korva_vi
