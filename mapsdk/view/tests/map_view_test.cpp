// The internal map view in a window of the driver, under its virtual clock,
// with the real engine control the map-view manager hands it drawing the
// served block world (with one point label): set-up, frames through the
// render loop, window sizes, conversions, zoom limits, internal overlays,
// clicks, engine messages and teardown.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/CComplexPt.h"
#include "engine/map/GroundLayer.h"
#include "engine/map/VMapControl.h"
#include "engine/system/QRVNotificationCenter.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "mapsdk/view/BaseOverlay.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/StringBridge.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/application.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace {

namespace dg = korva::datagen;
using korva::ui::Point;
using korva::ui::Rect;
using Method = MapViewDelegateMethod;
using Preset = dg::MapStylePreset;
using served_map::bw::TileCorner;
using namespace std::chrono_literals;

const char* const kPoiName = "Museum";

int pack(int x, int y) {
  return static_cast<int>((static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x));
}

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kGreen = 0xFF00FF00;

// An image of one premultiplied RGBA colour, `width` × `height` points at
// scale 1.
std::shared_ptr<korva::ui::Image> solidImage(int width, int height, std::uint32_t rgba) {
  korva::RgbaImage pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.pixels.size(); i += 4)
    for (int c = 0; c < 4; ++c) pixels.pixels[i + c] = static_cast<std::uint8_t>(rgba >> (8 * c));
  return korva::ui::Image::fromPixels(std::move(pixels));
}

// A listed view that is nothing but an engine control, so that the next
// map view gets that control's duplicate.
class ControlOnlyView final : public QRManagedMapView {
 public:
  explicit ControlOnlyView(IVMapbaseInterface* control) : control_(control) {}
  void drawFrame() override {}
  void startRender() override {}
  void stopRender() override {}
  IVMapbaseInterface* controllerMapControl() override { return control_; }
  int controllerDrawFlag() override { return 0; }
  void controllerOnPause() override {}
  void controllerOnResume() override {}
  void controllerOnBackground() override {}
  void controllerOnForeground() override {}
  bool loadFlag() const override { return false; }
  korva::ui::Size viewSize() const override { return {}; }

 private:
  IVMapbaseInterface* control_;
};

// A control whose hit test answers what it is given, and which converts no
// points: the engine of a view without drawing.
class ScriptedControl final : public IVMapbaseInterface {
 public:
  _korva_framework::VHRESULT QueryInterface(const _korva_vi::CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  int AddRef() override { return ++count; }
  int Release() override { return --count; }
  IVMapbaseInterface* CreateDuplicate() override { return duplicate; }
  unsigned int Update(unsigned int, unsigned int, int) override { return 0; }
  _korva_framework::CMapStatus GetMapStatus() override { return status; }
  int GetNearlyObjID(_korva_framework::LayerHandle, const _korva_vi::CVPoint&,
                     _korva_vi::CVBundle& result, unsigned int) override {
    result = reply;
    return 1;
  }

  int count = 1;
  IVMapbaseInterface* duplicate = nullptr;
  _korva_framework::CMapStatus status;
  _korva_vi::CVBundle reply;
};

// Records what it hears, in one log shared with the test overlays; answers
// the implements query for the methods it is given.
class RecordingDelegate final : public MapViewDelegate {
 public:
  RecordingDelegate(std::vector<std::string>* log, std::set<Method> implemented)
      : log_(log), implemented_(std::move(implemented)) {}
  bool respondsTo(Method method) const override { return implemented_.count(method) != 0; }

  void onDrawFrame() override {
    ++frames;
    log_->push_back("frame");
  }
  void animationStatus(bool running, bool animate) override {
    log_->push_back(std::string("animation ") + (running ? "1" : "0") + (animate ? "1" : "0"));
  }
  void onClickMapMark(MapView&, const std::shared_ptr<QRGeoElement>& geo) override {
    marks.push_back(geo);
  }
  void onClickMapBlank(MapView&, Point point) override { blanks.push_back(point); }
  void onMapFinishRendering(MapView&) override { log_->push_back("finished"); }
  void onMapLoadFinish(MapView&) override { log_->push_back("loaded"); }
  void delegateOnMapStatusDidChanged(MapView&) override { log_->push_back("status"); }
  void onHeatMapNeedClean(MapView&) override { log_->push_back("heatmap"); }
  void onBaseIndoorMapMode(MapView&, bool inside,
                           const std::shared_ptr<QRVBaseIndoorMapInfo>&) override {
    log_->push_back(std::string("indoor ") + (inside ? "1" : "0"));
  }
  void onSingleTapAtPoint(MapView&, Point p) override { log_->push_back("single " + at(p)); }
  void onDoubleTapAtPoint(MapView&, Point p) override { log_->push_back("double " + at(p)); }
  void onTwoFingerTapAtPoint(MapView&, Point p) override { log_->push_back("twofinger " + at(p)); }
  void onLongTouchMapPress(Point p) override { log_->push_back("long " + at(p)); }
  bool isProcessDoubleClickSelf() override { return processDoubleClick; }
  void onProcessDoubleClickSelf(Point p) override { log_->push_back("process " + at(p)); }
  void onTouchMapBegan() override { log_->push_back("began"); }
  void onTouchMapMoved() override { log_->push_back("moved"); }
  void onTouchMapEnd() override { log_->push_back("ended"); }
  void onDoubleTouchBegan() override { log_->push_back("two began"); }
  void onDoubleTouchMoved() override { log_->push_back("two moved"); }
  void onDoubleTouchEnd() override { log_->push_back("two ended"); }

  static std::string at(Point p) {
    char text[64];
    std::snprintf(text, sizeof text, "%g,%g", p.x, p.y);
    return text;
  }
  bool processDoubleClick = false;

  int frames = 0;
  std::vector<std::shared_ptr<QRGeoElement>> marks;
  std::vector<Point> blanks;

 private:
  std::vector<std::string>* log_;
  std::set<Method> implemented_;
};

const std::set<Method> kAllEngineMethods = {Method::animationStatus,
                                            Method::onMapFinishRendering,
                                            Method::onMapLoadFinish,
                                            Method::onHeatMapNeedClean,
                                            Method::delegateOnMapStatusDidChanged,
                                            Method::onBaseIndoorMapMode,
                                            Method::onClickMapMark,
                                            Method::onClickMapBlank};
const std::set<Method> kTouchMethods = {
    Method::animationStatus,     Method::onClickMapMark,
    Method::onClickMapBlank,     Method::onSingleTapAtPoint,
    Method::onDoubleTapAtPoint,  Method::onTwoFingerTapAtPoint,
    Method::onLongTouchMapPress, Method::onProcessDoubleClickSelf,
    Method::onTouchMapBegan,     Method::onTouchMapMoved,
    Method::onTouchMapEnd,       Method::onDoubleTouchBegan,
    Method::onDoubleTouchMoved,  Method::onDoubleTouchEnd};

// Records the touch view's reports, then hands each to the map view, so
// the map follows as it would with the map view as the delegate.
class TouchRecorder final : public TapDetectingViewDelegate {
 public:
  explicit TouchRecorder(const std::shared_ptr<MapView>& map) : map_(map) {}
  bool respondsTo(TapDetectingViewDelegateMethod) const override { return true; }
  void tapDetectingViewBeginTouchPoint(TapDetectingView& v, Point p) override {
    note("begin");
    map().tapDetectingViewBeginTouchPoint(v, p);
  }
  void tapDetectingViewMoveTouchPoint(TapDetectingView& v, Point p) override {
    note("move");
    map().tapDetectingViewMoveTouchPoint(v, p);
  }
  void tapDetectingViewEndTouchPoint(TapDetectingView& v, Point p) override {
    note("end");
    map().tapDetectingViewEndTouchPoint(v, p);
  }
  void tapDetectingViewFlying(TapDetectingView& v, Point p, int speed) override {
    note("fling " + std::to_string(speed));
    map().tapDetectingViewFlying(v, p, speed);
  }
  void tapDetectingViewGotSingleTapAtPoint(TapDetectingView& v, Point p) override {
    note("single");
    map().tapDetectingViewGotSingleTapAtPoint(v, p);
  }
  void tapDetectingViewGotDoubleTapAtPoint(TapDetectingView& v, Point p) override {
    note("double");
    map().tapDetectingViewGotDoubleTapAtPoint(v, p);
  }
  void tapDetectingViewGotTwoFingerTapAtPoint(TapDetectingView& v, Point p) override {
    note("twofinger");
    map().tapDetectingViewGotTwoFingerTapAtPoint(v, p);
  }
  void tapDetectingViewGotLongPress(TapDetectingView&, Point) override { note("long"); }
  void tapDetectingViewGotNormalPress(TapDetectingView&, Point) override { note("press"); }
  void tapDetectingViewForceTouch(TapDetectingView&, const korva::ui::Touch& t) override {
    note("force " + std::to_string(static_cast<int>(t.force())));
  }
  void tapDetectingViewDoubleBeginTouchPoint(TapDetectingView&, Point) override {
    note("two begin");
  }
  void tapDetectingViewDoubleMoveTouchPoint(TapDetectingView&, Point) override { note("two move"); }
  void tapDetectingViewDoubleEndTouchPoint(TapDetectingView& v, Point p) override {
    note("two end");
    map().tapDetectingViewDoubleEndTouchPoint(v, p);
  }
  void tapDetectingViewOverlook(TapDetectingView& v, int step) override {
    note("overlook " + std::to_string(step));
    map().tapDetectingViewOverlook(v, step);
  }
  void tapDetectingViewRoate(TapDetectingView& v, int step) override {
    note("roate " + std::to_string(step));
    map().tapDetectingViewRoate(v, step);
  }
  void tapDetectingViewScale(TapDetectingView& v, int step) override {
    note("scale " + std::to_string(step));
    map().tapDetectingViewScale(v, step);
  }

