// Text measurement and drawing for the platform layer, over Pango and Cairo:
// the stand-in for the phone's string drawing that renders map labels into
// pixel images. Fontconfig falls back per glyph, so Chinese text renders with
// the installed CJK font.
//
// Sizes are in points, one point per pixel. Colours have straight alpha. Measuring and drawing use the same layout code,
// so a measured width is exactly the width that is drawn. Each call uses its
// own Cairo and Pango objects; any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
  // transform (user space to the previous user space).
  void ConcatTransform(double a, double b, double c, double d, double tx, double ty);
  void ClipRect(double x, double y, double width, double height);
  // Draws a premultiplied RGBA image (top row first) scaled into the rectangle.
  void DrawImage(const RgbaImage& image, double x, double y, double width, double height);
  // Everything drawn until the matching EndTransparencyLayer is composited
  // at once with `alpha`, so overlapping pieces do not show through each other.
  void BeginTransparencyLayer();
  void EndTransparencyLayer(double alpha);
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
