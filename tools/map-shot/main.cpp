// A headless picture of the public map view: writes the SDK's resource
// bundle into the home, serves the datagen block world on loopback (unless
// --server names a grid service), starts the map manager, opens a full-screen
// map view through the in-process driver on its virtual clock, lets it
// appear, waits (bounded) until the engine reports that drawing came to rest
// and saves the window as a PNG file.
//
//   map-shot --out FILE.png [--center LAT,LNG] [--level L] [--size WxH]
//            [--scale S] [--server HTTPS_ORIGIN [--ca CA_FILE]] [--limit SECONDS]
//
// The home is $KORVA_HOME (see platform/base/paths.h). Exits 0 once the
// picture was written; 1 when it could not be drawn or saved; 2 for bad
// arguments.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/data_url_settings.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/QRVMapView.h"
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

// Defaults for whatever the command line leaves out. An empty `center` means the middle of the
// block world's tile (0, 0), and an empty `server` means the built-in one.
struct Options {
  std::string out;
  std::optional<korva::Coordinate> center;
  double level = 16;
  // In points; the picture has size times scale pixels, so 375 x 667 at scale 2 gives 750 x 1334.
  korva::ui::Size size{375, 667};
  double scale = 2;
  std::string server;
  std::string ca;
  int limitSeconds = 60;
};

void usage() {
  std::fprintf(stderr,
               "usage: map-shot --out FILE.png [--center LAT,LNG] [--level L] [--size WxH]\n"
               "                [--scale S] [--server HTTPS_ORIGIN [--ca CA_FILE]] "
               "[--limit SECONDS]\n");
}

// The whole text must be one finite number: "12x" stops at the x, "" converts nothing, and "inf"
// and "nan" fail the last test. `*value` is written even when the result is false.
bool parseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(*value);
}

// Splits at the first separator: "320x480" gives 320 and 480, while "1x2x3" fails because "2x3" is
// not a number. `a` may already be written when `b` fails.
bool parsePair(const std::string& text, char separator, double* a, double* b) {
  const auto at = text.find(separator);
  return at != std::string::npos && parseNumber(text.substr(0, at), a) &&
         parseNumber(text.substr(at + 1), b);
}

// Arguments are read as flag and value pairs. Each branch tests the flag together with its range,
// so a known flag with a bad value, such as "--level 30", matches no branch and ends in the same
// refusal as an unknown flag. A repeated flag keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // A last flag with no value after it is refused before argv is read past its end.
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    double a = 0, b = 0;
    if (flag == "--out") {
      options.out = value;
    } else if (flag == "--center" && parsePair(value, ',', &a, &b) && a >= -90 && a <= 90 &&
               b >= -180 && b <= 180) {
      options.center = korva::Coordinate{a, b};
    } else if (flag == "--level" && parseNumber(value, &a) && a >= 3 && a <= 22) {
      options.level = a;
    } else if (flag == "--size" && parsePair(value, 'x', &a, &b) && a >= 16 && b >= 16 &&
               a <= 4096 && b <= 4096) {
      options.size = {a, b};
    } else if (flag == "--scale" && parseNumber(value, &a) && a >= 1 && a <= 4) {
      options.scale = a;
    } else if (flag == "--server") {
      options.server = value;
    } else if (flag == "--ca") {
      options.ca = value;
    } else if (flag == "--limit" && parseNumber(value, &a) && a >= 1 && a <= 3600) {
      // The fraction is cut off, so 1.9 becomes 1; the lower bound of 1 keeps the limit from
      // becoming 0.
      options.limitSeconds = static_cast<int>(a);
    } else {
      return std::nullopt;
    }
  }
  if (options.out.empty()) return std::nullopt;
  return options;
}

// Hears when drawing came to rest.
class RestDelegate final : public QRVMapViewDelegate {
 public:
  bool respondsTo(QRVMapViewDelegateMethod method) const override {
    return method == QRVMapViewDelegateMethod::mapViewDidFinishRendering;
  }
  void mapViewDidFinishRendering(QRVMapView&) override { rested = true; }
  // Once set it stays set, so a rest reported between two checks of the wait is not lost.
  bool rested = false;
};

// The engine's socket thread and resolver, stopped before the process's
// statics go.
void stopEngineNetwork() {
  // The socket manager may not exist, hence the test.
  if (_korva_vi::CVSocketMan* sockets = _korva_vi::vi_map::CVHttpSocket::GetSocketMan())
    sockets->UnInitSocketMan();
  _korva_vi::CVDNSParse::ReleaseInstance();
}

