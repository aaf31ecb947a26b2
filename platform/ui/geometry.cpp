/*
 * Implements the rectangle arithmetic and the 2-D and 3-D matrix operations of the view layer.
 * Rectangles may carry negative sizes, so the edge functions sort the two sides first, and
 * intersection, union, insets and transformed bounds are built on those sorted edges. Matrices
 * follow the row-vector convention throughout: translation sits in the last row and the left
 * operand of a product acts first. Affine transforms move into 4 × 4 form and back through
 * fromAffine and affine. Results are new values; no operand is modified.
 */
#include "platform/ui/geometry.h"

#include <algorithm>
#include <cmath>

namespace korva::ui {

double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

bool Rect::contains(Point p) const {
  return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

// An x of 30 with width -10 becomes x 20 with width 10; the covered area stays the same.
Rect Rect::standardized() const { return {minX(), minY(), width(), height()}; }

Rect Rect::intersection(const Rect& o) const {
  const double x0 = std::max(minX(), o.minX()), x1 = std::min(maxX(), o.maxX());
  const double y0 = std::max(minY(), o.minY()), y1 = std::min(maxY(), o.maxY());
  // Rectangles that merely touch count as disjoint: spans 0–10 and 10–20 give x0 = x1 = 10. This
  // matches the half-open edges of contains.
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

bool Rect::intersects(const Rect& o) const { return !intersection(o).isEmpty(); }

Rect Rect::unionWith(const Rect& o) const {
  // An empty operand is ignored wherever it lies, so a default Rect can seed an accumulating union
  // without pulling in the origin.
  if (isEmpty()) return o.standardized();
  if (o.isEmpty()) return standardized();
  const double x0 = std::min(minX(), o.minX()), x1 = std::max(maxX(), o.maxX());
  const double y0 = std::min(minY(), o.minY()), y1 = std::max(maxY(), o.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::offsetBy(double dx, double dy) const {
  return {origin.x + dx, origin.y + dy, size.width, size.height};
}

// Negative amounts grow the rectangle. Only the size is clamped at zero: insetting a width of 10
// by 8 still moves the origin by 8.
Rect Rect::insetBy(double dx, double dy) const {
  Rect s = standardized();
  return {s.origin.x + dx, s.origin.y + dy, std::max(0.0, s.size.width - 2 * dx),
          std::max(0.0, s.size.height - 2 * dy)};
}

Rect Rect::inset(const EdgeInsets& i) const {
  Rect s = standardized();
  return {s.origin.x + i.left, s.origin.y + i.top, std::max(0.0, s.size.width - i.left - i.right),
          std::max(0.0, s.size.height - i.top - i.bottom)};
}

AffineTransform AffineTransform::rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

Point AffineTransform::apply(Point p) const {
  return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

Point AffineTransform::applyToVector(Point v) const {
  return {a * v.x + c * v.y, b * v.x + d * v.y};
}

// After a rotation or skew any corner can supply an extreme, so all four are mapped. A quarter
// turn takes (0, 0, 10, 20) to about (-20, 0, 20, 10).
Rect AffineTransform::apply(const Rect& r) const {
  const Rect s = r.standardized();
  const Point corners[4] = {apply(Point{s.minX(), s.minY()}), apply(Point{s.maxX(), s.minY()}),
                            apply(Point{s.minX(), s.maxY()}), apply(Point{s.maxX(), s.maxY()})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const Point& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

bool AffineTransform::invertible() const { return std::fabs(a * d - b * c) > 1e-12; }

AffineTransform AffineTransform::inverted() const {
  const double det = a * d - b * c;
  // Must use the same threshold as invertible(), so that the identity fallback appears exactly
  // when that reports false for finite entries. The limit is absolute: a uniform scale of 1e-7 has
  // determinant 1e-14 and counts as singular.
  if (std::fabs(det) <= 1e-12) return {};
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  // The inverse translation is the negated original one passed through the inverse linear part.
  // For scale 2 with tx 10, it is -5: 3 maps to 16, and 16 × 0.5 - 5 returns 3.
  return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

// The translation of t1 passes through the linear part of t2, so order matters: moving by 10 and
// then doubling gives tx 20, the reverse gives 10.
AffineTransform concat(const AffineTransform& t1, const AffineTransform& t2) {
  return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

Transform3D Transform3D::translation(double x, double y, double z) {
  Transform3D t;
  t.m[3][0] = x, t.m[3][1] = y, t.m[3][2] = z;
  return t;
}

Transform3D Transform3D::scale(double sx, double sy, double sz) {
  Transform3D t;
  t.m[0][0] = sx, t.m[1][1] = sy, t.m[2][2] = sz;
  return t;
}

Transform3D Transform3D::rotation(double radians, double x, double y, double z) {
  const double len = std::sqrt(x * x + y * y + z * z);
  // A zero axis has no direction, and normalising it would divide by zero. Other axes are scaled
  // to unit length, which the formula below requires.
  if (len == 0) return {};
  x /= len, y /= len, z /= len;
  const double c = std::cos(radians), s = std::sin(radians), k = 1 - c;
  // Row-vector form of the rotation about a unit axis (the transpose of the
  // column-vector matrix), so a positive angle about +z turns +x towards +y.
  Transform3D t;
  t.m[0] = {x * x * k + c, x * y * k + z * s, x * z * k - y * s, 0};
  t.m[1] = {y * x * k - z * s, y * y * k + c, y * z * k + x * s, 0};
  t.m[2] = {z * x * k + y * s, z * y * k - x * s, z * z * k + c, 0};
  return t;
}

Transform3D Transform3D::fromAffine(const AffineTransform& a) {
  Transform3D t;
  t.m[0][0] = a.a, t.m[0][1] = a.b, t.m[1][0] = a.c, t.m[1][1] = a.d;
  t.m[3][0] = a.tx, t.m[3][1] = a.ty;
  return t;
}

// Compares exactly, with no tolerance, so rounding residue in one of these entries makes it false.
bool Transform3D::isAffine() const {
  return m[0][2] == 0 && m[0][3] == 0 && m[1][2] == 0 && m[1][3] == 0 && m[2][0] == 0 &&
         m[2][1] == 0 && m[2][2] == 1 && m[2][3] == 0 && m[3][2] == 0 && m[3][3] == 1;
}

// Does not check isAffine() and performs no perspective divide. A 60° turn about y comes out as a
// horizontal scale of about 0.5.
AffineTransform Transform3D::affine() const {
  return {m[0][0], m[0][1], m[1][0], m[1][1], m[3][0], m[3][1]};
}

Transform3D concat(const Transform3D& a, const Transform3D& b) {
  Transform3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += a.m[i][k] * b.m[k][j];
      r.m[i][j] = v;
    }
  return r;
}

// Putting the new operation on the left makes it act in the local coordinates of `t`, as in the
// two helpers below. Translating a doubling transform by 10 therefore stores an offset of 20.
Transform3D rotate(const Transform3D& t, double radians, double x, double y, double z) {
  return concat(Transform3D::rotation(radians, x, y, z), t);
}

Transform3D scale(const Transform3D& t, double sx, double sy, double sz) {
  return concat(Transform3D::scale(sx, sy, sz), t);
}

Transform3D translate(const Transform3D& t, double x, double y, double z) {
  return concat(Transform3D::translation(x, y, z), t);
}

// `f` is not clamped, so values outside 0–1 extrapolate. Blending entries does not preserve
// rotations: halfway between 0° and 180° about z, the x and y scales are both about 0.
Transform3D interpolate(const Transform3D& from, const Transform3D& to, double f) {
  Transform3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = from.m[i][j] + (to.m[i][j] - from.m[i][j]) * f;
  return r;
}

}  // namespace korva::ui
