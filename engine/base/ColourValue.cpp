/*
 * Converts colours between float channels and packed 32-bit values, and defines the named
 * constants. One pair of helpers serves all four layouts: a getter lists its channels for Pack
 * from the highest byte down, and the matching setter gives Unpack the same order, so the two must
 * be changed together.
 */
#include "engine/base/ColourValue.h"

#include <climits>
#include <cmath>

namespace _korva_vi {
namespace {

// Low byte of the truncated channel * 255. Values beyond the int range (or
// NaN) have no defined truncation, so they saturate first.
std::uint32_t Byte(float channel) {
  const double v = static_cast<double>(channel) * 255.0;
  if (std::isnan(v)) return 0;
  const double clipped = v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v);
  // The cast truncates, so 0.5 gives 127. Channels outside 0 to 1 wrap instead of clamping: 2.0
  // becomes 510 and keeps 254.
  return static_cast<std::uint32_t>(static_cast<int>(clipped)) & 0xFF;
}

std::uint32_t Pack(float c0, float c1, float c2, float c3) {
  return (Byte(c0) << 24) | (Byte(c1) << 16) | (Byte(c2) << 8) | Byte(c3);
}

void Unpack(std::uint32_t v, float& c0, float& c1, float& c2, float& c3) {
  c0 = static_cast<float>((v >> 24) & 0xFF) / 255.0f;
  c1 = static_cast<float>((v >> 16) & 0xFF) / 255.0f;
  c2 = static_cast<float>((v >> 8) & 0xFF) / 255.0f;
  c3 = static_cast<float>(v & 0xFF) / 255.0f;
}

}  // namespace

const ColourValue ColourValue::ZERO(0, 0, 0, 0);
const ColourValue ColourValue::Black(0, 0, 0, 1);
const ColourValue ColourValue::White(1, 1, 1, 1);
const ColourValue ColourValue::Red(1, 0, 0, 1);
const ColourValue ColourValue::Green(0, 1, 0, 1);
const ColourValue ColourValue::Blue(0, 0, 1, 1);

// Red packs to 0xFF0000FF here and to 0xFFFF0000 as ARGB.
std::uint32_t ColourValue::getAsRGBA() const { return Pack(r, g, b, a); }
std::uint32_t ColourValue::getAsARGB() const { return Pack(a, r, g, b); }
std::uint32_t ColourValue::getAsBGRA() const { return Pack(b, g, r, a); }
std::uint32_t ColourValue::getAsABGR() const { return Pack(a, b, g, r); }
void ColourValue::setAsRGBA(std::uint32_t v) { Unpack(v, r, g, b, a); }
void ColourValue::setAsARGB(std::uint32_t v) { Unpack(v, a, r, g, b); }
void ColourValue::setAsBGRA(std::uint32_t v) { Unpack(v, b, g, r, a); }
void ColourValue::setAsABGR(std::uint32_t v) { Unpack(v, a, b, g, r); }

}  // namespace _korva_vi
