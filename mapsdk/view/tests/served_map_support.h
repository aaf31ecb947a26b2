// What the map-view tests that draw a served world share: the screen set-up,
// the SDK bundle installed into the home, a recorder of the relayed engine
// messages, the datagen block world (with optional point labels) served
// on loopback by the map-data server, its style where the manager's start
// bundle points, and `ServedMapTest`, the fixture that serves it for a suite
// and opens a driver window for each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/data_url_settings.h"
#include "engine/system/QRVNotificationCenter.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRVMapManager.h"
#include "platform/base/paths.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/gl_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"
#include "tools/datagen/block_world.h"
#include "tools/map-data-server/map_data_server.h"

namespace served_map {

namespace fs = std::filesystem;
namespace bw = korva::datagen::block_world;
namespace mds = korva::map_data_server;

inline void setScreen(double width, double height, double scale, double native) {
  auto& screen = korva::ui::Screen::main();
  screen.setBounds({width, height});
  screen.setScale(scale);
  screen.setNativeScale(native);
  QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
}

// The bundle the build wrote, where the SDK looks for it.
inline void installSdkBundle() {
  const fs::path installed = korva::paths::bundle(kQRVMapApiBundleName);
  fs::remove_all(installed);
  fs::create_directories(installed.parent_path());
  fs::copy(KORVA_SDK_BUNDLE_DIR, installed, fs::copy_options::recursive);
}

// Records the records of "qrv_basemap_engine_message".
class RelayRecorder {
 public:
  RelayRecorder() {
    token_ = QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
        this, kQRVBasemapEngineMessage, nullptr, [this](const korva::Notification& n) {
          records.push_back(*static_cast<const _MsgParam_t*>(n.object));
        });
  }
  ~RelayRecorder() {
    QRVNotificationCenter::sharedInstance().defaultCenter().removeObserver(token_);
  }
  RelayRecorder(const RelayRecorder&) = delete;
  RelayRecorder& operator=(const RelayRecorder&) = delete;
  std::vector<_MsgParam_t> records;

 private:
  korva::NotificationCenter::Token token_;
};

// The map "map.sty" preset with the label preset's cells and records added,
// so one style draws the block world's areas and roads and its point labels.
inline bool WriteMapAndLabelStyle(const std::string& stylePath, std::string* error) {
  namespace dg = korva::datagen;
  dg::StyleFile style = dg::map_style_preset();
  const dg::StyleFile labels = dg::label_style_preset();
  if (style.levels.size() < labels.levels.size()) style.levels.resize(labels.levels.size());
  for (std::size_t i = 0; i < labels.levels.size(); ++i) {
    style.levels[i].insert(style.levels[i].end(), labels.levels[i].begin(), labels.levels[i].end());
  }
  style.points.insert(style.points.end(), labels.points.begin(), labels.points.end());
  style.texts.insert(style.texts.end(), labels.texts.begin(), labels.texts.end());
  return dg::write_theme(
      stylePath, 1, {{"map.sty", dg::style_file(style)}, {"map.rs", dg::label_map_style_pack()}},
      error);
}

