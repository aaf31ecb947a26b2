// The public map view's controls on a live map: the driver's window and
// virtual clock, the engine drawing the served block world, screenshots
// through the compositor. The compass follows rotation and tilt, fades out
// north-up and flat, and a tap on it flattens the map; the switches reach
// the touch view and the engine; the scale bar follows the level; ground
// overlays are drawn by the engine's ground layer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/map/LayerRegistry.h"
#include "engine/render/layer_interfaces.h"
#include "engine/system/CVComServer.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRVGroundOverlay.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/view/BaseMapScaleView.h"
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

// Counts taps on the bare map, gives ground overlays their views and keeps
// the indoor reports.
class RecordingDelegate final : public QRVMapViewDelegate {
 public:
  // Lists exactly the three callbacks overridden below; an override added to this class needs its
  // name here too.
  bool respondsTo(Method method) const override {
    return method == Method::mapViewOnClickedMapBlank || method == Method::mapViewViewForOverlay ||
           method == Method::mapviewBaseIndoorMapWithInBaseIndoorMapInfo;
  }
  // The count shows whether a tap got past the compass and reached the bare map.
  void mapViewOnClickedMapBlank(QRVMapView&, korva::Coordinate) override { ++blankTaps; }
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView&, const std::shared_ptr<QRVOverlay>& overlay) override {
    return QRVGroundOverlayView::create(overlay);
  }
  void mapviewBaseIndoorMapWithInBaseIndoorMapInfo(
      QRVMapView&, bool inside, const std::shared_ptr<QRVBaseIndoorMapInfo>&) override {
    indoor.push_back(inside);
  }
  int blankTaps = 0;
  // One entry per report, in order of arrival, so a test can check both how many came and what
  // they said.
  std::vector<bool> indoor;
};

// The indoor layer of every map in these tests: a building "b1" with the
// floors "F1" and "F2" is in focus while `focused` is set; floor switches
// are counted and answered with `answer`.
using _korva_framework::V_E_NOINTERFACE;
using _korva_framework::V_S_OK;
using _korva_framework::VHRESULT;

// A reference-counted layer that is created through the registered factory and not by the tests.
// They therefore steer and watch it through the static members, which outlive a single map and
// keep their values from one test to the next.
class FocusedIndoorLayer final : public _korva_framework::IVBasemapIndoorLayerInterface {
 public:
  // The new object starts with a count of 0. A successful QueryInterface raises it to 1, and that
  // reference belongs to the caller. On failure nothing has been counted, so Release would never
  // reach 0 and the object is deleted directly.
  static VHRESULT make(const _korva_vi::CVString& iid, void** out) {
    auto* layer = new FocusedIndoorLayer();
    const VHRESULT result = layer->QueryInterface(iid, out);
    if (result != V_S_OK) delete layer;
    return result;
  }
  // Answers to one name, the interface the layer registry lists for the "indoor" tag. On a null
  // `out` or another name it leaves the count and `out` alone, which `make` relies on when it
  // deletes the object.
  VHRESULT QueryInterface(const _korva_vi::CVString& iid, void** out) override {
    if (out == nullptr || !(iid == _korva_vi::CVString(info()->iface))) return V_E_NOINTERFACE;
    // The reference is taken for the caller before the pointer is handed out. The pointer is
    // converted to CBaseLayer first because a void pointer loses its type: whoever receives it has
    // to cast back to that same base.
    AddRef();
    *out = static_cast<_korva_framework::CBaseLayer*>(this);
    return V_S_OK;
  }
  int AddRef() override { return ++count_; }
  // The result of the decrement is kept in a local, since `count_` no longer exists after the
  // delete. The decrement is atomic, so one caller alone sees 0 and deletes.
  int Release() override {
    const int left = --count_;
    if (left == 0) delete this;
    return left;
  }
  void Draw(const _korva_framework::CMapStatus&, _korva_framework::DRAW_TYPE) override {}
  int Req(const _korva_framework::CMapStatus&) override { return 0; }
  void SetFocus(unsigned int, int, const _korva_vi::CVBundle&) override {}
  int GetNearlyObjID(_korva_vi::CVBundle*, const _korva_vi::CVPoint&, unsigned int) override {
    return 0;
  }
  void ClearLayer() override {}
  // Ignores the building and floor it is given. The call is counted whatever the answer is, so a
  // test can tell a refused switch from one that was never passed on.
  bool SwitchBaseIndoorMapFloor(const _korva_vi::CVString&, const _korva_vi::CVString&) override {
    ++switches;
    return answer;
  }
  // Without focus it returns 0 and leaves the bundle as it was. With focus it returns 1 and fills
  // in the building, the current floor and the floor list, against which a requested floor such as
  // "F9" is found missing.
  int GetFocusedBaseIndoorMapInfo(_korva_vi::CVBundle& bundle) override {
    if (!focused) return 0;
    using _korva_vi::CVString;
    bundle.SetString(CVString("focusindoorid"), CVString("b1"));
    bundle.SetString(CVString("curfloor"), CVString("F1"));
    _korva_vi::CVStringArray floors;
    floors.Add(CVString("F1"));
    floors.Add(CVString("F2"));
    bundle.SetStringArray(CVString("floorlist"), floors);
    return 1;
  }
  bool IsBaseIndoorMapMode() override { return focused; }
  bool IsPointInFocusIDRBorder(const _korva_vi::_VDPoint&) override { return false; }

  // Registered before the SDK's own layer, which the registry then keeps
  // out.
  static bool registerFirst() {
    // The component name comes from the registry entry of the "indoor" tag, so this factory stands
    // under the very name the SDK's layer would use.
    return _korva_framework::CVComServer::ComRegist(_korva_vi::CVString(info()->component),
                                                    &make) == V_S_OK;
  }
  // Atomic, so a test may change these while another thread reads them. They are not reset by the
  // fixture; a test that sets `focused` has to clear it again.
  static inline std::atomic<bool> focused = false;
  static inline std::atomic<bool> answer = true;
  static inline std::atomic<int> switches = 0;

