// Plane and space geometry of the view layer: points, sizes, rectangles,
// insets, affine transforms and 3-D layer transforms, all in points.
//
// Transforms act on row vectors, p' = p × M, so concat(a, b) applies a first
// and then b. Plain values; any thread.
#pragma once

#include <array>

namespace korva::ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;

  // Edges of the rectangle made standard (negative sizes flipped).
  double minX() const;
  double maxX() const;
  double minY() const;
  double maxY() const;
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  Point center() const { return {midX(), midY()}; }
  double width() const { return size.width < 0 ? -size.width : size.width; }
  double height() const { return size.height < 0 ? -size.height : size.height; }
  bool isEmpty() const { return size.width == 0 || size.height == 0; }

  // Half-open: the minimum edges belong to the rectangle, the maximum ones not.
  bool contains(Point p) const;
  Rect standardized() const;
  // The overlap; an empty rectangle at the origin when there is none.
  Rect intersection(const Rect& other) const;
  bool intersects(const Rect& other) const;
  Rect unionWith(const Rect& other) const;
  Rect offsetBy(double dx, double dy) const;
  Rect insetBy(double dx, double dy) const;
  Rect inset(const EdgeInsets& insets) const;
};

// The 2-D part of a transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const AffineTransform&) const = default;

  static AffineTransform identity() { return {}; }
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform rotation(double radians);

  bool isIdentity() const { return *this == AffineTransform{}; }
  Point apply(Point p) const;
  // Applies only the linear part (for sizes and directions).
  Point applyToVector(Point v) const;
  // The bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const;
  // Nothing when the transform cannot be inverted.
  bool invertible() const;
  AffineTransform inverted() const;  // identity when not invertible
};

// `first` then `second`.
AffineTransform concat(const AffineTransform& first, const AffineTransform& second);

// A 4 × 4 layer transform, m[row][column], acting on row vectors (x, y, z, 1).
struct Transform3D {
  std::array<std::array<double, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  bool operator==(const Transform3D&) const = default;

  static Transform3D identity() { return {}; }
  static Transform3D translation(double x, double y, double z);
  static Transform3D scale(double sx, double sy, double sz);
  // A rotation by `radians` about the axis (x, y, z); the identity for a zero axis.
  static Transform3D rotation(double radians, double x, double y, double z);
  static Transform3D fromAffine(const AffineTransform& t);

  bool isIdentity() const { return *this == Transform3D{}; }
  // True when the transform keeps z = 0 points in the plane and is 2-D there.
  bool isAffine() const;
  // The part that acts on the plane; projecting a 3-D transform flat drops z.
  AffineTransform affine() const;
};

// `first` then `second`.
Transform3D concat(const Transform3D& first, const Transform3D& second);
// The rotation applied before `t` (as the platform's rotate call does).
Transform3D rotate(const Transform3D& t, double radians, double x, double y, double z);
Transform3D scale(const Transform3D& t, double sx, double sy, double sz);
Transform3D translate(const Transform3D& t, double x, double y, double z);

// Linear interpolation of each matrix entry, for animations.
Transform3D interpolate(const Transform3D& from, const Transform3D& to, double fraction);

}  // namespace korva::ui
