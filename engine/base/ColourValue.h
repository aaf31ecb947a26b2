// A colour of four float channels (nominally 0..1) and its packed 32-bit forms.
#pragma once

#include <cstdint>

namespace _korva_vi {

class ColourValue {
 public:
  float r = 1, g = 1, b = 1, a = 1;

  ColourValue() = default;
  ColourValue(float red, float green, float blue, float alpha = 1.0f)
      : r(red), g(green), b(blue), a(alpha) {}

  // Packed with the first-named channel in the most significant byte. Each
  // byte is the low 8 bits of (int)(channel * 255): not clamped, so channels
  // outside 0..1 wrap.
  std::uint32_t getAsRGBA() const;
  std::uint32_t getAsARGB() const;
  std::uint32_t getAsBGRA() const;
  std::uint32_t getAsABGR() const;
  void setAsRGBA(std::uint32_t v);
  void setAsARGB(std::uint32_t v);
  void setAsBGRA(std::uint32_t v);
  void setAsABGR(std::uint32_t v);

  bool operator==(const ColourValue& c) const {
    return r == c.r && g == c.g && b == c.b && a == c.a;
  }
  bool operator!=(const ColourValue& c) const { return !(*this == c); }

  static const ColourValue ZERO;
  static const ColourValue Black;
  static const ColourValue White;
  static const ColourValue Red;
  static const ColourValue Green;
  static const ColourValue Blue;
};

}  // namespace _korva_vi
