/*
 * Turns area records into closed outlines of x, y, z points. There are two input routes with
 * separate storage: binary records fill the 16-bit array points16 and its byte size length, while
 * cursor messages go through ReadOutline into the float array pointsF and lengthF. Both copy the
 * current height into the z of the points as they decode, so the height has to be set first. The
 * extruded reader therefore takes its height from the input before handing the rest to the shared
 * outline code.
 */
#include "engine/model/CQVDBGeoBRegion2D.h"

#include <cstring>
#include <vector>

#include "engine/model/CQVMDPBContex.h"
#include "engine/model/CQVMTDouglas.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

using namespace geo_record;

namespace {

constexpr unsigned kMaxPoints = 0xFFFF;

// Repeats the first point at the end when the outline is open.
template <class T>
void Close(std::vector<T>& xyz) {
  // Less than one whole point leaves nothing to compare. Only x and y are tested, since z is the
  // same throughout an outline. A single point equals itself and is not doubled, while (0,0),
  // (5,0), (5,5) grows to four points.
  if (xyz.size() < 3) return;
  const std::size_t last = xyz.size() - 3;
  if (xyz[0] != xyz[last] || xyz[1] != xyz[last + 1]) {
    const T first[3] = {xyz[0], xyz[1], xyz[2]};
    xyz.insert(xyz.end(), first, first + 3);
  }
}

}  // namespace

CQVDBGeoBRegion2D::CQVDBGeoBRegion2D(const CQVDBGeoBRegion2D& other)
    : CQVDBGeoObj(other), CQVDBGeoPointArrays(other), height(other.height) {}

CQVDBGeoBRegion2D& CQVDBGeoBRegion2D::operator=(const CQVDBGeoBRegion2D& other) {
  if (this == &other) return *this;
  CQVDBGeoObj::operator=(other);
  CQVDBGeoPointArrays::operator=(other);
  height = other.height;
  return *this;
}

unsigned CQVDBGeoBRegion2D::Read(const char* data, unsigned size, unsigned) {
  if (data == nullptr || size == 0) return 0;
  Release();
  // One mask byte precedes 4 bytes per point, so size 13 gives n = 3; if that outline is open,
  // pointCount becomes 4 and length 24. One to three leftover bytes are ignored and left out of
  // the returned size.
  const unsigned n = (size - 1) / 4;
  if (n >= kMaxPoints) return 0;  // the closing point must fit the count too
  levelMask = static_cast<std::uint8_t>(data[0]);
  std::vector<std::int16_t> xyz;
  xyz.reserve(3u * (n + 1));
  for (unsigned i = 0; i < n; ++i) {
    // The cast keeps the 16 bits as they are, so coordinates above 32767 are stored as negative
    // numbers and must be cast back to unsigned when used.
    xyz.push_back(static_cast<std::int16_t>(U16(data + 1 + 4 * i)));
    xyz.push_back(static_cast<std::int16_t>(U16(data + 3 + 4 * i)));
    xyz.push_back(static_cast<std::int16_t>(height));
  }
  Close(xyz);
  pointCount = static_cast<std::uint16_t>(xyz.size() / 3);
  length = static_cast<std::uint32_t>(xyz.size() * sizeof(std::int16_t));
  if (!xyz.empty()) {
    points16 = std::make_unique<std::int16_t[]>(xyz.size());
    std::memcpy(points16.get(), xyz.data(), length);
  }
  return 4 * n + 1;
}

int CQVDBGeoBRegion2D::ReadOutline(std::uint32_t mask, const pb_callback_t& list) {
  Release();
  levelMask = static_cast<std::uint8_t>(mask);
  const auto* numbers = PBListOf<std::uint32_t>(list);
  if (numbers == nullptr) return 0;
  std::vector<float> xyz;
  if (!DecodeDeltaPoints(numbers->GetData(), numbers->GetSize(), static_cast<float>(height), xyz))
    return 0;
  Close(xyz);
  // Checked after closing and before the narrowing below, because the extra point counts towards
  // the 16-bit pointCount.
  if (xyz.size() / 3 > kMaxPoints) return 0;
  pointCount = static_cast<std::uint16_t>(xyz.size() / 3);
  lengthF = static_cast<std::uint32_t>(xyz.size() * sizeof(float));
  if (!xyz.empty()) {
    pointsF = std::make_unique<float[]>(xyz.size());
    std::memcpy(pointsF.get(), xyz.data(), lengthF);
  }
  return 1;
}

int CQVDBGeoBRegion2D::Read(CQVMDPBContex& cursor) {
  const auto& surface = cursor.GetSurface();
  return ReadOutline(surface.level_mask, surface.points);
}

int CQVDBGeoBRegion2D::Rare(int tolerance, CQVDBBuffer* scratch) {
  return ThinPoints(tolerance, scratch);
}

unsigned CQVDBGeoBRegion3D::Read(const char* data, unsigned size, unsigned version) {
  if (data == nullptr || size == 0) return 0;
  if (size < 2) {
    Release();
    return 0;
  }
  // Must come before the base Read, which copies height into every z.
  height = U16(data);
  if (size == 2) {
    // The height alone: an area without points.
    Release();
    // Release keeps pointCount, so the old count has to be cleared by hand.
    pointCount = 0;
    return size;
  }
  // The area record must fill the rest exactly. Size 11 leaves 9 bytes, or two points; size 12
  // leaves 10, of which Read uses 9, and the record is refused.
  if (CQVDBGeoBRegion2D::Read(data + 2, size - 2, version) + 2 != size) {
    Release();
    return 0;
  }
  return size;
}

int CQVDBGeoBRegion3D::Read(CQVMDPBContex& cursor) {
  const auto& surface = cursor.GetSurface3D();
  height = static_cast<std::uint16_t>(surface.height);
  return ReadOutline(surface.level_mask, surface.points);
}

}  // namespace _korva_vi
