/*
 * Checks colour packing, quaternion rotation and random vector deviation against values worked out
 * by hand. Results that pass through trigonometry are compared within a tolerance, while fixed
 * answers such as the inverse of the zero quaternion are compared exactly.
 */
#include "engine/base/ColourValue.h"
#include "engine/base/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace _korva_vi;

namespace {

void ExpectNear(const Vector3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-5f);
  EXPECT_NEAR(v.y, y, 1e-5f);
  EXPECT_NEAR(v.z, z, 1e-5f);
}

}  // namespace

TEST(ColourValue, PacksEachLayoutWithTruncatedUnclampedChannels) {
  const ColourValue c(1, 0.5f, 0, 1);
  // 0.5 * 255 is 127.5, which truncates to 127 (0x7F); rounding would give 0x80 and fail all four
  // layouts.
  EXPECT_EQ(c.getAsARGB(), 0xFFFF7F00u);
  EXPECT_EQ(c.getAsRGBA(), 0xFF7F00FFu);
  EXPECT_EQ(c.getAsBGRA(), 0x007FFFFFu);
  EXPECT_EQ(c.getAsABGR(), 0xFF007FFFu);
  EXPECT_EQ(ColourValue(2, 0, 0, 0).getAsRGBA(), 0xFE000000u);  // 510 keeps its low byte
  EXPECT_EQ(ColourValue(1e30f, 0, 0, 0).getAsRGBA(), 0xFF000000u);

  ColourValue back;
  // Read from the top byte down as a, b, g, r: 0x80 is 128, 0xFF is 255, 0x00 is 0 and 0x40 is 64.
  back.setAsABGR(0x80FF0040u);
  EXPECT_EQ(back.a, 128 / 255.0f);
  EXPECT_EQ(back.b, 1.0f);
  EXPECT_EQ(back.g, 0.0f);
  EXPECT_EQ(back.r, 64 / 255.0f);
  EXPECT_EQ(back.getAsABGR(), 0x80FF0040u);
  EXPECT_NE(back, ColourValue::Black);
}

TEST(Quaternion, RotatesVectorsLikeItsAxes) {
  Quaternion q;
  q.FromAngleAxis(std::numbers::pi_v<float> / 2, Vector3::UNIT_Z);
  ExpectNear(q * Vector3::UNIT_X, 0, 1, 0);
  ExpectNear(q.xAxis(), 0, 1, 0);
  ExpectNear(q.yAxis(), -1, 0, 0);
  ExpectNear(q.zAxis(), 0, 0, 1);
  // Composition: two quarter turns are a half turn.
  ExpectNear((q * q) * Vector3::UNIT_X, -1, 0, 0);
  float angle = 0;
  Vector3 axis;
  q.ToAngleAxis(angle, axis);
  EXPECT_NEAR(angle, std::numbers::pi_v<float> / 2, 1e-5f);
  ExpectNear(axis, 0, 0, 1);
}

TEST(Quaternion, DegenerateCasesAnswerTheirFixedValues) {
  EXPECT_EQ(Quaternion::ZERO.Inverse(), Quaternion::ZERO);
  // Starts at 5 so that the zero expected below can only come from the call.
  float angle = 5;
  Vector3 axis;
  Quaternion::IDENTITY.ToAngleAxis(angle, axis);
  EXPECT_EQ(angle, 0.0f);
  EXPECT_EQ(axis, Vector3::UNIT_X);

  const Quaternion q(2, 0, 0, 0);
  const Quaternion inv = q.Inverse();
  EXPECT_FLOAT_EQ(inv.w, 0.5f);
  EXPECT_EQ(q * inv, Quaternion::IDENTITY);
  Quaternion n(0, 3, 4, 0);
  // The answer is the squared length from before scaling, 9 + 16 = 25; x then becomes 3 / 5.
  EXPECT_FLOAT_EQ(n.normalise(), 25.0f);
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  // Exp and Log are inverse on a unit rotation.
  Quaternion r;
  r.FromAngleAxis(1.0f, Vector3::UNIT_Y);
  const Quaternion back = r.Log().Exp();
  EXPECT_NEAR(back.w, r.w, 1e-5f);
  EXPECT_NEAR(back.y, r.y, 1e-5f);
  EXPECT_EQ(2.0f * Quaternion::IDENTITY, (Quaternion(2, 0, 0, 0)));
}

TEST(Vector3, RandomDeviantOfAUnitVectorTurnsItByTheAngle) {
  const Vector3 v(0, 0.6f, 0.8f);
  // The deviant is random, so the angle is checked over repeated draws.
  for (int i = 0; i < 20; ++i) {
    const Vector3 d = v.randomDeviant(0.3f);
    EXPECT_NEAR(d.length(), 1.0f, 1e-4f);
    EXPECT_NEAR(v.angleBetween(d), 0.3f, 1e-3f);
  }
  EXPECT_NEAR(Vector3::UNIT_X.angleBetween(Vector3::UNIT_Y), std::numbers::pi_v<float> / 2, 1e-6f);
}
