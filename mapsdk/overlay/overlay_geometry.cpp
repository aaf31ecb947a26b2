#include "mapsdk/overlay/overlay_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/gfx/triangle_strips.h"

using _korva_vi::_VPoint3;
using _korva_vi::_VPointF3;

namespace {

// The single-precision constants the drawn geometry was tuned with; results
// are compared with other builds of the same data, so they stay as they are.
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr float kPi = 3.1415927f;
constexpr float kOneDegree = 0.017453292f;
// Floor of every segment length, so coincident points divide by something.
constexpr float kMinLength = 1e-5f;
// A half turn in one-degree float steps, with room for rounding.
constexpr int kCapVertices = 183;

// Appends to an engine array through room made in one step, so a long line
// grows each array once instead of by the engine array's small steps, and no
// append can fail part-way (which would leave indices naming vertices never
// stored). The room left unused is trimmed when the appender goes.
template <class T, class A>
class Appender {
 public:
  // Room for at most `most` more elements; ok() is false, and the array
  // unchanged, when the engine array cannot hold them.
  Appender(_korva_vi::CVArray<T, A>& array, unsigned long long most)
      : array_(array), next_(array.GetSize()) {
    if (most > static_cast<unsigned long long>(INT_MAX - next_)) return;
    const int end = next_ + static_cast<int>(most);
    if (array.SetSize(end, -1) == 0) {
      array.SetSize(next_, -1);
      return;
    }
    end_ = end;
  }
  ~Appender() {
    if (ok()) array_.SetSize(next_, -1);
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  bool ok() const { return end_ >= 0; }
  // Position the next element takes.
  int next() const { return next_; }
  void Add(const T& value) {
    if (next_ < end_) array_[next_++] = value;
  }

 private:
  _korva_vi::CVArray<T, A>& array_;
  int next_;
  int end_ = -1;
};

// Angle of (dx, dy) in [0, 2π]. The cosine is clamped: rounding can push
// dx / length just past 1, and acos would then give NaN vertices.
float AngleOf(float dx, float dy) {
  const float length = std::max(kMinLength, std::sqrt(dx * dx + dy * dy));
  const float a = std::acos(std::clamp(dx / length, -1.0f, 1.0f));
  return dy < 0 ? kTwoPi - a : a;
}

struct Offset {
  float x;
  float y;
};

// Half-width offset to the left of the segment a -> b.
Offset SegmentOffset(const _VPointF3& a, const _VPointF3& b, float halfWidth) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float length = std::max(kMinLength, std::sqrt(dx * dx + dy * dy));
  return {-dy * halfWidth / length, dx * halfWidth / length};
}

// The thick line's stations over a ring or an open run of points.
class StripBuilder {
 public:
  using Out = Appender<_VPointF3, const _VPointF3&>;
  StripBuilder(Out& out, float halfWidth, bool join)
      : out_(out), halfWidth_(halfWidth), join_(join) {}

  void Pair(const _VPointF3& p, Offset n) {
    out_.Add(_VPointF3{p.x - n.x, p.y - n.y, p.z});
    out_.Add(_VPointF3{p.x + n.x, p.y + n.y, p.z});
  }

  // The pairs at p between the segments prev -> p and p -> next: one mitred
  // pair for a turn up to a right angle, else the incoming segment's pair and
  // then the outgoing one's. With `onlyLast` only the last of them is added.
  void Join(const _VPointF3& prev, const _VPointF3& p, const _VPointF3& next, bool onlyLast) {
    const float alpha = AngleOf(prev.x - p.x, prev.y - p.y);
    const float beta = AngleOf(next.x - p.x, next.y - p.y);
    const float turn = beta - alpha;
    const bool mitred = join_ && ((turn >= kHalfPi && turn <= kThreeHalfPi) ||
                                  (turn >= -kThreeHalfPi && turn <= -kHalfPi));
    if (mitred) {
      const float gamma = (alpha + beta) / 2;
      const float m = halfWidth_ / std::cos(kHalfPi - turn / 2);
      const float ux = m * std::cos(gamma);
      const float uy = m * std::sin(gamma);
      out_.Add(_VPointF3{p.x + ux, p.y + uy, p.z});
      out_.Add(_VPointF3{p.x - ux, p.y - uy, p.z});
      return;
    }
    if (!onlyLast) Pair(p, SegmentOffset(prev, p, halfWidth_));
    Pair(p, SegmentOffset(p, next, halfWidth_));
  }

  float halfWidth() const { return halfWidth_; }

