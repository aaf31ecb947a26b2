// Point-like geo objects: a plain point, a point with a direction (guide
// lines) and the point label (a named point of interest).
//
// Binary records hold absolute world positions; block messages hold offsets
// in hundredths from the block bound's left and bottom edges.
// Data thread only; copies are deep.
#pragma once

#include <cstdint>

#include "engine/base/CVString.h"
#include "engine/model/CQVDBGeoObj.h"

namespace _korva_vi {

class CQVDBGeoMPoint : public CQVDBGeoObj {
 public:
  CQVDBGeoMPoint() { type = QVDB_GEO_POINT; }
  int Init() {
    x = y = 0;
    return 1;
  }
  void Release() { x = y = 0; }

  // The 9-byte record {mask, x i32, y i32}: 9, or 0 for size <= 8 (then x =
  // y = 0). Null data or size 0: 0 and nothing changed.
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  // The point message's mask and offsets; 1.
  int Read(CQVMDPBContex& cursor) override;

  std::int32_t x = 0;
  std::int32_t y = 0;
};

class CQVDBGeoBPointAngle : public CQVDBGeoObj {
 public:
  CQVDBGeoBPointAngle() { type = QVDB_GEO_POINT_ANGLE; }
  int Init() {
    Release();
    return 1;
  }
  void Release() {
    x = y = 0.0f;
    angle = 0;
  }

  using CQVDBGeoObj::Read;  // the binary form reads nothing (0)
  // The guide-line message: its point (float offsets) and angle; 1.
  int Read(CQVMDPBContex& cursor) override;

  float x = 0.0f;
  float y = 0.0f;
  std::uint32_t angle = 0;
};

class CQVDBGeoMPointLable : public CQVDBGeoMPoint {
 public:
  // The source marks where the label came from.
  static constexpr std::uint16_t kFromBinary = 1000;
  static constexpr std::uint16_t kReleased = 2000;
  static constexpr std::uint8_t kNoPlacement = 255;

  CQVDBGeoMPointLable() { type = QVDB_GEO_POINT_LABLE; }
  int Init() {
    Release();
    return 1;
  }
  // Resets the label (x and y too) except styleId and flag.
  void Release();
  int GetUID(unsigned& high, unsigned& low) const {
    high = uidHigh;
    low = uidLow;
    return 1;
  }

  // The point-label record of tile format 1000: point, identifier, rank,
  // placement byte (the half for this screen type), UTF-16 name (at most 22
  // units once the name part exceeds 45 bytes). The whole size, or 0.
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  // The point message, the name as UTF-8 or from the block's name table; 1.
  int Read(CQVMDPBContex& cursor) override;

  std::uint32_t styleId = 0;
  std::uint32_t uidHigh = 0;
  std::uint32_t uidLow = 0;
  std::uint16_t rank = 0;
  std::uint8_t placement = kNoPlacement;
  std::uint8_t placementOverride = kNoPlacement;
  std::uint32_t flag = 1;
  std::uint16_t spare16 = 0;
  std::uint16_t source = kFromBinary;
  CVString name;
};

}  // namespace _korva_vi
