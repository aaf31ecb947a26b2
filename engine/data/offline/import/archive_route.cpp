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
#include "engine/system/CVUnpackFolder.h"

namespace _korva_vi {

using namespace offline_import;

namespace {

constexpr std::uint32_t kCopyBuffer = 204800;

// The last path component.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Closes a minizip archive on every path.
struct ArchiveHandle {
  unzFile file = nullptr;
  ~ArchiveHandle() {
    if (file != nullptr) unzClose(file);
  }
};

// minizip over a file the import opened already: its own stream on a copy
// of the descriptor, so that the file read is the file opened.
struct OverDescriptor {
  int fd = -1;
  int error = 0;  // why the stream could not be had
};

voidpf OpenOver(voidpf opaque, const void* /*name*/, int mode) {
  auto* over = static_cast<OverDescriptor*>(opaque);
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const int fd = ::fcntl(over->fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (file == nullptr) {
    over->error = errno;
    if (fd >= 0) ::close(fd);
  }
  return file;
}

// Opens the archive open on `fd` for minizip; null with `look` saying why.
unzFile OpenArchiveOver(int fd, ImportLook& look) {
  OverDescriptor over{fd};
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = &OpenOver;
  functions.opaque = &over;
  unzFile zip = unzOpen2_64("archive", &functions);
  if (zip == nullptr) {
    look = over.error != 0 ? NotNow("it cannot be read: " + ErrorText(over.error))
                           : Fails("it is no zip archive");
  }
  return zip;
}

}  // namespace

bool CQVMDOfflineImport::ImportArchive(const Archive& archive, Request& request) {
  const CVString package = PackageOf(archive.name);
  const std::string file = CVCMMap::ToUtf8(archive.name);
  CVExtractGuard first, in;
  // A link in place of a folder: nothing is read or written through it.
  if (package.IsEmpty() || !m_folders.Open(archive.folder, first, in)) return false;
  const std::string name = CVCMMap::ToUtf8(package);
  const bool second = archive.folder == m_folders.second();

  // Looking at the archive: unpacked whole into a folder of our own in the
  // offline directory, reached through its own descriptor throughout; only
  // what the package may install leaves it, once the archive has passed.
  ImportLook look;
  // Gone before the archive is removed and its package judged.
  std::optional<CVUnpackFolder> work;
  work.emplace(first, kPrivatePrefix);
  std::vector<std::string> extracted;
  std::string map, digest;
  {
    const CVDescriptor dir(in.OpenFolder("", false));
    if (!dir) {
      look = NotNow("its folder cannot be opened: " + ErrorText(errno));
    } else {
      const UserFile zipFile(dir.get(), file);
      if (!zipFile.IsOpen()) {
        look = zipFile.Unopened();
      } else {
        ArchiveHandle zip;
        look.found = ImportLook::Found::kPasses;
        if (!work->IsMade()) {
          look = NotNow("no work folder can be made in the data folder");
        } else if ((zip.file = OpenArchiveOver(zipFile.fd(), look)) != nullptr) {
          Unpack(zip.file, work->root(), CVCMMap::ToUtf8(m_folders.first()), extracted, look);
        }
        look.seen = zipFile.seen();
        look.left = zipFile.Now();
      }
    }
  }
  if (look.found == ImportLook::Found::kPasses) {
    // The map package: the one file named P.dat_svc; two of them, and which
    // one is meant cannot be told. Its digest names the hold of its search
    // data.
    const std::string mapName = name + kPackageSuffix;
    for (const std::string& path : extracted) {
      if (BaseName(path) != mapName) continue;
      if (!map.empty()) look = Fails("it holds two map packages");
      map = path;
    }
    std::uint64_t size = 0;
    const CVDescriptor mapFile(map.empty() || look.found != ImportLook::Found::kPasses
                                   ? -1
                                   : work->root().OpenFile(map, &size));
    if (mapFile && size > kLargestPackage) {
      look = Fails("its map package is larger than any package");
    } else if (mapFile) {
      digest = CVHeldSearch::Digest(mapFile.get(), Going());
      if (digest.empty()) look = NotNow("its map package cannot be read through");
    } else if (!map.empty() && look.found == ImportLook::Found::kPasses) {
      look = NotNow("its map package cannot be opened: " + ErrorText(errno));
    }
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
    return false;
  }
  if (verdict.kind == ImportVerdict::Kind::kRefuse) {
    AddLog(kLogUnpackFailed, 0);
    RememberRefusal(second, file, verdict.file, false);
    CheckDataFail(package, kSearchPart);
    if (request.deleteFailed == 1 && verdict.file.inode != 0) in.RemoveFile(file, &verdict.file);
    return false;
  }

  CVFileIdentity letOut;
  std::string search, why;
  const bool letOutAll =
      InstallUnpacked(package, first, work->root(), extracted, map, digest, letOut, search, why);
  work.reset();
  if (!letOutAll) {
    PutOff(package, 0, "kept for the next scan: " + why);
    return false;
  }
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
    return true;
  }
  // Its map package waits in the first folder: judged and installed now,
  // before the next archive needs the room, as a file that holds still.
  ImportPackage(first, first, false, name + kPackageSuffix, request, true, &letOut);
  return true;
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
