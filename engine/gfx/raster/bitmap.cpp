// Raster bitmaps, file loading and the copies; see bitmap.h.
#include "engine/gfx/raster/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/device_context.h"
#include "engine/gfx/raster/pixel.h"

namespace _korva_vi {

using raster::AllocateArray;
using raster::Blend255;
using raster::ClampToInt;
using raster::LoadPixel;
using raster::PixelAt;
using raster::StorePixel;

namespace {

// Makes raster bitmaps, reads them from bitmap files and copies them, plain, stretched or rotated,
// into the bitmap selected in a device context. Creation goes through NewBitmap, which lays the
// record, the rows and an optional alpha plane in one block. The blits meet in PlainCopy or
// StretchCopy, which find the destination, try a whole-image move, clip, and then run a loop with
// or without alpha. Those loops check no bounds, so clipping must come first; rotation clips its
// own box. Rows are padded to 4 bytes, while alpha planes hold one unpadded byte per pixel.
constexpr std::int64_t kMaxBlock = 0x7FFFFFFF;

// Everything a copy needs of its source, whether a bitmap or a bare buffer.
struct SourceView {
  const unsigned char* bits;
  // One byte per pixel in rows of exactly width bytes; null selects the plain copy.
  const unsigned char* alpha;
  int width;
  int height;
  int stride;
  int bitCount;
};

// Clears the record only: rows and alpha plane are not initialised here, so the caller must fill
// them. Without ownRows, bits stays null and the caller must set it.
tagGDIBITMAP* NewBitmap(int width, int height, int bitCount, bool ownRows, bool withAlpha) {
  // The record keeps width and height in 16 bits and the bit count in 8, which sets these limits.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || bitCount < 1 ||
      bitCount > 255)
    return nullptr;
  const int stride = GDIBitmapStride(width, bitCount);
  // The stride has 16 bits too, and at 32 bits per pixel it is the tighter limit: width 16383
  // gives 65532 and passes, 16384 gives 65536 and is refused.
  if (stride <= 0 || stride > 0xFFFF) return nullptr;
  const std::int64_t rows = ownRows ? static_cast<std::int64_t>(stride) * height : 0;
  const std::int64_t plane = withAlpha ? static_cast<std::int64_t>(width) * height : 0;
  const std::int64_t total = static_cast<std::int64_t>(sizeof(tagGDIBITMAP)) + rows + plane;
  if (total > kMaxBlock) return nullptr;
  auto* block = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(total), __FILE__, __LINE__));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(tagGDIBITMAP));
  auto* bmp = reinterpret_cast<tagGDIBITMAP*>(block);
  bmp->width = static_cast<std::uint16_t>(width);
  bmp->height = static_cast<std::uint16_t>(height);
  bmp->stride = static_cast<std::uint16_t>(stride);
  bmp->selectCount = 1;
  bmp->bitCount = static_cast<std::uint8_t>(bitCount);
  // Points into the same block, so a bytewise copy of the record would still refer to the old one.
  bmp->info = &bmp->infoBlock;
  bmp->bits = ownRows ? block + sizeof(tagGDIBITMAP) : nullptr;
  bmp->alpha = withAlpha ? block + sizeof(tagGDIBITMAP) + rows : nullptr;
  tagVBITMAPINFO& info = bmp->infoBlock;
  info.headerSize = 64;
  info.width = width;
  info.height = height;
  info.planes = 1;
  info.bitCount = static_cast<std::uint16_t>(bitCount);
  info.imageSize = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
  return bmp;
}

template <typename T>
T ReadLE(const unsigned char* p) {
  T v;
  // memcpy, because fields may sit at odd addresses. Bytes are taken in host order, so this
  // matches the file on little-endian machines.
  std::memcpy(&v, p, sizeof v);
  return v;
}

tagGDIBITMAP* Destination(void* dc) {
  tagGDIDC* d = raster::Drawable(dc);
  return d != nullptr ? d->bitmap : nullptr;
}

SourceView ViewOf(const tagGDIBITMAP* b) {
  return {b->bits, b->alpha, b->width, b->height, b->stride, b->bitCount};
}

_VRect RectAt(int x, int y, int width, int height) {
  return {x, y, ClampToInt(static_cast<std::int64_t>(x) + width),
          ClampToInt(static_cast<std::int64_t>(y) + height)};
}

