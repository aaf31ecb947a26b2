/*
 * Reads one offline indoor package at a time: ".idx" and ".des" hold the descriptions, ".dat" the
 * tiles behind a tree of offset tables. Each query first has LoadStorage open the named package,
 * then LoadIDTab turns a level and rectangle into block keys, and the getters walk from block set
 * to block, parcel, indoor unit and floors unit, whose entry leads to the tile. Tables and units
 * are cached, tiles are not. The methods share the open files and m_scratch without taking a lock,
 * so calls must not overlap.
 */
#include "engine/traffic_indoor/indoor/CQVDEIDRFrame.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "engine/config/CVSysConfig.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/indoor/CQVIDRID.h"
#include "engine/data/le_fields.h"

namespace _korva_vi {

using _korva_framework::CVComServer;
using _korva_framework::IVSysConfigFactory;
using _korva_framework::IVSysConfigInterface;

namespace {

// ReadEntity takes a value from byte 4, the tile size from byte 32 and the stored size from byte
// 36, so the last field ends at 40.
constexpr unsigned kTileHeadLength = 40;
// Largest description record the reader accepts.
constexpr std::int64_t kMaxDescriptionRecord = 16 << 20;
// Init reads the running total of tile bytes under this key and AddServed writes it back.
const char kServedKey[] = "flaxsave";

// Runs `use` on the system configuration component, registered and made
// through the component registry; false when it cannot be made.
template <class Use>
bool WithSysConfig(Use use) {
  CVComServer::ComRegist(_korva_framework::kSysConfigName, IVSysConfigFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(_korva_framework::kSysConfigName,
                                     _korva_framework::kSysConfigId,
                                     &out) != _korva_framework::V_S_OK ||
      out == nullptr) {
    return false;
  }
  auto* config = static_cast<IVSysConfigInterface*>(out);
  use(*config);
  // Gives back the reference made above, so `use` must not keep the component.
  config->Release();
  return true;
}

// A key naming one index object: its kind, the package layer and the block
// numbers leading to it.
CQVDBID IndexKey(std::uint32_t kind, const CQVDBID& from, int blocks) {
  // Blocks below the wanted depth keep their defaults, so tiles under one parent share its cache
  // entry. With `blocks` 2, block1 and block2 are copied, while block3 and block4 are not.
  CQVDBID key;
  key.Init();
  key.kind = kind;
  key.levelIndex = from.levelIndex;
  if (blocks >= 1) key.block1 = from.block1;
  if (blocks >= 2) key.block2 = from.block2;
  if (blocks >= 3) key.block3 = from.block3;
  if (blocks >= 4) key.block4 = from.block4;
  return key;
}

// An offset of 0 passes this test. ReadEntity takes it for an empty tile, while LoadUnit and
// IsExisted handle 0 themselves.
bool Usable(const std::uint32_t* entry) { return entry != nullptr && *entry != kQVDEIDRNone; }

}  // namespace

void _SplitString(const char* text, char separator, std::vector<std::string>& out) {
  if (text == nullptr) return;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == separator || *p == '\0') {
      // Empty pieces are dropped: "a", two separators and "b" give two pieces, not three. The text
      // after the last separator is added when the terminating zero is met.
      if (p > start) out.emplace_back(start, static_cast<std::size_t>(p - start));
      if (*p == '\0') return;
      start = p + 1;
    }
  }
}

int CQVDEIDRFrame::Init(const CVString& dir, int cacheLimit, CQVDBBuffer* buffer,
                        CQVDEDataCfg* cfg) {
  if (buffer == nullptr || cacheLimit < 0 || dir.IsEmpty()) return 0;
  // Closes the previous package and forgets its name, so the first query after Init loads from the
  // new folder.
  Release();
  m_dir = dir;
  if (!CVFile::IsDirectoryExist(m_dir)) CVFile::CreateDirectory(m_dir);
  m_buffer = buffer;
  m_cache.Init(cacheLimit);
  // Stays 0 when the component cannot be made or does not have the key.
  m_served = 0;
  WithSysConfig([this](IVSysConfigInterface& config) {
    unsigned int value = 0;
    if (config.GetKey(kServedKey, value)) m_served = value;
  });
  m_cfg = cfg;
  return 1;
}

