#include "engine/config/userdat_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/config_file.h"
#include "engine/config/package_digest.h"
#include "engine/config/qvdc_util.h"
#include "engine/model/nanopb_map.h"

namespace _korva_vi {

namespace {

constexpr std::uint32_t kPackageHead = 256;   // bytes of a package the rebuild reads
constexpr std::uint32_t kMapHeadRead = 60;    // bytes of the map head it needs
constexpr std::uint32_t kPackageDigest = 32;  // the stored digest in front

// The record the rebuild makes of the package file `name` in the offline
// directory `vmp`, or false.
bool ReadPackage(CVExtractGuard& vmp, const std::string& name, CQVDCDirectory& cities,
                 CQVDCUserdatRecord& record) {
  const int fd = vmp.OpenFile(name);
  if (fd < 0) return false;
  CVFile file;
  const bool opened = file.OpenDescriptor(fd, VFILE_MODE_READ) == 1;
  ::close(fd);
  if (!opened) return false;
  const std::uint32_t length = file.GetLength();
  unsigned char head[kPackageHead];
  if (length < kPackageHead || file.Read(head, kPackageHead) != kPackageHead) return false;

  const std::uint32_t n = QVDCLe32(head + 32);
  if (n > kPackageHead - 36) return false;
  pb_dezadu_vectordata_PackageHeader header;
  std::memset(static_cast<void*>(&header), 0, sizeof header);
  const bool decoded =
      n > 0 && nanopb_decode_vmap_package_header(head + 36, static_cast<int>(n), &header);
  std::int64_t mapOffset = -1;
  if (decoded) {
    const auto* entries = PBListOf<pb_dezadu_vectordata_SubDataIndex>(header.sub_data);
    if (entries != nullptr && entries->GetSize() > 0) {
      mapOffset = 0;
      for (int i = 0; i < entries->GetSize(); ++i) {
        if ((*entries)[i].kind == 0) mapOffset = (*entries)[i].offset;
      }
    }
  }
  nanopb_release_vmap_package_header(&header);
  if (mapOffset < 0) return false;
  const std::int64_t base = 36 + std::int64_t{n} + mapOffset;
  if (base + kMapHeadRead > kPackageHead) return false;
  const unsigned char* map = head + base;

  const int format = static_cast<int>(QVDCLe32(map + 4));
  if (!QVDCIsUserdatFormat(format)) return false;

  std::string digest;
  if (!QVDCSampledDigest(file, length, kPackageDigest, digest) || digest.size() != 32 ||
      std::memcmp(digest.data(), head, 32) != 0) {
    return false;
  }

  const CQVDCDirectoryRecord* city = cities.GetAt(static_cast<int>(QVDCLe32(map)));
  if (city == nullptr) return false;
  CQVDCUserdatElement& e = record.local;
  e.cityId = city->id;
  e.name = city->name;
  e.packageName = city->pinyin;
  e.hText = city->alias;
  e.level = city->level;
  e.x = city->centerX;
  e.y = city->centerY;
  e.version = static_cast<int>(QVDCLe32(map + 8));
  e.size = static_cast<int>(length);
  e.percent = 100;
  e.state = QVDC_USERDAT_INSTALLED;
  e.updateFlag = 0;
  record.format = format;
  record.bounds.left = static_cast<int>(QVDCLe32(map + 44));
  record.bounds.bottom = static_cast<int>(QVDCLe32(map + 48));
  record.bounds.right = static_cast<int>(QVDCLe32(map + 52));
  record.bounds.top = static_cast<int>(QVDCLe32(map + 56));
  record.server = record.local;
  return true;
}

// No records file is this large: one that is was not written by the engine.
constexpr std::uint64_t kLargestRecordsFile = 64ull << 20;

// Set by QVDCUserdatSetCoarseTimes.
std::atomic<bool> g_coarseTimes{false};

// What reading the records file came to.
enum class Read {
  kMissing,     // nothing at its name (or no plain file there): no records yet
  kEmpty,       // 0 or 1 byte: deleted
  kUnreadable,  // there, but it could not be read (`error`): nothing may be written over it
  kDamaged,     // read, and it does not parse (or is larger than any records file)
  kParsed,
};

// Reads the records file `name` of the open folder `folder` whole into
// `document`; `identity` is the file read, `digest` its content's.
Read ReadRecordsFile(CVExtractGuard& folder, const std::string& name, CVCfgDocument& document,
                     CVFileIdentity& identity, std::string& digest, int& error) {
  const CVDescriptor dir(folder.OpenFolder("", false));
  if (!dir) {
    error = errno;
    return Read::kUnreadable;
  }
  struct stat st {};
  const CVDescriptor fd(CVFile::OpenPlainAt(dir.get(), name.c_str(), false, st));
  if (!fd) {
    struct stat named {};
    if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Read::kMissing;
      error = errno;
      return Read::kUnreadable;
    }
    // A link, a pipe or a folder at the name holds no records.
    if (!S_ISREG(named.st_mode)) return Read::kMissing;
    error = errno != 0 ? errno : EIO;
    return Read::kUnreadable;
  }
  identity = QVDCUserdatIdentityOf(st);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < 2) return Read::kEmpty;
  if (size > kLargestRecordsFile) return Read::kDamaged;
  std::string text;
  if (!CVFile::ReadText(fd.get(), size, text)) {
    error = errno != 0 ? errno : EIO;
    return Read::kUnreadable;
  }
  digest = QVDCUserdatDigest(text);
  return document.Parse(text.data(), static_cast<unsigned>(size), false) == VCfgRead::kParsed &&
                 document.Root() != nullptr && document.Root()->type == cJSON_Array
             ? Read::kParsed
             : Read::kDamaged;
}

}  // namespace

