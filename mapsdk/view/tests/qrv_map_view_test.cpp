// The public map view in a window of the driver, under its virtual clock, on
// the real engine control drawing the served block world: creation and its
// defaults, frames and padding, appearance, refresh throttling, the archive,
// the map state against the engine's status, level limits, rectangles and
// regions, the region-change bracket and a view whose set-up was skipped;
// conversions, snapshots, notifications and callbacks; and driver gestures:
// the delegate calls and brackets they end in, the limit region and the
// touch-point centre switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/fcrypt.h"
#include "mapsdk/overlay/QRHeatMapService.h"
#include "mapsdk/view/QRVMapManager.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVAnnotationNotifications.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/QRVMapViewLocator.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "mapsdk/view/tests/view_test_support.h"
#include "platform/ui/application.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"

namespace {

namespace dg = korva::datagen;
using korva::ui::EdgeInsets;
using korva::ui::Point;
using korva::ui::Rect;
using Method = QRVMapViewDelegateMethod;
using namespace std::chrono_literals;

// Serves two ends: a non-finite input that the map view has to refuse, and in the status table the
// mark for an expected value that stays as it was. NaN compares unequal even to itself, so code
// that meets it tests with std::isnan or compares bytes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Logs the bracket's calls as "will 0", "did 1"...
class BracketDelegate final : public QRVMapViewDelegate {
 public:
  // Answers true for just the two calls overridden below, so the log holds region changes and
  // nothing else, and tests can compare it whole.
  bool respondsTo(Method method) const override {
    return method == Method::mapViewRegionWillChangeAnimated ||
           method == Method::mapViewRegionDidChangeAnimated;
  }
  void mapViewRegionWillChangeAnimated(QRVMapView&, bool animated) override {
    log.push_back(std::string("will ") + (animated ? "1" : "0"));
  }
  void mapViewRegionDidChangeAnimated(QRVMapView&, bool animated) override {
    log.push_back(std::string("did ") + (animated ? "1" : "0"));
  }
  // Hands over the log and leaves it empty, so the next comparison sees only what came after this
  // call. Calling it with the result unused is how tests drop the noise of their own set-up.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
};

// Owns the views a test opens and takes them down in two steps: closeViews takes them out of their
// superviews while the pointers in views_ stay valid, and releaseViews then lets go of them. A
// view made without open() has to be pushed into views_ by the test to get the same treatment.
class QRVMapViewTest : public served_map::ServedMapTest {
 protected:
  void SetUp() override {
    ServedMapTest::SetUp();
    // The screen has 2 pixels to a point. The engine's centre offsets are in pixels, which is why
    // expected offsets in the tests below are point distances times 2.
    startDriver(2);
  }
  void closeViews() override {
    // Also runs for views that a test has already taken out, or never put into, the window; they
    // stay in views_ until releaseViews.
    for (const auto& view : views_) view->removeFromSuperview();
  }
  void releaseViews() override { views_.clear(); }
  // A screen of another scale, with no map view open.
  void restartAt(double scale) {
    // The scale belongs to the running driver, so changing it means stopping and starting again.
    // Views have to be opened after this call, since open() adds them to the root view of the new
    // driver.
    stopDriver();
    startDriver(scale);
  }

  // Creates a view, puts it in the window, gives it the shared bracket delegate and keeps it in
  // views_. Returns null if creation fails, so callers that care assert on the result. A test that
  // wants another delegate sets it afterwards.
  std::shared_ptr<QRVMapView> open(Rect frame = {0, 0, 300, 400}) {
    auto view = QRVMapView::create(frame);
    if (!view) return nullptr;
    root_->view()->addSubview(view);
    view->setDelegate(bracket_);
    views_.push_back(view);
    return view;
  }
  // One frame drawn now: the engine works out the screen's corners as it
  // draws.
  void frame(QRVMapView& view) { ServedMapTest::frame(*view.getMapView()); }
  // The map at the block tile (0, 0), level 16, flat, at once.
  static void showBlock(QRVMapView& view) { ServedMapTest::showBlock(*view.getMapView()); }

