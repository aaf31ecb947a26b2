// Line geo objects: lines (also drawn with one texture), 3-D lines, and the
// anchors road labels place along them.
//
// Points are tile-local: world = bound corner + local x 2^(18 - dataLevel).
// Binary tiles give 16-bit points (x, y, z; 6 bytes), blocks give float points
// (12 bytes); z is 0 unless stated. Data thread only; copies are deep.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBGeoObj.h"
#include "engine/model/geo_point_arrays.h"
#include "engine/model/nanopb_map.h"

namespace _korva_vi {

// A label anchor along a road (20 bytes).
struct RoadLabPos {
  float x;
  float y;
  std::uint32_t pointIndex;
  std::uint32_t posMask;
  std::uint32_t mergedIndex;
};

class CQVDBGeoBArc : public CQVDBGeoObj, public CQVDBGeoPointArrays {
 public:
  CQVDBGeoBArc();
  CQVDBGeoBArc(const CQVDBGeoBArc& other);
  CQVDBGeoBArc& operator=(const CQVDBGeoBArc& other);
  ~CQVDBGeoBArc() override = default;

  // Frees the points, empties the anchors; keeps pointCount and lineWord.
  void Release();
  virtual int Init() {
    Release();
    return 1;
  }
  // The binary line record, as Read.
  virtual unsigned Init(const char* data, unsigned size) { return Read(data, size, 0); }
  // The road line the cursor's road reference names; 1 or 0.
  virtual int Init(CQVMDPBContex& cursor);

  // {mask, n x (x u16, y u16)}: 4n + 1, or 0 without a point.
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  // The road-line message of the object (field 4); 1 or 0.
  int Read(CQVMDPBContex& cursor) override;
  int Rare(int tolerance, CQVDBBuffer* scratch) override;
  // Packed (x u16, y u16) pairs without a mask (traffic line shapes):
  // 4 x (size / 4), or 0 for size < 4.
  unsigned Parser(const char* data, unsigned size);

  // The line's own width in twentieths of a tile unit; 0 when it has none.
  std::uint32_t ownWidth = 0;
  std::uint32_t lineWord = 0;
  std::uint32_t rank = 0;
  CVArray<RoadLabPos> positions;

 protected:
  // Points from a road-line message; 1 or 0 (object released).
  int ReadLineMessage(const pb_dezadu_vectordata_RoadLineMessage& message);
};

class CQVDBGeoBArcSingleTexture : public CQVDBGeoBArc {
 public:
  CQVDBGeoBArcSingleTexture() { type = QVDB_GEO_ARC_SINGLE_TEXTURE; }
  using CQVDBGeoBArc::Read;
  // The road-line message of field 12.
  int Read(CQVMDPBContex& cursor) override;
};

class CQVDBGeoBArc3D : public CQVDBGeoObj {
 public:
  CQVDBGeoBArc3D() { type = QVDB_GEO_ARC3D; }
  CQVDBGeoBArc3D(const CQVDBGeoBArc3D& other);
  CQVDBGeoBArc3D& operator=(const CQVDBGeoBArc3D& other);
  ~CQVDBGeoBArc3D() override = default;

  void Release() {
    points16.reset();
    length = 0;
  }
  int Init() {
    Release();
    return 1;
  }
  // {mask, points of x, y, z u16}, keeping z: the size, or 0.
  unsigned Init(const char* data, unsigned size);
  // As Init, with every z set to 0.
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  using CQVDBGeoObj::Read;
  int Rare(int tolerance, CQVDBBuffer* scratch) override;

  unsigned GetCount() const { return pointCount; }
  unsigned GetLength() const { return length; }
  const std::int16_t* GetData() const { return points16.get(); }

  std::uint16_t pointCount = 0;
  std::uint32_t length = 0;
  std::unique_ptr<std::int16_t[]> points16;
};

}  // namespace _korva_vi
