// One offline record and its file format: a record of "DVUserdat.cfg" (code
// page 0, a JSON array of these) in the offline directory. A record has a
// local half (what is on the device or being fetched) and a server half
// (what the last version reply announced), each covering the city's map
// package and its search package, plus the city's bounds and a format
// number.
//
// Package names come from files and replies and become file names: only
// names of 1 to 64 characters from [a-z0-9_] are used for a path; a record
// with any other name keeps its place but touches no file and makes no
// mission.
#pragma once

#include <string>

#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

class CQVDBMission;
class CVExtractGuard;

// Download states of the local half ("ld").
enum EQVDCUserdatState : int {
  QVDC_USERDAT_FRESH = -1,
  QVDC_USERDAT_REQUESTING = 1,
  QVDC_USERDAT_WAITING = 2,
  QVDC_USERDAT_SUSPENDED = 3,
  QVDC_USERDAT_INSTALLED = 4,
  QVDC_USERDAT_CHECK_FAILED = 5,
  QVDC_USERDAT_NET_FAILED = 6,
  QVDC_USERDAT_WRITE_FAILED = 7,
  QVDC_USERDAT_BATCH_SUSPENDED = 8,
  QVDC_USERDAT_MIGRATED = 9,
  QVDC_USERDAT_DOWNLOADED = 10,
};

// Whether a record in `state` below 100 percent stands for a download under
// way: one waiting, requesting, or paused by the user or by a batch suspend,
// which the downloader will go on with and whose record it will write. A
// download that failed (on the network, or writing its file), a fresh, a
// migrated, a downloaded, an installed or a refused record is none, whatever
// its percent: nothing will write it but an import.
constexpr bool QVDCIsDownloadUnderWay(int state) {
  switch (state) {
    case QVDC_USERDAT_REQUESTING:
    case QVDC_USERDAT_WAITING:
    case QVDC_USERDAT_SUSPENDED:
    case QVDC_USERDAT_BATCH_SUSPENDED: return true;
    default: return false;
  }
}

// The two record formats most operations act on.
constexpr int kQVDCUserdatFormatOld = 2000;
constexpr int kQVDCUserdatFormat = 3000;

// Whether `format` is one of those two.
bool QVDCIsUserdatFormat(int format);

// 1 when `name` may name a package file: 1 to 64 characters of [a-z0-9_].
bool QVDCIsPackageName(const CVString& name);

// One half of a record; plain copies.
class CQVDCUserdatElement {
 public:
  // Recomputes sizes and percent from a download in progress: `mission`
  // carries the bytes received (its resume offset) and its type, `total` is
  // the size the server announced. A denominator of 0 gives percent 0.
  void UpdateRation(const CQVDBMission& mission, int total);

  int cityId = 0;
  int control = 0;
  int force = 0;
  int note = 0;  // 4: the package must not be used
  CVString name;
  CVString packageName;
  CVString hText;
  int level = 0;
  int x = 0;
  int y = 0;
  int version = 0;
  int targetVersion = 0;  // local half only
  int size = 0;
  int toFetch = 0;
  int fetched = 0;
  int percent = 0;
  int updateFlag = 0;
  int state = QVDC_USERDAT_FRESH;
  int dataType = 0;  // EOfflineDataType
  int zipVersion = 0;
  int zipSize = 0;
  CVString unpackDirectory;  // local half only
  int searchVersion = 0;
  int searchSize = 0;
  int searchToFetch = 0;
  int searchFetched = 0;
  int searchUpdateFlag = 0;
};

class CQVDCUserdatRecord {
 public:
  // Reads the local half, the server half, the bounds, "fm" and "sfm". 0
  // when a required member is missing or mistyped (the record may then hold
  // part of the values).
  int Init(const cJSON* object);
  // Appends the record's text of the file format (strings escaped as JSON
  // text) to `out`; the number of bytes appended.
  int Format(std::string& out) const;
  // The update flags from the two halves; 0 for a format other than 2000
  // and 3000.
  int Update();
  // The map package mission (type 8) for formats 2000 and 3000 with
  // `describe` 1; 0 otherwise or for a package name that may not be used.
  int GetMission(CQVDBMission& mission, int format, int describe) const;
  // The search package mission (type 9); 0 for a zip-form record or a
  // package name that may not be used.
  int GetMissionS(CQVDBMission& mission) const;
  // Deletes the record's package files below `directory` (and, when
  // `directory` is itself a folder named "vmp", its per-city folder in the
  // "offline" folder beside it, and its unpack directory when that lies
  // inside `directory`). `directory` is opened without following a link at
  // its own name, and the files and the unpack directory are reached from
  // there; the parent of "vmp" is followed as configured. 0, with nothing
  // deleted, for an empty directory, a package name that may not be used,
  // or a link at `directory`; 1 without deleting for another format.
  int Remove(const CVString& directory, int format) const;
  // The same for the partial and pending files only; the ".dat" stays.
  int RemoveTempFile(const CVString& directory, int format) const;

  CQVDCUserdatElement local;
  CQVDCUserdatElement server;
  CVRect bounds;  // map units, top above bottom
  int format = kQVDCUserdatFormat;
  int serverFormat = 0;  // carried along, not interpreted
};

// Whether `record` names files that may be touched, for format `format`.
bool QVDCUserdatHasFiles(const CQVDCUserdatRecord& record, int format);
// Deletes the partial and pending files of `record` in the offline
// directory `vmp`, whose names there start with `prefix`.
void QVDCUserdatRemoveTempFiles(const CQVDCUserdatRecord& record, CVExtractGuard& vmp,
                                const std::string& prefix);
// Deletes every file of `record`: in the offline directory `vmp` (at
// `directory`; names there start with `prefix`), and in its city folder
// beside it.
void QVDCUserdatRemoveFiles(const CQVDCUserdatRecord& record, CVExtractGuard& vmp,
                            const std::string& prefix, const CVString& directory);

}  // namespace _korva_vi
