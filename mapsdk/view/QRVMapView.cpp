/*
 * Turns calls on the public view into changes of the internal MapView, and engine callbacks into
 * delegate calls. A typical setter reads the engine's QRMapStatus, changes one field, opens a
 * region change, pushes the status back and lets finishRegionChange close it, at once or when the
 * animation ends. Setters and gestures share isMove, which marks an open change, and
 * _changeEndsWithAnimation, which marks one that an animation closes. Set-up must run after a
 * shared_ptr owns the view. Appearing resumes the engine and restores the status that disappearing
 * saved.
 */
#include "mapsdk/view/QRVMapView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include <GLES2/gl2.h>

#include "engine/render/CustomConfig.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRHeatMapInput.h"
#include "mapsdk/overlay/QRHeatMapOverlay.h"
#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVOverlayView.h"
#include "mapsdk/view/BaseMapScaleView.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/CompassOverlay.h"
#include "mapsdk/view/GroundOverlay.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRVMapManager.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/graphics_context.h"

using korva::ui::EdgeInsets;
using korva::ui::Point;
using korva::ui::Rect;

namespace {

constexpr const char* kLogTag = "QRVMapView";

// Set while an internal set-up runs. A second set-up can only start on the
// same (main) thread, from inside the first one's run-loop waits; it is
// skipped, as a second view would have been that could not take the lock.
bool g_setUpInProgress = false;
// Holds the probe in a function-local static, so it exists from its first use. initSubView swaps
// it for an empty function before calling it, which means one stored probe runs for one set-up.
std::function<void()>& setUpProbe() {
  static std::function<void()> probe;
  return probe;
}

// Level limits of the view.
constexpr float kLowestLevel = 3;
constexpr float kHighestLevel = 22;
// Map type 2 and the traffic and heat-map layers stop here.
constexpr float kCappedLevel = 20;

// A refresh within this time of the last drawn frame is not honoured.
constexpr double kRefreshInterval = 0.04;

// Tells whether a field of a QRVMapStatus was filled in. NaN, infinity and the unset marker all
// count as "leave the engine's value alone", so setMapStatus can take a status in which just one
// field is given.
bool isSet(double value) { return std::isfinite(value) && value != kQRVMapStatusUnset; }

// The scale of a padded span when the padding or the frame changes; an old
// span of 0 gives 0 instead of a division by zero.
double spanFactor(double newSpan, double oldSpan) { return oldSpan == 0 ? 0 : newSpan / oldSpan; }

bool isFinite(const QRVCoordinateRegion& r) {
  return std::isfinite(r.center.latitude) && std::isfinite(r.center.longitude) &&
         std::isfinite(r.span.latitudeDelta) && std::isfinite(r.span.longitudeDelta);
}

bool isFinite(const QRVMapRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

// Seconds as a double, the unit of kRefreshInterval. onDrawFrame and mapForceRefresh both stamp
// _lastOndrawTimeInterval with it, so their times can be subtracted from each other.
double wallSeconds() {
  return std::chrono::duration<double>(korva::Clock::wallNow().time_since_epoch()).count();
}

}  // namespace

// ---- Class switches ------------------------------------------------------------

void QRVMapView::initialize() {
  // The static makes the version check, with its log lines, run here once per process however many
  // views are created. The create functions check again themselves because they need the answer.
  static const bool checked = [] {
    QRVCheckMapComponentIsLegal();
    return true;
  }();
  (void)checked;
}

void QRVMapView::customMapStyle(const std::optional<std::string>& path) {
  if (!path || path->empty()) {
    korva::log::warning(kLogTag, "文件路径为空");
    return;
  }
  // The error_code overload keeps exists from throwing on a file-system error: a path that cannot
  // be examined gives false and takes the same warning branch as an absent file.
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) {
    korva::log::warning(kLogTag, "文件不存在：" + *path);
    return;
  }
  QRMapViewManager::sharedInstance().setCustomMapStyleJsonFilePath(*path);
}

void QRVMapView::enableCustomMapStyle(bool enable) {
  const int value = enable ? 1 : 0;
  // Asking for the state already in force returns here, so the manager is called for real changes
  // only. The flag is stored before the manager is told.
  if (_korva_vi::g_qrsdk_custom_style_enable.load() == value) return;
  _korva_vi::g_qrsdk_custom_style_enable = value;
  QRMapViewManager::sharedInstance().setCustomMapEnable(value);
}

bool QRVMapView::customMapStyleEnabled() {
  return _korva_vi::g_qrsdk_custom_style_enable.load() == 1;
}

void QRVMapView::setSetUpProbeForTesting(std::function<void()> probe) {
  setUpProbe() = std::move(probe);
}

// ---- Creation and teardown --------------------------------------------------------

QRVMapView::QRVMapView(const Rect& frame) : korva::ui::View(frame) {}

std::shared_ptr<QRVMapView> QRVMapView::create(const Rect& frame) {
  initialize();
  if (!QRVCheckMapComponentIsLegal()) return nullptr;
  // An empty frame is replaced by one of 2 by 2 points, so the internal view starts with some
  // area. A real size comes later through setFrame or a layout pass.
  const Rect own = frame.isEmpty() ? Rect(0, 0, 2, 2) : frame;
  // Creation takes two steps because initMapView hands the internal view a pointer made with
  // shared_from_this. That needs a shared_ptr which already owns the object; called from the
  // constructor it would throw std::bad_weak_ptr.
  std::shared_ptr<QRVMapView> view(new QRVMapView(Rect()));
  // Recorded as every later frame is, before the internal view is made
  // from it.
  view->setFrame(own);
  view->setUserInteractionEnabled(true);
  view->setMultipleTouchEnabled(true);
  view->initSubView();
  return view;
}

std::shared_ptr<QRVMapView> QRVMapView::create() {
  initialize();
  if (!QRVCheckMapComponentIsLegal()) return nullptr;
  auto view = create(Rect());
  if (view) view->_hasAppeared = false;
  return view;
}

std::shared_ptr<QRVMapView> QRVMapView::create(const korva::Value& archive) {
  initialize();
  if (!QRVCheckMapComponentIsLegal()) return nullptr;
  if (archive.ifDictionary() == nullptr) return nullptr;
  std::shared_ptr<QRVMapView> view(new QRVMapView(Rect()));
  view->setUserInteractionEnabled(true);
  view->setMultipleTouchEnabled(true);
  view->initSubView();
  return view;
}

