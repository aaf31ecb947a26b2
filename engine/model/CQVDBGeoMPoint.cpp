/*
 * Decodes point-like objects from fixed-layout binary records or from the current message of a
 * block cursor. The label builds on the plain point: its binary reader lets the base class take
 * the first nine bytes and continues at byte 9, while the message readers of both share one helper
 * for mask and position. Label readers release first, so a reused label keeps no old name or
 * placement.
 */
#include "engine/model/CQVDBGeoMPoint.h"

#include "engine/config/CQVDCPhone.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

using namespace geo_record;

namespace {

constexpr unsigned kPointRecord = 9;
constexpr unsigned kLabelHeader = 20;
constexpr unsigned kLabelVersion = 1000;
constexpr unsigned kWholeNameBytes = 45;
constexpr unsigned kCutNameBytes = 44;

void ReadPointMessage(CQVDBGeoMPoint& point, const CQVMDPBContex& cursor) {
  const auto& poi = cursor.GetPoi();
  point.levelMask = static_cast<std::uint8_t>(poi.level_mask);
  point.x = OffsetX(poi.x, cursor.GetBound());
  point.y = OffsetY(poi.y, cursor.GetBound());
}

}  // namespace

// Defaults for kinds that lack one of the forms: 0 tells the caller that nothing was read or
// thinned.
unsigned CQVDBGeoObj::Read(const char*, unsigned, unsigned) { return 0; }
int CQVDBGeoObj::Read(CQVMDPBContex&) { return 0; }
int CQVDBGeoObj::Rare(int, CQVDBBuffer*) { return 0; }

unsigned CQVDBGeoMPoint::Read(const char* data, unsigned size, unsigned) {
  if (data == nullptr || size == 0) return 0;
  x = y = 0;
  if (size < kPointRecord) return 0;
  levelMask = static_cast<std::uint8_t>(data[0]);
  x = I32(data + 1);
  y = I32(data + 5);
  return kPointRecord;
}

int CQVDBGeoMPoint::Read(CQVMDPBContex& cursor) {
  ReadPointMessage(*this, cursor);
  return 1;
}

int CQVDBGeoBPointAngle::Read(CQVMDPBContex& cursor) {
  const auto& guide = cursor.GetGuideLine();
  const CVRect& bound = cursor.GetBound();
  // Dividing by 100.0 keeps the fraction: an offset of 250 from a left edge of 1000 gives 1002.5.
  x = static_cast<float>(guide.point.x / 100.0 + bound.left);
  y = static_cast<float>(guide.point.y / 100.0 + bound.bottom);
  angle = guide.angle;
  return 1;
}

void CQVDBGeoMPointLable::Release() {
  CQVDBGeoMPoint::Release();
  uidHigh = uidLow = 0;
  rank = 0;
  placement = placementOverride = kNoPlacement;
  spare16 = 0;
  source = kReleased;
  name.Empty();
}

unsigned CQVDBGeoMPointLable::Read(const char* data, unsigned size, unsigned version) {
  if (data == nullptr || size == 0) return 0;
  Release();
  if (CQVDBGeoMPoint::Read(data, size, version) != kPointRecord || version != kLabelVersion ||
      size < kLabelHeader) {
    // The base read may already have stored a position, so a refused record has to clear it again.
    x = y = 0;
    return 0;
  }
  uidLow = U32(data + 9);
  uidHigh = U32(data + 13);
  rank = U16(data + 17);
  const auto placementByte = static_cast<std::uint8_t>(data[19]);
  // Each half holds a presence bit (8) and a value from 0 to 7. For 0xA5, screen type 1 takes 5,
  // whose presence bit is clear, so placement stays kNoPlacement; other screens take 0xA and get
  // 2.
  const std::uint8_t half = CQVDCPhone::GetScreenType() == 1
                                ? placementByte & 0x0F
                                : static_cast<std::uint8_t>(placementByte >> 4);
  if ((half & 0x08) != 0) placement = half & 0x07;
  const unsigned namePart = size - kLabelHeader;
  name = Utf16Text(data + kLabelHeader, namePart <= kWholeNameBytes ? namePart : kCutNameBytes);
  source = kFromBinary;
  // A cut name still counts in full, since the set reader expects exactly the size it passed in.
  return size;
}

int CQVDBGeoMPointLable::Read(CQVMDPBContex& cursor) {
  Release();
  ReadPointMessage(*this, cursor);
  const auto& poi = cursor.GetPoi();
  uidLow = static_cast<std::uint32_t>(poi.id);
  uidHigh = static_cast<std::uint32_t>(poi.id >> 32);
  rank = static_cast<std::uint16_t>(poi.rank);
  placement = static_cast<std::uint8_t>(poi.placement);
  if (poi.has_placement_override)
    placementOverride = static_cast<std::uint8_t>(poi.placement_override);
  if (poi.has_flag && poi.flag == 1) flag = 0;
  const char* label = static_cast<const char*>(poi.label.arg);
  char* tableName = nullptr;
  // Text inside the message wins over the name table; with neither, the name stays empty and the
  // read still succeeds.
  if (label != nullptr && label[0] != '\0') {
    name = Utf8Text(label, static_cast<unsigned>(std::strlen(label)));
  } else if (cursor.GetName(poi.name_index, tableName) == 1 && tableName != nullptr) {
    name = Utf8Text(tableName, static_cast<unsigned>(std::strlen(tableName)));
  }
  return 1;
}

}  // namespace _korva_vi