  std::vector<std::shared_ptr<QRVMapView>> views_;
  // One delegate for the views from open(), so with two of them open their region changes land in
  // the same log.
  std::shared_ptr<BracketDelegate> bracket_ = std::make_shared<BracketDelegate>();
};

// ---- Creation and set-up -------------------------------------------------------------

TEST_F(QRVMapViewTest, CreationSetsUpTheInternalViewLogoAndDefaults) {
  // The origin is off zero on purpose: the internal view's frame is in the outer view's own
  // coordinates and has to start at (0, 0) whatever the outer origin is.
  auto view = open({10, 20, 300, 400});
  ASSERT_NE(nullptr, view);
  const auto& inner = view->getMapView();
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(view.get(), inner->superview());
  EXPECT_EQ(Rect(0, 0, 300, 400), inner->frame());
  // The internal view reports to the public one, which turns those reports into calls of its own
  // delegate. This link is what the later callback tests rely on.
  EXPECT_EQ(view.get(), dynamic_cast<QRVMapView*>(inner->delegate().get()));
  EXPECT_NE(nullptr, inner->controllerMapControl());
  EXPECT_TRUE(view->isUserInteractionEnabled());
  EXPECT_TRUE(view->isMultipleTouchEnabled());
  EXPECT_FALSE(view->hasAppeared());

  EXPECT_EQ(1u, view->mapType());
  EXPECT_EQ(3, view->minZoomLevel());
  EXPECT_EQ(22, view->maxZoomLevel());
  EXPECT_TRUE(view->showMapPoi());
  EXPECT_TRUE(view->showIndoorMapPoi());
  EXPECT_FALSE(view->baseIndoorMapEnabled());
  EXPECT_TRUE(view->gesturesEnabled());
  EXPECT_FALSE(view->forceTouchEnabled());
  EXPECT_TRUE(view->updateTargetScreenPtWhenMapPaddingChanged());
  EXPECT_EQ(EdgeInsets{}, view->mapPadding());
  // The default limit is the whole world, in the form of a region; LimitRegions below uses it to
  // tell that a refused limit left things alone.
  EXPECT_EQ(QRVCoordinateRegionForMapRectInternal(QRVMapRectWorld()), view->limitMapRegion());
  EXPECT_FALSE(view->isChangeWithTouchPointCenterEnabled());

  // The 66 x 22 logo at the bottom left, in front of the internal view's
  // surface and container.
  const auto& logo = view->logoView();
  ASSERT_NE(nullptr, logo);
  ASSERT_NE(nullptr, logo->image());
  EXPECT_EQ(inner.get(), logo->superview());
  EXPECT_EQ(logo, inner->subviews().back());
  // The bottom edge of a 400 point high view less the logo's 22 points gives y = 378.
  EXPECT_EQ(Rect(0, 378, 66, 22), logo->frame());
}

TEST_F(QRVMapViewTest, AnEmptyFrameGivesATwoByTwoViewAndInternalView) {
  // One zero side is enough to count as empty: the second frame has a height of 100 and an origin,
  // and both are dropped for the 2 x 2 rectangle at (0, 0).
  for (const Rect& frame : {Rect(), Rect(50, 60, 0, 100)}) {
    auto view = QRVMapView::create(frame);
    ASSERT_NE(nullptr, view);
    // These views never enter the window. They are kept in views_ so that they are released at the
    // same point of the teardown as the others.
    views_.push_back(view);
    EXPECT_EQ(Rect(0, 0, 2, 2), view->frame());
    EXPECT_EQ(Rect(0, 0, 2, 2), view->getMapView()->frame());
  }
  auto plain = QRVMapView::create();
  ASSERT_NE(nullptr, plain);
  views_.push_back(plain);
  EXPECT_EQ(Rect(0, 0, 2, 2), plain->frame());
}

TEST_F(QRVMapViewTest, TheArchiveHoldsTheRectangleAndTypeWhichDecodingIgnores) {
  auto view = open();
  // Puts the map at a known place first, so the archived rectangle describes a real visible area.
  showBlock(*view);
  view->setMapType(QRVMapTypeSatellite);
  const korva::Value archive = view->encode();
  const auto* entries = archive.ifDictionary();
  ASSERT_NE(nullptr, entries);
  ASSERT_EQ(1u, entries->count("MapRect"));
  const korva::Data* bytes = entries->at("MapRect").ifData();
  ASSERT_NE(nullptr, bytes);
  // Four doubles of 8 bytes, in the order x, y, width, height. They are copied out with memcpy
  // because a byte buffer gives no promise of being aligned for doubles.
  ASSERT_EQ(32u, bytes->size());
  double fields[4];
  std::memcpy(fields, bytes->data(), sizeof fields);
  const QRVMapRect visible = view->visibleMapRect();
  EXPECT_EQ(visible, QRVMapRectMake(fields[0], fields[1], fields[2], fields[3]));
  // Keeps the comparison above from passing on two empty rectangles.
  EXPECT_GT(visible.size.width, 0);
  ASSERT_NE(nullptr, entries->at("MapType").ifInteger());
  EXPECT_EQ(2, *entries->at("MapType").ifInteger());

  auto decoded = QRVMapView::create(archive);
  ASSERT_NE(nullptr, decoded);
  views_.push_back(decoded);
  // The archive was written with type 2, yet the decoded view has the default type 1. Its frame is
  // the empty rectangle too: creation from an archive does not apply the 2 x 2 minimum that
  // creation from a frame does.
  EXPECT_EQ(1u, decoded->mapType());
  EXPECT_EQ(Rect(), decoded->frame());
  ASSERT_NE(nullptr, decoded->getMapView());
  EXPECT_EQ(11, decoded->zoomLevel());
  // An archive that is not a dictionary, here a plain string, gives no view at all.
  EXPECT_EQ(nullptr, QRVMapView::create(korva::Value(std::string("MapRect"))));
}

// ---- Frames and padding ------------------------------------------------------------------

TEST_F(QRVMapViewTest, AnUnchangedSizeMovesNothingButTheInternalFrame) {
  auto view = open({0, 0, 300, 400});
  // Position 4 is the bottom right corner: x = 300 - 66 = 234 and y = 400 - 22 = 378.
  view->setLogoPosition(4);
  ASSERT_EQ(Rect(234, 378, 66, 22), view->logoView()->frame());
  // Both subviews are moved by hand so that the next setFrame shows which of them it writes. With
  // the size unchanged, the internal view is put back to the full bounds while the logo stays at
  // (1, 1), although the origin did change.
  view->getMapView()->setFrame(Rect(5, 5, 100, 100));
  view->logoView()->setFrame(Rect(1, 1, 66, 22));
  view->setFrame({40, 50, 300, 400});
  EXPECT_EQ(Rect(0, 0, 300, 400), view->getMapView()->frame());
  EXPECT_EQ(Rect(1, 1, 66, 22), view->logoView()->frame());

  // A new size lays the logo out again from its position: x = 320 - 66 = 254 and y = 480 - 22 =
  // 458, whatever was set by hand.
  view->setFrame({40, 50, 320, 480});
  EXPECT_EQ(Rect(0, 0, 320, 480), view->getMapView()->frame());
  EXPECT_EQ(Rect(254, 458, 66, 22), view->logoView()->frame());
}

TEST_F(QRVMapViewTest, FrameChangesMoveTheTargetPointWithThePaddedArea) {
  auto view = open({0, 0, 300, 400});
  // The centre drawn at (100, 100): 50 and 100 points from the middle.
  view->setMapCenterToScreenPt({100, 100});
  // Insets are top, left, bottom, right. Setting them leaves the target at (100, 100), which is
  // now 80 points right of the left padding edge and 90 below the top one. Those two distances are
  // what the next frame change scales.
  view->setMapPadding({10, 20, 30, 40});
  // The padded area 240 x 360 becomes 440 x 560: x = 20 + 440/240 · 80,
  // y = 10 + 560/360 · 90, truncated against the new middle (250, 300).
  view->setFrame({0, 0, 500, 600});
  QRMapStatus status = view->getIntenalMapStatus();
  const double x = 20 + 440.0 / 240 * 80, y = 10 + 560.0 / 360 * 90;
  // Offsets are whole points from the view's middle, cut towards zero, then doubled for the screen
  // scale. Here x is about 166.67, so 166.67 - 250 = -83.33 becomes -83 and the offset is -166.
  // The vertical offset has the opposite sign, as the engine counts it upwards.
  EXPECT_EQ(static_cast<double>(static_cast<long>(x - 250) * 2), status.centerXoffset);
  EXPECT_EQ(-static_cast<double>(static_cast<long>(y - 300) * 2), status.centerYoffset);

  // Padding as wide as the view: the factor is 0, the point goes to the
  // left padding edge.
  view->setMapPadding({0, 200, 0, 300});
  // Left 200 and right 300 add up to exactly the 500 points of the width. That is still accepted;
  // only a sum larger than the side is refused, as the next test shows.
  EXPECT_EQ((EdgeInsets{0, 200, 0, 300}), view->mapPadding());
  view->setFrame({0, 0, 600, 600});
  status = view->getIntenalMapStatus();
  // The left padding edge is at 200 and the middle of the new 600 point width at 300, so the
  // offset is -100 points, -200 pixels.
  EXPECT_EQ((200 - 300) * 2, status.centerXoffset);
  EXPECT_NEAR(view->getMapStatus()->targetScreenPt.x, 200, 1e-9);

  // Without following the padding: the old point scaled by the new size.
  auto other = open({0, 0, 300, 400});
  // With the switch off, padding plays no part: the old point is multiplied by the ratio of new to
  // old size, 100 · 600/300 = 200 across and 100 · 800/400 = 200 down.
  other->setUpdateTargetScreenPtWhenMapPaddingChanged(false);
  other->setMapCenterToScreenPt({100, 100});
  other->setFrame({0, 0, 600, 800});
  EXPECT_NEAR(200, other->getMapStatus()->targetScreenPt.x, 1e-9);
  EXPECT_NEAR(200, other->getMapStatus()->targetScreenPt.y, 1e-9);
}

TEST_F(QRVMapViewTest, InvalidPaddingIsRefusedWithTheLogLine) {
  auto view = open({0, 0, 300, 400});
  view->setMapPadding({10, 10, 10, 10});
  // Against a 300 x 400 view: two negative insets, a vertical sum of 401, a horizontal sum of 301,
  // and a value that is not a number. Each sum is one point too many, so the cases sit right at
  // the limit.
  const std::vector<EdgeInsets> invalid = {
      {-1, 0, 0, 0}, {0, 0, 0, -0.5}, {200, 0, 201, 0}, {0, 150, 0, 151}, {kNaN, 0, 0, 0}};
  for (const EdgeInsets& padding : invalid) {
    view->setMapPadding(padding);
    // The whole value is refused, not just the bad side: the insets of 10 set before the loop stay
    // in force.
    EXPECT_EQ((EdgeInsets{10, 10, 10, 10}), view->mapPadding());
  }
  EXPECT_TRUE(driver_->logContains("mapPadding 不合法"));
  // The logo follows the padded area.
  view->setLogoPosition(5);
  // Position 5 is the top right corner, measured from the padding edges instead of the view's: x =
  // 224, y = 10. Position 7 below is the bottom left, at (10, 368).
  EXPECT_EQ(Rect(300 - 10 - 66, 10, 66, 22), view->logoView()->frame());
  view->setLogoPosition(7);
  EXPECT_EQ(Rect(10, 400 - 10 - 22, 66, 22), view->logoView()->frame());
}

// ---- Appearance and refresh -------------------------------------------------------------------

TEST_F(QRVMapViewTest, DisappearAndAppearRestoreTheStatusExactly) {
  auto view = open();
  // A first appearance applies nothing: the engine keeps its own status.
  showBlock(*view);
  const QRMapStatus before = view->getIntenalMapStatus();
  view->viewWillAppear();
  EXPECT_TRUE(view->hasAppeared());
  // Compares with the status read before the appearance, so a default applied by viewWillAppear
  // would show up as a moved centre.
  EXPECT_EQ(before.center, view->getIntenalMapStatus().center);
  EXPECT_EQ(16, view->zoomLevel());

  QRMapStatus kept = view->getIntenalMapStatus();
  // Fields are given values that differ from what showBlock sets, so each of them has to be saved
  // and put back for the comparisons at the end to hold.
  kept.level = 14.5;
  kept.rotation = 33;
  kept.overlook = -20;
  kept.center = QRPointMake(kept.center.x + 100, kept.center.y - 50);
  kept.centerXoffset = 40;
  kept.centerYoffset = -60;
  view->getMapView()->setMapStatus(kept);
  // Read back after setting, because the engine may keep a slightly different value from the one
  // it was given. The test compares with exact equality, so it needs the engine's own numbers.
  kept = view->getIntenalMapStatus();
  view->viewWillDisappear();
  EXPECT_FALSE(view->hasAppeared());

  // Moves the map elsewhere while the view is not appeared. Without this, the status would match
  // at the end even if viewWillAppear restored nothing.
  showBlock(*view);
  view->viewWillAppear();
  const QRMapStatus restored = view->getIntenalMapStatus();
  EXPECT_EQ(kept.level, restored.level);
  EXPECT_EQ(kept.rotation, restored.rotation);
  EXPECT_EQ(kept.overlook, restored.overlook);
  EXPECT_EQ(kept.center, restored.center);
  EXPECT_EQ(kept.centerXoffset, restored.centerXoffset);
  EXPECT_EQ(kept.centerYoffset, restored.centerYoffset);
}

TEST_F(QRVMapViewTest, ARefreshIsHonouredOncePer40MsAndOnlyWhileAppeared) {
  auto view = open();
  // The view has not appeared, so neither this request nor the one after drawStop may start
  // drawing. drawStop in between clears the display link, which makes a link found later the work
  // of the request just before the check.
  view->mapForceRefresh();
  manager().drawStop();
  view->mapForceRefresh();
  EXPECT_EQ(nullptr, manager().displayLink()) << "not appeared";

  view->viewWillAppear();
  manager().drawStop();
  view->mapForceRefresh();
  EXPECT_NE(nullptr, manager().displayLink());
  manager().drawStop();
  // Requests come at 0, 30 and 45 ms after the first honoured one. The one at 30 is dropped and
  // does not start the 40 ms again: counted from 30, the one at 45 would be only 15 ms later and
  // would be dropped as well.
  driver_->clock()->advance(30ms);
  view->mapForceRefresh();
  EXPECT_EQ(nullptr, manager().displayLink()) << "within 40 ms of the honoured one";
  driver_->clock()->advance(15ms);
  view->mapForceRefresh();
  EXPECT_NE(nullptr, manager().displayLink());
}

TEST_F(QRVMapViewTest, CustomStyleSwitchesLogAndKeepWhatIsInForce) {
  QRVMapView::customMapStyle(std::nullopt);
  QRVMapView::customMapStyle(std::string());
  EXPECT_TRUE(driver_->logContains("文件路径为空"));
  const std::string missing = (korva::paths::documents() / "no_such_style.json").string();
  QRVMapView::customMapStyle(missing);
  EXPECT_TRUE(driver_->logContains("文件不存在：" + missing));
  // Asks only that the missing file did not become the style. The path that was in force before,
  // if there was one, may stay.
  EXPECT_NE(std::optional<std::string>(missing), manager().customMapStyleJsonFilePath());

  // The stream below lives in its own block, so the file is written and closed before its path is
  // handed over; a path to a file that does not exist would be refused.
  const std::string style = (korva::paths::documents() / "style.json").string();
  { std::ofstream(style) << "{}"; }
  QRVMapView::customMapStyle(style);
  EXPECT_EQ(std::optional<std::string>(style), manager().customMapStyleJsonFilePath());
  // A refused path does not clear the style either: the one accepted before stays in force.
  QRVMapView::customMapStyle(missing);
  EXPECT_EQ(std::optional<std::string>(style), manager().customMapStyleJsonFilePath());

  QRVMapView::enableCustomMapStyle(true);
  EXPECT_TRUE(QRVMapView::customMapStyleEnabled());
  QRVMapView::enableCustomMapStyle(false);
  EXPECT_FALSE(QRVMapView::customMapStyleEnabled());
  // Leaves no style path set on the manager, going straight to its setter, since a refused path
  // given to the view keeps the old one.
  manager().setCustomMapStyleJsonFilePath(std::nullopt);
}

// ---- Map state ---------------------------------------------------------------------------------

TEST_F(QRVMapViewTest, StatusFieldsApplyAsTheTableSays) {
  auto view = open({0, 0, 300, 400});
  // One row of the table: what is written into a QRVMapStatus, what the engine should hold
  // afterwards, and in writtenRotation what the caller's own object should hold. A field left at
  // the unset mark is not to be applied.
  struct Case {
    const char* name;
    float level, rotation, overlook;
    Point target;
    // Expected engine values; NaN: unchanged from the start status.
    double wantLevel, wantRotation, wantOverlook, wantXoffset;
    float writtenRotation;
  };
  // Cast to float because the status fields are floats: the loop compares writtenRotation with
  // this value, and both sides have to have been rounded the same way.
  const float unset = static_cast<float>(kQRVMapStatusUnset);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Level 22 as the engine's own top level keeps it.
  QRMapStatus top = view->getIntenalMapStatus();
  // Level 22 is set directly on the internal view and read back, so that the row asking for level
  // 40 can be compared exactly with what the engine makes of its top level.
  top.level = 22;
  view->getMapView()->setMapStatus(top);
  const double engineTop = view->getIntenalMapStatus().level;
  // Computed from the float, not from the decimal number. The float nearest to -3.6e12 lies 40960
  // above it, and while -3.6e12 is a whole number of turns, 40960 leaves 280 degrees. The inner
  // fmod gives -80, adding 360 gives 280, and the outer fmod matters for exact turns, where it
  // brings 360 back to 0.
  const double hugeTurned = std::fmod(std::fmod(double{-3.6e12f}, 360) + 360, 360);
  // Rotation is wrapped into one turn (-30 gives 330, 725 gives 5), while level and overlook are
  // clamped, to 3 to 22 and -45 to 0. A target has to lie inside the 300 x 400 view and off its
  // left edge: (200, 100) gives (200 - 150) · 2 = 100. Non-finite fields are left out, as unset
  // ones are.
  const Case cases[] = {
      {"negative rotation", unset, -30, unset, {unset, unset}, kNaN, 330, kNaN, kNaN, 330},
      {"rotation past a turn", unset, 725, unset, {unset, unset}, kNaN, 5, kNaN, kNaN, 5},
      {"huge negative rotation",
       unset,
       -3.6e12f,
       unset,
       {unset, unset},
       kNaN,
       hugeTurned,
       kNaN,
       kNaN,
       static_cast<float>(hugeTurned)},
      {"level below 3", 1, unset, unset, {unset, unset}, 3, kNaN, kNaN, kNaN, unset},
      {"level above 22", 40, unset, unset, {unset, unset}, engineTop, kNaN, kNaN, kNaN, unset},
      {"overlook above 0", unset, unset, 10, {unset, unset}, kNaN, kNaN, 0, kNaN, unset},
      {"overlook below -45", unset, unset, -60, {unset, unset}, kNaN, kNaN, -45, kNaN, unset},
      {"target with x 0", unset, unset, unset, {0, 100}, kNaN, kNaN, kNaN, kNaN, unset},
      {"target outside", unset, unset, unset, {301, 100}, kNaN, kNaN, kNaN, kNaN, unset},
      {"target inside", unset, unset, unset, {200, 100}, kNaN, kNaN, kNaN, 100, unset},
      {"non-finite fields", nan, inf, -inf, {kNaN, kInf}, kNaN, kNaN, kNaN, kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showBlock(*view);
    QRMapStatus start = view->getIntenalMapStatus();
    // The start values are neither zero nor the unset mark, so a field wrongly written with either
    // would differ from its start. The status is read back after setting, since "unchanged" is
    // judged against what the engine holds.
    start.rotation = 10;
    start.overlook = -5;
    start.centerXoffset = 0;
    view->getMapView()->setMapStatus(start);
    start = view->getIntenalMapStatus();

    auto status = std::make_shared<QRVMapStatus>();
    status->fLevel = c.level;
    status->fRotation = c.rotation;
    status->fOverlooking = c.overlook;
    status->targetScreenPt = c.target;
    view->setMapStatus(status);
    const QRMapStatus after = view->getIntenalMapStatus();
    // Picks the start value where the table holds NaN. A plain comparison with NaN would be false
    // for both outcomes, hence isnan.
    auto want = [](double wanted, double old) { return std::isnan(wanted) ? old : wanted; };
    EXPECT_DOUBLE_EQ(want(c.wantLevel, start.level), after.level);
    EXPECT_NEAR(want(c.wantRotation, start.rotation), after.rotation, 1e-3);
    EXPECT_DOUBLE_EQ(want(c.wantOverlook, start.overlook), after.overlook);
    EXPECT_DOUBLE_EQ(want(c.wantXoffset, start.centerXoffset), after.centerXoffset);
    // No row sets a centre, so applying a status must leave the map where it was.
    EXPECT_EQ(start.center, after.center);
    // The wrapped angle is also stored in the object passed in: after the call with -30, the
    // caller reads 330. Rows with no rotation, or with one that is not finite, make no claim about
    // the object.
    if (c.writtenRotation != unset && std::isfinite(c.rotation)) {
      EXPECT_NEAR(c.writtenRotation, status->fRotation, 1e-3) << "the caller's object";
    }
  }

  // The level also stays inside the view's own limits.
  view->setMinZoomLevel(10);
  // The view's minimum of 10 is narrower than the general one of 3, so a level of 1 ends at 10.
  auto low = std::make_shared<QRVMapStatus>();
  low->fLevel = 1;
  view->setMapStatus(low);
  EXPECT_EQ(10, view->zoomLevel());
}

TEST_F(QRVMapViewTest, LevelLimitsOnlyNarrowAndMapTypeTwoCapsTheEngineAt20) {
  auto view = open();
  showBlock(*view);
  view->setMinZoomLevel(10);
  // A minimum below the current one is refused, so limits can only move inwards. The same holds
  // for the maximum below, where 18 after 15 changes nothing.
  view->setMinZoomLevel(5);
  EXPECT_EQ(10, view->minZoomLevel());
  EXPECT_EQ(10, view->getMapView()->minZoomLevel()) << "the refused value re-sends the limit";
  view->setMaxZoomLevel(15);
  view->setMaxZoomLevel(18);
  EXPECT_EQ(15, view->maxZoomLevel());
  EXPECT_EQ(15, view->getMapView()->maxZoomLevel());
  // Would be a valid narrowing from 10, but passes the maximum of 15 and would leave no level
  // allowed.
  view->setMinZoomLevel(16);
  EXPECT_EQ(10, view->minZoomLevel()) << "above the maximum";
  view->setZoomLevel(30);  // clamped to the maximum
  // Gives an animated zoom the time to finish before the level is read.
  driver_->advance(1s);
  EXPECT_EQ(15, view->zoomLevel());

  auto wide = open();
  wide->setMapType(QRVMapTypeSatellite);
  EXPECT_EQ(2u, wide->mapType());
  // The cap of map type 2 is applied to the engine's limit only. The public limit keeps what the
  // caller set, which is how going back to the standard type can restore 22.
  EXPECT_EQ(22, wide->maxZoomLevel());
  EXPECT_EQ(20, wide->getMapView()->maxZoomLevel());
  wide->setMapType(QRVMapTypeStandard);
  EXPECT_EQ(22, wide->getMapView()->maxZoomLevel());
  // With a limit of 21 the engine gets the smaller of 21 and 20, while the view still answers 21.
  wide->setMaxZoomLevel(21);
  wide->setMapType(QRVMapTypeSatellite);
  EXPECT_EQ(21, wide->maxZoomLevel());
  EXPECT_EQ(20, wide->getMapView()->maxZoomLevel());
}

TEST_F(QRVMapViewTest, RectangleThatFitsRoundsByWholeHalvings) {
  auto view = open({0, 0, 300, 400});
  const double w = 300;
  struct Case {
    double width;
    double fittedWidth;
  };
  // Low enough to fit in height: the width decides the power.
  for (const Case& c : {Case{4 * w, 4 * w}, Case{4 * w + 4, 8 * w}, Case{4 * w + 1, 4 * w},
                        Case{w, w}, Case{w - 10, w}}) {
    SCOPED_TRACE(c.width);
    // With 300 points across, 1200 units need 4 units a point and fit exactly. 1204 is past that
    // and doubles to 8 units a point, 2400 wide, whereas 1201 is close enough to stay at 4. 290
    // units grow to 300, as the scale does not go below one unit a point. A height of 100 is too
    // small to decide.
    const QRVMapRect rect = QRVMapRectMake(20000000, 20000000, c.width, 100);
    const QRVMapRect fitted = view->mapRectThatFits(rect);
    EXPECT_EQ(c.fittedWidth, fitted.size.width);
    // The result has the shape of the view, not of the rectangle asked for: a fitted width of 2400
    // comes with a height of 3200. Only the middle of the original is kept, to within a unit.
    EXPECT_EQ(c.fittedWidth / w * 400, fitted.size.height);
    EXPECT_NEAR(rect.origin.x + rect.size.width / 2, fitted.origin.x + fitted.size.width / 2, 1);
  }
  // Insets choose the scale only.
  const QRVMapRect padded =
      view->mapRectThatFits(QRVMapRectMake(20000000, 20000000, 200, 100), {0, 100, 0, 100});
  // Insets of 100 on either side leave 100 of the 300 points for 200 units, so the scale is 2
  // units a point. The returned rectangle still covers the full 300 points, hence 600.
  EXPECT_EQ(2 * w, padded.size.width);
  // Unchanged: the null rectangle, non-finite ones and upside-down ones.
  for (const QRVMapRect& odd :
       {QRVMapRectNull(), QRVMapRectMake(kNaN, 0, 10, 10), QRVMapRectMake(0, 0, kInf, 10),
        QRVMapRectMake(1000, 1000, -50, 10)}) {
    // Compared byte by byte, because a rectangle holding NaN is unequal to itself and an ordinary
    // comparison would fail on a perfect copy.
    const QRVMapRect out = view->mapRectThatFits(odd);
    EXPECT_EQ(0, std::memcmp(&odd, &out, sizeof odd));
  }
  // A big rectangle in a big view needs more than 32 bits.
  auto big = open({0, 0, 3000, 3000});
  const QRVMapRect world = big->mapRectThatFits(QRVMapRectMake(0, 0, 2.0e9, 2.0e9));
  // 2.0e9 / 3000 is about 666667 units a point, and the next power of two is 1048576. The width is
  // then 3145728000, beyond the 2147483647 a signed 32-bit integer can hold.
  EXPECT_EQ(3000.0 * 1048576, world.size.width);
}

TEST_F(QRVMapViewTest, RegionCentreAndVisibleRectangleRoundTripInBothCoordinateTypes) {
  for (const int type : {1, 2}) {
    SCOPED_TRACE(type);
    ScopedCoordinateType scoped(type);
    auto view = open({0, 0, 300, 400});
    const korva::Coordinate centre{39.915, 116.404};
    view->setCenterCoordinate(centre);
    EXPECT_NEAR(centre.latitude, view->centerCoordinate().latitude, 1e-4);
    EXPECT_NEAR(centre.longitude, view->centerCoordinate().longitude, 1e-4);

    const QRVCoordinateRegion region{{39.9, 116.4}, {0.02, 0.02}};
    view->setRegion(region);
    // The region is worked out from the screen's corners, which the engine updates as it draws.
    // Reading it without a frame would give the corners of the earlier view.
    frame(*view);
    const QRVCoordinateRegion shown = view->region();
    EXPECT_NEAR(region.center.latitude, shown.center.latitude, 2e-3);
    EXPECT_NEAR(region.center.longitude, shown.center.longitude, 2e-3);
    // The view shows at least the region, at most twice its larger side.
    EXPECT_GE(shown.span.longitudeDelta * 1.02, region.span.longitudeDelta);
    // The upper bound in numbers: fitting rounds the scale up by at most a factor of two, the 400
    // to 300 shape adds a third, and 0.01 is slack, so 2.1 · 0.02 · 4/3 + 0.01 = 0.066 degrees.
    EXPECT_LE(shown.span.longitudeDelta, 2.1 * region.span.longitudeDelta * 400 / 300 + 0.01);

    const QRVMapRect visible = view->visibleMapRect();
    // Takes the map far away, so the saved rectangle has to bring it back by itself.
    view->setCenterCoordinate({30, 100});
    view->setVisibleMapRect(visible);
    frame(*view);
    const QRVMapRect again = view->visibleMapRect();
    EXPECT_NEAR(visible.origin.x + visible.size.width / 2, again.origin.x + again.size.width / 2,
                visible.size.width * 0.02);
    EXPECT_NEAR(visible.origin.y + visible.size.height / 2, again.origin.y + again.size.height / 2,
                visible.size.height * 0.02);
    EXPECT_NEAR(visible.size.width, again.size.width, visible.size.width * 0.05);

    // Non-finite input changes nothing and announces nothing.
    bracket_->take();
    // The log was emptied just before, so what is found in it after the three refused calls can
    // only come from them. One bad field among good ones is enough to refuse the whole call.
    const QRMapStatus before = view->getIntenalMapStatus();
    view->setRegion({{kNaN, 116}, {0.1, 0.1}});
    view->setVisibleMapRect(QRVMapRectMake(0, kInf, 10, 10));
    view->setCenterCoordinate({kNaN, 1});
    EXPECT_EQ(before.center, view->getIntenalMapStatus().center);
    EXPECT_TRUE(bracket_->take().empty());
  }
}

TEST_F(QRVMapViewTest, LimitRegionsRefuseNegativeSpansAndComeBackAfterFrameChanges) {
  auto view = open({0, 0, 300, 400});
  const QRVCoordinateRegion world = view->limitMapRegion();
  // One negative side is enough to refuse the region, and the limit in force, here still the
  // world, stays.
  view->setLimitMapRegion({{39.9, 116.4}, {-0.1, 0.1}});
  EXPECT_EQ(world, view->limitMapRegion());
  const QRVCoordinateRegion limit{{39.9, 116.4}, {0.05, 0.05}};
  view->setLimitMapRegion(limit);
  EXPECT_EQ(limit, view->limitMapRegion());
  frame(*view);
  // Setting a limit brings the map to the limited area by itself; nothing else has moved the
  // centre here.
  EXPECT_NEAR(39.9, view->centerCoordinate().latitude, 2e-3);
  // Far outside: the engine keeps the centre inside the limit.
  view->setCenterCoordinate({39.0, 117.5});
  // A new size must not lose the limit. The centre is checked only after this call and a drawn
  // frame.
  view->setFrame({0, 0, 320, 420});
  frame(*view);
  const korva::Coordinate centre = view->centerCoordinate();
  // Half of the 0.05 degree span, plus 0.001 for rounding.
  EXPECT_LE(std::abs(centre.latitude - 39.9), 0.026);
  EXPECT_LE(std::abs(centre.longitude - 116.4), 0.026);
}

// ---- Region-change bracket
// -----------------------------------------------------------------------

TEST_F(QRVMapViewTest, EachOperationAtOnceGivesOneWillAndOneDidChange) {
  auto view = open({0, 0, 300, 400});
  showBlock(*view);
  const std::vector<std::string> pair = {"will 0", "did 0"};
  auto status = std::make_shared<QRVMapStatus>();
  status->fLevel = 12;
  // The calls run in this order on the same view, each from the state the previous one left.
  // setVisibleMapRect gets the rectangle already shown and still announces a change, unlike the
  // level and rotation setters at the end of the test.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"setRegion",
       [&] {
         view->setRegion({{39.9, 116.4}, {0.05, 0.05}});
       }},
      {"setVisibleMapRect", [&] { view->setVisibleMapRect(view->visibleMapRect()); }},
      {"setCenterCoordinate",
       [&] {
         view->setCenterCoordinate({39.95, 116.3});
       }},
      {"setMapStatus", [&] { view->setMapStatus(status); }},
      {"setLimitMapRegion",
       [&] {
         view->setLimitMapRegion({{39.9, 116.4}, {0.5, 0.5}});
       }},
      {"setMapPadding",
       [&] {
         view->setMapPadding({5, 5, 5, 5});
       }},
      {"setFrame",
       [&] {
         view->setFrame({0, 0, 310, 400});
       }},
  };
  // Drops what opening the view and placing the map may have announced, so the first operation is
  // judged alone. In the loop take() does the same for the ones after it.
  bracket_->take();
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    operation();
    EXPECT_EQ(pair, bracket_->take());
  }
  // Nothing animates before the map has loaded: an animated change is over
  // at once.
  ASSERT_FALSE(view->getMapView()->isMapLoadFinish());
  // Both setters ask for an animation, so the calls carry a 1. Their end follows straight away
  // here; on a loaded map it comes only with the last frame of the animation.
  view->setZoomLevel(13);
  view->setRotation(20);
  EXPECT_EQ((std::vector<std::string>{"will 1", "did 1", "will 1", "did 1"}), bracket_->take());
  // A second will-change is swallowed, and so is a lone did-change.
  view->delegateRegionWillChangeAnimated(true);
  // The bracket does not nest. The first call opens it and decides the flag that is reported; this
  // second one, with another flag, leaves no trace and needs no end of its own.
  view->delegateRegionWillChangeAnimated(false);
  EXPECT_EQ(std::vector<std::string>{"will 1"}, bracket_->take());
  // The first argument tells start (true) from end (false), the second whether the change was
  // animated. This closes the open change, so the did-change after it finds nothing open and is
  // dropped.
  view->animationStatus(false, true);
  view->delegateRegionDidChangeAnimated(false);
  EXPECT_EQ(std::vector<std::string>{"did 1"}, bracket_->take());
  // Unchanged values announce nothing.
  view->setZoomLevel(view->zoomLevel());
  view->setRotation(view->rotation());
  // 5 is above the top of the tilt range, 0, and the map is flat already, so nothing is left to
  // change or announce.
  view->setOverlooking(5);
  EXPECT_TRUE(bracket_->take().empty());
}

