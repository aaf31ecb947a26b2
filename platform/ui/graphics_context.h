// The drawing context handed to views' draw hooks and used by the compositor:
// the platform's Cairo bitmap context over an RgbaImage (premultiplied RGBA,
// top row first), in points, scaled to the image's pixels.
//
// A context belongs to the thread that made it; the image must outlive it,
// and its pixels are final once the context is destroyed.
#pragma once

#include <memory>

#include "platform/graphics/image_codec.h"
#include "platform/graphics/text_drawing.h"
#include "platform/ui/geometry.h"

namespace korva::ui {

class GraphicsContext {
 public:
  // Draws into `image` at `scale` pixels a point. Null for an empty image.
  static std::unique_ptr<GraphicsContext> create(RgbaImage& image, double scale);

  double scale() const { return scale_; }
  // The image's size in points.
  Size size() const { return size_; }

  void saveGState() { bitmap_->Save(); }
  void restoreGState() { bitmap_->Restore(); }
  void translate(double x, double y) { concat(AffineTransform::translation(x, y)); }
  void scaleBy(double sx, double sy) { concat(AffineTransform::scale(sx, sy)); }
  // Applies `t` to what is drawn after, before the transform in force.
  void concat(const AffineTransform& t) { bitmap_->ConcatTransform(t.a, t.b, t.c, t.d, t.tx, t.ty); }
  void clipToRect(const Rect& r) { bitmap_->ClipRect(r.origin.x, r.origin.y, r.size.width, r.size.height); }
  void fillRect(const Rect& r, const Colour& colour) {
    bitmap_->FillRect(r.origin.x, r.origin.y, r.size.width, r.size.height, colour);
  }
  void drawImage(const RgbaImage& image, const Rect& r) {
    bitmap_->DrawImage(image, r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  void beginTransparencyLayer() { bitmap_->BeginTransparencyLayer(); }
  void endTransparencyLayer(double alpha) { bitmap_->EndTransparencyLayer(alpha); }

  // The Cairo bitmap context underneath, for text and what else it offers.
  BitmapContext& bitmap() { return *bitmap_; }

 private:
  GraphicsContext(std::unique_ptr<BitmapContext> bitmap, double scale, Size size)
      : bitmap_(std::move(bitmap)), scale_(scale), size_(size) {}
  std::unique_ptr<BitmapContext> bitmap_;
  double scale_;
  Size size_;
};

}  // namespace korva::ui
