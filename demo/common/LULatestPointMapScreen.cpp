/*
 * Shows one latest point on a map that is created on first request and kept for the screen's life.
 * An answer travels from the SDK through a weak forwarding delegate to the main queue, where the
 * subclass's own handler receives it. readLatestPoint turns the bytes into a location, and
 * updateMapViewWithLocation puts that location on the map through the shared helpers. The same
 * marker and circle objects are moved for each new point, and the map's delegate answers supply
 * the views that draw them.
 */
#include "demo/common/LULatestPointMapScreen.h"

#include "demo/common/LUMapScreen.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/ui/image.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

// Members are destroyed in reverse order, which would release the map after the marker and circle;
// the reset gives up this screen's hold on the map first.
LULatestPointMapScreen::~LULatestPointMapScreen() { mapView_.reset(); }

const std::shared_ptr<QRVMapView>& LULatestPointMapScreen::mapView() {
  // A flag rather than a null test, so a refused creation is remembered and not tried again on
  // each call; callers must therefore cope with null.
  if (!mapViewMade_) {
    mapViewMade_ = true;
    mapView_ = lu::makeScreenMapView(view()->bounds());
  }
  return mapView_;
}

const std::shared_ptr<QRVPointAnnotation>& LULatestPointMapScreen::locationPointAnnotation() {
  if (!locationPointAnnotation_) locationPointAnnotation_ = std::make_shared<QRVPointAnnotation>();
  return locationPointAnnotation_;
}

const std::shared_ptr<QRVCircle>& LULatestPointMapScreen::locationAccuracyCircle() {
  if (!locationAccuracyCircle_) locationAccuracyCircle_ = std::make_shared<QRVCircle>();
  return locationAccuracyCircle_;
}

void LULatestPointMapScreen::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
}

void LULatestPointMapScreen::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  if (mapView()) view()->addSubview(mapView());
}

void LULatestPointMapScreen::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The aliasing constructor yields a pointer to the delegate base that shares ownership with the
  // screen itself, so no second control block is created for the same object.
  if (mapView())
    lu::mapScreenWillAppear(*mapView(),
                            std::shared_ptr<QRVMapViewDelegate>(shared_from_this(), this));
}

void LULatestPointMapScreen::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (mapView()) lu::mapScreenWillDisappear(*mapView());
}

namespace {

class LatestPointAnswerOnMainThread final : public PNXTrackDelegate {
 public:
  explicit LatestPointAnswerOnMainThread(std::weak_ptr<korva::ui::ViewController> screen)
      : screen_(std::move(screen)) {}
  // Announces only the latest-point answer, the one method this class forwards.
  bool respondsTo(Method method) const override {
    return method == Method::onQueryTrackLatestPoint;
  }
  void onQueryTrackLatestPoint(korva::Data response) override {
    // The bytes are moved into the block, so they outlive this call. On the main thread the cast
    // goes sideways from ViewController to PNXTrackDelegate; a screen that is gone gives null and
    // the answer is dropped.
    korva::DispatchQueue::main()->async([screen = screen_, response = std::move(response)] {
      if (auto* delegate = dynamic_cast<PNXTrackDelegate*>(screen.lock().get()))
        delegate->onQueryTrackLatestPoint(response);
    });
  }

 private:
  std::weak_ptr<korva::ui::ViewController> screen_;
};

}  // namespace

std::shared_ptr<PNXTrackDelegate> LULatestPointMapScreen::latestPointAnswersOnMainThread() {
  return std::make_shared<LatestPointAnswerOnMainThread>(weak_from_this());
}

void LULatestPointMapScreen::updateMapViewWithLocation(const korva::Location& location) {
  // Answers come on the SDK's queue; the marker, the circle and the title
  // belong to the main thread, so the three map steps are queued from there.
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak, location] {
    auto self = std::dynamic_pointer_cast<LULatestPointMapScreen>(weak.lock());
    if (!self) return;
    // showMarkerWithCircle queues its own blocks, so the map changes in later main-queue turns
    // than this one; the title is read here, before them.
    lu::showMarkerWithCircle(self->mapView(), self->locationPointAnnotation(),
                             self->locationAccuracyCircle(), location.coordinate,
                             location.horizontalAccuracy, self->markerTitle());
  });
}

std::shared_ptr<QRVAnnotationView> LULatestPointMapScreen::mapViewViewForAnnotation(
    QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) {
  // Compared by identity, not by position, so another annotation at the same coordinate is not
  // taken for the marker.
  if (!annotation || annotation.get() != locationPointAnnotation().get()) return nullptr;
  return lu::imageAnnotationView(mapView, annotation, "latestPointAnnotationViewID",
                                 "icon_center_point");
}

std::shared_ptr<QRVOverlayView> LULatestPointMapScreen::mapViewViewForOverlay(
    QRVMapView& /*mapView*/, const std::shared_ptr<QRVOverlay>& overlay) {
  return lu::circleView(overlay, lu::kAccuracyCircleFill, lu::kHiddenCircleOutline);
}

std::shared_ptr<BarButtonItem> LULatestPointMapScreen::settingsButtonCalling(
    std::function<void()> tapped) {
  // `tapped` is called without a check and must not be empty; makeSettingsButton passes a closure
  // that holds the screen weakly.
  return std::make_shared<BarButtonItem>(
      Image::named("settings"), "settings",
      [tapped = std::move(tapped)](BarButtonItem&) { tapped(); });
}

LULatestPointMapScreen::LatestLocation LULatestPointMapScreen::readLatestPoint(
    const korva::Data& response) {
  const auto answer = lu::decodeLatestPoint(
      std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
  LatestLocation out;
  out.reading = answer.reading;
  switch (answer.reading) {
    case lu::LatestPointReading::NotJson:
      korva::log::info("demo", "Track LatestPoint查询格式转换出错");
      return out;
    // An answer without a point is logged like a failed one, but `reading` keeps the two apart for
    // the caller; `location` keeps its defaults in both cases.
    case lu::LatestPointReading::Failed:
    case lu::LatestPointReading::NoPoint:
      korva::log::info("demo", "实时位置查询返回错误");
      return out;
    case lu::LatestPointReading::Point: break;
  }
  out.location.coordinate = {answer.point.latitude, answer.point.longitude};
  out.location.altitude = 0;
  // The radius ends up as the size of the drawn circle: an answer with radius 25 gives accuracy
  // 25, which updateMapViewWithLocation passes on as the circle's radius.
  out.location.horizontalAccuracy = answer.point.radius;
  out.location.verticalAccuracy = 0;
  out.location.timestamp = answer.point.locTime;
  return out;
}
