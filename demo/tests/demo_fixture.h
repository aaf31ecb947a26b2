// One scenario of the demo in this process: a home folder of its own, the
// trace gateway, its query side and the map-data server in-process on
// loopback, owner-only settings with credentials made for the scenario, and
// the application launched under the in-process driver on its test clock.
// Script segments run one after another; a test changes the world between
// them (faults, seeds, notifications) and reads what came out: recorded
// requests, log lines, screenshots.
//
// The SDKs keep process-wide state, so each scenario program runs one
// fixture's worth of launches. Main thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/app/AppDelegate.h"
#include "demo/common/LULatestPointMapScreen.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/driver/script.h"
#include "platform/ui/navigation_controller.h"
#include "tools/map-data-server/map_data_server.h"
#include "tools/trace-service/gateway.h"
#include "tools/trace-service/query_server.h"

namespace demo_test {

struct ScenarioOptions {
  std::string systemVersion = "10.0";
  bool credentials = true;  // false: the settings hold no ak, mcode or service id
  bool notificationsGranted = true;
  // Runs before the application launches (to change the bundle, say).
  std::function<void()> beforeLaunch;
};

class DemoFixture {
 public:
  explicit DemoFixture(const std::string& scenario, ScenarioOptions options = {});
  ~DemoFixture();

  korva::ui::driver::Driver& driver() { return *driver_; }
  const std::shared_ptr<AppDelegate>& app() const { return app_; }
  korva::trace_service::Gateway& gateway() { return *gateway_; }
  korva::trace_service::QueryServer& queries() { return *queries_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& requestsFile() const { return requests_; }
  const std::string& ak() const { return ak_; }
  const std::string& mcode() const { return mcode_; }
  std::uint64_t serviceID() const { return serviceID_; }

  // The application's navigation stack, and its top screen as a `Screen`
  // (null when the top is another kind).
  korva::ui::NavigationController& navigation();
  template <class Screen>
  std::shared_ptr<Screen> topScreen() {
    return std::dynamic_pointer_cast<Screen>(navigation().topViewController());
  }
  // The query side's recorded requests to `path` ("/track/getlatestpoint"),
  // in the order they were recorded.
  std::vector<korva::trace_service::QueryRequest> queriesTo(const std::string& path) const;
  // An entity of the scenario's service with one point.
  void seedPoint(const std::string& entity, double latitude, double longitude,
                 std::uint64_t locTime);

  // Runs script steps; the error holds the runner's report.
  korva::Result<void> run(const std::string& steps);
  std::vector<std::string> logLines() const { return driver_->logLines(); }
  // True when no log line, and no text on screen now, holds the key or code.
  bool secretsKeptOut() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path requests_;
  std::string ak_, mcode_;
  std::uint64_t serviceID_ = 0;
  std::unique_ptr<korva::trace_service::Gateway> gateway_;
  std::unique_ptr<korva::trace_service::QueryServer> queries_;
  std::unique_ptr<korva::map_data_server::MapDataServer> maps_;
  std::unique_ptr<korva::ui::driver::Driver> driver_;
  std::shared_ptr<AppDelegate> app_;
  int segment_ = 0;
};

// A private settings file with these lines.
std::filesystem::path writeSettingsFile(const std::filesystem::path& file,
                                        const std::vector<std::string>& lines, int mode = 0600);

// The screen's map shows its one marker, titled `title`, and its one
// accuracy circle of `radius` metres at `point`, and is centred there.
void expectLatestPointShown(LULatestPointMapScreen& screen, korva::Coordinate point, double radius,
                            const std::optional<std::string>& title);

}  // namespace demo_test
