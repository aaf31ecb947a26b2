/*
 * Turns short labels into RGBA pixel buffers and checks their sizes, colours and ink, then checks
 * the GL textures made from them. Text goes in as zero-terminated 16-bit units, and two sizes come
 * back: the measured text, and the power-of-two image that holds it at its top left. Most pixel
 * tests call Render to fill an Image and then count pixels by colour, since exact glyph shapes
 * depend on the fonts. Expected sizes come from measuring the same text with the same font
 * settings. Only the texture test needs a GL surface.
 */
#include "engine/gfx/text_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/gfx/texture.h"
#include "gl_test_support.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;

namespace {

std::u16string U(const char16_t* s) { return s; }
// The pointer is into the string's own storage. In W(U(...)) the temporary string lives until the
// end of the full expression, long enough for the call but not for keeping the pointer.
const unsigned short* W(const std::u16string& s) {
  return reinterpret_cast<const unsigned short*>(s.c_str());
}

// Owns one pixel buffer and gives it back to the engine's allocator. Render into each Image once,
// as a second call would overwrite px and lose the first buffer, and do not copy it, as both
// copies would release the same one.
struct Image {
  unsigned char* px = nullptr;
  unsigned tw = 0, th = 0, iw = 0, ih = 0;
  ~Image() { CVMem::Deallocate(px); }
  // Count of pixels matching a predicate on (r, g, b, a).
  template <typename F>
  int Count(F f) const {
    // Walks the whole image, padding beyond the text included, and adds 1 for each pixel where the
    // predicate is true.
    int n = 0;
    for (unsigned i = 0; i < iw * ih; ++i)
      n += f(px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]);
    return n;
  }
};

void Render(Image& img, const std::u16string& text, unsigned size, unsigned long colour,
            unsigned long halo, unsigned long background, unsigned haloWidth) {
  img.px = GenTextImage(W(text), size, 0, img.tw, img.th, img.iw, img.ih, colour, halo, background,
                        haloWidth);
}

// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, but 96 & 95 is 64. Zero would pass that
// test, so it is excluded first.
bool PowerOfTwo(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

// Colours are packed with alpha in the top byte, then blue, green, and red in the lowest byte.
constexpr unsigned long kBlack = 0xFF000000;
constexpr unsigned long kRed = 0xFF0000FF;
constexpr unsigned long kGreen = 0xFF00FF00;

}  // namespace

TEST(TextImage, ImagesArePowerOfTwoAndHoldTheMeasuredText) {
  Image img;
  Render(img, U(u"Harbour Road"), 20, kBlack, 0, 0, 0);
  ASSERT_NE(nullptr, img.px);
  const korva::TextExtent e =
      korva::MeasureText("Harbour Road", VIDrawTextHelper::fontWithSize(20, 0));
  EXPECT_EQ(static_cast<unsigned>(std::ceil(static_cast<float>(e.width))), img.tw);
  EXPECT_EQ(static_cast<unsigned>(e.height), img.th);
  EXPECT_TRUE(PowerOfTwo(img.iw));
  EXPECT_TRUE(PowerOfTwo(img.ih));
  EXPECT_GE(img.iw, img.tw);
  // Together with the check above, this makes iw the smallest power of two that fits: for a text
  // 100 wide, 128 passes, as 64 < 100, but 256 fails.
  EXPECT_LT(img.iw / 2, img.tw);
  EXPECT_GE(img.ih, img.th);
  // Untouched pixels stay transparent white; glyph pixels are black.
  EXPECT_GT(img.Count([](int r, int g, int b, int a) {
    return r == 255 && g == 255 && b == 255 && a == 0;
  }),
            0);
  EXPECT_GT(
      img.Count([](int r, int g, int b, int a) { return r == 0 && g == 0 && b == 0 && a == 255; }),
      30);
  // Nothing is drawn outside the text's own rectangle.
  for (unsigned y = 0; y < img.ih; ++y)
    for (unsigned x = img.tw; x < img.iw; ++x) ASSERT_EQ(0, img.px[(y * img.iw + x) * 4 + 3]);
}

