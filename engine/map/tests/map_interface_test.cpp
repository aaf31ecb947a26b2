// The controller's gestures, zoom-to-fit, conversions and hit test, and its
// switches of map content. Layers are probes implementing each kind's
// interface; the facade records the actions it is sent; frames are drawn on
// the headless GL context, which is what gives the conversions a projection.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <thread>

#include "engine/data/IVQVDBaseInterface.h"
#include "engine/map/tests/interface_support.h"
#include "engine/system/CVUtils.h"

namespace _korva_framework {
namespace {

using namespace map_test;
using _korva_vi::_VDPoint;
using _korva_vi::CVBundleArray;
using _korva_vi::CVPoint;
using _korva_vi::CVRect;
using _korva_vi::vi_map::CVQGL;

// SetStatus centres each status here, so the tests can check a conversion or a drag as an offset
// from these two values, such as centerX - kCentreX.
constexpr double kCentreX = 12958000;
constexpr double kCentreY = 4825000;

// The values TearDown puts back are process-wide, not members of the fixture. A density of 2 or a
// raised traffic switch left by one test would otherwise change what the next one starts from.
class MapInterfaceTest : public InterfaceTest {
 protected:
  void TearDown() override {
    CVQGL::SetDpiScale(1);
    _korva_vi::vi_map::SetDeviceFactsSource(nullptr);
    _korva_vi::g_bItsSwitchToShow = 0;
    InterfaceTest::TearDown();
  }
  // A status over a width x height window, set at once.
  void SetStatus(int width, int height, float level, float overlook = 0, float rotation = 0) {
    // The window is {left, top, right, bottom} with its origin at 0,0, so width and height are
    // also the right and bottom edges. A failed ASSERT here only returns from this helper: the
    // failure is recorded, but the calling test goes on with the old status.
    CMapStatus status;
    status.level = level;
    status.overlook = overlook;
    status.rotation = rotation;
    status.centerX = kCentreX;
    status.centerY = kCentreY;
    status.window = CVRect{0, 0, width, height};
    ASSERT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
  }
  // A controller with a surface, a status and one drawn frame.
  void Drawn(int width, int height, float level = 16, float overlook = 0, float rotation = 0) {
    // The order matters: the surface needs the controller, and the frame must come after the
    // status so that the projection it leaves behind belongs to that status. Tests that convert
    // points or hit test by screen position call this first, or do the same steps by hand.
    MakeControl();
    MakeSurface(width, height);
    SetStatus(width, height, level, overlook, rotation);
    m_view->Frame();
  }
  // Builds the answer a probe gives to a hit test: a bundle whose "dataset" array holds one
  // element for each pair, with distance "dis" and type "ty". All elements share the one "ud",
  // which the tests use to tell which layer's answer won.
  static CVBundle Hits(std::initializer_list<std::pair<int, int>> disAndType, const char* ud) {
    CVBundleArray elements;
    for (auto [dis, type] : disAndType) {
      CVBundle element;
      element.SetInt(CVString("dis"), dis);
      element.SetInt(CVString("ty"), type);
      element.SetString(CVString("ud"), CVString(ud));
      elements.Add(element);
    }
    CVBundle answer;
    answer.SetBundleArray(CVString("dataset"), elements);
    return answer;
  }
  // Reads the "ud" of the first element only. A missing dataset, an empty one and a missing string
  // all give "(none)", so a lost answer shows up as a failed comparison and not as a null
  // dereference.
  static CVString Ud(const CVBundle& result) {
    const CVBundleArray* elements = result.GetBundleArray(CVString("dataset"));
    if (elements == nullptr || elements->GetSize() == 0) return CVString("(none)");
    const CVString* ud = (*elements)[0].GetString(CVString("ud"));
    return ud != nullptr ? *ud : CVString("(none)");
  }
};

// --- Zoom to fit ---

TEST_F(MapInterfaceTest, ZoomToBoundFitsTheRectangleToTheWindow) {
  // The level is 20 less the number of times the rectangle must be halved to fit a quarter of the
  // window divided by the density. The current level, 12.5, is deliberately not a whole number a
  // fit gives here, so seeing it means that the input was refused.
  MakeControl();
  SetStatus(400, 400, 12.5f);
  // Set after MakeControl because Init writes the density scale itself. A quarter of 400 is 100,
  // and 1600 halves to 800, 400, 200 and 100, so the answer is 20 - 4 = 16.
  CVQGL::SetDpiScale(1);
  // Four windows wide: four halvings of the quarter window.
  EXPECT_FLOAT_EQ(16.0f, m_control->GetZoomToBoundF(CVRect{0, 0, 1600, 1600}));
  // Zero width is enough to make the rectangle empty for this call, although its height is 1600.
  // The current level comes back unchanged.
  EXPECT_FLOAT_EQ(12.5f, m_control->GetZoomToBoundF(CVRect{5, 0, 5, 1600})) << "empty";
  // The width here is 2^32 - 1, which does not fit an int. Taking right minus left in int would
  // overflow, so this case guards the width of the arithmetic as well as the clamp at level 3.
  EXPECT_FLOAT_EQ(3.0f, m_control->GetZoomToBoundF(CVRect{INT_MIN, INT_MIN, INT_MAX, INT_MAX}))
      << "the whole int range, clamped to the lowest level";
  // The next three calls give a window of zero width, one of negative height, and a rectangle that
  // is a single point. Each must answer the current level, since there is nothing to fit or
  // nothing to fit it into.
  EXPECT_FLOAT_EQ(12.5f, m_control->GetZoomToBound(CVRect{0, 0, 1600, 1600}, 0, 100));
  EXPECT_FLOAT_EQ(12.5f, m_control->GetZoomToBound(CVRect{0, 0, 1600, 1600}, 100, -1));
  EXPECT_FLOAT_EQ(12.5f, m_control->GetZoomToBound(CVRect{7, 7, 7, 7}, 100, 100));

  // Without margins at a density scale of 2: the quantum is trunc(100 / 2).
  CVQGL::SetDpiScale(2);
  // With a quantum of 50, 1600 takes five halvings to reach 50, so 20 - 5 = 15. The zero height is
  // accepted here because the width is not zero, unlike the GetZoomToBoundF call above that
  // refuses a rectangle with one empty side.
  EXPECT_FLOAT_EQ(15.0f, m_control->GetZoomToBound(CVRect{0, 0, 1600, 0}, 400, 400));
  // 50 equals the quantum exactly, so no halving is needed and the answer is the top level, 20.
  EXPECT_FLOAT_EQ(20.0f, m_control->GetZoomToBound(CVRect{0, 0, 50, 50}, 400, 400));
  EXPECT_FLOAT_EQ(15.0f, m_control->GetZoomToBoundF(CVRect{0, 0, 1600, 1600}));

  // A density scale that is not positive answers the current level.
  for (float density : {0.0f, -1.0f, NAN}) {
    // NAN is in the list because every ordered comparison with it is false: a guard written as
    // "density <= 0" would let it through into the division. All three forms of the call are
    // checked with each value.
    CVQGL::SetDpiScale(density);
    EXPECT_FLOAT_EQ(12.5f, m_control->GetZoomToBoundF(CVRect{0, 0, 1600, 1600})) << density;
    EXPECT_FLOAT_EQ(12.5f, m_control->GetZoomToBound(CVRect{0, 0, 1600, 1600})) << density;
    EXPECT_FLOAT_EQ(12.5f, m_control->GetZoomToBound(CVRect{0, 0, 1600, 1600}, 400, 400))
        << density;
  }
}

TEST_F(MapInterfaceTest, WholeLevelZoomKeepsMarginsAtDensityTwo) {
  // The source is installed before MakeControl so that the controller is built with it in place.
  // TearDown removes it again by setting a null source.
  _korva_vi::vi_map::SetDeviceFactsSource([] {
    _korva_vi::vi_map::VDeviceFacts facts;
    facts.screenScale = 2;
    return facts;
  });
  MakeControl();
  CVQGL::SetDpiScale(2);  // after Init, which sets it from "fdpi"
  SetStatus(800, 1200, 11);
  // w = 800 - 40 = 760, h = 1200 - 200 = 1000; qx = trunc(190 / 2) = 95,
  // qy = trunc(250 / 2) = 125.
  struct Case {
    CVRect rect;
    float level;
  };
  // The axis needing more halvings decides: the level is 20 - max(nx, ny), never below 3. In the
  // first case 10000 / 64 = 156 is still above 95 and 10000 / 128 = 78 fits, so nx = 7; 500 / 4 =
  // 125 gives ny = 2, and the level is 13.
  const Case cases[] = {
      {{0, 0, 10000, 500}, 13},             // nx = 7 (10000 -> 78), ny = 2
      {{0, 126, 95, 0}, 19},                // a negative height halves too: ny = 1
      {{0, 0, 95, 125}, 20},                // fits: no halving
      {{0, 0, 10, 10}, 20},                 // below the top level: stays 20
      {{INT_MIN, INT_MIN, INT_MAX, 0}, 3},  // 26 halvings, clamped to the lowest
      {{0, 0, 95 * 2048, 125 * 2048}, 9},   // eleven halvings each
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.level, m_control->GetZoomToBound(c.rect))
        << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
  }
  EXPECT_FLOAT_EQ(11.0f, m_control->GetZoomToBound(CVRect{0, 0, 0, 500})) << "empty";
  // The margins take 40 from the width and 200 from the height, so a 20 x 100 window leaves -20 x
  // -100. No fit is possible and the current level, 11, is answered.
  SetStatus(20, 100, 11);
  EXPECT_FLOAT_EQ(11.0f, m_control->GetZoomToBound(CVRect{0, 0, 1000, 1000}))
      << "a window no larger than its margins";
}

// --- Conversions and drags ---

TEST_F(MapInterfaceTest, ConversionsRoundTripAtTiltAndRotation) {
  // Tilt, rotation and a fractional level are all set together, so that a conversion that leaves
  // out one of them, or applies them in another order on the way back, misses the one pixel
  // tolerance.
  Drawn(400, 300, 16.3f, -40, 30);
  for (CVPoint p : {CVPoint(200, 150), CVPoint(10, 290), CVPoint(390, 120), CVPoint(57, 33)}) {
    _VDPoint g{0, 0};
    ASSERT_EQ(1, m_control->ScrPtToGeoPoint(p, g)) << p.x << "," << p.y;
    _VDPoint s{0, 0};
    ASSERT_EQ(1, m_control->GeoPointToScrpt(g, s));
    EXPECT_NEAR(p.x, s.x, 1.0);
    EXPECT_NEAR(p.y, s.y, 1.0);
    CVPoint si;
    // The whole-number overload gets the same point with its fraction cut off. That moves it by
    // less than one map unit on each axis, and it must still land within a pixel of where it
    // began.
    ASSERT_EQ(
        1, m_control->GeoPointToScrpt(CVPoint(static_cast<int>(g.x), static_cast<int>(g.y)), si));
    EXPECT_NEAR(p.x, si.x, 1.0);
    EXPECT_NEAR(p.y, si.y, 1.0);
  }
  _VDPoint centre{0, 0};
  ASSERT_EQ(1, m_control->ScrPtToGeoPoint(CVPoint(200, 150), centre));
  EXPECT_NEAR(kCentreX, centre.x, 4.0) << "the window centre shows the map centre";
  EXPECT_NEAR(kCentreY, centre.y, 4.0);
}

TEST_F(MapInterfaceTest, ADragBringsTheMapPointUnderTheTarget) {
  MakeControl();
  MakeSurface(400, 400);
  auto* map = Add<MapProbe>("map");
  // The data thread takes the status change at the end of its next pass.
  // Once armed, the layer keeps that pass open until the test has read the
  // flag the drag sets. The flags outlive the body (see the tap test below).
  struct Gate {
    std::atomic<int> armed{0};
    std::atomic<int> held{0};
    std::atomic<int> release{0};
  };
  const auto gate = std::make_shared<Gate>();
  map->onReq = [gate] {
    // Calls before arming pass straight through. After it, exchange lets only the first call
    // block, because later calls find held already 1. The ten second limit keeps a test that
    // stopped at a failed ASSERT from holding the data thread for good.
    if (gate->armed.load() == 0 || gate->held.exchange(1) != 0) return;
    korva_test::Eventually([&] { return gate->release.load() != 0; }, std::chrono::seconds(10));
  };
  SetStatus(400, 400, 16, -30, 20);
  m_view->Frame();
  // The map point under pixel (100, 100) is noted before the drag. After the drag to (250, 180)
  // and a new frame, the same map point must convert back to (250, 180), which is what dragging
  // means on a tilted and rotated map.
  _VDPoint g{0, 0};
  ASSERT_EQ(1, m_control->ScrPtToGeoPoint(CVPoint(100, 100), g));
  // Delivers and throws away the 41 messages left by the setup, so that the one expected after the
  // drag can only come from the drag.
  TestView::Deliver();
  m_view->Take(41);
  gate->armed = 1;
  ASSERT_TRUE(korva_test::Eventually([&] { return gate->held.load() != 0; }));
  m_control->DragMap(CVPoint(100, 100), CVPoint(250, 180), 0, 0, 0);
  TestView::Deliver();
  EXPECT_EQ((std::vector<Message>{{41, 1, 0}}), m_view->Take(41));
  EXPECT_EQ(1, m_control->IsStatusChanged());
  gate->release = 1;
  EXPECT_TRUE(korva_test::Eventually([&] { return m_control->IsStatusChanged() == 0; }))
      << "the data thread takes the change once its pass goes on";
  // The conversions use the projection of the last drawn frame, so the moved status must be drawn
  // before the point is converted back.
  m_view->Frame();
  _VDPoint s{0, 0};
  ASSERT_EQ(1, m_control->GeoPointToScrpt(g, s));
  EXPECT_NEAR(250, s.x, 1.0);
  EXPECT_NEAR(180, s.y, 1.0);
}

TEST_F(MapInterfaceTest, DragsKeepTheWholeViewInsideTheBounds) {
  Drawn(400, 400, 16);
  // The limits leave a square of 4000 x 4000 map units around the centre. They are read first and
  // then changed, so the level range and the other limits stay as they were.
  MapStatusLimits limits = m_control->GetMapStatusLimits();
  limits.minX = static_cast<int>(kCentreX) - 2000;
  limits.maxX = static_cast<int>(kCentreX) + 2000;
  limits.minY = static_cast<int>(kCentreY) - 2000;
  limits.maxY = static_cast<int>(kCentreY) + 2000;
  m_control->SetMapStatusLimits(limits);
  // Each drag pulls the map 300 pixels to the left, which moves the view towards larger x.
  // Repeating it four times pushes against maxX, and the corners are checked, not the centre,
  // because the whole view has to stay inside. One unit of slack allows for rounding.
  for (int i = 0; i < 4; ++i) {
    m_control->DragMap(CVPoint(350, 200), CVPoint(50, 200), 0, 0, 0);
    m_view->Frame();
    const CMapStatus s = m_control->GetMapStatus();
    for (CVPoint corner : {s.cornerLB, s.cornerLT, s.cornerRB, s.cornerRT}) {
      EXPECT_LE(corner.x, limits.maxX + 1) << "drag " << i;
      EXPECT_GE(corner.x, limits.minX - 1) << "drag " << i;
    }
  }
  // Without this check a controller that ignored every drag would also keep its corners inside the
  // limits and pass.
  EXPECT_GT(m_control->GetMapStatus().centerX, kCentreX + 300) << "the map did move";
}

TEST_F(MapInterfaceTest, AllDragsEveryControllerAndAnAnimationElsewhereStopsGestures) {
  Drawn(400, 400, 16);
  // The duplicate is not ready for use as it comes: it needs its own Init, surface size, render
  // callback, status and one rendered frame, in the order below. It takes the first controller's
  // status, so both start at the same centre.
  auto* other = static_cast<CVMapControl*>(m_control->CreateDuplicate());
  ASSERT_NE(nullptr, other);
  CVBundle start;
  start.SetString(CVString("stylerespath"), CVString(StylePath().c_str()));
  ASSERT_EQ(1, other->Init(&start));
  other->GetQGL()->VQGLInit(nullptr);
  other->GetQGL()->VQGLResize(400, 400);
  other->GetQGL()->VQGLSetRender([](void* c) { return static_cast<CVMapControl*>(c)->Draw(); });
  CMapStatus status = m_control->GetMapStatus();
  ASSERT_EQ(1, other->SetMapStatus(status, 0, 0, 0));
  other->GetQGL()->RenderThread(other);

  // The last argument, 1, passes the drag on to the other controllers. Dragging from x = 300 to
  // 100 moves the centre towards larger x, and both centres must move by the same amount to within
  // one unit.
  m_control->DragMap(CVPoint(300, 200), CVPoint(100, 200), 0, 0, 1);
  const double moved = m_control->GetMapStatus().centerX - kCentreX;
  EXPECT_GT(moved, 100);
  EXPECT_NEAR(moved, other->GetMapStatus().centerX - kCentreX, 1.0);

  auto* map = Add<MapProbe>("map");
  map->hit = 1;
  map->answer = Hits({{1, 1}}, "a");
  // The other controller animates: no drag, no touch event, no hit.
  CMapStatus target = other->GetMapStatus();
  target.level = 14;
  ASSERT_EQ(1, other->SetMapStatus(target, 1, 1000, 0));
  ASSERT_EQ(1, other->IsRunning());
  const CMapStatus before = m_control->GetMapStatus();
  m_control->DragMap(CVPoint(300, 200), CVPoint(100, 200), 0, 0, 0);
  EXPECT_EQ(before.centerX, m_control->GetMapStatus().centerX);
  m_control->MouseEvent(1, 5, 6);
  EXPECT_TRUE(map->events.empty());
  CVBundle result;
  EXPECT_EQ(0, m_control->GetNearlyObjID(kAllLayers, CVPoint(200, 200), result, 10));
  // Once the animation is stopped, the same touch event gets through. The list holds exactly one
  // entry, so the refused event was dropped and not queued for later.
  other->StopAnimation();
  m_control->MouseEvent(1, 5, 6);
  EXPECT_EQ((std::vector<TouchEvent>{{1, 5, 6}}), map->events);

  other->GetQGL()->VGQLUnInit();
  EXPECT_EQ(0, other->Release());
}

TEST_F(MapInterfaceTest, TouchEventsReachEveryShownLayer) {
  MakeControl();
  auto* map = Add<MapProbe>("map");
  auto* traffic = Add<TrafficProbe>("its");  // hidden from creation
  auto* poi = Add<PoiProbe>("mappoi");
  // The values are chosen to show any loss on the way: -4 needs a sign, and 70000 is above 65535
  // and would be cut if the coordinate were packed into 16 bits.
  m_control->MouseEvent(3, -4, 70000);
  EXPECT_EQ((std::vector<TouchEvent>{{3, -4, 70000}}), map->events);
  EXPECT_EQ((std::vector<TouchEvent>{{3, -4, 70000}}), poi->events);
  EXPECT_TRUE(traffic->events.empty());
}

// --- Hit test ---

TEST_F(MapInterfaceTest, TheNearestHitWinsAndATieGoesToTheLaterLayer) {
  Drawn(400, 400);
  auto* first = Add<MapProbe>("map");
  auto* second = Add<PoiProbe>("mappoi");
  _VDPoint g{0, 0};
  ASSERT_EQ(1, m_control->ScrPtToGeoPoint(CVPoint(120, 80), g));
  struct Case {
    int firstDis, secondDis;
    const char* winner;
    int type;
  };
  // The second layer wins the tie at 30/30, so a later layer replaces the best answer when its
  // distance is less than or equal to it. Read as unsigned, -1 becomes 4294967295, which loses to
  // 7. The picked type follows the winner.
  const Case cases[] = {
      {50, 30, "second", 2},
      {30, 30, "second", 2},
      {20, 30, "first", 1},
      {-1, 7, "second", 2},  // "dis" compares unsigned: -1 is the farthest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.winner + std::to_string(c.firstDis) + "/" + std::to_string(c.secondDis));
    first->hit = second->hit = 1;
    first->answer = Hits({{c.firstDis, 1}}, "first");
    second->answer = Hits({{c.secondDis, 2}}, "second");
    CVBundle result;
    EXPECT_EQ(1, m_control->GetNearlyObjID(kAllLayers, CVPoint(120, 80), result, 9));
    EXPECT_EQ(CVString(c.winner), Ud(result));
    EXPECT_EQ(c.type, m_control->GetLastPickedType());
  }
  // The layer is asked in map coordinates, not pixels: it gets the map point under (120, 80) with
  // the fractions cut off.
  EXPECT_EQ(CVPoint(static_cast<int>(g.x), static_cast<int>(g.y)), first->hitPoints.back());

  // A car hit counts as found without lowering the best distance.
  first->answer = CVBundle();
  CVBundle car;
  car.SetInt(CVString("dis"), 40);
  first->answer.SetBundle(CVString("mcar"), car);
  // The second layer is silenced so that the car alone has to make the call answer 1. Its answer
  // has no "dataset", so the "mcar" bundle is what must reach the result.
  second->hit = 0;
  CVBundle result;
  EXPECT_EQ(1, m_control->GetNearlyObjID(kAllLayers, CVPoint(120, 80), result, 9));
  EXPECT_NE(nullptr, result.GetBundle(CVString("mcar")));
  first->hit = 0;
  result.Clear();
  EXPECT_EQ(0, m_control->GetNearlyObjID(kAllLayers, CVPoint(120, 80), result, 9));
  EXPECT_FALSE(result.ContainsKey(CVString("dataset")));
}

TEST_F(MapInterfaceTest, AGivenLayerAnswersAloneAndIndoorLabelsAreHitPrecisely) {
  Drawn(400, 400);
  auto* map = Add<MapProbe>("map");
  auto* poi = Add<PoiProbe>("mappoi");
  auto* indoorPoi = Add<IndoorPoiProbe>("poiindoormarklayer");
  map->hit = poi->hit = 1;
  map->answer = Hits({{50, 1}}, "map");
  poi->answer = Hits({{5, 2}}, "poi");
  CVBundle result;
  // The poi layer's hit at distance 5 is nearer than the map's at 50, but naming a layer limits
  // the search to it. The empty hitPoints list shows that the other layer was not even asked.
  EXPECT_EQ(1, m_control->GetNearlyObjID(HandleOf(map), CVPoint(10, 10), result, 3));
  EXPECT_EQ(CVString("map"), Ud(result));
  EXPECT_TRUE(poi->hitPoints.empty());

  indoorPoi->preciseHit = 1;
  indoorPoi->preciseAnswer = Hits({{1, 9}}, "indoor");
  result.Clear();
  EXPECT_EQ(1, m_control->GetNearlyObjID(HandleOf(indoorPoi), CVPoint(10, 10), result, 3));
  EXPECT_EQ(CVString("indoor"), Ud(result));
  result.Clear();
  EXPECT_EQ(1, m_control->GetNearlyObjID(kAllLayers, CVPoint(10, 10), result, 3));
  EXPECT_EQ(CVString("indoor"), Ud(result)) << "nearest of all three";
  EXPECT_TRUE(indoorPoi->hitPoints.empty()) << "a precise hit asks nothing else";
  // Two precise questions so far: one from the call that named the layer and one from the call
  // over all layers. The count must stay at 2 after the layer is hidden.
  ASSERT_EQ(2u, indoorPoi->precisePoints.size());

  // Hidden, its precise test is not used.
  m_control->ShowLayers(HandleOf(indoorPoi), 0);
  result.Clear();
  EXPECT_EQ(0, m_control->GetNearlyObjID(HandleOf(indoorPoi), CVPoint(10, 10), result, 3));
  EXPECT_EQ(2u, indoorPoi->precisePoints.size());
}

TEST_F(MapInterfaceTest, ADataPassHoldingTheDataLockMakesATapMiss) {
  MakeControl();
  MakeSurface(64, 48);
  auto* map = Add<MapProbe>("map");
  map->hit = 1;
  map->answer = Hits({{3, 1}}, "map");
  // The data thread goes on calling the layer until the fixture's teardown
  // stops it, after this body's locals are gone: the flags are shared.
  struct Gate {
    std::atomic<int> held{0};
    std::atomic<int> release{0};
  };
  const auto gate = std::make_shared<Gate>();
  std::atomic<int>& held = gate->held;
  std::atomic<int>& release = gate->release;
  // Captures the shared pointer by value, so the flags live as long as the callback does. The
  // references held and release are for this body only; capturing those instead would leave the
  // data thread with dangling references after the test returns.
  map->onReq = [gate] {
    if (gate->held.exchange(1) != 0) return;
    korva_test::Eventually([&] { return gate->release.load() != 0; }, std::chrono::seconds(10));
  };
  SetStatus(64, 48, 16);
  m_view->Frame();
  // The tap must not be tried before the data thread is known to be inside its pass, or it could
  // get the lock first and hit.
  ASSERT_TRUE(korva_test::Eventually([&] { return held.load() != 0; }));
  CVBundle result;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(0, m_control->GetNearlyObjID(kAllLayers, CVPoint(30, 20), result, 3));
  // The miss comes after a wait of at least 900 ms, so the tap tries for the lock for a while
  // before it gives up. The layer was never asked, and once the pass is released the same tap
  // hits.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
  EXPECT_TRUE(map->hitPoints.empty());
  release = 1;
  EXPECT_EQ(1, m_control->GetNearlyObjID(kAllLayers, CVPoint(30, 20), result, 3));
}

// --- Mode and style ---

TEST_F(MapInterfaceTest, ControlModeStaysOneAndAnotherStopsTheAnimation) {
  Drawn(64, 48);
  TestView::Deliver();
  // Throws away the 39 messages of the setup, so the check after setting mode 1 again shows that
  // repeating the current mode sends none.
  m_view->Take(39);
  EXPECT_EQ(1, m_control->SetMapControlMode(1, 0));
  TestView::Deliver();
  EXPECT_TRUE(m_view->Take(39).empty());

  CMapStatus target = m_control->GetMapStatus();
  target.level = 12;
  m_control->SetMapStatus(target, 1, 1000, 0);
  ASSERT_EQ(1, m_control->IsRunning());
  // Mode 2 is answered with 1, as if accepted, and it stops the animation, but GetMapControlMode
  // still reports 1. Callers can't take the return value as proof of a changed mode.
  EXPECT_EQ(1, m_control->SetMapControlMode(2, 0));
  EXPECT_EQ(0, m_control->IsRunning());
  EXPECT_EQ(1, m_control->GetMapControlMode());
}

TEST_F(MapInterfaceTest, AnotherStyleModeSetsTheThemeAndReloadsTheStyledLayers) {
  MakeControl();
  auto* map = Add<MapProbe>("map");
  auto* poi = Add<PoiProbe>("mappoi");
  auto* traffic = Add<TrafficProbe>("its");
  auto* heat = Add<HeatProbe>("heatmap");
  // 1 is the mode in force from the start, so setting it succeeds but clears nothing and tells the
  // layers nothing.
  EXPECT_EQ(1, m_control->SetStyleMode(1));
  EXPECT_EQ(0, map->clears + poi->clears + traffic->clears);
  EXPECT_TRUE(map->styleModes.empty());

  // Pairs of style mode and expected theme index. Neighbouring modes differ, so each step is a
  // real change and must clear each styled layer exactly once. The reload mark is forgotten before
  // each step, so that an older request can't stand in for a new one.
  const std::pair<int, int> themes[] = {{3, 2}, {2, 1}, {10, 3}, {4, 0}};
  int clears = 0;
  for (auto [mode, theme] : themes) {
    map->ForgetReload();
    EXPECT_EQ(1, m_control->SetStyleMode(mode));
    ++clears;
    EXPECT_EQ(theme, m_control->GetThemeIndex()) << mode;
    EXPECT_EQ(mode, m_control->GetStyleMode());
    for (auto* layer : std::initializer_list<CBaseLayer*>{map, poi, traffic}) {
      EXPECT_EQ(mode, layer->GetStyleMode());
    }
    EXPECT_EQ(clears, map->clears);
    EXPECT_EQ(clears, poi->clears);
    EXPECT_EQ(clears, traffic->clears);
    EXPECT_TRUE(map->ReloadRequested());
  }
  // The heat map is not one of the styled layers: four changes of mode leave it uncleared.
  EXPECT_EQ(0, heat->clears);
}

TEST_F(MapInterfaceTest, HouseHeightsGoToTheBaseMapLayer) {
  MakeControl();
  EXPECT_EQ(0, m_control->GetDrawHouseHeightEnable());
  m_control->SetDrawHouseHeightEnable(0);  // no layer: nothing
  auto* map = Add<MapProbe>("map");
  // The answer is read from the layer: it was 0 while there was none, and is 1 as soon as one is
  // added, although the call before had asked for 0. That earlier request was dropped, not
  // remembered.
  EXPECT_EQ(1, m_control->GetDrawHouseHeightEnable());
  m_control->SetDrawHouseHeightEnable(0);
  EXPECT_EQ(0, map->house);
  EXPECT_EQ(0, m_control->GetDrawHouseHeightEnable());
}

// --- Satellite, traffic, heat map ---

TEST_F(MapInterfaceTest, SatelliteSwitchesFromBelowLevelTwentyOneOnly) {
  MakeControl();
  auto* map = Add<MapProbe>("map");
  auto* poi = Add<PoiProbe>("mappoi");
  auto* indoor = Add<IndoorProbe>("indoor");
  auto* indoorPoi = Add<IndoorPoiProbe>("poiindoormarklayer");
  // 20.6 is below 21 but is refused, while 20.4 further down is accepted, which fits a level
  // rounded to the nearest whole number. When refused, neither the layers nor the limits change.
  SetStatus(64, 48, 20.6f);
  m_control->ShowSatelliteMap(1, 1);
  EXPECT_TRUE(map->satellite.empty());
  EXPECT_FLOAT_EQ(21.0f, m_control->GetMapStatusLimits().maxLevel);

  SetStatus(64, 48, 20.4f);
  m_control->ShowSatelliteMap(1, 1);
  // Satellite imagery lowers the highest level from 21 to 20, and switching it off puts 21 back.
  EXPECT_FLOAT_EQ(20.0f, m_control->GetMapStatusLimits().maxLevel);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}}), map->satellite);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}}), poi->satellite);
  EXPECT_TRUE(map->ReloadRequested());
  EXPECT_TRUE(poi->ReloadRequested());
  EXPECT_EQ(0, indoor->m_shown) << "indoor content hides under satellite imagery";
  EXPECT_EQ(0, indoorPoi->m_shown);

  m_control->ShowSatelliteMap(0, 1);
  EXPECT_FLOAT_EQ(21.0f, m_control->GetMapStatusLimits().maxLevel);
  EXPECT_EQ(1, indoor->m_shown);
  EXPECT_EQ(1, indoorPoi->m_shown);
}

