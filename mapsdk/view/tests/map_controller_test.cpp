// The map controller and its gesture engine against the real engine control
// the map-view manager hands a test view, drawing the served block world
// (with point labels) into a window surface under the driver's virtual
// clock; and against a scripted control where a test needs hit answers the
// served world has no objects for (incidents, street-scape entries).
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CComplexPt.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/fcrypt.h"
#include "engine/gfx/CVQGL.h"
#include "engine/render/status/MapStatusLimits.h"
#include "mapsdk/view/KorvaMapEAGLView.h"
#include "mapsdk/view/MapController.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/StringBridge.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"

namespace {

namespace dg = korva::datagen;
using _korva_framework::CMapStatus;
using _korva_framework::LayerHandle;
using _korva_framework::MapStatusLimits;
using _korva_vi::CVBundle;
using _korva_vi::CVPoint;
using _korva_vi::CVString;
using Preset = dg::MapStylePreset;
using served_map::bw::TileCorner;
using namespace std::chrono_literals;

std::string utf8(const CVString& s) {
  // Room for three UTF-8 bytes per unit of the string, plus one byte that the converter is not
  // told about. An empty string still gives a one-byte buffer.
  std::string out(static_cast<std::size_t>(s.GetLength()) * 3 + 1, '\0');
  const int n = _korva_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()) - 1);
  // A zero or negative answer from the converter gives an empty string, never the buffer's zero
  // bytes.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

CVString wide(const std::string& text) { return _TRANS_NSSTRING_TO_CVSTRING(&text); }

// A point in points packed as the touch view sends it.
int pack(int x, int y) {
  // y goes in the upper 16 bits and x in the lower, so pack(100, 50) is 50 * 65536 + 100 =
  // 3276900. x must lie in 0..65535, because nothing masks it and a larger or negative value would
  // spill into y. The shift is done unsigned so that a large y does not overflow a signed int.
  return static_cast<int>((static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x));
}

// The labelled point of the served world (served_map::PoiPoint()). Its name
// carries a backslash the tap result drops.
constexpr std::uint64_t kPoiUid = 0x0000000500000006ull;
// One backslash in the string itself, seven characters in all; the tap test expects "Museum" back.
const char* const kPoiName = "Mu\\seum";

// The map view as the manager and the controller see it: a window surface
// and the controller, whose frame the test asks for.
class ControllerView final : public QRManagedMapView {
 public:
  // Needs both a surface and a controller, and does nothing without them, as for the views of the
  // scripted tests. The context has to be current and the default framebuffer bound before the
  // controller draws; presenting comes after the drawing, and the caller's context is put back
  // last.
  void drawFrame() override {
    if (!surface || !controller) return;
    surface->setCurrentContext();
    surface->setFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, surface->defaultFramebuffer());
    controller->draw();
    surface->presentFramebuffer();
    surface->recoverCurrentContext();
  }
  void startRender() override {}
  void stopRender() override {}
  IVMapbaseInterface* controllerMapControl() override {
    // A view without a controller answers its fixed control, which is how ScriptedTaps puts a
    // scripted control into the manager's list with no window surface at all.
    return controller ? controller->getCMapControl() : fixedControl;
  }
  int controllerDrawFlag() override {
    return controller ? static_cast<int>(controller->drawFlag) : 0;
  }
  void controllerOnPause() override {}
  void controllerOnResume() override {}
  void controllerOnBackground() override {}
  void controllerOnForeground() override {}
  bool loadFlag() const override { return loaded; }
  // Plain state in points that a test may change on its own: LimitMapRegion sets a zero width here
  // without touching the surface.
  korva::ui::Size viewSize() const override { return size; }

  // One frame, whatever the control last answered.
  void frame() {
    controller->drawFlag = 1;
    drawFrame();
  }
  // Unlike controllerMapControl(), this requires a controller; a null one would be dereferenced.
  IVMapbaseInterface* control() const { return controller->getCMapControl(); }

  std::shared_ptr<KorvaMapEAGLView> surface;
  std::unique_ptr<MapController> controller;
  IVMapbaseInterface* fixedControl = nullptr;  // a listed view without a controller
  // Tests clear this to have animated changes, such as zoom steps, take effect at once instead of
  // over several frames.
  bool loaded = true;
  korva::ui::Size size{200, 200};
};

class MapControllerTest : public served_map::ServedMapTest {
 protected:
  static void SetUpTestSuite() {
    // One world serves every test of the suite. The callback adds the single labelled point that
    // the label tap looks for.
    serve(
        "controller", [](dg::WorldSpec& world) { served_map::AddPoi(world, kPoiName, kPoiUid); },
        true);
  }

  // Whole scales only: a fraction would be cut off. Tests multiply by it to get from points to
  // device pixels and divide by it to get back.
  int scale() const { return static_cast<int>(QRSDKDeviceInfo::retinaScreenScale()); }

  // A view with its controller set up the way the internal map view does it.
  std::shared_ptr<ControllerView> openView(korva::ui::Size size = {200, 200}) {
    auto view = std::make_shared<ControllerView>();
    view->size = size;
    view->surface =
        std::make_shared<KorvaMapEAGLView>(korva::ui::Rect(0, 0, size.width, size.height));
    view->surface->setContext(korva::ui::GLESContext::create());
    root_->view()->addSubview(view->surface);
    // The surface's context must be current before the control is made and sized, since both steps
    // may work with GL. The size is passed in only once the control exists.
    view->surface->setCurrentContext();
    view->controller = std::make_unique<MapController>();
    EXPECT_TRUE(view->controller->initMapControl(view));
    view->controller->initMapControlWithSize(size);
    // Keeps the view alive until releaseViews() and puts it on the list that closeViews() walks; a
    // view made by hand has to clean up its own control.
    views_.push_back(view);
    return view;
  }

  // GL goes while the contexts live.
  void closeViews() override {
    for (const auto& view : views_) {
      // Takes the view off the manager's list first. The view's own context is then made current,
      // so that VGQLUnInit() deletes GL objects in the context they belong to. The references
      // themselves are dropped separately, in releaseViews().
      manager().removeMapViewInManager(view);
      if (view->surface && view->controller && view->control() != nullptr) {
        view->surface->setCurrentContext();
        view->control()->GetQGL()->VGQLUnInit();
      }
    }
  }
  void releaseViews() override { views_.clear(); }

  // Centre of the block's tile (0, 0) at level 16, flat, at once.
  static void showBlock(ControllerView& view, double level = 16) {
    // Starts from the current status so that the window and the offsets stay as they are. The tile
    // is 1024 units wide, which at level 16 and 4 units a pixel is 256 pixels; half of that gives
    // the 512 added to each corner coordinate.
    QRMapStatus status = view.controller->getMapStatus();
    const dg::WorldPoint corner = TileCorner(0, 0);
    status.level = level;
    status.rotation = 0;
    status.overlook = 0;
    status.center = QRPointMake(corner.x + 512, corner.y + 512);
    view.controller->setMapStatus(status);
  }