// ---- Skipped set-up
// ---------------------------------------------------------------------------------

TEST_F(QRVMapViewTest, AViewWhoseSetUpWasSkippedSurvivesEveryCall) {
  std::shared_ptr<QRVMapView> nested;
  QRVMapView::setSetUpProbeForTesting([&] { nested = QRVMapView::create({0, 0, 100, 100}); });
  // The probe runs while this view is being set up and creates a second view inside it. That inner
  // view comes out without an internal map view, while the outer one is complete.
  auto outer = open({0, 0, 300, 400});
  ASSERT_NE(nullptr, outer->getMapView());
  ASSERT_NE(nullptr, nested);
  ASSERT_EQ(nullptr, nested->getMapView());
  // The nested view did not come from open(), so it is added to the window, kept and given its
  // delegate by hand.
  root_->view()->addSubview(nested);
  views_.push_back(nested);
  nested->setDelegate(bracket_);

  QRVMapView& v = *nested;
  auto status = std::make_shared<QRVMapStatus>();
  status->fLevel = 12;
  status->targetScreenPt = {10, 10};
  // From here on the calls are mostly made for their own sake: the view has no internal map to
  // pass them to, and they only have to return. The checks at the end look at what the getters
  // fall back on.
  v.setFrame({0, 0, 120, 90});
  v.layoutSubviews();
  v.viewWillAppear();
  v.mapForceRefresh();
  v.setMapType(2);
  v.setMapType(0);
  v.setRegion({{39.9, 116.4}, {0.1, 0.1}}, true);
  v.setLimitMapRegion({{39.9, 116.4}, {0.1, 0.1}});
  v.setVisibleMapRect(QRVMapRectMake(1, 2, 3, 4), {1, 1, 1, 1}, false);
  v.setCenterCoordinate({39.9, 116.4});
  v.setZoomLevel(12);
  v.setMinZoomLevel(5);
  v.setMaxZoomLevel(18);
  // The zoom calls return whether they did something; without a map they cannot.
  EXPECT_FALSE(v.zoomIn());
  EXPECT_FALSE(v.zoomOut());
  v.setRotation(10);
  v.setOverlooking(-10);
  v.setMapPadding({1, 2, 3, 4});
  v.setMapStatus(status, true, 100);
  v.setMapCenterToScreenPt({5, 5});
  v.setChangeWithTouchPointCenterEnabled(true);
  v.setChangeWithTouchPointCenterEnabled(false);
  v.setLogoPosition(3);
  v.regionThatFits({{39.9, 116.4}, {0.1, 0.1}});
  v.mapRectThatFits(QRVMapRectMake(0, 0, 100, 100));
  EXPECT_EQ(0, v.zoomLevel());
  EXPECT_EQ(0, v.rotation());
  EXPECT_EQ(0, v.overlooking());
  EXPECT_EQ(QRMapStatus{}.center, v.getIntenalMapStatus().center);
  EXPECT_EQ(0, v.getMapStatus()->fLevel);
  // The centre falls back to the Mercator point (0, 0) put through the conversion, so the expected
  // value is computed the same way instead of written as zeros.
  EXPECT_EQ(QRTransMCToCoordinate({0, 0}), v.centerCoordinate());
  EXPECT_FALSE(v.adjustMapWindowWithFrame({0, 0, 10, 10}));
  EXPECT_NE(nullptr, v.logoView()) << "the logo step still runs";
  v.encode();
  v.viewWillDisappear();
}

