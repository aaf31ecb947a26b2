// The travel city list ("DVTravel.cfg"): the cities in which travel data is
// switched on and the version of that data. Same layout as the operation
// list, with "v_travel_dat" in place of "deadtime".
//
// Threads: any; every call takes `lock` (recursive).
#pragma once

#include "engine/config/CQVDCOperation.h"

namespace _korva_vi {

class CQVDCTravel {
 public:
  CQVDCTravel();
  ~CQVDCTravel();
  CQVDCTravel(const CQVDCTravel&) = delete;
  CQVDCTravel& operator=(const CQVDCTravel&) = delete;

  // 0 at once for an empty directory text; otherwise loads DVTravel.
  int Init(const CVString& configDirectory);
  // Versions to 0, no records; the travel data version stays.
  void Release();
  // Type 53 "DVTravel" with the URL for the stored data version; 1.
  int GetMission(CQVDBMission& mission);
  int IsHaveTravel(int cityId);
  int Update();

  CVMutex lock;

  // Guarded by lock.
  int fver = 0;
  int dver = 0;
  int travelDataVersion = 0;
  CVString directory;
  CVArray<CQVDCOperationRecord> records;
};

}  // namespace _korva_vi