CVFileIdentity QVDCUserdatIdentityOf(const struct stat& st) {
  CVFileIdentity identity = CVFileIdentity::Of(st);
  if (g_coarseTimes.load()) {
    identity.inode = 0;
    identity.modifiedNanoseconds = 0;
    identity.changedNanoseconds = 0;
  }
  return identity;
}

std::int64_t QVDCUserdatRealNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::string QVDCUserdatDigest(const std::string& text) {
  MD5_CTX context;
  MD5::MD5Init(&context);
  MD5::MD5Update(&context, reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<unsigned>(text.size()));
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

void QVDCUserdatSetCoarseTimes(bool coarse) { g_coarseTimes = coarse; }

std::string QVDCUserdatErrorText(int error) { return std::strerror(error); }

bool QVDCReadUserdat(QVDCUserdatFolder& vmp, const QVDCUserdatRoots& roots,
                     const QVDCUserdatSave& save, bool locked, bool load, CQVDCUserdatList& list,
                     QVDCUserdatSeen& seen, bool& changed, std::string& why, bool* rebuiltNothing,
                     bool* gone) {
  changed = false;
  if (rebuiltNothing != nullptr) *rebuiltNothing = false;
  if (gone != nullptr) *gone = false;
  seen = QVDCUserdatSeen{};
  // Taken before the read: whatever is saved after it shows later times.
  seen.checkedAt = QVDCUserdatRealNow();
  list.records.RemoveAll();
  // The old records move up only with the data folder held (they are
  // written to the new place, and the old file removed).
  if (locked && load && QVDCMigrateUserdat(vmp, roots, save, list) == 1 &&
      list.records.GetSize() > 0) {
    changed = true;
  }
  list.records.RemoveAll();
  const CVString path = roots.directory + kQVDCUserdatFileName;
  CVCfgDocument document;
  int error = 0;
  const auto rebuild = [&](bool always = false) {
    // What another process saved is what there is: an empty list too.
    if (!load && !always) return true;
    changed = true;
    if (QVDCRebuildUserdat(vmp, roots, list) == 0 && rebuiltNothing != nullptr)
      *rebuiltNothing = true;
    return true;
  };
  // No save leaves the name empty or the file shorter than "[]": a file
  // removed (a reset, a clean-up) or cut short is no list of records.
  const auto missing = [&] {
    if (load) return rebuild();
    if (gone != nullptr) *gone = true;
    return true;
  };
  switch (ReadRecordsFile(vmp.folder, vmp.Name(kQVDCUserdatFileName), document, seen.file,
                          seen.digest, error)) {
    case Read::kUnreadable:
      why = CVCMMap::ToUtf8(path) + " cannot be read (" + QVDCUserdatErrorText(error) +
            "); nothing is saved over it";
      return false;
    case Read::kMissing: {
      // A folder, a link or a pipe at the records' name holds none: a load
      // rebuilds and writes over what it may; a writer names it and
      // changes nothing.
      struct stat st {};
      const CVDescriptor folder(vmp.folder.OpenFolder("", false));
      if (!load && folder &&
          ::fstatat(folder.get(), vmp.Name(kQVDCUserdatFileName).c_str(), &st,
                    AT_SYMLINK_NOFOLLOW) == 0) {
        why = VCfgKindOf(st.st_mode) + " stands at " + CVCMMap::ToUtf8(path);
        return false;
      }
      return missing();
    }
    case Read::kEmpty: return missing();
    case Read::kDamaged:
      // The records are the user's: keep the damaged file before rebuilding,
      // and rebuild nothing over it when it cannot be kept.
      document.Free();
      if (locked) {
        if (VCfgSetAsideIn(vmp.folder, vmp.Name(kQVDCUserdatFileName), path) != 1) {
          why = CVCMMap::ToUtf8(path) + " does not parse and cannot be kept aside";
          return false;
        }
      } else if (!load) {
        // Seen without the lock: left for a writer to keep aside.
        why = CVCMMap::ToUtf8(path) + " does not parse";
        return false;
      }
      return rebuild(true);
    case Read::kParsed: break;
  }
  const cJSON* root = document.Root();
  if (root->child == nullptr) return rebuild();
  std::vector<std::string> files;
  vmp.folder.ListFiles("", files);
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    CQVDCUserdatRecord record;
    if (!record.Init(item)) continue;
    if (!load) {
      // The load's changes are the load's: a writer takes what is there.
    } else if (record.local.state == QVDC_USERDAT_INSTALLED) {
      const std::string wanted = vmp.Name(CVCMMap::ToUtf8(record.local.packageName) + ".dat");
      if (std::find(files.begin(), files.end(), wanted) == files.end()) {
        changed = true;
        continue;
      }
    } else if (record.format <= 2999) {
      // Its partial files go only with the data folder held: another
      // process may be writing them.
      if (locked && QVDCUserdatHasFiles(record, record.format)) {
        QVDCUserdatRemoveTempFiles(record, vmp.folder, vmp.prefix);
      }
      record.local.fetched = 0;
      record.local.percent = 0;
      record.local.searchFetched = 0;
      record.local.state = QVDC_USERDAT_WAITING;
      record.format = kQVDCUserdatFormat;
      changed = true;
    }
    list.records.Add(record);
  }
  return true;
}

