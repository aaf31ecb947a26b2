// Annotations on a live public map view: the driver's window and virtual
// clock, the engine drawing the served block world, screenshots through the
// compositor. Pins stand on their points in their colours, a tap selects and
// opens the callout, the callout reaches the delegate, a long press drags a
// pin to a new coordinate, panning moves the pins (hiding those beyond the
// margins but not a selected one), and 3-D views turn and tilt with the map.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/QRVPinAnnotationView.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/layer.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"

namespace {

using korva::ui::Point;
using korva::ui::Rect;
using Method = QRVMapViewDelegateMethod;
using Drag = QRVAnnotationViewDragState;
using namespace std::chrono_literals;

// Pins by the delegate: each annotation's colour, drag and 3-D settings.
class PinDelegate final : public QRVMapViewDelegate {
 public:
  struct Look {
    QRVPinAnnotationColor colour = QRVPinAnnotationColorRed;
    bool draggable = false;
    bool enabled3D = false;
  };
  bool respondsTo(Method method) const override {
    return method == Method::mapViewViewForAnnotation ||
           method == Method::mapViewDidSelectAnnotationView ||
           method == Method::mapViewAnnotationViewForBubble ||
           method == Method::mapViewAnnotationViewDidChangeDragStateFromOldState ||
           method == Method::mapViewOnDrawMapFrame ||
           method == Method::mapViewRegionWillChangeAnimated ||
           method == Method::mapViewRegionDidChangeAnimated;
  }
  std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) override {
    auto reused = std::dynamic_pointer_cast<QRVPinAnnotationView>(
        mapView.dequeueReusableAnnotationViewWithIdentifier("pin"));
    auto pin = reused ? reused : std::make_shared<QRVPinAnnotationView>(annotation, "pin");
    const Look look = looks[annotation.get()];
    pin->setPinColor(look.colour);
    pin->setDraggable(look.draggable);
    pin->setEnabled3D(look.enabled3D);
    return pin;
  }
  void mapViewDidSelectAnnotationView(QRVMapView&,
                                      const std::shared_ptr<QRVAnnotationView>& view) override {
    selected.push_back(view);
  }
  void mapViewAnnotationViewForBubble(QRVMapView&,
                                      const std::shared_ptr<QRVAnnotationView>& view) override {
    bubbles.push_back(view);
  }
  void mapViewAnnotationViewDidChangeDragStateFromOldState(
      QRVMapView&, const std::shared_ptr<QRVAnnotationView>& view, Drag now, Drag old) override {
    drags.emplace_back(now, old);
    if (now == Drag::Ending) droppedAt = view->frame();
  }
  void mapViewOnDrawMapFrame(QRVMapView&, const std::shared_ptr<QRVMapStatus>&) override {
    ++frames;
  }
  void mapViewRegionWillChangeAnimated(QRVMapView&, bool animated) override {
    regions.push_back(std::string("will ") + (animated ? "1" : "0"));
  }
  void mapViewRegionDidChangeAnimated(QRVMapView&, bool animated) override {
    regions.push_back(std::string("did ") + (animated ? "1" : "0"));
  }

  std::map<const QRVAnnotation*, Look> looks;
  std::vector<std::shared_ptr<QRVAnnotationView>> selected, bubbles;
  std::vector<std::pair<Drag, Drag>> drags;
  Rect droppedAt;  // the dragged view's frame when the drag ended
  int frames = 0;
  std::vector<std::string> regions;  // "will 1", "did 1"...
};

class MapViewAnnotations : public served_map::ServedMapTest {
 protected:
  void SetUp() override {
    ServedMapTest::SetUp();
    startDriver();
    map_ = QRVMapView::create({0, 0, 300, 400});
    ASSERT_NE(nullptr, map_);
    root_->view()->addSubview(map_);
    map_->setDelegate(delegate_);
    // The block tile (0, 0) at level 16, flat and north up.
    showBlock(*map_->getMapView());
    map_->viewWillAppear();
    driver_->advance(500ms);
  }
  void closeViews() override {
    if (map_) map_->removeFromSuperview();
  }
  void releaseViews() override { map_.reset(); }

