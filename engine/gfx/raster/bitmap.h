// Bitmaps of the software raster and the copies that move their pixels into
// the bitmap selected into a device context (plain, stretched, alpha-blended
// and rotated), with the rectangle clippers those copies use.
//
// A bitmap is one CVMem block: the record, then its pixel rows (top row
// first, stride a multiple of 4), then an optional alpha plane of one byte per
// pixel. A 32-bit pixel holds blue, green, red, alpha from its lowest byte.
// The copies work on 32-bit bitmaps only; anything else is refused with 0.
// Loading trusts nothing in a file image: offsets, sizes and heights are
// checked against the bytes given. Nothing here locks or logs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/CVPoint.h"

namespace _korva_vi {

// The raster operation that copies; every other code leaves plain copies alone.
inline constexpr unsigned long VSRCCOPY = 0xcc0020;

// The information block; also the header of the bitmap files read here
// (little-endian, 72 bytes, behind a 14-byte file header).
struct tagVBITMAPINFO {
  std::uint64_t headerSize;  // 64 in a bitmap; in a file, where the rows start
  std::int32_t width;
  std::int32_t height;
  std::uint16_t planes;
  std::uint16_t bitCount;
  std::uint8_t padding0[4];
  std::uint64_t compression;
  std::uint64_t imageSize;
  std::int32_t xResolution;
  std::int32_t yResolution;
  std::uint64_t coloursUsed;
  std::uint64_t coloursImportant;
  std::uint8_t colourEntry[4];
  std::uint8_t padding1[4];
};
static_assert(sizeof(tagVBITMAPINFO) == 72);

struct tagGDIBITMAP {
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t stride;
  std::uint8_t selectCount;  // 1 when made; above 1 while selected
  std::uint8_t bitCount;
  std::uint64_t reserved;  // 0; a device context marks its own default bitmap here
  tagVBITMAPINFO* info;
  unsigned char* bits;
  unsigned char* alpha;  // width x height bytes behind the rows, or null
  tagVBITMAPINFO infoBlock;
};

// ((width x bit count + 31) >> 3) with the two low bits cleared.
int GDIBitmapStride(int width, int bitCount);

// The creators give null for a non-positive size, a size whose rows do not
// fit the record (width, height or stride above 65535) or no memory.
// Always 32 bits; copies 4 x width x height bytes from bits, or zero-fills.
tagGDIBITMAP* GDICreateBitmap(int width, int height, unsigned int bitCount, void* bits);
// Only the record is allocated; the rows stay the caller's buffer.
tagGDIBITMAP* GDICreateAttachBitmap(int width, int height, unsigned int bitCount, void* bits);
// Honours the bit count; with alpha, copies a width x height alpha plane.
tagGDIBITMAP* GDICreateBmpAlpha(int width, int height, unsigned int bitCount, void* bits,
                                void* alpha);
// 0 (nothing freed) for null or a bitmap still selected into a device context.
int GDIDeleteBitmap(void* bitmap);
// A bitmap file image whose 14-byte file header is skipped: `length` bytes
// from `header`. Null for bit counts of 8 or less or above 255, a
// non-positive size, or rows that lie beyond the bytes given.
tagGDIBITMAP* GDILoadBitmap(const unsigned char* header, std::size_t length);
// File rows are bottom row first: flips them, and turns 16-bit 5-5-5 pixels
// into 5-6-5. 0 for bit counts below 16 or no memory.
int GDITransformBitmap(unsigned short bitCount, unsigned char* bits, int width, int height,
                       int stride);
int GDIGetBitmapInfo(void* bitmap, tagVBITMAPINFO* info);

// Copies into the device context's current bitmap; 1 when done.
int GDIBitBlt(void* dc, int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX,
              int sourceY, unsigned long rop);
int GDIBitBlt(void* dc, int x, int y, int width, int height, void* sourceDC, int sourceX,
              int sourceY, unsigned long rop);
// A bare buffer described by info (stride × height bytes of rows, then an
// alpha plane when info's image size says there is one); always copies.
int GDIBitBlt(void* dc, int x, int y, int width, int height, int sourceX, int sourceY,
              const void* bits, const tagVBITMAPINFO* info);
int GDIStretchBlt(void* dc, int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX,
                  int sourceY, int sourceWidth, int sourceHeight, unsigned long rop);
int GDIStretchBlt(void* dc, int x, int y, int width, int height, void* sourceDC, int sourceX,
                  int sourceY, int sourceWidth, int sourceHeight, unsigned long rop);
// The whole bitmap turned by angle degrees (clockwise on screen) around
// (x, y), its opacity scaled by alpha. Angle 0 is a plain copy.
int GDIAlphaRotateBltPng(void* dc, int x, int y, tagGDIBITMAP* bitmap, short angle,
                         unsigned char alpha);
int GDIAlphaRotatePng(void* dc, tagGDIBITMAP* bitmap, int x, int y, int width, int height,
                      short angle, unsigned char alpha);

// Row workers over already clipped rectangles (32-bit pixels).
void GDIBitBltBmpData(unsigned char* dst, const unsigned char* src, int sourceX, int sourceY, int x,
                      int y, int width, int height, int, int, int dstStride, int srcStride,
                      unsigned long rop);
void GDIBitBltPngData(unsigned char* dst, const unsigned char* alpha, const unsigned char* src,
                      int sourceX, int sourceY, int x, int y, int width, int height, int, int,
                      int dstStride, int srcStride, unsigned long rop, int alphaStride);
void GDIStretchBltBmpData(unsigned char* dst, const unsigned char* src, const _VRect& sourceRect,
                          const _VRect& destRect, int dstStride, int srcStride, int scaleX,
                          int scaleY, unsigned long rop);
void GDIStretchBltPngData(unsigned char* dst, const unsigned char* alpha, const unsigned char* src,
                          const _VRect& sourceRect, const _VRect& destRect, int dstStride,
                          int srcStride, int alphaStride, int scaleX, int scaleY);

// 0 when rect lies wholly outside bounds; else the overlap (empty when they
// only touch) and 1.
int GDIClipRect(const _VRect& bounds, const _VRect& rect, _VRect* out);
// Pairs destination (dL + i, dT + j) with source (sL + i, sT + j) for exactly
// the i, j where both lie in their bounds; 0 when there are none.
int GDIClipBitBlt(const _VRect& sourceRect, const _VRect& destRect, const _VRect& sourceBounds,
                  const _VRect& destBounds, _VRect* sourceOut, _VRect* destOut);
int GDIClipStretch(const _VRect& sourceRect, const _VRect& destRect, const _VRect& sourceBounds,
                   const _VRect& destBounds, _VRect* sourceOut, _VRect* destOut);

}  // namespace _korva_vi
