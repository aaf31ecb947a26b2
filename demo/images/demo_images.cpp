#include "demo/images/demo_images.h"

#include <cairo.h>

#include <cmath>
#include <numbers>

namespace lu {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMid = kDemoImageSide / 2;  // the anchor of every marker

void colour(cairo_t* cr, std::uint32_t rgb, double alpha = 1) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, alpha);
}

void circle(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * kPi);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

// A bar button: a gear of eight teeth with a hole through its hub.
void gear(cairo_t* cr) {
  colour(cr, 0x3F51B5);
  circle(cr, kMid, kMid, 11.5);
  cairo_fill(cr);
  for (int i = 0; i < 8; ++i) {
    cairo_save(cr);
    cairo_translate(cr, kMid, kMid);
    cairo_rotate(cr, i * kPi / 4);
    cairo_move_to(cr, -3.2, -10);
    cairo_line_to(cr, -2.4, -16.5);
    cairo_line_to(cr, 2.4, -16.5);
    cairo_line_to(cr, 3.2, -10);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  circle(cr, kMid, kMid, 5);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// The latest point: a map marker whose tip is the point, its round head
// above with a white eye.
void marker(cairo_t* cr) {
  const double cx = kMid, cy = kMid - 11, r = 8, tip = kMid;
  const double beta = std::acos(r / (tip - cy));  // where the sides leave the head
  cairo_move_to(cr, cx, tip);
  cairo_arc(cr, cx, cy, r, kPi / 2 + beta, kPi / 2 - beta + 2 * kPi);
  cairo_close_path(cr);
  colour(cr, 0xE91E63);
  cairo_fill_preserve(cr);
  colour(cr, 0x880E4F);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  colour(cr, 0xFFFFFF);
  circle(cr, cx, cy, 3);
  cairo_fill(cr);
}

// The history's start and end: a flag on a pole whose foot, a round base in
// the flag's colour, is the point. The end flag is chequered.
void flag(cairo_t* cr, std::uint32_t rgb, bool chequered) {
  colour(cr, 0x424242);
  cairo_set_line_width(cr, 2);
  line(cr, kMid, kMid, kMid, 2);
  cairo_stroke(cr);
  const auto cloth = [cr] {
    cairo_move_to(cr, kMid + 1, 2.5);
    cairo_curve_to(cr, kMid + 6, 0.5, kMid + 10, 5.5, kMid + 16, 3);
    cairo_line_to(cr, kMid + 16, 13);
    cairo_curve_to(cr, kMid + 10, 15.5, kMid + 6, 10.5, kMid + 1, 12.5);
    cairo_close_path(cr);
  };
  cloth();
  colour(cr, rgb);
  cairo_fill(cr);
  if (chequered) {
    cairo_save(cr);
    cloth();
    cairo_clip(cr);
    colour(cr, 0xFFFFFF);
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 5; ++col)
        if ((row + col) % 2 == 0) cairo_rectangle(cr, kMid + 1 + col * 3.2, row * 4, 3.2, 4);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  cloth();
  colour(cr, 0x000000, 0.45);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  colour(cr, rgb);
  circle(cr, kMid, kMid, 3.5);
  cairo_fill(cr);
}

// The playback arrow: an arrowhead pointing up, turned to the heading.
void arrow(cairo_t* cr) {
  cairo_move_to(cr, kMid, 3);
  cairo_line_to(cr, kMid + 13, 35);
  cairo_line_to(cr, kMid, 27);
  cairo_line_to(cr, kMid - 13, 35);
  cairo_close_path(cr);
  colour(cr, 0xFF9800);
  cairo_fill_preserve(cr);
  colour(cr, 0xFFFFFF);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// A fence's centre: cross hairs over a ring, the point in the middle.
void crossHairs(cairo_t* cr) {
  colour(cr, 0xFFFFFF, 0.9);
  cairo_set_line_width(cr, 5);
  circle(cr, kMid, kMid, 11);
  cairo_stroke(cr);
  colour(cr, 0x9C27B0);
  cairo_set_line_width(cr, 2.5);
  circle(cr, kMid, kMid, 11);
  cairo_stroke(cr);
  line(cr, kMid, 2, kMid, 14);
  line(cr, kMid, 26, kMid, 38);
  line(cr, 2, kMid, 14, kMid);
  line(cr, 26, kMid, 38, kMid);
  cairo_stroke(cr);
  circle(cr, kMid, kMid, 3.5);
  cairo_fill(cr);
}

// ---- the menu: a tile in the entry's colour with a white sign -------------------

void tile(cairo_t* cr, std::uint32_t rgb) {
  roundedRect(cr, 0, 0, kDemoImageSide, kDemoImageSide, 8);
  colour(cr, rgb);
  cairo_fill(cr);
  colour(cr, 0xFFFFFF);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

// The tracking service: a sender sending both ways.
void menuService(cairo_t* cr) {
  tile(cr, 0x2196F3);
  circle(cr, kMid, kMid, 4);
  cairo_fill(cr);
  for (double r : {9.0, 15.0}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, kMid, kMid, r, -kPi / 4, kPi / 4);
    cairo_new_sub_path(cr);
    cairo_arc(cr, kMid, kMid, r, 3 * kPi / 4, 5 * kPi / 4);
  }
  cairo_stroke(cr);
}

// The terminals: a handset with its screen.
void menuEntity(cairo_t* cr) {
  tile(cr, 0x009688);
  roundedRect(cr, 12, 6, 16, 28, 3);
  cairo_stroke(cr);
  cairo_rectangle(cr, 15, 10, 10, 16);
  cairo_fill(cr);
  circle(cr, kMid, 30, 1.3);
  cairo_fill(cr);
}

// The search: a magnifying glass.
void menuSearch(cairo_t* cr) {
  tile(cr, 0x795548);
  cairo_set_line_width(cr, 3);
  circle(cr, 17, 17, 8);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 4.5);
  line(cr, 23, 23, 31, 31);
  cairo_stroke(cr);
}

// The history: a track from a hollow start to a filled end.
void menuHistory(cairo_t* cr) {
  tile(cr, 0x607D8B);
  cairo_move_to(cr, 10, 30);
  cairo_line_to(cr, 16, 18);
  cairo_line_to(cr, 23, 24);
  cairo_line_to(cr, 30, 10);
  cairo_stroke(cr);
  colour(cr, 0x607D8B);
  circle(cr, 10, 30, 3);
  cairo_fill(cr);
  colour(cr, 0xFFFFFF);
  cairo_set_line_width(cr, 2);
  circle(cr, 10, 30, 3);
  cairo_stroke(cr);
  circle(cr, 30, 10, 3.5);
  cairo_fill(cr);
}

// A fence: a dashed ring round a sign of where it is kept.
void fenceRing(cairo_t* cr, std::uint32_t rgb) {
  tile(cr, rgb);
  const double dash[] = {4, 3};
  cairo_set_dash(cr, dash, 2, 0);
  circle(cr, kMid, kMid, 14);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

// Kept on this device: a handset in the ring.
void menuLocalFence(cairo_t* cr) {
  fenceRing(cr, 0xCDDC39);
  roundedRect(cr, 15, 11, 10, 18, 2);
  cairo_fill(cr);
  colour(cr, 0xCDDC39);
  cairo_rectangle(cr, 17, 14, 6, 10);
  cairo_fill(cr);
}

// Kept on the server: a rack of three units in the ring.
void menuServerFence(cairo_t* cr) {
  fenceRing(cr, 0x00BCD4);
  for (int i = 0; i < 3; ++i) roundedRect(cr, 13, 12 + i * 6, 14, 4.5, 1);
  cairo_fill(cr);
  colour(cr, 0x00BCD4);
  for (int i = 0; i < 3; ++i) circle(cr, 24, 14.25 + i * 6, 0.9);
  cairo_fill(cr);
}

// The cache: a store of stacked discs.
void menuCache(cairo_t* cr) {
  tile(cr, 0xFFC107);
  cairo_set_line_width(cr, 2.2);
  for (int i = 0; i < 3; ++i) {
    const double y = 13 + i * 7;
    cairo_save(cr);
    cairo_translate(cr, kMid, y);
    cairo_scale(cr, 1, 0.35);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 10, 0, i == 0 ? 2 * kPi : kPi);  // the lower discs' fronts
    cairo_restore(cr);
  }
  line(cr, kMid - 10, 13, kMid - 10, 27);
  line(cr, kMid + 10, 13, kMid + 10, 27);
  cairo_stroke(cr);
}

struct Picture {
  std::string_view name;
  void (*draw)(cairo_t*);
};

constexpr Picture kPictures[] = {
    {"settings", gear},
    {"icon_center_point", marker},
    {"icon_start", [](cairo_t* cr) { flag(cr, 0x4CAF50, false); }},
    {"icon_end", [](cairo_t* cr) { flag(cr, 0xF44336, true); }},
    {"sportarrow", arrow},
    {"icon_fence_center", crossHairs},
    {"menu_service", menuService},
    {"menu_entity", menuEntity},
    {"menu_search", menuSearch},
    {"menu_history", menuHistory},
    {"menu_local_fence", menuLocalFence},
    {"menu_server_fence", menuServerFence},
    {"menu_cache", menuCache},
};

}  // namespace

std::vector<std::uint8_t> drawDemoImage(std::string_view name, int scale) {
  const Picture* picture = nullptr;
  for (const auto& p : kPictures)
    if (p.name == name) picture = &p;
  if (!picture || scale < 1) return {};
  const int side = static_cast<int>(kDemoImageSide) * scale;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  picture->draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Cairo's pixels are premultiplied native-endian ARGB words.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const auto word = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      out[0] = static_cast<std::uint8_t>(word >> 16);
      out[1] = static_cast<std::uint8_t>(word >> 8);
      out[2] = static_cast<std::uint8_t>(word);
      out[3] = static_cast<std::uint8_t>(word >> 24);
    }
  cairo_surface_destroy(surface);
  return rgba;
}

}  // namespace lu