  // The device pixel of a map point by the last frame's projection.
  static std::optional<_korva_vi::_VDPoint> screenOf(ControllerView& view, double x, double y) {
    _korva_vi::_VDPoint screen{0, 0};
    if (view.control()->GeoPointToScrpt(_korva_vi::_VDPoint{x, y}, screen) == 0) return {};
    return screen;
  }
  // The inverse of screenOf(). It takes device pixels, not points, so callers scale gesture
  // positions first; it is empty when the control cannot convert the pixel.
  static std::optional<_korva_vi::_VDPoint> mapOf(ControllerView& view, int px, int py) {
    _korva_vi::_VDPoint map{0, 0};
    if (view.control()->ScrPtToGeoPoint(CVPoint(px, py), map) == 0) return {};
    return map;
  }
  // The screenshot's colour at a device pixel of the view (at the window's
  // top-left corner).
  std::optional<std::uint32_t> shotAt(const _korva_vi::_VDPoint& px) {
    const std::optional<korva::RgbaImage> shot = driver().screenshot();
    if (!shot) return {};
    // Fractions are dropped, so -0.4 becomes pixel 0 and passes the check below while -1 does not.
    // A position off the screenshot gives an empty answer, which compares unequal to every colour
    // instead of reading outside the image.
    const int x = static_cast<int>(px.x);
    const int y = static_cast<int>(px.y);
    if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) return {};
    return served_map::pixel(*shot, x, y);
  }
  // Frames until the served tiles are drawn: the area of tile (0, 0) shows.
  bool waitForBlock(ControllerView& view) {
    const dg::WorldPoint corner = TileCorner(0, 0);
    return driver().waitUntil(
        [&] {
          // The order matters: the frame updates the projection that screenOf() uses, and only
          // then is the screenshot looked at. The point 250 units into the tile lies on the area's
          // fill, while 50 units in is bare background.
          view.frame();
          const auto at = screenOf(view, corner.x + 250, corner.y + 250);
          return at && shotAt(*at) == Preset::kAreaFill;
        },
        30s);
  }

  std::vector<std::shared_ptr<ControllerView>> views_;
};

// ---- Set-up, layers and switches ----------------------------------------------

TEST_F(MapControllerTest, StandardLayersAreAddedInOrderWithTheirShownStates) {
  startDriver(2);
  auto view = openView();
  IVMapbaseInterface* control = view->control();
  ASSERT_NE(nullptr, control);
  EXPECT_EQ(control, manager().getFirstCMapControl());
  EXPECT_TRUE(view->controller->CheckControl(control));
  EXPECT_FALSE(view->controller->CheckControl(nullptr));

  struct Standard {
    const char* tag;
    int shown;
    // 0 is left free to mean a layer that could not be made, so 1 marks the rows whose handle the
    // controller does not expose.
    LayerHandle kept;  // 1: not kept by the controller
  };
  const MapController& c = *view->controller;
  const Standard table[] = {
      {"map", 1, c.baseMapLayerId()},
      {"its", 0, 1},
      {"mappoi", 1, c.mapPoiLayerId()},
      {"indoor", 0, c.indoorMapLayerId()},
      {"poiindoormarklayer", 0, c.indoorPoiLayerId()},
      {"heatmap", 0, 1},
  };
  int lastPosition = -1;
  for (const Standard& layer : table) {
    SCOPED_TRACE(layer.tag);
    // A negative position means the control has no layer of that tag. Such a row is skipped, and a
    // handle the controller keeps for it must be 0.
    const int position = control->GetLayerPosByTag(CVString(layer.tag));
    if (position < 0) {
      // A tag the engine cannot make yet: its id stays 0.
      if (layer.kept != 1) {
        EXPECT_EQ(0u, layer.kept);
      }
      continue;
    }
    // Only the layers that exist are compared, so a missing one does not break the sequence.
    // Starting from -1 lets the first layer sit at position 0.
    EXPECT_GT(position, lastPosition);
    lastPosition = position;
    const LayerHandle id = control->GetLayerIDByTag(CVString(layer.tag));
    EXPECT_EQ(layer.shown, control->LayersIsShow(id));
    if (layer.kept != 1) {
      EXPECT_EQ(id, layer.kept);
    }
  }
  // The loop accepts missing layers, but the switches below need these two to be real.
  ASSERT_NE(0u, c.baseMapLayerId());
  ASSERT_NE(0u, c.mapPoiLayerId());

  // Switches over the kept layers.
  EXPECT_TRUE(view->controller->showMapPoi(false));
  EXPECT_EQ(0, control->LayersIsShow(c.mapPoiLayerId()));
  EXPECT_TRUE(view->controller->showMapLayer(false));
  EXPECT_EQ(0, control->LayersIsShow(c.baseMapLayerId()));
  // The indoor switch is set while the base map is hidden, and the result is read only after the
  // base map is shown again. The pair of calls must leave the indoor layer following its own
  // switch: shown here, and hidden after the second pair although the base map is shown.
  view->controller->showBaseIndoorMap(true);
  EXPECT_TRUE(view->controller->showMapLayer(true));
  EXPECT_EQ(1, control->LayersIsShow(c.baseMapLayerId()));
  if (c.indoorMapLayerId() != 0) {
    EXPECT_EQ(1, control->LayersIsShow(c.indoorMapLayerId()));
  }
  view->controller->showBaseIndoorMap(false);
  EXPECT_TRUE(view->controller->showMapLayer(true));
  if (c.indoorMapLayerId() != 0) {
    EXPECT_EQ(0, control->LayersIsShow(c.indoorMapLayerId()));
  }

  // The controller goes with the last reference to the first control: the
  // manager forgets it.
  stopDriver();
  EXPECT_FALSE(manager().hadCreatedFirstCMapControl());
  EXPECT_EQ(nullptr, manager().getFirstCMapControl());
}

TEST_F(MapControllerTest, NoControlAnswersMinusOneAndUnknownCodesZero) {
  MapController bare;
  // Code 2 is unknown and still answers -1, so the missing control is noticed before the code is
  // looked at. With a control, the same code answers 0 below.
  for (int code : {1, 3, 4, 5, 34, 8193, 2}) EXPECT_EQ(-1, bare.handleMessage(code, 1, 0));
  EXPECT_EQ(nullptr, bare.handleClickEvent());

  startDriver(2);
  auto view = openView();
  // These are the direct neighbours of the handled codes 1, 3, 4, 5, 34 and 8193, which catches a
  // range check that is off by one.
  for (int code : {0, 2, 6, 33, 8192, 8194})
    EXPECT_EQ(0, view->controller->handleMessage(code, 1, 0));
  // A release whose second argument is 0 ends a gesture without a tap, so no hit test result is
  // reported.
  EXPECT_EQ(0, view->controller->handleMessage(5, 0, pack(100, 100)));
}

