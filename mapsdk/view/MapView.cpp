/*
 * Puts the map on screen and links the user, the engine and the application's delegate. A GL
 * surface lies at the bottom, a clear container above it and a touch view on top. Touch reports
 * are packed and go through the controller to its gesture engine, while the engine's messages come
 * back through the notification centre, switch drawing on or off and reach the delegate. A frame
 * is queued by drawFrame and painted by renderFrame, the engine first and the overlays after it.
 * Conversions and ground images talk to the engine control directly, changing between points and
 * pixels on the way.
 */
#include "mapsdk/view/MapView.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMem.h"
#include "engine/base/CVPoint.h"
#include "engine/gfx/CVQGL.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"

using korva::ui::Point;
using korva::ui::Rect;

namespace {

// Engine messages the view acts on.
constexpr std::uint32_t kMessageDraw = 39;
constexpr std::uint32_t kMessageStatusChanged = 41;
// Here wParam 1 is passed to the delegate as true, and other values as false.
constexpr std::uint32_t kMessageIndoorMode = 50;
constexpr std::uint32_t kMessageHeatMapClean = 999;

// wParam of a draw message.
constexpr std::uint32_t kDrawStop = 0;
constexpr std::uint32_t kDrawStart = 1;
constexpr std::uint32_t kDrawIdle = 2;  // no new data for more than a second
// Only tells the delegate that an animation ended; the draw flag and the manager stay as they are.
constexpr std::uint32_t kDrawAnimationEnded = 100;

// POI tap results of the engine's hit test.
constexpr int kNodeKindPoi = 17;

// Adding and removing the observer must both use this one centre, or the token given back in the
// destructor would mean nothing to it.
korva::NotificationCenter& sdkCenter() {
  return QRVNotificationCenter::sharedInstance().defaultCenter();
}

// The ground layer keeps no image wider or higher than this many pixels.
constexpr std::int64_t kMaxGroundSide = 4096;

// A non-negative length truncated to 64 bits; -1 for what no image can be
// (negative, NaN or beyond any size).
std::int64_t truncatedSide(double value) {
  // The range test is negated so that NaN, which fails both comparisons, also gives -1. The upper
  // bound stays below the 64-bit limit of about 9.2e18, which keeps the cast defined.
  if (!(value >= 0 && value < 4.0e18)) return -1;
  return static_cast<std::int64_t>(value);
}

// The centre a double tap may move the map to.
constexpr double kCentreMinX = -20037028, kCentreMaxX = 20037320;
constexpr double kCentreMinY = -15955043, kCentreMaxY = 19454486;

// A level of 25 becomes 22 and a level of 1 becomes 3.
float clampZoom(float level) {
  return std::clamp(level, MapController::kLowestZoomLevel, MapController::kHighestZoomLevel);
}

}  // namespace

MapView::MapView(Rect frame) : korva::ui::View(frame) {}

// Set-up is a second step because it calls shared_from_this, which works only once a shared
// pointer owns the view. A constructor could not do it.
std::shared_ptr<MapView> MapView::create(Rect frame) {
  std::shared_ptr<MapView> view(new MapView(frame));
  view->setUp();
  return view;
}

// The order matters: the controller comes before the first size is sent, the surface before the GL
// context is attached to it, and the control's GL set-up last. An engine message that arrives
// before the controller exists is dropped by onEngineMessage.
void MapView::setUp() {
  maxZoomLevel_ = 22;
  minZoomLevel_ = 3;
  retinaScreenScale_ = static_cast<std::int64_t>(QRSDKDeviceInfo::retinaScreenScale());
  overLayList_.clear();
  isMapLoadFinish_ = false;

  // The handler runs in the synchronous post, while the record lives.
  engineMessageToken_ = sdkCenter().addObserver(
      this, kQRVBasemapEngineMessage, nullptr, [this](const korva::Notification& notification) {
        if (notification.object != nullptr)
          onEngineMessage(*static_cast<const _MsgParam_t*>(notification.object));
      });

  controller_ = std::make_unique<MapController>();
  const auto self = std::static_pointer_cast<MapView>(shared_from_this());
  // The controller holds the view weakly, so the two do not keep each other alive.
  controller_->mapView = self;
  controller_->initMapControl(self);

  // Subviews are placed in this view's own coordinates, so the origin is dropped: a frame at (10,
  // 20) of 300 by 400 gives an inner frame at (0, 0) of 300 by 400.
  const Rect own = frame();
  const Rect inner(0, 0, own.width(), own.height());
  eaglmapview_ = std::make_shared<KorvaMapEAGLView>(inner);
  screenHeight_ = static_cast<int>(own.height());
  screenWidth_ = static_cast<int>(own.width());
  // Must follow the creation of the surface, since the context is handed only to a surface that
  // exists.
  initOpengl();
  addSubview(eaglmapview_);
  sendSubviewToBack(eaglmapview_.get());

  viewContener_ = std::make_shared<korva::ui::View>(inner);
  // No background, so the GL surface below stays visible; the touch view above is cleared for the
  // same reason.
  viewContener_->setBackgroundColor(std::nullopt);
  viewContener_->setClipsToBounds(true);
  addSubview(viewContener_);

  tapDectectView_ = TapDetectingView::create(inner);
  tapDectectView_->setClipsToBounds(true);
  tapDectectView_->setBackgroundColor(std::nullopt);
  tapDectectView_->setDelegate(self);
  tapDectectView_->setMapView(self);
  addSubview(tapDectectView_);
  bringSubviewToFront(tapDectectView_.get());

  // The size is in points. This comes last because its GL set-up relies on the context made in
  // initOpengl.
  controller_->initMapControlWithSize(own.size);
}

