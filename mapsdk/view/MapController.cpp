/*
 * Drives one engine map control on behalf of a map view: touch messages become camera changes, map
 * status is read and written, layers are switched and frames are drawn. initMapControl has to
 * succeed first; without a control, the calls that need one do nothing. CMapGesture works on the
 * same control and keeps copies of the zoom limits, which the controller refreshes when they
 * change. A tap takes two steps: OnProcessClickUp fills m_PaopaoAtt from the engine's hit test,
 * then handleClickEvent builds an event from those records.
 */
#include "mapsdk/view/MapController.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "engine/base/CComplexPt.h"
#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"
#include "engine/gfx/CVQGL.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/StringBridge.h"

namespace {

using _korva_framework::CMapStatus;
using _korva_framework::EEXTENSIONUPDATATYPE;
using _korva_framework::LayerHandle;
using _korva_framework::MapStatusLimits;
using _korva_vi::CVBundle;
using _korva_vi::CVPoint;
using _korva_vi::CVRect;
using _korva_vi::CVString;

// In milliseconds; also the duration that the shorter setMapStatus overloads pass on.
constexpr unsigned int kGestureDuration = 300;
constexpr int kFlingDuration = 1000;
constexpr int kFlingSpeedCap = 20000;
// In degrees: OnProcessRoate accepts a step of 19 either way and drops one of 20.
constexpr int kLargestRotationStep = 19;
// Multiplied by the screen scale before use, so at scale 2 the radius is 30.
constexpr float kTapRadiusPixels = 15;

// Engine rectangles and limits are 32-bit: a wider value saturates rather
// than wrapping into a rectangle on the other side of the world.
std::int32_t Narrow32(std::int64_t v) {
  // For example, 3,000,000,000 becomes 2,147,483,647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The buffer allows three bytes per unit of text plus one spare, and the converter is told of all
// but the spare: a text of length 10 gets 31 bytes, of which 30 are offered. The string is then
// cut to the length the converter reports; zero or a negative answer gives an empty string.
std::string Utf8(const CVString& text) {
  if (text.GetLength() == 0) return {};
  std::string out(static_cast<std::size_t>(text.GetLength()) * 3 + 1, '\0');
  const int n =
      _korva_vi::CVCMMap::UnicodeToUtf8(text, out.data(), static_cast<int>(out.size()) - 1);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

const CVString* StringAt(const CVBundle& bundle, const char* key) {
  return bundle.GetString(CVString(key));
}

// The first point of a hit object's "geo" text; nothing when the text is
// missing, does not convert or does not parse.
std::optional<CVPoint> FirstGeoPoint(const CVBundle& element) {
  const CVString* geo = StringAt(element, "geo");
  if (geo == nullptr) return std::nullopt;
  const std::string text = Utf8(*geo);
  if (text.empty()) return std::nullopt;
  _korva_vi::CComplexPt shape;
  if (shape.JsonToComplexPt(text.c_str()) != 1) return std::nullopt;
  const auto p = shape.GetPartPt(0, 0);
  return CVPoint(p.x, p.y);
}

// Converts seconds since 1970 to the device's time zone. localtime_r writes into `out` rather than
// a shared static buffer, and `out` starts zeroed in case the conversion fails.
std::tm LocalTime(std::uint32_t seconds) {
  std::tm out{};
  const auto t = static_cast<std::time_t>(seconds);
  localtime_r(&t, &out);
  return out;
}

// Halves go away from zero, so 11.5 becomes 12; zoomIn and zoomOut take their whole step from this
// value.
float RoundHalfAway(float level) { return std::round(level); }

}  // namespace

// ---- Gesture engine ---------------------------------------------------------

CMapGesture::CMapGesture()
    : m_retinaScreenScale(static_cast<int>(QRSDKDeviceInfo::retinaScreenScale())) {}

// Holds x in the low 16 bits and y in the high 16, each read as 0 to 65535, then scales both to
// pixels. 0x00640032 is x 50 and y 100, which at scale 2 gives (100, 200). The cast to unsigned
// comes first so that the shift brings in no sign bits.
CVPoint CMapGesture::UnpackPoint(int packed) const {
  const auto bits = static_cast<std::uint32_t>(packed);
  std::int32_t x = static_cast<std::uint16_t>(bits & 0xFFFFu);
  std::int32_t y = static_cast<std::uint16_t>(bits >> 16);
  if (m_retinaScreenScale > 1) {
    x *= m_retinaScreenScale;
    y *= m_retinaScreenScale;
  }
  return CVPoint(x, y);
}

// The arguments change meaning with the code. `second` is a packed point, except for overlook and
// two-finger messages, where it is a signed change. `first` is the tap mark on an up message, the
// speed on a fling and the kind of gesture on a two-finger message. Only an up message can answer
// 1.
int CMapGesture::MsgProc(int code, int first, int second) {
  switch (code) {
    case kQRGestureOverlook: OnProcessOverLook(second); return 0;
    case kQRGestureMove: OnProcessMouseMove(UnpackPoint(second)); return 0;
    case kQRGestureDown: OnProcessClickDown(UnpackPoint(second)); return 0;
    case kQRGestureUp: return OnProcessClickUp(first, UnpackPoint(second));
    case kQRGestureFling: OnProcessFlingMove(first, UnpackPoint(second)); return 0;
    case kQRGestureTwoFinger: OnProcessRoate(first, second); return 0;
    default: return 0;
  }
}

void CMapGesture::Apply(CMapStatus& status) {
  // The 0 after the status is the animation flag, as in MapController::setMapStatus: the map is to
  // follow the fingers without animating.
  m_mapControl->SetMapStatus(status, 0, kGestureDuration, 0);
}

void CMapGesture::OnProcessOverLook(int change) {
  if (m_mapControl == nullptr) return;
  CMapStatus status = m_mapControl->GetMapStatus();
  // Added to the engine's present value, so successive messages accumulate.
  status.overlook += static_cast<float>(change);
  Apply(status);
}

void CMapGesture::OnProcessMouseMove(const CVPoint& point) {
  // Moves count only between a down and an up message.
  if (m_bMouseDown == 0 || m_mapControl == nullptr) return;
  m_mapControl->DragMap(m_ptMove, point, 0, kGestureDuration, 0);
  // The next drag starts where this one ended: after a down at x 100, moves to 110 and 125 drag by
  // 10 and then 15.
  m_ptMove = point;
}

void CMapGesture::OnProcessClickDown(const CVPoint& point) {
  m_ptDown = point;
  m_ptMove = point;
  m_bMouseDown = 1;
  // A negative level means that no pinch has begun; the first zoom message then records its
  // starting level.
  m_level = -1;
}

// The vector runs from the point of the down message, not from the last move. The mouse-down flag
// is not tested, so a fling still works after the up message has cleared it. A speed of 25000 is
// cut to 20000, and -5 becomes 0.
void CMapGesture::OnProcessFlingMove(int speed, const CVPoint& point) {
  if (m_mapControl == nullptr) return;
  // A negative speed would become a huge unsigned one; the engine takes 0 as
  // "move at once", so it moves no further than the fling's own vector.
  const int capped = std::clamp(speed, 0, kFlingSpeedCap);
  m_mapControl->DragMap(m_ptDown, point, static_cast<unsigned int>(capped), kFlingDuration, 0);
  m_ptMove = point;
}

void CMapGesture::OnProcessRoate(int type, int change) {
  if (m_mapControl == nullptr) return;
  CMapStatus status = m_mapControl->GetMapStatus();
  if (type == 3) {
    // Each change is counted from the level at the start of the pinch, not from the last message:
    // from level 12, a change of 5000 gives 12.5 and a following 8000 gives 12.8. Only the result
    // is held to the limits; m_level keeps the starting value until the next down or up.
    if (m_level < 0) m_level = status.level;
    // The touch view sends the step in ten-thousandths of a level.
    float level = m_level + static_cast<float>(change / 10000.0);
    if (level > m_maxZoomLevel) {
      level = m_maxZoomLevel;
    } else if (level < m_minZoomLevel) {
      level = m_minZoomLevel;
    }
    status.level = level;
    Apply(status);
  } else if (type == 1) {
    // The remainder keeps its sign, so 725 becomes 5 and -365 becomes -5. A step of 350 is not
    // taken as -10; it exceeds the largest step and is dropped.
    const int step = change % 360;
    if (std::abs(step) > kLargestRotationStep) return;
    // A positive step lowers the rotation: 5 degrees less a step of 10 is -5, which wraps to 355.
    // One correction is enough for a rotation that starts within 0 to 360, since the step is at
    // most 19.
    float rotation = status.rotation - static_cast<float>(step);
    if (rotation < 0) {
      rotation += 360;
    } else if (rotation >= 360) {
      rotation -= 360;
    }
    status.rotation = rotation;
    Apply(status);
  }
}

// Ends the touch and, for a tap, asks the engine what lies near the point. The answer is 1 once a
// dataset has been read, even if every element in it was skipped. On 0 the records of an earlier
// tap stay in m_PaopaoAtt, so the caller should build an event only after a 1.
int CMapGesture::OnProcessClickUp(int tap, const CVPoint& point) {
  m_bMouseDown = 0;
  m_level = -1;
  if (tap != 1 || m_mapControl == nullptr) return 0;
  const CMapStatus status = m_mapControl->GetMapStatus();
  // Map units per pixel: 1 at level 18, doubling with each level further out. At level 16 and
  // scale 2 the radius is 4 × 30 = 120 units.
  const float unitsPerPixel = std::pow(2.0f, 18.0f - status.level);
  const auto radius = static_cast<unsigned int>(
      std::max(0.0f, std::trunc(unitsPerPixel * (m_retinaScreenScale * kTapRadiusPixels))));
  CVBundle result;
  if (m_mapControl->GetNearlyObjID(_korva_framework::kAllLayers, point, result, radius) == 0) {
    return 0;
  }
  const _korva_vi::CVBundleArray* dataset = result.GetBundleArray(CVString("dataset"));
  if (dataset == nullptr) return 0;
  // Cleared only now that a new dataset is in hand; the earlier returns leave the list alone.
  m_PaopaoAtt.clear();
  for (int i = 0; i < dataset->GetSize(); ++i) {
    const CVBundle& element = (*dataset)[i];
    const std::optional<CVPoint> at = FirstGeoPoint(element);
    // A hit without a readable position is left out, and the rest of the dataset is still read.
    if (!at) continue;
    tag_PaoPaoAttribute attribute;
    if (const CVString* uid = StringAt(element, "ud")) attribute.uid = *uid;
    attribute.type = element.GetInt(CVString("ty"));
    if (const CVString* text = StringAt(element, "tx")) attribute.text = *text;
    attribute.index = element.GetInt(CVString("in"));
    attribute.point = *at;
    // Types 20 and 22 carry extra fields, and handleClickEvent reads those fields back for the
    // same two types.
    if (attribute.type == 20) {
      attribute.moveDir = static_cast<float>(element.GetDouble(CVString("MoveDir")));
    } else if (attribute.type == 22) {
      attribute.incidentStart = static_cast<std::uint32_t>(element.GetInt(CVString("iest")));
      attribute.incidentEnd = static_cast<std::uint32_t>(element.GetInt(CVString("ieend")));
      if (const CVString* detail = StringAt(element, "iedetail")) {
        attribute.incidentDetail = *detail;
      }
    }
    m_PaopaoAtt.push_back(attribute);
  }
  return 1;
}

// ---- Map controller ---------------------------------------------------------

MapController::~MapController() {
  if (m_mapControl == nullptr) return;
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  // Has to be asked before Release, after which the control may no longer exist to be compared.
  const bool first = manager.getFirstCMapControl() == m_mapControl;
  IVMapbaseInterface* control = m_mapControl;
  // Both copies of the pointer are cleared before the release, so the draw callback or a gesture
  // arriving during it finds null instead of a dying control.
  m_mapControl = nullptr;
  _gesture.m_mapControl = nullptr;
  // An answer of 0 is taken to mean that no references remain. Only then, and only for the
  // manager's first control, is the manager told that the first one is no longer there.
  if (control->Release() == 0 && first) manager.setHadCreatedFirstCMapControl(false);
}

bool MapController::initMapControl(const std::shared_ptr<QRManagedMapView>& view) {
  m_mapControl = QRMapViewManager::sharedInstance().getCMapControlWithMapView(view);
  mapView = view;
  if (m_mapControl == nullptr) return false;
  // Each frame's start runs the control's draw pass inside the wrapper's
  // frame, with this controller as the context.
  if (_korva_vi::vi_map::CVQGL* gl = m_mapControl->GetQGL()) {
    gl->VQGLSetRender([](void* controller) {
      // The control is looked up through the controller on each call rather than captured, so the
      // callback draws nothing once the pointer is cleared.
      IVMapbaseInterface* control = static_cast<MapController*>(controller)->m_mapControl;
      return control != nullptr ? control->Draw() : 0;
    });
  }
  addLayer();
  // From here on gestures reach the map. The limits are copies, so later changes have to go
  // through setMinZoomLevel and setMaxZoomLevel to arrive here too.
  _gesture.m_mapControl = m_mapControl;
  _gesture.m_minZoomLevel = _minZoomLevel;
  _gesture.m_maxZoomLevel = _maxZoomLevel;
  return true;
}

void MapController::addLayer() {
  struct Standard {
    const char* tag;
    std::uint32_t type;
    unsigned int interval;
    bool shown;
    LayerHandle* kept;
  };
  // The last column says where to keep the layer's id. It is null for "its" and "heatmap", whose
  // ids are not needed later: traffic and heat map are switched by calls of their own on the
  // control.
  const Standard layers[] = {
      {"map", 6, 500, true, &_uBaseMaplayerID},
      {"its", 10, 180000, false, nullptr},
      {"mappoi", 4, 100, true, &_uMapPoilayerID},
      {"indoor", 6, 500, false, &_uIndoorMaplayerID},
      {"poiindoormarklayer", 0, 100, false, &_uIndoorPoiMaplayerID},
      {"heatmap", 10, 180000, false, nullptr},
  };
  for (const Standard& layer : layers) {
    const LayerHandle id =
        m_mapControl->AddLayer(nullptr, static_cast<EEXTENSIONUPDATATYPE>(layer.type),
                               layer.interval, CVString(layer.tag));
    // A failed add stores 0 as well, which is what showMapPoi, showMapLayer and
    // showBaseIndoorMapPoi test before using an id.
    if (layer.kept != nullptr) *layer.kept = id;
    if (id == 0) continue;
    m_mapControl->ShowLayers(id, layer.shown ? 1 : 0);
    m_mapControl->UpdataLayers(id);
  }
}

void MapController::initMapControlWithSize(korva::ui::Size size) {
  if (m_mapControl == nullptr) return;
  const int scale = static_cast<int>(QRSDKDeviceInfo::retinaScreenScale());
  CMapStatus status;
  status.level = 11;
  // Level 11 is moved to the nearer limit when it lies outside them: limits of 4 to 9 give 9, and
  // 13 to 20 give 13.
  if (_maxZoomLevel < 11) {
    status.level = _maxZoomLevel;
  } else if (_minZoomLevel > 11) {
    status.level = _minZoomLevel;
  }
  status.rotation = 0;
  status.overlook = 0;
  status.centerX = 12958162.0;
  status.centerY = 4825907.0;
  // The size is cut to whole points before scaling, so a width of 375.5 at scale 2 gives 750
  // pixels, not 751.
  status.window =
      CVRect(0, 0, static_cast<int>(size.width) * scale, static_cast<int>(size.height) * scale);
  const float hw = static_cast<float>(status.window.Width()) * 0.5f;
  const float hh = static_cast<float>(status.window.Height()) * 0.5f;
  // Map units per pixel again, here used to find the corners from half the window. At level 11 it
  // is 128, so a window 640 pixels wide reaches 320 × 128 = 40960 units to each side of the
  // centre. The top corners add dy because map y grows upwards.
  const float k = std::pow(2.0f, 18.0f - status.level);
  const float dx = hw * k;
  const float dy = hh * k;
  const double cx = status.centerX;
  const double cy = status.centerY;
  const auto corner = [](double x, double y) {
    return CVPoint(static_cast<int>(x), static_cast<int>(y));
  };
  status.cornerLB = corner(cx - dx, cy - dy);
  status.cornerLT = corner(cx - dx, cy + dy);
  status.cornerRT = corner(cx + dx, cy + dy);
  status.cornerRB = corner(cx + dx, cy - dy);
  m_mapControl->SetMapStatus(status, 0, kGestureDuration, 0);
  if (_korva_vi::vi_map::CVQGL* gl = m_mapControl->GetQGL()) {
    gl->VQGLInit(nullptr);
    gl->VQGLResize(status.window.Width(), status.window.Height());
    gl->VQGLResume();
  }
}

bool MapController::CheckControl(const void* control) const {
  // Compares identity only; a null argument never matches, not even while the controller itself
  // has no control.
  return control != nullptr && control == m_mapControl;
}

bool MapController::draw() {
  if (drawFlag != 1 || m_mapControl == nullptr) return false;
  _korva_vi::vi_map::CVQGL* gl = m_mapControl->GetQGL();
  if (gl == nullptr) return false;
  // The render call's answer becomes the new flag. Anything but 1 stops further drawing until the
  // flag is set to 1 again, while the true returned below says only that a frame was run.
  drawFlag = gl->RenderThread(this);
  return true;
}

void MapController::OnPause() {
  if (m_mapControl != nullptr) m_mapControl->OnPause();
}
void MapController::OnResume() {
  if (m_mapControl != nullptr) m_mapControl->OnResume();
}
void MapController::OnBackground() {
  if (m_mapControl != nullptr) m_mapControl->OnBackground();
}
void MapController::OnForeground() {
  if (m_mapControl != nullptr) m_mapControl->OnForeground();
}
bool MapController::IsRunning() {
  return m_mapControl != nullptr && m_mapControl->IsRunning() != 0;
}

// ---- Map status -------------------------------------------------------------

QRMapStatus MapController::getMapStatus() {
  QRMapStatus out;
  if (m_mapControl == nullptr) return out;
  const CMapStatus s = m_mapControl->GetMapStatus();
  out.level = s.level;
  out.rotation = s.rotation;
  out.overlook = s.overlook;
  out.center = QRPointMake(s.centerX, s.centerY);
  const auto point = [](const CVPoint& p) { return QRPointMake(p.x, p.y); };
  // The order is left-bottom, left-top, right-top, right-bottom; code that reads the quadrangle
  // depends on it.
  out.quadrangle = {point(s.cornerLB), point(s.cornerLT), point(s.cornerRT), point(s.cornerRB)};
  // QRRectMake is given left, right, top, bottom, whereas CVRect takes left, top, right, bottom;
  // mixing the two orders would still compile.
  out.window = QRRectMake(s.window.left, s.window.right, s.window.top, s.window.bottom);
  out.centerXoffset = s.offsetX;
  out.centerYoffset = s.offsetY;
  return out;
}

void MapController::setMapStatus(const QRMapStatus& status) {
  setMapStatus(status, false, kGestureDuration);
}

void MapController::setMapStatus(const QRMapStatus& status, bool animated) {
  setMapStatus(status, animated, kGestureDuration);
}

void MapController::setMapStatus(const QRMapStatus& record, bool animated, int milliseconds) {
  if (m_mapControl == nullptr) return;
  // Starting from the engine's present status keeps the fields that are not set below, such as the
  // corners; the record's quadrangle is not passed on.
  CMapStatus status = m_mapControl->GetMapStatus();
  status.offsetX = static_cast<float>(record.centerXoffset);
  status.offsetY = static_cast<float>(record.centerYoffset);
  status.centerX = record.center.x;
  status.centerY = record.center.y;
  status.rotation = static_cast<float>(record.rotation);
  status.overlook = static_cast<float>(record.overlook);
  status.window = CVRect(Narrow32(record.window.left), Narrow32(record.window.top),
                         Narrow32(record.window.right), Narrow32(record.window.bottom));
  float level = static_cast<float>(record.level);
  if (level > _maxZoomLevel) {
    level = _maxZoomLevel;
  } else if (level < _minZoomLevel) {
    level = _minZoomLevel;
  }
  status.level = level;

  const CMapStatus current = m_mapControl->GetMapStatus();
  // The GL surface is resized only when the window's width or height differs, and before the new
  // status is applied; a window that merely moved needs no resize.
  if (current.window.Width() != status.window.Width() ||
      current.window.Height() != status.window.Height()) {
    if (_korva_vi::vi_map::CVQGL* gl = m_mapControl->GetQGL()) {
      gl->VQGLResize(status.window.Width(), status.window.Height());
    }
  }
  // A view that no longer exists counts as not loaded: the status is still applied, only without
  // animation.
  const auto view = mapView.lock();
  // Nothing animates before the map has loaded.
  const int animate = view != nullptr && view->loadFlag() && animated ? 1 : 0;
  // A negative duration becomes 0 here, as the unsigned conversion would otherwise make it
  // enormous.
  m_mapControl->SetMapStatus(status, animate, static_cast<unsigned int>(std::max(0, milliseconds)),
                             0);
}

// The limit is held to the overall range and copied to the gesture engine. The map's present level
// is not moved here; the limit applies from the next zoom or status change.
void MapController::setMinZoomLevel(float level) {
  _minZoomLevel = std::clamp(level, kLowestZoomLevel, kHighestZoomLevel);
  _gesture.m_minZoomLevel = _minZoomLevel;
}

void MapController::setMaxZoomLevel(float level) {
  _maxZoomLevel = std::clamp(level, kLowestZoomLevel, kHighestZoomLevel);
  _gesture.m_maxZoomLevel = _maxZoomLevel;
}

// Goes to the whole level above the rounded one, so 12.4 becomes 13 and 12.6 becomes 14, and stops
// at the maximum. False means that the map was already there or that there is no control.
bool MapController::zoomIn() {
  if (m_mapControl == nullptr) return false;
  QRMapStatus status = getMapStatus();
  // Compared as float, the type of the limit, so a level that was widened to double on its way
  // through the record still matches exactly.
  if (static_cast<float>(status.level) == _maxZoomLevel) return false;
  status.level = std::min(RoundHalfAway(static_cast<float>(status.level)) + 1, _maxZoomLevel);
  setMapStatus(status, true, kGestureDuration);
  return true;
}

bool MapController::zoomOut() {
  if (m_mapControl == nullptr) return false;
  QRMapStatus status = getMapStatus();
  if (static_cast<float>(status.level) == _minZoomLevel) return false;
  // Mirrors zoomIn: 12.4 goes to 11 and 12.6 to 12, but never below the minimum.
  status.level = std::max(RoundHalfAway(static_cast<float>(status.level)) - 1, _minZoomLevel);
  setMapStatus(status, true, kGestureDuration);
  return true;
}

double MapController::getZoomLevelToBound(const QRRect& bound) {
  // The level is returned as the engine gives it, outside the limits or not; zoomToBound does its
  // own clamping.
  if (m_mapControl == nullptr) return 0;
  return m_mapControl->GetZoomToBoundF(CVRect(Narrow32(bound.left), Narrow32(bound.top),
                                              Narrow32(bound.right), Narrow32(bound.bottom)));
}

bool MapController::zoomToBound(const QRRect& bound, bool animated) {
  if (m_mapControl == nullptr) return false;
  double level = getZoomLevelToBound(bound);
  if (level < _minZoomLevel) {
    level = _minZoomLevel;
  } else if (level > _maxZoomLevel) {
    level = _maxZoomLevel;
  }
  // Only level and centre are replaced, so rotation, overlook, window and offsets stay as they
  // are.
  QRMapStatus status = getMapStatus();
  status.level = level;
  status.center = QRPointMake(static_cast<double>((bound.left + bound.right) / 2),
                              static_cast<double>((bound.top + bound.bottom) / 2));
  setMapStatus(status, animated);
  return true;
}

bool MapController::limitMapRegion(const QRRect& region) {
  if (m_mapControl == nullptr) return false;
  const auto view = mapView.lock();
  if (view == nullptr) return false;
  const korva::ui::Size size = view->viewSize();
  // Halves are whole units, so a region only 1 unit wide gives 0 and is refused below.
  std::int64_t hw = (region.right - region.left) / 2;
  std::int64_t hh = (region.bottom - region.top) / 2;
  // The aspect ratios below divide by all four.
  if (!(size.width > 0) || !(size.height > 0) || hw <= 0 || hh <= 0) return false;

  // Read first so that limits not set here keep their values.
  MapStatusLimits limits = m_mapControl->GetMapStatusLimits();
  limits.maxX = Narrow32(region.right);
  limits.minX = Narrow32(region.left);
  // A region's bottom is its larger y: the check on hh passes only when bottom exceeds top.
  limits.maxY = Narrow32(region.bottom);
  limits.minY = Narrow32(region.top);

  const double aspect = size.width / size.height;
  const std::int64_t cx = region.left + hw;
  const std::int64_t cy = region.top + hh;
  double halfWidth = static_cast<double>(hw);
  double halfHeight = static_cast<double>(hh);
  // Shrinks one side until the rectangle has the view's shape and still lies inside the region. A
  // view of 300 by 600 has aspect 0.5, so half sizes of 1000 by 1000 become 500 by 1000; a view of
  // 600 by 300 gives 1000 by 500. The level that fits this rectangle is the furthest out the map
  // may go.
  if (aspect < halfWidth / halfHeight) {
    halfWidth = aspect * halfHeight;
  } else {
    halfHeight = halfWidth / aspect;
  }
  const auto edge = [](double v) { return Narrow32(static_cast<std::int64_t>(v)); };
  // Here the top edge gets the larger y, the reverse of the region's own order.
  float level = m_mapControl->GetZoomToBoundF(CVRect(edge(cx - halfWidth), edge(cy + halfHeight),
                                                     edge(cx + halfWidth), edge(cy - halfHeight)));
  if (level < _minZoomLevel) {
    level = _minZoomLevel;
  } else if (level > _maxZoomLevel) {
    level = _maxZoomLevel;
  }
  limits.minLevel = level;
  m_mapControl->SetMapStatusLimits(limits);
  return true;
}

bool MapController::setMapTo2D() {
  if (m_mapControl == nullptr) return false;
  CMapStatus status = m_mapControl->GetMapStatus();
  status.rotation = 0;
  status.overlook = 0;
  // Goes straight to the engine with the animation flag set, so unlike setMapStatus it does not
  // ask whether the map has loaded. Level and centre are kept.
  m_mapControl->SetMapStatus(status, 1, kGestureDuration, 0);
  return true;
}

// ---- Layers and switches ----------------------------------------------------

bool MapController::showSatellite(bool show) {
  if (m_mapControl == nullptr) return false;
  m_mapControl->ShowSatelliteMap(show ? 1 : 0, 1);
  return true;
}

bool MapController::showTraffic(bool show) {
  if (m_mapControl == nullptr) return false;
  m_mapControl->ShowTrafficMap(show ? 1 : 0);
  return true;
}

bool MapController::showPreTraffic(bool show, int week, int hour) {
  if (m_mapControl == nullptr) return false;
  // The time is set before the layer is switched, so a refusal leaves the traffic display as it
  // was. Hiding sets the time to 0, 0.
  const int answer =
      show ? m_mapControl->SetItsPreTime(week, hour) : m_mapControl->SetItsPreTime(0, 0);
  if (answer == 0) return false;
  m_mapControl->ShowTrafficMap(show ? 1 : 0);
  return true;
}

bool MapController::showHotMap(bool show) {
  if (m_mapControl == nullptr) return false;
  m_mapControl->ShowHotMap(show ? 1 : 0, 0, CVString());
  return true;
}

bool MapController::showBuildings(bool show) {
  if (m_mapControl == nullptr) return false;
  m_mapControl->SetDrawHouseHeightEnable(show ? 1 : 0);
  return true;
}

bool MapController::showMapPoi(bool show) {
  if (m_mapControl == nullptr || _uMapPoilayerID == 0) return false;
  m_mapControl->ShowLayers(_uMapPoilayerID, show ? 1 : 0);
  return true;
}

bool MapController::showMapLayer(bool show) {
  if (m_mapControl == nullptr) return false;
  if (_uIndoorMaplayerID != 0) {
    // The indoor layer needs both switches: hiding the map hides it too, and showing the map
    // brings it back only if showBaseIndoorMap last turned it on. The result below speaks for the
    // base layer alone.
    m_mapControl->ShowLayers(_uIndoorMaplayerID, show && _indoorMapShow ? 1 : 0);
  }
  if (_uBaseMaplayerID == 0) return false;
  m_mapControl->ShowLayers(_uBaseMaplayerID, show ? 1 : 0);
  return true;
}

void MapController::showBaseIndoorMap(bool show) {
  if (m_mapControl == nullptr) return;
  m_mapControl->ShowBaseIndoorMap(show ? 1 : 0);
  _indoorMapShow = show;
}

void MapController::showBaseIndoorMapPoi(bool show) {
  if (m_mapControl == nullptr || _uIndoorPoiMaplayerID == 0) return;
  m_mapControl->ShowLayers(_uIndoorPoiMaplayerID, show ? 1 : 0);
}

bool MapController::switchBaseIndoorMapFloor(const std::optional<std::string>& floor,
                                             const std::optional<std::string>& buildingId) {
  if (m_mapControl == nullptr) return false;
  // A missing floor or building is passed to the engine as an empty string.
  const std::string f = floor.value_or("");
  const std::string b = buildingId.value_or("");
  return m_mapControl->SwitchBaseIndoorMapFloor(_TRANS_NSSTRING_TO_CVSTRING(&f),
                                                _TRANS_NSSTRING_TO_CVSTRING(&b)) != 0;
}

std::shared_ptr<QRVBaseIndoorMapInfo> MapController::getFocusedBaseIndoorMapInfo() {
  if (m_mapControl == nullptr) return nullptr;
  CVBundle bundle;
  if (m_mapControl->GetFocusedBaseIndoorMapInfo(bundle) == 0) return nullptr;
  auto info = std::make_shared<QRVBaseIndoorMapInfo>();
  if (const CVString* id = StringAt(bundle, "focusindoorid")) info->strID = Utf8(*id);
  if (const CVString* floor = StringAt(bundle, "curfloor")) info->strFloor = Utf8(*floor);
  const _korva_vi::CVStringArray* floors = bundle.GetStringArray(CVString("floorlist"));
  // With no floors the list member is left unset rather than filled with an empty list.
  if (floors != nullptr && floors->GetSize() > 0) {
    std::vector<std::string> list;
    for (int i = 0; i < floors->GetSize(); ++i) list.push_back(Utf8((*floors)[i]));
    info->arrStrFloors = std::move(list);
  }
  return info;
}

bool MapController::isSurpportHeatMap() {
  if (m_mapControl == nullptr) return false;
  const CVBundle empty;
  return m_mapControl->GetHotMapCityInfo(empty) != 0;
}

// ---- Touches and taps -------------------------------------------------------

int MapController::handleMessage(int code, int lParam, int wParam) {
  // -1 tells a missing control apart from 0, which covers unknown codes, plain gestures and taps
  // that hit nothing.
  if (m_mapControl == nullptr) return -1;
  switch (code) {
    case kQRGestureOverlook:
    case kQRGestureMove:
    case kQRGestureDown:
    case kQRGestureUp:
    case kQRGestureFling:
    // lParam becomes `first` and wParam `second`, so packed points have to arrive in wParam.
    case kQRGestureTwoFinger: return _gesture.MsgProc(code, lParam, wParam);
    default: return 0;
  }
}

std::shared_ptr<MapEventObj> MapController::handleClickEvent() {
  // The records are read but not cleared, so a second call without a new tap builds an equal
  // event.
  const std::vector<tag_PaoPaoAttribute>& hits = _gesture.m_PaopaoAtt;
  if (hits.empty()) return nullptr;
  auto event = std::make_shared<MapEventObj>();
  for (const tag_PaoPaoAttribute& hit : hits) {
    event->nodeKind = hit.type;
    auto element = std::make_shared<QRGeoElement>();
    element->uid = Utf8(hit.uid);
    std::string text = Utf8(hit.text);
    // Each backslash is removed and the characters around it stay; a text that ends up empty
    // leaves the element's text unset.
    std::erase(text, '\\');
    if (!text.empty()) element->text = std::move(text);
    element->index = hit.index;
    element->pt = QRPointMake(hit.point.x, hit.point.y);
    if (hit.type == 20) {
      auto street = std::make_shared<QRStreetScapeEvent>();
      // The same element object also goes into the dataset, so a change made through one is seen
      // through the other.
      street->geo = element;
      street->moveDir = hit.moveDir;
      event->streetScapeEvent = street;
    } else if (hit.type == 22) {
      auto incident = std::make_shared<QRItsEvent>();
      incident->geo = element;
      // The times are kept twice, as local calendar time here and as raw seconds below.
      incident->startTime = LocalTime(hit.incidentStart);
      incident->endTime = LocalTime(hit.incidentEnd);
      incident->strDetail = Utf8(hit.incidentDetail);
      incident->timeStart = hit.incidentStart;
      incident->timeEnd = hit.incidentEnd;
      event->itsEvent = incident;
    }
    event->dataset.push_back(element);
    // Only hits of type 4 are gathered together; the first of another type is added and ends the
    // list. Types 4, 4, 20, 4 give three elements and a nodeKind of 20, since nodeKind follows the
    // last hit read.
    if (hit.type != 4) break;
  }
  return event;
}
