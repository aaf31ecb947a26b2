// The hot cities ("DVHotcity.cfg"): a short list of full city-directory
// records that the map controller and the offline city manager hand out as a
// list of their own. Same layout and rules as the city directory's file.
//
// Threads: any. Every call except GetMission and GetData takes `lock` (recursive); the
// records GetData hands out are read without it, the owner serialising
// updates with those reads.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDCDirectory.h"

namespace _korva_vi {

class CQVDBMission;

class CQVDCHotcity {
 public:
  CQVDCHotcity();
  ~CQVDCHotcity();
  CQVDCHotcity(const CQVDCHotcity&) = delete;
  CQVDCHotcity& operator=(const CQVDCHotcity&) = delete;

  // Stores `configDirectory` and loads DVHotcity ("fver" 1 to 3000).
  int Init(const CVString& configDirectory);
  void Release();
  // Type 3 "DVHotcity" with the URL for the stored data version; always 1.
  // No lock.
  int GetMission(CQVDBMission& mission);
  CVArray<CQVDCDirectoryRecord>* GetData() { return &records; }
  // Installs a downloaded DVHotcity and loads it.
  int Update();

  CVMutex lock;

  // Guarded by lock.
  int fver = 0;
  int dver = 0;
  CVString directory;
  CVArray<CQVDCDirectoryRecord> records;
};

}  // namespace _korva_vi
