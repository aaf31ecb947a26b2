/*
 * Decodes lines into x, y, z triples, 16-bit values from binary records and floats from road-line
 * messages, and thins them on request. Once its arguments pass the first check, a reader releases
 * the old points, so a later failure leaves none, though pointCount keeps its old value; the
 * arrays tell whether points exist, not the count. Road labels compare the byte count returned
 * with the length of the part they asked for.
 */
#include "engine/model/CQVDBGeoBArc.h"

#include <cstring>
#include <vector>

#include "engine/model/CQVMDPBContex.h"
#include "engine/model/CQVMTDouglas.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

using namespace geo_record;

namespace {

constexpr int kAnchorGrowBy = 16;
// pointCount has 16 bits, so longer binary lines are refused rather than truncated.
constexpr unsigned kMaxPoints = 0xFFFF;

}  // namespace

CQVDBGeoBArc::CQVDBGeoBArc() {
  type = QVDB_GEO_ARC;
  positions.SetSize(0, kAnchorGrowBy);
}

CQVDBGeoBArc::CQVDBGeoBArc(const CQVDBGeoBArc& other)
    : CQVDBGeoObj(other), CQVDBGeoPointArrays(other) {
  positions.SetSize(0, kAnchorGrowBy);
  *this = other;
}

CQVDBGeoBArc& CQVDBGeoBArc::operator=(const CQVDBGeoBArc& other) {
  if (this == &other) return *this;
  CQVDBGeoObj::operator=(other);
  ownWidth = other.ownWidth;
  rank = other.rank;
  lineWord = other.lineWord;
  positions.Copy(other.positions);
  CQVDBGeoPointArrays::operator=(other);
  return *this;
}

void CQVDBGeoBArc::Release() {
  FreePoints();
  positions.RemoveAll();
  ownWidth = rank = 0;
}

unsigned CQVDBGeoBArc::Read(const char* data, unsigned size, unsigned) {
  if (data == nullptr || size == 0) return 0;
  Release();
  // Size 9 gives 2 points and returns 9. Size 11 also gives 2 and returns 9, which
  // CQVDBGeoLabelBase::Attach takes as a mismatch and refuses.
  const unsigned n = (size - 1) / 4;
  if (n == 0 || n > kMaxPoints) return 0;
  levelMask = static_cast<std::uint8_t>(data[0]);
  points16 = std::make_unique<std::int16_t[]>(3u * n);
  for (unsigned i = 0; i < n; ++i) {
    points16[3 * i] = static_cast<std::int16_t>(U16(data + 1 + 4 * i));
    points16[3 * i + 1] = static_cast<std::int16_t>(U16(data + 3 + 4 * i));
    points16[3 * i + 2] = 0;
  }
  length = 6 * n;
  pointCount = static_cast<std::uint16_t>(n);
  return 4 * n + 1;
}

unsigned CQVDBGeoBArc::Parser(const char* data, unsigned size) {
  if (data == nullptr || size == 0) return 0;
  Release();
  // No mask byte here, so levelMask stays as it was and size 8 gives 2 points.
  const unsigned n = size / 4;
  if (n == 0 || n > kMaxPoints) return 0;
  points16 = std::make_unique<std::int16_t[]>(3u * n);
  for (unsigned i = 0; i < n; ++i) {
    points16[3 * i] = static_cast<std::int16_t>(U16(data + 4 * i));
    points16[3 * i + 1] = static_cast<std::int16_t>(U16(data + 4 * i + 2));
    points16[3 * i + 2] = 0;
  }
  length = 6 * n;
  pointCount = static_cast<std::uint16_t>(n);
  return 4 * n;
}

int CQVDBGeoBArc::ReadLineMessage(const pb_dezadu_vectordata_RoadLineMessage& message) {
  Release();
  levelMask = static_cast<std::uint8_t>(message.level_mask);
  // Without the field the previous lineWord stays, as Release does not reset it.
  if (message.has_line_word) lineWord = message.line_word;
  const auto* list = PBListOf<std::uint32_t>(message.points);
  std::vector<float> points;
  // The list holds coordinate deltas, so fewer than 2 numbers cannot make a point.
  if (list == nullptr || list->GetSize() < 2 ||
      !DecodeDeltaPoints(list->GetData(), list->GetSize(), 0.0f, points)) {
    return 0;
  }
  const unsigned n = static_cast<unsigned>(points.size() / 3);
  pointsF = std::make_unique<float[]>(points.size());
  std::memcpy(pointsF.get(), points.data(), points.size() * sizeof(float));
  lengthF = 12 * n;
  pointCount = static_cast<std::uint16_t>(n);
  return 1;
}

int CQVDBGeoBArc::Read(CQVMDPBContex& cursor) { return ReadLineMessage(cursor.GetRoadLine()); }

// Reads the line selected by SetRoadIndex on the cursor, where Read takes the object's own line;
// labels and arrows build their parts this way.
int CQVDBGeoBArc::Init(CQVMDPBContex& cursor) {
  return ReadLineMessage(cursor.GetAttachedRoadLine());
}

int CQVDBGeoBArcSingleTexture::Read(CQVMDPBContex& cursor) {
  return ReadLineMessage(cursor.GetSingleTextureLine());
}

int CQVDBGeoBArc::Rare(int tolerance, CQVDBBuffer* scratch) {
  return ThinPoints(tolerance, scratch);
}

CQVDBGeoBArc3D::CQVDBGeoBArc3D(const CQVDBGeoBArc3D& other) : CQVDBGeoObj(other) { *this = other; }

CQVDBGeoBArc3D& CQVDBGeoBArc3D::operator=(const CQVDBGeoBArc3D& other) {
  if (this == &other) return *this;
  CQVDBGeoObj::operator=(other);
  pointCount = other.pointCount;
  // Released lines keep pointCount but have no array; length must be settled first because it
  // sizes the copy.
  length = other.points16 != nullptr ? other.length : 0;
  points16 = CopyOf(other.points16, length);
  return *this;
}

unsigned CQVDBGeoBArc3D::Init(const char* data, unsigned size) {
  if (data == nullptr || size <= 1) return 0;
  Release();
  const unsigned bytes = size - 1;
  if (bytes / 6 > kMaxPoints) return 0;
  levelMask = static_cast<std::uint8_t>(data[0]);
  // Rounded up so an odd last byte has an element: size 14 leaves 13 bytes, 2 whole points and a
  // seventh element for the last byte.
  points16 = std::make_unique<std::int16_t[]>((bytes + 1) / 2);
  for (unsigned i = 0; i + 1 < bytes; i += 2)
    points16[i / 2] = static_cast<std::int16_t>(U16(data + 1 + i));
  if (bytes % 2 != 0)
    points16[bytes / 2] = static_cast<std::int16_t>(static_cast<unsigned char>(data[size - 1]));
  length = bytes;
  pointCount = static_cast<std::uint16_t>(bytes / 6);
  return size;
}

unsigned CQVDBGeoBArc3D::Read(const char* data, unsigned size, unsigned) {
  const unsigned used = Init(data, size);
  // A failed Init can leave an old pointCount with no array, so `used` guards the loop.
  for (unsigned i = 0; used != 0 && i < pointCount; ++i) points16[3 * i + 2] = 0;
  return used;
}

int CQVDBGeoBArc3D::Rare(int tolerance, CQVDBBuffer* scratch) {
  if (points16 == nullptr) return 0;
  return CQVMTDouglas::DouglasPeucker(points16.get(), length, pointCount, tolerance, scratch);
}

}  // namespace _korva_vi
