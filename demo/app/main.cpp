// LUObjCDemo: reads its settings (environment, or --settings FILE), installs
// its resources, and runs the application: on the main loop as it is, or
// under the script runner and the desktop window when their flags are given
// (--script FILE, --screenshots DIR, --window, --real-time, --window-scale S,
// --requests FILE, --skip-request-checks); scripts find map points with
// "map at LAT,LNG".
#include <iostream>
#include <string>
#include <vector>

#include "demo/app/AppDelegate.h"
#include "demo/app/LUResources.h"
#include "demo/common/LUSettings.h"
#include "mapsdk/view/QRVMapViewLocator.h"
#include "platform/ui/application.h"
#include "platform/ui/window/script_program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> settingsFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--settings") {
      if (i + 1 >= argc) {
        std::cerr << "LUObjCDemo: --settings needs a file\n";
        return 2;
      }
      settingsFile = argv[++i];
    } else {
      arguments.push_back(a);
    }
  }
  auto settings = lu::loadSettings(settingsFile);
  if (!settings) {
    std::cerr << "LUObjCDemo: " << settings.error() << "\n";
    return 2;
  }
  if (auto applied = lu::applySettings(*settings); !applied) {
    std::cerr << "LUObjCDemo: " << applied.error() << "\n";
    return 2;
  }
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (auto installed = lu::installResources(lu::shippedResources(ec ? argv[0] : program));
      !installed) {
    std::cerr << "LUObjCDemo: " << installed.error() << "\n";
    return 1;
  }
  if (arguments.empty())
    return korva::ui::Application::shared().run(std::make_shared<AppDelegate>());
  std::shared_ptr<AppDelegate> app;
  const int status = korva::ui::window::runScriptProgram(
      arguments,
      [&app] {
        app = std::make_shared<AppDelegate>();
        return app;
      },
      std::cerr,
      [](korva::ui::driver::Driver& driver) {
        korva::ui::driver::registerMapViewLocator(driver);
        korva::ui::driver::registerMapViewScreenshotWait(driver);
      });
  if (app) app->dropWindow();
  return status;
}