korva::Value QRVMapView::encode() const {
  const QRVMapRect rect = const_cast<QRVMapView*>(this)->visibleMapRect();
  // The visible rectangle is stored as the raw bytes of four doubles in the order x, y, width,
  // height, in the machine's own byte order. A reader has to copy them back in the same order and
  // size, 32 bytes with 8-byte doubles.
  const double fields[4] = {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  korva::Data bytes(sizeof fields);
  std::memcpy(bytes.data(), fields, sizeof fields);
  korva::ValueDictionary archive;
  archive["MapRect"] = korva::Value(std::move(bytes));
  archive["MapType"] = korva::Value(static_cast<std::int64_t>(static_cast<int>(_mapType)));
  return korva::Value(std::move(archive));
}

// The aliasing constructor yields a pointer to the MapViewDelegate base that shares ownership with
// the view's existing shared_ptr. Building a fresh shared_ptr from this would create a second
// owner and delete the view twice.
std::shared_ptr<MapViewDelegate> QRVMapView::selfAsDelegate() {
  return std::shared_ptr<MapViewDelegate>(shared_from_this(), static_cast<MapViewDelegate*>(this));
}

bool QRVMapView::initSubView() {
  _hasAppeared = false;
  registerNotification();
  // A set-up nested in another one skips this block, which leaves m_mapView null while the
  // compass, logo and other steps below still run. Later methods therefore test m_mapView before
  // they use it, and new code has to do the same.
  if (!g_setUpInProgress) {
    g_setUpInProgress = true;
    if (!_internalLocationViewDisplayParam)
      _internalLocationViewDisplayParam = std::make_shared<QRVLocationViewDisplayParam>();
    initAnnotations();
    // _overlays holds no list until this point, although the notifications are already registered.
    // onNotificationUpdateOverlays returns early while it is empty.
    _overlays.emplace();
    isMove = false;
    isSingleTapOnly = false;
    _staticMapType = 1;
    _minZoomLevel = kLowestLevel;
    _maxZoomLevel = kHighestLevel;
    _showMapPoi = true;
    _limitMapRegion = QRVCoordinateRegionForMapRectInternal(QRVMapRectWorld());
    _mapPadding = {};
    _updateTargetScreenPtWhenMapPaddingChanged = true;
    _retinaScreenScale = static_cast<std::uint64_t>(QRSDKDeviceInfo::retinaScreenScale());
    // The exchange clears the stored probe before it is called, so a probe that creates another
    // view starts the nested set-up without running itself again.
    if (auto probe = std::exchange(setUpProbe(), nullptr)) probe();
    initMapView();
    g_setUpInProgress = false;
  }
  initCompass();
  initLogoIcon();
  initMapControlSetting();
  initLocationIcon();
  initCenterPixel();
  return true;
}

void QRVMapView::initMapView() {
  if (m_mapView) return;
  // Fractions of a point are dropped: a view of 375.5 by 667.8 gets an internal view of 375 by
  // 667. The size comes from viewRect, which setFrame must have filled before this call.
  m_mapView =
      MapView::create(Rect(0, 0, std::trunc(viewRect.width()), std::trunc(viewRect.height())));
  addSubview(m_mapView);
  m_mapView->setDelegate(selfAsDelegate());
  _viewContainer = m_mapView->viewContener();
  if (_viewContainer) {
    // The list is copied before the loop because each removeFromSuperview changes the container's
    // children, and walking the live list while it shrinks would skip or invalidate entries.
    const auto subviews = _viewContainer->subviews();
    for (const auto& subview : subviews) subview->removeFromSuperview();
  }
  if (!_heatMapOverlay) _heatMapOverlay = QRHeatMapOverlay::initWithMapView(m_mapView);
  if (!_groundOverlay) _groundOverlay = GroundOverlay::initWithMapView(m_mapView);
  _mapType = 1;
  _baseIndoorMapEnabled = false;
  _showIndoorMapPoi = true;
  showBaseIndoorMap(false);
}

void QRVMapView::initLogoIcon() {
  if (_logoView) return;
  const std::optional<std::string> path = getMyBundlePathAllDpi(std::string(kLogoImageName));
  // A missing image does not stop the set-up: the logo view is then made with a null image, and
  // updateLogoPosition still has a view to place.
  std::shared_ptr<korva::ui::Image> image = path ? korva::ui::Image::fromFile(*path) : nullptr;
  _logoView = std::make_shared<korva::ui::ImageView>(image);
  _logoView->sizeToFit();
  if (m_mapView) m_mapView->addSubview(_logoView);
  _logoPosition = 0;
  updateLogoPosition();
  if (m_mapView) m_mapView->bringSubviewToFront(_logoView.get());
}

void QRVMapView::initLocationIcon() {
  _UserTrackingModeNoneLocationImg = kQRVNoneLocationImage;
  _UserTrackingModeFollowLocationImg = kQRVFixedLocationImage;
  _UserTrackingModeHeadingLocationImg = kQRVFixedLocationImage;
  _UserTrackingModeFollowWithHeadingLocationImg1 = kQRVHeadingLocationImage1;
  _UserTrackingModeFollowWithHeadingLocationImg2 = kQRVHeadingLocationImage2;
}

void QRVMapView::initCenterPixel() {
  // The marker means that no centre pixel was chosen yet, and setChangeWithTouchPointCenterEnabled
  // then uses the middle of the view. It is cast to float here and again at the comparison, so
  // both sides are rounded alike and match exactly.
  mCenterPixelX = static_cast<float>(kQRVMapStatusUnset);
  mCenterPixelY = static_cast<float>(kQRVMapStatusUnset);
  isCenterPtReverted = false;
}

void QRVMapView::uninitMapView() {
  if (!m_mapView) return;
  // The delegate goes first so that nothing the steps below set off calls back into this view. The
  // layers built on m_mapView are released before deleteMapView, and the pointer is dropped last.
  // Since the function starts by testing m_mapView, a second call does nothing, as when the
  // destructor runs after an earlier teardown.
  m_mapView->setDelegate(nullptr);
  if (m_mapView->superview() == this) {
    if (IVMapbaseInterface* control = mapControl()) control->OnPause();
    m_mapView->removeFromSuperview();
  }
  uninitCompass();
  if (_logoView) {
    _logoView->removeFromSuperview();
    _logoView.reset();
  }
  if (_annotationSide) _annotationSide->takeViewsOffMap();
  _groundOverlay.reset();
  if (_heatMapOverlay) {
    _heatMapOverlay->uninit();
    _heatMapOverlay.reset();
  }
  m_mapView->deleteMapView();
  m_mapView.reset();
}

QRVMapView::~QRVMapView() {
  // The observers capture this as a raw pointer, so they are removed before any member is taken
  // apart. The app's delegate is dropped next: delegateFor then answers null, and the remaining
  // steps cannot call the app with a half-destroyed view. The internal view goes last because the
  // annotation, overlay and location teardown may still need it.
  unRegisterNotification();
  _delegate.reset();
  if (_showsUserLocation) setShowsUserLocation(false);
  uninitAnnotations();
  teardownOverlays();
  teardownUserLocation();
  if (_logoView) _logoView->removeFromSuperview();
  _logoView.reset();
  _internalLocationViewDisplayParam.reset();
  uninitMapView();
}

// ---- Frame and appearance -------------------------------------------------------

void QRVMapView::setFrame(const Rect& frame) {
  korva::ui::View::setFrame(frame);
  mapViewFrameChangedAction();
}

void QRVMapView::layoutSubviews() {
  korva::ui::View::layoutSubviews();
  mapViewFrameChangedAction();
}

void QRVMapView::didMoveToWindow() {
  // A null window means that the view was taken out of its window. There is nothing to fit then,
  // and the internal view keeps its size.
  if (window() == nullptr) return;
  const Rect own = frame();
  adjustMapWindowWithFrame(Rect(0, 0, own.width(), own.height()));
}

bool QRVMapView::adjustMapWindowWithFrame(const Rect& frame) {
  if (!m_mapView) return false;
  m_mapView->setFrame(frame);
  return true;
}

void QRVMapView::mapViewFrameChangedAction() {
  const double oldW = viewRect.width(), oldH = viewRect.height();
  const Rect now = frame();
  const double newW = now.width(), newH = now.height();
  // The status must be read before the internal view is resized, because getMapStatus works out
  // targetScreenPt from the internal view's current size. viewRect still holds the previous frame
  // at this point and supplies the old width and height.
  std::shared_ptr<QRVMapStatus> status = getMapStatus();
  viewRect = now;
  adjustMapWindowWithFrame(Rect(0, 0, newW, newH));
  // The limit is given to the engine again after the resize. Passing false keeps this from also
  // moving the map to the limit region, which would throw away what the user is looking at.
  if (_hadLimitedMapRegion) setLimitMapRegion(_limitMapRegion, false);
  // Layout passes and orientation notices often arrive with the size unchanged. They stop here,
  // before the delegate is told of a region change.
  if (oldW == newW && oldH == newH) return;
  updateLogoPosition();
  const EdgeInsets& p = _mapPadding;
  // These are the growth factors of the area inside the padding. With a left padding of 20 and a
  // width going from 320 to 620, sx is 600 / 300 = 2, and a target at x 170 moves to 20 + 2 * 150
  // = 320, the middle of the padded area before and after.
  const double sx = spanFactor(newW - p.left - p.right, oldW - p.left - p.right);
  const double sy = spanFactor(newH - p.top - p.bottom, oldH - p.top - p.bottom);
  moveWithPaddedArea(p, p, sx, sy);
  Point& target = status->targetScreenPt;
  if (_updateTargetScreenPtWhenMapPaddingChanged) {
    target = {p.left + sx * (target.x - p.left), p.top + sy * (target.y - p.top)};
  } else {
    // Without padding-based anchoring the point keeps its share of the whole view: x 100 of 320
    // becomes 200 of 640. An old side of zero has no share to keep, so the middle is taken instead
    // of dividing by zero.
    target = {oldW == 0 ? newW / 2 : newW * target.x / oldW,
              oldH == 0 ? newH / 2 : newH * target.y / oldH};
  }
  setMapStatus(status);
}

void QRVMapView::viewWillAppear() {
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  manager.drawStart();
  IVMapbaseInterface* control = mapControl();
  if (control != nullptr) {
    control->ResetImageRes();
    control->OnResume();
  }
  // _status is the status that viewWillDisappear saved. A level of 0.01 or less counts as nothing
  // saved yet, so the engine keeps its own status and _status is filled with the defaults below.
  if (_status.level > 0.01) {
    if (m_mapView) m_mapView->setMapStatus(_status);
  } else {
    // Applied by a later appearance without a disappearance between.
    _status.level = 11;
    _status.rotation = 0;
    _status.overlook = 0;
    _status.center = QRPointMake(kDefaultCenterX, kDefaultCenterY);
  }
  if (!isCompassExist) initCompass();
  _compassLay->showCompassView(true);
  if (_scaleView) setShowMapScaleBar(true);
  setMapType(_mapType);
  if (m_mapView) _viewContainer = m_mapView->viewContener();
  _hasAppeared = true;
  if (control != nullptr) control->PostStatInfo();
}

void QRVMapView::viewWillDisappear() {
  // Cleared before the engine is paused, so that a refresh requested during the steps below is
  // refused by mapForceRefresh instead of resuming the engine again.
  _hasAppeared = false;
  if (IVMapbaseInterface* control = mapControl()) control->OnPause();
  // The pause stopped any animation without reporting its end.
  endChangeIfNotAnimating();
  takeUserLocationOffMap();
  // Read after the open change has been ended, and kept for the next viewWillAppear, which pushes
  // it back once the engine has resumed.
  _status = getIntenalMapStatus();
  if (_compassLay) _compassLay->showCompassView(false);
  if (_scaleView) hideScaleView();
}

void QRVMapView::mapForceRefresh() {
  const double now = wallSeconds();
  // Caps forced refreshes at about 25 a second. onDrawFrame writes the same stamp, so a map that
  // is already drawing needs no push: after a frame at 10.00 s a request at 10.03 is dropped,
  // while one at 10.05 resumes the engine.
  if (!_hasAppeared || now - _lastOndrawTimeInterval <= kRefreshInterval) return;
  _lastOndrawTimeInterval = now;
  QRMapViewManager::sharedInstance().drawStart();
  if (IVMapbaseInterface* control = mapControl()) control->OnResume();
}

IVMapbaseInterface* QRVMapView::mapControl() const {
  // Null before the internal view exists, after its teardown, or while it has no control to give.
  // Callers test the result each time instead of keeping it.
  return m_mapView ? m_mapView->controllerMapControl() : nullptr;
}

// ---- Map type ---------------------------------------------------------------------

void QRVMapView::setMapType(std::uint64_t type) {
  // _staticMapType is the type last applied. Asking for it again returns before any layer is
  // switched or the delegate hears of an indoor change.
  if (type == _staticMapType) return;
  _staticMapType = type;
  _mapType = type;
  // Runs after _mapType is stored, because capsAt20 reads the new type to decide whether the zoom
  // limit drops to 20.
  adjustMaxZoomLevel();
  // Stays false for every type but the standard one, so leaving that type hides the indoor map.
  // _baseIndoorMapEnabled itself is not touched, which is how the indoor map comes back on return
  // to the standard type.
  bool indoor = false;
  if (m_mapView) {
    switch (type) {
      case QRVMapTypeSatellite:
        m_mapView->showMapLayer(true);
        m_mapView->showMapPoi(_showMapPoi);
        m_mapView->showSatellite(true);
        break;
      case QRVMapTypeStandard:
        m_mapView->showMapLayer(true);
        m_mapView->showSatellite(false);
        m_mapView->showMapPoi(_showMapPoi);
        indoor = _baseIndoorMapEnabled;
        break;
      case QRVMapTypeNone:
        m_mapView->showMapLayer(false);
        m_mapView->showMapPoi(false);
        break;
      default: m_mapView->showSatellite(false); break;
    }
  }
  showBaseIndoorMap(indoor);
  if (_baseIndoorMapEnabled) indoorMapSceneChanged(indoor);
  QRMapViewManager::sharedInstance().drawStart();
}

bool QRVMapView::capsAt20() const {
  // One of the three reasons is enough. Turning traffic off while the heat map is on therefore
  // leaves the cap in force.
  return isTrafficEnabled_ || isHotMapEnabled_ || _mapType == QRVMapTypeSatellite;
}

void QRVMapView::adjustMaxZoomLevel() {
  // The cap goes to the engine only; _maxZoomLevel keeps the app's own limit so that it can be
  // restored. With a limit of 22 and the map at 21.5, turning traffic on sets the engine's limit
  // to 20 and moves the map to 20. Turning it off sets 22 again but leaves the map at 20. An app
  // limit of 20 or less needs no cap.
  if (_maxZoomLevel <= kCappedLevel || !m_mapView) return;
  if (!capsAt20()) {
    m_mapView->setMaxZoomLevel(_maxZoomLevel);
    return;
  }
  m_mapView->setMaxZoomLevel(kCappedLevel);
  if (zoomLevel() <= kCappedLevel) return;
  delegateRegionWillChangeAnimated(false);
  QRMapStatus status = getIntenalMapStatus();
  status.level = kCappedLevel;
  m_mapView->setMapStatus(status);
  // A change made at once is over at once.
  delegateRegionDidChangeAnimated(false);
}

void QRVMapView::showBaseIndoorMap(bool show) {
  if (!m_mapView) return;
  m_mapView->showBaseIndoorMap(show);
  if (show) m_mapView->showBaseIndoorMapPoi(_showIndoorMapPoi);
}

// ---- Regions and rectangles ----------------------------------------------------------

QRRect QRVMapView::boundOfRegion(const QRVCoordinateRegion& r) const {
  // The span is the full width and height, so each corner lies half a span from the centre: centre
  // 30, 120 with a span of 2 by 4 gives corners 29, 118 and 31, 122. QRRectMake takes both x edges
  // first, then the southern and the northern y.
  const double halfLat = r.span.latitudeDelta / 2, halfLng = r.span.longitudeDelta / 2;
  const _korva_vi::_VDPoint sw =
      QRTransCoordinateToMC({r.center.latitude - halfLat, r.center.longitude - halfLng});
  const _korva_vi::_VDPoint ne =
      QRTransCoordinateToMC({r.center.latitude + halfLat, r.center.longitude + halfLng});
  return QRRectMake(QRVTruncToInt32(sw.x), QRVTruncToInt32(ne.x), QRVTruncToInt32(sw.y),
                    QRVTruncToInt32(ne.y));
}

QRVCoordinateRegion QRVMapView::region() {
  return QRVCoordinateRegionForMapRectInternal(visibleMapRect());
}

void QRVMapView::setRegion(const QRVCoordinateRegion& region) { setRegion(region, false); }

void QRVMapView::setRegion(const QRVCoordinateRegion& region, bool animated) {
  // Bad input is turned away before the change opens, so the delegate gets no pair of calls for
  // it.
  if (!isFinite(region)) return;
  const QRRect bound = boundOfRegion(region);
  delegateRegionWillChangeAnimated(animated);
  if (m_mapView) m_mapView->zoomToBound(bound, animated);
  finishRegionChange(animated);
}

void QRVMapView::setLimitMapRegion(const QRVCoordinateRegion& region) {
  setLimitMapRegion(region, true);
}

void QRVMapView::setLimitMapRegion(const QRVCoordinateRegion& region, bool changeMapStatus) {
  // A span of zero is accepted, while a negative one would swap the corners. The fields below are
  // stored once the engine has taken the limit, so a refused region leaves the earlier one to be
  // applied again on the next frame change. That frame change passes _limitMapRegion itself as the
  // argument, which makes the assignment a harmless self-assignment.
  if (!isFinite(region) || region.span.latitudeDelta < 0 || region.span.longitudeDelta < 0) return;
  if (!m_mapView || !m_mapView->limitMapRegion(boundOfRegion(region))) return;
  _hadLimitedMapRegion = true;
  _limitMapRegion = region;
  if (changeMapStatus) setRegion(region, false);
}

QRVCoordinateRegion QRVMapView::regionThatFits(const QRVCoordinateRegion& region) {
  const QRVMapRect fitted = mapRectThatFits(QRVInternalMapRectForCoordinateRegion(region));
  // The fitted rectangle is centred in Mercator units, and its middle is not the middle latitude
  // of the region. The caller's centre is returned as given, and just the span is taken from the
  // fitted rectangle.
  return {region.center, QRVInternalCoordinateRegionForMapRect(fitted).span};
}

QRVMapRect QRVMapView::visibleMapRect() {
  const QRRect bound = m_mapView ? m_mapView->getMapBound() : QRRect{};
  return QRVMapRectForMctRect(
      _korva_vi::CVRect(QRVTruncToInt32(static_cast<double>(bound.left)),
                        QRVTruncToInt32(static_cast<double>(bound.top)),
                        QRVTruncToInt32(static_cast<double>(bound.right)),
                        QRVTruncToInt32(static_cast<double>(bound.bottom))));
}

void QRVMapView::setVisibleMapRect(const QRVMapRect& rect) { setVisibleMapRect(rect, false); }

void QRVMapView::setVisibleMapRect(const QRVMapRect& rect, bool animated) {
  if (!isFinite(rect)) return;
  const QRVCoordinateRegion region = QRVCoordinateRegionForMapRectInternal(rect);
  // Opens the change around setRegion, which has a bracket of its own. The inner opening finds
  // isMove set and stays silent, and whichever finish closes the change first leaves the other
  // nothing to report, so the delegate normally sees one pair of calls.
  delegateRegionWillChangeAnimated(animated);
  setRegion(region, animated);
  finishRegionChange(animated);
}

void QRVMapView::setVisibleMapRect(const QRVMapRect& rect, const EdgeInsets& insets,
                                   bool animated) {
  setVisibleMapRect(mapRectThatFits(rect, insets), animated);
}

QRVMapRect QRVMapView::mapRectThatFits(const QRVMapRect& rect) { return mapRectThatFits(rect, {}); }

QRVMapRect QRVMapView::mapRectThatFits(const QRVMapRect& rect, const EdgeInsets& insets) {
  if (QRVMapRectIsNull(rect) || !isFinite(rect)) return rect;
  const _korva_vi::CVRect m = MctRectForQRVMapRect(rect);
  const std::int64_t left = m.left, top = m.top, right = m.right, bottom = m.bottom;
  // In Mercator units y grows northwards, so top is the larger value. Past this test both sides
  // are zero or more, which the halving loops below rely on.
  if (right < left || bottom > top) return rect;
  const double width = bounds().size.width, height = bounds().size.height;
  // The fit is the smallest power of two by which both sides, once divided, go into the view less
  // its insets. A rectangle of 1000 by 300 units in a 320 by 480 view without insets halves 1000
  // to 500 and 250, so nx is 2 while ny is 0. k is then 4, and the result is 1280 by 1920 units.
  std::int64_t mw = right - left, mh = top - bottom;
  const auto aw = static_cast<std::int64_t>(width - insets.left - insets.right);
  const auto ah = static_cast<std::int64_t>(height - insets.top - insets.bottom);
  int nx = 0, ny = 0;
  // Insets wider than the view make aw negative. Halving mw ends at 0, which is still greater than
  // a negative number, so without this test the loop would not finish.
  if (aw >= 0) {
    for (; mw > aw; ++nx) mw >>= 1;
  }
  if (ah >= 0) {
    for (; mh > ah; ++ny) mh >>= 1;
  }
  const double k = std::ldexp(1.0, std::max(nx, ny));
  // The whole view is used here, not the part inside the insets: they count towards the choice of
  // the power, and the result has the view's proportions and stays centred on the given rectangle.
  const auto fw = static_cast<std::int64_t>(width * k);
  const auto fh = static_cast<std::int64_t>(height * k);
  const std::int64_t cx = (left + right) / 2, cy = (top + bottom) / 2;
  // The map plane of the Mercator edges, in 64 bits: a big view at a high
  // power can pass the engine's 32-bit range.
  const QRVMapPoint origin = QRVMapRectForMctRect(_korva_vi::CVRect(0, 0, 0, 0)).origin;
  const std::int64_t l = cx - fw / 2, r = cx + fw / 2, t = cy + fh / 2, b = cy - fh / 2;
  // Map points count y southwards from their origin while Mercator y counts northwards. The
  // northern edge t is therefore subtracted to give the rectangle's upper edge, and t - b is its
  // height.
  return QRVMapRectMake(origin.x + static_cast<double>(l), origin.y - static_cast<double>(t),
                        static_cast<double>(r - l), static_cast<double>(t - b));
}

// ---- Centre, zoom, rotation, overlook --------------------------------------------------

QRMapStatus QRVMapView::getIntenalMapStatus() {
  // Before the internal view exists this answers a value-initialised status, so getters built on
  // it still return something instead of failing.
  return m_mapView ? m_mapView->getMapStatus() : QRMapStatus{};
}

korva::Coordinate QRVMapView::centerCoordinate() {
  const QRMapStatus status = getIntenalMapStatus();
  return QRTransMCToCoordinate({status.center.x, status.center.y});
}

void QRVMapView::setCenterCoordinate(korva::Coordinate coordinate) {
  setCenterCoordinate(coordinate, false);
}

void QRVMapView::setCenterCoordinate(korva::Coordinate coordinate, bool animated) {
  if (!std::isfinite(coordinate.latitude) || !std::isfinite(coordinate.longitude)) return;
  const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(coordinate);
  QRMapStatus status = getIntenalMapStatus();
  // Compared exactly, in Mercator units. Setting the centre that is already in force starts no
  // animation and sends the delegate nothing.
  if (mc.x == status.center.x && mc.y == status.center.y) return;
  delegateRegionWillChangeAnimated(animated);
  status.center = QRPointMake(mc.x, mc.y);
  if (m_mapView) m_mapView->setMapStatus(status, animated);
  finishRegionChange(animated);
}

float QRVMapView::zoomLevel() { return static_cast<float>(getIntenalMapStatus().level); }

void QRVMapView::setZoomLevel(float level) {
  // std::clamp needs values that can be ordered, which NaN cannot be. Infinity can, and ends at
  // the nearer limit. The comparison with the current level comes after the clamp, so asking for
  // 25 on a map already at its limit of 22 is no change.
  if (std::isnan(level)) return;
  level = std::clamp(level, _minZoomLevel, _maxZoomLevel);
  QRMapStatus status = getIntenalMapStatus();
  if (static_cast<double>(level) == status.level) return;
  delegateRegionWillChangeAnimated(true);
  status.level = level;
  if (m_mapView) m_mapView->setMapStatus(status, true);
  finishRegionChange(true);
}

void QRVMapView::setMinZoomLevel(float level) {
  const float m = std::isnan(level) ? -1 : std::clamp(level, kLowestLevel, kHighestLevel);
  if (!m_mapView) return;
  // A new minimum has to lie within the current range, so this setter raises the limit and does
  // not lower it: with a range of 5 to 18, a minimum of 4 is refused. NaN was turned into -1 above
  // and takes the same way out. On refusal the engine is sent the limit in force once more.
  if (m < 0 || _minZoomLevel > m || m > _maxZoomLevel) {
    m_mapView->setMinZoomLevel(_minZoomLevel);
    return;
  }
  _minZoomLevel = m;
  m_mapView->setMinZoomLevel(m);
  QRMapStatus status = getIntenalMapStatus();
  // A map already at or above the new minimum stays where it is. Otherwise it is animated up to
  // it: at level 4, a minimum of 6 zooms the map to 6.
  if (static_cast<double>(m) <= status.level) return;
  delegateRegionWillChangeAnimated(true);
  status.level = m;
  m_mapView->setMapStatus(status, true);
  finishRegionChange(true);
  QRMapViewManager::sharedInstance().drawStart();
}

void QRVMapView::setMaxZoomLevel(float level) {
  const float m = std::isnan(level) ? -1 : std::clamp(level, kLowestLevel, kHighestLevel);
  if (!m_mapView) return;
  // The rule mirrors that of setMinZoomLevel: a new maximum must lie between the current limits,
  // so this setter lowers the maximum and does not raise it.
  if (m < 0 || _minZoomLevel > m || m > _maxZoomLevel) {
    m_mapView->setMaxZoomLevel(_maxZoomLevel);
    return;
  }
  _maxZoomLevel = m;
  // The field keeps what the app asked for while the engine may get less. A maximum of 21 with
  // traffic on stores 21 and sends 20, and adjustMaxZoomLevel can send the 21 once nothing caps
  // the level any more.
  m_mapView->setMaxZoomLevel(capsAt20() ? std::min(m, kCappedLevel) : m);
  QRMapStatus status = getIntenalMapStatus();
  if (status.level <= static_cast<double>(_maxZoomLevel)) return;
  delegateRegionWillChangeAnimated(true);
  status.level = _maxZoomLevel;
  m_mapView->setMapStatus(status, true);
  finishRegionChange(true);
  QRMapViewManager::sharedInstance().drawStart();
}

bool QRVMapView::zoomIn() {
  // The change opens before the engine is asked, so that the delegate hears of it before the map
  // moves. If the engine refuses, no animation is running and finishRegionChange closes the change
  // at once; the delegate then gets both calls although nothing zoomed.
  delegateRegionWillChangeAnimated(true);
  const bool zoomed = m_mapView && m_mapView->zoomIn();
  finishRegionChange(true);
  return zoomed;
}

bool QRVMapView::zoomOut() {
  delegateRegionWillChangeAnimated(true);
  const bool zoomed = m_mapView && m_mapView->zoomOut();
  finishRegionChange(true);
  return zoomed;
}

int QRVMapView::rotation() { return static_cast<int>(getIntenalMapStatus().rotation); }

void QRVMapView::setRotation(int degrees) {
  QRMapStatus status = getIntenalMapStatus();
  if (status.rotation == degrees) return;
  delegateRegionWillChangeAnimated(true);
  status.rotation = degrees;
  if (m_mapView) m_mapView->setMapStatus(status, true);
  finishRegionChange(true);
}

int QRVMapView::overlooking() { return static_cast<int>(getIntenalMapStatus().overlook); }

void QRVMapView::setOverlooking(int degrees) {
  // An angle outside -45 to 0 is ignored here and the map keeps its tilt, whereas setMapStatus
  // clamps such a value into the range.
  if (degrees > 0 || degrees < -45) return;
  QRMapStatus status = getIntenalMapStatus();
  if (status.overlook == degrees) return;
  delegateRegionWillChangeAnimated(true);
  status.overlook = degrees;
  if (m_mapView) m_mapView->setMapStatus(status, true);
  finishRegionChange(true);
}

// ---- Padding --------------------------------------------------------------------------

void QRVMapView::setMapPadding(const EdgeInsets& padding) {
  if (padding == _mapPadding) return;
  const double width = bounds().size.width, height = bounds().size.height;
  const EdgeInsets& p = padding;
  // Tested on its own because every ordering comparison with NaN is false, so the range test below
  // would let NaN through. Padding that uses up the whole view is accepted: its span is 0, and
  // spanFactor then answers 0 for the next change instead of dividing by it.
  const bool finite = std::isfinite(p.top) && std::isfinite(p.left) && std::isfinite(p.bottom) &&
                      std::isfinite(p.right);
  if (!finite || p.top < 0 || p.left < 0 || p.bottom < 0 || p.right < 0 ||
      p.top + p.bottom > height || p.left + p.right > width) {
    korva::log::warning(kLogTag, "mapPadding 不合法");
    return;
  }
  // A reference and not a copy: _mapPadding must keep the old values until the last use of old.
  // That is why it is assigned near the end, after the map has been moved.
  const EdgeInsets& old = _mapPadding;
  const double sx = spanFactor(width - p.left - p.right, width - old.left - old.right);
  const double sy = spanFactor(height - p.top - p.bottom, height - old.top - old.bottom);
  moveWithPaddedArea(old, p, sx, sy);
  if (_updateTargetScreenPtWhenMapPaddingChanged) {
    std::shared_ptr<QRVMapStatus> status = getMapStatus();
    Point& target = status->targetScreenPt;
    // Keeps the target at the same relative place in the padded area. In a view 400 wide whose
    // left padding goes from 0 to 100, sx is 300 / 400 = 0.75, and a target at x 200 moves to 100
    // + 0.75 * 200 = 250, again the middle.
    target = {p.left + sx * (target.x - old.left), p.top + sy * (target.y - old.top)};
    setMapStatus(status);
  }
  _mapPadding = padding;
  // Placed after the assignment because updateLogoPosition reads _mapPadding.
  updateLogoPosition();
}

// ---- Map status -----------------------------------------------------------------------

std::shared_ptr<QRVMapStatus> QRVMapView::getMapStatus() {
  const QRMapStatus s = getIntenalMapStatus();
  const float width = m_mapView ? static_cast<float>(m_mapView->frame().width()) : 0.0f;
  const float height = m_mapView ? static_cast<float>(m_mapView->frame().height()) : 0.0f;
  const auto k = static_cast<float>(_retinaScreenScale);
  auto status = std::make_shared<QRVMapStatus>();
  status->fLevel = static_cast<float>(s.level);
  status->fRotation = static_cast<float>(s.rotation);
  status->fOverlooking = static_cast<float>(s.overlook);
  status->targetGeoPt = QRTransMCToCoordinate({s.center.x, s.center.y});
  // The engine counts its offsets in pixels from the middle of the view, with y upwards, while a
  // screen point is in points with y downwards. In a view of 400 by 600 at scale 2, offsets of 60
  // and 60 give 200 + 30 = 230 and 300 - 30 = 270. setCenterOffsets goes the other way.
  status->targetScreenPt = {width / 2 + static_cast<float>(s.centerXoffset) / k,
                            height / 2 - static_cast<float>(s.centerYoffset) / k};
  status->setVisableMapRect(visibleMapRect());
  return status;
}

void QRVMapView::setMapStatus(const std::shared_ptr<QRVMapStatus>& status) {
  setMapStatus(status, false);
}

void QRVMapView::setMapStatus(const std::shared_ptr<QRVMapStatus>& status, bool animated) {
  setMapStatus(status, animated, 300);
}

void QRVMapView::setMapStatus(const std::shared_ptr<QRVMapStatus>& q, bool animated,
                              int milliseconds) {
  if (!q) return;
  delegateRegionWillChangeAnimated(animated);
  // Read after the delegate was told, so that a change it makes from its callback is built upon
  // and not overwritten. Fields of q that are unset keep the values found here.
  QRMapStatus s = getIntenalMapStatus();
  if (isSet(q->fLevel)) s.level = std::clamp(q->fLevel, kLowestLevel, kHighestLevel);
  // The app's limits are applied even when q gives no level, so a level taken over from the engine
  // is brought into range too. A requested 25 becomes 22 above and, with a maximum of 18, ends at
  // 18.
  s.level =
      std::clamp(s.level, static_cast<double>(_minZoomLevel), static_cast<double>(_maxZoomLevel));
  if (isSet(q->fRotation)) {
    // The same angle as adding whole turns while negative, without a loop
    // that a huge value would keep busy.
    const double turned =
        std::fmod(std::fmod(static_cast<double>(q->fRotation), 360.0) + 360.0, 360.0);
    // The caller's object is changed as well: a rotation of -90 comes back as 270, and one of 1000
    // as 280.
    q->fRotation = static_cast<float>(turned);
    s.rotation = q->fRotation;
  }
  if (isSet(q->fOverlooking)) s.overlook = std::clamp(q->fOverlooking, -45.0f, 0.0f);
  if (isSet(q->targetGeoPt.latitude) && isSet(q->targetGeoPt.longitude)) {
    const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(q->targetGeoPt);
    s.center = QRPointMake(mc.x, mc.y);
  }
  const Point target = q->targetScreenPt;
  const double width = m_mapView ? m_mapView->frame().width() : 0;
  const double height = m_mapView ? m_mapView->frame().height() : 0;
  // A point with x exactly 0 counts as no point.
  if (isSet(target.x) && isSet(target.y) && target.x >= 0 && target.y >= 0 && target.x != 0 &&
      target.x <= width && target.y <= height) {
    // An accepted point is also remembered as the centre pixel, from where
    // setChangeWithTouchPointCenterEnabled takes it. A point outside the internal view leaves both
    // the offsets and the remembered pixel as they were.
    setCenterOffsets(s, target);
    mCenterPixelX = static_cast<float>(target.x);
    mCenterPixelY = static_cast<float>(target.y);
  }
  if (m_mapView) m_mapView->setMapStatus(s, animated, milliseconds);
  finishRegionChange(animated);
}

void QRVMapView::setCenterOffsets(QRMapStatus& status, Point point) const {
  const double width = m_mapView ? m_mapView->frame().width() : 0;
  const double height = m_mapView ? m_mapView->frame().height() : 0;
  const auto k = static_cast<std::int64_t>(_retinaScreenScale);
  // Half the width is cut to a whole number before the subtraction, and the distance is cut again
  // before scaling. In a view 375 wide at scale 2, x 200 gives 200 - 187 = 13 points, or 26
  // pixels. For y the sign is turned: 33 points above the middle become +66.
  const auto dx = static_cast<std::int64_t>(
      point.x - static_cast<double>(static_cast<std::int64_t>(width / 2)));
  const auto dy = static_cast<std::int64_t>(
      point.y - static_cast<double>(static_cast<std::int64_t>(height / 2)));
  status.centerXoffset = static_cast<double>(dx * k);
  status.centerYoffset = -static_cast<double>(dy * k);
}

void QRVMapView::setMapCenterToScreenPt(Point point) {
  if (!m_mapView || !std::isfinite(point.x) || !std::isfinite(point.y)) return;
  const Rect inner = m_mapView->frame();
  // Points on the edge are accepted, x 0 included. Unlike setMapStatus, this opens no region
  // change, so the delegate does not get the will-change and did-change calls.
  if (point.x < 0 || point.y < 0 || point.x > inner.width() || point.y > inner.height()) return;
  QRMapStatus status = getIntenalMapStatus();
  setCenterOffsets(status, point);
  mCenterPixelX = static_cast<float>(point.x);
  mCenterPixelY = static_cast<float>(point.y);
  m_mapView->setMapStatus(status);
}

void QRVMapView::setChangeWithTouchPointCenterEnabled(bool enabled) {
  if (enabled == isChangeWithTouchPointCenterEnabled_) return;
  isChangeWithTouchPointCenterEnabled_ = enabled;
  if (m_mapView && m_mapView->tapDectectView())
    m_mapView->tapDectectView()->enableChangeWithTouchPointCenter = enabled;
  // The centre is put back when the option is switched off for the first time. isCenterPtReverted
  // then blocks a repeat until initCenterPixel clears it.
  if (enabled || isCenterPtReverted || !m_mapView) return;
  const Rect inner = m_mapView->frame();
  Point pixel{inner.width() / 2, inner.height() / 2};
  if (mCenterPixelX != static_cast<float>(kQRVMapStatusUnset) &&
      mCenterPixelY != static_cast<float>(kQRVMapStatusUnset))
    pixel = {mCenterPixelX, mCenterPixelY};
  QRMapStatus status = getIntenalMapStatus();
  // Two steps keep the picture in place. The coordinate now under the pixel becomes the map's
  // centre, and setMapCenterToScreenPt then has that centre drawn at the same pixel. Doing just
  // the first would make the map jump whenever the offsets did not already point there.
  status.center = m_mapView->scrPtToGeoPoint(pixel);
  m_mapView->setMapStatus(status);
  setMapCenterToScreenPt(pixel);
  isCenterPtReverted = true;
}

// ---- Logo -------------------------------------------------------------------------------

void QRVMapView::setLogoPosition(int position) {
  if (position == _logoPosition) return;
  _logoPosition = position;
  updateLogoPosition();
}

void QRVMapView::updateLogoPosition() {
  if (!_logoView) return;
  const double width = m_mapView ? m_mapView->frame().width() : 0;
  const double height = m_mapView ? m_mapView->frame().height() : 0;
  const EdgeInsets& p = _mapPadding;
  const double cw = width - p.left - p.right, ch = height - p.top - p.bottom;
  const Rect logo = _logoView->frame();
  const double lw = logo.width(), lh = logo.height();
  // Starts at the lower left, where position 0 and unknown values stay. Odd positions go to the
  // top, 2 and 3 to the middle and 4 and 5 to the right, measured inside the padding. With a width
  // of 400, a left padding of 20 and a logo 60 wide, the middle is 20 + (380 - 60) / 2 = 180.
  double x = p.left, y = p.top + ch - lh;
  switch (_logoPosition) {
    case 1: y = p.top; break;
    case 2: x = p.left + (cw - lw) / 2; break;
    case 3:
      x = p.left + (cw - lw) / 2;
      y = p.top;
      break;
    case 4: x = p.left + cw - lw; break;
    case 5:
      x = p.left + cw - lw;
      y = p.top;
      break;
    default: break;
  }
  _logoView->setFrame(Rect(x, y, lw, lh));
  if (m_mapView) m_mapView->bringSubviewToFront(_logoView.get());
}

// ---- Region-change bracket ----------------------------------------------------------------

std::shared_ptr<QRVMapViewDelegate> QRVMapView::delegateFor(QRVMapViewDelegateMethod method) const {
  // The delegate is held weakly, so it may be gone at any call. The shared_ptr returned keeps it
  // alive while the caller uses it, and null covers both a lost delegate and a method it does not
  // implement.
  auto d = _delegate.lock();
  return d && d->respondsTo(method) ? d : nullptr;
}

void QRVMapView::delegateRegionWillChangeAnimated(bool animated) {
  if (!isMove) {
    // Open before telling: a delegate that changes the map from its call
    // adds to this change instead of opening another.
    isMove = true;
    if (auto d = delegateFor(QRVMapViewDelegateMethod::mapViewRegionWillChangeAnimated))
      d->mapViewRegionWillChangeAnimated(*this, animated);
  }
  // Set once more because a setter called from the delegate's callback may have closed the change
  // with its own finish. The outer change still has to be open when its turn to finish comes.
  isMove = true;
}

void QRVMapView::delegateRegionDidChangeAnimated(bool animated) {
  // The flags are reset before the delegate is told, so its callback finds this change already
  // over and can open a new one. When no change is open, the delegate is not called.
  _nextRegionChangeIsUserInteraction = false;
  _changeEndsWithAnimation = false;
  if (isMove) {
    isMove = false;
    if (auto d = delegateFor(QRVMapViewDelegateMethod::mapViewRegionDidChangeAnimated))
      d->mapViewRegionDidChangeAnimated(*this, animated);
  }
  isMove = false;
}

void QRVMapView::finishRegionChange(bool animated) {
  if (!animated) {
    delegateRegionDidChangeAnimated(false);
    return;
  }
  // The engine reports the end only of an animation it ran; one it did not
  // start would leave the change open, and with it every single tap ignored.
  if (isMove) _changeEndsWithAnimation = true;
  // Covers an animation that did not start. If one is running, nothing happens here and
  // animationStatus closes the change when the engine reports the end.
  endChangeIfNotAnimating();
}

void QRVMapView::endChangeIfNotAnimating() {
  // A drag has cleared _changeEndsWithAnimation, so this cannot end a change while a finger still
  // holds it. Callers use it where an animation may have stopped unreported: after a pause, on
  // leaving the foreground and before a single tap is judged.
  if (!isMove || !_changeEndsWithAnimation) return;
  if (m_mapView && m_mapView->animationIsRunning()) return;
  delegateRegionDidChangeAnimated(true);
}

// ---- Conversions -------------------------------------------------------------------------

korva::Coordinate QRVMapView::convertPoint(Point point, const korva::ui::View* view) {
  // The internal view is laid out from 0, 0 of this view, so a point in this view's coordinates
  // can be handed to it without a further shift.
  const Point own = convertPointFromView(point, view);
  const QRPoint mc = m_mapView ? m_mapView->scrPtToGeoPoint(own) : QRPoint{};
  return QRTransMCToCoordinate({mc.x, mc.y});
}

Point QRVMapView::convertCoordinate(korva::Coordinate coordinate, const korva::ui::View* view) {
  const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(coordinate);
  const Point own = m_mapView ? m_mapView->geoPointToScrpt(QRPointMake(mc.x, mc.y)) : Point{};
  return convertPointToView(own, view);
}

QRVMapRect QRVMapView::convertRectToMapRect(const Rect& rect, const korva::ui::View* view) {
  const Rect own = convertRectFromView(rect, view);
  QRPoint a{}, b{};
  if (m_mapView) {
    a = m_mapView->scrPtToGeoPoint(own.origin);
    b = m_mapView->scrPtToGeoPoint({own.origin.x + own.size.width, own.origin.y + own.size.height});
  }
  return QRVMapRectForMctRect(_korva_vi::CVRect(QRVTruncToInt32(a.x), QRVTruncToInt32(a.y),
                                                QRVTruncToInt32(b.x), QRVTruncToInt32(b.y)));
}

Rect QRVMapView::convertMapRect(const QRVMapRect& rect, const korva::ui::View* view) {
  const _korva_vi::CVRect nw = MctRectForQRVMapRect(rect);
  const _korva_vi::CVRect sw = MctRectForQRVMapRect2(rect);
  // All four corners are needed because the map may be rotated or tilted, which turns the
  // rectangle into a slanted shape on the screen. The result is the smallest upright rectangle
  // round them.
  const QRPoint corners[4] = {QRPointMake(nw.left, nw.top), QRPointMake(nw.right, nw.bottom),
                              QRPointMake(sw.left, sw.top), QRPointMake(sw.right, sw.bottom)};
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const Point p = m_mapView ? m_mapView->geoPointToScrpt(corners[i]) : Point{};
    // The first corner sets the starting limits. Starting from the zeros above would stretch the
    // result to the view's origin: corners between x 50 and 90 would give a left edge of 0.
    minX = i == 0 ? p.x : std::min(minX, p.x);
    maxX = i == 0 ? p.x : std::max(maxX, p.x);
    minY = i == 0 ? p.y : std::min(minY, p.y);
    maxY = i == 0 ? p.y : std::max(maxY, p.y);
  }
  const double width = maxX - minX, height = maxY - minY;
  // A flat side is converted as one point wide so that the platform keeps
  // its place, and answered flat again.
  Rect out =
      convertRectToView(Rect(minX, minY, width == 0 ? 1 : width, height == 0 ? 1 : height), view);
  if (width == 0) out.size.width = 0;
  if (height == 0) out.size.height = 0;
  return out;
}

