// The heat map on a live internal map view drawing the served block world,
// in a window of the driver under its virtual clock. The test plays the
// public map view's part: it makes the heat-map overlay with the internal
// view, hands converted heat maps (Mercator nodes) to the service, answers
// "QRVNotificationHeatMapUpdate" with updateHeatMapLayer and the view's
// heat-map clean callback with heatMapNeedClean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/map/SDKHeatMapLayer.h"
#include "engine/map/VMapControl.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRHeatMapOverlay.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRVGeometry.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"

namespace {

namespace dg = korva::datagen;
using korva::ui::Point;
using korva::ui::Rect;
using served_map::bw::TileCorner;
using namespace std::chrono_literals;

int channel(std::uint32_t c, int i) { return static_cast<int>((c >> (8 * i)) & 0xFF); }

// Each colour channel within `tolerance`.
bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(channel(a, i) - channel(b, i)) > tolerance) return false;
  }
  return true;
}

// What the engine draws for a straight colour at alpha a8 over `bare`.
std::uint32_t blend(const int rgb[3], int a8, std::uint32_t bare) {
  std::uint32_t out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    const double v = rgb[i] * a8 / 255.0 + channel(bare, i) * (255 - a8) / 255.0;
    out |= static_cast<std::uint32_t>(std::lround(v)) << (8 * i);
  }
  return out;
}

// The public view's part: the overlay's clean request.
class HeatDelegate final : public MapViewDelegate {
 public:
  bool respondsTo(MapViewDelegateMethod m) const override {
    return m == MapViewDelegateMethod::onHeatMapNeedClean;
  }
  void onHeatMapNeedClean(MapView&) override {
    ++cleans;
    if (auto o = overlay.lock()) o->heatMapNeedClean();
  }
  std::weak_ptr<QRHeatMapOverlay> overlay;
  int cleans = 0;
};

class HeatMapViewTest : public served_map::ServedMapTest {
 protected:
  void SetUp() override {
    ServedMapTest::SetUp();
    startDriver();
  }
  void closeViews() override {
    QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(token_);
    if (overlay_) overlay_->uninit();
    overlay_.reset();
    if (public_) {
      view_.reset();
      public_->removeFromSuperview();
    } else if (view_) {
      view_->deleteMapView();
      view_->removeFromSuperview();
    }
  }
  void releaseViews() override {
    view_.reset();
    public_.reset();
  }

  // A map view with its heat-map overlay, showing the block at level 16.
  void open(Rect frame) {
    view_ = MapView::create(frame);
    root_->view()->addSubview(view_);
    view_->setDelegate(delegate_);
    overlay_ = QRHeatMapOverlay::initWithMapView(view_);
    delegate_->overlay = overlay_;
    token_ = QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
        this, QRVNotificationHeatMapUpdate, nullptr, [this](const korva::Notification&) {
          if (overlay_) overlay_->updateHeatMapLayer();
        });
    centreOn(TileCorner(0, 0).x + 512, TileCorner(0, 0).y + 512);
  }
  void centreOn(double x, double y) {
    QRMapStatus status = view_->getMapStatus();
    status.level = 16;
    status.rotation = 0;
    status.overlook = 0;
    status.center = QRPointMake(x, y);
    view_->setMapStatus(status);
  }
  // As the public view's addHeatMap: the converted heat map to the service.
  void addHeatMap(std::vector<QRVHeatMapNode> nodes, int radius = 50,
                  std::shared_ptr<QRVGradient> gradient = nullptr) {
    auto map = std::make_shared<QRVHeatMap>();
    map->mRadius = radius;
    if (gradient) map->mGradient = gradient;
    map->mData = std::move(nodes);
    overlay_->heatMapService()->setHeatMapDataInfo(map);
    overlay_->heatMapService()->initHeatMapData();
    overlay_->updateHeatMapLayer();
  }
  static std::vector<QRVHeatMapNode> pile(double x, double y, int count = 9) {
    QRVHeatMapNode n;
    n.pt = {y, x};
    return std::vector<QRVHeatMapNode>(static_cast<std::size_t>(count), n);
  }
  void frame() { ServedMapTest::frame(*view_); }
  std::optional<std::uint32_t> shotAt(double mx, double my) {
    const std::optional<korva::RgbaImage> shot = driver_->screenshot();
    if (!shot) return {};
    const Point p = view_->geoPointToScrpt(QRPointMake(mx, my));
    const int x = static_cast<int>(p.x * 2), y = static_cast<int>(p.y * 2);
    if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) return {};
    return served_map::pixel(*shot, x, y);
  }
  // Frames until the colour at a map point satisfies `want`.
  bool waitFor(double mx, double my, const std::function<bool(std::uint32_t)>& want) {
    return driver_->waitUntil(
        [&] {
          frame();
          const auto c = shotAt(mx, my);
          return c && want(*c);
        },
        15s);
  }
  // The map as drawn without a heat map, once the block is there.
  std::uint32_t bareAt(double mx, double my) {
    // The block's area first: the map's data has come.
    const dg::WorldPoint corner = TileCorner(0, 0);
    EXPECT_TRUE(waitFor(corner.x + 250, corner.y + 250,
                        [](std::uint32_t c) { return c == dg::MapStylePreset::kAreaFill; }));
    std::optional<std::uint32_t> last;
    int same = 0;
    EXPECT_TRUE(driver_->waitUntil(
        [&] {
          frame();
          const auto c = shotAt(mx, my);
          same = c && last && *c == *last ? same + 1 : 0;
          last = c;
          return same >= 5 && *c != 0;
        },
        15s));
    return last.value_or(0);
  }
  _korva_framework::CSDKHeatMapLayer* layer() {
    auto* control = QRMapViewManager::sharedInstance().getCMapControlWithMapView(view_);
    auto* map = dynamic_cast<_korva_framework::CVMapControl*>(control);
    if (map == nullptr) return nullptr;
    return dynamic_cast<_korva_framework::CSDKHeatMapLayer*>(
        map->LayerOfId(overlay_->uHeatMaplayerID()));
  }

  std::shared_ptr<QRVMapView> public_;
  std::shared_ptr<MapView> view_;
  std::shared_ptr<QRHeatMapOverlay> overlay_;
  std::shared_ptr<HeatDelegate> delegate_ = std::make_shared<HeatDelegate>();
  korva::NotificationCenter::Token token_{};
};

