// The controller's draw pass, its render requests, the shared textures, the
// screenshot capture and the resetting of image resources.
//
// Render requests. The render event (301, or 302 for a duplicate) is "set"
// while a redraw is wanted and no frame has begun since. A frame clears it
// (code 3, value 1) and, ending, tells whether anything set it meanwhile
// (code 3, value 0). The event's own NeedSet always answers 1, so its test
// and set are made one step here under m_renderEventLock: the step answers 1
// only when it set a clear event.
//
// Codes of Update (39, code, value); every call first stores now as the
// activity tick:
//   0, 100   post 39 (code, value)
//   1, 101, 103, 1000
//            paced: with no redraw pending set the event and post 39 (1, v),
//            v being `value` for code 1, else the code; with one pending,
//            re-post 39 (1, 10000) when the last frame ended more than
//            1000 ms ago, else only set the event (answering 0)
//   4        set the event, post 39 (1, value)
//   102      set the event; 1 when it was clear
//   2        post 39 (2, value) only while no redraw is pending, else 0
//   3        1: frame begins (clears the event, 1 when it was set);
//            0: frame ends (1 when a redraw is pending)
#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <new>

#include "engine/base/tick_source.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/texture.h"
#include "engine/map/ControllerLocks.h"
#include "engine/map/VMapControl.h"
#include "engine/render/StyleRecords.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVThreadEventMan.h"