// The observer goes first because its handler holds a bare pointer to this view. The controller
// must outlast the GL clean-up, which reaches the engine through the controller's control.
MapView::~MapView() {
  sdkCenter().removeObserver(engineMessageToken_);
  forgetTileLayers();
  // The engine's GL objects go while the context they were made in is
  // current; the control itself may outlive this view's GL.
  if (controller_ != nullptr && controller_->getCMapControl() != nullptr && context_) {
    if (auto* gl = controller_->getCMapControl()->GetQGL(); gl != nullptr) {
      korva::ui::GLESContext::setCurrentContext(context_);
      gl->VGQLUnInit();
    }
  }
  eaglmapview_.reset();
  korva::ui::GLESContext::setCurrentContext(nullptr);
  viewContener_.reset();
  tapDectectView_.reset();
  controller_.reset();
  overLayList_.clear();
  context_.reset();
}

// ---- Life cycle and rendering --------------------------------------------------

void MapView::setFrame(const Rect& newFrame) {
  korva::ui::View::setFrame(newFrame);
  const Rect inner(0, 0, newFrame.width(), newFrame.height());
  if (eaglmapview_) eaglmapview_->setFrame(inner);
  if (viewContener_) viewContener_->setFrame(inner);
  if (tapDectectView_) tapDectectView_->setFrame(inner);
  screenHeight_ = static_cast<int>(newFrame.height());
  screenWidth_ = static_cast<int>(newFrame.width());
  // The construction sets the first frame before the controller exists.
  if (!controller_) return;
  // Fractions of a point are cut before scaling: a width of 375.5 at scale 2 is sent as 750
  // pixels, not 751. Once the surface gets its framebuffer, renderFrame sends the real pixel size
  // instead.
  sendWindow(static_cast<std::int64_t>(screenWidth_) * retinaScreenScale_,
             static_cast<std::int64_t>(screenHeight_) * retinaScreenScale_);
}

// Reads the whole status and changes only the window, so centre, level, rotation and tilt go back
// as they were.
void MapView::sendWindow(std::int64_t right, std::int64_t bottom) {
  QRMapStatus status = getMapStatus();
  status.window = QRRectMake(0, right, 0, bottom);
  setMapStatus(status);
}

// Only takes the view off the manager's list. The controller and the GL objects go in the
// destructor, when the last shared owner lets go.
void MapView::deleteMapView() {
  QRMapViewManager::sharedInstance().removeMapViewInManager(
      std::static_pointer_cast<MapView>(shared_from_this()));
}

void MapView::initOpengl() {
  // When no context can be made, context_ stays empty, and the destructor and groundCorner then
  // leave out their context switches.
  context_ = korva::ui::GLESContext::create();
  if (context_ && eaglmapview_) eaglmapview_->setContext(context_);
}

void MapView::startRender() {
  if (eaglmapview_) eaglmapview_->startRender();
}

void MapView::stopRender() {
  if (eaglmapview_) eaglmapview_->stopRender();
}

void MapView::drawFrame() {
  // Only the background stops frames: an inactive application still draws.
  if (korva::ui::Application::shared().applicationState() ==
      korva::ui::ApplicationState::Background)
    return;
  // A view outside a window, or without a surface, queues no frame.
  if (superview() == nullptr || window() == nullptr || !eaglmapview_) return;
  auto self = std::static_pointer_cast<MapView>(shared_from_this());
  // The captured pointer keeps the view alive until the queued frame has run, even if its other
  // owners let go meanwhile.
  korva::DispatchQueue::main()->async([self] { self->renderFrame(); });
}

void MapView::renderFrame() {
  if (!eaglmapview_) return;
  KorvaMapEAGLView& surface = *eaglmapview_;
  // Read before setFramebuffer, so that the step from no buffer to a real one can be noticed. Only
  // on that step is the window size sent again, this time from the buffer's own pixels.
  const bool wasEmpty = surface.framebufferWidth() == 0 || surface.framebufferHeight() == 0;
  surface.setFramebuffer();
  if (wasEmpty && surface.framebufferWidth() > 0 && surface.framebufferHeight() > 0 && controller_)
    sendWindow(surface.framebufferWidth(), surface.framebufferHeight());
  surface.setCurrentContext();
  // Our surface binds nothing of its own before the engine draws.
  if (surface.defaultFramebuffer() != 0)
    glBindFramebuffer(GL_FRAMEBUFFER, surface.defaultFramebuffer());
  // A false answer skips only the delegate's call; the overlays are still drawn and the buffer is
  // still presented.
  if (controller_ && controller_->draw()) {
    if (auto d = delegate()) d->onDrawFrame();
  }
  // The engine's drawing is over here, and the overlays draw after the context has been put back.
  surface.recoverCurrentContext();
  // An overlay's draw may add or remove overlays.
  const auto overlays = overLayList_;
  // An overlay removed during this loop stays alive in the copy and is still drawn if shown, while
  // one added during it waits for the next frame.
  for (const auto& overlay : overlays)
    if (overlay->isShow()) overlay->draw();
  surface.presentFramebuffer();
}

