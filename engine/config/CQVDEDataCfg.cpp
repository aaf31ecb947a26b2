/*
 * Brings the map engine's configuration up in one pass: checks and creates the data folders, loads
 * one member object after another, then brings the names on the user's cities into line with the
 * city directory. A load that fails empties its own object and the pass goes on, so later steps
 * must cope with empty ones. OnCommand then turns action codes into calls on those members. The
 * indoor list differs from the other members: it sits behind a pointer and is replaced whole under
 * m_idrLock, both at start and when an update delivers a new one.
 */
#include "engine/config/CQVDEDataCfg.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/qvdc_util.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

int CQVDEDataCfg::Init(const CVString& configRoot, const CVString& styleRoot,
                       const CVString& indoorRoot, const CVString& offlineRoot,
                       const CVString& tempRoot) {
  // Checked before any folder is made, so a refused call leaves the disk and the members as they
  // were.
  if (configRoot.IsEmpty() || styleRoot.IsEmpty() || indoorRoot.IsEmpty() ||
      offlineRoot.IsEmpty() || tempRoot.IsEmpty()) {
    return 0;
  }
  // The offline directory (the package root's parent, as the records name
  // it) is the user's own: made private before anything is made in it.
  DataFolderLock::MakePrivate(offlineRoot.Left(offlineRoot.GetLength() - 2));
  for (const CVString* root : {&configRoot, &styleRoot, &offlineRoot, &tempRoot, &indoorRoot}) {
    if (!CVFile::IsDirectoryExist(*root)) CVFile::CreateDirectory(*root);
  }

  // The version file comes first because the indoor pack's CheckUnFinishProcess below is handed
  // this object.
  if (!version.Init(configRoot, styleRoot)) version.Release();
  if (!directory.Init(configRoot)) directory.Release();
  directory.InitS();
  if (!hotcity.Init(configRoot)) hotcity.Release();
  if (!satelliteStyle.Init(styleRoot + "mode_1/")) satelliteStyle.Release();

  CStyleConfig style;
  style.missionType = 33;
  style.directory = indoorRoot;
  style.name = "baseindoormap";
  indoorStyle.Init(style);
  CResConfig res;
  res.missionType = 36;
  res.name = "ResPackIndoorMap";
  res.directory = indoorRoot;
  indoorRes.Init(res);
  indoorRes.CheckUnFinishProcess(version);

  // Has to come before the guard below; Release tells from a failing Lock that this line never
  // ran.
  m_idrLock.Create(nullptr, 1);
  {
    // Built and loaded outside the lock, which is held just for the pointer's change; the listener
    // is set before others can reach the list.
    auto list = std::make_unique<CQVDCIDRCfg>();
    if (!list->Init(indoorRoot)) list->Release();
    list->setCfgChangeListener(this);
    CVMutexGuard guard(m_idrLock);
    m_idr = std::move(list);
  }

  if (!heatMap.Init(configRoot, nullptr, 0)) heatMap.Release();
  if (!traffic.Init(offlineRoot)) traffic.Release();
  if (!wifilog.Init(offlineRoot)) wifilog.Release();
  if (!operation.Init(configRoot)) operation.Release();
  if (!travel.Init(configRoot)) travel.Release();

  // A load whose closing save failed keeps what it loaded (the first change
  // writes it); one that could not read the records leaves none, unsaved,
  // until a later look reads them.
  userdat.Init(offlineRoot, configRoot);
  // Needs both the directory and the user records loaded. Its answer is not passed on: Init still
  // answers 1 when the names could not be saved.
  RefreshUserNames();
  return 1;
}

bool CQVDEDataCfg::RefreshUserNames() {
  // The names each city has in the directory, copied and let go: the
  // directory's lock is never held while the records are changed.
  std::map<std::string, CVString> names;
  {
    // The snapshot is taken before the directory's lock, in keeping with the lock order of records
    // first, directory second.
    const auto records = userdat.Snapshot();
    CVMutexGuard cities(directory.lock);
    for (int i = 0; i < records->records.GetSize(); ++i) {
      const CQVDCUserdatRecord& record = records->records[i];
      const CQVDCDirectoryRecord* city = directory.GetAt(record.local.packageName);
      // A city the directory does not know keeps the name it has; one whose name already matches
      // needs no change.
      if (city == nullptr || city->name.Compare(record.local.name) == 0) continue;
      names[CVCMMap::ToUtf8(record.local.packageName)] = city->name;
    }
  }
  // Nothing differs, which counts as success without starting a change on the records.
  if (names.empty()) return true;
  // Names go on the records as the file has them now.
  return userdat
      .Change([&](CQVDCUserdatList& list) {
        bool changed = false;
        for (int i = 0; i < list.records.GetSize(); ++i) {
          CQVDCUserdatRecord& record = list.records[i];
          const auto name = names.find(CVCMMap::ToUtf8(record.local.packageName));
          // Compared afresh, since the list handed in here may differ from the snapshot the names
          // were worked out from.
          if (name == names.end() || name->second.Compare(record.local.name) == 0) continue;
          record.local.name = name->second;
          record.server.name = name->second;
          changed = true;
        }
        return changed;
      })
      .saved;
}

