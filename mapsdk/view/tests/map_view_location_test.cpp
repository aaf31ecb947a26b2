// The user's location on a live public map view: the driver's window and
// virtual clock, the engine drawing the served block world, locations and
// headings fed through updateLocationData. The circle's size and colours,
// each mode's marker, headings turning the marker or the map, following, the
// compass view and the ways out of it, selection and callouts, and the
// markers leaving the map when hidden, when the screen goes and at teardown.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/CompassOverlay.h"
#include "mapsdk/view/LocationView.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/SingleCircleView.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/driver/driver.h"

namespace {

using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::driver::Locator;
using Method = QRVMapViewDelegateMethod;
using namespace std::chrono_literals;

class SelectionDelegate final : public QRVMapViewDelegate {
 public:
  bool respondsTo(Method method) const override {
    return method == Method::mapViewDidSelectAnnotationView;
  }
  void mapViewDidSelectAnnotationView(QRVMapView&,
                                      const std::shared_ptr<QRVAnnotationView>& view) override {
    selected.push_back(view);
  }
  std::vector<std::shared_ptr<QRVAnnotationView>> selected;
};

korva::Heading headingOf(double magnetic, double trueHeading, double accuracy) {
  korva::Heading h;
  h.magneticHeading = magnetic;
  h.trueHeading = trueHeading;
  h.headingAccuracy = accuracy;
  return h;
}

// An RGBA word's channel.
int channel(std::uint32_t px, int i) { return static_cast<int>((px >> (8 * i)) & 0xFF); }

void expectColour(std::optional<std::uint32_t> px, int r, int g, int b, int tolerance) {
  ASSERT_TRUE(px);
  EXPECT_NEAR(channel(*px, 0), r, tolerance);
  EXPECT_NEAR(channel(*px, 1), g, tolerance);
  EXPECT_NEAR(channel(*px, 2), b, tolerance);
}

// The user in the middle of the 300 x 400 map view.
constexpr Point kUser{150, 200};

class MapViewLocation : public served_map::ServedMapTest {
 protected:
  void SetUp() override {
    ServedMapTest::SetUp();
    startDriver();
    map_ = open();
  }
  void closeViews() override {
    for (const auto& view : views_) view->removeFromSuperview();
  }
  void releaseViews() override {
    views_.clear();
    map_.reset();
  }

  std::shared_ptr<QRVMapView> open() {
    auto map = QRVMapView::create({0, 0, 300, 400});
    EXPECT_NE(nullptr, map);
    root_->view()->addSubview(map);
    map->setDelegate(delegate_);
    showBlock(*map->getMapView(), 18);
    map->viewWillAppear();
    driver().advance(300ms);
    views_.push_back(map);
    return map;
  }

  korva::Coordinate coordinateAt(Point p) {
    const QRPoint mc = map_->getMapView()->scrPtToGeoPoint(p);
    return QRTransMCToCoordinate({mc.x, mc.y});
  }
  // A fix at a point of the map view.
  void feed(Point at, double accuracy = 50, std::optional<korva::Heading> heading = {},
            double speed = -1, double course = -1, bool updating = false) {
    feedCoordinate(coordinateAt(at), accuracy, heading, speed, course, updating);
  }
  void feedCoordinate(korva::Coordinate at, double accuracy = 50,
                      std::optional<korva::Heading> heading = {}, double speed = -1,
                      double course = -1, bool updating = false) {
    QRVUserLocation user;
    korva::Location fix;
    fix.coordinate = at;
    fix.horizontalAccuracy = accuracy;
    fix.speed = speed;
    fix.course = course;
    user.setLocation(fix);
    user.setHeading(heading);
    user.setUpdating(updating);
    map_->updateLocationData(&user);
  }
  // A level at once, the user in the middle again.
  void level(double level) {
    showBlock(*map_->getMapView(), level);
    feed(kUser);
    driver().advance(100ms);
  }
  void rotateMap(double degrees) {
    QRMapStatus status = map_->getIntenalMapStatus();
    status.rotation = degrees;
    map_->getMapView()->setMapStatus(status);
  }
  Point inWindow(Point p) { return map_->getMapView()->convertPointToView(p, nullptr); }
  // The marker's turn, in degrees, from its transform.
  double markerTurn() {
    const korva::ui::AffineTransform t = map_->locationView()->transform();
    return std::atan2(t.b, t.a) * 180 / M_PI;
  }
  const std::shared_ptr<CompassView>& compass() const {
    return map_->compassOverlay()->compassView();
  }
  bool compassIsVisible() const {
    return compass()->isUserInteractionEnabled() &&
           compass()->needleView()->layer().presentation().opacity == 1;
  }
  // The compass's centre in the window, from where the view tree puts it.
  Point compassCentre() const {
    const Rect r = compass()->convertRectToView(compass()->bounds(), nullptr);
    return {r.midX(), r.midY()};
  }

