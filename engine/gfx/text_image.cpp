// Label images over the platform text drawing; see text_image.h.
#include "engine/gfx/text_image.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/base/wide_char.h"
#include "engine/gfx/texture.h"
#include "engine/gfx/utf16.h"

namespace _korva_vi::vi_map {
namespace {

// Turns a UTF-16 label into an RGBA pixel buffer and, where asked, into a GL texture. GenTextImage
// does the main work: it splits the label into lines, measures them, derives power-of-two image
// sizes, allocates the buffer and paints into it through a platform bitmap context. GenTextTextrue
// uploads that buffer through CreateTextrue and then frees it, while CreateTextImageOS passes it
// on to the caller. GetFontTextrueSizeOS measures without making an image.
constexpr unsigned short kLineSeparator = '\\';
// Labels are a few hundred pixels; anything near this is a runaway text.
constexpr std::uint64_t kMaxImageBytes = 64ull * 1024 * 1024;

// The loop runs one step past the last unit so that the final line is emitted although no
// separator follows it. "AB\C" gives "AB" and "C", a trailing separator adds an empty last line,
// and an empty text gives one empty line.
std::vector<std::string> SplitLines(const unsigned short* text) {
  std::vector<std::string> lines;
  const unsigned n = wcslen(text);
  unsigned start = 0;
  for (unsigned i = 0; i <= n; ++i) {
    if (i == n || text[i] == kLineSeparator) {
      lines.push_back(Utf16ToUtf8(text + start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// Looks at bits 24 to 31 alone: 0x00FFFFFF counts as none, 0x01000000 as a colour.
bool HasAlpha(unsigned long colour) { return ((colour >> 24) & 0xFF) != 0; }

// Truncates, then adds one if that lost a fraction: 41.2 becomes 42, while 41.0 stays 41.
unsigned CeilToUnsigned(float v) {
  const unsigned t = static_cast<unsigned>(v);
  return static_cast<float>(t) < v ? t + 1 : t;
}

// Raises 2 to the rounded-up base-2 logarithm: 100 has logarithm 6.64, so the result is 128.
// Narrowing to float first drops a tiny excess, so 64.0000001 counts as 64 and is not doubled. A
// size of 0 has logarithm minus infinity and yields 0, which GenTextImage turns into a null
// result.
unsigned PowerOfTwoAbove(double size) {
  const double p = std::pow(
      2.0, std::ceil(std::log(static_cast<double>(static_cast<float>(size))) / 0.6931471805599453));
  // Converting a double beyond the unsigned range is undefined, so large values are clamped before
  // the cast.
  return p >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned>(p);
}

}  // namespace

korva::FontSpec VIDrawTextHelper::fontWithSize(unsigned size, unsigned style) {
  korva::FontSpec font;
  font.size = size;
  font.style = style == 1   ? korva::FontStyle::kBold
               : style == 2 ? korva::FontStyle::kItalic
                            : korva::FontStyle::kRegular;
  return font;
}

// Red sits in the lowest byte: 0x80FF0000 gives red 0, green 0, blue 1 and alpha 0.502.
korva::Colour VIDrawTextHelper::colorWithRGB(unsigned colour) {
  return {(colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0,
          ((colour >> 24) & 0xFF) / 255.0};
}

korva::TextExtent VIDrawTextHelper::sizeWithFont(const korva::FontSpec& font,
                                                 const std::vector<std::string>& strings) {
  korva::TextExtent total;
  for (const std::string& s : strings) {
    // Lines stack downwards, so extents of 40 x 12 and 55 x 12 combine to 55 x 24.
    const korva::TextExtent e = korva::MeasureText(s, font);
    total.width = std::max(total.width, e.width);
    total.height += e.height;
  }
  return total;
}

unsigned char* GenTextImage(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                            unsigned& textWidth, unsigned& textHeight, unsigned& imageWidth,
                            unsigned& imageHeight, unsigned long textColor, unsigned long haloColor,
                            unsigned long backgroundColor, unsigned haloWidth) {
  if (text == nullptr) return nullptr;
  const korva::FontSpec font = VIDrawTextHelper::fontWithSize(fontSize, fontStyle);
  const std::vector<std::string> lines = SplitLines(text);
  const korva::TextExtent size = VIDrawTextHelper::sizeWithFont(font, lines);
  const double w = size.width, h = size.height;

  textWidth = CeilToUnsigned(static_cast<float>(w));
  textHeight = static_cast<unsigned>(h);
  // Derived from the unrounded extent, not from textWidth and textHeight: a 300 x 20 text gets a
  // 512 x 32 image.
  imageWidth = PowerOfTwoAbove(w);
  imageHeight = PowerOfTwoAbove(h);

  // Multiplied in 64 bits because a 32-bit product could wrap to a small number and pass the
  // limit; 65536 x 65536 x 4 would come out as 0.
  const std::uint64_t bytes = static_cast<std::uint64_t>(imageWidth) * imageHeight * 4;
  if (bytes == 0 || bytes > kMaxImageBytes) return nullptr;
  auto* pixels = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(bytes), __FILE__, __LINE__));
  if (pixels == nullptr) return nullptr;
  // Each pixel starts as white with alpha 0. The size is a multiple of 4, so i + 3 stays inside
  // the buffer.
  for (std::uint64_t i = 0; i < bytes; i += 4) {
    pixels[i] = pixels[i + 1] = pixels[i + 2] = 0xFF;
    pixels[i + 3] = 0;
  }
  {
    // The platform context draws with its origin at the buffer's first row,
    // so no flip is needed to put the text's top-left there.
    auto ctx = korva::BitmapContext::Create(pixels, static_cast<int>(imageWidth),
                                            static_cast<int>(imageHeight));
    // The caller gets just a null pointer here, so the buffer has to be released before returning
    // or it would leak.
    if (!ctx) {
      CVMem::Deallocate(pixels);
      return nullptr;
    }
    korva::TextStyle style;
    style.font = font;
    style.colour = VIDrawTextHelper::colorWithRGB(static_cast<unsigned>(textColor));
    if (HasAlpha(backgroundColor)) {
      style.background = VIDrawTextHelper::colorWithRGB(static_cast<unsigned>(backgroundColor));
      // Fills the whole power-of-two image, so the padding beyond the text takes the background
      // colour too.
      ctx->FillRect(0, 0, imageWidth, imageHeight, style.background);
    }
    // A halo needs both a non-zero alpha and a non-zero width; otherwise the text takes the
    // single-draw branch below.
    if (HasAlpha(haloColor) && haloWidth != 0) {
      const double lineHeight = korva::FontLineHeight(font);
      // First every line with its outline, then every line's fill again, so
      // the fill lies over the inner half of every outline.
      korva::TextStyle halo = style;
      halo.strokeColour = VIDrawTextHelper::colorWithRGB(static_cast<unsigned>(haloColor));
      halo.strokeWidth = haloWidth;
      for (const korva::TextStyle* pass : {&halo, &style})
        for (std::size_t i = 0; i < lines.size(); ++i)
          ctx->DrawText(lines[i], 0, static_cast<double>(i) * lineHeight, w,
                        static_cast<double>(i + 1) * lineHeight, *pass);
    } else {
      // Joins the lines with a newline in place of the label's own separator, so one call draws
      // them all in the w x h box.
      std::string joined;
      for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\n" : "") + lines[i];
      ctx->DrawText(joined, 0, 0, w, h, style);
    }
  }
  // The context went out of scope with the block above, so it no longer exists when the caller
  // receives the buffer.
  return pixels;
}

int GenTextTextrue(unsigned& name, const unsigned short* text, unsigned fontSize,
                   unsigned fontStyle, unsigned& textWidth, unsigned& textHeight,
                   unsigned& imageWidth, unsigned& imageHeight, unsigned long textColor,
                   unsigned long haloColor, unsigned long backgroundColor, unsigned haloWidth) {
  unsigned char* image =
      GenTextImage(text, fontSize, fontStyle, textWidth, textHeight, imageWidth, imageHeight,
                   textColor, haloColor, backgroundColor, haloWidth);
  if (image == nullptr) return -1;
  CreateTextrue(name, GL_RGBA, imageWidth, imageHeight, GL_RGBA, GL_UNSIGNED_BYTE, image);
  // glTexImage2D has copied the pixels by the time it returns, so the buffer can go whether or not
  // a texture was made.
  CVMem::Deallocate(image);
  return 0;
}

unsigned CreateFontTextrueOS(unsigned& name, const unsigned short* text, unsigned fontSize,
                             unsigned fontStyle, unsigned& textWidth, unsigned& textHeight,
                             unsigned& imageWidth, unsigned& imageHeight, unsigned long textColor,
                             unsigned long haloColor, unsigned long backgroundColor,
                             unsigned haloWidth) {
  if (text == nullptr || text[0] == 0) return 0;
  GenTextTextrue(name, text, fontSize, fontStyle, textWidth, textHeight, imageWidth, imageHeight,
                 textColor, haloColor, backgroundColor, haloWidth);
  return name;
}

int GetFontTextrueSizeOS(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                         unsigned short* widths) {
  if (text == nullptr || widths == nullptr) return 0;
  const korva::FontSpec font = VIDrawTextHelper::fontWithSize(fontSize, fontStyle);
  const unsigned n = wcslen(text);
  // Measures every prefix afresh, so the widths are cumulative and the work grows with the square
  // of the length. Prefixes 7.2 and 14.1 wide are stored as 8 and 15. The text is not split here:
  // a line separator is measured like any other unit.
  for (unsigned i = 0; i < n; ++i) {
    const double width = korva::MeasureText(Utf16ToUtf8(text, i + 1), font).width;
    widths[i] = static_cast<unsigned short>(CeilToUnsigned(static_cast<float>(width)));
  }
  return 1;
}

unsigned char* CreateTextImageOS(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                                 unsigned& textWidth, unsigned& textHeight, unsigned& imageWidth,
                                 unsigned& imageHeight, unsigned long textColor,
                                 unsigned long haloColor, unsigned long backgroundColor,
                                 unsigned haloWidth) {
  // GenTextImage itself refuses null but would treat an empty text as one empty line, so that case
  // ends here, before the size references are written.
  if (text == nullptr || text[0] == 0) return nullptr;
  return GenTextImage(text, fontSize, fontStyle, textWidth, textHeight, imageWidth, imageHeight,
                      textColor, haloColor, backgroundColor, haloWidth);
}

}  // namespace _korva_vi::vi_map
