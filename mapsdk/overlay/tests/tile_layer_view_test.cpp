// Custom tile layers on a live public map view (375 x 667 points at scale 2,
// the served block world at level 16, the driver's clock): URL tiles fetched
// over HTTPS from the map-data server, synchronous and asynchronous
// providers, the zoom range and visible rectangle, removal and the cache;
// the engine layers behind them; late asynchronous answers; and a provider
// that waits for the main thread.
//
// At level 16 a custom tile is 1024 map units, the block world's own tile:
// tile (column, row) has its south-west corner at (1024 column, 1024 row).
// The test tiles are four colours, one per quadrant, so a flipped or
// unscaled image shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/SDKTileLayer.h"
#include "engine/map/VMapControl.h"
#include "mapsdk/overlay/QRVTileLayer.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/QRVMapView.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"
#include "tools/datagen/images.h"

namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using korva::ui::Point;
using korva::ui::Rect;
using Method = QRVMapViewDelegateMethod;
using served_map::bw::TileCorner;
using namespace std::chrono_literals;

constexpr int kSide = 1024;  // map units of a level-16 tile
constexpr int kZoom = 16;
constexpr const char* kWorld = "tile_layer_world";

// The absolute column and row of the block's tile (0, 0), worked out once
// (the block's origin comes from the whole demo world).
const dg::WorldPoint& corner0() {
  static const dg::WorldPoint corner = TileCorner(0, 0);
  return corner;
}
int column0() { return static_cast<int>(corner0().x) / kSide; }
int row0() { return static_cast<int>(corner0().y) / kSide; }

// Quadrants of a tile image: 0 north-west, 1 north-east, 2 south-west,
// 3 south-east.
using Colour = std::uint32_t;  // RGBA, red low
using TileColours = std::function<Colour(int column, int row, int quadrant)>;

Colour opaque(int r, int g, int b) {
  return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16) |
         0xFF000000u;
}

// The URL tiles' colours: a gradient over the block, a blue per quadrant.
Colour urlColour(int column, int row, int quadrant) {
  const int c = column - column0() + 8, r = row - row0() + 8;
  return opaque(20 + 11 * c, 20 + 11 * r, 60 + 60 * quadrant);
}

// The synchronous provider's colours, which also follow the zoom level.
Colour syncColour(int column, int row, int zoom, int quadrant) {
  const int c = column - column0() + 8, r = row - row0() + 8;
  return opaque(200 - 11 * c, 30 + 11 * r, 50 + 50 * quadrant + zoom);
}

// A side x side image of four quadrant colours, straight RGBA top row first.
dg::Rgba quadrantImage(int side, const std::function<Colour(int)>& colour) {
  dg::Rgba image;
  image.width = image.height = static_cast<std::uint32_t>(side);
  image.pixels.resize(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int quadrant = (y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1);
      const Colour c = colour(quadrant);
      for (int i = 0; i < 4; ++i) {
        image.pixels[(static_cast<std::size_t>(y) * side + x) * 4 + i] =
            static_cast<std::uint8_t>(c >> (8 * i));
      }
    }
  }
  return image;
}

std::shared_ptr<korva::ui::Image> uiImage(const dg::Rgba& image) {
  korva::RgbaImage pixels;
  pixels.width = static_cast<int>(image.width);
  pixels.height = static_cast<int>(image.height);
  pixels.pixels = dg::premultiplied(image);
  return korva::ui::Image::fromPixels(std::move(pixels));
}