QRVCoordinateRegion QRVMapView::convertRect(const Rect& rect, const korva::ui::View* view) {
  QRVCoordinateRegion region =
      QRVInternalCoordinateRegionForMapRect(convertRectToMapRect(rect, view));
  region.center = QRTransKorvaToCoordinateIfNeed(region.center);
  return region;
}

Rect QRVMapView::convertRegion(const QRVCoordinateRegion& region, const korva::ui::View* view) {
  return convertMapRect(QRVInternalMapRectForCoordinateRegion(region), view);
}

QRVMapPoint QRVMapView::getMapCenterMapPoint() {
  const QRMapStatus status = getIntenalMapStatus();
  return QRVMapPointForMctPoint(
      {QRVTruncToInt32(status.center.x), QRVTruncToInt32(status.center.y)});
}

Point QRVMapView::glPointForMapPoint(QRVMapPoint point) {
  const QRVMapPoint centre = getMapCenterMapPoint();
  // Map points grow southwards and the answer upwards, so y is subtracted the other way round:
  // with the centre at 1000, 1000, the point 1010, 990 becomes 10, 10.
  return {point.x - centre.x, centre.y - point.y};
}

std::vector<Point> QRVMapView::glPointsForMapPoints(const std::vector<QRVMapPoint>& points) {
  // Read once for the whole list, so that the points of one shape share a single origin.
  const QRVMapPoint centre = getMapCenterMapPoint();
  std::vector<Point> out;
  out.reserve(points.size());
  for (const QRVMapPoint& p : points) out.push_back({p.x - centre.x, centre.y - p.y});
  return out;
}

