// The public map view's overlays on a live map (375 x 667 points at scale 2,
// the served block world, virtual clock): the list operations and their
// redraw requests, the per-frame pass that asks the delegate for views once
// per visible period and releases them off screen, drawing order and its
// exchange, placement under rotation and tilt, taps near polylines, and
// path views placed in the overlay container.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/overlay/QRVOverlayPathView.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/display_link.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"

namespace {

namespace dg = korva::datagen;
using korva::ui::Color;
using korva::ui::Point;
using korva::ui::Rect;
using Method = QRVMapViewDelegateMethod;
using served_map::bw::TileCorner;
using namespace std::chrono_literals;

const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};

std::uint32_t rgba(const Color& c) {
  const auto b = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  return b(c.r) | (b(c.g) << 8) | (b(c.b) << 16) | (b(c.a) << 24);
}

bool near(std::optional<std::uint32_t> got, std::uint32_t want) {
  if (!got) return false;
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((*got >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > 2) return false;
  }
  return true;
}

// Makes views with a given function and counts what it hears.
class OverlayDelegate final : public QRVMapViewDelegate {
 public:
  bool respondsTo(Method method) const override {
    return method == Method::mapViewViewForOverlay ||
           (tellsAdded && method == Method::mapViewDidAddOverlayViews) ||
           (hearsClicks && method == Method::mapViewOnClickedQRVOverlayView) ||
           method == Method::mapViewOnDrawMapFrame || method == Method::mapViewOnClickedMapBlank;
  }
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView&, const std::shared_ptr<QRVOverlay>& overlay) override {
    ++asked;
    return make ? make(overlay) : nullptr;
  }
  void mapViewDidAddOverlayViews(
      QRVMapView&, const std::vector<std::shared_ptr<QRVOverlayView>>& views) override {
    added.push_back(views.size());
    if (onAdded) onAdded();
  }
  void mapViewOnClickedQRVOverlayView(QRVMapView&,
                                      const std::shared_ptr<QRVOverlayView>& view) override {
    clicked.push_back(view);
  }
  void mapViewOnClickedMapBlank(QRVMapView&, korva::Coordinate) override { ++blankTaps; }
  void mapViewOnDrawMapFrame(QRVMapView&, const std::shared_ptr<QRVMapStatus>&) override {
    ++drawn;
  }

  std::function<std::shared_ptr<QRVOverlayView>(const std::shared_ptr<QRVOverlay>&)> make;
  std::function<void()> onAdded;  // runs inside the announcement
  bool tellsAdded = true;
  bool hearsClicks = true;
  int asked = 0;
  int drawn = 0;
  int blankTaps = 0;
  std::vector<std::size_t> added;
  std::vector<std::shared_ptr<QRVOverlayView>> clicked;
};

// A path view drawing a triangle across its overlay's bounding rectangle,
// counting the paths it builds.
class TriangleView final : public QRVOverlayPathView {
 public:
  explicit TriangleView(std::shared_ptr<QRVOverlay> overlay)
      : QRVOverlayPathView(std::move(overlay)) {}
  void createPath() override {
    ++builds;
    const QRVMapRect r = overlay()->boundingMapRect();
    QRVPath path;
    path.addPolygon(
        {pointForMapPoint(r.origin), pointForMapPoint({r.origin.x + r.size.width, r.origin.y}),
         pointForMapPoint({r.origin.x + r.size.width / 2, r.origin.y + r.size.height})});
    setPath(std::move(path));
  }
  int builds = 0;
};

class MapViewOverlaysTest : public served_map::ServedMapTest {
 protected:
  void SetUp() override {
    ServedMapTest::SetUp();
    startDriver();
    view_ = QRVMapView::create(Rect{0, 0, 375, 667});
    ASSERT_TRUE(view_);
    root_->view()->addSubview(view_);
    view_->setDelegate(delegate_);
    view_->viewWillAppear();
    show();
    ASSERT_TRUE(waitForBlock(*view_->getMapView()));
    manager().drawStop();
    driver_->runUntilIdle();
    baseline_ = driver_->screenshot();
  }
  void closeViews() override {
    if (view_) view_->removeFromSuperview();
  }
  void releaseViews() override { view_.reset(); }

