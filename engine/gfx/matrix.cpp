// Transform mathematics of the GL layer; see matrix.h.
#include "engine/gfx/matrix.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace _korva_vi::vi_map {
namespace {

// The two degree conversions in use; each operation keeps the one its callers
// were tuned against. Both round to float before the sine and cosine.
float DegToRadByFactor(float degrees) {
  return static_cast<float>(static_cast<double>(degrees) * 0.017453292519943295);
}
float DegToRadByPi(float degrees) {
  return static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 / 180.0);
}

// Upper 3x3 of the right-handed rotation about a normalised axis.
void AxisRotation(float* r, float radians, float ax, float ay, float az) {
  // The axis may have any length except zero, since it is divided by that length here. r is
  // column-major, so r[0..2] is where the x axis lands: 90 degrees about (0, 0, 2) normalises to
  // (0, 0, 1) and gives r[1] = 1 and r[3] = -1, which turns x onto y.
  const float len = std::sqrt(ax * ax + ay * ay + az * az);
  const float x = ax / len, y = ay / len, z = az / len;
  const float c = std::cos(radians), s = std::sin(radians), t = 1.0f - c;
  r[0] = x * x * t + c;
  r[1] = x * y * t + z * s;
  r[2] = x * z * t - y * s;
  r[3] = x * y * t - z * s;
  r[4] = y * y * t + c;
  r[5] = y * z * t + x * s;
  r[6] = x * z * t + y * s;
  r[7] = y * z * t - x * s;
  r[8] = z * z * t + c;
}

// Zero gives 0 rather than a side; mtxModifyObliqueProjection then uses the middle of that axis
// instead of a corner.
float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Steps 2..4 of the projection: window coordinates of an object point.
// Returns false (nothing written) when the eye z is exactly 0; inv receives
// 1 / -ez so callers can tell points in front of the eye.
bool ProjectToWindow(float x, float y, float z, const float* mv, const float* p, const int* vp,
                     float* winX, float* winY, float* winZ, float* invOut) {
  const float ez = mv[2] * x + mv[6] * y + mv[10] * z + mv[14];
  if (ez == 0.0f) return false;
  const float ex = mv[0] * x + mv[4] * y + mv[8] * z + mv[12];
  const float ey = mv[1] * x + mv[5] * y + mv[9] * z + mv[13];
  const float ew = mv[3] * x + mv[7] * y + mv[11] * z + mv[15];
  const float cx = p[0] * ex + p[4] * ey + p[8] * ez + p[12] * ew;
  const float cy = p[1] * ex + p[5] * ey + p[9] * ez + p[13] * ew;
  const float cz = p[2] * ex + p[6] * ey + p[10] * ez + p[14] * ew;
  // Divides by -ez instead of working out clip w from p[3], p[7], p[11] and p[15]. The two agree
  // for matrices from mtxLoadPerspective and mtxLoadFrustum, whose bottom row is 0 0 -1 0, but not
  // for an orthographic one. With ez = -2 and cx = 1, inv is 0.5, the normalised x is 0.5, and a
  // viewport 800 wide starting at 0 gives winX = 600.
  const float inv = 1.0f / -ez;
  *winX = static_cast<float>(vp[0]) + static_cast<float>(vp[2]) * (cx * inv * 0.5f + 0.5f);
  *winY = static_cast<float>(vp[1]) + static_cast<float>(vp[3]) * (cy * inv * 0.5f + 0.5f);
  *winZ = (cz * inv + 1.0f) * 0.5f;
  *invOut = inv;
  return true;
}

// Takes normalised device coordinates and the inverse of projection * modelView. The result is
// homogeneous, so it must be divided by its fourth component; when that is 0 there is no finite
// point, and x, y and z stay unwritten.
int UnProjectAt(float nx, float ny, const float* inv, float nz, float* x, float* y, float* z) {
  const float n[4] = {nx, ny, nz, 1.0f};
  float o[4];
  MultiplyMatrixByVector4by4OpenGL_FLOAT(o, inv, n);
  if (o[3] == 0.0f) return 0;
  *x = o[0] / o[3];
  *y = o[1] / o[3];
  *z = o[2] / o[3];
  return 1;
}

