// An archive's route through the import: looked at (opened once, checked
// whole, unpacked into a work folder of the import's own), judged by the
// same rules as a package file (import_verdict.h), and what its package may
// install let out: its map package, checked and installed at once, its
// search data held for that package's check (or, without one, taken in).
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/system/CVFile.h"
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
// meant cannot be told), and the digest that names the hold of its search
// data. None is no fault: a search package has none.
ImportLook FindMapPackage(CVExtractGuard& work, const std::vector<std::string>& extracted,
                          const std::string& mapName, const std::function<bool()>& going,
                          std::string& map, std::string& digest) {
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
  digest = CVHeldSearch::Digest(file.get(), going);
  return digest.empty() ? NotNow("its map package cannot be read through") : Passes();
}

}  // namespace

ImportLook CQVMDOfflineImport::UnpackArchive(CVExtractGuard& in, const std::string& file,
                                             CVUnpackFolder& work,
                                             std::vector<std::string>& extracted) {
  const CVDescriptor dir(in.OpenFolder("", false));
  if (!dir) return NotNow("its folder cannot be opened: " + ErrorText(errno));
  const UserFile zipFile(dir.get(), file);
  if (!zipFile.IsOpen()) return zipFile.Unopened();
  ImportLook look = Passes();
  if (!work.IsMade()) {
    look = NotNow("no work folder can be made in the data folder");
  } else {
    int error = 0;
    ArchiveHandle zip;
    zip.file = static_cast<unzFile>(CVExtractGuard::OpenArchiveOn(zipFile.fd(), error));
    if (zip.file == nullptr) {
      look = error != 0 ? NotNow("it cannot be read: " + ErrorText(error))
                        : Fails("it is no zip archive");
    } else {
      Unpack(zip.file, work.root(), CVCMMap::ToUtf8(m_folders.first()), extracted, look);
    }
  }
  // Its identity when the import is done reading it, taken while it is
  // still open.
  look.seen = zipFile.seen();
  look.left = zipFile.Now();
  return look;
}

void CQVMDOfflineImport::ImportArchive(const Archive& archive, Request& request) {
  const CVString package = PackageOf(archive.name);
  const std::string file = CVCMMap::ToUtf8(archive.name);
  CVExtractGuard first, in;
  // A link in place of a folder: nothing is read or written through it.
  if (package.IsEmpty() || !m_folders.Open(archive.folder, first, in)) return;
  const std::string name = CVCMMap::ToUtf8(package);

  // Looking at the archive: unpacked whole into a folder of our own in the
  // offline directory, reached through its own descriptor throughout; only
  // what the package may install leaves it, once the archive has passed.
  // The folder goes before the archive is removed and its package judged.
  std::optional<CVUnpackFolder> work;
  work.emplace(first, kPrivatePrefix);
  std::vector<std::string> extracted;
  std::string map, digest;
  ImportLook look = UnpackArchive(in, file, *work, extracted);
  if (look.found == ImportLook::Found::kPasses) {
    const ImportLook found =
        FindMapPackage(work->root(), extracted, name + kPackageSuffix, Going(), map, digest);
    look.found = found.found;
    look.why = found.why;
  }

  const ImportVerdict verdict = Judge(look, Settle());
  if (verdict.kind != ImportVerdict::Kind::kInstall) work.reset();
  if (verdict.kind == ImportVerdict::Kind::kPutOff) {
    Request::LookAgain again;
    again.archive = true;
    again.folder = archive.folder;
    again.name = file;
    again.counted = true;
    PutOff(verdict, look, request, std::move(again), package, 0);
    return;
  }
  if (verdict.kind == ImportVerdict::Kind::kRefuse) {
    AddLog(kLogUnpackFailed, 0);
    RememberRefusal(archive.folder == m_folders.second(), file, verdict.file, false);
    CheckDataFail(package, kSearchPart);
    if (request.deleteFailed == 1 && verdict.file.inode != 0) in.RemoveFile(file, &verdict.file);
    return;
  }

  CVFileIdentity letOut;
  std::string search, why;
  const bool letOutAll =
      InstallUnpacked(package, first, work->root(), extracted, map, digest, letOut, search, why);
  work.reset();
  if (!letOutAll) {
    PutOff(package, 0, "kept for the next scan: " + why);
    return;
  }
  ++request.unpacked;
  // Its content is out: the archive goes, while it is the file unpacked.
  in.RemoveFile(file, &verdict.file);
  if (map.empty()) {
    // Search data alone: nothing else decides.
    const int installedCity = RecordArchiveSearch(package, search);
    if (installedCity >= 0) {
      AddLog(kLogArchiveInstalled, installedCity);
      Post(kRecordChanged, installedCity);
    }
    CountInstalled(request);
    return;
  }
  // Its map package waits in the first folder: judged and installed now,
  // before the next archive needs the room, as a file that holds still.
  ImportPackage(first, first, false, name + kPackageSuffix, request, true, &letOut);
}

bool CQVMDOfflineImport::InstallUnpacked(const CVString& package, CVExtractGuard& area,
                                         CVExtractGuard& work,
                                         const std::vector<std::string>& extracted,
                                         const std::string& map, const std::string& digest,
                                         CVFileIdentity& letOut, std::string& searchFolder,
                                         std::string& why) {
  const std::string name = CVCMMap::ToUtf8(package);
  const std::vector<std::string> search = CVExtractGuard::SearchFiles(extracted, map);
  if (!map.empty()) {
    // The map package goes beside the installed ones as P.dat_svc, where its
    // check follows; its search data (none: an empty hold) wait for that
    // check, under the digest of the file let out.
    const std::string mapName = name + kPackageSuffix;
    const CVHeldSearch::Lock lock(area, "", LockPatience());
    if (!lock.Held()) {
      why = "the held search data are locked by another user";
      return false;
    }
    if (!CVHeldSearch::Hold(area, "", name, digest, work, search)) {
      why = "its search data could not be held";
      return false;
    }
    if (!area.MoveFrom(work, map, mapName)) {
      CVHeldSearch::Drop(area, "", name, digest);
      why = "its map package could not be let out";
      return false;
    }
    const CVDescriptor folder(area.OpenFolder("", false));
    if (folder) letOut = IdentityAt(folder.get(), mapName);
    return true;
  }
  if (!search.empty()) {
    // Search data alone: the files beside the first search file, into the
    // package's own search folder (which removing its record empties).
    const std::string to = std::string(kSearchFolder) + name + "/";
    for (const std::string& path : search) {
      if (!area.MoveFrom(work, path, to + BaseName(path))) {
        why = "its search data could not be moved into place";
        return false;
      }
    }
    searchFolder = CVCMMap::ToUtf8(m_folders.first()) + to;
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
  if (!CVExtractGuard::ArchiveAllowed(zip, CVExtractGuard::kMaxArchiveSize, &budget) ||
      unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    look = Fails("an entry is refused, or its list cannot be read");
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
        default: look = Fails("an entry is refused or damaged"); break;
      }
      return false;
    }
    rc = unzGoToNextFile(zip);
  }
  return true;
}

}  // namespace _korva_vi