  std::shared_ptr<SelectionDelegate> delegate_ = std::make_shared<SelectionDelegate>();
  std::vector<std::shared_ptr<QRVMapView>> views_;
  std::shared_ptr<QRVMapView> map_;
};

TEST_F(MapViewLocation, TheCircleIsTwiceTheAccuracyInPointsAtTheLevelUpTo300) {
  map_->setShowsUserLocation(true);
  struct Case {
    double level, accuracy, diameter;
  };
  // An invalid (negative) accuracy gives no circle.
  const Case cases[] = {{18, 50, 100}, {19, 50, 200}, {20, 50, 300}, {18, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    showBlock(*map_->getMapView(), c.level);
    feed(kUser, c.accuracy);
    driver().advance(100ms);
    auto circle = map_->accuracyCircleView();
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->frame().size.width, c.diameter);
    EXPECT_EQ(circle->frame().size.height, c.diameter);
    EXPECT_NEAR(circle->center().x, kUser.x, 1);
    EXPECT_NEAR(circle->center().y, kUser.y, 1);
  }
}

TEST_F(MapViewLocation, EachModeShowsItsMarkerAtTheUsersPoint) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  const Point centre = inWindow(kUser);
  // Seven points above the centre: the white ring of the plain dot, the
  // pointer of the following modes' marker.
  const Point above{centre.x, centre.y - 7};
  struct Case {
    QRVUserTrackingMode mode;
    bool pointer;
  };
  for (const Case& c :
       {Case{QRVUserTrackingModeNone, false}, Case{QRVUserTrackingModeHeading, true},
        Case{QRVUserTrackingModeFollow, true}}) {
    SCOPED_TRACE(c.mode);
    map_->setUserTrackingMode(c.mode);
    driver().advance(400ms);
    expectColour(shotAt(centre), 30, 110, 230, 6);
    if (c.pointer) {
      expectColour(shotAt(above), 30, 110, 230, 6);
    } else {
      expectColour(shotAt(above), 255, 255, 255, 6);
    }
  }
  // The compass view: the heading marker (lit or dimmed) with the direction
  // wheel centred on it; the plain marker has no image and hides.
  map_->setUserTrackingMode(QRVUserTrackingModeFollowWithHeading);
  driver().advance(1300ms);
  auto phone = map_->headingMarkerView();
  ASSERT_NE(phone, nullptr);
  EXPECT_FALSE(phone->isHidden());
  EXPECT_TRUE(phone->isAnimating());
  EXPECT_EQ(phone->frame().size, (korva::ui::Size{22, 22}));
  const korva::ui::View* wheel = phone->viewWithTag(QRVMapView::kDirectionWheelTag);
  ASSERT_NE(wheel, nullptr);
  EXPECT_EQ(wheel->center(), (Point{11, 11}));
  EXPECT_TRUE(map_->locationView()->isHidden());
  EXPECT_EQ(map_->locationView()->image(), nullptr);
  // The wheel's notch, 17 points above the centre when flat, tilted with
  // the marker by 45 degrees.
  const Point notch = inWindow({phone->center().x, phone->center().y - 17 * std::cos(M_PI / 4)});
  expectColour(shotAt(notch), 30, 110, 230, 6);
}

