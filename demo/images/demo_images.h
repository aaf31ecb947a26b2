// The demo's pictures, drawn with Cairo by our own code when the program is
// built. Each is kDemoImageSide points square and says what it is: markers
// stand with their point on the picture's centre (where the map SDK puts an
// annotation's coordinate), the playback arrow points up (north, turned by
// its view), bar buttons and menu entries show their function.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lu {

inline constexpr double kDemoImageSide = 40;

inline constexpr std::array<const char*, 13> kDemoImageNames{
    "settings",          "icon_center_point", "icon_start",  "icon_end",    "sportarrow",
    "icon_fence_center", "menu_service",      "menu_entity", "menu_search", "menu_history",
    "menu_local_fence",  "menu_server_fence", "menu_cache"};

// Premultiplied RGBA pixels (top row first) of the picture `name` at `scale`
// pixels a point, kDemoImageSide × scale pixels square; empty for a name
// that is not one of kDemoImageNames or a scale below 1.
std::vector<std::uint8_t> drawDemoImage(std::string_view name, int scale);

}  // namespace lu
