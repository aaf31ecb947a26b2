/*
 * Carries version numbers through one cycle: load them from disk, ask servers for newer ones,
 * compare, and write the result back. Loading fills `local` and copies it to `latest`; the reply
 * parsers then change only `latest` and the caller's city list, and the mission makers build
 * requests from both sides. An asset comes back to the local side through UpdateAssetVersion,
 * which changes memory only, so a Save has to follow. Init comes first, because Save needs the
 * directory and the asset missions need the resource directory.
 */
#include "engine/config/CQVDCVersion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/qvdc_util.h"
#include "engine/config/CQVDCMapRes.h"
#include "engine/config/CQVDCStyle.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/config_file.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

constexpr const char* kMainName = "DVVersion.cfg";
constexpr const char* kPackageName = "DVVersion_pkg.cfg";
constexpr const char* kMissionName = "DVVersion";

// Ties a JSON key to the field it fills. LoadFromFile and Save both walk the one table, so a value
// added there is read and written under the same key.
struct ValueKey {
  const char* key;
  int QVDCVersionValues::*field;
};
// The file's members in the order they are written.
constexpr ValueKey kFileValues[] = {
    {"d", &QVDCVersionValues::d},
    {"gd", &QVDCVersionValues::gd},
    {"note", &QVDCVersionValues::note},
    {"didr", &QVDCVersionValues::didr},
    {"idrs", &QVDCVersionValues::idrs},
    {"idrresver", &QVDCVersionValues::idrresver},
    {"idrcfgver", &QVDCVersionValues::idrcfgver},
    {"c", &QVDCVersionValues::c},
    {"gc", &QVDCVersionValues::gc},
    {"sc", &QVDCVersionValues::sc},
    {"h", &QVDCVersionValues::h},
};

// The dot and the slash are left out on purpose: QVDCIsAssetPath accounts for both itself, so a
// part such as ".." can never pass.
bool AssetChar(unsigned short c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The reply's root object when it converts, parses and says "error" 0.
const cJSON* ReplyRoot(CVCfgDocument& document, const char* data, int length) {
  if (data == nullptr || length <= 0) return nullptr;
  if (document.Parse(data, static_cast<unsigned>(length), true) != VCfgRead::kParsed)
    return nullptr;
  // The document belongs to the caller because the returned node is part of its parsed tree and is
  // read after this function ends.
  const cJSON* root = document.Object();
  const cJSON* result = VCfgMember(root, "result", cJSON_Object);
  int error = -1;
  if (result == nullptr || !VCfgInt(result, "error", error) || error != 0) return nullptr;
  return root;
}

// A number member's value as the unsigned 32 bits the file writes.
bool ReadUnsigned(const cJSON* object, const char* key, int& out) {
  const cJSON* item = VCfgMember(object, key, cJSON_Number);
  if (item == nullptr) return false;
  const double value = item->valuedouble;
  // The upper half of the unsigned range is kept as the int with the same 32 bits: 4294967295
  // becomes -1 here, and Save's cast back prints 4294967295 again. Converting such a double
  // straight to int would be undefined.
  out = value >= 0 && value < 4294967296.0 ? static_cast<int>(static_cast<std::uint32_t>(value))
                                           : item->valueint;
  return true;
}

}  // namespace

bool QVDCIsAssetPath(const CVString& path) {
  int folder = 0;
  int name = 0;
  int slashes = 0;
  int i = 0;
  const int length = path.GetLength();
  // The extension is cut off before the scan, since its dot would fail AssetChar. For
  // "mode_1/base.sty" the length is 15 and the stem 11, which gives folder 6, slashes 1 and name
  // 4, so it is taken.
  const int stem = QVDCEndsWith(path, ".sty")  ? length - 4
                   : QVDCEndsWith(path, ".rs") ? length - 3
                                               : -1;
  if (stem < 0) return false;
  for (; i < stem; ++i) {
    const unsigned short c = path.GetAt(i);
    if (c == '/') {
      ++slashes;
    } else if (!AssetChar(c)) {
      return false;
    } else if (slashes == 0) {
      ++folder;
    } else {
      ++name;
    }
  }
  // Refuses "a/b/c.sty" (two slashes), "/x.sty" (empty folder) and "a/.rs" (empty name).
  return slashes == 1 && folder > 0 && name > 0;
}

CQVDCVersion::CQVDCVersion() { m_lock.Create(nullptr, 1); }