// Inverse of the window mapping in ProjectToWindow, so the viewport sides must not be 0. With a
// viewport 800 wide starting at 0, winX = 600 gives 0.75 * 2 - 1 = 0.5.
void NormalisedWindow(float winX, float winY, const int* vp, float* nx, float* ny) {
  *nx = (winX - static_cast<float>(vp[0])) / static_cast<float>(vp[2]) * 2.0f - 1.0f;
  *ny = (winY - static_cast<float>(vp[1])) / static_cast<float>(vp[3]) * 2.0f - 1.0f;
}

}  // namespace

void mtxLoadIdentity(float* m) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Matrices are column-major and multiply column vectors, so the translation sits in the fourth
// column, elements 12 to 14.
void mtxLoadTranslate(float* m, float x, float y, float z) {
  mtxLoadIdentity(m);
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

void mtxLoadScale(float* m, float x, float y, float z) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = x;
  m[5] = y;
  m[10] = z;
  m[15] = 1.0f;
}

// Takes the cosine and sine directly, so a caller that already has them needs no angle. A positive
// sine carries y towards +z.
void mtxLoadRotateXCosSin(float* m, float c, float s) {
  mtxLoadIdentity(m);
  m[5] = c;
  m[6] = s;
  m[9] = -s;
  m[10] = c;
}

void mtxLoadRotateZCosSin(float* m, float c, float s) {
  mtxLoadIdentity(m);
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
}

void mtxLoadRotateX(float* m, float radians) {
  mtxLoadRotateXCosSin(m, std::cos(radians), std::sin(radians));
}

// A positive angle carries the x axis towards +z; mtxRotateYApply and mtxRotateYMatrix turn the
// same way.
void mtxLoadRotateY(float* m, float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  mtxLoadIdentity(m);
  m[0] = c;
  m[2] = s;
  m[8] = -s;
  m[10] = c;
}

void mtxLoadRotateZ(float* m, float radians) {
  mtxLoadRotateZCosSin(m, std::cos(radians), std::sin(radians));
}

void mtxLoadRotate(float* m, float degrees, float ax, float ay, float az) {
  float r[9];
  AxisRotation(r, DegToRadByPi(degrees), ax, ay, az);
  std::memset(m, 0, 16 * sizeof(float));
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[4 * c + row] = r[3 * c + row];
  m[15] = 1.0f;
}

void mtxLoadPerspective(float* m, float fovyDegrees, float aspect, float nearZ, float farZ) {
  const float half =
      static_cast<float>(static_cast<double>(fovyDegrees) * 0.017453292519943295 * 0.5);
  // f is the tangent of half the vertical angle, so the scale factors below use its reciprocal.
  const float f = std::tan(half);
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = (1.0f / f) / aspect;
  m[5] = 1.0f / f;
  // Eye z of -nearZ maps to depth -1 and -farZ to +1. With near 1 and far 3, m[10] = -2 and m[14]
  // = -3: at ez = -1 clip z is 2 - 3 = -1 over w = 1, and at ez = -3 it is 6 - 3 = 3 over w = 3.
  // The planes must differ.
  m[10] = (nearZ + farZ) / (nearZ - farZ);
  // Together with m[15] left at 0 this makes clip w equal to -ez, which ProjectToWindow relies on.
  m[11] = -1.0f;
  m[14] = 2.0f * farZ * nearZ / (nearZ - farZ);
}

void mtxLoadFrustum(float* m, float left, float right, float bottom, float top, float nearZ,
                    float farZ) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = 2.0f * nearZ / (right - left);
  m[5] = 2.0f * nearZ / (top - bottom);
  // These two terms shift an off-centre frustum and are 0 for a symmetric one. With left = -1 and
  // right = 3, m[8] = 2 / 4 = 0.5.
  m[8] = (right + left) / (right - left);
  m[9] = (top + bottom) / (top - bottom);
  m[10] = -(farZ + nearZ) / (farZ - nearZ);
  m[11] = -1.0f;
  m[14] = -2.0f * farZ * nearZ / (farZ - nearZ);
}

