// The drawing context handed to views' draw hooks and used by the compositor:
// the platform's Cairo bitmap context over an RgbaImage (premultiplied RGBA,
// top row first), in points, scaled to the image's pixels.
//
// A context belongs to the thread that made it; the image must outlive it,
// and its pixels are final once the context is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/image_codec.h"
#include "platform/graphics/text_drawing.h"
#include "platform/ui/geometry.h"

namespace korva::ui {

class Image;

// The system font: WenQuanYi Micro Hei, regular or bold, at a size in points.
inline FontSpec systemFont(double size) { return {size, FontStyle::kRegular}; }
inline FontSpec boldSystemFont(double size) { return {size, FontStyle::kBold}; }

// The largest size from font.size down to minimumSize (in steps of 0.5 pt) at
// which the text fits `width` on one line; minimumSize when none does.
double fittingFontSize(const std::string& text, const FontSpec& font, double width,
                       double minimumSize);

class GraphicsContext {
 public:
  // Draws into `image` at `scale` pixels a point. Null for an empty image.
  static std::unique_ptr<GraphicsContext> create(RgbaImage& image, double scale);
  // A bitmap context over a caller's buffer of premultiplied RGBA rows (alpha
  // last, top row first, 4 × width bytes each), one point a pixel. The buffer
  // must outlive the context. Any thread.
  static std::unique_ptr<GraphicsContext> createForPixels(std::uint8_t* rgba, int width,
                                                          int height);

  double scale() const { return scale_; }
  // The image's size in points.
  Size size() const { return size_; }

  // Saves and restores the clip, the transform and the current style below.
  void saveGState() {
    bitmap_->Save();
    savedStyles_.push_back(style_);
  }
  void restoreGState() {
    bitmap_->Restore();
    if (!savedStyles_.empty()) {
      style_ = savedStyles_.back();
      savedStyles_.pop_back();
    }
  }
  void translate(double x, double y) { concat(AffineTransform::translation(x, y)); }
  void scaleBy(double sx, double sy) { concat(AffineTransform::scale(sx, sy)); }
  // Applies `t` to what is drawn after, before the transform in force.
  void concat(const AffineTransform& t) {
    bitmap_->ConcatTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
  }
  void clipToRect(const Rect& r) {
    bitmap_->ClipRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  void fillRect(const Rect& r, const Colour& colour) {
    bitmap_->FillRect(r.origin.x, r.origin.y, r.size.width, r.size.height, colour);
  }
  void drawImage(const RgbaImage& image, const Rect& r) {
    bitmap_->DrawImage(image, r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  void beginTransparencyLayer() { bitmap_->BeginTransparencyLayer(); }
  void endTransparencyLayer(double alpha) { bitmap_->EndTransparencyLayer(alpha); }
  void drawImage(const Image& image, const Rect& r);

  // Paths: built, then filled, stroked or clipped to (each ends the path).
  void beginPath() { bitmap_->BeginPath(); }
  void moveTo(Point p) { bitmap_->MoveTo(p.x, p.y); }
  void addLineTo(Point p) { bitmap_->LineTo(p.x, p.y); }
  void addCurveTo(Point c1, Point c2, Point end) {
    bitmap_->CurveTo(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
  }
  void closePath() { bitmap_->ClosePath(); }
  void addRect(const Rect& r) {
    bitmap_->AddRect(r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  void addEllipseInRect(const Rect& r) {
    bitmap_->AddEllipse(r.origin.x, r.origin.y, r.size.width, r.size.height);
  }
  void fillPath(const Colour& colour, FillRule rule = FillRule::kNonZero) {
    bitmap_->FillPath(colour, rule);
  }
  void strokePath(const Colour& colour, const StrokeStyle& style) {
    bitmap_->StrokePath(colour, style);
  }
  void clipToPath(FillRule rule = FillRule::kNonZero) { bitmap_->ClipPath(rule); }

  // The current style, as a bitmap context keeps it: opaque black fill and
  // stroke and a 1-point solid, butt-capped, mitred line until set. The
  // *CurrentPath calls paint the path with it.
  void setFillColor(const Colour& colour) { style_.fill = colour; }
  void setStrokeColor(const Colour& colour) { style_.stroke = colour; }
  void setLineWidth(double width) { style_.line.width = width; }
  void setLineCap(LineCap cap) { style_.line.cap = cap; }
  void setLineJoin(LineJoin join) { style_.line.join = join; }
  void setMiterLimit(double limit) { style_.line.miterLimit = limit; }
  // No lengths: solid.
  void setLineDash(double phase, std::vector<double> lengths) {
    style_.line.dashPhase = phase;
    style_.line.dash = std::move(lengths);
  }
  const Colour& fillColor() const { return style_.fill; }
  const Colour& strokeColor() const { return style_.stroke; }
  const StrokeStyle& lineStyle() const { return style_.line; }
  void fillCurrentPath(FillRule rule = FillRule::kNonZero) { fillPath(style_.fill, rule); }
  void strokeCurrentPath() { strokePath(style_.stroke, style_.line); }

  // Text in a box, vertically centred; returns the size it took.
  TextExtent drawText(const std::string& text, const Rect& r, const TextLayout& layout,
                      const Colour& colour) {
    return bitmap_->DrawTextInRect(text, r.origin.x, r.origin.y, r.size.width, r.size.height,
                                   layout, colour);
  }

  // The Cairo bitmap context underneath, for text and what else it offers.
  BitmapContext& bitmap() { return *bitmap_; }

 private:
  static std::unique_ptr<GraphicsContext> wrap(std::uint8_t* rgba, int width, int height,
                                               double scale);
  GraphicsContext(std::unique_ptr<BitmapContext> bitmap, double scale, Size size)
      : bitmap_(std::move(bitmap)), scale_(scale), size_(size) {}
  struct Style {
    Colour fill{0, 0, 0, 1};
    Colour stroke{0, 0, 0, 1};
    StrokeStyle line;
  };
  std::unique_ptr<BitmapContext> bitmap_;
  double scale_;
  Size size_;
  Style style_;
  std::vector<Style> savedStyles_;
};

}  // namespace korva::ui

namespace korva::ui {

// Draws into a new image of `size` points at `scale` pixels a point, starting
// transparent; finish() hands out the image. Any thread.
class ImageRenderer {
 public:
  ImageRenderer(Size size, double scale);
  // Null when the size is empty.
  GraphicsContext* context() { return context_.get(); }
  std::shared_ptr<Image> finish();

 private:
  RgbaImage pixels_;
  double scale_;
  std::unique_ptr<GraphicsContext> context_;
};

}  // namespace korva::ui