TEST(TextImage, ChineseLabelsRenderVisibleGlyphs) {
  Image img;
  Render(img, U(u"北京西路"), 24, kRed, 0, 0, 0);
  ASSERT_NE(nullptr, img.px);
  EXPECT_GT(img.tw, 80u);  // four full-width glyphs
  // Edge pixels carry colour multiplied by coverage: red at alpha 200 is (200, 0, 0, 200), hence r
  // == a.
  const int red =
      img.Count([](int r, int g, int b, int a) { return a > 128 && r == a && g == 0 && b == 0; });
  EXPECT_GT(red, 150);
}

TEST(TextImage, BackslashSplitsCentredLines) {
  Image one, two;
  Render(one, U(u"Main"), 20, kBlack, 0, 0, 0);
  Render(two, U(u"Main\\Boulevard"), 20, kBlack, 0, 0, 0);
  ASSERT_NE(nullptr, two.px);
  const korva::FontSpec font = VIDrawTextHelper::fontWithSize(20, 0);
  const double line = korva::FontLineHeight(font);
  // The line height is doubled before truncation, so a height of 23.5 would give 47 rather than
  // 46.
  EXPECT_EQ(static_cast<unsigned>(2 * line), two.th);
  EXPECT_EQ(static_cast<unsigned>(std::ceil(korva::MeasureText("Boulevard", font).width)), two.tw);
  // The short first line is centred: its ink starts well right of x = 0.
  unsigned firstInk = two.iw;
  // Finds the leftmost column with any ink, looking only at the rows of the first line.
  for (unsigned y = 0; y < static_cast<unsigned>(line); ++y)
    for (unsigned x = 0; x < two.iw; ++x)
      if (two.px[(y * two.iw + x) * 4 + 3] > 0 && x < firstInk) firstInk = x;
  // Centring starts the short line at half the width difference: widths 90 and 40 give 25, and the
  // bounds then accept 23 to 30 to allow for the glyph's side bearing. The arithmetic is unsigned,
  // so the widths must differ by at least 6.
  EXPECT_GT(firstInk, (two.tw - one.tw) / 2 - 3);
  EXPECT_LT(firstInk, (two.tw - one.tw) / 2 + 6);
}

TEST(TextImage, HaloAppearsOnlyWithAColourAndAWidth) {
  // Leaves out the red fill and the untouched pixels, which are white with alpha 0.
  auto greenish = [](int r, int g, int b, int a) { return a > 0 && g > 100 && r < 60 && b < 60; };
  struct Case {
    unsigned long halo;
    unsigned width;
    // The second case clears the halo's alpha byte and the third its width; either alone must
    // suppress the outline.
    bool visible;
  } cases[] = {{kGreen, 3, true}, {kGreen & 0x00FFFFFF, 3, false}, {kGreen, 0, false}};
  for (const auto& c : cases) {
    Image img;
    Render(img, U(u"Park\\公园"), 24, kRed, c.halo, 0, c.width);
    ASSERT_NE(nullptr, img.px);
    const int halo = img.Count(greenish);
    if (c.visible) {
      EXPECT_GT(halo, 100);
      // The fill still lies on top of the outline.
      EXPECT_GT(img.Count([](int r, int g, int b, int a) {
        return a == 255 && r == 255 && g == 0 && b == 0;
      }),
                50);
    } else {
      EXPECT_EQ(0, halo) << std::hex << c.halo << " width " << c.width;
    }
  }
}

TEST(TextImage, BackgroundFillsTheImageOnlyWhenOpaqueEnough) {
  Image plain, filled;
  // This background is blue with alpha 0, so the last pixel must keep the untouched transparent
  // white.
  Render(plain, U(u"Pier"), 16, kBlack, 0, 0x00FF0000, 0);
  ASSERT_NE(nullptr, plain.px);
  EXPECT_EQ(0xFF, plain.px[(plain.ih * plain.iw - 1) * 4]);
  EXPECT_EQ(0, plain.px[(plain.ih * plain.iw - 1) * 4 + 3]);
  Render(filled, U(u"Pier"), 16, kBlack, 0, 0xFFFF0000 /* blue */, 0);
  ASSERT_NE(nullptr, filled.px);
  const unsigned char* last = filled.px + (filled.ih * filled.iw - 1) * 4;
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 255, 255}),
            std::vector<unsigned char>(last, last + 4));
}