// ---- Status -----------------------------------------------------------------

TEST_F(MapControllerTest, InitialStatusHasTheHandComputedCorners) {
  startDriver(3);
  auto view = openView({123.7, 80.2});
  const QRMapStatus status = view->controller->getMapStatus();
  const int s = scale();
  ASSERT_EQ(3, s);
  EXPECT_EQ(11, status.level);
  // Points are cut to whole numbers before scaling: 123.7 by 80.2 becomes 123 by 80 points, then
  // 369 by 240 pixels. Scaling first would give a width of 371.
  EXPECT_EQ(QRRectMake(0, 123 * s, 0, 80 * s), status.window);
  EXPECT_EQ(QRPointMake(12958162.0, 4825907.0), status.center);
  // Half sizes 184.5 and 120 pixels, 128 units a pixel at level 11.
  const double dx = 184.5f * 128.0f;
  const double dy = 120.0f * 128.0f;
  const auto corner = [](double x, double y) {
    return QRPointMake(static_cast<int>(x), static_cast<int>(y));
  };
  EXPECT_EQ(corner(12958162.0 - dx, 4825907.0 - dy), status.quadrangle.lb);
  EXPECT_EQ(corner(12958162.0 - dx, 4825907.0 + dy), status.quadrangle.lt);
  EXPECT_EQ(corner(12958162.0 + dx, 4825907.0 + dy), status.quadrangle.rt);
  EXPECT_EQ(corner(12958162.0 + dx, 4825907.0 - dy), status.quadrangle.rb);

  // Zoom limits that exclude level 11 move the start level onto them (these
  // views get duplicates of the first control).
  struct Limited {
    bool max;
    float limit;
  };
  // Starting from 11, a maximum of 9 pulls the level down to 9 and a minimum of 14 lifts it to 14.
  // The limit is set before the control is made, so it is already in place when the start status
  // is built.
  for (const Limited& l : {Limited{true, 9}, Limited{false, 14}}) {
    auto other = std::make_shared<ControllerView>();
    auto controller = std::make_unique<MapController>();
    if (l.max) {
      controller->setMaxZoomLevel(l.limit);
    } else {
      controller->setMinZoomLevel(l.limit);
    }
    // The extra view has no surface of its own, so its control borrows the first view's context.
    // That context is still current when VGQLUnInit() runs at the end of the pass. The view is not
    // in views_, so it is taken off the manager and its GL released here by hand.
    view->surface->setCurrentContext();
    ASSERT_TRUE(controller->initMapControl(other));
    EXPECT_NE(view->control(), controller->getCMapControl());
    controller->initMapControlWithSize({100, 100});
    EXPECT_EQ(l.limit, controller->getMapStatus().level);
    manager().removeMapViewInManager(other);
    controller->getCMapControl()->GetQGL()->VGQLUnInit();
  }
}

TEST_F(MapControllerTest, StatusConvertsFieldByFieldBothWays) {
  startDriver(2);
  auto view = openView();
  IVMapbaseInterface* control = view->control();
  view->loaded = false;

  // Engine to record: the window's (left, top, right, bottom) becomes
  // (left, right, top, bottom); corners keep their order; offsets lead.
  CMapStatus engine = control->GetMapStatus();
  engine.offsetX = 12.5f;
  engine.offsetY = -7.25f;
  engine.level = 14.5f;
  engine.rotation = 30;
  engine.overlook = -20;
  engine.centerX = 12950000.5;
  engine.centerY = 4820000.25;
  // The corners are marks, not a real quadrangle: eight different numbers, so that any swapped
  // corner or coordinate shows up. They also serve later as proof that the engine's corners were
  // left alone.
  engine.cornerLB = CVPoint(1, 2);
  engine.cornerLT = CVPoint(3, 4);
  engine.cornerRT = CVPoint(5, 6);
  engine.cornerRB = CVPoint(7, 8);
  engine.window = _korva_vi::CVRect(0, 0, 400, 400);
  ASSERT_EQ(1, control->SetMapStatus(engine, 0, 0, 0));
  QRMapStatus record = view->controller->getMapStatus();
  EXPECT_EQ(14.5, record.level);
  EXPECT_EQ(30, record.rotation);
  EXPECT_EQ(-20, record.overlook);
  EXPECT_EQ(QRPointMake(12950000.5, 4820000.25), record.center);
  EXPECT_EQ((QRQuadrangle{{1, 2}, {3, 4}, {5, 6}, {7, 8}}), record.quadrangle);
  // Copying the four numbers in engine order would give 0, 0, 400, 400 here, so the reordering is
  // really tested.
  EXPECT_EQ(QRRectMake(0, 400, 0, 400), record.window);
  EXPECT_EQ(12.5, record.centerXoffset);
  EXPECT_EQ(-7.25, record.centerYoffset);

  // Record to engine; the record's quadrangle is ignored and the level
  // clamped by the controller's own limits.
  view->controller->setMaxZoomLevel(15);
  // Far above the maximum of 15 just set, so the engine must receive 15.
  record.level = 30;
  record.rotation = 45;
  record.overlook = -10;
  record.center = QRPointMake(12951000, 4821000);
  // Width and height differ this time, so mixing up right and bottom would be noticed.
  record.window = QRRectMake(0, 400, 0, 300);
  record.quadrangle = {{100, 100}, {100, 200}, {200, 200}, {200, 100}};
  record.centerXoffset = 3;
  record.centerYoffset = 4;
  view->controller->setMapStatus(record);
  engine = control->GetMapStatus();
  EXPECT_EQ(15.0f, engine.level);
  EXPECT_EQ(45.0f, engine.rotation);
  EXPECT_EQ(-10.0f, engine.overlook);
  EXPECT_EQ(12951000, engine.centerX);
  EXPECT_EQ(4821000, engine.centerY);
  EXPECT_EQ(400, engine.window.right);
  EXPECT_EQ(300, engine.window.bottom);
  // Still the marks set directly on the engine, not the 100s and 200s of the record's quadrangle.
  EXPECT_EQ(CVPoint(1, 2), engine.cornerLB);
  EXPECT_EQ(CVPoint(7, 8), engine.cornerRB);
  EXPECT_EQ(3.0f, engine.offsetX);
  EXPECT_EQ(4.0f, engine.offsetY);
  view->controller->setMinZoomLevel(12);
  record.level = 1;
  view->controller->setMapStatus(record);
  EXPECT_EQ(12.0f, control->GetMapStatus().level);

  // Before the view has loaded nothing animates; after, it does.
  record.level = 13;
  // Animation is asked for, but the view is not loaded: the level is 13 at once and nothing runs.
  view->controller->setMapStatus(record, true);
  EXPECT_FALSE(view->controller->IsRunning());
  EXPECT_EQ(13.0f, control->GetMapStatus().level);
  view->loaded = true;
  record.level = 14;
  view->controller->setMapStatus(record, true);
  EXPECT_TRUE(view->controller->IsRunning());
  // The animation has started but no frame has moved it on yet, so the control still reports the
  // old level.
  EXPECT_EQ(13.0f, control->GetMapStatus().level);
}

