// Image decoding bridge; see CPngTranslate.h.
#include "engine/gfx/CPngTranslate.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/VGDI.h"
#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/utf16.h"
#include "platform/graphics/image_codec.h"

namespace _korva_vi {
namespace {

// Null for bytes that do not decode and for pixels too many to report as an
// int length.
std::optional<korva::RgbaImage> Decode(const char* data, int length) {
  // Tested before the cast to size_t, where a negative length would turn into a huge one.
  if (length <= 0) return std::nullopt;
  auto image = korva::DecodeImage(reinterpret_cast<const std::uint8_t*>(data),
                                  static_cast<std::size_t>(length));
  // At four bytes a pixel, 23170 x 23170 gives 2147395600 bytes and passes, while 23171 x 23171
  // gives 2147580964 and is refused.
  if (!image || image->pixels.size() > 0x7FFFFFFFu) return std::nullopt;
  return image;
}

}  // namespace

// `length` works both ways: it brings in the compressed byte count and, on success, takes out the
// decoded one. A caller that needs the compressed length again must keep its own copy.
unsigned char* TranslatePng2PngData(const char* data, int* length, unsigned* width,
                                    unsigned* height, int* bits) {
  if (data == nullptr || length == nullptr) return nullptr;
  const auto image = Decode(data, *length);
  if (!image) return nullptr;
  const auto bytes = static_cast<unsigned>(image->pixels.size());
  // The decoded image is a local that dies on return, so the pixels move into a CVMem block, the
  // kind the caller is expected to free.
  auto* pixels = static_cast<unsigned char*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (pixels == nullptr) return nullptr;
  std::memcpy(pixels, image->pixels.data(), bytes);
  if (width != nullptr && height != nullptr) {
    *width = static_cast<unsigned>(image->width);
    *height = static_cast<unsigned>(image->height);
  }
  if (bits != nullptr) *bits = 32;
  *length = static_cast<int>(bytes);
  return pixels;
}

unsigned char* TranslatePng2PngDataEx(const char* data, int* length, unsigned* width,
                                      unsigned* height, int* bits, int* size) {
  unsigned char* pixels = TranslatePng2PngData(data, length, width, height, bits);
  // Runs only after a successful decode, when *width and *height have been written. On failure
  // *size keeps its earlier value, which is how m_size stays 0 in CPngTranslate.
  if (pixels != nullptr) *size = static_cast<int>(static_cast<double>(*width) * *height * 4.0);
  return pixels;
}

unsigned char* TranslateJpeg2BmpData(const char* data, int* length, unsigned* width,
                                     unsigned* height, int* bits) {
  return TranslatePng2PngData(data, length, width, height, bits);
}

tagGDIBITMAP* TranslatePng2Bmp(const unsigned char* data, int* length) {
  if (data == nullptr || length == nullptr) return nullptr;
  auto image = Decode(reinterpret_cast<const char*>(data), *length);
  if (!image) return nullptr;
  // The bitmap copies the decoded rows itself; only the alpha plane is built.
  const std::size_t pixels = image->pixels.size() / 4;
  auto* alpha = static_cast<unsigned char*>(
      CVMem::Allocate(static_cast<unsigned>(pixels), __FILE__, __LINE__));
  if (alpha == nullptr) return nullptr;
  // Alpha is the fourth byte of each RGBA pixel, so pixel 2 takes byte 11.
  for (std::size_t i = 0; i < pixels; ++i) alpha[i] = image->pixels[4 * i + 3];
  tagGDIBITMAP* bitmap =
      GDICreateBmpAlpha(image->width, image->height, static_cast<unsigned>(CVBitmap::m_iColorDepth),
                        image->pixels.data(), alpha);
  // The plane is only needed during the call above, and it is freed here whether or not a bitmap
  // came back.
  CVMem::Deallocate(alpha);
  if (bitmap != nullptr) *length = static_cast<int>(image->pixels.size());
  return bitmap;
}

unsigned char* TranslatePng2BmpData(const char*, int*) { return nullptr; }

int SaveBmp2Png(const char*, int, int, int, CVString&) { return 0; }

int SaveBufferBmp2Png(const char* pixels, int width, int height, int bits, CVString& path) {
  if (bits != 32 || pixels == nullptr || width <= 0 || height <= 0) return 0;
  const std::string file = Utf16ToUtf8(path.GetBuffer(), static_cast<unsigned>(path.GetLength()));
  // An empty path, or one that converts to nothing, ends here before any pixel is copied.
  if (file.empty()) return 0;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Dividing the product by the stride gives the height back only if the product did not wrap.
  // With a 32-bit size_t, a stride of 262144 times 16384 rows wraps to 0, and 0 differs from
  // 16384.
  if (stride * static_cast<std::size_t>(height) / stride != static_cast<std::size_t>(height))
    return 0;
  // The buffer's first row is the picture's bottom row; PNG wants the top first.
  std::vector<std::uint8_t> topDown(stride * static_cast<std::size_t>(height));
  // Rows are copied in reverse: with a height of 3, output rows 0, 1 and 2 come from buffer rows
  // 2, 1 and 0.
  for (int y = 0; y < height; ++y)
    std::memcpy(&topDown[static_cast<std::size_t>(y) * stride],
                pixels + static_cast<std::size_t>(height - 1 - y) * stride, stride);
  return korva::WritePngFile(file, topDown.data(), width, height) ? 1 : 0;
}

// Decodes at once. After a failed decode or with another type the members keep their defaults,
// null and 0, so GetData then reports an empty buffer.
CPngTranslate::CPngTranslate(const char* data, int* length, unsigned* width, unsigned* height,
                             int* bits, unsigned type) {
  if (type == 2) {
    m_data = TranslatePng2PngDataEx(data, length, width, height, bits, &m_size);
  } else if (type == 1) {
    m_data = TranslateJpeg2BmpData(data, length, width, height, bits);
    // The outputs are read back only after success, since a failed decode leaves them unwritten.
    // The reported depth of 32 shifts to 4 bytes a pixel.
    if (m_data != nullptr)
      m_size = static_cast<int>(*height * *width * (static_cast<unsigned>(*bits) >> 3));
  }
}

CPngTranslate::~CPngTranslate() {
  if (m_data != nullptr) CVMem::Deallocate(m_data);
  m_data = nullptr;
  m_size = 0;
}

// The returned pointer is valid only while this object lives, because the destructor frees it.
unsigned char* CPngTranslate::GetData(int* size) {
  *size = m_size;
  return m_data;
}

}  // namespace _korva_vi
