// GL overlay views drawing over a live internal map view in the driver's
// window (375 x 667 points at scale 2, virtual clock), the served block
// world underneath: line colours and widths, dashes, custom and default
// textures, caps and loops, parts, focus, areas, order and placement under
// rotation and tilt, and a day's track. Pixels come from the compositor's
// screenshot, compared with the map as it was before the overlay (±2).
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/coord/coord_transform.h"
#include "mapsdk/overlay/QRVArcline.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/base/log.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"
#include "tools/datagen/sdk_bundle.h"

namespace {

namespace dg = korva::datagen;
using korva::ui::Color;
using korva::ui::Point;
using served_map::bw::TileCorner;
using namespace std::chrono_literals;

// The map view side an overlay view needs, over the internal view; its
// frames draw the listed GL views in order, as the public view's pass does.
class MapHost final : public QRVBaseView,
                      public MapViewDelegate,
                      public std::enable_shared_from_this<MapHost> {
 public:
  explicit MapHost(std::shared_ptr<MapView> view) : view_(std::move(view)) {}

  korva::ui::Point convertCoordinate(korva::Coordinate c, const korva::ui::View* to) override {
    const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(c);
    const Point p = view_->geoPointToScrpt(QRPointMake(mc.x, mc.y));
    return view_->convertPointToView(p, to);
  }
  korva::Coordinate convertPoint(korva::ui::Point p, const korva::ui::View* from) override {
    const QRPoint mc = view_->scrPtToGeoPoint(view_->convertPointFromView(p, from));
    return QRTransMCToCoordinate({mc.x, mc.y});
  }
  QRVCoordinateRegion convertRect(const korva::ui::Rect& r, const korva::ui::View* from) override {
    const korva::Coordinate a = convertPoint(r.origin, from);
    const korva::Coordinate b =
        convertPoint({r.origin.x + r.size.width, r.origin.y + r.size.height}, from);
    return {{(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2},
            {std::fabs(a.latitude - b.latitude), std::fabs(a.longitude - b.longitude)}};
  }
  korva::ui::Rect convertMapRect(const QRVMapRect& r, const korva::ui::View* to) override {
    const Point a = convertCoordinate(QRVCoordinateForMapPointInternal(r.origin), to);
    const Point b = convertCoordinate(
        QRVCoordinateForMapPointInternal({r.origin.x + r.size.width, r.origin.y + r.size.height}),
        to);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y)};
  }
  QRMapStatus getIntenalMapStatus() override { return view_->getMapStatus(); }
  std::shared_ptr<MapView> getMapView() override { return view_; }

  void onDrawFrame() override {
    const auto views = views_;
    for (const auto& v : views) v->glRender();
  }

  // Links the view as the map view's pass does before asking for it.
  template <class V>
  std::shared_ptr<V> add(const std::shared_ptr<QRVOverlay>& overlay,
                         std::shared_ptr<V> (*make)(const std::shared_ptr<QRVOverlay>&)) {
    overlay->setOverlayGeometryDelegate(weak_from_this());
    std::shared_ptr<V> view = make(overlay);
    if (view) views_.push_back(view);
    return view;
  }
  void addView(const std::shared_ptr<QRVOverlayView>& view) {
    view->setOverlayGeometryDelegate(shared_from_this());
    views_.push_back(view);
  }
  std::vector<std::shared_ptr<QRVOverlayView>>& views() { return views_; }

 private:
  std::shared_ptr<MapView> view_;
  std::vector<std::shared_ptr<QRVOverlayView>> views_;
};

// A GL view whose glRender is a given pass.
class PassView final : public QRVOverlayView {
 public:
  PassView(std::shared_ptr<QRVOverlay> overlay, std::function<void(PassView&)> pass)
      : QRVOverlayView(std::move(overlay)), pass_(std::move(pass)) {}
  bool respondsToGlRender() const override { return true; }
  void glRender() override { pass_(*this); }

 private:
  std::function<void(PassView&)> pass_;
};