// ---- Conversions -----------------------------------------------------------------------------

TEST_F(QRVMapViewTest, PointsAndCoordinatesConvertThroughATurnedOffsetParent) {
  // A parent that is both moved and turned by a quarter makes conversions go through the full
  // chain of transforms. Code that only added up origins would pass in an upright parent and fail
  // here.
  auto parent = std::make_shared<korva::ui::View>(Rect(30, 40, 300, 300));
  parent->setTransform(korva::ui::AffineTransform::rotation(M_PI / 2));
  root_->view()->addSubview(parent);
  auto view = QRVMapView::create({10, 20, 200, 150});
  ASSERT_NE(nullptr, view);
  parent->addSubview(view);
  views_.push_back(view);
  showBlock(*view);
  frame(*view);
  const korva::Coordinate c = QRTransMCToCoordinate(
      {view->getIntenalMapStatus().center.x + 40, view->getIntenalMapStatus().center.y - 25});
  // The view's own coordinates have to agree with what the internal view computes, since that one
  // fills the view from (0, 0).
  const Point own = view->convertCoordinate(c, view.get());
  const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(c);
  const Point inner = view->getMapView()->geoPointToScrpt(QRPointMake(mc.x, mc.y));
  EXPECT_NEAR(inner.x, own.x, 1e-9);
  EXPECT_NEAR(inner.y, own.y, 1e-9);
  // A null view means the window. The result must equal the view's own point taken to the window
  // by the ordinary view conversion.
  const Point inWindow = view->convertCoordinate(c, nullptr);
  const Point expected = view->convertPointToView(own, nullptr);
  EXPECT_NEAR(expected.x, inWindow.x, 1e-9);
  EXPECT_NEAR(expected.y, inWindow.y, 1e-9);
  // Turned a quarter: the window point is not the view's own one moved.
  EXPECT_GT(std::abs(inWindow.x - (own.x + 40)), 5);
  // The way back, from the window point to the coordinate, has to undo the quarter turn too.
  const korva::Coordinate back = view->convertPoint(inWindow, nullptr);
  EXPECT_NEAR(c.latitude, back.latitude, 1e-4);
  EXPECT_NEAR(c.longitude, back.longitude, 1e-4);
}