// ---- Snapshots --------------------------------------------------------------------------

std::shared_ptr<korva::ui::Image> QRVMapView::takeSnapshot() {
  return takeSnapshot(Rect(0, 0, bounds().size.width, bounds().size.height));
}

std::shared_ptr<korva::ui::Image> QRVMapView::takeSnapshot(const Rect& rect) {
  if (!m_mapView || !m_mapView->eaglmapview()) return nullptr;
  const Rect own(0, 0, bounds().size.width, bounds().size.height);
  // A rectangle given with negative sides is turned the right way round first, then cut to the
  // view. One that lies wholly outside leaves nothing, and no image is made.
  const Rect cut = rect.standardized().intersection(own);
  if (cut.isEmpty()) return nullptr;
  KorvaMapEAGLView& surface = *m_mapView->eaglmapview();
  if (surface.defaultFramebuffer() == 0) return nullptr;
  const auto k = static_cast<std::int64_t>(_retinaScreenScale);
  // Points are cut to whole numbers before scaling, so 375 by 667 at scale 2 reads 750 by 1334
  // pixels.
  const std::int64_t pw = k * static_cast<std::int64_t>(own.size.width);
  const std::int64_t ph = k * static_cast<std::int64_t>(own.size.height);
  // The upper limit bounds the memory as well: 16384 by 16384 pixels of 4 bytes are 1 GiB for one
  // buffer, and a second of the same size is needed for the flip.
  if (pw <= 0 || ph <= 0 || pw > 16384 || ph > 16384) return nullptr;
  const std::size_t row = static_cast<std::size_t>(pw) * 4;
  std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(ph));
  // The map's own context and framebuffer, whatever was current.
  const std::shared_ptr<korva::ui::GLESContext> previous = korva::ui::GLESContext::currentContext();
  korva::ui::GLESContext::setCurrentContext(m_mapView->context());
  glBindFramebuffer(GL_FRAMEBUFFER, surface.defaultFramebuffer());
  // Rows are written without gaps whatever alignment was set before, which matches the row length
  // of pw * 4 used by the copy below.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(pw), static_cast<GLsizei>(ph), GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.data());
  // glGetError answers for the current context, so it has to be asked before the previous context
  // is put back.
  const bool read = glGetError() == GL_NO_ERROR;
  korva::ui::GLESContext::setCurrentContext(previous);
  if (!read) return nullptr;
  // The framebuffer's bottom row first becomes the image's top row.
  std::vector<std::uint8_t> flipped(pixels.size());
  for (std::int64_t y = 0; y < ph; ++y)
    std::memcpy(&flipped[static_cast<std::size_t>(y) * row],
                &pixels[static_cast<std::size_t>(ph - 1 - y) * row], row);
  // Each buffer is given up once the next stage has been built from it, so that fewer full-size
  // copies exist at the same time. At 750 by 1334 pixels one copy takes about 4 MB.
  pixels.clear();
  pixels.shrink_to_fit();
  const std::shared_ptr<korva::ui::Image> map = korva::ui::Image::fromRgba(
      flipped.data(), flipped.size(), static_cast<int>(pw), static_cast<int>(ph), row, false);
  flipped.clear();
  flipped.shrink_to_fit();
  if (!map) return nullptr;
  korva::ui::ImageRenderer renderer(own.size, static_cast<double>(k));
  korva::ui::GraphicsContext* context = renderer.context();
  if (context == nullptr) return nullptr;
  context->drawImage(*map, own);
  // Drawn over the map pixels in this order, with the container's views on top. Either entry may
  // be null and is then left out.
  for (korva::ui::View* layer :
       {static_cast<korva::ui::View*>(m_mapView.get()), _viewContainer.get()}) {
    if (layer != nullptr) korva::ui::renderInContext(*context, *layer, static_cast<double>(k));
  }
  const std::shared_ptr<korva::ui::Image> whole = renderer.finish();
  if (!whole) return nullptr;
  const double s = static_cast<double>(k);
  // The crop works in pixels: a cut at 10, 20 of 100 by 50 points at scale 2 becomes 20, 40 and
  // 200 by 100.
  return whole->crop(
      Rect(cut.origin.x * s, cut.origin.y * s, cut.size.width * s, cut.size.height * s));
}