std::uint32_t rgba(const Color& c) {
  const auto b = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  return b(c.r) | (b(c.g) << 8) | (b(c.b) << 16) | (b(c.a) << 24);
}

// Within ±2 in every channel but alpha (the window is opaque).
bool near(std::optional<std::uint32_t> got, std::uint32_t want) {
  if (!got) return false;
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((*got >> shift) & 0xFF),
              b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > 2) return false;
  }
  return true;
}

std::string hex(std::optional<std::uint32_t> v) {
  if (!v) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "%08X", *v);
  return text;
}

const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};
const Color kBlue{0, 0, 1, 1};
const Color kYellow{1, 1, 0, 1};

std::shared_ptr<korva::ui::Image> solidImage(int w, int h, const Color& c) {
  korva::RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t k = 0; k < image.pixels.size(); k += 4) {
    image.pixels[k] = static_cast<std::uint8_t>(c.r * 255);
    image.pixels[k + 1] = static_cast<std::uint8_t>(c.g * 255);
    image.pixels[k + 2] = static_cast<std::uint8_t>(c.b * 255);
    image.pixels[k + 3] = 255;
  }
  return korva::ui::Image::fromPixels(std::move(image), 1);
}

class OverlayViewTest : public ::testing::Test {
 protected:
  // One window and map view for the suite: each test starts from the
  // flat block at level 16 with no overlay views.
  static void SetUpTestSuite() {
    served_ = served_map::serveBlockWorld("overlay_view", nullptr, false).release();
    QRMapViewManager::sharedInstance().resetForTesting();
    korva::ui::driver::DriverOptions options;
    options.screen = {375, 667};
    options.scale = 2;
    options.nativeScale = 2;
    driver_ = new korva::ui::driver::Driver(options);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    root_ = new std::shared_ptr<korva::ui::ViewController>(
        std::make_shared<korva::ui::ViewController>());
    ASSERT_TRUE(driver_->showRoot(*root_));
    view_ = new std::shared_ptr<MapView>(MapView::create({0, 0, 375, 667}));
    (*root_)->view()->addSubview(*view_);
  }
  static void TearDownTestSuite() {
    (*view_)->deleteMapView();
    (*view_)->removeFromSuperview();
    driver_->runUntilIdle();
    delete driver_;
    driver_ = nullptr;
    delete view_;
    delete root_;
    korva::ui::GLESContext::setCurrentContext(nullptr);
    QRMapViewManager::sharedInstance().resetForTesting();
    delete served_;
    served_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, served_);
    ASSERT_NE(nullptr, driver_);
    host_ = std::make_shared<MapHost>(*view_);
    (*view_)->setDelegate(host_);
    show();
    ASSERT_TRUE(waitForBlock());
    QRMapViewManager::sharedInstance().drawStop();
    driver_->runUntilIdle();
    baseline_ = driver_->screenshot();
    ASSERT_TRUE(baseline_);
  }
  void TearDown() override {
    host_->views().clear();
    (*view_)->setDelegate(nullptr);
    host_.reset();
    QRVOverlayViewSetElementIndexUintForTesting(std::nullopt);
  }

  void show(double rotation = 0, double overlook = 0) {
    QRMapStatus status = (*view_)->getMapStatus();
    const dg::WorldPoint corner = TileCorner(0, 0);
    status.level = 16;
    status.rotation = rotation;
    status.overlook = overlook;
    status.center = QRPointMake(corner.x + 512, corner.y + 512);
    (*view_)->setMapStatus(status);
  }
  void frame() {
    (*view_)->setDrawFlag(true);
    (*view_)->drawFrame();
    driver_->runUntilIdle();
  }
  bool waitForBlock() {
    const dg::WorldPoint corner = TileCorner(0, 0);
    return driver_->waitUntil(
        [&] {
          frame();
          const auto shot = driver_->screenshot();
          const Point at = (*view_)->geoPointToScrpt(QRPointMake(corner.x + 250, corner.y + 250));
          return shot &&
                 served_map::pixel(*shot, static_cast<int>(at.x * 2), static_cast<int>(at.y * 2)) ==
                     dg::MapStylePreset::kAreaFill;
        },
        30s);
  }

  // The map point `dx`, `dy` pixels from the screen centre (y down) at level
  // 16 without rotation: 4 Mercator units a pixel.
  static QRVMapPoint mapPointAt(double dx, double dy) {
    const dg::WorldPoint corner = TileCorner(0, 0);
    const double mx = corner.x + 512 + dx * 4, my = corner.y + 512 - dy * 4;
    return QRVMapPointForMctPoint(
        {static_cast<int>(std::lround(mx)), static_cast<int>(std::lround(my))});
  }
  // The centre of the screen in pixels.
  Point centrePixel() {
    const dg::WorldPoint corner = TileCorner(0, 0);
    const Point p = (*view_)->geoPointToScrpt(QRPointMake(corner.x + 512, corner.y + 512));
    return {p.x * 2, p.y * 2};
  }
  std::optional<std::uint32_t> at(const std::optional<korva::RgbaImage>& shot, double x, double y) {
    if (!shot) return std::nullopt;
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    if (px < 0 || py < 0 || px >= shot->width || py >= shot->height) return std::nullopt;
    return served_map::pixel(*shot, px, py);
  }
  // The pixel `dx`, `dy` from the screen centre now, and before any overlay.
  std::optional<std::uint32_t> now(double dx, double dy) {
    const Point c = centrePixel();
    return at(driver_->screenshot(), c.x + dx, c.y + dy);
  }
  std::optional<std::uint32_t> map(double dx, double dy) {
    const Point c = centrePixel();
    return at(baseline_, c.x + dx, c.y + dy);
  }
  // Half the drawn thickness, in pixels, of a horizontal line through the
  // centre at `dx`, in `colour`.
  int halfThickness(double dx, std::uint32_t colour) {
    const auto shot = driver_->screenshot();
    const Point c = centrePixel();
    int up = 0;
    while (up < 100 && near(at(shot, c.x + dx, c.y - up - 1), colour)) ++up;
    return up;
  }

  std::shared_ptr<QRVPolyline> line(std::vector<QRVMapPoint> points) {
    return QRVPolyline::polylineWithPoints(points.data(), points.size());
  }

  static served_map::ServedBlockWorld* served_;
  static korva::ui::driver::Driver* driver_;
  static std::shared_ptr<korva::ui::ViewController>* root_;
  static std::shared_ptr<MapView>* view_;
  std::shared_ptr<MapHost> host_;
  std::optional<korva::RgbaImage> baseline_;
};