bool near(std::optional<Colour> got, Colour want, int tolerance = 3) {
  if (!got) return false;
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((*got >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// Colours tiles by their key, with 512 x 512 images.
class KeyedTiles final : public QRVSyncTileLayer {
 public:
  std::shared_ptr<korva::ui::Image> tileForX(std::int64_t x, std::int64_t y,
                                             std::int64_t zoom) override {
    ++asked;
    const auto c = static_cast<int>(x), r = static_cast<int>(y), z = static_cast<int>(zoom);
    return uiImage(quadrantImage(512, [&](int q) { return syncColour(c, r, z, q); }));
  }
  std::atomic<int> asked{0};
};

// Keeps every request; the test answers them.
class LaterTiles final : public QRVAsyncTileLayer {
 public:
  struct Ask {
    std::int64_t x = 0, y = 0, zoom = 0;
    Result result;
  };
  void loadTileForX(std::int64_t x, std::int64_t y, std::int64_t zoom, Result result) override {
    std::lock_guard hold(lock_);
    asks_.push_back({x, y, zoom, std::move(result)});
  }
  std::optional<Ask> take() {
    std::lock_guard hold(lock_);
    if (asks_.empty()) return std::nullopt;
    Ask ask = std::move(asks_.front());
    asks_.erase(asks_.begin());
    return ask;
  }

 private:
  std::mutex lock_;
  std::vector<Ask> asks_;
};

// Answers from a worker thread of the test's own, as an application's
// network or disk would.
void answerFromWorker(const LaterTiles::Ask& ask, std::shared_ptr<korva::ui::Image> image,
                      std::optional<QRVTileLoadError> error) {
  std::thread([&] { ask.result(std::move(image), error); }).join();
}

class TileDelegate final : public QRVMapViewDelegate {
 public:
  bool respondsTo(Method method) const override {
    return method == Method::mapViewViewForOverlay || method == Method::mapViewDidAddOverlayViews;
  }
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView&, const std::shared_ptr<QRVOverlay>& overlay) override {
    auto layer = std::dynamic_pointer_cast<QRVTileLayer>(overlay);
    return layer ? QRVTileLayerView::initWithTileLayer(layer) : nullptr;
  }
  void mapViewDidAddOverlayViews(
      QRVMapView&, const std::vector<std::shared_ptr<QRVOverlayView>>& views) override {
    added.insert(added.end(), views.begin(), views.end());
  }
  std::vector<std::shared_ptr<QRVOverlayView>> added;
};

class TileLayerViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_map::setScreen(375, 667, 2, 2);
    QRVMapManager::sharedInstance();
    served_map::installSdkBundle();
    QRMapViewManager::sharedInstance();
    served_ = served_map::ServedBlockWorld::start(kWorld, nullptr, false).release();
    if (served_ == nullptr) return;
    // The URL tiles of every square a tilted view may ask for.
    const fs::path root = korva::paths::documents() / kWorld / "customtile" / "16";
    for (int c = column0() - 8; c <= column0() + 8; ++c) {
      for (int r = row0() - 8; r <= row0() + 8; ++r) {
        const fs::path file = root / std::to_string(c) / (std::to_string(r) + ".png");
        fs::create_directories(file.parent_path());
        const dg::Bytes png =
            dg::encode_png(quadrantImage(256, [&](int q) { return urlColour(c, r, q); }));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
      }
    }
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
    options.scale = 2;
    options.nativeScale = 2;
    // Tiles come through engine threads on the driver's clock, not through
    // dispatch work: waiting long in real time for the latter gains nothing.
    options.realGrace = 100ms;
    driver_.emplace(options);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    root_ = std::make_shared<korva::ui::ViewController>();
    ASSERT_TRUE(driver_->showRoot(root_));
    view_ = QRVMapView::create(Rect{0, 0, 375, 667});
    ASSERT_TRUE(view_);
    root_->view()->addSubview(view_);
    view_->setDelegate(delegate_);
    view_->viewWillAppear();
    show();
    ASSERT_TRUE(waitForBlock());
    baseline_ = driver_->screenshot();
    ASSERT_TRUE(baseline_);
  }
  void TearDown() override {
    if (other_) {
      other_->deleteMapView();
      other_->removeFromSuperview();
    }
    if (view_) view_->removeFromSuperview();
    driver_->runUntilIdle();
    // The views' data threads sleep on the driver's clock: they are joined
    // once it is gone.
    driver_.reset();
    other_.reset();
    view_.reset();
    root_.reset();
    korva::ui::GLESContext::setCurrentContext(nullptr);
    QRMapViewManager::sharedInstance().resetForTesting();
  }

  MapView& map() { return *view_->getMapView(); }
  void show(double dx = 0, double rotation = 0, double overlook = 0) {
    QRMapStatus status = view_->getIntenalMapStatus();
    const dg::WorldPoint corner = corner0();
    status.level = kZoom;
    status.rotation = rotation;
    status.overlook = overlook;
    status.center = QRPointMake(corner.x + 512 + dx, corner.y + 512);
    map().setMapStatus(status);
  }
  void frame() {
    map().setDrawFlag(true);
    map().drawFrame();
    driver_->runUntilIdle();
  }
  bool waitForBlock() {
    const dg::WorldPoint corner = corner0();
    return driver_->waitUntil(
        [&] {
          frame();
          const auto c = shotAt(driver_->screenshot(), corner.x + 250, corner.y + 250);
          return c && *c == dg::MapStylePreset::kAreaFill;
        },
        30s);
  }
  // Screenshot pixels of a map point; none off the safe middle of the
  // screen (away from the logo and the edges).
  std::optional<Point> pixelOf(double mx, double my) {
    const Point p = map().geoPointToScrpt(QRPointMake(mx, my));
    const Point px{p.x * 2, p.y * 2};
    if (px.x < 40 || px.y < 80 || px.x > 710 || px.y > 1180) return std::nullopt;
    return px;
  }
  static std::optional<Colour> at(const std::optional<korva::RgbaImage>& shot, Point px) {
    if (!shot) return std::nullopt;
    const int x = static_cast<int>(std::floor(px.x)), y = static_cast<int>(std::floor(px.y));
    if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) return std::nullopt;
    return served_map::pixel(*shot, x, y);
  }
  std::optional<Colour> shotAt(const std::optional<korva::RgbaImage>& shot, double mx, double my) {
    const auto px = pixelOf(mx, my);
    return px ? at(shot, *px) : std::nullopt;
  }
  static double centreX(int column, int quadrant) {
    return column * double{kSide} + (quadrant % 2 == 0 ? 256 : 768);
  }
  static double centreY(int row, int quadrant) {
    return row * double{kSide} + (quadrant < 2 ? 768 : 256);
  }

  // Mismatches over the quadrant centres on screen, and how many there were;
  // with `edges`, also the points 1.6 pixels either side of every edge
  // between two tiles on screen, which must take their own tile's colour.
  struct Check {
    int checked = 0;
    std::vector<std::string> wrong;
  };
  Check checkTiles(const TileColours& colours, bool edges, int lo, int hi) {
    Check out;
    const auto shot = driver_->screenshot();
    const auto expect = [&](double mx, double my, Colour want, const std::string& what) {
      const auto px = pixelOf(mx, my);
      if (!px) return;
      ++out.checked;
      const auto got = at(shot, *px);
      if (!near(got, want)) {
        char line[160];
        std::snprintf(line, sizeof line, "%s: got %08x want %08x", what.c_str(),
                      static_cast<unsigned>(got.value_or(0)), static_cast<unsigned>(want));
        out.wrong.emplace_back(line);
      }
    };
    // Map units a pixel across (x) and up (y) at a point.
    const auto unitsPerPixel = [&](double mx, double my, bool alongX) {
      const double d = 20;
      const Point a =
          map().geoPointToScrpt(QRPointMake(mx - (alongX ? d : 0), my - (alongX ? 0 : d)));
      const Point b =
          map().geoPointToScrpt(QRPointMake(mx + (alongX ? d : 0), my + (alongX ? 0 : d)));
      return 2 * d / (2 * std::hypot(b.x - a.x, b.y - a.y));
    };
    for (int c = column0() + lo; c <= column0() + hi; ++c) {
      for (int r = row0() + lo; r <= row0() + hi; ++r) {
        const std::string tile = std::to_string(c - column0()) + "," + std::to_string(r - row0());
        for (int q = 0; q < 4; ++q) {
          expect(centreX(c, q), centreY(r, q), colours(c, r, q), tile + " q" + std::to_string(q));
        }
        if (!edges) continue;
        if (c < column0() + hi) {
          // The east edge, at the northern quarter: north-east of this tile,
          // north-west of the next.
          const double ex = (c + 1) * double{kSide}, ey = r * double{kSide} + 768;
          const double dx = 1.6 * unitsPerPixel(ex, ey, true);
          expect(ex - dx, ey, colours(c, r, 1), tile + " east edge inside");
          expect(ex + dx, ey, colours(c + 1, r, 0), tile + " east edge outside");
        }
        if (r == row0() + hi) continue;
        // The north edge, at the western quarter: north-west of this tile,
        // south-west of the one above.
        const double nx = c * double{kSide} + 256, ny = (r + 1) * double{kSide};
        const double dy = 1.6 * unitsPerPixel(nx, ny, false);
        expect(nx, ny - dy, colours(c, r, 0), tile + " north edge inside");
        expect(nx, ny + dy, colours(c, r + 1, 2), tile + " north edge outside");
      }
    }
    return out;
  }
  // Frames until every checked point of tiles lo..hi from the block's
  // (0, 0) shows its colour (the quadrant centres; then, with `edges`, the
  // edges too).
  ::testing::AssertionResult waitForTiles(const TileColours& colours, bool edges, int lo = -6,
                                          int hi = 6) {
    Check last;
    int step = 0;
    // Loading runs on engine threads as the clock steps; a frame and a
    // look every tenth step are enough.
    bool ok = driver_->waitUntil(
        [&] {
          if (step++ % 10 != 0) return false;
          frame();
          last = checkTiles(colours, false, lo, hi);
          return last.checked > 0 && last.wrong.empty();
        },
        30s);
    if (!ok) {
      frame();
      last = checkTiles(colours, false, lo, hi);
      ok = last.checked > 0 && last.wrong.empty();
    }
    if (ok && edges) {
      frame();
      last = checkTiles(colours, true, lo, hi);
      ok = last.wrong.empty();
    }
    if (ok) return ::testing::AssertionSuccess() << last.checked << " points";
    auto failure = ::testing::AssertionFailure()
                   << last.wrong.size() << " of " << last.checked << " points wrong";
    for (std::size_t i = 0; i < last.wrong.size() && i < 8; ++i) failure << "\n" << last.wrong[i];
    return failure;
  }
  // Whether a tile's quadrant centres are as the map was without layers.
  bool bare(int column, int row) {
    const auto shot = driver_->screenshot();
    for (int q = 0; q < 4; ++q) {
      const auto px = pixelOf(centreX(column, q), centreY(row, q));
      if (!px) continue;
      if (at(shot, *px) != at(baseline_, *px)) return false;
    }
    return true;
  }
  bool waitForBare(int column, int row) {
    return driver_->waitUntil(
        [&] {
          frame();
          return bare(column, row);
        },
        15s);
  }
  bool waitForAsk(LaterTiles& layer, std::optional<LaterTiles::Ask>& ask) {
    return driver_->waitUntil(
        [&] {
          frame();
          ask = layer.take();
          return ask.has_value();
        },
        15s);
  }

  _korva_framework::CVMapControl* control(MapView& view) {
    return dynamic_cast<_korva_framework::CVMapControl*>(view.controllerMapControl());
  }
  _korva_framework::CSDKTileLayer* engineLayer(std::uint64_t id, MapView* view = nullptr) {
    auto* map = control(view != nullptr ? *view : this->map());
    if (map == nullptr || id == 0) return nullptr;
    return dynamic_cast<_korva_framework::CSDKTileLayer*>(map->LayerOfId(id));
  }
  // A second internal map view in the window, with its own engine control.
  MapView& other() {
    if (!other_) {
      other_ = MapView::create(Rect{0, 0, 100, 100});
      root_->view()->addSubview(other_);
    }
    return *other_;
  }
  std::string urlTemplate() const {
    return "https://127.0.0.1:" + std::to_string(served_->server->tls_port()) +
           "/customtile/{z}/{x}/{y}.png";
  }
  std::size_t urlRequests() const {
    std::size_t n = 0;
    for (const auto& entry : served_->server->journal()) n += entry.route == "customtile" ? 1 : 0;
    return n;
  }

  static served_map::ServedBlockWorld* served_;
  std::optional<korva::ui::driver::Driver> driver_;
  std::shared_ptr<korva::ui::ViewController> root_;
  std::shared_ptr<QRVMapView> view_;
  std::shared_ptr<MapView> other_;
  std::shared_ptr<TileDelegate> delegate_ = std::make_shared<TileDelegate>();
  std::optional<korva::RgbaImage> baseline_;
};

