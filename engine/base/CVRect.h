// The engine's integer rectangle with its operations.
//
// Edge order: the edges are kept exactly as given and most operations do not
// reorder them. Width and Height are absolute differences. PtInRect is
// half-open in the rectangle's own order (left <= x < right and
// top <= y < bottom), so it only finds points in a rectangle whose top is the
// smaller y; IsIntersect and IntersectRect likewise expect left < right and
// top < bottom. Map code that keeps top at or above bottom (y growing upwards)
// must NormalizeRect a copy before using those, or compare edges itself.
#pragma once

#include "engine/base/CVPoint.h"

namespace _korva_vi {

class CVRect : public _VRect {
 public:
  CVRect() : _VRect{0, 0, 0, 0} {}
  CVRect(int l, int t, int r, int b) : _VRect{l, t, r, b} {}
  CVRect(const _VRect& r) : _VRect(r) {}
  CVRect(const _VRect* r) : _VRect(r ? *r : _VRect{0, 0, 0, 0}) {}
  CVRect(_VPoint topLeft, _VSize size)
      : _VRect{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
  CVRect(_VPoint topLeft, _VPoint bottomRight)
      : _VRect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}

  operator _VRect*() { return this; }
  operator const _VRect*() const { return this; }

  int Width() const;
  int Height() const;
  CVSize Size() const { return {Width(), Height()}; }
  CVPoint TopLeft() const { return {left, top}; }
  CVPoint BottomRight() const { return {right, bottom}; }
  CVPoint CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }
  // Empty when two opposite edges coincide; a reversed rectangle is not empty.
  bool IsRectEmpty() const { return left == right || top == bottom; }
  bool IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
  bool PtInRect(_VPoint p) const { return PtInRect(p.x, p.y); }
  bool PtInRect(int x, int y) const { return left <= x && x < right && top <= y && y < bottom; }

  void SetRect(int l, int t, int r, int b);
  void SetRect(_VPoint topLeft, _VPoint bottomRight) {
    SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
  }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  void CopyRect(const _VRect* src);
  bool EqualRect(const _VRect* other) const;

  void InflateRect(int dx, int dy) { InflateRect(dx, dy, dx, dy); }
  void InflateRect(_VSize s) { InflateRect(s.cx, s.cy, s.cx, s.cy); }
  void InflateRect(const _VRect* d);
  void InflateRect(int l, int t, int r, int b);
  void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy, -dx, -dy); }
  void DeflateRect(_VSize s) { InflateRect(-s.cx, -s.cy, -s.cx, -s.cy); }
  void DeflateRect(const _VRect* d);
  void DeflateRect(int l, int t, int r, int b) { InflateRect(-l, -t, -r, -b); }
  void OffsetRect(int dx, int dy);
  void OffsetRect(_VSize s) { OffsetRect(s.cx, s.cy); }
  void OffsetRect(_VPoint p) { OffsetRect(p.x, p.y); }
  void NormalizeRect();
  void SwapLeftRight() { SwapLeftRight(this); }
  void SwapTopBottom() { SwapTopBottom(this); }
  static void SwapLeftRight(_VRect* r);
  static void SwapTopBottom(_VRect* r);

  // The overlap of a and b; 0 with this rectangle unchanged when they do not
  // overlap (touching edges do not) or a pointer is null.
  int IntersectRect(const _VRect* a, const _VRect* b);
  // Both non-null and overlapping by more than an edge.
  static bool IsIntersect(const _VRect* a, const _VRect* b);
  // True when a lies within b (a containment test, despite the name).
  static bool IsEqual(const _VRect* a, const _VRect* b);
  int UnionRect(const _VRect* a, const _VRect* b);
  int SubtractRect(const _VRect* a, const _VRect* b);

  CVRect& operator=(const _VRect& r);
  bool operator==(const _VRect& r) const;
  bool operator!=(const _VRect& r) const { return !(*this == r); }
  // Same-type forms, so that C++20's reversed candidates do not make a
  // comparison of two rectangles ambiguous.
  bool operator==(const CVRect& r) const { return *this == static_cast<const _VRect&>(r); }
  bool operator!=(const CVRect& r) const { return !(*this == r); }
  CVRect& operator+=(_VPoint p) { return OffsetRect(p.x, p.y), *this; }
  CVRect& operator+=(_VSize s) { return OffsetRect(s.cx, s.cy), *this; }
  CVRect& operator-=(_VPoint p) { return OffsetRect(-p.x, -p.y), *this; }
  CVRect& operator-=(_VSize s) { return OffsetRect(-s.cx, -s.cy), *this; }
  CVRect& operator+=(const _VRect* d) { return InflateRect(d), *this; }
  CVRect& operator-=(const _VRect* d) { return DeflateRect(d), *this; }
  CVRect operator+(_VPoint p) const;
  CVRect operator+(_VSize s) const;
  CVRect operator-(_VPoint p) const;
  CVRect operator-(_VSize s) const;
  // Inflated / deflated copies; a null pointer gives (0, 0, 0, 0).
  CVRect operator+(const _VRect* d) const;
  CVRect operator-(const _VRect* d) const;
  CVRect operator-(const _VRect& d) const { return *this - &d; }

  // Kept for callers written against the full interface: they do nothing or
  // answer (0, 0, 0, 0).
  void operator&=(const _VRect&) {}
  void operator|=(const _VRect&) {}
  CVRect operator&(const _VRect&) const { return {}; }
  CVRect operator|(const _VRect&) const { return {}; }
  CVRect MulDiv(int, int) const { return {}; }
};

}  // namespace _korva_vi