served_map::ServedBlockWorld* OverlayViewTest::served_ = nullptr;
korva::ui::driver::Driver* OverlayViewTest::driver_ = nullptr;
std::shared_ptr<korva::ui::ViewController>* OverlayViewTest::root_ = nullptr;
std::shared_ptr<MapView>* OverlayViewTest::view_ = nullptr;

TEST_F(OverlayViewTest, TintedDefaultLineIsStretchedToTwiceItsWidthAndLoadsItsTextureOnce) {
  auto view = host_->add<QRVPolylineView>(line({mapPointAt(-150, 0), mapPointAt(150, 0)}),
                                          &QRVPolylineView::create);
  ASSERT_TRUE(view);
  view->setStrokeColor(kRed);
  view->setLineWidth(4);
  EXPECT_EQ(0u, view->strokeTextureID());
  frame();
  const unsigned texture = view->strokeTextureID();
  EXPECT_NE(0u, texture);
  EXPECT_FALSE(view->isCustomStrokeTexture());
  EXPECT_EQ(8, view->strokeTextureWidth());
  // Width 4 points, 8 pixels; the stretched texture offsets each side by
  // the whole width.
  for (const double dy : {0.0, -7.0, 7.0}) {
    EXPECT_TRUE(near(now(0, dy), rgba(kRed))) << dy << " " << hex(now(0, dy));
  }
  for (const double dy : {-9.0, 9.0}) {
    EXPECT_TRUE(near(now(0, dy), *map(0, dy))) << dy << " " << hex(now(0, dy));
  }
  frame();
  EXPECT_EQ(texture, view->strokeTextureID());
}

