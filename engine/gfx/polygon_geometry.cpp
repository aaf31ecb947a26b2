/*
 * Builds drawable geometry from polygon outlines: flat surfaces at one height, and side walls
 * rising from height 0 with a colour that depends on wall direction. A surface copies its outline
 * to float pairs, has them cut into triangle strips, and appends vertices and indices; walls
 * append six plain vertices and six colours per edge and use no indices. A second group cuts an
 * outline into parts along diagonals that start at right-turning corners. Those parts hold
 * positions in the outline, not coordinates, so the point array must outlive them, and their list
 * goes back through QGLReleasePolyList. Output arrays are appended to, never cleared.
 */
#include "engine/gfx/polygon_geometry.h"

#include <cmath>
#include <cstdlib>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMem.h"
#include "engine/gfx/triangle_strips.h"

namespace _korva_vi::vi_map {
namespace {

constexpr float kLightOffset = 0.52359879f;  // walls 30 degrees off the x axis are lit fully

// A scale of 1, zero, a negative value or NaN leaves heights as they are.
bool ScaleApplies(float scale) { return scale > 0.0f && scale != 1.0f; }

// Indices wrap modulo 65536, so 65536 becomes 0; vertex arrays drawn with them have to stay within
// 65536 entries.
std::uint16_t Index16(unsigned i) { return static_cast<std::uint16_t>(i & 0xFFFFu); }

// Heights read as unsigned integers; floats truncated toward zero first.
unsigned HeightOf(std::int16_t z) { return static_cast<unsigned>(static_cast<int>(z)); }
// A negative height turns into a very large unsigned value (-1 gives 4294967295) and therefore
// passes any minimum-height test.
unsigned HeightOf(int z) { return static_cast<unsigned>(z); }
unsigned HeightOf(float z) {
  // The negated comparison also catches NaN, so each value that has no int equivalent counts as
  // height 0 before the cast is reached.
  if (!(std::fabs(z) < 2147483648.0f)) return 0;
  return static_cast<unsigned>(static_cast<int>(z));
}

template <class P>
bool Rejected(const P* polygon, unsigned count, unsigned minCount, unsigned minHeight) {
  // Only the first point's height is tested, before any scaling, and a minHeight of 0 turns that
  // test off. The count check comes first so that polygon[0] is known to exist.
  if (polygon == nullptr || count < minCount) return true;
  return minHeight != 0 && HeightOf(polygon[0].z) < minHeight;
}

}  // namespace

// Writes a strip of n vertices as n - 2 separate triangles; fewer than three vertices add nothing.
// With base 10 and n = 4 the indices are 10, 11, 12, 11, 12, 13. The vertex order is not swapped
// on odd triangles, so neighbours in a strip have opposite winding.
void AppendStripIndices(IndexArray& indices, unsigned base, int n) {
  for (int j = 2; j < n; ++j) {
    indices.Add(Index16(base + j - 2));
    indices.Add(Index16(base + j - 1));
    indices.Add(Index16(base + j));
  }
}

namespace {

// Triangulates the (x, y) of the outline and appends every strip as
// triangles; `put` appends one strip vertex.
template <class P, class V, class Put>
void Surface(V& vertices, IndexArray& indices, const P* polygon, unsigned count, float* xy,
             Put put) {
  for (unsigned i = 0; i < count; ++i) {
    xy[2 * i] = static_cast<float>(polygon[i].x);
    xy[2 * i + 1] = static_cast<float>(polygon[i].y);
  }
  TriangleStripList strips{};
  if (PolygonToTriangleStrips(xy, static_cast<int>(count), &strips) == 0) return;
  for (int k = 0; k < strips.num_strips; ++k) {
    const TriangleStrip& strip = strips.strip[k];
    // Read before the strip's vertices go in, so the indices count from the first new vertex even
    // when the array already holds other outlines. This relies on put adding exactly one vertex
    // per call.
    const unsigned base = static_cast<unsigned>(vertices.GetSize());
    for (int j = 0; j < strip.num_vertices; ++j) put(strip.vertex[j]);
    AppendStripIndices(indices, base, strip.num_vertices);
  }
  FreeTriangleStrips(&strips);
}

// Scratch for the (x, y) pairs, kept per thread and grown to the largest outline.
float* Scratch(unsigned count) {
  // One buffer serves all calls on a thread, so the pairs are valid only until the next Scratch
  // call there.
  thread_local CQVDBBuffer buffer;
  // Keeps the byte size, eight per point, below 2^31, so the multiplication in the next statement
  // cannot wrap to a small allocation.
  if (count > 0x7FFFFFFFu / (2 * sizeof(float))) return nullptr;
  return static_cast<float*>(buffer.Allocate(count * 2 * static_cast<unsigned>(sizeof(float))));
}

// The step through int drops the fraction toward zero and then keeps the low 16 bits: 12.9 gives
// 12, -12.9 gives -12.
template <class T>
T TruncS16(float v) {
  return static_cast<T>(static_cast<int>(v));
}

// The tile square runs from 0 to 1024 on both axes.
bool OnTileEdge(int v) { return v == 0 || v == 1024; }
// True for values that would truncate to 0, which gives float coordinates a tolerance of just
// under one unit.
bool TruncZero(float v) { return std::fabs(v) < 1.0f; }

// Two triangles from the ground edge a-b up to the two tops: (a, b, aTop) and (bTop, aTop, b).
// Both have the same winding. The callers add six colours per wall to match these six vertices.
template <class V, class P>
void Wall(V& vertices, const P& a, const P& b, const P& aTop, const P& bTop) {
  vertices.Add(P{a.x, a.y, 0});
  vertices.Add(P{b.x, b.y, 0});
  vertices.Add(aTop);
  vertices.Add(bTop);
  vertices.Add(aTop);
  vertices.Add(P{b.x, b.y, 0});
}

}  // namespace

void QGLCreatePolySurfaceList(VertexArrayS& vertices, IndexArray& indices, const _VPointS3* polygon,
                              unsigned count, unsigned minHeight, float heightScale) {
  if (Rejected(polygon, count, 3, minHeight)) return;
  // The first point's height is used for the whole surface; the other points' z values are not
  // read.
  std::int16_t z = polygon[0].z;
  if (ScaleApplies(heightScale)) z = TruncS16<std::int16_t>(z * heightScale);
  float* xy = Scratch(count);
  if (xy == nullptr) return;
  Surface(vertices, indices, polygon, count, xy, [&](const StripVertex& v) {
    vertices.Add(_VPointS3{TruncS16<std::int16_t>(v.x), TruncS16<std::int16_t>(v.y), z});
  });
}

void QGLCreatePolySurfaceListF(VertexArrayF& vertices, IndexArray& indices,
                               const _VPointF3* polygon, unsigned count, unsigned minHeight,
                               float heightScale) {
  if (Rejected(polygon, count, 3, minHeight)) return;
  float z = polygon[0].z;
  if (ScaleApplies(heightScale)) z *= heightScale;
  float* xy = Scratch(count);
  if (xy == nullptr) return;
  Surface(vertices, indices, polygon, count, xy, [&](const StripVertex& v) {
    vertices.Add(_VPointF3{v.x, v.y, z});
  });
}

void QGLCreatePolySurfaceListLong(VertexArrayF& vertices, IndexArray& indices,
                                  const _VPoint3* polygon, unsigned count, unsigned minHeight,
                                  float heightScale) {
  if (Rejected(polygon, count, 3, minHeight)) return;
  float z = static_cast<float>(polygon[0].z);
  if (ScaleApplies(heightScale))
    z = static_cast<float>(static_cast<int>(polygon[0].z * heightScale));
  // Same size limit as in Scratch, but this variant takes a heap block for each call and must free
  // it after Surface returns, whatever the triangulation gave.
  if (count > 0x7FFFFFFFu / (2 * sizeof(float))) return;
  auto* xy = static_cast<float*>(
      CVMem::Allocate(count * 2 * static_cast<unsigned>(sizeof(float)), __FILE__, __LINE__));
  if (xy == nullptr) return;
  Surface(vertices, indices, polygon, count, xy, [&](const StripVertex& v) {
    vertices.Add(_VPointF3{v.x, v.y, z});
  });
  CVMem::Deallocate(xy);
}

void QGLCreatePolyHouseSideList(VertexArrayS& vertices, ColorArray& colors,
                                const _VPointS3* polygon, unsigned count, std::uint32_t color,
                                unsigned minHeight, float heightScale) {
  if (Rejected(polygon, count, 2, minHeight)) return;
  const bool scaled = ScaleApplies(heightScale);
  // Each corner keeps its own height here, so the top edge of a wall may slope, unlike the flat
  // surface.
  auto top = [&](const _VPointS3& p) {
    return _VPointS3{p.x, p.y, scaled ? TruncS16<std::int16_t>(p.z * heightScale) : p.z};
  };
  // Running i up to count adds the closing wall from the last point back to the first. A two-point
  // outline thus yields two walls, one in each direction.
  for (unsigned i = 1; i <= count; ++i) {
    const _VPointS3& a = polygon[i - 1];
    const _VPointS3& b = polygon[i == count ? 0 : i];
    // An edge that lies along a tile border gets no wall and no colours; one that merely touches
    // the border still does.
    if ((a.x == b.x && OnTileEdge(a.x)) || (a.y == b.y && OnTileEdge(a.y))) continue;
    Wall(vertices, a, b, top(a), top(b));
    const std::uint32_t c = CalculateLightColor(color, a, b, 0.8f);
    for (int k = 0; k < 6; ++k) colors.Add(c);
  }
}

void QGLCreatePolyHouseSideListF(VertexArrayF& vertices, ColorArray& colors,
                                 const _VPointF3* polygon, unsigned count, std::uint32_t color,
                                 unsigned minHeight, float heightScale) {
  if (Rejected(polygon, count, 2, minHeight)) return;
  const bool scaled = ScaleApplies(heightScale);
  auto top = [&](const _VPointF3& p) {
    return _VPointF3{p.x, p.y, scaled ? p.z * heightScale : p.z};
  };
  auto onEdge = [](float v) { return TruncZero(v) || TruncZero(v - 1024.0f); };
  for (unsigned i = 1; i <= count; ++i) {
    const _VPointF3& a = polygon[i - 1];
    const _VPointF3& b = polygon[i == count ? 0 : i];
    if ((TruncZero(a.x - b.x) && onEdge(a.x)) || (TruncZero(a.y - b.y) && onEdge(a.y))) continue;
    Wall(vertices, a, b, top(a), top(b));
    const float theta = static_cast<float>(
        std::atan2(static_cast<double>(b.y - a.y), static_cast<double>(b.x - a.x)));
    // Only alpha is taken from the caller's colour; the wall itself is grey. A wall along the x
    // axis gives cos(-30 degrees) * 200 = 173, one at 30 degrees 200, and one at 120 degrees 0,
    // which is raised to 100. The absolute value makes both directions of an edge equally bright.
    int g = std::abs(static_cast<int>(std::cos(static_cast<double>(theta - kLightOffset)) * 200));
    if (g < 100) g = 100;
    const std::uint32_t c = (color & 0xFF000000u) | (static_cast<std::uint32_t>(g) << 16) |
                            (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(g);
    for (int k = 0; k < 6; ++k) colors.Add(c);
  }
}

// Scales the three low bytes by the absolute cosine of the angle between the wall and the 30
// degree direction, never by less than minFactor, and keeps the top byte. For a channel of 200, a
// wall along x gives 173; a wall at 120 degrees with minFactor 0.8 gives 160. The three channels
// are treated alike, so their order does not matter.
std::uint32_t CalculateLightColor(std::uint32_t color, const _VPointS3& a, const _VPointS3& b,
                                  float minFactor) {
  const float theta = static_cast<float>(
      std::atan2(static_cast<double>(b.y - a.y), static_cast<double>(b.x - a.x)));
  float f = static_cast<float>(std::fabs(std::cos(static_cast<double>(theta - kLightOffset))));
  if (f < minFactor) f = minFactor;
  std::uint32_t out = color & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const float channel = static_cast<float>((color >> shift) & 0xFFu) * f;
    // A factor above 1 must not carry into the next channel.
    const unsigned v = channel >= 255.0f ? 255u : static_cast<unsigned>(channel);
    out |= v << shift;
  }
  return out;
}

// Writes one brightness byte per edge, out[i] for the edge leaving point i, so out needs count
// bytes. The edge direction turned by +90 degrees is compared with the light angle in degrees:
// facing the light gives up to 204, facing away up to 102. With lightAngle 90, an edge along +x
// gives 204 and one along -x gives 102.
void QGLGetLighttingValue(const _VPointS3* polygon, unsigned char* out, unsigned count,
                          int lightAngle) {
  if (polygon == nullptr || out == nullptr || count == 0) return;
  const float light = static_cast<float>(lightAngle) * 3.14159274f / 180.0f;
  for (unsigned i = 0; i < count; ++i) {
    const _VPointS3& p = polygon[i];
    const _VPointS3& q = polygon[i + 1 == count ? 0 : i + 1];
    const float a = static_cast<float>(std::atan2(static_cast<double>(q.y - p.y),
                                                  static_cast<double>(q.x - p.x))) +
                    1.5707964f - light;
    const std::int16_t d = static_cast<std::int16_t>(static_cast<int>(std::cos(a) * 255));
    out[i] =
        static_cast<unsigned char>(d > 0 ? static_cast<int>(d * 0.8) : static_cast<int>(-d * 0.4));
  }
}

// Cross product of P->Q and Q->T: positive when T lies left of the line P->Q with y upwards,
// negative on the right, 0 on the line. (0,0), (10,0), (10,5) gives 50. Differences of 16-bit
// coordinates reach 65535, so their products need 64 bits.
std::int64_t Multiply(const _VPointS3* points, int p, int q, int t) {
  const _VPointS3& P = points[p];
  const _VPointS3& Q = points[q];
  const _VPointS3& T = points[t];
  return static_cast<std::int64_t>(Q.x - P.x) * (T.y - Q.y) -
         static_cast<std::int64_t>(Q.y - P.y) * (T.x - Q.x);
}

std::int64_t FuncVal(const _VPointS3* points, int p, int q, int t) {
  return Multiply(points, p, q, t);
}

namespace {
// Wraps positions on either side of the range, so -1 with n = 5 gives 4; n must not be 0.
int Cyc(int k, int n) { return ((k % n) + n) % n; }
std::int64_t TurnAt(const _VPointS3* points, const tagPolyIndex& poly, int k) {
  const int n = poly.GetSize();
  return Multiply(points, poly[Cyc(k - 1, n)], poly[k], poly[Cyc(k + 1, n)]);
}
}  // namespace

// Returns the position in poly, not the point index, of the first corner that turns right. That is
// a reflex corner when the outline runs counter-clockwise with y upwards. -1 means there is none,
// or that three or fewer points remain.
int GetNotMarkConvex(const _VPointS3* points, const tagPolyIndex& poly) {
  const int n = poly.GetSize();
  if (n <= 3) return -1;
  for (int k = 0; k < n; ++k) {
    if (TurnAt(points, poly, k) < 0) return k;
  }
  return -1;
}

// Yields 1 for the right-turning corners that GetNotMarkConvex looks for, and for every corner of
// an outline with fewer than four points.
int IsConvex(const _VPointS3* points, const tagPolyIndex& poly, int k) {
  if (poly.GetSize() < 4) return 1;
  return TurnAt(points, poly, k) < 0 ? 1 : 0;
}

// Candidates are positions in poly, and both outputs keep their order.
void SetsSplit(const _VPointS3* points, const tagPolyIndex& poly, const tagPolyIndex& candidates,
               tagPolyIndex& convex, tagPolyIndex& others) {
  for (int i = 0; i < candidates.GetSize(); ++i) {
    (IsConvex(points, poly, candidates[i]) == 1 ? convex : others).Add(candidates[i]);
  }
}

// Solves a + t(b - a) = c + u(d - c); the segments meet when t and u both lie in 0..1, end points
// included. For (0,0)-(10,0) and (5,-5)-(5,5), g is 100 and both t and u are 0.5.
int IsIntersection(const _VPointS3* points, int a, int b, int c, int d) {
  auto diff = [&](int from, int to, int& x, int& y) {
    x = static_cast<std::int16_t>(points[to].x - points[from].x);
    y = static_cast<std::int16_t>(points[to].y - points[from].y);
  };
  int rx, ry, sx, sy, hx, hy;
  diff(a, b, rx, ry);
  diff(c, d, sx, sy);
  diff(a, c, hx, hy);
  const double g = static_cast<double>(rx) * sy - static_cast<double>(ry) * sx;
  const double r2 = static_cast<double>(rx) * rx + static_cast<double>(ry) * ry;
  const double s2 = static_cast<double>(sx) * sx + static_cast<double>(sy) * sy;
  // g squared equals r2 * s2 * sin^2 of the angle between the segments, so directions within about
  // 5.7 degrees of parallel count as not meeting. A zero-length segment ends here too, which keeps
  // g non-zero for the divisions.
  if (g * g <= 0.01 * r2 * s2) return 0;
  const float t =
      static_cast<float>((static_cast<double>(hx) * sy - static_cast<double>(hy) * sx) / g);
  const float u =
      static_cast<float>((static_cast<double>(hx) * ry - static_cast<double>(hy) * rx) / g);
  return (t >= 0 && t <= 1 && u >= 0 && u <= 1) ? 1 : 0;
}

int IsVisible(const _VPointS3* points, const tagPolyIndex& poly, int i, int j) {
  const int n = poly.GetSize();
  for (int e = 0; e < n; ++e) {
    const int f = (e + 1) % n;
    // Edges that share an end with the diagonal always touch it there and would block every
    // diagonal.
    if (e == i || e == j || f == i || f == j) continue;
    if (IsIntersection(points, poly[i], poly[j], poly[e], poly[f]) != 0) return 0;
  }
  return 1;
}

void VisibleSets(const _VPointS3* points, const tagPolyIndex& poly, int r,
                 const tagPolyIndex& candidates, tagPolyIndex& visible) {
  for (int i = 0; i < candidates.GetSize(); ++i) {
    if (IsVisible(points, poly, r, candidates[i]) != 0) visible.Add(candidates[i]);
  }
}

void Normalize(_VPointS3& v) {
  const double len = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y);
  // Coincident points have no direction; the vector stays zero and the division is avoided.
  if (len == 0) return;
  v.x = static_cast<std::int16_t>(static_cast<int>(v.x / len));
  v.y = static_cast<std::int16_t>(static_cast<int>(v.y / len));
}

