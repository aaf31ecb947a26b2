// A package file's route through the import: looked at (opened once,
// copied or merged into a work folder, its head, digest and city checked),
// judged (import_verdict.h), and the verdict carried out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/package_digest.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/HandleBasemapMerge.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/data/offline/import/package_head.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVUnpackFolder.h"
#include "engine/system/extract_support.h"

namespace _korva_vi {

using namespace offline_import;

namespace {

// Why a file could not be brought into a work folder, when that is no
// verdict on the file.
ImportLook NotWritten(const CVExtractGuard& work) {
  switch (work.fault()) {
    case CVExtractGuard::Fault::kTaken:
      return NotNow("a name in its work folder was taken by someone else");
    case CVExtractGuard::Fault::kSource:
      return NotNow("it changed while it was copied (still being written?)");
    case CVExtractGuard::Fault::kStopped: return NotNow("the import was stopped");
    default: return NotNow("its copy could not be written (no room, or a failing disk)");
  }
}

std::string RoomText(std::uint64_t needed, std::uint64_t free) {
  return "its copy needs " + std::to_string(needed) + " bytes free on the data volume, " +
         std::to_string(free) + " are";
}

// Checks the private copy open on `fd`: its length, head and digest.
ImportLook CheckStaged(int fd, PackageHead& head, std::uint64_t& length, bool& digestMismatch) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return NotNow("its copy cannot be read: " + ErrorText(errno));
  length = static_cast<std::uint64_t>(st.st_size);
  if (length < kSmallestPackage) return Fails("it is too short for a package");
  if (length > kLargestPackage) return Fails("it is larger than any package");
  std::string stored, computed;
  switch (ReadPackageHead(fd, length, stored, head)) {
    case HeadRead::kBad: return Fails("it holds no package head");
    case HeadRead::kError: return NotNow("its copy cannot be read: " + ErrorText(errno));
    case HeadRead::kRead: break;
  }
  CVFile copy;
  if (copy.OpenDescriptor(fd, VFILE_MODE_READ) == 0) {
    return NotNow("its copy cannot be read: " + ErrorText(errno));
  }
  if (!QVDCSampledDigest(copy, static_cast<std::uint32_t>(length), 32, computed)) {
    return NotNow("its copy cannot be read through");
  }
  if (computed != stored) {
    digestMismatch = true;
    return Fails("its digest does not match");
  }
  return Passes();
}

// Whether the package of `city` may go in under the name `package`: the
// name says where it goes, the head which city it holds, and a package of
// another city under this name would replace this city's map. The city must
// be the directory's city of that name and, when the name has a record, the
// record's (`recordCity`); the directory's record goes to `entry`.
ImportLook CheckCity(CQVDCDirectory& directory, int city, const std::string& package,
                     std::optional<int> recordCity, std::optional<CQVDCDirectoryRecord>& entry) {
  {
    CVMutexGuard lock(directory.lock);
    if (const CQVDCDirectoryRecord* found = directory.GetAt(city)) entry = *found;
  }
  if (!entry || entry->pinyin != FromUtf8(package)) {
    ImportLook look = Fails(!entry ? "the city directory has no city " + std::to_string(city)
                                   : "it holds city " + std::to_string(city) + ", not " + package);
    look.byDirectory = true;
    return look;
  }
  if (recordCity && *recordCity != city) {
    return Fails("it holds city " + std::to_string(city) + ", not the record's " +
                 std::to_string(*recordCity));
  }
  return Passes();
}

}  // namespace

