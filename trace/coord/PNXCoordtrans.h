// The trace SDK's one entry to the coordinate transforms: converts gathered
// positions and fence coordinates between WGS-84 (1), GCJ-02 (2) and kr09ll
// (3). Stateless and safe on any thread; it never converts backwards.
#pragma once

#include <cstdint>

#include "platform/location/location.h"

class PNXCoordtrans {
 public:
  // The coordinate in the `to` system. Pairs other than 1->2, 1->3 and 2->3
  // (and equal types) return the coordinate unchanged.
  static korva::Coordinate coordtrans(korva::Coordinate coordinate, std::uint8_t fromType,
                                      std::uint8_t toType);
};