void MapView::setDrawFlag(bool flag) {
  // The controller draws only while this is 1 and replaces it with the control's answer after a
  // frame, so true asks for drawing but does not pin it on.
  if (controller_) controller_->drawFlag = flag ? 1 : 0;
}

// ---- The manager's view interface ------------------------------------------------

IVMapbaseInterface* MapView::controllerMapControl() {
  // Null before the controller is made and also when the manager had no control for this view, so
  // callers have to test it.
  return controller_ ? controller_->getCMapControl() : nullptr;
}
int MapView::controllerDrawFlag() {
  return controller_ ? static_cast<int>(controller_->drawFlag) : 0;
}
void MapView::controllerOnPause() {
  if (controller_) controller_->OnPause();
}
void MapView::controllerOnResume() {
  if (controller_) controller_->OnResume();
}
void MapView::controllerOnBackground() {
  if (controller_) controller_->OnBackground();
}
void MapView::controllerOnForeground() {
  if (controller_) controller_->OnForeground();
}

// ---- Map status ---------------------------------------------------------------

void MapView::setMapStatus(const QRMapStatus& status) {
  if (controller_) controller_->setMapStatus(status);
}
void MapView::setMapStatus(const QRMapStatus& status, bool animated) {
  if (controller_) controller_->setMapStatus(status, animated);
}
void MapView::setMapStatus(const QRMapStatus& status, bool animated, int milliseconds) {
  if (controller_) controller_->setMapStatus(status, animated, milliseconds);
}
QRMapStatus MapView::getMapStatus() {
  // Without a controller this is a default status with level 0 and an empty window, not the last
  // one known.
  return controller_ ? controller_->getMapStatus() : QRMapStatus{};
}
QRRect MapView::getMapBound() { return GetQRRect(getMapStatus().quadrangle); }
// The factor is 1 at level 18 and doubles with each level further out: 2 at level 17, 4 at level
// 16, and 0.25 at level 20.
double MapView::getZoomUnits() { return std::pow(2.0, 18.0 - getMapStatus().level); }
// An exact comparison: with a limit of 22, a level of 21.99 in the middle of a zoom is not yet the
// maximum.
bool MapView::isCurrentMapMaxLevel() { return getMapStatus().level == maxZoomLevel_; }
bool MapView::isCurrentMapMinLevel() { return getMapStatus().level == minZoomLevel_; }
bool MapView::animationIsRunning() { return controller_ && controller_->IsRunning(); }

// Without a control the answer is false, so a caller waiting for a settled picture does not take a
// missing map for a finished one.
bool MapView::isDrawingSettled() {
  IVMapbaseInterface* control = controllerMapControl();
  return control != nullptr && !animationIsRunning() && control->IsDrawingSettled() != 0;
}

// The delegate hears of the start before the change is asked for. If the change sets off no
// animation, the end is reported right away.
bool MapView::setMapTo2D() {
  if (auto d = delegateFor(MapViewDelegateMethod::animationStatus)) d->animationStatus(true, true);
  const bool flattened = controller_ && controller_->setMapTo2D();
  endUnlessAnimating();
  return flattened;
}

// Ends what a caller announced when nothing is moving. While an animation runs this stays silent,
// because the engine's message with wParam 100 makes the same call at the real end.
void MapView::endUnlessAnimating() {
  if (animationIsRunning()) return;
  if (auto d = delegateFor(MapViewDelegateMethod::animationStatus)) d->animationStatus(false, true);
}

bool MapView::limitMapRegion(const QRRect& region) {
  return controller_ && controller_->limitMapRegion(region);
}
bool MapView::zoomIn() { return controller_ && controller_->zoomIn(); }
bool MapView::zoomOut() { return controller_ && controller_->zoomOut(); }
bool MapView::zoomToBound(const QRRect& bound, bool animated) {
  return controller_ && controller_->zoomToBound(bound, animated);
}
double MapView::getZoomLevelToBound(const QRRect& bound) {
  // The 0 given without a controller lies below the lowest level, 3, so it can be told from a
  // usable level.
  return controller_ ? controller_->getZoomLevelToBound(bound) : 0;
}

void MapView::setMinZoomLevel(float level) {
  const float clamped = clampZoom(level);
  minZoomLevel_ = static_cast<int>(clamped);
  if (controller_) controller_->setMinZoomLevel(clamped);
}
void MapView::setMaxZoomLevel(float level) {
  const float clamped = clampZoom(level);
  // The copy kept here is a whole number and also caps the double tap, while the controller gets
  // the fraction: 18.5 is stored as 18 and passed on as 18.5.
  maxZoomLevel_ = static_cast<int>(clamped);
  if (controller_) controller_->setMaxZoomLevel(clamped);
}

// ---- Layer switches ---------------------------------------------------------------