TEST_F(QRVMapViewTest, RectanglesAndRegionsConvertInBothCoordinateTypes) {
  for (const int type : {1, 2}) {
    SCOPED_TRACE(type);
    ScopedCoordinateType scoped(type);
    auto view = open({0, 0, 300, 400});
    showBlock(*view);
    frame(*view);
    const Rect rect(50, 60, 120, 90);
    // There and back again within a point, first through a region in degrees, further down through
    // a map rectangle, for both coordinate types.
    const QRVCoordinateRegion region = view->convertRect(rect, view.get());
    const Rect again = view->convertRegion(region, view.get());
    EXPECT_NEAR(rect.origin.x, again.origin.x, 1);
    EXPECT_NEAR(rect.origin.y, again.origin.y, 1);
    EXPECT_NEAR(rect.size.width, again.size.width, 1);
    EXPECT_NEAR(rect.size.height, again.size.height, 1);
    // The middle of the rectangle on the screen is the centre of the region, which is more than
    // agreement of the two conversions with each other.
    const korva::Coordinate middle = view->convertPoint(rect.center(), view.get());
    EXPECT_NEAR(middle.latitude, region.center.latitude, 1e-4);
    EXPECT_NEAR(middle.longitude, region.center.longitude, 1e-4);
    const QRVMapRect mapRect = view->convertRectToMapRect(rect, view.get());
    const Rect fromMap = view->convertMapRect(mapRect, view.get());
    EXPECT_NEAR(rect.origin.x, fromMap.origin.x, 1);
    EXPECT_NEAR(rect.size.width, fromMap.size.width, 1);
    // A map rectangle without width is a rectangle without width, in place.
    const QRVMapRect thin =
        QRVMapRectMake(mapRect.origin.x, mapRect.origin.y, 0, mapRect.size.height);
    const Rect flat = view->convertMapRect(thin, view.get());
    // A zero width must come out as zero and not turn the rectangle into an empty one: the origin
    // and the height are still those of the full rectangle.
    EXPECT_EQ(0, flat.size.width);
    EXPECT_NEAR(rect.origin.x, flat.origin.x, 1);
    EXPECT_NEAR(rect.size.height, flat.size.height, 1);
  }
}

TEST_F(QRVMapViewTest, DrawingPointsAreOffsetsFromTheCentreWithYNorth) {
  auto view = open();
  showBlock(*view);
  const QRVMapPoint centre = view->getMapCenterMapPoint();
  const QRMapStatus status = view->getIntenalMapStatus();
  // The engine's centre may have a fraction. It is cut to 32-bit integers before the conversion,
  // so the expected point has to be cut the same way for an exact match.
  EXPECT_EQ(
      QRVMapPointForMctPoint({QRVTruncToInt32(status.center.x), QRVTruncToInt32(status.center.y)}),
      centre);
  // Map points grow downwards and drawing points upwards, so y changes sign: 20 below the centre
  // gives -20, and the point 7 above it in the list gives 7.
  EXPECT_EQ((Point{30, -20}), view->glPointForMapPoint({centre.x + 30, centre.y + 20}));
  const std::vector<Point> points =
      view->glPointsForMapPoints({{centre.x, centre.y}, {centre.x - 5, centre.y - 7}});
  EXPECT_EQ((std::vector<Point>{{0, 0}, {-5, 7}}), points);
  EXPECT_TRUE(view->glPointsForMapPoints({}).empty());
}

// ---- Snapshots ---------------------------------------------------------------------------

TEST_F(QRVMapViewTest, SnapshotsMatchTheScreenAndTakeTheScreenScale) {
  for (const double scale : {2.0, 3.0}) {
    SCOPED_TRACE(scale);
    // SetUp has started the driver at scale 2 already, but each round starts afresh, so no view of
    // the previous scale is left in use.
    restartAt(scale);
    auto view = open({0, 0, 200, 160});
    auto marker = std::make_shared<korva::ui::View>(Rect(20, 30, 16, 12));
    marker->setBackgroundColor(korva::ui::Color{1, 0, 0, 1});
    ASSERT_NE(nullptr, view->getMapView()->viewContener());
    // Put into the internal view's container, where it is drawn over the map. A snapshot that took
    // only the engine's picture would miss it.
    view->getMapView()->viewContener()->addSubview(marker);
    showBlock(*view);
    // The map loads as it draws, so the condition draws a frame each time it is asked, for at most
    // 30 seconds.
    ASSERT_TRUE(driver_->waitUntil(
        [&] {
          frame(*view);
          return view->getMapView()->isMapLoadFinish();
        },
        30s));
    for (int i = 0; i < 5; ++i) frame(*view);
    const std::shared_ptr<korva::ui::Image> part = view->takeSnapshot({10, 10, 100, 50});
    ASSERT_NE(nullptr, part);
    // The rectangle is in points and the image in pixels: 200 x 100 at scale 2, 300 x 150 at scale
    // 3.
    EXPECT_EQ(static_cast<int>(100 * scale), part->pixelWidth());
    EXPECT_EQ(static_cast<int>(50 * scale), part->pixelHeight());
    const std::shared_ptr<korva::ui::Image> whole = view->takeSnapshot();
    ASSERT_NE(nullptr, whole);
    // The view sits at the window's origin, so one point position picks the same spot in the
    // snapshot and in the screenshot.
    const std::optional<korva::RgbaImage> screen = driver_->screenshot();
    ASSERT_TRUE(screen.has_value());
    // The map, the marker in the container and the logo, as the screen shows
    // them.
    const int sides[][2] = {{100, 80}, {28, 36}, {5, 150}, {180, 20}, {60, 150}};
    for (const auto& at : sides) {
      // The samples are the map at (100, 80) and (180, 20), the middle of the red marker at (28,
      // 36), and two spots in the logo, which covers x 0 to 66 and y 138 to 160. Four bytes a
      // pixel, each image indexed by its own width; red, green and blue are compared, alpha is
      // not.
      const int x = static_cast<int>(at[0] * scale), y = static_cast<int>(at[1] * scale);
      const std::uint8_t* a =
          &whole->pixels()->pixels[(static_cast<std::size_t>(y) * whole->pixelWidth() + x) * 4];
      const std::uint8_t* b =
          &screen->pixels[(static_cast<std::size_t>(y) * screen->width + x) * 4];
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], 2) << at[0] << "," << at[1];
    }
    EXPECT_EQ(nullptr, view->takeSnapshot({500, 500, 10, 10})) << "outside the view";
  }
}

// ---- Notifications and callbacks ----------------------------------------------------------

class EventDelegate : public QRVMapViewDelegate {
 public:
  // Says yes to all methods, so calls that are not overridden here go to the base class and leave
  // nothing in the log.
  bool respondsTo(Method) const override { return true; }
  void mapViewOnDrawMapFrame(QRVMapView&, const std::shared_ptr<QRVMapStatus>&) override {
    log.push_back("frame");
  }
  void mapViewRegionWillChangeAnimated(QRVMapView&, bool animated) override {
    log.push_back(std::string("will ") + (animated ? "1" : "0"));
  }
  void mapViewRegionDidChangeAnimated(QRVMapView&, bool animated) override {
    log.push_back(std::string("did ") + (animated ? "1" : "0"));
  }
  void mapStatusDidChanged(QRVMapView&) override { log.push_back("status"); }
  void mapviewBaseIndoorMapWithInBaseIndoorMapInfo(
      QRVMapView&, bool inside, const std::shared_ptr<QRVBaseIndoorMapInfo>& info) override {
    // The flag and whether an info object came with it are both logged, since leaving an indoor
    // map is reported without one.
    log.push_back(std::string("indoor ") + (inside ? "1" : "0") + (info ? " info" : " nil"));
  }
  void mapViewOnClickedMapPoi(QRVMapView&, const std::shared_ptr<QRVMapPoi>& poi) override {
    // Kept apart from the log. A POI tap therefore leaves the log empty, and tests look at this
    // list instead.
    pois.push_back(poi);
  }
  void mapViewOnClickedMapBlank(QRVMapView&, korva::Coordinate c) override {
    log.push_back("blank");
    coordinates.push_back(c);
  }
  void mapviewOnDoubleClick(QRVMapView&, korva::Coordinate c) override {
    log.push_back("double");
    coordinates.push_back(c);
  }
  void mapviewOnLongClick(QRVMapView&, korva::Coordinate c) override {
    log.push_back("long");
    coordinates.push_back(c);
  }
  void mapviewOnForceTouchForceMaximumPossibleForce(QRVMapView&, korva::Coordinate c, double force,
                                                    double maximum) override {
    // Tenths as whole numbers keep the text free of decimals: 2.5 of 6.5 is logged as "force
    // 25/65".
    log.push_back("force " + std::to_string(static_cast<int>(force * 10)) + "/" +
                  std::to_string(static_cast<int>(maximum * 10)));
    coordinates.push_back(c);
  }
  // Empties the log only. Coordinates and POIs pile up until the test clears them.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
  std::vector<std::shared_ptr<QRVMapPoi>> pois;
  std::vector<korva::Coordinate> coordinates;
};

