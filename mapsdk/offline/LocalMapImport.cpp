#include "mapsdk/offline/LocalMapImport.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"
#include "engine/system/CVUnpackFolder.h"
#include "engine/system/CVUtils.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"

using _korva_vi::CVExtractGuard;
using _korva_vi::CVUnpackFolder;

namespace {

constexpr unsigned kOfflineMessage = 65289;
constexpr unsigned kImportMessageType = 3;
constexpr unsigned kCopyBuffer = 204800;
// The importer's own folders in Documents: one per archive, removed with
// everything in it when that archive is done.
constexpr char kPrivatePrefix[] = ".localimport-";
constexpr char kPackageSuffix[] = ".dat_svc";

// Closes a minizip archive on every path.
struct Archive {
  _korva_vi::CVFileIdentity identity;  // of the file opened; set by the open below
  unzFile file = nullptr;
  // Why a plain file at the path could not be opened (a failing disk, no
  // descriptor left, no permission): that says nothing of the archive. 0
  // when it was opened, or is gone or no plain file.
  int openError = 0;
  // Nothing is at the name (removed since it was counted).
  bool gone = false;
  explicit Archive(const std::string& path) {
    errno = 0;
    // A link at the name is not followed: a file that stands elsewhere is no
    // archive copied into Documents, and only what was read may go.
    file = static_cast<unzFile>(CVExtractGuard::OpenArchiveAt(AT_FDCWD, path, &identity));
    const int error = errno;
    if (file == nullptr && identity.inode == 0 && error != ENOENT && error != ENOTDIR &&
        error != ELOOP) {
      openError = error;
    }
    gone = file == nullptr && identity.inode == 0 && error == ENOENT;
  }
  ~Archive() {
    if (file != nullptr) unzClose(file);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
};

// P when the entry `name` is a package entry: a file under the screen
// class's folder named P.dat_svc, P passing the package-name rule; else
// empty.
std::string PackageOfEntry(const std::string& name, bool highResolution) {
  const std::string base = name.substr(name.rfind('/') + 1);
  const std::size_t stem = base.size() - std::min(base.size(), sizeof kPackageSuffix - 1);
  if (name.find(highResolution ? "/h/" : "/l/") == std::string::npos ||
      base.compare(stem, std::string::npos, kPackageSuffix) != 0 ||
      !_korva_vi::QVDCIsPackageName(_korva_vi::CVString(base.substr(0, stem).c_str()))) {
    return {};
  }
  return base.substr(0, stem);
}

// Where a package P is let out, below Documents.
std::string LetOutName(const std::string& package) {
  return QRMapViewManager::kCopiedPackageFolder + package + kPackageSuffix;
}

// Whether anything stands where package P is let out: a file that waits
// for the engine's verdict (a person's, or one it put off or refused and
// left), which no archive replaces.
bool LetOutNameTaken(CVExtractGuard& documents, const std::string& package) {
  return documents.Exists(LetOutName(package));
}

// Whether the archive at `path` holds map data for the screen class, and its
// size sums. A damaged archive (unopenable, no entries, an entry or the
// next-entry step unreadable) is not usable.
bool ScanEntries(const std::string& path, bool highResolution, LocalMapImportElemInfo& out,
                 int& openError, bool& gone) {
  Archive zip(path);
  openError = zip.openError;
  gone = zip.gone;
  // Known for every plain file opened, usable or not: only that file is
  // ever removed under this name.
  out.identity = zip.identity;
  unz_global_info64 global;
  if (zip.file == nullptr || unzGetGlobalInfo64(zip.file, &global) != UNZ_OK ||
      global.number_entry == 0) {
    return false;
  }
  const char* screenClass = highResolution ? "/h/" : "/l/";
  bool usable = false;
  bool seenPackage = false;  // a package entry was met already
  for (int rc = unzGoToFirstFile(zip.file); rc != UNZ_END_OF_LIST_OF_FILE;
       rc = unzGoToNextFile(zip.file)) {
    if (rc != UNZ_OK) return false;
    std::string name;
    std::uint64_t compressed = 0, uncompressed = 0;
    if (!CVExtractGuard::CurrentEntry(zip.file, name, compressed, uncompressed)) return false;
    if (name.find(".dat_svc") != std::string::npos && name.find(screenClass) != std::string::npos) {
      usable = true;
    }
    // The package it lets out, when it has exactly one package entry.
    const std::string package = PackageOfEntry(name, highResolution);
    if (!package.empty()) {
      out.package = seenPackage ? std::string() : package;
      seenPackage = true;
    }
    out.zipSize = CVExtractGuard::AddCapped(out.zipSize, compressed);
    out.unZipSize = CVExtractGuard::AddCapped(out.unZipSize, uncompressed);
  }
  return usable;
}

enum class Scan { kUsable, kUnusable, kUnread, kGone };

// A read that failed anywhere in the scan, or an open of the file that
// failed, tells nothing of what the archive holds (a failing disk): such an
// archive is neither usable nor failed. Nor is one no longer there.
Scan ScanPackage(const std::string& path, bool highResolution, LocalMapImportElemInfo& out,
                 int& readError) {
  CVExtractGuard::TakeReadError();
  int openError = 0;
  bool gone = false;
  const bool usable = ScanEntries(path, highResolution, out, openError, gone);
  readError = CVExtractGuard::TakeReadError();
  if (readError == 0) readError = openError;
  if (readError != 0) return Scan::kUnread;
  if (gone) return Scan::kGone;
  return usable ? Scan::kUsable : Scan::kUnusable;
}

std::string DocumentsFolder() {
  _korva_vi::CVString path;
  _korva_vi::vi_map::CVUtilsAppInfo::GetSdcardPath(path);
  std::string out = _korva_vi::CVCMMap::ToUtf8(path);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

// The names of the folder's plain files with the extension "zip", in name
// order; anything else so named (a link, a pipe, a folder) is not listed,
// and is left as it is, with a line.
std::vector<std::string> ZipNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".zip") continue;
    std::error_code kind;
    if (it->symlink_status(kind).type() == std::filesystem::file_type::regular) {
      names.push_back(path.filename().string());
    } else {
      _korva_vi::CVLog::Log(_korva_vi::CVString(
          ("local map import: " + path.filename().string() + " left as it is: no plain file")
              .c_str()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether package files wait in the copied-package folder below
// `documents`, reached without following a link.
bool PackagesWaiting(const std::string& documents) {
  CVExtractGuard root;
  std::vector<std::string> names;
  if (!root.AdoptRoot(::open(documents.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) ||
      !root.ListFiles(QRMapViewManager::kCopiedPackageFolder, names)) {
    return false;
  }
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return name.size() > sizeof kPackageSuffix - 1 &&
           name.compare(name.size() - (sizeof kPackageSuffix - 1), std::string::npos,
                        kPackageSuffix) == 0;
  });
}

}  // namespace

void LocalMapImportHost::postImportMessage(int lparam) {
  _korva_vi::vi_map::CVMsg::PostMessage(kOfflineMessage, kImportMessageType, lparam, nullptr);
}

int comparelocalMapZipFileSize(const LocalMapImportElemInfo& a, const LocalMapImportElemInfo& b,
                               void* /*context*/) {
  if (a.unZipSize < b.unZipSize) return -1;
  if (a.unZipSize > b.unZipSize) return 1;
  return 0;
}

int ZipExtractCurrentFile(void* archive, CVExtractGuard& root, unsigned bufferSize, char* buffer,
                          std::vector<std::string>& written, std::uint64_t* budget,
                          const std::function<bool()>& going) {
  return root.ExtractCurrent(archive, buffer, bufferSize, written, budget, going) ? 1 : 0;
}

namespace {

// Extracts the archive at `zipPath` below the root of `root` (see
// ZipExtract); the files written go to `files`, relative to that root.
// With `going`, the extraction ends, failed, as soon as it answers false.
// Why the file could not be opened goes to `openError`, and whether it was
// gone to `gone` (Archive).
int ExtractInto(const std::string& zipPath, CVExtractGuard& root, std::vector<std::string>* files,
                const LocalMapImportElemInfo* scanned, const std::function<bool()>& going = nullptr,
                int* openError = nullptr, bool* gone = nullptr) {
  if (zipPath.empty() || !root.IsOpen()) return 0;
  Archive zip(zipPath);
  if (openError != nullptr) *openError = zip.openError;
  if (gone != nullptr) *gone = zip.gone;
  // The path may name another file than the one scanned and sized (replaced
  // in between): only that one is extracted.
  if (zip.file == nullptr || (scanned != nullptr && !(zip.identity == scanned->identity))) {
    return 0;
  }
  // Every entry is checked before anything of the archive is written, and
  // no more is written than the check (and the scan) allowed.
  unz_global_info64 global;
  std::uint64_t budget = 0;
  if (!CVExtractGuard::ArchiveAllowed(
          zip.file, scanned != nullptr ? scanned->unZipSize : CVExtractGuard::kMaxArchiveSize,
          &budget) ||
      unzGetGlobalInfo64(zip.file, &global) != UNZ_OK) {
    return 0;
  }
  const std::uint64_t entries = global.number_entry;

  unsigned size = kCopyBuffer;
  std::unique_ptr<char[]> buffer;
  while (!buffer) {
    buffer.reset(new (std::nothrow) char[size]);
    if (buffer) break;
    size /= 2;
    if (size < 2) return 0;
  }
  std::vector<std::string> written;
  bool ok = true;
  int rc = unzGoToFirstFile(zip.file);
  for (std::uint64_t i = 0; ok && i < entries; ++i) {
    ok = rc == UNZ_OK &&
         ZipExtractCurrentFile(zip.file, root, size, buffer.get(), written, &budget, going) == 1;
    if (ok) rc = unzGoToNextFile(zip.file);
  }
  // A half-extracted package must not reach the engine's import.
  if (!ok) {
    for (const std::string& name : written) root.RemoveFile(name);
  }
  if (ok && files != nullptr) *files = std::move(written);
  return ok ? 1 : 0;
}

}  // namespace

int ZipExtract(const std::string& zipPath, const std::string& folder,
               std::vector<std::string>* files, const LocalMapImportElemInfo* scanned) {
  if (zipPath.empty() || folder.empty()) return 0;
  CVExtractGuard root;
  if (!root.OpenRoot(folder)) return 0;
  return ExtractInto(zipPath, root, files, scanned);
}

ZipInstallResult ZipInstall(const std::string& zipPath, const std::string& documents,
                            bool highResolution, const LocalMapImportElemInfo* scanned,
                            const std::atomic<bool>* stopping, bool patient) {
  using Result = ZipInstallResult;
  const Result failed{Result::kFailed, {}};
  if (zipPath.empty() || documents.empty() || documents.back() != '/') return failed;
  // What stopped the archive is not in it.
  const auto waits = [](const std::string& why) { return Result{Result::kWaits, why}; };
  const auto notWritten = [&](const std::string& what) {
    return waits(what + " (" + std::strerror(errno) + ")");
  };
  const Result stopped = failed;
  // Everything of the archive is reached through the work folder's own
  // descriptor, whatever stands at its name meanwhile.
  CVUnpackFolder work(documents, kPrivatePrefix);
  std::vector<std::string> files;  // relative to the work folder, in archive order
  // A stop ends the extraction and the digest between two chunks and the
  // wait for the lock at once: the archive stays for another run.
  const auto going = [stopping] { return stopping == nullptr || !stopping->load(); };
  if (!work.IsMade()) return notWritten("no work folder could be made for it in Documents");
  CVExtractGuard::TakeReadError();
  int openError = 0;
  bool gone = false;
  const int extracted =
      ExtractInto(zipPath, work.root(), &files, scanned, going, &openError, &gone);
  // Asked whatever the extraction answered: minizip may have read past the
  // failed read, and a failed extraction may owe itself to it.
  if (const int error = CVExtractGuard::TakeReadError(); error != 0) {
    return waits("it could not be read (" + std::string(std::strerror(error)) + ")");
  }
  if (openError != 0) {
    return waits("it could not be opened (" + std::string(std::strerror(openError)) + ")");
  }
  if (gone) return {Result::kGone, "it is gone (removed since it was counted)"};
  if (!going()) return stopped;
  if (extracted != 1) {
    // No room, or a failing disk, or another user at work in the folder:
    // nothing of that is the archive's fault. (An archive that could never
    // be written whole, one name a file and a folder, was refused before
    // anything was written: CVExtractGuard::ArchiveAllowed.)
    const CVExtractGuard::Fault fault = work.root().fault();
    if (fault != CVExtractGuard::Fault::kWrite && fault != CVExtractGuard::Fault::kTaken) {
      return failed;
    }
    return waits("an entry could not be written (no room, or a failing disk)");
  }
  // The package entry: the one file for the screen class named P.dat_svc.
  std::string map, package;
  for (const std::string& name : files) {
    const std::string entry = PackageOfEntry(name, highResolution);
    if (entry.empty()) continue;
    // Two of them: which one is meant cannot be told.
    if (!map.empty()) return failed;
    map = name;
    package = entry;
  }
  if (map.empty()) return failed;
  CVExtractGuard root;
  if (!root.OpenRoot(documents)) return notWritten("Documents could not be opened");
  // The search data wait apart until the engine's import takes this very
  // package in, so that a package it refuses changes no installed city's
  // search data: they are held under the digest of the package file let
  // out, taken here in our own folder. They are held before the package is
  // let out, so that no scan can meet the package without them, and under
  // the area's lock, so that no scan takes them for left over meanwhile.
  using _korva_vi::CVHeldSearch;
  const std::string digest = CVHeldSearch::Digest(work.root(), map, going);
  if (digest.empty()) {
    if (!going()) return stopped;
    // Too large to be a package is the archive's; a file of ours that
    // cannot be read back is the disk's.
    std::uint64_t size = 0;
    const int fd = work.root().OpenFile(map, &size);
    if (fd >= 0) ::close(fd);
    if (fd >= 0 && size > CVHeldSearch::kLargestPackage) return failed;
    return notWritten("its package could not be read back");
  }
  const std::vector<std::string> search = CVExtractGuard::SearchFiles(files, map);
  // Without patience (another archive of the import found the lock held
  // past all of it) the lock is taken only when it is free.
  const CVHeldSearch::Lock lock(
      root, LocalMapImport::kOfflineFolder,
      patient ? CVHeldSearch::Patience(going) : CVHeldSearch::Patience([] { return false; }));
  if (!lock.Held()) {
    if (!going()) return stopped;
    // Held elsewhere past all patience (the engine's import holds it across
    // an install): the archive stays for another run, not failed.
    if (errno == EWOULDBLOCK || errno == EINTR) {
      return {Result::kLockBusy, std::string("the hold area ") + LocalMapImport::kOfflineFolder +
                                     " stayed locked by another user"};
    }
    return notWritten(std::string("the hold area ") + LocalMapImport::kOfflineFolder +
                      " could not be locked");
  }
  // A file waiting at the package's name keeps it, and what is held for
  // it: the archive waits until the engine has judged that file.
  const Result nameTaken = waits(LetOutName(package) + " waits for the engine's verdict");
  if (LetOutNameTaken(root, package)) return nameTaken;
  if (search.empty()) {
    CVHeldSearch::Drop(root, LocalMapImport::kOfflineFolder, package, digest);
  } else if (!CVHeldSearch::Hold(root, LocalMapImport::kOfflineFolder, package, digest, work.root(),
                                 search)) {
    return notWritten("its search data could not be held");
  }
  // The move itself never replaces a file put at the name since the look.
  bool durable = false;
  if (!root.MoveFrom(work.root(), map, LetOutName(package), CVExtractGuard::AtTarget::kKeep,
                     &durable)) {
    const int error = errno;
    CVHeldSearch::Drop(root, LocalMapImport::kOfflineFolder, package, digest);
    errno = error;
    if (error == EEXIST) return nameTaken;
    return notWritten("its package could not be let out");
  }
  // No archive goes on the strength of a move that may not survive a power
  // cut.
  if (!durable) return waits(LetOutName(package) + " was let out, but is not on the disk for sure");
  return {Result::kLetOut, {}};
}

LocalMapImport::LocalMapImport(LocalMapImportHost& host) : host_(host) {}

LocalMapImport::~LocalMapImport() { stop(); }

void LocalMapImport::setThreadState(int state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(state);
  }
  wake_.notify_all();
}

void LocalMapImport::setState(int state) { setThreadState(state); }

bool LocalMapImport::startImport() {
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();
  stopping_.store(false);
  running_.store(true);
  thread_ = std::thread([this] {
    importLocalMap();
    running_.store(false);
  });
  return true;
}

void LocalMapImport::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LocalMapImport::waitFor(int a, int b) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] {
    const int s = state_.load();
    return stopping_.load() || s == a || s == b;
  });
  return !stopping_.load();
}

