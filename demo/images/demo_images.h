// The demo's pictures, drawn by our own code when the program is built: each
// a flat colour of its own with a marker, so a screenshot can find it. Pins
// mark their tip (bottom centre, black), the arrow its point (top centre,
// black), everything else its centre (white).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lu {

struct DemoImage {
  const char* name;
  std::uint32_t colour;  // 0xRRGGBB
  enum class Marker { Centre, BottomTip, TopTip } marker;
};

inline constexpr std::array<DemoImage, 13> kDemoImages{{
    {"settings", 0x3F51B5, DemoImage::Marker::Centre},
    {"icon_center_point", 0xE91E63, DemoImage::Marker::Centre},
    {"icon_start", 0x4CAF50, DemoImage::Marker::BottomTip},
    {"icon_end", 0xF44336, DemoImage::Marker::BottomTip},
    {"sportarrow", 0xFF9800, DemoImage::Marker::TopTip},
    {"icon_fence_center", 0x9C27B0, DemoImage::Marker::Centre},
    {"menu_service", 0x2196F3, DemoImage::Marker::Centre},
    {"menu_entity", 0x009688, DemoImage::Marker::Centre},
    {"menu_search", 0x795548, DemoImage::Marker::Centre},
    {"menu_history", 0x607D8B, DemoImage::Marker::Centre},
    {"menu_local_fence", 0xCDDC39, DemoImage::Marker::Centre},
    {"menu_server_fence", 0x00BCD4, DemoImage::Marker::Centre},
    {"menu_cache", 0xFFC107, DemoImage::Marker::Centre},
}};

// Opaque RGBA pixels of `image` at `side` x `side` pixels.
std::basic_string<std::uint8_t> drawDemoImage(const DemoImage& image, int side);

}  // namespace lu
