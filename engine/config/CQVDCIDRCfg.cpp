/*
 * Holds the areas that have indoor maps and answers which of them a view rectangle meets, or which
 * match an id or a name. Init fills the list from DVIndoor.cfg; Query and GetAt then scan it in
 * order and hand out pointers into the area array, which the next Init or Release invalidates.
 * Update either reloads this object or builds a successor for the listener. SaveVMPConfige stands
 * apart: it writes the offline records and does not touch the areas.
 */
#include "engine/config/CQVDCIDRCfg.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/config_file.h"

namespace _korva_vi {

int CQVDCIDRCfgRecord::Init(const cJSON* object) {
  *this = CQVDCIDRCfgRecord();
  return VCfgReadArea(object, id, name, bounds) ? 1 : 0;
}

int CQVDCIDRCfgRecord::Query(const CVRect* rect) const {
  return rect != nullptr && VCfgOverlaps(bounds, *rect) ? 1 : 0;
}

int CQVDCIDRCfgRecord::Find(const CVString& text) const { return VCfgContains(name, text); }

int CQVDCIDRCfg::Init(const CVString& indoorRoot) {
  directory = indoorRoot;
  // Release also forgets the last search, so Find cannot answer for the new list with results from
  // the old one.
  Release();
  // The format version is checked only when a download is installed.
  return VCfgLoadList(directory + "DVIndoor.cfg", true, "citys", INT_MIN, INT_MAX, fver, dver,
                      [&](const cJSON* item) {
                        CQVDCIDRCfgRecord area;
                        if (area.Init(item)) areas.Add(area);
                      });
}

void CQVDCIDRCfg::Release() {
  fver = 0;
  dver = 0;
  areas.RemoveAll();
  lastSearchText.Empty();
  searchResults.RemoveAll();
}

int CQVDCIDRCfg::GetMission(CQVDBMission& mission) {
  return VCfgMission(mission, QVDB_MISSION_IDR_CFG, "DVIndoor", dver, &CQVDBUrl::GetFileIDRCfg);
}

int CQVDCIDRCfg::Update() {
  // One constant serves as lower and upper bound, so a download must carry exactly 1000; 999 and
  // 1001 both fail the check.
  return VCfgUpdate(
      directory + "DVIndoor.cfg", true,
      [](const cJSON* root) { return VCfgCheckFver(root, kInstallFver, kInstallFver); },
      [this] {
        if (m_listener == nullptr) {
          // Init assigns its argument to `directory`, so it is given a copy rather than a
          // reference to that same member.
          const CVString root = directory;
          Init(root);
          return;
        }
        ICfgChangeListener* listener = m_listener;
        // The successor is loaded and given its listener before the handover, because ownership
        // leaves with that call.
        auto next = std::make_unique<CQVDCIDRCfg>();
        next->Init(directory);
        // The new list reports its own installs to the same listener.
        next->setCfgChangeListener(listener);
        // The listener destroys this list: the call is the last use of it.
        listener->onCfgUpdated(std::move(next));
      });
}

int CQVDCIDRCfg::IsHasIDR(int level, const CVRect* rect) {
  CVArray<CQVDCIDRCfgRecord*> found;
  return Query(level, rect, found);
}

int CQVDCIDRCfg::Query(int level, const CVRect* rect, CVArray<CQVDCIDRCfgRecord*>& out) {
  // Levels 17 and 22 are both searched; 16 and 23 answer 0 before any area is looked at.
  if (rect == nullptr || level < kMinLevel || level > kMaxLevel) return 0;
  for (int i = 0; i < areas.GetSize(); ++i) {
    if (areas[i].Query(rect)) out.Add(&areas[i]);
  }
  // Pointers already in `out` count too, so the result speaks for this view alone only if the
  // array came in empty, as it does from IsHasIDR.
  return out.GetSize() > 0 ? 1 : 0;
}

CVArray<CQVDCIDRCfgRecord>* CQVDCIDRCfg::Find(const CVString& text) {
  return VCfgFind(
      text, areas, lastSearchText, searchResults,
      [](const CQVDCIDRCfgRecord& area, const CVString& lower) { return area.Find(lower) == 1; });
}

CQVDCIDRCfgRecord* CQVDCIDRCfg::GetAt(int id) {
  for (int i = 0; i < areas.GetSize(); ++i) {
    if (areas[i].id == id) return &areas[i];
  }
  return nullptr;
}

CQVDCIDRCfgRecord* CQVDCIDRCfg::GetAt(const CVString& text) {
  for (int i = 0; i < areas.GetSize(); ++i) {
    if (areas[i].name == text) return &areas[i];
  }
  return nullptr;
}

int CQVDCIDRCfg::SaveVMPConfige() {
  if (offlineDirectory.IsEmpty()) return 0;
  std::vector<std::string> texts(static_cast<std::size_t>(offlineRecords.GetSize()));
  for (int i = 0; i < offlineRecords.GetSize(); ++i) {
    offlineRecords[i].Format(texts[static_cast<std::size_t>(i)]);
  }
  const std::string text = VCfgArrayText(texts);
  return VCfgWriteFile(offlineDirectory + "DVUserdat.cfg", text.data(),
                       static_cast<unsigned>(text.size()));
}

}  // namespace _korva_vi
