/*
 * Holds the travel switch list, loaded and installed by the helpers it shares with the operation
 * list. The lock has to be recursive: Init calls Release, and Update reaches Init through its
 * callback, each taking the lock again.
 */
#include "engine/config/CQVDCTravel.h"

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/config_file.h"
#include "engine/model/CQVMTAutoLock.h"

namespace _korva_vi {

CQVDCTravel::CQVDCTravel() { lock.Create(nullptr, 1); }

CQVDCTravel::~CQVDCTravel() { Release(); }

int CQVDCTravel::Init(const CVString& configDirectory) {
  if (configDirectory.IsEmpty()) return 0;
  CQVMTAutoLock guard(&lock);
  Release();
  directory = configDirectory;
  return QVDCLoadSwitchList(directory + "DVTravel.cfg", "v_travel_dat", fver, dver,
                            travelDataVersion, records);
}

void CQVDCTravel::Release() {
  CQVMTAutoLock guard(&lock);
  fver = 0;
  dver = 0;
  records.RemoveAll();
}

int CQVDCTravel::GetMission(CQVDBMission& mission) {
  CQVMTAutoLock guard(&lock);
  return VCfgMission(mission, QVDB_MISSION_TRAVEL, "DVTravel", dver, &CQVDBUrl::GetFileTravelCfg);
}

int CQVDCTravel::IsHaveTravel(int cityId) {
  CQVMTAutoLock guard(&lock);
  return QVDCIsSwitchedOn(records, cityId);
}

int CQVDCTravel::Update() {
  CQVMTAutoLock guard(&lock);
  // Init takes its argument by reference and assigns it to directory, so the reload gets a
  // separate copy.
  const CVString root = directory;
  return QVDCUpdateSwitchList(directory + "DVTravel.cfg", [&] { Init(root); });
}

}  // namespace _korva_vi