TEST_F(MapInterfaceTest, HidingSatelliteWithABuildingFocusedRestoresIndoorLimits) {
  MakeControl();
  auto* indoor = Add<IndoorProbe>("indoor");
  Add<IndoorPoiProbe>("poiindoormarklayer");
  SetStatus(64, 48, 18);
  indoor->focused = true;
  m_control->ShowBaseIndoorMap(1);
  // With a building in focus the mode is 5 and the highest level 22. Satellite brings that down to
  // 20, and leaving it must return to 22 and not to the ordinary 21, so the earlier mode has to
  // survive the switch.
  EXPECT_EQ(5, m_control->GetPreSatelliteMode());
  EXPECT_FLOAT_EQ(22.0f, m_control->GetMapStatusLimits().maxLevel);
  m_control->ShowSatelliteMap(1, 0);
  EXPECT_FLOAT_EQ(20.0f, m_control->GetMapStatusLimits().maxLevel);
  m_control->ShowSatelliteMap(0, 0);
  EXPECT_FLOAT_EQ(22.0f, m_control->GetMapStatusLimits().maxLevel);

  indoor->focused = false;
  // Calling ShowBaseIndoorMap(1) again looks at the focus afresh: with none, the mode goes back to
  // 1 and the highest level to 21.
  m_control->ShowBaseIndoorMap(1);
  EXPECT_EQ(1, m_control->GetPreSatelliteMode());
  EXPECT_FLOAT_EQ(21.0f, m_control->GetMapStatusLimits().maxLevel);
}