// Returns 1 once the clip leaves an area; the loops may still change nothing, for example with a
// rop other than VSRCCOPY.
int PlainCopy(void* dc, int x, int y, int width, int height, const SourceView& src, int sourceX,
              int sourceY, unsigned long rop, bool wholeImageIsRows) {
  tagGDIBITMAP* dst = Destination(dc);
  if (dst == nullptr || src.bits == nullptr || width <= 0 || height <= 0 ||
      src.bitCount != dst->bitCount)
    return 0;
  // A whole image onto an equal one is a single move. Width and bit count match, so the strides do
  // too. memmove, since a bitmap may be copied onto itself.
  if (x == 0 && sourceX == 0 && y == 0 && sourceY == 0 && src.alpha == nullptr && rop == VSRCCOPY &&
      wholeImageIsRows && width == src.width && width == dst->width && height == src.height &&
      height == dst->height) {
    std::memmove(dst->bits, src.bits, static_cast<std::size_t>(src.stride) * src.height);
    return 1;
  }
  _VRect s, d;
  // Both rectangles are cut together, so s and d have the same size, and w and h serve both.
  if (!GDIClipBitBlt(RectAt(sourceX, sourceY, width, height), RectAt(x, y, width, height),
                     {0, 0, src.width, src.height}, {0, 0, dst->width, dst->height}, &s, &d))
    return 0;
  const int w = d.right - d.left;
  const int h = d.bottom - d.top;
  if (src.alpha != nullptr) {
    GDIBitBltPngData(dst->bits, src.alpha, src.bits, s.left, s.top, d.left, d.top, w, h, 0, 0,
                     dst->stride, src.stride, rop, src.width);
  } else {
    GDIBitBltBmpData(dst->bits, src.bits, s.left, s.top, d.left, d.top, w, h, 0, 0, dst->stride,
                     src.stride, rop);
  }
  return 1;
}

int StretchCopy(void* dc, int x, int y, int width, int height, const tagGDIBITMAP* source,
                int sourceX, int sourceY, int sourceWidth, int sourceHeight, unsigned long rop) {
  tagGDIBITMAP* dst = Destination(dc);
  if (dst == nullptr || source == nullptr || source->bits == nullptr || width < 1 || height < 1 ||
      sourceWidth < 1 || sourceHeight < 1)
    return 0;
  // The walk addresses 4-byte pixels; a 16- or 24-bit source would be overrun.
  if (source->bitCount != 32) return 0;
  if (x == 0 && sourceX == 0 && y == 0 && sourceY == 0 && source->alpha == nullptr &&
      rop == VSRCCOPY && width == sourceWidth && width == source->width && width == dst->width &&
      height == sourceHeight && height == source->height && height == dst->height) {
    std::memmove(dst->bits, source->bits,
                 static_cast<std::size_t>(source->stride) * source->height);
    return 1;
  }
  // Taken from the requested sizes, before clipping rounds them: an axis asked for at equal size
  // moves one source pixel per destination pixel.
  const int scaleX = sourceWidth != width ? 1 : 0;
  const int scaleY = sourceHeight != height ? 1 : 0;
  _VRect s, d;
  if (!GDIClipStretch(RectAt(sourceX, sourceY, sourceWidth, sourceHeight),
                      RectAt(x, y, width, height), {0, 0, source->width, source->height},
                      {0, 0, dst->width, dst->height}, &s, &d))
    return 0;
  if (source->alpha != nullptr) {
    GDIStretchBltPngData(dst->bits, source->alpha, source->bits, s, d, dst->stride, source->stride,
                         source->width, scaleX, scaleY);
  } else {
    GDIStretchBltBmpData(dst->bits, source->bits, s, d, dst->stride, source->stride, scaleX, scaleY,
                         rop);
  }
  return 1;
}

const tagGDIBITMAP* CurrentOf(void* dc) {
  auto* d = static_cast<tagGDIDC*>(dc);
  return d != nullptr ? d->bitmap : nullptr;
}

// Source rows (or columns) chosen by the mirror-symmetric walk: entry k of
// `out` is the source index for destination index k.
void MirrorWalk(int srcFirst, int srcLast, int srcSpan, int count, bool scaled, int* out) {
  // Fills out from both ends at once, so enlarging stays symmetric. With source 0 to 2 and count
  // 6, acc reaches 6 after every second step and the result is 0, 0, 1, 1, 2, 2.
  int low = srcFirst;
  int high = srcLast;
  int acc = 0;
  // Clamped so that no pair of rectangles can make the walk leave the source.
  auto inside = [&](int v) { return std::clamp(v, srcFirst, srcLast); };
  for (int k = 0; k < count / 2; ++k) {
    out[k] = inside(low);
    out[count - 1 - k] = inside(high);
    if (scaled) {
      acc += srcSpan;
      // Shrinking can pass several source pixels at once: span 8 and count 4 add 8 per step, so
      // low and high move by 2, giving 0, 2, 5, 7.
      while (acc >= count) {
        acc -= count;
        ++low;
        --high;
      }
    } else {
      ++low;
      --high;
    }
  }
  // An odd count leaves one middle entry that the pairs miss; it comes from the low side.
  if (count % 2 == 1) out[count / 2] = inside(low);
}

