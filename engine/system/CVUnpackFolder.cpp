#include "engine/system/CVUnpackFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/system/CVLog.h"
#include "engine/system/extract_support.h"
#include "platform/base/paths.h"

namespace _korva_vi {

using namespace extract_support;

namespace {

std::atomic<CVUnpackFolder::StepHook> g_stepHook{nullptr};
std::atomic<void*> g_stepContext{nullptr};

constexpr std::size_t kRandomLetters = 6;
// What a work folder's name carries after its prefix and random letters:
// this mark and the folder's own inode number, which nobody can know
// before the folder exists. A folder a person made and named alike has
// another inode, and a copy of a work folder too.
constexpr char kOwnMark[] = ".own-";
// What a work folder's name carries in its place while it is being made
// (before it is locked and its inode known): it is empty then, and one
// nobody holds was left by a run killed in its making.
constexpr char kMakingMark[] = ".own-making";

// Whether `name` is a work folder's name while it is made: `prefix`, the
// random letters and the making mark, nothing else.
bool MakingName(const std::string& name, const std::string& prefix) {
  const std::size_t mark = prefix.size() + kRandomLetters;
  return name.size() == mark + sizeof kMakingMark - 1 && name.rfind(prefix, 0) == 0 &&
         std::all_of(name.begin() + prefix.size(), name.begin() + mark,
                     korva::paths::isRandomLetter) &&
         name.compare(mark, std::string::npos, kMakingMark) == 0;
}

// The inode number a work folder named `name` must have: `prefix`, the
// random letters, the mark and a decimal number, nothing else; 0 for any
// other name.
ino_t NamedInode(const std::string& name, const std::string& prefix) {
  const std::size_t mark = prefix.size() + kRandomLetters;
  const std::size_t digits = mark + sizeof kOwnMark - 1;
  if (name.size() <= digits || name.size() > digits + 20 || name.rfind(prefix, 0) != 0 ||
      !std::all_of(name.begin() + prefix.size(), name.begin() + mark,
                   korva::paths::isRandomLetter) ||
      name.compare(mark, sizeof kOwnMark - 1, kOwnMark) != 0 || name[digits] == '0' ||
      !std::all_of(name.begin() + digits, name.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  errno = 0;
  const unsigned long long inode = std::strtoull(name.c_str() + digits, nullptr, 10);
  return errno == 0 ? static_cast<ino_t>(inode) : 0;
}

// Removes `name` in the open folder `area` when it is a work folder of
// ours that nobody works in any more: named as only Make names one, our
// own folder with the inode its name says, and not locked by the object
// that made it (the lock goes with its process, however that ended). The
// folder is emptied through the descriptor it was checked and locked on,
// and its name removed only while it still holds that folder. Says what
// was done.
// A folder still being made is removed only empty, as it always is then: it
// holds no work to finish.
std::string RemoveIfLeftOver(int area, const std::string& name, const std::string& prefix,
                             const CVUnpackFolder::Finish& finish) {
  const ino_t inode = NamedInode(name, prefix);
  const bool making = MakingName(name, prefix);
  struct stat named {
  }, opened{};
  if ((inode == 0 && !making) || ::fstatat(area, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(named.st_mode) || (!making && named.st_ino != inode) ||
      named.st_uid != ::geteuid()) {
    return "kept: not one the engine made";
  }
  const CVDescriptor fd(
      ::openat(area, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    return "kept: changed while looked at";
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? "kept: in use" : "kept: cannot be locked here";
  }
  bool emptied = true;
  int error = 0;
  if (!making) {
    if (finish && !finish(fd.get(), name)) return "kept: the work in it could not be finished";
    emptied = RemoveContents(fd.get(), 0);
    if (!emptied) error = errno;
  }
  struct stat there {};
  const bool still = ::fstatat(area, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                     there.st_dev == opened.st_dev && there.st_ino == opened.st_ino;
  if (still && ::unlinkat(area, name.c_str(), AT_REMOVEDIR) == 0) {
    return making ? "removed: left in its making by an earlier run"
                  : "removed: left by an earlier run";
  }
  if (making) return "kept: not empty";
  if (still && error == 0) error = errno;
  // Said as it is: a volume mounted read-only removes nothing.
  if (!emptied) {
    return "kept: left by an earlier run, it could not be emptied (" +
           std::string(std::strerror(error)) + ")";
  }
  if (still) {
    return "kept: left by an earlier run, its name could not be removed (" +
           std::string(std::strerror(error)) + ")";
  }
  return "emptied: left by an earlier run";
}

}  // namespace

void CVUnpackFolder::SetStepHookForTesting(StepHook hook, void* context) {
  g_stepContext = context;
  g_stepHook = hook;
}

void CVUnpackFolder::Reached(Step step) {
  if (const StepHook hook = g_stepHook.load()) hook(step, g_stepContext.load());
}

CVUnpackFolder::CVUnpackFolder(const std::string& area, const std::string& prefix) {
  if (area.empty() || area.back() != '/') return;
  m_area = ::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_area >= 0) Make(prefix);
}

CVUnpackFolder::CVUnpackFolder(CVExtractGuard& area, const std::string& prefix) {
  m_area = area.OpenFolder("", false);
  if (m_area >= 0) Make(prefix);
}

void CVUnpackFolder::Make(const std::string& prefix) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Made under a name of its own while it is made, then, once locked,
    // given its final one: a clean-up never takes a work folder of ours
    // that is held, and takes one a killed run left at either name.
    const std::string making = prefix + korva::paths::randomLetters(kRandomLetters) + kMakingMark;
    if (::mkdirat(m_area, making.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return;
    }
    // Whatever stands at the name once it is opened is what the work uses:
    // a link is not opened, and a folder of another user is not ours.
    CVDescriptor fd(
        ::openat(m_area, making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Gone already: a clean-up took it before it was locked.
    if (!fd && errno == ENOENT) continue;
    if (fd && ::fstat(fd.get(), &st) != 0) {
      // Made a moment ago and still empty: it goes now rather than wait
      // for the next start's clean-up.
      ::unlinkat(m_area, making.c_str(), AT_REMOVEDIR);
      return;
    }
    if (!fd || st.st_uid != ::geteuid()) return;
    // Held by someone else (a clean-up that takes it): another is made. A
    // file system without locks refuses the clean-up's lock as well, so a
    // folder there is never taken for left over, and the work goes on.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    Reached(kNaming);
    const std::string name = prefix + making.substr(prefix.size(), kRandomLetters) + kOwnMark +
                             std::to_string(st.st_ino);
    struct stat named {};
    // Its final name is on the disk before anything is written in it: a
    // folder a power cut left at its making name would never be finished.
    const CVFile::Placed placed = CVFile::PutInPlace(m_area, making.c_str(), m_area, name.c_str(),
                                                     CVFile::PlaceMode::kNoReplace, S_IFDIR);
    if (placed != CVFile::Placed::kDone) {
      // Taken by a clean-up before it was locked here: another is made.
      if (placed == CVFile::Placed::kNot && errno == ENOENT) continue;
      ::unlinkat(m_area, placed == CVFile::Placed::kNot ? making.c_str() : name.c_str(),
                 AT_REMOVEDIR);
      return;
    }
    if (::fstatat(m_area, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
      return;
    }
    // The lock lives on the descriptor the root keeps until the folder is
    // gone.
    if (!m_root.AdoptRoot(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0))) return;
    // Nothing here is ours but what we make: a name found taken was put
    // there by someone else, and is never written through.
    m_root.CreateOnlyNew();
    m_name = name;
    Reached(kMade);
    return;
  }
}

CVUnpackFolder::~CVUnpackFolder() {
  if (IsMade() && !m_keep) {
    Reached(kRemoving);
    // Emptied where it is, through its descriptor, wherever its name leads
    // by now; then its name is removed without following it: the folder
    // itself when it is still there, else whatever took its place.
    const int fd = m_root.OpenFolder("", false);
    struct stat ours {
    }, there{};
    const bool known = fd >= 0 && ::fstat(fd, &ours) == 0;
    if (fd >= 0) {
      RemoveContents(fd, 0);
      ::close(fd);
    }
    if (known && ::fstatat(m_area, m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == ours.st_dev && there.st_ino == ours.st_ino) {
      ::unlinkat(m_area, m_name.c_str(), AT_REMOVEDIR);
    } else {
      RemoveAt(m_area, m_name.c_str(), 0);
    }
  }
  if (m_area >= 0) ::close(m_area);
}

void CVUnpackFolder::RemoveLeftovers(const std::string& area, const std::string& prefix) {
  if (area.empty()) return;
  CVExtractGuard guard;
  if (guard.AdoptRoot(::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    RemoveLeftovers(guard, prefix);
  }
}

void CVUnpackFolder::RemoveLeftovers(CVExtractGuard& area, const std::string& prefix,
                                     const Finish& finish) {
  const int fd = area.OpenFolder("", false);
  if (fd < 0) return;
  std::vector<std::string> names;
  ListFolder(
      fd, [&](int, const char* name) { return std::string(name).rfind(prefix, 0) == 0; }, names);
  for (const std::string& name : names) {
    const std::string verdict = RemoveIfLeftOver(fd, name, prefix, finish);
    CVLog::Log(CVString(("work folder " + name + ": " + verdict).c_str()));
  }
  ::close(fd);
}

bool CVUnpackFolder::RemoveLeftover(CVExtractGuard& area, const std::string& prefix,
                                    const std::string& name, const Finish& finish) {
  const CVDescriptor fd(area.OpenFolder("", false));
  if (!fd || name.rfind(prefix, 0) != 0) return false;
  const std::string verdict = RemoveIfLeftOver(fd.get(), name, prefix, finish);
  CVLog::Log(CVString(("work folder " + name + ": " + verdict).c_str()));
  return verdict.rfind("removed", 0) == 0;
}

}  // namespace _korva_vi