TEST_F(MapInterfaceTest, TrafficShowsOnceAndClearsWhenHidden) {
  MakeControl();
  m_control->ShowTrafficMap(1);  // no layer: nothing
  EXPECT_EQ(0, _korva_vi::g_bItsSwitchToShow.load());
  auto* traffic = Add<TrafficProbe>("its");
  TestView::Deliver();
  m_view->Take(39);
  m_control->ShowTrafficMap(1);
  EXPECT_EQ(1, traffic->m_shown);
  EXPECT_EQ(1, _korva_vi::g_bItsSwitchToShow.load());
  EXPECT_TRUE(traffic->ReloadRequested());
  TestView::Deliver();
  EXPECT_FALSE(m_view->Take(39).empty()) << "a frame was asked for";

  // The switch and the reload mark are wiped by hand while the layer stays shown. Both are still
  // unset after the second call, which shows that showing a layer already shown returns early.
  _korva_vi::g_bItsSwitchToShow = 0;
  traffic->ForgetReload();
  m_control->ShowTrafficMap(1);
  EXPECT_EQ(0, _korva_vi::g_bItsSwitchToShow.load());
  EXPECT_FALSE(traffic->ReloadRequested());
  EXPECT_EQ(0, traffic->clears);

  m_control->ShowTrafficMap(0);
  EXPECT_EQ(0, traffic->m_shown);
  EXPECT_EQ(1, traffic->clears);
}