 private:
  Out& out_;
  float halfWidth_;
  bool join_;
};

bool SamePoint(const _VPointF3& a, const _VPointF3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

void QGLCreatePolyLineCropFixedList2(OverlayVertexArray* vertices, const _VPointF3* points,
                                     unsigned count, bool closed, bool join, float width) {
  if (vertices == nullptr || points == nullptr || count < 2) return;
  // A ring whose last point repeats the first is walked without the repeat.
  unsigned n = count;
  if (closed && SamePoint(points[0], points[n - 1])) --n;
  if (closed && n < 2) return;
  // At most two pairs per point, plus the closing station of a ring.
  StripBuilder::Out out(*vertices, 4ull * n + 4);
  if (!out.ok()) return;
  StripBuilder strip(out, width / 2, join);
  if (closed) {
    // Start with the join at the first point, as the strip leaves it, and end
    // with the whole join there, so the ring closes onto its first pair.
    strip.Join(points[n - 1], points[0], points[1], true);
    for (unsigned k = 1; k < n; ++k)
      strip.Join(points[k - 1], points[k], points[(k + 1) % n], false);
    strip.Join(points[n - 1], points[0], points[1], false);
  } else {
    strip.Pair(points[0], SegmentOffset(points[0], points[1], strip.halfWidth()));
    for (unsigned k = 1; k + 1 < n; ++k) strip.Join(points[k - 1], points[k], points[k + 1], false);
    strip.Pair(points[n - 1], SegmentOffset(points[n - 2], points[n - 1], strip.halfWidth()));
  }
}

void CreateRoundHatPoints(OverlayVertexArray* vertices, const _VPointF3& end,
                          const _VPointF3& neighbour, float width) {
  if (vertices == nullptr) return;
  float dx = neighbour.x - end.x;
  if (dx == 0) dx = kMinLength;
  const float a = std::atan((neighbour.y - end.y) / dx);
  const float start = dx > 0 ? a + kHalfPi : a - kHalfPi;
  const float halfWidth = width / 2;
  // `start` lies within [-π, π] (atan is bounded), so the float steps always
  // move and the loop ends after about 181 of them; NaN input adds nothing.
  Appender<_VPointF3, const _VPointF3&> out(*vertices, kCapVertices);
  for (float d = start; d <= start + kPi; d += kOneDegree) {
    out.Add(_VPointF3{std::cos(d) * halfWidth, std::sin(d) * halfWidth, 0});
  }
}

namespace {

// One segment of the textured line: its differences and floored length in
// double precision, from 64-bit differences so far-apart points never
// overflow.
struct TexturedSegment {
  double dx;
  double dy;
  double length;

  TexturedSegment(const _VPoint3& a, const _VPoint3& b)
      : dx(static_cast<double>(static_cast<std::int64_t>(b.x) - a.x)),
        dy(static_cast<double>(static_cast<std::int64_t>(b.y) - a.y)),
        length(std::max(static_cast<double>(kMinLength), std::sqrt(dx * dx + dy * dy))) {}

  // The side offset. Its side follows the segment's quadrant (dx·dy > -ε
  // offsets to the right), as the texture's s coordinate was laid out for.
  void Offset(double halfWidth, double* tx, double* ty) const {
    const double s = dx * dy > -static_cast<double>(kMinLength) ? -1.0 : 1.0;
    *tx = -dy * s * halfWidth / length;
    *ty = dx * s * halfWidth / length;
  }
};

class TexturedBuilder {
 public:
  using Vertices = Appender<_VPointF3, const _VPointF3&>;
  using TexCoords = Appender<float, float>;
  using Indices = Appender<std::uint32_t, std::uint32_t>;
  TexturedBuilder(Vertices& v, TexCoords& t, Indices& i, _VPointF3 origin, double halfWidth)
      : v_(v), t_(t), i_(i), origin_(origin), halfWidth_(halfWidth) {}

  // The pair at p with the segment's offset; joined to the pair before it
  // unless it is the first of the call.
  void Pair(const _VPoint3& p, const TexturedSegment& segment, float tCoord, bool joined) {
    double tx = 0;
    double ty = 0;
    segment.Offset(halfWidth_, &tx, &ty);
    const double rx = p.x - static_cast<double>(origin_.x);
    const double ry = p.y - static_cast<double>(origin_.y);
    const float rz = static_cast<float>(p.z - static_cast<double>(origin_.z));
    const auto first = static_cast<std::uint32_t>(v_.next());
    v_.Add(_VPointF3{static_cast<float>(rx - tx), static_cast<float>(ry - ty), rz});
    v_.Add(_VPointF3{static_cast<float>(rx + tx), static_cast<float>(ry + ty), rz});
    t_.Add(0.0f);
    t_.Add(tCoord);
    t_.Add(1.0f);
    t_.Add(tCoord);
    if (!joined) return;
    const std::uint32_t g = first;
    i_.Add(g - 1);
    i_.Add(g - 2);
    i_.Add(g);
    i_.Add(g - 1);
    i_.Add(g);
    i_.Add(g + 1);
  }

 private:
  Vertices& v_;
  TexCoords& t_;
  Indices& i_;
  _VPointF3 origin_;
  double halfWidth_;
};

}  // namespace

void CreatePolyLineTextrueRepeatListS2(OverlayVertexArray* vertices,
                                       OverlayTexCoordArray* texCoords, OverlayIndexArray* indices,
                                       const _VPoint3* points, unsigned count, float textureLength,
                                       float width, bool squareTexture) {
  if (vertices == nullptr || texCoords == nullptr || indices == nullptr || points == nullptr ||
      count < 2) {
    return;
  }
  const float repeat = squareTexture ? width : textureLength;
  // A texture length of (almost) nothing would put infinite or NaN t values
  // on the line.
  if (!(repeat >= kMinLength)) return;
  // Origin, then two pairs per interior point and one at each end; six
  // indices per pair but the first.
  const unsigned long long newVertices = 4ull * count - 3;
  const bool newOrigin = vertices->IsEmpty();
  TexturedBuilder::Vertices v(*vertices, newVertices);
  TexturedBuilder::TexCoords t(*texCoords, 2 * newVertices);
  TexturedBuilder::Indices i(*indices, 6 * (2ull * count - 3));
  if (!v.ok() || !t.ok() || !i.ok()) return;

  if (newOrigin) {
    v.Add(_VPointF3{static_cast<float>(points[0].x), static_cast<float>(points[0].y),
                    static_cast<float>(points[0].z)});
    t.Add(0.0f);
    t.Add(0.0f);
  }
  TexturedBuilder line(v, t, i, (*vertices)[0], width / 2.0);

  TexturedSegment segment(points[0], points[1]);
  line.Pair(points[0], segment, 0.0f, false);
  double distance = 0;
  for (unsigned k = 1; k + 1 < count; ++k) {
    const TexturedSegment next(points[k], points[k + 1]);
    distance += segment.length;
    const auto t = static_cast<float>(distance / repeat);
    line.Pair(points[k], segment, t, true);
    line.Pair(points[k], next, t, true);
    segment = next;
  }
  distance += segment.length;
  line.Pair(points[count - 1], segment, static_cast<float>(distance / repeat), true);
}

void CreatePolySurfaceList(OverlayVertexArray* vertices, OverlayIndexArray* indices,
                           const _VPointF3* points, unsigned count) {
  if (vertices == nullptr || indices == nullptr || points == nullptr || count < 3) return;
  if (count > static_cast<unsigned>(INT_MAX / 2)) return;
  namespace strips = _korva_vi::vi_map;

  OverlayTexCoordArray outline;
  if (outline.SetSize(static_cast<int>(2 * count), -1) == 0) return;
  for (unsigned k = 0; k < count; ++k) {
    outline[static_cast<int>(2 * k)] = points[k].x;
    outline[static_cast<int>(2 * k + 1)] = points[k].y;
  }
  strips::TriangleStripList list{0, nullptr};
  if (strips::PolygonToTriangleStrips(outline.GetData(), static_cast<int>(count), &list) == 0) {
    return;
  }

  unsigned long long stripVertices = 0;
  for (int k = 0; k < list.num_strips; ++k)
    stripVertices += static_cast<unsigned long long>(std::max(list.strip[k].num_vertices, 0));
  {
    Appender<_VPointF3, const _VPointF3&> v(*vertices, stripVertices);
    Appender<std::uint32_t, std::uint32_t> t(*indices, 3 * stripVertices);
    const float z = static_cast<float>(std::trunc(points[0].z));
    for (int k = 0; k < list.num_strips && v.ok() && t.ok(); ++k) {
      const strips::TriangleStrip& strip = list.strip[k];
      const int n = std::max(strip.num_vertices, 0);
      const auto c = static_cast<std::uint32_t>(v.next());
      for (int i = 0; i < n; ++i) v.Add(_VPointF3{strip.vertex[i].x, strip.vertex[i].y, z});
      for (int i = 2; i < n; ++i) {
        t.Add(c + static_cast<std::uint32_t>(i) - 2);
        t.Add(c + static_cast<std::uint32_t>(i) - 1);
        t.Add(c + static_cast<std::uint32_t>(i));
      }
    }
  }
  strips::FreeTriangleStrips(&list);
}
