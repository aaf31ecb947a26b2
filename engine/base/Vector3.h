// Float vectors and quaternions for three-dimensional work (rotations,
// random deviation of a direction). Value types: no heap, no locking.
#pragma once

namespace _korva_vi {

class Vector3 {
 public:
  float x = 0, y = 0, z = 0;

  Vector3() = default;
  Vector3(float x0, float y0, float z0) : x(x0), y(y0), z(z0) {}

  Vector3 operator+(const Vector3& v) const { return {x + v.x, y + v.y, z + v.z}; }
  Vector3 operator-(const Vector3& v) const { return {x - v.x, y - v.y, z - v.z}; }
  Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  bool operator==(const Vector3& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const Vector3& v) const { return !(*this == v); }

  float dotProduct(const Vector3& v) const { return x * v.x + y * v.y + z * v.z; }
  Vector3 crossProduct(const Vector3& v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  float squaredLength() const { return dotProduct(*this); }
  float length() const;
  // Scales to unit length when the length is positive; answers the old length.
  float normalise();

  // The angle to v in radians; the cosine is not clamped, so rounding can
  // make parallel vectors answer NaN.
  float angleBetween(const Vector3& v) const;
  // This vector turned by `angle` radians in a random direction around it,
  // drawn from the platform's rand. A zero `up` picks a perpendicular. The
  // rotation axes are used unnormalised, so only a unit vector (and a unit
  // `up`) gives a pure rotation.
  Vector3 randomDeviant(const float& angle, const Vector3& up = ZERO) const;

  static const Vector3 ZERO;
  static const Vector3 UNIT_X;
  static const Vector3 UNIT_Y;
  static const Vector3 UNIT_Z;
  static const Vector3 NEGATIVE_UNIT_X;
  static const Vector3 NEGATIVE_UNIT_Y;
  static const Vector3 NEGATIVE_UNIT_Z;
  static const Vector3 UNIT_SCALE;
};

class Quaternion {
 public:
  float w = 1, x = 0, y = 0, z = 0;

  Quaternion() = default;
  Quaternion(float w0, float x0, float y0, float z0) : w(w0), x(x0), y(y0), z(z0) {}

  // The axis is used as given, not normalised.
  void FromAngleAxis(const float& angle, const Vector3& axis);
  void ToAngleAxis(float& angle, Vector3& axis) const;
  Vector3 xAxis() const;
  Vector3 yAxis() const;
  Vector3 zAxis() const;

  Quaternion operator+(const Quaternion& r) const { return {w + r.w, x + r.x, y + r.y, z + r.z}; }
  Quaternion operator-(const Quaternion& r) const { return {w - r.w, x - r.x, y - r.y, z - r.z}; }
  Quaternion operator*(const Quaternion& r) const;
  Quaternion operator*(float s) const { return {w * s, x * s, y * s, z * s}; }
  Quaternion operator-() const { return {-w, -x, -y, -z}; }
  Vector3 operator*(const Vector3& v) const;
  bool operator==(const Quaternion& r) const {
    return w == r.w && x == r.x && y == r.y && z == r.z;
  }
  bool operator!=(const Quaternion& r) const { return !(*this == r); }

  float Dot(const Quaternion& r) const { return w * r.w + x * r.x + y * r.y + z * r.z; }
  // The squared length.
  float Norm() const { return Dot(*this); }
  Quaternion Inverse() const;
  Quaternion UnitInverse() const { return {w, -x, -y, -z}; }
  Quaternion Exp() const;
  Quaternion Log() const;
  // Scales to unit length in place; answers the squared length it had.
  float normalise();

  static const Quaternion ZERO;
  static const Quaternion IDENTITY;
  static const float msEpsilon;
};

Quaternion operator*(float s, const Quaternion& q);

}  // namespace _korva_vi