TEST_F(MapInterfaceTest, APredictionTimePausesCleansTheTrafficCacheAndResumes) {
  MakeControl();
  EXPECT_EQ(0, m_control->SetItsPreTime(1, 8));
  auto* traffic = Add<TrafficProbe>("its");
  SetStatus(64, 48, 14);
  ASSERT_EQ(0, m_control->IsPaused());
  // Starts at -1, a value IsPaused does not give here, so a handler that never ran can't be
  // mistaken for one that found the controller running.
  int pausedDuringClean = -1;
  // The handler runs while SetItsPreTime is still working, which makes it the one place where the
  // pause can be seen. By the time the call returns the controller is running again.
  Facade().handlers[401] = [&](void*, void**) {
    pausedDuringClean = m_control->IsPaused();
    return 1;
  };
  // Empties the record of actions sent during the setup, so the comparison below can demand that
  // 401 was the only one.
  Facade().Take();
  EXPECT_EQ(1, m_control->SetItsPreTime(1, 8));
  EXPECT_EQ((std::vector<int>{401}), Facade().Take());
  EXPECT_EQ(1, pausedDuringClean);
  EXPECT_EQ(0, m_control->IsPaused());
  EXPECT_EQ(1, traffic->clears);
  EXPECT_TRUE(traffic->ReloadRequested());
}