TEST_F(QRVMapViewTest, PaintNotificationsReachOnlyTheirViewAndNothingAfterTeardown) {
  auto a = open({0, 0, 100, 100});
  auto b = open({0, 100, 100, 100});
  auto da = std::make_shared<EventDelegate>(), db = std::make_shared<EventDelegate>();
  a->setDelegate(da);
  b->setDelegate(db);
  korva::NotificationCenter& sdk = QRVNotificationCenter::sharedInstance().defaultCenter();
  // The notification carries the address of the view it is meant for, and only the view with that
  // address may pass it on. It is cast from the QRVMapView pointer, since another base's pointer
  // could hold a different address.
  sdk.post(QRVNotificationMainMapPaint, static_cast<const void*>(a.get()));
  EXPECT_EQ(std::vector<std::string>{"frame"}, da->take());
  EXPECT_TRUE(db->take().empty());

  // Registering twice observes once; unregistering twice is harmless.
  b->registerNotification();
  sdk.post(QRVNotificationMainMapPaint, static_cast<const void*>(b.get()));
  EXPECT_EQ(std::vector<std::string>{"frame"}, db->take());
  // One call undoes both registrations, the one from creation and the explicit one above, because
  // the second had no effect.
  b->unRegisterNotification();
  b->unRegisterNotification();
  EXPECT_FALSE(b->isNotificationRegistered());
  sdk.post(QRVNotificationMainMapPaint, static_cast<const void*>(b.get()));
  EXPECT_TRUE(db->take().empty());
  b->registerNotification();

  // A view gone: posting reaches nothing of it.
  const void* gone = a.get();
  a->removeFromSuperview();
  // The view was opened first, so it is the first element. Once this reference and `a` are gone,
  // the test holds no reference to the view; `gone` is from then on just an address to compare,
  // never one to read through.
  views_.erase(views_.begin());
  a.reset();
  for (const char* name :
       {QRVNotificationMainMapPaint, QRVNotificationUptateOverlays, QRVGroundOverlayUpdate,
        QRVNotificationHeatMapUpdate, QRVNotificationClearPaopao,
        QRVNotificationUptateAnnotationCoordinate, QRVNotificationUptateAnnotationCenterOffset,
        QRVNotificationSelectAnnotationView, QRVNotificationClickCompass})
    sdk.post(name, gone);
  // Device orientation goes through the other, default centre and names no view, so it has to be
  // posted separately from the loop.
  korva::NotificationCenter::defaultCenter().post(
      korva::ui::kDeviceOrientationDidChangeNotification);
  EXPECT_TRUE(da->take().empty());
}

TEST_F(QRVMapViewTest, EngineMessagesAndAnimationEndsReachTheDelegate) {
  auto view = open();
  auto d = std::make_shared<EventDelegate>();
  view->setDelegate(d);
  IVMapbaseInterface* control = view->getMapView()->controllerMapControl();
  auto post = [&](std::uint32_t id, std::uint32_t wParam) {
    // The record lives on this lambda's stack and is passed by address, so observers have to read
    // it while post() is running. The checks after each call count on that as well.
    _MsgParam_t record{control, id, wParam, 0};
    QRVNotificationCenter::sharedInstance().defaultCenter().post(kQRVBasemapEngineMessage, &record);
  };
  // Message 41 ends in the status callback. Message 50 is the indoor one, with wParam 1 for
  // entering and 0 for leaving.
  post(41, 0);
  // No indoor map in focus: entering sends nothing, leaving sends nil.
  post(50, 1);
  post(50, 0);
  EXPECT_EQ((std::vector<std::string>{"status", "indoor 0 nil"}), d->take());

  // Opens an animated change by hand, so that the engine's message below has something to close.
  view->animationStatus(true, true);
  EXPECT_EQ(std::vector<std::string>{"will 1"}, d->take());
  post(39, 100);  // the engine's animation ended
  EXPECT_EQ(std::vector<std::string>{"did 1"}, d->take());
}

TEST_F(QRVMapViewTest, TouchAndTapCallbacksKeepTheBracketAndReportCoordinates) {
  auto view = open({0, 0, 300, 400});
  auto d = std::make_shared<EventDelegate>();
  view->setDelegate(d);
  showBlock(*view);
  MapView& inner = *view->getMapView();
  // A drag.
  view->onTouchMapBegan();
  // The first move opens the change, not the touch itself; the second finds it open and is
  // swallowed, and the end closes it. The touch without a move further down therefore has nothing
  // to close.
  view->onTouchMapMoved();
  view->onTouchMapMoved();
  view->onTouchMapEnd();
  // A touch that never moved closes nothing.
  view->onTouchMapBegan();
  view->onTouchMapEnd();
  // A pinch.
  view->onDoubleTouchBegan();
  view->onDoubleTouchMoved();
  view->onDoubleTouchMoved();
  view->onDoubleTouchEnd();
  EXPECT_EQ((std::vector<std::string>{"will 0", "did 0", "will 0", "did 0"}), d->take());

  // A double tap: the delegate's double click with the coordinate, the
  // bracket opened animated and closed by the zoom's end.
  const Point at{120, 200};
  // The tap reaches the public view in two calls: the first reports the double click, the second
  // starts the zoom and opens the change. The end of the animation is then reported by hand, which
  // closes it.
  ASSERT_TRUE(view->isProcessDoubleClickSelf());
  view->onProcessDoubleClickSelf(at);
  view->onDoubleTapAtPoint(inner, at);
  view->animationStatus(false, true);
  EXPECT_EQ((std::vector<std::string>{"double", "will 1", "did 1"}), d->take());
  const korva::Coordinate expected = view->convertPoint(at, view.get());
  ASSERT_EQ(1u, d->coordinates.size());
  EXPECT_EQ(expected, d->coordinates[0]);
  // A two-finger tap, and taps of another map view's internal view.
  auto other = open({0, 0, 50, 50});
  // The sender is passed along, and reports from an internal view other than this view's own are
  // ignored.
  view->onTwoFingerTapAtPoint(*other->getMapView(), at);
  view->onDoubleTapAtPoint(*other->getMapView(), at);
  EXPECT_TRUE(d->take().empty());
  view->onTwoFingerTapAtPoint(inner, at);
  view->animationStatus(false, true);
  EXPECT_EQ((std::vector<std::string>{"will 1", "did 1"}), d->take());

  // Long press, blank tap and force touch with the coordinate.
  d->coordinates.clear();
  // These three go straight to the delegate and open no region change. The blank tap is sent again
  // from the other view's internal view, which must add nothing.
  view->onLongTouchMapPress(at);
  view->onClickMapBlank(inner, at);
  view->onClickMapBlank(*other->getMapView(), at);
  korva::ui::Touch touch;
  // Without a force nothing is reported, so only the second touch appears in the log.
  touch.setForce(0, 0);
  view->onForceTouch(inner, touch);
  touch.setForce(2.5, 6.5);
  view->onForceTouch(inner, touch);
  EXPECT_EQ((std::vector<std::string>{"long", "blank", "force 25/65"}), d->take());
  // One coordinate each from the long press, the blank tap and the force touch. The touch object
  // was never given a position, so the third is counted but not compared.
  ASSERT_EQ(3u, d->coordinates.size());
  EXPECT_EQ(expected, d->coordinates[0]);
  EXPECT_EQ(expected, d->coordinates[1]);

  // A POI tap.
  auto geo = std::make_shared<QRGeoElement>();
  geo->text = "Museum";
  geo->uid = "poi-1";
  geo->pt = QRPointMake(12958162, 4825907);
  // The element's point is in Mercator units and reaches the delegate as a coordinate. The same
  // tap from the other internal view is dropped, which keeps the list at one.
  view->onClickMapMark(inner, geo);
  view->onClickMapMark(*other->getMapView(), geo);
  ASSERT_EQ(1u, d->pois.size());
  EXPECT_EQ(std::optional<std::string>("Museum"), d->pois[0]->text);
  EXPECT_EQ(std::optional<std::string>("poi-1"), d->pois[0]->uid);
  EXPECT_EQ(QRTransMCToCoordinate({12958162, 4825907}), d->pois[0]->pt);
}

TEST_F(QRVMapViewTest, ApplicationStateAndOrientationReachTheManagerAndLayout) {
  auto view = open({0, 0, 300, 400});
  view->viewWillAppear();
  ASSERT_TRUE(driver_->setAppState(korva::ui::ApplicationState::Inactive));
  EXPECT_TRUE(manager().isBackGround());
  // No framebuffer while the application is inactive, and a new one on the way back, so code that
  // draws in between has nothing to draw into.
  EXPECT_EQ(0u, view->getMapView()->eaglmapview()->defaultFramebuffer()) << "rendering stopped";
  ASSERT_TRUE(driver_->setAppState(korva::ui::ApplicationState::Active));
  EXPECT_FALSE(manager().isBackGround());
  EXPECT_NE(0u, view->getMapView()->eaglmapview()->defaultFramebuffer());

  // An orientation change lays the view out for its current size.
  view->setBounds(Rect(0, 0, 400, 300));
  // New bounds alone do not lay the view out: the internal view still has the old size until the
  // orientation notification arrives.
  EXPECT_EQ(Rect(0, 0, 300, 400), view->getMapView()->frame());
  driver_->rotateDevice(korva::ui::DeviceOrientation::LandscapeLeft);
  EXPECT_EQ(Rect(0, 0, 400, 300), view->getMapView()->frame());

  // A refresh right after a drawn frame is not honoured.
  frame(*view);
  manager().drawStop();
  // The pause between refreshes also counts from a frame drawn by other means, not only from the
  // last honoured request.
  view->mapForceRefresh();
  EXPECT_EQ(nullptr, manager().displayLink());
}

TEST_F(QRVMapViewTest, TheDriverFindsMapCoordinatesByName) {
  korva::ui::driver::registerMapViewLocator(*driver_);
  // Without a map view in the window there is nothing to convert with, so the name cannot be
  // found.
  EXPECT_FALSE(driver_->locate(korva::ui::driver::Locator::named("map", "39.9,116.4")).ok());
  auto view = open({20, 30, 300, 400});
  const korva::Coordinate c{39.91, 116.41};
  const auto at = driver_->locate(korva::ui::driver::Locator::named("map", "39.91,116.41"));
  ASSERT_TRUE(at.ok()) << at.error();
  EXPECT_EQ(view->convertCoordinate(c, nullptr), *at);
  auto second = open({0, 0, 100, 100});
  // With two maps in the window the bare coordinate is ambiguous and is refused. "#2" picks the
  // second one; numbers start at 1.
  EXPECT_FALSE(driver_->locate(korva::ui::driver::Locator::named("map", "39.91,116.41")).ok());
  const auto picked = driver_->locate(korva::ui::driver::Locator::named("map", "39.91,116.41#2"));
  ASSERT_TRUE(picked.ok()) << picked.error();
  EXPECT_EQ(second->convertCoordinate(c, nullptr), *picked);
  // One number only, a latitude that is no number, index 0, and an index past the two open maps.
  for (const char* bad : {"39.9", "x,1", "39.9,116.4#0", "39.9,116.4#3"})
    EXPECT_FALSE(driver_->locate(korva::ui::driver::Locator::named("map", bad)).ok()) << bad;

  // "annotation at TITLE": the middle of that annotation's view.
  second->removeFromSuperview();
  // The second map has just left the window, though views_ still holds it, so names need no number
  // again. The map is centred on the coordinate so that the annotation has a place on the screen.
  view->setCenterCoordinate(c, false);
  frame(*view);
  auto pin = std::make_shared<QRVPointAnnotation>();
  pin->setCoordinate(c);
  pin->setTitle("depot");
  view->addAnnotation(pin);
  const auto shown = view->viewForAnnotation(pin);
  ASSERT_TRUE(shown);
  const auto middle = driver_->locate(korva::ui::driver::Locator::named("annotation", "depot"));
  ASSERT_TRUE(middle.ok()) << middle.error();
  // Taken from the bounds and converted to the window, since the driver's points are window
  // points.
  const Rect placed = shown->convertRectToView(shown->bounds(), nullptr);
  EXPECT_EQ((Point{placed.midX(), placed.midY()}), *middle);
  EXPECT_FALSE(driver_->locate(korva::ui::driver::Locator::named("annotation", "market")).ok());
}

