// Image decoding bridge; see CPngTranslate.h.
#include "engine/gfx/CPngTranslate.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/VGDI.h"
#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/utf16.h"
#include "platform/graphics/image_codec.h"

namespace _korva_vi {
namespace {

struct Decoded {
  unsigned char* pixels;
  unsigned width;
  unsigned height;
  int length;
};

bool Decode(const char* data, int length, Decoded* out) {
  if (length <= 0) return false;
  auto image = korva::DecodeImage(reinterpret_cast<const std::uint8_t*>(data),
                                  static_cast<std::size_t>(length));
  if (!image || image->pixels.size() > 0x7FFFFFFFu) return false;
  const auto bytes = static_cast<unsigned>(image->pixels.size());
  auto* pixels = static_cast<unsigned char*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (pixels == nullptr) return false;
  std::memcpy(pixels, image->pixels.data(), bytes);
  *out = {pixels, static_cast<unsigned>(image->width), static_cast<unsigned>(image->height),
          static_cast<int>(bytes)};
  return true;
}

}  // namespace

unsigned char* TranslatePng2PngData(const char* data, int* length, unsigned* width,
                                    unsigned* height, int* bits) {
  if (data == nullptr || length == nullptr) return nullptr;
  Decoded d;
  if (!Decode(data, *length, &d)) return nullptr;
  if (width != nullptr && height != nullptr) {
    *width = d.width;
    *height = d.height;
  }
  if (bits != nullptr) *bits = 32;
  *length = d.length;
  return d.pixels;
}

unsigned char* TranslatePng2PngDataEx(const char* data, int* length, unsigned* width,
                                      unsigned* height, int* bits, int* size) {
  Decoded d;
  if (!Decode(data, *length, &d)) return nullptr;
  *width = d.width;
  *height = d.height;
  *bits = 32;
  *size = static_cast<int>(static_cast<double>(d.width) * d.height * 4.0);
  *length = d.length;
  return d.pixels;
}

unsigned char* TranslateJpeg2BmpData(const char* data, int* length, unsigned* width,
                                     unsigned* height, int* bits) {
  Decoded d;
  if (!Decode(data, *length, &d)) return nullptr;
  *width = d.width;
  *height = d.height;
  *bits = 32;
  *length = d.length;
  return d.pixels;
}

tagGDIBITMAP* TranslatePng2Bmp(const unsigned char* data, int* length) {
  if (data == nullptr || length == nullptr) return nullptr;
  Decoded d;
  if (!Decode(reinterpret_cast<const char*>(data), *length, &d)) return nullptr;
  const std::size_t pixels = static_cast<std::size_t>(d.width) * d.height;
  auto* alpha = static_cast<unsigned char*>(CVMem::Allocate(static_cast<unsigned>(pixels), __FILE__, __LINE__));
  tagGDIBITMAP* bitmap = nullptr;
  if (alpha != nullptr) {
    for (std::size_t i = 0; i < pixels; ++i) alpha[i] = d.pixels[4 * i + 3];
    bitmap = GDICreateBmpAlpha(static_cast<int>(d.width), static_cast<int>(d.height),
                               static_cast<unsigned>(CVBitmap::m_iColorDepth), d.pixels, alpha);
  }
  CVMem::Deallocate(alpha);
  CVMem::Deallocate(d.pixels);
  if (bitmap != nullptr) *length = d.length;
  return bitmap;
}

unsigned char* TranslatePng2BmpData(const char*, int*) { return nullptr; }

int SaveBmp2Png(const char*, int, int, int, CVString&) { return 0; }

int SaveBufferBmp2Png(const char* pixels, int width, int height, int bits, CVString& path) {
  if (bits != 32 || pixels == nullptr || width <= 0 || height <= 0) return 0;
  const std::string file = Utf16ToUtf8(path.GetBuffer(), static_cast<unsigned>(path.GetLength()));
  if (file.empty()) return 0;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  if (stride * static_cast<std::size_t>(height) / stride != static_cast<std::size_t>(height))
    return 0;
  // The buffer's first row is the picture's bottom row; PNG wants the top first.
  std::vector<std::uint8_t> topDown(stride * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(&topDown[static_cast<std::size_t>(y) * stride],
                pixels + static_cast<std::size_t>(height - 1 - y) * stride, stride);
  return korva::WritePngFile(file, topDown.data(), width, height) ? 1 : 0;
}

CPngTranslate::CPngTranslate(const char* data, int* length, unsigned* width, unsigned* height,
                             int* bits, unsigned type) {
  if (type == 2) {
    m_data = TranslatePng2PngDataEx(data, length, width, height, bits, &m_size);
  } else if (type == 1) {
    m_data = TranslateJpeg2BmpData(data, length, width, height, bits);
    if (m_data != nullptr) m_size = static_cast<int>(*height * *width * (static_cast<unsigned>(*bits) >> 3));
  }
}

CPngTranslate::~CPngTranslate() {
  if (m_data != nullptr) CVMem::Deallocate(m_data);
  m_data = nullptr;
  m_size = 0;
}

unsigned char* CPngTranslate::GetData(int* size) {
  *size = m_size;
  return m_data;
}

}  // namespace _korva_vi
