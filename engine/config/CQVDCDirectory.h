// The city directory: which cities exist, where they lie, how large their
// offline packages are and which data kinds each offers, from
// "DVDirectory.cfg" (a tree of a nationwide record, grouping records and city
// records, string values in code page 0 on disk), and the size of each city's
// offline search package from "DVSDirectory.cfg" (UTF-8 on disk).
//
// Threads: any. Every call except Find, Query, GetMission and GetMissionS
// takes `lock` (recursive). Users that call Query or GetAt directly, or read
// the records those hand out, hold `lock` themselves for as long as they use
// them: pointers into the records stay valid only until the next Init,
// Release, Update or the directory's end. Find is for one caller at a time
// (the offline city manager serialises its commands).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {

class CQVDBMission;

// Data kinds a view asks the directory about (Query).
enum : int {
  kQVDCKindMap = 1,
  kQVDCKindTraffic = 16,
  kQVDCKindSatellite = 256,
  kQVDCKindMapAlt = 0x100000,
};

// Record classes ("cl"): the nationwide record and city records; every other
// value groups its children.
enum : int { kQVDCClassNation = 0, kQVDCClassCity = 2 };

// One city or group of the directory; copies are deep (children included).
class CQVDCDirectoryRecord {
 public:
  CQVDCDirectoryRecord() = default;
  CQVDCDirectoryRecord(const CQVDCDirectoryRecord& other) { *this = other; }
  CQVDCDirectoryRecord& operator=(const CQVDCDirectoryRecord& other);
  CQVDCDirectoryRecord(CQVDCDirectoryRecord&&) noexcept = default;
  CQVDCDirectoryRecord& operator=(CQVDCDirectoryRecord&&) noexcept = default;
  ~CQVDCDirectoryRecord() = default;

  // Reads one record object; 0 (and the record left empty) when a required
  // member is missing or mistyped. Children that do not read are left out.
  int Init(const cJSON* object);
  // Back to the defaults; children are destroyed.
  void Release();
  // This record or the first descendant (depth first) with the id, or null.
  CQVDCDirectoryRecord* GetAt(int cityId);
  // ... whose pinyin equals `text` exactly.
  CQVDCDirectoryRecord* GetAt(const CVString& text);
  // Appends a deep copy of this record when its name or alias contains
  // `text` or its pinyin begins with it (exact comparisons); otherwise
  // searches the children. Returns 1.
  int Find(const CVString& text, CVArray<CQVDCDirectoryRecord>& out) const;
  // Appends the records of this subtree that a view of `kind` at `level`
  // needs (see CQVDCDirectory::Query); 1 when `out` is not empty afterwards.
  int Query(int kind, int level, const CVRect* rect, CVArray<CQVDCDirectoryRecord*>& out);
  // Appends a copy of every leaf below this record (the record itself when it
  // has no children), depth first; 0 for a null array.
  int Port(CVArray<CQVDCDirectoryRecord>* out) const;

  int id = 0;
  CVString name;
  CVString pinyin;  // lower case
  CVString alias;
  int level = 0;
  int centerX = 0;
  int centerY = 0;
  int version = 0;
  int versionBak = 0;
  int versionLab = 0;
  int mapSize = -1;
  CVRect bound;  // top above bottom
  int its = 0;   // bit 0: real-time traffic
  int dom = 0;   // non-zero: satellite imagery
  int fourK = 0;
  int cityClass = -1;
  int frc = 0;
  int hasGPackage = 0;
  int gVersion = 0;
  int gSize = 0;
  // Each child is owned by its parent; file order.
  std::vector<std::unique_ptr<CQVDCDirectoryRecord>> children;

 private:
  friend class CQVDCDirectory;
  // This record when `here`, else the first descendant GetAt finds.
  template <class Key>
  CQVDCDirectoryRecord* FirstAt(const Key& key, bool here);
  int Select(int wantedClass, const CVRect& rect, CVArray<CQVDCDirectoryRecord*>& out);
  bool Matches(const CVString& text) const;
};