 private:
  // The tag has to be in the layer registry, because the callers use the entry's `iface` and
  // `component` names straight away.
  static const _korva_framework::LayerTagInfo* info() {
    return _korva_framework::FindLayerTag(_korva_vi::CVString("indoor"));
  }
  std::atomic<int> count_ = 0;
};

// Counts one notification of the SDK's centre.
class PostCounter {
 public:
  // The observer captures `this`, so the counter must stay where it was built while it is
  // registered. That is one reason why copying is deleted; the other is that two objects would
  // both remove the same token.
  explicit PostCounter(const char* name) {
    token_ = QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
        this, name, nullptr, [this](const korva::Notification&) { ++count; });
  }
  // Unregisters before `count` goes away, so a later post cannot write into a dead object.
  ~PostCounter() { QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(token_); }
  PostCounter(const PostCounter&) = delete;
  PostCounter& operator=(const PostCounter&) = delete;
  int count = 0;

 private:
  korva::NotificationCenter::Token token_;
};

// One served world is shared by the whole suite, while the driver, the root controller and the map
// are built afresh for each test. The order in SetUp and TearDown matters, since the map runs on
// the driver's clock and screen.
class MapViewControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_map::setScreen(375, 667, 2, 2);
    QRVMapManager::sharedInstance();
    EXPECT_TRUE(FocusedIndoorLayer::registerFirst());
    served_map::installSdkBundle();
    QRMapViewManager::sharedInstance();
    // The world is started once with a "Museum" point, which the label test looks for. Ownership
    // leaves the smart pointer here and ends in TearDownTestSuite. A null result is caught by the
    // first check in SetUp.
    served_ =
        served_map::ServedBlockWorld::start(
            "map_view_controls_world",
            [](korva::datagen::WorldSpec& world) { served_map::AddPoi(world, "Museum"); }, true)
            .release();
  }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, served_);
    // The manager is a singleton that outlives the tests, so it is reset before the map is made
    // and again after it is gone.
    QRMapViewManager::sharedInstance().resetForTesting();
    korva::ui::driver::DriverOptions options;
    options.screen = {375, 667};
    driver_.emplace(options);
    // Has to follow the creation of the driver, which brings its own screen; a scale cached
    // earlier could belong to the previous one.
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    root_ = std::make_shared<korva::ui::ViewController>();
    ASSERT_TRUE(driver_->showRoot(root_));
    // The map is smaller than the 375 x 667 screen. The places expected further down, such as the
    // logo's 378 and the scale bar's 340, are worked out from these 300 x 400 points.
    map_ = QRVMapView::create({0, 0, 300, 400});
    ASSERT_NE(nullptr, map_);
    root_->view()->addSubview(map_);
    map_->setDelegate(delegate_);
    // The common starting point: level 16, north-up and flat, which leaves the compass
    // transparent.
    setStatus(16, 0, 0);
    map_->viewWillAppear();
    driver_->advance(500ms);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the map can be null here if its
    // creation failed.
    if (map_) map_->removeFromSuperview();
    // Work queued by the removal runs now, while the driver and the map both still exist.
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
    // Starts from the present status, so the fields not assigned below keep their values.
    QRMapStatus status = map_->getIntenalMapStatus();
    const auto corner = served_map::bw::TileCorner(0, 0);
    status.level = level;
    status.rotation = rotation;
    status.overlook = overlook;
    status.center = QRPointMake(corner.x + 512, corner.y + 512);
    map_->getMapView()->setMapStatus(status);
    frame();
  }
  // Sets the draw flag first, so a frame is drawn even when nothing has changed, and then runs the
  // queued work. Tests call it whenever an effect is tied to a drawn frame, not to the passing of
  // time.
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
    // A null target view means window coordinates, which both the driver's taps and the
    // screenshots use.
    const Rect r = compass()->convertRectToView(compass()->bounds(), nullptr);
    return {r.midX(), r.midY()};
  }
  // Whether the screenshot is reddish (the needle's north half) this many
  // points from the compass's centre.
  static bool redAt(const korva::RgbaImage& shot, Point centre, double dx, double dy) {
    // Points are doubled to get screenshot pixels. With the centre at (29.5, 29.5) and an offset
    // of (-9, 0), the pixel read is (41, 59).
    const std::uint32_t px = served_map::pixel(shot, static_cast<int>((centre.x + dx) * 2),
                                               static_cast<int>((centre.y + dy) * 2));
    // Red is in the lowest byte, then green, then blue. All three limits are needed: white (255,
    // 255, 255) passes the one for red but fails on green, while (230, 20, 20) passes them all.
    const int r = px & 0xFF, g = (px >> 8) & 0xFF, b = (px >> 16) & 0xFF;
    return r > 150 && g < 110 && b < 110;
  }

  // Owned by the suite, from SetUpTestSuite to TearDownTestSuite.
  static served_map::ServedBlockWorld* served_;
  std::optional<korva::ui::driver::Driver> driver_;
  std::shared_ptr<korva::ui::ViewController> root_;
  std::shared_ptr<QRVMapView> map_;
  // gtest builds a new fixture object for each test, so the recorded taps and reports start empty.
  // The delegate is still held here when TearDown drops the map.
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

served_map::ServedBlockWorld* MapViewControls::served_ = nullptr;

// ---- Compass --------------------------------------------------------------------------

TEST_F(MapViewControls, TheCompassStartsTransparentInTheTouchViewAndHidesWithTheMap) {
  const auto& overlay = map_->compassOverlay();
  ASSERT_NE(nullptr, overlay);
  const auto& inner = map_->getMapView();
  // The compass is attached in two places: its view sits inside the touch view, and its overlay is
  // in the inner map view's list.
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
  // Setting the position moves the origin alone; the 39 x 39 size stays.
  EXPECT_EQ(Rect(100, 50, 39, 39), compass()->frame());

  // Showing and hiding with the map is separate from the fade. The view comes back unhidden here
  // although the map is still north-up and flat, where its images are transparent.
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
  // The second point of each row would be red if the turn or the tilt were ignored. An upright
  // needle covers (0, -9), and an untilted one of 15 points covers 12.5, which lies beyond the
  // tilted 10.6.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rotation << " " << c.overlook);
    setStatus(16, c.rotation, c.overlook);
    // Checked before the clock moves: the compass appears without a fade-in.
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
  // The last case left the needle turned and tilted, and the clock has not moved since, so an
  // animated return would still show a transform here.
  EXPECT_TRUE(compass()->needleView()->layer().transform().isIdentity());
}