void LocalMapImport::importLocalMap() {
  setState(kIdle);
  // An earlier run's failures are its own: an import with no zip file does
  // not report them again.
  errUnzipfileCount_.store(0);
  waitingZipfileCount_.store(0);
  goneZipfileCount_.store(0);
  const std::string documents = DocumentsFolder();
  // Work folders of a run that ended inside one.
  if (!documents.empty()) CVUnpackFolder::RemoveLeftovers(documents, kPrivatePrefix);
  std::vector<std::string> names =
      documents.empty() ? std::vector<std::string>{} : ZipNames(documents);
  const int count = static_cast<int>(std::min<std::size_t>(names.size(), 0xFFFF));
  names.resize(static_cast<std::size_t>(count));
  if (count == 0) {
    host_.postImportMessage(0);
    // Packages an earlier run let out and the engine put off (short of
    // room) wait in the copied-package folder: asking the engine again is
    // how they go in once there is room.
    if (!documents.empty() && PackagesWaiting(documents)) host_.importExtractedPackages();
    return;
  }
  if (!waitUICommon(count)) return;
  uncompressLocalMapZipData(documents, count, names);
}

bool LocalMapImport::waitUICommon(int count) {
  // The count goes out only once the state says "waiting", so an answer
  // that comes at once is not lost.
  setState(kWaitingForGoAhead);
  host_.postImportMessage(kCountMessage + count);
  if (!waitFor(kGoOn, kGiveUp)) return false;
  if (state_.load() == kGoOn) {
    setState(kWorking);
    return true;
  }
  setState(kIdle);
  return false;
}

