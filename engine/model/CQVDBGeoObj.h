// CQVDBGeoObj: the leaves of a decoded tile (points, labels, lines, areas,
// images, street data). Each kind reads itself from a record of the binary
// tile format or from the current object message of a block cursor, and thins
// its own geometry for a display level.
//
// Level mask: for a tile whose key has baseLevel b, bit i set means the object
// is shown at level b + 7 - i (255: every level of the row).
// Data thread only; plain values, copies are deep.
#pragma once

#include <cstdint>

#include "engine/model/CQVDBBase.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVMDPBContex;

enum EQVDBGeoObjType : std::uint16_t {
  QVDB_GEO_POINT = 2,
  QVDB_GEO_POINT_LABLE = 3,
  QVDB_GEO_ARC = 4,
  QVDB_GEO_ARC_LABLE = 5,
  QVDB_GEO_MERGED_ARC_LABLE = 6,
  QVDB_GEO_REGION2D = 7,
  QVDB_GEO_REGION3D = 8,
  QVDB_GEO_IMAGE = 9,
  QVDB_GEO_EVENT_LABLE = 10,
  QVDB_GEO_ARC3D = 12,
  QVDB_GEO_ARC3D_LABLE = 13,
  QVDB_GEO_STREET_VECTOR = 14,
  QVDB_GEO_STREET_POINT_LABLE = 15,
  QVDB_GEO_BORDER_REGION2D = 16,
  QVDB_GEO_POINT_ANGLE = 17,
  QVDB_GEO_ARC_ARROW_SET = 18,
  QVDB_GEO_ARC_SINGLE_TEXTURE = 19,
  QVDB_GEO_NONE = 0xFFFF,
};

class CQVDBGeoObj : public CQVDBBase {
 public:
  CQVDBGeoObj() = default;
  CQVDBGeoObj(const CQVDBGeoObj&) = default;
  CQVDBGeoObj& operator=(const CQVDBGeoObj&) = default;
  ~CQVDBGeoObj() override = default;

  // One object from its binary record of `size` bytes (tile format
  // `version`); the bytes used, 0 on failure.
  virtual unsigned Read(const char* data, unsigned size, unsigned version);
  // One object from the cursor's current object message; 1 or 0.
  virtual int Read(CQVMDPBContex& cursor);
  // Thins the geometry with a tile-local tolerance; 1 when anything changed.
  virtual int Rare(int tolerance, CQVDBBuffer* scratch);

  int SetObjType(unsigned code) {
    type = static_cast<std::uint16_t>(code);
    return 1;
  }
  unsigned GetObjType() const { return type; }

  std::uint16_t type = QVDB_GEO_NONE;
  std::uint8_t levelMask = 255;
  std::uint8_t pad = 0;
  // Set from the object message's timing fields when all three are present.
  std::uint32_t timeWord = 0;
  std::uint32_t validFrom = 0;
  std::uint32_t validTo = 0;
};

}  // namespace _korva_vi
