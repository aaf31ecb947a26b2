// The engine's only way to make, drop and draw GL ES textures, and the
// platform-neutral entry points of label text rendering.
//
// Texture functions and DrawTextrue issue GL and run on the GL thread.
// CreateTextImage, GetFontTextrueSize and ReleaseFontImage make no GL calls
// and may run on any thread. Colours are 0xAABBGGRR. Texture names are GL
// names, 0 meaning none; the create functions zero the caller's name first and
// leave 0 in it on every failure.
#pragma once

#include <cstdint>

#include "engine/base/CVPoint.h"

namespace _korva_vi::vi_map {

class CVQGL;

struct tagFontStyle {
  std::uint8_t fontSize;          // points
  std::uint8_t fontStyle;         // 1 bold, 2 italic, anything else regular
  std::uint8_t haloWidth;         // points; 0 for none
  std::uint64_t textColor;        // low 32 bits 0xAABBGGRR
  std::uint64_t backgroundColor;  // same form
  std::uint64_t haloColor;        // same form
};

// Rows tightly packed, first row in memory is texture row 0.
unsigned CreateTextrue(unsigned& name, int internalFormat, unsigned width, unsigned height,
                       unsigned format, unsigned type, const void* pixels);
// bits 16 (RGB 5-6-5), 24 (RGB) or 32 (RGBA); any other depth leaves a
// texture object without an image, whose name is still returned.
unsigned CreateTextrue(unsigned& name, unsigned width, unsigned height, unsigned bits,
                       const void* pixels);
unsigned CreateMipMapTextrue(unsigned& name, int internalFormat, unsigned width, unsigned height,
                             unsigned format, unsigned type, const void* pixels);
// The chain comes stacked in one image of width W: level 0 in the upper half,
// level 1 in the left part of the next quarter, and so on.
unsigned CreateMipMapTextrue(unsigned& name, unsigned width, unsigned chainHeight, unsigned bits,
                             const void* pixels);
void ReleaseTextrue(unsigned& name);

unsigned CreateFontTextrue(unsigned& name, const unsigned short* text, unsigned fontSize,
                           unsigned fontStyle, unsigned& textWidth, unsigned& textHeight,
                           unsigned& textureWidth, unsigned& textureHeight, unsigned long textColor,
                           unsigned long haloColor, unsigned long backgroundColor,
                           unsigned haloWidth);
// widths[i] receives the width of the text up to and including unit i, measured
// at fontSize x scale and brought back by 1 / scale. The caller provides one
// slot per UTF-16 unit.
int GetFontTextrueSize(const unsigned short* text, unsigned fontSize, unsigned fontStyle,
                       unsigned short* widths, float scale);
// Premultiplied RGBA pixels the caller frees with ReleaseFontImage, or null
// (sizes untouched).
unsigned char* CreateTextImage(const unsigned short* text, tagFontStyle& style, CVSize& textSize,
                               CVSize& imageSize);
void ReleaseFontImage(unsigned char* pixels);

// A textured triangle fan through program 3, tinted by colour (or white with
// the given alpha when colour is 0). Draws nothing for a zero or foreign name,
// null arrays or a zero count.
void DrawTextrue(CVQGL* view, unsigned texture, const _VPointF3* positions,
                 const _VPointF2* texCoords, unsigned count, float alpha, unsigned colour);
void debug_glDrawElements(unsigned mode, int count, unsigned type, const void* indices);

}  // namespace _korva_vi::vi_map