  // The coordinate under a point of the map view, and back.
  korva::Coordinate coordinateAt(Point p) {
    const QRPoint mc = map_->getMapView()->scrPtToGeoPoint(p);
    return QRTransMCToCoordinate({mc.x, mc.y});
  }
  Point pointOf(korva::Coordinate c) {
    const auto mc = QRTransCoordinateToMC(c);
    return map_->getMapView()->geoPointToScrpt(QRPointMake(mc.x, mc.y));
  }
  std::shared_ptr<QRVPointAnnotation> place(Point p, PinDelegate::Look look = {},
                                            std::optional<std::string> title = std::nullopt,
                                            std::optional<std::string> subtitle = std::nullopt) {
    auto a = std::make_shared<QRVPointAnnotation>();
    a->setCoordinate(coordinateAt(p));
    a->setTitle(std::move(title));
    a->setSubtitle(std::move(subtitle));
    delegate_->looks[a.get()] = look;
    map_->addAnnotation(a);
    return a;
  }
  // The view's rectangle in the window.
  Rect onScreen(const std::shared_ptr<QRVAnnotationView>& view) {
    return view->superview()->convertRectToView(view->frame(), nullptr);
  }
  Point bottomCentre(const std::shared_ptr<QRVAnnotationView>& view) {
    const Rect r = onScreen(view);
    return {r.midX(), r.maxY()};
  }

  std::shared_ptr<QRVMapView> map_;
  std::shared_ptr<PinDelegate> delegate_ = std::make_shared<PinDelegate>();
};

TEST_F(MapViewAnnotations, PinsStandOnTheirPointsInTheirColours) {
  struct Case {
    Point point;
    QRVPinAnnotationColor colour;
    int r, g, b;
  };
  const Case cases[] = {{{80, 150}, QRVPinAnnotationColorRed, 220, 40, 40},
                        {{150, 250}, QRVPinAnnotationColorGreen, 40, 170, 60},
                        {{230, 330}, QRVPinAnnotationColorPurple, 140, 60, 190}};
  std::vector<std::shared_ptr<QRVPointAnnotation>> placed;
  for (const auto& c : cases) placed.push_back(place(c.point, {c.colour}));
  driver_->advance(300ms);
  auto shot = driver_->screenshot();
  ASSERT_TRUE(shot);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(i);
    auto view = map_->viewForAnnotation(placed[i]);
    ASSERT_NE(view, nullptr);
    const Point expected =
        map_->getMapView()->convertPointToView(pointOf(placed[i]->coordinate()), nullptr);
    const Point foot = bottomCentre(view);
    EXPECT_NEAR(foot.x, expected.x, 1);
    EXPECT_NEAR(foot.y, expected.y, 1);
    EXPECT_FALSE(view->isHidden());
    // The head, 23 points above the foot, in the pin's colour (2x pixels).
    const std::uint32_t px =
        served_map::pixel(*shot, static_cast<int>(foot.x * 2), static_cast<int>((foot.y - 23) * 2));
    EXPECT_NEAR(static_cast<int>(px & 0xFF), cases[i].r, 3);
    EXPECT_NEAR(static_cast<int>((px >> 8) & 0xFF), cases[i].g, 3);
    EXPECT_NEAR(static_cast<int>((px >> 16) & 0xFF), cases[i].b, 3);
  }
}