CQVMDOfflineImport::Staged CQVMDOfflineImport::OnUsrcityMapMerge(const CVString& name,
                                                                 CVExtractGuard& folder,
                                                                 CVExtractGuard& first,
                                                                 CVExtractGuard& work,
                                                                 std::string* digest) {
  const std::string package = CVCMMap::ToUtf8(name);
  const std::string staged = package + kInstalledSuffix;
  const CVDescriptor dir(folder.OpenFolder("", false));
  if (!dir) return Staged{-1, NotNow("its folder cannot be opened: " + ErrorText(errno))};
  // The user's file is opened once, and only when that open is of a plain
  // file; from then on only that descriptor is read, and no further than
  // the size that open saw, into a copy nobody else can write, so that
  // what is checked, digested and moved into place is one content.
  const UserFile user(dir.get(), package + kPackageSuffix);
  if (!user.IsOpen()) return Staged{-1, user.Unopened()};
  // Every answer carries the file's identity when this is done with it,
  // taken while it is still open: whatever a writer did to it until the
  // last read shows there.
  const auto done = [&](ImportLook look, int fd = -1) {
    look.seen = user.seen();
    look.left = user.Now();
    return Staged{fd, std::move(look)};
  };
  if (!work.IsOpen()) return done(NotNow("no work folder can be made in the data folder"));
  // A file refused before its copy is read no further, not even for a
  // digest when search data wait for its name: it cannot be a package, so
  // it brought none.
  const std::uint64_t size = user.size();
  if (size > kLargestPackage) return done(Fails("it is larger than any package"));
  char firstByte = 0;
  const ssize_t got = ::pread(user.fd(), &firstByte, 1, 0);
  if (got < 0) return done(NotNow("it cannot be read: " + ErrorText(errno)));
  const std::uint64_t free = m_roomProbe(CVCMMap::ToUtf8(m_folders.first()));
  if (got == 0 || firstByte != '*') {
    // A whole package: its head is read where it lies before anything is
    // copied, so a file that cannot be a package costs a few bytes.
    PackageHead head;
    std::string stored;
    if (size < kSmallestPackage) return done(Fails("it is too short for a package"));
    switch (ReadPackageHead(user.fd(), size, stored, head)) {
      case HeadRead::kBad: return done(Fails("it holds no package head"));
      case HeadRead::kError: return done(NotNow("it cannot be read: " + ErrorText(errno)));
      case HeadRead::kRead: break;
    }
    if (free < size) return done(NotNow(RoomText(size, free)));
    const int fd = work.CopyIn(user.fd(), size, staged, digest, Going());
    return fd < 0 ? done(NotWritten(work)) : done(Passes(), fd);
  }
  // A patch is merged with the installed package into the staged file from
  // its copy beside it: the patch merged is the one whose digest a hold is
  // matched with. The user's patch stays where it is, so a merge that fails
  // loses nothing. Room is needed for the patch's copy and the package it
  // makes, which is about the installed one and the patch.
  const CVDescriptor firstDir(first.OpenFolder("", false));
  if (!firstDir) return done(NotNow("the offline folder cannot be opened: " + ErrorText(errno)));
  const UserFile installed(firstDir.get(), staged);
  if (!installed.IsOpen()) {
    if (installed.Missing() || installed.failure() == ImportLook::Found::kNoFile) {
      return done(Fails("it is a patch and no package is installed"));
    }
    return done(NotNow("the installed package cannot be opened: " + installed.why()));
  }
  const std::uint64_t needed = size + installed.size() + size;
  if (free < needed) return done(NotNow(RoomText(needed, free)));
  const CVDescriptor patch(work.CopyIn(user.fd(), size, package + kPatchSuffix, digest, Going()));
  if (!patch) return done(NotWritten(work));
  const int out = work.CreateFile(staged);
  if (out < 0) return done(NotWritten(work));
  if (m_pFrameLock != nullptr && m_pFrame != nullptr) {
    CVMutexGuard lock(*m_pFrameLock);
    if (m_pFrame->GetName() == name) m_pFrame->Release();
  }
  CVFile base, from, into;
  const bool open = base.OpenDescriptor(installed.fd(), VFILE_MODE_READ) != 0 &&
                    from.OpenDescriptor(patch.get(), VFILE_MODE_READ) != 0 &&
                    into.OpenDescriptor(out, VFILE_MODE_READWRITE) != 0;
  const int error = errno;
  bool unwritten = false;
  if (open && _korva_framework::HandleBasemapMerge(base, from, into, &unwritten, Going()) != 0) {
    return done(Passes(), out);
  }
  ::close(out);
  work.RemoveFile(staged);
  if (!open) return done(NotNow("its merge cannot be begun: " + ErrorText(error)));
  if (m_run == 0) return done(NotNow("the import was stopped"));
  // Room that ran out while the package was merged says nothing of the
  // patch, which waits like a copy that could not be written.
  if (unwritten) {
    return done(NotNow("its merged package could not be written (no room, or a failing disk)"));
  }
  return done(Fails("it is a patch that does not fit the installed package"));
}

std::string CQVMDOfflineImport::DownloadUnderWay(const CVString& package) {
  const auto r = m_pDataCfg->userdat.Find(package);
  // A record no download will write again (one that failed, or that a
  // refusal marked failed, say) holds no city back: a good package of its
  // city may install.
  if (!r || r->local.percent == 100 || !QVDCIsDownloadUnderWay(r->local.state)) {
    return std::string();
  }
  return "its city's download is under way (state " + std::to_string(r->local.state) + ", " +
         std::to_string(r->local.percent) + "%); the record is the download's";
}

std::chrono::nanoseconds CQVMDOfflineImport::StillFor(const ImportLook& look,
                                                      const Request::LookAgain* watch) {
  if (watch == nullptr || look.seen.inode == 0 || !(look.seen == watch->watched) ||
      !(look.left == look.seen)) {
    return std::chrono::nanoseconds(0);
  }
  return std::chrono::steady_clock::now() - watch->since;
}

