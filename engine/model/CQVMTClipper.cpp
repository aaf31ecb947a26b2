#include "engine/model/CQVMTClipper.h"

#include <algorithm>
#include <cmath>

namespace _korva_vi {

namespace {

// The crossing of the segment PQ (given as along / across coordinates) with
// the line across = c, ends included, against the segment from0..to1. The slope
// stays fractional: an integer slope would shift the crossing by up to a
// whole step and miss narrow rectangles.
int CrossesPiece(double pAlong, double pAcross, double qAlong, double qAcross, double c,
                 double from0, double to1) {
  if ((pAcross > c && qAcross > c) || (pAcross < c && qAcross < c)) return 0;
  if (pAcross == qAcross) {
    if (pAcross != c) return 0;
    const bool allBefore = pAlong < from0 && qAlong < from0;
    const bool allAfter = pAlong > to1 && qAlong > to1;
    return !allBefore && !allAfter;
  }
  const double slope = (qAlong - pAlong) / (qAcross - pAcross);
  const double at = pAlong + (c - pAcross) * slope;
  return from0 <= at && at <= to1;
}

bool InClosedRect(double x, double y, const CVRect& r) {
  return r.left <= x && x <= r.right && r.bottom <= y && y <= r.top;
}

// Corners in the order (left, bottom), (left, top), (right, top), (right, bottom).
void Corners(const CVRect& r, CVPoint out[4]) {
  out[0] = {r.left, r.bottom};
  out[1] = {r.left, r.top};
  out[2] = {r.right, r.top};
  out[3] = {r.right, r.bottom};
}

// Counts the edges crossed by the ray from the point towards greater x;
// `isFlat(dy)` says which edges count as horizontal and are skipped.
template <class Point, class IsFlat>
int EvenOdd(const Point& point, const Point* polygon, int count, IsFlat isFlat) {
  if (polygon == nullptr) return 0;
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    const double ax = polygon[i].x, ay = polygon[i].y;
    const double bx = polygon[(i + 1) % count].x, by = polygon[(i + 1) % count].y;
    if (isFlat(by - ay)) continue;
    if (point.y < std::min(ay, by) || point.y >= std::max(ay, by)) continue;
    const double x = ax + (bx - ax) * (point.y - ay) / (by - ay);
    if (x > point.x) inside = !inside;
  }
  return inside;
}

}  // namespace

int CQVMTClipper::IsPointInPolygon(const CVPoint& point, const CVPoint* polygon, int count) {
  return EvenOdd(point, polygon, count, [](double dy) { return dy == 0; });
}

int CQVMTClipper::IsPointInPolygonD(const _VDPoint& point, const _VDPoint* polygon, int count) {
  // Edges that are flat to within a unit are treated as horizontal.
  return EvenOdd(point, polygon, count, [](double dy) { return std::fabs(dy) < 1.0; });
}

int CQVMTClipper::CheckRectLineH(const CVPoint& p, const CVPoint& q, int y, int x0, int x1) {
  return CrossesPiece(p.x, p.y, q.x, q.y, y, x0, x1);
}

int CQVMTClipper::CheckRectLineV(const CVPoint& p, const CVPoint& q, int x, int y0, int y1) {
  return CrossesPiece(p.y, p.x, q.y, q.x, x, y0, y1);
}

int CQVMTClipper::CheckRectLine(const CVPoint& p, const CVPoint& q, const CVRect& r) {
  if (r.PtInRect(p) || r.PtInRect(q)) return 1;
  return CheckRectLineH(p, q, r.top, r.left, r.right) ||
         CheckRectLineH(p, q, r.bottom, r.left, r.right) ||
         CheckRectLineV(p, q, r.left, r.bottom, r.top) ||
         CheckRectLineV(p, q, r.right, r.bottom, r.top);
}

int CQVMTClipper::IsBoundIntersect(const CVRect* rect, const CVPoint* polygon, int count) {
  if (rect == nullptr || polygon == nullptr) return 0;
  CVPoint corners[4];
  Corners(*rect, corners);
  for (const CVPoint& c : corners) {
    if (IsPointInPolygon(c, polygon, count)) return 1;
  }
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    if (InClosedRect(polygon[i].x, polygon[i].y, *rect)) return 1;
  }
  if (count <= 1) return 0;
  for (int i = 0; i < count; ++i) {
    if (CheckRectLine(polygon[i], polygon[(i + 1) % count], *rect)) return 1;
  }
  return 0;
}

int CQVMTClipper::IsBoundIntersectD(const CVRect* rect, const _VDPoint* polygon, int count) {
  if (rect == nullptr || polygon == nullptr) return 0;
  CVPoint corners[4];
  Corners(*rect, corners);
  for (const CVPoint& c : corners) {
    if (IsPointInPolygonD({static_cast<double>(c.x), static_cast<double>(c.y)}, polygon, count))
      return 1;
  }
  for (int i = 0; i < count; ++i) {
    if (InClosedRect(polygon[i].x, polygon[i].y, *rect)) return 1;
  }
  const double w = rect->Width() / 4.0;
  const double h = rect->Height() / 4.0;
  const _VDPoint centres[5] = {
      {(static_cast<double>(rect->left) + rect->right) / 2,
       (static_cast<double>(rect->top) + rect->bottom) / 2},
      {rect->left + w, rect->bottom + h},
      {rect->left + w, rect->top - h},
      {rect->right - w, rect->top - h},
      {rect->right - w, rect->bottom + h},
  };
  for (const _VDPoint& c : centres) {
    const _VDPoint samples[5] = {c,
                                 {c.x - w / 2, c.y - h / 2},
                                 {c.x - w / 2, c.y + h / 2},
                                 {c.x + w / 2, c.y + h / 2},
                                 {c.x + w / 2, c.y - h / 2}};
    for (const _VDPoint& s : samples) {
      if (IsPointInPolygonD(s, polygon, count)) return 1;
    }
  }
  return 0;
}

}  // namespace _korva_vi