void mtxLoadOrthographic(float* m, float left, float right, float bottom, float top, float nearZ,
                         float farZ) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = 2.0f / (right - left);
  m[5] = 2.0f / (top - bottom);
  m[10] = -2.0f / (farZ - nearZ);
  m[12] = -(right + left) / (right - left);
  m[13] = -(top + bottom) / (top - bottom);
  m[14] = -(farZ + nearZ) / (farZ - nearZ);
  // Clip w stays 1, so there is no perspective divide. With left = 0 and right = 800, m[0] =
  // 0.0025 and m[12] = -1, so x = 600 lands at 0.5.
  m[15] = 1.0f;
}

void mtx3x3LoadIdentity(float* m3) {
  std::memset(m3, 0, 9 * sizeof(float));
  m3[0] = m3[4] = m3[8] = 1.0f;
}

// Copies column by column with strides 4 and 3, dropping the translation and the bottom row.
void mtx3x3FromTopLeftOf4x4(float* m3, const float* m) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m3[3 * c + r] = m[4 * c + r];
}

// Computes a * b, so b acts on a point first. out must be neither a nor b, because elements are
// written while later ones still read both inputs; mtxRotateMatrix makes a copy for this reason.
void mtxMultiply(float* out, const float* a, const float* b) {
  for (int j = 0; j < 4; ++j)
    for (int r = 0; r < 4; ++r)
      out[4 * j + r] = a[r] * b[4 * j] + a[4 + r] * b[4 * j + 1] + a[8 + r] * b[4 * j + 2] +
                       a[12 + r] * b[4 * j + 3];
}

void MultiplyMatrices4by4OpenGL_FLOAT(float* out, const float* a, const float* b) {
  // A null argument leaves out unwritten and gives the caller no signal. Otherwise this is the
  // product of mtxMultiply, with the same ban on out sharing storage with an input.
  if (out == nullptr || a == nullptr || b == nullptr) return;
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 4; ++j)
      out[4 * j + r] = a[r] * b[4 * j] + a[4 + r] * b[4 * j + 1] + a[8 + r] * b[4 * j + 2] +
                       a[12 + r] * b[4 * j + 3];
}