// Also run by the destructor, so it has to work on an object that Init never touched and on one
// released before.
void CQVDEDataCfg::Release() {
  version.Release();
  directory.Release();
  hotcity.Release();
  heatMap.Release();
  wifilog.Release();
  userdat.Release();
  satelliteStyle.Release();
  if (m_idrLock.Lock()) {
    m_idr.reset();
    m_idrLock.Unlock();
  } else {
    m_idr.reset();  // Init never ran: nobody else can hold the list
  }
}

void CQVDEDataCfg::onCfgUpdated(std::unique_ptr<CQVDCIDRCfg> newList) {
  // On either refusal the current list stays and `newList` is destroyed with its parameter.
  if (newList == nullptr || !m_idrLock.Lock()) return;
  if (m_idr != nullptr) {
    // The offline state belongs to the running session's list, not to the new one, so it is copied
    // before the old list goes.
    newList->offlineRecords = m_idr->offlineRecords;
    newList->offlineDirectory = m_idr->offlineDirectory;
    newList->secondPath = m_idr->secondPath;
  }
  newList->setCfgChangeListener(this);
  // The old list dies while the lock is still held, so nobody can be using pointers taken from it
  // under that lock; such pointers must not be kept past an unlock.
  std::unique_ptr<CQVDCIDRCfg> old = std::exchange(m_idr, std::move(newList));
  old.reset();
  m_idrLock.Unlock();
}

// The action decides what `in` and `out` point to: an image descriptor for 111 and 115, a bundle
// for 116, an int for 119, and for 109 a place for the directory's address. A wrong pairing is not
// detected.
int CQVDEDataCfg::OnCommand(int action, void* in, void** out) {
  switch (action) {
    case QVDE_ACTION_DIRCITY_UPDATE: return OnDircityUpdate();
    case QVDE_ACTION_HOTCITY_UPDATE: return OnHotcityUpdate();
    case QVDE_ACTION_DIRCITY_HANDLE:
      return OnDircityGetHandle(reinterpret_cast<CQVDCDirectory**>(out));
    case QVDE_ACTION_DOM_RES_DEFAULT:
    case QVDE_ACTION_HEM_RES_DEFAULT: {
      const auto* image = static_cast<const tagQVDEResDefault*>(in);
      if (image == nullptr) return 0;
      return action == QVDE_ACTION_DOM_RES_DEFAULT ? OnDOMResDefault(image->data, image->length)
                                                   : OnHEMResDefault(image->data, image->length);
    }
    case QVDE_ACTION_HEM_QUERY: return heatMap.Query(static_cast<const CVBundle*>(in));
    case QVDE_ACTION_THEME_IMPORT:
      return in != nullptr ? OnMapThemeImport(*static_cast<const int*>(in)) : 0;
    default: return 0;
  }
}

int CQVDEDataCfg::OnDircityGetHandle(CQVDCDirectory** out) {
  if (out == nullptr) return 0;
  *out = &directory;
  return 1;
}

int CQVDEDataCfg::OnDOMResDefault(unsigned char* data, int length) {
  return satelliteStyle.AttachDefaultImage(data, length);
}

int CQVDEDataCfg::OnHEMResDefault(unsigned char* data, int length) {
  return heatMap.AttachDefaultImage(data, length);
}

// Works in two passes: versions are read into `found` first and recorded afterwards, so one
// unreadable file ends the import with no asset changed. A folder without matching files still
// saves and answers 1.
int CQVDEDataCfg::OnMapThemeImport(int mode) {
  char folder[32];
  std::snprintf(folder, sizeof folder, "mode_%d/", mode);
  const CVString theme = CVString(folder);
  const CVString path = version.resourceDirectory + theme;
  if (!CVFile::IsDirectoryExist(path)) return 0;
  CVArray<CVString> names;
  CVFile::GetDir(path, names);
  std::vector<std::pair<int, CVString>> found;
  for (int i = 0; i < names.GetSize(); ++i) {
    int assetVersion = 0;
    if (QVDCEndsWith(names[i], ".rs")) {
      if (!CQVDCMapRes::ReadVersion(path + names[i], assetVersion)) return 0;
    } else if (QVDCEndsWith(names[i], ".sty")) {
      if (!CQVDCStyle::ReadVersion(path + names[i], assetVersion)) return 0;
    } else {
      continue;
    }
    // Assets are keyed relative to the resource directory: "a.sty" in the folder of mode 2 is
    // recorded as "mode_2/a.sty".
    found.emplace_back(assetVersion, theme + names[i]);
  }
  // One lock spans the recording and the save, so users of the same lock see the theme's versions
  // change together.
  version.Lock();
  for (const auto& [assetVersion, asset] : found) version.SetAssetLocalVersion(asset, assetVersion);
  version.Save();
  version.Unlock();
  return 1;
}

}  // namespace _korva_vi