TEST_F(MapViewAnnotations, ATapOpensTheTitleCalloutWhichReachesTheDelegate) {
  auto a = place({150, 250}, {}, "Harbour", "Pier 4");
  auto pin = map_->viewForAnnotation(a);
  const Rect rest = onScreen(pin);
  EXPECT_FALSE(driver_->isVisible("Harbour"));
  // A bar over the map: the frame in which the callout's bounce starts (at
  // scale 0) still shows it.
  auto bar = std::make_shared<korva::ui::View>(Rect{0, 0, 300, 30});
  bar->setBackgroundColor(korva::ui::Color{0, 0, 1, 1});
  root_->view()->addSubview(bar);
  ASSERT_TRUE(driver_->tap(korva::ui::driver::Locator::at({rest.midX(), rest.midY() - 8})));
  const auto first = driver_->screenshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(served_map::pixel(*first, 300, 30), 0xFFFF0000u);
  driver_->advance(700ms);  // the callout's bounce
  ASSERT_EQ(delegate_->selected.size(), 1u);
  EXPECT_EQ(delegate_->selected[0], pin);
  EXPECT_TRUE(pin->isSelected());
  EXPECT_TRUE(driver_->isVisible("Harbour"));
  EXPECT_TRUE(driver_->isVisible("Pier 4"));
  auto callout = pin->paopaoView();
  ASSERT_NE(callout, nullptr);
  const Rect bubble = callout->superview()->convertRectToView(callout->frame(), nullptr);
  EXPECT_NEAR(bubble.midX(), rest.midX(), 0.5);
  EXPECT_NEAR(bubble.maxY(), rest.minY(), 0.5) << "standing on the pin's top";
  EXPECT_TRUE(map_->isPaoPaoViewShow());

  ASSERT_TRUE(driver_->tap(korva::ui::driver::Locator::byText("Harbour")));
  ASSERT_EQ(delegate_->bubbles.size(), 1u);
  EXPECT_EQ(delegate_->bubbles[0], pin);
  EXPECT_EQ(delegate_->selected.size(), 1u) << "selected once";
}

TEST_F(MapViewAnnotations, ALongPressDragsADraggablePinToANewCoordinate) {
  auto a = place({150, 250}, {QRVPinAnnotationColorRed, true});
  auto pin = map_->viewForAnnotation(a);
  const Rect rest = onScreen(pin);
  const Point grab{rest.midX(), rest.midY() - 8};
  ASSERT_TRUE(driver_->pressAndDrag(grab, {grab.x + 40, grab.y}, 1100ms, 300ms));
  driver_->advance(500ms);
  ASSERT_GE(delegate_->drags.size(), 3u);
  EXPECT_EQ(delegate_->drags.front(), std::make_pair(Drag::Starting, Drag::None));
  EXPECT_EQ(delegate_->drags[1], std::make_pair(Drag::Dragging, Drag::Starting));
  EXPECT_EQ(delegate_->drags.back(), std::make_pair(Drag::Ending, Drag::Dragging));
  for (std::size_t i = 2; i + 1 < delegate_->drags.size(); ++i) {
    EXPECT_EQ(delegate_->drags[i], std::make_pair(Drag::Dragging, Drag::Dragging));
  }
  // The annotation's coordinate is the converted point under the view's
  // anchor where the finger let go: 40 points right and 20 up from where it
  // was. A frame drawn after that places the view from the coordinate again,
  // truncated, so it may settle up to a point away.
  const Rect frame = delegate_->droppedAt;
  const Point anchor{frame.origin.x - pin->centerOffset().x + frame.size.width / 2,
                     frame.origin.y - pin->centerOffset().y + frame.size.height / 2};
  const korva::Coordinate expected = coordinateAt(anchor);
  EXPECT_DOUBLE_EQ(a->coordinate().latitude, expected.latitude);
  EXPECT_DOUBLE_EQ(a->coordinate().longitude, expected.longitude);
  EXPECT_NEAR(pin->frame().origin.x, frame.origin.x, 1);
  EXPECT_NEAR(pin->frame().origin.y, frame.origin.y, 1);
  // (Within the truncation of the placement before and after.)
  const Point moved = pointOf(a->coordinate());
  EXPECT_NEAR(moved.x, 150 + 40, 1.5);
  EXPECT_NEAR(moved.y, 250 - 20, 1.5);
}