served_map::ServedBlockWorld* TileLayerViewTest::served_ = nullptr;

TEST_F(TileLayerViewTest, URLTilesShowEachImageInItsSquareAlsoRotatedAndTilted) {
  // Nine squares around the block's tile (0, 0), so few are fetched.
  const auto layer = QRVURLTileLayer::initWithURLTemplate(urlTemplate());
  const dg::WorldPoint sw{corner0().x - kSide, corner0().y - kSide};
  layer->setVisibleMapRect(QRVMapRectForMctRect(
      _korva_vi::CVRect(static_cast<int>(sw.x) + 8, static_cast<int>(sw.y) + 3 * kSide - 8,
                        static_cast<int>(sw.x) + 3 * kSide - 8, static_cast<int>(sw.y) + 8)));
  view_->addOverlay(layer);
  frame();
  ASSERT_NE(0u, layer->tileLayerID());
  ASSERT_NE(nullptr, engineLayer(layer->tileLayerID()));
  EXPECT_EQ(1, engineLayer(layer->tileLayerID())->m_shown);

  EXPECT_TRUE(waitForTiles(urlColour, true, -1, 1));
  EXPECT_TRUE(bare(column0() + 2, row0())) << "outside the visible rectangle";
  show(0, 30, -30);
  EXPECT_TRUE(waitForTiles(urlColour, true, -1, 1));
  show(300, 200, -40);
  EXPECT_TRUE(waitForTiles(urlColour, true, -1, 1));

  // Clean: the tiles are fetched again on the next load.
  show();
  ASSERT_TRUE(waitForTiles(urlColour, false, -1, 1));
  const std::size_t fetched = urlRequests();
  EXPECT_TRUE(layer->cleanTileDataCache());
  show(16);
  EXPECT_TRUE(driver_->waitUntil(
      [&] {
        frame();
        return urlRequests() > fetched;
      },
      15s));
  EXPECT_TRUE(waitForTiles(urlColour, false, -1, 1));
}

