// CQVDEIDRFrame: the reader of offline indoor packages. It keeps one package
// open at a time (its ".dat", ".des" and ".idx" files), lists the package's
// grid keys for a rectangle, walks the ".dat" index down to a building's
// floor through an index cache, decodes tiles and building descriptions and
// lists the buildings of a grid cell. Every tile served adds its stored size
// to the "flaxsave" counter of the system configuration.
//
// Every count, offset and size comes from a file and is checked against the
// file before it is used: offsets are summed in 64 bits and must lie within
// the file, tiles are capped at 16 MiB, the ".idx" text at 16 MiB. A check
// that fails answers none, like a missing file. The reader only reads.
//
// Threads: none of its own and no lock; its owner calls it under the package
// lock. The reader uses scratch memory of its own, never the shared buffer
// handed to Init (description lookups come from the main thread while the
// data thread uses that buffer). The counter goes through the system
// configuration, which locks its own store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/CVFile.h"
#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRIdxObj.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRInfo.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;

// Largest tile (inflated) the reader accepts.
constexpr std::uint32_t kQVDEIDRMaxTileSize = 16u << 20;
// Largest ".idx" file the reader accepts.
constexpr std::uint32_t kQVDEIDRMaxIndexFile = 16u << 20;
// Bytes of a tile record read at once before falling back to exact reads.
constexpr std::uint32_t kQVDEIDRTileReadAhead = 262144;

// Splits `text` at every `separator` into NUL-terminated parts, skipping
// empty ones; no part holds a separator.
void _SplitString(const char* text, char separator, std::vector<std::string>& out);

class CQVDEIDRFrame {
 public:
  CQVDEIDRFrame() = default;
  ~CQVDEIDRFrame() { Release(); }
  CQVDEIDRFrame(const CQVDEIDRFrame&) = delete;
  CQVDEIDRFrame& operator=(const CQVDEIDRFrame&) = delete;

  // 0 for a null buffer, a negative limit or an empty directory. Otherwise
  // releases, keeps the directory (creating it when missing), sizes the
  // index cache, reads "flaxsave" from the system configuration (0 when it
  // has no store) and keeps `cfg` (not owned); 1.
  int Init(const CVString& dir, int cacheLimit, CQVDBBuffer* buffer, CQVDEDataCfg* cfg);
  // Closes the package and empties the index cache.
  void Release();

  // Opens the package `name` (directory + name + ".idx", ".des", ".dat"),
  // or answers whether the open one is usable when it is the same name.
  int LoadStorage(const CVString& name);
  // Reads the ".idx" file into the description index and opens the ".des"
  // file; 0 when either cannot be opened.
  int LoadDesIndex(const CVString& name);

  // 1 when `rect` gives exactly one grid key at `level` and that key's
  // parcel entry is neither 0 nor 0xFFFFFFFF.
  int IsExisted(const CVString& name, std::uint16_t level, const CVRect* rect, int* unused,
                int unused2);
  // The tile of the key's building and floor on the first grid key of the
  // key's rectangle at its requested level.
  std::unique_ptr<CQVDBEntiy> Query(const CVString& name, const CQVDBID* key);
  // The description of the key's building.
  std::unique_ptr<CQVDEBaseIDRDes> QueryDes(const CVString& name, const CQVDBID* key);
  // The buildings of every grid key of the key's rectangle.
  std::unique_ptr<CQVDBMap> QueryIDList(const CVString& name, const CQVDBID* key);

  // The grid keys of `rect` in the open package; 0 when there are none.
  int LoadIDTab(std::uint16_t level, const CVRect* rect, CVArray<CQVDBID>& out);

  // The index object of a key (kind, package layer in levelIndex, block
  // numbers, the building id for a floors unit), from the cache or the file.
  std::shared_ptr<CQVDEIDRIdxBlockSet> GetBlockSet(const CQVDBID* key);
  std::shared_ptr<CQVDEIDRIdxBlock> GetBlock(const CQVDBID* key);
  std::shared_ptr<CQVDEIDRIdxParcel> GetParcel(const CQVDBID* key);
  std::shared_ptr<CQVDEIDRIdxIndoorUnit> GetIndoorUnit(const CQVDBID* key);
  std::shared_ptr<CQVDEIDRIdxFloorsUnit> GetFloorsUnit(const CQVDBID* key);

  // The tile of the key's floor, or an empty entity (state 1) for a floor
  // whose offset is 0; null on any failure.
  std::unique_ptr<CQVDBEntiy> LoadEntiy(const CQVDBID* key, const CQVDEIDRIdxFloorsUnit* floors);

  const CVString& GetCurrentName() const { return m_name; }
  std::uint32_t GetServedBytes() const { return m_served; }

 private:
  struct DesSpan {
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };

  // Whether [offset, offset + length) lies within the ".dat" file.
  bool InDat(std::uint64_t offset, std::uint64_t length) const;
  // Reads exactly `length` bytes at `offset` of `file` into m_scratch.
  bool ReadAt(CVFile& file, std::uint64_t offset, std::uint32_t length);
  bool LoadLayers();
  bool LayerOk(const CQVDBID* key) const;
  template <class Table>
  std::shared_ptr<Table> LoadTable(const CQVDBID& cacheKey, const std::uint32_t* entry,
                                   int divisionPair);
  template <class Unit>
  std::shared_ptr<Unit> LoadUnit(const CQVDBID& cacheKey, std::uint32_t offset);
  template <class T>
  std::shared_ptr<T> Cached(const CQVDBID& cacheKey);
  // The tile of the key's floor in `floors`; no check of the key's layer.
  std::unique_ptr<CQVDBEntiy> ReadEntity(const CQVDBID& key, const CQVDEIDRIdxFloorsUnit& floors);
  void AddServed(std::uint32_t bytes);

  CVString m_name;
  CQVDEIDRInfo m_info;
  std::vector<CQVDEIDRLayer> m_layers;
  CVString m_dir;
  CVFile m_dat;
  CVFile m_des;
  std::uint64_t m_datLength = 0;
  std::uint64_t m_desLength = 0;
  CQVDBBuffer* m_buffer = nullptr;  // kept for the owner; never used here
  CQVDEIDRCache m_cache;
  std::uint32_t m_served = 0;  // wraps as it is stored
  VStringKeyMap<DesSpan> m_desIndex{10};
  CQVDEDataCfg* m_cfg = nullptr;
  // Scratch of the reader's own; a read fills its first bytes.
  std::vector<char> m_scratch;
};

}  // namespace _korva_vi