void MapView::showBaseIndoorMap(bool show) {
  if (controller_) controller_->showBaseIndoorMap(show);
}
void MapView::showBaseIndoorMapPoi(bool show) {
  if (controller_) controller_->showBaseIndoorMapPoi(show);
}
bool MapView::switchBaseIndoorMapFloor(const std::optional<std::string>& floor,
                                       const std::optional<std::string>& buildingId) {
  return controller_ && controller_->switchBaseIndoorMapFloor(floor, buildingId);
}
std::shared_ptr<QRVBaseIndoorMapInfo> MapView::getFocusedBaseIndoorMapInfo() {
  return controller_ ? controller_->getFocusedBaseIndoorMapInfo() : nullptr;
}
// As with the other one-line switches here, a missing controller gives false; otherwise the answer
// is the controller's own.
bool MapView::enableBuildings(bool show) { return controller_ && controller_->showBuildings(show); }
bool MapView::showMapPoi(bool show) { return controller_ && controller_->showMapPoi(show); }
bool MapView::isSurpoortHeatMap() { return controller_ && controller_->isSurpportHeatMap(); }
bool MapView::showMapLayer(bool show) { return controller_ && controller_->showMapLayer(show); }
bool MapView::showTraffic(bool show) { return controller_ && controller_->showTraffic(show); }
bool MapView::showHotMap(bool show) { return controller_ && controller_->showHotMap(show); }
bool MapView::showPreTraffic(bool show, int week, int hour) {
  return controller_ && controller_->showPreTraffic(show, week, hour);
}
bool MapView::showSatellite(bool show) { return controller_ && controller_->showSatellite(show); }

// ---- Conversions --------------------------------------------------------------------

// The control is the controller's own: it is what the manager answers for a
// listed view, and asking the manager for a view it no longer lists would
// make a control that nobody releases.
QRPoint MapView::scrPtToGeoPoint(Point point) {
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr) return QRPointMake(kNoPoint, kNoPoint);
  // Points become whole pixels by truncation: x 100.7 at scale 2 is 201.4 and is asked for as 201.
  const _korva_vi::CVPoint pixel(
      static_cast<int>(point.x * static_cast<double>(retinaScreenScale_)),
      static_cast<int>(point.y * static_cast<double>(retinaScreenScale_)));
  _korva_vi::_VDPoint map{0, 0};
  control->ScrPtToGeoPoint(pixel, map);
  return QRPointMake(map.x, map.y);
}

// The way back from scrPtToGeoPoint, but fractions are kept: pixel 201 at scale 2 is point 100.5.
// Both coordinates are kNoPoint when there is no control or the engine answers 0, so callers
// should test for that before using the result.
Point MapView::geoPointToScrpt(const QRPoint& point) {
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr) return {kNoPoint, kNoPoint};
  _korva_vi::_VDPoint screen{0, 0};
  if (control->GeoPointToScrpt(_korva_vi::_VDPoint{point.x, point.y}, screen) == 0)
    return {kNoPoint, kNoPoint};
  const double scale = static_cast<double>(retinaScreenScale_);
  return {screen.x / scale, screen.y / scale};
}

// Goes straight to the control in pixels, past the controller's gesture engine and its packed
// points.
void MapView::mouseEvent(Point point, int type) {
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr) return;
  const double scale = static_cast<double>(retinaScreenScale_);
  control->MouseEvent(type, static_cast<int>(point.x * scale), static_cast<int>(point.y * scale));
}

// ---- Internal overlays -----------------------------------------------------------------

bool MapView::addOverLay(const std::shared_ptr<BaseOverlay>& overlay) {
  // Duplicates are kept: an overlay added twice is drawn twice in a frame, and a single
  // removeOverLay takes out both entries.
  overLayList_.push_back(overlay);
  return true;
}

bool MapView::removeOverLay(const std::shared_ptr<BaseOverlay>& overlay) {
  const auto at = std::find(overLayList_.begin(), overLayList_.end(), overlay);
  if (at == overLayList_.end()) return false;
  overLayList_.erase(std::remove(overLayList_.begin(), overLayList_.end(), overlay),
                     overLayList_.end());
  return true;
}

// The class is a test run on each overlay in list order, and an empty test answers false. True
// means that the first match knew the selector and was called.
bool MapView::postOverlayMessage(const OverlayClass& cls, std::string_view selector,
                                 const std::any& object) {
  if (!cls) return false;
  for (const auto& overlay : overLayList_) {
    if (!overlay || !cls(*overlay)) continue;
    // Only the first overlay of the class is asked.
    if (!overlay->respondsTo(selector)) return false;
    // The message may change the overlay list and so invalidate the loop's reference. This copy
    // keeps the overlay alive through the call, and returning straight after it means the loop
    // never continues over a changed list.
    const auto hold = overlay;
    hold->perform(selector, object);
    return true;
  }
  return false;
}

// Unlike postOverlayMessage this addresses the overlay's delegate, not the overlay. The search
// also ends at the first match, so a match without a suitable delegate gives false even if a later
// overlay has one.
bool MapView::sendOverlayMessage(const OverlayClass& cls, std::string_view selector,
                                 const std::any& object) {
  if (!cls) return false;
  for (const auto& overlay : overLayList_) {
    if (!overlay || !cls(*overlay)) continue;
    const auto delegate = overlay->delegate();
    if (!delegate || !delegate->respondsTo(selector)) return false;
    delegate->perform(selector, object);
    return true;
  }
  return false;
}