TEST_F(MapInterfaceTest, TheHeatMapClearsOnlyForAnotherKind) {
  MakeControl();
  auto* heat = Add<HeatProbe>("heatmap");
  int kind = 0;
  CVString user;
  // The kind comes in through the first pointer. The user string is also an input, although it
  // travels through the out parameter, as a pointer to a pointer to CVString.
  Facade().handlers[803] = [&](void* in, void** out) {
    kind = *static_cast<int*>(in);
    user = *static_cast<CVString*>(*out);
    return 0;
  };
  m_control->ShowHotMap(1, 7, CVString("u1"));
  EXPECT_EQ(7, kind);
  EXPECT_EQ(CVString("u1"), user);
  EXPECT_EQ(1, heat->clears);
  EXPECT_EQ(1, heat->m_shown);
  // The same kind again keeps the cached heat map, so clears stays at 1; kind 8 then brings it to
  // 2. Hiding with kind 9 clears nothing, even though that kind is new.
  m_control->ShowHotMap(1, 7, CVString("u1"));
  EXPECT_EQ(1, heat->clears);
  m_control->ShowHotMap(1, 8, CVString("u1"));
  EXPECT_EQ(2, heat->clears);
  Facade().Take();
  m_control->ShowHotMap(0, 9, CVString("u1"));
  EXPECT_TRUE(Facade().Take().empty()) << "hiding asks the store nothing";
  EXPECT_EQ(0, heat->m_shown);
  EXPECT_EQ(2, heat->clears);
}