// The default gradient's last entry at opacity 0.6, as the engine draws it:
// premultiplied (152, 0, 0, 153), straight again (253, 0, 0) at alpha 153.
const int kLastEntry[3] = {253, 0, 0};
constexpr int kAlpha = 153;

TEST_F(HeatMapViewTest, AHeatMapShowsItsPeakAndGoesAwayOrIsReplaced) {
  open({0, 0, 375, 667});
  ASSERT_NE(0u, overlay_->uHeatMaplayerID());
  ASSERT_NE(nullptr, layer());
  EXPECT_EQ(0, layer()->m_shown) << "added hidden";
  const dg::WorldPoint corner = TileCorner(0, 0);
  // A: 192 points above the centre; B: a tile (128 points) right of A; C:
  // three tiles (3072 units, 384 points) below A.
  const double ax = corner.x + 512, ay = corner.y + 768;
  centreOn(ax, ay - 1536);
  const double bx = ax + 1024, by = ay;
  const double cx = ax, cy = ay - 3072;
  const std::uint32_t bareA = bareAt(ax, ay);
  const std::uint32_t bareB = bareAt(bx, by);
  const std::uint32_t bareC = bareAt(cx, cy);

  addHeatMap(pile(ax, ay));
  const std::uint32_t wantA = blend(kLastEntry, kAlpha, bareA);
  ASSERT_TRUE(waitFor(ax, ay, [&](std::uint32_t c) { return near(c, wantA); }))
      << std::hex << shotAt(ax, ay).value_or(0) << " want " << wantA;
  EXPECT_EQ(bareC, shotAt(cx, cy));
  EXPECT_EQ(bareB, shotAt(bx, by));

  // Removed: the map again.
  overlay_->removeHeatMapLayer();
  ASSERT_TRUE(waitFor(ax, ay, [&](std::uint32_t c) { return c == bareA; }));
  EXPECT_FALSE(overlay_->heatMapService()->isDataBuildSuccess());

  // Two heat maps in a row: the second replaces the first.
  addHeatMap(pile(ax, ay));
  ASSERT_TRUE(waitFor(ax, ay, [&](std::uint32_t c) { return near(c, wantA); }));
  addHeatMap(pile(bx, by));
  const std::uint32_t wantB = blend(kLastEntry, kAlpha, bareB);
  ASSERT_TRUE(waitFor(bx, by, [&](std::uint32_t c) { return near(c, wantB); }));
  ASSERT_TRUE(waitFor(ax, ay, [&](std::uint32_t c) { return c == bareA; }));
}

// A small window holds few images: panning along a line of heat collects
// more than it may, message 999 comes, the engine's images go and the cells
// in view are asked for (and made) again.
TEST_F(HeatMapViewTest, ManyCellsInASmallWindowBringTheCleanMessage) {
  open({0, 0, 100, 100});  // 200 pixels: 16 images allowed
  const dg::WorldPoint corner = TileCorner(0, 0);
  const double y = corner.y + 512;
  std::vector<QRVHeatMapNode> line;
  for (int i = 0; i < 40; ++i) {
    QRVHeatMapNode n;
    n.pt = {y, corner.x + 512 + 1024.0 * i};
    line.push_back(n);
  }
  addHeatMap(line, 20);
  _korva_framework::CSDKHeatMapLayer* heat = layer();
  ASSERT_NE(nullptr, heat);
  int peak = 0;
  for (int i = 0; i < 30 && delegate_->cleans == 0; ++i) {
    const double x = corner.x + 512 + 1024.0 * i;
    centreOn(x, y);
    const int before = heat->ImageCount();
    // The cell under the new centre gets its image (or the clean comes).
    ASSERT_TRUE(driver_->waitUntil(
        [&] {
          frame();
          return heat->ImageCount() > before || delegate_->cleans > 0;
        },
        15s))
        << i;
    peak = std::max(peak, heat->ImageCount());
  }
  ASSERT_GT(delegate_->cleans, 0);
  EXPECT_EQ(16, peak) << "the clean came once a 17th image was drawn";
  // The clean dropped every image; the cell in view comes back.
  const double x = view_->getMapStatus().center.x;
  ASSERT_TRUE(driver_->waitUntil(
      [&] {
        frame();
        const auto c = shotAt(x, y);
        return heat->ImageCount() > 0 && heat->ImageCount() <= 9 && c && channel(*c, 0) > 200;
      },
      15s));
}

