// The drawing state of the software raster: device contexts and the pens,
// brushes and fonts they lend out by selection.
//
// Every record comes from CVMem and is reached through an untyped handle.
// Selecting an object raises its select count and lowers the count of the
// object it replaces; deletion refuses any object whose count is above 1, so
// nothing selected is ever freed under a device context. A device context
// frees only the default objects it made itself; an object of the caller that
// is still selected when the device context goes is let go (its count
// lowered), never freed. Nothing here locks: one thread at a time.
#pragma once

#include <cstdint>

#include "engine/base/CVPoint.h"

namespace _korva_vi {

struct tagGDIBITMAP;

enum EVBkMode : int { VTRANSPARENT = 1, VOPAQUE = 2 };
enum EVR2Mode : int { VR2_BLACK = 1 };
enum EVSmoothMode : int { VSMOOTH_NONE = 0, VSMOOTH_ANTIALIAS = 1 };

enum : unsigned char { VPEN_SOLID = 0, VPEN_DOT = 2, VPEN_NULL = 5 };
enum : unsigned short { VBRUSH_SOLID = 0, VBRUSH_NULL = 1 };

struct tagGDIPEN {
  std::uint8_t style;
  std::uint8_t width;
  std::uint16_t selectCount;
  unsigned long colour;
  const void* owner;  // the device context that made it as its default, else null
};

struct tagGDIBRUSH {
  std::uint16_t style;
  std::uint16_t selectCount;
  unsigned long colour;
  const void* owner;
};

struct tagGDIFONT {
  std::int32_t height;
  std::int32_t width;
  std::uint16_t selectCount;
  const void* owner;
};

struct tagGDIDC {
  unsigned long textColour;
  unsigned long bkColour;
  std::int32_t characterExtra;
  std::int32_t rowExtra;
  tagGDIPEN* pen;
  tagGDIBRUSH* brush;
  tagGDIFONT* font;
  tagGDIBITMAP* bitmap;
  _VPoint viewportOrg;
  std::int32_t bkMode;
  _VPoint position;
  std::int32_t rop2;
  _VRect bounds;  // right and bottom exclusive
  std::int32_t smoothMode;
};

// Colour values: byte 0 blue, 1 green, 2 red, 3 alpha. The pointer must be valid.
void GDISetBValue(unsigned long* colour, unsigned char value);
void GDISetGValue(unsigned long* colour, unsigned char value);
void GDISetRValue(unsigned long* colour, unsigned char value);

void* GDICreateDC();
void* GDICreateCompatibleDC(void* dc);
int GDIDeleteDC(void* dc);
CVPoint GDISetViewportOrg(void* dc, int x, int y);
CVPoint GDIOffsetViewportOrg(void* dc, int dx, int dy);
CVPoint GDIGetCurrentPosition(void* dc);
unsigned long GDISetTextColor(void* dc, unsigned long colour);
unsigned long GDIGetTextColor(void* dc);
unsigned long GDISetBkColor(void* dc, unsigned long colour);
unsigned long GDIGetBkColor(void* dc);
// Negative values and null device contexts are refused with 0x80000000.
int GDISetTextCharacterExtra(void* dc, int extra);
int GDISetTextRowExtra(void* dc, int extra);
int GDISetBkMode(void* dc, int mode);
int GDIGetBkMode(void* dc);
int GDISetROP2(void* dc, EVR2Mode mode);
int GDISetSmoothMode(void* dc, EVSmoothMode mode);

// A width of 0 becomes 1.
void* GDICreatePen(unsigned char width, unsigned long colour, unsigned char style);
// The setters require a valid pen and return the previous value.
unsigned char GDISetPenStyle(void* pen, unsigned char style);
unsigned long GDISetPenColor(void* pen, unsigned long colour);
unsigned char GDISetPenWidth(void* pen, unsigned char width);
unsigned char GDIGetPenWidth(void* pen);
int GDIDeletePen(void* pen);
// Returns the replaced pen; null (and no change) when either handle is null.
void* GDISelectPen(void* dc, void* pen);
void* GDIGetCurrentPen(void* dc);

void* GDICreateBrush(unsigned long colour, unsigned short style);
unsigned short GDISetBrushStyle(void* brush, unsigned short style);
unsigned long GDISetBrushColor(void* brush, unsigned long colour);
int GDIDeleteBrush(void* brush);
void* GDISelectBrush(void* dc, void* brush);
void* GDIGetCurrentBrush(void* dc);

// Null without a face name. Height is the height when positive, else the
// width; width is the width when not 0, else the height.
void* GDICreateFont(int height, int width, unsigned long, unsigned long,
                    const unsigned short* face);
int GDIDeleteFont(void* font);
void* GDISelectFont(void* dc, void* font);
void* GDIGetCurrentFont(void* dc);

// Refused (null) for a bitmap of another bit count than the current one.
// Sets the drawing bounds to the bitmap's extent.
void* GDISelectBitmap(void* dc, void* bitmap);
void* GDIGetCurrentBitmap(void* dc);

// Indices 0-5 change the current brush, 6-8 the current pen, in place; the
// result is a new record (the caller's) holding what the current one was.
void* GDISelectStockObject(void* dc, int index);

}  // namespace _korva_vi