  // The reports that start with `kind` (all with an empty kind), and forgets all.
  std::vector<std::string> take(const std::string& kind = "") {
    std::vector<std::string> taken;
    for (const auto& line : log)
      if (line.compare(0, kind.size(), kind) == 0) taken.push_back(line);
    log.clear();
    return taken;
  }
  std::vector<std::string> log;

 private:
  void note(std::string line) { log.push_back(std::move(line)); }
  MapView& map() { return *map_.lock(); }
  std::weak_ptr<MapView> map_;
};

// Fingers put on a window as the view layer's touch producers do: every
// event holds every finger that is down, in the order they came down.
class Fingers {
 public:
  Fingers(korva::ui::driver::Driver& driver, korva::ui::Window& window)
      : driver_(driver), window_(window) {}
  // New fingers touch down; those already down stay where they are.
  void down(const std::vector<Point>& at) {
    for (auto& t : touches_) t->setPhase(korva::ui::TouchPhase::Stationary);
    for (const Point& p : at) {
      auto t = std::make_shared<korva::ui::Touch>();
      t->setLocationInWindow(p);
      t->setPhase(korva::ui::TouchPhase::Began);
      touches_.push_back(t);
    }
    send();
  }
  // Every finger moves to its new place.
  void move(const std::vector<Point>& at) {
    for (std::size_t i = 0; i < touches_.size() && i < at.size(); ++i) {
      touches_[i]->setLocationInWindow(at[i]);
      touches_[i]->setPhase(korva::ui::TouchPhase::Moved);
    }
    send();
  }
  // The first `count` fingers lift (all when 0).
  void up(std::size_t count = 0) {
    if (count == 0) count = touches_.size();
    for (std::size_t i = 0; i < touches_.size(); ++i)
      touches_[i]->setPhase(i < count ? korva::ui::TouchPhase::Ended
                                      : korva::ui::TouchPhase::Stationary);
    send();
    touches_.erase(touches_.begin(), touches_.begin() + static_cast<std::ptrdiff_t>(count));
  }

 private:
  void send() {
    korva::ui::Event event(touches_);
    window_.sendEvent(event);
    driver_.runUntilIdle();
  }
  korva::ui::driver::Driver& driver_;
  korva::ui::Window& window_;
  korva::ui::TouchList touches_;
};

// An overlay that logs its draws and answers one message.
class NamedOverlay : public BaseOverlay {
 public:
  NamedOverlay(const std::shared_ptr<MapView>& view, std::string name,
               std::vector<std::string>* log, std::string answers = "")
      : BaseOverlay(view), name_(std::move(name)), log_(log), answers_(std::move(answers)) {}
  void draw() override { log_->push_back(name_); }
  bool respondsTo(std::string_view selector) const override { return selector == answers_; }
  void perform(std::string_view selector, const std::any& object) override {
    log_->push_back(name_ + " " + std::string(selector) + " " + std::any_cast<std::string>(object));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::string answers_;
};
class OtherOverlay final : public NamedOverlay {
  using NamedOverlay::NamedOverlay;
};

class OverlayObserver final : public BaseOverlayDelegate {
 public:
  explicit OverlayObserver(std::vector<std::string>* log) : log_(log) {}
  bool respondsTo(std::string_view selector) const override { return selector == "observe:"; }
  void perform(std::string_view selector, const std::any& object) override {
    log_->push_back("observer " + std::string(selector) + " " + std::any_cast<std::string>(object));
  }

 private:
  std::vector<std::string>* log_;
};

class MapViewTest : public served_map::ServedMapTest {
 protected:
  static void SetUpTestSuite() {
    serve(
        "map_view", [](dg::WorldSpec& world) { served_map::AddPoi(world, kPoiName); }, true);
  }

  // A map view in the window, with a delegate that implements `implemented`.
  std::shared_ptr<MapView> openView(Rect frame = {0, 0, 200, 200},
                                    const std::set<Method>& implemented = kAllEngineMethods) {
    auto view = MapView::create(frame);
    root_->view()->addSubview(view);
    auto delegate = std::make_shared<RecordingDelegate>(&log_, implemented);
    view->setDelegate(delegate);
    views_.push_back(view);
    delegates_.push_back(delegate);
    return view;
  }
  RecordingDelegate& delegateOf(std::size_t i) { return *delegates_.at(i); }

  // The views leave the manager and the window.
  void closeViews() override {
    for (const auto& view : views_) {
      view->deleteMapView();
      view->removeFromSuperview();
    }
  }
  void releaseViews() override {
    views_.clear();
    delegates_.clear();
    recorders_.clear();
  }

  static void post(IVMapbaseInterface* control, std::uint32_t id, std::uint32_t wParam) {
    _MsgParam_t record{control, id, wParam, 0};
    QRVNotificationCenter::sharedInstance().defaultCenter().post(kQRVBasemapEngineMessage, &record);
  }

  // The touch view of `view` reports to a recorder that hands on to the view.
  TouchRecorder& recordTouches(const std::shared_ptr<MapView>& view) {
    recorders_.push_back(std::make_shared<TouchRecorder>(view));
    view->tapDectectView()->setDelegate(recorders_.back());
    return *recorders_.back();
  }
  Fingers fingersOn(MapView& view) { return Fingers(driver(), *view.window()); }
  // Lines of the shared log that start with `kind`, without what the render
  // loop and the engine add on their own; the log is cleared.
  std::vector<std::string> take(const std::string& kind = "") {
    std::vector<std::string> taken;
    for (const auto& line : log_) {
      if (line == "frame" || line == "loaded" || line == "finished" || line == "status") continue;
      if (line.compare(0, kind.size(), kind) == 0) taken.push_back(line);
    }
    log_.clear();
    return taken;
  }
  using Lines = std::vector<std::string>;

  // A scripted engine control that outlives the test's views.
  ScriptedControl& scriptedControl() {
    scripted_.push_back(std::make_unique<ScriptedControl>());
    return *scripted_.back();
  }

  std::vector<std::unique_ptr<ScriptedControl>> scripted_;
  std::vector<std::shared_ptr<TouchRecorder>> recorders_;
  std::vector<std::shared_ptr<MapView>> views_;
  std::vector<std::shared_ptr<RecordingDelegate>> delegates_;
  std::vector<std::string> log_;
};

// ---- Set-up and frames ---------------------------------------------------------

TEST_F(MapViewTest, SetUpListsTheViewWithItsControlSurfaceAndWindow) {
  startDriver(2);
  auto view = openView({0, 0, 200.6, 150.4});
  ASSERT_EQ(1u, manager().getmapViewList().size());
  EXPECT_EQ(view.get(), dynamic_cast<MapView*>(manager().getmapViewList()[0].get()));
  ASSERT_NE(nullptr, view->controllerMapControl());
  EXPECT_TRUE(view->controller()->CheckControl(view->controllerMapControl()));
  EXPECT_EQ(view->controllerMapControl(), manager().getCMapControlWithMapView(view));

  // The surface lowest, the overlay-view container above it and the touch
  // view on top, all filling.
  ASSERT_EQ(3u, view->subviews().size());
  EXPECT_EQ(view->eaglmapview(), view->subviews()[0]);
  EXPECT_EQ(view->viewContener(), view->subviews()[1]);
  EXPECT_EQ(view->tapDectectView(), view->subviews()[2]);
  EXPECT_TRUE(view->viewContener()->clipsToBounds());
  EXPECT_TRUE(view->tapDectectView()->clipsToBounds());
  EXPECT_TRUE(view->tapDectectView()->isMultipleTouchEnabled());
  EXPECT_EQ(view, view->tapDectectView()->mapView());
  EXPECT_EQ(std::shared_ptr<TapDetectingViewDelegate>(view), view->tapDectectView()->delegate());
  for (const auto& sub : view->subviews()) EXPECT_EQ(Rect(0, 0, 200.6, 150.4), sub->frame());
  EXPECT_EQ(view->context(), view->eaglmapview()->glcontext());

  EXPECT_EQ(200, view->screenWidth());
  EXPECT_EQ(150, view->screenHeight());
  EXPECT_EQ(2, view->retinaScreenScale());
  EXPECT_EQ(3, view->minZoomLevel());
  EXPECT_EQ(22, view->maxZoomLevel());
  EXPECT_FALSE(view->loadFlag());
  EXPECT_EQ(QRRectMake(0, 400, 0, 300), view->getMapStatus().window);
  EXPECT_EQ(11, view->getMapStatus().level);
  EXPECT_EQ((korva::ui::Size{200.6, 150.4}), view->viewSize());
}

TEST_F(MapViewTest, EngineRequestsDrawTheServedWorldThroughTheRenderLoop) {
  startDriver(2);
  auto view = openView();
  showBlock(*view);
  // No frame is asked for by hand: the engine's draw requests start the
  // manager's loop, whose ticks queue the view's frames.
  const dg::WorldPoint corner = TileCorner(0, 0);
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        const Point at = view->geoPointToScrpt(QRPointMake(corner.x + 250, corner.y + 250));
        return shotAt(at) == Preset::kAreaFill;
      },
      30s));
  EXPECT_GT(delegateOf(0).frames, 0);
  // Hand-computed: at level 16 a pixel is 4 map units, so (250, 250) from
  // the tile's corner sits 262 units, 65.5 pixels, left of and below the
  // centre of a 400-pixel window: pixel (134.5, 265.5), point (67.25,
  // 132.75). The engine's perspective scale is within 2 % of the flat one.
  const Point at = view->geoPointToScrpt(QRPointMake(corner.x + 250, corner.y + 250));
  EXPECT_NEAR(67.25, at.x, 1.5);
  EXPECT_NEAR(132.75, at.y, 1.5);
  EXPECT_EQ(Preset::kAreaFill, shotAt({67.25, 132.75}));
}