TEST_F(MapViewLocation, TheCircleShowsItsColoursOrNothingWhenSwitchedOff) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  // 30 points right of the user: inside the 100-point circle, clear of the
  // marker; 48 points right: on the outline.
  const Point inside = inWindow({kUser.x + 30, kUser.y});
  const Point rim = inWindow({kUser.x + 48, kUser.y});
  QRVLocationViewDisplayParam off;
  off.isAccuracyCircleShow = false;
  map_->updateLocationViewWithParam(&off);
  driver().advance(400ms);
  ASSERT_NE(map_->accuracyCircleView(), nullptr);
  EXPECT_TRUE(map_->accuracyCircleView()->isHidden());
  const std::optional<std::uint32_t> ground = shotAt(inside);
  ASSERT_TRUE(ground);
  struct Case {
    const char* what;
    std::optional<korva::ui::Color> fill, stroke;
    korva::ui::Color shownFill, shownStroke;
  };
  const korva::ui::Color red{1, 0, 0, 0.5}, blue{0, 0, 1, 1};
  const Case cases[] = {
      {"defaults", std::nullopt, std::nullopt, SingleCircleView::kDefaultFillColor,
       SingleCircleView::kDefaultStrokeColor},
      {"custom", red, blue, red, blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QRVLocationViewDisplayParam param;
    param.accuracyCircleFillColor = c.fill;
    param.accuracyCircleStrokeColor = c.stroke;
    map_->updateLocationViewWithParam(&param);
    driver().advance(400ms);
    const double a = c.shownFill.a;
    const auto over = [&](double colour, int i) {
      return static_cast<int>(std::lround(colour * 255 * a + channel(*ground, i) * (1 - a)));
    };
    expectColour(shotAt(inside), over(c.shownFill.r, 0), over(c.shownFill.g, 1),
                 over(c.shownFill.b, 2), 4);
    expectColour(shotAt(rim), static_cast<int>(c.shownStroke.r * 255),
                 static_cast<int>(c.shownStroke.g * 255), static_cast<int>(c.shownStroke.b * 255),
                 12);
  }
}

TEST_F(MapViewLocation, HeadingsTurnTheMarkerPastSixDegreesAndAgainstTheMapsRotation) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  map_->setUserTrackingMode(QRVUserTrackingModeHeading);
  driver().advance(400ms);
  struct Step {
    const char* what;
    double mapRotation;
    korva::Heading heading;
    double turn;
  };
  const Step steps[] = {
      {"first heading", 0, headingOf(10, 10, 5), 10},
      {"5 degrees on: kept", 0, headingOf(15, 15, 5), 10},
      {"6 degrees on: turned", 0, headingOf(16, 16, 5), 16},
      {"no accuracy: the magnetic heading", 0, headingOf(40, 70, -1), 40},
      // A small change while the map turned: the raw true heading, though
      // its accuracy is invalid.
      {"map turned", 30, headingOf(42, 44, -1), 44 - 30},
      {"map turned by 30, heading 90", 30, headingOf(90, 90, 5), 60},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    rotateMap(s.mapRotation);
    feed(kUser, 50, s.heading);
    driver().advance(400ms);
    EXPECT_NEAR(markerTurn(), s.turn, 1e-3);
  }
}

TEST_F(MapViewLocation, TheCompassViewTiltsThenTurnsToTheHeadingOrWhenFastTheCourse) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  // Headings come at the same place: a fix elsewhere starts the 100 ms
  // follow, which ends at the rotation it started from.
  const korva::Coordinate user = coordinateAt(kUser);
  map_->setUserTrackingMode(QRVUserTrackingModeFollowWithHeading);
  driver().advance(600ms);
  const double halfway = map_->getIntenalMapStatus().overlook;
  EXPECT_LT(halfway, -5);
  EXPECT_GT(halfway, -40);
  // Within the first second the heading leaves the map as it is.
  feedCoordinate(user, 50, headingOf(40, 40, 5));
  driver().advance(100ms);
  EXPECT_NEAR(map_->getIntenalMapStatus().rotation, 0, 1e-3);
  driver().advance(700ms);
  EXPECT_NEAR(map_->getIntenalMapStatus().overlook, -45, 1e-3);
  struct Step {
    const char* what;
    double heading, speed, course, rotation;
  };
  const Step steps[] = {
      {"heading", 40, 5, 200, 40},
      {"10 m/s: still the heading", 50, 10, 200, 50},
      // Measured against the last angle of the heading mode (0), not the
      // map's.
      {"within a degree of 0: kept", 0.5, 0, -1, 50},
      {"above 10 m/s: the course", 60, 12, 100, 100},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    feedCoordinate(user, 50, headingOf(s.heading, s.heading, 5), s.speed, s.course);
    driver().advance(400ms);
    EXPECT_NEAR(map_->getIntenalMapStatus().rotation, s.rotation, 1e-3);
    EXPECT_NEAR(map_->getIntenalMapStatus().overlook, -45, 1e-3);
  }
  // The direction wheel turned back by the map's heading.
  const korva::ui::View* wheel =
      map_->headingMarkerView()->viewWithTag(QRVMapView::kDirectionWheelTag);
  ASSERT_NE(wheel, nullptr);
  EXPECT_NEAR(std::atan2(wheel->transform().b, wheel->transform().a) * 180 / M_PI, -100, 1e-3);
}

