// PolygonToTriangleStrips over arbitrary rings. The first byte picks how the
// rest becomes points: small whole coordinates (many exact crossings and
// repeated points) or raw floats (huge, tiny, infinite and NaN values). Every
// triangle must lie within the ring's bounding box; the sanitizers catch a
// read outside what the tessellator was given.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gfx/triangle_strips.h"

namespace {

constexpr std::size_t kMaxPoints = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool raw = (data[0] & 1) != 0;
  ++data;
  --size;
  std::vector<float> xy;
  if (raw) {
    const std::size_t n = std::min(size / 8, kMaxPoints);
    xy.resize(2 * n);
    if (n > 0) std::memcpy(xy.data(), data, 8 * n);
  } else {
    const std::size_t n = std::min(size / 2, kMaxPoints);
    for (std::size_t i = 0; i < n; ++i) {
      // A 16 x 16 grid: crossings land on grid lines and points repeat.
      xy.push_back(static_cast<float>(data[2 * i] & 15));
      xy.push_back(static_cast<float>(data[2 * i + 1] & 15));
    }
  }
  const int count = static_cast<int>(xy.size() / 2);
  _korva_vi::vi_map::TriangleStripList list{};
  const int ok = _korva_vi::vi_map::PolygonToTriangleStrips(xy.data(), count, &list);
  if (ok != 0 && list.num_strips > 0) {
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < count; ++i) {
      minX = std::fmin(minX, xy[2 * i]);
      maxX = std::fmax(maxX, xy[2 * i]);
      minY = std::fmin(minY, xy[2 * i + 1]);
      maxY = std::fmax(maxY, xy[2 * i + 1]);
    }
    const float slackX = (maxX - minX) * 1e-3f + 1e-3f;
    const float slackY = (maxY - minY) * 1e-3f + 1e-3f;
    for (int s = 0; s < list.num_strips; ++s) {
      const auto& strip = list.strip[s];
      if (strip.num_vertices != 3 || strip.vertex == nullptr) std::abort();
      for (int k = 0; k < 3; ++k) {
        const auto& v = strip.vertex[k];
        if (!(v.x >= minX - slackX && v.x <= maxX + slackX && v.y >= minY - slackY &&
              v.y <= maxY + slackY)) {
          std::abort();
        }
      }
    }
  }
  _korva_vi::vi_map::FreeTriangleStrips(&list);
  return 0;
}
