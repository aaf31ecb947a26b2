// The versions of every data set the engine holds ("DVVersion.cfg"): the
// offline map and search data, city directories, hot cities, indoor data
// with its style, resources and building list, the bar data, and each
// downloaded style file and resource pack (the assets). Beside each local
// version it keeps the latest one a server reply announced; it parses those
// replies, makes the version-check and asset missions, and writes the file.
//
// Asset paths come from replies and from the file, and become file paths:
// only "folder/name.sty" and "folder/name.rs", both parts of
// [A-Za-z0-9_-], are taken; any other path is dropped. The file is written
// in one step with its strings escaped; a file that did not parse is kept
// aside as "DVVersion.cfg.damaged" before it is first replaced.
//
// Threads: no operation takes `m_lock`; callers that change the asset lists
// and save bracket the change with Lock/Unlock (the owner's theme import and
// the engines' asset installation). The reply parsers and the value copies
// run under the downloading engine's own lock.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

class CQVDBMission;
class CQVDCUserdatElement;

// One asset and its version; plain value.
class CQVDCAssetItemVersion {
 public:
  int version = 0;
  CVString path;  // below the resource directory, e.g. "mode_1/base.sty"
};

// The thirteen versions; the first twelve are the file's members.
struct QVDCVersionValues {
  int d = 0;           // offline map data ("v_dat")
  int gd = 0;          // second offline map data ("v_gdat")
  int note = 0;        // kept in the file only
  int c = 0;           // city directory ("v_cdx")
  int gc = 0;          // second city directory ("v_gcdx")
  int sc = 0;          // offline search data ("offsv")
  int h = 0;           // hot cities ("v_hot")
  int didr = 0;        // indoor data ("v_dat" of the indoor reply)
  int idrs = 0;        // indoor style ("v_idrstyle")
  int idrresver = 0;   // indoor resource pack ("v_rsc")
  int idrcfgver = 0;   // indoor building list ("v_idrbb")
  int bardataver = 0;  // bar data; written as an unsigned number
  int date = 0;        // data date ("v_date"), never saved
};

// 1 when `path` is a folder, "/", then a name, both of [A-Za-z0-9_-], ending
// in ".sty" or ".rs".
bool QVDCIsAssetPath(const CVString& path);

class CQVDCVersion {
 public:
  CQVDCVersion();
  ~CQVDCVersion() { Release(); }
  CQVDCVersion(const CQVDCVersion&) = delete;
  CQVDCVersion& operator=(const CQVDCVersion&) = delete;

  // Loads directory + "DVVersion.cfg", first merging a
  // "DVVersion_pkg.cfg" delivered with a resource package. 0 for an empty
  // directory.
  int Init(const CVString& directory, const CVString& resourceDirectory);
  // Empties the directory, every value and both asset lists; the resource
  // directory stays.
  void Release();
  // Reads one version file into the local values and asset list, then makes
  // the latest ones equal. A missing file is written fresh (1); a file of 0
  // or 1 byte is deleted (0); one that does not parse stays (0).
  int LoadFromFile(const CVString& path);
  // Takes over the package's version file P: its values and assets replace
  // or extend the main file M's, which is saved; P is deleted. 0 (P kept)
  // when M cannot be loaded.
  int MergeConfig(const CVString& mainPath, const CVString& packagePath);
  // Writes the file in one step; 0 without a directory or when it cannot be
  // written.
  int Save();
  // Appends the valid elements of a JSON array; 0 when the node is no array.
  static int ParseAssetVersion(const cJSON* array, CVArray<CQVDCAssetItemVersion>& list);

  // Missions; each answers 1.
  int GetMission(CQVDBMission& mission, const CVString& unused1, const CVString& unused2,
                 const CVString& unused3) const;
  int GetOfflineDataMission(CQVDBMission& mission, const CVString& cities, const CVString& versions,
                            const CVString& unused, const CVString& dataTypes) const;
  int GetIDRMission(CQVDBMission& mission) const;
  int GetBarVerMission(CQVDBMission& mission) const;
  // Appends one mission per asset of the latest list that needs a download.
  int GetAssetMission(CVArray<CQVDBMission>& missions) const;

  // Reply parsers (UTF-8 JSON). AssetRstParse answers 1, the others 0; all
  // answer -1 for a reply they refuse.
  int AssetRstParse(const char* data, int length);
  int MapOfflineDataRstParse(const char* data, int length, CVArray<CQVDCUserdatElement>& cities);
  int SearchOfflineDataRstParse(const char* data, int length, CVArray<CQVDCUserdatElement>& cities);
  int IDRRstParse(const char* data, int length, CVArray<CQVDCUserdatElement>& cities);
  int BarVerRstParse(const char* data, int length);

  // Index of the first element with exactly this path, or -1.
  static int FindItem(const CVArray<CQVDCAssetItemVersion>& list, const CVString& path);
  static int AssetIsResFile(const CVString& path);
  // 1 when the path has a "/" at index 5 or later and the resource directory
  // holds the folder before it.
  int AssetIsNeedUpdate(const CVString& path) const;
  // Copies the latest version of `path` into the local list. Always 0.
  int UpdateAssetVersion(const CVString& path);
  // 1 with both versions (0 for a list without the path); 0 when the path
  // is empty or in neither list.
  int GetAssetVersion(const CVString& path, int& local, int& latest) const;
  void SetAssetLocalVersion(const CVString& path, int version);

  int Lock() { return m_lock.Lock(); }
  int Unlock() { return m_lock.Unlock(); }

  CVString directory;
  CVString resourceDirectory;
  QVDCVersionValues local;
  QVDCVersionValues latest;
  CVArray<CQVDCAssetItemVersion> localAssets;
  CVArray<CQVDCAssetItemVersion> latestAssets;

 private:
  CVMutex m_lock;
  bool m_damaged = false;  // the main file did not parse: set it aside before replacing it
};

}  // namespace _korva_vi