TEST_F(OverlayViewTest, DashRepeatsEveryLineWidthAlongTheLine) {
  auto view = host_->add<QRVPolylineView>(line({mapPointAt(-150, 0), mapPointAt(150, 0)}),
                                          &QRVPolylineView::create);
  view->setStrokeColor(kBlue);
  view->setLineWidth(8);  // 16 pixels: one on and off period
  view->setLineDash(true);
  frame();
  EXPECT_TRUE(view->keepScaleFlag());
  // Along the centre line: the starts of the dashes, 16 pixels apart.
  const auto shot = driver_->screenshot();
  const Point c = centrePixel();
  const auto lit = [&](int x) { return near(at(shot, c.x + x, c.y), rgba(kBlue)); };
  std::vector<int> starts;
  bool on = lit(-100);
  for (int x = -99; x <= 100; ++x) {
    const bool here = lit(x);
    if (here && !on) starts.push_back(x);
    on = here;
  }
  ASSERT_GE(starts.size(), 10u);
  for (std::size_t k = 1; k < starts.size(); ++k) {
    EXPECT_NEAR(16, starts[k] - starts[k - 1], 1) << k;
  }
  // Half on, half off.
  int count = 0;
  for (int x = starts[0]; x < starts[0] + 64; ++x) count += lit(x) ? 1 : 0;
  EXPECT_NEAR(32, count, 3);
}

TEST_F(OverlayViewTest, CustomTextureKeepsItsColoursAndStretchesToTwiceTheTiledWidth) {
  auto stretched = host_->add<QRVPolylineView>(line({mapPointAt(-150, -60), mapPointAt(150, -60)}),
                                               &QRVPolylineView::create);
  auto tiled = host_->add<QRVPolylineView>(line({mapPointAt(-150, 60), mapPointAt(150, 60)}),
                                           &QRVPolylineView::create);
  for (const auto& v : {stretched, tiled}) {
    v->setLineWidth(5);
    v->setStrokeColor(kRed);
    EXPECT_NE(0u, v->loadStrokeTextureImage(solidImage(4, 4, kGreen)));
    EXPECT_TRUE(v->isCustomStrokeTexture());
  }
  tiled->setTileTexture(true);
  frame();
  const auto half = [&](double dy) {
    const auto shot = driver_->screenshot();
    const Point c = centrePixel();
    int h = 0;
    while (h < 60 && near(at(shot, c.x, c.y + dy - h - 1), rgba(kGreen))) ++h;
    return h;
  };
  EXPECT_TRUE(near(now(0, -60), rgba(kGreen))) << hex(now(0, -60));
  EXPECT_TRUE(near(now(0, 60), rgba(kGreen))) << hex(now(0, 60));
  // 5 points are 10 pixels: 5 each side tiled, 10 stretched.
  EXPECT_NEAR(5, half(60), 1);
  EXPECT_NEAR(10, half(-60), 1);
}

TEST_F(OverlayViewTest, SolidLinesHaveRoundCapsAndALoopClosesWithBothCapsAtItsStart) {
  auto open = std::make_shared<PassView>(
      line({mapPointAt(-100, -80), mapPointAt(100, -80)}), [](PassView& v) {
        const QRVMapPoint p[] = {mapPointAt(-100, -80), mapPointAt(100, -80)};
        v.renderLines(p, 2, kRed, 10, false);
      });
  auto loop = std::make_shared<PassView>(
      line({mapPointAt(-50, 20), mapPointAt(50, 20), mapPointAt(50, 120), mapPointAt(-50, 120)}),
      [](PassView& v) {
        const QRVMapPoint p[] = {mapPointAt(-50, 20), mapPointAt(50, 20), mapPointAt(50, 120),
                                 mapPointAt(-50, 120)};
        v.renderLines(p, 4, kBlue, 4, true);
      });
  host_->addView(open);
  host_->addView(loop);
  frame();
  // Width 10 points: 20 pixels, half 10. The caps reach 10 pixels past the
  // ends along the line, but not into the corners of a square end.
  EXPECT_TRUE(near(now(0, -80), rgba(kRed)));
  EXPECT_TRUE(near(now(-106, -80), rgba(kRed))) << hex(now(-106, -80));
  EXPECT_TRUE(near(now(106, -80), rgba(kRed))) << hex(now(106, -80));
  EXPECT_TRUE(near(now(108, -72), *map(108, -72))) << hex(now(108, -72));
  EXPECT_TRUE(near(now(-108, -88), *map(-108, -88))) << hex(now(-108, -88));
  // The closing segment of the loop, from the last point back to the first.
  EXPECT_TRUE(near(now(-50, 70), rgba(kBlue))) << hex(now(-50, 70));
  EXPECT_TRUE(near(now(0, 20), rgba(kBlue)));
  EXPECT_TRUE(near(now(0, 70), *map(0, 70)));
}

