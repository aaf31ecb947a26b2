/*
 * Reads road labels and arrows and builds the line parts they refer to. Binary labels take two
 * steps: Read stores the name and a pointer to the references, then Attach turns each byte range
 * of the same tile into a part, so the tile must stay valid until then. Messages take one: Read
 * selects the road layer on the cursor and calls Attach, which walks the road indices. A part that
 * fails releases the whole label or arrow; a second Attach on a built one returns 0 and changes
 * nothing.
 */
#include "engine/model/CQVDBGeoBArcLable.h"

#include <cstring>

#include "engine/model/CQVMDPBContex.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

using namespace geo_record;

std::atomic<int> ROAD_LAB_POS_OPEN{0};

namespace {

constexpr unsigned kLabelHeader = 4;
constexpr unsigned kReferenceBytes = 6;
// 23 UTF-16 units, the full size of `name`, so a name that long has no terminating 0.
constexpr unsigned kNameBytes = 46;
constexpr int kAnchorGrowBy = 16;
// Longer message names keep this many units and a terminating 0.
constexpr int kCutNameUnits = 22;

using RoadIndexList = PBList<pb_dezadu_vectordata_RoadIndexMessage>;

}  // namespace

template <class Part>
template <class List>
bool CQVDBGeoPartOwner<Part>::AttachThroughCursor(CQVMDPBContex& cursor, const List* references) {
  // A false return can leave some parts already added; callers release the label or arrow.
  if (!MakeParts()) return false;
  for (int j = 0; j < partCount; ++j) {
    if (references == nullptr || j >= references->GetSize()) return false;
    // Init reads the line through the cursor's current reference, so the index is set first.
    cursor.SetRoadIndex((*references)[j]);
    if (partObjects[j].Init(cursor) != 1) return false;
    parts.Add(&partObjects[j]);
  }
  return true;
}

template <class Part>
void CQVDBGeoLabelBase<Part>::Release() {
  this->ReleaseParts();
  // The binary Read ORs bytes into the name and needs it zeroed.
  std::memset(name, 0, sizeof name);
  rank = 0;
  partFlag = 0;
  refLength = 0;
  refs = nullptr;
}

template <class Part>
unsigned CQVDBGeoLabelBase<Part>::Read(const char* data, unsigned size, unsigned) {
  if (data == nullptr || size == 0) return 0;
  Release();
  if (size < kLabelHeader) return 0;
  const int count = static_cast<std::int8_t>(data[3]);
  // The count byte is signed in the format: a negative one is refused.
  if (count < 0 || kLabelHeader + kReferenceBytes * static_cast<unsigned>(count) > size) return 0;
  this->levelMask = static_cast<std::uint8_t>(data[0]);
  rank = U16(data + 1);
  // The name has no length field; it is what the other fields leave. Size 30 with 2 references
  // gives 30 - 4 - 12 = 14 bytes, 7 units, and references from byte 18.
  const unsigned nameBytes = size - kLabelHeader - kReferenceBytes * count;
  const unsigned kept = nameBytes < kNameBytes ? nameBytes : kNameBytes;
  for (unsigned i = 0; i < kept; ++i) {
    const auto byte =
        static_cast<unsigned short>(static_cast<unsigned char>(data[kLabelHeader + i]));
    name[i / 2] = static_cast<unsigned short>(name[i / 2] | (i % 2 == 0 ? byte : byte << 8));
  }
  this->partCount = count;
  refs = data + kLabelHeader + nameBytes;
  refLength = kReferenceBytes * count;
  return size;
}

template <class Part>
unsigned CQVDBGeoLabelBase<Part>::Attach(const char* tile, unsigned tileSize) {
  if (this->parts.GetSize() != 0 || this->partCount <= 0 || refs == nullptr || refLength == 0)
    return 0;
  if (tile == nullptr || !this->MakeParts()) {
    Release();
    return 0;
  }
  for (int j = 0; j < this->partCount; ++j) {
    const char* reference = refs + kReferenceBytes * j;
    const std::uint32_t offset = U32(reference);
    const std::uint16_t length = U16(reference + 4);
    // Summed in 64 bits, as an offset near 2^32 would otherwise wrap and pass. The part must also
    // use exactly `length` bytes, so a 2-D line of 10 bytes, which reads as 9, fails.
    if (static_cast<std::uint64_t>(offset) + length > tileSize ||
        this->partObjects[j].Init(tile + offset, length) != length) {
      Release();
      return 0;
    }
    this->parts.Add(&this->partObjects[j]);
  }
  refs = nullptr;
  refLength = 0;
  return tileSize;
}

