// The offline import's folders and the files it opens in them.
//
// The first folder (the offline directory) and, inside it, the second are
// folders of the engine's own: every request opens them once without
// following a link at their own names (the configured path above them is
// followed) and works relative to those descriptors. A link found there is
// refused with a line on standard output, once until that folder opens
// again, and nothing is read, written or removed through it.
//
// A file the import looks at (a package or an archive) is opened once, and
// only when it is a plain file: without following a link, without blocking
// (a pipe named like a package would hold the open until a writer came).
// Why an open failed is kept apart: something other than a plain file at
// the name is refused as itself, by its own identity; a plain file that
// could not be opened (no permission, no descriptor left, gone) was never
// read, so it is no verdict on the file.
//
// ImportFolders: any thread (its record of folders told is locked).
// UserFile: one thread.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "engine/base/CVString.h"
#include "engine/data/offline/import/import_verdict.h"
#include "engine/system/CVExtractGuard.h"

namespace _korva_vi::offline_import {

class ImportFolders {
 public:
  // The folders' paths, ending in a separator.
  void Set(const CVString& first, const CVString& second);
  const CVString& first() const { return m_first; }
  const CVString& second() const { return m_second; }

  // Opens the first folder as `first`; false, told once, when it cannot be
  // opened so.
  bool OpenFirst(CVExtractGuard& first);
  // Opens `folder` (the first or the second folder's path, or another) as
  // `in`, reached from the open first folder when it lies inside it.
  bool OpenIn(CVExtractGuard& first, const CVString& folder, CVExtractGuard& in);
  bool Open(const CVString& folder, CVExtractGuard& first, CVExtractGuard& in) {
    return OpenFirst(first) && OpenIn(first, folder, in);
  }
  // The same without making a missing folder, and without a line: what the
  // start uses, which makes no folder.
  bool OpenExisting(CVExtractGuard& first, const CVString& folder, CVExtractGuard& in);

 private:
  // Tells in the log why the folder `path` is left alone (once, until it
  // opens again); false.
  bool Refuse(const std::string& path);
  // `path` opened: a later refusal is told again. True.
  bool Opened(const std::string& path);

  CVString m_first;
  CVString m_second;
  std::mutex m_lock;
  std::set<std::string> m_told;  // folders refused and told; guarded by m_lock
};

// A file of one of the import's folders, opened once for reading (see
// above).
class UserFile {
 public:
  UserFile(int folder, const std::string& name);
  ~UserFile();
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // Its size and identity at the open (not open: the identity of what
  // stands at the name when that is no plain file, else none).
  std::uint64_t size() const { return m_seen.size; }
  const CVFileIdentity& seen() const { return m_seen; }
  // Why it is not open: kNoFile or kUnopened, with the reason.
  ImportLook::Found failure() const { return m_failure; }
  const std::string& why() const { return m_why; }
  // Nothing stands at the name.
  bool Missing() const { return m_missing; }
  // Its identity now (as seen at the open when that cannot be had).
  CVFileIdentity Now() const;
  // A look that ends at the open: what failed, and why.
  ImportLook Unopened() const;

 private:
  int m_fd = -1;
  CVFileIdentity m_seen;
  ImportLook::Found m_failure = ImportLook::Found::kUnopened;
  std::string m_why;
  bool m_missing = false;
};

// What stands at `name` in the open folder `folder`, never followed (inode
// 0: nothing, or it cannot be looked at).
CVFileIdentity IdentityAt(int folder, const std::string& name);

// When a file was made, as its file system keeps it (statx's birth time):
// what an inode number does not tell, since a file system gives the number
// of a file removed to a file made later (ext4 does at once). Unknown
// (zero) where the file system keeps no birth time.
struct Birth {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool Known() const { return seconds != 0 || nanoseconds != 0; }
  bool operator==(const Birth&) const = default;
};
// The same with the birth of what stands there (unknown when it changed
// between the two looks).
CVFileIdentity IdentityAt(int folder, const std::string& name, Birth& birth);

// The text of an error number, for the log.
std::string ErrorText(int error);

}  // namespace _korva_vi::offline_import