TEST_F(MapViewControls, TheCompassFadesOnceWhenTheMapIsBackNorthUpAndFlat) {
  setStatus(16, 30, 0);
  ASSERT_EQ(1, compass()->needleView()->alpha());
  // A rotation this small counts as north-up.
  setStatus(16, 0.0000004, 0);
  korva::ui::Layer& needle = compass()->needleView()->layer();
  // Kept to compare with later: a restarted fade would be a different animation object.
  const auto fade = needle.animationForKey("opacity");
  ASSERT_NE(nullptr, fade);
  // The view's own alpha takes its final value at once; the fade is seen only in the layer's
  // presentation, which is why the checks below read that.
  EXPECT_EQ(0, compass()->needleView()->alpha());
  driver_->advance(500ms);
  // At 500 ms the fade is partway, and by 1100 ms it has ended. The wide bounds leave the exact
  // curve open.
  EXPECT_GT(needle.presentation().opacity, 0.2);
  EXPECT_LT(needle.presentation().opacity, 0.8);
  EXPECT_TRUE(compass()->isUserInteractionEnabled()) << "taps still reach it while it fades";
  // Another frame in that state starts no second fade.
  frame();
  EXPECT_EQ(fade, needle.animationForKey("opacity"));
  driver_->advance(600ms);
  EXPECT_EQ(0, needle.presentation().opacity);
  EXPECT_FALSE(compass()->isUserInteractionEnabled());
  // Once the fade is over, another frame in the same state must not start the cycle again, which
  // would make the compass catch taps once more. The 1100 ms are long enough for a whole further
  // fade to show itself.
  frame();
  driver_->advance(1100ms);
  EXPECT_FALSE(compass()->isUserInteractionEnabled());
}

TEST_F(MapViewControls, TurningAgainDuringTheFadeShowsTheCompassAtOnceAndKeepsItsTaps) {
  setStatus(16, 30, 0);
  setStatus(16, 0, 0);
  driver_->advance(300ms);
  setStatus(16, 45, 0);
  // The clock has not moved since the turn, so the running fade must have been dropped at once,
  // not played back to full opacity.
  EXPECT_EQ(1, compass()->needleView()->layer().presentation().opacity);
  // Goes past the moment when the interrupted fade would have ended. Its completion must not
  // switch off touches on a compass that is visible again.
  driver_->advance(1500ms);
  EXPECT_TRUE(compass()->isUserInteractionEnabled());
}

TEST_F(MapViewControls, ATapOnTheVisibleCompassFlattensTheMapAndPostsTheClick) {
  PostCounter clicks(QRVNotificationClickCompass);
  // Both angles are set, so a tap that undid only the rotation or only the tilt would fail below.
  setStatus(16, 60, -30);
  ASSERT_TRUE(driver_->tap(Locator::at(compassCentre())));
  // Time for the map to travel back to flat; the frame after it brings the compass up to date with
  // the final status.
  driver_->advance(2s);
  frame();
  EXPECT_EQ(1, clicks.count);
  const QRMapStatus status = map_->getIntenalMapStatus();
  EXPECT_NEAR(0, status.rotation, 1e-3);
  EXPECT_NEAR(0, status.overlook, 1e-3);
  EXPECT_EQ(0, delegate_->blankTaps) << "the map did not take the tap";
  // Flat again, the faded compass lets a tap through to the map.
  driver_->advance(1500ms);
  // A precondition for the second tap: if the compass still took touches, the tap would count as
  // another click and never reach the map.
  ASSERT_FALSE(compass()->isUserInteractionEnabled());
  ASSERT_TRUE(driver_->tap(Locator::at(compassCentre())));
  driver_->advance(500ms);
  EXPECT_EQ(1, clicks.count);
  EXPECT_EQ(1, delegate_->blankTaps);
}

TEST_F(MapViewControls, ACustomCompassImageTakesTheBackgroundsPlaceAndKeepsTheSize) {
  // A null image changes nothing, so the built-in needle and background must both survive it.
  const auto before = compass()->needleView()->image();
  map_->setCompassImage(nullptr);
  EXPECT_EQ(before, compass()->needleView()->image());
  EXPECT_FALSE(compass()->backgroundView()->isHidden());

  korva::RgbaImage pixels;
  pixels.width = 20;
  pixels.height = 10;
  // Four bytes per pixel, all 0xFF, give an opaque white image of 800 bytes. It is deliberately
  // not square.
  pixels.pixels.assign(20 * 10 * 4, 0xFF);
  const auto image = korva::ui::Image::fromPixels(pixels, 1);
  map_->setCompassImage(image);
  EXPECT_EQ(image, compass()->needleView()->image());
  // The custom image is given the background's whole frame and keeps its proportions inside it: in
  // a 39 x 39 frame, 20 x 10 pixels would show as 39 x 19.5.
  EXPECT_EQ(compass()->backgroundView()->frame(), compass()->needleView()->frame());
  EXPECT_EQ(korva::ui::ContentMode::ScaleAspectFit, compass()->needleView()->contentMode());
  EXPECT_TRUE(compass()->backgroundView()->isHidden());
  EXPECT_EQ((korva::ui::Size{39, 39}), map_->compassSize());
}

// ---- Switches ------------------------------------------------------------------------