// ---- Clicks --------------------------------------------------------------------------

void MapView::handleClickEvent(Point /*point*/) {
  if (!controller_) return;
  // Reads what the last hitting tap left in the gesture engine, so it belongs right after a tap
  // message that answered 1. The point itself is not needed.
  const std::shared_ptr<MapEventObj> event = controller_->handleClickEvent();
  if (!event) return;
  auto self = std::static_pointer_cast<MapView>(shared_from_this());
  // Incidents come before street scapes, and those before plain map objects. The first two end the
  // handling even when the delegate does not implement their call.
  if (event->itsEvent) {
    if (auto d = delegateFor(MapViewDelegateMethod::onClickMapMark))
      d->onClickMapMark(*self, event->itsEvent->geo);
    return;
  }
  if (event->streetScapeEvent) {
    if (auto d = delegateFor(MapViewDelegateMethod::onClickStreetScape))
      d->onClickStreetScape(event->streetScapeEvent);
    return;
  }
  // Only the first object is reported, and only for this node kind; objects of another kind end
  // here without a call.
  if (!event->dataset.empty() && event->nodeKind == kNodeKindPoi) {
    if (auto d = delegateFor(MapViewDelegateMethod::onClickMapMark)) {
      d->onClickMapMark(*self, event->dataset.front());
      return;
    }
    // Reached only when the delegate does not take map marks; the first overlay of this class gets
    // the object instead.
    postOverlayMessage(overlayClassNamed("PaopaoOverlay"),
                       "setBackMarkData:", event->dataset.front());
  }
}

void MapView::handleClickBlankEvent(Point point) {
  if (auto d = delegateFor(MapViewDelegateMethod::onClickMapBlank))
    d->onClickMapBlank(*this, point);
}

// ---- Ground layer ----------------------------------------------------------------------

bool MapView::addGroundlayer() {
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr) return false;
  // This handle goes into each ground bundle, so the layer has to be added before images are sent.
  // A handle of 0 means that adding failed.
  m_groundlayerID =
      control->AddLayer(nullptr, static_cast<_korva_framework::EEXTENSIONUPDATATYPE>(0), 0,
                        _korva_vi::CVString("ground"));
  return m_groundlayerID != 0;
}

bool MapView::removeGroundlayer() {
  IVMapbaseInterface* control = controllerMapControl();
  if (m_groundlayerID == 0 || control == nullptr) return false;
  control->ShowLayers(m_groundlayerID, 0);
  return control->RemoveLayer(m_groundlayerID) == 1;
}

bool MapView::addGroundData(const std::shared_ptr<GroundData>& data, bool /*isAdd*/) {
  // True tells only that data was given. An image that is missing or of a refused size is dropped
  // in sendGroundData without changing the answer.
  if (!data) return false;
  sendGroundData(*data, true);
  return true;
}

bool MapView::updateGroundData(const std::shared_ptr<GroundData>& data) {
  if (data) sendGroundData(*data, false);
  return true;
}

bool MapView::removeGroundData(int imageId) {
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr) return true;
  _korva_vi::CVBundle bundle;
  bundle.SetHandle(_korva_vi::CVString("groundaddr"), reinterpret_cast<void*>(m_groundlayerID));
  // The same id under which sendGroundData handed the image over.
  bundle.SetInt(_korva_vi::CVString("id"), imageId);
  control->RemoveGroundData(bundle);
  control->UpdataLayers(m_groundlayerID);
  return true;
}

