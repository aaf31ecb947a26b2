/*
 * Asks the main run loop whether the caller is on its thread; callers return early on false.
 */
#include "platform/ui/main_thread.h"

#include <string>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace korva::ui {

bool requireMainThread(std::string_view what) {
  if (RunLoop::main()->isCurrent()) return true;
  log::error("ui", std::string(what) + " called off the main thread");
  return false;
}

}  // namespace korva::ui