TEST_F(MapViewAnnotations, PanningMovesThePinsAndHidesThoseFarOutsideButASelectedOne) {
  auto near = place({250, 200});
  auto far = place({40, 200});
  auto chosen = place({50, 300});
  auto chosenView = map_->viewForAnnotation(chosen);
  chosenView->setCanShowCallout(false);
  map_->selectAnnotation(chosen, false);
  const Point before = bottomCentre(map_->viewForAnnotation(near));
  // Two slow drags of 180 points to the left, above the pins. A lifted
  // finger is a single tap 0.35 s later unless another touch begins, and a
  // single tap on the map closes callouts: the checks come before it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(driver_->drag({280, 100}, {100, 100}, 1s, 20));
    driver_->advance(100ms);
  }
  // Each pin stands on its coordinate's new point, about 360 points left.
  const Point after = bottomCentre(map_->viewForAnnotation(near));
  const Point nearPoint =
      map_->getMapView()->convertPointToView(pointOf(near->coordinate()), nullptr);
  EXPECT_NEAR(after.x, nearPoint.x, 1);
  EXPECT_NEAR(after.y, nearPoint.y, 1);
  EXPECT_NEAR(after.x, before.x - 360, 10);
  EXPECT_NEAR(after.y, before.y, 1);
  ASSERT_GT(nearPoint.x, -300);
  EXPECT_FALSE(map_->viewForAnnotation(near)->isHidden()) << "within one width of the map";
  ASSERT_LT(pointOf(far->coordinate()).x, -300);
  EXPECT_TRUE(map_->viewForAnnotation(far)->isHidden()) << "beyond one width";
  ASSERT_LT(pointOf(chosen->coordinate()).x, -300);
  EXPECT_FALSE(chosenView->isHidden()) << "selected: kept visible";
  // The last drag's single tap then deselects it. It is out of sight at
  // once; a tap draws nothing, so the flag follows on the next drawn frame,
  // whenever the map draws one (tiles still arriving may or may not).
  driver_->advance(400ms);
  EXPECT_FALSE(chosenView->isSelected());
  const Rect mapOnScreen = map_->superview()->convertRectToView(map_->frame(), nullptr);
  EXPECT_LT(onScreen(chosenView).maxX(), mapOnScreen.minX()) << "left of the map";
  const int frames = delegate_->frames;
  driver_->advance(50ms);
  map_->mapForceRefresh();
  driver_->advance(100ms);
  ASSERT_GT(delegate_->frames, frames) << "no frame drawn since the tap";
  EXPECT_TRUE(chosenView->isHidden());
}

TEST_F(MapViewAnnotations, ThreeDViewsTurnAndTiltWithTheMap) {
  auto a = place({150, 200}, {QRVPinAnnotationColorRed, false, true});
  auto pin = map_->viewForAnnotation(a);
  QRMapStatus status = map_->getIntenalMapStatus();
  status.rotation = 30;
  status.overlook = -30;
  map_->getMapView()->setMapStatus(status);
  driver_->advance(300ms);
  const QRMapStatus drawn = map_->getIntenalMapStatus();
  ASSERT_NEAR(drawn.rotation, 30, 1e-3);
  ASSERT_NEAR(drawn.overlook, -30, 1e-3);
  constexpr float kPi = 3.14159265f;
  const auto r = static_cast<float>(drawn.rotation), o = static_cast<float>(drawn.overlook);
  korva::ui::Transform3D expected =
      korva::ui::rotate(korva::ui::Transform3D::identity(), -o * kPi / 180.0f, 1, 0, 0);
  expected = korva::ui::rotate(expected, -r * kPi / 180.0f, 0, 0, 1);
  const auto& m = pin->layer().transform().m;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], expected.m[i][j], 1e-6) << i << j;
  }
  // The centre offset (0, -16) turned with the map and shortened by the tilt.
  const Point p = pointOf(a->coordinate());
  const double cr = std::cos(r * M_PI / 180), sr = std::sin(r * M_PI / 180),
               co = std::cos(o * M_PI / 180);
  EXPECT_NEAR(pin->layer().position().x, std::trunc(p.x - 10 - 16 * sr * co) + 10, 1e-9);
  EXPECT_NEAR(pin->layer().position().y, std::trunc(p.y - 16 - 16 * cr * co) + 16, 1e-9);
}