TEST_F(MapViewLocation, ATapOnTheCompassLeavesOnlyTheCompassViewForAFlatFollowingMap) {
  map_->setShowsUserLocation(true);
  // Every fix at one place: a fix elsewhere starts the 100 ms follow, which
  // ends at the rotation it started from.
  const korva::Coordinate user = coordinateAt(kUser);
  feedCoordinate(user);
  map_->setUserTrackingMode(QRVUserTrackingModeFollow);
  driver().advance(400ms);
  // Following keeps the map turned, so the compass shows; its tap flattens
  // the map and leaves the mode alone.
  rotateMap(30);
  driver().advance(100ms);
  ASSERT_TRUE(compassIsVisible());
  ASSERT_TRUE(driver().tap(Locator::at(compassCentre())));
  driver().advance(1s);
  EXPECT_EQ(map_->userTrackingMode(), QRVUserTrackingModeFollow);
  EXPECT_NEAR(map_->getIntenalMapStatus().rotation, 0, 1e-3);
  EXPECT_NEAR(map_->getIntenalMapStatus().overlook, 0, 1e-3);
  EXPECT_TRUE(map_->showsUserLocation());
  EXPECT_FALSE(map_->locationView()->isHidden());

  // The compass view tilts and turns the map, and a tap on the compass
  // ends it for plain following.
  map_->setUserTrackingMode(QRVUserTrackingModeFollowWithHeading);
  driver().advance(1300ms);
  feedCoordinate(user, 50, headingOf(40, 40, 5));
  driver().advance(400ms);
  ASSERT_NEAR(map_->getIntenalMapStatus().overlook, -45, 1e-3);
  ASSERT_NEAR(map_->getIntenalMapStatus().rotation, 40, 1e-3);
  ASSERT_TRUE(compassIsVisible());
  ASSERT_TRUE(driver().tap(Locator::at(compassCentre())));
  EXPECT_EQ(map_->userTrackingMode(), QRVUserTrackingModeFollow);
  driver().advance(400ms);
  EXPECT_NEAR(map_->getIntenalMapStatus().overlook, 0, 1e-3);
  EXPECT_NEAR(map_->getIntenalMapStatus().rotation, 0, 1e-3);
  EXPECT_FALSE(map_->locationView()->isHidden());
  EXPECT_TRUE(map_->headingMarkerView()->isHidden());
  // Headings no longer turn the map.
  feedCoordinate(user, 50, headingOf(80, 80, 5));
  driver().advance(400ms);
  EXPECT_NEAR(map_->getIntenalMapStatus().rotation, 0, 1e-3);

  // Straight from the compass view to the heading mode: the plain marker
  // shows, the heading marker does not.
  map_->setUserTrackingMode(QRVUserTrackingModeFollowWithHeading);
  driver().advance(1300ms);
  map_->setUserTrackingMode(QRVUserTrackingModeHeading);
  driver().advance(400ms);
  EXPECT_FALSE(map_->locationView()->isHidden());
  EXPECT_NE(map_->locationView()->image(), nullptr);
  EXPECT_TRUE(map_->headingMarkerView()->isHidden());
}

TEST_F(MapViewLocation, FollowingRecentresOnEveryUpdateInATenthOfASecond) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  map_->setUserTrackingMode(QRVUserTrackingModeFollow);
  driver().advance(400ms);
  for (const Point at : {Point{100, 150}, Point{220, 260}}) {
    SCOPED_TRACE(at.x);
    const korva::Coordinate user = coordinateAt(at);
    const _korva_vi::_VDPoint target = QRTransCoordinateToMC(user);
    const QRPoint from = map_->getIntenalMapStatus().center;
    feedCoordinate(user);
    driver().advance(50ms);
    const QRPoint mid = map_->getIntenalMapStatus().center;
    EXPECT_GT(std::hypot(mid.x - from.x, mid.y - from.y), 1) << "on its way";
    EXPECT_GT(std::hypot(mid.x - target.x, mid.y - target.y), 1) << "not there yet";
    driver().advance(100ms);
    const QRPoint end = map_->getIntenalMapStatus().center;
    EXPECT_NEAR(end.x, target.x, 1);
    EXPECT_NEAR(end.y, target.y, 1);
  }
}