void CQVDCVersion::Release() {
  directory.Empty();
  local = QVDCVersionValues{};
  latest = QVDCVersionValues{};
  localAssets.RemoveAll();
  latestAssets.RemoveAll();
}

int CQVDCVersion::Init(const CVString& dir, const CVString& resourceDir) {
  if (dir.IsEmpty()) return 0;
  // Release empties `directory` and both asset lists, so it must run before the new directory is
  // stored and before a load appends assets.
  Release();
  m_damaged = false;
  directory = dir;
  resourceDirectory = resourceDir;
  // The names are joined without a separator, so the directory has to end with one.
  const CVString main = directory + kMainName;
  const CVString package = directory + kPackageName;
  if (CVFile::IsFileExist(package)) return MergeConfig(main, package);
  return LoadFromFile(main);
}

int CQVDCVersion::LoadFromFile(const CVString& path) {
  CVCfgDocument document;
  const VCfgRead read = document.Load(path, false);
  if (read == VCfgRead::kMissing) {
    // Save writes the main file under `directory`, whatever path was asked for. An object without
    // a directory, such as the one MergeConfig reads the package with, writes nothing here and
    // still answers 1.
    Save();
    return 1;
  }
  if (read == VCfgRead::kDeleted) return 0;
  if (read != VCfgRead::kParsed) {
    // Only the main file sets the flag, because it is the one Save replaces; a package file that
    // does not parse must not cause the main file to be set aside.
    if (!directory.IsEmpty() && path.Compare(directory + kMainName) == 0) m_damaged = true;
    return 0;
  }
  const cJSON* root = document.Object();
  if (root != nullptr) {
    for (const ValueKey& k : kFileValues) VCfgInt(root, k.key, local.*k.field);
    ReadUnsigned(root, "bardataver", local.bardataver);
    // Parsing appends, so the list must be empty beforehand, or a path loaded twice would stand in
    // it twice.
    ParseAssetVersion(VCfgMember(root, "assets", cJSON_Array), localAssets);
  }
  // Until a reply announces something else, the latest versions equal the local ones, so a fresh
  // load asks for no asset downloads.
  latest = local;
  latestAssets = localAssets;
  return 1;
}

int CQVDCVersion::MergeConfig(const CVString& mainPath, const CVString& packagePath) {
  if (!CVFile::IsFileExist(mainPath)) {
    CVFile::Rename(packagePath, mainPath);
    return LoadFromFile(mainPath);
  }
  if (!LoadFromFile(mainPath)) return 0;
  // A separate object without a directory reads the package, which keeps its values apart from the
  // main file's until they have loaded.
  CQVDCVersion delivered;
  if (delivered.LoadFromFile(packagePath)) {
    // The values are replaced whole, while the assets are merged by path. With a/x.sty 3 and
    // b/y.rs 2 in the main file and a/x.sty 5 in the package, the result is a/x.sty 5 and b/y.rs
    // 2.
    local = delivered.local;
    for (int i = 0; i < delivered.localAssets.GetSize(); ++i) {
      SetAssetLocalVersion(delivered.localAssets[i].path, delivered.localAssets[i].version);
    }
    latest = local;
    latestAssets = localAssets;
    Save();
  }
  // Reached also when the package did not parse, so Init does not take up the same file at each
  // start.
  CVFile::Remove(packagePath);
  return 1;
}

int CQVDCVersion::Save() {
  if (directory.IsEmpty()) return 0;
  std::string text = "{";
  // Holds one piece at a time. The longest now is 24 characters and the terminator, for a
  // nine-letter key with -2147483648; a key in the table may have at most 16 letters before
  // snprintf would cut the text. Paths have no such limit, as they are appended outside the
  // buffer.
  char number[32];
  for (const ValueKey& k : kFileValues) {
    // The comma can follow each value because "bardataver" and "assets" still come after the
    // table.
    std::snprintf(number, sizeof number, "\"%s\":%d,", k.key, local.*k.field);
    text += number;
  }
  std::snprintf(number, sizeof number, "\"bardataver\":%u,",
                static_cast<std::uint32_t>(local.bardataver));
  text += number;
  text += "\"assets\":[";
  for (int i = 0; i < localAssets.GetSize(); ++i) {
    if (i > 0) text += ',';
    std::snprintf(number, sizeof number, ",\"version\":%d}", localAssets[i].version);
    text += "{\"path\":" + VCfgQuoted(localAssets[i].path) + number;
  }
  text += "]}";
  return VCfgWriteLiveFile(directory + kMainName, text, m_damaged);
}

