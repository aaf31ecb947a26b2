// Writes one location record (without its time stamp) from the request data:
// a flags byte, then the custom, position, Wi-Fi, cell and Bluetooth blocks
// that have content.
//
// A field that does not fit its length or count byte fails the whole record;
// nothing is ever cut short.
#pragma once

#include <cstdint>
#include <string>

#include "trace/protocol/ProtocolRequestData.h"

namespace tracesdk {

// Degrees as the position block carries them: degrees x 60 x 10000, truncated
// toward zero; 0 (no position) for values that are not finite or out of range.
std::int32_t degrees_to_protocol_units(double degrees);

class LocationDataBuilder {
 public:
  explicit LocationDataBuilder(const ProtocolRequestData& data) : data_(data) {}

  // 0 on success; the record is appended to `out`.
  int build_protocol_data(std::string& out) const;

  // Each writes its block into `out` (nothing when it has no content);
  // 0 on success, non-zero when a field does not fit.
  int build_bluetooth(std::string& out) const;
  int build_cell(std::string& out) const;
  int build_wifi(std::string& out) const;
  int build_gps(std::string& out) const;
  int build_custom_data(std::string& out) const;

 private:
  const ProtocolRequestData& data_;
};

}  // namespace tracesdk