TEST_F(MapViewTest, OverlaysDrawAfterTheEngineFrameInListOrderWhenShown) {
  startDriver(2);
  auto view = openView();
  showBlock(*view);
  ASSERT_TRUE(waitForBlock(*view));
  manager().drawStop();
  driver().runUntilIdle();

  auto a = std::make_shared<NamedOverlay>(view, "A", &log_);
  auto b = std::make_shared<NamedOverlay>(view, "B", &log_);
  auto c = std::make_shared<NamedOverlay>(view, "C", &log_);
  a->show(true);
  c->show(true);
  EXPECT_TRUE(view->addOverLay(c));
  EXPECT_TRUE(view->addOverLay(b));
  EXPECT_TRUE(view->addOverLay(a));

  log_.clear();
  frame(*view);
  EXPECT_EQ((std::vector<std::string>{"frame", "C", "A"}), log_);

  // Without an engine frame the overlays are still drawn, and nothing else.
  log_.clear();
  view->drawFrame();
  view->setDrawFlag(false);
  driver().runUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"C", "A"}), log_);
}

TEST_F(MapViewTest, FramesNeedAWindowAndAForegroundApplication) {
  startDriver(2);
  auto view = openView();
  showBlock(*view);
  ASSERT_TRUE(waitForBlock(*view));
  manager().drawStop();
  driver().runUntilIdle();
  RecordingDelegate& d = delegateOf(0);

  // Out of the window: no frame is queued.
  view->removeFromSuperview();
  int before = d.frames;
  frame(*view);
  EXPECT_EQ(before, d.frames);
  root_->view()->addSubview(view);
  frame(*view);
  EXPECT_EQ(before + 1, d.frames);

  // An inactive application still draws.
  auto& app = korva::ui::Application::shared();
  app.resignActive();
  before = d.frames;
  frame(*view);
  EXPECT_EQ(before + 1, d.frames);

  // A frame queued before the move to the background still runs; none is
  // queued in the background.
  view->setDrawFlag(true);
  view->drawFrame();
  app.enterBackground();
  before = d.frames;
  driver().runUntilIdle();
  EXPECT_EQ(before + 1, d.frames);
  frame(*view);
  EXPECT_EQ(before + 1, d.frames);
  app.becomeActive();
  frame(*view);
  EXPECT_EQ(before + 2, d.frames);
}

TEST_F(MapViewTest, EngineWindowIsTheTruncatedPointSizeTimesTheIntegerScale) {
  for (const double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    startDriver(scale);
    const auto s = static_cast<std::int64_t>(scale);
    auto view = openView({0, 0, 300.9, 200.5});
    EXPECT_EQ(QRRectMake(0, 300 * s, 0, 200 * s), view->getMapStatus().window);

    view->setFrame({10, 20, 100.7, 50.2});
    EXPECT_EQ(QRRectMake(0, 100 * s, 0, 50 * s), view->getMapStatus().window);
    EXPECT_EQ(100, view->screenWidth());
    EXPECT_EQ(50, view->screenHeight());
    EXPECT_EQ(Rect(10, 20, 100.7, 50.2), view->frame());
    EXPECT_EQ(Rect(0, 0, 100.7, 50.2), view->eaglmapview()->frame());
    EXPECT_EQ(Rect(0, 0, 100.7, 50.2), view->viewContener()->frame());
    EXPECT_EQ(Rect(0, 0, 100.7, 50.2), view->tapDectectView()->frame());

    // The device turns and the public view lays the map out again.
    driver().rotateDevice(korva::ui::DeviceOrientation::LandscapeLeft);
    view->setFrame({0, 0, 50.9, 100.3});
    EXPECT_EQ(QRRectMake(0, 50 * s, 0, 100 * s), view->getMapStatus().window);
    frame(*view);
    EXPECT_EQ(QRRectMake(0, 50 * s, 0, 100 * s), view->getMapStatus().window);
    driver().rotateDevice(korva::ui::DeviceOrientation::Portrait);
    stopDriver();
  }
}

TEST_F(MapViewTest, AZeroSizeViewGetsItsWindowOnItsFirstFrameWithAFramebuffer) {
  startDriver(2);
  auto view = openView({0, 0, 0, 0});
  EXPECT_EQ(QRRectMake(0, 0, 0, 0), view->getMapStatus().window);
  EXPECT_EQ(0, view->eaglmapview()->framebufferWidth());

  // Still no framebuffer: the frame changes no window.
  frame(*view);
  EXPECT_EQ(QRRectMake(0, 0, 0, 0), view->getMapStatus().window);

  // The surface is laid out to a size while its set is down; the next frame
  // builds the set at that size and gives the engine its window.
  view->stopRender();
  view->eaglmapview()->setBounds({0, 0, 120, 90});
  EXPECT_EQ(QRRectMake(0, 0, 0, 0), view->getMapStatus().window);
  frame(*view);
  EXPECT_EQ(240, view->eaglmapview()->framebufferWidth());
  EXPECT_EQ(QRRectMake(0, 240, 0, 180), view->getMapStatus().window);
}

// ---- Map status and conversions -------------------------------------------------

TEST_F(MapViewTest, ConversionsRoundTripWithinAPixelAtRotationAndTilt) {
  startDriver(2);
  auto view = openView();
  for (const auto& [rotation, overlook] : {std::pair{0.0, 0.0}, {37.0, 0.0}, {-120.0, -30.0}}) {
    SCOPED_TRACE(rotation);
    showBlock(*view, 16, rotation, overlook);
    frame(*view);
    for (const Point p : {Point{100, 100}, Point{20.5, 170.25}, Point{180, 40}}) {
      const QRPoint map = view->scrPtToGeoPoint(p);
      const Point back = view->geoPointToScrpt(map);
      EXPECT_NEAR(p.x, back.x, 1.0 / 2) << p.x << "," << p.y;
      EXPECT_NEAR(p.y, back.y, 1.0 / 2) << p.x << "," << p.y;
    }
  }
  // The centre of the window is the map's centre.
  const QRPoint centre = view->scrPtToGeoPoint({100, 100});
  const dg::WorldPoint corner = TileCorner(0, 0);
  EXPECT_NEAR(corner.x + 512, centre.x, 4);
  EXPECT_NEAR(corner.y + 512, centre.y, 4);
}

