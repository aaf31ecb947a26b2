// Label text rendered whole into RGBA pixel images (or straight into a GL
// texture) by the platform's text drawing. A "\" in a label separates lines,
// which are centred on the widest one; a label may carry a halo (an outline
// under the glyphs) and a background colour.
//
// Texts are NUL-terminated UTF-16. Colours are unsigned long values whose low
// 32 bits are 0xAABBGGRR; an alpha byte of 0 means "none" for the halo and the
// background. Images are premultiplied RGBA, top row first, power-of-two sized,
// allocated through CVMem and owned by the caller. Only the functions that make
// a texture touch GL; the rest may run on any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/text_drawing.h"

namespace _korva_vi::vi_map {

// The platform side of label drawing: fonts, colours and measurement.
class VIDrawTextHelper {
 public:
  // Bold for style 1, italic for style 2, regular otherwise.
  static korva::FontSpec fontWithSize(unsigned size, unsigned style);
  static korva::Colour colorWithRGB(unsigned colour);
  // Widest of the strings by the sum of their heights; (0, 0) for none.
  static korva::TextExtent sizeWithFont(const korva::FontSpec& font,
                                        const std::vector<std::string>& strings);
};

// Writes the four sizes before allocating, so they are set even when no image
// can be made. Null for a null text, a size that rounds to 0 or a failure.
unsigned char* GenTextImage(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                            unsigned& textWidth, unsigned& textHeight, unsigned& imageWidth,
                            unsigned& imageHeight, unsigned long textColor, unsigned long haloColor,
                            unsigned long backgroundColor, unsigned haloWidth);
// 0 once an image was made (even when the texture could not be created, which
// leaves 0 in name); -1 with name untouched when no image could be made.
int GenTextTextrue(unsigned& name, const unsigned short* text, unsigned fontSize,
                   unsigned fontStyle, unsigned& textWidth, unsigned& textHeight,
                   unsigned& imageWidth, unsigned& imageHeight, unsigned long textColor,
                   unsigned long haloColor, unsigned long backgroundColor, unsigned haloWidth);
// The name variable's value after the attempt; 0 for a null or empty text.
unsigned CreateFontTextrueOS(unsigned& name, const unsigned short* text, unsigned fontSize,
                             unsigned fontStyle, unsigned& textWidth, unsigned& textHeight,
                             unsigned& imageWidth, unsigned& imageHeight, unsigned long textColor,
                             unsigned long haloColor, unsigned long backgroundColor,
                             unsigned haloWidth);
// widths[i] = width of units 0..i rounded up; 0 for a null text or widths.
int GetFontTextrueSizeOS(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                         unsigned short* widths);
// Null for a null or empty text.
unsigned char* CreateTextImageOS(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                                 unsigned& textWidth, unsigned& textHeight, unsigned& imageWidth,
                                 unsigned& imageHeight, unsigned long textColor,
                                 unsigned long haloColor, unsigned long backgroundColor,
                                 unsigned haloWidth);

}  // namespace _korva_vi::vi_map
