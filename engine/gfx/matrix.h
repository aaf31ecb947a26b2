// Transform mathematics of the GL layer: 4x4 and 3x3 single-precision
// matrices (column-major, as GL loads them), 3- and 4-component vectors and
// the projection of points between object and window coordinates.
//
// Every function works on caller-owned arrays, keeps no state and allocates
// nothing, so any thread may call it. Outputs come first. Unless a comment
// says otherwise an output must not alias an input: products write element by
// element while still reading their inputs. Nothing here throws or logs;
// degenerate input (zero axis, equal planes, zero vector) yields non-finite
// floats rather than an error.
#pragma once

namespace _korva_vi::vi_map {

// One 4x4 matrix, element (row r, column c) at index 4c + r, translation in
// elements 12..14. Copied by value.
struct CMatrix {
  float m[16];
};

// --- loading: the whole output is overwritten --------------------------------
void mtxLoadIdentity(float* m);
void mtxLoadTranslate(float* m, float x, float y, float z);
void mtxLoadScale(float* m, float x, float y, float z);
// Radians. X and Z rotate right-handed; Y rotates in the opposite sense
// (element 2 = +sin, element 8 = -sin), which the drawing code relies on.
void mtxLoadRotateX(float* m, float radians);
void mtxLoadRotateY(float* m, float radians);
void mtxLoadRotateZ(float* m, float radians);
// The same rotations from a cosine and sine the caller computed at its own
// precision.
void mtxLoadRotateXCosSin(float* m, float c, float s);
void mtxLoadRotateZCosSin(float* m, float c, float s);
// Degrees; right-handed about the normalised axis.
void mtxLoadRotate(float* m, float degrees, float ax, float ay, float az);
void mtxLoadPerspective(float* m, float fovyDegrees, float aspect, float nearZ, float farZ);
void mtxLoadFrustum(float* m, float left, float right, float bottom, float top, float nearZ,
                    float farZ);
void mtxLoadOrthographic(float* m, float left, float right, float bottom, float top, float nearZ,
                         float farZ);
void mtx3x3LoadIdentity(float* m3);
void mtx3x3FromTopLeftOf4x4(float* m3, const float* m);

// --- products and in-place changes -------------------------------------------
// "Apply" post-multiplies (M := M x T, T acts first on a vertex); "Matrix"
// pre-multiplies (M := T x M).
void mtxMultiply(float* out, const float* a, const float* b);
// Same product as mtxMultiply; does nothing when any pointer is null.
void MultiplyMatrices4by4OpenGL_FLOAT(float* out, const float* a, const float* b);
// out = m x v for a column vector of four floats; nothing when any pointer is null.
void MultiplyMatrixByVector4by4OpenGL_FLOAT(float* out, const float* m, const float* v);
void mtx3x3Multiply(float* out3, const float* a3, const float* b3);

// Element 15 is left alone, so the result is exact only for affine matrices.
void mtxTranslateApply(float* m, float x, float y, float z);
void mtxScaleApply(float* m, float x, float y, float z);
void mtxRotateXApply(float* m, float degrees);
void mtxRotateYApply(float* m, float degrees);
void mtxRotateZApply(float* m, float degrees);
// An axis with a single non-zero component takes the matching fast path and
// ignores that component's sign and length; an all-zero axis rotates about X.
void mtxRotateApply(float* m, float degrees, float ax, float ay, float az);

void mtxTranslateMatrix(float* m, float x, float y, float z);
void mtxScaleMatrix(float* m, float x, float y, float z);
void mtxRotateXMatrix(float* m, float radians);
void mtxRotateYMatrix(float* m, float radians);
void mtxRotateZMatrix(float* m, float radians);
// m := R x m with R as mtxLoadRotate builds it (degrees); m is read from a copy.
void mtxRotateMatrix(float* m, float degrees, float ax, float ay, float az);

// out may be m.
void mtxTranspose(float* out, const float* m);
void mtx3x3Transpose(float* out3, const float* m3);
// Gauss-Jordan with partial pivoting; a singular input yields the identity.
void mtxInvert(float* out, const float* m);
// Cofactor inverse; |determinant| < 0.0005 yields the identity.
void mtx3x3Invert(float* out3, const float* m3);
// 1 with the inverse in out; 0 (out untouched) when m or out is null or m is
// singular. Zero tests are exact, so a NaN passes them.
int QGLInvertMatrixf2(const float* m, float* out);
// out = proj with its third row replaced so that the near clipping plane
// becomes plane (a, b, c, d of ax + by + cz + d = 0, eye coordinates).
void mtxModifyObliqueProjection(float* out, const float* proj, const float* plane);

// --- vectors: every output may be one of the inputs --------------------------
void vec3Add(float* out, const float* a, const float* b);
void vec3Subtract(float* out, const float* a, const float* b);
void vec3Multiply(float* out, const float* a, const float* b);
void vec3Divide(float* out, const float* a, const float* b);
void vec4Add(float* out, const float* a, const float* b);
void vec4Subtract(float* out, const float* a, const float* b);
void vec4Multiply(float* out, const float* a, const float* b);
void vec4Divide(float* out, const float* a, const float* b);
float vec3DotProduct(const float* a, const float* b);
float vec4DotProduct(const float* a, const float* b);
void vec3CrossProduct(float* out, const float* a, const float* b);
float vec3Length(const float* v);
float vec3Distance(const float* a, const float* b);
void vec3Normalize(float* out, const float* v);

// --- projection ----------------------------------------------------------------
// Viewport is (x, y, width, height) in window pixels, y growing upwards.
// Returns 1 when the window depth lies in [0, 1]. An eye z of exactly 0 returns
// 0 with nothing written; otherwise the window coordinates are always written.
int QGLProjectf(float x, float y, float z, const float* modelView, const float* projection,
                const int* viewport, float* winX, float* winY, float* winZ);
// As QGLProjectf, but a point in front of the eye is accepted however far it is.
int QGLProjectfForback(float x, float y, float z, const float* modelView, const float* projection,
                       const int* viewport, float* winX, float* winY, float* winZ);
// Where the line of sight through the window point meets the object plane z = 0.
// 0 with the outputs untouched when the matrices cannot be inverted or the line
// runs parallel to the plane.
int QGLUnProjectf(float winX, float winY, const float* modelView, const float* projection,
                  const int* viewport, float* x, float* y, float* z);
// The object point at window depth winZ (0 near plane .. 1 far plane).
int QGLUnProjectf(float winX, float winY, float winZ, const float* modelView,
                  const float* projection, const int* viewport, float* x, float* y, float* z);

}  // namespace _korva_vi::vi_map