TEST_F(MapViewControls, GestureSwitchesAlwaysReachTheTouchView) {
  // Pairs a switch of the map view with the public flag it must set in the touch view, both as
  // member pointers, so one loop covers every pair.
  struct Case {
    const char* name;
    void (QRVMapView::*set)(bool);
    bool TapDetectingView::*flag;
  };
  const Case cases[] = {
      {"gestures", &QRVMapView::setGesturesEnabled, &TapDetectingView::enableGesture},
      {"zoom", &QRVMapView::setZoomEnabled, &TapDetectingView::enableZoom},
      {"zoom with tap", &QRVMapView::setZoomEnabledWithTap, &TapDetectingView::enableZoomWithTap},
      {"overlook", &QRVMapView::setOverlookEnabled, &TapDetectingView::enterLookOverEnable},
      {"rotate", &QRVMapView::setRotateEnabled, &TapDetectingView::enterRotateEnable},
      {"scroll", &QRVMapView::setScrollEnabled, &TapDetectingView::enterMoveEnable},
      {"force touch", &QRVMapView::setForceTouchEnabled, &TapDetectingView::forceTouchEnable},
  };
  TapDetectingView& touch = *map_->getMapView()->tapDectectView();
  // Each pass ends with the switch off, which the getters after the loop rely on. The "gestures"
  // switch comes first and stays off, so the later rows also show that the single flags are still
  // set while it is off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (map_.get()->*c.set)(true);
    EXPECT_TRUE(touch.*c.flag);
    // The same value again is sent again: it puts back a flag changed
    // behind the map view's back.
    touch.*c.flag = false;
    (map_.get()->*c.set)(true);
    EXPECT_TRUE(touch.*c.flag);
    (map_.get()->*c.set)(false);
    EXPECT_FALSE(touch.*c.flag);
  }
  EXPECT_FALSE(map_->gesturesEnabled());
  EXPECT_FALSE(map_->isZoomEnabled());
  EXPECT_FALSE(map_->isZoomEnabledWithTap());
  EXPECT_FALSE(map_->isOverlookEnabled());
  EXPECT_FALSE(map_->isRotateEnabled());
  EXPECT_FALSE(map_->isScrollEnabled());
  EXPECT_FALSE(map_->forceTouchEnabled());
}

TEST_F(MapViewControls, LayerSwitchesReachTheEngineOnlyWhenTheyChange) {
  IVMapbaseInterface* control = map_->getMapView()->controllerMapControl();
  ASSERT_NE(nullptr, control);
  // Asks the engine itself by layer tag, not the map view's stored value, since the two are made
  // to differ below.
  const auto shown = [control](const char* tag) {
    return control->LayersIsShow(control->GetLayerIDByTag(_korva_vi::CVString(tag))) != 0;
  };
  struct Case {
    const char* name;
    void (QRVMapView::*set)(bool);
    // The value a new map view holds. It has to match the real default: otherwise the first call
    // in the loop would count as a change, be sent, and fail the first check.
    bool initial;
    std::function<bool()> inEngine;
    std::function<void(bool)> setInEngine;
  };
  const Case cases[] = {
      {"buildings", &QRVMapView::setBuildingsEnabled, false,
       [control] { return control->GetDrawHouseHeightEnable() != 0; },
       [control](bool on) { control->SetDrawHouseHeightEnable(on ? 1 : 0); }},
      {"poi", &QRVMapView::setShowMapPoi, true, [shown] { return shown("mappoi"); },
       [control](bool on) {
         control->ShowLayers(control->GetLayerIDByTag(_korva_vi::CVString("mappoi")), on ? 1 : 0);
       }},
      {"traffic", &QRVMapView::setTrafficEnabled, false, [shown] { return shown("its"); },
       [control](bool on) { control->ShowTrafficMap(on ? 1 : 0); }},
      {"heat map", &QRVMapView::setKorvaHeatMapEnabled, false, [shown] { return shown("heatmap"); },
       [control](bool on) { control->ShowHotMap(on ? 1 : 0, 0, _korva_vi::CVString()); }},
  };
  // For "buildings", the engine is switched on directly, and setting the stored false again leaves
  // it on. The engine is then put back to off, after which true and false both get through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stored value again sends nothing: the engine keeps what it was
    // told behind the map view's back.
    c.setInEngine(!c.initial);
    (map_.get()->*c.set)(c.initial);
    EXPECT_EQ(!c.initial, c.inEngine());
    // Without this the engine would already hold the value set next, and a change that was never
    // sent would go unnoticed.
    c.setInEngine(c.initial);
    // A change is sent.
    (map_.get()->*c.set)(!c.initial);
    EXPECT_EQ(!c.initial, c.inEngine());
    (map_.get()->*c.set)(c.initial);
    EXPECT_EQ(c.initial, c.inEngine());
  }
  // Every switch is moved away from its initial value, so a getter returning a constant default
  // would fail.
  map_->setBuildingsEnabled(true);
  map_->setShowMapPoi(false);
  map_->setTrafficEnabled(true);
  map_->setKorvaHeatMapEnabled(true);
  EXPECT_TRUE(map_->isBuildingsEnabled());
  EXPECT_FALSE(map_->showMapPoi());
  EXPECT_TRUE(map_->isTrafficEnabled());
  EXPECT_TRUE(map_->isKorvaHeatMapEnabled());
}

TEST_F(MapViewControls, WithPoiOffThePointLabelsAreGoneFromTheMap) {
  const auto poi = served_map::PoiPoint();
  const auto corner = served_map::bw::TileCorner(0, 0);
  // Goes from map units to the inner view's points and on to the window, where screenshots are
  // measured.
  const auto atMap = [this](double x, double y) {
    return map_->getMapView()->convertPointToView(
        map_->getMapView()->geoPointToScrpt(QRPointMake(x, y)), nullptr);
  };
  // The second place lies on a plain filled area, to show that only the label goes away and not
  // the drawing as a whole.
  const Point label = atMap(poi.x, poi.y), area = atMap(corner.x + 250, corner.y + 250);
  std::optional<korva::RgbaImage> shot;
  // Holds `shot` by reference and so reads the latest screenshot; one must have been taken before
  // it is called.
  const auto at = [&shot](Point p) {
    return served_map::pixel(*shot, static_cast<int>(p.x * 2), static_cast<int>(p.y * 2));
  };
  // The label is drawn once its data is in and its textures are made.
  const auto iconShown = [&] {
    frame();
    shot = driver_->screenshot();
    return shot && at(label) == served_map::kPoiIconColour;
  };
  ASSERT_TRUE(driver_->waitUntil(iconShown, 30s));
  // Its 20 x 20 icon and the text under it.
  EXPECT_GT(served_map::LabelPixels(*shot, label, 2), 500);

  map_->setShowMapPoi(false);
  // A single frame has to be enough to remove the label; there is no waiting here, unlike when it
  // appears.
  frame();
  shot = driver_->screenshot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(0, served_map::LabelPixels(*shot, label, 2));
  EXPECT_EQ(korva::datagen::MapStylePreset::kAreaFill, at(area)) << "the map itself stays";

  map_->setShowMapPoi(true);
  EXPECT_TRUE(driver_->waitUntil(iconShown, 30s));
}

