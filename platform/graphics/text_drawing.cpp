// Pango/Cairo text; see text_drawing.h.
#include "platform/graphics/text_drawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/base/pixel_loop.h"

namespace korva {
namespace {

// Our sans-serif family with the CJK font named explicitly, so that Latin and
// Chinese labels keep the same metrics on every machine with the fonts below.
constexpr const char* kFamily = "WenQuanYi Micro Hei,DejaVu Sans,sans-serif";

// Takes straight alpha; cairo does the premultiplying itself.
void SetSourceColour(cairo_t* cr, const Colour& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// Maps 0..1 to Pango's 16-bit colour range, rounding to nearest: 0.5 gives 32768. Values outside
// the range are clamped before the cast, which could not represent them.
guint16 Channel16(double v) {
  return static_cast<guint16>(v <= 0 ? 0 : v >= 1 ? 65535 : v * 65535 + 0.5);
}

// Unhinted metrics keep widths independent of the position a line lands on.
void PrepareContext(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // Grey antialiasing gives one coverage value per pixel, so glyph edges carry no subpixel colour
  // fringes.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

// The caller owns the returned layout and must release it with g_object_unref. Lines are centred
// against each other unless ApplyLayout later picks another alignment.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& utf8, const FontSpec& font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(kFamily);
  // An absolute size is in device units and so does not depend on a screen resolution: size 20 is
  // passed as 20 * 1024 = 20480.
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  if (font.style == FontStyle::kBold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
  if (font.style == FontStyle::kItalic) pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  // The length is in bytes, not characters; three Chinese characters in UTF-8 count as 9.
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  return layout;
}

// A throw-away context for measuring, prepared like a drawing context.
template <typename F>
auto WithMeasuringContext(F&& f) {
  // One pixel is enough, as the callers only ask for extents and paint nothing. The result of f
  // must not refer to cr, which is gone before it is returned.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PrepareContext(cr);
  auto result = f(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return result;
}

// Uses the logical rectangle, not the inked one, so spaces and empty lines count. The rectangle's
// offset is dropped; drawing leaves alignment to the layout.
TextExtent LayoutExtent(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

// Runs over every pixel of every screenshot and drawn picture.
KORVA_PIXEL_LOOP void SwapRedBlue(std::uint8_t* p, std::size_t bytes) {
  // Green and alpha stay in place. The swap is its own inverse, so a second pass over the same
  // bytes restores them.
  for (std::uint8_t *a = p, *end = p + bytes; a + 2 < end; a += 4) {
    const std::uint8_t red = a[0];
    a[0] = a[2];
    a[2] = red;
  }
}

}  // namespace

// Wrapping, ellipsis and line count of a layout in `width` points.
void ApplyLayout(PangoLayout* layout, const TextLayout& spec, double width) {
  switch (spec.alignment) {
    case TextAlignment::kLeft: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    case TextAlignment::kCenter: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case TextAlignment::kRight: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
  }
  // Without a positive width the layout stays unbounded, and lines then break only at newlines.
  if (width > 0) pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  const bool oneLine = spec.numberOfLines == 1;
  if (spec.lineBreak == LineBreak::kWordWrap && !oneLine) {
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (spec.numberOfLines > 1) {
      // A negative height is a limit in lines per paragraph, so 3 is passed as -3. Pango applies
      // it only when ellipsizing is on, which is why the next call belongs with it.
      pango_layout_set_height(layout, -spec.numberOfLines);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
  } else if (spec.lineBreak == LineBreak::kTruncateTail ||
             (oneLine && spec.lineBreak == LineBreak::kWordWrap)) {
    // A single line cannot wrap, so word wrapping with one line ends in an ellipsis just as tail
    // truncation does. With Pango's default height each paragraph is cut to one line, hence the
    // explicit height for larger limits.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (!oneLine && spec.numberOfLines > 1) pango_layout_set_height(layout, -spec.numberOfLines);
  }
  // Keeps newlines from starting a second line; they are shown as a glyph within the one line.
  if (oneLine) pango_layout_set_single_paragraph_mode(layout, TRUE);
}

TextExtent MeasureText(const std::string& utf8, const FontSpec& font) {
  return WithMeasuringContext([&](cairo_t* cr) {
    PangoLayout* layout = MakeLayout(cr, utf8, font);
    const TextExtent e = LayoutExtent(layout);
    g_object_unref(layout);
    return e;
  });
}

// Empty text still lays out as one empty line, whose logical height is that of the font.
double FontLineHeight(const FontSpec& font) { return MeasureText("", font).height; }

TextExtent MeasureTextInWidth(const std::string& utf8, const TextLayout& spec, double width) {
  return WithMeasuringContext([&](cairo_t* cr) {
    PangoLayout* layout = MakeLayout(cr, utf8, spec.font);
    ApplyLayout(layout, spec, width);
    TextExtent e = LayoutExtent(layout);
    // A line that was not broken or shortened enough can exceed the width: 60 measured in a width
    // of 50 is reported as 50. The height is left as measured.
    if (width > 0 && e.width > width) e.width = width;
    g_object_unref(layout);
    return e;
  });
}

// The pixels are borrowed from the caller and must outlive the context, while surface and cr are
// owned and released by the destructor. bytes is kept so that the destructor swaps exactly what
// Create swapped.
struct BitmapContext::Impl {
  std::uint8_t* pixels;
  std::size_t bytes;
  cairo_surface_t* surface;
  cairo_t* cr;
};

BitmapContext::BitmapContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Returns null for a missing buffer, an empty size or a stride other than 4 * width, since rows
// must be packed without gaps. Existing pixels are not cleared, so drawing goes on top of them.
std::unique_ptr<BitmapContext> BitmapContext::Create(std::uint8_t* rgba, int width, int height) {
  if (rgba == nullptr || width <= 0 || height <= 0 ||
      cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) != width * 4)
    return nullptr;
  // Cairo keeps native-endian ARGB words, which are B, G, R, A bytes here; the
  // buffer is turned to that order for drawing and back on destruction.
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(rgba, CAIRO_FORMAT_ARGB32, width, height, width * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Swapped only once the surface is known to be good, so a failed Create leaves the caller's
  // bytes in RGBA order.
  SwapRedBlue(rgba, bytes);
  // The bytes were changed behind cairo's back, and it must be told before it draws.
  cairo_surface_mark_dirty(surface);
  cairo_t* cr = cairo_create(surface);
  PrepareContext(cr);
  return std::unique_ptr<BitmapContext>(
      new BitmapContext(std::make_unique<Impl>(Impl{rgba, bytes, surface, cr})));
}

// The order matters: pending drawing must reach the buffer and cairo must let go of it before the
// bytes are swapped back. Until then the caller's buffer holds B, G, R, A.
BitmapContext::~BitmapContext() {
  cairo_destroy(impl_->cr);
  cairo_surface_flush(impl_->surface);
  cairo_surface_destroy(impl_->surface);
  SwapRedBlue(impl_->pixels, impl_->bytes);
}

void BitmapContext::FillRect(double x, double y, double width, double height,
                             const Colour& colour) {
  cairo_t* cr = impl_->cr;
  SetSourceColour(cr, colour);
  // The rectangle is added to the current path and cairo_fill uses up all of it, so a path still
  // being built would be filled and lost here too.
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

// Saves transform, clip and drawing settings, but not the path, which cairo keeps outside its
// saved state.
void BitmapContext::Save() { cairo_save(impl_->cr); }

// Needs a matching Save; an extra Restore puts the cairo context into an error state that stops
// later drawing.
void BitmapContext::Restore() { cairo_restore(impl_->cr); }

// Maps x to a * x + c * y + tx and y to b * x + d * y + ty, applied before the transform already
// in force. With a = d = 2, tx = 10 and the rest 0, (3, 4) becomes (16, 8).
void BitmapContext::ConcatTransform(double a, double b, double c, double d, double tx, double ty) {
  cairo_t* cr = impl_->cr;
  cairo_matrix_t m, combined, ctm;
  cairo_matrix_init(&m, a, b, c, d, tx, ty);
  cairo_get_matrix(cr, &ctm);
  cairo_matrix_multiply(&combined, &m, &ctm);
  // The inversion is only a test on a scratch copy; the context's own matrix is untouched so far.
  if (cairo_matrix_invert(&combined) != CAIRO_STATUS_SUCCESS) {
    // A transform that flattens the plane (a scale of 0 at the start of a
    // bounce) has no area to draw into. Cairo would refuse it by putting the
    // whole context in an error state, losing everything drawn after it, so
    // what follows is clipped away instead, until the matching Restore.
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, 0, 0);
    cairo_clip(cr);
    return;
  }
  cairo_transform(cr, &m);
}

// Clips only ever narrow: the new area is intersected with the old one, and Restore is the way
// back to a wider clip.
void BitmapContext::ClipRect(double x, double y, double width, double height) {
  cairo_rectangle(impl_->cr, x, y, width, height);
  cairo_clip(impl_->cr);
}

void BitmapContext::DrawImage(const RgbaImage& image, double x, double y, double width,
                              double height) {
  // A zero size would give a scale of 0, which cairo treats as an error. Negative sizes pass and
  // mirror the image.
  if (image.width <= 0 || image.height <= 0 || width == 0 || height == 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return;
  // Cairo reads B, G, R, A words: the image is copied once into that order.
  std::vector<std::uint8_t> swapped(
      image.pixels.begin(),
      image.pixels.begin() + static_cast<std::ptrdiff_t>(image.width) * image.height * 4);
  SwapRedBlue(swapped.data(), swapped.size());
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      swapped.data(), CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    return;
  }
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  // The clip is set in the caller's coordinates, before the scaling. It is also what stops the
  // padded edges below from flooding the rest of the canvas.
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  // Maps image pixels to the target size: an image 32 wide drawn at 16 gets a factor of 0.5.
  cairo_scale(cr, width / image.width, height / image.height);
  cairo_set_source_surface(cr, source, 0, 0);
  // Edge pixels are repeated outward so a scaled image has no faded border.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  // Restoring drops the context's hold on the source pattern, so the destroy below ends the
  // surface while the swapped bytes it reads still exist.
  cairo_restore(cr);
  cairo_surface_destroy(source);
}

// Sends drawing to a temporary surface and saves the state as well, so any Save and Restore inside
// the layer must balance before EndTransparencyLayer.
void BitmapContext::BeginTransparencyLayer() { cairo_push_group(impl_->cr); }

void BitmapContext::EndTransparencyLayer(double alpha) {
  cairo_pop_group_to_source(impl_->cr);
  // The layer is blended once as a whole: two overlapping opaque shapes at alpha 0.5 give 0.5
  // where they overlap, not 0.75.
  cairo_paint_with_alpha(impl_->cr, alpha);
}

// Starts an empty path, which FillPath, StrokePath or ClipPath later uses up. Points are
// transformed as they are added, so a later ConcatTransform does not move them.
void BitmapContext::BeginPath() { cairo_new_path(impl_->cr); }

void BitmapContext::MoveTo(double x, double y) { cairo_move_to(impl_->cr, x, y); }

// With no current point, cairo treats this as a MoveTo.
void BitmapContext::LineTo(double x, double y) { cairo_line_to(impl_->cr, x, y); }

void BitmapContext::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  cairo_curve_to(impl_->cr, x1, y1, x2, y2, x3, y3);
}

// Joins the end to the start of the subpath, so a stroke gets a line join there instead of two
// caps.
void BitmapContext::ClosePath() { cairo_close_path(impl_->cr); }

void BitmapContext::AddRect(double x, double y, double width, double height) {
  cairo_rectangle(impl_->cr, x, y, width, height);
}

void BitmapContext::AddEllipse(double x, double y, double width, double height) {
  // A zero radius would make the scale below singular and put the context in an error state.
  if (width <= 0 || height <= 0) return;
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_translate(cr, x + width / 2, y + height / 2);
  // A unit circle is stretched to the box: for (10, 20, 40, 20) the centre is (30, 30) and the
  // radii are 20 and 10.
  cairo_scale(cr, width / 2, height / 2);
  // Without a new subpath the arc would be connected by a line to the current point.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
  cairo_close_path(cr);
  // The path outlives the restore, but the stretch does not, so a later stroke keeps an even
  // width.
  cairo_restore(cr);
}

void BitmapContext::FillPath(const Colour& colour, FillRule rule) {
  cairo_t* cr = impl_->cr;
  // With even-odd, a shape nested inside another leaves a hole whatever their directions. The rule
  // stays set in the context afterwards.
  cairo_set_fill_rule(
      cr, rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  SetSourceColour(cr, colour);
  cairo_fill(cr);
}

void BitmapContext::StrokePath(const Colour& colour, const StrokeStyle& style) {
  cairo_t* cr = impl_->cr;
  // Keeps width, caps, joins and dashes from leaking into later drawing; it is also why skipping
  // the dash below means a solid line.
  cairo_save(cr);
  cairo_set_line_width(cr, style.width);
  cairo_set_line_cap(cr, style.cap == LineCap::kRound    ? CAIRO_LINE_CAP_ROUND
                         : style.cap == LineCap::kSquare ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, style.join == LineJoin::kRound   ? CAIRO_LINE_JOIN_ROUND
                          : style.join == LineJoin::kBevel ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, style.miterLimit);
  // Cairo refuses a dash whose lengths are all zero or any negative: solid then.
  bool usable = !style.dash.empty();
  double total = 0;
  for (double d : style.dash) {
    if (d < 0) usable = false;
    total += d;
  }
  // Lengths {4, 2} pass with a total of 6; {0, 0} and {4, -1} fall back to solid.
  if (usable && total > 0)
    cairo_set_dash(cr, style.dash.data(), static_cast<int>(style.dash.size()), style.dashPhase);
  SetSourceColour(cr, colour);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void BitmapContext::ClipPath(FillRule rule) {
  cairo_t* cr = impl_->cr;
  cairo_set_fill_rule(
      cr, rule == FillRule::kEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Intersects the path with the current clip and then clears it, so the same path cannot be
  // filled afterwards.
  cairo_clip(cr);
}

TextExtent BitmapContext::DrawTextInRect(const std::string& utf8, double x, double y, double width,
                                         double height, const TextLayout& spec,
                                         const Colour& colour) {
  cairo_t* cr = impl_->cr;
  PangoLayout* layout = MakeLayout(cr, utf8, spec.font);
  ApplyLayout(layout, spec, width);
  const TextExtent extent = LayoutExtent(layout);
  cairo_save(cr);
  // Only kClip cuts the text at the rectangle; in the other modes, text that is too tall is drawn
  // past it.
  if (spec.lineBreak == LineBreak::kClip) {
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
  }
  // Centres the block vertically: height 40 and text 24 start 8 below y, while height 20 starts 2
  // above it. Horizontal alignment comes from the width given to the layout.
  cairo_move_to(cr, x, y + (height - extent.height) / 2);
  SetSourceColour(cr, colour);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  // The reported width is capped like that of MeasureTextInWidth, and a width of 0 or less leaves
  // it uncapped.
  return {std::min(extent.width, width > 0 ? width : extent.width), extent.height};
}

// Centres the text horizontally, starts it at the top of the rectangle and clips it there. No
// wrapping width is set, so only newlines break lines.
void BitmapContext::DrawText(const std::string& utf8, double x, double y, double width,
                             double height, const TextStyle& style) {
  cairo_t* cr = impl_->cr;
  PangoLayout* layout = MakeLayout(cr, utf8, style.font);
  if (style.background.a > 0) {
    const Colour& g = style.background;
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(
        attrs, pango_attr_background_new(Channel16(g.r), Channel16(g.g), Channel16(g.b)));
    // Pango keeps background opacity as a separate attribute. The list takes over both attributes,
    // and the layout holds its own reference to the list, so ours can be dropped.
    pango_attr_list_insert(attrs, pango_attr_background_alpha_new(Channel16(g.a)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  const TextExtent extent = LayoutExtent(layout);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  // Width 100 with text 60 starts 20 in; wider text starts left of x and loses both ends to the
  // clip.
  cairo_move_to(cr, x + (width - extent.width) / 2, y);
  if (style.strokeWidth > 0) {
    // The outline goes first and the fill covers its inner half, so with an opaque colour a stroke
    // width of 4 shows about 2 outside the glyphs.
    pango_cairo_layout_path(cr, layout);
    SetSourceColour(cr, style.strokeColour);
    cairo_set_line_width(cr, style.strokeWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    // Stroking cleared the path and its current point, so the start must be set again for the fill
    // to land on the outline.
    cairo_move_to(cr, x + (width - extent.width) / 2, y);
  }
  SetSourceColour(cr, style.colour);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace korva
