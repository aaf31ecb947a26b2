/*
 * Builds and keeps the object sets of one layer. A binary record yields only the layer type and a
 * number of empty sets, whereas a cursor message has its sets read in full. Every new set enters
 * through the private Append, which puts the owner in ownedSets and a plain pointer in sets, so
 * the two lists stay in step. Objects can then be added by type and style, which reuses a matching
 * set, or a whole set can be copied in as a new one.
 */
#include "engine/model/CQVDBGeoLayer.h"

#include <memory>

#include "engine/model/CQVMDPBContex.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

namespace {

constexpr unsigned kNoSetsBit = 0x8000;

// The object type of the sets of a block layer, or -1 for a layer type
// blocks do not carry.
int MessageSetType(int layerType) {
  // These codes serve as both layer type and object type. Two others are translated: layer 15
  // holds border regions and layer 16 holds ordinary arcs.
  if (IsBinaryGeoType(layerType) ||
      (layerType >= QVDB_LAYER_POINT_ANGLES && layerType <= QVDB_LAYER_SINGLE_TEXTURE_ARCS)) {
    return layerType;
  }
  if (layerType == QVDB_LAYER_BORDER_REGIONS2D) return QVDB_GEO_BORDER_REGION2D;
  if (layerType == QVDB_LAYER_ARCS_ALT) return QVDB_GEO_ARC;
  return -1;
}

}  // namespace

CQVDBGeoLayer::CQVDBGeoLayer(const CQVDBGeoLayer& other) : CQVDBBase(other) {
  sets.SetSize(0, 16);
  *this = other;
}

CQVDBGeoLayer& CQVDBGeoLayer::operator=(const CQVDBGeoLayer& other) {
  if (this == &other) return *this;
  // Clears type as well as the sets, so the type is copied only afterwards.
  Release();
  type = other.type;
  drawDepth = other.drawDepth;
  borderDepth = other.borderDepth;
  layerWord = other.layerWord;
  for (int i = 0; i < other.sets.GetSize(); ++i) {
    if (other.sets[i] != nullptr) Add(*other.sets[i]);
  }
  return *this;
}

void CQVDBGeoLayer::Release() {
  // The plain pointers go before their owners, so sets does not hold dangling entries.
  sets.RemoveAll();
  ownedSets.clear();
  type = -1;
}

unsigned CQVDBGeoLayer::Read(const char* record, unsigned length, unsigned) {
  Release();
  if (record == nullptr || length < kRecordLength) return 0;
  const unsigned count = geo_record::U16(record);
  const int layerType = static_cast<unsigned char>(record[2]);
  if (!IsBinaryGeoType(layerType)) return 0;
  type = layerType;
  // Still a valid record: the type stays set and the 3 bytes count as read, but no sets are made.
  if (count == 0 || (count & kNoSetsBit) != 0) return kRecordLength;
  for (unsigned i = 0; i < count; ++i) {
    auto set = std::make_unique<CQVDBGeoObjSet>();
    set->Init(layerType);
    Append(std::move(set));
  }
  return kRecordLength;
}

int CQVDBGeoLayer::Read(CQVMDPBContex& cursor) {
  Release();
  const auto& message = cursor.GetLayer();
  drawDepth = static_cast<std::int32_t>(message.draw_depth);
  // When the message has no border depth the earlier value stays, as Release does not reset it.
  if (message.has_border_depth) borderDepth = static_cast<std::int32_t>(message.border_depth);
  layerWord = message.layer_word;
  if (cursor.GetLayerType() < 0) return 0;
  const int layerType = static_cast<int>(message.layer_type);
  const int setType = MessageSetType(layerType);
  if (setType < 0) return 0;
  // The layer keeps its own code even where its sets use another: a layer of type 16 holds sets of
  // type QVDB_GEO_ARC.
  type = layerType;
  const int count = cursor.GetObjSetCount();
  for (int j = 0; j < count; ++j) {
    auto set = std::make_unique<CQVDBGeoObjSet>();
    set->Init(setType);
    // Moves the cursor to set j, which has to happen before the feature ID and the contents are
    // read from it.
    cursor.SetObjSet(static_cast<unsigned>(j));
    set->SetStyle(cursor.GetFeatureID());
    // A set that fails is destroyed at the end of this pass, so sets may hold fewer entries than
    // count and its indexes need not match the message's.
    if (set->Read(cursor) == 1) Append(std::move(set));
  }
  return 1;
}