TEST_F(TileLayerViewTest, SynchronousTilesFollowTheirKeyScaledDownFromLargerImages) {
  const auto layer = std::make_shared<KeyedTiles>();
  ASSERT_TRUE(view_->addTileLayer(layer));
  const TileColours colours = [](int c, int r, int q) { return syncColour(c, r, kZoom, q); };
  EXPECT_TRUE(waitForTiles(colours, true));
  EXPECT_GT(layer->asked.load(), 0);
}

TEST_F(TileLayerViewTest, TheZoomRangeAndTheVisibleRectangleBoundTheDrawing) {
  const auto layer = std::make_shared<KeyedTiles>();
  ASSERT_TRUE(view_->addTileLayer(layer));
  const TileColours colours = [](int c, int r, int q) { return syncColour(c, r, kZoom, q); };
  ASSERT_TRUE(waitForTiles(colours, false));
  const int c0 = column0(), r0 = row0();

  layer->setMinZoom(17);
  EXPECT_TRUE(waitForBare(c0, r0)) << "below the range";
  layer->setMinZoom(3);
  EXPECT_TRUE(waitForTiles(colours, false));
  layer->setMaxZoom(15);
  EXPECT_TRUE(waitForBare(c0, r0)) << "above the range";
  layer->setMaxZoom(16);
  EXPECT_TRUE(waitForTiles(colours, false));

  // Only the middle of tile (0, 0): every other square goes once the next
  // load (asked for here) leaves it out. They are told by their own tile
  // colours, not by the bare map: its baseline waits only for the block's
  // own tile, so the base map's neighbouring tiles may still arrive later
  // (sooner from the disk cache an earlier test filled) and differ from it
  // with no layer drawn.
  const dg::WorldPoint corner = corner0();
  const _korva_vi::CVRect inner(static_cast<int>(corner.x) + 300, static_cast<int>(corner.y) + 700,
                                static_cast<int>(corner.x) + 700, static_cast<int>(corner.y) + 300);
  layer->setVisibleMapRect(QRVMapRectForMctRect(inner));
  map().controllerMapControl()->UpdataLayers(layer->tileLayerID());
  int others = 0;
  EXPECT_TRUE(driver_->waitUntil(
      [&] {
        frame();
        const auto shot = driver_->screenshot();
        others = 0;
        for (int c = c0 - 2; c <= c0 + 2; ++c) {
          for (int r = r0 - 2; r <= r0 + 2; ++r) {
            if (c == c0 && r == r0) continue;
            for (int q = 0; q < 4; ++q) {
              const auto px = pixelOf(centreX(c, q), centreY(r, q));
              if (!px) continue;
              ++others;
              if (near(at(shot, *px), colours(c, r, q))) return false;
            }
          }
        }
        return true;
      },
      15s));
  EXPECT_GT(others, 8);
  frame();
  for (int q = 0; q < 4; ++q) {
    EXPECT_TRUE(near(shotAt(driver_->screenshot(), centreX(c0, q), centreY(r0, q)),
                     syncColour(c0, r0, kZoom, q)))
        << q;
  }
}