TEST_F(MapViewControls, EachGestureSwitchStopsItsGesture) {
  const Point middle{150, 200};
  struct Case {
    const char* name;
    void (QRVMapView::*set)(bool);
    std::function<void(korva::ui::driver::Driver&)> gesture;
    // The change the gesture makes to the status: level, rotation,
    // overlook or centre.
    std::function<double(const QRMapStatus&, const QRMapStatus&)> change;
  };
  const auto level = [](const QRMapStatus& a, const QRMapStatus& b) {
    return std::fabs(a.level - b.level);
  };
  const auto centre = [](const QRMapStatus& a, const QRMapStatus& b) {
    return std::hypot(a.center.x - b.center.x, a.center.y - b.center.y);
  };
  // The finger travels 100 points, 80 across and 60 down. A failed ASSERT_TRUE leaves only this
  // lambda, so the test goes on to its own checks.
  const auto drag = [middle](korva::ui::driver::Driver& d) {
    ASSERT_TRUE(d.drag(middle, {middle.x + 80, middle.y + 60}, 400ms));
  };
  const Case cases[] = {
      {"zoom", &QRVMapView::setZoomEnabled,
       [middle](korva::ui::driver::Driver& d) { ASSERT_TRUE(d.pinch(middle, 2.0)); }, level},
      {"zoom with tap", &QRVMapView::setZoomEnabledWithTap,
       [middle](korva::ui::driver::Driver& d) { ASSERT_TRUE(d.doubleTap(Locator::at(middle))); },
       level},
      {"rotate", &QRVMapView::setRotateEnabled,
       [middle](korva::ui::driver::Driver& d) { ASSERT_TRUE(d.rotate(middle, 0.8)); },
       [](const QRMapStatus& a, const QRMapStatus& b) {
         return std::fabs(a.rotation - b.rotation);
       }},
      {"overlook", &QRVMapView::setOverlookEnabled,
       [middle](korva::ui::driver::Driver& d) { ASSERT_TRUE(d.tilt(middle, 90)); },
       [](const QRMapStatus& a, const QRMapStatus& b) {
         return std::fabs(a.overlook - b.overlook);
       }},
      {"scroll", &QRVMapView::setScrollEnabled, drag, centre},
      {"gestures", &QRVMapView::setGesturesEnabled, drag, centre},
  };
  // Each pass switches the gesture back on at its end. If "scroll" stayed off, the drag in the
  // "gestures" row could not move the map even with gestures enabled.
  for (const Case& c : cases) {
    // On comes first and shows that the gesture really changes the value; only then does an
    // unchanged value with the switch off mean anything.
    for (const bool on : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (on ? " on" : " off"));
      setStatus(16, 0, 0);
      // Lets movement left over from the previous gesture die out, so that it does not show up in
      // the difference taken below.
      driver_->advance(1500ms);
      (map_.get()->*c.set)(on);
      const QRMapStatus before = map_->getIntenalMapStatus();
      c.gesture(*driver_);
      driver_->advance(1500ms);
      frame();
      const double changed = c.change(before, map_->getIntenalMapStatus());
      if (on) {
        EXPECT_GT(changed, 0.1);
      } else {
        // Not compared with exactly zero, to allow for rounding when the status passes through the
        // engine.
        EXPECT_LT(changed, 1e-6);
      }
      (map_.get()->*c.set)(true);
    }
  }
}

// ---- Logo, compass and scale bar places ------------------------------------------------

TEST_F(MapViewControls, TheLogoTakesEachPositionInsideThePadding) {
  // The 66 x 22 logo on the 300 x 400 map.
  struct Case {
    // For position 4 the plain place is (300 - 66, 400 - 22) = (234, 378). Padded, the area ends
    // at x = 260 and y = 370, which gives (194, 348). The value 7 lands in the same place as 0.
    int position;
    Point plain, padded;
  };
  // Padding (10, 20, 30, 40) leaves 240 x 360 from (20, 10).
  const Case cases[] = {
      {0, {0, 378}, {20, 348}}, {1, {0, 0}, {20, 10}},       {2, {117, 378}, {107, 348}},
      {3, {117, 0}, {107, 10}}, {4, {234, 378}, {194, 348}}, {5, {234, 0}, {194, 10}},
      {7, {0, 378}, {20, 348}},
  };
  const auto& logo = map_->logoView();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // The previous pass left the padding set, so it is cleared before the plain place is checked.
    map_->setMapPadding({});
    map_->setLogoPosition(c.position);
    EXPECT_EQ(c.plain, logo->frame().origin);
    map_->setMapPadding({10, 20, 30, 40});
    EXPECT_EQ(c.padded, logo->frame().origin);
    EXPECT_EQ((korva::ui::Size{66, 22}), logo->frame().size);
  }
  // A bigger frame: 260 x 440 inside the padding.
  map_->setLogoPosition(4);
  // The padding is still in force, and the new frame alone must move the logo: 20 + 260 - 66 = 214
  // and 10 + 440 - 22 = 428.
  map_->setFrame({0, 0, 320, 480});
  EXPECT_EQ((Point{214, 428}), logo->frame().origin);
}