// Sets up in order the screen, the SDK's files, the tile source, the network and the view, then
// takes them down from the view back to the server. Failures before the socket thread starts
// return at once; later ones only leave `status` at 1, so that the teardown at the end still runs.
int run(const Options& options) {
  auto& screen = korva::ui::Screen::main();
  // The screen gets its size and scale before the managers and the view are made, so that none of
  // them sees other values.
  screen.setBounds(options.size);
  screen.setScale(options.scale);
  screen.setNativeScale(options.scale);

  QRVMapManager::sharedInstance();
  std::string error;
  const fs::path bundle = korva::paths::bundle(kQRVMapApiBundleName);
  std::error_code ignored;
  // Clears an earlier run's bundle, so that no old file mixes with the new ones.
  fs::remove_all(bundle, ignored);
  if (!korva::datagen::write_sdk_bundle(bundle.string(), &error)) {
    std::fprintf(stderr, "map-shot: the SDK bundle: %s\n", error.c_str());
    return 1;
  }
  QRMapViewManager::sharedInstance();

  // Declared outside the drawing block so that it outlives the view that loads from it. Stays null
  // when --server names a service.
  std::unique_ptr<korva::map_data_server::MapDataServer> server;
  std::string origin = options.server;
  std::string ca = options.ca;
  if (origin.empty()) {
    const fs::path world = korva::paths::documents() / "map-shot-world";
    fs::remove_all(world, ignored);
    // The style goes under the SDK's data root, not beside the world, since nothing below hands
    // the view a style path. With --server neither is written.
    if (!korva::datagen::write_world(world.string(), bw::World(), &error) ||
        !bw::WriteStyle(CAppMan::DataRoot() + "cfg/a/", &error)) {
      std::fprintf(stderr, "map-shot: the block world: %s\n", error.c_str());
      return 1;
    }
    korva::map_data_server::ServerConfig config;
    config.dataset = world.string();
    config.tls_port = 0;
    server = korva::map_data_server::MapDataServer::start(config, error);
    if (!server) {
      std::fprintf(stderr, "map-shot: the map-data server: %s\n", error.c_str());
      return 1;
    }
    origin = "https://127.0.0.1:" + std::to_string(server->tls_port());
    ca = server->ca_file();
  }
  // With --server a refused origin is the caller's bad argument, hence exit code 2.
  if (!_korva_vi::SetDataUrlOrigin(_korva_vi::EDataUrlBase::kGrid, origin)) {
    std::fprintf(stderr, "map-shot: not an origin: %s\n", origin.c_str());
    return 2;
  }
  // Set before the socket thread starts, so that its first connection already knows the authority.
  // Without --ca the engine's own setting stays.
  if (!ca.empty()) _korva_vi::CVSocketMan::SetCAFile(ca);
  _korva_vi::vi_map::CVHttpClient::StartSocketProc();

  // Stays 1 unless the last branch below has saved the picture.
  int status = 1;
  {
    korva::ui::driver::DriverOptions driverOptions;
    driverOptions.screen = options.size;
    driverOptions.scale = options.scale;
    driverOptions.nativeScale = options.scale;
    auto driver = std::make_unique<korva::ui::driver::Driver>(driverOptions);
    auto root = std::make_shared<korva::ui::ViewController>();
    std::shared_ptr<QRVMapView> view;
    if (auto shown = driver->showRoot(root); !shown) {
      std::fprintf(stderr, "map-shot: no window: %s\n", shown.error().c_str());
    } else if (view = QRVMapView::create({{0, 0}, options.size}); !view) {
      std::fprintf(stderr, "map-shot: the map view was refused\n");
    } else {
      root->view()->addSubview(view);
      auto delegate = std::make_shared<RestDelegate>();
      // The delegate is in place before the status is set and the view appears, so the first
      // report of rest cannot be missed.
      view->setDelegate(delegate);
      auto place = std::make_shared<QRVMapStatus>();
      place->fLevel = static_cast<float>(options.level);
      if (options.center) {
        place->targetGeoPt = *options.center;
      } else {
        // Adding half a side to the tile's corner gives its middle in map units, which the status
        // needs as latitude and longitude.
        const auto corner = bw::TileCorner(0, 0);
        place->targetGeoPt =
            QRTransMCToCoordinate({corner.x + bw::kSide / 2.0, corner.y + bw::kSide / 2.0});
      }
      view->setMapStatus(place);
      view->viewWillAppear();
      if (!driver->waitUntil([&] { return delegate->rested; },
                             std::chrono::seconds(options.limitSeconds))) {
        std::fprintf(stderr, "map-shot: drawing did not come to rest within %d s\n",
                     options.limitSeconds);
      } else if (auto saved = driver->saveScreenshot(options.out); !saved) {
        std::fprintf(stderr, "map-shot: %s\n", saved.error().c_str());
      } else {
        std::printf("map picture: %s\n", fs::absolute(options.out).c_str());
        status = 0;
      }
      // Reached whether or not a picture was saved, to pair with viewWillAppear above.
      view->viewWillDisappear();
      view->removeFromSuperview();
    }
    // Lets work queued by the removal finish while the driver still exists.
    driver->runUntilIdle();
    // The clock goes before the last map control: its release joins the
    // engine's data thread, which sleeps on the clock in force.
    driver.reset();
    view.reset();
    root.reset();
  }
  // The client side stops before the server it talks to.
  stopEngineNetwork();
  if (server) {
    server->release();
    server->stop();
  }
  _korva_vi::CVSocketMan::SetCAFile("");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  // Bad arguments end here, before any file is written or any service started.
  if (!options) {
    usage();
    return 2;
  }
  return run(*options);
}