namespace _korva_framework {

using _korva_vi::CVMutexGuard;
using _korva_vi::VSysTick;
using _korva_vi::vi_map::CVMsg;
using _korva_vi::vi_map::CVQGL;
using _korva_vi::vi_map::CVThreadEventMan;

namespace {

constexpr unsigned int kRenderMessage = 39;
constexpr unsigned int kReloadMessage = 0xFF09;
constexpr unsigned int kScreenshotMessage = 4000;
constexpr unsigned int kNotTaken = 0xFFFFFFFFu;
constexpr int kRepostValue = 10000;
constexpr std::uint32_t kRepostAfterMs = 1000;
// The scene the shared images are loaded for.
constexpr EMAPSCENE kSharedImageScene = _korva_vi::MAPSCENE_NONE;

struct SharedImage {
  const char* name;
  bool mipmapped;
  bool sky;  // its height is the sky image height
};

// In the order of m_sharedTextures.
constexpr SharedImage kSharedImages[] = {
    {"background_grid.png", true, false},
    {"roadhat.png", true, false},
    {"road.png", true, false},
    {"roadhalo.png", true, false},
    {"roadhalohat.png", true, false},
    {"daysky.png", false, true},
    {"nightsky.png", false, true},
};
static_assert(std::size(kSharedImages) == 7);
constexpr int kRoadHaloHat = 4;
constexpr int kDaySky = 5;

// Makes the texture of a loaded image; empty when its pixels do not fit, and
// without making one when the current context could not own it.
_korva_vi::vi_map::CVGLName MakeTexture(const _korva_vi::tagImageRes& image, bool mipmapped) {
  if (!_korva_vi::vi_map::CVGLName::canAdopt()) return {};
  const int bits = image.pixelSize;
  if (image.textureWidth <= 0 || image.textureHeight <= 0 ||
      (bits != 16 && bits != 24 && bits != 32)) {
    return {};
  }
  const std::size_t need = static_cast<std::size_t>(image.textureWidth) *
                           static_cast<std::size_t>(image.textureHeight) * (bits / 8);
  if (image.pixels.size() < need) return {};
  unsigned raw = 0;
  const auto w = static_cast<unsigned>(image.textureWidth);
  const auto h = static_cast<unsigned>(image.textureHeight);
  if (mipmapped) {
    _korva_vi::vi_map::CreateMipMapTextrue(raw, w, h, static_cast<unsigned>(bits),
                                           image.pixels.data());
  } else {
    _korva_vi::vi_map::CreateTextrue(raw, w, h, static_cast<unsigned>(bits), image.pixels.data());
  }
  return _korva_vi::vi_map::AdoptGLName(_korva_vi::vi_map::CVGLNameKind::texture, raw);
}

}  // namespace

// --- Render requests ---

_korva_vi::EN_THREAD_EVENT_TYPE CVMapControl::RenderEvent() const {
  return m_duplicate != 0 ? _korva_vi::EN_THREAD_EVENT_RENDER_DUP
                          : _korva_vi::EN_THREAD_EVENT_RENDER_MAIN;
}

int CVMapControl::SetRenderEventLocked() {
  CVThreadEventMan* events = CVThreadEventMan::GetIntance();
  if (events == nullptr || !events->NeedWait(RenderEvent())) return 0;
  events->NeedSet(RenderEvent(), 0);
  return 1;
}

unsigned int CVMapControl::PacedRequest(unsigned int posted) {
  CVMutexGuard hold(m_renderEventLock);
  if (SetRenderEventLocked()) {
    return CVMsg::PostMessage(kRenderMessage, 1, static_cast<int>(posted), this);
  }
  const std::uint32_t now = VSysTick();
  if (now > m_drawEndTick.load() + kRepostAfterMs) {
    m_drawEndTick = now;
    return CVMsg::PostMessage(kRenderMessage, 1, kRepostValue, this);
  }
  return 0;
}

unsigned int CVMapControl::RenderRequest(unsigned int code, int value) {
  switch (code) {
    case 0: {
      // The view stops drawing on this message, so no frame will take a
      // redraw still pending: left set, it would hold back the start that
      // resuming asks for until the re-post a second later.
      CVMutexGuard hold(m_renderEventLock);
      if (CVThreadEventMan* events = CVThreadEventMan::GetIntance()) events->Reset(RenderEvent());
      return CVMsg::PostMessage(kRenderMessage, code, value, this);
    }
    case 100: return CVMsg::PostMessage(kRenderMessage, code, value, this);
    case 1: return PacedRequest(static_cast<unsigned int>(value));
    case 101:
    case 103:
    case 1000: return PacedRequest(code);
    case 4: {
      CVMutexGuard hold(m_renderEventLock);
      SetRenderEventLocked();
      return CVMsg::PostMessage(kRenderMessage, 1, value, this);
    }
    case 102: {
      CVMutexGuard hold(m_renderEventLock);
      return SetRenderEventLocked();
    }
    case 2: {
      CVMutexGuard hold(m_renderEventLock);
      CVThreadEventMan* events = CVThreadEventMan::GetIntance();
      if (events == nullptr || !events->NeedWait(RenderEvent())) return 0;
      return CVMsg::PostMessage(kRenderMessage, 2, value, this);
    }
    case 3: {
      CVMutexGuard hold(m_renderEventLock);
      CVThreadEventMan* events = CVThreadEventMan::GetIntance();
      if (events == nullptr) return 0;
      if (value == 1) return events->Reset(RenderEvent());
      if (value == 0) {
        m_drawEndTick = VSysTick();
        return events->NeedWait(RenderEvent()) ? 0 : 1;
      }
      return kNotTaken;
    }
    default: return kNotTaken;
  }
}

unsigned int CVMapControl::Update(unsigned int message, unsigned int code, int value) {
  m_activityTick = VSysTick();
  if (message == kRenderMessage) return RenderRequest(code, value);
  if (message == kReloadMessage && code == 11) {
    ReloadBaseMap(value);
    return 1;
  }
  return kNotTaken;
}

void CVMapControl::ReloadIfShown(CBaseLayer* layer) {
  if (layer != nullptr && layer->m_shown) RequestReload(layer);
}

void CVMapControl::ReloadBaseMap(int withBaseLayer) {
  CVMutexGuard data(m_dataLock);
  CVMutexGuard list(m_listLock);
  if (withBaseLayer != 0) ReloadIfShown(m_baseLayer);
  ReloadIfShown(m_poiLayer);
}

// --- The draw pass ---

unsigned CVMapControl::GetSharedTexture(const char* image) const {
  // Draw objects ask several times a frame: plain byte compares of the ASCII
  // names, no string objects made.
  if (image == nullptr) return 0;
  for (int i = 0; i < kSharedTextureCount; ++i) {
    if (std::strcmp(kSharedImages[i].name, image) == 0) return m_sharedTextures[i].get();
  }
  return 0;
}

int CVMapControl::CheckTextrue() {
  if (m_indoorImageReset != 0) {
    m_indoorImageReset = 0;
    for (CBaseLayer* layer : {m_indoorLayer, m_indoorPoiLayer}) {
      if (layer != nullptr) layer->ResetImageRes();
    }
  }
  if (m_imageReset != 0) {
    m_imageReset = 0;
    for (auto& texture : m_sharedTextures) texture.reset();
    m_skyImageHeight = 0;
    for (CBaseLayer* layer : m_layers) layer->ResetImageRes();
  }
  for (int i = 0; i < kSharedTextureCount; ++i) {
    if (m_sharedTextures[i] || m_istyle == nullptr) continue;
    _korva_vi::tagMapDisIconStyle icon;
    icon.name = CVString(kSharedImages[i].name);
    if (m_istyle->LoadIconImage(&icon, kSharedImageScene) != 1) continue;
    m_sharedTextures[i] = MakeTexture(icon.image, kSharedImages[i].mipmapped);
    if (m_sharedTextures[i] && kSharedImages[i].sky) {
      m_skyImageHeight = static_cast<unsigned>(icon.image.imageHeight);
    }
  }
  return m_sharedTextures[kDaySky] && m_sharedTextures[kRoadHaloHat] ? 1 : 0;
}

void CVMapControl::UpdataMapBound() {
  CMapStatus s = m_status;
  if (CMapStatus::IsEqualMapBound(m_drawingStatus, s)) return;
  const float dpi = CVQGL::GetDpiScale();
  _korva_vi::_VPointF2 offset{s.offsetX / dpi, s.offsetY / dpi};
  const double scale = std::exp2(18.0 - static_cast<double>(s.level));
  m_gl->SaveMatrix(offset, s.window.Width(), s.window.Height(), s.overlook, s.rotation,
                   static_cast<float>(1.0 / scale), s.streetProjection, s.farPlaneFixed);
  m_skyBandHeight = s.overlook < -55.0f ? static_cast<int>(m_gl->CalcSkyOffset(s.overlook)) : 0;

  const int k = m_skyBandHeight;
  const _korva_vi::_VPoint screen[4] = {{s.window.left, s.window.bottom},
                                        {s.window.left, s.window.top + k},
                                        {s.window.right, s.window.bottom},
                                        {s.window.right, s.window.top + k}};
  _korva_vi::_VPoint3 world[4];
  const _korva_vi::_VDPoint3 centre{s.centerX, s.centerY, s.centerZ};
  if (!m_gl->Screen2WorldEx(world, screen, 4, centre)) return;
  s.cornerLB = _korva_vi::CVPoint(world[0].x, world[0].y);
  s.cornerLT = _korva_vi::CVPoint(world[1].x, world[1].y);
  s.cornerRB = _korva_vi::CVPoint(world[2].x, world[2].y);
  s.cornerRT = _korva_vi::CVPoint(world[3].x, world[3].y);
  m_status.cornerLB = s.cornerLB;
  m_status.cornerLT = s.cornerLT;
  m_status.cornerRB = s.cornerRB;
  m_status.cornerRT = s.cornerRT;
  m_status.overlook = s.overlook;
  CVMutexGuard hold(m_drawingStatusLock);
  m_drawingStatus = s;
}

int CVMapControl::Draw() {
  Update(kRenderMessage, 3, 1);
  m_drawLock.Lock();
  // Every GL name the pass makes needs an owner that can delete it in its
  // context. In a context an application made current with EGL itself
  // (not through korva::GLContext) none can have one, so nothing is made
  // and nothing drawn, rather than leaking textures every frame.
  if (!_korva_vi::vi_map::CVGLName::canAdopt()) {
    if (!m_toldForeignContext) {
      m_toldForeignContext = true;
      _korva_vi::CVLog::Log(_korva_vi::CVLog::kPrinted,
                            "map draws nothing: the current GL context was not made current "
                            "through korva::GLContext, so its GL objects could not be freed");
    }
    m_drawLock.Unlock();
    return 0;
  }
  if (!CheckTextrue()) {
    m_drawLock.Unlock();
    return 0;
  }
  const float dpi = CVQGL::GetDpiScale();
  _korva_vi::vi_map::CMatrixStack* stack = m_gl->m_pMatrixStack.get();
  if (stack != nullptr) stack->qglTranslatef(m_status.offsetX / dpi, m_status.offsetY / dpi, 0);
  m_animation.SetDpiScale(dpi);
  m_animation.Run(m_status);
  UpdataMapBound();
  const CMapStatus snapshot = m_drawingStatus;

  // The layer set cannot change meanwhile: its writers take the draw lock.
  int more = 0;
  for (const DrawElement& element : m_drawList) {
    if (stack != nullptr) stack->qglPushMatrix();
    element.layer->DrawBefore();
    element.layer->Draw(snapshot, element.type);
    more |= element.layer->DrawAfter();
    if (stack != nullptr) stack->qglPopMatrix();
  }

  if (!m_screenshotPath.IsEmpty()) {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    {
      CVMutexGuard hold(m_screenshotLock);
      x = m_screenshotRect[0];
      y = m_screenshotRect[1];
      width = m_screenshotRect[2];
      height = m_screenshotRect[3];
      for (int& v : m_screenshotRect) v = 0;
    }
    if (width == 0) width = snapshot.window.Width();
    if (height == 0) height = snapshot.window.Height();
    // The rectangle comes from the caller: it must lie inside the window.
    const bool inside = x >= 0 && y >= 0 && width > 0 && height > 0 &&
                        x + width <= snapshot.window.Width() &&
                        y + height <= snapshot.window.Height();
    m_screenBuffer.reset();
    if (inside) {
      m_screenBuffer.reset(
          new (std::nothrow) unsigned char[static_cast<std::size_t>(width * height * 4)]);
    }
    m_screenshotPath.Empty();
    if (m_screenBuffer != nullptr) {
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                   static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, m_screenBuffer.get());
      CVMsg::PostMessage(kScreenshotMessage, 0, 1, this);
      m_drawLock.Unlock();
      Update(kRenderMessage, 3, 0);
      return 1;
    }
    CVMsg::PostMessage(kScreenshotMessage, 0, 0, this);
  }