  void show(double dx = 0, double rotation = 0, double overlook = 0) {
    showBlock(*view_->getMapView(), 16, rotation, overlook, dx);
  }
  void frame() { ServedMapTest::frame(*view_->getMapView()); }
  // The map point `dx`, `dy` pixels from the block's centre at level 16.
  static QRVMapPoint mapPointAt(double dx, double dy) {
    const dg::WorldPoint corner = TileCorner(0, 0);
    return QRVMapPointForMctPoint({static_cast<int>(std::lround(corner.x + 512 + dx * 4)),
                                   static_cast<int>(std::lround(corner.y + 512 - dy * 4))});
  }
  // Where the map view puts a map point, in screenshot pixels.
  Point pixelOf(QRVMapPoint p) {
    const Point pt = view_->convertCoordinate(QRVCoordinateForMapPointInternal(p), view_.get());
    return {pt.x * 2, pt.y * 2};
  }
  static std::optional<std::uint32_t> at(const std::optional<korva::RgbaImage>& shot, Point p) {
    if (!shot) return std::nullopt;
    const int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
    if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) return std::nullopt;
    return served_map::pixel(*shot, x, y);
  }
  std::shared_ptr<QRVPolyline> line(std::vector<QRVMapPoint> points) {
    return QRVPolyline::polylineWithPoints(points.data(), points.size());
  }
  bool redrawRequested(const std::function<void()>& change) {
    view_->getMapView()->setDrawFlag(false);
    change();
    return view_->getMapView()->controllerDrawFlag() == 1;
  }

  std::shared_ptr<QRVMapView> view_;
  std::shared_ptr<OverlayDelegate> delegate_ = std::make_shared<OverlayDelegate>();
  std::optional<korva::RgbaImage> baseline_;
};

TEST_F(MapViewOverlaysTest, ListOperationsOrderTheOverlaysAndAskForARedraw) {
  auto a = line({mapPointAt(0, 0), mapPointAt(1, 1)});
  auto b = line({mapPointAt(0, 0), mapPointAt(1, 1)});
  auto c = line({mapPointAt(0, 0), mapPointAt(1, 1)});
  auto absent = line({mapPointAt(0, 0), mapPointAt(1, 1)});
  using List = std::vector<std::shared_ptr<QRVOverlay>>;
  struct Case {
    const char* what;
    std::function<void()> change;
    List after;
    bool redraw;
  };
  const Case cases[] = {
      {"add", [&] { view_->addOverlay(a); }, {a}, true},
      {"add nothing", [&] { view_->addOverlay(nullptr); }, {a}, false},
      {"insert at the count appends", [&] { view_->insertOverlayAtIndex(b, 1); }, {a, b}, true},
      {"insert far beyond appends", [&] { view_->insertOverlayAtIndex(c, 99); }, {a, b, c}, true},
      {"exchange", [&] { view_->exchangeOverlayAtIndex(0, 2); }, {c, b, a}, true},
      {"exchange in place", [&] { view_->exchangeOverlayAtIndex(1, 1); }, {c, b, a}, true},
      {"exchange out of range", [&] { view_->exchangeOverlayAtIndex(0, 3); }, {c, b, a}, false},
      {"above an absent one",
       [&] { view_->insertOverlayAboveOverlay(absent, absent); },
       {c, b, a},
       true},
      {"above", [&] { view_->insertOverlayAboveOverlay(a, c); }, {c, a, b, a}, true},
      {"below", [&] { view_->insertOverlayBelowOverlay(b, c); }, {b, c, a, b, a}, true},
      {"remove every listing", [&] { view_->removeOverlay(a); }, {b, c, b}, true},
      {"remove several",
       [&] {
         view_->removeOverlays({b, absent});
       },
       {c},
       true},
      {"add several",
       [&] {
         view_->addOverlays({a, b});
       },
       {c, a, b},
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.redraw, redrawRequested(k.change));
    EXPECT_EQ(k.after, view_->overlays());
  }
}