// ---- Zoom and limits ----------------------------------------------------------

TEST_F(MapControllerTest, ZoomStepsAndLimits) {
  startDriver(2);
  auto view = openView();
  view->loaded = false;  // steps apply at once
  // The control's own top level is 21; the table reaches the controller's 22.
  MapStatusLimits limits = view->control()->GetMapStatusLimits();
  // Without this the control would hold the level at 21 and the rows that end at 22 could not
  // pass.
  limits.maxLevel = 22;
  view->control()->SetMapStatusLimits(limits);

  struct Case {
    const char* name;
    double start;
    bool in;  // zoomIn, else zoomOut
    bool answer;
    float level;
  };
  // A step rounds the level to the nearest whole number, halves upwards, and then moves by one
  // within 3..22. So 20.5 goes to 21 and then 22, and 12.49 to 12 and then 13; going out, 3.5
  // becomes 4 and then 3, and 10.5 becomes 11 and then 10. At a limit the answer is false and the
  // level stays.
  const Case cases[] = {
      {"in at the maximum", 22, true, false, 22},
      {"in from 21.4", 21.4, true, true, 22},
      {"in from 20.5 rounds up first", 20.5, true, true, 22},
      {"in from 12.49", 12.49, true, true, 13},
      {"out from 3.5 rounds up first", 3.5, false, true, 3},
      {"out at the minimum", 3, false, false, 3},
      {"out from 10.5", 10.5, false, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QRMapStatus status = view->controller->getMapStatus();
    status.level = c.start;
    view->controller->setMapStatus(status);
    EXPECT_EQ(c.answer, c.in ? view->controller->zoomIn() : view->controller->zoomOut());
    EXPECT_FLOAT_EQ(c.level, view->control()->GetMapStatus().level);
  }

  struct Limit {
    float given;
    bool min;
    float stored;
  };
  // Limits are themselves held to 3..22: 1 is stored as 3 and 25 as 22, while values inside the
  // range are kept, fractions included. The order of the rows matters, as the last two leave the
  // range 7.5..18 for the pinch below.
  for (const Limit& l :
       {Limit{1, true, 3}, Limit{25, false, 22}, Limit{7.5, true, 7.5}, Limit{18, false, 18}}) {
    if (l.min) {
      view->controller->setMinZoomLevel(l.given);
      EXPECT_EQ(l.stored, view->controller->minZoomLevel());
    } else {
      view->controller->setMaxZoomLevel(l.given);
      EXPECT_EQ(l.stored, view->controller->maxZoomLevel());
    }
  }
  // The gesture engine has the same limits: a pinch stops at 18.
  QRMapStatus status = view->controller->getMapStatus();
  status.level = 17.5;
  view->controller->setMapStatus(status);
  view->controller->handleMessage(4, 0, pack(100, 100));
  // The press records 17.5 as the base and 20000 asks for two levels more, so 19.5 is wanted and
  // 18 is what the limit allows.
  view->controller->handleMessage(8193, 3, 20000);
  EXPECT_FLOAT_EQ(18, view->control()->GetMapStatus().level);
}

TEST_F(MapControllerTest, ZoomToBoundFitsTheRectangleAroundItsMiddle) {
  startDriver(2);
  auto view = openView();
  view->loaded = false;
  view->frame();
  // Odd sums: the middle truncates toward zero.
  const QRRect bound = QRRectMake(12950001, 12960000, 4820001, 4826000);
  const double level = view->controller->getZoomLevelToBound(bound);
  EXPECT_FLOAT_EQ(
      view->control()->GetZoomToBoundF(_korva_vi::CVRect(12950001, 4820001, 12960000, 4826000)),
      static_cast<float>(level));
  EXPECT_TRUE(view->controller->zoomToBound(bound, false));
  QRMapStatus status = view->controller->getMapStatus();
  // Compared as floats, because the engine keeps its level in one.
  EXPECT_FLOAT_EQ(static_cast<float>(level), static_cast<float>(status.level));
  EXPECT_EQ(QRPointMake(12955000, 4823000), status.center);
  // After a frame the rectangle's corners lie inside the window.
  view->frame();
  const QRMapStatus drawn = view->controller->getMapStatus();
  for (const auto& [x, y] : {std::pair<double, double>{12950001, 4820001}, {12960000, 4826000}}) {
    const auto at = screenOf(*view, x, y);
    ASSERT_TRUE(at);
    EXPECT_GE(at->x, -1);
    EXPECT_LE(at->x, drawn.window.right + 1);
    EXPECT_GE(at->y, -1);
    EXPECT_LE(at->y, drawn.window.bottom + 1);
  }
  // Below the controller's minimum the level is the minimum.
  view->controller->setMinZoomLevel(16);
  EXPECT_TRUE(view->controller->zoomToBound(bound, false));
  EXPECT_EQ(16, view->controller->getMapStatus().level);
}

TEST_F(MapControllerTest, LimitMapRegionKeepsADragInsideTheRegion) {
  // At scale 1 points and device pixels are the same, so the drag positions below can be read
  // either way.
  startDriver(1);
  auto view = openView({200, 100});
  view->loaded = false;
  view->frame();
  IVMapbaseInterface* control = view->control();
  const MapStatusLimits before = control->GetMapStatusLimits();

  // Regions or views without width or height change nothing.
  EXPECT_FALSE(view->controller->limitMapRegion(QRRectMake(100, 100, 0, 1000)));
  EXPECT_FALSE(view->controller->limitMapRegion(QRRectMake(0, 1000, 50, 50)));
  // The region is good here and only the view has no width. The size has to be put back before the
  // call that is meant to succeed.
  view->size = {0, 100};
  EXPECT_FALSE(view->controller->limitMapRegion(QRRectMake(0, 1000, 0, 1000)));
  view->size = {200, 100};
  EXPECT_EQ(before.minLevel, control->GetMapStatusLimits().minLevel);
  EXPECT_EQ(before.maxX, control->GetMapStatusLimits().maxX);

  // A region four times as wide as high for a view twice as wide as high:
  // the smallest level fits the region's full height at the view's aspect.
  const dg::WorldPoint corner = TileCorner(0, 0);
  // The corner is made whole before the offsets are applied, so the edges compare exactly with the
  // integer limits. The region is 8192 by 2048 units with the tile's corner at its middle.
  const auto left = static_cast<std::int64_t>(corner.x) - 4096;
  const auto top = static_cast<std::int64_t>(corner.y) - 1024;
  const QRRect region = QRRectMake(left, left + 8192, top, top + 2048);
  EXPECT_TRUE(view->controller->limitMapRegion(region));
  const MapStatusLimits limits = control->GetMapStatusLimits();
  EXPECT_EQ(left, limits.minX);
  EXPECT_EQ(left + 8192, limits.maxX);
  EXPECT_EQ(top, limits.minY);
  EXPECT_EQ(top + 2048, limits.maxY);
  const int cx = static_cast<int>(left + 4096);
  const int cy = static_cast<int>(top + 1024);
  EXPECT_FLOAT_EQ(
      control->GetZoomToBoundF(_korva_vi::CVRect(cx - 2048, cy + 1024, cx + 2048, cy - 1024)),
      limits.minLevel);

  // At that level a long drag to the right stops with the region's left
  // edge at the window's: no map outside the region shows.
  QRMapStatus status = view->controller->getMapStatus();
  status.level = limits.minLevel;
  status.center = QRPointMake(cx, cy);
  view->controller->setMapStatus(status);
  view->frame();
  view->controller->handleMessage(4, 0, pack(20, 50));
  // The pointer travels 160 pixels at roughly 20 units each, some 3200 units. The centre has only
  // 2048 units of room before the window's edge meets the region's, so the limit ends the movement
  // and not the drag. The 10 pixels of vertical movement have no room at all.
  for (int x = 40; x <= 180; x += 20) view->controller->handleMessage(3, 0, pack(x, 60));
  view->controller->handleMessage(5, 0, pack(180, 60));
  view->frame();
  const QRMapStatus dragged = view->controller->getMapStatus();
  const int w = static_cast<int>(dragged.window.right);
  const int h = static_cast<int>(dragged.window.bottom);
  for (const auto& [px, py] : {std::pair<int, int>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
    const auto map = mapOf(*view, px, py);
    ASSERT_TRUE(map);
    // A pixel covers 2^(18 - level) units: 4 at level 16, 128 at level 11.
    const double slack = std::pow(2.0, 18 - limits.minLevel);  // one pixel
    EXPECT_GE(map->x, left - slack) << px << "," << py;
    EXPECT_LE(map->x, left + 8192 + slack) << px << "," << py;
    EXPECT_GE(map->y, top - slack) << px << "," << py;
    EXPECT_LE(map->y, top + 2048 + slack) << px << "," << py;
  }
  // The corner checks alone would also pass for a map that ignored the drag. Dragging right moves
  // the centre west.
  EXPECT_LT(dragged.center.x, cx);  // it did move
}

TEST_F(MapControllerTest, FlatteningAnimatesOverlookAndRotationToZero) {
  startDriver(2);
  auto view = openView();
  // Makes the tilted start status apply at once. Flattening is animated even so.
  view->loaded = false;
  QRMapStatus status = view->controller->getMapStatus();
  status.level = 15;
  status.overlook = -40;
  status.rotation = 30;
  view->controller->setMapStatus(status);
  view->frame();
  ASSERT_EQ(-40, view->controller->getMapStatus().overlook);

  EXPECT_TRUE(view->controller->setMapTo2D());
  EXPECT_TRUE(view->controller->IsRunning());
  // Half of the 300 ms animation. The expected values are -20 for the overlook and 30 - 26.25 =
  // 3.75 for the rotation.
  driver().advance(150ms);
  view->frame();
  // Half-way: the overlook's constant acceleration has covered half, the
  // rotation's cubic ease-out 1 - (1/2)^3 of it.
  QRMapStatus half = view->controller->getMapStatus();
  EXPECT_NEAR(-20, half.overlook, 0.5);
  EXPECT_NEAR(30 - 30 * 0.875, half.rotation, 0.5);
  driver().advance(150ms);
  view->frame();
  const QRMapStatus flat = view->controller->getMapStatus();
  // The last frame must land on exactly zero, not merely close to it, and it is also what ends the
  // animation.
  EXPECT_EQ(0, flat.overlook);
  EXPECT_EQ(0, flat.rotation);
  EXPECT_FALSE(view->controller->IsRunning());
}

// ---- Gestures ------------------------------------------------------------------

TEST_F(MapControllerTest, GesturesAtEveryScreenScale) {
  for (const double screenScale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(screenScale);
    startDriver(screenScale);
    auto view = openView();
    const int s = scale();
    ASSERT_EQ(static_cast<int>(screenScale), s);
    MapController& c = *view->controller;
    showBlock(*view);
    ASSERT_TRUE(waitForBlock(*view));

    // Press and drag: the map point under the press ends under the pointer.
    const auto before = mapOf(*view, 100 * s, 100 * s);
    const dg::WorldPoint corner = TileCorner(0, 0);
    const auto areaBefore = screenOf(*view, corner.x + 250, corner.y + 250);
    ASSERT_TRUE(before && areaBefore);
    c.handleMessage(4, 0, pack(100, 100));
    // The moves pass through two points on the way, and the whole drag is 40 points right and 25
    // up. The 0 in the release keeps it from counting as a tap.
    c.handleMessage(3, 0, pack(110, 93));
    c.handleMessage(3, 0, pack(125, 84));
    c.handleMessage(3, 0, pack(140, 75));
    c.handleMessage(5, 0, pack(140, 75));
    view->frame();
    const auto after = mapOf(*view, 140 * s, 75 * s);
    const auto nextPixel = mapOf(*view, 140 * s + 1, 75 * s);
    ASSERT_TRUE(after && nextPixel);
    // Measured from the drawn projection through a neighbouring pixel, so the tolerance is one
    // device pixel at every scale.
    const double unitsPerPixel = std::abs(nextPixel->x - after->x);
    EXPECT_NEAR(before->x, after->x, unitsPerPixel);
    EXPECT_NEAR(before->y, after->y, unitsPerPixel);
    // The composited frame shows the area moved with the pointer.
    const auto areaAfter = screenOf(*view, corner.x + 250, corner.y + 250);
    ASSERT_TRUE(areaAfter);
    EXPECT_NEAR(areaBefore->x + 40 * s, areaAfter->x, 1);
    EXPECT_NEAR(areaBefore->y - 25 * s, areaAfter->y, 1);
    EXPECT_TRUE(driver().waitUntil(
        [&] {
          view->frame();
          return shotAt(*areaAfter) == Preset::kAreaFill;
        },
        5s));
    const auto clear = screenOf(*view, corner.x + 50, corner.y + 50);
    ASSERT_TRUE(clear);
    // Shows that the fill did not simply cover the whole window.
    EXPECT_EQ(Preset::kBackground, shotAt(*clear));

    // A fling keeps moving after the release, then stops.
    c.handleMessage(4, 0, pack(100, 100));
    const double x0 = c.getMapStatus().center.x;
    // The message carries the speed and the release point. That point lies 40 points left of the
    // press, which makes the fling run leftwards.
    c.handleMessage(34, 2000, pack(60, 100));
    driver().advance(300ms);
    view->frame();
    const double x1 = c.getMapStatus().center.x;
    EXPECT_TRUE(c.IsRunning());
    driver().advance(1000ms);
    view->frame();
    const double x2 = c.getMapStatus().center.x;
    EXPECT_FALSE(c.IsRunning());
    driver().advance(500ms);
    view->frame();
    EXPECT_GT(x1, x0);  // the map follows the fingers leftwards: the centre goes east
    EXPECT_GT(x2, x1);
    EXPECT_EQ(x2, c.getMapStatus().center.x);

    // Overlook steps stop at the control's limits.
    CMapStatus deepest = view->control()->GetMapStatus();
    // An angle far past any limit, which the control's own limits then pull back in place. That
    // gives the deepest overlook for the current level without writing the number into the test.
    deepest.overlook = -1000;
    view->control()->GetMapStatusLimits().CalcOverlookingAngle(deepest);
    c.handleMessage(1, 0, 10);
    EXPECT_EQ(0, c.getMapStatus().overlook);
    // Twelve steps ask for -120 in total, more than is allowed.
    for (int i = 0; i < 12; ++i) c.handleMessage(1, 0, -10);
    EXPECT_EQ(deepest.overlook, c.getMapStatus().overlook);
    c.handleMessage(1, 0, 15);
    // The step counts from the limited angle. If the overshoot had been kept, -120 + 15 would
    // still be beyond the limit and the map would not move back at once.
    EXPECT_EQ(deepest.overlook + 15, c.getMapStatus().overlook);

    // Pinch steps are relative to the level at the pinch's start.
    const double start = c.getMapStatus().level;
    c.handleMessage(4, 0, pack(100, 100));
    struct Pinch {
      int change;
      double level;
    };
    // A change of 10000 is one level. Repeating 10000 gives the same level again and -12500 gives
    // 1.25 below the start, because each message replaces the previous one instead of adding to
    // it.
    for (const Pinch& p : {Pinch{5000, start + 0.5}, Pinch{10000, start + 1},
                           Pinch{10000, start + 1}, Pinch{-12500, start - 1.25}}) {
      c.handleMessage(8193, 3, p.change);
      EXPECT_FLOAT_EQ(static_cast<float>(p.level), static_cast<float>(c.getMapStatus().level))
          << p.change;
    }
    c.handleMessage(5, 0, pack(100, 100));
    // The new press takes the current level, start - 1.25, as its base; one level more gives start
    // - 0.25.
    c.handleMessage(4, 0, pack(100, 100));
    c.handleMessage(8193, 3, 10000);
    EXPECT_FLOAT_EQ(static_cast<float>(start - 0.25), static_cast<float>(c.getMapStatus().level));

    // Rotation steps up to 19 degrees (after whole turns) apply and wrap.
    QRMapStatus turned = c.getMapStatus();
    turned.rotation = 355;
    view->loaded = false;
    c.setMapStatus(turned);
    struct Turn {
      int step;
      double rotation;
    };
    // The step is subtracted and the result wrapped into one turn: 355 + 10 = 365 becomes 5, and 5
    // - 19 = -14 becomes 346. 379 counts as 19 and leads to 327. 25, 20 and -380, which counts as
    // -20, are over the bound and change nothing.
    for (const Turn& t : {Turn{-10, 5}, Turn{25, 5}, Turn{19, 346}, Turn{379, 327}, Turn{-19, 346},
                          Turn{-380, 346}, Turn{20, 346}}) {
      c.handleMessage(8193, 1, t.step);
      EXPECT_EQ(t.rotation, c.getMapStatus().rotation) << t.step;
    }
    c.handleMessage(5, 0, pack(100, 100));
    stopDriver();
  }
}

TEST_F(MapControllerTest, FlingSpeedIsCappedAt20000) {
  startDriver(2);
  auto view = openView();
  view->loaded = false;
  showBlock(*view);
  view->frame();
  const QRMapStatus home = view->controller->getMapStatus();
  const auto flingBy = [&](int speed) {
    // Every run starts from the same status, so the distances can be compared. 1200 ms is long
    // enough for even the fastest fling to stop.
    view->controller->setMapStatus(home);
    view->frame();
    view->controller->handleMessage(4, 0, pack(100, 100));
    view->controller->handleMessage(34, speed, pack(60, 100));
    driver().advance(1200ms);
    view->frame();
    EXPECT_FALSE(view->controller->IsRunning()) << speed;
    return view->controller->getMapStatus().center.x - home.center.x;
  };
  const double capped = flingBy(20000);
  EXPECT_GT(capped, 0);
  // Exactly equal, not just close: beyond the cap the same speed goes into the same calculation.
  EXPECT_DOUBLE_EQ(capped, flingBy(50000));
  // Below the cap the distance grows in proportion to the speed, so half the speed gives half the
  // way, to within one map unit.
  EXPECT_NEAR(capped / 2, flingBy(10000), 1);
}

// ---- Taps -----------------------------------------------------------------------

TEST_F(MapControllerTest, ATapOnAServedLabelGivesItsElement) {
  startDriver(2);
  auto view = openView();
  const int s = scale();
  MapController& c = *view->controller;
  showBlock(*view);
  const dg::WorldPoint poi = served_map::PoiPoint();
  int answer = 0;
  ASSERT_TRUE(driver().waitUntil(
      [&] {
        view->frame();
        const auto at = screenOf(*view, poi.x, poi.y);
        if (!at) return false;
        // From device pixels back to the points that messages carry; the fraction lost is covered
        // by the tap radius.
        const int packed = pack(static_cast<int>(at->x) / s, static_cast<int>(at->y) / s);
        c.handleMessage(4, 0, packed);
        // A press followed by a release with 1 is a tap. The label can be hit only once it has
        // been placed, so the tap is repeated with each frame until it answers 1.
        answer = c.handleMessage(5, 1, packed);
        return answer == 1;
      },
      30s));
  const std::shared_ptr<MapEventObj> event = c.handleClickEvent();
  ASSERT_NE(nullptr, event);
  ASSERT_EQ(1u, event->dataset.size());
  const QRGeoElement& element = *event->dataset[0];
  EXPECT_EQ(std::optional<std::string>("Museum"), element.text);
  char uid[31] = {};
  // The served 64-bit id goes in as its upper and lower 32 bits, and the tap must report the same
  // encoded text.
  ASSERT_GT(_korva_vi::FcryptUidCodec_encode(uid, 31, static_cast<unsigned>(kPoiUid >> 32),
                                             static_cast<unsigned>(kPoiUid)),
            0);
  EXPECT_EQ(std::optional<std::string>(uid), element.uid);
  EXPECT_NEAR(poi.x, element.pt.x, 1);
  EXPECT_NEAR(poi.y, element.pt.y, 1);
  EXPECT_EQ(nullptr, event->itsEvent);
  EXPECT_EQ(nullptr, event->streetScapeEvent);

  // A tap on bare map misses and keeps what the last hit found.
  const dg::WorldPoint corner = TileCorner(0, 0);
  const auto bare = screenOf(*view, corner.x + 50, corner.y + 50);
  ASSERT_TRUE(bare);
  const int packed = pack(static_cast<int>(bare->x) / s, static_cast<int>(bare->y) / s);
  c.handleMessage(4, 0, packed);
  EXPECT_EQ(0, c.handleMessage(5, 1, packed));
  ASSERT_NE(nullptr, c.handleClickEvent());
  EXPECT_EQ(std::optional<std::string>("Museum"), c.handleClickEvent()->dataset[0]->text);
}

// A control whose hit test answers a scripted bundle, whose layers cannot be
// added and which records what it is asked.
class ScriptedControl final : public IVMapbaseInterface {
 public:
  _korva_framework::VHRESULT QueryInterface(const CVString&, void**) override {
    return _korva_framework::V_E_NOINTERFACE;
  }
  // The count is only kept, and reaching zero deletes nothing: the fixture owns the control as a
  // member.
  int AddRef() override { return ++count; }
  int Release() override { return --count; }
  int Init(CVBundle*) override { return 1; }
  IVMapbaseInterface* CreateDuplicate() override { return duplicate; }
  unsigned int Update(unsigned int, unsigned int, int) override { return 0; }
  CMapStatus GetMapStatus() override { return status; }
  LayerHandle AddLayer(_korva_framework::LayerDataCallBack, _korva_framework::EEXTENSIONUPDATATYPE,
                       unsigned int, CVString tag) override {
    added.push_back(utf8(tag));
    // Handle 0 is how the control refuses a layer; the tag is noted all the same.
    return 0;
  }
  void ShowLayers(LayerHandle, int) override { ++showLayerCalls; }
  int GetNearlyObjID(LayerHandle layer, const CVPoint& point, CVBundle& result,
                     unsigned int radius) override {
    // The question is noted before the answer is chosen, so a test can check the point and radius
    // of a tap that misses. On a miss the result bundle is left untouched.
    askedLayer = layer;
    askedPoint = point;
    askedRadius = radius;
    if (!hit) return 0;
    result = reply;
    return 1;
  }
  int GetFocusedBaseIndoorMapInfo(CVBundle& bundle) override {
    if (!indoor) return 0;
    bundle = *indoor;
    return 1;
  }

  int count = 1;
  IVMapbaseInterface* duplicate = nullptr;
  CMapStatus status;
  std::vector<std::string> added;
  int showLayerCalls = 0;
  bool hit = false;
  CVBundle reply;
  LayerHandle askedLayer = 0;
  CVPoint askedPoint;
  unsigned int askedRadius = 0;
  std::optional<CVBundle> indoor;
};

CVBundle hitObject(int kind, const std::string& text, int x, int y) {
  CVBundle item;
  item.SetString(CVString("ud"), wide("uid" + std::to_string(x)));
  item.SetInt(CVString("ty"), kind);
  item.SetString(CVString("tx"), wide(text));
  // Id and index are both derived from x, which makes each object recognisable: x = 200 gives
  // "uid200" and index 4.
  item.SetInt(CVString("in"), x % 7);
  _korva_vi::CComplexPt geometry(_korva_vi::_VPoint{x, y});
  CVString geo;
  // The shape is written by the engine's own geometry class, so the controller parses the text
  // form the engine produces.
  geometry.ComplexPtToJson(&geo);
  item.SetString(CVString("geo"), geo);
  return item;
}

CVBundle dataset(const std::vector<CVBundle>& items) {
  _korva_vi::CVBundleArray array;
  for (const CVBundle& item : items) array.Add(item);
  CVBundle bundle;
  bundle.SetBundleArray(CVString("dataset"), array);
  return bundle;
}

// The controller over a scripted control, reached as the duplicate of a
// listed view's control.
class ScriptedTaps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_map::setScreen(375, 667, 2, 2);
    QRVMapManager::sharedInstance();
    served_map::installSdkBundle();
    QRMapViewManager::sharedInstance();
  }
  static QRMapViewManager& manager() { return QRMapViewManager::sharedInstance(); }
  // Reset on both sides of a test, so that neither a view listed earlier nor the one listed here
  // decides which control the next controller gets.
  void SetUp() override { manager().resetForTesting(); }
  void TearDown() override {
    manager().resetForTesting();
    served_map::setScreen(375, 667, 2, 2);
  }

  // The gesture engine takes the screen scale when the controller is made.
  std::unique_ptr<MapController> scriptedController(double screenScale) {
    served_map::setScreen(375, 667, screenScale, screenScale);
    base_.duplicate = &scripted;
    listed_ = std::make_shared<ControllerView>();
    listed_->fixedControl = &base_;
    // The listed view has to be in the manager before the controller asks for its control: the
    // manager then duplicates the listed control, base_, whose duplicate is the scripted one.
    // Without it a real control would be made.
    manager().addMapViewInManager(listed_);
    auto controller = std::make_unique<MapController>();
    auto view = std::make_shared<ControllerView>();
    // Keeps the controller's view alive after this function returns. The controller itself belongs
    // to the caller and is not stored in the view.
    held_.push_back(view);
    EXPECT_TRUE(controller->initMapControl(view));
    EXPECT_EQ(&scripted, controller->getCMapControl());
    return controller;
  }

  // Declared before the other members, so it is destroyed after the views that may still lead to
  // it.
  ScriptedControl scripted;

 private:
  ScriptedControl base_;
  std::shared_ptr<ControllerView> listed_;
  std::vector<std::shared_ptr<ControllerView>> held_;
};