void LocalMapImport::uncompressLocalMapZipData(const std::string& documents, int count,
                                               const std::vector<std::string>& names) {
  if (documents.empty() || names.empty() || count <= 0) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), names.size());
  errUnzipfileCount_.store(0);
  waitingZipfileCount_.store(0);
  goneZipfileCount_.store(0);
  const bool highResolution = static_cast<int>(QRSDKDeviceInfo::retinaScreenScale()) > 1;

  // What became of each zip file, by its place in `names`, set once. Only
  // what the import judged bad failed (and goes with answer 5). Every other
  // one waits, kept in Documents and tried again by the next import: one
  // that the import never reached (a stop, or an extraction that stopped
  // for want of room before it), or that met something not in it (a read
  // or an open that failed, a file at the name its package is let out at,
  // which goes to the engine's verdict first, no room, the hold area's
  // lock held elsewhere, a failing disk).
  // One removed since the count (kGone) was never judged: it neither failed
  // nor waits.
  enum class Outcome { kWaits, kFailed, kExtracted, kGone };
  std::vector<Outcome> outcome(n, Outcome::kWaits);
  // Each zip file as its scan opened it, usable or not.
  std::vector<_korva_vi::CVFileIdentity> scanned(n);
  const auto keep = [&names](std::size_t i, const std::string& why) {
    _korva_vi::CVLog::Log(_korva_vi::CVString(
        ("local map import: " + names[i] + " kept for a later import: " + why).c_str()));
  };
  const auto gone = [&names, &outcome](std::size_t i) {
    outcome[i] = Outcome::kGone;
    _korva_vi::CVLog::Log(_korva_vi::CVString(
        ("local map import: " + names[i] + " is gone (removed since it was counted): not judged")
            .c_str()));
  };
  struct Usable {
    std::size_t at;  // in `names`
    LocalMapImportElemInfo info;
  };
  std::vector<Usable> usable;
  for (std::size_t i = 0; i < n && !stopping(); ++i) {
    LocalMapImportElemInfo info;
    info.zipName = names[i];
    int readError = 0;
    const Scan scan = ScanPackage(documents + names[i], highResolution, info, readError);
    scanned[i] = info.identity;
    if (scan == Scan::kUsable) usable.push_back({i, info});
    if (scan == Scan::kUnusable) outcome[i] = Outcome::kFailed;
    if (scan == Scan::kGone) gone(i);
    if (scan == Scan::kUnread) {
      keep(i, "it could not be read (" + std::string(std::strerror(readError)) + ")");
    }
  }
  std::stable_sort(usable.begin(), usable.end(), [](const Usable& a, const Usable& b) {
    return comparelocalMapZipFileSize(a.info, b.info, nullptr) < 0;
  });

  CVExtractGuard folder;
  folder.AdoptRoot(::open(documents.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Once one archive found the hold area's lock held past all patience, the
  // others take it only when it is free at once: their waits would only add
  // up.
  bool patient = true;
  bool finished = true;
  std::string noRoom;  // why the archives after the one that found no room wait
  for (std::size_t j = 0; j < usable.size() && !stopping(); ++j) {
    const std::size_t i = usable[j].at;
    const LocalMapImportElemInfo& package = usable[j].info;
    if (!noRoom.empty()) {
      keep(i, noRoom);
      continue;
    }
    if (!package.package.empty() && LetOutNameTaken(folder, package.package)) {
      keep(i, LetOutName(package.package) + " waits for the engine's verdict");
      continue;
    }
    const double free = QRVDeviceFacts::availableDiskSpace();
    const double needed =
        static_cast<double>(package.unZipSize) + static_cast<double>(kSpaceMargin);
    if (free < 0 || free < needed) {
      // Smallest first: none after it needs less.
      finished = false;
      keep(i, free < 0
                  ? std::string("no room to unpack it (the free space could not be learned)")
                  : "no room to unpack it (" + std::to_string(static_cast<std::uint64_t>(needed)) +
                        " bytes needed with the margin, " +
                        std::to_string(static_cast<std::uint64_t>(free)) + " free)");
      noRoom = "the import stopped at " + package.zipName + " for want of room";
      continue;
    }
    host_.postImportMessage(kExtractingMessage + static_cast<int>(j + 1));
    const ZipInstallResult installed = ZipInstall(documents + package.zipName, documents,
                                                  highResolution, &package, &stopping_, patient);
    if (installed.outcome == ZipInstallResult::kLetOut) {
      // Only the archive extracted goes: another file put at its name since
      // stays for the next run.
      folder.RemoveFile(package.zipName, &package.identity);
      outcome[i] = Outcome::kExtracted;
      continue;
    }
    // Stopped: it waits, without a word.
    if (stopping()) break;
    if (installed.outcome == ZipInstallResult::kGone) {
      gone(i);
      continue;
    }
    if (installed.outcome == ZipInstallResult::kFailed) {
      // Judged bad; the next archive may be good.
      outcome[i] = Outcome::kFailed;
      finished = false;
      continue;
    }
    if (installed.outcome == ZipInstallResult::kLockBusy) patient = false;
    keep(i, installed.why);
  }
  // The counts as the outcomes stand, at the import's end or at a stop.
  errUnzipfileCount_.store(
      static_cast<int>(std::count(outcome.begin(), outcome.end(), Outcome::kFailed)));
  waitingZipfileCount_.store(
      static_cast<int>(std::count(outcome.begin(), outcome.end(), Outcome::kWaits)));
  goneZipfileCount_.store(
      static_cast<int>(std::count(outcome.begin(), outcome.end(), Outcome::kGone)));
  // A stop ends the import here without a word more.
  if (stopping()) return;
  if (finished) host_.postImportMessage(kFinishedMessage);
  host_.importExtractedPackages();

  if (errUnzipfileCount_.load() > 0) {
    if (!waitFor(kDeleteFailed, kKeepFailed)) return;
    if (state_.load() == kDeleteFailed) {
      setState(kWorking);
      // Only this run's zip files judged bad, and each only while its name
      // still holds the very file its scan opened: one copied in, still
      // being written or written again meanwhile stays, and so does
      // whatever the scan could not open (a pipe, say).
      for (std::size_t i = 0; i < n; ++i) {
        if (outcome[i] == Outcome::kFailed && scanned[i].inode != 0) {
          folder.RemoveFile(names[i], &scanned[i]);
        }
      }
    }
  }
  setState(kIdle);
}
