/*
 * Copies, frees and thins the two point arrays; after a copy or a free, a missing array goes with
 * a byte length of 0.
 */
#include "engine/model/geo_point_arrays.h"

#include "engine/model/CQVMTDouglas.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

CQVDBGeoPointArrays& CQVDBGeoPointArrays::operator=(const CQVDBGeoPointArrays& other) {
  if (this == &other) return *this;
  pointCount = other.pointCount;
  // A length without an array is copied as 0, so the copy promises no bytes it lacks; pointCount
  // is copied as it is.
  length = other.points16 != nullptr ? other.length : 0;
  points16 = geo_record::CopyOf(other.points16, length);
  lengthF = other.pointsF != nullptr ? other.lengthF : 0;
  pointsF = geo_record::CopyOf(other.pointsF, lengthF);
  return *this;
}

void CQVDBGeoPointArrays::FreePoints() {
  points16.reset();
  pointsF.reset();
  length = lengthF = 0;
}

int CQVDBGeoPointArrays::ThinPoints(int tolerance, CQVDBBuffer* scratch) {
  int changed = 0;
  if (points16 != nullptr)
    changed |= CQVMTDouglas::DouglasPeucker(points16.get(), length, pointCount, tolerance, scratch);
  if (pointsF != nullptr)
    changed |= CQVMTDouglas::DouglasPeucker(pointsF.get(), lengthF, pointCount, tolerance, scratch);
  return changed;
}

}  // namespace _korva_vi