TEST_F(MapViewTest, ZoomLimitsAndTheMaximumLevel) {
  startDriver(2);
  auto view = openView();
  struct Case {
    bool minimum;
    float given;
    int stored;
    float passed;
  };
  for (const Case& c : {Case{true, 1.5f, 3, 3.0f}, Case{true, 10.7f, 10, 10.7f},
                        Case{false, 30.0f, 22, 22.0f}, Case{false, 18.9f, 18, 18.9f}}) {
    SCOPED_TRACE(c.given);
    if (c.minimum) {
      view->setMinZoomLevel(c.given);
      EXPECT_EQ(c.stored, view->minZoomLevel());
      EXPECT_FLOAT_EQ(c.passed, view->controller()->minZoomLevel());
    } else {
      view->setMaxZoomLevel(c.given);
      EXPECT_EQ(c.stored, view->maxZoomLevel());
      EXPECT_FLOAT_EQ(c.passed, view->controller()->maxZoomLevel());
    }
  }
  // The engine's own levels stop at 21.
  view->setMinZoomLevel(3);
  view->setMaxZoomLevel(20);
  showBlock(*view, 19.5);
  EXPECT_DOUBLE_EQ(19.5, view->getMapStatus().level);
  EXPECT_FALSE(view->isCurrentMapMaxLevel());
  showBlock(*view, 20);
  EXPECT_TRUE(view->isCurrentMapMaxLevel());
  EXPECT_FALSE(view->isCurrentMapMinLevel());
  EXPECT_DOUBLE_EQ(std::pow(2.0, 18 - 20), view->getZoomUnits());
  showBlock(*view, 3);
  EXPECT_TRUE(view->isCurrentMapMinLevel());

  // The bound of the screen quadrangle: at level 16 a 400 × 400 pixel window
  // spans 1600 map units each way around the centre (within the 2 % of the
  // engine's perspective); top is the larger y.
  showBlock(*view, 16);
  frame(*view);
  const QRRect bound = view->getMapBound();
  const dg::WorldPoint corner = TileCorner(0, 0);
  EXPECT_NEAR(corner.x + 512 - 800, bound.left, 20);
  EXPECT_NEAR(corner.x + 512 + 800, bound.right, 20);
  EXPECT_NEAR(corner.y + 512 + 800, bound.top, 20);
  EXPECT_NEAR(corner.y + 512 - 800, bound.bottom, 20);

  // Flattening says an animation starts before it runs.
  log_.clear();
  showBlock(*view, 16, 40, -20);
  EXPECT_TRUE(view->setMapTo2D());
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ("animation 11", log_.front());
}

// ---- Internal overlays -------------------------------------------------------------

TEST_F(MapViewTest, OverlayListRemovalAndMessages) {
  startDriver(2);
  auto view = openView();
  auto first = std::make_shared<OtherOverlay>(view, "first", &log_, "poke:");
  auto plain = std::make_shared<NamedOverlay>(view, "plain", &log_, "poke:");
  auto second = std::make_shared<OtherOverlay>(view, "second", &log_, "other:");
  auto unlisted = std::make_shared<NamedOverlay>(view, "unlisted", &log_);
  EXPECT_EQ(view, first->mapView());
  EXPECT_FALSE(first->isShow());
  EXPECT_EQ(0, first->focusIndex());
  first->setFocus(4);
  EXPECT_EQ(4, first->getFocus());
  EXPECT_EQ(4, first->focusIndex());

  for (const auto& o : {std::shared_ptr<BaseOverlay>(plain), std::shared_ptr<BaseOverlay>(first),
                        std::shared_ptr<BaseOverlay>(second), std::shared_ptr<BaseOverlay>(first)})
    view->addOverLay(o);
  ASSERT_EQ(4u, view->overLayList().size());

  // Not listed: NO, the list unchanged. Listed twice: every entry goes.
  EXPECT_FALSE(view->removeOverLay(unlisted));
  EXPECT_EQ(4u, view->overLayList().size());
  EXPECT_TRUE(view->removeOverLay(first));
  EXPECT_EQ((std::vector<std::shared_ptr<BaseOverlay>>{plain, second}), view->overLayList());
  view->addOverLay(first);  // plain, second, first

  // Only the first listed overlay of a class is asked; a subclass counts.
  const std::any hello = std::string("hi");
  EXPECT_FALSE(view->postOverlayMessage(overlayClass<OtherOverlay>(), "poke:", hello));
  EXPECT_TRUE(view->postOverlayMessage(overlayClass<OtherOverlay>(), "other:", hello));
  EXPECT_TRUE(view->postOverlayMessage(overlayClass<NamedOverlay>(), "poke:", hello));
  EXPECT_TRUE(view->postOverlayMessage(overlayClassNamed("BaseOverlay"), "poke:", hello));
  EXPECT_FALSE(view->postOverlayMessage(OverlayClass(), "poke:", hello));
  EXPECT_FALSE(view->postOverlayMessage(overlayClassNamed("PaopaoOverlay"), "poke:", hello));
  registerOverlayClass<OtherOverlay>("OtherOverlay");
  EXPECT_TRUE(view->postOverlayMessage(overlayClassNamed("OtherOverlay"), "other:", hello));
  EXPECT_EQ((std::vector<std::string>{"second other: hi", "plain poke: hi", "plain poke: hi",
                                      "second other: hi"}),
            log_);

  // The same addressed to the overlay's delegate.
  log_.clear();
  auto observer = std::make_shared<OverlayObserver>(&log_);
  EXPECT_FALSE(view->sendOverlayMessage(overlayClass<OtherOverlay>(), "observe:", hello));
  second->setDelegate(observer);
  EXPECT_TRUE(view->sendOverlayMessage(overlayClass<OtherOverlay>(), "observe:", hello));
  EXPECT_FALSE(view->sendOverlayMessage(overlayClass<OtherOverlay>(), "poke:", hello));
  EXPECT_EQ((std::vector<std::string>{"observer observe: hi"}), log_);
  EXPECT_EQ(observer, second->delegate());
}

// ---- Clicks ------------------------------------------------------------------------------

TEST_F(MapViewTest, ClicksReportTheHitPoiOrTheBlankMap) {
  startDriver(2);
  auto view = openView();
  auto silent = openView({0, 0, 200, 200}, {});
  showBlock(*view);
  showBlock(*silent);
  const dg::WorldPoint poi = served_map::PoiPoint();
  // A tap as the touch view reports it: down and up at the point, then the
  // click for the controller's hits.
  const auto tapPoi = [&](MapView& v) {
    const Point at = v.geoPointToScrpt(QRPointMake(poi.x, poi.y));
    const int packed = pack(static_cast<int>(at.x), static_cast<int>(at.y));
    v.controller()->handleMessage(kQRGestureDown, 0, packed);
    if (v.controller()->handleMessage(kQRGestureUp, 1, packed) != 1) return false;
    v.handleClickEvent(at);
    return true;
  };
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        frame(*view);
        return tapPoi(*view);
      },
      30s));
  RecordingDelegate& d = delegateOf(0);
  ASSERT_EQ(1u, d.marks.size());
  ASSERT_NE(nullptr, d.marks[0]);
  EXPECT_EQ(std::optional<std::string>(kPoiName), d.marks[0]->text);
  EXPECT_NEAR(poi.x, d.marks[0]->pt.x, 1);
  EXPECT_NEAR(poi.y, d.marks[0]->pt.y, 1);

  // A delegate without the method hears nothing of the hit.
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        frame(*silent);
        return tapPoi(*silent);
      },
      30s));
  EXPECT_TRUE(delegateOf(1).marks.empty());

  view->handleClickBlankEvent({12.5, 40});
  silent->handleClickBlankEvent({12.5, 40});
  ASSERT_EQ(1u, d.blanks.size());
  EXPECT_EQ((Point{12.5, 40}), d.blanks[0]);
  EXPECT_TRUE(delegateOf(1).blanks.empty());
}

// ---- Engine messages ---------------------------------------------------------------------

TEST_F(MapViewTest, DrawMessagesStartAndStopTheRenderLoop) {
  startDriver(2);
  auto view = openView();
  IVMapbaseInterface* control = view->controllerMapControl();
  manager().drawStop();
  struct Step {
    std::uint32_t wParam;
    bool running;  // the display link afterwards
    const char* heard;
  };
  // Each step after the one before; 3 and 10000 change nothing of the loop.
  const Step steps[] = {
      {1, true, ""},  {3, true, ""}, {10000, true, ""},      {0, false, ""},
      {3, false, ""}, {1, true, ""}, {2, false, "finished"}, {100, false, "animation 01"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.wParam);
    log_.clear();
    post(control, 39, step.wParam);
    EXPECT_EQ(step.running, manager().displayLink() != nullptr);
    if (step.wParam <= 2) {
      EXPECT_EQ(step.wParam == 1 ? 1 : 0, view->controllerDrawFlag());
    }
    std::vector<std::string> heard;
    for (const auto& line : log_)
      if (line != "loaded") heard.push_back(line);
    EXPECT_EQ(*step.heard ? std::vector<std::string>{step.heard} : std::vector<std::string>{},
              heard);
  }
}

TEST_F(MapViewTest, LoadFinishIsReportedOnceAfterADrawMessageTheEngineCanPlace) {
  startDriver(2);
  auto view = openView();
  IVMapbaseInterface* control = view->controllerMapControl();
  // Before its first frame the engine places no screen point.
  _korva_vi::_VDPoint corner{0, 0};
  ASSERT_EQ(0, control->ScrPtToGeoPoint(_korva_vi::CVPoint(0, 0), corner));
  post(control, 39, 3);
  EXPECT_FALSE(view->loadFlag());

  // After a frame it does: the next draw message, whatever its wParam (the
  // engine's own or this one), reports the load; later ones do not again.
  log_.clear();
  frame(*view);
  ASSERT_NE(0, control->ScrPtToGeoPoint(_korva_vi::CVPoint(0, 0), corner));
  post(control, 39, 10000);
  EXPECT_TRUE(view->loadFlag());
  EXPECT_TRUE(view->isMapLoadFinish());
  post(control, 39, 1);
  post(control, 39, 3);
  driver().runUntilIdle();
  EXPECT_EQ(1, std::count(log_.begin(), log_.end(), "loaded"));
}

