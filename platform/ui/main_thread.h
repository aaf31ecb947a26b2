// The view layer lives on the main run loop's thread. Calls that arrive from
// another thread are refused: they log one error line naming the call and do
// nothing, so tests that watch the log catch them.
#pragma once

#include <string_view>

namespace korva::ui {

// True on the main thread. Elsewhere logs "<what> called off the main thread"
// (tag "ui") and returns false.
bool requireMainThread(std::string_view what);

}  // namespace korva::ui