int QVDCMigrateUserdat(QVDCUserdatFolder& vmp, const QVDCUserdatRoots& roots,
                       const QVDCUserdatSave& save, CQVDCUserdatList& list) {
  if (vmp.folder.Exists(vmp.Name(kQVDCUserdatFileName))) return 1;
  const CVString& directory = roots.directory;
  const CVString& packageRoot = roots.packageRoot;
  CVExtractGuard old;
  if (!VCfgOpenOwnFolderIn(vmp.folder,
                           vmp.Name(CVCMMap::ToUtf8(packageRoot.Mid(directory.GetLength()))), old,
                           packageRoot, "old offline records not moved up")) {
    return 0;
  }
  if (!old.Exists(kQVDCUserdatFileName)) return 1;
  CVCfgDocument document;
  const VCfgRead read = document.Load(old, kQVDCUserdatFileName, false);
  if (read == VCfgRead::kMissing || read == VCfgRead::kDeleted) return 0;
  const cJSON* root = document.Root();
  if (read != VCfgRead::kParsed || root == nullptr || root->type != cJSON_Array) {
    document.Free();
    VCfgSetAsideIn(old, kQVDCUserdatFileName, packageRoot + kQVDCUserdatFileName);
    return 0;
  }
  if (root->child == nullptr) {
    document.Free();
    old.RemoveFile(kQVDCUserdatFileName);
    return 1;
  }
  list.records.RemoveAll();
  for (const cJSON* item = root->child; item != nullptr; item = item->next) {
    CQVDCUserdatRecord record;
    if (!record.Init(item)) continue;
    record.local.state = QVDC_USERDAT_MIGRATED;
    record.local.version = 0;
    record.server.version = 0;
    record.local.zipVersion = 0;
    record.server.zipVersion = 0;
    if (QVDCIsPackageName(record.local.packageName)) {
      const std::string stem = CVCMMap::ToUtf8(record.local.packageName) + ".dat";
      old.RemoveFile(stem);
      old.RemoveFile(stem + "_svc");
      old.RemoveFile(stem + "_seg");
    }
    list.records.Add(record);
  }
  document.Free();
  // The old file goes only once its records are safely in the new place.
  if (!save(vmp, list)) return 0;
  old.RemoveFile(kQVDCUserdatFileName);
  return 1;
}

int QVDCRebuildUserdat(QVDCUserdatFolder& vmp, const QVDCUserdatRoots& roots,
                       CQVDCUserdatList& list) {
  list.records.RemoveAll();
  if (roots.configRoot.IsEmpty() || roots.directory.IsEmpty()) return 0;
  std::vector<std::string> packages;
  if (!vmp.folder.ListFiles("", packages)) return 0;
  const std::string& prefix = vmp.prefix;
  const auto notPackage = [&prefix](const std::string& name) {
    return name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
           name.compare(name.size() - 4, 4, ".dat") != 0;
  };
  packages.erase(std::remove_if(packages.begin(), packages.end(), notPackage), packages.end());
  if (packages.empty()) return 0;
  CQVDCDirectory cities;
  if (!cities.Init(roots.configRoot)) return 0;
  CVMutexGuard guard(cities.lock);
  for (const std::string& name : packages) {
    CQVDCUserdatRecord record;
    if (ReadPackage(vmp.folder, name, cities, record)) list.records.Add(record);
  }
  return list.records.GetSize() > 0 ? 1 : 0;
}

}  // namespace _korva_vi
