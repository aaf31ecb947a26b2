// Single labels of the POI mark layer drawn into an offscreen framebuffer and
// read back: icons and text by position, icon scales, alpha, road names
// character by character along straight and bending roads, shields,
// nine-patch backgrounds, and icons of a tilted view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/map/tests/poi_layer_fixture.h"

namespace _korva_framework::poi_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------- pixels

class PoiDrawTest : public PoiLayerTest {
 protected:
  // A mark of `style` at screen offset (dx, dy) from the centre with its
  // textures registered as a load would.
  sPOIMark Mark(std::uint32_t style, int dx, int dy, const char* text, int position) {
    sPOIMark mark;
    mark.styleId = static_cast<int>(style);
    mark.level = 18;
    mark.x = static_cast<int>(kCX) + dx;
    mark.y = static_cast<int>(kCY) - dy;
    mark.text = CVString(text);
    mark.position = position;
    mark.SetAlpha(1.0f);
    auto* icon = static_cast<_korva_vi::tagMapDisIconStyle*>(
        m_world.m_style.GetResParam(style, 18, _korva_vi::MAPDISSTYLE_POINT,
                                    _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
    auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(
        m_world.m_style.GetResParam(style, 18, _korva_vi::MAPDISSTYLE_TEXT,
                                    _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
    if (icon != nullptr && icon->kind == _korva_vi::MAPDISSTYLE_POINT) {
      mark.iconKey = icon->GetKey();
      EXPECT_NE(nullptr, m_layer->AddTextrueToGroup(mark.iconKey, icon, nullptr,
                                                    _korva_vi::MAPSCENE_NORMAL));
    }
    if (font != nullptr && font->kind == _korva_vi::MAPDISSTYLE_TEXT && !mark.text.IsEmpty()) {
      mark.textKey = font->GetKey(mark.text.GetBuffer());
      EXPECT_NE(nullptr, m_layer->AddTextrueToGroup(mark.textKey, font, mark.text.GetBuffer(),
                                                    _korva_vi::MAPSCENE_NORMAL));
    }
    return mark;
  }
  void DrawMarks(std::vector<sPOIMark*> marks) {
    m_drawOne = [this, marks] {
      _korva_vi::vi_map::CMatrixStack* stack = m_world.m_gl.m_pMatrixStack.get();
      stack->qglPushMatrix();
      for (sPOIMark* mark : marks) m_layer->DrawPOI(*mark, m_status);
      stack->qglPopMatrix();
    };
    Settle();
    Frame();
    Read();
  }
  // A line label of `style` with `text`: one candidate whose glyphs lie at
  // the screen x offsets `xs` on the centre row, each turned by `angle`, or
  // a shield at the centre when the style has an icon.
  sArcMark Arc(std::uint32_t style, const char* text, const std::vector<float>& xs, float angle) {
    sArcMark mark;
    mark.styleId = static_cast<int>(style);
    mark.level = 18.0f;
    mark.text = CVString(text);
    mark.singleByte = 1;
    mark.SetAlpha(1.0f);
    auto* font = static_cast<_korva_vi::tagMapDisFontStyle*>(
        m_world.m_style.GetResParam(style, 18, _korva_vi::MAPDISSTYLE_TEXT,
                                    _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
    EXPECT_TRUE(font != nullptr && font->kind == _korva_vi::MAPDISSTYLE_TEXT);
    if (font == nullptr) return mark;
    mark.fontSize = font->FontSize();
    mark.textKey = font->GetKey(mark.text.GetBuffer());
    EXPECT_NE(nullptr, m_layer->AddTextrueToGroup(mark.textKey, font, mark.text.GetBuffer(),
                                                  _korva_vi::MAPSCENE_NORMAL));
    auto* icon = static_cast<_korva_vi::tagMapDisIconStyle*>(
        m_world.m_style.GetResParam(style, 18, _korva_vi::MAPDISSTYLE_POINT,
                                    _korva_vi::MAPSTYLE_NORMAL, _korva_vi::MAPSCENE_NORMAL));
    if (icon != nullptr && icon->kind == _korva_vi::MAPDISSTYLE_POINT) {
      mark.iconKey = icon->GetKey();
      EXPECT_NE(nullptr, m_layer->AddTextrueToGroup(mark.iconKey, icon, nullptr,
                                                    _korva_vi::MAPSCENE_NORMAL));
      mark.iconAnchor[0] = static_cast<int>(kCX);
      mark.iconAnchor[1] = static_cast<int>(kCY);
    }
    RoadLabArc candidate;
    candidate.origin = {static_cast<float>(kCX), static_cast<float>(kCY), 0.0f};
    for (float x : xs) {
      candidate.offsets.push_back({x, 0.0f, 0.0f});
      candidate.angles.push_back(angle);
    }
    mark.candidates.push_back(candidate);
    return mark;
  }
  // A text-only point label at the centre showing the whole name strip of
  // `arc` (it takes no texture reference of its own).
  static sPOIMark StripOf(const sArcMark& arc) {
    sPOIMark strip;
    strip.styleId = arc.styleId;
    strip.level = 18;
    strip.x = static_cast<int>(kCX);
    strip.y = static_cast<int>(kCY);
    strip.text = arc.text;
    strip.textKey = arc.textKey;
    strip.SetAlpha(1.0f);
    return strip;
  }
  void DrawArcs(std::vector<sArcMark*> marks) {
    m_drawOne = [this, marks] {
      _korva_vi::vi_map::CMatrixStack* stack = m_world.m_gl.m_pMatrixStack.get();
      stack->qglPushMatrix();
      for (sArcMark* mark : marks) {
        if (mark->iconKey.IsEmpty()) {
          m_layer->DrawArcNew(*mark, m_status);
        } else {
          m_layer->DrawLable(*mark, m_status);
        }
      }
      stack->qglPopMatrix();
    };
    Settle();
    Frame();
    Read();
  }
  // Brightness of each column of the rectangle.
  std::vector<int> Columns(int left, int top, int width, int height) const {
    std::vector<int> out;
    for (int x = left; x < left + width; ++x) {
      int sum = 0;
      for (int y = top; y < top + height; ++y) sum += static_cast<int>(Pixel(x, y) & 0xFF);
      out.push_back(sum);
    }
    return out;
  }
  // The smallest summed difference of two profiles shifted by up to a
  // column against each other, relative to their total.
  static double Mismatch(const std::vector<int>& a, const std::vector<int>& b) {
    double best = 1e9;
    for (int shift = -1; shift <= 1; ++shift) {
      double diff = 0, total = 1;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const long j = static_cast<long>(i) + shift;
        const int other = j >= 0 && j < static_cast<long>(b.size()) ? b[j] : 0;
        diff += std::abs(a[i] - other);
        total += a[i] + other;
      }
      best = std::min(best, diff / total);
    }
    return best;
  }
  // The red channel at a fractional pixel position (pixel centres at .5),
  // bilinear; black outside the view.
  double Sample(const std::vector<std::uint8_t>& px, double x, double y) const {
    x -= 0.5, y -= 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int i, int j) {
      if (i < 0 || j < 0 || i >= kW || j >= kH) return 0.0;
      return static_cast<double>(px[(static_cast<std::size_t>(j) * kW + i) * 4]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  }
  // How well the drawn pixels around `centre`, read turned by `degrees`
  // (counter-clockwise on the screen), match the reference rectangle's
  // pixels around its own centre: their normalised cross-correlation.
  double Match(const std::vector<std::uint8_t>& drawn, double cx, double cy, double degrees,
               const std::vector<std::uint8_t>& reference, double left, double top, double width,
               double height) const {
    const double a = degrees * kPi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    std::vector<double> ref, got;
    for (int y = static_cast<int>(top); y < static_cast<int>(top + height); ++y) {
      for (int x = static_cast<int>(left); x < static_cast<int>(left + width); ++x) {
        const double u = x + 0.5 - (left + width / 2), v = y + 0.5 - (top + height / 2);
        ref.push_back(Sample(reference, x + 0.5, y + 0.5));
        got.push_back(Sample(drawn, cx + u * c + v * s, cy - u * s + v * c));
      }
    }
    const double n = static_cast<double>(ref.size());
    double mr = 0, mg = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) mr += ref[i] / n, mg += got[i] / n;
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      sxy += (ref[i] - mr) * (got[i] - mg);
      sxx += (ref[i] - mr) * (ref[i] - mr);
      syy += (got[i] - mg) * (got[i] - mg);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
  }
  static bool Dark(std::uint32_t c) {
    return (c & 0xFF) < 80 && ((c >> 8) & 0xFF) < 80 && ((c >> 16) & 0xFF) < 80;
  }
  static bool Text(std::uint32_t c) { return !Red(c) && !Black(c); }
};

TEST_F(PoiDrawTest, IconAtItsPointAndTextAtItsSide) {
  struct Case {
    int position;
    int dx, dy;  // where the text lies from the icon, in signs
  };
  const Case cases[] = {{0, 0, 1}, {1, 1, 0}, {2, 0, -1}, {3, -1, 0}};
  for (const Case& c : cases) {
    sPOIMark mark = Mark(P::kPoi, 0, 0, "Cafe", c.position);
    ASSERT_FALSE(mark.iconKey.IsEmpty());
    DrawMarks({&mark});
    Save("poi_position_" + std::to_string(c.position));
    const CVRect icon = Box(Red);
    EXPECT_NEAR(390, icon.left, 1) << c.position;
    EXPECT_NEAR(290, icon.top, 1) << c.position;
    EXPECT_NEAR(410, icon.right, 1) << c.position;
    EXPECT_NEAR(310, icon.bottom, 1) << c.position;
    const CVRect text = Box(Text);
    ASSERT_LT(text.left, text.right) << c.position;
    if (c.dx > 0) {
      EXPECT_GE(text.left, 409) << c.position;
    }
    if (c.dx < 0) {
      EXPECT_LE(text.right, 391) << c.position;
    }
    if (c.dy > 0) {
      EXPECT_GE(text.top, 309) << c.position;
    }
    if (c.dy < 0) {
      EXPECT_LE(text.bottom, 291) << c.position;
    }
  }
}

TEST_F(PoiDrawTest, CentrePutsTextOverTheIconAndIconPositionDropsIt) {
  sPOIMark over = Mark(P::kPoi, -150, 0, "Cafe", POI_POS_CENTER);
  sPOIMark alone = Mark(P::kPoi, 150, 0, "Cafe", POI_POS_ICON);
  DrawMarks({&over, &alone});
  Save("poi_position_4_and_5");
  // Text pixels inside the left icon, none around the right one.
  EXPECT_GT(Count(240, 290, 260, 310, [](std::uint32_t c) { return !Red(c); }), 10);
  EXPECT_EQ(400, Count(540, 290, 560, 310, Red));
  EXPECT_EQ(0, Count(500, 250, 600, 350, Text));
}

TEST_F(PoiDrawTest, IconScalesOutsideTheRangeDrawAtOne) {
  struct Case {
    float scale;
    int side;
  };
  const Case cases[] = {{0.0f, 20}, {12.0f, 20}, {2.0f, 40}, {-0.00001f, 20}};
  for (const Case& c : cases) {
    sPOIMark mark = Mark(P::kIconOnly, 0, 0, "", 0);
    mark.iconScale = c.scale;
    DrawMarks({&mark});
    const CVRect icon = Box(Red);
    EXPECT_NEAR(c.side, icon.Width(), 1) << c.scale;
    EXPECT_NEAR(c.side, icon.Height(), 1) << c.scale;
  }
}

TEST_F(PoiDrawTest, AlphaTintsTheQuads) {
  sPOIMark mark = Mark(P::kIconOnly, 0, 0, "", 0);
  mark.SetAlpha(0.5f);
  DrawMarks({&mark});
  const std::uint32_t c = Pixel(400, 300);
  EXPECT_NEAR(128, static_cast<int>(c & 0xFF), 3);
  mark.SetAlpha(0.0005f);
  DrawMarks({&mark});
  EXPECT_LT(static_cast<int>(Pixel(400, 300) & 0xFF), 3);
}

// A road name is drawn character by character along its glyphs; one that
// runs right to left is read from the strip's first character at its last
// glyph, so each character shows, upright, the slice of the strip rendered
// on its own.
TEST_F(PoiDrawTest, RoadNamesMatchTheirStripSliceBothWays) {
  const char* name = "LFPRJ";
  // The strip alone, centred, as a text-only label draws it.
  sArcMark forward = Arc(P::kRoad, name, {-60, -30, 0, 30, 60}, 0.0f);
  sPOIMark strip = StripOf(forward);
  ASSERT_NE(nullptr, m_layer->AddTextrueToGroup(strip.textKey, nullptr, nullptr,
                                                _korva_vi::MAPSCENE_NORMAL));
  DrawMarks({&strip});
  Save("poi_road_strip");
  tagImageTextrueRes* entry = m_layer->GetImageFromGroup(strip.textKey);
  ASSERT_NE(nullptr, entry);
  const int height = entry->imageHeight;
  const int stripLeft = 400 - entry->imageWidth / 2;
  const int top = 300 - height / 2;
  const std::vector<std::uint8_t> stripPixels = m_pixels;

  sArcMark backward = Arc(P::kRoad, name, {60, 30, 0, -30, -60}, 180.0f);
  for (sArcMark* mark : {&forward, &backward}) {
    const bool reverse = mark == &backward;
    DrawArcs({mark});
    Save(reverse ? "poi_road_right_to_left" : "poi_road_left_to_right");
    const std::vector<std::uint16_t>& advances = entry->values;
    ASSERT_EQ(5u, advances.size());
    const std::vector<std::uint8_t> road = m_pixels;
    for (int i = 0; i < 5; ++i) {
      const int from = i == 0 ? 0 : advances[i - 1];
      const int width = advances[i] - from;
      // Character i sits at glyph i, or at glyph 4 - i when reversed.
      const int glyph = reverse ? 4 - i : i;
      const int centre = 400 + static_cast<int>(mark->candidates[0].offsets[glyph].x);
      m_pixels = road;
      const std::vector<int> drawn = Columns(centre - width / 2, top, width, height);
      m_pixels = stripPixels;
      const std::vector<int> slice = Columns(stripLeft + from, top, width, height);
      std::vector<int> mirrored(slice.rbegin(), slice.rend());
      EXPECT_LT(Mismatch(drawn, slice), 0.2) << "character " << i << (reverse ? " reversed" : "");
      if (name[i] != 'J') continue;  // mirrored letters must not pass
      EXPECT_GT(Mismatch(drawn, mirrored), Mismatch(drawn, slice)) << "character " << i;
    }
  }
}

TEST_F(PoiDrawTest, RoadNameWithAnotherGlyphCountIsNotDrawn) {
  sArcMark mark = Arc(P::kRoad, "LFPR", {-30, 0, 30}, 0.0f);
  DrawArcs({&mark});
  EXPECT_EQ(0, Count(0, 0, kW, kH, [](std::uint32_t c) { return !Black(c); }));
  sArcMark empty = Arc(P::kRoad, "LFPR", {}, 0.0f);
  DrawArcs({&empty});
  EXPECT_EQ(0, Count(0, 0, kW, kH, [](std::uint32_t c) { return !Black(c); }));
}

TEST_F(PoiDrawTest, AdaptShieldGrowsWithItsTextPlainShieldKeepsTheIconSize) {
  static const auto green = [](std::uint32_t c) {
    return ((c >> 8) & 0xFF) > 140 && (c & 0xFF) < 40 && ((c >> 16) & 0xFF) < 40;
  };
  static const auto light = [](std::uint32_t c) {
    return (c & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200;
  };
  int adaptWidth[2] = {0, 0};
  int textWidth[2] = {0, 0};
  const char* texts[2] = {"A1", "A1 Ring Road"};
  for (int i = 0; i < 2; ++i) {
    sArcMark plain = Arc(P::kShield, texts[i], {}, 0.0f);
    ASSERT_FALSE(plain.iconKey.IsEmpty());
    DrawArcs({&plain});
    Save(std::string("poi_shield_plain_") + std::to_string(i));
    const CVRect box = Box(green);
    EXPECT_NEAR(24, box.Width(), 1) << texts[i];
    EXPECT_NEAR(16, box.Height(), 1) << texts[i];
    EXPECT_NEAR(400, (box.left + box.right) / 2, 1);

    sArcMark adapt = Arc(P::kAdaptShield, texts[i], {}, 0.0f);
    DrawArcs({&adapt});
    Save(std::string("poi_shield_adapt_") + std::to_string(i));
    adaptWidth[i] = Box(light).Width();
    textWidth[i] = m_layer->GetImageFromGroup(adapt.textKey)->imageWidth;
    // The bubble's borders outside its stretch region, around the text.
    EXPECT_NEAR(10 + textWidth[i] + 10, adaptWidth[i], 2) << texts[i];
  }
  EXPECT_GT(adaptWidth[1], adaptWidth[0] + 20);
}

TEST_F(PoiDrawTest, NinePieceBackgroundKeepsItsCornersUnstretched) {
  // Blue, or blue blended with its neighbour at a half-pixel edge.
  static const auto blue = [](std::uint32_t c) {
    const int r = static_cast<int>(c & 0xFF), g = static_cast<int>((c >> 8) & 0xFF),
              b = static_cast<int>((c >> 16) & 0xFF);
    return b > 100 && b > r + 60 && b > g + 60;
  };
  sPOIMark mark = Mark(P::kAdapt, 0, 0, "Long label text", POI_POS_CENTER);
  DrawMarks({&mark});
  Save("poi_nine_piece");
  const CVRect all = Box([](std::uint32_t c) { return !Black(c); });
  const int tw = m_layer->GetImageFromGroup(mark.textKey)->imageWidth;
  const int th = m_layer->GetImageFromGroup(mark.textKey)->imageHeight;
  EXPECT_NEAR(10 + tw + 10, all.Width(), 1);
  EXPECT_NEAR(8 + th + 8, all.Height(), 1);
  // Each quarter of the background holds one blue corner of the image's
  // 10 x 8 pixels, at the background's own corner.
  const int midX = (all.left + all.right) / 2;
  const int midY = (all.top + all.bottom) / 2;
  const CVRect quarters[4] = {
      CVRect(all.left, all.top, midX, midY), CVRect(midX, all.top, all.right, midY),
      CVRect(all.left, midY, midX, all.bottom), CVRect(midX, midY, all.right, all.bottom)};
  for (const CVRect& q : quarters) {
    int l = kW, t = kH, r = -1, b = -1;
    for (int y = q.top; y < q.bottom; ++y) {
      for (int x = q.left; x < q.right; ++x) {
        if (!blue(Pixel(x, y))) continue;
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
      }
    }
    // Half-pixel edges may blend one more column or row on each side.
    EXPECT_NEAR(10, r - l, 2);
    EXPECT_NEAR(8, b - t, 2);
    EXPECT_TRUE(std::abs(l - q.left) <= 1 || std::abs(r - q.right) <= 1);
    EXPECT_TRUE(std::abs(t - q.top) <= 1 || std::abs(b - q.bottom) <= 1);
  }
}

// A road that bends by 20 degrees at every vertex, up and over a hill, given
// left to right and right to left: its name's characters are laid on the
// road, each turned by the heading of the road where it lies, read left to
// right and upright; their pixels, read back turned by that angle, match
// their slices of the strip rendered apart, at their projected points.
TEST_F(PoiDrawTest, RoadNameCharactersTurnWithABendingRoad) {
  // 北京西路七号
  const CVString name = Utf16(u"\u5317\u4eac\u897f\u8def\u4e03\u53f7");
  constexpr int kChars = 6;
  // From the anchor at the centre: a short flat step, then 16-unit steps
  // (a character's advance) turning 20 degrees further down each time; the
  // other side mirrored.
  std::vector<std::pair<double, double>> right{{0, 0}}, left;
  double x = 4, y = 0;
  right.push_back({x, y});
  for (int k = 1; k <= 4; ++k) {
    const double heading = -20.0 * k * kPi / 180.0;
    x += 16 * std::cos(heading), y += 16 * std::sin(heading);
    right.push_back({x, y});
  }
  for (auto it = right.rbegin(); it != right.rend(); ++it) left.push_back({-it->first, it->second});
  std::vector<std::pair<double, double>> road = left;
  road.insert(road.end(), right.begin() + 1, right.end());
  const int anchor = static_cast<int>(left.size()) - 1;
  std::vector<std::pair<double, double>> backwards(road.rbegin(), road.rend());

  // The upright form of an angle: in (-90, 90].
  auto upright = [](double degrees) {
    double a = std::fmod(degrees, 180.0);
    if (a <= -90) a += 180;
    if (a > 90) a -= 180;
    return a;
  };
  for (const bool reversed : {false, true}) {
    const std::vector<std::pair<double, double>>& line = reversed ? backwards : road;
    const std::string what = reversed ? "right to left" : "left to right";
    const int at = reversed ? static_cast<int>(line.size()) - 1 - anchor : anchor;
    // Laid out afresh, not carried over from the other direction's load.
    m_layer->ClearLayer();
    ASSERT_EQ(1, Load(Entities({}, {Road(line, name, 1, {at})}))) << what;
    SettleAndFade();
    Read();
    Save(reversed ? "poi_road_bend_right_to_left" : "poi_road_bend_left_to_right");
    const std::vector<std::uint8_t> drawn = m_pixels;
    const auto& arcs = m_layer->Buffer(DATA_CONTROL_SHOW).ShownArcs();
    ASSERT_EQ(1u, arcs.size()) << what;
    const sArcMark& arc = *arcs.begin()->second;
    ASSERT_EQ(1u, arc.candidates.size()) << what;
    const RoadLabArc& glyphs = arc.candidates[0];
    ASSERT_EQ(static_cast<std::size_t>(kChars), glyphs.offsets.size()) << what;

    // Each glyph on the road, at the heading of a road step within half an
    // advance of it.
    struct Glyph {
      double mx, my;  // map offset from the centre
      float sx, sy;   // screen
      double angle;   // upright, degrees
    };
    std::vector<Glyph> placed;
    for (int g = 0; g < kChars; ++g) {
      Glyph glyph;
      glyph.mx = glyphs.origin.x + glyphs.offsets[g].x - kCX;
      glyph.my = glyphs.origin.y + glyphs.offsets[g].y - kCY;
      glyph.angle = upright(glyphs.angles[g]);
      ASSERT_EQ(
          1, m_world.m_gl.World2ScreenFF(static_cast<float>(glyph.mx), static_cast<float>(glyph.my),
                                         0, glyph.sx, glyph.sy));
      double nearest = 1e9;
      bool heading = false;
      for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        const double ax = line[k].first, ay = line[k].second;
        const double dx = line[k + 1].first - ax, dy = line[k + 1].second - ay;
        const double t = std::clamp(
            ((glyph.mx - ax) * dx + (glyph.my - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        const double d = std::hypot(ax + t * dx - glyph.mx, ay + t * dy - glyph.my);
        nearest = std::min(nearest, d);
        const double step = upright(std::atan2(dy, dx) * 180.0 / kPi);
        if (d <= 8.5 && std::abs(step - glyph.angle) < 0.5) heading = true;
      }
      EXPECT_LT(nearest, 0.5) << what << " glyph " << g;
      EXPECT_TRUE(heading) << what << " glyph " << g << " at " << glyph.angle;
      placed.push_back(glyph);
    }
    // The name really bends: its ends are turned apart by more than 60.
    std::sort(placed.begin(), placed.end(),
              [](const Glyph& a, const Glyph& b) { return a.sx < b.sx; });
    EXPECT_GT(placed.front().angle - placed.back().angle, 60.0) << what;

    // The strip alone, centred, as a text-only label draws it.
    sPOIMark strip = StripOf(arc);
    DrawMarks({&strip});
    m_drawOne = nullptr;
    if (!reversed) Save("poi_road_bend_strip");
    tagImageTextrueRes* entry = m_layer->GetImageFromGroup(arc.textKey);
    ASSERT_NE(nullptr, entry);
    const std::vector<std::uint16_t>& advances = entry->values;
    ASSERT_EQ(static_cast<std::size_t>(kChars), advances.size());
    const double stripLeft = 400 - entry->imageWidth / 2.0;
    const double top = 300 - entry->imageHeight / 2.0;

    for (int i = 0; i < kChars; ++i) {
      const double from = i == 0 ? 0 : advances[i - 1];
      const double width = advances[i] - from;
      const Glyph& g = placed[i];
      auto match = [&](int dx, int dy, double turn) {
        return Match(drawn, g.sx + dx, g.sy + dy, g.angle + turn, m_pixels, stripLeft + from, top,
                     width, entry->imageHeight);
      };
      // The best reading near the glyph: its shift at the glyph's angle,
      // then its turn at that shift.
      double best = -2, bestTurn = 0;
      int bestX = 0, bestY = 0;
      for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
          const double m = match(dx, dy, 0);
          if (m > best) best = m, bestX = dx, bestY = dy;
        }
      }
      for (double turn = -30; turn <= 30; turn += 2.5) {
        const double m = match(bestX, bestY, turn);
        if (m > best) best = m, bestTurn = turn;
      }
      const double upsideDown = match(0, 0, 180);
      const std::string where = what + " character " + std::to_string(i) + " at angle " +
                                std::to_string(g.angle) + " matching " + std::to_string(best);
      EXPECT_GT(best, 0.7) << where;
      EXPECT_LE(std::abs(bestTurn), 5.0) << where;
      EXPECT_LE(std::abs(bestX), 1) << where;
      EXPECT_LE(std::abs(bestY), 1) << where;
      EXPECT_LT(upsideDown, best - 0.25) << where;
    }
  }
}

// A tilted view: each icon still sits, upright and square, at the point the
// engine projects its map point to.
TEST_F(PoiDrawTest, IconsOfATiltedViewSitAtTheirProjectedPoints) {
  for (float overlook : {-30.0f, -50.0f}) {
    ASSERT_TRUE(m_world.Camera(m_status, 18.0f, overlook));
    const int screens[][2] = {{150, 480}, {400, 300}, {650, 480}, {230, 260}, {600, 220}};
    std::vector<CQVDBGeoMPointLable> pois;
    for (const auto& at : screens) {
      double wx = 0, wy = 0;
      ASSERT_NE(0, m_world.m_gl.Screen2World(at[0], at[1], wx, wy));
      pois.push_back(Poi(wx, wy, P::kIconOnly, 5,
                         ("t" + std::to_string(at[0]) + "_" + std::to_string(at[1])).c_str()));
    }
    ASSERT_EQ(1, Load(Entities(pois)));
    SettleAndFade();
    Read();
    Save("poi_tilted_" + std::to_string(static_cast<int>(-overlook)));
    const auto& shown = m_layer->Buffer(DATA_CONTROL_SHOW).ShownPOIs();
    for (const auto& poi : pois) {
      ASSERT_EQ(1u, shown.count(Key(poi))) << overlook;
      float sx = 0, sy = 0;
      ASSERT_EQ(1, m_world.m_gl.World2ScreenFF(static_cast<float>(poi.x - kCX),
                                               static_cast<float>(poi.y - kCY), 0, sx, sy));
      // The red pixels around the projected point.
      const int l0 = static_cast<int>(sx) - 25, t0 = static_cast<int>(sy) - 25;
      int l = kW, t = kH, r = -1, b = -1;
      for (int y = std::max(t0, 0); y < std::min(t0 + 50, kH); ++y) {
        for (int x = std::max(l0, 0); x < std::min(l0 + 50, kW); ++x) {
          if (!Red(Pixel(x, y))) continue;
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
        }
      }
      ASSERT_GE(r, 0) << overlook;
      EXPECT_NEAR(sx, (l + r) / 2.0, 1.0) << overlook;
      EXPECT_NEAR(sy, (t + b) / 2.0, 1.0) << overlook;
      EXPECT_NEAR(r - l, b - t, 1) << overlook;
    }
  }
}

}  // namespace
}  // namespace _korva_framework::poi_test
