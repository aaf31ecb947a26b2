// A map frame with overlay views: the internal map view in the driver's
// window (375 x 667 points at scale 2) drawing the served block world at
// level 16, then a day's track (a 30,000-point polyline) and 50 circles
// through their views' glRender, as the public map view's pass draws them;
// beside it the same frame without overlays. Every frame moves the camera by
// 16 pixels (east, then back), as panning does; in the second row the
// track's points also change every frame (two tracks in turn), so every
// frame rebuilds its geometry.
//
// Times are wall clock per frame (queueing, the engine's layers, the
// overlays, presenting); the rasteriser works on a thread of its own, held
// to one (LP_NUM_THREADS=1 unless set) as in engine_frame_bench. Each side
// also reports the main thread's CPU per frame, and the overlay pass's share
// of it (the views' glRender calls, the GL driver's work on the calling
// thread included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "engine/config/data_url_settings.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRVMapManager.h"
#include "platform/base/paths.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"
#include "tools/datagen/block_world.h"
#include "tools/datagen/sdk_bundle.h"
#include "tools/map-data-server/map_data_server.h"

namespace {

namespace fs = std::filesystem;
namespace bw = korva::datagen::block_world;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The map-view side the overlay views reach; its frames draw the views.
class Host final : public QRVBaseView, public MapViewDelegate {
 public:
  explicit Host(std::shared_ptr<MapView> view) : view_(std::move(view)) {}
  korva::ui::Point convertCoordinate(korva::Coordinate, const korva::ui::View*) override {
    return {};
  }
  korva::Coordinate convertPoint(korva::ui::Point, const korva::ui::View*) override { return {}; }
  QRVCoordinateRegion convertRect(const korva::ui::Rect&, const korva::ui::View*) override {
    return {};
  }
  korva::ui::Rect convertMapRect(const QRVMapRect&, const korva::ui::View*) override { return {}; }
  QRMapStatus getIntenalMapStatus() override { return view_->getMapStatus(); }
  std::shared_ptr<MapView> getMapView() override { return view_; }
  void onDrawFrame() override {
    const double start = ThreadCpuMs();
    for (const auto& v : views) v->glRender();
    overlayCpuMs += ThreadCpuMs() - start;
  }
  std::vector<std::shared_ptr<QRVOverlayView>> views;
  double overlayCpuMs = 0;

 private:
  std::shared_ptr<MapView> view_;
};

struct Scene {
  std::unique_ptr<korva::map_data_server::MapDataServer> server;
  std::optional<korva::ui::driver::Driver> driver;
  std::shared_ptr<korva::ui::ViewController> root;
  std::shared_ptr<MapView> view;
  std::shared_ptr<Host> host;
  bool ready = false;

  QRVMapPoint at(double dx, double dy) const {
    const auto corner = bw::TileCorner(0, 0);
    return QRVMapPointForMctPoint(
        {static_cast<int>(corner.x + 512 + dx * 4), static_cast<int>(corner.y + 512 - dy * 4)});
  }
  // A frame with the camera `pan` pixels east of the block's centre.
  void frame(double pan = 0) {
    QRMapStatus status = view->getMapStatus();
    const auto corner = bw::TileCorner(0, 0);
    status.center = QRPointMake(corner.x + 512 + pan * 4, corner.y + 512);
    view->setMapStatus(status);
    view->setDrawFlag(true);
    view->drawFrame();
    driver->runUntilIdle();
  }
};

Scene& TheScene() {
  static Scene* scene = [] {
    auto* s = new Scene();
    auto& screen = korva::ui::Screen::main();
    screen.setBounds({375, 667});
    screen.setScale(2);
    screen.setNativeScale(2);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    QRVMapManager::sharedInstance();
    std::string error;
    if (!korva::datagen::write_sdk_bundle(korva::paths::bundle(kQRVMapApiBundleName).string(),
                                          &error)) {
      return s;
    }
    QRMapViewManager::sharedInstance();
    const fs::path world = korva::paths::documents() / "overlay_bench_world";
    if (!korva::datagen::write_world(world.string(), bw::World(), &error) ||
        !bw::WriteStyle(CAppMan::DataRoot() + "cfg/a/", &error)) {
      return s;
    }
    korva::map_data_server::ServerConfig config;
    config.dataset = world.string();
    config.tls_port = 0;
    s->server = korva::map_data_server::MapDataServer::start(config, error);
    if (!s->server) return s;
    _korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kGrid,
                                "https://127.0.0.1:" + std::to_string(s->server->tls_port()));
    _korva_vi::CVSocketMan::SetCAFile(s->server->ca_file());
    _korva_vi::vi_map::CVHttpClient::StartSocketProc();
    korva::ui::driver::DriverOptions options;
    options.screen = {375, 667};
    options.scale = 2;
    options.nativeScale = 2;
    s->driver.emplace(options);
    s->root = std::make_shared<korva::ui::ViewController>();
    if (!s->driver->showRoot(s->root)) return s;
    s->view = MapView::create({0, 0, 375, 667});
    s->root->view()->addSubview(s->view);
    s->host = std::make_shared<Host>(s->view);
    s->view->setDelegate(s->host);
    QRMapStatus status = s->view->getMapStatus();
    const auto corner = bw::TileCorner(0, 0);
    status.level = 16;
    status.center = QRPointMake(corner.x + 512, corner.y + 512);
    s->view->setMapStatus(status);
    // Frames until the engine asks for no more: every tile is in.
    s->ready = s->driver->waitUntil(
        [&] {
          s->frame();
          return s->view->controllerDrawFlag() == 0 && s->view->isMapLoadFinish();
        },
        std::chrono::seconds(60));
    QRMapViewManager::sharedInstance().drawStop();
    return s;
  }();
  return *scene;
}