// Works out the source index of each row and column once, then calls put(destination x,
// destination y, source x, source y) for each pixel.
template <typename Put>
void StretchWalk(const _VRect& s, const _VRect& d, int scaleX, int scaleY, Put put) {
  const int sw = s.right - s.left;
  const int sh = s.bottom - s.top;
  const int w = d.right - d.left;
  const int h = d.bottom - d.top;
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  auto* rows = AllocateArray<int>(h);
  auto* cols = AllocateArray<int>(w);
  if (rows != nullptr && cols != nullptr) {
    MirrorWalk(s.top, s.bottom - 1, sh, h, scaleY != 0, rows);
    MirrorWalk(s.left, s.right - 1, sw, w, scaleX != 0, cols);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) put(d.left + i, d.top + j, cols[i], rows[j]);
  }
  CVMem::Deallocate(rows);
  CVMem::Deallocate(cols);
}

}  // namespace

// Rounds a row up to whole 4-byte units: width 5 at 24 bits is 120 bits, plus 31 is 151, shifted
// to 18 and masked to 16 bytes.
int GDIBitmapStride(int width, int bitCount) {
  const std::int64_t bits = static_cast<std::int64_t>(width) * bitCount + 31;
  return ClampToInt((bits >> 3) & ~static_cast<std::int64_t>(3));
}

tagGDIBITMAP* GDICreateBitmap(int width, int height, unsigned int, void* bits) {
  return GDICreateBmpAlpha(width, height, 32, bits, nullptr);
}

tagGDIBITMAP* GDICreateAttachBitmap(int width, int height, unsigned int, void* bits) {
  if (bits == nullptr) return nullptr;
  tagGDIBITMAP* bmp = NewBitmap(width, height, 32, false, false);
  if (bmp != nullptr) bmp->bits = static_cast<unsigned char*>(bits);
  return bmp;
}

// bits is read as stride * height bytes, so its rows need the 4-byte padding; alpha is read as
// width * height bytes without padding. Both are copied.
tagGDIBITMAP* GDICreateBmpAlpha(int width, int height, unsigned int bitCount, void* bits,
                                void* alpha) {
  if (bitCount > 255) return nullptr;
  tagGDIBITMAP* bmp = NewBitmap(width, height, static_cast<int>(bitCount), true, alpha != nullptr);
  if (bmp == nullptr) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(bmp->stride) * bmp->height;
  if (bits != nullptr)
    std::memcpy(bmp->bits, bits, bytes);
  else
    std::memset(bmp->bits, 0, bytes);
  if (alpha != nullptr) std::memcpy(bmp->alpha, alpha, static_cast<std::size_t>(width) * height);
  return bmp;
}

// Refuses while selectCount is above its starting value of 1. One release frees the record, rows
// and plane together; rows borrowed by GDICreateAttachBitmap stay with the caller.
int GDIDeleteBitmap(void* bitmap) {
  auto* bmp = static_cast<tagGDIBITMAP*>(bitmap);
  if (bmp == nullptr || bmp->selectCount > 1) return 0;
  CVMem::Deallocate(bmp);
  return 1;
}

tagGDIBITMAP* GDILoadBitmap(const unsigned char* header, std::size_t length) {
  if (header == nullptr || length < 64) return nullptr;
  // Counted from the information header, not from the start of the file: 64 puts the rows right
  // behind it.
  const auto pixelOffset = ReadLE<std::uint64_t>(header);
  const auto width = ReadLE<std::int32_t>(header + 8);
  const auto height = ReadLE<std::int32_t>(header + 12);
  const auto planes = ReadLE<std::uint16_t>(header + 16);
  const auto bitCount = ReadLE<std::uint16_t>(header + 18);
  const auto important = ReadLE<std::uint64_t>(header + 56);
  // Palette images are not read; counts above 255 do not fit the record.
  if (bitCount <= 8 || bitCount > 255) return nullptr;
  // Rows are bottom-up; a top-down (negative) or empty image is refused.
  if (width <= 0 || height <= 0) return nullptr;
  // The header's size claims nothing until the rows are there: a few bytes of
  // file must not make us allocate gigabytes first.
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(GDIBitmapStride(width, bitCount)) *
                                 static_cast<std::uint64_t>(height);
  // Comparing with length - pixelOffset avoids a sum that could wrap, and the first test keeps the
  // subtraction from going below zero. With length 1000 and offset 64, up to 936 bytes of rows
  // fit.
  if (pixelOffset > length || rowBytes > length - pixelOffset) return nullptr;
  tagGDIBITMAP* bmp = NewBitmap(width, height, bitCount, true, false);
  if (bmp == nullptr) return nullptr;
  std::memcpy(bmp->bits, header + pixelOffset, rowBytes);
  bmp->infoBlock.planes = planes;
  bmp->infoBlock.coloursImportant = important;
  // GDITransformBitmap returns 0 for counts below 16, so for 9 to 15 that is no failure and the
  // rows stay as read; from 16 up, 0 discards the bitmap.
  if (GDITransformBitmap(bitCount, bmp->bits, width, height, bmp->stride) == 0 && bitCount >= 16) {
    CVMem::Deallocate(bmp);
    return nullptr;
  }
  return bmp;
}