// The template bodies live here, so both part types are instantiated for other sources.
template class CQVDBGeoLabelBase<CQVDBGeoBArc>;
template class CQVDBGeoLabelBase<CQVDBGeoBArc3D>;

CQVDBGeoBArcLable::CQVDBGeoBArcLable() {
  type = QVDB_GEO_ARC_LABLE;
  positions.SetSize(0, kAnchorGrowBy);
}

CQVDBGeoBArcLable::CQVDBGeoBArcLable(const CQVDBGeoBArcLable& other) : CQVDBGeoLabelBase(other) {
  positions.SetSize(0, kAnchorGrowBy);
  *this = other;
}

CQVDBGeoBArcLable& CQVDBGeoBArcLable::operator=(const CQVDBGeoBArcLable& other) {
  if (this == &other) return *this;
  CQVDBGeoLabelBase::operator=(other);
  hasPositions = other.hasPositions;
  positions.Copy(other.positions);
  return *this;
}

int CQVDBGeoBArcLable::Read(CQVMDPBContex& cursor) {
  Release();
  const auto& label = cursor.GetRoadLabel();
  rank = static_cast<std::uint16_t>(label.rank);
  const auto* references = PBListOf<pb_dezadu_vectordata_RoadIndexMessage>(label.road_indices);
  partCount = references == nullptr ? 0 : references->GetSize();
  // Must precede Attach, whose road indices refer to this layer.
  cursor.SetRoadLayer(label.road_layer);

  const char* text = static_cast<const char*>(label.label.arg);
  char* tableName = nullptr;
  CVString decoded;
  if (text != nullptr && text[0] != '\0') {
    decoded = Utf8Text(text, static_cast<unsigned>(std::strlen(text)));
  } else if (label.has_name_index && cursor.GetName(label.name_index, tableName) == 1 &&
             tableName != nullptr) {
    decoded = Utf8Text(tableName, static_cast<unsigned>(std::strlen(tableName)));
  }
  // 23 units fit whole; 24 or more are cut to 22, so name[22] stays 0.
  const int units = decoded.GetLength() <= kNameUnits ? decoded.GetLength() : kCutNameUnits;
  for (int i = 0; i < units; ++i) name[i] = decoded.GetAt(i);

  if (label.positions_flag > 1) {
    const auto* anchors = PBListOf<pb_dezadu_vectordata_RoadLabPosMessage>(label.positions);
    for (int i = 0; anchors != nullptr && i < anchors->GetSize(); ++i) {
      const auto& a = (*anchors)[i];
      positions.Add(RoadLabPos{0.0f, 0.0f, a.point_index, a.pos_mask, a.point_index});
    }
    hasPositions = 1;
    // Each label message read overwrites this shared flag, so it describes the last one only.
    ROAD_LAB_POS_OPEN.store(1);
  } else {
    hasPositions = 0;
    ROAD_LAB_POS_OPEN.store(0);
  }
  // Runs last, since a failure releases the name and anchors filled in above.
  Attach(cursor);
  return 1;
}

int CQVDBGeoBArcLable::Attach(CQVMDPBContex& cursor) {
  if (parts.GetSize() != 0 || partCount <= 0) return 0;
  const auto& label = cursor.GetRoadLabel();
  if (!AttachThroughCursor(cursor,
                           PBListOf<pb_dezadu_vectordata_RoadIndexMessage>(label.road_indices))) {
    Release();
    return 0;
  }
  return 1;
}

int CQVDBGeoBArcArrow::Read(CQVMDPBContex& cursor) {
  Release();
  const auto& arrow = cursor.GetRoadArrow();
  const auto* references = PBListOf<pb_dezadu_vectordata_RoadIndexMessage>(arrow.road_indices);
  partCount = references == nullptr ? 0 : references->GetSize();
  // As with labels, the layer is chosen before the indices are resolved, and an arrow left without
  // parts still counts as read.
  cursor.SetRoadLayer(arrow.road_layer);
  Attach(cursor);
  return 1;
}

int CQVDBGeoBArcArrow::Attach(CQVMDPBContex& cursor) {
  if (parts.GetSize() != 0 || partCount <= 0) return 0;
  if (!AttachThroughCursor(cursor, PBListOf<pb_dezadu_vectordata_RoadIndexMessage>(
                                       cursor.GetRoadArrow().road_indices))) {
    Release();
    return 0;
  }
  return 1;
}

}  // namespace _korva_vi