TEST_F(MapInterfaceTest, HeatMapCityInfoAsksTheStoreWithTheVisibleBound) {
  Drawn(64, 48);
  const CMapStatus s = m_control->GetMapStatus();
  CVBundle asked;
  int answer = 0;
  // The handler holds answer by reference, so each turn of the loop changes what the store
  // replies. It copies the request into asked, so that the bundle can still be examined after the
  // call has returned.
  Facade().handlers[116] = [&](void* in, void**) {
    asked = *static_cast<CVBundle*>(in);
    return answer;
  };
  CVBundle request;
  request.SetString(CVString("key"), CVString("v"));
  // The store's reply is reduced to yes or no: 3 becomes 1, while 0 and the negative -1 both
  // become 0.
  for (auto [given, expected] : {std::pair{3, 1}, {0, 0}, {-1, 0}}) {
    answer = given;
    EXPECT_EQ(expected, m_control->GetHotMapCityInfo(request)) << given;
  }
  EXPECT_EQ(CVString("v"), *asked.GetString(CVString("key")));
  // The bound is the smallest upright box around the four corners of the view. Map y grows
  // upwards, so top is the largest y and bottom the smallest, the reverse of screen rectangles.
  EXPECT_EQ(std::min({s.cornerLB.x, s.cornerLT.x, s.cornerRB.x, s.cornerRT.x}),
            asked.GetInt(CVString("left")));
  EXPECT_EQ(std::max({s.cornerLB.y, s.cornerLT.y, s.cornerRB.y, s.cornerRT.y}),
            asked.GetInt(CVString("top")));
  EXPECT_LT(asked.GetInt(CVString("left")), asked.GetInt(CVString("right")));
  EXPECT_GT(asked.GetInt(CVString("top")), asked.GetInt(CVString("bottom")));
  EXPECT_FALSE(request.ContainsKey(CVString("left"))) << "the caller's bundle is untouched";
}

