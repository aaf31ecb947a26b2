/*
 * These tests pin the edge conventions of the point, size and rectangle classes. Each one builds
 * small values, applies an operator or method and compares all four edges through one helper. They
 * fix three rules that callers lean on: ranges are half-open, a null rectangle gives zeros or a
 * refusal, and a failed operation leaves its target as it was.
 */
#include "engine/base/CVRect.h"

#include <gtest/gtest.h>

using namespace _korva_vi;

namespace {

void ExpectRect(const _VRect& r, int l, int t, int rt, int b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rt);
  EXPECT_EQ(r.bottom, b);
}

}  // namespace

TEST(CVPoint, PackedValueSplitsIntoSignedHalves) {
  // The low half becomes x and the high half y, each sign-extended from 16 bits: 0x8000 gives
  // -32768 and 0xFFFF gives -1.
  const CVPoint p(0xFFFF8000ul);
  EXPECT_EQ(p.x, -32768);
  EXPECT_EQ(p.y, -1);
  const CVPoint q(0x00057FFFul);
  EXPECT_EQ(q.x, 32767);
  EXPECT_EQ(q.y, 5);
}

TEST(CVPoint, ArithmeticAndRectangleMoves) {
  CVPoint p(3, 4);
  p += CVSize(1, 1);
  p -= CVPoint(10, 10);
  EXPECT_EQ(p, (CVPoint(-6, -5)));
  EXPECT_EQ(-p, (CVPoint(6, 5)));
  const CVRect r(1, 2, 3, 4);
  ExpectRect(CVPoint(10, 20) + &r, 11, 22, 13, 24);
  // The minus moves the rectangle by the negated point, so left is 1 - 10 = -9, not 10 - 1.
  ExpectRect(CVPoint(10, 20) - &r, -9, -18, -7, -16);
  ExpectRect(CVPoint(10, 20) + static_cast<const _VRect*>(nullptr), 0, 0, 0, 0);
  // A size subtracted from a point-size expression moves the point, not the size.
  EXPECT_EQ(CVSize(2, 3) - CVPoint(10, 10), (CVPoint(8, 7)));
  ExpectRect(CVSize(1, 1) - &r, 0, 1, 2, 3);
}

TEST(CVRect, ReversedRectanglesKeepTheirEdgeOrder) {
  const CVRect r(5, 5, 1, 1);
  EXPECT_EQ(r.Width(), 4);
  EXPECT_EQ(r.Height(), 4);
  EXPECT_FALSE(r.IsRectEmpty());
  EXPECT_FALSE(r.PtInRect(3, 3));  // half-open in its own order: nothing is inside
  CVRect n = r;
  n.NormalizeRect();
  ExpectRect(n, 1, 1, 5, 5);
  EXPECT_TRUE(n.PtInRect(3, 3));
  // Opposite edges are averaged in integers whatever their order: (-3 + 4) / 2 drops to 0 and (7 -
  // 1) / 2 is 3.
  EXPECT_EQ(CVRect(-3, 7, 4, -1).CenterPoint(), (CVPoint(0, 3)));
}

TEST(CVRect, PointInRectIsHalfOpen) {
  const CVRect r(0, 0, 10, 10);
  EXPECT_TRUE(r.PtInRect(CVPoint(0, 0)));
  EXPECT_FALSE(r.PtInRect(CVPoint(10, 10)));
  EXPECT_FALSE(r.PtInRect(9, 10));
  EXPECT_TRUE(r.PtInRect(9, 9));
}

TEST(CVRect, IntersectionNeedsMoreThanASharedEdgeAndKeepsTheTargetOtherwise) {
  const CVRect a(0, 0, 10, 10), touching(10, 0, 20, 10), overlapping(5, 5, 15, 15);
  CVRect target(1, 2, 3, 4);
  EXPECT_FALSE(CVRect::IsIntersect(a, touching));
  EXPECT_EQ(target.IntersectRect(a, touching), 0);
  ExpectRect(target, 1, 2, 3, 4);
  EXPECT_EQ(target.IntersectRect(a, nullptr), 0);
  EXPECT_EQ(target.IntersectRect(a, overlapping), 1);
  ExpectRect(target, 5, 5, 10, 10);
}

// A rectangle with no width or no height counts as empty. When both are empty the second is taken
// as it stands and the result is still 1.
TEST(CVRect, UnionTakesTheOtherWhenOneIsEmpty) {
  CVRect target;
  const CVRect flat(3, 3, 3, 9), alsoEmpty(7, 7, 8, 7), box(0, 0, 2, 2);
  EXPECT_EQ(target.UnionRect(flat, alsoEmpty), 1);
  ExpectRect(target, 7, 7, 8, 7);
  EXPECT_EQ(target.UnionRect(box, flat), 1);
  ExpectRect(target, 0, 0, 2, 2);
  EXPECT_EQ(target.UnionRect(box, CVRect(5, 5, 6, 6)), 1);
  ExpectRect(target, 0, 0, 6, 6);
  EXPECT_EQ(target.UnionRect(nullptr, box), 0);
}

// A side is cut only where b spans the full extent of a along it. The other cases return 1 too, so
// the result does not tell whether anything was removed.
TEST(CVRect, SubtractRemovesOnlyAWholeSide) {
  struct Case {
    const char* name;
    CVRect b;
    int result;
    CVRect expected;
  };
  const CVRect a(0, 0, 10, 10);
  const Case cases[] = {
      {"top band", {-1, -1, 11, 4}, 1, {0, 4, 10, 10}},
      {"left band", {-1, -1, 3, 11}, 1, {3, 0, 10, 10}},
      {"bottom band", {-1, 6, 11, 11}, 1, {0, 0, 10, 6}},
      {"right band", {7, -1, 11, 11}, 1, {0, 0, 7, 10}},
      {"corner only", {-1, -1, 5, 5}, 1, {0, 0, 10, 10}},
      {"hole in the middle", {2, 2, 8, 8}, 1, {0, 0, 10, 10}},
      {"covers everything", {-1, -1, 11, 11}, 1, {0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    CVRect out;
    EXPECT_EQ(out.SubtractRect(a, c.b), c.result) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(CVRect, InflateDeflateAndOperatorsAreOpposites) {
  CVRect r(10, 10, 20, 20);
  const CVRect d(1, 2, 3, 4);
  // Adding a rectangle pushes each edge outwards by its own amount: 10 - 1, 10 - 2, 20 + 3 and 20
  // + 4. Adding a size, further down, moves the rectangle instead.
  r += &static_cast<const _VRect&>(d);
  ExpectRect(r, 9, 8, 23, 24);
  r -= &static_cast<const _VRect&>(d);
  ExpectRect(r, 10, 10, 20, 20);
  ExpectRect(r + &static_cast<const _VRect&>(d), 9, 8, 23, 24);
  ExpectRect(r - d, 11, 12, 17, 16);
  ExpectRect(r - static_cast<const _VRect*>(nullptr), 0, 0, 0, 0);
  ExpectRect(r + CVSize(1, -1), 11, 9, 21, 19);
  r.InflateRect(1, 1);
  r.DeflateRect(CVSize(1, 1));
  ExpectRect(r, 10, 10, 20, 20);
  r.CopyRect(nullptr);
  ExpectRect(r, 10, 10, 20, 20);
  EXPECT_FALSE(r.EqualRect(nullptr));
  EXPECT_TRUE(CVRect::IsEqual(CVRect(11, 11, 19, 19), r));  // containment, despite its name
  EXPECT_FALSE(CVRect::IsEqual(r, CVRect(11, 11, 19, 19)));
}
