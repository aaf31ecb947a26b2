#include "engine/data/offline/import/import_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/offline/import/import_folders.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVUnpackFolder.h"

namespace _korva_vi::offline_import {

namespace {

constexpr char kIntent[] = "install";
constexpr char kIntentHead[] = "korva import install 1";
constexpr char kStaged[] = "search";
constexpr char kHoldNote[] = "held";
constexpr char kHoldNoteHead[] = "korva import held 1";

// The folder of `path` below the root of `root` (made when missing), with
// the last component of `path` in `leaf`; -1 when it cannot be opened.
int FolderOf(CVExtractGuard& root, const std::string& path, std::string& leaf) {
  const std::size_t slash = path.rfind('/');
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  return root.OpenFolder(slash == std::string::npos ? "" : path.substr(0, slash),
                         slash != std::string::npos);
}

// Moves `from` of the folder `fromDir` to `to` of `toDir`: exchanged with
// what stands there (which lands at `from`), else renamed without
// replacing; then both folders are synced, so that the move is on the disk
// before anything that relies on it. 1 when done, 0 when nothing moved, -1
// when it moved but a sync failed.
int Move(int fromDir, const std::string& from, int toDir, const std::string& to) {
  const bool taken = IdentityAt(toDir, to).inode != 0;
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(),
                  taken ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
    return 0;
  }
  return ::fsync(toDir) == 0 && (fromDir == toDir || ::fsync(fromDir) == 0) ? 1 : -1;
}

// A part of an install: the name it is staged at in the work folder and
// the one it takes below the first folder.
std::pair<std::string, std::string> PackagePart(const std::string& package) {
  return {package + kInstalledSuffix, package + kInstalledSuffix};
}
std::pair<std::string, std::string> SearchPart(const std::string& package) {
  return {kStaged, std::string(kSearchFolder) + package};
}

std::string IdentityText(const CVFileIdentity& f) {
  std::ostringstream out;
  out << f.type << ' ' << f.device << ' ' << f.inode << ' ' << f.size << ' ' << f.modified << ' '
      << f.modifiedNanoseconds << ' ' << f.changed << ' ' << f.changedNanoseconds;
  return out.str();
}

// An intent as written, read back.
struct Intent {
  std::string package;
  std::uint64_t package_inode = 0;
  std::uint64_t search_inode = 0;
  InstallSource source;
  std::string record;
};

bool Parse(const std::string& text, Intent& intent) {
  std::istringstream in(text);
  std::string head, key;
  std::size_t recordSize = 0;
  CVFileIdentity& f = intent.source.file;
  if (!std::getline(in, head) || head != kIntentHead) return false;
  if (!(in >> key >> intent.package) || key != "package") return false;
  if (!(in >> key >> intent.package_inode) || key != "dat") return false;
  if (!(in >> key >> intent.search_inode) || key != "search") return false;
  if (!(in >> key >> f.type >> f.device >> f.inode >> f.size >> f.modified >>
        f.modifiedNanoseconds >> f.changed >> f.changedNanoseconds) ||
      key != "source") {
    return false;
  }
  in.get();
  if (!std::getline(in, intent.source.folder) || !std::getline(in, intent.source.name)) {
    return false;
  }
  if (!(in >> key >> recordSize) || key != "record" || in.get() != '\n') return false;
  intent.record.resize(recordSize);
  in.read(intent.record.data(), static_cast<std::streamsize>(recordSize));
  return static_cast<std::size_t>(in.gcount()) == recordSize && in.peek() == EOF &&
         QVDCIsPackageName(FromUtf8(intent.package));
}

// Writes `text` as the file `name` of the work folder `work`, synced with
// its folder: on the disk before anything that relies on it.
bool WriteSynced(CVExtractGuard& work, const char* name, const std::string& text) {
  const CVDescriptor folder(work.OpenFolder("", false));
  const int fd = folder ? work.CreateFile(name) : -1;
  const bool written = fd >= 0 && CVFile::WriteAll(fd, text.data(), text.size()) &&
                       ::fsync(fd) == 0 && ::fsync(folder.get()) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  errno = error;
  return written;
}

// The file `name` of `work` whole in `text`: false with errno when it cannot
// be read (ENOENT: there is none); a file shorter than it was when opened
// reads short.
bool ReadWhole(CVExtractGuard& work, const char* name, std::string& text) {
  std::uint64_t size = 0;
  const CVDescriptor fd(work.OpenFile(name, &size));
  if (!fd) return false;
  text.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t got =
        ::pread(fd.get(), text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (got < 0) return false;
    if (got == 0) {
      text.resize(at);
      break;
    }
    at += static_cast<std::size_t>(got);
  }
  return true;
}

// Gives search data staged from a hold (NoteHold) in `work` back to that
// hold in `first`, taking the holds' lock unless the caller holds it
// (`locked`). True when there is nothing to give back or all went back;
// `package` then names the package when something was.
bool GiveBackStaged(CVExtractGuard& first, CVExtractGuard& work, bool locked,
                    std::string& package) {
  std::string text;
  if (!ReadWhole(work, kHoldNote, text)) return errno == ENOENT;
  std::istringstream in(text);
  std::string head, name, digest;
  // A note not written whole: nothing was taken from the hold yet.
  if (!std::getline(in, head) || head != kHoldNoteHead || !std::getline(in, name) ||
      !std::getline(in, digest) || !QVDCIsPackageName(FromUtf8(name))) {
    return true;
  }
  std::vector<std::string> staged;
  if (!work.ListFiles(kStaged, staged)) return errno == ENOENT;
  if (staged.empty()) return true;
  for (std::string& path : staged) path = std::string(kStaged) + "/" + path;
  package = name;
  std::optional<CVHeldSearch::Lock> lock;
  if (!locked) lock.emplace(first, "");
  return (!lock || lock->Held()) && CVHeldSearch::GiveBack(first, "", name, digest, work, staged);
}

// The same for a work folder an earlier run left, with a line.
bool GiveBackLeft(CVExtractGuard& first, CVExtractGuard& work) {
  std::string package;
  const bool back = GiveBackStaged(first, work, false, package);
  if (!package.empty()) {
    CVLog::Log(
        FromUtf8("offline import: the search data held for " + package +
                 " that an earlier run took for an install it did not end " +
                 (back ? "are held again" : "could not be given back; kept for the next start")));
  }
  return back;
}

}  // namespace