// The block world served over HTTPS on loopback, every data service and the
// socket thread pointed at it, its style in the SDK's data folder. Stops the
// server and forgets the test CA when it goes.
class ServedBlockWorld {
 public:
  // `shape` may add features (point labels) to the world before it is written.
  static std::unique_ptr<ServedBlockWorld> start(
      const std::string& name, const std::function<void(korva::datagen::WorldSpec&)>& shape,
      bool withLabels) {
    auto served = std::unique_ptr<ServedBlockWorld>(new ServedBlockWorld());
    const fs::path world = korva::paths::documents() / name;
    fs::remove_all(world);
    // The engine keeps downloaded tiles on disk under their keys past the
    // last map view. Every world served here has the same keys and data
    // version, so tiles kept from an earlier world of the process would be
    // drawn in place of this one's (its point labels missing): the new
    // world starts with an empty tile cache. No map view is open yet.
    fs::remove_all(korva::paths::caches() / "OnlineMapCache");
    korva::datagen::WorldSpec spec = bw::World();
    if (shape) shape(spec);
    std::string error;
    EXPECT_TRUE(korva::datagen::write_world(world.string(), spec, &error)) << error;
    const std::string style = CAppMan::DataRoot() + "cfg/a/";
    EXPECT_TRUE(withLabels ? WriteMapAndLabelStyle(style, &error) : bw::WriteStyle(style, &error))
        << error;
    mds::ServerConfig config;
    config.dataset = world.string();
    config.tls_port = 0;
    served->server = mds::MapDataServer::start(config, error);
    EXPECT_TRUE(served->server) << error;
    if (!served->server) return nullptr;
    EXPECT_TRUE(_korva_vi::SetEveryDataUrlOrigin("https://127.0.0.1:" +
                                                 std::to_string(served->server->tls_port())));
    _korva_vi::CVSocketMan::SetCAFile(served->server->ca_file());
    EXPECT_NE(0, _korva_vi::vi_map::CVHttpClient::StartSocketProc());
    return served;
  }
  ~ServedBlockWorld() {
    // Join the socket thread start() made sure of: left running, it could
    // still be connecting while the process's statics go at exit.
    if (_korva_vi::CVSocketMan* sockets = _korva_vi::vi_map::CVHttpSocket::GetSocketMan()) {
      sockets->UnInitSocketMan();
    }
    // And the resolver thread the manager's start-up began, for the same
    // reason: its end releases the DNS cache.
    _korva_vi::CVDNSParse::ReleaseInstance();
    if (server) {
      server->release();
      server->stop();
    }
    _korva_vi::CVSocketMan::SetCAFile("");
  }
  ServedBlockWorld(const ServedBlockWorld&) = delete;
  ServedBlockWorld& operator=(const ServedBlockWorld&) = delete;

  std::unique_ptr<mds::MapDataServer> server;

 private:
  ServedBlockWorld() = default;
};