TEST_F(MapViewLocation, ADragInTheFollowingModesFlattensTheMapAndTurnsToTheHeadingMode) {
  for (QRVUserTrackingMode mode :
       {QRVUserTrackingModeFollow, QRVUserTrackingModeFollowWithHeading}) {
    SCOPED_TRACE(mode);
    map_->setShowsUserLocation(true);
    feed(kUser);
    map_->setUserTrackingMode(mode);
    driver().advance(1300ms);
    ASSERT_TRUE(driver().drag(inWindow({250, 80}), inWindow({180, 80}), 400ms));
    EXPECT_EQ(map_->userTrackingMode(), QRVUserTrackingModeHeading);
    EXPECT_TRUE(map_->showsUserLocation());
    EXPECT_NEAR(map_->getIntenalMapStatus().overlook, 0, 1e-3);
    EXPECT_NEAR(map_->getIntenalMapStatus().rotation, 0, 1e-3);
    driver().advance(500ms);  // the drag's trailing single tap
    map_->setUserTrackingMode(QRVUserTrackingModeNone);
    driver().advance(400ms);
  }
}

TEST_F(MapViewLocation, TheLocationIsVisibleOnlyWhenShownSettledAndOnTheMap) {
  struct Case {
    const char* what;
    bool shown, updating;
    Point at;
    bool visible;
  };
  const Case cases[] = {
      {"shown and settled", true, false, kUser, true},
      {"still updating", true, true, kUser, false},
      {"off the map", true, false, {-200, 200}, false},
      {"hidden", false, false, kUser, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    map_->setShowsUserLocation(c.shown);
    feed(c.at, 50, {}, -1, -1, c.updating);
    EXPECT_EQ(map_->isUserLocationVisible(), c.visible);
  }
  QRVUserLocation noFix;
  map_->setShowsUserLocation(true);
  map_->updateLocationData(&noFix);
  EXPECT_FALSE(map_->isUserLocationVisible()) << "no location";
}

TEST_F(MapViewLocation, NoDisplayParametersKeepTheCircleColoursButResetTheImage) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  QRVLocationViewDisplayParam custom;
  custom.accuracyCircleFillColor = korva::ui::Color{1, 0, 0, 0.5};
  custom.accuracyCircleStrokeColor = korva::ui::Color{0, 0, 1, 1};
  custom.locationViewImgName = "pin_red";
  map_->updateLocationViewWithParam(&custom);
  driver().advance(400ms);
  ASSERT_NE(map_->locationView()->image(), nullptr);
  EXPECT_EQ(map_->locationView()->image()->size(), (korva::ui::Size{20, 32})) << "the pin";
  // A new image for the shown mode flattens the map, as hiding does.
  rotateMap(30);
  map_->updateLocationViewWithParam(nullptr);
  driver().advance(400ms);
  EXPECT_NEAR(map_->getIntenalMapStatus().rotation, 0, 1e-3);
  EXPECT_EQ(map_->locationView()->image()->size(), (korva::ui::Size{20, 20})) << "the default";
  auto circle = map_->accuracyCircleView();
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->fillColor(), custom.accuracyCircleFillColor);
  EXPECT_EQ(circle->strokeColor(), custom.accuracyCircleStrokeColor);
}

TEST_F(MapViewLocation, TheMarkerIsSelectableWithItsCalloutAboveItsImageAndBelowAnother) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  driver().advance(100ms);
  auto marker = map_->locationView();
  ASSERT_NE(marker, nullptr);
  ASSERT_TRUE(driver().tap(korva::ui::driver::Locator::at(inWindow(kUser))));
  driver().advance(700ms);
  ASSERT_EQ(delegate_->selected.size(), 1u);
  EXPECT_EQ(delegate_->selected[0], marker);
  EXPECT_TRUE(driver().isVisible(kQRVUserLocationDefaultTitle));
  auto callout = marker->paopaoView();
  ASSERT_NE(callout, nullptr);
  EXPECT_NEAR(callout->frame().midX(), kUser.x, 0.5);
  EXPECT_NEAR(callout->frame().maxY(), kUser.y - 10, 0.5) << "half the 20-point image up";

  // A tap on the selected marker changes nothing.
  ASSERT_TRUE(driver().tap(korva::ui::driver::Locator::at(inWindow(kUser))));
  driver().advance(700ms);
  EXPECT_EQ(delegate_->selected.size(), 1u);
  EXPECT_TRUE(marker->isSelected());
  EXPECT_TRUE(driver().isVisible(kQRVUserLocationDefaultTitle));

  // A pin's callout opened over the marker stays above it.
  auto pin = std::make_shared<QRVPointAnnotation>();
  pin->setCoordinate(coordinateAt({kUser.x, kUser.y + 40}));
  pin->setTitle("Harbour");
  map_->addAnnotation(pin);
  map_->selectAnnotation(pin, false);
  driver().advance(100ms);
  EXPECT_FALSE(marker->isSelected());
  auto pinCallout = map_->viewForAnnotation(pin)->paopaoView();
  ASSERT_NE(pinCallout, nullptr);
  const auto& stack = map_->annotationParentView()->subviews();
  const auto index = [&](const korva::ui::View* v) {
    return std::find_if(stack.begin(), stack.end(), [&](const auto& s) { return s.get() == v; }) -
           stack.begin();
  };
  EXPECT_LT(index(marker.get()), index(pinCallout.get()));
  EXPECT_LT(index(map_->accuracyCircleView().get()), index(marker.get()));
}

