#include "engine/system/CVHeldSearch.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/base/MD5.h"
#include "engine/base/lock_ranks.h"
#include "engine/system/CVFile.h"
#include "engine/system/extract_support.h"

namespace _korva_vi {

using namespace extract_support;

std::string CVHeldSearch::Digest(const std::string& path) {
  const int fd = CVExtractGuard::OpenPlainFile(path);
  if (fd < 0) return {};
  std::string digest = Digest(fd);
  ::close(fd);
  return digest;
}

std::string CVHeldSearch::Digest(int fd, const std::function<bool()>& going) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > kLargestPackage) return {};
  MD5_CTX context;
  MD5::MD5Init(&context);
  const bool read = CVFile::ReadExactly(fd, size, [&](const unsigned char* data, std::size_t n) {
    MD5::MD5Update(&context, data, static_cast<unsigned>(n));
    return !going || going();
  });
  std::string digest = HexDigest(context);
  // A file that goes on past the size seen is another content than the
  // one digested.
  return read && !CVFile::GoesOn(fd, size) ? digest : std::string();
}

std::string CVHeldSearch::Digest(CVExtractGuard& root, const std::string& relative,
                                 const std::function<bool()>& going) {
  const int fd = root.OpenFile(relative);
  if (fd < 0) return {};
  std::string digest = Digest(fd, going);
  ::close(fd);
  return digest;
}

namespace {

// The folder of one hold, and the package's folder of holds.
std::string HoldsOf(const std::string& area, const std::string& package) {
  return area + package + CVHeldSearch::kSuffix;
}
std::string HoldOf(const std::string& area, const std::string& package, const std::string& digest) {
  return HoldsOf(area, package) + "/" + digest;
}

bool UsablePackage(const std::string& package) {
  return !package.empty() && package.find('/') == std::string::npos;
}
bool Usable(const std::string& package, const std::string& digest) {
  return UsablePackage(package) && !digest.empty() && digest.find('/') == std::string::npos;
}

// Removes one hold, and the package's folder of holds once it is empty.
void RemoveHold(CVExtractGuard& root, const std::string& area, const std::string& package,
                const std::string& digest) {
  root.RemoveTree(HoldOf(area, package, digest));
  root.RemoveEmptyFolder(HoldsOf(area, package));
}

// Moves `files` (below the root of `source`) into the folder `hold` below
// the root of `root`; false at the first that cannot be moved.
bool MoveInto(CVExtractGuard& root, const std::string& hold, CVExtractGuard& source,
              const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (!root.MoveFrom(source, file, hold + "/" + BaseName(file))) return false;
  }
  return true;
}

}  // namespace

bool CVHeldSearch::Hold(CVExtractGuard& root, const std::string& area, const std::string& package,
                        const std::string& digest, CVExtractGuard& source,
                        const std::vector<std::string>& files) {
  if (!Usable(package, digest)) return false;
  const std::string hold = HoldOf(area, package, digest);
  // One hold a name: what earlier files of the name left goes, and so does
  // whatever was planted in the hold's place (removed, never followed).
  if (!root.RemoveTree(HoldsOf(area, package)) || !root.MakeFolders(hold + "/")) return false;
  if (MoveInto(root, hold, source, files)) return true;
  DropAll(root, area, package);
  return false;
}

bool CVHeldSearch::GiveBack(CVExtractGuard& root, const std::string& area,
                            const std::string& package, const std::string& digest,
                            CVExtractGuard& source, const std::vector<std::string>& files) {
  if (!Usable(package, digest)) return false;
  const std::string hold = HoldOf(area, package, digest);
  return root.MakeFolders(hold + "/") && MoveInto(root, hold, source, files);
}

bool CVHeldSearch::Holds(CVExtractGuard& root, const std::string& area,
                         const std::string& package) {
  return UsablePackage(package) && root.Exists(HoldsOf(area, package));
}

CVHeldSearch::TakeInResult CVHeldSearch::TakeIn(CVExtractGuard& root, const std::string& area,
                                                const std::string& package,
                                                const std::string& digest, const std::string& to) {
  if (!UsablePackage(package)) return kNothingHeld;
  TakeInResult result = kNothingHeld;
  std::vector<std::string> files;
  if (Usable(package, digest)) {
    const std::string hold = HoldOf(area, package, digest);
    if (root.ListFiles(hold, files)) {
      result = files.empty() ? kNoSearchData : kTakenIn;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      // What waits cannot be seen (a failing disk): it waits on, with the
      // package, never taken for nothing held. No hold there, or something
      // planted in its place (which goes below), is nothing held.
      return kFailed;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (root.MoveFrom(root, hold + "/" + files[i], to + files[i])) continue;
      // Whole or not at all: those moved already wait again with the rest.
      while (i-- > 0) root.MoveFrom(root, to + files[i], hold + "/" + files[i]);
      return kFailed;
    }
  }
  return result;
}

void CVHeldSearch::Drop(CVExtractGuard& root, const std::string& area, const std::string& package,
                        const std::string& digest) {
  if (Usable(package, digest)) RemoveHold(root, area, package, digest);
}

std::vector<std::string> CVHeldSearch::HeldPackages(CVExtractGuard& root, const std::string& area) {
  std::vector<std::string> names, packages;
  root.ListEntries(area, names);
  const std::string suffix = kSuffix;
  for (const std::string& name : names) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      packages.push_back(name.substr(0, name.size() - suffix.size()));
    }
  }
  return packages;
}

bool CVHeldSearch::DropAll(CVExtractGuard& root, const std::string& area,
                           const std::string& package) {
  return UsablePackage(package) && root.RemoveTree(HoldsOf(area, package), true);
}

CVHeldSearch::Patience::Patience(std::function<bool()> going)
    : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(kMilliseconds)),
      m_going(std::move(going)) {}

bool CVHeldSearch::Patience::Over() const {
  return std::chrono::steady_clock::now() >= m_end || (m_going && !m_going());
}

CVHeldSearch::Lock::Lock(CVExtractGuard& root, const std::string& area, const Patience& patience)
    : m_fd(root.OpenFolder(area, true)) {
  // Without the folder there is nothing to hold either: every use of the
  // area fails on its own then.
  constexpr int kStepMilliseconds = 20;
#if defined(KORVA_LOCK_RANKS)
  // Never nested: a second lock of the area in one thread waits for itself.
  if (m_fd >= 0) lock_ranks::Taking(lock_ranks::kHolds, this, false);
#endif
  while (m_fd >= 0) {
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
#if defined(KORVA_LOCK_RANKS)
      lock_ranks::Taken(lock_ranks::kHolds, this);
#endif
      return;
    }
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    if (!busy || patience.Over()) {
      ::close(m_fd);
      m_fd = -1;
      return;
    }
    ::usleep(kStepMilliseconds * 1000);
  }
}

CVHeldSearch::Lock::~Lock() {
  if (m_fd < 0) return;
#if defined(KORVA_LOCK_RANKS)
  lock_ranks::Released(this);
#endif
  ::close(m_fd);
}

}  // namespace _korva_vi