// Pixel (x, y) of a screenshot, top row first, as an RGBA word (red low).
inline std::uint32_t pixel(const korva::RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A point label of the label preset (its 20-pixel red icon centred on the
// point, its text under it) named `name`, with `uid`, at (250, 850) map units
// from the block tile (0, 0)'s corner: nothing else of the block world lies
// within 150 units of it.
inline korva::datagen::WorldPoint PoiPoint() {
  const korva::datagen::WorldPoint corner = bw::TileCorner(0, 0);
  return {corner.x + 250, corner.y + 850};
}
inline void AddPoi(korva::datagen::WorldSpec& world, const std::string& name,
                   std::uint64_t uid = 0) {
  const std::size_t i =
      world.features.point(korva::datagen::LabelStylePreset::kPoi, PoiPoint(), name, 9);
  world.features[i].uid = uid;
}
inline constexpr std::uint32_t kPoiIconColour = 0xFF0000FF;
// Pixels of `shot` (`scale` pixels a point) other than the map's background
// in the box a short label takes around `at` (window points) on a flat map
// at level 16: the icon (10 points) and the text under it. Around PoiPoint()
// the block world draws nothing else there.
inline int LabelPixels(const korva::RgbaImage& shot, korva::ui::Point at, double scale) {
  int count = 0;
  for (int y = static_cast<int>((at.y - 8) * scale); y < static_cast<int>((at.y + 16) * scale);
       ++y) {
    for (int x = static_cast<int>((at.x - 24) * scale); x < static_cast<int>((at.x + 24) * scale);
         ++x) {
      if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) continue;
      if (pixel(shot, x, y) != korva::datagen::MapStylePreset::kBackground) ++count;
    }
  }
  return count;
}

// The screen at 2x, the SDK's managers and bundle, and the world served as
// "NAME_world".
inline std::unique_ptr<ServedBlockWorld> serveBlockWorld(
    const std::string& name, const std::function<void(korva::datagen::WorldSpec&)>& shape,
    bool withLabels) {
  setScreen(375, 667, 2, 2);
  QRVMapManager::sharedInstance();
  installSdkBundle();
  QRMapViewManager::sharedInstance();
  return ServedBlockWorld::start(name + "_world", shape, withLabels);
}

// A suite on the served block world: the world is served from the suite's
// start to its end (named after the suite; a suite that shapes the world or
// wants point labels calls serve() from its own SetUpTestSuite), and each
// test gets a driver on a 375 x 667 screen with a root view controller
// shown. stopDriver() ends a test's window: the driver (its clock) goes
// before the last map view's control, whose release joins the data thread
// that sleeps on that clock, so a fixture closes its views in closeViews() and lets go of them in
// releaseViews().
class ServedMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    serve(::testing::UnitTest::GetInstance()->current_test_suite()->name(), nullptr, false);
  }
  static void TearDownTestSuite() { world().reset(); }
  void SetUp() override {
    ASSERT_NE(nullptr, world()) << "the block world is not served";
    manager().resetForTesting();
  }
  void TearDown() override { stopDriver(); }

  static void serve(const std::string& name,
                    const std::function<void(korva::datagen::WorldSpec&)>& shape, bool withLabels) {
    world() = serveBlockWorld(name, shape, withLabels);
  }
  static std::unique_ptr<ServedBlockWorld>& world() {
    static std::unique_ptr<ServedBlockWorld> served;
    return served;
  }
  static QRMapViewManager& manager() { return QRMapViewManager::sharedInstance(); }

  // A driver at this screen scale (points and native scale alike) with the
  // root view controller shown.
  void startDriver(double scale = 2) {
    korva::ui::driver::DriverOptions options;
    options.screen = {375, 667};
    options.scale = scale;
    options.nativeScale = scale;
    driver_.emplace(options);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    root_ = std::make_shared<korva::ui::ViewController>();
    ASSERT_TRUE(driver_->showRoot(root_));
  }
  void stopDriver() {
    closeViews();
    if (driver_) driver_->runUntilIdle();
    driver_.reset();
    releaseViews();
    root_.reset();
    korva::ui::GLESContext::setCurrentContext(nullptr);
    manager().resetForTesting();
  }
  korva::ui::driver::Driver& driver() { return *driver_; }
  // A test's views leave the window and the manager here, while the driver
  // still runs what that queues ...
  virtual void closeViews() {}
  // ... and the fixture lets go of them here, once the driver has gone.
  virtual void releaseViews() {}

  // The centre of the block's tile (0, 0), `dx` pixels east at level 16, at
  // once.
  static void showBlock(MapView& view, double level = 16, double rotation = 0, double overlook = 0,
                        double dx = 0) {
    QRMapStatus status = view.getMapStatus();
    const korva::datagen::WorldPoint corner = bw::TileCorner(0, 0);
    status.level = level;
    status.rotation = rotation;
    status.overlook = overlook;
    status.center = QRPointMake(corner.x + 512 + dx * 4, corner.y + 512);
    view.setMapStatus(status);
  }
  // One frame through the view's own queueing, the engine asked to draw.
  void frame(MapView& view) {
    view.setDrawFlag(true);
    view.drawFrame();
    driver_->runUntilIdle();
  }
  // The screenshot's colour at a point of the window.
  std::optional<std::uint32_t> shotAt(korva::ui::Point point) {
    const std::optional<korva::RgbaImage> shot = driver_->screenshot();
    if (!shot) return {};
    const double scale = driver_->options().scale;
    const int x = static_cast<int>(point.x * scale);
    const int y = static_cast<int>(point.y * scale);
    if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) return {};
    return pixel(*shot, x, y);
  }
  // Frames until the area of tile (0, 0) shows where the view puts it: the
  // served tiles have come.
  bool waitForBlock(MapView& view) {
    using namespace std::chrono_literals;
    const korva::datagen::WorldPoint corner = bw::TileCorner(0, 0);
    return driver_->waitUntil(
        [&] {
          frame(view);
          const korva::ui::Point at =
              view.geoPointToScrpt(QRPointMake(corner.x + 250, corner.y + 250));
          return shotAt(at) == korva::datagen::MapStylePreset::kAreaFill;
        },
        30s);
  }

  std::optional<korva::ui::driver::Driver> driver_;
  std::shared_ptr<korva::ui::ViewController> root_;
};

}  // namespace served_map
