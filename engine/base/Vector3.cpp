/*
 * Implements the vector and quaternion maths. Rotations go through quaternions: FromAngleAxis
 * builds one from half the angle, and the product with a vector applies it. The axis accessors,
 * ToAngleAxis and Log expect unit quaternions and do not check for them.
 */
#include "engine/base/Vector3.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace _korva_vi {

// These constants have constructors that are not constexpr, so static initialisers in other files
// must not count on them being set.
const Vector3 Vector3::ZERO(0, 0, 0);
const Vector3 Vector3::UNIT_X(1, 0, 0);
const Vector3 Vector3::UNIT_Y(0, 1, 0);
const Vector3 Vector3::UNIT_Z(0, 0, 1);
const Vector3 Vector3::NEGATIVE_UNIT_X(-1, 0, 0);
const Vector3 Vector3::NEGATIVE_UNIT_Y(0, -1, 0);
const Vector3 Vector3::NEGATIVE_UNIT_Z(0, 0, -1);
const Vector3 Vector3::UNIT_SCALE(1, 1, 1);

const Quaternion Quaternion::ZERO(0, 0, 0, 0);
const Quaternion Quaternion::IDENTITY(1, 0, 0, 0);
const float Quaternion::msEpsilon = 1e-03f;

float Vector3::length() const { return std::sqrt(squaredLength()); }

float Vector3::normalise() {
  const float len = length();
  if (len > 0.0f) {
    x /= len;
    y /= len;
    z /= len;
  }
  return len;
}

float Vector3::angleBetween(const Vector3& v) const {
  float lenProduct = length() * v.length();
  // The floor avoids dividing by zero: a zero vector gives 0 / 1e-6, hence acos(0), a right angle.
  if (lenProduct < 1e-6f) lenProduct = 1e-6f;
  return std::acos(dotProduct(v) / lenProduct);
}

Vector3 Vector3::randomDeviant(const float& angle, const Vector3& up) const {
  Vector3 newUp = up;
  if (up == ZERO) {
    newUp = crossProduct(UNIT_X);
    // The cross product with UNIT_X vanishes when this vector lies along X, so Y takes over.
    if (newUp.squaredLength() < 1e-12f) newUp = crossProduct(UNIT_Y);
    newUp.normalise();
  }
  // With RAND_MAX at 2147483647 the quotient spans 0 to 1, one full circle.
  const float turn = 2.0f * std::numbers::pi_v<float> *
                     static_cast<float>(static_cast<double>(std::rand()) / 2147483648.0);
  Quaternion q;
  q.FromAngleAxis(turn, *this);
  // Spin the perpendicular around this vector first, then tilt this vector about the result.
  newUp = q * newUp;
  q.FromAngleAxis(angle, newUp);
  return q * (*this);
}

void Quaternion::FromAngleAxis(const float& angle, const Vector3& axis) {
  const float half = 0.5f * angle;
  const float s = std::sin(half);
  w = std::cos(half);
  x = s * axis.x;
  y = s * axis.y;
  z = s * axis.z;
}

void Quaternion::ToAngleAxis(float& angle, Vector3& axis) const {
  const float sq = x * x + y * y + z * z;
  if (sq > 0.0f) {
    angle = 2.0f * std::acos(w);
    const float inv = 1.0f / std::sqrt(sq);
    axis = {x * inv, y * inv, z * inv};
  } else {
    angle = 0.0f;
    axis = {1, 0, 0};
  }
}

Vector3 Quaternion::xAxis() const {
  return {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)};
}

Vector3 Quaternion::yAxis() const {
  return {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
}

Vector3 Quaternion::zAxis() const {
  return {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
}

Quaternion Quaternion::operator*(const Quaternion& r) const {
  return {w * r.w - x * r.x - y * r.y - z * r.z, w * r.x + x * r.w + y * r.z - z * r.y,
          w * r.y + y * r.w + z * r.x - x * r.z, w * r.z + z * r.w + x * r.y - y * r.x};
}

// For a unit quaternion this equals q * v * inverse(q) with two cross products. A quarter turn
// about Z (w = z = 0.7071) takes (1,0,0) to (1,0,0) + (0,1,0) + (-1,0,0) = (0,1,0).
Vector3 Quaternion::operator*(const Vector3& v) const {
  const Vector3 u(x, y, z);
  const Vector3 t = u.crossProduct(v);
  const Vector3 t2 = u.crossProduct(t);
  return v + t * (2.0f * w) + t2 * 2.0f;
}

Quaternion Quaternion::Inverse() const {
  const float n = Norm();
  if (n > 0.0f) {
    const float inv = 1.0f / n;
    return {w * inv, -x * inv, -y * inv, -z * inv};
  }
  return ZERO;
}

Quaternion Quaternion::Exp() const {
  const float angle = std::sqrt(x * x + y * y + z * z);
  const float s = std::sin(angle);
  Quaternion result(std::cos(angle), x, y, z);
  // Near angle 0 the ratio s / angle tends to 1, so skipping it avoids 0 / 0.
  if (std::fabs(s) >= msEpsilon) {
    const float coeff = s / angle;
    result.x *= coeff;
    result.y *= coeff;
    result.z *= coeff;
  }
  return result;
}

Quaternion Quaternion::Log() const {
  Quaternion result(0, x, y, z);
  // Outside this range acos has no usable result, and the vector part is passed through.
  if (std::fabs(w) < 1.0f) {
    const float angle = std::acos(w);
    const float s = std::sin(angle);
    if (std::fabs(s) >= msEpsilon) {
      const float coeff = angle / s;
      result.x *= coeff;
      result.y *= coeff;
      result.z *= coeff;
    }
  }
  return result;
}

float Quaternion::normalise() {
  const float len = Norm();
  // Norm() is the squared length, hence the root; the quaternion must not be zero.
  const float factor = 1.0f / std::sqrt(len);
  w *= factor;
  x *= factor;
  y *= factor;
  z *= factor;
  return len;
}

Quaternion operator*(float s, const Quaternion& q) { return q * s; }

}  // namespace _korva_vi
