// Reading the offline records file with the load's rules, as free functions
// on an offline directory opened by the caller (the store, or a test).
//
// A load reads the file (moving the old file up from the package root
// first), or rebuilds the records from the package files when there is no
// usable file. A file that does not parse is kept aside as
// "DVUserdat.cfg.damaged" before anything replaces it, so records are never
// lost to a bad file. The load also drops installed records whose package
// file is gone and resets old (format 2999 and below) partial downloads.
// Files are read only when they are plain files (a pipe never holds a
// read), reached from the open offline directory without following a link.
//
// Threads: any; the caller holds what the functions say (the data folder's
// lock where `locked`).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/CVString.h"
#include "engine/config/userdat_list.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

// The records file's name in the offline directory.
inline constexpr char kQVDCUserdatFileName[] = "DVUserdat.cfg";

// The offline directory opened once for an operation. The list's files are
// `directory` + a name (see VCfgFolderOf): `prefix` goes before every name
// in `folder`, and is empty in the layout the engine makes.
struct QVDCUserdatFolder {
  CVExtractGuard folder;
  std::string prefix;
  std::string Name(const std::string& name) const { return prefix + name; }
};

// What a reader knows of the records file it took in: the file's
// identity, its content's digest, and when (CLOCK_REALTIME, ns) the
// file was last known to hold that content. Where times are whole
// seconds an identity alike does not prove the same save until the
// file's times lie well before that moment.
struct QVDCUserdatSeen {
  CVFileIdentity file;
  std::string digest;
  std::int64_t checkedAt = 0;
  bool operator==(const QVDCUserdatSeen&) const = default;
};

// Where the records lie: the offline directory ("vmp/"), the package root
// inside it that held the old records file ("vmp/h/"), and the
// configuration root whose city directory names the rebuilt records.
struct QVDCUserdatRoots {
  CVString directory;
  CVString packageRoot;
  CVString configRoot;
};

// Writes `list` whole as the records file in `vmp`; whether the file holds
// it afterwards. The migration saves the moved records through it.
using QVDCUserdatSave = std::function<bool(QVDCUserdatFolder& vmp, const CQVDCUserdatList& list)>;

// Reads the records file into `list` with the load's changes; answers
// whether it could be read (`why`: why not), `seen` the file read,
// `changed` whether the load changed anything the file should say.
// `locked`: the data folder is held (files may be removed, the old
// records moved, a damaged file set aside).
// `load`: a load's reading: a missing, empty or damaged file is rebuilt
// from the package files, installed records without a package file are
// dropped and old partial downloads reset. Else what another saved is
// taken as it is, an empty list included. `rebuiltNothing`: there was no
// usable file, and no package either. `gone` (not a load's reading):
// there is no records file (nothing at its name, or 0 or 1 byte), which
// no save leaves: the list answered is empty, and not the records.
bool QVDCReadUserdat(QVDCUserdatFolder& vmp, const QVDCUserdatRoots& roots,
                     const QVDCUserdatSave& save, bool locked, bool load, CQVDCUserdatList& list,
                     QVDCUserdatSeen& seen, bool& changed, std::string& why,
                     bool* rebuiltNothing = nullptr, bool* gone = nullptr);
// Moves the old records file up from the package root into `vmp` (its
// records become migrated, their old packages deleted; a damaged one is
// kept aside there), written through `save` before the old file goes. 1
// when there is nothing to move or it moved (`list`: the moved records), 0
// when it could not.
int QVDCMigrateUserdat(QVDCUserdatFolder& vmp, const QVDCUserdatRoots& roots,
                       const QVDCUserdatSave& save, CQVDCUserdatList& list);
// Rebuilds `list` from the verified package files in `vmp` of cities the
// configuration's city directory knows; 1 when it holds a record.
int QVDCRebuildUserdat(QVDCUserdatFolder& vmp, const QVDCUserdatRoots& roots,
                       CQVDCUserdatList& list);

// The records file's identity (see QVDCUserdatSetCoarseTimes).
CVFileIdentity QVDCUserdatIdentityOf(const struct stat& st);
// For tests: the records file's identity as a file system with whole-
// second times that gives a freed inode number again would show it.
void QVDCUserdatSetCoarseTimes(bool coarse);
// CLOCK_REALTIME in ns.
std::int64_t QVDCUserdatRealNow();
// The records file's generation: the digest of its bytes.
std::string QVDCUserdatDigest(const std::string& text);
// The text of an errno value.
std::string QVDCUserdatErrorText(int error);

}  // namespace _korva_vi
