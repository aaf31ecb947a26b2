// CQVDBGeoMArcLable: a road name merged across tiles. The road-label merger
// appends the line parts of one road in order (with each part's tile key),
// then Serial joins them into one world-coordinate line, after which the
// label no longer refers to its sources.
// Data thread only; copies are deep except the borrowed source lists.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDBGeoMArcLable : public CQVDBGeoObj {
 public:
  static constexpr int kNameUnits = 23;

  CQVDBGeoMArcLable();
  CQVDBGeoMArcLable(const CQVDBGeoMArcLable& other);
  CQVDBGeoMArcLable& operator=(const CQVDBGeoMArcLable& other);
  ~CQVDBGeoMArcLable() override = default;

  // Everything but the name back to its defaults.
  void Release();
  int Init() {
    Release();
    return 1;
  }

  // Copies 23 units when `size` (bytes) is at least 46; 1 or 0.
  int SetName(const unsigned short* text, unsigned size);
  // Index of the last point of the merged line so far (0 when empty).
  unsigned GetPosCount() const;
  // Borrows a line part and its tile key; when anchors are open, the part's
  // anchors join the label's, indexed into the merged line. 1, or 0 for null.
  int Append(CQVDBID* key, CQVDBGeoObj* part);
  // Joins the parts into `pointsF` (world coordinates, one shared point per
  // joint) and forgets them. 1, or 0 without parts, with unequal lists or
  // with more than 65535 points.
  int Serial();
  // Float Douglas-Peucker over the merged line, keeping the listed indexes.
  int Rare(int tolerance, CQVDBBuffer* scratch, const int* keptIndexes, int keptCount);
  using CQVDBGeoObj::Rare;

  unsigned GetCount() const { return pointCount; }
  unsigned GetLengthF() const { return lengthF; }
  const float* GetData() const { return pointsF.get(); }

  unsigned short name[kNameUnits] = {};
  std::uint16_t pointCount = 0;
  std::uint32_t lengthF = 0;
  std::unique_ptr<float[]> pointsF;
  std::uint32_t styleId = 0;
  std::int32_t rank = 0;
  CVArray<RoadLabPos> positions;
  CVArray<CQVDBGeoObj*> sources;
  CVArray<CQVDBID*> sourceKeys;
};

}  // namespace _korva_vi
