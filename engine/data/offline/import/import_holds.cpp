// The import's memory between files: search data held for the package they
// came with, and the refusals it remembers so that each is reported once.
#include <fcntl.h>
#include <sys/stat.h>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/offline/import/import_support.h"

namespace _korva_vi {

using namespace offline_import;

void CQVMDOfflineImport::DropUnclaimedSearch(CVExtractGuard& area,
                                             const CVHeldSearch::Patience& patience) {
  // Without the second folder nobody can tell what still waits there.
  CVExtractGuard second;
  if (!m_folders.OpenIn(area, m_folders.second(), second)) return;
  const CVHeldSearch::Lock lock(area, "", patience);
  if (!lock.Held()) return;
  CVHeldSearch::DropUnclaimed(area, "", [&](const std::string& package) {
    const std::string svc = package + kPackageSuffix;
    return area.Exists(svc) || second.Exists(svc);
  });
}

void CQVMDOfflineImport::DropHoldsOfRefused(CVExtractGuard& area, const std::string& package,
                                            const CVFileIdentity& refused,
                                            const CVHeldSearch::Patience& patience) {
  CVExtractGuard second;
  if (!m_folders.OpenIn(area, m_folders.second(), second)) return;
  const CVHeldSearch::Lock lock(area, "", patience);
  if (!lock.Held()) return;
  // Under the lock no package of the name is let out with a hold: a file of
  // the name found now, other than the one refused, may be what the holds
  // wait for.
  const std::string svc = package + kPackageSuffix;
  const auto another = [&](CVExtractGuard& folder) {
    if (!folder.Exists(svc)) return false;
    const CVDescriptor file(folder.OpenFile(svc));
    struct stat st {};
    return !file || ::fstat(file.get(), &st) != 0 || !(CVFileIdentity::Of(st) == refused);
  };
  if (!another(area) && !another(second)) CVHeldSearch::DropAll(area, "", package);
}

unsigned CQVMDOfflineImport::DirectoryGeneration() const {
  CQVDCDirectory& directory = m_pDataCfg->directory;
  CVMutexGuard lock(directory.lock);
  return directory.generation;
}

void CQVMDOfflineImport::RememberRefusal(bool second, const std::string& file,
                                         const CVFileIdentity& identity, bool byDirectory) {
  if (identity.inode == 0) return;
  Refusal& refusal = m_refusedFiles[{second, file}];
  refusal.file = identity;
  refusal.generation.reset();
  if (byDirectory) refusal.generation = DirectoryGeneration();
}

bool CQVMDOfflineImport::Refused(bool second, const std::string& file) const {
  return m_refusedFiles.count({second, file}) != 0;
}

void CQVMDOfflineImport::RecallRefusals(CVExtractGuard& in, bool second, int deleteFailed) {
  const CVDescriptor listed(in.OpenFolder("", false));
  // A folder that cannot be looked at now says nothing of the files in it.
  if (!listed) return;
  const unsigned generation = DirectoryGeneration();
  for (auto it = m_refusedFiles.begin(); it != m_refusedFiles.end();) {
    const auto& [where, refusal] = *it;
    bool stays = where.first != second;
    if (!stays && IdentityAt(listed.get(), where.second) == refusal.file &&
        (!refusal.generation || *refusal.generation == generation)) {
      stays = deleteFailed != 1 || !in.RemoveFile(where.second, &refusal.file);
    }
    it = stays ? std::next(it) : m_refusedFiles.erase(it);
  }
}

void CQVMDOfflineImport::RecallRefusedArchives(Request& request) {
  std::vector<Archive> kept, recalled;
  for (const Archive& archive : request.archives) {
    const bool second = archive.folder == m_folders.second();
    const std::string file = CVCMMap::ToUtf8(archive.name);
    const auto refused = m_refusedFiles.find({second, file});
    if (refused == m_refusedFiles.end()) {
      kept.push_back(archive);
      continue;
    }
    CVExtractGuard first, in;
    const CVFileIdentity now = [&] {
      if (!m_folders.Open(archive.folder, first, in)) return refused->second.file;
      const CVDescriptor folder(in.OpenFolder("", false));
      return folder ? IdentityAt(folder.get(), file) : refused->second.file;
    }();
    if (!(now == refused->second.file)) {
      m_refusedFiles.erase(refused);
      kept.push_back(archive);
      continue;
    }
    // Still the file refused: neither looked at nor counted again.
    if (request.deleteFailed == 1 && in.IsOpen() && in.RemoveFile(file, &refused->second.file)) {
      m_refusedFiles.erase(refused);
    }
    recalled.push_back(archive);
  }
  ReleaseArchives(recalled);
  request.archives.swap(kept);
}

}  // namespace _korva_vi
