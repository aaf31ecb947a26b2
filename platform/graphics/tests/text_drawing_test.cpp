/*
 * Checks text measurement and drawing through BitmapContext on small caller-owned RGBA buffers.
 * Drawing happens in an inner block because the buffer returns to RGBA order only when the context
 * is destroyed; pixels are compared after that.
 */
#include "platform/graphics/text_drawing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Starts at byte 3, the alpha of the first pixel, and counts values strictly above the threshold.
int CountAlphaAbove(const std::vector<std::uint8_t>& px, int threshold) {
  int n = 0;
  for (std::size_t i = 3; i < px.size(); i += 4) n += px[i] > threshold;
  return n;
}

}  // namespace

TEST(TextDrawing, MeasurementGrowsWithTextAndLines) {
  const korva::FontSpec font{20, korva::FontStyle::kRegular};
  const auto one = korva::MeasureText("Main", font);
  const auto longer = korva::MeasureText("Main Street", font);
  const auto two = korva::MeasureText("Main\nStreet", font);
  const double line = korva::FontLineHeight(font);
  EXPECT_GT(one.width, 10);
  EXPECT_GT(longer.width, one.width);
  EXPECT_DOUBLE_EQ(line, one.height);
  EXPECT_DOUBLE_EQ(2 * line, two.height);
  // A two-line text is as wide as its widest line, here "Street".
  EXPECT_DOUBLE_EQ(korva::MeasureText("Street", font).width, two.width);
}

TEST(TextDrawing, ChineseGlyphsAreDrawnInTheTextColour) {
  const korva::FontSpec font{24, korva::FontStyle::kRegular};
  const auto size = korva::MeasureText("中文路", font);
  EXPECT_GT(size.width, 60);  // three full-width glyphs, not missing-glyph boxes of zero width
  const int w = 128, h = 64;
  std::vector<std::uint8_t> px(w * h * 4, 0);
  {
    auto ctx = korva::BitmapContext::Create(px.data(), w, h);
    ASSERT_TRUE(ctx);
    korva::TextStyle style;
    style.font = font;
    style.colour = {1, 0, 0, 1};
    ctx->DrawText("中文路", 0, 0, size.width, size.height, style);
  }
  EXPECT_GT(CountAlphaAbove(px, 128), 100);
  // Only fully opaque pixels are compared, since antialiased edges hold red scaled down by their
  // coverage.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    if (px[i + 3] == 255) {
      ASSERT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}),
                std::vector<std::uint8_t>(px.begin() + i, px.begin() + i + 4));
    }
  }
}

TEST(TextDrawing, FillsKeepRgbaByteOrder) {
  std::vector<std::uint8_t> px(2 * 1 * 4, 0);
  {
    auto ctx = korva::BitmapContext::Create(px.data(), 2, 1);
    ASSERT_TRUE(ctx);
    // Dividing by 255 makes each channel land back on its exact byte; the second pixel lies
    // outside the rectangle and must stay zero.
    ctx->FillRect(0, 0, 1, 1, {0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 1});
  }
  EXPECT_EQ((std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF, 0, 0, 0, 0}), px);
  EXPECT_FALSE(korva::BitmapContext::Create(nullptr, 2, 1));
  EXPECT_FALSE(korva::BitmapContext::Create(px.data(), 0, 1));
}