void CQVDEIDRFrame::Release() {
  // An empty name makes the next LoadStorage open its package afresh, as the callers refuse empty
  // names.
  m_name.Empty();
  m_dat.Close();
  m_des.Close();
  m_datLength = m_desLength = 0;
  m_desIndex.RemoveAll();
  m_cache.Release();
  m_info.Release();
  m_layers.clear();
  // The read-ahead room stays; a large tile's does not.
  if (m_scratch.size() > kQVDEIDRTileReadAhead) {
    m_scratch.clear();
    m_scratch.shrink_to_fit();
  }
}

bool CQVDEIDRFrame::InDat(std::uint64_t offset, std::uint64_t length) const {
  // Subtracting after the first test cannot wrap, whereas offset + length could. With 100 bytes,
  // offset 90 and length 20 fail, since only 10 are left.
  return offset <= m_datLength && length <= m_datLength - offset;
}

bool CQVDEIDRFrame::ReadAt(CVFile& file, std::uint64_t offset, std::uint32_t length) {
  // The file layer seeks with a signed 32-bit offset.
  if (offset > static_cast<std::uint64_t>(INT_MAX)) return false;
  if (file.Seek(static_cast<int>(offset), VFILE_SEEK_BEGIN) != offset) return false;
  // The buffer only grows here, and each read starts at its beginning. Whatever a caller needs
  // from one read has to be decoded before the next.
  if (m_scratch.size() < length) m_scratch.resize(length);
  return length == 0 || file.Read(m_scratch.data(), length) == length;
}

int CQVDEIDRFrame::LoadDesIndex(const CVString& name) {
  m_desIndex.RemoveAll();
  m_des.Close();
  CVFile idx;
  if (!idx.Open(m_dir + name + ".idx", VFILE_MODE_READ)) return 0;
  const std::uint32_t length = idx.GetLength();
  // Checked before the text is allocated, so the file's length cannot ask for more memory than the
  // limit.
  if (length > kQVDEIDRMaxIndexFile) return 0;
  std::string text(length, '\0');
  if (length > 0 && idx.Read(text.data(), length) != length) return 0;
  idx.Close();

  std::vector<std::string> lines;
  _SplitString(text.c_str(), '\n', lines);
  for (const std::string& line : lines) {
    std::vector<std::string> fields;
    _SplitString(line.c_str(), '\t', fields);
    // A line holds name, start and end, separated by tabs. A line with an empty field comes out of
    // the split with fewer than three and is skipped.
    if (fields.size() != 3) continue;
    const long start = std::atol(fields[1].c_str());
    const long end = std::atol(fields[2].c_str());
    if (start < 0 || end <= start) continue;
    // The end is exclusive: start 100 and end 250 give offset 100 and length 150. If a name occurs
    // twice, the later line replaces the earlier.
    m_desIndex[CVString(fields[0].c_str())] = DesSpan{start, end - start};
  }
  if (!m_des.Open(m_dir + name + ".des", VFILE_MODE_READ)) return 0;
  m_desLength = m_des.GetLength();
  return 1;
}

int CQVDEIDRFrame::LoadStorage(const CVString& name) {
  // The package already open is reused without reading anything. A failed load ends in Release,
  // which empties m_name, so a later call with that name tries again.
  if (name == m_name) return m_dat.IsOpened() && m_des.IsOpened() ? 1 : 0;
  Release();
  m_name = name;
  // The order of the steps below matters: m_datLength must be set before LoadLayers, whose InDat
  // checks use it, and m_info must be read first because it holds the layers' offsets.
  const CVString dat = m_dir + name + ".dat";
  // Opened for update like the package's other users, or for reading when
  // the package lies on read-only storage: the reader never writes.
  const bool ok =
      LoadDesIndex(name) &&
      (m_dat.Open(dat, VFILE_MODE_UPDATE) || m_dat.Open(dat, VFILE_MODE_READ)) &&
      (m_datLength = m_dat.GetLength(), true) && ReadAt(m_dat, 0, CQVDEIDRInfo::GetLength()) &&
      m_info.Read(m_scratch.data(), CQVDEIDRInfo::GetLength()) == CQVDEIDRInfo::GetLength() &&
      m_info.m_layers.size() == m_info.m_layerCount && LoadLayers();
  if (!ok) {
    Release();
    return 0;
  }
  return 1;
}

