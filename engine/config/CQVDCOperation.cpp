/*
 * Keeps a per-city on/off list with a refresh interval, and provides the load, install and lookup
 * functions for files of that layout. The free functions work on the caller's variables and take
 * no lock; CQVDCOperation wraps them with its own state and lock. Update checks the download and
 * reloads through Init, which clears the old state first.
 */
#include "engine/config/CQVDCOperation.h"

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/config_file.h"
#include "engine/model/CQVMTAutoLock.h"

namespace _korva_vi {

namespace {

// Used as both the lower and the upper bound, so the loader and the installer accept this one
// format only.
constexpr int kSwitchListFver = 1;

}  // namespace

int CQVDCOperationRecord::Init(const cJSON* object) {
  int cityId = 0, on = 0;
  // Both members are read into locals first, so a failed read leaves the record as it was.
  if (!VCfgInt(object, "id", cityId) || !VCfgInt(object, "open", on)) return 0;
  id = cityId;
  open = on;
  return 1;
}

// Entries are appended, so the caller empties `records` beforehand. A missing file answers 1 and
// leaves the outputs alone, which keeps the caller's defaults.
int QVDCLoadSwitchList(const CVString& path, const char* extraName, int& fver, int& dver,
                       int& extra, CVArray<CQVDCOperationRecord>& records) {
  CVCfgDocument document;
  if (document.Load(path, false) == VCfgRead::kMissing) return 1;
  const cJSON* content = VCfgMember(document.Object(), "content", cJSON_Object);
  if (content == nullptr || !VCfgVersions(content, kSwitchListFver, kSwitchListFver, fver, dver) ||
      !VCfgInt(content, extraName, extra))
    return 0;
  const cJSON* cities = VCfgMember(content, "citys", cJSON_Array);
  if (cities == nullptr) return 0;
  for (const cJSON* item = cities->child; item != nullptr; item = item->next) {
    CQVDCOperationRecord record;
    if (record.Init(item)) records.Add(record);
  }
  return 1;
}

int QVDCUpdateSwitchList(const CVString& path, const std::function<void()>& reload) {
  return VCfgUpdate(
      path, true,
      [](const cJSON* root) {
        int error = 0;
        if (root == nullptr || root->type != cJSON_Object ||
            !VCfgInt(VCfgMember(root, "result", cJSON_Object), "error", error))
          return VCfgVerdict::kReject;
        // The server's error code is judged before the content: -1 gives kDiscard whatever else
        // the file holds, while 0 or a positive code goes on to the version check.
        if (error < 0) return VCfgVerdict::kDiscard;
        return VCfgCheckFver(VCfgMember(root, "content", cJSON_Object), kSwitchListFver,
                             kSwitchListFver);
      },
      reload);
}

int QVDCIsSwitchedOn(const CVArray<CQVDCOperationRecord>& records, int cityId) {
  for (int i = 0; i < records.GetSize(); ++i) {
    // Only the value 1 means on. An entry that is off does not end the scan, so with city 7 listed
    // first as 0 and later as 1 the answer is 1.
    if (records[i].id == cityId && records[i].open == 1) return 1;
  }
  return 0;
}

// Init calls Release with the lock already held, so the lock must allow the same thread to enter
// again.
CQVDCOperation::CQVDCOperation() { lock.Create(nullptr, 1); }

CQVDCOperation::~CQVDCOperation() { Release(); }

int CQVDCOperation::Init(const CVString& configDirectory) {
  if (configDirectory.IsEmpty()) return 0;
  CQVMTAutoLock guard(&lock);
  // Resetting before the load means that a missing file leaves an empty list and the default
  // interval.
  Release();
  directory = configDirectory;
  return QVDCLoadSwitchList(directory + "DVOperation.cfg", "deadtime", fver, dver, refreshMinutes,
                            records);
}

void CQVDCOperation::Release() {
  CQVMTAutoLock guard(&lock);
  fver = 0;
  dver = 0;
  refreshMinutes = kDefaultRefreshMinutes;
  records.RemoveAll();
}

int CQVDCOperation::GetMission(CQVDBMission& mission) {
  CQVMTAutoLock guard(&lock);
  return VCfgMission(mission, QVDB_MISSION_OPERATION, "DVOperation", dver,
                     &CQVDBUrl::GetFileOpeationCfg);
}

unsigned int CQVDCOperation::GetRefreshInterval() {
  CQVMTAutoLock guard(&lock);
  // Minutes become seconds: 5 gives 300.
  return static_cast<unsigned int>(refreshMinutes) * 60u;
}

int CQVDCOperation::IsHaveOperationEvent(int cityId) {
  CQVMTAutoLock guard(&lock);
  return QVDCIsSwitchedOn(records, cityId);
}

int CQVDCOperation::Update() {
  CQVMTAutoLock guard(&lock);
  // Init assigns its argument to `directory`, hence the copy.
  const CVString root = directory;
  return QVDCUpdateSwitchList(directory + "DVOperation.cfg", [&] { Init(root); });
}

}  // namespace _korva_vi