TEST_F(MapViewTest, OnlyTheControlsOwnerHearsAndOnlyWhatItsDelegateImplements) {
  startDriver(2);
  auto owner = openView();
  auto other = openView({0, 0, 100, 100});
  auto silent = openView({0, 0, 100, 100}, {});
  std::vector<std::string> ownerLog, otherLog;
  auto ownerDelegate = std::make_shared<RecordingDelegate>(&ownerLog, kAllEngineMethods);
  auto otherDelegate = std::make_shared<RecordingDelegate>(&otherLog, kAllEngineMethods);
  owner->setDelegate(ownerDelegate);
  other->setDelegate(otherDelegate);
  ASSERT_NE(owner->controllerMapControl(), other->controllerMapControl());
  // Settle the load reports first.
  for (const auto& v : views_) post(v->controllerMapControl(), 39, 3);
  ownerLog.clear();
  otherLog.clear();
  log_.clear();

  struct Case {
    std::uint32_t id;
    std::uint32_t wParam;
    const char* heard;
  };
  for (const Case& c : {Case{41, 0, "status"}, Case{50, 1, "indoor 1"}, Case{50, 0, "indoor 0"},
                        Case{50, 7, "indoor 0"}, Case{999, 0, "heatmap"}, Case{65299, 0, ""},
                        Case{39, 100, "animation 01"}}) {
    SCOPED_TRACE(c.id);
    post(owner->controllerMapControl(), c.id, c.wParam);
    post(silent->controllerMapControl(), c.id, c.wParam);
    EXPECT_EQ(*c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{}, ownerLog);
    EXPECT_TRUE(otherLog.empty());
    EXPECT_TRUE(log_.empty());  // the silent view's delegate implements nothing
    ownerLog.clear();
  }
  // A draw request for one view starts the loop for all; a stop from the
  // other view leaves it running while the first still wants frames.
  manager().drawStop();
  post(owner->controllerMapControl(), 39, 1);
  post(other->controllerMapControl(), 39, 0);
  EXPECT_NE(nullptr, manager().displayLink());
  EXPECT_EQ(1, owner->controllerDrawFlag());
  EXPECT_EQ(0, other->controllerDrawFlag());
}

// ---- Ground layer ------------------------------------------------------------------------

TEST_F(MapViewTest, GroundLayerIsAddedWhereTheEnginePutsItAndRemovedOnce) {
  startDriver(2);
  auto view = openView();
  IVMapbaseInterface* control = view->controllerMapControl();
  EXPECT_FALSE(view->removeGroundlayer());
  const int layersBefore = control->GetLayerPos(view->controller()->indoorPoiLayerId());
  ASSERT_TRUE(view->addGroundlayer());
  const std::uint64_t id = view->groundLayerId();
  EXPECT_NE(0u, id);
  EXPECT_EQ(id, control->GetLayerIDByTag(_korva_vi::CVString("ground")));
  // The layers already there keep their places.
  EXPECT_EQ(layersBefore, control->GetLayerPos(view->controller()->indoorPoiLayerId()));
  EXPECT_TRUE(view->removeGroundlayer());
  EXPECT_EQ(-1, control->GetLayerPos(id));
  // The id stays; the engine no longer has the layer.
  EXPECT_EQ(id, view->groundLayerId());
  EXPECT_FALSE(view->removeGroundlayer());
}

TEST_F(MapViewTest, GroundImageBitmapsAreDoubledFromScaleTwoOnAndRefusedWhenTooLarge) {
  struct Case {
    double scale;
    int width, height;          // the image, in points
    int sentWidth, sentHeight;  // the bitmap the layer keeps; 0: none sent
  };
  const Case cases[] = {{1, 100, 50, 100, 50}, {2, 100, 50, 200, 100}, {3, 100, 50, 200, 100},
                        {1, 4096, 3, 4096, 3}, {2, 2048, 3, 4096, 6},  {2, 2049, 3, 0, 0},
                        {1, 4097, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.width));
    startDriver(c.scale);
    auto view = openView();
    ASSERT_TRUE(view->addGroundlayer());
    auto* control = dynamic_cast<_korva_framework::CVMapControl*>(view->controllerMapControl());
    ASSERT_NE(nullptr, control);
    auto* layer =
        dynamic_cast<_korva_framework::CGroundLayer*>(control->LayerOfId(view->groundLayerId()));
    ASSERT_NE(nullptr, layer);

    auto data = std::make_shared<GroundData>();
    data->img = solidImage(c.width, c.height, kRed);
    data->alpha = 1;
    data->ID = 7;
    data->level = 16;
    EXPECT_TRUE(view->addGroundData(data, false));
    const _korva_vi::tagImageRes* kept = layer->GetImgRes(7);
    if (c.sentWidth == 0) {
      EXPECT_EQ(nullptr, kept);
    } else {
      ASSERT_NE(nullptr, kept);
      EXPECT_EQ(c.sentWidth, kept->imageWidth);
      EXPECT_EQ(c.sentHeight, kept->imageHeight);
      // The image fills the bitmap: its last pixel is the image's colour.
      const std::size_t last = (static_cast<std::size_t>(c.sentHeight - 1) * kept->textureWidth +
                                static_cast<std::size_t>(c.sentWidth - 1)) *
                               4;
      EXPECT_EQ(0xFF, kept->pixels.at(last));
      EXPECT_EQ(0xFF, kept->pixels.at(last + 3));
    }
    stopDriver();
  }

  // No image, and no data at all.
  startDriver(2);
  auto view = openView();
  ASSERT_TRUE(view->addGroundlayer());
  auto empty = std::make_shared<GroundData>();
  empty->ID = 3;
  EXPECT_TRUE(view->addGroundData(empty, true));
  EXPECT_TRUE(view->updateGroundData(empty));
  EXPECT_FALSE(view->addGroundData(nullptr, true));
  EXPECT_TRUE(view->updateGroundData(nullptr));
}

TEST_F(MapViewTest, GroundImagePlacedByBoundsCoversItsMercatorRectangle) {
  startDriver(2);
  auto view = openView();
  showBlock(*view);
  ASSERT_TRUE(waitForBlock(*view));
  ASSERT_TRUE(view->addGroundlayer());
  const dg::WorldPoint corner = TileCorner(0, 0);
  // Inside the tile's area, which shows around it.
  const double left = corner.x + 150, right = corner.x + 350;
  const double bottom = corner.y + 180, top = corner.y + 330;
  auto data = std::make_shared<GroundData>();
  data->img = solidImage(40, 20, kRed);
  data->alpha = 1;
  data->ID = 1;
  data->level = 16;
  // Given the other way round: the distances are absolute.
  data->leftbottomX = left;
  data->leftbottomY = bottom;
  data->rightTopX = right;
  data->rightTopY = top;
  ASSERT_TRUE(view->addGroundData(data, true));
  // The image's pixels are red up to each edge of the rectangle and the map
  // shows right outside it, within a pixel (a pixel is 4 map units here).
  const double pixel = 4;
  struct Probe {
    double x, y;
    bool inside;
  };
  std::vector<Probe> probes;
  for (const double d : {-1.5 * pixel, 1.5 * pixel}) {
    const bool inside = d > 0;
    const double midX = (left + right) / 2, midY = (bottom + top) / 2;
    probes.push_back({left + d, midY, inside});
    probes.push_back({right - d, midY, inside});
    probes.push_back({midX, bottom + d, inside});
    probes.push_back({midX, top - d, inside});
  }
  const auto colourAt = [&](const Probe& p) {
    return shotAt(view->geoPointToScrpt(QRPointMake(p.x, p.y)));
  };
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        frame(*view);
        return colourAt(probes.back()) == kRed;
      },
      30s));
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x - corner.x) + "," + std::to_string(p.y - corner.y));
    EXPECT_EQ(p.inside ? kRed : Preset::kAreaFill, colourAt(p));
  }
}