// Hundreds of heat maps added and removed while tiles are made and drawn;
// the last one (blue) shows, and no red tile of an earlier one comes back.
TEST_F(HeatMapViewTest, HeatMapsReplacedWhileTilesAreMadeNeverShowAnOlderOne) {
  open({0, 0, 375, 667});
  const dg::WorldPoint corner = TileCorner(0, 0);
  const double x = corner.x + 512, y = corner.y + 512;
  const std::uint32_t bare = bareAt(x, y);
  const auto single = [](korva::ui::Color colour) {
    return QRVGradient::initWithColors(QRVGradient::Colors{colour},
                                       QRVGradient::StartPoints{korva::Value(0.01)});
  };
  const auto red = single({1, 0, 0, 1});
  const auto blue = single({0, 0, 1, 1});
  for (int round = 0; round < 200; ++round) {
    addHeatMap(pile(x, y), 50, round % 2 == 0 ? red : blue);
    for (int f = 0; f < round % 4; ++f) frame();
    if (round % 3 == 0) overlay_->removeHeatMapLayer();
    if (round % 7 == 0) driver_->runUntilIdle();
  }
  addHeatMap(pile(x, y), 50, blue);
  const int blueStraight[3] = {0, 0, 255};
  const std::uint32_t want = blend(blueStraight, kAlpha, bare);
  ASSERT_TRUE(waitFor(x, y, [&](std::uint32_t c) { return near(c, want); }))
      << std::hex << shotAt(x, y).value_or(0) << " want " << want;
  for (int f = 0; f < 20; ++f) {
    frame();
    EXPECT_TRUE(near(shotAt(x, y).value_or(0), want));
  }
}

// Through the public map view: its set-up made the overlay and registered
// for the update notification; addHeatMap checks and converts geographic
// nodes; an invalid heat map changes nothing; removeHeatMap clears; the
// view's teardown lets the overlay go.
TEST_F(HeatMapViewTest, ThePublicMapViewAddsAndRemovesHeatMaps) {
  public_ = QRVMapView::create({0, 0, 375, 667});
  ASSERT_NE(nullptr, public_);
  root_->view()->addSubview(public_);
  view_ = public_->getMapView();
  ASSERT_NE(nullptr, public_->heatMapOverlay());
  EXPECT_NE(0u, public_->heatMapOverlay()->uHeatMaplayerID());
  EXPECT_TRUE(public_->respondsTo(MapViewDelegateMethod::onHeatMapNeedClean));
  const dg::WorldPoint corner = TileCorner(0, 0);
  const double ax = corner.x + 512, ay = corner.y + 512;
  centreOn(ax, ay);
  const std::uint32_t bare = bareAt(ax, ay);
  const korva::Coordinate at = QRTransMCToCoordinate({ax, ay});

  auto heat = std::make_shared<QRVHeatMap>();
  heat->mRadius = 50;
  QRVHeatMapNode node;
  node.pt = at;
  heat->mData = std::vector<QRVHeatMapNode>(9, node);
  heat->mRadius = 9;
  public_->addHeatMap(heat);
  EXPECT_EQ(nullptr, public_->heatMapOverlay()->heatMapService()->heatMapDataInfo());
  heat->mRadius = 50;
  public_->addHeatMap(heat);
  const std::uint32_t want = blend(kLastEntry, kAlpha, bare);
  ASSERT_TRUE(waitFor(ax, ay, [&](std::uint32_t c) { return near(c, want); }))
      << std::hex << shotAt(ax, ay).value_or(0) << " want " << want;

  public_->removeHeatMap();
  ASSERT_TRUE(waitFor(ax, ay, [&](std::uint32_t c) { return c == bare; }));

  const std::weak_ptr<QRHeatMapOverlay> overlay = public_->heatMapOverlay();
  view_.reset();
  public_->removeFromSuperview();
  driver_->runUntilIdle();
  // The driver's clock goes first: the last control's release joins the
  // data thread that sleeps on it.
  driver_.reset();
  public_.reset();
  EXPECT_TRUE(overlay.expired());
}

}  // namespace
