/*
 * Walks a polyline point by point and writes pairs of strip vertices through a band::StripWriter.
 * The first builder measures the segments before it writes, since v and the cut at the end depend
 * on distances; the second leaves joins and caps to band::OffsetBand. Refused input returns before
 * the writer is made, so the caller's arrays stay as they were.
 */
#include "engine/render/CShapeAlgorithm.h"

#include <cmath>

#include "engine/render/polyline_band.h"

namespace _korva_framework {

namespace {

// Repeats whose end lies within this share of a whole repeat are not cut back.
constexpr float kCutWindowLow = 0.01f;
constexpr float kCutWindowHigh = 0.99f;

}  // namespace

void CShapeAlgorithm::GetPolyLineShape(const _VPointF3* points, unsigned count, float halfWidth,
                                       float repeatLength, VertexArrayF& vertices,
                                       TexCoordArray& texCoords, int wholeRepeats, int stretch) {
  // A repeat length of zero or less (or NaN) would put infinities in v.
  if (points == nullptr || count < 2 || !(repeatLength > 0)) return;
  const float r = repeatLength, w = halfWidth;
  const unsigned k = count - 1;

  float* lengths = band::SegmentLengths<float>(k);
  if (lengths == nullptr) return;
  float total = 0;
  for (unsigned i = 0; i < k; ++i) {
    lengths[i] = band::Length(points[i], points[i + 1]);
    total += lengths[i];
  }
  if (wholeRepeats != 0 && r > total) return;

  band::StripWriter out(vertices, texCoords, count);
  band::Offset n = band::SegmentOffset(points[0], points[1], w, band::Clamped(lengths[0]));
  band::PairAt(out, points[0], n, 0);

  float travelled = 0;
  for (unsigned i = 1; i < k; ++i) {
    travelled += band::Clamped(lengths[i - 1]);
    const float v = travelled / r;
    const _VPointF3& p = points[i];
    // Inner points get two pairs with the same v, one offset for the segment that ends here and
    // one for the next, so each segment keeps its own edges.
    band::PairAt(out, p, n, v);
    n = band::SegmentOffset(p, points[i + 1], w, band::Clamped(lengths[i]));
    band::PairAt(out, p, n, v);
  }

  const _VPointF3& a = points[k - 1];
  const _VPointF3& b = points[k];
  const float last = band::Clamped(lengths[k - 1]);
  float kept = last;
  _VPointF3 end = b;
  if (wholeRepeats != 0) {
    const float q = (travelled + last) / r;
    const float f = q - std::trunc(q);
    // The cut stays within the last segment; a leftover longer than that segment is not cut. With
    // r 10, travelled 20 and last 15, q is 3.5 and f 0.5: kept becomes 10, the end moves to two
    // thirds of the segment and, without stretch, v ends at 3.
    if (kCutWindowLow < f && f < kCutWindowHigh && last > f * r) {
      kept = last - f * r;
      const float s = kept / last;
      end = {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
    }
  }
  // Stretch changes this last v alone; a two-point line then shows the texture once, from 0 to 1.
  const float ve = stretch != 0 ? 1.0f : (travelled + kept) / r;
  band::PairAt(out, end, n, ve);
  out.Finish();
}

void CShapeAlgorithm::GetPolyLineShape(const _VPointF3* points, unsigned count, float halfWidth,
                                       VertexArrayF& vertices, TexCoordArray& texCoords,
                                       int endCaps) {
  if (points == nullptr || count < 2) return;
  band::StripWriter out(vertices, texCoords, count);
  band::OffsetBand(points, count, halfWidth, endCaps != 0, band::JoinLengths::kMeasured, out);
}

}  // namespace _korva_framework