bool CQVDEIDRFrame::LoadLayers() {
  m_layers.assign(m_info.m_layers.size(), CQVDEIDRLayer());
  for (std::size_t i = 0; i < m_layers.size(); ++i) {
    CQVDEIDRLayer& layer = m_layers[i];
    const std::uint32_t head = m_info.m_layers[i].m_offset;
    if (!InDat(head, CQVDEIDRLayer::GetHeadLength()) ||
        !ReadAt(m_dat, head, CQVDEIDRLayer::GetHeadLength()) ||
        layer.ReadHead(m_scratch.data(), CQVDEIDRLayer::GetHeadLength()) == 0) {
      return false;
    }
    // The head just read gives the table's place and size, and it is decoded before the next read
    // overwrites m_scratch.
    const unsigned table = layer.GetDataLength();
    // A layer without a table keeps its slot, so layer indexes still match those of m_info.
    if (table == 0) continue;
    if (!InDat(layer.m_tableOffset, table) || !ReadAt(m_dat, layer.m_tableOffset, table) ||
        layer.ReadData(m_scratch.data(), table) != table) {
      return false;
    }
  }
  return true;
}

int CQVDEIDRFrame::LoadIDTab(std::uint16_t level, const CVRect* rect, CVArray<CQVDBID>& out) {
  if (rect == nullptr || rect->IsRectEmpty() || m_layers.empty()) return 0;
  std::uint16_t index = 0, start = 0, dataLevel = 0;
  if (!m_info.GetLayer(level, index, start, dataLevel) || index >= m_layers.size()) return 0;
  const std::int32_t* a = m_info.m_area;  // left, bottom, right, top
  // The second and fourth values trade places, because the rectangle is built as left, top, right,
  // bottom: 0, 10, 20, 30 becomes (0, 30, 20, 10).
  CVRect area(a[0], a[3], a[2], a[1]);
  if (area.IsRectEmpty()) return 0;
  CVRect query = *rect;
  // Four pairs of divisions, one for each level of the tree. LoadTable uses pairs 1 to 3 for the
  // tables below the layer's own.
  const signed char* d = m_layers[index].m_divisions;
  return CQVIDRID_GetID(level, &query, index, start, dataLevel, level, &area, d[0], d[1], d[2],
                        d[3], d[4], d[5], d[6], d[7], out);
}

bool CQVDEIDRFrame::LayerOk(const CQVDBID* key) const {
  // The getters index m_layers with levelIndex after this test. With no package loaded the list is
  // empty, so each key fails.
  return key != nullptr && m_dat.IsOpened() && key->levelIndex < m_layers.size();
}

template <class T>
std::shared_ptr<T> CQVDEIDRFrame::Cached(const CQVDBID& cacheKey) {
  // An object of another type under this key comes back as null and is treated as a miss.
  return std::dynamic_pointer_cast<T>(m_cache.Query(cacheKey));
}

template <class Table>
std::shared_ptr<Table> CQVDEIDRFrame::LoadTable(const CQVDBID& cacheKey, const std::uint32_t* entry,
                                                int divisionPair) {
  if (!Usable(entry)) return nullptr;
  const signed char* d = m_layers[cacheKey.levelIndex].m_divisions;
  auto table = std::make_shared<Table>();
  // Pair 2, for example, takes d[4] and d[5]. The dimensions set the table's length, so they are
  // needed before the read.
  if (!table->Init(d[2 * divisionPair], d[2 * divisionPair + 1], 4)) return nullptr;
  const unsigned length = table->GetLength();
  if (!InDat(*entry, length) || !ReadAt(m_dat, *entry, length) ||
      table->Read(m_scratch.data(), length) != length) {
    return nullptr;
  }
  // Pushed only after the full length was read and decoded, so a failed load leaves nothing in the
  // cache.
  m_cache.Push(cacheKey, table);
  return table;
}

template <class Unit>
std::shared_ptr<Unit> CQVDEIDRFrame::LoadUnit(const CQVDBID& cacheKey, std::uint32_t offset) {
  // Both values mean that there is no unit at this place.
  if (offset == 0 || offset == kQVDEIDRNone) return nullptr;
  auto unit = std::make_shared<Unit>();
  unit->Init(offset);
  const unsigned head = unit->GetHeadLength();
  if (!InDat(offset, head) || !ReadAt(m_dat, offset, head) ||
      unit->ReadHead(m_scratch.data(), head) != head) {
    return nullptr;
  }
  // The head tells how long the body is, hence two reads. The body follows directly after the
  // head.
  const unsigned body = unit->GetBodyLength();
  // Added in 64 bits, so an offset near the 32-bit limit does not wrap before InDat tests it.
  const std::uint64_t at = static_cast<std::uint64_t>(offset) + head;
  if (!InDat(at, body) || !ReadAt(m_dat, at, body) ||
      unit->ReadBody(m_scratch.data(), body) != body) {
    return nullptr;
  }
  m_cache.Push(cacheKey, unit);
  return unit;
}

