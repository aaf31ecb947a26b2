// The compositor: paints a window as the screen would show it. One compositor
// serves screenshots in tests, scripts and the desktop window alike.
//
// Layers are painted back to front with their presentation values at the
// clock's current time: background, contents image, drawn backing, the last
// frame of GL layers, then the sublayers; opacity, clipping and transforms
// apply (3-D transforms are projected flat). Then the overlay painters run
// (modals, banners and bars). Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/graphics/image_codec.h"
#include "platform/ui/graphics_context.h"

namespace korva::ui {

class View;
class Window;

// The window at bounds × scale pixels, premultiplied RGBA, top row first.
RgbaImage renderWindow(Window& window, double scale);

// A view and its subviews as they show now, painted into `context` in the
// view's own coordinates (a layer rendered into a context), backings made at
// `scale`.
void renderInContext(GraphicsContext& context, View& view, double scale);

// The key window at the screen's scale; nothing without a key window.
std::optional<RgbaImage> screenshot();
// screenshot(), written as a PNG file. False with a message on failure.
bool saveScreenshot(const std::string& path, std::string* error = nullptr);

// Something drawn over the window's views, in window points (context scaled).
using OverlayPainter = std::function<void(GraphicsContext& context, Window& window)>;
// Painters run in the order added; the returned id removes one again.
int addOverlayPainter(OverlayPainter painter);
void removeOverlayPainter(int id);

}  // namespace korva::ui