// --- Indoor maps ---

TEST_F(MapInterfaceTest, IndoorCallsReachTheIndoorLayer) {
  MakeControl();
  CVBundle info;
  EXPECT_EQ(0, m_control->SwitchBaseIndoorMapFloor(CVString("F2"), CVString("b1")));
  EXPECT_EQ(0, m_control->GetFocusedBaseIndoorMapInfo(info));
  auto* indoor = Add<IndoorProbe>("indoor");
  auto* indoorPoi = Add<IndoorPoiProbe>("poiindoormarklayer");
  EXPECT_EQ(1, m_control->SwitchBaseIndoorMapFloor(CVString("F2"), CVString("b1")));
  ASSERT_EQ(1u, indoor->switched.size());
  // The controller takes floor then building, but the layer is called with building then floor.
  // Both are strings, so a mix-up would compile; these two checks are what catches it.
  EXPECT_EQ(CVString("b1"), indoor->switched[0].first);
  EXPECT_EQ(CVString("F2"), indoor->switched[0].second);
  EXPECT_TRUE(indoor->ReloadRequested());
  EXPECT_TRUE(indoorPoi->ReloadRequested());
  indoor->ForgetReload();
  // A layer that refuses the floor makes the call answer 0, and no reload is requested, since what
  // is shown has not changed.
  indoor->switchAnswer = false;
  EXPECT_EQ(0, m_control->SwitchBaseIndoorMapFloor(CVString("F3"), CVString()));
  EXPECT_FALSE(indoor->ReloadRequested());

  EXPECT_EQ(0, m_control->IsBaseIndoorMapMode());
  indoor->focused = true;
  EXPECT_EQ(1, m_control->IsBaseIndoorMapMode());
  EXPECT_EQ(1, m_control->GetFocusedBaseIndoorMapInfo(info));
  EXPECT_EQ(CVString("b1"), *info.GetString(CVString("focusindoorid")));
  EXPECT_EQ(1, m_control->IsPointInFocusIDRBorder(_VDPoint{5, 5}));
  EXPECT_EQ(0, m_control->IsPointInFocusIDRBorder(_VDPoint{-5, 5}));

  m_control->ShowBaseIndoorMap(0);
  EXPECT_EQ(0, indoor->m_shown);
  EXPECT_EQ(0, indoorPoi->m_shown);
  EXPECT_EQ(1, m_control->GetPreSatelliteMode()) << "hidden: the ordinary limits";
}