std::shared_ptr<CQVDEIDRIdxBlockSet> CQVDEIDRFrame::GetBlockSet(const CQVDBID* key) {
  if (!LayerOk(key)) return nullptr;
  const CQVDBID cacheKey = IndexKey(1, *key, 1);
  if (auto hit = Cached<CQVDEIDRIdxBlockSet>(cacheKey)) return hit;
  // The tree's top: the offset comes from the layer table that LoadLayers read, so the chain of
  // getters ends here.
  return LoadTable<CQVDEIDRIdxBlockSet>(cacheKey, m_layers[key->levelIndex].GetAt(key->block1), 1);
}

std::shared_ptr<CQVDEIDRIdxBlock> CQVDEIDRFrame::GetBlock(const CQVDBID* key) {
  if (!LayerOk(key)) return nullptr;
  const CQVDBID cacheKey = IndexKey(2, *key, 2);
  if (auto hit = Cached<CQVDEIDRIdxBlock>(cacheKey)) return hit;
  const CQVDBID parentKey = IndexKey(1, *key, 1);
  // Holding the parent keeps its entry pointer valid even when the cache does not keep the table,
  // as with a limit of 0.
  const auto parent = GetBlockSet(&parentKey);
  if (!parent) return nullptr;
  return LoadTable<CQVDEIDRIdxBlock>(cacheKey, parent->GetAt(key->block2), 2);
}

std::shared_ptr<CQVDEIDRIdxParcel> CQVDEIDRFrame::GetParcel(const CQVDBID* key) {
  if (!LayerOk(key)) return nullptr;
  const CQVDBID cacheKey = IndexKey(3, *key, 3);
  if (auto hit = Cached<CQVDEIDRIdxParcel>(cacheKey)) return hit;
  const CQVDBID parentKey = IndexKey(2, *key, 2);
  const auto parent = GetBlock(&parentKey);
  if (!parent) return nullptr;
  return LoadTable<CQVDEIDRIdxParcel>(cacheKey, parent->GetAt(key->block3), 3);
}

std::shared_ptr<CQVDEIDRIdxIndoorUnit> CQVDEIDRFrame::GetIndoorUnit(const CQVDBID* key) {
  if (!LayerOk(key)) return nullptr;
  const CQVDBID cacheKey = IndexKey(5, *key, 4);
  if (auto hit = Cached<CQVDEIDRIdxIndoorUnit>(cacheKey)) return hit;
  const CQVDBID parentKey = IndexKey(3, *key, 3);
  const auto parent = GetParcel(&parentKey);
  if (!parent) return nullptr;
  const std::uint32_t* entry = parent->GetAt(key->block4);
  if (entry == nullptr) return nullptr;
  return LoadUnit<CQVDEIDRIdxIndoorUnit>(cacheKey, *entry);
}

std::shared_ptr<CQVDEIDRIdxFloorsUnit> CQVDEIDRFrame::GetFloorsUnit(const CQVDBID* key) {
  if (!LayerOk(key) || key->buildingId.IsEmpty()) return nullptr;
  CQVDBID cacheKey = IndexKey(6, *key, 4);
  // Several buildings can share the four block numbers, so the building id has to be part of the
  // key. The parent key below leaves it out, since one indoor unit serves them all.
  cacheKey.buildingId = key->buildingId;
  if (auto hit = Cached<CQVDEIDRIdxFloorsUnit>(cacheKey)) return hit;
  const CQVDBID parentKey = IndexKey(5, *key, 4);
  const auto parent = GetIndoorUnit(&parentKey);
  if (!parent) return nullptr;
  const std::uint32_t* entry = parent->GetAt(key->buildingId);
  if (entry == nullptr) return nullptr;
  return LoadUnit<CQVDEIDRIdxFloorsUnit>(cacheKey, *entry);
}