// Paints the image into a pixel buffer, describes it in a bundle and hands both to the engine, as
// a new image or as an update. Placement is given in one of two ways: an anchor point, for which
// groundCorner works out the corner, or two opposite map corners.
void MapView::sendGroundData(GroundData& data, bool add) {
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr || !data.img) return;
  // Doubled from scale 2 on, also at scale 3: the sizes the engine is
  // handed and the placement below are measured in these pixels.
  const double factor = retinaScreenScale_ >= 2 ? 2 : 1;
  const korva::ui::Size points = data.img->size();
  const std::int64_t w = truncatedSide(points.width * factor);
  const std::int64_t h = truncatedSide(points.height * factor);
  // Zero sides and the -1 for impossible sizes end here. At factor 2 an image 2100 points wide
  // makes 4200 pixels and is refused as well. The limit also keeps the byte count below at
  // 67,108,864 or less, which fits an unsigned.
  if (w <= 0 || h <= 0 || w > kMaxGroundSide || h > kMaxGroundSide) return;

  const auto bytes = static_cast<unsigned>(w * h * 4);
  // Taken from the engine's allocator because the engine becomes the owner. Until the bundle is
  // handed over this method holds the only pointer, so an early return added in between would have
  // to free it.
  auto* pixels = static_cast<std::uint8_t*>(_korva_vi::CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (pixels == nullptr) return;
  // Parts the image leaves transparent must start from zero, since drawing blends over what is
  // there. If no bitmap context can be made, the engine gets an empty picture and not stray
  // memory.
  std::fill(pixels, pixels + bytes, std::uint8_t{0});
  {
    // The pixels are final once the context goes.
    auto bitmap = korva::ui::GraphicsContext::createForPixels(pixels, static_cast<int>(w),
                                                              static_cast<int>(h));
    if (bitmap)
      bitmap->drawImage(*data.img, Rect(0, 0, static_cast<double>(w), static_cast<double>(h)));
  }

  using _korva_vi::CVString;
  _korva_vi::CVBundle bundle;
  bundle.SetHandle(CVString("groundaddr"), reinterpret_cast<void*>(m_groundlayerID));
  bundle.SetInt(CVString("w"), static_cast<int>(w));
  bundle.SetInt(CVString("h"), static_cast<int>(h));
  // The engine owns the pixels from here on, whatever it answers.
  bundle.SetHandle(CVString("imgdata"), pixels);
  bundle.SetInt(CVString("imgindex"), data.ID);
  bundle.SetFloat(CVString("alpha"), data.alpha);
  bundle.SetInt(CVString("level"), static_cast<int>(data.level));
  bundle.SetInt(CVString("id"), data.ID);
  if (data.isCenter) {
    const QRPoint corner = groundCorner(data, w, h);
    bundle.SetDouble(CVString("x"), corner.x);
    bundle.SetDouble(CVString("y"), corner.y);
    // Only adding records the corner in the caller's data, cut to whole units; an update leaves
    // the recorded values alone.
    if (add) {
      data.left = static_cast<std::int32_t>(corner.x);
      data.bottom = static_cast<std::int32_t>(corner.y);
    }
  } else {
    bundle.SetDouble(CVString("x"), data.leftbottomX);
    bundle.SetDouble(CVString("y"), data.leftbottomY);
    // Sent as lengths without sign: corners at x 1000 and 1600 give 600, whichever of them is the
    // right one.
    bundle.SetDouble(CVString("distancex"), std::fabs(data.rightTopX - data.leftbottomX));
    bundle.SetDouble(CVString("distancey"), std::fabs(data.rightTopY - data.leftbottomY));
  }
  bundle.SetBool(CVString("center"), data.isCenter ? 1 : 0);

  if (add)
    control->AddGroundData(bundle);
  else
    control->UpdateGroundData(bundle);
  control->ShowLayers(m_groundlayerID, 1);
  control->UpdataLayers(m_groundlayerID);
}

// Finds the map point of the image's lower left corner. It puts the anchor on screen, steps left
// and down by the image's scaled size, and converts the result back to the map. The caller must
// have checked the control, which is used here without a test.
QRPoint MapView::groundCorner(const GroundData& data, std::int64_t width, std::int64_t height) {
  IVMapbaseInterface* control = controllerMapControl();
  _korva_framework::CMapStatus status = control->GetMapStatus();
  _korva_vi::vi_map::CVQGL* gl = control->GetQGL();
  // The projection is set in this view's context: its viewport is GL state.
  const std::shared_ptr<korva::ui::GLESContext> previous = korva::ui::GLESContext::currentContext();
  if (context_) korva::ui::GLESContext::setCurrentContext(context_);
  const float dpi = _korva_vi::vi_map::CVQGL::GetDpiScale();
  _korva_vi::_VPointF2 offset{status.offsetX / dpi, status.offsetY / dpi};
  // The scale is 1 at level 18 and halves with each level further out, so level 17 gives 0.5.
  const auto zoom = static_cast<float>(1.0 / std::exp2(18.0 - static_cast<double>(status.level)));
  const auto project = [&](float overlook, float rotation) {
    if (gl != nullptr)
      gl->SaveMatrix(offset, status.window.Width(), status.window.Height(), overlook, rotation,
                     zoom, status.streetProjection, status.farPlaneFixed);
  };
  // Flat and north-up while the corner is measured, then as drawn.
  project(0, 0);
  const Point at = geoPointToScrpt(QRPointMake(data.ptx, data.pty));
  // An image keeps its size at its own level and doubles with each level closer: data level 15 on
  // a map at level 17 gives a factor of 4.
  const double f = std::exp2(static_cast<double>(status.level) - static_cast<double>(data.level));
  // Halving turns doubled pixels into points. With factor 1 and a width of 200 this is 100, and an
  // anchor.x of 0.5 moves the corner 50 points left. A size beyond range counts as 0, leaving the
  // corner on the anchor.
  const std::int64_t hw =
      std::max<std::int64_t>(truncatedSide(static_cast<double>(width) * f), 0) / 2;
  const std::int64_t hh =
      std::max<std::int64_t>(truncatedSide(static_cast<double>(height) * f), 0) / 2;
  const Point corner{at.x - static_cast<double>(hw) * data.anchor.x,
                     at.y + (1 - data.anchor.y) * static_cast<double>(hh)};
  const QRPoint map = scrPtToGeoPoint(corner);
  // Puts the real tilt and rotation back; otherwise later conversions would still work with the
  // flat projection. The context that was current before follows, so the caller's GL state is not
  // left on this view.
  project(status.overlook, status.rotation);
  if (context_) korva::ui::GLESContext::setCurrentContext(previous);
  return map;
}

// ---- The touch view's reports -------------------------------------------------------

