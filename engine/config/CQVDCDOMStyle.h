// The satellite style ("satellitestyle.sty" in the satellite style folder)
// and the default image the satellite engine shows for tiles that have no
// image of their own.
//
// Threads: no lock of its own; used under the owner's serialisation.
#pragma once

#include <memory>

#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

class CQVDBMission;

class CQVDCDOMStyle {
 public:
  // 0 for an empty directory (nothing changes); else drops the default
  // image and keeps the directory.
  int Init(const CVString& directory);
  // Takes ownership of `bytes` (a CVMem block) when they are non-null and
  // `length` is above 0: 1. Otherwise 0, and an earlier image stays.
  int AttachDefaultImage(unsigned char* bytes, int length);
  // Drops the default image; the directory stays.
  void Release();
  // Moves the unpacked "_svc" style over the live one in one step.
  int Update();
  // Type 6 and the name "satellitestyle". No service offers this file, so
  // the URL stays empty and the mission is never valid.
  int GetMission(CQVDBMission& mission, int localVersion, int serverVersion) const;

  CVString directory;
  int defaultImageLength = 0;
  std::unique_ptr<unsigned char, CVMemDeleter> defaultImage;
  int hasDefaultImage = 0;
};

}  // namespace _korva_vi