// A screenshot step waits until the visible map has drawn every tile of its
// view and come to rest; tiles that never come (none served at level 13)
// keep it waiting, and the step fails once the limit has passed.
TEST_F(QRVMapViewTest, ScreenshotsWaitUntilTheMapHasDrawnEveryTile) {
  korva::ui::driver::registerMapViewScreenshotWait(*driver_);
  auto view = open({0, 0, 300, 400});
  view->viewWillAppear();
  showBlock(*view);
  // Being appeared and placed is not enough to count as settled; the tiles have to be drawn first.
  EXPECT_FALSE(view->getMapView()->isDrawingSettled()) << "nothing drawn yet";
  const auto drawn = driver_->awaitFinishedDrawing();
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  // A point 250 units in from the corner of the served tile lies in its area fill. The colour on
  // the screen proves that the wait ended with the tile drawn and not on an empty map.
  const korva::datagen::WorldPoint corner = served_map::bw::TileCorner(0, 0);
  EXPECT_EQ(
      shotAt(view->getMapView()->geoPointToScrpt(QRPointMake(corner.x + 250, corner.y + 250))),
      korva::datagen::MapStylePreset::kAreaFill);

  // A move starts over: not at rest until the new view is drawn.
  ServedMapTest::showBlock(*view->getMapView(), 16, 0, 0, 40);
  EXPECT_FALSE(view->getMapView()->isDrawingSettled());
  EXPECT_TRUE(driver_->awaitFinishedDrawing().ok());

  ServedMapTest::showBlock(*view->getMapView(), 13);
  // The time limit makes this end: no tile arrives at this level, so the condition stays false and
  // waitUntil gives up after 5 seconds.
  EXPECT_FALSE(driver_->waitUntil([&] { return view->getMapView()->isDrawingSettled(); }, 5s));
  view->viewWillDisappear();
}

// ---- Gestures through the driver ------------------------------------------------------

using korva::ui::driver::Locator;
using Lines = std::vector<std::string>;

const char* const kPoiName = "Museum";
// Two 32-bit halves, 5 above and 6 below. The POI test splits it the same way to work out the uid
// text it expects.
constexpr std::uint64_t kPoiUid = 0x0000000500000006ull;

// The events a gesture ends in, with what the map showed when a region change
// closed.
class GestureDelegate final : public EventDelegate {
 public:
  // Logs through the base class, then records at that very moment whether the engine was still
  // animating and which level was shown. A check after the gesture would be too late to tell a
  // change closed early from one closed at the end.
  void mapViewRegionDidChangeAnimated(QRVMapView& view, bool animated) override {
    EventDelegate::mapViewRegionDidChangeAnimated(view, animated);
    closedWhileAnimating.push_back(view.getMapView()->animationIsRunning());
    closedAtLevel.push_back(view.zoomLevel());
  }
  // The log without the frame and status reports the map sends on its own.
  Lines heard() {
    // Empties the whole log, including the lines it filters out, so it also serves to drop what
    // came before. The two lists of closing moments are not touched.
    Lines out;
    for (auto& line : take())
      if (line != "frame" && line != "status") out.push_back(std::move(line));
    return out;
  }
  std::vector<bool> closedWhileAnimating;
  std::vector<float> closedAtLevel;
};

// A 300 x 400 map view showing the served block with its data drawn:
// touches come from the driver.
class QRVMapViewGestures : public QRVMapViewTest {
 protected:
  static void SetUpTestSuite() {
    // Runs once before the first test of this suite and serves a world with the POI added to the
    // block.
    serve(
        "qrv_map_view_gestures",
        [](dg::WorldSpec& world) { served_map::AddPoi(world, kPoiName, kPoiUid); }, true);
  }
  void SetUp() override {
    QRVMapViewTest::SetUp();
    view_ = open();
    ASSERT_NE(nullptr, view_);
    // Takes the place of the bracket delegate set by open(), before the map is moved. Waiting for
    // the block then leaves the map loaded, and only on a loaded map do changes really animate.
    view_->setDelegate(events_);
    showBlock(*view_);
    ASSERT_TRUE(waitForBlock(*view_->getMapView()));
    settle();
  }
  // Waits and animations run out; what was heard so far is dropped.
  void settle() {
    // The engine moves animations on only as it draws: the first frame picks up what is pending,
    // the second sees a second gone by and ends it. That second is also longer than the 0.35 s
    // after which a lifted finger counts as a tap. Coordinates and POIs are kept.
    frame(*view_);
    driver_->advance(1s);
    frame(*view_);
    events_->heard();
    events_->closedWhileAnimating.clear();
    events_->closedAtLevel.clear();
  }
  // Frames until the map has stopped and no change is open (2 s at most),
  // then past a lifted finger's single tap when `touched`; the region
  // changes heard.
  Lines changesUntilClosed(bool touched = false) {
    // Checks both conditions, as a change can stay open without a running animation and an
    // animation can run without an open change, as after a fling. Twenty steps of 100 ms bound the
    // wait, so a change that never closes shows up as a missing line instead of a hang.
    for (int i = 0;
         i < 20 && (view_->isRegionChanging() || view_->getMapView()->animationIsRunning()); ++i) {
      driver_->advance(100ms);
      frame(*view_);
    }
    // A single tap is reported 350 ms after the finger lifts, so 400 ms brings it into this log
    // and keeps it out of the next one.
    if (touched) driver_->advance(400ms);
    Lines out;
    // Keeps the lines that start with "will" or "did". Taps are dropped, so gestures that differ
    // in their tap reports can be compared by region changes alone.
    for (auto& line : events_->heard())
      if (line.rfind("will", 0) == 0 || line.rfind("did", 0) == 0) out.push_back(std::move(line));
    return out;
  }
  // A frame every 250 ms: the engine moves its animations on as it draws.
  void runFrames(korva::Duration span) {
    // A span of one second gives four frames, drawn at 0, 250, 500 and 750 ms.
    for (korva::Duration t{}; t < span; t += 250ms) {
      frame(*view_);
      driver_->advance(250ms);
    }
  }

  std::shared_ptr<QRVMapView> view_;
  std::shared_ptr<GestureDelegate> events_ = std::make_shared<GestureDelegate>();
};

TEST_F(QRVMapViewGestures, DragsAndPinchesCloseTheirRegionChangeWhenTheFingersLift) {
  // A slow drag (no fling): the map follows the finger.
  const korva::Coordinate before = view_->centerCoordinate();
  // 100 points to the left in half a second, slow enough not to set off a fling, so the change
  // closes when the finger lifts. The map goes left with the finger, which moves its centre east
  // and raises the longitude.
  ASSERT_TRUE(driver_->drag({150, 200}, {100, 200}, 500ms, 5));
  EXPECT_EQ((Lines{"will 0", "did 0"}), events_->heard());
  EXPECT_GT(view_->centerCoordinate().longitude, before.longitude);
  // The finger that moved and lifted is still a single tap 0.35 s later.
  driver_->advance(1s);
  EXPECT_EQ(Lines{"blank"}, events_->heard());

  // A pinch, through the two-finger callbacks: the same non-animated pair.
  const float level = view_->zoomLevel();
  ASSERT_TRUE(driver_->pinch({150, 200}, 2));
  EXPECT_EQ((Lines{"will 0", "did 0"}), events_->heard());
  // Spreading the fingers to twice the distance is a factor of two, which is one level.
  EXPECT_NEAR(level + 1, view_->zoomLevel(), 1e-3);
  driver_->advance(1s);
  // Unlike the one-finger drag, a pinch is not followed by a single tap.
  EXPECT_EQ(Lines{}, events_->heard());
}

TEST_F(QRVMapViewGestures, TapZoomsCloseTheirRegionChangeAtTheAnimationsEnd) {
  struct Case {
    const char* name;
    std::function<bool(Point)> tap;
    Lines atTheTap;
    float levelStep;
  };
  const Case cases[] = {
      {"double tap",
       [&](Point p) { return driver_->doubleTap(Locator::at(p)).ok(); },
       {"double", "will 1"},
       1},
      {"two-finger tap",
       [&](Point p) { return driver_->twoFingerTap(Locator::at(p)).ok(); },
       {"will 1"},
       -1},
  };
  const Point at{120, 260};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settle();
    // settle() leaves the coordinates alone, so those of the previous case are cleared here for
    // the count of one below to hold.
    events_->coordinates.clear();
    // Worked out before the tap: the zoom changes which coordinate lies at this point.
    const korva::Coordinate tapped = view_->convertPoint(at, view_.get());
    const float level = view_->zoomLevel();
    ASSERT_TRUE(c.tap(at));
    EXPECT_EQ(c.atTheTap, events_->heard());
    // The engine animates the zoom over the following frames; the bracket
    // closes once, animated, when the animation has ended.
    runFrames(1s);
    EXPECT_EQ(Lines{"did 1"}, events_->heard());
    // One entry, and false: the change closed once, and the engine had stopped when it did. The
    // level recorded at that moment must already be the final one.
    EXPECT_EQ(std::vector<bool>{false}, events_->closedWhileAnimating);
    ASSERT_EQ(1u, events_->closedAtLevel.size());
    EXPECT_NEAR(level + c.levelStep, events_->closedAtLevel[0], 1e-3);
    // Only the double tap reports a coordinate; the two-finger tap just zooms.
    if (c.atTheTap.front() == std::string("double")) {
      ASSERT_EQ(1u, events_->coordinates.size());
      EXPECT_EQ(tapped, events_->coordinates[0]);
    }
  }
}