// Clamped, so a finger lifted outside the view (negative or far) never fills
// the other half.
int MapView::packTouchPoint(Point point) {
  const auto clamp16 = [](double v) -> std::uint32_t {
    // Negated so that NaN becomes 0 too, along with negative values.
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return static_cast<std::uint32_t>(v);
  };
  // The point (100.6, 200.2) gives 200 << 16 | 100, which is 13107300. The shift is done unsigned
  // because a y of 32768 or more reaches the top bit.
  return static_cast<int>((clamp16(point.y) << 16) | clamp16(point.x));
}

bool MapView::respondsTo(TapDetectingViewDelegateMethod method) const {
  // The touch view is told that everything except the normal press is handled, so handling that
  // one means changing this line too.
  return method != TapDetectingViewDelegateMethod::gotNormalPress;
}

void MapView::tapDetectingViewBeginTouchPoint(TapDetectingView&, Point point) {
  if (auto d = delegateFor(MapViewDelegateMethod::onTouchMapBegan)) d->onTouchMapBegan();
  if (controller_) controller_->handleMessage(kQRGestureDown, 0, packTouchPoint(point));
}

void MapView::tapDetectingViewMoveTouchPoint(TapDetectingView&, Point point) {
  if (auto d = delegateFor(MapViewDelegateMethod::onTouchMapMoved)) d->onTouchMapMoved();
  if (controller_) controller_->handleMessage(kQRGestureMove, 0, packTouchPoint(point));
}

void MapView::tapDetectingViewEndTouchPoint(TapDetectingView&, Point point) {
  // The 0 marks a lift that is no tap, so no hit test is wanted. The gesture engine is served
  // first, and the delegate then finds the map as the finished gesture left it.
  if (controller_) controller_->handleMessage(kQRGestureUp, 0, packTouchPoint(point));
  if (auto d = delegateFor(MapViewDelegateMethod::onTouchMapEnd)) d->onTouchMapEnd();
}

void MapView::tapDetectingViewFlying(TapDetectingView&, Point point, int speed) {
  // Announced before the message, because the fling may start moving the map at once; a fling that
  // starts nothing is closed by the last line.
  if (auto d = delegateFor(MapViewDelegateMethod::animationStatus)) d->animationStatus(true, true);
  if (controller_) controller_->handleMessage(kQRGestureFling, speed, packTouchPoint(point));
  endUnlessAnimating();
}

void MapView::tapDetectingViewGotSingleTapAtPoint(TapDetectingView&, Point point) {
  // A delegate call may release the view's last outside holder.
  const auto self = std::static_pointer_cast<MapView>(shared_from_this());
  bool taken = false;
  if (auto d = delegateFor(MapViewDelegateMethod::onRespondClickMapOverlayView))
    taken = d->onRespondClickMapOverlayView(point);
  // A delegate that takes the tap for its own overlay view stops the hit test. Otherwise only an
  // answer of 1 counts as a hit; 0 and the -1 of a missing controller both count as a tap on blank
  // map. onSingleTapAtPoint follows in each case.
  if (!taken) {
    const int hit =
        controller_ ? controller_->handleMessage(kQRGestureUp, 1, packTouchPoint(point)) : -1;
    if (hit == 1)
      handleClickEvent(point);
    else
      handleClickBlankEvent(point);
  }
  if (auto d = delegateFor(MapViewDelegateMethod::onSingleTapAtPoint))
    d->onSingleTapAtPoint(*this, point);
}

void MapView::tapDetectingViewGotDoubleTapAtPoint(TapDetectingView&, Point point) {
  const auto self = std::static_pointer_cast<MapView>(shared_from_this());
  if (auto d = delegate(); d && d->isProcessDoubleClickSelf()) {
    if (d->respondsTo(MapViewDelegateMethod::onProcessDoubleClickSelf))
      d->onProcessDoubleClickSelf(point);
  }
  QRMapStatus status = getMapStatus();
  const Point tapped{std::trunc(point.x), std::trunc(point.y)};
  const QRPoint g = scrPtToGeoPoint(tapped);
  const QRPoint c = scrPtToGeoPoint(
      {static_cast<double>(screenWidth_ / 2), static_cast<double>(screenHeight_ / 2)});
  // Shifts the centre by the distance from the view's middle to the tapped point, and does not set
  // it to the tapped point, so an offset between centre and middle survives. With centre 1000,
  // middle 990 and tap 1190 the new centre is 1200.
  status.center.x = std::clamp(status.center.x - (c.x - g.x), kCentreMinX, kCentreMaxX);
  status.center.y = std::clamp(status.center.y - (c.y - g.y), kCentreMinY, kCentreMaxY);
  // One level closer, up to the limit: 21.5 with a maximum of 22 becomes 22.
  status.level = std::min(status.level + 1, static_cast<double>(maxZoomLevel_));
  if (auto d = delegateFor(MapViewDelegateMethod::onDoubleTapAtPoint))
    d->onDoubleTapAtPoint(*this, point);
  setMapStatus(status, true);
  endUnlessAnimating();
}

void MapView::tapDetectingViewGotTwoFingerTapAtPoint(TapDetectingView&, Point point) {
  const auto self = std::static_pointer_cast<MapView>(shared_from_this());
  if (auto d = delegateFor(MapViewDelegateMethod::onTwoFingerTapAtPoint))
    d->onTwoFingerTapAtPoint(*this, point);
  if (controller_) controller_->zoomOut();
  endUnlessAnimating();
}