TEST_F(MapViewControls, CompassAndScaleBarKeepTheirPlaceInThePaddedArea) {
  // The bar is made on its first show, so it has to be shown before it has a position to scale.
  map_->setShowMapScaleBar(true);
  ASSERT_EQ((Point{10, 10}), map_->compassPosition());
  ASSERT_EQ((Point{5, 340}), map_->mapScaleBarPosition());
  // Padding (10, 20, 30, 40) on 300 x 400: factors 240 / 300 and 360 / 400.
  map_->setMapPadding({10, 20, 30, 40});
  // The old position is scaled and then offset by the padding's corner: 20 + 10 * 0.8 = 28 and 10
  // + 10 * 0.9 = 19. For the bar, 20 + 5 * 0.8 = 24 and 10 + 340 * 0.9 = 316.
  EXPECT_EQ((Point{28, 19}), map_->compassPosition());
  EXPECT_EQ((Point{24, 316}), map_->mapScaleBarPosition());
  // 540 x 760 inside the padding of a 600 x 800 frame: factors 2.25 and
  // 2.1111 about the padding's corner.
  map_->setFrame({0, 0, 600, 800});
  // Only the distance from the padding's corner is scaled. The compass at (28, 19) is (8, 9) away
  // from (20, 10), so it moves to (38, 29); the bar, (4, 306) away, moves to (29, 656).
  EXPECT_NEAR(20 + 8 * 2.25, map_->compassPosition().x, 1e-9);
  EXPECT_NEAR(10 + 9 * 760.0 / 360, map_->compassPosition().y, 1e-9);
  EXPECT_NEAR(20 + 4 * 2.25, map_->mapScaleBarPosition().x, 1e-9);
  EXPECT_NEAR(10 + 306 * 760.0 / 360, map_->mapScaleBarPosition().y, 1e-9);
  // Places are scaled with the area, sizes are not.
  EXPECT_EQ((korva::ui::Size{39, 39}), map_->compassSize());
  // The same size again moves nothing.
  const Point compass = map_->compassPosition();
  // Guards against the factors being applied a second time when the frame has not changed.
  map_->setFrame({0, 0, 600, 800});
  EXPECT_EQ(compass, map_->compassPosition());
}

// ---- Scale bar -------------------------------------------------------------------------

TEST(ScaleSteps, TheTableAndItsEnds) {
  // Steps run from index 1 to 22; outside that range the distance is 0 and the text empty. From
  // 1000 m upwards the text is in kilometres, so 25000 reads as 25 and 500 stays in metres.
  struct Case {
    int index, metres;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, ""},
      {1, 10000000, "10000公里"},
      {8, 50000, "50公里"},
      {9, 25000, "25公里"},
      {10, 20000, "20公里"},
      {14, 1000, "1公里"},
      {15, 500, "500米"},
      {22, 2, "2米"},
      {23, 0, ""},
      {-1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(c.metres, BaseMapScaleView::getScaleDistance(c.index));
    EXPECT_EQ(c.text, BaseMapScaleView::getScaleText(c.index));
  }
}

// A scale bar whose metres per point the test sets, on the live map's level.
class FixedScaleView final : public BaseMapScaleView {
 public:
  static std::shared_ptr<FixedScaleView> make(const std::shared_ptr<MapView>& mapView,
                                              double metres) {
    // `metres` has to be set before initWithMapView, which already works out the first bar: tests
    // read the text right after `make`, without drawing a frame. The constructor is private, so
    // make_shared cannot be used.
    std::shared_ptr<FixedScaleView> view(new FixedScaleView());
    view->metres = metres;
    view->initWithMapView(mapView);
    return view;
  }
  // Reports success for any value, including 0 and not-a-number, so those reach the base class and
  // its own handling of them is what gets tested.
  bool GetScaleData(double* m) override {
    *m = metres;
    return true;
  }
  double metres = 0;

 private:
  FixedScaleView() : BaseMapScaleView(Rect(5, 340, 50, 20)) {}
};