TEST_F(TileLayerViewTest, RemovalLeavesTheMapBareWithTheEngineLayerGone) {
  const auto layer = std::make_shared<KeyedTiles>();
  ASSERT_TRUE(view_->addTileLayer(layer));
  const std::uint64_t id = layer->tileLayerID();
  ASSERT_TRUE(waitForTiles([](int c, int r, int q) { return syncColour(c, r, kZoom, q); }, false));
  EXPECT_TRUE(view_->removeTileLayer(layer));
  EXPECT_EQ(0u, layer->tileLayerID());
  EXPECT_EQ(nullptr, engineLayer(id));
  EXPECT_TRUE(waitForBare(column0(), row0()));
  EXPECT_FALSE(view_->removeTileLayer(layer)) << "off the map";
  // Off the map it can go on again, under a new id.
  ASSERT_TRUE(view_->addTileLayer(layer));
  EXPECT_NE(id, layer->tileLayerID());
}

TEST_F(TileLayerViewTest, AsynchronousAnswersShowAfterTheReloadAndErrorsLeaveTheSquareBare) {
  const auto layer = std::make_shared<LaterTiles>();
  ASSERT_TRUE(view_->addTileLayer(layer));
  std::optional<LaterTiles::Ask> ask;
  ASSERT_TRUE(waitForAsk(*layer, ask));
  EXPECT_EQ(kZoom, ask->zoom);
  const int c = static_cast<int>(ask->x), r = static_cast<int>(ask->y);
  answerFromWorker(*ask, uiImage(quadrantImage(256, [&](int q) { return urlColour(c, r, q); })),
                   std::nullopt);
  EXPECT_TRUE(driver_->waitUntil(
      [&] {
        frame();
        return near(shotAt(driver_->screenshot(), centreX(c, 0), centreY(r, 0)),
                    urlColour(c, r, 0)) &&
               near(shotAt(driver_->screenshot(), centreX(c, 3), centreY(r, 3)),
                    urlColour(c, r, 3));
      },
      15s))
      << c - column0() << "," << r - row0();

  // The next tile is asked for once that answer came; an error leaves its
  // square bare and the layer goes on asking.
  std::optional<LaterTiles::Ask> next;
  ASSERT_TRUE(waitForAsk(*layer, next));
  const int nc = static_cast<int>(next->x), nr = static_cast<int>(next->y);
  EXPECT_FALSE(nc == c && nr == r);
  answerFromWorker(*next, nullptr, QRVTileLoadError{"test", 7, "no tile"});
  std::optional<LaterTiles::Ask> third;
  ASSERT_TRUE(waitForAsk(*layer, third));
  frame();
  EXPECT_TRUE(bare(nc, nr));
}