// --- Ground images and custom tiles ---

TEST_F(MapInterfaceTest, HandlesReachOnlyLayersOfTheirKindThatAreStillListed) {
  MakeControl();
  CVBundle startAgain;
  startAgain.SetString(CVString("stylerespath"), CVString(StylePath().c_str()));
  startAgain.SetString(CVString("tmpdataroot"), CVString("/data/tmp/"));
  // Init is called a second time to give the controller a "tmpdataroot", which
  // InitSDKTileDataEngine later hands to the tile layer as its root directory.
  m_control->Init(&startAgain);
  auto* ground = Add<GroundProbe>("ground");
  auto* tile = Add<SdkTileProbe>("sdktile");
  auto* map = Add<MapProbe>("map");
  // The view hands the ids AddLayer answered, as handles in the bundles.
  const LayerHandle groundId = HandleOf(ground), tileId = HandleOf(tile), mapId = HandleOf(map);
  const auto asHandle = [](LayerHandle id) { return reinterpret_cast<void*>(id); };
  // An id must not equal 0, which the calls below treat as no layer, or kAllLayers, which makes a
  // hit test ask every shown layer.
  for (const LayerHandle id : {groundId, tileId, mapId}) {
    EXPECT_NE(0u, id);
    EXPECT_NE(4u, id);
    EXPECT_NE(kAllLayers, id);
  }
  EXPECT_NE(reinterpret_cast<LayerHandle>(static_cast<CBaseLayer*>(tile)), tileId)
      << "an id names no memory";

  CVBundle bundle;
  EXPECT_EQ(0, m_control->AddGroundData(bundle)) << "no handle";
  bundle.SetHandle(CVString("groundaddr"), asHandle(groundId));
  // 11, 21 and 31 are the probe's own answers. They differ so that the test sees both that the
  // right method was reached and that its result is passed back unchanged.
  EXPECT_EQ(11, m_control->AddGroundData(bundle));
  EXPECT_EQ(21, m_control->UpdateGroundData(bundle));
  EXPECT_EQ(31, m_control->RemoveGroundData(bundle));
  // This id is valid and its layer is still listed, but it is not a ground layer. The kind has to
  // be checked before the call, or a ground method would run on an object of another class.
  bundle.SetHandle(CVString("groundaddr"), asHandle(mapId));
  EXPECT_EQ(0, m_control->AddGroundData(bundle)) << "a layer of another kind";
  bundle.SetHandle(CVString("groundaddr"), asHandle(tileId));
  EXPECT_EQ(0, m_control->UpdateGroundData(bundle));

  CVBundle tileBundle;
  EXPECT_EQ(0, m_control->InitSDKTileDataEngine(tileBundle));
  EXPECT_FALSE(tileBundle.ContainsKey(CVString("tmpdataroot")));
  tileBundle.SetHandle(CVString("sdktileaddr"), asHandle(tileId));
  EXPECT_EQ(5, m_control->InitSDKTileDataEngine(tileBundle));
  EXPECT_EQ(CVString("/data/tmp/"), tile->initRoot);
  EXPECT_EQ(1, m_control->UpdateSDKTilePara(tileBundle));
  EXPECT_EQ(1, m_control->CleanSDKTileDataCache(tileId));
  EXPECT_EQ(0, m_control->CleanSDKTileDataCache(0));
  EXPECT_EQ(0, m_control->CleanSDKTileDataCache(groundId));
  m_control->SetSDKTileData(tileId, tileBundle);
  // The call with id 0 returns nothing to check, so the count of 1 below is what shows that only
  // the call with the real id reached the layer.
  m_control->SetSDKTileData(0, tileBundle);
  EXPECT_EQ(1, tile->tiles);

  // Removed layers are gone: their handles reach nothing (and nothing freed).
  EXPECT_EQ(1, m_control->RemoveLayer(groundId));
  EXPECT_EQ(1, m_control->RemoveLayer(tileId));
  EXPECT_EQ(0, m_control->RemoveLayer(tileId)) << "removed once";
  EXPECT_EQ(nullptr, m_control->LayerOfId(tileId));
  bundle.SetHandle(CVString("groundaddr"), asHandle(groundId));
  EXPECT_EQ(0, m_control->AddGroundData(bundle));
  EXPECT_EQ(0, m_control->RemoveGroundData(bundle));
  EXPECT_EQ(0, m_control->InitSDKTileDataEngine(tileBundle));
  EXPECT_EQ(0, m_control->UpdateSDKTilePara(tileBundle));
  EXPECT_EQ(0, m_control->CleanSDKTileDataCache(tileId));
  // This call has no result to compare, and the tile probe must not be read after its removal. The
  // step passes if the stale id is looked up, not found, and nothing is touched.
  m_control->SetSDKTileData(tileId, tileBundle);
}

TEST_F(MapInterfaceTest, TheApplicationHeatMapCacheIsClearedOnItsLayer) {
  MakeControl();
  // With no layer listed the call must simply return. The count of 1 after the second call shows
  // that the first was not kept and replayed when the layer arrived.
  m_control->ClearHeatMapCache();  // no layer: nothing
  auto* sdkHeat = Add<SdkHeatProbe>("tile");
  m_control->ClearHeatMapCache();
  EXPECT_EQ(1, sdkHeat->cacheClears);
}

}  // namespace
}  // namespace _korva_framework