// Treats v as a column vector. out must not be v, since each row reads all four components after
// earlier rows have been stored.
void MultiplyMatrixByVector4by4OpenGL_FLOAT(float* out, const float* m, const float* v) {
  if (out == nullptr || m == nullptr || v == nullptr) return;
  for (int r = 0; r < 4; ++r)
    out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

void mtx3x3Multiply(float* out3, const float* a3, const float* b3) {
  for (int j = 0; j < 3; ++j)
    for (int r = 0; r < 3; ++r)
      out3[3 * j + r] = a3[r] * b3[3 * j] + a3[3 + r] * b3[3 * j + 1] + a3[6 + r] * b3[3 * j + 2];
}

// Computes m * T, so the shift acts before whatever m already does: on a matrix scaling by 2, x =
// 5 adds 10 to m[12]. The bottom row is not updated, which is exact only while m[3], m[7] and
// m[11] are 0, as in an affine matrix.
void mtxTranslateApply(float* m, float x, float y, float z) {
  for (int r = 0; r < 3; ++r) m[12 + r] += m[r] * x + m[4 + r] * y + m[8 + r] * z;
}

// Computes m * S by scaling the first three columns; the translation column is left alone, unlike
// in mtxScaleMatrix.
void mtxScaleApply(float* m, float x, float y, float z) {
  for (int r = 0; r < 4; ++r) {
    m[r] *= x;
    m[4 + r] *= y;
    m[8 + r] *= z;
  }
}

namespace {
// Post-rotation in the plane of columns i and k: col i := c*col_i + s*col_k,
// col k := c*col_k - s*col_i.
void RotateColumns(float* m, int i, int k, float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  for (int r = 0; r < 4; ++r) {
    // Both old values are saved first, because each new column needs both of them.
    const float vi = m[4 * i + r], vk = m[4 * k + r];
    m[4 * i + r] = c * vi + s * vk;
    m[4 * k + r] = c * vk - s * vi;
  }
}
// Pre-rotation in the plane of rows i and k: row i := c*row_i - s*row_k,
// row k := c*row_k + s*row_i.
void RotateRows(float* m, int i, int k, float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  // Runs over all four columns, so the translation is rotated too; RotateColumns leaves it in
  // place when used on the first three columns.
  for (int col = 0; col < 4; ++col) {
    const float vi = m[4 * col + i], vk = m[4 * col + k];
    m[4 * col + i] = c * vi - s * vk;
    m[4 * col + k] = c * vk + s * vi;
  }
}
}  // namespace

// The Apply forms take degrees and multiply on the right, so the rotation acts before m. The
// single-axis Matrix forms further down take radians and multiply on the left.
void mtxRotateXApply(float* m, float degrees) { RotateColumns(m, 1, 2, DegToRadByFactor(degrees)); }
void mtxRotateYApply(float* m, float degrees) { RotateColumns(m, 0, 2, DegToRadByFactor(degrees)); }
void mtxRotateZApply(float* m, float degrees) { RotateColumns(m, 0, 1, DegToRadByFactor(degrees)); }

void mtxRotateApply(float* m, float degrees, float ax, float ay, float az) {
  if (ay == 0.0f && az == 0.0f) {
    mtxRotateXApply(m, degrees);
  } else if (ax == 0.0f && az == 0.0f) {
    mtxRotateYApply(m, degrees);
  } else if (ax == 0.0f && ay == 0.0f) {
    mtxRotateZApply(m, degrees);
  } else {
    float r[9];
    AxisRotation(r, DegToRadByPi(degrees), ax, ay, az);
    // Computes m * R for the first three columns only, since a rotation leaves the fourth as it
    // is. The result is staged in cols because each new column mixes all three old ones.
    float cols[12];
    for (int j = 0; j < 3; ++j)
      for (int row = 0; row < 4; ++row)
        cols[4 * j + row] =
            m[row] * r[3 * j] + m[4 + row] * r[3 * j + 1] + m[8 + row] * r[3 * j + 2];
    std::memcpy(m, cols, sizeof cols);
  }
}

// Computes T * m, so the shift acts after m: on a matrix scaling by 2, x = 5 adds 5 to m[12],
// where mtxTranslateApply adds 10. Weighting by the bottom row keeps this exact for projection
// matrices as well.
void mtxTranslateMatrix(float* m, float x, float y, float z) {
  for (int j = 0; j < 4; ++j) {
    const float w = m[4 * j + 3];
    m[4 * j] += w * x;
    m[4 * j + 1] += w * y;
    m[4 * j + 2] += w * z;
  }
}

// Computes S * m by scaling rows, so an existing translation is scaled along with the axes.
void mtxScaleMatrix(float* m, float x, float y, float z) {
  for (int j = 0; j < 4; ++j) {
    m[4 * j] *= x;
    m[4 * j + 1] *= y;
    m[4 * j + 2] *= z;
  }
}

void mtxRotateXMatrix(float* m, float radians) { RotateRows(m, 1, 2, radians); }
void mtxRotateYMatrix(float* m, float radians) { RotateRows(m, 0, 2, radians); }
void mtxRotateZMatrix(float* m, float radians) { RotateRows(m, 0, 1, radians); }

void mtxRotateMatrix(float* m, float degrees, float ax, float ay, float az) {
  float r[16], copy[16];
  mtxLoadRotate(r, degrees, ax, ay, az);
  // mtxMultiply cannot write over its own input, so the old m is multiplied from a copy.
  std::memcpy(copy, m, sizeof copy);
  mtxMultiply(m, r, copy);
}

void mtxTranspose(float* out, const float* m) {
  // Building the result in a temporary lets out be the same matrix as m.
  float t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[4 * r + c] = m[4 * c + r];
  std::memcpy(out, t, sizeof t);
}

void mtx3x3Transpose(float* out3, const float* m3) {
  float t[9];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t[3 * r + c] = m3[3 * c + r];
  std::memcpy(out3, t, sizeof t);
}

void mtxInvert(float* out, const float* m) {
  // a[r][c] is row r, column c of the working copy; b starts as the identity
  // and ends as the inverse.
  float a[4][4], b[4][4];
  // Gauss-Jordan elimination: the row operations that turn a into the identity turn b into the
  // inverse. All of m is read before out is written, so the two may be the same.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[4 * c + r];
      b[r][c] = r == c ? 1.0f : 0.0f;
    }
  for (int i = 0; i < 4; ++i) {
    // Moves the largest remaining entry of the column onto the diagonal, which limits rounding
    // error and avoids a zero pivot whenever a non-zero one exists.
    int p = i;
    for (int r = i + 1; r < 4; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;
    if (p != i) {
      std::swap(a[p], a[i]);
      std::swap(b[p], b[i]);
    }
    const float pivot = a[i][i];
    // A singular matrix yields the identity with no failure signal; callers that must know use
    // QGLInvertMatrixf2, which returns 0.
    if (pivot == 0.0f) {
      mtxLoadIdentity(out);
      return;
    }
    for (int c = 0; c < 4; ++c) {
      a[i][c] /= pivot;
      b[i][c] /= pivot;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == i) continue;
      // Must be read before the loop, which turns a[r][i] itself into 0 while later columns still
      // need the factor.
      const float f = a[r][i];
      for (int c = 0; c < 4; ++c) {
        a[r][c] -= f * a[i][c];
        b[r][c] -= f * b[i][c];
      }
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * c + r] = b[r][c];
}

void mtx3x3Invert(float* out3, const float* a) {
  const float det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                    a[2] * (a[3] * a[7] - a[4] * a[6]);
  // Falls back to the identity for small determinants, not just for zero. A uniform scale of 0.05
  // has determinant 0.000125 and is therefore treated as singular.
  if (std::fabs(static_cast<double>(det)) < 0.0005) {
    mtx3x3LoadIdentity(out3);
    return;
  }
  float o[9];
  o[0] = (a[4] * a[8] - a[5] * a[7]) / det;
  o[1] = -(a[1] * a[8] - a[2] * a[7]) / det;
  o[2] = (a[1] * a[5] - a[2] * a[4]) / det;
  o[3] = -(a[3] * a[8] - a[5] * a[6]) / det;
  o[4] = (a[0] * a[8] - a[2] * a[6]) / det;
  o[5] = -(a[0] * a[5] - a[2] * a[3]) / det;
  o[6] = (a[3] * a[7] - a[4] * a[6]) / det;
  o[7] = -(a[0] * a[7] - a[1] * a[6]) / det;
  o[8] = (a[0] * a[4] - a[1] * a[3]) / det;
  std::memcpy(out3, o, sizeof o);
}

// Gaussian elimination on the 4 x 8 block [m | identity], followed by back substitution. Returns 0
// for null or singular input and leaves out unwritten then. out may equal m, since m is copied
// first and out is filled only at the end.
int QGLInvertMatrixf2(const float* m, float* out) {
  if (m == nullptr || out == nullptr) return 0;
  float wtmp[4][8];
  float* r0 = wtmp[0];
  float* r1 = wtmp[1];
  float* r2 = wtmp[2];
  float* r3 = wtmp[3];
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) {
      wtmp[k][j] = m[4 * j + k];
      wtmp[k][4 + j] = k == j ? 1.0f : 0.0f;
    }

  // Comparing from the bottom up carries the row with the largest first entry to r0. Only the
  // pointers swap, so from here on r0 to r3 name rows by elimination order, not by their place in
  // wtmp.
  if (std::fabs(r3[0]) > std::fabs(r2[0])) std::swap(r3, r2);
  if (std::fabs(r2[0]) > std::fabs(r1[0])) std::swap(r2, r1);
  if (std::fabs(r1[0]) > std::fabs(r0[0])) std::swap(r1, r0);
  if (r0[0] == 0.0f) return 0;
  for (float* rk : {r1, r2, r3}) {
    const float mk = rk[0] / r0[0];
    // Starts at column 1 because column 0 below the pivot is never read again, so it is not
    // cleared. The same holds for the later steps.
    for (int j = 1; j < 4; ++j) rk[j] -= mk * r0[j];
    for (int j = 4; j < 8; ++j)
      if (r0[j] != 0.0f) rk[j] -= mk * r0[j];
  }

  if (std::fabs(r3[1]) > std::fabs(r2[1])) std::swap(r3, r2);
  if (std::fabs(r2[1]) > std::fabs(r1[1])) std::swap(r2, r1);
  if (r1[1] == 0.0f) return 0;
  for (float* rk : {r2, r3}) {
    const float mk = rk[1] / r1[1];
    for (int j = 2; j < 4; ++j) rk[j] -= mk * r1[j];
    for (int j = 4; j < 8; ++j)
      if (r1[j] != 0.0f) rk[j] -= mk * r1[j];
  }

  if (std::fabs(r3[2]) > std::fabs(r2[2])) std::swap(r3, r2);
  if (r2[2] == 0.0f) return 0;
  const float m3 = r3[2] / r2[2];
  for (int j = 3; j < 8; ++j) r3[j] -= m3 * r2[j];
  // The last pivot has no row left to swap with, so zero here means the matrix is singular.
  if (r3[3] == 0.0f) return 0;

  // Back substitution runs from the last row up and touches only the right half, columns 4 to 7.
  // Each row must be finished before the rows above subtract it.
  float s = 1.0f / r3[3];
  for (int j = 4; j < 8; ++j) r3[j] *= s;

  float f = r2[3];
  s = 1.0f / r2[2];
  for (int j = 4; j < 8; ++j) r2[j] = s * (r2[j] - r3[j] * f);
  f = r1[3];
  for (int j = 4; j < 8; ++j) r1[j] -= r3[j] * f;
  f = r0[3];
  for (int j = 4; j < 8; ++j) r0[j] -= r3[j] * f;

  f = r1[2];
  s = 1.0f / r1[1];
  for (int j = 4; j < 8; ++j) r1[j] = s * (r1[j] - r2[j] * f);
  f = r0[2];
  for (int j = 4; j < 8; ++j) r0[j] -= r2[j] * f;

  f = r0[1];
  s = 1.0f / r0[0];
  for (int j = 4; j < 8; ++j) r0[j] = s * (r0[j] - r1[j] * f);

  // Reading through the pointers gives the rows in pivot order, which is the order the inverse
  // needs.
  const float* rows[4] = {r0, r1, r2, r3};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) out[4 * j + k] = rows[k][4 + j];
  return 1;
}

