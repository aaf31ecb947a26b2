#include "demo/entity/LUTrackLatestPointViewController.h"

#include <KorvaTraceSDK/PNXTrackAction.h>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "demo/common/LUMapScreen.h"
#include "demo/common/LUScreenAnswers.h"
#include "demo/entity/LUTrackLatestPointProcessOptionViewController.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

std::shared_ptr<LUTrackLatestPointViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUTrackLatestPointViewController>(weak.lock());
}

}  // namespace

LUTrackLatestPointViewController::~LUTrackLatestPointViewController() { mapView_.reset(); }

const std::shared_ptr<QRVMapView>& LUTrackLatestPointViewController::mapView() {
  if (!mapViewMade_) {
    mapViewMade_ = true;
    mapView_ = lu::makeScreenMapView(view()->bounds());
  }
  return mapView_;
}

const std::shared_ptr<BarButtonItem>& LUTrackLatestPointViewController::refreshButton() {
  if (!refreshButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    refreshButton_ =
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Refresh, [weak](BarButtonItem&) {
          if (auto self = lock(weak)) self->queryLatestPoint();
        });
  }
  return refreshButton_;
}

const std::shared_ptr<BarButtonItem>& LUTrackLatestPointViewController::processOptionSetupButton() {
  if (!processOptionSetupButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    processOptionSetupButton_ = std::make_shared<BarButtonItem>(Image::named("settings"),
                                                                "settings", [weak](BarButtonItem&) {
                                                                  if (auto self = lock(weak))
                                                                    self->showProcessOptions();
                                                                });
  }
  return processOptionSetupButton_;
}

const std::shared_ptr<QRVPointAnnotation>&
LUTrackLatestPointViewController::locationPointAnnotation() {
  if (!locationPointAnnotation_) locationPointAnnotation_ = std::make_shared<QRVPointAnnotation>();
  return locationPointAnnotation_;
}

const std::shared_ptr<QRVCircle>& LUTrackLatestPointViewController::locationAccuracyCircle() {
  if (!locationAccuracyCircle_) locationAccuracyCircle_ = std::make_shared<QRVCircle>();
  return locationAccuracyCircle_;
}

const std::shared_ptr<PNXQueryTrackProcessOption>&
LUTrackLatestPointViewController::processOption() {
  if (!processOption_) {
    processOption_ = std::make_shared<PNXQueryTrackProcessOption>();
    processOption_->denoise = true;
    processOption_->mapMatch = false;
    processOption_->radiusThreshold = 100;
    processOption_->transportMode = 2;
  }
  return processOption_;
}

void LUTrackLatestPointViewController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
}

void LUTrackLatestPointViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  if (mapView()) view()->addSubview(mapView());
  setTitle(entityName.value_or("") + " 实时位置");
  navigationItem().rightItems = {refreshButton(), processOptionSetupButton()};
  queryLatestPoint();
}

void LUTrackLatestPointViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (mapView())
    lu::mapScreenWillAppear(*mapView(),
                            std::shared_ptr<QRVMapViewDelegate>(shared_from_this(), this));
}

void LUTrackLatestPointViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (mapView()) lu::mapScreenWillDisappear(*mapView());
}

void LUTrackLatestPointViewController::queryLatestPoint() {
  if (!entityName || entityName->empty()) {
    korva::log::info("demo", "未指定entityName，无法查询实时位置");
    return;
  }
  auto self = std::dynamic_pointer_cast<LUTrackLatestPointViewController>(shared_from_this());
  korva::DispatchQueue::global()->async([self, name = *entityName, option = processOption()] {
    const PNXQueryTrackLatestPointRequest request(name, option, 3, LUConst::serviceID(), 0);
    PNXTrackAction::sharedInstance().queryTrackLatestPointWith(&request, self);
  });
}

void LUTrackLatestPointViewController::showProcessOptions() {
  auto options = std::make_shared<LUTrackLatestPointProcessOptionViewController>();
  std::weak_ptr<ViewController> weak = weak_from_this();
  options->completionHandler = [weak](std::shared_ptr<PNXQueryTrackProcessOption> option) {
    auto self = lock(weak);
    if (!self) return;
    self->processOption_ = std::move(option);
    self->queryLatestPoint();
  };
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(options, true);
}

void LUTrackLatestPointViewController::onQueryTrackLatestPoint(korva::Data response) {
  const auto answer = lu::decodeLatestPoint(
      std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
  switch (answer.reading) {
    case lu::LatestPointReading::NotJson:
      korva::log::info("demo", "Track LatestPoint查询格式转换出错");
      return;
    case lu::LatestPointReading::Failed:
    case lu::LatestPointReading::NoPoint:
      // An answer without a usable point is a failure too: the map keeps
      // what it shows rather than jumping to 0,0.
      korva::log::info("demo", "实时位置查询返回错误");
      lu::presentAlert(shared_from_this(), "实时位置查询出错", "点击导航栏中的刷新按钮以重试");
      return;
    case lu::LatestPointReading::Point: break;
  }
  korva::Location location;
  location.coordinate = {answer.point.latitude, answer.point.longitude};
  location.altitude = 0;
  location.horizontalAccuracy = answer.point.radius;
  location.verticalAccuracy = 0;
  location.timestamp = answer.point.locTime;
  updateMapViewWithLocation(location);
}

void LUTrackLatestPointViewController::updateMapViewWithLocation(const korva::Location& location) {
  // The marker and circle belong to the main thread: their values are set
  // there, in the order marker, circle, centring.
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak, location] {
    auto self = lock(weak);
    if (!self) return;
    lu::showMarkerWithCircle(self->mapView(), self->locationPointAnnotation(),
                             self->locationAccuracyCircle(), location.coordinate,
                             location.horizontalAccuracy, self->entityName);
  });
}

std::shared_ptr<QRVAnnotationView> LUTrackLatestPointViewController::mapViewViewForAnnotation(
    QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) {
  if (!annotation || annotation.get() != locationPointAnnotation().get()) return nullptr;
  return lu::imageAnnotationView(mapView, annotation, "latestPointAnnotationViewID",
                                 "icon_center_point");
}

std::shared_ptr<QRVOverlayView> LUTrackLatestPointViewController::mapViewViewForOverlay(
    QRVMapView&, const std::shared_ptr<QRVOverlay>& overlay) {
  return lu::circleView(overlay, lu::kAccuracyCircleFill, lu::kHiddenCircleOutline);
}