int CQVDBGeoLayer::Rare(std::uint8_t mask, int tolerance, CQVDBBuffer* scratch) {
  for (int i = sets.GetSize() - 1; i >= 0; --i) {
    if (sets[i] != nullptr) sets[i]->Rare(mask, tolerance, scratch);
  }
  return 1;
}

// Linear search that takes the first match. Layers can hold several sets with the same type and
// style, and later ones are not reached from here.
CQVDBGeoObjSet* CQVDBGeoLayer::SetFor(int objectType, unsigned styleId) {
  for (int i = 0; i < sets.GetSize(); ++i) {
    if (sets[i] != nullptr && sets[i]->type == objectType && sets[i]->style == styleId)
      return sets[i];
  }
  auto set = std::make_unique<CQVDBGeoObjSet>();
  set->Init(objectType);
  set->SetStyle(styleId);
  return Append(std::move(set));
}

CQVDBGeoObjSet* CQVDBGeoLayer::Append(std::unique_ptr<CQVDBGeoObjSet> set) {
  CQVDBGeoObjSet* raw = set.get();
  // Each set has its own heap block, so the raw pointer stays valid when the vector grows.
  ownedSets.push_back(std::move(set));
  sets.Add(raw);
  return raw;
}

int CQVDBGeoLayer::Attach(int objectType, unsigned styleId, CQVDBGeoObj* object) {
  if (object == nullptr) return 0;
  // Passes on the set's own result, unlike the copying Add below, which reports 1 in any case.
  return SetFor(objectType, styleId)->Attach(object);
}

int CQVDBGeoLayer::Add(int objectType, unsigned styleId, const CQVDBGeoObj* object) {
  if (object == nullptr) return 0;
  SetFor(objectType, styleId)->Add(object);
  return 1;
}

int CQVDBGeoLayer::Add(const CQVDBGeoObjSet& set) {
  // Makes a new set even if one with the same type and style exists.
  Append(std::make_unique<CQVDBGeoObjSet>(set));
  return 1;
}

int CQVDBGeoLayer::AML(CQVDBGeoObjSet& set) {
  if (type != QVDB_LAYER_POINT_LABLES && type != QVDB_LAYER_MERGED_ARC_LABLES) return 0;
  if (sets.GetSize() == 0) {
    auto first = std::make_unique<CQVDBGeoObjSet>();
    first->Init(type);
    Append(std::move(first));
  }
  for (int i = 0; i < set.objects.GetSize(); ++i) {
    // The objects stay with their present owner, which must outlive their use in this layer.
    if (set.objects[i] != nullptr) sets[0]->Attach(set.objects[i]);
  }
  return 1;
}

int CQVDBGeoLayer::GetData(CQVDBGeoObjSet**& out) {
  // With no sets, out is left untouched, so callers must go by the returned count. The pointer
  // leads into the array itself and should be fetched again after sets are added.
  if (sets.GetSize() != 0) out = sets.GetData();
  return sets.GetSize();
}

int CQVDBGeoLayer::SortByRank() {
  if (type != QVDB_LAYER_POINT_LABLES && type != QVDB_LAYER_MERGED_ARC_LABLES) return 1;
  for (int i = sets.GetSize() - 1; i >= 0; --i) {
    if (sets[i] != nullptr) sets[i]->SortByRank();
  }
  return 1;
}

}  // namespace _korva_vi