int dotMultiple(const _VPointS3& a, const _VPointS3& b) { return a.x * b.x + a.y * b.y; }

int GetBestPoint(const _VPointS3* points, const tagPolyIndex& poly, int r,
                 const tagPolyIndex& candidates) {
  const int n = poly.GetSize();
  if (n == 0) return -1;
  const _VPointS3& P = points[poly[Cyc(r - 1, n)]];
  const _VPointS3& E = points[poly[r]];
  _VPointS3 u{static_cast<std::int16_t>(E.x - P.x), static_cast<std::int16_t>(E.y - P.y), 0};
  Normalize(u);
  int best = -1;
  // Scores are absolute values, so the first candidate always beats -1 and only an empty list
  // returns -1. The strict comparison below keeps the earliest candidate on a tie.
  int bestScore = -1;
  for (int i = 0; i < candidates.GetSize(); ++i) {
    const _VPointS3& C = points[poly[candidates[i]]];
    _VPointS3 v{static_cast<std::int16_t>(C.x - E.x), static_cast<std::int16_t>(C.y - E.y), 0};
    Normalize(v);
    const int score = std::abs(dotMultiple(u, v));
    if (score > bestScore) {
      bestScore = score;
      best = candidates[i];
    }
  }
  return best;
}

// Chooses the position to join to corner r, or -1 when no usable cut is found. Points are sorted
// by their side of the incoming edge P->E and the outgoing edge E->N. A cut to a point left of
// both (regionA) leaves a left turn at r in both halves, so visible points there come first.
// Regions B and C, left of one edge only, serve as fallback.
int GetSplitPointByRgnBCDis(const _VPointS3* points, const tagPolyIndex& poly, int r) {
  const int n = poly.GetSize();
  if (n < 4 || r < 0 || r >= n) return -1;
  const int P = poly[Cyc(r - 1, n)];
  const int E = poly[r];
  const int N = poly[Cyc(r + 1, n)];
  tagPolyIndex regionA, regionB, regionC;
  // The walk goes forward from r, so each region lists its points in outline order after r; the
  // choice of the last of B and first of C depends on that.
  for (int step = 1; step < n; ++step) {
    const int k = (r + step) % n;
    const std::int64_t m = Multiply(points, P, E, poly[k]);
    const std::int64_t o = Multiply(points, E, N, poly[k]);
    if (m >= 1 && o >= 1) {
      regionA.Add(static_cast<std::int16_t>(k));
    } else if (m <= 0 && o >= 1) {
      regionB.Add(static_cast<std::int16_t>(k));
    } else if (m >= 1 && o <= 0) {
      regionC.Add(static_cast<std::int16_t>(k));
    }
  }
  int s = -1;
  tagPolyIndex visibleA;
  VisibleSets(points, poly, r, regionA, visibleA);
  if (visibleA.GetSize() > 0) {
    tagPolyIndex convex, others;
    SetsSplit(points, poly, visibleA, convex, others);
    s = GetBestPoint(points, poly, r, convex.GetSize() > 0 ? convex : others);
  } else {
    const int b = regionB.GetSize() > 0 ? regionB[regionB.GetSize() - 1] : -1;
    int c = -1;
    for (int i = 0; i < regionC.GetSize() && c < 0; ++i) {
      if (IsVisible(points, poly, r, regionC[i]) != 0) c = regionC[i];
    }
    if (b >= 0 && c >= 0) {
      tagPolyIndex pair;
      pair.Add(static_cast<std::int16_t>(b));
      pair.Add(static_cast<std::int16_t>(c));
      s = GetBestPoint(points, poly, r, pair);
    } else {
      s = b >= 0 ? b : c;
    }
  }
  if (s < 0 || s >= n) return -1;
  // Rejects r itself and its neighbours, also across the wrap: n = 6, r = 0, s = 5 gives n - gap =
  // 1. Both halves therefore have at least three points and fewer than n, which is what ends the
  // recursion in RogersDecompose.
  const int gap = std::abs(s - r);
  if (gap < 2 || n - gap < 2) return -1;
  return s;
}

