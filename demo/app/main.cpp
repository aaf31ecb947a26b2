// LUObjCDemo: reads its settings (environment, or --settings FILE), installs
// its resources, and runs the application: on the main loop as it is, or
// under the script runner and the desktop window when their flags are given
// (--script FILE, --screenshots DIR, --window, --real-time, --window-scale S,
// --requests FILE, --skip-request-checks); scripts find map points with
// "map at LAT,LNG". --help prints the usage and starts nothing.
#include <iostream>
#include <string>
#include <vector>

#include "demo/app/AppDelegate.h"
#include "demo/app/LUResources.h"
#include "demo/common/LUSettings.h"
#include "mapsdk/view/QRVMapViewLocator.h"
#include "platform/ui/application.h"
#include "platform/ui/window/script_program.h"

namespace {

// The settings list comes from lu::settingsUsage(), so that part of the help follows the settings
// code; the options are written out here and need an edit by hand when one changes.
void printUsage(std::ostream& out) {
  out << "usage: LUObjCDemo [--settings FILE]... [options]\n"
         "\n"
         "Without options the program runs on its main loop (on a phone, the app).\n"
         "With --script it plays a script headless on a virtual clock; with --window\n"
         "it shows in a desktop window (a person uses it, or it plays --script).\n"
         "\n"
         "options:\n"
         "  --settings FILE        key=value lines (# comments); given twice, the later\n"
         "                         file wins. It must be yours and readable by you alone\n"
         "                         (chmod 600): the program refuses a file others can read.\n"
         "  --script FILE          the script to play\n"
         "  --screenshots DIR      where the script's screenshots go\n"
         "  --window               a desktop window (needs a display)\n"
         "  --real-time            the process clock instead of the virtual one\n"
         "  --window-scale S       the window's scale, 1 to 8\n"
         "  --requests FILE        the gateway simulator's request record to check\n"
         "  --skip-request-checks  request checks pass without looking\n"
         "  --help                 this text\n"
         "\n"
         "settings (key in a settings file, then its environment variable; a file wins):\n"
      << lu::settingsUsage()
      << "\n"
         "environment: the variables above, and KORVA_HOME, the folder the program keeps\n"
         "its data in (default ${XDG_DATA_HOME:-$HOME/.local/share}/korva).\n"
         "\n"
         "No key, code or IV is ever printed; errors name the setting only.\n"
         "Exit status: 0 done, 1 a step failed or the resources could not be\n"
         "installed, 2 refused arguments or settings.\n"
         "\n"
         "example:\n"
         "  chmod 600 my.conf\n"
         "  LUObjCDemo --settings my.conf --script demo/tour/tour.script --screenshots shots\n";
}

}  // namespace

// Settings are loaded and applied, then resources installed, before a delegate exists; a failure
// in any of these ends the program with a message on stderr and no launch. Arguments and settings
// give status 2, resources 1.
int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  std::vector<std::filesystem::path> settingsFiles;
  // A pass of its own for --help, so it wins wherever it stands, even after an argument that would
  // be refused.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      printUsage(std::cout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--settings") {
      // Checked before the next argument is read: argv[argc] is a null pointer and cannot become a
      // path.
      if (i + 1 >= argc) {
        std::cerr << "LUObjCDemo: --settings needs a file\n";
        return 2;
      }
      settingsFiles.emplace_back(argv[++i]);
    } else {
      // Passed on unjudged; runScriptProgram gets them in their original order.
      arguments.push_back(a);
    }
  }
  auto settings = lu::loadSettings(settingsFiles);
  if (!settings) {
    std::cerr << "LUObjCDemo: " << settings.error() << "\n";
    return 2;
  }
  if (auto applied = lu::applySettings(*settings); !applied) {
    std::cerr << "LUObjCDemo: " << applied.error() << "\n";
    return 2;
  }
  std::error_code ec;
  // The link gives the running program's real path whatever the working directory or PATH; argv[0]
  // stands in if the link cannot be read.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (auto installed = lu::installResources(lu::shippedResources(ec ? argv[0] : program));
      !installed) {
    std::cerr << "LUObjCDemo: " << installed.error() << "\n";
    return 1;
  }
  // Settings files were taken out above, so a run with only --settings still goes to the plain
  // main loop.
  if (arguments.empty())
    return korva::ui::Application::shared().run(std::make_shared<AppDelegate>());
  // Held here as well, so the delegate can be reached after the run; it stays null if the factory
  // below is not called.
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
  // Done after the run and before the return, since returning from main starts the destruction of
  // statics.
  if (app) app->dropWindow();
  return status;
}