TEST_F(OverlayViewTest, PartsTakeTheirColourOrTheLastOneAndFocusOffDrawsTheUnfocusedTexture) {
  // Three segments, indexes 0, 1, 2; two colours.
  const QRVMapPoint points[] = {mapPointAt(-150, -50), mapPointAt(-50, -50), mapPointAt(50, -50),
                                mapPointAt(150, -50)};
  korva::ValueArray indexes{korva::Value(0), korva::Value(1), korva::Value(2)};
  auto coloured = QRVPolyline::polylineWithPoints(points, 4, indexes);
  ASSERT_TRUE(coloured);
  ASSERT_EQ(3u, coloured->partPoints().size());
  auto colouredView = host_->add<QRVPolylineView>(coloured, &QRVPolylineView::create);
  colouredView->setLineWidth(4);
  colouredView->setColors({kRed, kGreen});

  const QRVMapPoint lower[] = {mapPointAt(-150, 50), mapPointAt(0, 50), mapPointAt(150, 50)};
  auto textured = QRVPolyline::polylineWithPoints(lower, 3, {korva::Value(0), korva::Value(1)});
  auto texturedView = host_->add<QRVPolylineView>(textured, &QRVPolylineView::create);
  texturedView->setLineWidth(4);
  ASSERT_TRUE(
      texturedView->loadStrokeTextureImages({solidImage(4, 4, kRed), solidImage(4, 4, kBlue)}));
  EXPECT_EQ(2, texturedView->strokeTextureCount());
  frame();
  EXPECT_TRUE(near(now(-100, -50), rgba(kRed))) << hex(now(-100, -50));
  EXPECT_TRUE(near(now(0, -50), rgba(kGreen))) << hex(now(0, -50));
  EXPECT_TRUE(near(now(100, -50), rgba(kGreen))) << hex(now(100, -50));
  // In focus each part has its texture.
  EXPECT_TRUE(near(now(-75, 50), rgba(kRed))) << hex(now(-75, 50));
  EXPECT_TRUE(near(now(75, 50), rgba(kBlue))) << hex(now(75, 50));

  texturedView->setIsFocus(false);
  frame();
  const std::uint32_t grey = dg::kSdkUnfocusedLineGrey * 0x010101u;
  EXPECT_TRUE(near(now(-75, 50), grey)) << hex(now(-75, 50));
  EXPECT_TRUE(near(now(75, 50), grey)) << hex(now(75, 50));
}

