// The public map view's controls on a live map: the driver's window and
// virtual clock, the engine drawing the served block world, screenshots
// through the compositor. The compass follows rotation and tilt, fades out
// north-up and flat, and a tap on it flattens the map; the switches reach
// the touch view and the engine; the scale bar follows the level; ground
// overlays are drawn by the engine's ground layer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/CompassOverlay.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/TapDetectingView.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/layer.h"
#include "platform/ui/view_controller.h"

namespace {

using korva::ui::Point;
using korva::ui::Rect;
using Method = QRVMapViewDelegateMethod;
using korva::ui::driver::Locator;
using namespace std::chrono_literals;

// Taps on the bare map.
class BlankTapDelegate final : public QRVMapViewDelegate {
 public:
  bool respondsTo(Method method) const override {
    return method == Method::mapViewOnClickedMapBlank;
  }
  void mapViewOnClickedMapBlank(QRVMapView&, korva::Coordinate) override { ++blankTaps; }
  int blankTaps = 0;
};

// Counts one notification of the SDK's centre.
class PostCounter {
 public:
  explicit PostCounter(const char* name) {
    token_ = QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
        this, name, nullptr, [this](const korva::Notification&) { ++count; });
  }
  ~PostCounter() { QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(token_); }
  PostCounter(const PostCounter&) = delete;
  PostCounter& operator=(const PostCounter&) = delete;
  int count = 0;

 private:
  korva::NotificationCenter::Token token_;
};

class MapViewControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_map::setScreen(375, 667, 2, 2);
    QRVMapManager::sharedInstance();
    served_map::installSdkBundle();
    QRMapViewManager::sharedInstance();
    served_ =
        served_map::ServedBlockWorld::start("map_view_controls_world", nullptr, false).release();
  }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, served_);
    QRMapViewManager::sharedInstance().resetForTesting();
    korva::ui::driver::DriverOptions options;
    options.screen = {375, 667};
    driver_.emplace(options);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    root_ = std::make_shared<korva::ui::ViewController>();
    ASSERT_TRUE(driver_->showRoot(root_));
    map_ = QRVMapView::create({0, 0, 300, 400});
    ASSERT_NE(nullptr, map_);
    root_->view()->addSubview(map_);
    map_->setDelegate(delegate_);
    setStatus(16, 0, 0);
    map_->viewWillAppear();
    driver_->advance(500ms);
  }
  void TearDown() override {
    if (map_) map_->removeFromSuperview();
    driver_->runUntilIdle();
    // The driver's clock goes before the last control, whose data thread
    // sleeps on the clock in force.
    driver_.reset();
    map_.reset();
    root_.reset();
    korva::ui::GLESContext::setCurrentContext(nullptr);
    QRMapViewManager::sharedInstance().resetForTesting();
  }

  // The block tile (0, 0) at the level, turned and tilted, at once; then a
  // drawn frame.
  void setStatus(double level, double rotation, double overlook) {
    QRMapStatus status = map_->getIntenalMapStatus();
    const auto corner = served_map::bw::TileCorner(0, 0);
    status.level = level;
    status.rotation = rotation;
    status.overlook = overlook;
    status.center = QRPointMake(corner.x + 512, corner.y + 512);
    map_->getMapView()->setMapStatus(status);
    frame();
  }
  void frame() {
    map_->getMapView()->setDrawFlag(true);
    map_->getMapView()->drawFrame();
    driver_->runUntilIdle();
  }
  const std::shared_ptr<CompassView>& compass() const {
    return map_->compassOverlay()->compassView();
  }
  // The compass's centre in the window.
  Point compassCentre() const {
    const Rect r = compass()->convertRectToView(compass()->bounds(), nullptr);
    return {r.midX(), r.midY()};
  }
  // Whether the screenshot is reddish (the needle's north half) this many
  // points from the compass's centre.
  static bool redAt(const korva::RgbaImage& shot, Point centre, double dx, double dy) {
    const std::uint32_t px = served_map::pixel(shot, static_cast<int>((centre.x + dx) * 2),
                                               static_cast<int>((centre.y + dy) * 2));
    const int r = px & 0xFF, g = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF;
    return r > 150 && g < 110 && b < 110;
  }

  static served_map::ServedBlockWorld* served_;
  std::optional<korva::ui::driver::Driver> driver_;
  std::shared_ptr<korva::ui::ViewController> root_;
  std::shared_ptr<QRVMapView> map_;
  std::shared_ptr<BlankTapDelegate> delegate_ = std::make_shared<BlankTapDelegate>();
};

served_map::ServedBlockWorld* MapViewControls::served_ = nullptr;

// ---- Compass --------------------------------------------------------------------------

TEST_F(MapViewControls, TheCompassStartsTransparentInTheTouchViewAndHidesWithTheMap) {
  const auto& overlay = map_->compassOverlay();
  ASSERT_NE(nullptr, overlay);
  const auto& inner = map_->getMapView();
  EXPECT_EQ(inner->tapDectectView().get(), compass()->superview());
  const auto& listed = inner->overLayList();
  EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), overlay));
  EXPECT_EQ((Point{10, 10}), map_->compassPosition());
  EXPECT_EQ((korva::ui::Size{39, 39}), map_->compassSize());
  // North-up and flat: shown, yet transparent and letting touches through.
  EXPECT_TRUE(overlay->isShow());
  EXPECT_FALSE(compass()->isHidden());
  EXPECT_EQ(0, compass()->needleView()->alpha());
  EXPECT_EQ(0, compass()->backgroundView()->alpha());
  EXPECT_FALSE(compass()->isUserInteractionEnabled());

  map_->setCompassPosition({100, 50});
  EXPECT_EQ(Rect(100, 50, 39, 39), compass()->frame());

  map_->viewWillDisappear();
  EXPECT_FALSE(overlay->isShow());
  EXPECT_TRUE(compass()->isHidden());
  map_->viewWillAppear();
  EXPECT_TRUE(overlay->isShow());
  EXPECT_FALSE(compass()->isHidden());
}