// Turns bottom-up rows into top-down ones in place, and for 16-bit images also repacks each pixel
// from 5-5-5 to 5-6-5. On 0 the image is unchanged.
int GDITransformBitmap(unsigned short bitCount, unsigned char* bits, int width, int height,
                       int stride) {
  if (bitCount < 16 || bits == nullptr || width <= 0 || height <= 0 || stride <= 0) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>(stride);
  if (bitCount == 16) {
    const std::size_t total = rowBytes * static_cast<std::size_t>(height);
    if (total > static_cast<std::size_t>(kMaxBlock)) return 0;
    auto* scratch = static_cast<unsigned char*>(
        CVMem::Allocate(static_cast<unsigned>(total), __FILE__, __LINE__));
    if (scratch == nullptr) return 0;
    // Written in place, target rows would overwrite source rows not yet read, so the whole image
    // is copied first.
    std::memcpy(scratch, bits, total);
    const int pixels = std::min(width, stride / 2);
    for (int i = 0; i < height; ++i) {
      const unsigned char* from = scratch + static_cast<std::size_t>(i) * rowBytes;
      unsigned char* to = bits + static_cast<std::size_t>(height - 1 - i) * rowBytes;
      std::memcpy(to, from, rowBytes);
      for (int p = 0; p < pixels; ++p) {
        std::uint16_t v;
        std::memcpy(&v, from + 2 * p, 2);
        // The upper two fields move up one bit, the low five bits stay, and the new lowest green
        // bit is 0: 0x7fff becomes 0xffdf, 0x03e0 becomes 0x07c0.
        const auto out =
            static_cast<std::uint16_t>(((v << 1) & 0x7c0) | (v & 0x1f) | ((v << 1) & 0xf800));
        std::memcpy(to + 2 * p, &out, 2);
      }
    }
    CVMem::Deallocate(scratch);
    return 1;
  }
  auto* row = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(rowBytes), __FILE__, __LINE__));
  if (row == nullptr) return 0;
  // Swaps from the outside in: with height 5, rows 0 and 4, then 1 and 3 change places, and row 2
  // stays.
  for (int i = 0; i < height / 2; ++i) {
    unsigned char* a = bits + static_cast<std::size_t>(i) * rowBytes;
    unsigned char* b = bits + static_cast<std::size_t>(height - 1 - i) * rowBytes;
    std::memcpy(row, a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, row, rowBytes);
  }
  CVMem::Deallocate(row);
  return 1;
}

int GDIGetBitmapInfo(void* bitmap, tagVBITMAPINFO* info) {
  auto* bmp = static_cast<tagGDIBITMAP*>(bitmap);
  if (bmp == nullptr || info == nullptr) return 0;
  std::memcpy(info, bmp->info, sizeof(tagVBITMAPINFO));
  return 1;
}

int GDIBitBlt(void* dc, int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX,
              int sourceY, unsigned long rop) {
  if (source == nullptr) return 0;
  return PlainCopy(dc, x, y, width, height, ViewOf(source), sourceX, sourceY, rop, true);
}

int GDIBitBlt(void* dc, int x, int y, int width, int height, void* sourceDC, int sourceX,
              int sourceY, unsigned long rop) {
  const tagGDIBITMAP* source = CurrentOf(sourceDC);
  if (source == nullptr) return 0;
  return PlainCopy(dc, x, y, width, height, ViewOf(source), sourceX, sourceY, rop, true);
}

int GDIBitBlt(void* dc, int x, int y, int width, int height, int sourceX, int sourceY,
              const void* bits, const tagVBITMAPINFO* info) {
  if (bits == nullptr || info == nullptr || info->width <= 0 || info->height <= 0) return 0;
  // The buffer's rows must be padded to 4 bytes and run top-down, as nothing here flips them.
  const int stride = GDIBitmapStride(info->width, info->bitCount);
  const std::uint64_t rowBytes =
      static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(info->height);
  const auto* rows = static_cast<const unsigned char*>(bits);
  // An imageSize beyond the rows announces an alpha plane right behind them: 10 by 10 at 32 bits
  // has 400 row bytes, so 500 puts alpha at offset 400.
  const SourceView view{rows,        info->imageSize > rowBytes ? rows + rowBytes : nullptr,
                        info->width, info->height,
                        stride,      info->bitCount};
  // Only an exact imageSize allows the whole-image move. A smaller one, such as 0, still copies
  // through the clipped path, so bits must hold the full rows either way.
  return PlainCopy(dc, x, y, width, height, view, sourceX, sourceY, VSRCCOPY,
                   info->imageSize == rowBytes);
}

int GDIStretchBlt(void* dc, int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX,
                  int sourceY, int sourceWidth, int sourceHeight, unsigned long rop) {
  return StretchCopy(dc, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight,
                     rop);
}

