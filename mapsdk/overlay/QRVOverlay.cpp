#include "mapsdk/overlay/QRVOverlay.h"

#include <cmath>

#include "common/coord/coord_transform.h"

double QRVMapPointsPerMeterAtLatitude(double latitude) {
  // Whole degrees compared as doubles: NaN and huge values fail the test
  // instead of overflowing an integer.
  const double degrees = std::trunc(latitude);
  if (!(degrees >= -90 && degrees <= 90)) return 0;
  const _korva_vi::_VDPoint west{0, latitude};
  const _korva_vi::_VDPoint east{10, latitude};
  const double metres = _korva_vi::getDistanceByLL(west, east);
  return (_korva_vi::ll2mc(east).x - _korva_vi::ll2mc(west).x) / metres;
}