TEST_F(MapViewLocation, HidingAndTheScreenGoingAwayTakeTheMarkersOffTheMap) {
  map_->setShowsUserLocation(true);
  feed(kUser);
  driver().advance(100ms);
  auto parent = map_->annotationParentView();
  auto marker = map_->locationView();
  std::weak_ptr<SingleCircleView> circle = map_->accuracyCircleView();
  ASSERT_FALSE(circle.expired());
  ASSERT_EQ(marker->superview(), parent.get());
  ASSERT_EQ(map_->viewForAnnotation(map_->userLocation()), marker);

  map_->setShowsUserLocation(false);
  EXPECT_TRUE(circle.expired()) << "released";
  EXPECT_EQ(marker->superview(), nullptr);
  EXPECT_EQ(map_->viewForAnnotation(map_->userLocation()), nullptr);

  // Back on the next frame, in the compass view too, and again after the
  // screen went away and came back.
  map_->setShowsUserLocation(true);
  map_->setUserTrackingMode(QRVUserTrackingModeFollowWithHeading);
  driver().advance(1300ms);
  auto phone = map_->headingMarkerView();
  ASSERT_EQ(phone->superview(), parent.get());
  ASSERT_NE(map_->accuracyCircleView(), nullptr);
  map_->viewWillDisappear();
  EXPECT_EQ(phone->superview(), nullptr);
  EXPECT_EQ(map_->accuracyCircleView(), nullptr);
  EXPECT_EQ(map_->locationView(), nullptr);
  map_->viewWillAppear();
  // Back once the map draws again, whenever its first frame comes.
  EXPECT_TRUE(driver().waitUntil(
      [&] { return map_->accuracyCircleView() && map_->locationView() && phone->superview(); },
      1s));
  EXPECT_EQ(phone->superview(), parent.get());
  ASSERT_NE(map_->accuracyCircleView(), nullptr);
  ASSERT_NE(map_->locationView(), nullptr);
  EXPECT_EQ(map_->locationView()->superview(), parent.get());
}

TEST_F(MapViewLocation, ATeardownWithTheLocationShownLeavesNoMarkerBehind) {
  auto other = open();
  std::swap(map_, other);
  map_->setShowsUserLocation(true);
  feed(kUser);
  driver().advance(100ms);
  map_->setUserTrackingMode(QRVUserTrackingModeFollowWithHeading);
  driver().advance(300ms);
  // Torn down with the marker selected, its callout open.
  map_->selectAnnotation(map_->userLocation(), false);
  ASSERT_TRUE(map_->locationView()->isSelected());
  delegate_->selected.clear();  // the delegate let go of the marker it was told of
  std::weak_ptr<LocationView> marker = map_->locationView();
  std::weak_ptr<SingleCircleView> circle = map_->accuracyCircleView();
  std::weak_ptr<korva::ui::ImageView> phone = map_->headingMarkerView();
  std::weak_ptr<QRVMapView> gone = map_;
  ASSERT_FALSE(marker.expired() || circle.expired() || phone.expired());
  map_->removeFromSuperview();
  std::erase(views_, map_);
  map_ = other;
  driver().advance(1500ms);  // the animations that held the views end
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(marker.expired());
  EXPECT_TRUE(circle.expired());
  EXPECT_TRUE(phone.expired());
}

}  // namespace
