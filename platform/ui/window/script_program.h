// The script mode of a program: `--script FILE [--screenshots DIR] [--window]
// [--real-time] [--window-scale S]`. Launches the application the program
// hands over under the driver, optionally in a desktop window, and runs the
// script; with --window and no script, a person uses the window until it is
// closed (on the process clock). Main thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/driver/script.h"

namespace korva::ui::window {

// Returns the program's exit status: 0 when the script passed (or the window
// was closed), 1 when a step failed, 2 for bad arguments or a window that
// could not open. Reports go to `report`, also the count of steps of a
// script that passed. `prepareDriver`, when given, runs on the driver
// before the application launches (to register locators).
int runScriptProgram(const std::vector<std::string>& arguments,
                     const std::function<std::shared_ptr<ApplicationDelegate>()>& makeApplication,
                     std::ostream& report,
                     const std::function<void(driver::Driver&)>& prepareDriver = nullptr);

}  // namespace korva::ui::window
