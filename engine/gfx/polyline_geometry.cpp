/*
 * Widens polylines into triangles in three forms: indexed textured bands, unindexed round-ended
 * segments with a fading edge, and dashes. The exported functions mostly choose parameters for
 * CropList, TexturedList or RoundList; the dash builder cuts its line into pieces and sends them
 * through CropList. Band vertices come in pairs across the line, and the index helpers read the
 * current array size, so a quad's indices must be written just before the pair that completes it.
 * Fixed and textured lines are stored relative to vertex 0, which later lines in the same array
 * share.
 */
#include "engine/gfx/polyline_geometry.h"

#include <cmath>
#include <type_traits>

#include "engine/base/CVMem.h"

namespace _korva_vi::vi_map {
namespace {

// Floor for divisors: a zero-length segment then yields a zero vector instead of NaN.
constexpr float kMinLength = 0.00001f;
constexpr double kTwoPi = 6.2831854820251465;

struct Vec {
  float x;
  float y;
};

float ClampedLength(float dx, float dy) {
  const float len = std::sqrt(dx * dx + dy * dy);
  return len < kMinLength ? kMinLength : len;
}

// Unit normal (-dy, dx) of the segment a -> b.
Vec NormalOf(const _VPointF3& a, const _VPointF3& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  // (0,0) -> (3,4) gives (-0.8, 0.6). Two equal points give a zero normal, so a pair built with it
  // collapses onto its centre.
  const float len = ClampedLength(dx, dy);
  return {-dy / len, dx / len};
}

// Writes vertices, texture coordinates and indices; a 16-bit index array
// keeps each index modulo 65536, a 32-bit one keeps it whole.
template <class Index>
struct SinkOf {
  VertexArrayF& v;
  TexCoordArray& t;
  CVArray<Index, Index>& idx;

