// The owner of every data-configuration object of the map engine: the
// version file, the city and search-city directories, the hot cities, the
// heat-map cities, the satellite style with its default image, the indoor
// style and resource pack, the Wi-Fi log cities, the user's offline cities,
// the offline-traffic cities, the operation and travel lists, and the indoor
// building list. It creates the data folders, loads every file once at
// start, runs the configuration actions the data-engine facade routes to
// it, and swaps in a newly downloaded indoor building list.
//
// Threads: Init, Release and OnCommand run on the caller's thread (start-up,
// then the map controller's data thread or the view code). Users of a
// member take that member's own lock: the user records' `lock`, the
// directory's `lock`, the version configuration's Lock/Unlock, and the
// indoor lock (lockIDRCfg/unlockIDRCfg) around every use of the indoor list
// and of the pointers it hands out. Lock order: the user records before the
// directory. onCfgUpdated runs inside the indoor list's Update, on its
// caller's thread, which holds the indoor lock (taken again here; it is
// recursive).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDCDOMStyle.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCHEMCfg.h"
#include "engine/config/CQVDCHotcity.h"
#include "engine/config/CQVDCIDRCfg.h"
#include "engine/config/CQVDCMapRes.h"
#include "engine/config/CQVDCOperation.h"
#include "engine/config/CQVDCStyle.h"
#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/config/CQVDCTravel.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/CQVDCVersion.h"
#include "engine/config/CQVDCWifilog.h"
#include "engine/config/ICfgChangeListener.h"

namespace _korva_vi {

// The input of actions 111 and 115: an image in a CVMem block.
struct tagQVDEResDefault {
  unsigned char* data;
  std::int32_t length;
};

// The actions the owner takes (codes of the facade's EQVDBAction).
enum : int {
  QVDE_ACTION_DIRCITY_UPDATE = 103,
  QVDE_ACTION_HOTCITY_UPDATE = 104,
  QVDE_ACTION_DIRCITY_HANDLE = 109,
  QVDE_ACTION_DOM_RES_DEFAULT = 111,
  QVDE_ACTION_HEM_RES_DEFAULT = 115,
  QVDE_ACTION_HEM_QUERY = 116,
  QVDE_ACTION_THEME_IMPORT = 119,
};

class CQVDEDataCfg : public ICfgChangeListener {
 public:
  CQVDEDataCfg() = default;
  ~CQVDEDataCfg() override { Release(); }
  CQVDEDataCfg(const CQVDEDataCfg&) = delete;
  CQVDEDataCfg& operator=(const CQVDEDataCfg&) = delete;

  // Configuration root, style-resource path, indoor root, offline package
  // root, temporary-store root, each ending in a separator. 0 (and nothing
  // created) when one is empty; otherwise creates the missing folders, loads
  // every file (a file that fails leaves its object empty) and answers 1.
  int Init(const CVString& configRoot, const CVString& styleRoot, const CVString& indoorRoot,
           const CVString& offlineRoot, const CVString& tempRoot);
  // Empties the configuration objects and drops the indoor list.
  void Release();
  // The action's result; 0 for an action the owner does not take. Actions
  // 111 and 115 take ownership of the image only when they answer 1.
  int OnCommand(int action, void* in, void** out);

  // The current indoor list (may be null); valid only under the indoor lock.
  CQVDCIDRCfg* getIDRCfg() { return m_idr.get(); }
  int lockIDRCfg() { return m_idrLock.Lock(); }
  int unlockIDRCfg() { return m_idrLock.Unlock(); }
  // Carries the indoor offline state over into `newList`, makes it current
  // and destroys the old list.
  void onCfgUpdated(std::unique_ptr<CQVDCIDRCfg> newList) override;

  int OnDircityUpdate() { return directory.Update(); }
  int OnHotcityUpdate() { return hotcity.Update(); }
  int OnDircityGetHandle(CQVDCDirectory** out);
  int OnDOMResDefault(unsigned char* data, int length);
  int OnHEMResDefault(unsigned char* data, int length);
  // Records the styles and resource packs of the theme folder "mode_<mode>/"
  // of the style-resource path as local assets, and saves the versions; 0
  // (nothing recorded) when the folder is missing or a file's version cannot
  // be read.
  int OnMapThemeImport(int mode);
  // Gives the user's cities the names their directory entries have now,
  // saving the records when one changed: the names are copied from the
  // directory (its lock let go), then changed on the records as they stand
  // on the disk. False when the records refused the change (the names
  // stay as they were).
  bool RefreshUserNames();

  CQVDCVersion version;
  CQVDCDirectory directory;
  CQVDCHotcity hotcity;
  CQVDCHEMCfg heatMap;
  CQVDCDOMStyle satelliteStyle;
  CQVDCStyle indoorStyle;
  CQVDCMapRes indoorRes;
  CQVDCWifilog wifilog;
  CQVDCUserdat userdat;
  CQVDCTrafficCfg traffic;
  CQVDCOperation operation;
  CQVDCTravel travel;

 private:
  CVMutex m_idrLock;                   // created by Init, recursive
  std::unique_ptr<CQVDCIDRCfg> m_idr;  // guarded by m_idrLock
};

}  // namespace _korva_vi
