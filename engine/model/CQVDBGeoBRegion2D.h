// Area geo objects: flat areas, bordered areas (never thinned) and extruded
// areas (buildings). Outlines are always closed: a first point that differs
// from the last is repeated at the end. Points are tile-local x, y, z with z
// = the area's height. Data thread only; copies are deep.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/model/CQVDBGeoObj.h"
#include "engine/model/geo_point_arrays.h"
#include "engine/model/nanopb_map.h"

namespace _korva_vi {

class CQVDBGeoBRegion2D : public CQVDBGeoObj, public CQVDBGeoPointArrays {
 public:
  CQVDBGeoBRegion2D() { type = QVDB_GEO_REGION2D; }
  CQVDBGeoBRegion2D(const CQVDBGeoBRegion2D& other);
  CQVDBGeoBRegion2D& operator=(const CQVDBGeoBRegion2D& other);
  ~CQVDBGeoBRegion2D() override = default;

  // Frees the points; keeps height and pointCount.
  void Release() { FreePoints(); }
  int Init() {
    Release();
    return 1;
  }

  // {mask, n x (x u16, y u16)}, closed: 4n + 1 (1 for an area without points).
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  // The surface message (field 2): 1, or 0 without a point list.
  int Read(CQVMDPBContex& cursor) override;
  int Rare(int tolerance, CQVDBBuffer* scratch) override;

  int SetHeight(unsigned h) {
    height = static_cast<std::uint16_t>(h);
    return 1;
  }
  unsigned GetHeight() const { return height; }

  std::uint16_t height = 0;

 protected:
  // Points from a surface point list with the given mask; 1 or 0.
  int ReadOutline(std::uint32_t mask, const pb_callback_t& list);
};

class CQVDBGeoBBorderRegion2D : public CQVDBGeoBRegion2D {
 public:
  CQVDBGeoBBorderRegion2D() { type = QVDB_GEO_BORDER_REGION2D; }
  // Bordered areas keep every point.
  int Rare(int, CQVDBBuffer*) override { return 0; }
};

class CQVDBGeoBRegion3D : public CQVDBGeoBRegion2D {
 public:
  CQVDBGeoBRegion3D() { type = QVDB_GEO_REGION3D; }
  // {height u16, area record}: the size, or 0.
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  // The extruded-surface message (field 3); 1 or 0.
  int Read(CQVMDPBContex& cursor) override;
};

}  // namespace _korva_vi