std::unique_ptr<CQVDBEntiy> CQVDEIDRFrame::LoadEntiy(const CQVDBID* key,
                                                     const CQVDEIDRIdxFloorsUnit* floors) {
  // The floors unit comes from the caller, so the package and layer are tested here; Query skips
  // this because its own lookup has already done so.
  if (key == nullptr || floors == nullptr || !m_dat.IsOpened() ||
      key->levelIndex >= m_info.m_layerCount) {
    return nullptr;
  }
  return ReadEntity(*key, *floors);
}

std::unique_ptr<CQVDBEntiy> CQVDEIDRFrame::ReadEntity(const CQVDBID& key,
                                                      const CQVDEIDRIdxFloorsUnit& floors) {
  const std::uint32_t* entry = floors.GetAt(key.floorId);
  if (!Usable(entry)) return nullptr;
  // Offset 0 marks a tile that is known to be empty: the caller gets an entity with presence 1,
  // not null, and nothing is read.
  if (*entry == 0) {
    auto empty = std::make_unique<CQVDBEntiy>();
    empty->SetID(key);
    empty->presence = 1;
    return empty;
  }
  const std::uint64_t at = *entry;
  if (!InDat(at, kTileHeadLength)) return nullptr;
  // One read usually brings the head and the tile; near the end of the file,
  // or for a longer record, the head and then exactly the stored bytes.
  bool whole = false;
  if (InDat(at, kQVDEIDRTileReadAhead)) {
    if (!ReadAt(m_dat, at, kQVDEIDRTileReadAhead)) return nullptr;
    const std::uint32_t tile = le_fields::U32(m_scratch.data() + 32);
    const std::uint32_t stored = le_fields::U32(m_scratch.data() + 36);
    // A stored size of 0 means the tile lies uncompressed, so its data is as long as the tile
    // itself.
    const std::uint64_t data = stored != 0 ? stored : tile;
    whole = kTileHeadLength + data <= kQVDEIDRTileReadAhead;
  }
  // Without the whole tile in m_scratch the head is read by itself, and its fields are taken below
  // before the data read overwrites them.
  if (!whole && !ReadAt(m_dat, at, kTileHeadLength)) return nullptr;
  const std::int32_t value = le_fields::I32(m_scratch.data() + 4);
  const std::uint32_t tileSize = le_fields::U32(m_scratch.data() + 32);
  const std::uint32_t storedSize = le_fields::U32(m_scratch.data() + 36);
  // Both sizes come from the file and are checked before memory is allocated for them.
  if (tileSize == 0 || tileSize > kQVDEIDRMaxTileSize) return nullptr;
  // Compressed data has to be smaller than its tile: for a tile of 1000 bytes a stored size of 600
  // passes, 1000 is refused, and 0 means 1000 plain bytes.
  if (storedSize != 0 && storedSize >= tileSize) return nullptr;
  const std::uint32_t dataSize = storedSize != 0 ? storedSize : tileSize;
  if (!InDat(at + kTileHeadLength, dataSize)) return nullptr;
  if (!whole && !ReadAt(m_dat, at + kTileHeadLength, dataSize)) return nullptr;
  // After a read-ahead the data starts behind the 40-byte head; after a separate data read it
  // starts at 0.
  const char* stored = m_scratch.data() + (whole ? kTileHeadLength : 0);

  std::unique_ptr<char[]> inflated;
  const char* tile = stored;
  if (storedSize != 0) {
    // Left uninitialised because uncompress has to fill it all: any result other than exactly
    // tileSize bytes is refused before the buffer is used.
    inflated = std::make_unique_for_overwrite<char[]>(tileSize);
    uLongf produced = tileSize;
    if (uncompress(reinterpret_cast<Bytef*>(inflated.get()), &produced,
                   reinterpret_cast<const Bytef*>(stored), storedSize) != Z_OK ||
        produced != tileSize) {
      return nullptr;
    }
    tile = inflated.get();
  }
  auto entity = std::make_unique<CQVDBEntiy>();
  entity->SetID(key);
  if (entity->Read(tile, tileSize, static_cast<unsigned>(value)) != tileSize) return nullptr;
  // Counts the bytes as stored in the package, not the inflated size, and only for tiles that
  // decoded fully. Empty tiles add nothing.
  AddServed(dataSize);
  return entity;
}

