// One downloaded resource pack (name + ".rs" in a directory): its download
// mission, which resumes a partial download against the version written in
// it, the check of a finished download (format number and MD5 stamp), the
// start-up cleanup of a download that never finished, and the version
// written inside a pack. The owner keeps one for the indoor pack (mission
// type 36); short-lived ones serve the map packs listed as assets (type 14).
//
// A pack starts with a 46-byte header: a 2-byte tag, the u32 version at 2,
// the u32 format number at 6 (300 map packs, 1 indoor packs), 4 bytes, and
// the 32-character lower-case MD5 stamp of the body at 14.
//
// Threads: no lock of its own; the owner's objects are used under the
// owner's serialisation, temporary ones live on one call's stack.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_vi {

class CQVDBMission;
class CQVDCVersion;

// Where a resource pack lives and how it is fetched; plain value.
class CResConfig {
 public:
  int missionType = 0;  // 14 map pack, 36 indoor pack
  CVString name;        // file name without ".rs"; also the mission name
  CVString directory;   // ends in a separator
};

class CQVDCMapRes {
 public:
  // 0 for an empty directory; else keeps the configuration.
  int Init(const CResConfig& config);
  void Release() {}
  // The mission with the local and server versions the version
  // configuration holds for this pack (0 for versions it does not list).
  int GetMission(CQVDBMission& mission, CQVDCVersion& versions) const;
  // A leftover finished download becomes the partial download again, which
  // is then resumed against the version written in it.
  int GetMission(CQVDBMission& mission, int localVersion, int serverVersion) const;
  // 1 when the finished download is a pack of the right format whose body
  // matches its stamp; a wrong format or stamp deletes it, any other
  // failure keeps it for later. The pack is not moved: the style engine
  // merges it.
  int Update();
  // At start: a finished download left over is deleted and the live pack's
  // version is recorded as the local version, then the versions are saved.
  void CheckUnFinishProcess(CQVDCVersion& versions);
  // 1 when the file opens; the u32 at offset 2 goes into `version` when the
  // file holds at least 10 bytes.
  static int ReadVersion(const CVString& path, int& version);

  CResConfig config;

 private:
  CVString Live() const { return config.directory + config.name + ".rs"; }
};

}  // namespace _korva_vi