TEST_F(MapViewTest, GroundImagePlacedByPointAndAnchorIsWrittenBackOnAddOnly) {
  startDriver(2);
  auto view = openView();
  showBlock(*view);
  frame(*view);
  ASSERT_TRUE(view->addGroundlayer());
  const dg::WorldPoint block = TileCorner(0, 0);
  const QRPoint point = QRPointMake(block.x + 512, block.y + 512);
  // Map units per point on the flat map at level 16, as the engine projects.
  const double units =
      (view->scrPtToGeoPoint({150, 100}).x - view->scrPtToGeoPoint({50, 100}).x) / 100;
  ASSERT_NEAR(8, units, 8 * 0.02);

  struct Case {
    float dataLevel;  // f = 2^(16 - level)
    double anchorX, anchorY;
    double dx, dy;  // the corner from the point's screen position, points
  };
  // A 100 × 50 point image is a 200 × 100 pixel bitmap here; its half sizes
  // (100 and 50 at f = 1, 200 and 100 at f = 2) are taken as points.
  const Case cases[] = {{16, 0.5, 0.5, -50, 25},
                        {16, 0.25, 0.75, -25, 12.5},
                        {15, 0.5, 0.5, -100, 50},
                        {15, 0, 1, 0, 0}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataLevel) + " " + std::to_string(c.anchorX));
    // Placed on a turned and tilted map, measured on the flat one.
    showBlock(*view, 16, 40, -30);
    frame(*view);
    const Point before = view->geoPointToScrpt(point);
    auto data = std::make_shared<GroundData>();
    data->img = solidImage(100, 50, kRed);
    data->alpha = 1;
    data->ID = ++id;
    data->level = c.dataLevel;
    data->isCenter = true;
    data->ptx = static_cast<std::int32_t>(point.x);
    data->pty = static_cast<std::int32_t>(point.y);
    data->anchor = {c.anchorX, c.anchorY};
    ASSERT_TRUE(view->addGroundData(data, true));
    // Screen y grows downwards, map y upwards; the corner is truncated to
    // whole pixels and units on its way.
    EXPECT_NEAR(point.x + c.dx * units, data->left, units / 2 + 1);
    EXPECT_NEAR(point.y - c.dy * units, data->bottom, units / 2 + 1);
    // The projection is the turned one again.
    const Point after = view->geoPointToScrpt(point);
    EXPECT_NEAR(before.x, after.x, 1e-3);
    EXPECT_NEAR(before.y, after.y, 1e-3);

    // An update places the image again but leaves the data as it was.
    const std::int32_t left = data->left, bottom = data->bottom;
    data->ptx += 4000;
    EXPECT_TRUE(view->updateGroundData(data));
    EXPECT_EQ(left, data->left);
    EXPECT_EQ(bottom, data->bottom);
  }
}

TEST_F(MapViewTest, GroundImageUpdatesReplaceThePixelsAndRemovalsTakeThemAway) {
  startDriver(2);
  auto view = openView();
  showBlock(*view);
  ASSERT_TRUE(waitForBlock(*view));
  ASSERT_TRUE(view->addGroundlayer());
  auto* control = dynamic_cast<_korva_framework::CVMapControl*>(view->controllerMapControl());
  ASSERT_NE(nullptr, control);
  auto* layer =
      dynamic_cast<_korva_framework::CGroundLayer*>(control->LayerOfId(view->groundLayerId()));
  ASSERT_NE(nullptr, layer);
  const dg::WorldPoint block = TileCorner(0, 0);
  const QRPoint probe = QRPointMake(block.x + 250, block.y + 250);
  const auto image = [&](int id, std::uint32_t rgba) {
    auto data = std::make_shared<GroundData>();
    data->img = solidImage(8, 8, rgba);
    data->alpha = 1;
    data->ID = id;
    data->level = 16;
    data->leftbottomX = block.x + 150;
    data->leftbottomY = block.y + 150;
    data->rightTopX = block.x + 350;
    data->rightTopY = block.y + 350;
    return data;
  };
  const auto shows = [&](std::uint32_t colour) {
    return driver().waitUntil(
        [&] {
          frame(*view);
          return shotAt(view->geoPointToScrpt(probe)) == colour;
        },
        30s);
  };

  ASSERT_TRUE(view->addGroundData(image(1, kRed), true));
  EXPECT_TRUE(shows(kRed));
  EXPECT_TRUE(view->updateGroundData(image(1, kGreen)));
  EXPECT_TRUE(shows(kGreen));
  EXPECT_TRUE(view->removeGroundData(1));
  EXPECT_TRUE(shows(Preset::kAreaFill));
  EXPECT_EQ(nullptr, layer->GetImgRes(1));
  EXPECT_TRUE(view->removeGroundData(1));  // gone already

  // Many images come and go, drawn between the steps; each leaves nothing.
  for (int cycle = 0; cycle < 300; ++cycle) {
    const int id = 100 + cycle % 5;
    view->addGroundData(image(id, cycle % 2 ? kRed : kGreen), true);
    if (cycle % 3 == 0) view->updateGroundData(image(id, kRed));
    if (cycle % 10 == 0) frame(*view);
    view->removeGroundData(id);
  }
  EXPECT_TRUE(shows(Preset::kAreaFill));
  for (int id = 100; id < 105; ++id) EXPECT_EQ(nullptr, layer->GetImgRes(id));

  // Images for a layer that is gone are freed by the engine, not drawn.
  ASSERT_TRUE(view->removeGroundlayer());
  EXPECT_TRUE(view->addGroundData(image(9, kRed), true));
  EXPECT_TRUE(view->updateGroundData(image(9, kRed)));
  EXPECT_TRUE(view->removeGroundData(9));
}

// ---- Scripted engines ------------------------------------------------------------------

TEST_F(MapViewTest, AnIncidentTapReportsTheIncidentsElement) {
  startDriver(2);
  ScriptedControl& base = scriptedControl();
  ScriptedControl& scripted = scriptedControl();
  base.duplicate = &scripted;
  manager().addMapViewInManager(std::make_shared<ControlOnlyView>(&base));
  auto view = openView();
  ASSERT_EQ(&scripted, view->controllerMapControl());
  scripted.status.level = 16;

  const auto item = [](int kind, const std::string& text, int x, int y) {
    _korva_vi::CVBundle b;
    b.SetString(_korva_vi::CVString("ud"), _TRANS_NSSTRING_TO_CVSTRING(&text));
    b.SetInt(_korva_vi::CVString("ty"), kind);
    b.SetString(_korva_vi::CVString("tx"), _TRANS_NSSTRING_TO_CVSTRING(&text));
    _korva_vi::CComplexPt shape(_korva_vi::_VPoint{x, y});
    _korva_vi::CVString geo;
    shape.ComplexPtToJson(&geo);
    b.SetString(_korva_vi::CVString("geo"), geo);
    return b;
  };
  // A POI, then the incident: the incident's element is reported.
  _korva_vi::CVBundle incident = item(22, "closure", 5000, 6000);
  incident.SetInt(_korva_vi::CVString("iest"), 1700000000);
  incident.SetInt(_korva_vi::CVString("ieend"), 1700003600);
  _korva_vi::CVBundleArray items;
  items.Add(item(4, "cafe", 100, 200));
  items.Add(incident);
  scripted.reply.SetBundleArray(_korva_vi::CVString("dataset"), items);

  // A finger's tap on the view, reported once its wait is over.
  ASSERT_TRUE(driver().tap(korva::ui::driver::Locator::at({30, 40})));
  driver().advance(350ms);
  RecordingDelegate& d = delegateOf(0);
  ASSERT_EQ(1u, d.marks.size());
  ASSERT_NE(nullptr, d.marks[0]);
  EXPECT_EQ(std::optional<std::string>("closure"), d.marks[0]->text);
  EXPECT_EQ(QRPointMake(5000, 6000), d.marks[0]->pt);
  EXPECT_TRUE(d.blanks.empty());
}

TEST_F(MapViewTest, ConversionsWithoutAnEngineControlAnswerTheNoPoint) {
  startDriver(2);
  // The listed control makes no duplicate: the view is left without one.
  manager().addMapViewInManager(std::make_shared<ControlOnlyView>(&scriptedControl()));
  auto view = openView();
  ASSERT_EQ(nullptr, view->controllerMapControl());
  EXPECT_EQ(QRPointMake(16777215, 16777215), view->scrPtToGeoPoint({10, 20}));
  EXPECT_EQ((Point{16777215, 16777215}), view->geoPointToScrpt(QRPointMake(1, 2)));
  EXPECT_EQ(QRMapStatus{}.level, view->getMapStatus().level);
  EXPECT_FALSE(view->addGroundlayer());
  EXPECT_TRUE(view->addGroundData(std::make_shared<GroundData>(), true));
  // Its frames draw nothing of an engine, and still run.
  frame(*view);
  EXPECT_EQ(0, delegateOf(0).frames);

  // A control that cannot convert a map point answers the same.
  ScriptedControl& other = scriptedControl();
  ScriptedControl& converting = scriptedControl();
  other.duplicate = &converting;
  manager().resetForTesting();
  manager().addMapViewInManager(std::make_shared<ControlOnlyView>(&other));
  auto second = openView();
  ASSERT_EQ(&converting, second->controllerMapControl());
  EXPECT_EQ((Point{16777215, 16777215}), second->geoPointToScrpt(QRPointMake(1, 2)));
}

// ---- Touches ---------------------------------------------------------------------------

using korva::ui::driver::Locator;