InstallStep::InstallStep(CVExtractGuard& first, CVExtractGuard& work, std::string package)
    : m_first(first), m_work(work), m_package(std::move(package)) {}

std::string InstallStep::StagedSearch() { return kStaged; }

bool InstallStep::NoteHold(const std::string& digest) {
  return WriteSynced(m_work, kHoldNote,
                     std::string(kHoldNoteHead) + "\n" + m_package + "\n" + digest + "\n");
}

bool InstallStep::GiveBackHold() {
  std::string package;
  return GiveBackStaged(m_first, m_work, true, package);
}

bool InstallStep::StageSearch(CVExtractGuard& from, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!m_work.MoveFrom(from, path, std::string(kStaged) + "/" + base)) return false;
  }
  return true;
}

bool InstallStep::Exchange(const std::string& staged, const std::string& placed) {
  std::string leaf;
  const CVDescriptor work(m_work.OpenFolder("", false));
  const CVDescriptor to(FolderOf(m_first, placed, leaf));
  if (!work || !to) return false;
  // Only what the install replaces is exchanged: a package for a package,
  // a folder for a folder. Anything else at the name is left where it is.
  const std::uint32_t kind = IdentityAt(work.get(), staged).type;
  const std::uint32_t there = IdentityAt(to.get(), leaf).type;
  if (there != 0 && there != kind) {
    errno = EEXIST;
    return false;
  }
  CVUnpackFolder::Reached(CVUnpackFolder::kMovingOut);
  const int moved = Move(work.get(), staged, to.get(), leaf);
  if (moved != 0) m_placed.push_back(Placed{staged, placed});
  return moved > 0;
}