TEST_F(MapViewControls, TheBarTakesTheNextStepWhenTooLongAndTheViewFitsItsText) {
  const double width9 = [](const char* text) {
    return korva::MeasureText(text, korva::ui::systemFont(9)).width;
  }("5米");
  struct Case {
    // The whole part of the level picks the step in the table: 15.7 gives index 15, which is 500
    // m. The bar's length is that distance divided by the metres per point, with 160 points as the
    // longest allowed.
    double level, metresPerPoint;
    const char* text;
    double bar;
  };
  const Case cases[] = {
      // 500 m over 2 m is 250 points, too long: the next step, 200 m.
      {15.7, 2, "200米", 100},
      {12.0, 40, "5公里", 125},
      // Exactly 160 points stays.
      {17.0, 0.625, "100米", 160},
      // 5 m over 1.5 m (the engine stops at level 21): the text is wider
      // than the bar.
      {21.0, 1.5, "5米", 5 / 1.5},
      // Not a number: 30 points.
      {16.0, std::nan(""), "200米", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    setStatus(c.level, 0, 0);
    auto bar = FixedScaleView::make(map_->getMapView(), c.metresPerPoint);
    EXPECT_EQ(c.text, bar->scaleText());
    // `scaleFrame` is the bar itself, while `frame` is the whole view, which is as wide as the
    // wider of the bar and its text.
    EXPECT_NEAR(c.bar, bar->scaleFrame().width(), 1e-9);
    const double textWidth = korva::MeasureText(c.text, korva::ui::systemFont(9)).width;
    EXPECT_NEAR(std::max(c.bar, textWidth), bar->frame().width(), 1e-9);
    EXPECT_FALSE(bar->isHidden());
  }
  // Confirms that the 5 m row really covers the case it is meant for: its bar is only about 3.3
  // points long, so the text must decide the view's width.
  EXPECT_GT(width9, 5 / 1.5);
}

TEST_F(MapViewControls, TheBarRedrawsOnlyForALevelChangeOfAMillionthOrMore) {
  // Level 3: 2000 km over 20 km a point is 100 points.
  setStatus(3.5, 0, 0);
  auto bar = FixedScaleView::make(map_->getMapView(), 20000);
  ASSERT_EQ("2000公里", bar->scaleText());
  // No metres: nothing changes and the level is tried again next frame.
  bar->metres = 0;
  setStatus(4.5, 0, 0);
  EXPECT_EQ("2000公里", bar->scaleText());
  // The level of the last successful update is kept when there are no metres. The next frame
  // therefore still sees a difference and tries again, though the map itself has not moved.
  EXPECT_FLOAT_EQ(3.5f, static_cast<float>(bar->lastLevel()));
  // Level 4: 1000 km over 5 km is 200 points, so 500 km.
  bar->metres = 5000;
  frame();
  EXPECT_EQ("500公里", bar->scaleText());
  // Half a millionth of a level: the metres changed, the bar did not.
  bar->metres = 10000;
  setStatus(4.5000005, 0, 0);
  // Makes sure the small step is not lost in a float: near 4.5 neighbouring floats lie about
  // 0.00000048 apart. The unchanged text below is then due to the threshold and not to rounding.
  ASSERT_NE(4.5f, static_cast<float>(map_->getIntenalMapStatus().level));
  EXPECT_EQ("500公里", bar->scaleText());
  setStatus(4.500002, 0, 0);
  // Two millionths are enough, and the new metres take effect now: 1000 km over 10 km a point is
  // 100 points, so the first step fits.
  EXPECT_EQ("1000公里", bar->scaleText());
  // Not shown, it stops following.
  bar->setMapScaleShow(false);
  setStatus(6, 0, 0);
  EXPECT_EQ("1000公里", bar->scaleText());
}

TEST_F(MapViewControls, TheMapScaleBarIsMadeOnFirstShowAndItsPositionBeforeIsLost) {
  EXPECT_FALSE(map_->showMapScaleBar());
  // Before the bar exists, the getters answer with zeros.
  EXPECT_EQ((Point{}), map_->mapScaleBarPosition());
  EXPECT_EQ((korva::ui::Size{}), map_->mapScaleBarSize());
  map_->setShowMapScaleBar(false);
  map_->setMapScaleBarPosition({50, 60});
  // Neither hiding nor placing creates the bar, so the place given here has nowhere to be kept;
  // the first show below starts at the default (5, 340).
  EXPECT_EQ(nullptr, map_->scaleView());

  map_->setShowMapScaleBar(true);
  const auto& bar = map_->scaleView();
  ASSERT_NE(nullptr, bar);
  // Unlike the compass, which sits in the touch view, the bar is a child of the inner map view.
  EXPECT_EQ(map_->getMapView().get(), bar->superview());
  EXPECT_TRUE(map_->showMapScaleBar());
  EXPECT_EQ((Point{5, 340}), map_->mapScaleBarPosition());
  EXPECT_EQ(20, map_->mapScaleBarSize().height);
  // The real metres per point: level 16 shows the 200 m step (or the next).
  EXPECT_TRUE(bar->scaleText() == "200米" || bar->scaleText() == "100米") << bar->scaleText();
  EXPECT_GT(bar->scaleFrame().width(), 0);
  EXPECT_LE(bar->scaleFrame().width(), 160);
  map_->setMapScaleBarPosition({50, 60});
  EXPECT_NEAR(50, map_->mapScaleBarPosition().x, 1e-9);
  EXPECT_NEAR(60, map_->mapScaleBarPosition().y, 1e-9);

  map_->setShowMapScaleBar(false);
  EXPECT_FALSE(map_->showMapScaleBar());
  // Hiding keeps the view and its place in the tree; the overlay stops being shown and the alpha
  // drops to 0. Showing it again must therefore return the same object.
  EXPECT_FALSE(bar->overlay()->isShow());
  EXPECT_EQ(0, bar->alpha());
  map_->setShowMapScaleBar(true);
  EXPECT_EQ(bar, map_->scaleView()) << "made once";
  map_->viewWillDisappear();
  // The getter follows the map's disappearance, yet the wish to show the bar is remembered and
  // restored when the map appears again.
  EXPECT_FALSE(map_->showMapScaleBar());
  map_->viewWillAppear();
  EXPECT_TRUE(map_->showMapScaleBar());
  EXPECT_TRUE(bar->overlay()->isShow());
}

// ---- Ground overlays ---------------------------------------------------------------------

std::shared_ptr<korva::ui::Image> solidImage(int side, std::uint8_t r, std::uint8_t g,
                                             std::uint8_t b) {
  korva::RgbaImage pixels;
  pixels.width = side;
  pixels.height = side;
  // Full alpha, so the colour read back from a screenshot is the image's own and not a blend with
  // the map under it.
  for (int i = 0; i < side * side; ++i) pixels.pixels.insert(pixels.pixels.end(), {r, g, b, 255});
  return korva::ui::Image::fromPixels(std::move(pixels), 1);
}

TEST_F(MapViewControls, GroundOverlaysAreDrawnAddedUpdatedReaddedAndRemoved) {
  // Turns a point of the map view into Mercator units and then into a coordinate, so overlays can
  // be placed exactly where the screenshot is sampled.
  const auto coordinateAt = [this](Point p) {
    const QRPoint mc = map_->getMapView()->scrPtToGeoPoint(p);
    return QRTransMCToCoordinate({mc.x, mc.y});
  };
  // Takes a new screenshot on each call, so call `frame` first when a change has to be drawn.
  const auto colourAt = [this](Point p) {
    const auto shot = driver_->screenshot();
    const Point w = map_->convertPointToView(p, nullptr);
    const std::uint32_t px =
        served_map::pixel(*shot, static_cast<int>(w.x * 2), static_cast<int>(w.y * 2));
    return std::array<int, 3>{static_cast<int>(px & 0xFF), static_cast<int>((px >> 8) & 0xFF),
                              static_cast<int>((px >> 16) & 0xFF)};
  };
  // Each channel may differ by up to 11, which leaves room for small drawing differences while the
  // three test colours stay far apart.
  const auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    return std::abs(a[0] - b[0]) < 12 && std::abs(a[1] - b[1]) < 12 && std::abs(a[2] - b[2]) < 12;
  };
  const std::array<int, 3> red{230, 20, 20}, green{20, 200, 40}, blue{30, 40, 220};
  const Point atPoint{150, 200}, inBounds{70, 300};
  // The map's own colours are taken before anything is added; the checks after removal compare
  // with them.
  const auto bare = colourAt(atPoint);
  const auto bareBounds = colourAt(inBounds);

  const korva::Coordinate centre = coordinateAt(atPoint);
  // The anchor (0.5, 0.5) puts the middle of the image on the coordinate, so the sampled point
  // falls inside it.
  auto byPoint = QRVGroundOverlay::groundOverlayWithPosition(centre, 16, {0.5, 0.5},
                                                             solidImage(20, 230, 20, 20));
  QRVCoordinateBounds bounds;
  // Screen y grows downwards, so the south-west corner has the larger y. The two corners span x 40
  // to 100 and y 270 to 330, with `inBounds` (70, 300) in the middle.
  bounds.southWest = coordinateAt({40, 330});
  bounds.northEast = coordinateAt({100, 270});
  auto byBounds = QRVGroundOverlay::groundOverlayWithBounds(bounds, solidImage(8, 30, 40, 220));
  // Values that are neither zero nor real places, so the zeros expected later prove that the
  // fields were written.
  byBounds->setLeft(7);
  byBounds->setBottom(7);
  byBounds->setWidth(7);
  byBounds->setHeight(7);
  map_->addOverlays({byPoint, byBounds});
  // Frame, time, frame: the first pass hands the change over, the clock lets queued work finish,
  // and the second draws the result. The same three steps follow every change below.
  frame();
  driver_->advance(300ms);
  frame();
  ASSERT_NE(nullptr, map_->viewForOverlay(byPoint));
  EXPECT_TRUE(near(red, colourAt(atPoint)));
  EXPECT_TRUE(near(blue, colourAt(inBounds)));
  // The point's Mercator place is written back; a placement by bounds
  // writes zeros.
  const auto mc = QRTransCoordinateToMC(centre);
  // The stored place is whole Mercator units, with the fraction cut off by the cast.
  EXPECT_EQ(static_cast<std::int32_t>(mc.x), byPoint->left());
  EXPECT_EQ(static_cast<std::int32_t>(mc.y), byPoint->bottom());
  EXPECT_EQ(0, byBounds->left());
  EXPECT_EQ(0, byBounds->bottom());
  EXPECT_EQ(0, byBounds->width());
  EXPECT_EQ(0, byBounds->height());

  // A new image through the overlay's notification, in place.
  byPoint->setIcon(solidImage(20, 20, 200, 40));
  frame();
  driver_->advance(300ms);
  frame();
  EXPECT_TRUE(near(green, colourAt(atPoint)));

  // Taken out of the engine, then put back from the stored place.
  const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(byPoint->hash()));
  map_->removeGround(id);
  frame();
  driver_->advance(300ms);
  frame();
  EXPECT_TRUE(near(bare, colourAt(atPoint)));
  // Removing the ground from the engine leaves the overlay's view with the map, which is what
  // makes adding it back possible.
  const auto view = std::dynamic_pointer_cast<QRVGroundOverlayView>(map_->viewForOverlay(byPoint));
  ASSERT_NE(nullptr, view);
  map_->reAddGround(*view);
  frame();
  driver_->advance(300ms);
  frame();
  // Green and not red: the view comes back with the image set last, not the one it was created
  // with.
  EXPECT_TRUE(near(green, colourAt(atPoint)));

  map_->removeOverlays({byPoint, byBounds});
  frame();
  driver_->advance(300ms);
  frame();
  EXPECT_TRUE(near(bare, colourAt(atPoint)));
  EXPECT_TRUE(near(bareBounds, colourAt(inBounds)));
}

