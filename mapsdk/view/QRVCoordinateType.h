// The SDK-wide coordinate type of every public coordinate: GCJ-02 (1) or
// kr09ll (2, the default, and how any other stored value behaves). WGS-84 (0)
// is refused by the map manager's setter, never stored. Read on every
// conversion from any thread; changed on the main thread.
#pragma once

#include <atomic>
#include <cstdint>

enum QRVCoordinateType : std::int32_t {
  kQRVCoordinateTypeWGS84 = 0,
  kQRVCoordinateTypeGCJ02 = 1,
  kQRVCoordinateTypeKr09ll = 2,
};

extern std::atomic<std::int32_t> g_qrsdk_coor_type_in_use;

// True when public coordinates are GCJ-02 and need converting.
inline bool QRVCoordinateTypeIsGCJ02() {
  return g_qrsdk_coor_type_in_use.load(std::memory_order_relaxed) == kQRVCoordinateTypeGCJ02;
}
