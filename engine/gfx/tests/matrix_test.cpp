/*
 * Checks the matrix and vector helpers that the camera and the matrix stack build on, without a GL
 * context. Matrices are column-major, so elements 12 to 14 hold the translation and 3, 7, 11 and
 * 15 form the bottom row. Shortcuts are compared with the full product they stand for, inverses
 * are multiplied back to the identity, and projections are checked at points whose result can be
 * worked out by hand. The tests also pin down what happens to the outputs when a function fails,
 * which differs from one function to the next.
 */
#include "engine/gfx/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace _korva_vi::vi_map;

namespace {

constexpr float kPi = 3.14159265358979f;

// A tolerance of 0 demands equal values, though unlike a byte comparison it treats 0 and -0 as
// equal.
void ExpectMatrixNear(const float* expected, const float* actual, float tol = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(expected[i], actual[i], tol) << "element " << i;
}

// A general, well-conditioned affine-plus-perspective matrix.
void SampleMatrix(float* m) {
  // The bottom row is deliberately not 0 0 0 1, so a shortcut that ignores it gives a visibly
  // different result.
  const float v[16] = {2, 0.5f, -1, 0.1f, 0.3f, 3, 0.2f, -0.2f, 1, -0.4f, 4, 0.05f, 5, -6, 7, 1};
  std::memcpy(m, v, sizeof v);
}

}  // namespace

// At a quarter turn only the sines are left, and their places show the direction. X and Z turn
// right-handed; Y has its signs the other way round, with +1 at element 2 and -1 at element 8. The
// loaders for single axes take radians.
TEST(Matrix, QuarterTurnsPutSinesWhereEachAxisConventionSays) {
  struct Case {
    void (*load)(float*, float);
    int plusOne, minusOne;
  } cases[] = {{mtxLoadRotateX, 6, 9}, {mtxLoadRotateY, 2, 8}, {mtxLoadRotateZ, 1, 4}};
  for (const auto& c : cases) {
    float m[16];
    c.load(m, kPi / 2);
    EXPECT_NEAR(1.0f, m[c.plusOne], 1e-6f);
    EXPECT_NEAR(-1.0f, m[c.minusOne], 1e-6f);
    EXPECT_EQ(1.0f, m[15]);
  }
}