void mtxModifyObliqueProjection(float* out, const float* proj, const float* plane) {
  std::memcpy(out, proj, 16 * sizeof(float));
  // q is the eye-space corner of the view volume on the side the plane faces. It is worked out
  // from the original entries, so it must come before out[10] and out[14] are replaced.
  const float q[4] = {(Sign(plane[0]) + out[8]) / out[0], (Sign(plane[1]) + out[9]) / out[5], -1.0f,
                      (1.0f + out[10]) / out[14]};
  // Scales the plane so that the far depth limit passes through q. The new third row is the scaled
  // plane minus the bottom row 0 0 -1 0, hence the + 1 on out[10]. An eye-space point on the plane
  // then gets clip z = ez and w = -ez, which is depth -1, the near limit. This needs a perspective
  // projection.
  const float d = 2.0f / vec4DotProduct(plane, q);
  out[2] = plane[0] * d;
  out[6] = plane[1] * d;
  out[10] = plane[2] * d + 1.0f;
  out[14] = plane[3] * d;
}

void vec3Add(float* o, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) o[i] = a[i] + b[i];
}
void vec3Subtract(float* o, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) o[i] = a[i] - b[i];
}
void vec3Multiply(float* o, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) o[i] = a[i] * b[i];
}
void vec3Divide(float* o, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) o[i] = a[i] / b[i];
}
void vec4Add(float* o, const float* a, const float* b) {
  for (int i = 0; i < 4; ++i) o[i] = a[i] + b[i];
}
void vec4Subtract(float* o, const float* a, const float* b) {
  for (int i = 0; i < 4; ++i) o[i] = a[i] - b[i];
}
void vec4Multiply(float* o, const float* a, const float* b) {
  for (int i = 0; i < 4; ++i) o[i] = a[i] * b[i];
}
void vec4Divide(float* o, const float* a, const float* b) {
  for (int i = 0; i < 4; ++i) o[i] = a[i] / b[i];
}