int CQVDCVersion::ParseAssetVersion(const cJSON* array, CVArray<CQVDCAssetItemVersion>& list) {
  if (array == nullptr || array->type != cJSON_Array) return 0;
  for (const cJSON* item = array->child; item != nullptr; item = item->next) {
    CQVDCAssetItemVersion asset;
    // A bad element is skipped alone and the rest of the list still counts. This check keeps a
    // path from a reply or file from leading outside the resource directory by its spelling.
    if (item->type != cJSON_Object || !VCfgText(item, "path", asset.path) ||
        !VCfgInt(item, "version", asset.version) || !QVDCIsAssetPath(asset.path)) {
      continue;
    }
    list.Add(asset);
  }
  return 1;
}

// ---- Missions ------------------------------------------------------------------

int CQVDCVersion::GetMission(CQVDBMission& mission, const CVString& unused1,
                             const CVString& unused2, const CVString& unused3) const {
  CQVDBUrl builder;
  builder.GetLatestVersion(mission.url, unused1, unused2, unused3);
  mission.type = QVDB_MISSION_VERSION;
  mission.name = kMissionName;
  return 1;
}

int CQVDCVersion::GetOfflineDataMission(CQVDBMission& mission, const CVString& cities,
                                        const CVString& versions, const CVString& unused,
                                        const CVString& dataTypes) const {
  CQVDBUrl builder;
  builder.GetOfflineDataLatestVersion(mission.url, cities, versions, unused, dataTypes);
  mission.type = QVDB_MISSION_OFFLINE_VERSION;
  mission.name = kMissionName;
  return 1;
}

int CQVDCVersion::GetIDRMission(CQVDBMission& mission) const {
  CQVDBUrl builder;
  builder.GetIDRLatestVersion(mission.url);
  mission.type = QVDB_MISSION_IDR_VERSION;
  mission.name = kMissionName;
  return 1;
}

int CQVDCVersion::GetBarVerMission(CQVDBMission& mission) const {
  CQVDBUrl builder;
  builder.GetBarLatestVersion(mission.url, QVDCDecimal(local.bardataver));
  mission.type = QVDB_MISSION_BAR_VERSION;
  mission.name = kMissionName;
  return 1;
}

int CQVDCVersion::GetAssetMission(CVArray<CQVDBMission>& missions) const {
  // With either list empty there is nothing to compare, so no mission is made, even when the
  // latest list names assets.
  if (localAssets.GetSize() == 0 || latestAssets.GetSize() == 0) return 1;
  for (int i = 0; i < latestAssets.GetSize(); ++i) {
    const CQVDCAssetItemVersion& asset = latestAssets[i];
    // This looks only at the folder; the versions are compared below. Local 3 against latest 5
    // makes a mission from 3 to 5, and 3 against 3 makes none. An asset missing from the local
    // list counts as version 0.
    if (!AssetIsNeedUpdate(asset.path)) continue;
    const int at = FindItem(localAssets, asset.path);
    const int localVersion = at >= 0 ? localAssets[at].version : 0;
    if (at >= 0 && localVersion >= asset.version) continue;
    CQVDBMission mission;
    const int length = asset.path.GetLength();
    if (AssetIsResFile(asset.path)) {
      CResConfig config;
      config.missionType = QVDB_MISSION_MAP_RES;
      // Cuts ".rs" and keeps the folder, so "mode_1/base.rs" gives "mode_1/base". The other branch
      // cuts four characters, as a parsed path that is not ".rs" ends in ".sty".
      config.name = asset.path.Left(length - 3);
      config.directory = resourceDirectory;
      CQVDCMapRes pack;
      if (!pack.Init(config)) continue;
      pack.GetMission(mission, localVersion, asset.version);
    } else {
      CStyleConfig config;
      config.missionType = QVDB_MISSION_MAP_STYLE;
      config.directory = resourceDirectory;
      config.name = asset.path.Left(length - 4);
      CQVDCStyle style;
      if (!style.Init(config)) continue;
      style.GetMission(mission, localVersion, asset.version);
    }
    missions.Add(mission);
  }
  return 1;
}

// ---- Replies ---------------------------------------------------------------------