// Answers that come after their layer was taken off and put on again, or
// after the map view went, are dropped (and their pixels freed).
TEST_F(TileLayerViewTest, LateAsynchronousAnswersAreDropped) {
  const auto layer = std::make_shared<LaterTiles>();
  ASSERT_TRUE(view_->addTileLayer(layer));
  std::optional<LaterTiles::Ask> old;
  ASSERT_TRUE(waitForAsk(*layer, old));
  const int c = static_cast<int>(old->x), r = static_cast<int>(old->y);
  ASSERT_TRUE(view_->removeTileLayer(layer));
  ASSERT_TRUE(view_->addTileLayer(layer));
  answerFromWorker(*old, uiImage(quadrantImage(256, [&](int q) { return urlColour(c, r, q); })),
                   std::nullopt);
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_TRUE(bare(c, r));

  std::optional<LaterTiles::Ask> pending;
  ASSERT_TRUE(waitForAsk(*layer, pending));
  view_->removeFromSuperview();
  driver_->runUntilIdle();
  {
    // The view's data thread sleeps on the driver's clock while the view
    // joins it: the clock moves on meanwhile.
    std::atomic<bool> gone{false};
    std::thread ticking([&] {
      while (!gone) {
        driver_->clock()->advance(20ms);
        std::this_thread::sleep_for(1ms);
      }
    });
    view_.reset();
    gone = true;
    ticking.join();
  }
  driver_->runUntilIdle();
  EXPECT_EQ(0u, layer->tileLayerID()) << "the view took it off as it went";
  answerFromWorker(*pending, uiImage(quadrantImage(256, [](int) { return opaque(1, 2, 3); })),
                   std::nullopt);
  driver_->runUntilIdle();
}