TEST_F(ScriptedTaps, PackedPointsAndTheTapRadiusFollowTheScreenScale) {
  for (const int s : {1, 2, 3}) {
    SCOPED_TRACE(s);
    scripted.status.level = 16;
    auto controller = scriptedController(s);
    // Both halves unsigned, however the packed value's sign reads.
    const int packed = static_cast<int>(0xFFFF8000u);
    EXPECT_EQ(0, controller->handleMessage(5, 1, packed));
    EXPECT_EQ(_korva_framework::kAllLayers, scripted.askedLayer);
    EXPECT_EQ(CVPoint(32768 * s, 65535 * s), scripted.askedPoint);
    EXPECT_EQ(static_cast<unsigned>(4 * 15 * s), scripted.askedRadius);
    // The controller goes before the manager is reset, and the next pass makes a new one because
    // the scale is fixed at construction.
    controller.reset();
    manager().resetForTesting();
  }
}

TEST_F(ScriptedTaps, TapResultsFollowTheHitObjects) {
  auto controller = scriptedController(2);
  // The standard layers were asked for and refused: their switches answer NO
  // or do nothing.
  EXPECT_EQ(
      (std::vector<std::string>{"map", "its", "mappoi", "indoor", "poiindoormarklayer", "heatmap"}),
      scripted.added);
  EXPECT_EQ(0, scripted.showLayerCalls);
  EXPECT_FALSE(controller->showMapPoi(true));
  EXPECT_FALSE(controller->showMapLayer(true));
  controller->showBaseIndoorMapPoi(true);
  EXPECT_EQ(0, scripted.showLayerCalls);

  const auto tap = [&](const CVBundle& reply) {
    // The hit flag stays on after the call, so a later miss has to switch it off itself.
    scripted.hit = true;
    scripted.reply = reply;
    controller->handleMessage(4, 0, pack(10, 10));
    return controller->handleMessage(5, 1, pack(10, 10));
  };

  // Two POIs then an incident: one event with three elements and the
  // incident's times; the walk stops after the incident.
  CVBundle incident = hitObject(22, "jam", 300, 301);
  incident.SetInt(CVString("iest"), 1700000000);
  incident.SetInt(CVString("ieend"), 1700003600);
  incident.SetString(CVString("iedetail"), wide("lane closed"));
  // The second text holds two backslashes in a row and both are dropped. The last object stands
  // behind the incident and must not appear, which leaves three elements.
  ASSERT_EQ(1, tap(dataset({hitObject(4, "a", 100, 101), hitObject(4, "b\\\\c", 200, 201), incident,
                            hitObject(4, "after", 400, 401)})));
  auto event = controller->handleClickEvent();
  ASSERT_NE(nullptr, event);
  ASSERT_EQ(3u, event->dataset.size());
  EXPECT_EQ(22, event->nodeKind);
  EXPECT_EQ(std::optional<std::string>("a"), event->dataset[0]->text);
  EXPECT_EQ(std::optional<std::string>("bc"), event->dataset[1]->text);
  EXPECT_EQ(QRPointMake(200, 201), event->dataset[1]->pt);
  EXPECT_EQ(std::optional<std::string>("uid200"), event->dataset[1]->uid);
  EXPECT_EQ(200 % 7, event->dataset[1]->index);
  ASSERT_NE(nullptr, event->itsEvent);
  // The incident refers to the very element in the dataset, not to a copy of it.
  EXPECT_EQ(event->dataset[2], event->itsEvent->geo);
  EXPECT_EQ(1700000000u, event->itsEvent->timeStart);
  EXPECT_EQ(1700003600u, event->itsEvent->timeEnd);
  EXPECT_EQ(std::optional<std::string>("lane closed"), event->itsEvent->strDetail);
  for (const auto& [seconds, tm] :
       {std::pair<std::time_t, std::tm>{1700000000, event->itsEvent->startTime},
        {1700003600, event->itsEvent->endTime}}) {
    // The expected fields come from the same clock values through the local time zone, so the
    // check holds wherever the test runs.
    std::tm expected{};
    localtime_r(&seconds, &expected);
    EXPECT_EQ(expected.tm_year, tm.tm_year);
    EXPECT_EQ(expected.tm_yday, tm.tm_yday);
    EXPECT_EQ(expected.tm_hour, tm.tm_hour);
    EXPECT_EQ(expected.tm_min, tm.tm_min);
  }
  EXPECT_EQ(nullptr, event->streetScapeEvent);

  // A first object of another kind is the only one taken; a street-scape
  // entry brings its direction. Text of backslashes alone gives no text.
  CVBundle street = hitObject(20, "\\\\\\", 500, 501);
  street.SetDouble(CVString("MoveDir"), 87.5);
  ASSERT_EQ(1, tap(dataset({street, hitObject(4, "poi", 600, 601)})));
  event = controller->handleClickEvent();
  ASSERT_EQ(1u, event->dataset.size());
  EXPECT_EQ(20, event->nodeKind);
  EXPECT_EQ(std::nullopt, event->dataset[0]->text);
  ASSERT_NE(nullptr, event->streetScapeEvent);
  EXPECT_FLOAT_EQ(87.5f, event->streetScapeEvent->moveDir);
  EXPECT_EQ(event->dataset[0], event->streetScapeEvent->geo);

  // An object whose shape does not parse is left out.
  CVBundle broken = hitObject(4, "broken", 700, 701);
  broken.SetString(CVString("geo"), wide("not a shape"));
  ASSERT_EQ(1, tap(dataset({broken, hitObject(4, "kept", 800, 801)})));
  event = controller->handleClickEvent();
  // The broken object does not count as the first one either: the walk goes on and takes the POI
  // behind it.
  ASSERT_EQ(1u, event->dataset.size());
  EXPECT_EQ(std::optional<std::string>("kept"), event->dataset[0]->text);

  // Misses and answers without "dataset" keep the last hit's objects.
  scripted.hit = false;
  EXPECT_EQ(0, controller->handleMessage(5, 1, pack(10, 10)));
  // This is a hit whose bundle is empty, unlike the miss above, and it answers 0 just the same.
  EXPECT_EQ(0, tap(CVBundle()));
  event = controller->handleClickEvent();
  ASSERT_NE(nullptr, event);
  EXPECT_EQ(std::optional<std::string>("kept"), event->dataset[0]->text);
}

