/*
 * Turns a command line into one run of an application under the driver. The arguments and the
 * script file are read first, then the driver is launched and the window opened if asked for; a
 * failure at any of these stages goes to `report` and ends the run with 1 or 2. With a script,
 * runScript takes over and is handed an observer that ties it to the window. Without one, the main
 * run loop turns until the window is closed.
 */
#include "platform/ui/window/script_program.h"

#include <ostream>

#include "platform/base/run_loop.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/window/desktop_window.h"

namespace korva::ui::window {
namespace {

// Keeps the window up to date after each step, and holds it to showing a
// screenshot's exact pixels.
class WindowObserver : public driver::ScriptObserver {
 public:
  explicit WindowObserver(DesktopWindow& window) : window_(window) {}
  void stepDone(driver::Driver&) override { window_.tick(); }
  Result<void> screenshotTaken(driver::Driver&, const RgbaImage& image) override {
    auto shown = window_.presentAndReadBack();
    if (!shown) return Error{shown.error()};
    // A shrunk window cannot show every pixel; only a full-size one is held
    // to them.
    if (shown->width != image.width || shown->height != image.height) return {};
    // Counts pixels, not channels: the break leaves a pixel at its first difference, so one that
    // differs in red and blue adds 1. The fourth byte, alpha, is not compared.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
      for (std::size_t c = 0; c < 3; ++c)
        if (image.pixels[i + c] != shown->pixels[i + c]) {
          ++differ;
          break;
        }
    if (differ > 0)
      return Error{"the window shows other pixels than the screenshot (" + std::to_string(differ) +
                   " differ)"};
    return {};
  }

 private:
  DesktopWindow& window_;
};

}  // namespace

int runScriptProgram(const std::vector<std::string>& arguments,
                     const std::function<std::shared_ptr<ApplicationDelegate>()>& makeApplication,
                     std::ostream& report,
                     const std::function<void(driver::Driver&)>& prepareDriver) {
  auto options = driver::parseScriptArguments(arguments);
  if (!options) {
    report << options.error() << "\n";
    return 2;
  }
  std::optional<driver::Script> script;
  if (!options->script.empty()) {
    // Loaded before the driver exists, so an unreadable script is reported without launching the
    // application.
    auto loaded = driver::loadScript(options->script);
    if (!loaded) {
      report << loaded.error() << "\n";
      return 1;
    }
    script = std::move(*loaded);
  }
  driver::DriverOptions driverOptions;
  // A person at the window without a script needs time to pass by itself.
  driverOptions.realTime = options->realTime || !script;
  driver::Driver driver(driverOptions);
  if (prepareDriver) prepareDriver(driver);
  if (auto launched = driver.launch(makeApplication()); !launched) {
    report << launched.error() << "\n";
    return 1;
  }
  // Declared after the driver and before the observer, so destruction runs observer, window,
  // driver and the observer's reference never outlives its window.
  std::unique_ptr<DesktopWindow> window;
  if (options->window) {
    WindowOptions windowOptions;
    windowOptions.windowScale = options->windowScale;
    windowOptions.screenshots = options->screenshots;
    auto opened = DesktopWindow::open(windowOptions);
    if (!opened) {
      report << opened.error() << "\n";
      return 2;
    }
    window = std::move(*opened);
    window->start();
    // The observer ticks only once a step is done, so this tick comes ahead of the first one.
    window->tick();
  }
  if (!script) {
    RunLoop::main()->runUntil([&] { return window->isClosed(); }, std::chrono::hours(24 * 365));
    return 0;
  }
  std::unique_ptr<WindowObserver> observer;
  if (window) observer = std::make_unique<WindowObserver>(*window);
  // Without a window the observer is null, and screenshots are not compared with anything.
  const int status = driver::runScript(driver, *script, *options, report, observer.get());
  if (status == 0) report << options->script << ": " << script->steps.size() << " steps passed\n";
  return status;
}

}  // namespace korva::ui::window