// Both halves contain the two cut points. With n = 6, r = 1, s = 4, first gets positions 4, 5, 0,
// 1 and second gets 1, 2, 3, 4.
int Split(const tagPolyIndex& poly, int r, int s, tagPolyIndex& first, tagPolyIndex& second) {
  const int n = poly.GetSize();
  if (r < 0 || r >= n || s < 0 || s >= n) return 0;
  for (int k = s;; k = (k + 1) % n) {
    first.Add(poly[k]);
    if (k == r) break;
  }
  for (int k = r;; k = (k + 1) % n) {
    second.Add(poly[k]);
    if (k == s) break;
  }
  return 1;
}

namespace {
// The list takes the part; when it cannot grow the part is released, so a
// part is always owned by exactly one of them.
void AddPiece(tagPolyList* list, tagPolyIndex* piece) {
  const int before = list->GetSize();
  list->Add(piece);
  if (list->GetSize() == before) VDelete(piece);
}
}  // namespace

// Takes over poly: it ends up in the list whole when there is nothing to cut, no usable diagonal
// or no memory, and is otherwise replaced by its two halves, which are decomposed in turn.
void RogersDecompose(const _VPointS3* points, tagPolyList* list, tagPolyIndex* poly) {
  if (points == nullptr || list == nullptr || poly == nullptr) return;
  const int r = poly->GetSize() > 3 ? GetNotMarkConvex(points, *poly) : -1;
  if (r < 0) {
    AddPiece(list, poly);
    return;
  }
  const int s = GetSplitPointByRgnBCDis(points, *poly, r);
  if (s < 0) {
    AddPiece(list, poly);
    return;
  }
  tagPolyIndex* first = VNew<tagPolyIndex>(1, __FILE__, __LINE__);
  tagPolyIndex* second = VNew<tagPolyIndex>(1, __FILE__, __LINE__);
  if (first == nullptr || second == nullptr || Split(*poly, r, s, *first, *second) == 0) {
    VDelete(first);
    VDelete(second);
    AddPiece(list, poly);
    return;
  }
  // The halves hold copies of the indices, so the parent can go before the recursion and does not
  // occupy memory during it.
  VDelete(poly);
  RogersDecompose(points, list, first);
  RogersDecompose(points, list, second);
}