// ---- Notifications -----------------------------------------------------------------------

void QRVMapView::registerNotification() {
  // Registering twice would run each handler twice and lose the first set of tokens. The handlers
  // capture this without owning it, so the tokens kept here must be removed before the view dies.
  if (m_bNotificationRegisted) return;
  korva::NotificationCenter& app = korva::NotificationCenter::defaultCenter();
  appObservations_ = {
      app.addObserver(this, korva::ui::kApplicationDidBecomeActiveNotification, nullptr,
                      [this](const korva::Notification&) { onNotificationDidBecomeActive(); }),
      app.addObserver(this, korva::ui::kApplicationWillResignActiveNotification, nullptr,
                      [this](const korva::Notification&) { onNotificationWillResignActive(); }),
      app.addObserver(this, korva::ui::kDeviceOrientationDidChangeNotification, nullptr,
                      [this](const korva::Notification&) { deviceOrientationChange(); }),
  };
  korva::NotificationCenter& sdk = QRVNotificationCenter::sharedInstance().defaultCenter();
  // The annotation side observes the four annotation notifications itself.
  sdkObservations_ = {
      sdk.addObserver(this, QRVGroundOverlayUpdate, nullptr,
                      [this](const korva::Notification& n) { updateGround(n); }),
      sdk.addObserver(this, QRVNotificationHeatMapUpdate, nullptr,
                      [this](const korva::Notification& n) { updateHeatMapLayer(n); }),
      sdk.addObserver(this, QRVNotificationMainMapPaint, nullptr,
                      [this](const korva::Notification& n) { onNotificationMainMapPaint(n); }),
      sdk.addObserver(this, QRVNotificationUptateOverlays, nullptr,
                      [this](const korva::Notification& n) { onNotificationUpdateOverlays(n); }),
      sdk.addObserver(this, QRVNotificationClickCompass, nullptr,
                      [this](const korva::Notification&) { onClickCompass(); }),
  };
  m_bNotificationRegisted = true;
}

