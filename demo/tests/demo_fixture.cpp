/*
 * Brings up a whole demo scenario in one process and takes it down again. The constructor starts
 * the gateway, the query server that reads its store, and the map-data server, then writes their
 * ports and the scenario's credentials into a settings file, loads it and launches the application
 * under the driver. Each setup step that fails records a test failure and returns, so later
 * members stay null and the accessors that dereference them can't be used. Tests then seed points,
 * run script segments and compare recorded requests, map contents and logs with what they expect.
 */
#include "demo/tests/demo_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "demo/app/LUResources.h"
#include "demo/common/LUSettings.h"
#include "mapsdk/view/QRVMapViewLocator.h"
#include "platform/base/paths.h"
#include "platform/device/device.h"
#include "platform/notifications/user_notification_center.h"
#include "tools/datagen/feature_text.h"
#include "tools/datagen/sdk_bundle.h"
#include "tools/datagen/world.h"

namespace demo_test {

namespace fs = std::filesystem;
namespace ts = korva::trace_service;
namespace ui = korva::ui;

namespace {

// Joins two 64-bit draws without zero padding, so the result has at most 32 digits but no fixed
// length: draws 0x1f and 0xa give "1fa".
std::string randomHex(std::mt19937_64& random) {
  std::ostringstream text;
  text << std::hex << random() << random();
  return text.str();
}

}  // namespace

// Needs a launched application whose root is a navigation controller; the cast's result is
// dereferenced unchecked.
ui::NavigationController& DemoFixture::navigation() {
  return *dynamic_cast<ui::NavigationController*>(app_->window()->rootViewController().get());
}

// Compares the whole path, so a mere prefix selects nothing.
std::vector<ts::QueryRequest> DemoFixture::queriesTo(const std::string& path) const {
  std::vector<ts::QueryRequest> out;
  for (auto& r : queries_->requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

// Stores the point under serviceID_, the same id the gateway account holds, so a query for that
// service can find it.
void DemoFixture::seedPoint(const std::string& entity, double latitude, double longitude,
                            std::uint64_t locTime) {
  ts::QueryServer::CustomPoint point;
  point.entity_name = entity;
  point.latitude = latitude;
  point.longitude = longitude;
  point.loc_time = locTime;
  queries_->seed_point(static_cast<std::int64_t>(serviceID_), point);
}

// A failed ASSERT leaves only this helper, not the calling test. The size checks come before the
// indexing, so an empty map fails cleanly instead of reading past the end.
void expectLatestPointShown(LULatestPointMapScreen& screen, korva::Coordinate point, double radius,
                            const std::optional<std::string>& title) {
  const auto& map = screen.mapView();
  ASSERT_TRUE(map);
  const auto annotations = map->annotations();
  ASSERT_EQ(annotations.size(), 1u);
  // Compares identity, not content: the marker on the map must be the very object the screen
  // holds. The cast to the base type gives both sides the same pointer type.
  EXPECT_EQ(annotations[0].get(),
            static_cast<QRVAnnotation*>(screen.locationPointAnnotation().get()));
  EXPECT_EQ(screen.locationPointAnnotation()->coordinate(), point);
  EXPECT_EQ(screen.locationPointAnnotation()->title(), title);
  const auto overlays = map->overlays();
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_EQ(overlays[0].get(), static_cast<QRVOverlay*>(screen.locationAccuracyCircle().get()));
  EXPECT_EQ(screen.locationAccuracyCircle()->coordinate(), point);
  EXPECT_EQ(screen.locationAccuracyCircle()->radius(), radius);
  // The centre gets a tolerance of 1e-5 degrees, about 1.1 metres of latitude, while the marker
  // and circle must match the point exactly.
  EXPECT_NEAR(map->centerCoordinate().latitude, point.latitude, 1e-5);
  EXPECT_NEAR(map->centerCoordinate().longitude, point.longitude, 1e-5);
}

fs::path writeSettingsFile(const fs::path& file, const std::vector<std::string>& lines, int mode) {
  fs::create_directories(file.parent_path());
  // Starting from a new file means that a read-only one left by an earlier call can't block the
  // write.
  fs::remove(file);
  {
    // The inner scope closes the stream, so the lines are flushed before the mode changes and
    // before a caller loads the file.
    std::ofstream out(file);
    for (const auto& line : lines) out << line << "\n";
  }
  ::chmod(file.c_str(), static_cast<mode_t>(mode));
  return file;
}

// The order of steps matters: settings need the servers' ports, and the launch needs the settings
// and bundles in place.
DemoFixture::DemoFixture(const std::string& scenario, ScenarioOptions options) {
  const char* base = std::getenv("KORVA_HOME");
  // KORVA_HOME is read here and then replaced by this folder, so a second fixture in the same
  // process nests inside the first: "a" then "b" gives scenarios/a/scenarios/b.
  home_ = fs::path(base ? base : fs::temp_directory_path().string()) / "scenarios" / scenario;
  fs::remove_all(home_);
  fs::create_directories(home_);
  ::setenv("KORVA_HOME", home_.c_str(), 1);

  std::mt19937_64 random(std::random_device{}());
  ak_ = "ak" + randomHex(random);
  mcode_ = "mc" + randomHex(random);
  // Yields 100000 to 999999, so the id is never 0, the value written when credentials are left
  // out, and fits the signed type the servers take.
  serviceID_ = 100000 + random() % 900000;

  std::string error;
  ts::GatewayConfig gateway;
  gateway.db_path = (home_ / "gateway.sqlite").string();
  gateway.accounts.push_back({ak_, static_cast<std::int64_t>(serviceID_), mcode_});
  gateway_ = ts::Gateway::start(gateway, error);
  if (!gateway_) {
    ADD_FAILURE() << "the gateway did not start: " << error;
    return;
  }
  requests_ = home_ / "requests.jsonl";
  ts::QueryServerConfig query;
  // The query server gets raw pointers to the gateway and its store, so the gateway must start
  // first and outlive it.
  query.store = &gateway_->store();
  query.gateway = gateway_.get();
  query.tls_dir = (home_ / "trace-tls").string();
  query.record_file = requests_.string();
  queries_ = ts::QueryServer::start(query, error);
  if (!queries_) {
    ADD_FAILURE() << "the query side did not start: " << error;
    return;
  }
  // The tour's town around the demo world, as `./korva demo` serves it.
  korva::datagen::WorldSpec town = korva::datagen::demo_world();
  {
    std::ifstream in(KORVA_TOUR_FEATURES, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto features = korva::datagen::parse_features(text, &error);
    if (!features) {
      ADD_FAILURE() << "the tour's town: " << error;
      return;
    }
    korva::datagen::add_features(town.features, *features);
  }
  const fs::path world = home_ / "world";
  if (!korva::datagen::write_world(world.string(), town, &error)) {
    ADD_FAILURE() << "the map world was not written: " << error;
    return;
  }
  korva::map_data_server::ServerConfig maps;
  maps.dataset = world.string();
  maps.tls_port = 0;
  maps.tls_dir = (home_ / "map-tls").string();
  maps_ = korva::map_data_server::MapDataServer::start(maps, error);
  if (!maps_) {
    ADD_FAILURE() << "the map-data server did not start: " << error;
    return;
  }

  // Built only now because the ports, base URL and certificate paths come from the running
  // servers.
  std::vector<std::string> lines{
      "gateway=127.0.0.1:" + std::to_string(gateway_->port()),
      "query_base=" + queries_->base_url(),
      "ca_file=" + queries_->ca_file(),
      "map_http_origin=http://127.0.0.1:" + std::to_string(maps_->port()),
      "map_https_origin=https://127.0.0.1:" + std::to_string(maps_->tls_port()),
      "map_ca_file=" + maps_->ca_file(),
      "location_authorization=always"};
  // Without credentials the keys are still written, but empty or 0. The gateway keeps the
  // generated account either way.
  if (options.credentials) {
    lines.push_back("ak=" + ak_);
    lines.push_back("mcode=" + mcode_);
    lines.push_back("service_id=" + std::to_string(serviceID_));
  } else {
    lines.push_back("ak=");
    lines.push_back("mcode=");
    lines.push_back("service_id=0");
  }
  const fs::path file = writeSettingsFile(home_ / "settings.conf", lines);
  auto settings = lu::loadSettings({file});
  if (!settings) {
    ADD_FAILURE() << settings.error();
    return;
  }
  if (auto applied = lu::applySettings(*settings); !applied) {
    ADD_FAILURE() << applied.error();
    return;
  }
  if (!korva::datagen::write_sdk_bundle(korva::paths::bundle("mapapi.bundle").string(), &error)) {
    ADD_FAILURE() << "the map SDK's bundle: " << error;
    return;
  }
  if (auto installed = lu::installResources(KORVA_DEMO_BUNDLE_DIR); !installed) {
    ADD_FAILURE() << installed.error();
    return;
  }

  // The device and the notification center are shared by the process, so both are set afresh here
  // rather than inherited from an earlier fixture.
  korva::Device::current().setSystemVersion(options.systemVersion);
  auto& center = korva::UserNotificationCenter::current();
  center.reset();
  center.setPermissionGranted(options.notificationsGranted);
  // Runs after the bundles, device and permission are set, so the hook can override any of them
  // before the application sees them.
  if (options.beforeLaunch) options.beforeLaunch();

  driver_ = std::make_unique<korva::ui::driver::Driver>();
  korva::ui::driver::registerMapViewLocator(*driver_);
  app_ = std::make_shared<AppDelegate>();
  if (auto launched = driver_->launch(app_); !launched)
    ADD_FAILURE() << "the demo did not launch: " << launched.error();
}

// The driver goes before the application it launched, and the query server stops before the
// gateway whose store it uses. The null checks cover a constructor that returned early.
DemoFixture::~DemoFixture() {
  driver_.reset();
  if (app_) app_->dropWindow();
  app_.reset();
  if (queries_) queries_->stop();
  if (gateway_) gateway_->stop();
  if (maps_) maps_->stop();
}

korva::Result<void> DemoFixture::run(const std::string& steps) {
  // The number goes up before parsing, so a segment that fails to parse still uses up its name.
  const std::string name = "segment-" + std::to_string(++segment_);
  auto script = korva::ui::driver::parseScript(name, steps);
  if (!script) return korva::Error{script.error()};
  korva::ui::driver::ScriptOptions options;
  options.screenshots = (home_ / "shots").string();
  options.requests = {requests_.string()};
  std::ostringstream report;
  if (korva::ui::driver::runScript(*driver_, *script, options, report) != 0)
    return korva::Error{report.str()};
  return {};
}

// Needs a live driver. Both secrets are non-empty from their "ak" and "mc" prefixes on; an empty
// one would be found in every text and make this return false. The service id is not checked.
bool DemoFixture::secretsKeptOut() const {
  const auto holds = [&](const std::string& text) {
    return text.find(ak_) != std::string::npos || text.find(mcode_) != std::string::npos;
  };
  for (const auto& line : driver_->logLines())
    if (holds(line)) return false;
  for (const auto& text : driver_->visibleTexts())
    if (holds(text)) return false;
  return true;
}

}  // namespace demo_test