int CQVMDOfflineImport::ImportPackage(CVExtractGuard& area, CVExtractGuard& in, bool second,
                                      const std::string& file, Request& request, bool counted,
                                      const Request::LookAgain* watch, Unpacked* unpacked) {
  const CVString fileName = FromUtf8(file);
  const CVString name = PackageOf(fileName);
  if (name.IsEmpty() || fileName != name + kPackageSuffix) return 0;
  if (unpacked == nullptr) request.looked.insert({second, file});
  CQVDCDirectory& directory = m_pDataCfg->directory;
  std::optional<int> recordCity;  // of the name's record, when it has one
  if (const auto r = m_pDataCfg->userdat.Find(name)) recordCity = r->local.cityId;
  // Told by 101, 102 and 6 rather than by a record message.
  const bool told = request.notify != 0 && counted;
  const std::string package = CVCMMap::ToUtf8(name);
  const std::string staged = package + kInstalledSuffix;
  // The package is checked and installed from a private copy in a folder of
  // our own: the file that is moved into place is the content whose head
  // and digest were read, and the user's file stays untouched until it is
  // installed.
  // It lives until the person's file is gone: a folder that says the
  // install was done is what the next start finishes by.
  auto work = std::make_unique<CVUnpackFolder>(area, kPrivatePrefix);
  // Search data an archive let out with this very content (by an earlier
  // run) wait for its verdict: taken in with it, dropped when it is
  // refused. A file that is only put off keeps them waiting. The digest that
  // matches them (of the package read, or of the patch merged) is taken
  // during the copy, only when something waits for this name. A package
  // still in its archive's work folder brings its search data with it.
  const bool holding = unpacked == nullptr && CVHeldSearch::Holds(area, "", package);
  std::string digest;

  // Looking at the file: not at all while a download of its city is under
  // way, whose record it would overwrite.
  PackageHead head;
  std::uint64_t length = 0;
  bool digestMismatch = false;
  ImportLook look;
  const std::string busy = DownloadUnderWay(name);
  if (!busy.empty()) {
    look = NotNow(busy);
  } else if (!work->IsMade()) {
    look = NotNow("no work folder can be made in the data folder");
  } else {
    Staged copy = OnUsrcityMapMerge(name, in, area, work->root(), holding ? &digest : nullptr);
    look = std::move(copy.look);
    if (copy.fd >= 0) {
      const ImportLook checked = CheckStaged(copy.fd, head, length, digestMismatch);
      ::close(copy.fd);
      look.found = checked.found;
      look.why = checked.why;
    }
  }
  std::optional<CQVDCDirectoryRecord> entry;
  const int city = static_cast<int>(head.cityId);
  if (look.found == ImportLook::Found::kPasses) {
    const ImportLook placed = CheckCity(directory, city, package, recordCity, entry);
    look.found = placed.found;
    look.why = placed.why;
    look.byDirectory = placed.byDirectory;
  }
  look.ours = unpacked != nullptr;
  look.stillFor = StillFor(look, watch);

  const ImportVerdict verdict = Judge(look, Settle());
  if (unpacked != nullptr) {
    unpacked->verdict = verdict;
    unpacked->byDirectory = look.byDirectory;
  }
  const int logCity = city != 0 ? city : recordCity.value_or(0);
  if (verdict.kind == ImportVerdict::Kind::kPutOff) {
    // A package in its archive's work folder is put off with its archive.
    if (unpacked != nullptr) return 0;
    Request::LookAgain again;
    again.folder = second ? m_folders.second() : m_folders.first();
    again.name = file;
    again.counted = counted;
    PutOff(verdict, look, request, std::move(again), name, logCity);
    return 0;
  }
  if (verdict.kind == ImportVerdict::Kind::kRefuse) {
    AddLog(digestMismatch ? kLogDigestMismatch : kLogPrepareFailed, logCity);
    CVLog::Log(FromUtf8("offline import: " + package + " refused, " + verdict.why));
    // A package of an archive goes with its work folder; its archive's
    // route removes the archive, then marks the record.
    if (unpacked != nullptr) {
      unpacked->city = city;
      unpacked->digestMismatch = digestMismatch && !told;
      return 0;
    }
    // Only the file judged goes, never another put at its name since; and
    // it is gone before the failure is told, so that whoever hears of it
    // finds it gone.
    bool removed = false;
    if (request.deleteFailed == 1 && verdict.file.inode != 0) {
      removed = in.RemoveFile(file, &verdict.file);
    }
    // A refusal is remembered (the file as judged), not answered by
    // removing the file: without the delete flag the file is the caller's
    // to keep, the SDK's extracted copy included. The requests that follow
    // skip it while its name holds that very file, so it is reported once.
    if (!removed) RememberRefusal(second, file, verdict.file, look.byDirectory);
    if (holding) {
      // Refused before its copy, the file was read no further: it brought
      // no search data, and what waits for its name waits for a package
      // that is not there.
      if (digest.empty()) {
        if (verdict.file.inode != 0) {
          DropHoldsOfRefused(area, package, verdict.file, request.patience);
        }
      } else {
        const CVHeldSearch::Lock lock(area, "", request.patience);
        if (lock.Held()) CVHeldSearch::Drop(area, "", package, digest);
      }
    }
    CheckDataFail(name, kMapPart);
    if (digestMismatch && !told) MarkDigestMismatch(city);
    return 0;
  }

  // Installing. The holds are locked from before the install until it is
  // done: a lock held elsewhere for too long puts the package off before
  // anything changed.
  const auto putOff = [&](const std::string& why) {
    if (unpacked != nullptr) {
      unpacked->verdict.kind = ImportVerdict::Kind::kPutOff;
      unpacked->verdict.why = why;
    } else {
      PutOff(name, city, "kept for the next scan: " + why);
    }
    return 0;
  };
  // The package and the search data that came with it are staged beside
  // it, then put in place with its record in one step (import_install.h).
  // The staged package reaches the disk before any lock is taken.
  InstallStep step(area, work->root(), package);
  if (!step.SyncStaged()) return putOff("its staged package cannot be synced: " + ErrorText(errno));
  std::optional<CVHeldSearch::Lock> holds;
  if (holding) {
    holds.emplace(area, "", request.patience);
    if (!holds->Held()) return putOff("the held search data are locked by another user");
  }
  if (m_pNet != nullptr) m_pNet->RemoveMission(*entry);
  CVHeldSearch::TakeInResult search = CVHeldSearch::kNothingHeld;
  if (holds) {
    search = step.NoteHold(digest)
                 ? CVHeldSearch::TakeIn(area, "", package, digest,
                                        work->name() + "/" + InstallStep::StagedSearch() + "/")
                 : CVHeldSearch::kFailed;
  } else if (unpacked != nullptr) {
    search = unpacked->search.empty()                 ? CVHeldSearch::kNoSearchData
             : step.StageSearch(in, unpacked->search) ? CVHeldSearch::kTakenIn
                                                      : CVHeldSearch::kFailed;
  }
  if (search == CVHeldSearch::kFailed) return putOff("its search data could not be staged");
  const std::string searchFolder = std::string(kSearchFolder) + package + "/";
  const auto make = [&](const CQVDCUserdatList& records) -> std::optional<CQVDCUserdatRecord> {
    return NextRecord(records, *entry, head, length, search,
                      CVCMMap::ToUtf8(m_folders.first()) + searchFolder);
  };
  const InstallSource source =
      unpacked != nullptr ? unpacked->archive : InstallSource::Of(in, second, file, verdict.file);
  std::string why;
  std::optional<CQVDCUserdatRecord> next;
  if (!Install(step, true, make, source, next, why)) {
    if (step.Kept()) KeepWaiting(*work, package, "its install could not all be put back");
    // Held search data staged for it wait for it again (unless the next
    // start must finish with them); what cannot go back now stays for the
    // next start to give back.
    if (holds && !step.Kept() && !step.GiveBackHold()) {
      KeepWaiting(*work, package, "the search data it took from their hold could not go back");
    }
    return putOff(why);
  }
  // In for good: what waited for other files of its name is no use now.
  // Its note of the hold goes with the work folder, which stays for the
  // next start when the holds' removal may not survive a power cut.
  const bool dropped = !holds || CVHeldSearch::DropAll(area, "", package);
  holds.reset();
  // In place and saved: told, and only then does the person's file go.
  AddLog(kLogInstalled, city);
  if (next->local.searchToFetch == 0 && !told) Post(kRecordChanged, city);
  if (counted) CountInstalled(request);
  // A file that could not go now goes at the next start: its folder, which
  // says it was installed, stays until then.
  // Nor on the strength of a records save that may not survive a power
  // cut: the next start saves again, then removes it.
  const bool durable = step.Durable();
  if (unpacked != nullptr) unpacked->durable = durable;
  const bool gone = unpacked != nullptr || (durable && InstallStep::RemoveSource(in, source));
  // A download's partial file of the city is no use now (its missions were
  // dropped above); it goes while it is the file looked at.
  const std::string partial = package + kPatchSuffix;
  const CVDescriptor areaDir(area.OpenFolder("", false));
  const CVFileIdentity partialFile =
      areaDir ? IdentityAt(areaDir.get(), partial) : CVFileIdentity{};
  if (partialFile.inode != 0) area.RemoveFile(partial, &partialFile);
  // An archive's package: its folder stays until the archive is gone.
  if (unpacked != nullptr) {
    unpacked->installFolder = std::move(work);
  } else if (!gone || !dropped || !InstallStep::Retire(work->root())) {
    KeepWaiting(*work, package, InstalledButKept(package, durable, gone, dropped));
  }
  return 1;
}

}  // namespace _korva_vi
