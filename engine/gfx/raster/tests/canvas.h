// A device context drawing into a small bitmap, for the raster tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/raster/device_context.h"

namespace raster_test {

using namespace _korva_vi;

// Owns a 32-bit bitmap filled with one colour and a device context drawing into it, so a test can
// draw through dc() and read the result back with At(). The constructor selects the bitmap and
// keeps the one it displaced. The destructor swaps that one back first, so that the context frees
// its own default and the canvas bitmap is no longer selected when it is deleted.
class Canvas {
 public:
  Canvas(int width, int height, std::uint32_t fill = 0) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, fill);
    bitmap_ = GDICreateBitmap(width, height, 32, pixels.data());
    dc_ = GDICreateDC();
    previous_ = GDISelectBitmap(dc_, bitmap_);
  }
  ~Canvas() {
    GDISelectBitmap(dc_, previous_);
    EXPECT_EQ(1, GDIDeleteBitmap(bitmap_));
    EXPECT_EQ(1, GDIDeleteDC(dc_));
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void* dc() const { return dc_; }
  tagGDIBITMAP* bitmap() const { return bitmap_; }
  int width() const { return bitmap_->width; }
  int height() const { return bitmap_->height; }

  // Coordinates are not checked, so x and y must lie inside the bitmap. With a stride of 24 bytes,
  // At(2, 1) reads the four bytes from offset 24 + 8 = 32.
  std::uint32_t At(int x, int y) const {
    std::uint32_t v;
    std::memcpy(&v, bitmap_->bits + static_cast<std::size_t>(y) * bitmap_->stride + x * 4, 4);
    return v;
  }
  // Pixels that are no longer the fill colour.
  int Changed(std::uint32_t fill) const {
    int n = 0;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) n += At(x, y) != fill;
    return n;
  }
  std::vector<std::uint32_t> Pixels() const {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) out.push_back(At(x, y));
    return out;
  }
  // Edits the selected pen in place, so a width of 0 stays 0, which GDICreatePen would turn into
  // 1.
  void SetPen(unsigned char width, unsigned long colour, unsigned char style = VPEN_SOLID) {
    auto* pen = static_cast<tagGDIPEN*>(GDIGetCurrentPen(dc_));
    pen->width = width;
    pen->colour = colour;
    pen->style = style;
  }
  void SetBrush(unsigned long colour, unsigned short style = VBRUSH_SOLID) {
    auto* brush = static_cast<tagGDIBRUSH*>(GDIGetCurrentBrush(dc_));
    brush->colour = colour;
    brush->style = style;
  }

 private:
  tagGDIBITMAP* bitmap_ = nullptr;
  void* dc_ = nullptr;
  void* previous_ = nullptr;
};

}  // namespace raster_test