// The Apply forms multiply on the right (m * T) and the Matrix forms on the left (T * m). Units
// differ as well: the single-axis Apply calls take degrees, while the single-axis loaders and
// Matrix calls take radians, hence 30 * kPi / 180 beside 30 but 0.5 on both sides. The general
// rotations take degrees in all three forms.
TEST(Matrix, InPlaceOperationsEqualTheFullProducts) {
  float base[16];
  SampleMatrix(base);
  float t[16];
  // Each case: the in-place operation and the matrix T it stands for, with
  // whether T multiplies on the right (post) or on the left (pre).
  struct Case {
    const char* name;
    std::function<void(float*)> apply;
    std::function<void(float*)> load;
    bool post;
  } cases[] = {
      {"translate apply", [](float* m) { mtxTranslateApply(m, 1, 2, 3); },
       [](float* m) { mtxLoadTranslate(m, 1, 2, 3); }, true},
      {"scale apply", [](float* m) { mtxScaleApply(m, 2, -3, 0.5f); },
       [](float* m) { mtxLoadScale(m, 2, -3, 0.5f); }, true},
      {"rotate X apply", [](float* m) { mtxRotateXApply(m, 30); },
       [](float* m) { mtxLoadRotateX(m, 30 * kPi / 180); }, true},
      {"rotate Y apply", [](float* m) { mtxRotateYApply(m, 30); },
       [](float* m) { mtxLoadRotateY(m, 30 * kPi / 180); }, true},
      {"rotate Z apply", [](float* m) { mtxRotateZApply(m, 30); },
       [](float* m) { mtxLoadRotateZ(m, 30 * kPi / 180); }, true},
      {"rotate general apply", [](float* m) { mtxRotateApply(m, 40, 1, 2, 2); },
       [](float* m) { mtxLoadRotate(m, 40, 1, 2, 2); }, true},
      {"scale matrix", [](float* m) { mtxScaleMatrix(m, 2, -3, 0.5f); },
       [](float* m) { mtxLoadScale(m, 2, -3, 0.5f); }, false},
      {"rotate X matrix", [](float* m) { mtxRotateXMatrix(m, 0.5f); },
       [](float* m) { mtxLoadRotateX(m, 0.5f); }, false},
      {"rotate Y matrix", [](float* m) { mtxRotateYMatrix(m, 0.5f); },
       [](float* m) { mtxLoadRotateY(m, 0.5f); }, false},
      {"rotate Z matrix", [](float* m) { mtxRotateZMatrix(m, 0.5f); },
       [](float* m) { mtxLoadRotateZ(m, 0.5f); }, false},
      {"rotate general matrix", [](float* m) { mtxRotateMatrix(m, 40, 1, 2, 2); },
       [](float* m) { mtxLoadRotate(m, 40, 1, 2, 2); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float got[16], expected[16];
    std::memcpy(got, base, sizeof got);
    c.apply(got);
    c.load(t);
    if (c.post)
      mtxMultiply(expected, base, t);
    else
      mtxMultiply(expected, t, base);
    // The in-place translation does not update element 15. For this base the full product would
    // put 0.1 * 1 - 0.2 * 2 + 0.05 * 3 + 1 = 0.85 there instead of 1.
    if (std::string(c.name) == "translate apply") expected[15] = base[15];
    ExpectMatrixNear(expected, got, 1e-4f);
  }
}

TEST(Matrix, TranslateMatrixPreMultipliesForAnAffineMatrix) {
  float m[16], t[16], expected[16];
  // With a bottom row of 0 0 0 1, translating from the left changes only the last column: element
  // 12 goes from 4 to 5. Any other bottom row would change further columns in the full product.
  mtxLoadRotateZ(m, 0.3f);
  m[12] = 4;
  float copy[16];
  std::memcpy(copy, m, sizeof m);
  mtxLoadTranslate(t, 1, -2, 3);
  mtxMultiply(expected, t, copy);
  mtxTranslateMatrix(m, 1, -2, 3);
  ExpectMatrixNear(expected, m);
}

TEST(Matrix, AxisAlignedRotationsIgnoreSignAndLengthAndAZeroAxisTurnsAboutX) {
  float a[16], b[16], x[16];
  mtxLoadIdentity(a);
  mtxLoadIdentity(b);
  mtxLoadIdentity(x);
  // The axis (0, -1, 0) turns the same way as (0, 5, 0), so a reversed turn about a main axis has
  // to come from the sign of the angle.
  mtxRotateApply(a, 30, 0, -1, 0);
  mtxRotateApply(b, 30, 0, 5, 0);
  ExpectMatrixNear(b, a, 0);
  mtxLoadIdentity(a);
  mtxRotateApply(a, 30, 0, 0, 0);
  mtxRotateXApply(x, 30);
  ExpectMatrixNear(x, a, 0);
}

TEST(Matrix, TranslateApplyLeavesElementFifteenAlone) {
  float m[16];
  mtxLoadIdentity(m);
  m[3] = 2;
  // The full product would make element 15 equal to 2 * 1 + 1 = 3.
  mtxTranslateApply(m, 1, 1, 1);
  EXPECT_EQ(1.0f, m[15]);
  EXPECT_EQ(1.0f, m[12]);
}

TEST(Matrix, ThreeByThreeInverseRespectsTheDeterminantThreshold) {
  // diag(d, 1, 1) has determinant d.
  for (float d : {0.0004f, 0.001f}) {
    const float m[9] = {d, 0, 0, 0, 1, 0, 0, 0, 1};
    float out[9];
    mtx3x3Invert(out, m);
    // A determinant of 0.0004 is below the limit of 0.0005 and yields the identity; 0.001 is
    // inverted to 1000.
    EXPECT_NEAR(d < 0.0005f ? 1.0f : 1.0f / d, out[0], 1e-2f) << d;
  }
  // The determinant is 25, well above the limit. Every fourth element of the product, 0, 4 and 8,
  // is on the diagonal.
  float m3[9] = {2, 1, 0, 0, 3, 1, 1, 0, 4}, inv[9], prod[9];
  mtx3x3Invert(inv, m3);
  mtx3x3Multiply(prod, m3, inv);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(i % 4 == 0 ? 1.0f : 0.0f, prod[i], 1e-5f);
}

TEST(Matrix, BothInversesGiveTheTrueInverse) {
  float m[16], inv1[16], inv2[16], prod[16], id[16];
  SampleMatrix(m);
  mtxLoadIdentity(id);
  mtxInvert(inv1, m);
  mtxMultiply(prod, m, inv1);
  ExpectMatrixNear(id, prod, 1e-5f);
  ASSERT_EQ(1, QGLInvertMatrixf2(m, inv2));
  mtxMultiply(prod, m, inv2);
  ExpectMatrixNear(id, prod, 1e-5f);
  // A matrix needing row exchanges at every step.
  const float perm[16] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0};
  // The first pivot is 0, so elimination without row exchanges would divide by zero even though
  // the matrix can be inverted.
  ASSERT_EQ(1, QGLInvertMatrixf2(perm, inv2));
  mtxMultiply(prod, perm, inv2);
  ExpectMatrixNear(id, prod, 1e-6f);
  mtxInvert(inv1, perm);
  ExpectMatrixNear(inv2, inv1, 1e-6f);
}

TEST(Matrix, SingularInputsAreReported) {
  float m[16], out[16], id[16];
  SampleMatrix(m);
  m[4] = m[5] = m[6] = m[7] = 0;  // column 1 zero
  for (float& v : out) v = 42;
  // This inverse reports failure by returning 0 and leaves the output untouched.
  EXPECT_EQ(0, QGLInvertMatrixf2(m, out));
  for (float v : out) EXPECT_EQ(42.0f, v);
  // This one writes the identity instead, which looks just like the correct inverse of an
  // identity, so the output alone does not reveal a singular input.
  mtxInvert(out, m);
  mtxLoadIdentity(id);
  ExpectMatrixNear(id, out, 0);
  EXPECT_EQ(0, QGLInvertMatrixf2(nullptr, out));
  EXPECT_EQ(0, QGLInvertMatrixf2(m, nullptr));
  ASSERT_EQ(1, QGLInvertMatrixf2(id, out));
  ExpectMatrixNear(id, out, 0);
}

TEST(Matrix, NullPointersMakeTheGuardedProductsDoNothing) {
  float m[16], out[16];
  mtxLoadIdentity(m);
  for (float& v : out) v = 7;
  MultiplyMatrices4by4OpenGL_FLOAT(out, m, nullptr);
  MultiplyMatrixByVector4by4OpenGL_FLOAT(out, nullptr, m);
  for (float v : out) EXPECT_EQ(7.0f, v);
}

TEST(Matrix, ProjectionLoadsMapTheirBoundsToClipSpace) {
  float f[16], o[16], p[16];
  mtxLoadFrustum(f, -1, 1, -0.5f, 0.5f, 1, 10);
  // The near-plane corner (1, 0.5, -1) lands on (1, 1, -1) after the divide.
  const float corner[4] = {1, 0.5f, -1, 1};
  float c[4];
  MultiplyMatrixByVector4by4OpenGL_FLOAT(c, f, corner);
  EXPECT_NEAR(1, c[0] / c[3], 1e-6f);
  EXPECT_NEAR(1, c[1] / c[3], 1e-6f);
  EXPECT_NEAR(-1, c[2] / c[3], 1e-6f);
  mtxLoadOrthographic(o, 0, 100, 0, 50, -1, 1);
  // The view looks down the negative z axis, so z = -1 is at the far distance of 1 and maps to
  // depth +1. An orthographic w stays 1, so no divide is needed.
  const float farCorner[4] = {100, 50, -1, 1};
  MultiplyMatrixByVector4by4OpenGL_FLOAT(c, o, farCorner);
  EXPECT_NEAR(1, c[0], 1e-6f);
  EXPECT_NEAR(1, c[1], 1e-6f);
  EXPECT_NEAR(1, c[2], 1e-6f);
  // A 90 degree, square perspective equals the frustum with +-near bounds.
  mtxLoadPerspective(p, 90, 1, 1, 10);
  // Half of 90 degrees has tangent 1, which at near distance 1 gives bounds of 1 on each side.
  mtxLoadFrustum(f, -1, 1, -1, 1, 1, 10);
  ExpectMatrixNear(f, p, 1e-5f);
}

TEST(Matrix, ObliqueProjectionWithTheNearPlaneReproducesTheInput) {
  float f[16], out[16];
  mtxLoadFrustum(f, -1, 1, -1, 1, 2, 50);
  // The plane -z - 2 = 0 is z = -2, exactly the frustum's own near plane, so replacing the near
  // plane with it must change nothing.
  const float plane[4] = {0, 0, -1, -2};
  mtxModifyObliqueProjection(out, f, plane);
  ExpectMatrixNear(f, out, 1e-5f);
}

TEST(Matrix, VectorHelpersAllowOutputsToAliasInputs) {
  float a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  // Writing straight into the aliased output would set a[0] to 0 first, and a[2] = a[0] * b[1] -
  // a[1] * b[0] would then be 0 instead of 1.
  vec3CrossProduct(a, a, b);
  EXPECT_EQ(0.0f, a[0]);
  EXPECT_EQ(0.0f, a[1]);
  EXPECT_EQ(1.0f, a[2]);
  float v[3] = {3, 4, 0};
  EXPECT_EQ(5.0f, vec3Length(v));
  vec3Normalize(v, v);
  EXPECT_NEAR(0.6f, v[0], 1e-7f);
  const float zero[3] = {0, 0, 0};
  // A zero vector is not guarded against: the result is not finite, so callers have to rule out
  // zero length themselves.
  vec3Normalize(v, zero);
  EXPECT_FALSE(std::isfinite(v[0]));
  float p[4] = {1, 2, 3, 4}, q[4] = {2, 2, 2, 2};
  vec4Divide(p, p, q);
  EXPECT_EQ(2.0f, p[3]);
  const float far[3] = {3, 0, 4};
  EXPECT_EQ(5.0f, vec3Distance(zero, far));
}

TEST(Matrix, ProjectionReportsEyePlaneAndDepthRange) {
  float mv[16], proj[16];
  mtxLoadIdentity(mv);
  mtxLoadFrustum(proj, -1, 1, -1, 1, 1, 10);
  const int vp[4] = {0, 0, 200, 100};
  float wx = -1, wy = -1, wz = -1;
  // A point on the eye plane: nothing written.
  EXPECT_EQ(0, QGLProjectf(1, 1, 0, mv, proj, vp, &wx, &wy, &wz));
  EXPECT_EQ(-1.0f, wx);
  // In front, inside the frustum.
  EXPECT_EQ(1, QGLProjectf(0, 0, -5, mv, proj, vp, &wx, &wy, &wz));
  EXPECT_NEAR(100, wx, 1e-4f);
  EXPECT_NEAR(50, wy, 1e-4f);
  // Beyond the far plane: rejected but written.
  wx = -1;
  // A return of 0 does not mean untouched outputs: x becomes 100 + 200 * 0.05 = 110 here. Only the
  // eye-plane case above writes nothing.
  EXPECT_EQ(0, QGLProjectf(2, 0, -20, mv, proj, vp, &wx, &wy, &wz));
  EXPECT_NEAR(100 + 200 * (2.0f / 20 * 0.5f), wx, 1e-3f);
  EXPECT_GT(wz, 1.0f);
  // The forgiving form accepts it because it is in front of the eye ...
  EXPECT_EQ(1, QGLProjectfForback(2, 0, -20, mv, proj, vp, &wx, &wy, &wz));
  // ... and still rejects a point behind the eye whose depth is out of range.
  EXPECT_EQ(0, QGLProjectfForback(0, 0, 0.5f, mv, proj, vp, &wx, &wy, &wz));
}

TEST(Matrix, UnprojectionFindsTheGroundPointAndRoundTripsDepth) {
  // Eye 10 units above z = 0, looking straight down, shifted by (3, 4).
  float mv[16], proj[16];
  // A view matrix moves the world, so an eye at (3, 4, 10) appears with negative signs.
  mtxLoadTranslate(mv, -3, -4, -10);
  mtxLoadFrustum(proj, -1, 1, -1, 1, 1, 100);
  const int vp[4] = {0, 0, 640, 480};
  float x, y, z;
  // Without a depth argument the function intersects the line of sight with the ground z = 0; the
  // overload below takes a depth and reverses QGLProjectf.
  ASSERT_EQ(1, QGLUnProjectf(320, 240, mv, proj, vp, &x, &y, &z));
  EXPECT_NEAR(3, x, 1e-4f);
  EXPECT_NEAR(4, y, 1e-4f);
  EXPECT_NEAR(0, z, 1e-4f);

  float wx, wy, wz;
  ASSERT_EQ(1, QGLProjectf(5, 2, -7, mv, proj, vp, &wx, &wy, &wz));
  ASSERT_EQ(1, QGLUnProjectf(wx, wy, wz, mv, proj, vp, &x, &y, &z));
  EXPECT_NEAR(5, x, 1e-3f);
  EXPECT_NEAR(2, y, 1e-3f);
  EXPECT_NEAR(-7, z, 1e-3f);

  // A line of sight parallel to the ground never meets it.
  float side[16];
  mtxLoadRotateX(side, kPi / 2);
  x = 99;
  // Failure leaves x at 99, so the return value has to be checked before the point is used.
  EXPECT_EQ(0, QGLUnProjectf(320, 240, side, proj, vp, &x, &y, &z));
  EXPECT_EQ(99.0f, x);
}