void MapView::tapDetectingViewGotLongPress(TapDetectingView&, Point point) {
  if (auto d = delegateFor(MapViewDelegateMethod::onLongTouchMapPress))
    d->onLongTouchMapPress(point);
}

void MapView::tapDetectingViewForceTouch(TapDetectingView&, const korva::ui::Touch& touch) {
  if (auto d = delegateFor(MapViewDelegateMethod::onForceTouch)) d->onForceTouch(*this, touch);
}

// The start and the moves of a two-finger touch only inform the delegate. What they do to the map
// arrives separately as overlook, rotation and scale steps.
void MapView::tapDetectingViewDoubleBeginTouchPoint(TapDetectingView&, Point) {
  if (auto d = delegateFor(MapViewDelegateMethod::onDoubleTouchBegan)) d->onDoubleTouchBegan();
}

void MapView::tapDetectingViewDoubleMoveTouchPoint(TapDetectingView&, Point) {
  if (auto d = delegateFor(MapViewDelegateMethod::onDoubleTouchMoved)) d->onDoubleTouchMoved();
}

void MapView::tapDetectingViewDoubleEndTouchPoint(TapDetectingView&, Point point) {
  // The gesture engine still needs the release, sent as a lift that is no tap.
  if (controller_) controller_->handleMessage(kQRGestureUp, 0, packTouchPoint(point));
  if (auto d = delegateFor(MapViewDelegateMethod::onDoubleTouchEnd)) d->onDoubleTouchEnd();
}

void MapView::tapDetectingViewOverlook(TapDetectingView&, int step) {
  if (controller_) controller_->handleMessage(kQRGestureOverlook, 0, step);
}

void MapView::tapDetectingViewRoate(TapDetectingView&, int step) {
  // Rotation and pinch share one code, and the first parameter tells them apart: 1 here, 3 in
  // tapDetectingViewScale. The second carries the step itself, not a packed point.
  if (controller_) controller_->handleMessage(kQRGestureTwoFinger, 1, step);
}

void MapView::tapDetectingViewScale(TapDetectingView&, int step) {
  if (controller_) controller_->handleMessage(kQRGestureTwoFinger, 3, step);
}

// ---- Engine messages ------------------------------------------------------------------

void MapView::onEngineMessage(const _MsgParam_t& message) {
  // Each map view listens to the same notification, so messages from another view's control are
  // turned away here.
  if (!controller_ || !controller_->CheckControl(message.data)) return;
  // A delegate call may release the view's last outside holder.
  const auto self = std::static_pointer_cast<MapView>(shared_from_this());
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  switch (message.message) {
    case kMessageDraw:
      switch (message.wParam) {
        case kDrawStart:
          setDrawFlag(true);
          manager.drawStart();
          break;
        case kDrawStop:
        case kDrawIdle:
          setDrawFlag(false);
          manager.drawStop();
          // Both kinds stop the drawing, but only running out of new data counts as a finished
          // rendering; a plain stop stays silent.
          if (message.wParam == kDrawIdle) {
            if (auto d = delegateFor(MapViewDelegateMethod::onMapFinishRendering))
              d->onMapFinishRendering(*this);
          }
          break;
        case kDrawAnimationEnded:
          if (auto d = delegateFor(MapViewDelegateMethod::animationStatus))
            d->animationStatus(false, true);
          break;
        default: break;
      }
      break;
    case kMessageStatusChanged:
      if (auto d = delegateFor(MapViewDelegateMethod::delegateOnMapStatusDidChanged))
        d->delegateOnMapStatusDidChanged(*this);
      break;
    case kMessageIndoorMode:
      if (auto d = delegateFor(MapViewDelegateMethod::onBaseIndoorMapMode))
        d->onBaseIndoorMapMode(*this, message.wParam == 1, getFocusedBaseIndoorMapInfo());
      break;
    case kMessageHeatMapClean:
      if (auto d = delegateFor(MapViewDelegateMethod::onHeatMapNeedClean))
        d->onHeatMapNeedClean(*this);
      break;
    default: break;
  }
  // Only draw messages go on to the load check, and only until it has succeeded once.
  if (message.message != kMessageDraw || isMapLoadFinish_) return;
  // The map has loaded once the engine can place the screen's corner.
  IVMapbaseInterface* control = controllerMapControl();
  if (control == nullptr || !controller_) return;
  _korva_vi::_VDPoint corner{0, 0};
  // An answer of 0 leaves the flag unset, so the next draw message tries again.
  if (control->ScrPtToGeoPoint(_korva_vi::CVPoint(0, 0), corner) == 0) return;
  // Set before the delegate is called, because a draw message posted from within that call would
  // otherwise report the load a second time.
  isMapLoadFinish_ = true;
  if (auto d = delegateFor(MapViewDelegateMethod::onMapLoadFinish)) d->onMapLoadFinish(*this);
}

// Null when there is no delegate or it does not implement the method, so one test at the call
// covers both. The returned pointer also keeps the delegate alive while it is being called.
std::shared_ptr<MapViewDelegate> MapView::delegateFor(MapViewDelegateMethod method) const {
  auto d = delegate();
  return d && d->respondsTo(method) ? d : nullptr;
}
