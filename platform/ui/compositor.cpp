/*
 * Paints a view tree into pixels, back to front, by recursion from a root view. renderWindow lays
 * the window out, fills a black image, walks the tree and then runs the overlay painters on top;
 * screenshot and saveScreenshot go through it, while renderInContext walks one view into a context
 * the caller already has. The painters sit in one function-local list shared by the add, remove
 * and render functions. Graphics state is saved and restored around each view and each painter, so
 * transforms and clips do not leak into the next.
 */
#include "platform/ui/compositor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/base/pixel_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/gl_view.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace korva::ui {
namespace {

struct Painter {
  int id;
  OverlayPainter paint;
};

std::vector<Painter>& painters() {
  static std::vector<Painter> list;
  return list;
}

void paintView(GraphicsContext& context, View& view, double scale, bool isRoot) {
  const Layer& layer = view.layer();
  if (layer.isHidden()) return;
  const LayerValues v = layer.presentation();
  if (v.opacity <= 0) return;
  context.saveGState();
  if (!isRoot) {
    // Moves the bounds' centre to the origin, applies the transform, then moves to the position,
    // so rotation and scale act about the centre. Without a transform, bounds 100 × 40 at the
    // origin and position (200, 100) put the point (0, 0) at (150, 80). The root skips this and is
    // painted in its own coordinates.
    context.concat(concat(concat(AffineTransform::translation(-v.bounds.midX(), -v.bounds.midY()),
                                 v.transform.affine()),
                          AffineTransform::translation(v.position.x, v.position.y)));
  }
  const bool group = v.opacity < 1;
  // The view and its subviews are faded once as a group; fading them one by one would let
  // overlapping pieces show through each other.
  if (group) context.beginTransparencyLayer();
  const Rect b = v.bounds;
  if (layer.backgroundColor()) context.fillRect(b, *layer.backgroundColor());
  if (const auto& image = layer.contents()) {
    const double s = layer.contentsScale() > 0 ? layer.contentsScale() : 1;
    context.saveGState();
    context.clipToRect(b);
    context.drawImage(
        *image, placeContents({image->width / s, image->height / s}, b, layer.contentsGravity()));
    context.restoreGState();
  }
  if (auto* gl = dynamic_cast<const GLLayer*>(&layer))
    if (auto frame = gl->presentedFrame()) context.drawImage(*frame, b);
  if (const View::Backing* backing = view.backingForDisplay(scale))
    context.drawImage(*backing->image, b);
  // Set only after the view's own content is painted, so it cuts just the subviews; the final
  // restore lifts it.
  if (layer.masksToBounds()) context.clipToRect(b);
  const auto subviews = view.subviews();
  for (const auto& sub : subviews) paintView(context, *sub, scale, false);
  if (group) context.endTransparencyLayer(v.opacity);
  context.restoreGState();
}

// Every screenshot starts here.
KORVA_PIXEL_LOOP void fillOpaqueBlack(RgbaImage& image) {
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
  std::uint8_t* p = image.pixels.data();
  for (std::uint8_t *a = p + 3, *end = p + image.pixels.size(); a < end; a += 4) *a = 255;
}

}  // namespace

RgbaImage renderWindow(Window& window, double scale) {
  RgbaImage image;
  if (!requireMainThread("renderWindow")) return image;
  window.layoutIfNeeded();
  const Rect b = window.bounds();
  image.width = static_cast<int>(std::floor(b.width() * scale));
  image.height = static_cast<int>(std::floor(b.height() * scale));
  if (image.width <= 0 || image.height <= 0) return {};
  fillOpaqueBlack(image);  // black behind everything
  auto context = GraphicsContext::create(image, scale);
  if (!context) return {};
  context->translate(-b.origin.x, -b.origin.y);
  paintView(*context, window, scale, true);
  context->translate(b.origin.x, b.origin.y);
  // A copy, so a painter that adds or removes painters does not disturb this loop; the change
  // shows in the next rendering.
  const auto list = painters();
  for (const auto& p : list) {
    context->saveGState();
    p.paint(*context, window);
    context->restoreGState();
  }
  // The context was made over the image, so it is released before the image is handed out.
  context.reset();
  return image;
}

void renderInContext(GraphicsContext& context, View& view, double scale) {
  if (!requireMainThread("renderInContext")) return;
  const Rect b = view.layer().presentation().bounds;
  context.saveGState();
  context.translate(-b.origin.x, -b.origin.y);
  paintView(context, view, scale, true);
  context.restoreGState();
}

std::optional<RgbaImage> screenshot() {
  auto window = Application::shared().keyWindow();
  if (!window) return std::nullopt;
  return renderWindow(*window, Screen::main().scale());
}

bool saveScreenshot(const std::string& path, std::string* error) {
  auto image = screenshot();
  if (!image || image->width == 0) {
    if (error) *error = "no key window to take a screenshot of";
    return false;
  }
  return WritePngFile(path, image->pixels.data(), image->width, image->height, error);
}

int addOverlayPainter(OverlayPainter painter) {
  static int next = 0;
  // Ids count up from 1 and are not reused, so removing an old id twice cannot hit a newer
  // painter.
  painters().push_back({++next, std::move(painter)});
  return next;
}

void removeOverlayPainter(int id) {
  auto& list = painters();
  list.erase(
      std::remove_if(list.begin(), list.end(), [id](const Painter& p) { return p.id == id; }),
      list.end());
}

}  // namespace korva::ui
