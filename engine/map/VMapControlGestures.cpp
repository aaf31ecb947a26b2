// The controller's gestures (drag, touch events), the zoom-to-fit
// calculations, the screen and map conversions and the hit test.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/tick_source.h"
#include "engine/map/VMapControl.h"
#include "engine/render/layer_interfaces.h"
#include "engine/system/CVMsg.h"
#include "engine/system/CVUtils.h"

namespace _korva_framework {

using _korva_vi::CVBundle;
using _korva_vi::CVPoint;
using _korva_vi::CVRect;
using _korva_vi::vi_map::CVQGL;

namespace {

constexpr unsigned int kStatusChanged = 41;
constexpr unsigned int kHitLockBudgetMs = 1000;
constexpr float kTopLevel = 20.0f;

const CVString kIndoorPoiTag("poiindoormarklayer");

// Sides keep their sign: a rectangle whose right is less than its left gives a negative dx, so
// users take the absolute value before measuring.
struct Extent {
  std::int64_t dx;
  std::int64_t dy;
};

// Width and height in 64 bits: a rectangle spanning the whole int range
// must not overflow.
Extent ExtentOf(const CVRect& rect) {
  // One operand is widened before the subtraction. With left -2147483648 and right 2147483647 the
  // result is 4294967295, which an int could not hold.
  return {static_cast<std::int64_t>(rect.right) - rect.left,
          static_cast<std::int64_t>(rect.bottom) - rect.top};
}

// The number of halvings of `extent` until it is at most `quantum`.
int Halvings(std::int64_t extent, std::int64_t quantum) {
  // The quantum must not be negative. With extent 1000 and quantum 100 the values run 500, 250,
  // 125, 62, so the answer is 4; a zero quantum counts on until the value reaches 0.
  int n = 0;
  for (std::int64_t v = extent < 0 ? -extent : extent; v > quantum; v >>= 1) ++n;
  return n;
}

// Keeps the answer a whole level even where a limit is fractional: level 19 against a maximum of
// 18.6 gives 18.
float ClampWhole(int level, const MapStatusLimits& limits) {
  if (limits.minLevel > static_cast<float>(level)) return std::trunc(limits.minLevel);
  if (static_cast<float>(level) > limits.maxLevel) return std::trunc(limits.maxLevel);
  return static_cast<float>(level);
}

}  // namespace

// The list of live controllers is read without its lock: every writer of it
// runs on the main thread, as these callers do.
bool CVMapControl::AnotherAnimates() const {
  for (const CVMapControl* control : m_mapList) {
    if (control != this && control->m_animation.IsRunning() != 0) return true;
  }
  return false;
}

void CVMapControl::DragMap(const CVPoint& from, const CVPoint& to, unsigned int animate,
                           unsigned int duration, int all) {
  // A drag is dropped while a different controller animates. This controller's own animation does
  // not block it, because DragMapInner stops that first.
  if (AnotherAnimates()) return;
  if (all == 0) {
    DragMapInner(from, to, animate, duration);
    return;
  }
  const std::vector<CVMapControl*> controls = m_mapList;  // main thread, see AnotherAnimates
  for (CVMapControl* control : controls) control->DragMapInner(from, to, animate, duration);
}

void CVMapControl::DragMapInner(const CVPoint& from, const CVPoint& to, unsigned int animate,
                                unsigned int duration) {
  // Stopped before the status is touched, since Draw runs the animation on m_status and would
  // carry the old movement on over the drag.
  m_animation.StopAnimation();
  _korva_vi::_VDPoint f{0, 0};
  _korva_vi::_VDPoint t{0, 0};
  // Both points come back relative to the map centre, so their difference needs no centre added.
  // If either conversion fails the map stays where it is.
  if (m_gl->Screen2World(from.x, from.y, f.x, f.y) != 0 &&
      m_gl->Screen2World(to.x, to.y, t.x, t.y) != 0) {
    if (animate != 0) {
      m_animation.StartAnimation(m_status, f, t, animate, duration, m_mapControlMode);
    } else {
      _korva_vi::vi_map::CVMsg::PostMessage(kStatusChanged, 1, 0, this);
      // The centre moves against the finger. With f.x 30, t.x 50 and centre 1000, the new centre
      // is 980, and the map point 1030 that was under the start now lies under the end.
      m_status.centerX += f.x - t.x;
      m_status.centerY += f.y - t.y;
      // Limit works on a copy, which is stored back so that any change it makes to the limits is
      // kept.
      MapStatusLimits limits = GetMapStatusLimits();
      limits.Limit(m_status, m_mapControlMode == 1 ? 1 : 0);
      SetMapStatusLimits(limits);
      m_status.street.param1 = 0;
      Update(39, 103, static_cast<int>(duration));
    }
  }
  // Set after the new status is written. The loader's next pass takes this flag and asks for a
  // frame, and the fresh tick restarts the quiet period before rendering is reported at rest.
  m_statusChanged = 1;
  m_activityTick = _korva_vi::VSysTick();
}

void CVMapControl::MouseEvent(int event, int x, int y) {
  if (AnotherAnimates()) return;
  // Held across the calls, so each shown layer handles its event with the list lock already taken.
  _korva_vi::CVMutexGuard hold(m_listLock);
  for (CBaseLayer* layer : m_layers) {
    if (layer->m_shown != 0) layer->MouseEvent(event, x, y);
  }
}

// --- Zoom to fit ---

float CVMapControl::GetZoomToBoundF(const CVRect& rect) {
  const Extent e = ExtentOf(rect);
  // A flat side would put log2 of zero into the calculation, so the current level is kept.
  if (e.dx == 0 || e.dy == 0) return m_status.level;
  if (m_mapControlMode != 1) return kTopLevel;
  const double density = CVQGL::GetDpiScale();
  const int width = m_status.window.Width();
  const int height = m_status.window.Height();
  // Written as a negated test so that a NaN density is refused too.
  if (!(density > 0) || width <= 0 || height <= 0) return m_status.level;
  // At level 20 one unit of screen covers 0.25 map units, so this is the map width the window
  // shows there. Width 1080 at density 2 gives 135; a dx of 1080 is 8 times that, three levels
  // out, hence 17 unless the height needs more.
  const double qx = width * 0.25 / density;
  const double qy = height * 0.25 / density;
  const double level = 20.0 - std::max(std::log2(std::fabs(static_cast<double>(e.dx)) / qx),
                                       std::log2(std::fabs(static_cast<double>(e.dy)) / qy));
  if (!std::isfinite(level)) return m_status.level;
  const MapStatusLimits limits = GetMapStatusLimits();
  if (limits.minLevel > level) return limits.minLevel;
  if (level > limits.maxLevel) return limits.maxLevel;
  return static_cast<float>(level);
}

float CVMapControl::GetZoomToBound(const CVRect& rect) {
  const Extent e = ExtentOf(rect);
  if (e.dx == 0 || e.dy == 0) return m_status.level;
  if (m_mapControlMode != 1) return kTopLevel;
  float screenDensity = 1;
  _korva_vi::vi_map::CVUtilsScreen::GetScreenDensity(screenDensity);
  // Leaves a margin around the rectangle: at screen density 3 a 1080 by 1920 window counts as 1020
  // by 1620.
  const int width = m_status.window.Width() - static_cast<int>(20 * screenDensity);
  const int height = m_status.window.Height() - static_cast<int>(100 * screenDensity);
  if (width <= 3 && height < 4) return m_status.level;
  const double density = CVQGL::GetDpiScale();
  if (!(density > 0)) return m_status.level;
  const double fx = (width / 4) / density;
  const double fy = (height / 4) / density;
  // Checked before the casts, because converting an infinite or NaN value to an integer is
  // undefined.
  if (!std::isfinite(fx) || !std::isfinite(fy)) return m_status.level;
  const auto qx = static_cast<std::int64_t>(fx);
  const auto qy = static_cast<std::int64_t>(fy);
  // An axis with no room left, quantum zero or below, counts no halvings and leaves the choice to
  // the other one. The test also keeps a negative quantum out of Halvings, which would never end.
  const int nx = qx > 0 ? Halvings(e.dx, qx) : 0;
  const int ny = qy > 0 ? Halvings(e.dy, qy) : 0;
  return ClampWhole(20 - std::max(nx, ny), GetMapStatusLimits());
}

float CVMapControl::GetZoomToBound(const CVRect& rect, int width, int height) {
  const Extent e = ExtentOf(rect);
  // Here one flat side is accepted: it needs no halvings, so the other side decides. No margin is
  // taken off the given size.
  if (width <= 0 || height <= 0 || (e.dx == 0 && e.dy == 0)) return m_status.level;
  if (m_mapControlMode != 1) return kTopLevel;
  // A negative quantum would halve for ever.
  const double density = CVQGL::GetDpiScale();
  if (!(density > 0)) return m_status.level;
  const double fx = (width / 4) / density;
  const double fy = (height / 4) / density;
  if (!std::isfinite(fx) || !std::isfinite(fy)) return m_status.level;
  // A width under 4 gives quantum 0, which still ends: a dx of 1000 then takes 10 halvings.
  const int nx = Halvings(e.dx, static_cast<std::int64_t>(fx));
  const int ny = Halvings(e.dy, static_cast<std::int64_t>(fy));
  return ClampWhole(20 - std::max(nx, ny), GetMapStatusLimits());
}

// --- Conversions ---

int CVMapControl::ScrPtToGeoPoint(const CVPoint& screen, _korva_vi::_VDPoint& map) {
  double x = 0;
  double y = 0;
  const int result = m_gl->Screen2World(screen.x, screen.y, x, y);
  // On failure the caller's point is left as it was.
  if (result != 0) map = {x + m_status.centerX, y + m_status.centerY};
  return result;
}

int CVMapControl::GeoPointToScrpt(const CVPoint& map, CVPoint& screen) {
  // The centre is cut to whole units to match the integer point; the overload for doubles keeps
  // its fraction.
  return m_gl->World2Screen(map.x - static_cast<int>(m_status.centerX),
                            map.y - static_cast<int>(m_status.centerY), 0, screen.x, screen.y);
}

int CVMapControl::GeoPointToScrpt(const _korva_vi::_VDPoint& map, _korva_vi::_VDPoint& screen) {
  float sx = 0;
  float sy = 0;
  // Subtracted as doubles and only then narrowed. Near 12000000 a float moves in steps of 1, so
  // narrowing first would lose the fraction.
  const int result = m_gl->World2ScreenFF(static_cast<float>(map.x - m_status.centerX),
                                          static_cast<float>(map.y - m_status.centerY), 0, sx, sy);
  if (result != 0) screen = {sx, sy};
  return result;
}

// --- Hit test ---

IVBasemapPoiIndoorLayerInterface* CVMapControl::ShownIndoorPoiLayer() const {
  if (m_indoorPoiLayer == nullptr || m_indoorPoiLayer->m_shown == 0) return nullptr;
  return dynamic_cast<IVBasemapPoiIndoorLayerInterface*>(m_indoorPoiLayer);
}

// Timed locks: a long data pass makes a tap miss rather than hold the main
// thread for more than a second.
int CVMapControl::GetNearlyObjID(LayerHandle handle, const CVPoint& point, CVBundle& result,
                                 unsigned int value) {
  if (AnotherAnimates()) return 0;
  _korva_vi::_VDPoint g{0, 0};
  const bool converted = ScrPtToGeoPoint(point, g) != 0;
  // The data lock comes before the list lock, as in the reload paths; the opposite order could
  // deadlock with them.
  if (m_dataLock.Lock(kHitLockBudgetMs) == 0) return 0;
  if (m_listLock.Lock(kHitLockBudgetMs) == 0) {
    m_dataLock.Unlock();
    return 0;
  }
  const CVPoint at(static_cast<int>(g.x), static_cast<int>(g.y));
  int answer = 0;
  const int position = GetLayerPos(handle);
  if (position >= 0) {
    // A map point that could not be converted hits nothing.
    CBaseLayer* layer = m_layers[static_cast<std::size_t>(position)];
    if (!converted) {
      answer = 0;
    } else if (layer->GetTag() == kIndoorPoiTag) {
      // The precise test takes the unrounded point, while other layers get the whole-number one.
      IVBasemapPoiIndoorLayerInterface* indoorPoi = ShownIndoorPoiLayer();
      answer = indoorPoi != nullptr ? indoorPoi->GetNearlyObjIDPrecisely(result, g, value) : 0;
    } else {
      answer = layer->GetNearlyObjID(&result, at, value);
    }
  } else {
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t best = kNone;
    int found = 0;
    CVBundle scratch;
    const CVString mcar("mcar");
    const CVString dataset("dataset");
    const CVString dis("dis");
    for (CBaseLayer* layer : m_layers) {
      // Emptied for each layer so that one layer's findings cannot be read as the next one's.
      scratch.Clear();
      if (!converted) continue;
      int hit = 0;
      if (layer->GetTag() == kIndoorPoiTag) {
        if (IVBasemapPoiIndoorLayerInterface* indoorPoi = ShownIndoorPoiLayer()) {
          hit = indoorPoi->GetNearlyObjIDPrecisely(scratch, g, value);
        }
      }
      // An indoor layer that the precise test did not hit still gets the ordinary one.
      if (hit == 0) hit = layer->GetNearlyObjID(&scratch, at, value);
      if (hit == 0) continue;
      if (const CVBundle* car = scratch.GetBundle(mcar)) {
        if (static_cast<std::uint32_t>(car->GetInt(dis)) <= best) {
          found = 1;
          result = scratch;
        }
      } else if (const auto* elements = scratch.GetBundleArray(dataset)) {
        bool took = false;
        for (int i = 0; i < elements->GetSize(); ++i) {
          const auto d = static_cast<std::uint32_t>((*elements)[i].GetInt(dis));
          // Equal distances go to the later element or layer: after a 12, another 12 replaces it.
          if (d <= best) {
            best = d;
            m_lastPickedType = (*elements)[i].GetInt(CVString("ty"));
            took = true;
          }
        }
        // The whole bundle of the layer is copied, with its farther elements too, not just the
        // nearest one.
        if (took) result = scratch;
      }
    }
    answer = best != kNone ? 1 : found;
  }
  // These locks have no guard objects, so a return added between taking them and this point must
  // release both.
  m_listLock.Unlock();
  m_dataLock.Unlock();
  return answer;
}

}  // namespace _korva_framework