TEST_F(MapViewOverlaysTest, ViewsComeOncePerVisiblePeriodAndGoOffScreen) {
  delegate_->make = [](const std::shared_ptr<QRVOverlay>& o) {
    auto v = QRVPolylineView::create(o);
    if (v) v->setStrokeColor(kRed);
    return v;
  };
  auto visible = line({mapPointAt(-50, 0), mapPointAt(50, 0)});
  view_->addOverlay(visible);
  frame();
  EXPECT_EQ(1, delegate_->asked);
  EXPECT_EQ((std::vector<std::size_t>{1}), delegate_->added);
  const auto first = view_->viewForOverlay(visible);
  ASSERT_TRUE(first);
  EXPECT_EQ(view_.get(), first->delegate()->mapView().get());
  frame();
  EXPECT_EQ(1, delegate_->asked);
  EXPECT_EQ(first, view_->viewForOverlay(visible));

  // Scrolled away: the view goes; back: a fresh one, announced again.
  show(5000);
  frame();
  EXPECT_FALSE(view_->viewForOverlay(visible));
  show();
  frame();
  EXPECT_EQ(2, delegate_->asked);
  EXPECT_EQ((std::vector<std::size_t>{1, 1}), delegate_->added);
  EXPECT_TRUE(view_->viewForOverlay(visible));
  EXPECT_NE(first, view_->viewForOverlay(visible));

  // A delegate without a view is asked on every frame.
  delegate_->make = nullptr;
  auto refused = line({mapPointAt(-50, 10), mapPointAt(50, 10)});
  view_->addOverlay(refused);
  frame();
  frame();
  EXPECT_EQ(4, delegate_->asked);
  EXPECT_EQ(2u, delegate_->added.size());
  EXPECT_EQ(2u, view_->overlays().size());

  // Removing drops the view.
  view_->removeOverlay(visible);
  EXPECT_FALSE(view_->viewForOverlay(visible));
}

TEST_F(MapViewOverlaysTest, TheAnnouncementOfAddedViewsIsFollowedByARefresh40MsLater) {
  delegate_->make = [](const std::shared_ptr<QRVOverlay>& o) { return QRVPolylineView::create(o); };
  // The pass and the application's answer take a millisecond, as they do on
  // a device: the refresh then comes after the 40 ms throttle of the frame
  // that announced the views (a refresh exactly 40 ms after it would not be
  // honoured).
  std::optional<korva::TimePoint> announced;
  delegate_->onAdded = [&] {
    driver_->clock()->advance(1ms);
    announced = korva::Clock::now();
  };
  view_->addOverlay(line({mapPointAt(-50, 0), mapPointAt(50, 0)}));
  frame();
  ASSERT_TRUE(announced);
  EXPECT_EQ((std::vector<std::size_t>{1}), delegate_->added);
  manager().drawStop();
  driver_->runUntilIdle();
  ASSERT_EQ(nullptr, manager().displayLink());
  const int drawn = delegate_->drawn;
  driver_->advance(*announced + 40ms - 1us - korva::Clock::now());
  EXPECT_EQ(nullptr, manager().displayLink());
  EXPECT_EQ(drawn, delegate_->drawn);
  driver_->advance(1us);
  EXPECT_NE(nullptr, manager().displayLink());
  // ... and the engine draws the next frame.
  driver_->advance(korva::ui::kFrameDuration);
  EXPECT_LT(drawn, delegate_->drawn);
}

