/*
 * Loads two city lists from the config folder, a tree of city records and a table of search
 * package sizes keyed by city id, and answers lookups, text searches and map view queries from
 * them. A view query turns the kind and level into one record class, then walks the tree for
 * records of that class whose bounds meet the rectangle. Init must run before InitS, UpdateS or
 * Update, because it stores the folder they read from. The lock must be re-entrant: Init and InitS
 * hold it while they call the release methods, and the updates hold it while they reload.
 */
#include "engine/config/CQVDCDirectory.h"

#include <optional>

#include "engine/base/lock_ranks.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/config_file.h"
#include "engine/model/CQVMTAutoLock.h"

namespace _korva_vi {

namespace {

constexpr int kCityFileMinFver = 1;
constexpr int kCityFileMaxFver = 3000;
constexpr int kSearchFileFver = 1;

// Level range a view of the kind may ask at, and the level up to which it
// wants the nationwide record rather than city records.
struct KindLevels {
  int minLevel, maxLevel, threshold;
};

std::optional<KindLevels> LevelsOf(int kind) {
  switch (kind) {
    case kQVDCKindMap: return KindLevels{3, 22, 10};
    case kQVDCKindTraffic: return KindLevels{6, 22, 9};
    case kQVDCKindSatellite: return KindLevels{3, 20, 13};
    case kQVDCKindMapAlt: return KindLevels{3, 20, 10};
    default: return std::nullopt;
  }
}

// False when the view is refused (no kind, no rectangle, a level out of the
// kind's range). Otherwise `wanted` is the record class the view selects, or
// none for a kind that selects nothing.
bool WantedClass(int kind, int level, const CVRect* rect, std::optional<int>& wanted) {
  wanted.reset();
  if (kind == -1 || rect == nullptr) return false;
  const std::optional<KindLevels> levels = LevelsOf(kind);
  // An unknown kind is accepted but leaves `wanted` empty, so a query then adds nothing; a bad
  // level is refused outright.
  if (!levels) return true;
  if (level < levels->minLevel || level > levels->maxLevel) return false;
  // The threshold itself still counts as nationwide: for the map kind, level 10 selects nation
  // records and level 11 city records.
  wanted = level <= levels->threshold ? kQVDCClassNation : kQVDCClassCity;
  return true;
}

}  // namespace

// Deep copy: children are uniquely owned, so each is cloned. `other` must not be a descendant of
// this record, because Release destroys the children before anything is read from it.
CQVDCDirectoryRecord& CQVDCDirectoryRecord::operator=(const CQVDCDirectoryRecord& other) {
  if (this == &other) return *this;
  Release();
  id = other.id;
  name = other.name;
  pinyin = other.pinyin;
  alias = other.alias;
  level = other.level;
  centerX = other.centerX;
  centerY = other.centerY;
  version = other.version;
  versionBak = other.versionBak;
  versionLab = other.versionLab;
  mapSize = other.mapSize;
  bound = other.bound;
  its = other.its;
  dom = other.dom;
  fourK = other.fourK;
  cityClass = other.cityClass;
  frc = other.frc;
  hasGPackage = other.hasGPackage;
  gVersion = other.gVersion;
  gSize = other.gSize;
  children.reserve(other.children.size());
  for (const auto& child : other.children)
    children.push_back(std::make_unique<CQVDCDirectoryRecord>(*child));
  return *this;
}

// Needs the move assignment. The copy assignment calls Release itself, so going through it here
// would recurse without end.
void CQVDCDirectoryRecord::Release() { *this = CQVDCDirectoryRecord(); }

// Parses into a local record and moves it in at the end, so a failed read leaves this record blank
// rather than half filled.
int CQVDCDirectoryRecord::Init(const cJSON* object) {
  Release();
  CQVDCDirectoryRecord r;
  // Keys joined directly by && are required, and the first one that cannot be read ends the chain.
  // The comma expressions ending in `true` make "vbak", "vlab" and "4k" optional.
  const bool read =
      VCfgInt(object, "i", r.id) && VCfgText(object, "n", r.name) &&
      VCfgText(object, "p", r.pinyin) && VCfgText(object, "h", r.alias) &&
      VCfgInt(object, "l", r.level) && VCfgInt(object, "x", r.centerX) &&
      VCfgInt(object, "y", r.centerY) && VCfgInt(object, "v", r.version) &&
      (VCfgInt(object, "vbak", r.versionBak), VCfgInt(object, "vlab", r.versionLab), true) &&
      VCfgInt(object, "s", r.mapSize) && VCfgInt(object, "bl", r.bound.left) &&
      VCfgInt(object, "bt", r.bound.top) && VCfgInt(object, "br", r.bound.right) &&
      VCfgInt(object, "bb", r.bound.bottom) && VCfgInt(object, "its", r.its) &&
      VCfgInt(object, "dom", r.dom) && (VCfgInt(object, "4k", r.fourK), true) &&
      VCfgInt(object, "cl", r.cityClass);
  if (!read) return 0;
  VCfgInt(object, "frc", r.frc);
  // A "gs" of 0 or below counts as no package: the flag stays unset and "gv" is not read.
  if (VCfgInt(object, "gs", r.gSize) && r.gSize > 0) {
    r.hasGPackage = 1;
    VCfgInt(object, "gv", r.gVersion);
  }
  if (const cJSON* list = VCfgMember(object, "c", cJSON_Array)) {
    for (const cJSON* item = list->child; item != nullptr; item = item->next) {
      auto child = std::make_unique<CQVDCDirectoryRecord>();
      // A child that fails to parse is dropped with its whole subtree; its siblings and this
      // record are kept.
      if (child->Init(item)) r.children.push_back(std::move(child));
    }
  }
  *this = std::move(r);
  return 1;
}

// Depth-first search, parent before children. It and GetAt call each other: GetAt tests its own
// record with the comparison that suits the key type, and this passes the key down.
template <class Key>
CQVDCDirectoryRecord* CQVDCDirectoryRecord::FirstAt(const Key& key, bool here) {
  if (here) return this;
  for (const auto& child : children) {
    if (CQVDCDirectoryRecord* found = child->GetAt(key)) return found;
  }
  return nullptr;
}

CQVDCDirectoryRecord* CQVDCDirectoryRecord::GetAt(int cityId) {
  return FirstAt(cityId, id == cityId);
}

CQVDCDirectoryRecord* CQVDCDirectoryRecord::GetAt(const CVString& text) {
  return FirstAt(text, pinyin == text);
}

bool CQVDCDirectoryRecord::Matches(const CVString& text) const {
  const unsigned short* units = text;
  if (units == nullptr) return false;
  // Name and alias match anywhere, pinyin only from its start: "bei" matches the pinyin "beijing",
  // "jing" does not.
  return name.Find(units) >= 0 || alias.Find(units) >= 0 || pinyin.Left(text.GetLength()) == text;
}

// Answers 1 even when nothing matched, so look at `out`. The copy added carries its children, and
// stopping there keeps a matching child from being listed a second time.
int CQVDCDirectoryRecord::Find(const CVString& text, CVArray<CQVDCDirectoryRecord>& out) const {
  if (Matches(text)) {
    out.Add(*this);
    return 1;
  }
  for (const auto& child : children) child->Find(text, out);
  return 1;
}

int CQVDCDirectoryRecord::Select(int wantedClass, const CVRect& rect,
                                 CVArray<CQVDCDirectoryRecord*>& out) {
  // The walk ends at a record of the wanted class whether or not it overlaps. Records of other
  // classes are passed through without testing their bounds, so a parent's rectangle never hides a
  // child.
  if (cityClass == wantedClass) {
    if (VCfgOverlaps(bound, rect)) out.Add(this);
    return 1;
  }
  for (const auto& child : children) child->Select(wantedClass, rect, out);
  return 1;
}

int CQVDCDirectoryRecord::Query(int kind, int level, const CVRect* rect,
                                CVArray<CQVDCDirectoryRecord*>& out) {
  std::optional<int> wanted;
  if (!WantedClass(kind, level, rect, wanted)) return 0;
  if (wanted) Select(*wanted, *rect, out);
  // Tests the whole of `out`, so entries left from an earlier query would also give 1; pass an
  // empty array.
  return out.GetSize() > 0 ? 1 : 0;
}

// Flattens the tree to its leaves: a record that has children is not added itself, only the leaves
// below it.
int CQVDCDirectoryRecord::Port(CVArray<CQVDCDirectoryRecord>* out) const {
  if (out == nullptr) return 0;
  if (children.empty()) {
    out->Add(*this);
    return 1;
  }
  for (const auto& child : children) child->Port(out);
  return 1;
}

int CQVDCDirectorySearchRecord::Init(const cJSON* object) {
  // Both numbers are read into locals first, so a failure leaves the record as it was. The version
  // is not set here but by the loader.
  int cityId = 0, size = 0;
  if (!VCfgInt(object, "i", cityId) || !VCfgInt(object, "s", size)) return 0;
  id = cityId;
  searchSize = size;
  return 1;
}

CQVDCDirectorySearchRecord* CQVDCDirectorySearchRecord::GetAt(int cityId) {
  return id == cityId ? this : nullptr;
}

int QVDCLoadCityFile(const CVString& path, int& fver, int& dver,
                     CVArray<CQVDCDirectoryRecord>& records) {
  return VCfgLoadList(path, false, "cities", kCityFileMinFver, kCityFileMaxFver, fver, dver,
                      [&](const cJSON* item) {
                        CQVDCDirectoryRecord record;
                        // An item that fails to parse is skipped and the rest of the list still
                        // loads.
                        if (record.Init(item)) records.Add(std::move(record));
                      });
}

int QVDCUpdateCityFile(const CVString& path, const std::function<void()>& reload) {
  return VCfgUpdate(
      path, false,
      [](const cJSON* root) { return VCfgCheckFver(root, kCityFileMinFver, kCityFileMaxFver); },
      reload);
}

CQVDCDirectory::CQVDCDirectory() {
  lock.Create(nullptr, 1, lock_ranks::kDirectory);
  CQVMTAutoLock guard(&lock);
  // Sizes the table while it is still empty, before InitS fills it.
  searchRecords.InitHashTable(400);
}

CQVDCDirectory::~CQVDCDirectory() {
  Release();
  ReleaseS();
}

int CQVDCDirectory::Init(const CVString& configDirectory) {
  CQVMTAutoLock guard(&lock);
  // Stored before loading, so the folder is known to Update and InitS even when this load fails.
  directory = configDirectory;
  Release();
  return QVDCLoadCityFile(directory + "DVDirectory.cfg", fver, dver, records);
}

int CQVDCDirectory::InitS() {
  CQVMTAutoLock guard(&lock);
  ReleaseS();
  return VCfgLoadList(directory + "DVSDirectory.cfg", true, "cities", kSearchFileFver,
                      kSearchFileFver, fverS, dverS, [&](const cJSON* item) {
                        CQVDCDirectorySearchRecord record;
                        if (!record.Init(item)) return;
                        // Reads the member that VCfgLoadList fills by reference, so the loader has
                        // to set it before it hands over the first item.
                        record.dver = dverS;
                        searchRecords.SetAt(record.id, record);
                      });
}

void CQVDCDirectory::Release() {
  CQVMTAutoLock guard(&lock);
  // Init comes through here too, so a reload changes the count just as a plain release does.
  ++generation;
  fver = 0;
  dver = 0;
  records.RemoveAll();
  // Earlier find results were copied from the records now dropped, so the remembered text must go
  // with them.
  lastFindText.Empty();
}

void CQVDCDirectory::ReleaseS() {
  CQVMTAutoLock guard(&lock);
  fverS = 0;
  dverS = 0;
  searchRecords.RemoveAll();
}

// Searches the top-level records in file order. The result points into `records`, so it must not
// be used after a Release or reload.
template <class Key>
CQVDCDirectoryRecord* CQVDCDirectory::FirstAt(const Key& key) {
  CQVMTAutoLock guard(&lock);
  for (int i = 0; i < records.GetSize(); ++i) {
    if (CQVDCDirectoryRecord* found = records[i].GetAt(key)) return found;
  }
  return nullptr;
}

int CQVDCDirectory::GetMission(CQVDBMission& mission) {
  // Passes the loaded data version, which is 0 after a release or before the first load.
  return VCfgMission(mission, QVDB_MISSION_DIRECTORY, "DVDirectory", dver,
                     &CQVDBUrl::GetFileCityIdx);
}

int CQVDCDirectory::GetMissionS(CQVDBMission& mission) {
  return VCfgMission(mission, QVDB_MISSION_SEARCH_DIRECTORY, "DVSDirectory", dverS,
                     &CQVDBUrl::GetFileCityIdxS);
}

CQVDCDirectoryRecord* CQVDCDirectory::GetAt(int cityId) { return FirstAt(cityId); }

CQVDCDirectoryRecord* CQVDCDirectory::GetAt(const CVString& text) { return FirstAt(text); }

CQVDCDirectorySearchRecord* CQVDCDirectory::GetAtS(int cityId) {
  CQVMTAutoLock guard(&lock);
  return searchRecords.Find(cityId);
}

CVArray<CQVDCDirectoryRecord>* CQVDCDirectory::Find(const CVString& text) {
  // A record that matches is appended whole; one that does not passes the
  // search on to its children.
  return VCfgFind(text, records, lastFindText, findResult,
                  [&](const CQVDCDirectoryRecord& record, const CVString& lower) {
                    record.Find(lower, findResult);
                    return false;
                  });
}

// Takes no lock. The callers below hold it from the query until they have finished reading the
// pointers, which aim into `records`.
int CQVDCDirectory::Query(int kind, int level, const CVRect* rect,
                          CVArray<CQVDCDirectoryRecord*>& out) {
  std::optional<int> wanted;
  if (!WantedClass(kind, level, rect, wanted)) return 0;
  if (wanted) {
    for (int i = 0; i < records.GetSize(); ++i) records[i].Select(*wanted, *rect, out);
  }
  return out.GetSize() > 0 ? 1 : 0;
}

int CQVDCDirectory::IsHasMap(int level, const CVRect* rect) {
  CQVMTAutoLock guard(&lock);
  CVArray<CQVDCDirectoryRecord*> found;
  return Query(kQVDCKindMap, level, rect, found);
}

int CQVDCDirectory::GetCityIDList(int level, const CVRect* rect, CVArray<int>& ids) {
  CQVMTAutoLock guard(&lock);
  CVArray<CQVDCDirectoryRecord*> found;
  if (!Query(kQVDCKindMap, level, rect, found)) return 0;
  // Ids are appended to what the array holds. Up to level 10 they belong to nationwide records,
  // from level 11 to cities.
  for (int i = 0; i < found.GetSize(); ++i) ids.Add(found[i]->id);
  return 1;
}

int CQVDCDirectory::IsHasITS(int level, const CVRect* rect) {
  CQVMTAutoLock guard(&lock);
  CVArray<CQVDCDirectoryRecord*> found;
  Query(kQVDCKindTraffic, level, rect, found);
  for (int i = 0; i < found.GetSize(); ++i) {
    // Only the lowest bit counts: an `its` of 3 answers yes, an `its` of 2 does not. A refused
    // view leaves `found` empty and ends in 0.
    if (found[i]->its & 1) return 1;
  }
  return 0;
}

int CQVDCDirectory::IsHasDOM(int level, const CVRect* rect) {
  CQVMTAutoLock guard(&lock);
  CVArray<CQVDCDirectoryRecord*> found;
  Query(kQVDCKindSatellite, level, rect, found);
  for (int i = 0; i < found.GetSize(); ++i) {
    if (found[i]->dom != 0) return 1;
  }
  return 0;
}

int CQVDCDirectory::Update() {
  CQVMTAutoLock guard(&lock);
  // Init takes its argument by reference and assigns it to `directory`; the copy keeps the two
  // from being the same object.
  const CVString root = directory;
  return QVDCUpdateCityFile(directory + "DVDirectory.cfg", [&] { Init(root); });
}

int CQVDCDirectory::UpdateS() {
  CQVMTAutoLock guard(&lock);
  return VCfgUpdate(
      directory + "DVSDirectory.cfg", true,
      [](const cJSON* root) {
        // This local hides the member of the same name, so checking a new file leaves the loaded
        // version alone. The value is dropped; what matters is that "dver" can be read.
        int dverS = 0;
        if (VCfgCheckFver(root, kSearchFileFver, kSearchFileFver) != VCfgVerdict::kAccept)
          return VCfgVerdict::kReject;
        return VCfgInt(root, "dver", dverS) ? VCfgVerdict::kAccept : VCfgVerdict::kReject;
      },
      [&] { InitS(); });
}

}  // namespace _korva_vi