void CQVDEIDRFrame::AddServed(std::uint32_t bytes) {
  m_served += bytes;
  // The total is written back after each tile, so a later Init goes on from it.
  const std::uint32_t value = m_served;
  WithSysConfig([value](IVSysConfigInterface& config) {
    config.SetKey(kServedKey, static_cast<unsigned int>(value));
  });
}

std::unique_ptr<CQVDBEntiy> CQVDEIDRFrame::Query(const CVString& name, const CQVDBID* key) {
  if (name.IsEmpty() || key == nullptr || !LoadStorage(name)) return nullptr;
  CVArray<CQVDBID> keys;
  if (!LoadIDTab(key->requestLevel, &key->bound, keys) || keys.GetSize() < 1) return nullptr;
  // Only the first block of the rectangle is used. Its key is the package's own, with the caller's
  // building added for the floors lookup.
  CQVDBID floorsKey = keys[0];
  floorsKey.kind = 6;
  floorsKey.buildingId = key->buildingId;
  const auto floors = GetFloorsUnit(&floorsKey);
  if (!floors) return nullptr;
  // The caller's key numbers rows of the online grid; the package layer the
  // floors unit came from is the grid key's, already checked above.
  return ReadEntity(*key, *floors);
}

std::unique_ptr<CQVDEBaseIDRDes> CQVDEIDRFrame::QueryDes(const CVString& name, const CQVDBID* key) {
  if (name.IsEmpty() || key == nullptr || !LoadStorage(name)) return nullptr;
  DesSpan span;
  if (key->buildingId.IsEmpty() || !m_desIndex.Lookup(key->buildingId, span)) return nullptr;
  // The index is text from a file, so its span is checked against the size limit and the length of
  // ".des" before reading. LoadDesIndex dropped negative starts and empty spans, which keeps the
  // casts to unsigned exact.
  if (span.length > kMaxDescriptionRecord ||
      static_cast<std::uint64_t>(span.offset) + static_cast<std::uint64_t>(span.length) >
          m_desLength) {
    return nullptr;
  }
  const auto length = static_cast<std::uint32_t>(span.length);
  if (!ReadAt(m_des, static_cast<std::uint64_t>(span.offset), length)) return nullptr;
  auto des = std::make_unique<CQVDEBaseIDRDes>();
  // A record has to decode to its last byte; otherwise the building counts as having no
  // description here.
  if (des->Read(m_scratch.data(), length) != length) return nullptr;
  return des;
}

std::unique_ptr<CQVDBMap> CQVDEIDRFrame::QueryIDList(const CVString& name, const CQVDBID* key) {
  if (name.IsEmpty() || key == nullptr || !LoadStorage(name)) return nullptr;
  CVArray<CQVDBID> keys;
  if (!LoadIDTab(key->requestLevel, &key->bound, keys)) return nullptr;
  std::unique_ptr<CQVDBMap> list;
  for (int i = 0; i < keys.GetSize(); ++i) {
    CQVDBID unitKey = keys[i];
    unitKey.kind = 5;
    const auto unit = GetIndoorUnit(&unitKey);
    if (!unit) continue;
    // Made at the first unit found, so null means that no block had a unit, while an empty list
    // means that units were there but named no building.
    if (!list) list = std::make_unique<CQVDBMap>();
    for (int b = 0; b < unit->GetCount(); ++b) {
      CVString id = unit->GetName(b);
      list->m_arrBuildingIds.Add(id);
    }
  }
  return list;
}

int CQVDEIDRFrame::IsExisted(const CVString& name, std::uint16_t level, const CVRect* rect, int*,
                             int) {
  if (name.IsEmpty() || !LoadStorage(name)) return 0;
  CVArray<CQVDBID> keys;
  // Answers for a single tile: a rectangle covering several blocks gives 0.
  if (!LoadIDTab(level, rect, keys) || keys.GetSize() != 1) return 0;
  CQVDBID parcelKey = keys[0];
  parcelKey.kind = 3;
  const auto parcel = GetParcel(&parcelKey);
  if (!parcel) return 0;
  // Stops at the parcel's entry and does not load the indoor unit, so 1 says that a unit is
  // listed, not that it can be read.
  const std::uint32_t* entry = parcel->GetAt(keys[0].block4);
  return Usable(entry) && *entry != 0 ? 1 : 0;
}

}  // namespace _korva_vi