int GDIStretchBlt(void* dc, int x, int y, int width, int height, void* sourceDC, int sourceX,
                  int sourceY, int sourceWidth, int sourceHeight, unsigned long rop) {
  return StretchCopy(dc, x, y, width, height, CurrentOf(sourceDC), sourceX, sourceY, sourceWidth,
                     sourceHeight, rop);
}

void GDIBitBltBmpData(unsigned char* dst, const unsigned char* src, int sourceX, int sourceY, int x,
                      int y, int width, int height, int, int, int dstStride, int srcStride,
                      unsigned long rop) {
  if (rop != VSRCCOPY || width <= 0) return;
  // A device context may copy within its own bitmap: when the target rows lie
  // below the source rows, go bottom-up so that no row is overwritten unread.
  const bool upwards = dst == src && y > sourceY;
  for (int k = 0; k < height; ++k) {
    const int j = upwards ? height - 1 - k : k;
    // memmove, because source and target can overlap within one row when a bitmap is copied
    // sideways onto itself.
    std::memmove(PixelAt(dst, dstStride, x, y + j), PixelAt(src, srcStride, sourceX, sourceY + j),
                 static_cast<std::size_t>(width) * 4);
  }
}

void GDIBitBltPngData(unsigned char* dst, const unsigned char* alpha, const unsigned char* src,
                      int sourceX, int sourceY, int x, int y, int width, int height, int, int,
                      int dstStride, int srcStride, unsigned long rop, int alphaStride) {
  if (rop != VSRCCOPY) return;
  for (int j = 0; j < height; ++j) {
    unsigned char* d = PixelAt(dst, dstStride, x, y + j);
    const unsigned char* s = PixelAt(src, srcStride, sourceX, sourceY + j);
    const unsigned char* a = alpha + static_cast<std::size_t>(sourceY + j) * alphaStride + sourceX;
    for (int i = 0; i < width; ++i) {
      // Alpha 0 leaves the destination pixel exactly as it was, unlike the stretched loop, which
      // blends it too.
      if (a[i] == 0) continue;
      StorePixel(d + 4 * i, Blend255(LoadPixel(d + 4 * i), LoadPixel(s + 4 * i), a[i]));
    }
  }
}

void GDIStretchBltBmpData(unsigned char* dst, const unsigned char* src, const _VRect& sourceRect,
                          const _VRect& destRect, int dstStride, int srcStride, int scaleX,
                          int scaleY, unsigned long rop) {
  // With neither axis scaled this is a plain copy, and GDIBitBltBmpData also copes with overlap
  // inside one bitmap. The smaller of the two sizes keeps it within both rectangles.
  if (scaleX == 0 && scaleY == 0 && rop == VSRCCOPY) {
    const int w = std::min(destRect.right - destRect.left, sourceRect.right - sourceRect.left);
    const int h = std::min(destRect.bottom - destRect.top, sourceRect.bottom - sourceRect.top);
    GDIBitBltBmpData(dst, src, sourceRect.left, sourceRect.top, destRect.left, destRect.top, w, h,
                     0, 0, dstStride, srcStride, rop);
    return;
  }
  StretchWalk(sourceRect, destRect, scaleX, scaleY, [&](int dx, int dy, int sx, int sy) {
    StorePixel(PixelAt(dst, dstStride, dx, dy), LoadPixel(PixelAt(src, srcStride, sx, sy)));
  });
}

void GDIStretchBltPngData(unsigned char* dst, const unsigned char* alpha, const unsigned char* src,
                          const _VRect& sourceRect, const _VRect& destRect, int dstStride,
                          int srcStride, int alphaStride, int scaleX, int scaleY) {
  // No shortcut for a transparent source pixel: it still darkens (d × 255 >> 8).
  StretchWalk(sourceRect, destRect, scaleX, scaleY, [&](int dx, int dy, int sx, int sy) {
    unsigned char* d = PixelAt(dst, dstStride, dx, dy);
    const std::uint32_t s = LoadPixel(PixelAt(src, srcStride, sx, sy));
    StorePixel(d,
               Blend255(LoadPixel(d), s, alpha[static_cast<std::size_t>(sy) * alphaStride + sx]));
  });
}

int GDIAlphaRotateBltPng(void* dc, int x, int y, tagGDIBITMAP* bitmap, short angle,
                         unsigned char alpha) {
  if (dc == nullptr || bitmap == nullptr) return 0;
  // Without rotation (x, y) is still the centre, so the corner lies half the size up and left;
  // width 5 starts at x - 2.
  if (angle == 0) {
    return GDIBitBlt(dc, ClampToInt(static_cast<std::int64_t>(x) - bitmap->width / 2u),
                     ClampToInt(static_cast<std::int64_t>(y) - bitmap->height / 2u), bitmap->width,
                     bitmap->height, bitmap, 0, 0, VSRCCOPY);
  }
  GDIAlphaRotatePng(dc, bitmap, x, y, bitmap->width, bitmap->height, angle, alpha);
  return 1;
}