// A day's track: a wandering loop around the centre; `phase` moves it.
std::vector<QRVMapPoint> Track(const Scene& s, double phase) {
  std::vector<QRVMapPoint> track;
  for (int k = 0; k < 30000; ++k) {
    const double a = k * 0.002;
    track.push_back(s.at(150 * std::cos(a) * (0.5 + 0.5 * std::sin(k * 0.0003 + phase)),
                         150 * std::sin(a * 1.3)));
  }
  return track;
}

// Panning frames, with the overlays or without; with `changing`, the track's
// points change every frame.
void Frames(benchmark::State& state, bool overlays, bool changing) {
  Scene& s = TheScene();
  if (!s.ready) {
    state.SkipWithError("the served map did not load");
    return;
  }
  s.host->views.clear();
  std::shared_ptr<QRVPolyline> line;
  std::vector<QRVMapPoint> tracks[2];
  if (overlays) {
    tracks[0] = Track(s, 0);
    tracks[1] = Track(s, 1);
    line = QRVPolyline::polylineWithPoints(tracks[0].data(), tracks[0].size());
    auto lineView = std::make_shared<QRVPolylineView>(line);
    lineView->setStrokeColor(korva::ui::Color{1, 0, 0, 1});
    lineView->setLineWidth(3);
    s.host->views.push_back(lineView);
    for (int k = 0; k < 50; ++k) {
      const QRVMapPoint o = s.at(-170 + (k % 10) * 34, -300 + (k / 10) * 120);
      auto circle = QRVCircle::circleWithMapRect(QRVMapRectMake(o.x, o.y, 100, 100));
      auto circleView = std::make_shared<QRVCircleView>(circle);
      circleView->setFillColor(korva::ui::Color{0, 0, 1, 0.5});
      circleView->setStrokeColor(korva::ui::Color{0, 0, 1, 1});
      circleView->setLineWidth(1);
      s.host->views.push_back(circleView);
    }
    for (const auto& v : s.host->views) v->setOverlayGeometryDelegate(s.host);
  }
  // Textures load and geometry is built on the first frames.
  s.frame(8);
  s.frame(-8);
  s.host->overlayCpuMs = 0;
  const double start = ThreadCpuMs();
  std::size_t k = 0;
  for (auto _ : state) {
    ++k;
    if (changing) line->setPolylineWithPoints(tracks[k % 2].data(), tracks[k % 2].size());
    s.frame(k % 2 != 0 ? 8 : -8);
  }
  const auto frames =
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cmp_main_thread_cpu_ms"] = (ThreadCpuMs() - start) / frames;
  // The map alone has no overlay pass: 0 there, so the row shows ours alone.
  state.counters["cmp_overlay_pass_cpu_ms"] = overlays ? s.host->overlayCpuMs / frames : 0.0;
  s.host->views.clear();
  s.frame();
}

void Row(const std::string& comparison, const std::string& input, bool changing) {
  auto pair = korva::bench::compare(
      comparison, input, "map only",
      [changing](benchmark::State& state) { Frames(state, true, changing); },
      [](benchmark::State& state) { Frames(state, false, false); });
  korva::bench::both(pair, [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first GL context: one rasteriser thread unless told otherwise.
  setenv("LP_NUM_THREADS", "1", 0);
  Row("overlay_frame_pan", "30,000-point track and 50 circles, panning, 750 x 1334", false);
  Row("overlay_frame_track_changed", "the same, the track's 30,000 points replaced every frame",
      true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