  m_redrawWanted = more;
  m_drawLock.Unlock();
  const unsigned int r = Update(kRenderMessage, 3, 0);
  return m_paused.load() == 0 && r == 1 ? 1 : 0;
}

int CVMapControl::SaveScreenToLocal(const CVString& path, const _korva_vi::CVBundle* rect) {
  m_screenshotPath = path;
  if (rect != nullptr) {
    CVMutexGuard hold(m_screenshotLock);
    m_screenshotRect[0] = rect->GetInt(CVString("x"));
    m_screenshotRect[1] = rect->GetInt(CVString("y"));
    m_screenshotRect[2] = rect->GetInt(CVString("width"));
    m_screenshotRect[3] = rect->GetInt(CVString("height"));
  }
  return static_cast<int>(Update(kRenderMessage, 103, 0));
}

// --- Image resets ---

void CVMapControl::ResetImageRes() {
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  m_imageReset = 1;
  for (CBaseLayer* layer : {m_baseLayer, m_heatmapLayer}) {
    if (layer != nullptr) layer->ClearLayer();
  }
  const CVString sdkTile("sdktile");
  for (CBaseLayer* layer : m_layers) {
    if (layer->GetTag() == sdkTile) layer->ClearLayer();
  }
  for (CBaseLayer* layer : m_layers) RequestReload(layer);
}

void CVMapControl::ResetIDRImageRes() {
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  for (CBaseLayer* layer : {m_indoorLayer, m_indoorPoiLayer}) {
    if (layer != nullptr) RequestReload(layer);
  }
  m_indoorImageReset = 1;
}

}  // namespace _korva_framework