TEST_F(QRVMapViewGestures, PressesAndTapsReportWhereTheyHappened) {
  const Point at{80, 300};
  // Computed once for the whole test, since none of the presses and taps below moves the map.
  const korva::Coordinate there = view_->convertPoint(at, view_.get());

  // A long press at 1 s; the finger, lifted where it went down, is then
  // also a single tap.
  ASSERT_TRUE(driver_->longPress(Locator::at(at), 1s));
  EXPECT_EQ(Lines{"long"}, events_->heard());
  driver_->advance(1s);
  EXPECT_EQ(Lines{"blank"}, events_->heard());
  // A tap on nothing: a blank tap 0.35 s after the lift.
  ASSERT_TRUE(driver_->tap(Locator::at(at)));
  // Pins the delay from both sides: nothing at 349 ms, the tap at 350 ms.
  driver_->advance(349ms);
  EXPECT_EQ(Lines{}, events_->heard());
  driver_->advance(1ms);
  EXPECT_EQ(Lines{"blank"}, events_->heard());
  // A pressed finger's force, once the touch view takes force touches (a
  // second later, so that it is not the second tap of a double tap).
  driver_->advance(1s);
  view_->getMapView()->tapDectectView()->forceTouchEnable = true;
  // The injected force applies to touches until it is set again, so it is put back to zero right
  // after the tap.
  driver_->injectForce(2.5, 6.5);
  ASSERT_TRUE(driver_->tap(Locator::at(at)));
  driver_->injectForce(0, 0);
  const Lines forced = events_->heard();
  ASSERT_FALSE(forced.empty());
  // A press may report its force more than once, so only the first line is compared.
  EXPECT_EQ("force 25/65", forced.front());
  driver_->advance(1s);
  EXPECT_EQ(Lines{"blank"}, events_->heard());
  // Long press, its tap, the plain tap, at least one force report and the last tap make five or
  // more, all at the same place.
  ASSERT_GE(events_->coordinates.size(), 5u);
  for (const korva::Coordinate& c : events_->coordinates) EXPECT_EQ(there, c);
}

TEST_F(QRVMapViewGestures, APoiTapReportsItsTextCoordinateAndUid) {
  const dg::WorldPoint poi = served_map::PoiPoint();
  const Point at = view_->getMapView()->geoPointToScrpt(QRPointMake(poi.x, poi.y));
  // The label is drawn once its data is in and its textures are made.
  ASSERT_TRUE(driver_->waitUntil(
      [&] {
        // Draws a frame on each try and looks for the icon's colour at the POI's screen point. A
        // tap before the icon is there would hit nothing and be reported as blank.
        frame(*view_);
        return shotAt(at) == served_map::kPoiIconColour;
      },
      30s));
  events_->heard();
  ASSERT_TRUE(driver_->tap(Locator::at(at)));
  // Runs past the 350 ms of a single tap, so a blank tap would have been heard by now.
  driver_->advance(1s);
  EXPECT_EQ(Lines{}, events_->heard()) << "no blank tap with the POI";
  ASSERT_EQ(1u, events_->pois.size());
  const auto& hit = events_->pois[0];
  EXPECT_EQ(std::optional<std::string>(kPoiName), hit->text);
  char uid[31] = {};
  // The expected uid is the text form of the two halves, made with the same codec. A result above
  // zero shows that the encoding worked before the buffer is compared.
  ASSERT_GT(_korva_vi::FcryptUidCodec_encode(uid, 31, static_cast<unsigned>(kPoiUid >> 32),
                                             static_cast<unsigned>(kPoiUid)),
            0);
  EXPECT_EQ(std::optional<std::string>(uid), hit->uid);
  const korva::Coordinate expected = QRTransMCToCoordinate({poi.x, poi.y});
  EXPECT_NEAR(expected.latitude, hit->pt.latitude, 1e-5);
  EXPECT_NEAR(expected.longitude, hit->pt.longitude, 1e-5);
}

TEST_F(QRVMapViewGestures, EveryChangeEndsOnceAtTheAnimationsEndOrAtOnceWhenNothingMoves) {
  // Each change is asked for twice: the second time the map is already
  // where it is asked to go, and the engine runs no animation for it.
  struct Case {
    // `first` is what the first request should announce, `again` the same request repeated.
    const char* name;
    std::function<void()> change;
    Lines first, again;
  };
  // The setters of a single value announce nothing when the value is already there. Setting a
  // region, rectangle or status announces its pair even then, still exactly once.
  const Lines atOnce{"will 0", "did 0"}, animated{"will 1", "did 1"}, none{};
  const korva::Coordinate centre = view_->centerCoordinate();
  // The lambdas below capture these locals by reference and run in table order, each from where
  // the last one left the map. The return to `centre` is a real move only because the animated
  // case before it went to `north`.
  const korva::Coordinate north{centre.latitude + 0.002, centre.longitude};
  const QRVCoordinateRegion region{north, {0.01, 0.01}};
  const QRVMapPoint corner = view_->visibleMapRect().origin;
  const QRVMapRect rect = QRVMapRectMake(corner.x + 400, corner.y, 2000, 2000);
  auto level = [](float value) {
    auto status = std::make_shared<QRVMapStatus>();
    status->fLevel = value;
    return status;
  };
  const Case cases[] = {
      {"setZoomLevel", [&] { view_->setZoomLevel(17); }, animated, none},
      {"setRotation", [&] { view_->setRotation(30); }, animated, none},
      {"setOverlooking", [&] { view_->setOverlooking(-20); }, animated, none},
      {"setCenterCoordinate animated", [&] { view_->setCenterCoordinate(north, true); }, animated,
       none},
      {"setCenterCoordinate", [&] { view_->setCenterCoordinate(centre); }, atOnce, none},
      {"setRegion animated", [&] { view_->setRegion(region, true); }, animated, animated},
      {"setRegion", [&] { view_->setRegion(region); }, atOnce, atOnce},
      {"setVisibleMapRect animated", [&] { view_->setVisibleMapRect(rect, true); }, animated,
       animated},
      {"setVisibleMapRect with insets animated",
       [&] {
         view_->setVisibleMapRect(rect, {10, 10, 10, 10}, true);
       },
       animated, animated},
      {"setMapStatus animated", [&] { view_->setMapStatus(level(15), true); }, animated, animated},
      {"setMapStatus", [&] { view_->setMapStatus(level(16)); }, atOnce, atOnce},
      {"zoomOut", [&] { view_->zoomOut(); }, animated, animated},
      {"zoomIn", [&] { view_->zoomIn(); }, animated, animated},
      {"setMaxZoomLevel below the level", [&] { view_->setMaxZoomLevel(view_->zoomLevel() - 1); },
       animated, animated},
  };
  // Starts the first case from a resting map with an empty log and empty closing lists.
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Lines* expected : {&c.first, &c.again}) {
      // The relative requests do move the map both times: zoomOut and zoomIn go a step further,
      // and the maximum is computed anew from the current level, so it drops by one and then by
      // one more.
      c.change();
      EXPECT_EQ(*expected, changesUntilClosed());
      // Half as many closings as lines, none of them during an animation: a pair expects one
      // false, a request that announces nothing expects an empty list. The list is cleared by
      // hand, since heard() leaves it alone.
      EXPECT_EQ(std::vector<bool>(expected->size() / 2, false), events_->closedWhileAnimating);
      events_->closedWhileAnimating.clear();
    }
  }
  // The rotation from the second case has outlived the regions, rectangles and statuses that
  // followed, as the statuses had only their level set.
  EXPECT_NEAR(30, view_->rotation(), 1);

  // Gestures whose animation does not move the map or is not run: a double
  // tap on the centre at the top level, a two-finger tap at the bottom one.
  // A fling ends with its animation, which opened no change of its own.
  struct Gesture {
    const char* name;
    float level;  // taken first, unless 0
    std::function<bool()> gesture;
    Lines heard;
  };
  const Point middle{150, 200};
  // Built after the loop above, so the top level is the lowered maximum that its last case left
  // behind, not 22.
  const Gesture gestures[] = {
      {"double tap at the top", view_->maxZoomLevel(),
       [&] { return driver_->doubleTap(Locator::at(middle)).ok(); }, animated},
      {"two-finger tap at the bottom", view_->minZoomLevel(),
       [&] { return driver_->twoFingerTap(Locator::at(middle)).ok(); }, animated},
      {"fling",
       0,
       [&] {
         return driver_->drag({200, 200}, {100, 200}, 30ms, 3).ok();
       },
       {"will 0", "did 1"}},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.name);
    if (g.level != 0) {
      // Takes the map to its limit first and drops what that announces. The gesture then asks for
      // a step the limit does not allow, and its change still has to open and close once.
      view_->setZoomLevel(g.level);
      changesUntilClosed();
    }
    ASSERT_TRUE(g.gesture());
    // Passing true lets the tap of the lifted finger run out, so that it does not join the next
    // gesture. The fling reads "will 0" from the drag and "did 1" from the end of its animation.
    EXPECT_EQ(g.heard, changesUntilClosed(true));
  }
}

TEST_F(QRVMapViewGestures, ADragCannotTakeTheMapOutOfItsLimitRegion) {
  const korva::Coordinate centre = view_->centerCoordinate();
  const QRVCoordinateRegion limit{centre, {0.01, 0.01}};
  view_->setLimitMapRegion(limit);
  // Setting the limit may itself move the map and announce a change; both are over before the
  // drags begin.
  settle();
  // Drag after drag to the north-west: the map would move south-east.
  for (int i = 0; i < 6; ++i) {
    // Six drags of 200 by 300 points are far more than the limit allows, so the later ones push
    // against its edge. Each is slow and followed by a pause and a frame, so the next starts from
    // a drawn map.
    ASSERT_TRUE(driver_->drag({250, 350}, {50, 50}, 500ms, 10));
    driver_->advance(500ms);
    frame(*view_);
  }
  const korva::Coordinate now = view_->centerCoordinate();
  // Half of the 0.01 degree span to either side is 0.005, with 1e-6 for rounding.
  EXPECT_LE(std::abs(now.latitude - centre.latitude), limit.span.latitudeDelta / 2 + 1e-6);
  EXPECT_LE(std::abs(now.longitude - centre.longitude), limit.span.longitudeDelta / 2 + 1e-6);
  // It did move as far as the limit lets it.
  EXPECT_GT(std::abs(now.longitude - centre.longitude), 1e-4);
}

TEST_F(QRVMapViewGestures, TheTouchPointSwitchReachesTheTouchView) {
  const auto& touch = view_->getMapView()->tapDectectView();
  EXPECT_FALSE(touch->enableChangeWithTouchPointCenter);
  view_->setChangeWithTouchPointCenterEnabled(true);
  EXPECT_TRUE(touch->enableChangeWithTouchPointCenter);
  // The pinch zooms about the fingers: their map point stays under them.
  const Point mid{90, 120};
  // Read before the pinch, to be found again afterwards. The spot is away from the middle (150,
  // 200) on purpose: a zoom by two about the middle would move it from (90, 120) to (30, 40).
  const korva::Coordinate under = view_->convertPoint(mid, view_.get());
  ASSERT_TRUE(driver_->pinch(mid, 2));
  // Drawn before converting back, as the engine updates the screen's corners only then.
  frame(*view_);
  const Point now = view_->convertCoordinate(under, view_.get());
  EXPECT_NEAR(mid.x, now.x, 1);
  EXPECT_NEAR(mid.y, now.y, 1);
  view_->setChangeWithTouchPointCenterEnabled(false);
  EXPECT_FALSE(touch->enableChangeWithTouchPointCenter);
}

}  // namespace
