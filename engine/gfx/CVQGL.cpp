// GL view state; see CVQGL.h.
#include "engine/gfx/CVQGL.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/matrix.h"
#include "engine/gfx/gl_state.h"
#include "platform/gl/gl_context.h"

namespace _korva_vi::vi_map {

// Keeps a GL view's camera and converts between world and screen coordinates. VQGLInit creates the
// matrix stack and programs, VQGLResize derives the frustum from the surface size, and SaveMatrix
// rebuilds the view matrix from pan, tilt, rotation and zoom. RenderThread clears the surface,
// loads the base transform and runs the draw callback. The conversions use the stored view and
// projection matrices and viewport, not the stacks, so they reflect the last SaveMatrix and
// resize. m_dpiScale is a factor of m_scale and a divisor in Enter2D, so it must be non-zero
// before a view is sized.
float CVQGL::m_dpiScale = 0.0f;
float CVQGL::m_fontScale = 0.0f;

namespace {

constexpr float kPi = 3.14159274f;
constexpr float kMapFieldOfView = 0.34906587f;    // 20 degrees
constexpr float kPixelsPerFrustumUnit = 1300.0f;  // half of it spans one unit at the near plane
constexpr float kFarMax = 32767.0f;
constexpr double kTan35 = 0.70020762276180282;
constexpr double kMapNearFactor = 5.6712844259665447;  // tan((pi - 20 degrees) / 2)
constexpr _VColor kDefaultClear = {0.96f, 0.95f, 0.94f, 1.0f};

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Near plane for a horizontal field of view, with R the frustum's right edge.
float NearFor(float right, float fov) {
  // The near distance is right / tan(fov / 2), written as a multiplication by the tangent of the
  // complementary angle. For 20 degrees that angle is 80 degrees, so a surface 1080 wide, with
  // right 0.8308, gets a near plane of about 4.7115.
  const float half = (kPi - fov) * 0.5f;
  return static_cast<float>(static_cast<double>(right) * std::tan(static_cast<double>(half)));
}

// The view's rotations take the cosine and sine in double precision.
void LoadRotateX(float* m, float degrees) {
  const double a = Radians(degrees);
  mtxLoadRotateXCosSin(m, static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
}

void LoadRotateZ(float* m, float degrees) {
  const double a = Radians(degrees);
  mtxLoadRotateZCosSin(m, static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
}

// out := out x m, the chain being built from the left.
void Chain(float* out, const float* m) {
  // The copy holds the left operand still while the product is written to `out`.
  float copy[16];
  std::memcpy(copy, out, sizeof copy);
  MultiplyMatrices4by4OpenGL_FLOAT(out, copy, m);
}

int RoundHalfAway(float v) { return static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f); }

// Subtracts in double and narrows afterwards, because a float has 24 significant bits. 16777217
// less a centre of 16777000 gives 217; converting to float first would give 216.
float Reduce(double v, double centre) { return static_cast<float>(v - centre); }

}  // namespace

CVQGL::CVQGL(void* /*mapController*/) : m_clearColor(kDefaultClear) {
  mtxLoadIdentity(m_viewMatrix);
  mtxLoadIdentity(m_projectionMatrix);
}

CVQGL::~CVQGL() = default;

// Changes only the stored colour; RenderThread passes it to GL at the next frame.
void CVQGL::ResetBackgroundColor() { m_clearColor = kDefaultClear; }

// Needs the GL context current, as it sets GL state and compiles the default programs. VQGLResize
// must follow before drawing, because the size is set to 0 here.
int CVQGL::VQGLInit(void*) {
  m_vboSupport = 0;
  m_streetMode = 0;
  m_fov = kMapFieldOfView;
  glClearColor(m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
  glEnable(GL_SCISSOR_TEST);
  glFrontFace(GL_CW);
  m_width = m_height = m_farPlaneFlag = 0;
  // A second initialisation replaces, rather than leaks, the first one's objects.
  VGQLUnInit();
  m_pMatrixStack = std::make_unique<CMatrixStack>();
  m_pMatrixStack->reset();
  m_pGLProgramCache.reset(CQGLProgramCache::CreateInstance(this));
  return 1;
}

void CVQGL::VGQLUnInit() {
  m_pMatrixStack.reset();
  m_pGLProgramCache.reset();
}

// Gives the depth at which the sight line through the surface's top edge meets ground tilted by 55
// degrees, since tan 35 is 1 / tan 55. For 1080 x 1920, nearZ is 4.7115, bottom -1.4769 and the
// eye distance about 4022. Then nk is 3.2990, the denominator 1.8221 and the far plane about 7283.
// m_eyeDistance must be set before the call.
float CVQGL::FarFor(float nearZ, float bottom) const {
  const double nk = static_cast<double>(nearZ) * kTan35;
  const double denominator = bottom + nk;
  // Surfaces taller than about 3.97 times their width would put the far plane
  // behind the eye; they get the farthest plane instead.
  if (denominator <= 0.0) return kFarMax;
  return static_cast<float>(static_cast<double>(m_eyeDistance) * nk / denominator);
}

// Loads the same frustum twice: onto the projection stack for drawing and into m_projectionMatrix
// for the coordinate conversions. Both need m_near and m_far set beforehand. The mode ends as
// model-view with an identity on top, which later transform calls depend on. Callers check that
// the stack exists.
void CVQGL::LoadProjection(float left, float right, float bottom, float top) {
  m_pMatrixStack->qglMatrixMode(CMatrixStack::kProjection);
  m_pMatrixStack->qglLoadIdentity();
  m_pMatrixStack->qglFrustumf(left, right, bottom, top, m_near, m_far);
  m_pMatrixStack->qglMatrixMode(CMatrixStack::kModelView);
  m_pMatrixStack->qglLoadIdentity();
  mtxLoadFrustum(m_projectionMatrix, left, right, bottom, top, m_near, m_far);
}

void CVQGL::VQGLResize(int width, int height) {
  const GLubyte* version = glGetString(GL_VERSION);
  // A version text such as "OpenGL ES 3.1" gives 1, while one containing "1.0" gives 0. Without a
  // string the earlier value stays.
  if (version != nullptr)
    m_vboSupport = std::strstr(reinterpret_cast<const char*>(version), "1.0") == nullptr ? 1 : 0;
  // A zero width would make the near plane 0 and the division for m_scale meaningless, so the
  // previous camera is kept.
  if (width == 0 || height == 0) return;
  m_width = width;
  m_height = height;
  const float right = static_cast<float>(width) / kPixelsPerFrustumUnit;
  const float bottom = -static_cast<float>(height) / kPixelsPerFrustumUnit;
  m_near = NearFor(right, m_fov);
  // One frustum unit at the near plane covers 650 pixels. With this distance and the factor (near
  // - bottom) / near, one unit at the eye distance covers exactly one pixel before m_dpiScale is
  // applied. For 1080 x 1920 the distance is about 4022 and the factor about 1.3135.
  m_eyeDistance = 650.0f * (m_near - bottom);
  m_far = (m_streetMode != 0 || m_farPlaneFlag != 0) ? kFarMax : FarFor(m_near, bottom);
  m_scale = ((m_near - bottom) / m_near) * m_dpiScale;
  glViewport(0, 0, width, height);
  if (m_pMatrixStack != nullptr)
    LoadProjection(-right, right, bottom, -bottom);
  else
    mtxLoadFrustum(m_projectionMatrix, -right, right, bottom, -bottom, m_near, m_far);
  glScissor(0, 0, width, height);
  m_viewport[0] = 0;
  m_viewport[1] = 0;
  m_viewport[2] = width;
  m_viewport[3] = height;
}

// Rebuilds m_viewMatrix on every call, but the projection and the stacks only when the mode, near
// plane, far plane or far-plane flag changes. As factors are added on the right, a map point is
// zoomed first, then rotated, tilted, panned, scaled and moved away from the eye.
void CVQGL::SaveMatrix(_VPointF2& offset, int width, int height, float overlook, float rotation,
                       float zoom, int streetMode, int farPlaneFlag) {
  if (width != m_width || height != m_height) {
    m_width = width;
    m_height = height;
    glViewport(0, 0, width, height);
  }
  const float right = static_cast<float>(m_width) / kPixelsPerFrustumUnit;
  const float bottom = -static_cast<float>(m_height) / kPixelsPerFrustumUnit;
  float nearZ, farZ;
  float v[16], t[16];
  if (streetMode != 0) {
    // In street mode zoom scales the angle of view, not the world, so no zoom factor joins the
    // matrix further down. The eye sits at the origin, hence an eye distance of 0.
    m_fov = zoom * m_streetBaseAngle;
    nearZ = NearFor(right, m_fov);
    m_eyeDistance = 0;
    m_scale = m_dpiScale;
    farZ = kFarMax;
    mtxLoadTranslate(v, offset.x, offset.y, 0);
  } else {
    m_fov = kMapFieldOfView;
    // The same result as NearFor with the fixed 20-degree angle, using the tangent worked out in
    // advance.
    nearZ = static_cast<float>(static_cast<double>(right) * kMapNearFactor);
    m_eyeDistance = 650.0f * (nearZ - bottom);
    // FarFor reads m_eyeDistance, so the line above has to run first.
    farZ = farPlaneFlag != 0 ? kFarMax : FarFor(nearZ, bottom);
    m_scale = ((nearZ - bottom) / nearZ) * m_dpiScale;
    mtxLoadTranslate(v, 0, 0, -m_eyeDistance);
    mtxLoadScale(t, m_scale, m_scale, m_scale);
    Chain(v, t);
    mtxLoadTranslate(t, offset.x, offset.y, 0);
    Chain(v, t);
  }
  LoadRotateX(t, overlook);
  Chain(v, t);
  LoadRotateZ(t, rotation);
  Chain(v, t);
  if (streetMode == 0) {
    mtxLoadScale(t, zoom, zoom, zoom);
    Chain(v, t);
  }

  // Exact float comparison works here because equal inputs go through the same arithmetic and give
  // equal values.
  if (streetMode != m_streetMode || nearZ != m_near || farZ != m_far ||
      farPlaneFlag != m_farPlaneFlag) {
    m_streetMode = streetMode;
    m_near = nearZ;
    m_far = farZ;
    m_farPlaneFlag = farPlaneFlag;
    if (m_pMatrixStack != nullptr) {
      LoadProjection(-right, right, bottom, -bottom);
      // LoadProjection has just reset the model-view top to identity, so the base transform is put
      // back before the pan offset is added.
      if (streetMode == 0) {
        m_pMatrixStack->qglTranslatef(0, 0, -m_eyeDistance);
        m_pMatrixStack->qglScalef(m_scale, m_scale, m_scale);
      }
      m_pMatrixStack->qglTranslatef(offset.x, offset.y, 0);
    } else {
      mtxLoadFrustum(m_projectionMatrix, -right, right, bottom, -bottom, m_near, m_far);
    }
  }
  std::memcpy(m_viewMatrix, v, sizeof v);
}

// Returns -1 without touching GL for a null context, and also -1 without a callback, though the
// surface has been cleared by then. Otherwise the callback's own result is returned.
int CVQGL::RenderThread(void* context) {
  if (context == nullptr) return -1;
  // Names dropped on other threads since the last frame are deleted here, on
  // the thread that owns the context.
  korva::GLContext::DeleteQueuedNames();
  glClearColor(m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (m_pMatrixStack != nullptr) {
    // Acts on the selected stack, which is model-view because LoadProjection and reset both leave
    // that mode set. Code that switches to projection has to switch back before the next frame, or
    // this would erase the projection.
    m_pMatrixStack->qglLoadIdentity();
    if (m_streetMode == 0) {
      m_pMatrixStack->qglTranslatef(0, 0, -m_eyeDistance);
      m_pMatrixStack->qglScalef(m_scale, m_scale, m_scale);
    }
  }
  if (m_renderCallback == nullptr) return -1;
  // Within the frame, setting GL state that is already set never reaches
  // the driver (gl_state.h).
  GLStateFrame frame;
  return m_renderCallback(context);
}

void CVQGL::Enter2D() {
  // Dividing by m_dpiScale leaves (near - bottom) / near, the factor at which one unit at the eye
  // distance covers one pixel. Drawing until Exit2D can therefore use pixel sizes measured from
  // the centre of the surface.
  const float f = m_scale / m_dpiScale;
  m_pMatrixStack->qglPushMatrix();
  m_pMatrixStack->qglLoadIdentity();
  m_pMatrixStack->qglTranslatef(0, 0, -m_eyeDistance);
  m_pMatrixStack->qglScalef(f, f, f);
}

// Must be paired with Enter2D and called in the same matrix mode, since the pop acts on the stack
// selected at that moment.
void CVQGL::Exit2D() { m_pMatrixStack->qglPopMatrix(); }

// Gives the relative depth of a screen row on tilted ground, 1 at the middle row. With an eye
// distance of 4000 and an overlook of -45, a point 500 pixels below the middle gives (4000 + 2 x
// 500) / 4000 = 1.25. Except for a flat view it divides by m_eyeDistance, which is 0 in street
// mode.
float CVQGL::Get2DScale(_VPoint& point, float overlook) {
  if (-0.00001 < overlook && overlook < 0.00001) return 1.0f;
  const int half = m_viewport[3] / 2;
  const double dy = point.y - half;
  const float sum = static_cast<float>(
      m_eyeDistance + 2.0 * dy * std::tan(static_cast<double>(Radians(-overlook))));
  return sum / m_eyeDistance;
}

// Same formula as Get2DScale for a point with a fractional row. The half height is still an
// integer division, so both measure from the same middle row.
float CVQGL::Get2DScaleF(_VPointF2& point, float overlook) {
  if (-0.00001 < overlook && overlook < 0.00001) return 1.0f;
  const int half = m_viewport[3] / 2;
  const double dy = static_cast<double>(point.y) - half;
  const float sum = static_cast<float>(
      m_eyeDistance + 2.0 * dy * std::tan(static_cast<double>(Radians(-overlook))));
  return sum / m_eyeDistance;
}

// Distance in pixels from the top of the surface down to the row where the tilted ground reaches
// the far plane; negative when that row lies above the surface. With the far plane from FarFor the
// result is about 0 at an overlook of -55. At -60, on the 1080 x 1920 view, it is about 960 - 792
// = 168. Uses m_near, m_far and m_eyeDistance as last stored.
float CVQGL::CalcSkyOffset(float overlook) {
  const float half = static_cast<float>(m_height / 2);
  const float band = static_cast<float>(static_cast<double>(m_near) *
                                        std::tan(static_cast<double>(Radians(overlook + 90.0f))) *
                                        (m_far - m_eyeDistance) / m_far);
  return half - 650.0f * band;
}

int CVQGL::Project(float x, float y, float z, float& winX, float& winY) {
  float winZ;
  return QGLProjectf(x, y, z, m_viewMatrix, m_projectionMatrix, m_viewport, &winX, &winY, &winZ);
}

int CVQGL::World2Screen(int x, int y, int z, int& sx, int& sy) {
  float wx, wy;
  if (!Project(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), wx, wy))
    return 0;
  sx = static_cast<int>(wx);
  // Window y grows upwards in GL and downwards on screen, so it is subtracted from the viewport
  // height. The casts drop the fraction. On failure sx and sy are left untouched.
  sy = static_cast<int>(static_cast<float>(m_viewport[3]) - wy);
  return 1;
}

int CVQGL::World2ScreenF(int x, int y, int z, float& sx, float& sy) {
  return World2ScreenFF(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), sx,
                        sy);
}

int CVQGL::World2ScreenFF(float x, float y, float z, float& sx, float& sy) {
  float wx, wy;
  if (!Project(x, y, z, wx, wy)) return 0;
  sx = wx;
  sy = static_cast<float>(m_viewport[3]) - wy;
  return 1;
}

int CVQGL::World2ScreenForWalkAR(float x, float y, float z, float& sx, float& sy) {
  float wx, wy, wz;
  if (!QGLProjectfForback(x, y, z, m_viewMatrix, m_projectionMatrix, m_viewport, &wx, &wy, &wz))
    return 0;
  sx = wx;
  sy = static_cast<float>(m_viewport[3]) - wy;
  return 1;
}

template <typename In, typename Out, typename Store>
int CVQGL::World2ScreenRun(Out* out, const In* in, int count, const _VDPoint3& centre,
                           Store store) {
  // Stops at the first point that does not project and returns 0, with the earlier entries of
  // `out` already written; callers should use none of them then. A count of 0 returns 1.
  for (int i = 0; i < count; ++i) {
    float wx, wy;
    if (!Project(Reduce(in[i].x, centre.x), Reduce(in[i].y, centre.y), Reduce(in[i].z, centre.z),
                 wx, wy))
      return 0;
    store(out[i], wx, static_cast<float>(m_viewport[3]) - wy);
  }
  return 1;
}

namespace {
void StoreTruncated(_VPoint& p, float x, float y) {
  p.x = static_cast<int>(x);
  p.y = static_cast<int>(y);
}
void StoreFloat(_VPointF2& p, float x, float y) {
  p.x = x;
  p.y = y;
}
}  // namespace

int CVQGL::World2ScreenEx(_VPoint* out, const _VPoint3* in, int count, const _VDPoint3& centre) {
  return World2ScreenRun(out, in, count, centre, StoreTruncated);
}

int CVQGL::World2ScreenExF(_VPoint* out, const _VPointF3* in, int count, const _VDPoint3& centre) {
  return World2ScreenRun(out, in, count, centre, StoreTruncated);
}

int CVQGL::World2ScreenExFF(_VPointF2* out, const _VPoint3* in, int count,
                            const _VDPoint3& centre) {
  return World2ScreenRun(out, in, count, centre, StoreFloat);
}

template <typename In>
int CVQGL::World2ScreenArc(_VPoint* out, const In* in, unsigned& count, const _VDPoint3& centre) {
  // Keeps the first unbroken run of points that project, moved to the start of `out`. If points 0
  // and 1 fail, 2 and 3 succeed and 4 fails, out[0] and out[1] hold points 2 and 3, `count`
  // becomes 2 and point 5 is never tried. Indexes in `out` can thus differ from those in `in`.
  unsigned kept = 0;
  for (unsigned i = 0; i < count; ++i) {
    float wx, wy;
    if (!Project(Reduce(in[i].x, centre.x), Reduce(in[i].y, centre.y), Reduce(in[i].z, centre.z),
                 wx, wy)) {
      if (kept > 0) break;
      continue;
    }
    out[kept].x = RoundHalfAway(wx);
    out[kept].y = RoundHalfAway(static_cast<float>(m_viewport[3]) - wy);
    ++kept;
  }
  // When nothing projects, `count` keeps its input value, so the return value must be checked
  // before using it.
  if (kept == 0) return 0;
  count = kept;
  return 1;
}

int CVQGL::World2ScreenArcEx(_VPoint* out, const _VPoint3* in, unsigned& count,
                             const _VDPoint3& centre) {
  return World2ScreenArc(out, in, count, centre);
}

int CVQGL::World2ScreenArcExF(_VPoint* out, const _VPointF3* in, unsigned& count,
                              const _VDPoint3& centre) {
  return World2ScreenArc(out, in, count, centre);
}

// The result is in the coordinates of the view matrix, with no centre added; the Ex variants add
// one. x and y change only on success.
int CVQGL::Screen2World(int sx, int sy, double& x, double& y) {
  float ox, oy, oz;
  if (!QGLUnProjectf(static_cast<float>(sx),
                     static_cast<float>(m_viewport[3]) - static_cast<float>(sy), m_viewMatrix,
                     m_projectionMatrix, m_viewport, &ox, &oy, &oz))
    return 0;
  x = ox;
  y = oy;
  return 1;
}

// Unprojects at the depth the caller supplies, and so returns z as well.
int CVQGL::Screen2World(int sx, int sy, float depth, double& x, double& y, double& z) {
  float ox, oy, oz;
  if (!QGLUnProjectf(static_cast<float>(sx),
                     static_cast<float>(m_viewport[3]) - static_cast<float>(sy), depth,
                     m_viewMatrix, m_projectionMatrix, m_viewport, &ox, &oy, &oz))
    return 0;
  x = ox;
  y = oy;
  z = oz;
  return 1;
}

template <typename Out, typename Store>
int CVQGL::Screen2WorldRun(Out* out, const _VPoint* in, int count, const _VDPoint3& centre,
                           Store store, bool heightInDouble) {
  for (int i = 0; i < count; ++i) {
    // Both forms give the same float for ordinary screen rows; they differ only in whether the
    // subtraction is done in double.
    const float winY = heightInDouble
                           ? static_cast<float>(static_cast<double>(m_viewport[3]) - in[i].y)
                           : static_cast<float>(m_viewport[3]) - static_cast<float>(in[i].y);
    float ox, oy, oz;
    if (!QGLUnProjectf(static_cast<float>(in[i].x), winY, m_viewMatrix, m_projectionMatrix,
                       m_viewport, &ox, &oy, &oz))
      return 0;
    // A degenerate view (no width or height yet) unprojects to NaN: no point.
    if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(oz)) return 0;
    // The centre is added in double after unprojecting, the reverse of Reduce, so large world
    // coordinates keep their precision until `store` narrows them. Entries written before a
    // failing point stay in `out`.
    store(out[i], ox + centre.x, oy + centre.y, oz + centre.z);
  }
  return 1;
}

int CVQGL::Screen2WorldEx(_VPoint3* out, const _VPoint* in, int count, const _VDPoint3& centre) {
  return Screen2WorldRun(
      out, in, count, centre,
      [](_VPoint3& p, double x, double y, double z) {
        // Truncation happens after the centre is added, so it cuts the full world coordinate
        // towards zero, not the offset.
        p.x = static_cast<int>(x);
        p.y = static_cast<int>(y);
        p.z = static_cast<int>(z);
      },
      false);
}

int CVQGL::Screen2WorldExF(_VPointF3* out, const _VPoint* in, int count, const _VDPoint3& centre) {
  return Screen2WorldRun(
      out, in, count, centre,
      [](_VPointF3& p, double x, double y, double z) {
        p.x = static_cast<float>(x);
        p.y = static_cast<float>(y);
        p.z = static_cast<float>(z);
      },
      false);
}

// The variant that loses least: the sums with the centre are stored as doubles, without the
// narrowing of the int and float forms.
int CVQGL::Screen2WorldExD(_VDPoint3* out, const _VPoint* in, int count, const _VDPoint3& centre) {
  return Screen2WorldRun(
      out, in, count, centre,
      [](_VDPoint3& p, double x, double y, double z) {
        p.x = x;
        p.y = y;
        p.z = z;
      },
      true);
}

}  // namespace _korva_vi::vi_map
