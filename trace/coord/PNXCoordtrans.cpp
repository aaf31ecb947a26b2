/*
 * Chooses the shared transform that fits a pair of type numbers.
 */
#include "trace/coord/PNXCoordtrans.h"

#include "common/coord/coord_transform.h"

korva::Coordinate PNXCoordtrans::coordtrans(korva::Coordinate coordinate, std::uint8_t fromType,
                                            std::uint8_t toType) {
  if (fromType == toType) return coordinate;
  _korva_vi::_VDPoint in{coordinate.longitude, coordinate.latitude};
  // Starting as a copy of the input makes a pair without a branch return its coordinate unchanged.
  _korva_vi::_VDPoint out = in;
  if (fromType == 1 && toType == 2) {
    _korva_vi::wgsll_to_gcjll(in, &out);
  } else if (fromType == 1 && toType == 3) {
    _korva_vi::wgsll_to_krll(in, &out);
  } else if (fromType == 2 && toType == 3) {
    _korva_vi::gcjll_to_krll(in, &out);
  }
  // The points hold longitude in x, so the order is swapped back here.
  return {out.y, out.x};
}