TEST_F(MapViewOverlaysTest, LaterOverlaysDrawOverEarlierOnesUntilExchanged) {
  std::vector<Color> fills = {kRed, kGreen};
  delegate_->make = [&](const std::shared_ptr<QRVOverlay>& o) {
    auto v = QRVCircleView::create(o);
    v->setFillColor(fills.front());
    fills.erase(fills.begin());
    return v;
  };
  auto a = QRVCircle::circleWithMapRect(
      QRVMapRectMake(mapPointAt(-60, -60).x, mapPointAt(-60, -60).y, 400, 400));
  auto b = QRVCircle::circleWithMapRect(
      QRVMapRectMake(mapPointAt(-40, -40).x, mapPointAt(-40, -40).y, 400, 400));
  view_->addOverlays({a, b});
  frame();
  const Point middle = pixelOf(mapPointAt(0, 0));
  EXPECT_TRUE(near(at(driver_->screenshot(), middle), rgba(kGreen)));
  view_->exchangeOverlayAtIndex(0, 1);
  frame();
  EXPECT_TRUE(near(at(driver_->screenshot(), middle), rgba(kRed)));
}

TEST_F(MapViewOverlaysTest, RotatedAndTiltedAVertexLiesWhereTheMapViewPutsIt) {
  show(0, 30, -30);
  frame();
  delegate_->make = [](const std::shared_ptr<QRVOverlay>& o) {
    auto v = QRVPolygonView::create(o);
    v->setFillColor(kRed);
    return v;
  };
  const QRVMapPoint vertex = mapPointAt(-8, -12);
  const QRVMapPoint square[] = {vertex,
                                {vertex.x + 200, vertex.y},
                                {vertex.x + 200, vertex.y + 200},
                                {vertex.x, vertex.y + 200}};
  view_->addOverlay(QRVPolygon::polygonWithPoints(square, 4));
  frame();
  const Point v = pixelOf(vertex);
  const auto unit = [](Point from, Point to) {
    const double dx = to.x - from.x, dy = to.y - from.y, d = std::hypot(dx, dy);
    return Point{dx / d, dy / d};
  };
  const Point e = unit(v, pixelOf(square[1])), s = unit(v, pixelOf(square[3]));
  const auto shot = driver_->screenshot();
  // One and a half pixels inside each edge near the vertex is red, as far
  // outside is not: the corner is within a pixel of where the view puts it.
  EXPECT_TRUE(near(at(shot, {v.x + 4 * e.x + 1.5 * s.x, v.y + 4 * e.y + 1.5 * s.y}), rgba(kRed)));
  EXPECT_FALSE(near(at(shot, {v.x + 4 * e.x - 1.5 * s.x, v.y + 4 * e.y - 1.5 * s.y}), rgba(kRed)));
  EXPECT_TRUE(near(at(shot, {v.x + 4 * s.x + 1.5 * e.x, v.y + 4 * s.y + 1.5 * e.y}), rgba(kRed)));
  EXPECT_FALSE(near(at(shot, {v.x + 4 * s.x - 1.5 * e.x, v.y + 4 * s.y - 1.5 * e.y}), rgba(kRed)));
}

