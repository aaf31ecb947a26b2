/*
 * Fixes the conventions of rectangles and transforms with small hand-worked cases: which edges
 * count as inside, the order of insets, and which of two combined transforms acts first. Points
 * and sizes that went through a rotation are compared with a tolerance, since the cosine of a
 * quarter turn is not exactly zero in a double.
 */
#include "platform/ui/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korva::ui {
namespace {

constexpr double kPi = std::numbers::pi;

void expectNear(Point a, Point b) {
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
}

TEST(Geometry, RectEdgesIntersectionsAndInsets) {
  const Rect r{10, 20, -4, 6};  // a negative width counts from the other edge
  EXPECT_EQ(r.standardized(), (Rect{6, 20, 4, 6}));
  EXPECT_TRUE(r.contains({6, 20}));
  EXPECT_FALSE(r.contains({10, 20}));  // the maximum edge is outside
  EXPECT_EQ((Rect{0, 0, 10, 10}).intersection({5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
  EXPECT_TRUE((Rect{0, 0, 10, 10}).intersection({10, 0, 5, 5}).isEmpty());
  // The insets are top, left, bottom, right: x = 2, y = 1, width 10 − 2 − 4 = 4, height 10 − 1 − 3
  // = 6.
  EXPECT_EQ((Rect{0, 0, 10, 10}).inset({1, 2, 3, 4}), (Rect{2, 1, 4, 6}));
  // 2 − 10 would be negative; the size stops at zero.
  EXPECT_EQ((Rect{0, 0, 2, 2}).insetBy(5, 5).size, (Size{0, 0}));
}

TEST(Geometry, AffineConcatAppliesTheFirstTransformFirst) {
  const AffineTransform t =
      concat(AffineTransform::translation(10, 0), AffineTransform::rotation(kPi / 2));
  // Moved to (10, 0), then turned to (0, 10); the other order would give (10, 0).
  expectNear(t.apply(Point{0, 0}), {0, 10});
  expectNear(t.inverted().apply(t.apply(Point{3, 4})), {3, 4});
  EXPECT_FALSE(AffineTransform::scale(0, 1).invertible());
  const Rect turned = AffineTransform::rotation(kPi / 2).apply(Rect{0, 0, 4, 2});
  EXPECT_NEAR(turned.width(), 2, 1e-9);
  EXPECT_NEAR(turned.height(), 4, 1e-9);
}

TEST(Geometry, RotateAppliesTheRotationBeforeTheGivenTransform) {
  const Transform3D moved = Transform3D::translation(100, 0, 0);
  const Transform3D t = rotate(moved, kPi / 2, 0, 0, 1);
  // Rotated first (1, 0) -> (0, 1), then moved.
  expectNear(t.affine().apply(Point{1, 0}), {100, 1});
  EXPECT_TRUE(t.isAffine());
  EXPECT_FALSE(rotate(Transform3D{}, kPi / 4, 1, 0, 0).isAffine());
  // A tilt about x projected flat shortens y by cos(angle).
  expectNear(rotate(Transform3D{}, kPi / 4, 1, 0, 0).affine().apply(Point{0, 10}),
             {0, 10 * std::cos(kPi / 4)});
  // A zero axis has no direction, so the result is the identity.
  EXPECT_EQ(Transform3D::rotation(1, 0, 0, 0), Transform3D{});
  EXPECT_EQ(Transform3D::fromAffine(AffineTransform::scale(2, 3)).affine(),
            AffineTransform::scale(2, 3));
}

}  // namespace
}  // namespace korva::ui
