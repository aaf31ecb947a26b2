// Shared helpers of the map SDK view tests.
#pragma once

#include <cstdint>

#include "mapsdk/view/QRVCoordinateType.h"

// Sets the SDK's coordinate type for one scope and restores the old one.
class ScopedCoordinateType {
 public:
  explicit ScopedCoordinateType(std::int32_t type) : saved_(g_qrsdk_coor_type_in_use.load()) {
    g_qrsdk_coor_type_in_use = type;
  }
  ~ScopedCoordinateType() { g_qrsdk_coor_type_in_use = saved_; }
  ScopedCoordinateType(const ScopedCoordinateType&) = delete;
  ScopedCoordinateType& operator=(const ScopedCoordinateType&) = delete;

 private:
  std::int32_t saved_;
};