int CQVDCVersion::AssetRstParse(const char* data, int length) {
  CVCfgDocument document;
  const cJSON* content = VCfgMember(ReplyRoot(document, data, length), "content", cJSON_Array);
  if (content == nullptr) return -1;
  // Cleared only once the reply is accepted, so a refused reply leaves the earlier list in place.
  latestAssets.RemoveAll();
  ParseAssetVersion(content, latestAssets);
  return 1;
}

int CQVDCVersion::MapOfflineDataRstParse(const char* data, int length,
                                         CVArray<CQVDCUserdatElement>& cities) {
  CVCfgDocument document;
  const cJSON* root = ReplyRoot(document, data, length);
  const cJSON* content = VCfgMember(root, "content", cJSON_Object);
  const cJSON* extend = VCfgMember(root, "extend", cJSON_Array);
  int cdx = 0;
  int hot = 0;
  // Only these members are required; the other versions and the date may be absent.
  if (content == nullptr || extend == nullptr || !VCfgInt(content, "v_cdx", cdx) ||
      !VCfgInt(content, "v_hot", hot)) {
    return -1;
  }
  // Works on a copy, so the date keeps its earlier value when "v_date" is absent or out of range.
  QVDCVersionValues read = latest;
  VCfgInt(content, "v_dat", read.d);
  VCfgInt(content, "v_gdat", read.gd);
  if (const cJSON* date = VCfgMember(content, "v_date", cJSON_Number)) {
    const double value = std::trunc(date->valuedouble);
    // The range is tested after truncation, because casting a double that int cannot hold is
    // undefined. 2147483647.5 truncates to 2147483647 and is taken; 2147483648 is not.
    if (value > -2147483649.0 && value < 2147483648.0) read.date = static_cast<int>(value);
  }
  read.c = cdx;
  VCfgInt(content, "v_gcdx", read.gc);
  read.h = hot;

  cities.RemoveAll();
  cities.SetSize(0, cJSON_GetArraySize(extend) > 0 ? cJSON_GetArraySize(extend) : -1);
  for (const cJSON* item = extend->child; item != nullptr; item = item->next) {
    if (item->type != cJSON_Object) continue;
    CQVDCUserdatElement city;
    int subnote = 0;
    if (!VCfgInt(item, "cityid", city.cityId)) continue;
    VCfgInt(item, "ver", city.version);
    VCfgInt(item, "dstsize", city.toFetch);
    VCfgInt(item, "size", city.size);
    // A city lacking one of these four is left out. "subnote" only has to be present; its value is
    // not used.
    if (!VCfgInt(item, "ctrl", city.control) || !VCfgInt(item, "force", city.force) ||
        !VCfgInt(item, "note", city.note) || !VCfgInt(item, "subnote", subnote)) {
      continue;
    }
    int zipSize = 0;
    // Without a positive "gsize" the city keeps its default data type and "gver" is not read.
    if (VCfgInt(item, "gsize", zipSize) && zipSize > 0) {
      city.zipSize = zipSize;
      city.dataType = 1;
      VCfgInt(item, "gver", city.zipVersion);
    }
    cities.Add(city);
  }
  latest.d = read.d;
  latest.gd = read.gd;
  latest.c = read.c;
  latest.gc = read.gc;
  latest.h = read.h;
  latest.date = read.date;
  return 0;
}

// Adds search data to the cities already in the list and appends those it does not find. When both
// parsers fill one list, MapOfflineDataRstParse must run first, since it empties the list.
int CQVDCVersion::SearchOfflineDataRstParse(const char* data, int length,
                                            CVArray<CQVDCUserdatElement>& cities) {
  CVCfgDocument document;
  const cJSON* content = VCfgMember(ReplyRoot(document, data, length), "content", cJSON_Object);
  int offsv = 0;
  if (content == nullptr || !VCfgInt(content, "offsv", offsv)) return -1;
  // Taken even when the reply has no city list, which still counts as success.
  latest.sc = offsv;
  const cJSON* list = VCfgMember(content, "citylist", cJSON_Array);
  if (list == nullptr) return 0;
  for (const cJSON* item = list->child; item != nullptr; item = item->next) {
    int id = 0;
    int size = 0;
    if (item->type != cJSON_Object || !VCfgInt(item, "i", id) || !VCfgInt(item, "s", size)) {
      continue;
    }
    CQVDCUserdatElement* target = nullptr;
    for (int i = 0; i < cities.GetSize() && target == nullptr; ++i) {
      if (cities[i].cityId == id) target = &cities[i];
    }
    if (target == nullptr) {
      CQVDCUserdatElement city;
      city.cityId = id;
      cities.Add(city);
      // The pointer is taken after Add, from the element in the array, because `city` is only a
      // local copy.
      target = &cities[cities.GetSize() - 1];
    }
    target->searchVersion = offsv;
    target->searchSize = size;
    target->searchToFetch = size;
  }
  return 0;
}

