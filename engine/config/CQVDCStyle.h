// One downloaded style file (name + ".sty" in a directory): its download
// mission, its installation over the live file, and the version written
// inside it. The owner keeps one for the indoor style (mission type 33);
// the version configuration and the download machinery make short-lived
// ones for the map styles listed as assets (type 4).
//
// Threads: no lock of its own; the owner's objects are used under the
// owner's serialisation, temporary ones live on one call's stack.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_vi {

class CQVDBMission;

// Where a style file lives and how it is fetched; plain value.
class CStyleConfig {
 public:
  int missionType = 0;  // 4 map style, 33 indoor style
  CVString directory;   // ends in a separator
  CVString name;        // file name without ".sty"; also the mission name
};

class CQVDCStyle {
 public:
  // 0 for an empty directory; else keeps the configuration.
  int Init(const CStyleConfig& config);
  void Release() {}
  // The mission of the configuration's type and name for the two versions.
  int GetMission(CQVDBMission& mission, int localVersion, int serverVersion) const;
  // Moves the unpacked "_svc" file over the live file in one step; 0 when
  // there is none or the move fails (the live file then stays whole).
  int Update();
  // The version of the style file at `path`: 1 with the first number of the
  // style's head message, 0 when the file cannot be read or decoded or has
  // no head.
  static int ReadVersion(const CVString& path, int& version);

  CStyleConfig config;
};

// Moves path + "_svc" over path in one step; 1 when it did.
int QVDCInstallDownload(const CVString& path);

}  // namespace _korva_vi