TEST_F(ScriptedTaps, FocusedIndoorMap) {
  auto controller = scriptedController(2);
  // No indoor bundle is scripted yet, so the control answers 0 and there is no record at all.
  EXPECT_EQ(nullptr, controller->getFocusedBaseIndoorMapInfo());
  CVBundle indoor;
  indoor.SetString(CVString("focusindoorid"), wide("b-17"));
  indoor.SetString(CVString("curfloor"), wide("F2"));
  _korva_vi::CVStringArray floors;
  for (const char* f : {"B1", "F1", "F2"}) floors.Add(CVString(f));
  indoor.SetStringArray(CVString("floorlist"), floors);
  scripted.indoor = indoor;
  auto info = controller->getFocusedBaseIndoorMapInfo();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(std::optional<std::string>("b-17"), info->strID);
  EXPECT_EQ(std::optional<std::string>("F2"), info->strFloor);
  EXPECT_EQ((std::optional<std::vector<std::string>>({"B1", "F1", "F2"})), info->arrStrFloors);
  // Without the optional keys and with an empty floor list they stay unset.
  scripted.indoor = CVBundle();
  scripted.indoor->SetStringArray(CVString("floorlist"), _korva_vi::CVStringArray());
  info = controller->getFocusedBaseIndoorMapInfo();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(std::nullopt, info->strID);
  EXPECT_EQ(std::nullopt, info->strFloor);
  EXPECT_EQ(std::nullopt, info->arrStrFloors);
}

}  // namespace