void QRVMapView::unRegisterNotification() {
  if (!m_bNotificationRegisted) return;
  // Tokens go back to the centre that issued them, which is why the two lists are kept apart.
  // Clearing the flag allows a later registration.
  korva::NotificationCenter& app = korva::NotificationCenter::defaultCenter();
  for (const auto token : appObservations_) app.removeObserver(token);
  korva::NotificationCenter& sdk = QRVNotificationCenter::sharedInstance().defaultCenter();
  for (const auto token : sdkObservations_) sdk.removeObserver(token);
  appObservations_.clear();
  sdkObservations_.clear();
  m_bNotificationRegisted = false;
}

void QRVMapView::onNotificationDidBecomeActive() {
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  // Cleared before the engine resumes, because onDrawFrame drops the frames that arrive while the
  // manager counts as being in the background.
  manager.setIsBackGround(false);
  manager.OnResume();
  manager.OnForeground();
}

void QRVMapView::onNotificationWillResignActive() {
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  // Set before the engine is paused, so that a frame still on its way is ignored by onDrawFrame.
  manager.setIsBackGround(true);
  manager.OnPause();
  manager.OnBackground();
  endChangeIfNotAnimating();
  // Commands queued for any context finish before the application leaves.
  if (m_mapView && m_mapView->context()) {
    const std::shared_ptr<korva::ui::GLESContext> previous =
        korva::ui::GLESContext::currentContext();
    // glFinish acts on the current context, so the map's own is made current for the call and the
    // previous one restored afterwards.
    korva::ui::GLESContext::setCurrentContext(m_mapView->context());
    glFinish();
    korva::ui::GLESContext::setCurrentContext(previous);
  }
}

