// The operation city list ("DVOperation.cfg"): the cities in which an
// operation event is switched on and how often the list is refreshed. The
// file is the service's reply as it came: {"result":{"error":..},
// "content":{"fver":1,"dver":..,"deadtime":..,"citys":[{"id":..,"open":..}]}}.
// The travel list (CQVDCTravel.h) shares the layout and the helpers below.
//
// Threads: any; every call takes `lock` (recursive).
#pragma once

#include <functional>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

class CQVDBMission;

// One city of the operation or travel list.
class CQVDCOperationRecord {
 public:
  // Reads "id" and "open" (both required numbers); 0 when either is missing.
  int Init(const cJSON* object);

  int id = 0;
  int open = 0;  // 1 = switched on
};

// Loads a switch list: the root's "content" object must hold "fver" (a
// number, kept, equal to 1), "dver" (a number), the number `extraName` (kept
// in `extra`) and the array "citys", whose elements that read are appended.
// Values read before a failure stay. A missing file answers 1.
int QVDCLoadSwitchList(const CVString& path, const char* extraName, int& fver, int& dver,
                       int& extra, CVArray<CQVDCOperationRecord>& records);
// Installs a downloaded switch list (UTF-8 on the wire): "result" must be an
// object with a numeric "error" (a negative one deletes the download) and
// "content" an object whose "fver" is 1; then `reload` runs.
int QVDCUpdateSwitchList(const CVString& path, const std::function<void()>& reload);
// 1 when any record of the city is switched on.
int QVDCIsSwitchedOn(const CVArray<CQVDCOperationRecord>& records, int cityId);

class CQVDCOperation {
 public:
  static constexpr int kDefaultRefreshMinutes = 600;

  CQVDCOperation();
  ~CQVDCOperation();
  CQVDCOperation(const CQVDCOperation&) = delete;
  CQVDCOperation& operator=(const CQVDCOperation&) = delete;

  // 0 at once for an empty directory text; otherwise loads DVOperation.
  int Init(const CVString& configDirectory);
  // Versions to 0, the refresh interval back to 600 minutes, no records.
  void Release();
  // Type 50 "DVOperation" with the URL for the stored data version; 1.
  int GetMission(CQVDBMission& mission);
  // Seconds between two refreshes of the list.
  unsigned int GetRefreshInterval();
  int IsHaveOperationEvent(int cityId);
  int Update();

  CVMutex lock;

  // Guarded by lock.
  int fver = 0;
  int dver = 0;
  CVString directory;
  CVArray<CQVDCOperationRecord> records;
  int refreshMinutes = kDefaultRefreshMinutes;
};

}  // namespace _korva_vi