TEST_F(OverlayViewTest, AreasFillConcaveOutlinesAndAFillOnlyCircleHasNoOutline) {
  // A "U": the notch between its arms stays map.
  const QRVMapPoint u[] = {mapPointAt(-120, -120), mapPointAt(-80, -120), mapPointAt(-80, -20),
                           mapPointAt(-40, -20),   mapPointAt(-40, -120), mapPointAt(0, -120),
                           mapPointAt(0, 0),       mapPointAt(-120, 0)};
  auto polygon = QRVPolygon::polygonWithPoints(u, 8);
  auto polygonView = host_->add<QRVPolygonView>(polygon, &QRVPolygonView::create);
  polygonView->setFillColor(kYellow);

  // Centre (90, 70) pixels, radius 50.
  auto circle = QRVCircle::circleWithMapRect(
      QRVMapRectMake(mapPointAt(40, 20).x, mapPointAt(40, 20).y, 100 * 4, 100 * 4));
  auto circleView = host_->add<QRVCircleView>(circle, &QRVCircleView::create);
  circleView->setFillColor(kBlue);
  korva::log::CapturedLines log;
  frame();
  EXPECT_TRUE(near(now(-100, -60), rgba(kYellow))) << hex(now(-100, -60));
  EXPECT_TRUE(near(now(-20, -60), rgba(kYellow)));
  EXPECT_TRUE(near(now(-60, -10), rgba(kYellow)));
  EXPECT_TRUE(near(now(-60, -80), *map(-60, -80))) << hex(now(-60, -80));
  // The circle's centre and just inside its rim are filled, just outside
  // is map; no line was drawn, and the line pass said why.
  EXPECT_TRUE(near(now(90, 70), rgba(kBlue))) << hex(now(90, 70));
  EXPECT_TRUE(near(now(130, 70), rgba(kBlue))) << hex(now(130, 70));
  EXPECT_TRUE(near(now(146, 70), *map(146, 70))) << hex(now(146, 70));
  EXPECT_TRUE(log.contains(kQRVOverlayNoTextureNoColour));
}

TEST_F(OverlayViewTest, LaterOverlaysDrawOverEarlierOnes) {
  auto a = QRVCircle::circleWithMapRect(
      QRVMapRectMake(mapPointAt(-60, -60).x, mapPointAt(-60, -60).y, 400, 400));
  auto b = QRVCircle::circleWithMapRect(
      QRVMapRectMake(mapPointAt(-40, -40).x, mapPointAt(-40, -40).y, 400, 400));
  auto va = host_->add<QRVCircleView>(a, &QRVCircleView::create);
  auto vb = host_->add<QRVCircleView>(b, &QRVCircleView::create);
  va->setFillColor(kRed);
  vb->setFillColor(kGreen);
  frame();
  EXPECT_TRUE(near(now(0, 0), rgba(kGreen))) << hex(now(0, 0));
  std::swap(host_->views()[0], host_->views()[1]);
  frame();
  EXPECT_TRUE(near(now(0, 0), rgba(kRed))) << hex(now(0, 0));
}

TEST_F(OverlayViewTest, RotatedAndTiltedAVertexLiesWhereTheMapViewPutsIt) {
  show(30, -30);
  const dg::WorldPoint corner = TileCorner(0, 0);
  // A square whose north-west corner is the vertex under test.
  const QRVMapPoint vertex =
      QRVMapPointForMctPoint({static_cast<int>(corner.x + 480), static_cast<int>(corner.y + 560)});
  const QRVMapPoint square[] = {vertex,
                                {vertex.x + 200, vertex.y},
                                {vertex.x + 200, vertex.y + 200},
                                {vertex.x, vertex.y + 200}};
  auto polygon = QRVPolygon::polygonWithPoints(square, 4);
  auto polygonView = host_->add<QRVPolygonView>(polygon, &QRVPolygonView::create);
  polygonView->setFillColor(kRed);
  frame();
  baseline_ = std::nullopt;
  const auto toPixel = [&](QRVMapPoint p) {
    const Point pt = host_->convertCoordinate(QRVCoordinateForMapPointInternal(p), view_->get());
    return Point{pt.x * 2, pt.y * 2};
  };
  const Point v = toPixel(vertex);
  const Point east = toPixel(square[1]);
  const Point south = toPixel(square[3]);
  const auto unit = [](Point from, Point to) {
    const double dx = to.x - from.x, dy = to.y - from.y, d = std::hypot(dx, dy);
    return Point{dx / d, dy / d};
  };
  const Point e = unit(v, east), s = unit(v, south);
  const Point inward = unit({0, 0}, {e.x + s.x, e.y + s.y});
  const auto shot = driver_->screenshot();
  // Two pixels inside the corner along its bisector is red, two outside not.
  EXPECT_TRUE(near(at(shot, v.x + 2 * inward.x, v.y + 2 * inward.y), rgba(kRed)))
      << hex(at(shot, v.x + 2 * inward.x, v.y + 2 * inward.y));
  EXPECT_FALSE(near(at(shot, v.x - 2 * inward.x, v.y - 2 * inward.y), rgba(kRed)))
      << hex(at(shot, v.x - 2 * inward.x, v.y - 2 * inward.y));
  // Along both edges, a pixel beside the vertex.
  EXPECT_TRUE(near(at(shot, v.x + 6 * e.x + 1.5 * s.x, v.y + 6 * e.y + 1.5 * s.y), rgba(kRed)));
  EXPECT_FALSE(near(at(shot, v.x + 6 * e.x - 1.5 * s.x, v.y + 6 * e.y - 1.5 * s.y), rgba(kRed)));
  EXPECT_TRUE(near(at(shot, v.x + 6 * s.x + 1.5 * e.x, v.y + 6 * s.y + 1.5 * e.y), rgba(kRed)));
  EXPECT_FALSE(near(at(shot, v.x + 6 * s.x - 1.5 * e.x, v.y + 6 * s.y - 1.5 * e.y), rgba(kRed)));
}