int CQVDCVersion::IDRRstParse(const char* data, int length, CVArray<CQVDCUserdatElement>&) {
  CVCfgDocument document;
  const cJSON* content = VCfgMember(ReplyRoot(document, data, length), "content", cJSON_Object);
  // All four members are read into a copy, so a reply that lacks the last one does not leave the
  // first three changed. "v_dat" means `didr` here, but `d` in the offline map reply.
  QVDCVersionValues read = latest;
  if (content == nullptr || !VCfgInt(content, "v_dat", read.didr) ||
      !VCfgInt(content, "v_idrbb", read.idrcfgver) || !VCfgInt(content, "v_idrstyle", read.idrs) ||
      !VCfgInt(content, "v_rsc", read.idrresver)) {
    return -1;
  }
  latest = read;
  return 0;
}

int CQVDCVersion::BarVerRstParse(const char* data, int length) {
  CVCfgDocument document;
  const cJSON* bar = VCfgMember(ReplyRoot(document, data, length), "bar", cJSON_Object);
  const cJSON* version = VCfgMember(bar, "version", cJSON_String);
  if (version == nullptr || version->valuestring == nullptr) return -1;
  // The version arrives as text and is kept as 32 bits in an int: "3000000000" is stored as
  // -1294967296, and casting to unsigned gives 3000000000 back.
  latest.bardataver = static_cast<int>(
      static_cast<std::uint32_t>(std::strtoull(version->valuestring, nullptr, 10)));
  return 0;
}

// ---- Assets --------------------------------------------------------------------------

int CQVDCVersion::FindItem(const CVArray<CQVDCAssetItemVersion>& list, const CVString& path) {
  for (int i = 0; i < list.GetSize(); ++i) {
    if (list[i].path.Compare(path) == 0) return i;
  }
  return -1;
}

int CQVDCVersion::AssetIsResFile(const CVString& path) {
  return path.GetLength() >= 3 && QVDCEndsWith(path, ".rs") ? 1 : 0;
}

int CQVDCVersion::AssetIsNeedUpdate(const CVString& path) const {
  const int slash = path.Find(static_cast<unsigned short>('/'));
  // Also covers a path without a slash. "mode_1/base.sty" has its slash at index 6 and goes on;
  // "abc/x.sty" has it at 3 and is refused even if the folder exists.
  if (slash < 5) return 0;
  return CVFile::IsDirectoryExist(resourceDirectory + path.Left(slash)) ? 1 : 0;
}

int CQVDCVersion::UpdateAssetVersion(const CVString& path) {
  const int at = FindItem(latestAssets, path);
  // A path the latest list does not hold changes nothing.
  if (at >= 0) SetAssetLocalVersion(path, latestAssets[at].version);
  return 0;
}

int CQVDCVersion::GetAssetVersion(const CVString& path, int& localVersion,
                                  int& latestVersion) const {
  if (path.IsEmpty()) return 0;
  const int l = FindItem(localAssets, path);
  const int t = FindItem(latestAssets, path);
  // Both outputs stay untouched when the answer is 0, so the caller must check it before using
  // them.
  if (l < 0 && t < 0) return 0;
  localVersion = l >= 0 ? localAssets[l].version : 0;
  latestVersion = t >= 0 ? latestAssets[t].version : 0;
  return 1;
}

// The path is not checked here. One that QVDCIsAssetPath refuses would be saved, then dropped by
// the next load.
void CQVDCVersion::SetAssetLocalVersion(const CVString& path, int version) {
  if (path.IsEmpty()) return;
  const int at = FindItem(localAssets, path);
  if (at >= 0) {
    localAssets[at].version = version;
    return;
  }
  CQVDCAssetItemVersion asset;
  asset.path = path;
  asset.version = version;
  localAssets.Add(asset);
}

}  // namespace _korva_vi
