/*
 * Draws a compass that turns against the map and fades away once the map is flat and unrotated.
 * The overlay's per-frame hook drives the view, which reads the map's status and sets the needle's
 * transform, opacity and touch handling from it. A touch goes the other way, through the overlay
 * to its delegate, with a reset of the map as the default. The overlay creates the view and takes
 * it off the screen when destroyed.
 */
#include "mapsdk/view/CompassOverlay.h"

#include <cmath>
#include <numbers>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/TapDetectingView.h"

using korva::ui::ImageView;
using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Transform3D;

namespace {

constexpr const char* kNeedleImage = "icon_compass";
constexpr const char* kBackgroundImage = "icon_compass_background";

// Degrees to radians as the compass turns its layer: computed in double
// precision, applied in single.
double layerRadians(float degrees) {
  return static_cast<float>(static_cast<double>(degrees) * std::numbers::pi / 180.0);
}

}  // namespace

// ---- CompassView --------------------------------------------------------------------

CompassView::CompassView() : korva::ui::View(Rect(kOrigin, kOrigin, kSide, kSide)) {}

std::shared_ptr<CompassView> CompassView::create(
    const std::shared_ptr<TapDetectingView>& tapView, const std::shared_ptr<MapView>& mapView,
    const std::shared_ptr<CompassOverlay>& compassLay) {
  // Construction and init are separate because init calls shared_from_this, which throws unless a
  // shared_ptr already owns the view.
  std::shared_ptr<CompassView> view(new CompassView());
  view->tapDetectingView_ = tapView;
  view->matchInternalMap_ = mapView;
  view->compassLay_ = compassLay;
  view->init();
  return view;
}

void CompassView::init() {
  setBackgroundColor(std::nullopt);
  const Point middle{bounds().size.width / 2, bounds().size.height / 2};
  auto centred = [middle](const std::optional<std::string>& name) {
    // Sized to the image first, so that the centring applies to the final size.
    auto image = std::make_shared<ImageView>(BundleUtil::getImageSource(name));
    image->sizeToFit();
    image->setCenter(middle);
    return image;
  };
  needle_ = centred(std::string(kNeedleImage));
  background_ = centred(std::string(kBackgroundImage));
  addSubview(background_);
  // Both parts start transparent and touches are off below, so nothing shows or takes a tap until
  // update finds the map turned or tilted.
  background_->setAlpha(0);
  addSubview(needle_);
  needle_->setAlpha(0);
  bringSubviewToFront(needle_.get());
  if (tapDetectingView_) tapDetectingView_->addSubview(shared_from_this());
  setUserInteractionEnabled(false);
}

void CompassView::update() {
  const auto mapView = matchInternalMap();
  if (!mapView) return;
  const QRMapStatus status = mapView->getMapStatus();
  const auto rotation = static_cast<float>(status.rotation);
  const auto overlook = static_cast<float>(status.overlook);
  // Absolute values keep opposite angles from cancelling: a rotation of 30 with an overlook of -30
  // sums to 60, not 0.
  if (std::fabs(static_cast<double>(rotation)) + std::fabs(static_cast<double>(overlook)) <
      kFlatThreshold) {
    needle_->setLayerTransform(Transform3D::identity());
    hideCompassAnimation();
    return;
  }
  // A fade still running would keep drawing the compass fainter.
  for (const auto& part : {background_, needle_}) {
    part->layer().removeAnimation("opacity");
    part->setAlpha(1);
  }
  setUserInteractionEnabled(true);
  // The needle turns against the map: a rotation of 30 degrees becomes about -0.52 radians around
  // z, followed by the tilt around x. Rotations in space do not commute, so swapping the two calls
  // would change the picture.
  Transform3D turned = korva::ui::rotate(Transform3D::identity(), layerRadians(-rotation), 0, 0, 1);
  turned = korva::ui::rotate(turned, layerRadians(-overlook), 1, 0, 0);
  needle_->setLayerTransform(turned);
}

void CompassView::hideCompassAnimation() {
  // The fade sets the opacity to 0, so later flat frames stop here instead of starting a new
  // animation on every draw.
  if (!(needle_->alpha() > 0)) return;
  std::weak_ptr<korva::ui::View> weak = shared_from_this();
  korva::ui::View::animate(
      kFadeDuration,
      [this] {
        background_->setAlpha(0);
        needle_->setAlpha(0);
      },
      [weak](bool finished) {
        // The view may be gone by the time the fade ends, hence the weak reference.
        if (auto view = weak.lock())
          static_cast<CompassView&>(*view).hideCompassAnimationDidStop(finished);
      });
}

void CompassView::hideCompassAnimationDidStop(bool /*finished*/) {
  // A compass that showed again before the fade ended keeps taking taps.
  if (!(needle_->alpha() > 0)) setUserInteractionEnabled(false);
}

void CompassView::setCompassImage(const std::shared_ptr<korva::ui::Image>& image) {
  if (!image) return;
  // The replacement needle fills the background's area and keeps its proportions. The background
  // is hidden by flag, not by opacity, because update sets its opacity back to 1.
  needle_->setFrame(background_->frame());
  needle_->setContentMode(korva::ui::ContentMode::ScaleAspectFit);
  needle_->setImage(image);
  background_->setHidden(true);
}

void CompassView::touchesBegan(const korva::ui::TouchList& /*touches*/,
                               const korva::ui::Event& /*event*/) {
  // Reacts when the finger goes down, without waiting for it to lift.
  onClickCompass();
}

void CompassView::onClickCompass() {
  const auto overlay = compassLay();
  const auto delegate = overlay ? overlay->delegate() : nullptr;
  // The delegate is only asked here, not called: one that answers the selector keeps the map from
  // being reset. The notification is posted in either case.
  if (!delegate || !delegate->respondsTo("onClickCompass")) {
    if (const auto mapView = matchInternalMap()) mapView->setMapTo2D();
  }
  QRVNotificationCenter::sharedInstance().defaultCenter().post(QRVNotificationClickCompass,
                                                               nullptr);
}

// ---- CompassOverlay -----------------------------------------------------------------

std::shared_ptr<CompassOverlay> CompassOverlay::initWithMapView(
    const std::shared_ptr<MapView>& mapView) {
  // The overlay needs its shared reference first, because the view is given one back to it.
  std::shared_ptr<CompassOverlay> overlay(new CompassOverlay(mapView));
  overlay->compassView_ =
      CompassView::create(mapView ? mapView->tapDectectView() : nullptr, mapView, overlay);
  return overlay;
}

CompassOverlay::~CompassOverlay() {
  // The view is also a subview of the tap view, so it is taken out there as well as released.
  if (compassView_) compassView_->removeFromSuperview();
  compassView_.reset();
}

void CompassOverlay::setCompassPosition(Point position) {
  if (!compassView_) return;
  Rect frame = compassView_->frame();
  frame.origin = position;
  compassView_->setFrame(frame);
}

Point CompassOverlay::getCompassPosition() const {
  return compassView_ ? compassView_->frame().origin : Point{};
}

korva::ui::Size CompassOverlay::getCompassSize() const {
  return compassView_ ? compassView_->frame().size : korva::ui::Size{};
}

void CompassOverlay::setCompassImage(const std::shared_ptr<korva::ui::Image>& image) {
  if (compassView_) compassView_->setCompassImage(image);
}

void CompassOverlay::showCompassView(bool shown) {
  show(shown);
  // The flag only stops the per-frame updates; without hiding the view, the last drawn compass
  // would stay on screen.
  if (compassView_) compassView_->setHidden(!shown);
}

void CompassOverlay::draw() {
  if (compassView_) compassView_->update();
}
