// Single labels of the POI mark layer drawn into an offscreen framebuffer and
// read back: icons and text by position, icon scales, alpha, road names
// character by character, shields and nine-piece backgrounds.
#include <gtest/gtest.h>

#include "engine/map/tests/poi_layer_fixture.h"

namespace _korva_framework::poi_test {
namespace {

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
  sPOIMark strip;
  sArcMark forward = Arc(P::kRoad, name, {-60, -30, 0, 30, 60}, 0.0f);
  strip.styleId = forward.styleId;
  strip.level = 18;
  strip.x = static_cast<int>(kCX);
  strip.y = static_cast<int>(kCY);
  strip.text = forward.text;
  strip.textKey = forward.textKey;
  strip.SetAlpha(1.0f);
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

}  // namespace
}  // namespace _korva_framework::poi_test
