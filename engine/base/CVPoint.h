// Plain coordinate records of the engine (integer, double, float and
// three-dimensional points, sizes, rectangles, bounding boxes) and the point
// and size classes with their arithmetic. Value types only: no heap, no
// virtual functions, no locking; whoever shares one serialises access.
#pragma once

#include <cstdint>

namespace _korva_vi {

struct _VPoint {
  int x;
  int y;
  bool operator==(const _VPoint& other) const { return x == other.x && y == other.y; }
};

struct _VSize {
  int cx;
  int cy;
};

// Edges as stored: nothing orders them. Screen code keeps top < bottom; map
// code (y grows upwards) keeps top >= bottom. See CVRect for which operations
// depend on the order.
struct _VRect {
  int left;
  int top;
  int right;
  int bottom;
};

struct _VDPoint {
  double x;
  double y;
};

struct _VPoint3 {
  int x;
  int y;
  int z;
};

struct _VDPoint3 {
  double x;
  double y;
  double z;
};

struct _VPointS3 {
  std::int16_t x;
  std::int16_t y;
  std::int16_t z;
};

struct _VPointF2 {
  float x;
  float y;
};

struct _VPointF3 {
  float x;
  float y;
  float z;
};

struct _VColor {
  float r;
  float g;
  float b;
  float a;
};

// Bounding box of a geometry, or a clipping window.
struct tagMBR {
  int minX;
  int minY;
  int maxX;
  int maxY;
};

class CVRect;
class CVSize;

class CVPoint : public _VPoint {
 public:
  CVPoint() : _VPoint{0, 0} {}
  CVPoint(int x0, int y0) : _VPoint{x0, y0} {}
  CVPoint(_VPoint p) : _VPoint(p) {}
  CVPoint(_VSize s) : _VPoint{s.cx, s.cy} {}
  // Two signed 16-bit halves: x from bits 0-15, y from bits 16-31.
  explicit CVPoint(unsigned long v)
      : _VPoint{static_cast<std::int16_t>(v & 0xFFFF),
                static_cast<std::int16_t>((static_cast<std::uint32_t>(v) >> 16) & 0xFFFF)} {}

  void Offset(int dx, int dy) {
    x += dx;
    y += dy;
  }
  void Offset(_VPoint p) { Offset(p.x, p.y); }
  void Offset(_VSize s) { Offset(s.cx, s.cy); }

  bool operator==(_VPoint p) const { return x == p.x && y == p.y; }
  bool operator!=(_VPoint p) const { return !(*this == p); }
  CVPoint& operator+=(_VPoint p) { return Offset(p), *this; }
  CVPoint& operator+=(_VSize s) { return Offset(s), *this; }
  CVPoint& operator-=(_VPoint p) { return Offset(-p.x, -p.y), *this; }
  CVPoint& operator-=(_VSize s) { return Offset(-s.cx, -s.cy), *this; }
  CVPoint operator+(_VPoint p) const { return {x + p.x, y + p.y}; }
  CVPoint operator+(_VSize s) const { return {x + s.cx, y + s.cy}; }
  CVPoint operator-(_VPoint p) const { return {x - p.x, y - p.y}; }
  CVPoint operator-(_VSize s) const { return {x - s.cx, y - s.cy}; }
  CVPoint operator-() const { return {-x, -y}; }
  // The rectangle moved by plus or minus this point; null gives (0, 0, 0, 0).
  CVRect operator+(const _VRect* r) const;
  CVRect operator-(const _VRect* r) const;
};

class CVSize : public _VSize {
 public:
  CVSize() : _VSize{0, 0} {}
  CVSize(int cx0, int cy0) : _VSize{cx0, cy0} {}
  CVSize(_VSize s) : _VSize(s) {}
  CVSize(_VPoint p) : _VSize{p.x, p.y} {}

  bool operator==(_VSize s) const { return cx == s.cx && cy == s.cy; }
  bool operator!=(_VSize s) const { return !(*this == s); }
  CVSize& operator+=(_VSize s) {
    cx += s.cx;
    cy += s.cy;
    return *this;
  }
  CVSize& operator-=(_VSize s) {
    cx -= s.cx;
    cy -= s.cy;
    return *this;
  }
  CVSize operator+(_VSize s) const { return {cx + s.cx, cy + s.cy}; }
  CVSize operator-(_VSize s) const { return {cx - s.cx, cy - s.cy}; }
  CVSize operator-() const { return {-cx, -cy}; }
  CVPoint operator+(_VPoint p) const { return {cx + p.x, cy + p.y}; }
  // The point moved back by this size: p - size (not size - p).
  CVPoint operator-(_VPoint p) const { return {p.x - cx, p.y - cy}; }
  CVRect operator+(const _VRect* r) const;
  CVRect operator-(const _VRect* r) const;
};

}  // namespace _korva_vi

#include "engine/base/CVRect.h"
