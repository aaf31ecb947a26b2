// Text measurement and drawing for the platform layer, over Pango and Cairo:
// the stand-in for the phone's string drawing that renders map labels into
// pixel images. Fontconfig falls back per glyph, so Chinese text renders with
// the installed CJK font.
//
// Sizes are in points, one point per pixel. Colours have straight alpha. Measuring and drawing use
// the same layout code, so a measured width is exactly the width that is drawn. Each call uses its
// own Cairo and Pango objects; any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/image_codec.h"

namespace korva {

enum class FontStyle { kRegular, kBold, kItalic };

struct FontSpec {
  double size = 12;  // points
  FontStyle style = FontStyle::kRegular;
};

struct TextExtent {
  double width = 0;
  double height = 0;
};

// The logical size of a UTF-8 string laid out on one line (a "\n" starts a
// new line), unbounded in width.
TextExtent MeasureText(const std::string& utf8, const FontSpec& font);
// The height of one line of the font.
double FontLineHeight(const FontSpec& font);

// Components in [0, 1], alpha not premultiplied.
struct Colour {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Colour&) const = default;
};

enum class FillRule { kNonZero, kEvenOdd };
enum class LineCap { kButt, kRound, kSquare };
enum class LineJoin { kMiter, kRound, kBevel };

struct StrokeStyle {
  double width = 1;
  LineCap cap = LineCap::kButt;
  LineJoin join = LineJoin::kMiter;
  double miterLimit = 10;
  std::vector<double> dash;  // on, off, ... lengths; empty: solid
  double dashPhase = 0;
};

enum class TextAlignment { kLeft, kCenter, kRight };
// How text that does not fit its box breaks: at words over several lines, or
// on one line cut with an ellipsis at the end, or simply clipped.
enum class LineBreak { kWordWrap, kTruncateTail, kClip };

struct TextLayout {
  FontSpec font;
  TextAlignment alignment = TextAlignment::kLeft;
  LineBreak lineBreak = LineBreak::kTruncateTail;
  int numberOfLines = 1;  // 0: as many as fit
};

// The size of the text laid out in `width` points (word-wrapped when the
// layout allows more than one line), at most numberOfLines lines.
TextExtent MeasureTextInWidth(const std::string& utf8, const TextLayout& layout, double width);

struct TextStyle {
  FontSpec font;
  Colour colour{0, 0, 0, 1};
  Colour background;  // drawn behind the glyphs when its alpha is non-zero
  Colour strokeColour;
  double strokeWidth = 0;  // points; an outline is drawn under the fill when > 0
};

// A drawing context over a caller's buffer of premultiplied RGBA rows, top row
// first, 4 x width bytes a row. The buffer must outlive the context; drawing
// reaches it when the context is destroyed.
class BitmapContext {
 public:
  static std::unique_ptr<BitmapContext> Create(std::uint8_t* rgba, int width, int height);
  ~BitmapContext();
  BitmapContext(const BitmapContext&) = delete;
  BitmapContext& operator=(const BitmapContext&) = delete;

  void FillRect(double x, double y, double width, double height, const Colour& colour);

  // Drawing state: Save and Restore nest; the transform and clip are part of
  // the saved state.
  void Save();
  void Restore();
  // Applies x' = a·x + c·y + tx, y' = b·x + d·y + ty before the current
  // transform (user space to the previous user space). Once the transform
  // cannot be inverted, nothing draws until the matching Restore.
  void ConcatTransform(double a, double b, double c, double d, double tx, double ty);
  void ClipRect(double x, double y, double width, double height);
  // Draws a premultiplied RGBA image (top row first) scaled into the rectangle.
  void DrawImage(const RgbaImage& image, double x, double y, double width, double height);
  // Everything drawn until the matching EndTransparencyLayer is composited
  // at once with `alpha`, so overlapping parts do not show through each other.
  void BeginTransparencyLayer();
  void EndTransparencyLayer(double alpha);

  // Paths: built with the calls below, then filled, stroked or used as clip
  // (each of which ends the path).
  void BeginPath();
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void ClosePath();
  void AddRect(double x, double y, double width, double height);
  void AddEllipse(double x, double y, double width, double height);
  void FillPath(const Colour& colour, FillRule rule);
  void StrokePath(const Colour& colour, const StrokeStyle& style);
  void ClipPath(FillRule rule);

  // Lays the text out in the box (see MeasureTextInWidth), vertically
  // centred, and draws it; returns the size it took.
  TextExtent DrawTextInRect(const std::string& utf8, double x, double y, double width,
                            double height, const TextLayout& layout, const Colour& colour);
  // Draws the text with its lines centred on each other and the block centred
  // horizontally in the rectangle, top-aligned, clipped to the rectangle.
  void DrawText(const std::string& utf8, double x, double y, double width, double height,
                const TextStyle& style);

 private:
  struct Impl;
  explicit BitmapContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korva
