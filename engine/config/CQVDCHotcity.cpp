/*
 * Loads the hot-city list through the city directory's shared file functions, with Init, Release
 * and Update nesting on one recursive lock.
 */
#include "engine/config/CQVDCHotcity.h"

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/config_file.h"
#include "engine/model/CQVMTAutoLock.h"

namespace _korva_vi {

CQVDCHotcity::CQVDCHotcity() { lock.Create(nullptr, 1); }

CQVDCHotcity::~CQVDCHotcity() { Release(); }

int CQVDCHotcity::Init(const CVString& configDirectory) {
  CQVMTAutoLock guard(&lock);
  directory = configDirectory;
  // The shared loader appends to an array it expects to be empty, so the old records are gone even
  // when the load fails.
  Release();
  return QVDCLoadCityFile(directory + "DVHotcity.cfg", fver, dver, records);
}

void CQVDCHotcity::Release() {
  CQVMTAutoLock guard(&lock);
  fver = 0;
  dver = 0;
  records.RemoveAll();
}

int CQVDCHotcity::GetMission(CQVDBMission& mission) {
  return VCfgMission(mission, QVDB_MISSION_HOTCITY, "DVHotcity", dver, &CQVDBUrl::GetFileHotCity);
}

int CQVDCHotcity::Update() {
  CQVMTAutoLock guard(&lock);
  const CVString root = directory;
  return QVDCUpdateCityFile(directory + "DVHotcity.cfg", [&] { Init(root); });
}

}  // namespace _korva_vi
