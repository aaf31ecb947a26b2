// Sample screens of the view layer, for tests of the driver, the script
// runner and the window: a table with the rows "Controls", "List" and "GL"
// under one navigation controller. Main thread.
#pragma once

#include <memory>

#include "platform/ui/application.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"

namespace korva::ui::sample {

// The GL screen clears its surface to this colour every frame.
inline constexpr Color kGLClearColour{0.2, 0.6, 0.3, 1};
// Height of the GL surface and the top of the GL screen's content.
inline constexpr double kContentTop = 64;
inline constexpr double kGLHeight = 240;

// Launching it builds the window and the screens and asks nothing.
std::shared_ptr<ApplicationDelegate> makeSampleApplication();

}  // namespace korva::ui::sample