float vec3DotProduct(const float* a, const float* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float vec4DotProduct(const float* a, const float* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// All three components are computed before any is stored, so out may be a or b.
void vec3CrossProduct(float* out, const float* a, const float* b) {
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

float vec3Length(const float* v) { return std::sqrt(vec3DotProduct(v, v)); }

float vec3Distance(const float* a, const float* b) {
  float d[3];
  vec3Subtract(d, a, b);
  return vec3Length(d);
}

// The length is taken before the first write, so out may be v. The vector must not have zero
// length.
void vec3Normalize(float* out, const float* v) {
  const float len = vec3Length(v);
  for (int i = 0; i < 3; ++i) out[i] = v[i] / len;
}

int QGLProjectf(float x, float y, float z, const float* modelView, const float* projection,
                const int* viewport, float* winX, float* winY, float* winZ) {
  float inv;
  if (!ProjectToWindow(x, y, z, modelView, projection, viewport, winX, winY, winZ, &inv)) return 0;
  // A result of 0 can come with the window values already written, when only the depth is out of
  // range. Points behind the eye fail here too: with near 1 and far 3, ez = +1 gives winZ = 3.
  return (*winZ < 0.0f || *winZ > 1.0f) ? 0 : 1;
}

int QGLProjectfForback(float x, float y, float z, const float* modelView, const float* projection,
                       const int* viewport, float* winX, float* winY, float* winZ) {
  float inv;
  if (!ProjectToWindow(x, y, z, modelView, projection, viewport, winX, winY, winZ, &inv)) return 0;
  // Accepts points in front of the eye at any depth and applies the depth range only behind it.
  // With near 1 and far 3, a point at ez = -6 has winZ = 1.25: it passes here, while QGLProjectf
  // returns 0.
  return (inv < 0.0f && (*winZ < 0.0f || *winZ > 1.0f)) ? 0 : 1;
}

int QGLUnProjectf(float winX, float winY, const float* modelView, const float* projection,
                  const int* viewport, float* x, float* y, float* z) {
  float a[16], inv[16];
  MultiplyMatrices4by4OpenGL_FLOAT(a, projection, modelView);
  if (!QGLInvertMatrixf2(a, inv)) return 0;
  // When inv[10] is almost 0, changing the depth does not move the object z, so no depth can be
  // solved for.
  if (std::fabs(static_cast<double>(inv[10])) < 1e-9) return 0;
  float nx, ny;
  NormalisedWindow(winX, winY, viewport, &nx, &ny);
  // Picks the depth at which the line through the window point meets the plane z = 0, by setting
  // the z row of inv * (nx, ny, nz, 1) to zero. nz is not limited to -1..1, so ground beyond the
  // far plane is found as well.
  const float nz = -(nx * inv[2] + ny * inv[6] + inv[14]) / inv[10];
  return UnProjectAt(nx, ny, inv, nz, x, y, z);
}

int QGLUnProjectf(float winX, float winY, float winZ, const float* modelView,
                  const float* projection, const int* viewport, float* x, float* y, float* z) {
  float a[16], inv[16];
  MultiplyMatrices4by4OpenGL_FLOAT(a, projection, modelView);
  if (!QGLInvertMatrixf2(a, inv)) return 0;
  float nx, ny;
  NormalisedWindow(winX, winY, viewport, &nx, &ny);
  // Window depth 0..1 is stretched back to -1..1, undoing the last step of ProjectToWindow: 0.5
  // becomes 0.
  return UnProjectAt(nx, ny, inv, 2.0f * winZ - 1.0f, x, y, z);
}

}  // namespace _korva_vi::vi_map
