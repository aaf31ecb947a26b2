/*
 * Turns the visible part of the map into a search request and the answer into pins. searchEntity
 * takes the region and filter on the calling thread, stores the region and sends the request from
 * a global queue; onEntityBoundSearch decodes the answer, and a status of 0 leads to showFound on
 * the main queue, which swaps the pins and refits the map. The map view, the buttons and the
 * filter are made on first use, so code here goes through their accessors. Button, filter and
 * main-queue callbacks hold the screen weakly and do nothing once it is gone.
 */
#include "demo/entity/LUEntitySearchViewController.h"

#include <KorvaTraceSDK/PNXEntityAction.h>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "demo/common/LUMapFit.h"
#include "demo/common/LUMapScreen.h"
#include "demo/entity/LUEntitySearchFilterSetupViewController.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVPinAnnotationView.h"
#include "platform/base/dispatch.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

// These four keys describe one region together: searchEntity writes them all and initialRegion
// needs them all, so renaming one drops the region saved earlier.
constexpr const char* kCenterLatitude = "kLastSearchBoundCenterLatitude";
constexpr const char* kCenterLongitude = "kLastSearchBoundCenterLongitude";
constexpr const char* kSpanLatitude = "kLastSearchBoundSpanLatitudeDelta";
constexpr const char* kSpanLongitude = "kLastSearchBoundSpanLongitudeDelta";
constexpr const char* kPinIdentifier = "entitySearchResultPointAnnotationViewID";
constexpr double kLatestLocationSpan = 0.05;
constexpr std::uint64_t kPageSize = 1000;

// weak_from_this yields the base type, hence the cast. The result is null once the screen is
// destroyed, and callers test for that before using it.
std::shared_ptr<LUEntitySearchViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUEntitySearchViewController>(weak.lock());
}

}  // namespace

LUEntitySearchViewController::~LUEntitySearchViewController() { mapView_.reset(); }

const std::shared_ptr<QRVMapView>& LUEntitySearchViewController::mapView() {
  // A refused map leaves mapView_ null, so a separate flag records the attempt. makeScreenMapView
  // therefore runs once, and later calls return the same null.
  if (!mapViewMade_) {
    mapViewMade_ = true;
    mapView_ = lu::makeScreenMapView(view()->bounds());
  }
  return mapView_;
}

const std::shared_ptr<BarButtonItem>& LUEntitySearchViewController::searchButton() {
  if (!searchButton_) {
    // The screen owns the button and the button owns its handler; a strong pointer in the handler
    // would close a cycle and the screen would never be freed.
    std::weak_ptr<ViewController> weak = weak_from_this();
    searchButton_ =
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Search, [weak](BarButtonItem&) {
          if (auto self = lock(weak)) self->searchEntity();
        });
  }
  return searchButton_;
}

const std::shared_ptr<BarButtonItem>& LUEntitySearchViewController::filterButton() {
  if (!filterButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    filterButton_ = std::make_shared<BarButtonItem>(Image::named("settings"), "settings",
                                                    [weak](BarButtonItem&) {
                                                      if (auto self = lock(weak))
                                                        self->showFilterSettings();
                                                    });
  }
  return filterButton_;
}

const std::shared_ptr<PNXQueryEntityFilterOption>& LUEntitySearchViewController::filterOption() {
  if (!filterOption_) filterOption_ = std::make_shared<PNXQueryEntityFilterOption>();
  return filterOption_;
}

void LUEntitySearchViewController::loadView() {
  setView(std::make_shared<View>(Screen::main().bounds()));
}

void LUEntitySearchViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  setupUI();
}

void LUEntitySearchViewController::setupUI() {
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  navigationItem().rightItems = {filterButton(), searchButton()};
  navigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("返回");
  setTitle("检索屏幕范围内的终端");
  if (auto region = initialRegion()) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Queued instead of called directly, so on the main thread the region is set after setupUI has
    // returned and the map is in the view hierarchy. The region is copied into the block because
    // the optional ends with the if statement.
    korva::DispatchQueue::main()->async([weak, region = *region] {
      auto self = lock(weak);
      if (self && self->mapView()) self->mapView()->setRegion(region, true);
    });
  }
  if (mapView()) view()->addSubview(mapView());
}

std::optional<QRVCoordinateRegion> LUEntitySearchViewController::initialRegion() {
  auto& defaults = korva::UserDefaults::standard();
  QRVCoordinateRegion region;
  region.center = {defaults.doubleForKey(kCenterLatitude), defaults.doubleForKey(kCenterLongitude)};
  region.span = {defaults.doubleForKey(kSpanLatitude), defaults.doubleForKey(kSpanLongitude)};
  // One zero among the four numbers rejects the whole saved region. With a latitude of 40, a
  // longitude of 116 and both spans 0, the stored latest location is tried instead.
  if (region.center.latitude != 0 && region.center.longitude != 0 &&
      region.span.latitudeDelta != 0 && region.span.longitudeDelta != 0)
    return region;
  const korva::Data stored = defaults.dataForKey("latest_location");
  // Empty data counts as no location and is never handed to the unarchiver.
  const auto location = stored.empty() ? std::nullopt : korva::unarchiveLocation(stored);
  if (!location ||
      lu::isUnsetCoordinate(location->coordinate.latitude, location->coordinate.longitude))
    return std::nullopt;
  return QRVCoordinateRegion{location->coordinate, {kLatestLocationSpan, kLatestLocationSpan}};
}

void LUEntitySearchViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The delegate pointer shares ownership with the screen but points at its QRVMapViewDelegate
  // part, so no second reference count is created for the same object.
  if (mapView())
    lu::mapScreenWillAppear(*mapView(),
                            std::shared_ptr<QRVMapViewDelegate>(shared_from_this(), this));
}

void LUEntitySearchViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (mapView()) lu::mapScreenWillDisappear(*mapView());
}

void LUEntitySearchViewController::searchEntity() {
  if (!mapView()) return;
  // One snapshot of the region serves both the defaults and the request, so the two agree even if
  // the map moves on. It is stored before the answer is known, so a failed search is remembered as
  // well.
  const QRVCoordinateRegion region = mapView()->region();
  auto& defaults = korva::UserDefaults::standard();
  (void)defaults.setDouble(kCenterLatitude, region.center.latitude);
  (void)defaults.setDouble(kCenterLongitude, region.center.longitude);
  (void)defaults.setDouble(kSpanLatitude, region.span.latitudeDelta);
  (void)defaults.setDouble(kSpanLongitude, region.span.longitudeDelta);
  (void)defaults.synchronize();
  // South-west corner first, then north-east, each half a span from the centre. A centre of 40,
  // 116 with spans of 0.05 gives 39.975, 115.975 and 40.025, 116.025.
  const std::vector<korva::Coordinate> bounds{
      {region.center.latitude - region.span.latitudeDelta / 2,
       region.center.longitude - region.span.longitudeDelta / 2},
      {region.center.latitude + region.span.latitudeDelta / 2,
       region.center.longitude + region.span.longitudeDelta / 2}};
  // Held strongly, unlike in the other callbacks: the block passes the screen to the SDK as the
  // delegate, so the screen has to exist until the block has run.
  auto self = std::dynamic_pointer_cast<LUEntitySearchViewController>(shared_from_this());
  // filterOption() is evaluated here, not on the global queue, so the lazy creation and the read
  // of filterOption_ stay on the calling thread.
  korva::DispatchQueue::global()->async([self, bounds, filter = filterOption()] {
    const PNXBoundSearchEntityRequest request(bounds, 3, filter, nullptr, 3, 1, kPageSize,
                                              LUConst::serviceID(), 1);
    PNXEntityAction::sharedInstance().boundSearchEntityWith(&request, self);
  });
}

void LUEntitySearchViewController::showFilterSettings() {
  auto filter = korva::ui::makeViewController<LUEntitySearchFilterSetupViewController>();
  std::weak_ptr<ViewController> weak = weak_from_this();
  filter->completionHandler = [weak](std::shared_ptr<PNXQueryEntityFilterOption> option) {
    auto self = lock(weak);
    if (!self) return;
    // The new filter has to be in place before the search, which captures whichever option is
    // current.
    self->filterOption_ = std::move(option);
    self->searchEntity();
  };
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(filter, true);
}

void LUEntitySearchViewController::onEntityBoundSearch(korva::Data response) {
  auto answer = lu::decodeBoundSearch(
      std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
  // Bytes that cannot be decoded end here without an alert, and the map stays as it is.
  if (!answer) return;
  if (answer->status == lu::kStatusNoEntityFound) {
    lu::presentAlert(shared_from_this(), "没有检索结果", "当前屏幕范围内没有符合条件的终端实体");
    return;
  }
  if (answer->status != 0) {
    // A failure is not a result: the pins and the region stay.
    lu::presentAlert(shared_from_this(), "检索终端失败", answer->message);
    return;
  }
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The entities are moved into the block, which then owns them after this handler and its answer
  // are gone.
  korva::DispatchQueue::main()->async([weak, entities = std::move(answer->entities)] {
    if (auto self = lock(weak)) self->showFound(entities);
  });
}

void LUEntitySearchViewController::showFound(const std::vector<lu::FoundEntity>& entities) {
  if (!mapView()) return;
  std::vector<std::shared_ptr<QRVAnnotation>> pins;
  std::vector<korva::Coordinate> coordinates;
  pins.reserve(entities.size());
  coordinates.reserve(entities.size());
  for (const auto& entity : entities) {
    auto pin = std::make_shared<QRVPointAnnotation>();
    pin->setCoordinate(entity.coordinate);
    pin->setTitle(entity.name);
    pin->setSubtitle("最后定位时间 " + lu::formatTime(entity.locTime));
    pins.push_back(std::move(pin));
    coordinates.push_back(entity.coordinate);
  }
  // Old pins go first, since removing after adding would take the new ones away too. An empty
  // result still clears the map.
  mapView()->removeAnnotations(mapView()->annotations());
  mapView()->addAnnotations(pins);
  mapViewFitForCoordinates(coordinates);
}

void LUEntitySearchViewController::mapViewFitForCoordinates(
    const std::vector<korva::Coordinate>& coordinates) {
  if (mapView()) lu::mapViewFitForCoordinates(*mapView(), coordinates);
}

std::shared_ptr<QRVAnnotationView> LUEntitySearchViewController::mapViewViewForAnnotation(
    QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) {
  auto view = mapView.dequeueReusableAnnotationViewWithIdentifier(kPinIdentifier);
  if (view) {
    // A recycled view still carries its previous annotation. Colour and drop animation were set
    // when it was created and need no repeat.
    view->setAnnotation(annotation);
    return view;
  }
  // The identifier has to equal the one used for dequeuing, or views would never be found for
  // reuse.
  auto pin = std::make_shared<QRVPinAnnotationView>(annotation, kPinIdentifier);
  pin->setPinColor(QRVPinAnnotationColorPurple);
  pin->setAnimatesDrop(true);
  return pin;
}
