#include "engine/system/CVUnpackFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

#include "engine/system/extract_support.h"

namespace _korva_vi {

using namespace extract_support;

namespace {

std::atomic<CVUnpackFolder::StepHook> g_stepHook{nullptr};
std::atomic<void*> g_stepContext{nullptr};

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
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[letter(random)];
    if (::mkdirat(m_area, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return;
    }
    // Whatever stands at the name once it is opened is what the work uses:
    // a link is not opened, and a folder of another user is not ours.
    const int fd = ::openat(m_area, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
      ::close(fd);
      return;
    }
    if (fd < 0 || !m_root.AdoptRoot(fd)) return;
    // Nothing here is ours but what we make: a name found taken was put
    // there by someone else, and is never written through.
    m_root.CreateOnlyNew();
    m_name = std::move(name);
    Reached(kMade);
    return;
  }
}

CVUnpackFolder::~CVUnpackFolder() {
  if (IsMade()) {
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

void CVUnpackFolder::RemoveLeftovers(CVExtractGuard& area, const std::string& prefix) {
  const int fd = area.OpenFolder("", false);
  if (fd < 0) return;
  std::vector<std::string> names;
  ListFolder(
      fd, [&](int, const char* name) { return std::string(name).rfind(prefix, 0) == 0; }, names);
  for (const std::string& name : names) RemoveAt(fd, name.c_str(), 0);
  ::close(fd);
}

}  // namespace _korva_vi