// One city of the search directory (plain copies).
class CQVDCDirectorySearchRecord {
 public:
  // Reads "i" and "s" (both required numbers); 0 when either is missing.
  int Init(const cJSON* object);
  // This record when the id matches, else null.
  CQVDCDirectorySearchRecord* GetAt(int cityId);

  int id = 0;
  int dver = 0;  // of the search directory the record came from
  int searchSize = -1;
};

// Loads an array of directory records: the root object's "fver" (stored even
// when out of range) must lie in [1, 3000], "dver" must be a number and
// "cities" an array; each element that reads is appended. Shared by the city
// directory and the hot cities, whose files have one layout. The caller has
// emptied `records`.
int QVDCLoadCityFile(const CVString& path, int& fver, int& dver,
                     CVArray<CQVDCDirectoryRecord>& records);
// Installs path + "_svc" over `path` when its "fver" lies in [1, 3000], then
// runs `reload`.
int QVDCUpdateCityFile(const CVString& path, const std::function<void()>& reload);

class CQVDCDirectory {
 public:
  CQVDCDirectory();
  ~CQVDCDirectory();
  CQVDCDirectory(const CQVDCDirectory&) = delete;
  CQVDCDirectory& operator=(const CQVDCDirectory&) = delete;

  // Stores `configDirectory` (ending in a separator) and loads DVDirectory.
  int Init(const CVString& configDirectory);
  // Loads DVSDirectory from the same directory.
  int InitS();
  void Release();
  void ReleaseS();
  // Type 2 "DVDirectory" / type 47 "DVSDirectory" with the URL for the
  // stored data version; always 1. No lock.
  int GetMission(CQVDBMission& mission);
  int GetMissionS(CQVDBMission& mission);
  // First record with the id (or whose pinyin equals the text), depth first.
  CQVDCDirectoryRecord* GetAt(int cityId);
  CQVDCDirectoryRecord* GetAt(const CVString& text);
  CQVDCDirectorySearchRecord* GetAtS(int cityId);
  // Records matching `text` (lower-cased; every record for an empty text);
  // a text equal to the last one answers the previous result. Never null.
  CVArray<CQVDCDirectoryRecord>* Find(const CVString& text);
  // Appends the records a view needs: kind 1 and 0x100000 want the
  // nationwide record up to level 10 and city records above it, kind 16 the
  // same around level 9, kind 256 around level 13; levels outside 3-22 (kind
  // 1), 6-22 (kind 16) or 3-20 (kinds 256 and 0x100000) give 0. A record of
  // the wanted class is taken when its bound overlaps `rect` strictly (edges
  // that only touch do not count) and its children are not visited; other
  // records pass the search to their children. 1 when `out` (not emptied
  // first) is not empty afterwards. Takes no lock.
  int Query(int kind, int level, const CVRect* rect, CVArray<CQVDCDirectoryRecord*>& out);
  int IsHasMap(int level, const CVRect* rect);
  int GetCityIDList(int level, const CVRect* rect, CVArray<int>& ids);
  int IsHasITS(int level, const CVRect* rect);
  int IsHasDOM(int level, const CVRect* rect);
  // Install a downloaded DVDirectory / DVSDirectory and load it.
  int Update();
  int UpdateS();

  // Immutable after construction.
  CVMutex lock;

  // Guarded by lock.
  // Raised whenever the records are dropped or loaded, so that a user of
  // them can tell they may have changed.
  unsigned generation = 0;
  int fver = 0;
  int dver = 0;
  CVString directory;
  CVArray<CQVDCDirectoryRecord> records;
  int fverS = 0;
  int dverS = 0;
  VScalarKeyMap<int, CQVDCDirectorySearchRecord> searchRecords;  // 400 buckets

  // Used by Find alone.
  CVString lastFindText;
  CVArray<CQVDCDirectoryRecord> findResult;

 private:
  template <class Key>
  CQVDCDirectoryRecord* FirstAt(const Key& key);
};

}  // namespace _korva_vi
