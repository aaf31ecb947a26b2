/*
 * Decodes the header by fixed byte offsets rather than by copying a struct, since the 32-bit
 * bounds start at byte 74, which is not a multiple of 4.
 */
#include "engine/traffic_indoor/traffic/TrafficOfflineFileHeader.h"

#include <cstring>

#include "engine/data/le_fields.h"

namespace _korva_vi {

TrafficOfflineFileHeader TrafficOfflineFileHeader::Parse(const unsigned char* b) {
  using le_fields::I32;
  using le_fields::U16;
  TrafficOfflineFileHeader h;
  std::memcpy(h.name, b + 32, 32);
  h.name[32] = '\0';
  h.version = U16(b + 64);
  h.shapeStamp = U16(b + 66);
  h.levelCount = U16(b + 68);
  h.firstLevel = static_cast<std::int16_t>(U16(b + 70));
  // The cast restores the sign: stored 0xFFFF becomes -1, which the reader refuses.
  h.blockCount = static_cast<std::int16_t>(U16(b + 72));
  h.left = I32(b + 74);
  h.bottom = I32(b + 78);
  h.right = I32(b + 82);
  h.top = I32(b + 86);
  std::memcpy(h.digest, b + 120, 32);
  h.digest[32] = '\0';
  return h;
}

}  // namespace _korva_vi