TEST_F(MapViewTest, TapsAreReportedWhenTheirWaitsAreOver) {
  startDriver(2);
  auto view = openView({0, 0, 200, 200}, kTouchMethods);
  showBlock(*view);
  frame(*view);
  take();

  // A lone tap: its single tap (a blank click here) 0.35 s after the lift.
  ASSERT_TRUE(driver().tap(Locator::at({30, 170})));
  EXPECT_EQ((Lines{"began", "ended"}), take());
  driver().advance(349ms);
  EXPECT_EQ(Lines{}, take("single"));
  driver().advance(1ms);
  EXPECT_EQ((Lines{"single 30,170"}), take("single"));
  ASSERT_EQ(1u, delegateOf(0).blanks.size());
  EXPECT_EQ((Point{30, 170}), delegateOf(0).blanks[0]);

  // A touch that begins on another view leaves the wait alone: the single
  // tap still comes 0.35 s after the lift (a form's field tapped next).
  auto field = std::make_shared<korva::ui::View>(Rect{0, 220, 200, 40});
  root_->view()->addSubview(field);
  ASSERT_TRUE(driver().tap(Locator::at({40, 120})));
  driver().advance(100ms);
  ASSERT_TRUE(driver().tap(Locator::at({100, 240})));
  EXPECT_EQ((Lines{"began", "ended"}), take());
  driver().advance(200ms);
  EXPECT_EQ((Lines{"single 40,120"}), take("single"));
  field->removeFromSuperview();

  // Two taps in a row: one double tap, no single tap; the map zooms in one
  // level about the tapped point, also when the delegate zooms itself.
  driver().advance(1s);
  delegateOf(0).processDoubleClick = true;
  const QRMapStatus before = view->getMapStatus();
  const QRPoint tapped = view->scrPtToGeoPoint({60, 50});
  ASSERT_TRUE(driver().doubleTap(Locator::at({60, 50})));
  driver().advance(1s);
  Lines taps;
  for (const auto& line : take())
    if (line.rfind("process", 0) == 0 || line.rfind("double", 0) == 0 ||
        line.rfind("single", 0) == 0)
      taps.push_back(line);
  EXPECT_EQ((Lines{"process 60,50", "double 60,50"}), taps);
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        frame(*view);
        return !view->animationIsRunning() && view->getMapStatus().level == before.level + 1;
      },
      10s));
  EXPECT_NEAR(tapped.x, view->getMapStatus().center.x, 8);
  EXPECT_NEAR(tapped.y, view->getMapStatus().center.y, 8);

  // A long press is reported at 1.0 s, not before.
  driver().advance(1s);
  auto& touch = recordTouches(view);
  ASSERT_TRUE(driver().longPress(Locator::at({120, 40}), 999ms));
  EXPECT_EQ(Lines{}, touch.take("long"));
  driver().advance(1s);
  ASSERT_TRUE(driver().longPress(Locator::at({150, 140}), 1000ms));
  EXPECT_EQ(Lines{"long"}, touch.take("long"));
}

TEST_F(MapViewTest, TwoFingerTapsAreReportedAtTheMidpointOnlyWhenTheFingersStayed) {
  startDriver(2);
  auto view = openView({0, 0, 200, 200}, kTouchMethods);
  showBlock(*view, 15.4);
  frame(*view);
  take();
  // Lifted together: the midpoint, and the map zooms out one level.
  ASSERT_TRUE(driver().twoFingerTap(Locator::at({100, 120})));
  EXPECT_EQ((Lines{"twofinger 100,120"}), take("twofinger"));
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        frame(*view);
        return !view->animationIsRunning() && view->getMapStatus().level == 14;
      },
      10s));

  struct Case {
    const char* name;
    std::vector<Point> down, moved;
    bool liftedOneByOne;
    bool tap;
  };
  const Case cases[] = {
      {"still", {{40, 50}, {80, 50}}, {{40, 50}, {80, 50}}, false, true},
      {"moved 5", {{40, 50}, {80, 50}}, {{37, 50}, {84, 50}}, false, true},
      {"moved more", {{40, 50}, {80, 50}}, {{37, 50}, {84.5, 50}}, false, false},
      {"lifted one by one", {{40, 50}, {80, 50}}, {{40, 50}, {80, 50}}, true, true},
      {"three fingers",
       {{40, 50}, {80, 50}, {60, 90}},
       {{40, 50}, {80, 50}, {60, 90}},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver().advance(1s);
    Fingers fingers = fingersOn(*view);
    fingers.down(c.down);
    fingers.move(c.moved);
    if (c.liftedOneByOne) {
      fingers.up(1);
      fingers.up();
    } else {
      fingers.up();
    }
    driver().advance(1s);
    // Where the fingers were lifted.
    const double x = (c.moved[0].x + c.moved[1].x) / 2, y = (c.moved[0].y + c.moved[1].y) / 2;
    EXPECT_EQ(c.tap ? Lines{"twofinger " + RecordingDelegate::at({x, y})} : Lines{},
              take("twofinger"));
  }
}

TEST_F(MapViewTest, FlingsNeedSpeedAndDistanceAndScaleWithTheScreen) {
  struct Case {
    double scale;
    double distance;  // points, straight down
    int milliseconds;
    const char* heard;  // the last report of the touch view
  };
  const Case cases[] = {{2, 30, 20, "fling 3000"},
                        {2, 30, 100, "end"},
                        {2, 20, 5, "end"},
                        {3, 30, 20, "fling 4500"},
                        {1, 30, 20, "fling 1500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.milliseconds));
    startDriver(c.scale);
    auto view = openView();
    auto& touch = recordTouches(view);
    ASSERT_TRUE(driver().drag({100, 100}, {100, 100 + c.distance},
                              std::chrono::milliseconds(c.milliseconds), 4));
    const Lines heard = touch.take();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(c.heard, heard.back());
    stopDriver();
  }
}

TEST_F(MapViewTest, DragsReportInOrderAndAFlingKeepsTheMapMoving) {
  startDriver(2);
  auto view = openView({0, 0, 200, 200}, kTouchMethods);
  showBlock(*view);
  frame(*view);
  take();
  ASSERT_TRUE(driver().drag({100, 100}, {130, 100}, 300ms, 3));
  EXPECT_EQ((Lines{"began", "moved", "moved", "moved", "ended"}), take());

  driver().advance(1s);
  const double start = view->getMapStatus().center.x;
  ASSERT_TRUE(driver().drag({100, 100}, {40, 100}, 30ms, 3));
  const Lines heard = take();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ("animation 11", heard.back());
  // The finger is up; the map goes on moving east.
  const double lifted = view->getMapStatus().center.x;
  EXPECT_GT(lifted, start);
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        frame(*view);
        return view->getMapStatus().center.x > lifted + 8;
      },
      5s));
}

TEST_F(MapViewTest, PinchesZoomFromTheGesturesStartPastTheDeadBand) {
  startDriver(2);
  auto view = openView();
  showBlock(*view, 16);
  frame(*view);
  auto& touch = recordTouches(view);
  Fingers fingers = fingersOn(*view);
  // Fingers 20 points apart moving apart vertically; each row is the new
  // spread and what the touch view reports and the map shows.
  fingers.down({{100, 90}, {100, 110}});
  struct Step {
    double spread;
    const char* heard;
    double level;
  };
  const Step steps[] = {{22, "", 16},    // 2^0.138: within the dead band
                        {24.5, "", 16},  // 2^0.293
                        {25, "scale 3219", 16.3219},
                        {40, "scale 10000", 17},
                        {30, "scale 5849", 16.5849},
                        {15, "scale -4150", 15.585}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.spread);
    fingers.move({{100, 100 - step.spread / 2}, {100, 100 + step.spread / 2}});
    EXPECT_EQ(*step.heard ? Lines{step.heard} : Lines{}, touch.take("scale"));
    EXPECT_NEAR(step.level, view->getMapStatus().level, 1e-3);
  }
  fingers.up();
  EXPECT_EQ(Lines{"two end"}, touch.take("two end"));

  // At the maximum level no zoom-in step is sent; zooming out still is.
  view->setMaxZoomLevel(17);
  showBlock(*view, 17);
  fingers.down({{100, 90}, {100, 110}});
  fingers.move({{100, 80}, {100, 120}});
  EXPECT_EQ(Lines{}, touch.take("scale"));
  fingers.move({{100, 95}, {100, 105}});
  EXPECT_EQ(Lines{"scale -10000"}, touch.take("scale"));
  fingers.up();
  // And at the minimum level no zoom-out step.
  view->setMinZoomLevel(15);
  showBlock(*view, 15);
  fingers.down({{100, 90}, {100, 110}});
  fingers.move({{100, 95}, {100, 105}});
  EXPECT_EQ(Lines{}, touch.take("scale"));
  fingers.up();
  EXPECT_EQ(15, view->getMapStatus().level);
}