TEST_F(MapViewControls, TheNeedleTurnsAndTiltsWithTheMap) {
  struct Case {
    double rotation, overlook;
    // Points from the centre where the needle's red half is, and is not.
    Point red, notRed;
  };
  // Turned by -90 degrees the north tip points left; tilted by 45 degrees
  // the 15-point half-needle shows only about 10.6 points long.
  const Case cases[] = {
      {90, 0, {-9, 0}, {0, -9}},
      {0, -45, {0, -8}, {0, -12.5}},
      {90, -45, {-8, 0}, {-12.5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rotation << " " << c.overlook);
    setStatus(16, c.rotation, c.overlook);
    EXPECT_EQ(1, compass()->needleView()->alpha());
    EXPECT_EQ(1, compass()->backgroundView()->alpha());
    EXPECT_TRUE(compass()->isUserInteractionEnabled());
    driver_->advance(100ms);
    const auto shot = driver_->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(redAt(*shot, compassCentre(), c.red.x, c.red.y));
    EXPECT_FALSE(redAt(*shot, compassCentre(), c.notRed.x, c.notRed.y));
  }
  // Flat and north-up the turn goes at once.
  setStatus(16, 0, 0);
  EXPECT_TRUE(compass()->needleView()->layer().transform().isIdentity());
}

TEST_F(MapViewControls, TheCompassFadesOnceWhenTheMapIsBackNorthUpAndFlat) {
  setStatus(16, 30, 0);
  ASSERT_EQ(1, compass()->needleView()->alpha());
  // A rotation this small counts as north-up.
  setStatus(16, 0.0000004, 0);
  korva::ui::Layer& needle = compass()->needleView()->layer();
  const auto fade = needle.animationForKey("opacity");
  ASSERT_NE(nullptr, fade);
  EXPECT_EQ(0, compass()->needleView()->alpha());
  driver_->advance(500ms);
  EXPECT_GT(needle.presentation().opacity, 0.2);
  EXPECT_LT(needle.presentation().opacity, 0.8);
  EXPECT_TRUE(compass()->isUserInteractionEnabled()) << "taps still reach it while it fades";
  // Another frame in that state starts no second fade.
  frame();
  EXPECT_EQ(fade, needle.animationForKey("opacity"));
  driver_->advance(600ms);
  EXPECT_EQ(0, needle.presentation().opacity);
  EXPECT_FALSE(compass()->isUserInteractionEnabled());
  frame();
  driver_->advance(1100ms);
  EXPECT_FALSE(compass()->isUserInteractionEnabled());
}

TEST_F(MapViewControls, TurningAgainDuringTheFadeShowsTheCompassAtOnceAndKeepsItsTaps) {
  setStatus(16, 30, 0);
  setStatus(16, 0, 0);
  driver_->advance(300ms);
  setStatus(16, 45, 0);
  EXPECT_EQ(1, compass()->needleView()->layer().presentation().opacity);
  driver_->advance(1500ms);
  EXPECT_TRUE(compass()->isUserInteractionEnabled());
}

TEST_F(MapViewControls, ATapOnTheVisibleCompassFlattensTheMapAndPostsTheClick) {
  PostCounter clicks(QRVNotificationClickCompass);
  setStatus(16, 60, -30);
  ASSERT_TRUE(driver_->tap(Locator::at(compassCentre())));
  driver_->advance(2s);
  frame();
  EXPECT_EQ(1, clicks.count);
  const QRMapStatus status = map_->getIntenalMapStatus();
  EXPECT_NEAR(0, status.rotation, 1e-3);
  EXPECT_NEAR(0, status.overlook, 1e-3);
  EXPECT_EQ(0, delegate_->blankTaps) << "the map did not take the tap";
  // Flat again, the faded compass lets a tap through to the map.
  driver_->advance(1500ms);
  ASSERT_FALSE(compass()->isUserInteractionEnabled());
  ASSERT_TRUE(driver_->tap(Locator::at(compassCentre())));
  driver_->advance(500ms);
  EXPECT_EQ(1, clicks.count);
  EXPECT_EQ(1, delegate_->blankTaps);
}

TEST_F(MapViewControls, ACustomCompassImageTakesTheBackgroundsPlaceAndKeepsTheSize) {
  const auto before = compass()->needleView()->image();
  map_->setCompassImage(nullptr);
  EXPECT_EQ(before, compass()->needleView()->image());
  EXPECT_FALSE(compass()->backgroundView()->isHidden());

  korva::RgbaImage pixels;
  pixels.width = 20;
  pixels.height = 10;
  pixels.pixels.assign(20 * 10 * 4, 0xFF);
  const auto image = korva::ui::Image::fromPixels(pixels, 1);
  map_->setCompassImage(image);
  EXPECT_EQ(image, compass()->needleView()->image());
  EXPECT_EQ(compass()->backgroundView()->frame(), compass()->needleView()->frame());
  EXPECT_EQ(korva::ui::ContentMode::ScaleAspectFit, compass()->needleView()->contentMode());
  EXPECT_TRUE(compass()->backgroundView()->isHidden());
  EXPECT_EQ((korva::ui::Size{39, 39}), map_->compassSize());
}

}  // namespace
