// Hostile bitmap files: the bytes as a whole file image through the wrapper's
// memory loader, and whatever loads is copied, stretched and turned into a
// small device context so the copies meet every odd geometry a file can give.
#include <cstdint>
#include <cstring>

#include "engine/gfx/raster/VGDI.h"
#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/raster/device_context.h"

using namespace _korva_vi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  CVBitmap bitmap;
  if (!bitmap.LoadBitmap(data, static_cast<int>(size))) return 0;
  tagGDIBITMAP* source = bitmap.GetHandle();
  void* dc = GDICreateDC();
  tagGDIBITMAP* target = GDICreateBitmap(16, 12, 32, nullptr);
  void* previous = GDISelectBitmap(dc, target);
  // Geometry from the first header bytes, so the fuzzer steers it too.
  const int x = static_cast<std::int8_t>(data[14 % size]);
  const int y = static_cast<std::int8_t>(data[15 % size]);
  GDIBitBlt(dc, x, y, source->width, source->height, source, -x, y, VSRCCOPY);
  GDIStretchBlt(dc, x, -y, 7, 9, source, y, x, source->width + 1, source->height, VSRCCOPY);
  GDIAlphaRotateBltPng(dc, 8, 6, source, static_cast<short>(x * 3), 200);
  GDISelectBitmap(dc, previous);
  GDIDeleteBitmap(target);
  GDIDeleteDC(dc);
  return 0;
}