TEST(TextImage, NullAndEmptyTextsMakeNoImage) {
  // The value 7 shows whether a call wrote its size outputs: a null text and the empty-text check
  // in CreateTextImageOS return before touching them.
  unsigned tw = 7, th = 7, iw = 7, ih = 7;
  EXPECT_EQ(nullptr, GenTextImage(nullptr, 12, 0, tw, th, iw, ih, kBlack, 0, 0, 0));
  EXPECT_EQ(7u, tw);
  const std::u16string empty;
  EXPECT_EQ(nullptr, CreateTextImageOS(W(empty), 12, 0, tw, th, iw, ih, kBlack, 0, 0, 0));
  EXPECT_EQ(7u, iw);
  // Directly, the empty text measures 0 wide: the sizes are written, no image.
  EXPECT_EQ(nullptr, GenTextImage(W(empty), 12, 0, tw, th, iw, ih, kBlack, 0, 0, 0));
  EXPECT_EQ(0u, tw);
  EXPECT_EQ(0u, iw);

  tagFontStyle style{12, 0, 0, kBlack, 0, 0};
  CVSize textSize(3, 3), imageSize(3, 3);
  EXPECT_EQ(nullptr, CreateTextImage(W(empty), style, textSize, imageSize));
  EXPECT_EQ(3, textSize.cx);
  unsigned char* px = CreateTextImage(W(U(u"Quay")), style, textSize, imageSize);
  ASSERT_NE(nullptr, px);
  EXPECT_GT(textSize.cx, 0);
  EXPECT_TRUE(PowerOfTwo(static_cast<unsigned>(imageSize.cx)));
  // A buffer from CreateTextImage goes back through ReleaseFontImage.
  ReleaseFontImage(px);
}

TEST(TextImage, PrefixWidthsGrowToTheWholeTextAndScaleBack) {
  const std::u16string text = u"Elm";
  // Receives one width per character, each covering the text up to and including that character,
  // so the array needs as many entries as the text has characters.
  unsigned short widths[3] = {0, 0, 0};
  ASSERT_EQ(1, GetFontTextrueSizeOS(W(text), 20, 0, widths));
  EXPECT_LE(widths[0], widths[1]);
  EXPECT_LE(widths[1], widths[2]);
  EXPECT_EQ(static_cast<unsigned short>(std::ceil(static_cast<float>(
                korva::MeasureText("Elm", VIDrawTextHelper::fontWithSize(20, 0)).width))),
            widths[2]);
  EXPECT_EQ(0, GetFontTextrueSizeOS(nullptr, 20, 0, widths));
  EXPECT_EQ(0, GetFontTextrueSizeOS(W(text), 20, 0, nullptr));

  // Scale 2 measures at 40 points and halves every width, truncating.
  unsigned short at40[3], scaled[3];
  ASSERT_EQ(1, GetFontTextrueSizeOS(W(text), 40, 0, at40));
  ASSERT_EQ(1, GetFontTextrueSize(W(text), 20, 0, scaled, 2.0f));
  // Integer division matches the truncation: a width of 37 at 40 points becomes 18.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(at40[i] / 2, scaled[i]);
}

class FontTextureTest : public gfx_test::GLTest {};

TEST_F(FontTextureTest, LabelTexturesAreMadeFromTheImage) {
  MakeSurface(8, 8);
  unsigned name = 77, tw = 0, th = 0, iw = 0, ih = 0;
  const std::u16string empty;
  EXPECT_EQ(0u, CreateFontTextrue(name, W(empty), 16, 0, tw, th, iw, ih, kBlack, 0, 0, 0));
  // A failed call returns 0 and leaves the caller's name as it was.
  EXPECT_EQ(77u, name);
  const unsigned made =
      CreateFontTextrue(name, W(U(u"Dock 7")), 16, 1, tw, th, iw, ih, kBlack, 0, 0, 0);
  EXPECT_NE(0u, made);
  EXPECT_EQ(made, name);
  EXPECT_EQ(GL_TRUE, glIsTexture(name));
  EXPECT_TRUE(PowerOfTwo(iw));
  ReleaseTextrue(name);

  name = 55;
  // Failure is -1 here, whereas CreateFontTextrue reports it as 0, so the two results need
  // different tests.
  EXPECT_EQ(-1, GenTextTextrue(name, nullptr, 16, 0, tw, th, iw, ih, kBlack, 0, 0, 0));
  EXPECT_EQ(55u, name);
}