TEST_F(MapViewTest, TwistsRotateAndFingersMovingTogetherTilt) {
  startDriver(2);
  auto view = openView();
  showBlock(*view, 16);
  frame(*view);
  auto& touch = recordTouches(view);
  Fingers fingers = fingersOn(*view);

  // Both fingers down, one further: a twist of 11.3° selects rotation.
  fingers.down({{80, 100}, {120, 100}});
  fingers.move({{80, 101}, {120, 109}});
  EXPECT_EQ(Lines{"roate 11"}, touch.take("roate"));
  EXPECT_EQ(2, view->tapDectectView()->mode());
  EXPECT_NEAR(349, view->getMapStatus().rotation, 1e-3);
  fingers.up();

  // Fingers turning about their midpoint move apart vertically: in one
  // event a turn of 25.5° (25 whole degrees) is not taken, 26.5° is.
  const auto turned = [](double degrees) {
    const double r = degrees * M_PI / 180;
    return std::vector<Point>{{100 - 20 * std::cos(r), 100 - 20 * std::sin(r)},
                              {100 + 20 * std::cos(r), 100 + 20 * std::sin(r)}};
  };
  for (const auto& [degrees, heard] : {std::pair<double, Lines>{25.5, {}}, {26.5, {"roate 26"}}}) {
    SCOPED_TRACE(degrees);
    fingers.down(turned(0));
    fingers.move(turned(degrees));
    EXPECT_EQ(heard, touch.take("roate"));
    EXPECT_EQ(heard.empty() ? 4 : 2, view->tapDectectView()->mode());
    fingers.up();
  }

  // Side by side moving together: the first event only counts, then the map
  // tilts by a third of the midpoint's travel, and a step up that would
  // leave it flatter than -20° snaps it flat.
  showBlock(*view, 16);
  touch.take();
  fingers.down({{80, 100}, {120, 100}});
  struct Step {
    double y;
    const char* heard;
    double overlook;
  };
  const Step steps[] = {
      {106, "", 0}, {112, "overlook -4", -4}, {121, "overlook -3", -7}, {115, "overlook 7", 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.y);
    fingers.move({{80, step.y}, {120, step.y}});
    EXPECT_EQ(*step.heard ? Lines{step.heard} : Lines{}, touch.take("overlook"));
    EXPECT_NEAR(step.overlook, view->getMapStatus().overlook, 1e-3);
  }
  fingers.up();
}

TEST_F(MapViewTest, ZoomAndTurnAboutTheFingersKeepTheirMapPointUnderThem) {
  startDriver(2);
  auto view = openView();
  showBlock(*view, 16);
  frame(*view);
  view->tapDectectView()->enableChangeWithTouchPointCenter = true;
  Fingers fingers = fingersOn(*view);
  const Point mid{70, 80};
  const QRPoint under = view->scrPtToGeoPoint(mid);
  const auto stays = [&] {
    frame(*view);
    const Point now = view->geoPointToScrpt(under);
    EXPECT_NEAR(mid.x, now.x, 0.5);
    EXPECT_NEAR(mid.y, now.y, 0.5);
  };
  // Spread along their axis: zoom.
  fingers.down({{50, 60}, {90, 100}});
  fingers.move({{40, 50}, {100, 110}});
  EXPECT_NEAR(16 + std::log2(1.5), view->getMapStatus().level, 1e-3);
  stays();
  fingers.move({{30, 40}, {110, 120}});
  EXPECT_NEAR(17, view->getMapStatus().level, 1e-3);
  stays();
  fingers.up();

  // A twist with both fingers moving down: the map turns, the point stays.
  fingers.down({{50, 80}, {90, 80}});
  fingers.move({{50, 81}, {90, 89}});
  EXPECT_NEAR(349, view->getMapStatus().rotation, 1e-3);
  stays();
  fingers.move({{50, 82}, {90, 97}});
  EXPECT_NEAR(340, view->getMapStatus().rotation, 1e-3);
  stays();
  fingers.up();
}

TEST_F(MapViewTest, SwitchesStopOnlyTheirOwnReports) {
  startDriver(2);
  auto view = openView();
  showBlock(*view, 16);
  frame(*view);
  auto& touch = recordTouches(view);
  TapDetectingView& tv = *view->tapDectectView();
  struct Case {
    const char* name;
    bool TapDetectingView::*flag;
    std::function<void()> act;
    Lines heard;  // every report, in order
  };
  const auto pinch = [&] {
    Fingers f = fingersOn(*view);
    f.down({{100, 90}, {100, 110}});
    f.move({{100, 80}, {100, 120}});
    f.up();
  };
  const auto twist = [&] {
    Fingers f = fingersOn(*view);
    f.down({{80, 100}, {120, 100}});
    f.move({{80, 101}, {120, 109}});
    f.up();
  };
  const auto drag = [&] { ASSERT_TRUE(driver().drag({100, 100}, {120, 100}, 400ms, 2)); };
  const auto doubleTap = [&] { ASSERT_TRUE(driver().doubleTap(Locator::at({50, 50}))); };
  const auto twoFingerTap = [&] { ASSERT_TRUE(driver().twoFingerTap(Locator::at({100, 50}))); };
  const Case cases[] = {
      // Fingers that moved apart lift without a report when no change began.
      {"zoom", &TapDetectingView::enableZoom, pinch, {"two begin"}},
      {"rotate", &TapDetectingView::enterRotateEnable, twist, {"two begin"}},
      // A lifted finger that did not tap twice is a single tap, moved or not.
      {"move", &TapDetectingView::enterMoveEnable, drag, {"begin", "end", "single"}},
      {"gesture, drag", &TapDetectingView::enableGesture, drag, {"begin", "end", "single"}},
      {"gesture, pinch",
       &TapDetectingView::enableGesture,
       pinch,
       {"two begin", "two move", "two end"}},
      {"zoom with tap, double",
       &TapDetectingView::enableZoomWithTap,
       doubleTap,
       {"begin", "end", "begin", "end"}},
      {"zoom with tap, two fingers",
       &TapDetectingView::enableZoomWithTap,
       twoFingerTap,
       {"two begin", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver().advance(1s);
    touch.take();
    tv.*c.flag = false;
    c.act();
    driver().advance(1s);
    EXPECT_EQ(c.heard, touch.take());
    EXPECT_EQ(0, tv.mode());
    tv.*c.flag = true;
  }
  // With the switch on again the same pinch zooms.
  driver().advance(1s);
  pinch();
  EXPECT_EQ(Lines{"scale 10000"}, touch.take("scale"));
}

TEST_F(MapViewTest, ForceTouchNeedsItsSwitchAndBothForces) {
  startDriver(2);
  auto view = openView();
  auto& touch = recordTouches(view);
  struct Case {
    bool enabled;
    double force, maximum;
    Lines heard;  // checked as the finger comes down and as it lifts
  };
  const Case cases[] = {
      {false, 3, 6, {}}, {true, 3, 6, {"force 3", "force 3"}}, {true, 0, 6, {}}, {true, 3, 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.force) + " " + std::to_string(c.maximum));
    view->tapDectectView()->forceTouchEnable = c.enabled;
    driver().injectForce(c.force, c.maximum);
    ASSERT_TRUE(driver().tap(Locator::at({80, 80})));
    driver().advance(1s);
    EXPECT_EQ(c.heard, touch.take("force"));
  }
  driver().injectForce(0, 0);
}

TEST_F(MapViewTest, PackedPointsStayInsideTheirSixteenBits) {
  struct Case {
    Point point;
    std::uint32_t packed;
  };
  const Case cases[] = {{{10.9, 20.2}, (20u << 16) | 10u},
                        {{-5, -7}, 0},
                        {{70000, 3}, (3u << 16) | 65535u},
                        {{4, 1e12}, (65535u << 16) | 4u},
                        {{NAN, 9}, 9u << 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(RecordingDelegate::at(c.point));
    EXPECT_EQ(c.packed, static_cast<std::uint32_t>(MapView::packTouchPoint(c.point)));
  }

  // A finger dragged out over the view's left edge and lifted there moves the
  // map as far as the edge: 100 points, 800 map units at level 16.
  startDriver(2);
  auto view = openView();
  showBlock(*view, 16);
  frame(*view);
  const QRPoint before = view->getMapStatus().center;
  ASSERT_TRUE(driver().drag({100, 100}, {-40, 100}, 2s, 7));
  const QRPoint after = view->getMapStatus().center;
  EXPECT_NEAR(before.x + 800, after.x, 800 * 0.02);
  EXPECT_NEAR(before.y, after.y, 4);
}

// ---- Teardown ----------------------------------------------------------------------------

TEST_F(MapViewTest, AViewLetGoWhileItsFrameIsQueuedIsDrawnThenFreed) {
  startDriver(2);
  openView();
  auto second = MapView::create({0, 0, 100, 100});
  root_->view()->addSubview(second);
  auto delegate = std::make_shared<RecordingDelegate>(&log_, std::set<Method>{});
  second->setDelegate(delegate);
  std::weak_ptr<MapView> watch = second;
  second->setDrawFlag(true);
  second->drawFrame();
  second->deleteMapView();
  second->removeFromSuperview();
  second.reset();
  EXPECT_FALSE(watch.expired());  // the queued frame holds it
  driver().runUntilIdle();
  EXPECT_EQ(1, delegate->frames);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