// Walks the destination pixels of the rotated image's bounding box and looks up the source
// position of each by the inverse rotation, so no holes appear. Positions carry 8 fractional bits,
// and the four neighbouring source pixels are mixed.
int GDIAlphaRotatePng(void* dc, tagGDIBITMAP* bitmap, int x, int y, int width, int height,
                      short angle, unsigned char alpha) {
  tagGDIBITMAP* dst = Destination(dc);
  if (dst == nullptr || bitmap == nullptr || bitmap->bits == nullptr || bitmap->bitCount != 32)
    return 0;
  // The caller's size must not claim more pixels than the bitmap holds.
  width = std::min(width, static_cast<int>(bitmap->width));
  height = std::min(height, static_cast<int>(bitmap->height));
  if (width <= 0 || height <= 0) return 0;
  const float theta = static_cast<float>(angle) * 3.1415927f / 180.0f;
  // Sine and cosine are scaled by 255 and cut toward zero: 90 degrees gives c = 0 and s = 255.
  const int c = static_cast<int>(std::cos(theta) * 255.0f);
  const int s = static_cast<int>(std::sin(theta) * 255.0f);
  // The four corners turned about the top-left one; their extremes bound the result. For 100 by 40
  // at 90 degrees, x runs from -10200 to 0 and y from 0 to 25500, which the shifts turn into -40
  // to 0 and 0 to 99.
  const int xs[4] = {0, c * width, -s * height, c * width - s * height};
  const int ys[4] = {0, s * width, c * height, s * width + c * height};
  const int minX = *std::min_element(xs, xs + 4) >> 8;
  const int maxX = *std::max_element(xs, xs + 4) >> 8;
  const int minY = *std::min_element(ys, ys + 4) >> 8;
  const int maxY = *std::max_element(ys, ys + 4) >> 8;
  const int n = maxX - minX;
  const int p = maxY - minY;
  const std::int64_t boxLeft = static_cast<std::int64_t>(x) - (n >> 1);
  const std::int64_t boxTop = static_cast<std::int64_t>(y) - (p >> 1);
  const int dstW = dst->width;
  const int dstH = dst->height;
  // A box clear of the bitmap is no error. This is only a coarse test; the ranges below set the
  // exact limits.
  if (boxLeft + dstW < 0 || boxTop + dstH < 0 || boxTop > dstH || boxLeft > dstW || p <= 0)
    return 1;
  const unsigned char* src = bitmap->bits;
  const unsigned char* plane = bitmap->alpha;
  const int srcStride = bitmap->stride;
  // Only the part of the box that lies on the destination is walked.
  const int iFirst = static_cast<int>(std::max<std::int64_t>(0, -boxTop));
  const int iEnd = static_cast<int>(std::min<std::int64_t>(p, dstH - boxTop));
  const int jFirst = static_cast<int>(std::max<std::int64_t>(0, -boxLeft));
  const int jEnd = static_cast<int>(std::min<std::int64_t>(n, dstW - boxLeft));
  for (int i = iFirst; i < iEnd; ++i) {
    const int dy = static_cast<int>(boxTop + i);
    std::int64_t sx =
        static_cast<std::int64_t>(minX + jFirst) * c + static_cast<std::int64_t>(minY + i) * s;
    std::int64_t sy =
        static_cast<std::int64_t>(minY + i) * c - static_cast<std::int64_t>(minX + jFirst) * s;
    // One pixel to the right changes the source position by (c, -s). The steps sit in the loop
    // header so that each continue below still advances them.
    for (int j = jFirst; j < jEnd; ++j, sx += c, sy -= s) {
      const int dx = static_cast<int>(boxLeft + j);
      // At slanted angles the box also covers area the turned image does not reach; those pixels
      // are skipped.
      if (sx < 0 || sy < 0 || (sx >> 8) >= width || (sy >> 8) >= height) continue;
      const int px = static_cast<int>(sx >> 8);
      const int py = static_cast<int>(sy >> 8);
      const std::uint32_t fx = static_cast<std::uint32_t>(sx & 0xff);
      const std::uint32_t fy = static_cast<std::uint32_t>(sy & 0xff);
      unsigned char* out = PixelAt(dst->bits, dst->stride, dx, dy);
      const std::uint32_t current = LoadPixel(out);
      std::uint32_t colour[4];
      std::uint32_t alphas[4];
      const int nx[4] = {px, px + 1, px, px + 1};
      const int ny[4] = {py, py, py + 1, py + 1};
      for (int k = 0; k < 4; ++k) {
        // Neighbours past the right or bottom edge count as fully transparent with the
        // destination's colour, so the border fades instead of reading outside the source.
        if (nx[k] >= width || ny[k] >= height) {
          colour[k] = current;
          alphas[k] = 0;
          continue;
        }
        colour[k] = LoadPixel(PixelAt(src, srcStride, nx[k], ny[k]));
        alphas[k] =
            plane != nullptr ? plane[static_cast<std::size_t>(ny[k]) * bitmap->width + nx[k]] : 255;
      }
      if (alphas[0] == 0 && alphas[1] == 0 && alphas[2] == 0 && alphas[3] == 0) continue;
      // The weights add up to 255 but the shift divides by 256, so each of the two stages loses a
      // little: four values of 255 give 254, then 253.
      auto lerp = [&](std::uint32_t p00, std::uint32_t p10, std::uint32_t p01, std::uint32_t p11) {
        const std::uint32_t top = (p10 * fx + p00 * (255 - fx)) >> 8;
        const std::uint32_t bottom = (p11 * fx + p01 * (255 - fx)) >> 8;
        return (bottom * fy + top * (255 - fy)) >> 8;
      };
      std::uint32_t value = 0;
      for (int b = 0; b < 24; b += 8) {
        const std::uint32_t v = lerp((colour[0] >> b) & 0xff, (colour[1] >> b) & 0xff,
                                     (colour[2] >> b) & 0xff, (colour[3] >> b) & 0xff);
        value |= (v & 0xff) << b;
      }
      std::uint32_t a = lerp(alphas[0], alphas[1], alphas[2], alphas[3]);
      // 255 is left out because the shift would take off one more: 253 would become 252. With
      // alpha 128 it becomes 126.
      if (alpha != 255) a = (alpha * a) >> 8;
      if (a == 0) continue;
      StorePixel(out, a >= 255 ? (value | 0xff000000u) : Blend255(current, value, a));
    }
  }
  return 1;
}

