// The map engine's GL ES view state for one drawing surface: viewport,
// camera (projection and view matrices), matrix stack and shader program
// cache. It turns the map status into matrices, maps points between world
// coordinates and screen pixels, offers a pixel-space drawing mode and starts
// every frame.
//
// Screen points are pixels, origin top-left, y downwards; GL window y grows
// upwards, so every mapping turns it with screen y = viewport height - window
// y. Only the thread owning the GL context calls a view. The mappings never
// touch GL and report failure by returning 0; nothing here throws or logs.
#pragma once

#include <memory>

#include "engine/base/CVPoint.h"

namespace _korva_vi::vi_map {

class CMatrixStack;
class CQGLProgramCache;

class CVQGL {
 public:
  using RenderCallback = int (*)(void* context);

  // One view per map controller; the view keeps nothing of its controller.
  explicit CVQGL(void* mapController = nullptr);
  // Releases nothing of GL; that is VGQLUnInit's job while the context lives.
  ~CVQGL();
  CVQGL(const CVQGL&) = delete;
  CVQGL& operator=(const CVQGL&) = delete;

  // GL state, a fresh matrix stack and program cache; the surface is ignored.
  int VQGLInit(void* surface);
  void VGQLUnInit();
  // A zero side changes nothing but the buffer-object decision.
  void VQGLResize(int width, int height);
  int IsSupportedVBO() const { return m_vboSupport; }
  static int IsSupportMipmap() { return 0; }
  void VQGLSetRender(RenderCallback callback) { m_renderCallback = callback; }
  void VQGLPause() { m_paused = 1; }
  void VQGLResume() { m_paused = 0; }
  void StartRender() { m_run = 1; }
  void StopRender() { m_run = 0; }
  int RenderIsRun() const { return m_run; }
  // One frame: delete the GL names queued by owners dropped on other threads
  // (gl_object.h), clear, base transform, then the callback's result; -1 for
  // a null context or without a callback. The callback runs within a
  // GLStateFrame (gl_state.h).
  int RenderThread(void* context);
  void SaveMatrix(_VPointF2& offset, int width, int height, float overlook, float rotation,
                  float zoom, int streetMode, int farPlaneFlag);
  // Pixel-space drawing: one unit one pixel, x right and y up from the centre.
  void Enter2D();
  void Exit2D();
  float GetScale() const { return m_scale; }
  float Get2DScale(_VPoint& point, float overlook);
  float Get2DScaleF(_VPointF2& point, float overlook);
  float CalcSkyOffset(float overlook);
  void SetOverLookAngle(float radians) { m_streetBaseAngle = radians; }
  static void SetDpiScale(float scale) { m_dpiScale = scale; }
  static float GetDpiScale() { return m_dpiScale; }
  static void SetFontScale(float scale) { m_fontScale = scale; }
  static float GetFontScale() { return m_fontScale; }
  _VColor GetBackgroundColor() const { return m_clearColor; }
  void SetBackgroundColor(_VColor colour) { m_clearColor = colour; }
  void ResetBackgroundColor();

  // World to screen.
  int World2Screen(int x, int y, int z, int& sx, int& sy);
  int World2ScreenF(int x, int y, int z, float& sx, float& sy);
  int World2ScreenFF(float x, float y, float z, float& sx, float& sy);
  int World2ScreenForWalkAR(float x, float y, float z, float& sx, float& sy);
  int World2ScreenEx(_VPoint* out, const _VPoint3* in, int count, const _VDPoint3& centre);
  int World2ScreenExF(_VPoint* out, const _VPointF3* in, int count, const _VDPoint3& centre);
  int World2ScreenExFF(_VPointF2* out, const _VPoint3* in, int count, const _VDPoint3& centre);
  // Keeps the first unbroken run of points that project, packed from index 0.
  int World2ScreenArcEx(_VPoint* out, const _VPoint3* in, unsigned& count, const _VDPoint3& centre);
  int World2ScreenArcExF(_VPoint* out, const _VPointF3* in, unsigned& count,
                         const _VDPoint3& centre);
  // Screen to world.
  int Screen2World(int sx, int sy, double& x, double& y);
  int Screen2World(int sx, int sy, float depth, double& x, double& y, double& z);
  int Screen2WorldEx(_VPoint3* out, const _VPoint* in, int count, const _VDPoint3& centre);
  int Screen2WorldExF(_VPointF3* out, const _VPoint* in, int count, const _VDPoint3& centre);
  int Screen2WorldExD(_VDPoint3* out, const _VPoint* in, int count, const _VDPoint3& centre);

  // Camera state, read by tests and by drawing code.
  float FieldOfView() const { return m_fov; }
  float Near() const { return m_near; }
  float Far() const { return m_far; }
  float EyeDistance() const { return m_eyeDistance; }
  const int* Viewport() const { return m_viewport; }
  const float* ViewMatrix() const { return m_viewMatrix; }
  const float* ProjectionMatrix() const { return m_projectionMatrix; }

  // Owned; reached directly by the layers and overlays that draw. Null until
  // VQGLInit and after VGQLUnInit.
  std::unique_ptr<CMatrixStack> m_pMatrixStack;
  std::unique_ptr<CQGLProgramCache> m_pGLProgramCache;

  static float m_dpiScale;
  static float m_fontScale;

 private:
  template <typename In, typename Out, typename Store>
  int World2ScreenRun(Out* out, const In* in, int count, const _VDPoint3& centre, Store store);
  template <typename In>
  int World2ScreenArc(_VPoint* out, const In* in, unsigned& count, const _VDPoint3& centre);
  template <typename Out, typename Store>
  int Screen2WorldRun(Out* out, const _VPoint* in, int count, const _VDPoint3& centre, Store store,
                      bool heightInDouble);
  int Project(float x, float y, float z, float& winX, float& winY);
  float FarFor(float nearZ, float bottom) const;
  void LoadProjection(float left, float right, float bottom, float top);

  int m_viewport[4] = {0, 0, 0, 0};
  float m_viewMatrix[16];
  float m_projectionMatrix[16];
  RenderCallback m_renderCallback = nullptr;
  int m_paused = 1;
  int m_farPlaneFlag = 0;
  int m_streetMode = 0;
  float m_fov = 0;
  float m_near = 0;
  float m_far = 0;
  float m_eyeDistance = 0;
  float m_scale = 0;
  int m_width = 0;
  int m_height = 0;
  int m_vboSupport = 0;
  int m_run = 0;
  float m_streetBaseAngle = 1.0471976f;
  _VColor m_clearColor;
};

}  // namespace _korva_vi::vi_map