bool InstallStep::PutBack() {
  for (auto it = m_placed.rbegin(); it != m_placed.rend(); ++it) {
    std::string leaf;
    const CVDescriptor work(m_work.OpenFolder("", false));
    const CVDescriptor from(FolderOf(m_first, it->placed, leaf));
    if (!work || !from || Move(from.get(), leaf, work.get(), it->staged) == 0) return false;
  }
  m_placed.clear();
  return true;
}

bool InstallStep::Run(bool withPackage, const std::string& record, const InstallSource& source,
                      const std::function<bool()>& save, std::string& why) {
  const CVDescriptor work(m_work.OpenFolder("", false));
  if (!work) {
    why = "its work folder cannot be opened: " + ErrorText(errno);
    return false;
  }
  const auto [dat, datPlaced] = PackagePart(m_package);
  const auto [search, searchPlaced] = SearchPart(m_package);
  const bool searchStaged = IdentityAt(work.get(), search).inode != 0;
  std::ostringstream intent;
  intent << kIntentHead << "\npackage " << m_package << "\ndat "
         << (withPackage ? IdentityAt(work.get(), dat).inode : 0) << "\nsearch "
         << (searchStaged ? IdentityAt(work.get(), search).inode : 0) << "\nsource "
         << IdentityText(source.file) << '\n'
         << source.folder << '\n'
         << source.name << "\nrecord " << record.size() << '\n'
         << record;
  if (!WriteSynced(m_work, kIntent, intent.str())) {
    why = "its install could not be begun: " + ErrorText(errno);
    return false;
  }
  bool placed = (!withPackage || Exchange(dat, datPlaced)) &&
                (!searchStaged || Exchange(search, searchPlaced));
  if (!placed) why = "it could not be put in place: " + ErrorText(errno);
  if (placed && !save()) {
    placed = false;
    why = "the records could not be saved";
  }
  if (placed) return true;
  if (!PutBack()) {
    m_kept = true;
    why += "; what it replaced is put back at the next start";
  }
  return false;
}

bool FinishInstall(CVExtractGuard& first, int folder, const NamedRecord& named,
                   const RemoveSource& removeSource) {
  CVExtractGuard work;
  if (!work.AdoptRoot(::fcntl(folder, F_DUPFD_CLOEXEC, 0))) return false;
  std::string text;
  if (!ReadWhole(work, kIntent, text) && errno != ENOENT) return false;
  // No intent, or one not written whole: nothing was moved yet.
  Intent intent;
  if (text.empty() || !Parse(text, intent)) return GiveBackLeft(first, work);
  const bool complete = named(intent.package, intent.record);
  const CVDescriptor workDir(work.OpenFolder("", false));
  if (!workDir) return false;
  for (const auto& [part, inode] : {std::pair{PackagePart(intent.package), intent.package_inode},
                                    std::pair{SearchPart(intent.package), intent.search_inode}}) {
    if (inode == 0) continue;
    std::string leaf;
    const CVDescriptor placed(FolderOf(first, part.second, leaf));
    if (!placed) return false;
    const bool inPlace = IdentityAt(placed.get(), leaf).inode == inode;
    const bool staged = IdentityAt(workDir.get(), part.first).inode == inode;
    if (complete && !inPlace && staged &&
        Move(workDir.get(), part.first, placed.get(), leaf) == 0) {
      return false;
    }
    if (!complete && inPlace && Move(placed.get(), leaf, workDir.get(), part.first) == 0) {
      return false;
    }
  }
  if (complete && !intent.source.folder.empty()) removeSource(intent.source);
  CVLog::Log(FromUtf8(
      "offline import: the install of " + intent.package + " that an earlier run left " +
      (complete ? "is completed: the records name it" : "is undone: the records do not name it")));
  // Undone, the staged search folder holds what the install brought again.
  return complete || GiveBackLeft(first, work);
}

}  // namespace _korva_vi::offline_import
