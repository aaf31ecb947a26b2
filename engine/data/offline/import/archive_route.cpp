// An archive's route through the import: looked at (opened once, checked
// whole, unpacked into a work folder of the import's own), judged by the
// same rules as a package file (import_verdict.h), and what its package may
// install let out: its map package, checked and installed at once, its
// search data held for that package's check (or, without one, taken in).
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"
#include "engine/system/extract_support.h"
#include "engine/system/CVUnpackFolder.h"

namespace _korva_vi {

using namespace offline_import;

namespace {

constexpr std::uint32_t kCopyBuffer = 204800;

using extract_support::BaseName;

// Closes a minizip archive on every path.
struct ArchiveHandle {
  unzFile file = nullptr;
  ~ArchiveHandle() {
    if (file != nullptr) unzClose(file);
  }
};

// The map package among an unpacked archive's files (below the root of
// `work`): the one file named `mapName` (two of them, and which one is
// meant cannot be told). None is no fault: a search package has none.
ImportLook FindMapPackage(CVExtractGuard& work, const std::vector<std::string>& extracted,
                          const std::string& mapName, std::string& map) {
  for (const std::string& path : extracted) {
    if (BaseName(path) != mapName) continue;
    if (!map.empty()) return Fails("it holds two map packages");
    map = path;
  }
  if (map.empty()) return Passes();
  std::uint64_t size = 0;
  const CVDescriptor file(work.OpenFile(map, &size));
  if (!file) return NotNow("its map package cannot be opened: " + ErrorText(errno));
  if (size > kLargestPackage) return Fails("its map package is larger than any package");
  return Passes();
}

}  // namespace

ImportLook CQVMDOfflineImport::UnpackArchive(CVExtractGuard& in, const std::string& file,
                                             CVExtractGuard& into,
                                             std::vector<std::string>& extracted) {
  const CVDescriptor dir(in.OpenFolder("", false));
  if (!dir) return NotNow("its folder cannot be opened: " + ErrorText(errno));
  const UserFile zipFile(dir.get(), file);
  if (!zipFile.IsOpen()) return zipFile.Unopened();
  ImportLook look = Passes();
  if (!into.IsOpen()) {
    look = NotNow("no work folder can be made in the data folder");
  } else {
    int error = 0;
    CVExtractGuard::TakeReadError();
    ArchiveHandle zip;
    zip.file = static_cast<unzFile>(CVExtractGuard::OpenArchiveOn(zipFile.fd(), error));
    // The open reads the archive's end and its list of entries: a read
    // that failed there is a circumstance, not what the archive holds.
    if (zip.file == nullptr && error == 0) error = CVExtractGuard::TakeReadError();
    if (zip.file == nullptr) {
      look = error != 0 ? NotNow("it cannot be read: " + ErrorText(error))
                        : Fails("it is no zip archive");
    } else {
      Unpack(zip.file, into, CVCMMap::ToUtf8(m_folders.first()), extracted, look);
    }
  }
  // Its identity when the import is done reading it, taken while it is
  // still open.
  look.seen = zipFile.seen();
  look.left = zipFile.Now();
  return look;
}

void CQVMDOfflineImport::ImportArchive(const Archive& archive, Request& request,
                                       const Request::LookAgain* watch) {
  const CVString package = PackageOf(archive.name);
  const std::string file = CVCMMap::ToUtf8(archive.name);
  CVExtractGuard first, in;
  // A link in place of a folder: nothing is read or written through it.
  if (package.IsEmpty() || !m_folders.Open(archive.folder, first, in)) return;
  const std::string name = CVCMMap::ToUtf8(package);
  const std::string mapName = name + kPackageSuffix;

  // Looking at the archive: unpacked whole into a folder of our own in the
  // offline directory, reached through its own descriptor throughout. Its
  // map package is checked and installed from there, never placed at a name
  // a download or a person also uses; the archive goes only after that
  // verdict. Nothing is read while a download of its city is under way.
  // The folders go when this does, after the archive: a folder that says
  // the archive was installed outlives it.
  std::optional<CVUnpackFolder> work;
  std::unique_ptr<CVUnpackFolder> installFolder;
  bool durable = true;  // the install's records save is on the disk for sure
  // What the archive holds lies in a folder of its own in the work folder:
  // no entry stands where an install keeps its notes.
  CVExtractGuard unpacked;
  std::vector<std::string> extracted;
  std::string map;
  ImportLook look;
  const std::string busy = DownloadUnderWay(package);
  if (!busy.empty()) {
    look = NotNow(busy);
  } else {
    work.emplace(first, kPrivatePrefix);
    if (work->IsMade() && unpacked.AdoptRoot(work->root().OpenFolder(kUnpackedFolder, true))) {
      unpacked.CreateOnlyNew();
    }
    look = UnpackArchive(in, file, unpacked, extracted);
    if (look.found == ImportLook::Found::kPasses) {
      const ImportLook found = FindMapPackage(unpacked, extracted, mapName, map);
      look.found = found.found;
      look.why = found.why;
    }
  }
  look.stillFor = StillFor(look, watch);

  ImportVerdict verdict = Judge(look, Settle());
  // The archive's own verdict, before what it holds was tried.
  const bool judgedWhole = verdict.kind != ImportVerdict::Kind::kInstall;
  bool byDirectory = false;
  // What a map package refused asks of its record, once the archive went.
  std::optional<Unpacked> refusedMap;
  InstallSource source;  // the archive, as judged: removed once what it holds is in
  if (verdict.kind == ImportVerdict::Kind::kInstall) {
    const std::vector<std::string> search = CVExtractGuard::SearchFiles(extracted, map);
    source = InstallSource::Of(in, archive.folder == m_folders.second(), file, verdict.file);
    std::string why;
    if (map.empty()) {
      // Search data alone, in with the record's change in one step; the
      // archive waits when that cannot be done now.
      if (!InstallSearch(package, first, *work, unpacked, search, source, why, durable)) {
        verdict.kind = ImportVerdict::Kind::kPutOff;
        verdict.why = why;
      }
    } else {
      // Its map package, judged where it was unpacked; its verdict is the
      // archive's.
      Unpacked mapPackage;
      mapPackage.search = search;
      mapPackage.archive = source;
      const bool atRoot = map == mapName;
      if (!atRoot && !unpacked.MoveFrom(unpacked, map, mapName)) {
        verdict.kind = ImportVerdict::Kind::kPutOff;
        verdict.why = "its map package could not be brought out of its folders";
      } else {
        ImportPackage(first, unpacked, false, mapName, request, true, nullptr, &mapPackage);
        installFolder = std::move(mapPackage.installFolder);
        durable = mapPackage.durable;
        if (mapPackage.verdict.kind != ImportVerdict::Kind::kInstall) {
          verdict.kind = mapPackage.verdict.kind;
          verdict.why = "its map package: " + mapPackage.verdict.why;
          byDirectory = mapPackage.byDirectory;
          if (verdict.kind == ImportVerdict::Kind::kRefuse) refusedMap = std::move(mapPackage);
        }
      }
    }
  }
  if (verdict.kind != ImportVerdict::Kind::kInstall) work.reset();
  if (verdict.kind == ImportVerdict::Kind::kPutOff) {
    if (judgedWhole) {
      Request::LookAgain again;
      again.archive = true;
      again.folder = archive.folder;
      again.name = file;
      again.counted = true;
      PutOff(verdict, look, request, std::move(again), package, 0);
    } else {
      PutOff(package, 0, "kept for the next scan: " + verdict.why);
    }
    return;
  }
  if (verdict.kind == ImportVerdict::Kind::kRefuse) {
    AddLog(kLogUnpackFailed, 0);
    CVLog::Log(FromUtf8("offline import: " + file + " refused, " + verdict.why));
    // The archive as judged goes first, so that whoever hears of the
    // failure finds it gone.
    bool removed = false;
    if (request.deleteFailed == 1 && verdict.file.inode != 0) {
      removed = in.RemoveFile(file, &verdict.file);
    }
    if (!removed) {
      RememberRefusal(archive.folder == m_folders.second(), file, verdict.file, byDirectory);
    }
    if (!refusedMap) {
      CheckDataFail(package, kSearchPart);
    } else {
      ++request.unpacked;
      CheckDataFail(package, kMapPart);
      if (refusedMap->digestMismatch) MarkDigestMismatch(refusedMap->city);
    }
    return;
  }
  // What it holds is in and told: the archive goes, while it is the file
  // unpacked, and only then the folder that says it was installed.
  ++request.unpacked;
  if (map.empty()) CountInstalled(request);
  // One that cannot go now goes at the next start, which its folder tells.
  // Not on the strength of a records save that may not survive a power
  // cut: the next start saves again, then removes it.
  const bool gone = durable && InstallStep::RemoveSource(in, source);
  CVUnpackFolder& done = installFolder ? *installFolder : *work;
  if (!gone || !InstallStep::Retire(done.root())) {
    KeepWaiting(done, name, InstalledButKept(name, durable, gone));
  }
}

bool CQVMDOfflineImport::InstallSearch(const CVString& package, CVExtractGuard& first,
                                       CVUnpackFolder& work, CVExtractGuard& unpacked,
                                       const std::vector<std::string>& search,
                                       const InstallSource& source, std::string& why,
                                       bool& durable) {
  const std::string name = CVCMMap::ToUtf8(package);
  // The package's own search folder (which removing its record empties)
  // is replaced whole by the files beside the first search file.
  const std::string searchFolder =
      search.empty() ? std::string()
                     : CVCMMap::ToUtf8(m_folders.first()) + kSearchFolder + name + "/";
  InstallStep step(first, work.root(), name);
  if (!step.StageSearch(unpacked, search) || !step.SyncStaged()) {
    why = "its search data could not be staged";
    return false;
  }
  std::optional<CQVDCUserdatRecord> next;
  const auto make = [&](const CQVDCUserdatList& records) {
    return NextSearchRecord(records, package, searchFolder);
  };
  if (!Install(step, false, make, source, next, why)) {
    if (step.Kept()) KeepWaiting(work, name, "its install could not all be put back");
    return false;
  }
  durable = step.Durable();
  const int city = next ? next->local.cityId : -1;
  if (next && next->local.state == QVDC_USERDAT_INSTALLED) {
    AddLog(kLogArchiveInstalled, city);
    Post(kRecordChanged, city);
  }
  return true;
}

int CQVMDOfflineImport::UnZipExtract(const CVString& archive, const CVString& target,
                                     std::vector<std::string>& extracted) {
  const std::string path = CVCMMap::ToUtf8(archive);
  std::string root = CVCMMap::ToUtf8(target);
  if (path.empty() || root.empty()) return 0;
  if (root.back() != '/') root += '/';
  CVExtractGuard guard;
  if (!guard.OpenRoot(root)) return 0;
  ArchiveHandle zip;
  zip.file = static_cast<unzFile>(CVExtractGuard::OpenArchive(path));
  if (zip.file == nullptr) return 0;
  std::vector<std::string> written;
  ImportLook look;
  const bool unpacked = Unpack(zip.file, guard, root, written, look);
  for (const std::string& name : written) extracted.push_back(root + name);
  return unpacked ? 1 : 0;
}

bool CQVMDOfflineImport::Unpack(void* archive, CVExtractGuard& guard, const std::string& volume,
                                std::vector<std::string>& written, ImportLook& look) {
  unzFile zip = static_cast<unzFile>(archive);
  // Every entry is checked before anything is written; what it holds must
  // then fit on the volume with room to spare, or the archive waits.
  unz_global_info64 global;
  std::uint64_t budget = 0;  // what the check allowed: never more is written
  if (!guard.IsOpen()) {
    look = NotNow("no work folder can be made in the data folder");
    return false;
  }
  // A read that failed, at any point of the archive's reading, tells
  // nothing of what it holds: the archive waits.
  const auto readFailed = [&] {
    const int error = CVExtractGuard::TakeReadError();
    if (error != 0) look = NotNow("it cannot be read: " + ErrorText(error));
    return error != 0;
  };
  std::string refused = "its list of entries cannot be read";
  if (!CVExtractGuard::ArchiveAllowed(zip, CVExtractGuard::kMaxArchiveSize, &budget, &refused) ||
      unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    if (!readFailed()) look = Fails(refused);
    return false;
  }
  const std::uint64_t free = m_roomProbe(volume);
  const std::uint64_t room = free > kRoomMargin ? free - kRoomMargin : 0;
  if (budget > room) {
    look = NotNow("unpacked it needs " + std::to_string(budget) + " bytes and " +
                  std::to_string(kRoomMargin) + " more free on the data volume, " +
                  std::to_string(free) + " are");
    return false;
  }
  std::vector<char> buffer(kCopyBuffer);
  int rc = unzGoToFirstFile(zip);
  for (std::uint64_t i = 0; i < global.number_entry; ++i) {
    if (rc != UNZ_OK ||
        !guard.ExtractCurrent(zip, buffer.data(), static_cast<unsigned>(buffer.size()), written,
                              &budget, Going())) {
      switch (rc != UNZ_OK ? CVExtractGuard::Fault::kSource : guard.fault()) {
        case CVExtractGuard::Fault::kWrite:
          look = NotNow("an entry could not be written (no room, or a failing disk)");
          break;
        case CVExtractGuard::Fault::kTaken:
          look = NotNow("a name in its work folder was taken by someone else");
          break;
        case CVExtractGuard::Fault::kStopped: look = NotNow("the import was stopped"); break;
        default:
          if (!readFailed()) look = Fails("an entry is refused or damaged");
          break;
      }
      return false;
    }
    rc = unzGoToNextFile(zip);
  }
  // minizip reads past some failed reads (its search for the end of a large
  // archive, say) and goes on.
  return !readFailed();
}

}  // namespace _korva_vi
