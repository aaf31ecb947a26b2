/*
 * Builds one tile's layers from either of two encodings, then selects, thins or sorts them. The
 * binary path sizes the whole header first, creates layers with their sets, takes styles and byte
 * offsets from one flat table, and only then reads set contents and resolves road-label parts. The
 * block path has the cursor select each layer in turn. Both add layers through Append, which keeps
 * a raw pointer for ordered access and a unique_ptr for ownership. The key must be set before
 * Rare, which derives its mask and tolerance from it.
 */
#include "engine/model/CQVDBEntiy.h"

#include <vector>

#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

namespace {

constexpr unsigned kSetEntry = 8;
// A set count with this bit adds nothing to the set table.
constexpr unsigned kNoSetsBit = 0x8000;

bool IsBack(int t) {
  switch (t) {
    case 4:
    case 7:
    case 8:
    case 9:
    case 12:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19: return true;
    default: return false;
  }
}
bool IsRoad(int t) { return t == 4 || t == 12; }
bool IsLabel(int t) { return t == 3 || t == 5 || t == 6 || t == 10 || t == 13; }

// The per-thread table of set offsets of the tile being read.
std::vector<std::uint32_t>& OffsetTable() {
  thread_local std::vector<std::uint32_t> offsets;
  return offsets;
}

// Appends without clearing `out`, so the result also counts entries the caller already had.
int Collect(const CVArray<CQVDBGeoLayer*>& layers, CVArray<CQVDBGeoLayer*>& out,
            bool (*match)(int)) {
  for (int i = 0; i < layers.GetSize(); ++i) {
    if (layers[i] != nullptr && match(layers[i]->type)) out.Add(layers[i]);
  }
  return out.GetSize();
}

bool AnyShown(const CVArray<CQVDBGeoLayer*>& layers, std::uint8_t mask) {
  for (int l = layers.GetSize() - 1; l >= 0; --l) {
    if (layers[l] == nullptr) continue;
    for (int s = layers[l]->sets.GetSize() - 1; s >= 0; --s) {
      const CQVDBGeoObjSet* set = layers[l]->sets[s];
      if (set == nullptr) continue;
      for (int o = set->objects.GetSize() - 1; o >= 0; --o) {
        if (set->objects[o] != nullptr && (set->objects[o]->levelMask & mask) != 0) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Level equal to baseLevel gives bit 7 (0x80) and each level deeper moves one bit down: three
// levels deeper gives 0x10. Just outside that range of eight levels the shift lands in bits 8 to
// 31 and the mask is 0.
std::uint8_t DisplayMask(const CQVDBID& key) {
  const std::uint32_t shift = (7u - key.level + key.baseLevel) & 31u;
  return static_cast<std::uint8_t>((1u << shift) & 0xFFu);
}

// Data level 18 shown at level 16 gives 1 << 2 = 4; equal levels give 1.
unsigned DisplayTolerance(const CQVDBID& key) {
  if (key.level > key.dataLevel) return 0;
  return 1u << ((static_cast<std::uint32_t>(key.dataLevel) - key.level) & 31u);
}

CQVDBEntiy::CQVDBEntiy(const CQVDBEntiy& other) : CQVDBBase(other) {
  layers.SetSize(0, 16);
  *this = other;
}

CQVDBEntiy& CQVDBEntiy::operator=(const CQVDBEntiy& other) {
  if (this == &other) return *this;
  Release();
  presence = other.presence;
  presence2 = other.presence2;
  id = other.id;
  for (int i = 0; i < other.layers.GetSize(); ++i) {
    if (other.layers[i] != nullptr) Add(*other.layers[i]);
  }
  return *this;
}

void CQVDBEntiy::Release() {
  presence = 0;
  layers.RemoveAll();
  ownedLayers.clear();
}

CQVDBGeoLayer* CQVDBEntiy::Append(std::unique_ptr<CQVDBGeoLayer> layer) {
  CQVDBGeoLayer* raw = layer.get();
  ownedLayers.push_back(std::move(layer));
  layers.Add(raw);
  return raw;
}

unsigned CQVDBEntiy::Read(const char* data, unsigned length, unsigned version) {
  if (data == nullptr || length == 0) return 0;
  Release();
  if (!ReadBinary(data, length, version)) {
    // A failure can come after some layers were appended; this drops the partial tile.
    Release();
    return 0;
  }
  return length;
}

bool CQVDBEntiy::ReadBinary(const char* data, unsigned length, unsigned version) {
  using geo_record::U16;
  using geo_record::U32;
  const unsigned layerCount = static_cast<unsigned char>(data[0]);
  // One count byte, then 3 bytes a layer: 2 layers make 7.
  const std::uint64_t header = 1 + 3ull * layerCount;
  if (header > length) return false;
  if (layerCount == 0) return true;
  // The whole set table must fit before any set is made.
  std::uint64_t setCount = 0;
  for (unsigned i = 0; i < layerCount; ++i) {
    const char* record = data + 1 + 3 * i;
    if (!IsBinaryGeoType(static_cast<unsigned char>(record[2]))) return false;
    const unsigned count = U16(record);
    if (count != 0 && (count & kNoSetsBit) == 0) setCount += count;
  }
  // With 2 layers and 3 sets the tile needs at least 7 + 8 x 3 = 31 bytes.
  if (header + kSetEntry * setCount > length) return false;
  std::vector<CQVDBGeoObjSet*> sets;
  sets.reserve(setCount);
  for (unsigned i = 0; i < layerCount; ++i) {
    auto layer = std::make_unique<CQVDBGeoLayer>();
    if (layer->Read(data + 1 + 3 * i, CQVDBGeoLayer::kRecordLength, 0) !=
        CQVDBGeoLayer::kRecordLength)
      return false;
    // Table entries follow layer order, then set order. The pointers outlive the move below, since
    // only the unique_ptr moves, not the layer.
    for (int s = 0; s < layer->sets.GetSize(); ++s) sets.push_back(layer->sets[s]);
    Append(std::move(layer));
  }
  std::vector<std::uint32_t>& offsets = OffsetTable();
  offsets.resize(sets.size() + 1);
  for (std::size_t k = 0; k < sets.size(); ++k) {
    const char* entry = data + header + kSetEntry * k;
    sets[k]->SetStyle(U32(entry));
    offsets[k] = U32(entry + 4);
  }
  // The extra entry closes the last range: offsets 31 and 100 in a 180-byte tile give ranges of 69
  // and 80 bytes.
  offsets[sets.size()] = length;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    if (offsets[k] > offsets[k + 1] || offsets[k + 1] > length) return false;
    const unsigned range = offsets[k + 1] - offsets[k];
    if (sets[k]->Read(data + offsets[k], range, version) != range) return false;
    const int type = sets[k]->type;
    if (type != QVDB_GEO_ARC_LABLE && type != QVDB_GEO_ARC3D_LABLE) continue;
    for (int o = sets[k]->objects.GetSize() - 1; o >= 0; --o) {
      CQVDBGeoObj* object = sets[k]->objects[o];
      // Must run while `data` is valid, as labels keep pointers into it after their Read. A failed
      // Attach releases that label only and the tile is still accepted.
      if (auto* label = dynamic_cast<CQVDBGeoBArcLable*>(object)) {
        label->Attach(data, length);
      } else if (auto* label3d = dynamic_cast<CQVDBGeoBArc3DLable*>(object)) {
        label3d->Attach(data, length);
      }
    }
  }
  return true;
}

unsigned CQVDBEntiy::Read(CQVMDPBContex& cursor, const char* data, unsigned length, unsigned) {
  if (data == nullptr || length == 0) return 0;
  Release();
  // The cursor takes an int, so longer input would turn negative.
  if (length > 0x7FFFFFFFu || cursor.ParseBlockUnit(data, static_cast<int>(length)) != 1) return 0;
  const int count = cursor.GetLayerCount();
  for (int i = 0; i < count; ++i) {
    cursor.SetLayer(static_cast<unsigned>(i));
    auto layer = std::make_unique<CQVDBGeoLayer>();
    // A layer that does not read is dropped; `length` is returned even if none remain.
    if (layer->Read(cursor) == 1) Append(std::move(layer));
  }
  return length;
}

int CQVDBEntiy::Add(const CQVDBGeoLayer& layer) {
  Append(std::make_unique<CQVDBGeoLayer>(layer));
  return 1;
}

int CQVDBEntiy::AddHead(const CQVDBGeoLayer& layer) {
  CQVDBGeoLayer* raw = Append(std::make_unique<CQVDBGeoLayer>(layer));
  layers.RemoveAt(layers.GetSize() - 1);
  layers.InsertAt(0, raw);
  return 1;
}

int CQVDBEntiy::GetBacks(CVArray<CQVDBGeoLayer*>& out) const {
  return Collect(layers, out, IsBack);
}
int CQVDBEntiy::GetRoads(CVArray<CQVDBGeoLayer*>& out) const {
  return Collect(layers, out, IsRoad);
}
int CQVDBEntiy::GetLabel(CVArray<CQVDBGeoLayer*>& out) const {
  return Collect(layers, out, IsLabel);
}

int CQVDBEntiy::GetLabel(int layerType, CQVDBGeoLayer*& out) const {
  if (!IsLabel(layerType)) return 0;
  for (int i = 0; i < layers.GetSize(); ++i) {
    if (layers[i] != nullptr && layers[i]->type == layerType) {
      out = layers[i];
      return 1;
    }
  }
  return 0;
}

int CQVDBEntiy::GetLabel(int layerType, CQVDBGeoObjSet**& out) const {
  CQVDBGeoLayer* layer = nullptr;
  if (GetLabel(layerType, layer) == 0) return 0;
  return layer->GetData(out);
}

int CQVDBEntiy::Rare(CQVDBBuffer* scratch) {
  if (scratch == nullptr) return 0;
  std::uint8_t mask = DisplayMask(id);
  // From level 20 on, when no object carries the display bit, the mask falls back to the one for
  // level 19: 7 - 19 + baseLevel = baseLevel - 12. With baseLevel 15 that is bit 3, 0x08.
  if (id.level >= 20 && !AnyShown(layers, mask)) {
    mask = static_cast<std::uint8_t>(
        (1u << ((static_cast<std::uint32_t>(id.baseLevel) - 12u) & 31u)) & 0xFFu);
  }
  const unsigned tolerance = DisplayTolerance(id);
  for (int i = layers.GetSize() - 1; i >= 0; --i) {
    if (layers[i] != nullptr) layers[i]->Rare(mask, static_cast<int>(tolerance), scratch);
  }
  return 1;
}

int CQVDBEntiy::Sort() {
  for (int i = layers.GetSize() - 1; i >= 0; --i) {
    if (layers[i] != nullptr) layers[i]->SortByRank();
  }
  return 1;
}

}  // namespace _korva_vi
