// The indoor building list ("DVIndoor.cfg" in the indoor root, UTF-8 on
// disk): the areas in which indoor maps exist. The indoor engine asks whether
// a view at an indoor level meets any of them. A downloaded list is not
// loaded in place: Update builds a new list object and hands it to the change
// listener (the configuration owner), which swaps it in and destroys this one.
//
// Threads: any, always under the owner's indoor lock (lockIDRCfg /
// unlockIDRCfg), which guards the object, the pointer to it and every pointer
// it hands out. No lock of its own.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/ICfgChangeListener.h"

namespace _korva_vi {

class CQVDBMission;

// One indoor area; plain copies.
class CQVDCIDRCfgRecord {
 public:
  // Reads "i", "n", "bl", "bt", "br", "bb" (all required); 0 when one is
  // missing. The record is reset first.
  int Init(const cJSON* object);
  // 1 when the area meets `rect` strictly (edges that touch do not count);
  // 0 for null.
  int Query(const CVRect* rect) const;
  // 1 when the name, as stored, contains `text`.
  int Find(const CVString& text) const;

  int id = 0;
  CVString name;
  CVRect bounds;  // top above bottom
};

class CQVDCIDRCfg {
 public:
  static constexpr int kInstallFver = 1000;
  static constexpr int kMinLevel = 17;
  static constexpr int kMaxLevel = 22;

  CQVDCIDRCfg() = default;
  CQVDCIDRCfg(const CQVDCIDRCfg&) = delete;
  CQVDCIDRCfg& operator=(const CQVDCIDRCfg&) = delete;

  // Stores the indoor root (ending in a separator) and loads DVIndoor.
  int Init(const CVString& indoorRoot);
  // Versions to 0, no areas, no search; the root, the indoor offline state
  // and the listener stay.
  void Release();
  // Type 37 "DVIndoor" with the URL for the stored data version; 1.
  int GetMission(CQVDBMission& mission);
  void setCfgChangeListener(ICfgChangeListener* listener) { m_listener = listener; }
  // Installs a downloaded DVIndoor ("fver" 1000) and hands a new list loaded
  // from it, with the same listener, to the listener, which may destroy this
  // object: nothing touches it afterwards. Without a listener this list reloads itself. 1 also when
  // there was nothing to install.
  int Update();
  int IsHasIDR(int level, const CVRect* rect);
  // Appends every area meeting `rect` strictly, in list order, for levels 17
  // to 22; 1 when `out` holds a pointer afterwards (0 at once for a null
  // rectangle or another level).
  int Query(int level, const CVRect* rect, CVArray<CQVDCIDRCfgRecord*>& out);
  // Areas whose name contains the lower-cased text (every area for an empty
  // text); the same text as last time answers the previous results.
  CVArray<CQVDCIDRCfgRecord>* Find(const CVString& text);
  CQVDCIDRCfgRecord* GetAt(int id);
  CQVDCIDRCfgRecord* GetAt(const CVString& text);
  // Writes the indoor offline records as a user-record file (array framing
  // with a closing NUL byte) in the indoor offline directory, in one step.
  // 0 without a directory or when the file cannot be written.
  int SaveVMPConfige();

  int fver = 0;
  int dver = 0;
  CVString directory;
  CVArray<CQVDCIDRCfgRecord> areas;
  // Kept here for the indoor offline engine; not read by the list.
  CVString offlineDirectory;
  CVString secondPath;
  CVArray<CQVDCUserdatRecord> offlineRecords;
  CVString lastSearchText;
  CVArray<CQVDCIDRCfgRecord> searchResults;

 private:
  ICfgChangeListener* m_listener = nullptr;
};

}  // namespace _korva_vi