// Rectangles that only touch count as meeting: bounds 0 to 100 and rect 100 to 120 give the empty
// span 100 to 100 and return 1. Callers must test for an empty result themselves. With a null out
// it only answers whether they meet.
int GDIClipRect(const _VRect& bounds, const _VRect& rect, _VRect* out) {
  if (rect.bottom < bounds.top || rect.top > bounds.bottom || rect.left > bounds.right ||
      rect.right < bounds.left)
    return 0;
  if (out != nullptr)
    *out = {std::max(bounds.left, rect.left), std::max(bounds.top, rect.top),
            std::min(bounds.right, rect.right), std::min(bounds.bottom, rect.bottom)};
  return 1;
}

int GDIClipBitBlt(const _VRect& sourceRect, const _VRect& destRect, const _VRect& sourceBounds,
                  const _VRect& destBounds, _VRect* sourceOut, _VRect* destOut) {
  _VRect s, d;
  if (!GDIClipRect(sourceBounds, sourceRect, &s) || !GDIClipRect(destBounds, destRect, &d))
    return 0;
  // Offsets i (and j) into the requested rectangles for which both the source
  // and the destination pixel lie inside their bounds.
  const std::int64_t iLo =
      std::max<std::int64_t>({0, static_cast<std::int64_t>(s.left) - sourceRect.left,
                              static_cast<std::int64_t>(d.left) - destRect.left});
  const std::int64_t iHi =
      std::min<std::int64_t>({static_cast<std::int64_t>(sourceRect.right) - sourceRect.left,
                              static_cast<std::int64_t>(s.right) - sourceRect.left,
                              static_cast<std::int64_t>(d.right) - destRect.left});
  const std::int64_t jLo =
      std::max<std::int64_t>({0, static_cast<std::int64_t>(s.top) - sourceRect.top,
                              static_cast<std::int64_t>(d.top) - destRect.top});
  const std::int64_t jHi =
      std::min<std::int64_t>({static_cast<std::int64_t>(sourceRect.bottom) - sourceRect.top,
                              static_cast<std::int64_t>(s.bottom) - sourceRect.top,
                              static_cast<std::int64_t>(d.bottom) - destRect.top});
  // The same offsets cut both rectangles, so they stay equal in size. Source 0 to 50 copied to -10
  // gives iLo 10 and iHi 50: source 10 to 50 lands on 0 to 40. Touching rectangles end here as
  // empty.
  if (iHi <= iLo || jHi <= jLo) return 0;
  *sourceOut = {static_cast<int>(sourceRect.left + iLo), static_cast<int>(sourceRect.top + jLo),
                static_cast<int>(sourceRect.left + iHi), static_cast<int>(sourceRect.top + jHi)};
  *destOut = {static_cast<int>(destRect.left + iLo), static_cast<int>(destRect.top + jLo),
              static_cast<int>(destRect.left + iHi), static_cast<int>(destRect.top + jHi)};
  return 1;
}

