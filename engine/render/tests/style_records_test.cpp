/*
 * Checks the style records by themselves, without a scene or any file on disk. The tests fill
 * records by hand and compare what is derived from them: starting values, texture keys, image
 * names and colour components. Keys are compared as whole strings, so a change in field order,
 * separator or number format shows up here. The last test covers ownership, since an icon carries
 * heap buffers that a copy must not share.
 */
#include "engine/render/StyleRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace _korva_vi {
namespace {

std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i] & 0xFF);
  return out;
}

// Several fields are summed into one check, so a failure says that some field did not start at
// zero but not which one.
TEST(StyleRecordsTest, ConstructionDefaults) {
  tagMapDisIconStyle icon;
  EXPECT_EQ(MAPDISSTYLE_POINT, icon.kind);
  EXPECT_TRUE(icon.name.IsEmpty());
  EXPECT_TRUE(icon.image.IsEmpty());
  EXPECT_EQ(0u, icon.arrowColor);
  EXPECT_EQ(
      0, icon.theme + icon.scene + icon.adapt + icon.insets[0] + icon.insets[3] + icon.iconPadding);
  EXPECT_EQ(0.0f, icon.iconScale);
  EXPECT_EQ(0.0f, icon.densityScale);

  tagMapDisLineStyle line;
  EXPECT_EQ(MAPDISSTYLE_LINE, line.kind);
  EXPECT_EQ(0u, line.lineColor + line.casingColor + line.wholeRepeats);
  EXPECT_EQ(0, line.flags + line.lineWidth + line.casedWidth + line.extraWidth + line.firstEndCap +
                   line.secondEndCap + line.field17 + line.endIcon);
  EXPECT_TRUE(line.bodyTexture.IsEmpty());
  EXPECT_TRUE(line.secondTexture.IsEmpty());

  tagMapDisSurfaceStyle surface;
  EXPECT_EQ(MAPDISSTYLE_SURFACE, surface.kind);
  EXPECT_EQ(0u, surface.fillColor + surface.borderColor);
  EXPECT_EQ(0, surface.borderWidth + surface.imageFormat);
  EXPECT_TRUE(surface.texture.IsEmpty());

  EXPECT_EQ(MAPDISSTYLE_BUILDING, tagMapDisHouseStyle().kind);
  EXPECT_EQ(MAPDISSTYLE_TEXT, tagMapDisFontStyle().kind);
  // Read as signed 32-bit numbers these ids are -2 and -7. A style file supplies a default record
  // by using such an id, as the scene lookup test does with a point of id -2.
  EXPECT_EQ(0xFFFFFFFEul, DefaultStyleId(MAPDISSTYLE_POINT));
  EXPECT_EQ(0xFFFFFFF9ul, DefaultStyleId(MAPDISSTYLE_ARROW));
}

// The key is the name, then kind, adapt, theme and scene, joined by underscores. Here kind is 5
// and the other three are 1, 2 and 3, all different so that a swap would be noticed.
TEST(StyleRecordsTest, IconKeyWithAndWithoutSuffix) {
  tagMapDisIconStyle icon;
  icon.name = "bank.png";
  icon.kind = MAPDISSTYLE_ARROW;
  icon.adapt = 1;
  icon.theme = 2;
  icon.scene = 3;
  EXPECT_EQ("bank.png_5_1_2_3", Narrow(icon.GetKey()));
  const CVString suffix("_night");
  // The suffix is appended as it stands; the underscore before "night" comes from the suffix
  // itself.
  EXPECT_EQ("bank.png_5_1_2_3_night", Narrow(icon.GetKey(&suffix)));

  // The theme byte is part of the key: the same record answered by another
  // theme names another texture.
  icon.theme = 1;
  EXPECT_EQ("bank.png_5_1_1_3", Narrow(icon.GetKey()));
}