// ---- Indoor maps --------------------------------------------------------------------------

TEST_F(MapViewControls, IndoorMapsFollowTheMapTypeAndFloorsSwitchByResult) {
  IVMapbaseInterface* control = map_->getMapView()->controllerMapControl();
  const auto indoorShown = [control] {
    return control->LayersIsShow(control->GetLayerIDByTag(_korva_vi::CVString("indoor"))) != 0;
  };
  // Set before indoor maps are enabled, so a building is already in focus when the layer is first
  // asked.
  FocusedIndoorLayer::focused = true;
  map_->setMapType(QRVMapTypeSatellite);
  map_->setBaseIndoorMapEnabled(true);
  EXPECT_TRUE(map_->baseIndoorMapEnabled());
  // On the satellite type the switch is stored, but the layer stays off and nothing is reported.
  // Changing to the standard type is what turns the layer on and sends the single report.
  EXPECT_TRUE(delegate_->indoor.empty());
  EXPECT_FALSE(indoorShown());
  map_->setMapType(QRVMapTypeStandard);
  ASSERT_EQ(1u, delegate_->indoor.size());
  EXPECT_TRUE(delegate_->indoor[0]);
  EXPECT_TRUE(indoorShown());

  struct Case {
    // A missing value and an empty string are separate inputs, and both must be rejected in the
    // same way.
    std::optional<std::string> floor, building;
    bool focused, answer;
    // As the rows show, 0 is a successful switch, 1 an empty or missing argument or a refusal by
    // the layer, 2 no building in focus, and 3 a floor that is not in the building's list.
    int result;
    // Whether the request may reach the layer at all. Both results of 1 look alike to the caller;
    // the count tells an early rejection from a refusal.
    bool asked;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"", "b1", true, true, 1, false},    {none, "b1", true, true, 1, false},
      {"F2", "", true, true, 1, false},    {"F2", none, true, true, 1, false},
      {"F2", "b1", false, true, 2, false}, {"F9", "b1", true, true, 3, false},
      {"F2", "b1", true, true, 0, true},   {"F2", "b1", true, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.floor.value_or("nil") << " " << c.building.value_or("nil")
                                    << " " << c.result);
    FocusedIndoorLayer::focused = c.focused;
    FocusedIndoorLayer::answer = c.answer;
    // The counter is static and keeps growing, so each case compares with the value just before
    // its call.
    const int before = FocusedIndoorLayer::switches;
    EXPECT_EQ(c.result, map_->switchBaseIndoorMapFloor(c.floor, c.building));
    EXPECT_EQ(c.asked ? before + 1 : before, FocusedIndoorLayer::switches.load());
  }
  // The flag is shared by every map in the process; left set, it would put a building in focus for
  // the tests that run later.
  FocusedIndoorLayer::focused = false;
}

}  // namespace