// A view keeps what it built between frames: a camera move, new points and
// a new level must each still show the overlay where and as wide as it is.
TEST_F(OverlayViewTest, KeptGeometryFollowsTheCameraNewPointsAndTheLevel) {
  auto polyline = line({mapPointAt(-150, 0), mapPointAt(150, 0)});
  auto lineView = host_->add<QRVPolylineView>(polyline, &QRVPolylineView::create);
  lineView->setStrokeColor(kRed);
  lineView->setLineWidth(4);  // stretched: 8 pixels each side
  auto circle = QRVCircle::circleWithMapRect(
      QRVMapRectMake(mapPointAt(40, 20).x, mapPointAt(40, 20).y, 100 * 4, 100 * 4));
  host_->add<QRVCircleView>(circle, &QRVCircleView::create)->setFillColor(kBlue);
  frame();
  ASSERT_TRUE(near(now(0, 0), rgba(kRed))) << hex(now(0, 0));
  ASSERT_TRUE(near(now(90, 70), rgba(kBlue))) << hex(now(90, 70));

  // The line's red run across x = 0 near `lineY` (from the block's centre,
  // which the camera moves on the screen): 16 pixels thick about it, within
  // the map projection's few pixels.
  const auto expectLine = [&](double lineY, const char* step) {
    const auto shot = driver_->screenshot();
    const Point c = centrePixel();
    int first = 99, last = -99;
    for (int y = -30; y <= 30; ++y) {
      if (!near(at(shot, c.x, c.y + lineY + y), rgba(kRed))) continue;
      first = std::min(first, y);
      last = std::max(last, y);
    }
    EXPECT_NEAR(15, last - first, 1.5) << step;
    EXPECT_NEAR(0, (first + last) / 2.0, 3) << step;
  };
  // The camera 30 pixels north: the overlays stay on their map points.
  QRMapStatus status = (*view_)->getMapStatus();
  status.center.y += 30 * 4;
  (*view_)->setMapStatus(status);
  frame();
  expectLine(0, "panned");
  EXPECT_TRUE(near(now(90, 70), rgba(kBlue))) << hex(now(90, 70));
  EXPECT_FALSE(near(now(90, 15), rgba(kBlue))) << hex(now(90, 15));

  const QRVMapPoint moved[] = {mapPointAt(-150, -60), mapPointAt(150, -60)};
  polyline->setPolylineWithPoints(moved, 2);
  frame();
  expectLine(-60, "new points");
  EXPECT_FALSE(near(now(0, 0), rgba(kRed))) << hex(now(0, 0));

  // One level closer: twice as far from the block's centre, as wide.
  status.level = 17;
  (*view_)->setMapStatus(status);
  frame();
  expectLine(-120, "level 17");
  EXPECT_TRUE(near(now(180, 140), rgba(kBlue))) << hex(now(180, 140));
}