void QRVMapView::deviceOrientationChange() { mapViewFrameChangedAction(); }

void QRVMapView::onNotificationMainMapPaint(const korva::Notification& notification) {
  // On the main thread the frame callback runs at once (a synchronous
  // dispatch from the main queue to itself is refused by design).
  if (notification.object == static_cast<const void*>(this)) onDrawFrame();
}

void QRVMapView::onNotificationUpdateOverlays(const korva::Notification& notification) {
  if (!_overlays) return;
  // The notification names either the overlay or its view, and the overlay is looked up from
  // whichever is there. The centre is shared by all map views, so a refresh follows only when the
  // overlay is in this map's list.
  std::shared_ptr<QRVOverlay> overlay =
      notification.objects.get<QRVOverlay>(kQRVOverlayUpdateOverlayKey);
  if (!overlay) {
    if (auto view = notification.objects.get<QRVOverlayView>(kQRVOverlayUpdateViewKey))
      overlay = view->overlay();
  }
  if (overlay && std::find(_overlays->begin(), _overlays->end(), overlay) != _overlays->end())
    mapForceRefresh();
}

// ---- Callbacks of the internal view -------------------------------------------------------------

bool QRVMapView::respondsTo(MapViewDelegateMethod method) const {
  // Street-scape taps are not answered.
  return method != MapViewDelegateMethod::onClickStreetScape;
}

