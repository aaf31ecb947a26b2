// Shared machinery of the band builders (CShapeAlgorithm and the tile draw
// object's thick-line builders); not a public interface.
//
// Every band is a run of vertex pairs across the line: the first vertex of a
// pair has u = 0, the second u = 1, both the same v. A writer turns the run
// into one of the two output forms:
//   - StripWriter: one self-contained triangle strip. The first vertex is
//     repeated at the start and the last pair's second vertex (with u = 0) at
//     the end, so strips of many polylines appended one after the other draw
//     as one strip, the repeats making degenerate joins.
//   - ListWriter: the same pairs as 16-bit indexed triangles, each pair joined
//     to the one before it by two triangles. A polyline whose vertices would
//     pass number 65535 in its array is taken back out: 16-bit indices would
//     otherwise wrap into triangles of unrelated vertices.
//
// Pure functions on the caller's arrays; no GL, no shared state.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "engine/base/CVPoint.h"
#include "engine/gfx/polyline_geometry.h"  // the engine's vertex, texture and index array types

namespace _korva_framework::band {

using _korva_vi::_VPointF3;
using _korva_vi::_VPointS3;
using VertexArrayF = _korva_vi::vi_map::VertexArrayF;
using TexCoordArray = _korva_vi::vi_map::TexCoordArray;
using IndexArray = _korva_vi::vi_map::IndexArray;

// A length too short to divide by counts as this.
inline constexpr float kMinLength = 0.00001f;

inline _VPointF3 ToF3(const _VPointF3& p) { return p; }
inline _VPointF3 ToF3(const _VPointS3& p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

inline float Clamped(float length) { return length < kMinLength ? kMinLength : length; }

// Euclidean length of b - a in x and y.
inline float Length(const _VPointF3& a, const _VPointF3& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The half-width offset w * (-dy, dx) / length of the segment a -> b, and its
// tangent w * (dx, dy) / length.
struct Offset {
  float nx, ny;
  float tx() const { return ny; }
  float ty() const { return -nx; }
};
inline Offset SegmentOffset(const _VPointF3& a, const _VPointF3& b, float halfWidth, float length) {
  return {halfWidth * -(b.y - a.y) / length, halfWidth * (b.x - a.x) / length};
}

// p + s * (x, y), keeping p's z.
inline _VPointF3 Moved(const _VPointF3& p, float x, float y, float s = 1.0f) {
  return {p.x + s * x, p.y + s * y, p.z};
}

// Room for one polyline is made once, up front (no band of n points has more
// than 4n + 2 vertices), the band is written in place and the arrays are then
// cut to what was written. A polyline that cannot be written whole is taken
// back out: when the arrays cannot grow, or (indexed form) when a vertex
// number would pass 65535.
class Output {
 protected:
  Output(VertexArrayF& vertices, TexCoordArray& texCoords, IndexArray* indices, unsigned points)
      : m_startVertices(vertices.GetSize()),
        m_vertices(vertices),
        m_texCoords(texCoords),
        m_indices(indices),
        m_startTexCoords(texCoords.GetSize()),
        m_startIndices(indices != nullptr ? indices->GetSize() : 0),
        m_roomVertices(4 * static_cast<std::int64_t>(points) + 2) {
    m_room = Grow(m_vertices, m_startVertices, m_roomVertices) &&
             Grow(m_texCoords, m_startTexCoords, 2 * m_roomVertices) &&
             (indices == nullptr || Grow(*indices, m_startIndices, 3 * m_roomVertices));
  }

  void Vertex(const _VPointF3& p, float u, float v) {
    if (!m_room || m_added >= m_roomVertices) {
      m_room = false;
      return;
    }
    m_vertices[m_startVertices + m_added] = p;
    float* uv = &m_texCoords[m_startTexCoords + 2 * m_added];
    uv[0] = u;
    uv[1] = v;
    ++m_added;
  }
  void Index(int vertex) {
    if (m_room)
      (*m_indices)[m_startIndices + m_indicesAdded++] = static_cast<std::uint16_t>(vertex);
  }
  // Keeps what was written when all of it was and the vertex count stays
  // within `maxVertices`.
  void Settle(std::int64_t maxVertices) {
    const bool keep = m_room && m_startVertices + m_added <= maxVertices;
    m_vertices.SetSize(m_startVertices + (keep ? m_added : 0));
    m_texCoords.SetSize(m_startTexCoords + (keep ? 2 * m_added : 0));
    if (m_indices != nullptr) m_indices->SetSize(m_startIndices + (keep ? m_indicesAdded : 0));
  }

  const int m_startVertices;
  int m_added = 0;

 private:
  template <class Array>
  static bool Grow(Array& array, int start, std::int64_t more) {
    const std::int64_t size = start + more;
    return size <= std::numeric_limits<int>::max() && array.SetSize(static_cast<int>(size)) != 0;
  }

  VertexArrayF& m_vertices;
  TexCoordArray& m_texCoords;
  IndexArray* m_indices;
  const int m_startTexCoords;
  const int m_startIndices;
  const std::int64_t m_roomVertices;
  int m_indicesAdded = 0;
  bool m_room = false;
};

class StripWriter : Output {
 public:
  // Room for a band of `points` points.
  StripWriter(VertexArrayF& vertices, TexCoordArray& texCoords, unsigned points)
      : Output(vertices, texCoords, nullptr, points) {}

  void Pair(const _VPointF3& first, const _VPointF3& second, float v) {
    if (m_added == 0) Vertex(first, 0, v);
    Vertex(first, 0, v);
    Vertex(second, 1, v);
    m_last = second;
    m_lastV = v;
  }
  void Finish() {
    if (m_added > 0) Vertex(m_last, 0, m_lastV);
    Settle(std::numeric_limits<std::int64_t>::max());
  }

 private:
  _VPointF3 m_last{};
  float m_lastV = 0;
};

class ListWriter : Output {
 public:
  static constexpr int kMaxVertices = 65536;

  ListWriter(VertexArrayF& vertices, TexCoordArray& texCoords, IndexArray& indices, unsigned points)
      : Output(vertices, texCoords, &indices, points) {}

  void Pair(const _VPointF3& first, const _VPointF3& second, float v) {
    const int e = m_startVertices + m_added;
    Vertex(first, 0, v);
    Vertex(second, 1, v);
    if (e == m_startVertices || e + 1 >= kMaxVertices) return;  // Settle takes it back
    for (int i : {e - 1, e - 2, e, e - 1, e, e + 1}) Index(i);
  }
  void Finish() { Settle(kMaxVertices); }
};

// The pair at p for the offset n: p - n and then p + n.
template <class Writer>
void PairAt(Writer& out, const _VPointF3& p, const Offset& n, float v) {
  out.Pair(Moved(p, n.nx, n.ny, -1), Moved(p, n.nx, n.ny), v);
}

// The repeated bands' buffer of segment lengths: one per thread and element
// type, reused by every call on that thread; null when it cannot hold `n`.
template <class T>
T* SegmentLengths(unsigned n) {
  thread_local std::vector<T> lengths;
  try {
    lengths.resize(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return lengths.data();
}

// How the offset band measures the segments at its joins. The engine's line
// objects use the incoming length as measured at the previous join (exact
// after a miter, clamped after a bevel) and the exact outgoing length, so a
// zero-length segment after a miter gives an undefined angle and a bevel; the
// tile draw object clamps every length.
enum class JoinLengths { kMeasured, kClamped };

// The offset band of points[0..count) (count >= 2): u across the band, v 0.5
// in the body and 1 on the optional end caps, joins mitred up to a right
// angle and bevelled beyond it.
template <class Point, class Writer>
void OffsetBand(const Point* points, unsigned count, float halfWidth, bool caps,
                JoinLengths lengths, Writer& out) {
  constexpr double kTwoPi = 6.2831854820251465;  // 2 pi in single precision
  constexpr float kQuarterTurn = 1.5707963705062866f;
  constexpr float kThreeQuarterTurns = 4.71238899230957f;
  const float w = halfWidth;

  const _VPointF3 p0 = ToF3(points[0]), p1 = ToF3(points[1]);
  float incoming = Clamped(Length(p0, p1));
  const Offset first = SegmentOffset(p0, p1, w, incoming);
  if (caps) {
    const _VPointF3 back = Moved(p0, first.tx(), first.ty(), -1);
    PairAt(out, back, first, 1.0f);
  }
  PairAt(out, p0, first, 0.5f);

  // The direction angle of `to` seen from `at`, in [0, 2 pi].
  auto angle = [](const _VPointF3& at, const _VPointF3& to, float length) {
    double a = std::acos(static_cast<double>((to.x - at.x) / length));
    if (to.y < at.y) a = kTwoPi - a;
    return static_cast<float>(a);
  };
  for (unsigned i = 1; i + 1 < count; ++i) {
    const _VPointF3 prev = ToF3(points[i - 1]), p = ToF3(points[i]), next = ToF3(points[i + 1]);
    const float exactOut = Length(p, next);
    const float outgoing = lengths == JoinLengths::kMeasured ? exactOut : Clamped(exactOut);
    const float e = angle(p, prev, incoming);
    const float f = angle(p, next, outgoing);
    const float d = f - e;
    if ((kQuarterTurn <= d && d <= kThreeQuarterTurns) ||
        (-kThreeQuarterTurns <= d && d <= -kQuarterTurn)) {
      const float beta = (e + f) / 2;
      const float m = w / std::cos(kQuarterTurn - d / 2);
      const float mx = m * std::cos(beta), my = m * std::sin(beta);
      out.Pair(Moved(p, mx, my), Moved(p, mx, my, -1), 0.5f);
      incoming = outgoing;
    } else {
      // An undefined angle (NaN) lands here as well.
      PairAt(out, p, SegmentOffset(prev, p, w, Clamped(incoming)), 0.5f);
      incoming = Clamped(exactOut);
      PairAt(out, p, SegmentOffset(p, next, w, incoming), 0.5f);
    }
  }

  const _VPointF3 a = ToF3(points[count - 2]), b = ToF3(points[count - 1]);
  const Offset last = SegmentOffset(a, b, w, Clamped(Length(a, b)));
  PairAt(out, b, last, 0.5f);
  if (caps) PairAt(out, Moved(b, last.tx(), last.ty()), last, 1.0f);
  out.Finish();
}

}  // namespace _korva_framework::band