TEST_F(OverlayViewTest, ADaysTrackDrawsToItsLastSegmentOrIsSkippedWithout32BitIndices) {
  // 30,000 points zigzagging across the upper half, then a last segment
  // down to the lower half that nothing else covers.
  std::vector<QRVMapPoint> track;
  for (int k = 0; k < 29998; ++k) {
    track.push_back(mapPointAt(-150 + (k % 300), -150 + (k % 2) * 40 + (k / 300) % 50));
  }
  track.push_back(mapPointAt(100, -100));
  track.push_back(mapPointAt(100, 150));
  auto polyline = QRVPolyline::polylineWithPoints(track.data(), track.size());
  auto view = host_->add<QRVPolylineView>(polyline, &QRVPolylineView::create);
  view->setStrokeColor(kRed);
  view->setLineWidth(2);
  frame();
  // The last segment runs down from (100, -100) to (100, 150).
  EXPECT_TRUE(near(now(100, 140), rgba(kRed))) << hex(now(100, 140));

  QRVOverlayViewSetElementIndexUintForTesting(false);
  korva::log::CapturedLines log;
  frame();
  frame();
  EXPECT_TRUE(near(now(100, 140), *map(100, 140))) << hex(now(100, 140));
  int mentions = 0;
  for (const std::string& l : log.lines())
    mentions += l.find("32-bit indices") != std::string::npos;
  EXPECT_EQ(1, mentions);
}

TEST_F(OverlayViewTest, ArcsLieOnTheirCircleAndStraightArcsOnTheirLine) {
  // A circle of 100 pixels (400 map units) about the screen centre, the arc
  // from -30 to 100 degrees through 40 (map y down, as the screen's).
  const auto onCircle = [](double degrees) {
    const double a = degrees * M_PI / 180;
    return mapPointAt(100 * std::cos(a), 100 * std::sin(a));
  };
  const QRVMapPoint arcPoints[] = {onCircle(-30), onCircle(40), onCircle(100)};
  auto arc = QRVArcline::arclineWithPoints(arcPoints);
  ASSERT_GT(arc->pointCount(), 100u);
  auto arcView = host_->add<QRVArclineView>(arc, &QRVArclineView::create);
  ASSERT_TRUE(arcView);
  arcView->setStrokeColor(kRed);
  arcView->setLineWidth(0.5);  // stretched: one pixel each side

  const QRVMapPoint straight[] = {mapPointAt(-150, 150), mapPointAt(-50, 170),
                                  mapPointAt(-100, 160)};
  auto line = QRVArcline::arclineWithPoints(straight);
  ASSERT_EQ(3u, line->pointCount());
  auto lineView = host_->add<QRVArclineView>(line, &QRVArclineView::create);
  lineView->setStrokeColor(kBlue);
  lineView->setLineWidth(1);
  frame();
  const auto shot = driver_->screenshot();
  // Where the map view puts a map point, in pixels.
  const auto pixelOf = [&](QRVMapPoint p) {
    const Point pt = host_->convertCoordinate(QRVCoordinateForMapPointInternal(p), view_->get());
    return Point{pt.x * 2, pt.y * 2};
  };
  for (const double degrees : {-10.0, 35.0, 85.0}) {
    const Point p = pixelOf(onCircle(degrees));
    EXPECT_TRUE(near(at(shot, p.x, p.y), rgba(kRed))) << degrees << " " << hex(at(shot, p.x, p.y));
  }
  // Outside the sweep nothing is drawn.
  const Point west = pixelOf(onCircle(180));
  EXPECT_FALSE(near(at(shot, west.x, west.y), rgba(kRed)));
  // The straight one runs from its first point to its second, through the
  // third.
  for (const double t : {0.25, 0.5, 0.75}) {
    const Point p = pixelOf(mapPointAt(-150 + 100 * t, 150 + 20 * t));
    EXPECT_TRUE(near(at(shot, p.x, p.y), rgba(kBlue))) << t << " " << hex(at(shot, p.x, p.y));
  }
}

}  // namespace
