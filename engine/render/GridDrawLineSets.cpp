/*
 * Turns polylines into thick textured bands and appends them to one of two array sets. The offset
 * builders check the set number and hand the points to band::OffsetBand, while the arrow builders
 * run WholeRepeatBand on set 0. In both families the writer type decides the output: a list writer
 * also fills the index array, a strip writer has only vertices and texture coordinates. Calls
 * accumulate until ReleaseData, so a caller must note the array size before a call to find what it
 * added.
 */
#include "engine/render/GridDrawLineSets.h"

#include <algorithm>
#include <cmath>

#include "engine/render/polyline_band.h"

namespace _korva_framework {

namespace {

constexpr int kGrowBy = 1024;

// Keeps a bad set number from indexing past m_sets; the builders then add nothing.
bool ValidSet(int set) { return set >= 0 && set < GridDrawLineSets::kSetCount; }

template <class Point>
void OffsetList(GridLineArrays& arrays, const Point* points, unsigned count, float halfWidth,
                int endCaps) {
  if (points == nullptr || count < 2) return;
  band::ListWriter out(arrays.vertices, arrays.texCoords, arrays.indices, count);
  band::OffsetBand(points, count, halfWidth, endCaps != 0, band::JoinLengths::kClamped, out);
}

template <class Point>
void OffsetStrip(GridLineArrays& arrays, const Point* points, unsigned count, float halfWidth,
                 int endCaps) {
  if (points == nullptr || count < 2) return;
  band::StripWriter out(arrays.vertices, arrays.texCoords, count);
  band::OffsetBand(points, count, halfWidth, endCaps != 0, band::JoinLengths::kClamped, out);
}

// The repeated band of the tile: segment lengths are kept as whole numbers
// (truncated), which are also the lengths the offsets are divided by (below 1
// counting as the minimum length), while the end value of v comes from the
// exact total: a line ending less than half a repeat past its last whole
// repeat keeps v at that whole number.
template <class Writer, class... Arrays>
void WholeRepeatBand(const _VPointS3* points, unsigned count, float repeatLength, float halfWidth,
                     Arrays&... arrays) {
  // Written as a negated comparison so that a NaN repeat length is rejected too.
  if (points == nullptr || count < 2 || !(repeatLength > 0)) return;
  const unsigned k = count - 1;
  int* lengths = band::SegmentLengths<int>(k);
  if (lengths == nullptr) return;
  double total = 0;
  for (unsigned i = 0; i < k; ++i) {
    const double dx = points[i + 1].x - points[i].x, dy = points[i + 1].y - points[i].y;
    const double exact = std::sqrt(dx * dx + dy * dy);
    // A segment from (0,0) to (10,10) is 14.14 long: 14 is stored, while total receives the exact
    // value.
    lengths[i] = static_cast<int>(exact);
    total += exact;
  }
  const double q = total / repeatLength;
  const double whole = std::floor(q);
  // With a repeat of 32, a total of 70 gives q 2.19 and vmax 2, while a total of 85 gives q 2.66
  // and keeps it. A line shorter than half a repeat gets vmax 0, so v stays 0 along its whole
  // length.
  const float vmax = static_cast<float>(q - whole < 0.5 ? whole : q);
  auto divisor = [](int length) {
    // Points less than one unit apart have a stored length of 0, which must not become a divisor.
    return length < 1 ? band::kMinLength : static_cast<float>(length);
  };
  auto offset = [&](unsigned segment) {
    return band::SegmentOffset(band::ToF3(points[segment]), band::ToF3(points[segment + 1]),
                               halfWidth, divisor(lengths[segment]));
  };
  Writer out(arrays..., count);

  band::Offset n = offset(0);
  band::PairAt(out, band::ToF3(points[0]), n, 0);
  int travelled = 0;
  // Each inner point gets two pairs with the same v, one offset by the segment that ends there and
  // one by the segment that starts there. For (0,0), (10,10), (20,20) and a repeat of 14, vmax is
  // 2 and the pairs carry v 0, 1, 1, 2. A two-point line skips this loop.
  for (unsigned i = 1; i < k; ++i) {
    travelled += lengths[i - 1];
    const float v = std::min(static_cast<float>(travelled) / repeatLength, vmax);
    const _VPointF3 p = band::ToF3(points[i]);
    band::PairAt(out, p, n, v);
    n = offset(i);
    band::PairAt(out, p, n, v);
  }
  travelled += lengths[k - 1];
  band::PairAt(out, band::ToF3(points[k]), n,
               std::min(static_cast<float>(travelled) / repeatLength, vmax));
  out.Finish();
}

}  // namespace

GridLineArrays::GridLineArrays() {
  vertices.SetSize(0, kGrowBy);
  texCoords.SetSize(0, kGrowBy);
  indices.SetSize(0, kGrowBy);
}

void GridDrawLineSets::CreatePolyLineCropListS(const _VPointS3* points, unsigned count,
                                               float halfWidth, int endCaps, int set) {
  if (ValidSet(set)) OffsetList(m_sets[set], points, count, halfWidth, endCaps);
}

void GridDrawLineSets::CreatePolyLineCropListSVBO(const _VPointS3* points, unsigned count,
                                                  float halfWidth, int endCaps, int set) {
  if (ValidSet(set)) OffsetStrip(m_sets[set], points, count, halfWidth, endCaps);
}

void GridDrawLineSets::CreatePolyLineCropListF(const _VPointF3* points, unsigned count,
                                               float halfWidth, int endCaps, int set) {
  if (ValidSet(set)) OffsetList(m_sets[set], points, count, halfWidth, endCaps);
}

void GridDrawLineSets::CreatePolyLineCropListFVBO(const _VPointF3* points, unsigned count,
                                                  float halfWidth, int endCaps, int set) {
  if (ValidSet(set)) OffsetStrip(m_sets[set], points, count, halfWidth, endCaps);
}

void GridDrawLineSets::CreatePolyLineCropArrowListS(const _VPointS3* points, unsigned count,
                                                    float repeatLength, float halfWidth) {
  // Set 0 is also the one GridDrawObj::LineMeasure reads, so arrows and road bodies share one
  // running range.
  GridLineArrays& arrays = m_sets[0];
  WholeRepeatBand<band::ListWriter>(points, count, repeatLength, halfWidth, arrays.vertices,
                                    arrays.texCoords, arrays.indices);
}

void GridDrawLineSets::CreatePolyLineCropArrowListSVBO(const _VPointS3* points, unsigned count,
                                                       float repeatLength, float halfWidth) {
  GridLineArrays& arrays = m_sets[0];
  WholeRepeatBand<band::StripWriter>(points, count, repeatLength, halfWidth, arrays.vertices,
                                     arrays.texCoords);
}

void GridDrawLineSets::ReleaseData() {
  for (GridLineArrays& arrays : m_sets) {
    arrays.vertices.RemoveAll();
    arrays.texCoords.RemoveAll();
    arrays.indices.RemoveAll();
  }
}

}  // namespace _korva_framework