namespace {

// One axis of the stretch clip. Inputs: destination start and length,
// source rect start/end, source and destination bitmap extents. The source
// span on entry is the already clipped one.
struct StretchAxis {
  std::int64_t start;   // destination start (L)
  std::int64_t length;  // destination length (W)
};

}  // namespace

// Cuts the source first and shrinks the destination in proportion, then cuts the destination and
// shrinks the source in proportion. Outputs are written only on success.
int GDIClipStretch(const _VRect& sourceRect, const _VRect& destRect, const _VRect& sourceBounds,
                   const _VRect& destBounds, _VRect* sourceOut, _VRect* destOut) {
  // Everything in 64 bits so that no input can overflow; results that fit 32
  // bits are the same as the 32-bit arithmetic's.
  const std::int64_t srcW = sourceBounds.right;
  // The extents come from right and bottom alone, so both bounds must start at 0.
  const std::int64_t srcH = sourceBounds.bottom;
  const std::int64_t dstW = destBounds.right;
  const std::int64_t dstH = destBounds.bottom;
  const std::int64_t sw = static_cast<std::int64_t>(sourceRect.right) - sourceRect.left;
  const std::int64_t sh = static_cast<std::int64_t>(sourceRect.bottom) - sourceRect.top;
  StretchAxis ax{destRect.left, static_cast<std::int64_t>(destRect.right) - destRect.left};
  StretchAxis ay{destRect.top, static_cast<std::int64_t>(destRect.bottom) - destRect.top};

  // Handles a source that begins left of or above its image. Source -10 to 90 onto length 200
  // loses 200 * 10 / 100 = 20: start moves by 20 and length becomes 180. If the far end sticks out
  // too, the length is scaled by extent / span instead.
  auto before = [](StretchAxis& a, std::int64_t srcStart, std::int64_t srcEnd, std::int64_t span,
                   std::int64_t extent) {
    if (srcStart < 0 && span != 0) {
      const std::int64_t m = a.length * (-srcStart) / span;
      a.start += m;
      if (srcEnd <= extent)
        a.length -= m;
      else
        a.length = a.length * extent / span;
    }
  };
  before(ax, sourceRect.left, sourceRect.right, sw, srcW);
  before(ay, sourceRect.top, sourceRect.bottom, sh, srcH);

  _VRect clipped;
  if (!GDIClipRect(sourceBounds, sourceRect, &clipped)) return 0;
  std::int64_t outLeft = clipped.left;
  std::int64_t outTop = clipped.top;
  std::int64_t u = static_cast<std::int64_t>(clipped.right) - clipped.left;
  std::int64_t v = static_cast<std::int64_t>(clipped.bottom) - clipped.top;

  auto after = [](StretchAxis& a, std::int64_t srcStart, std::int64_t srcEnd, std::int64_t span,
                  std::int64_t extent, std::int64_t destExtent, std::int64_t& outStart,
                  std::int64_t& len) {
    // Handles the far overhang alone; a negative start was settled in before and must not be
    // trimmed twice. Source 50 to 150 in extent 100 keeps 50 of 100, so length 200 becomes 100.
    if (srcStart >= 0 && span != 0 && srcEnd > extent) a.length = a.length * len / span;
    // A destination start below 0 skips the matching source pixels: start -20, length 100 and len
    // 50 give k = 10, leaving len 40. The destination itself is cut further down.
    if (a.start < 0 && a.length != 0) {
      const std::int64_t k = (-a.start) * len / a.length;
      outStart += k;
      if (a.start + a.length <= destExtent)
        len -= k;
      else
        len = len * destExtent / a.length;
    } else if (a.start >= 0 && a.length != 0 && a.start + a.length > destExtent) {
      // Start 60 and length 100 in extent 100 show 40, so len 50 becomes 50 * 40 / 100 = 20.
      len = len * (destExtent - a.start) / a.length;
    }
  };
  after(ax, sourceRect.left, sourceRect.right, sw, srcW, dstW, outLeft, u);
  after(ay, sourceRect.top, sourceRect.bottom, sh, srcH, dstH, outTop, v);
  // Integer division can round a thin remainder to 0, which leaves nothing to read.
  if (u <= 0 || v <= 0) return 0;

  const _VRect dest{ClampToInt(ax.start), ClampToInt(ay.start), ClampToInt(ax.start + ax.length),
                    ClampToInt(ay.start + ay.length)};
  _VRect d;
  if (!GDIClipRect(destBounds, dest, &d) || d.right <= d.left || d.bottom <= d.top) return 0;
  _VRect s{ClampToInt(outLeft), ClampToInt(outTop), ClampToInt(outLeft + u),
           ClampToInt(outTop + v)};
  // The formulas keep the source inside its bounds; make that a guarantee.
  if (s.left < sourceBounds.left || s.top < sourceBounds.top || s.right > sourceBounds.right ||
      s.bottom > sourceBounds.bottom)
    return 0;
  *sourceOut = s;
  *destOut = d;
  return 1;
}

}  // namespace _korva_vi
