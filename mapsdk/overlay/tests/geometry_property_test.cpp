// Seeded random polylines through both line builders, checked against what
// must hold for any line: finite output, indices within the call's own
// vertices, and a strip whose pairs straddle the stations in order.
#include "mapsdk/overlay/overlay_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using _korva_vi::_VPoint3;
using _korva_vi::_VPointF3;

// A random walk with the awkward cases mixed in: repeated points, U-turns,
// collinear runs and ordinary turns.
std::vector<_VPoint3> RandomLine(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(2, 40);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> step(-500, 500);
  std::vector<_VPoint3> line;
  const int n = length(rng);
  _VPoint3 p{20000000 + step(rng), 40000000 + step(rng), 0};
  line.push_back(p);
  _VPoint3 last_step{1, 0, 0};
  while (static_cast<int>(line.size()) < n) {
    _VPoint3 d{step(rng), step(rng), 0};
    switch (kind(rng)) {
      case 0: d = {0, 0, 0}; break;                        // zero-length segment
      case 1: d = {-last_step.x, -last_step.y, 0}; break;  // U-turn
      case 2: d = last_step; break;                        // collinear run
      default: break;
    }
    p = {p.x + d.x, p.y + d.y, 0};
    line.push_back(p);
    if (d.x != 0 || d.y != 0) last_step = d;
  }
  return line;
}

bool Finite(const _VPointF3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The strip's pairs straddle the stations in order: every pair's midpoint is
// a station, the ends once each, an interior point once when its join is
// mitred and twice when the turn is sharper than a right angle. Turns within a
// hair of a right angle, and points next to a zero-length segment (which has
// no direction), may take either form; a search over the pairs accepts any
// reading that fits all of them.
void CheckStrip(const std::vector<_VPointF3>& points, const OverlayVertexArray& strip, float width,
                int seed) {
  const float halfWidth = width / 2;
  ASSERT_EQ(0, strip.GetSize() % 2) << "seed " << seed;
  const int pairs = strip.GetSize() / 2;
  // A pair is a full width across, none across for a zero-length segment
  // (its offset is scaled by the length floor), up to √2 wider as a mitre.
  const auto fits = [&](int pair, std::size_t k, float minHalf, float maxHalf) {
    const _VPointF3& a = strip[2 * pair];
    const _VPointF3& b = strip[2 * pair + 1];
    const float half = std::hypot(a.x - b.x, a.y - b.y) / 2;
    return std::abs(points[k].x - (a.x + b.x) / 2) < 1e-3f &&
           std::abs(points[k].y - (a.y + b.y) / 2) < 1e-3f && half >= minHalf - 1e-3f &&
           half <= maxHalf + 1e-3f;
  };
  const std::size_t n = points.size();
  const auto segmentHalf = [&](std::size_t from) {
    const bool zero = points[from].x == points[from + 1].x && points[from].y == points[from + 1].y;
    return zero ? 0.0f : halfWidth;
  };
  // reach[k][p]: stations 0..k-1 account for exactly the first p pairs.
  std::vector<std::vector<char>> reach(n + 1, std::vector<char>(pairs + 1, 0));
  reach[0][0] = 1;
  for (std::size_t k = 0; k < n; ++k) {
    const bool end = k == 0 || k + 1 == n;
    bool mitre = false;
    bool split = false;
    if (!end) {
      const float ax = points[k - 1].x - points[k].x;
      const float ay = points[k - 1].y - points[k].y;
      const float cx = points[k + 1].x - points[k].x;
      const float cy = points[k + 1].y - points[k].y;
      const float la = std::hypot(ax, ay);
      const float lc = std::hypot(cx, cy);
      const float cosine = la > 0 && lc > 0 ? (ax * cx + ay * cy) / (la * lc) : 0;
      mitre = cosine < 1e-3f;
      split = cosine > -1e-3f;
    }
    for (int p = 0; p <= pairs; ++p) {
      if (!reach[k][p]) continue;
      if (end) {
        const float h = segmentHalf(k == 0 ? 0 : k - 1);
        if (p < pairs && fits(p, k, h, h)) reach[k + 1][p + 1] = 1;
        continue;
      }
      if (mitre && p < pairs && fits(p, k, halfWidth, halfWidth * 1.4143f)) reach[k + 1][p + 1] = 1;
      const float in = segmentHalf(k - 1);
      const float out = segmentHalf(k);
      if (split && p + 1 < pairs && fits(p, k, in, in) && fits(p + 1, k, out, out))
        reach[k + 1][p + 2] = 1;
    }
  }
  EXPECT_TRUE(reach[n][pairs]) << "seed " << seed << ": " << pairs << " pairs do not straddle the "
                               << n << " stations";
}

TEST(LineBuilderProperties, RandomLinesGiveFiniteGeometryWithinTheirOwnVertices) {
  for (int seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    const std::vector<_VPoint3> line = RandomLine(rng);
    const auto count = static_cast<unsigned>(line.size());

    // The thick strip takes points relative to the first one, as the
    // overlay views hand them over.
    std::vector<_VPointF3> relative;
    for (const _VPoint3& p : line)
      relative.push_back(
          {static_cast<float>(p.x - line[0].x), static_cast<float>(p.y - line[0].y), 0});
    OverlayVertexArray strip;
    const float width = 1 + static_cast<float>(seed % 17);
    QGLCreatePolyLineCropFixedList2(&strip, relative.data(), count, false, true, width);
    for (int i = 0; i < strip.GetSize(); ++i)
      ASSERT_TRUE(Finite(strip[i])) << "seed " << seed << " vertex " << i;
    CheckStrip(relative, strip, width, seed);

    // Two textured lines into the same arrays: the second indexes only its own.
    OverlayVertexArray vertices;
    OverlayTexCoordArray tex;
    OverlayIndexArray indices;
    int firstVertex = 0;
    int firstIndex = 0;
    for (int call = 0; call < 2; ++call) {
      CreatePolyLineTextrueRepeatListS2(&vertices, &tex, &indices, line.data(), count, 37, width,
                                        call == 1);
      const int added = vertices.GetSize() - firstVertex;
      ASSERT_EQ(call == 0 ? 4 * static_cast<int>(count) - 3 : 4 * static_cast<int>(count) - 4,
                added)
          << "seed " << seed;
      ASSERT_EQ(2 * vertices.GetSize(), tex.GetSize()) << "seed " << seed;
      const std::uint32_t lowest = call == 0 ? 1 : static_cast<std::uint32_t>(firstVertex);
      for (int i = firstIndex; i < indices.GetSize(); ++i) {
        ASSERT_GE(indices[i], lowest) << "seed " << seed << " index " << i;
        ASSERT_LT(indices[i], static_cast<std::uint32_t>(vertices.GetSize()))
            << "seed " << seed << " index " << i;
      }
      for (int i = firstVertex; i < vertices.GetSize(); ++i)
        ASSERT_TRUE(Finite(vertices[i])) << "seed " << seed << " vertex " << i;
      // t never runs backwards along the line.
      float lastT = 0;
      for (int i = firstVertex; i < vertices.GetSize(); ++i) {
        const float t = tex[2 * i + 1];
        ASSERT_TRUE(std::isfinite(t)) << "seed " << seed;
        ASSERT_GE(t, lastT) << "seed " << seed << " vertex " << i;
        lastT = t;
      }
      firstVertex = vertices.GetSize();
      firstIndex = indices.GetSize();
    }
  }
}

}  // namespace