tagPolyList* QGLCreatePolyList(const _VPointS3* polygon, unsigned count) {
  if (polygon == nullptr) return nullptr;
  tagPolyList* list = VNew<tagPolyList>(1, __FILE__, __LINE__);
  if (list == nullptr) return nullptr;
  // A closing point that repeats the first would form a zero-length edge, so it is dropped.
  if (count >= 2 && polygon[count - 1].x == polygon[0].x && polygon[count - 1].y == polygon[0].y)
    --count;
  // Positions are 16-bit: a longer outline cannot be indexed and gives no parts.
  if (count > 0x7FFF) return list;
  tagPolyIndex* poly = VNew<tagPolyIndex>(1, __FILE__, __LINE__);
  if (poly == nullptr) return list;
  // At the start positions and point indices coincide; after a cut the parts still store indices
  // into the caller's polygon.
  for (unsigned i = 0; i < count; ++i) poly->Add(static_cast<std::int16_t>(i));
  RogersDecompose(polygon, list, poly);
  return list;
}

void QGLReleasePolyList(tagPolyList* list) {
  if (list == nullptr) return;
  // The parts go first, because their pointers are read from the list.
  for (int i = 0; i < list->GetSize(); ++i) VDelete((*list)[i]);
  VDelete(list);
}

// Returns string literals, which the caller must not free. Other codes, 0x505 (out of memory)
// among them, get the default text.
const char* GetGLErrorString(unsigned error) {
  switch (error) {
    case 0: return "GL_NO_ERROR";
    case 0x500: return "GL_INVALID_ENUM";
    case 0x501: return "GL_INVALID_VALUE";
    case 0x502: return "GL_INVALID_OPERATION";
    default: return "(ERROR: Unknown Error Enum)";
  }
}

}  // namespace _korva_vi::vi_map