void QRVMapView::onDrawFrame() {
  if (QRMapViewManager::sharedInstance().isBackGround()) return;
  _lastOndrawTimeInterval = wallSeconds();
  // Annotation and overlay views are brought up to date before the delegate is told of the frame,
  // so it finds them in step with the map. The status is built only for a delegate that implements
  // the call.
  if (_annotationSide) _annotationSide->checkAnnotationViews();
  checkOverlayViews();
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapViewOnDrawMapFrame))
    d->mapViewOnDrawMapFrame(*this, getMapStatus());
}

void QRVMapView::animationStatus(bool running, bool animate) {
  // When a setter has already opened the change, the start reported here adds to it without a
  // second call to the delegate. Marking it as ending with the animation lets
  // endChangeIfNotAnimating close it should the end go unreported.
  if (running) {
    delegateRegionWillChangeAnimated(animate);
    _changeEndsWithAnimation = true;
  } else {
    delegateRegionDidChangeAnimated(animate);
  }
}

void QRVMapView::onClickMapMark(MapView& mapView, const std::shared_ptr<QRGeoElement>& geo) {
  // Events of another MapView are ignored, as is a tap without an element. The element's position
  // is in Mercator units and is converted before the app sees it.
  if (!isOwn(mapView) || !geo) return;
  auto poi = std::make_shared<QRVMapPoi>();
  poi->text = geo->text;
  poi->pt = QRTransMCToCoordinate({geo->pt.x, geo->pt.y});
  poi->uid = geo->uid;
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapViewOnClickedMapPoi))
    d->mapViewOnClickedMapPoi(*this, poi);
}

void QRVMapView::onClickMapBlank(MapView& mapView, Point point) {
  if (!isOwn(mapView)) return;
  const korva::Coordinate coordinate = convertPoint(point, this);
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapViewOnClickedMapBlank))
    d->mapViewOnClickedMapBlank(*this, coordinate);
}

void QRVMapView::onMapLoadFinish(MapView& /*mapView*/) {
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapViewDidFinishLoading))
    d->mapViewDidFinishLoading(*this);
}

void QRVMapView::onMapFinishRendering(MapView& /*mapView*/) {
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapViewDidFinishRendering))
    d->mapViewDidFinishRendering(*this);
}

void QRVMapView::onHeatMapNeedClean(MapView&) {
  if (_heatMapOverlay) _heatMapOverlay->heatMapNeedClean();
}

// ---- Heat map -----------------------------------------------------------------------

bool QRVMapView::checkInputValid(const std::shared_ptr<QRVHeatMap>& heatMap) {
  // More than a test: on success the converted heat map is stored in the overlay's service, and
  // addHeatMap relies on that when it calls initHeatMapData. Rejected input leaves the service's
  // data untouched.
  if (heatMap == nullptr || !_heatMapOverlay) return false;
  std::shared_ptr<QRVHeatMap> converted;
  if (!QRCheckHeatMapInput(*heatMap, converted)) return false;
  _heatMapOverlay->heatMapService()->setHeatMapDataInfo(converted);
  return true;
}

// The overlay is refreshed at once: the engine drops the previous heat
// map's images now rather than when the new one is built.
void QRVMapView::addHeatMap(const std::shared_ptr<QRVHeatMap>& heatMap) {
  if (!checkInputValid(heatMap)) return;
  _heatMapOverlay->heatMapService()->initHeatMapData();
  _heatMapOverlay->updateHeatMapLayer();
}

void QRVMapView::removeHeatMap() {
  if (_heatMapOverlay) _heatMapOverlay->removeHeatMapLayer();
}

void QRVMapView::updateHeatMapLayer(const korva::Notification&) {
  if (_heatMapOverlay) _heatMapOverlay->updateHeatMapLayer();
}

void QRVMapView::delegateOnMapStatusDidChanged(MapView& mapView) {
  if (!isOwn(mapView)) return;
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapStatusDidChanged))
    d->mapStatusDidChanged(*this);
}

void QRVMapView::onBaseIndoorMapMode(MapView& mapView, bool inside,
                                     const std::shared_ptr<QRVBaseIndoorMapInfo>& info) {
  // Entering needs the building's data, but leaving may be reported without it, so a delegate has
  // to expect a null info when inside is false.
  if (!isOwn(mapView) || (inside && !info)) return;
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapviewBaseIndoorMapWithInBaseIndoorMapInfo))
    d->mapviewBaseIndoorMapWithInBaseIndoorMapInfo(*this, inside, info);
}

void QRVMapView::indoorMapSceneChanged(bool inside) {
  if (!m_mapView) return;
  // With no building in focus there is nothing to name, and the delegate is not called.
  if (auto info = m_mapView->getFocusedBaseIndoorMapInfo())
    onBaseIndoorMapMode(*m_mapView, inside, info);
}

void QRVMapView::onForceTouch(MapView& mapView, const korva::ui::Touch& touch) {
  auto d = delegateFor(QRVMapViewDelegateMethod::mapviewOnForceTouchForceMaximumPossibleForce);
  // Written as "not greater than zero" so that NaN is refused together with zero. A delegate can
  // therefore divide the force by its maximum.
  if (!d || !isOwn(mapView) || !(touch.force() > 0) || !(touch.maximumPossibleForce() > 0)) return;
  const Point at = touch.locationInView(m_mapView.get());
  d->mapviewOnForceTouchForceMaximumPossibleForce(*this, convertPoint(at, this), touch.force(),
                                                  touch.maximumPossibleForce());
}

void QRVMapView::onSingleTapAtPoint(MapView& mapView, Point /*point*/) {
  if (!isOwn(mapView)) return;
  // Comes before the isMove test so that a change left open by an animation that has already
  // stopped does not swallow the tap. A change still in progress does.
  endChangeIfNotAnimating();
  if (isMove) return;
  if (_annotationSide) _annotationSide->clearPaopao();
}

void QRVMapView::onDoubleTapAtPoint(MapView& mapView, Point /*point*/) {
  if (!isOwn(mapView) || isMove) return;
  if (_annotationSide) _annotationSide->clearPaopao();
  // Set before the change opens, so it already holds when the delegate is told.
  // delegateRegionDidChangeAnimated clears it again.
  _nextRegionChangeIsUserInteraction = true;
  delegateRegionWillChangeAnimated(true);
  isMove = true;
  // The change is left for the engine's animation to close. If none starts, the next call of
  // endChangeIfNotAnimating ends it.
  _changeEndsWithAnimation = true;
}

void QRVMapView::onTwoFingerTapAtPoint(MapView& mapView, Point /*point*/) {
  if (!isOwn(mapView) || isMove) return;
  if (_annotationSide) _annotationSide->clearPaopao();
  delegateRegionWillChangeAnimated(true);
  isMove = true;
  _changeEndsWithAnimation = true;
}

void QRVMapView::onLongTouchMapPress(Point point) {
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapviewOnLongClick))
    d->mapviewOnLongClick(*this, convertPoint(point, this));
}

bool QRVMapView::isProcessDoubleClickSelf() {
  // True exactly when the delegate implements the double-click method, which is also the condition
  // under which onProcessDoubleClickSelf passes the point on.
  return delegateFor(QRVMapViewDelegateMethod::mapviewOnDoubleClick) != nullptr;
}

void QRVMapView::onProcessDoubleClickSelf(Point point) {
  if (auto d = delegateFor(QRVMapViewDelegateMethod::mapviewOnDoubleClick))
    d->mapviewOnDoubleClick(*this, convertPoint(point, this));
}

// Stays true until the finger moves. onTouchMapEnd checks it, so a touch that did not move leaves
// a change opened by an animation for that animation to close.
void QRVMapView::onTouchMapBegan() { isSingleTapOnly = true; }

void QRVMapView::onTouchMapMoved() {
  isSingleTapOnly = false;
  // A dragging finger stops any animation: the change ends when it lifts.
  _changeEndsWithAnimation = false;
  // The first movement opens the change and marks it as the user's; the movements that follow find
  // isMove set and tell the delegate nothing.
  if (!isMove) {
    _nextRegionChangeIsUserInteraction = true;
    delegateRegionWillChangeAnimated(false);
    moveToCancelCompass();
  }
  isMove = true;
}

void QRVMapView::onTouchMapEnd() {
  if (!isMove || isSingleTapOnly) return;
  delegateRegionDidChangeAnimated(false);
  isMove = false;
}

void QRVMapView::onDoubleTouchBegan() {}

void QRVMapView::onDoubleTouchMoved() {
  // A pinch that begins while a change is open joins it, so the delegate is not told a second
  // time.
  if (isMove) return;
  _nextRegionChangeIsUserInteraction = true;
  delegateRegionWillChangeAnimated(false);
  isMove = true;
}

void QRVMapView::onDoubleTouchEnd() {
  // Does not look at isSingleTapOnly as onTouchMapEnd does: two-finger movement does not clear
  // that flag, and testing it here could leave the change open after a pinch.
  if (!isMove) return;
  delegateRegionDidChangeAnimated(false);
  isMove = false;
}