TEST_F(MapViewOverlaysTest, TapsWithinTenPointsOfAPolylineGoToItsView) {
  delegate_->make = [](const std::shared_ptr<QRVOverlay>& o) {
    auto v = QRVPolylineView::create(o);
    if (v) v->setStrokeColor(kRed);
    return v;
  };
  auto polyline = line({mapPointAt(-100, 0), mapPointAt(100, 0)});
  view_->addOverlay(polyline);
  frame();
  const std::shared_ptr<MapView> inner = view_->getMapView();
  const Point onLine =
      view_->convertCoordinate(QRVCoordinateForMapPointInternal(mapPointAt(0, 0)), inner.get());
  struct Case {
    double dy;
    bool taken;
  };
  for (const Case c : {Case{0, true}, {9, true}, {-9, true}, {11, false}, {-11, false}}) {
    SCOPED_TRACE(c.dy);
    delegate_->clicked.clear();
    EXPECT_EQ(c.taken, view_->onRespondClickMapOverlayView({onLine.x, onLine.y + c.dy}));
    ASSERT_EQ(c.taken ? 1u : 0u, delegate_->clicked.size());
    if (c.taken) {
      EXPECT_EQ(view_->viewForOverlay(polyline), delegate_->clicked[0]);
    }
  }
  // Only for a delegate that listens.
  delegate_->hearsClicks = false;
  EXPECT_FALSE(view_->onRespondClickMapOverlayView(onLine));

  // A finger's tap: one the line takes never reaches the engine's hit test
  // (no blank-map click); one beside it does.
  delegate_->hearsClicks = true;
  delegate_->clicked.clear();
  for (const Case c : {Case{5, true}, {15, false}}) {
    SCOPED_TRACE(c.dy);
    const int blank = delegate_->blankTaps;
    const Point at = inner->convertPointToView({onLine.x, onLine.y + c.dy}, nullptr);
    ASSERT_TRUE(driver_->tap(korva::ui::driver::Locator::at(at)));
    driver_->advance(500ms);
    EXPECT_EQ(c.taken ? 1u : 0u, delegate_->clicked.size());
    EXPECT_EQ(blank + (c.taken ? 0 : 1), delegate_->blankTaps);
    delegate_->clicked.clear();
  }
}

TEST_F(MapViewOverlaysTest, PathViewsArePlacedOnTheVisiblePartAndRedrawnAsTheMapMoves) {
  std::shared_ptr<TriangleView> triangle;
  delegate_->make = [&](const std::shared_ptr<QRVOverlay>& o) -> std::shared_ptr<QRVOverlayView> {
    if (std::dynamic_pointer_cast<QRVPolygon>(o)) {
      auto v = QRVPolygonView::create(o);
      v->setFillColor(kGreen);
      return v;
    }
    triangle = std::make_shared<TriangleView>(o);
    triangle->setFillColor(kRed);
    return triangle;
  };
  // A GL polygon first, then the triangle's overlay, half off the right
  // edge of the screen.
  const QRVMapPoint square[] = {mapPointAt(-150, 100), mapPointAt(-100, 100), mapPointAt(-100, 150),
                                mapPointAt(-150, 150)};
  view_->addOverlay(QRVPolygon::polygonWithPoints(square, 4));
  auto bounds = line({mapPointAt(100, -100), mapPointAt(500, 100)});
  view_->addOverlay(bounds);
  frame();
  ASSERT_TRUE(triangle);
  // In the container, at the overlay's list index clamped to what is there.
  EXPECT_EQ(view_->getMapView()->viewContener().get(), triangle->superview());
  // Its frame: the visible part only, from the left edge of the bounds to
  // the screen's right edge.
  const Rect f = triangle->frame();
  const Point left = view_->convertCoordinate(
      QRVCoordinateForMapPointInternal(mapPointAt(100, -100)), view_->getMapView().get());
  EXPECT_NEAR(left.x, f.origin.x, 1);
  EXPECT_NEAR(375, f.origin.x + f.size.width, 1);
  EXPECT_EQ(16, triangle->delegate()->zoomLevel());

  // Inside the triangle red, outside the map.
  driver_->runUntilIdle();
  const auto shot = driver_->screenshot();
  const Point inside = pixelOf(mapPointAt(160, -60));
  const Point outside = pixelOf(mapPointAt(110, 90));
  EXPECT_TRUE(near(at(shot, inside), rgba(kRed)));
  EXPECT_TRUE(near(at(shot, outside), *at(baseline_, outside)));
  const int builds = triangle->builds;
  EXPECT_GE(builds, 1);
  // Panning: each frame marks the view and drops its path; drawing builds
  // it again.
  for (int k = 1; k <= 3; ++k) {
    show(-10.0 * k);
    frame();
    driver_->screenshot();
    EXPECT_EQ(builds + k, triangle->builds);
  }
}

}  // namespace