// A list screen: each time it appears it fits its map to what it lists,
// animated. From the second time on the map is already there, so the
// engine has nothing to animate.
class FittingScreen final : public korva::ui::ViewController {
 public:
  FittingScreen(std::shared_ptr<QRVMapView> map, QRVCoordinateRegion fit)
      : map_(std::move(map)), fit_(fit) {}
  void viewDidLoad() override { view()->addSubview(map_); }
  void viewWillAppear(bool animated) override {
    ViewController::viewWillAppear(animated);
    map_->viewWillAppear();
    map_->setRegion(fit_, true);
  }
  void viewWillDisappear(bool animated) override {
    ViewController::viewWillDisappear(animated);
    map_->viewWillDisappear();
  }

 private:
  std::shared_ptr<QRVMapView> map_;
  QRVCoordinateRegion fit_;
};

TEST_F(MapViewAnnotations, AfterEveryRefitOnAppearingABlankTapClosesTheCallout) {
  ASSERT_TRUE(map_->getMapView()->isMapLoadFinish());
  auto a = place({150, 250}, {}, "Harbour");
  const QRVCoordinateRegion fit{a->coordinate(), {0.01, 0.01}};
  // Off the fixture's screen and onto the list screen.
  map_->viewWillDisappear();
  map_->removeFromSuperview();
  auto navigation =
      std::make_shared<korva::ui::NavigationController>(std::make_shared<FittingScreen>(map_, fit));
  delegate_->regions.clear();

  // The pin tapped opens its callout; a tap on the map away from it closes
  // it again.
  auto selectThenTapBlank = [&](std::size_t selections) {
    auto pin = map_->viewForAnnotation(a);
    ASSERT_NE(nullptr, pin);
    ASSERT_TRUE(driver_->tap(
        korva::ui::driver::Locator::at({onScreen(pin).midX(), onScreen(pin).midY() - 8})));
    driver_->advance(700ms);
    ASSERT_EQ(selections, delegate_->selected.size());
    ASSERT_TRUE(driver_->isVisible("Harbour"));
    ASSERT_TRUE(pin->isSelected());
    const Point blank = map_->convertPointToView({260, 330}, nullptr);
    ASSERT_TRUE(driver_->tap(korva::ui::driver::Locator::at(blank)));
    driver_->advance(500ms);
    EXPECT_FALSE(driver_->isVisible("Harbour"));
    EXPECT_FALSE(pin->isSelected());
  };

  // The first appearance moves the map to the pin: the change ends with the
  // animation.
  ASSERT_TRUE(driver_->showRoot(navigation));
  EXPECT_EQ(std::vector<std::string>{"will 1"}, delegate_->regions);
  driver_->advance(1s);
  EXPECT_FALSE(map_->isRegionChanging());
  EXPECT_EQ((std::vector<std::string>{"will 1", "did 1"}), delegate_->regions);
  selectThenTapBlank(1);

  // Another screen over it and back: the same fit, over at once.
  navigation->pushViewController(std::make_shared<korva::ui::ViewController>(), false);
  driver_->advance(500ms);
  delegate_->regions.clear();
  ASSERT_TRUE(driver_->back());
  EXPECT_FALSE(map_->isRegionChanging());
  EXPECT_EQ((std::vector<std::string>{"will 1", "did 1"}), delegate_->regions);
  selectThenTapBlank(2);
}

}  // namespace
