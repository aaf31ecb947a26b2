/*
 * Turns replies of the indoor tile route into stored values and answers lookups from them. A reply
 * entry reaches HandleEntry, and RstRecursiveParse splits it into floor tiles, a building list or
 * a marker, each put into the store under m_storeLock. IsExisted, Query and QueryIDList read these
 * values back, so the keys built while storing must equal the ones GetIDRCID and
 * GetIDRBlockUnitKey give. IsExisted and QueryIDList hold a value against the current version;
 * Query does not.
 */
#include "engine/traffic_indoor/indoor/CQVDEDataIDRTMP.h"

#include <zlib.h>

#include <new>
#include <vector>

#include "engine/config/CQVDBUrl.h"
#include "engine/data/le_fields.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRBinaryPackage.h"
#include "engine/traffic_indoor/indoor/IDRRequestIds.h"
#include "engine/traffic_indoor/indoor/indoor_record_head.h"

namespace _korva_vi {

namespace {

namespace ir = indoor_record;

// Handled like an empty building id: RstRecursiveParse takes either as a request for the whole
// block, and Query refuses both.
constexpr char kEmptyBuilding[] = "00000000000000000000";

// `size` bytes read up to the first 0x00, one character a byte.
CVString FieldText(const unsigned char* field, std::size_t size) {
  CVString out;
  // The size bound matters because a 20-digit building id fills its field without a terminator; a
  // floor field of 'F', '1', 0, 0 gives "F1".
  for (std::size_t i = 0; i < size && field[i] != 0; ++i)
    out += static_cast<unsigned short>(field[i]);
  return out;
}

void AppendVersion(std::vector<unsigned char>& out, std::uint32_t value) {
  unsigned char bytes[4];
  ir::PutVersion(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

CQVDEDataIDRTMP::CQVDEDataIDRTMP() : IDRTempStore(kStoreName, kRequestKind, kClientRequestType) {}

// Detaches here because, once this destructor has run, virtual calls from the base no longer reach
// HandleEntry and the other overrides.
CQVDEDataIDRTMP::~CQVDEDataIDRTMP() { DetachClient(); }

int CQVDEDataIDRTMP::Request(CQVDBID** ids, int count) { return RequestIds(ids, count); }

int CQVDEDataIDRTMP::isValidBuildingId(const CVString& text) {
  // The namespace qualifier reaches the free function; without it the member would call itself.
  return _korva_vi::isValidBuildingId(text);
}

bool CQVDEDataIDRTMP::RequestText(const CQVDBID& id, CVString& out) const {
  return IsRequestableTileId(id) && id.GetIDRRID(out) != 0;
}

bool CQVDEDataIDRTMP::SameRequest(const CQVDBID& a, const CQVDBID& b) const {
  return a.IsEIDRRID(&b) != 0;
}

int CQVDEDataIDRTMP::BuildUrl(CVString& url, const CVString& ids, const CVString& versions) {
  CQVDBUrl builder;
  return builder.GetIDRBlockUnit(url, ids, versions);
}

bool CQVDEDataIDRTMP::HandleEntry(const CQVDBID& requested, const char* entry, int size,
                                  std::uint32_t version) {
  // A negative size must stop here, as the cast below would turn it into a huge unsigned length.
  if (size <= 0 || entry == nullptr) return false;
  try {
    return RstRecursiveParse(entry, static_cast<unsigned>(size), requested, version);
  } catch (const std::bad_alloc&) {
    // What was stored before the failure stays.
    return false;
  }
}

bool CQVDEDataIDRTMP::RstRecursiveParse(const char* data, unsigned size, const CQVDBID& requested,
                                        std::uint32_t version) {
  // No keys are registered with this local package, so Read is forced. Its record pointers lead
  // into `data`.
  CQVDEIDRBinaryPackage package;
  package.Read(data, size, 1);
  if (package.m_nLoadedCount <= 0) return false;
  CVString blockKey, tileKey;
  if (requested.GetIDRBlockUnitKey(blockKey) == 0 || blockKey.IsEmpty() ||
      requested.GetIDRCID(tileKey) == 0 || tileKey.IsEmpty()) {
    return false;
  }
  const bool wholeBlock =
      requested.buildingId.IsEmpty() || requested.buildingId.Compare(kEmptyBuilding) == 0;
  bool stored = false;
  std::vector<unsigned char> list;
  for (int i = 0; i < package.m_nLoadedCount; ++i) {
    const int length = package.m_nRecordLength[i];
    const auto* record = reinterpret_cast<const unsigned char*>(package.m_pRecord[i]);
    if (length > 0) {
      // The length is tested first so that the type field lies inside the record; a refused record
      // is skipped and the rest still count.
      if (record == nullptr || length < static_cast<int>(ir::kTileHead) ||
          le_fields::U32(record + 4) != ir::kType ||
          !IsStorableTileRecord(record, static_cast<std::size_t>(length))) {
        continue;
      }
      if (list.empty()) {
        list.push_back(ir::kMarker);
        AppendVersion(list, version);
        AppendVersion(list, ir::kType);
      }
      // Only a whole-block reply may build the list: the reply for one building would replace the
      // block's list with that building alone.
      if (wholeBlock) {
        // Two floors give a 9-byte head, 22 bytes, one separator and 22 bytes, 54 in all; the
        // first entry gets no separator.
        if (list.size() > ir::kListHead) list.push_back('|');
        list.insert(list.end(), record + 8, record + 28);
        list.push_back(0);
        list.push_back(0);
      }
      CVString key = blockKey;
      key += FieldText(record + 8, 20);
      key += FieldText(record + 28, 4);
      // The version is raised in a copy, because the record itself lies in the caller's const
      // reply.
      std::vector<unsigned char> copy(record, record + length);
      ir::RaiseVersion(copy.data(), version);
      CVMutexGuard lock(m_storeLock);
      if (PutValue(key, copy.data(), length)) stored = true;
    } else if (length == ir::kUnchanged) {
      // The lock spans lookup, edit and write-back, so no other holder can change the value in
      // between.
      CVMutexGuard lock(m_storeLock);
      StoredValue value;
      if (!GetValue(tileKey, value)) continue;
      auto* bytes = static_cast<unsigned char*>(value.data);
      // A marker carries its version behind the "#"; a tile record first.
      if (bytes[0] == ir::kMarker && value.length >= static_cast<int>(ir::kMarkerHead) &&
          value.length < static_cast<int>(ir::kTileHead)) {
        ir::PutVersion(bytes + 1, version);
      } else if (value.length >= static_cast<int>(ir::kTileHead)) {
        ir::PutVersion(bytes, version);
      } else {
        continue;
      }
      if (PutValue(tileKey, value.data, value.length)) stored = true;
    } else if (length == ir::kMissing) {
      // Stored under the tile key, this marker makes IsExisted answer 1 until the current version
      // rises above it.
      std::vector<unsigned char> marker{static_cast<unsigned char>(ir::kMarker)};
      AppendVersion(marker, version);
      CVMutexGuard lock(m_storeLock);
      if (PutValue(tileKey, marker.data(), static_cast<int>(marker.size()))) stored = true;
    }
  }
  // Written after the floors, so a reader who finds the new list comes after the attempts to store
  // its tiles.
  if (wholeBlock && !list.empty()) {
    CVMutexGuard lock(m_storeLock);
    if (PutValue(blockKey, list.data(), static_cast<int>(list.size()))) stored = true;
  }
  return stored;
}

int CQVDEDataIDRTMP::IsExisted(CQVDBID& id) {
  CVString key;
  if (id.GetIDRCID(key) == 0 || key.IsEmpty()) return 0;
  CVMutexGuard lock(m_storeLock);
  StoredValue value;
  if (!GetValue(key, value)) return 0;
  const unsigned char* bytes = value.bytes();
  const auto length = static_cast<std::uint64_t>(value.length);
  // The length has to be tested too: a tile record of version 35 also starts with the byte of "#".
  if (bytes[0] == ir::kMarker && length < 16) {
    return length >= ir::kMarkerHead && le_fields::U32(bytes + 1) >= CurrentVersion() ? 1 : 0;
  }
  const auto head = ir::TileHead::Of(bytes, length);
  if (!head) return 0;
  if (head->type != ir::kType) {
    RemoveValue(key);
    return 0;
  }
  if (!head->Readable(length)) return 0;
  // With current version 12, a stored 12 answers 1; a stored 10 answers 0 and leaves 10 in
  // id.version.
  if (head->version >= CurrentVersion()) return 1;
  id.version = head->version;
  return 0;
}

// Decodes whatever version is stored, so a tile that IsExisted calls outdated can still be
// returned. The lock covers the lookup and a later removal, not the inflating and decoding.
std::unique_ptr<CQVDBEntiy> CQVDEDataIDRTMP::Query(const CQVDBID& id) {
  if (id.buildingId.IsEmpty() || id.buildingId.Compare(kEmptyBuilding) == 0) return nullptr;
  CVString key;
  if (id.GetIDRCID(key) == 0 || key.IsEmpty()) return nullptr;
  StoredValue value;
  {
    CVMutexGuard lock(m_storeLock);
    if (!GetValue(key, value)) return nullptr;
  }
  const auto length = static_cast<std::uint64_t>(value.length);
  const auto head = ir::TileHead::Of(value.bytes(), length);
  if (!head || head->type != ir::kType || !head->Readable(length)) return nullptr;

  const unsigned char* stored = value.bytes() + ir::kTileHead;
  const char* tile = reinterpret_cast<const char*>(stored);
  std::vector<unsigned char> own;
  bool readable = true;
  if (head->packedSize != 0) {
    unsigned char* room = nullptr;
    if (m_pBuffer != nullptr) {
      room = static_cast<unsigned char*>(m_pBuffer->Allocate(head->dataSize));
    } else {
      own.resize(head->dataSize);
      room = own.data();
    }
    // uncompress takes the room's size here and replaces it with the bytes written. A stream that
    // ends early at 4000 of 4096 announced bytes gives Z_OK, so the size is compared as well.
    uLongf inflated = head->dataSize;
    readable = room != nullptr && uncompress(room, &inflated, stored, head->packedSize) == Z_OK &&
               inflated == head->dataSize;
    tile = reinterpret_cast<const char*>(room);
  }
  std::unique_ptr<CQVDBEntiy> entity;
  if (readable) {
    entity = std::make_unique<CQVDBEntiy>();
    entity->SetID(id);
    if (entity->Read(tile, head->dataSize, ir::kType) != head->dataSize) entity.reset();
  }
  // With the value gone, the next IsExisted finds nothing under this key and the tile can be
  // requested again.
  if (!entity) {
    CVMutexGuard lock(m_storeLock);
    RemoveValue(key);
  }
  return entity;
}

std::unique_ptr<CQVDBMap> CQVDEDataIDRTMP::QueryIDList(const CQVDBID& id) {
  CVString key;
  if (id.GetIDRBlockUnitKey(key) == 0 || key.IsEmpty()) return nullptr;
  CVMutexGuard lock(m_storeLock);
  StoredValue value;
  if (!GetValue(key, value)) return nullptr;
  const unsigned char* bytes = value.bytes();
  const auto length = static_cast<std::size_t>(value.length);
  if (length < ir::kListHead || bytes[0] != ir::kMarker || le_fields::U32(bytes + 5) != ir::kType ||
      le_fields::U32(bytes + 1) < CurrentVersion()) {
    return nullptr;
  }
  auto list = std::make_unique<CQVDBMap>();
  std::size_t at = ir::kListHead;
  // With the 9-byte head, the first entry covers bytes 9 to 30, the separator is byte 31 and the
  // next entry starts at 32. FieldText drops the two zero bytes that end an entry.
  while (at < length) {
    std::size_t end = at;
    while (end < length && bytes[end] != '|') ++end;
    const CVString building = FieldText(bytes + at, end - at);
    if (isValidBuildingId(building) == 0) return nullptr;
    list->m_arrBuildingIds.Add(building);
    at = end + 1;
  }
  return list;
}

int CQVDEDataIDRTMP::OnCommand(int action, void* /*in*/, void** /*out*/) {
  // The count passed for action 651 must match this array.
  static const char* const kLegacy[] = {"IDRTempidx.tmp", "IDRTempdat.tmp", "IDRTempdat.sdb"};
  switch (action) {
    case 650: return StoreSize();
    case 651: return CleanStore(kLegacy, 3);
    case 652: return SaveStore();
    default: return 0;
  }
}

}  // namespace _korva_vi