// The font key starts with the kind, 4, followed by the text, halo and back colours in decimal:
// 0xFF0000FF is 4278190335 and 0x80FFFFFF is 2164260863. Size bytes 0, 1 and 3 follow, so two
// fonts that differ only in byte 2 share a key.
TEST(StyleRecordsTest, FontKeyCarriesColoursAndSizeBytes) {
  tagMapDisFontStyle font;
  font.textColor = 0xFF0000FFul;
  font.haloColor = 0x80FFFFFFul;
  font.backColor = 0;
  font.size[0] = 14;
  font.size[1] = 2;
  font.size[2] = 99;  // not part of the key
  font.size[3] = 3;
  EXPECT_EQ("4_4278190335_2164260863_0_14_2_3", Narrow(font.GetKey()));
  const CVString text("Main St");
  // The text follows the last number with no separator.
  EXPECT_EQ("4_4278190335_2164260863_0_14_2_3Main St", Narrow(font.GetKey(text.GetBuffer())));
}

TEST(StyleRecordsTest, ImageNames) {
  struct Case {
    const char* text;
    int format;
    const char* name;
  };
  // Format 0 adds ".png", 1 adds ".gif", and the other values tried here, 2 and -1, leave the text
  // alone. An empty text stays empty even with format 0, so a record without an image does not end
  // up asking for a file called ".png".
  for (const Case& c : {Case{"road", 0, "road.png"}, Case{"arrow", 1, "arrow.gif"},
                        Case{"plain", 2, "plain"}, Case{"", 0, ""}, Case{"x", -1, "x"}}) {
    EXPECT_EQ(c.name, Narrow(MakeStyleImageName(c.text, c.format))) << c.text << " " << c.format;
  }
  // Bytes above 0x7F are widened as signed chars.
  const CVString wide = MakeStyleImageName("\xE4", 2);
  ASSERT_EQ(1, wide.GetLength());
  // 0xE4 is -28 as a signed char, and -28 in sixteen bits is 0xFFE4.
  EXPECT_EQ(0xFFE4, wide[0]);
}

// The word holds alpha, blue, green and red from the highest byte down. 0x80FF3300 therefore has
// alpha 0x80, blue 0xFF, green 0x33 and red 0, each divided by 255.
TEST(StyleRecordsTest, ColorWords) {
  const tagCOLOR4F c = ColorWordToColor4F(0x80FF3300ul);
  EXPECT_FLOAT_EQ(0.0f, c.r);
  EXPECT_FLOAT_EQ(0x33 / 255.0f, c.g);
  EXPECT_FLOAT_EQ(1.0f, c.b);
  EXPECT_FLOAT_EQ(0x80 / 255.0f, c.a);
}

TEST(StyleRecordsTest, CopyingAnIconDuplicatesItsImage) {
  tagMapDisIconStyle icon;
  icon.name = "poi.png";
  icon.image.imageWidth = 2;
  icon.image.imageHeight = 1;
  icon.image.pixelSize = 32;
  // Two pixels of 32 bits take eight bytes; the separate alpha plane below has one byte for each
  // pixel.
  icon.image.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char rows[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  unsigned char alpha[2] = {0x11, 0x22};
  icon.image.bitmap.reset(GDICreateBmpAlpha(2, 1, 32, rows, alpha));
  ASSERT_NE(nullptr, icon.image.bitmap);

  tagMapDisIconStyle copy = icon;
  ASSERT_NE(nullptr, copy.image.bitmap);
  // Different addresses with equal contents prove a deep copy. With a shared bitmap, both records
  // would free the same memory.
  EXPECT_NE(icon.image.bitmap.get(), copy.image.bitmap.get());
  EXPECT_NE(icon.image.pixels.data(), copy.image.pixels.data());
  EXPECT_EQ(icon.image.pixels, copy.image.pixels);
  EXPECT_EQ(0, std::memcmp(rows, copy.image.bitmap->bits, 8));
  ASSERT_NE(nullptr, copy.image.bitmap->alpha);
  EXPECT_EQ(0x22, copy.image.bitmap->alpha[1]);

  // Each frees its own buffers: clearing the copy leaves the original whole.
  copy.image.Clear();
  EXPECT_TRUE(copy.image.IsEmpty());
  EXPECT_EQ(40, icon.image.bitmap->bits[3]);

  tagMapDisIconStyle assigned;
  // Assignment to an existing record is a separate operation from copy construction, so it has to
  // duplicate the bitmap as well.
  assigned = icon;
  EXPECT_EQ(2, assigned.image.imageWidth);
  EXPECT_NE(icon.image.bitmap.get(), assigned.image.bitmap.get());
}

}  // namespace
}  // namespace _korva_vi