// A provider on one map that waits for the main thread to take a tile layer
// off another map: the main thread is not held up by the provider, so both
// finish. Were the list locked across the provider, the removal would wait
// for it and the provider would give up after its bound.
TEST_F(TileLayerViewTest, AProviderWaitingForTheMainThreadDoesNotDeadlock) {
  struct Waiting final : public QRVSyncTileLayer {
    std::shared_ptr<korva::ui::Image> tileForX(std::int64_t, std::int64_t, std::int64_t) override {
      std::unique_lock hold(lock);
      entered = true;
      if (!wake.wait_for(hold, 10s, [&] { return removed; })) timedOut = true;
      return nullptr;
    }
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<bool> entered{false};
    bool removed = false;
    std::atomic<bool> timedOut{false};
  };
  const auto elsewhere = std::make_shared<KeyedTiles>();
  ASSERT_TRUE(other().addTileLayer(elsewhere));
  const auto waiting = std::make_shared<Waiting>();
  ASSERT_TRUE(view_->addTileLayer(waiting));
  ASSERT_TRUE(driver_->waitUntil(
      [&] {
        if (!waiting->entered) frame();
        return waiting->entered.load();
      },
      15s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(other().removeTileLayer(elsewhere));
  {
    std::lock_guard hold(waiting->lock);
    waiting->removed = true;
  }
  waiting->wake.notify_all();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(waiting->timedOut.load());
}

TEST_F(TileLayerViewTest, AddingRefusesLayersOnAMapAndOtherKinds) {
  const auto layer = std::make_shared<KeyedTiles>();
  ASSERT_TRUE(map().addTileLayer(layer));
  const std::uint64_t id = layer->tileLayerID();
  const auto invalid = QRVURLTileLayer::initWithURLTemplate("https://x/{x}/{y}.png");
  struct Case {
    const char* what;
    std::function<bool()> add;
    const char* logged;
  };
  const Case cases[] = {
      {"twice", [&] { return map().addTileLayer(layer); }, "该tileLayer已添加到地图！"},
      {"on a second map", [&] { return other().addTileLayer(layer); }, "该tileLayer已添加到地图！"},
      {"no tile-layer kind", [&] { return map().addTileLayer(std::make_shared<QRVTileLayer>()); },
       "tileLayer 必须是QRVURLTileLayer、QRVSyncTileLayer或者QRVAsyncTileLayer对象"},
      {"a URL layer without a template", [&] { return map().addTileLayer(invalid); }, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    korva::log::CapturedLines lines;
    EXPECT_FALSE(k.add());
    if (k.logged != nullptr) {
      EXPECT_TRUE(lines.contains(k.logged));
    }
  }
  EXPECT_EQ(id, layer->tileLayerID());
  EXPECT_EQ(view_->getMapView(), layer->mapView());
  EXPECT_EQ(0u, invalid->tileLayerID());
  EXPECT_EQ(nullptr, invalid->mapView());
}

TEST_F(TileLayerViewTest, SettingsReachTheEngineLayerOnlyOnAMap) {
  const auto layer = std::make_shared<KeyedTiles>();
  layer->setMinZoom(7);
  EXPECT_FALSE(map().updateTileLayerPara(*layer)) << "off a map";
  ASSERT_TRUE(map().addTileLayer(layer));
  auto* engine = engineLayer(layer->tileLayerID());
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(7, engine->MinLevel()) << "set before adding";
  EXPECT_EQ(21, engine->MaxLevel());

  layer->setMaxZoom(2);
  EXPECT_EQ(21, engine->MaxLevel());
  layer->setMaxZoom(7);
  EXPECT_EQ(7, engine->MaxLevel());
  EXPECT_EQ(7, engine->MinLevel());

  // The visible rectangle as engine Mercator, within a unit or two of the
  // rectangle's corners.
  const _korva_vi::CVRect mercator(12000000, 4100000, 12002000, 4098000);
  const _korva_vi::CVRect before = engine->DataRect();
  struct Case {
    const char* what;
    QRVMapRect rect;
    bool accepted;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"a rectangle", QRVMapRectForMctRect(mercator), true},
      {"the null rectangle", QRVMapRectNull(), false},
      {"no width", QRVMapRectMake(0, 0, nan, 10), false},
      {"far beyond the world", QRVMapRectMake(1e15, 1e15, 1e15, 1e15), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    korva::log::CapturedLines lines;
    layer->setVisibleMapRect(k.rect);
    EXPECT_EQ(k.accepted, map().updateTileLayerPara(*layer));
    if (!k.accepted) {
      EXPECT_FALSE(lines.lines().empty());
    }
  }
  layer->setVisibleMapRect(QRVMapRectForMctRect(mercator));
  const _korva_vi::CVRect got = engine->DataRect();
  EXPECT_NE(before.left, got.left);
  EXPECT_NEAR(mercator.left, got.left, 2);
  EXPECT_NEAR(mercator.top, got.top, 2);
  EXPECT_NEAR(mercator.right, got.right, 2);
  EXPECT_NEAR(mercator.bottom, got.bottom, 2);
}

TEST_F(TileLayerViewTest, TheOverlayListAddsRefusesAndRemovesTileLayers) {
  // An invalid layer never joins the list.
  view_->addOverlay(QRVURLTileLayer::initWithURLTemplate("no holes"));
  EXPECT_TRUE(view_->overlays().empty());

  // A layer already on another map is refused by the pass and leaves the
  // list; a valid one goes to the engine once its view came.
  const auto taken = std::make_shared<KeyedTiles>();
  ASSERT_TRUE(other().addTileLayer(taken));
  const auto layer = std::make_shared<KeyedTiles>();
  view_->addOverlays({taken, layer});
  EXPECT_EQ(0u, layer->tileLayerID()) << "not before the pass";
  frame();
  EXPECT_EQ(std::vector<std::shared_ptr<QRVOverlay>>{layer}, view_->overlays());
  EXPECT_EQ(nullptr, view_->viewForOverlay(taken));
  const auto tileView = std::dynamic_pointer_cast<QRVTileLayerView>(view_->viewForOverlay(layer));
  ASSERT_TRUE(tileView);
  EXPECT_EQ(layer, tileView->tileLayer());
  EXPECT_EQ(nullptr, tileView->superview()) << "drawn by the engine, not placed";
  ASSERT_EQ(1u, delegate_->added.size());
  EXPECT_EQ(tileView, delegate_->added[0]);
  const std::uint64_t id = layer->tileLayerID();
  ASSERT_NE(nullptr, engineLayer(id));
  frame();
  EXPECT_EQ(id, layer->tileLayerID()) << "handed over once";

  view_->removeOverlay(layer);
  EXPECT_EQ(0u, layer->tileLayerID());
  EXPECT_EQ(nullptr, engineLayer(id));
  EXPECT_NE(0u, taken->tileLayerID()) << "still on the other map";
}

}  // namespace