  static Index I(int i) { return static_cast<Index>(static_cast<unsigned>(i)); }
  void Indices(int a, int b, int c, int d, int e, int f) {
    idx.Add(I(a));
    idx.Add(I(b));
    idx.Add(I(c));
    idx.Add(I(d));
    idx.Add(I(e));
    idx.Add(I(f));
  }
  // Joins the last pair (m-2, m-1) to the one the caller adds next (m, m+1). With 4 vertices
  // present the triangles are (3,2,4) and (3,4,5). It needs a pair already in the array.
  void Quad() {
    const int m = v.GetSize();
    Indices(m - 1, m - 2, m, m - 1, m, m + 1);
  }
  // Fills a corner between two pairs at the same point, again before the second is added. Both
  // triangles share the new pair's own edge q, q+1, which runs through the corner, and each
  // reaches to one old vertex, so the gap is closed whichever way the line bends.
  void Join() {
    const int q = v.GetSize();
    Indices(q + 1, q - 2, q, q + 1, q, q - 1);
  }
  // Pair P - h*n (s = 0), P + h*n (s = 1).
  void Pair(const _VPointF3& p, Vec n, float h, float tc) {
    v.Add(_VPointF3{p.x - h * n.x, p.y - h * n.y, p.z});
    v.Add(_VPointF3{p.x + h * n.x, p.y + h * n.y, p.z});
    // Two floats per vertex, in vertex order: the texture array must stay exactly twice as long as
    // the vertex array.
    t.Add(0.0f);
    t.Add(tc);
    t.Add(1.0f);
    t.Add(tc);
  }
};
using Sink = SinkOf<std::uint16_t>;

// Which coordinates are taken relative to vertex 0: none, x and y with z left absolute, or all
// three.
enum class Relative { kNone, kXY, kXYZ };

_VPointF3 ToFloat(const _VPointS3& p) { return {float(p.x), float(p.y), float(p.z)}; }
_VPointF3 ToFloat(const _VPoint3& p) { return {float(p.x), float(p.y), float(p.z)}; }
_VPointF3 ToFloat(const _VPointF3& p) { return p; }

// Stores the first point as vertex 0 when the array is empty; answers the origin.
template <class P>
_VPointF3 EnsureOrigin(VertexArrayF& vertices, TexCoordArray* texCoords, const P& first,
                       bool zeroZ) {
  // When the array already holds vertices, first and zeroZ are ignored and the existing vertex 0
  // is the origin. A new origin is not part of the band: no index written here refers to it, but
  // it gets its own texture coordinates so that both arrays stay in step.
  if (vertices.GetSize() == 0) {
    _VPointF3 o = ToFloat(first);
    if (zeroZ) o.z = 0.0f;
    vertices.Add(o);
    if (texCoords != nullptr) {
      texCoords->Add(0.0f);
      texCoords->Add(0.0f);
    }
  }
  // Answers the stored float value, not the exact input. An integer x of 16777217 is stored as
  // 16777216 and the point itself becomes 1 in Rel, so adding vertex 0 back restores the position.
  return vertices[0];
}

// Point relative to the origin; differences taken in double so large map
// coordinates keep their precision.
template <class P>
_VPointF3 Rel(const P& p, const _VPointF3& o, Relative mode) {
  if (mode == Relative::kNone) return ToFloat(p);
  const float x = static_cast<float>(static_cast<double>(p.x) - o.x);
  const float y = static_cast<float>(static_cast<double>(p.y) - o.y);
  const float z =
      mode == Relative::kXYZ ? static_cast<float>(static_cast<double>(p.z) - o.z) : float(p.z);
  return {x, y, z};
}

// Direction of from -> to in 0 .. 2*pi, where len must be the distance between them. acos covers
// only the upper half turn, so a target below is mirrored: straight down gives pi/2, then 3*pi/2.
double SideAngle(const _VPointF3& from, const _VPointF3& to, double len) {
  // Undefined (NaN) for a zero length: the caller then splits the join.
  if (len == 0.0) return std::nan("");
  double a = std::acos(static_cast<double>(to.x - from.x) / len);
  if (to.y < from.y) a = kTwoPi - a;
  return a;
}

// Appends one band: an optional start cap, the start pair, one mitred pair or two split pairs per
// inner point, the end pair and an optional end cap. startT is the texture t of the start pair,
// evenT that of an end pair with an even number. A null or one-point line appends nothing, not
// even an origin.
template <class P>
void CropList(Sink s, const P* points, unsigned count, float width, int caps, Relative mode,
              float startT, float evenT) {
  if (points == nullptr || count < 2) return;
  _VPointF3 origin{0, 0, 0};
  if (mode != Relative::kNone) origin = EnsureOrigin(s.v, &s.t, points[0], false);
  auto pt = [&](unsigned k) { return Rel(points[k], origin, mode); };

  const float h = width * 0.5f;
  const _VPointF3 p0 = pt(0);
  const _VPointF3 p1 = pt(1);
  const float firstLen = ClampedLength(p1.x - p0.x, p1.y - p0.y);
  const Vec d0{(p1.x - p0.x) / firstLen, (p1.y - p0.y) / firstLen};
  const Vec n0{-d0.y, d0.x};
  // The cap reaches half a width beyond the first point. Its indices already name b+2 and b+3, the
  // start pair, which therefore has to follow directly.
  if (caps != 0) {
    const int b = s.v.GetSize();
    s.Indices(b + 1, b, b + 2, b + 1, b + 2, b + 3);
    s.Pair(_VPointF3{p0.x - h * d0.x, p0.y - h * d0.y, p0.z}, n0, h, 1.0f);
  }
  s.Pair(p0, n0, h, startT);

  unsigned pairIndex = 0;
  // Pairs are counted from the start pair, number 0. Alternating 0 and 0.1 keeps the quads between
  // inner pairs inside the same narrow strip of the texture, run through forwards and then
  // backwards.
  auto bodyT = [&](unsigned i) { return (i & 1u) != 0 ? 0.0f : 0.1f; };
  double prevLen = firstLen;
  for (unsigned k = 1; k + 1 < count; ++k) {
    const _VPointF3 prev = pt(k - 1);
    const _VPointF3 cur = pt(k);
    const _VPointF3 next = pt(k + 1);
    const double nextLen = std::sqrt(static_cast<double>(next.x - cur.x) * (next.x - cur.x) +
                                     static_cast<double>(next.y - cur.y) * (next.y - cur.y));
    // Both angles are seen from cur, one back to prev and one on to next, so a straight line gives
    // a difference of pi, not 0.
    const double beta = SideAngle(cur, prev, prevLen);
    const double phi = SideAngle(cur, next, nextLen);
    const float dAngle = static_cast<float>(phi - beta);
    // Mitres bends of up to 90 degrees; sharper ones are split, since the mitre length would grow
    // without bound towards a full reversal. A NaN angle from a zero-length segment fails the
    // comparisons and is split too.
    const bool mitre = (dAngle >= 1.5707964f && dAngle <= 4.712389f) ||
                       (dAngle >= -4.712389f && dAngle <= -1.5707964f);
    if (mitre) {
      const float b = static_cast<float>((beta + phi) / 2.0);
      // Half width stretched along the bisector: h when straight, about 1.414 h at a right angle.
      // For a negative dAngle the cosine is negative, and this sign keeps cur + dir on the s = 0
      // side. Example: (0,0), (1,0), (2,0) gives dAngle = -pi, b = pi/2, m = -h, so the first
      // vertex is (1, -h), just as Pair would place it.
      const float m = h / std::cos(1.5707964f - dAngle / 2.0f);
      const Vec dir{m * std::cos(b), m * std::sin(b)};
      ++pairIndex;
      s.Quad();
      s.v.Add(_VPointF3{cur.x + dir.x, cur.y + dir.y, cur.z});
      s.v.Add(_VPointF3{cur.x - dir.x, cur.y - dir.y, cur.z});
      s.t.Add(0.0f);
      s.t.Add(bodyT(pairIndex));
      s.t.Add(1.0f);
      s.t.Add(bodyT(pairIndex));
    } else {
      // Two pairs at the same point, one square to each segment, with a quad between them that
      // fills the outer wedge. Each pair takes its own number, so t keeps alternating.
      ++pairIndex;
      s.Quad();
      s.Pair(cur, NormalOf(prev, cur), h, bodyT(pairIndex));
      ++pairIndex;
      s.Quad();
      s.Pair(cur, NormalOf(cur, next), h, bodyT(pairIndex));
    }
    prevLen = nextLen;
  }

  const _VPointF3 last = pt(count - 1);
  const _VPointF3 before = pt(count - 2);
  const Vec nEnd = NormalOf(before, last);
  ++pairIndex;
  const bool odd = (pairIndex & 1u) != 0;
  s.Quad();
  s.Pair(last, nEnd, h, odd ? 0.0f : evenT);
  if (caps != 0) {
    // The cap quad must run from t = 0.5 to 1. An odd end pair has t = 0, so it is repeated at the
    // same place with 0.5 and Quad picks up the copy; an even one already carries evenT, which is
    // 0.5 for the callers that pass caps.
    if (odd) s.Pair(last, nEnd, h, 0.5f);
    const float len = ClampedLength(last.x - before.x, last.y - before.y);
    const Vec d{(last.x - before.x) / len, (last.y - before.y) / len};
    s.Quad();
    s.Pair(_VPointF3{last.x + h * d.x, last.y + h * d.y, last.z}, nEnd, h, 1.0f);
  }
}

// How t runs along the line: kRestart sets it back to 0 at a corner once it has passed 80, kPlain
// lets it grow, and kRepeat also moves the caller's points so that segments hold whole repeats.
enum class TexturedKind { kRestart, kPlain, kRepeat };

// Textured band with t = distance / r and two pairs at each inner point, one per adjoining
// segment. Here h is already the half width, unlike the width that CropList halves.
template <class P, class S>
void TexturedList(S s, P* points, unsigned count, float r, float h, TexturedKind kind) {
  if (points == nullptr || count < 2) return;
  const _VPointF3 origin = EnsureOrigin(s.v, &s.t, points[0], false);
  auto pt = [&](unsigned k) { return Rel(points[k], origin, Relative::kXYZ); };

  // Shortens segment k-1 -> k to whole repeats (repeat lists only); answers its length.
  auto segment = [&](unsigned k) {
    _VPointF3 a = pt(k - 1);
    _VPointF3 b = pt(k);
    float len = ClampedLength(b.x - a.x, b.y - a.y);
    // Compiled only for writable integer points, because the assignments below would not build for
    // the const callers.
    if constexpr (!std::is_const_v<P> && std::is_same_v<std::remove_const_t<P>, _VPoint3>) {
      if (kind == TexturedKind::kRepeat) {
        const float ratio = len / r;
        const float f = ratio - std::trunc(ratio);
        // Example: length 250 with r = 100 gives f = 0.5 and back = 50, so point k moves back 50
        // and len becomes 200. A segment shorter than r shrinks to length 0, with point k back on
        // its predecessor.
        if (f > 0.00001f && std::isfinite(f)) {
          const float back = f * r;
          const double dx = (static_cast<double>(points[k].x) - points[k - 1].x) / len;
          const double dy = (static_cast<double>(points[k].y) - points[k - 1].y) / len;
          points[k].x = static_cast<int>(points[k].x - dx * back);
          points[k].y = static_cast<int>(points[k].y - dy * back);
          len -= back;
        }
      }
    }
    return len;
  };

  s.Pair(pt(0), NormalOf(pt(0), pt(1)), h, 0.0f);
  float a = 0.0f;
  for (unsigned k = 1; k + 1 < count; ++k) {
    // segment() may move point k, so it has to run before pt(k) is read, and once per segment in
    // rising order: the next segment is measured from the moved point.
    const float len = segment(k);
    const _VPointF3 cur = pt(k);
    a += len;
    const float v = a / r;
    s.Quad();
    s.Pair(cur, NormalOf(pt(k - 1), cur), h, v);
    // The pair that ends this segment keeps v; the pair that starts the next one gets 0. With r =
    // 10, a corner at distance 810 has v = 81 and restarts, one at 800 does not.
    if (kind == TexturedKind::kRestart && v > 80.0f) a = 0.0f;
    if (kind == TexturedKind::kRestart) {
      s.Join();
    } else {
      s.Quad();
    }
    s.Pair(cur, NormalOf(cur, pt(k + 1)), h, a / r);
  }
  const float len = segment(count - 1);
  s.Quad();
  s.Pair(pt(count - 1), NormalOf(pt(count - 2), pt(count - 1)), h, (a + len) / r);
}

// Unit direction with the larger component divided out first, so that a
// zero-length segment points along +x.
Vec RoundDirection(float dx, float dy) {
  // Dividing by the larger component keeps the slope within -1 .. 1. For (3,-4): div = -4, sl =
  // -0.75, cy = -0.8, which gives (0.6, -0.8).
  if (std::fabs(dx) >= std::fabs(dy)) {
    const float div = std::fabs(dx) < kMinLength ? kMinLength : dx;
    const float sl = dy / div;
    const float cx = (div > 0 ? 1.0f : -1.0f) / std::sqrt(1.0f + sl * sl);
    return {cx, sl * cx};
  }
  const float div = std::fabs(dy) < kMinLength ? kMinLength : dy;
  const float sl = dx / div;
  const float cy = (div > 0 ? 1.0f : -1.0f) / std::sqrt(1.0f + sl * sl);
  return {sl * cy, cy};
}

// Fills poly (7 or 10 points) for the segment a -> b at radius r; answers the
// highest index N.
int RoundPolygon(const _VPointF3& a, const _VPointF3& b, Vec d, float r, bool lastSegment,
                 _VPointF3* poly) {
  // About cos 45 degrees: places the point halfway along each quarter circle. The outline runs
  // counter-clockwise (y up) from the right side of b. Only the last segment is rounded at b,
  // since at other joints the next segment's round start covers the end.
  constexpr float k = 0.707f;
  const Vec n{-d.y, d.x};
  auto at = [](const _VPointF3& p, float x, float y) { return _VPointF3{p.x + x, p.y + y, p.z}; };
  int i = 0;
  poly[i++] = at(b, -r * n.x, -r * n.y);
  if (lastSegment) {
    poly[i++] = at(b, k * r * (d.x - n.x), k * r * (d.y - n.y));
    poly[i++] = at(b, r * d.x, r * d.y);
    poly[i++] = at(b, k * r * (d.x + n.x), k * r * (d.y + n.y));
  }
  poly[i++] = at(b, r * n.x, r * n.y);
  poly[i++] = at(a, r * n.x, r * n.y);
  poly[i++] = at(a, k * r * (n.x - d.x), k * r * (n.y - d.y));
  poly[i++] = at(a, -r * d.x, -r * d.y);
  poly[i++] = at(a, k * r * (-d.x - n.x), k * r * (-d.y - n.y));
  poly[i++] = at(a, -r * n.x, -r * n.y);
  return i - 1;
}

// Draws each segment as a shape of its own: a solid core fan out to inner, then a ring from inner
// to outer that fades from c to the same colour with zero alpha. Nothing is indexed, so with a
// core a segment costs 57 vertices, or 84 for the last one.
template <class P>
void RoundList(VertexArrayF& vertices, ColorArray& colors, const P* points, unsigned count,
               std::uint32_t c, float inner, float outer, bool core, bool fixed) {
  if (points == nullptr || count < 2) return;
  _VPointF3 origin{0, 0, 0};
  if (fixed) origin = EnsureOrigin(vertices, nullptr, points[0], true);
  const Relative mode = fixed ? Relative::kXY : Relative::kNone;
  const std::uint32_t c0 = c & 0x00FFFFFFu;
  auto put = [&](const _VPointF3& p, std::uint32_t col) {
    vertices.Add(p);
    colors.Add(col);
  };
  _VPointF3 in[10];
  _VPointF3 out[10];
  for (unsigned g = 1; g < count; ++g) {
    const _VPointF3 a = Rel(points[g - 1], origin, mode);
    const _VPointF3 b = Rel(points[g], origin, mode);
    const Vec d = RoundDirection(b.x - a.x, b.y - a.y);
    const bool last = g + 1 == count;
    const int n = RoundPolygon(a, b, d, inner, last, in);
    // Same flags as the inner outline, hence the same point count: in[j] and out[j] face each
    // other, which the ring relies on.
    RoundPolygon(a, b, d, outer, last, out);
    // A fan from in[0] is enough because the outline is convex.
    if (core) {
      for (int j = 1; j < n; ++j) {
        put(in[0], c);
        put(in[j], c);
        put(in[j + 1], c);
      }
    }
    for (int j = 1; j <= n; ++j) {
      put(in[j - 1], c);
      put(in[j], c);
      put(out[j - 1], c0);
      put(in[j], c);
      put(out[j], c0);
      put(out[j - 1], c0);
    }
    // Closes the ring between the highest index and 0.
    put(in[n], c);
    put(in[0], c);
    put(out[n], c0);
    put(in[0], c);
    put(out[0], c0);
    put(out[n], c0);
  }
}

}  // namespace

void QGLCreatePolyLineCropListS(VertexArrayF& vertices, TexCoordArray& texCoords,
                                IndexArray& indices, const _VPointS3* points, unsigned count,
                                unsigned, float width, int caps) {
  CropList(Sink{vertices, texCoords, indices}, points, count, width, caps, Relative::kNone, 0.5f,
           0.5f);
}

void QGLCreatePolyLineCropListF(VertexArrayF& vertices, TexCoordArray& texCoords,
                                IndexArray& indices, const _VPointF3* points, unsigned count,
                                unsigned, float width) {
  // Without caps, and with 0.1 at the start and at even end pairs, t alternates between 0.1 and 0
  // over the whole band.
  CropList(Sink{vertices, texCoords, indices}, points, count, width, 0, Relative::kNone, 0.1f,
           0.1f);
}

void QGLCreatePolyLineCropFixedList(VertexArrayF& vertices, TexCoordArray& texCoords,
                                    IndexArray& indices, const _VPoint3* points, unsigned count,
                                    unsigned, float width, int caps) {
  CropList(Sink{vertices, texCoords, indices}, points, count, width, caps, Relative::kXY, 0.5f,
           0.5f);
}

void QGLCreatePolyLineCropFixedListFF(VertexArrayF& vertices, TexCoordArray& texCoords,
                                      IndexArray& indices, const _VPointF3* points, unsigned count,
                                      unsigned, float width, int caps) {
  CropList(Sink{vertices, texCoords, indices}, points, count, width, caps, Relative::kXYZ, 0.5f,
           0.5f);
}

template <class IndexArrayT>
void CreatePolyLineTextrueFixedListS(VertexArrayF& vertices, TexCoordArray& texCoords,
                                     IndexArrayT& indices, const _VPoint3* points, unsigned count,
                                     float repeatLength, float halfWidth) {
  using Index = std::remove_cvref_t<decltype(*indices.GetData())>;
  TexturedList(SinkOf<Index>{vertices, texCoords, indices}, points, count, repeatLength, halfWidth,
               TexturedKind::kRestart);
}
// The template body lives in this source file, so other files can link only against the index
// types instantiated here.
template void CreatePolyLineTextrueFixedListS<IndexArray>(VertexArrayF&, TexCoordArray&,
                                                          IndexArray&, const _VPoint3*, unsigned,
                                                          float, float);
template void CreatePolyLineTextrueFixedListS<IndexArray32>(VertexArrayF&, TexCoordArray&,
                                                            IndexArray32&, const _VPoint3*,
                                                            unsigned, float, float);

void CreatePolyLineTextrueFixedListF(VertexArrayF& vertices, TexCoordArray& texCoords,
                                     IndexArray& indices, const _VPointF3* points, unsigned count,
                                     float repeatLength, float halfWidth) {
  TexturedList(Sink{vertices, texCoords, indices}, points, count, repeatLength, halfWidth,
               TexturedKind::kPlain);
}

void CreatePolyLineTextrueRepeatListS(VertexArrayF& vertices, TexCoordArray& texCoords,
                                      IndexArray& indices, _VPoint3* points, unsigned count,
                                      float repeatLength, float halfWidth) {
  // Shortens segments in the caller's own array; a second call would work on the moved points.
  TexturedList(Sink{vertices, texCoords, indices}, points, count, repeatLength, halfWidth,
               TexturedKind::kRepeat);
}

void QGLCreatePolyLineRoundList(VertexArrayF& vertices, ColorArray& colors, const _VPointS3* points,
                                unsigned count, std::uint32_t color, float width, float edgeWidth) {
  // Width 10 with edgeWidth 1 is solid out to radius 4 and fades to nothing at 5.
  RoundList(vertices, colors, points, count, color, width / 2 - edgeWidth, width / 2, true, false);
}

void QGLCreatePolyLineRoundFixedList(VertexArrayF& vertices, ColorArray& colors,
                                     const _VPoint3* points, unsigned count, std::uint32_t color,
                                     float width, float edgeWidth) {
  RoundList(vertices, colors, points, count, color, width / 2 - edgeWidth, width / 2, true, true);
}

void QGLCreatePolyLineRoundHaloList(VertexArrayF& vertices, ColorArray& colors,
                                    const _VPointS3* points, unsigned count, std::uint32_t color,
                                    float width, float haloWidth, float edgeWidth) {
  // No core, only the ring: width 10, edgeWidth 1 and haloWidth 16 fade from radius 4 to 8.
  RoundList(vertices, colors, points, count, color, width / 2 - edgeWidth, haloWidth / 2, false,
            false);
}

void QGLCreatePolyLineStyleList(VertexArrayF& vertices, TexCoordArray& texCoords,
                                IndexArray& indices, const _VPointS3* points, unsigned count,
                                unsigned, std::uint32_t pattern, unsigned patternBits, float unit) {
  // A unit that is not positive would make every run empty and the walk endless.
  if (points == nullptr || count < 1 || !(unit > 0.0f) || !std::isfinite(unit)) return;
  // Turns the pattern, read from bit 0 upwards, into run lengths. Runs with an even number are
  // drawn whatever the value of bit 0: 00111 in 5 bits with unit 2 gives a dash of 6 and a gap of
  // 4, and 11000 gives the same. Fewer than 2 bits leave one run that is always drawn.
  const unsigned m = patternBits > 32 ? 32 : patternBits;
  float runs[33];
  int runCount = 0;
  if (m < 2) {
    runs[runCount++] = unit;
  } else {
    unsigned start = 0;
    for (unsigned j = 1; j < m; ++j) {
      if (((pattern >> j) & 1u) != ((pattern >> (j - 1)) & 1u)) {
        runs[runCount++] = static_cast<float>(j - start) * unit;
        start = j;
      }
    }
    runs[runCount++] = static_cast<float>(m - start) * unit;
  }

  // A piece holds at most its start, the count - 1 later points and its own end, so count + 1
  // entries suffice. The buffer is freed at the end of the function; a return added in between
  // would leak it.
  auto* work = static_cast<_VPointF3*>(CVMem::Allocate(
      static_cast<unsigned>((static_cast<std::size_t>(count) + 1) * sizeof(_VPointF3)), __FILE__,
      __LINE__));
  if (work == nullptr) return;
  unsigned used = 0;
  auto push = [&](const _VPointF3& p) {
    // A point equal to the one before adds nothing but a collapsed pair.
    if (used > 0 && work[used - 1].x == p.x && work[used - 1].y == p.y) return;
    if (used <= count) work[used++] = p;
  };
  auto emit = [&]() {
    QGLCreatePolyLineCropListF(vertices, texCoords, indices, work, used, 0, unit);
  };

  int run = 0;
  // Length left in the current run. It carries over corners: with runs 6 and 4 on a segment of 8,
  // the gap starts at 6 and its last 2 units fall on the next segment.
  double remaining = runs[0];
  _VPointF3 cur = ToFloat(points[0]);
  work[used++] = cur;
  unsigned s = 0;
  while (true) {
    // Skips points equal to s, so that the segment has two different ends.
    unsigned e = s + 1;
    while (e < count && points[e].x == points[s].x && points[e].y == points[s].y &&
           points[e].z == points[s].z) {
      ++e;
    }
    if (e >= count) break;
    const _VPointF3 S = ToFloat(points[s]);
    const _VPointF3 E = ToFloat(points[e]);
    double dx = static_cast<double>(E.x) - S.x;
    const double dy = static_cast<double>(E.y) - S.y;
    // Keeps the slope finite on vertical segments: dx = 0, dy = 5 gives sl = 500000, a cosine near
    // 0 and a sine near 1.
    if (std::fabs(dx) < 0.00001) dx = 0.00001;
    const double sl = dy / dx;
    const double cosA = dx / (std::fabs(dx) * std::sqrt(1 + sl * sl));
    const double sinA = sl * cosA;
    const double segLen = std::sqrt((static_cast<double>(E.x) - S.x) * (E.x - S.x) + dy * dy);
    while (true) {
      const double done = std::sqrt((static_cast<double>(cur.x) - S.x) * (cur.x - S.x) +
                                    (static_cast<double>(cur.y) - S.y) * (cur.y - S.y));
      // Measured along the segment: comparing x and y distances separately
      // would end every run at once on an axis-parallel segment.
      if (done + remaining > segLen) {
        remaining -= segLen - done;
        cur = E;
        push(E);
        break;
      }
      // The cut takes its height from the segment's start; z is not interpolated.
      const _VPointF3 end{static_cast<float>(cur.x + remaining * cosA),
                          static_cast<float>(cur.y + remaining * sinA), S.z};
      push(end);
      if ((run & 1) == 0 && used >= 2) emit();
      // Restarts the buffer at the cut after gaps as well, so that the next dash begins exactly
      // where the gap ended.
      used = 0;
      work[used++] = end;
      cur = end;
      run = (run + 1) % runCount;
      remaining = runs[run];
    }
    s = e;
  }
  // The line may end inside a dash; the part collected so far is still drawn.
  if ((run & 1) == 0) {
    if (count == 1) work[used++] = cur;  // a single point: one dash of zero length
    if (used >= 2) emit();
  }
  CVMem::Deallocate(work);
}

}  // namespace _korva_vi::vi_map
