/*
 * Builds test images in memory and encodes them. The two generators fill an RGBA buffer pixel by
 * pixel; each encoder first checks that the buffer matches its stated size and returns no bytes if
 * it does not. PNG and JPEG go through their libraries, while the GIF bytes, its LZW codes
 * included, are put together here. No state is kept between calls.
 */
#include "tools/datagen/images.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korva::datagen {

namespace {

bool well_formed(const Rgba& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

}  // namespace

Rgba solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a) {
  Rgba img{width, height, {}};
  img.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    img.pixels.insert(img.pixels.end(), {r, g, b, a});
  }
  return img;
}

Rgba pattern_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Rgba img{width, height, {}};
  img.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red runs from 0 to 255 across the width and green down the height; the divisor falls back
      // to 1 for a single column or row.
      const auto r = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      const auto g = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      // Blue tops out at 200 + 15, so it never wraps, and alpha stays within 192..255. Pixel (0,
      // 0) has blue 40 and alpha 255 with seed 0, but 41 and 218 with seed 1.
      const auto b = static_cast<std::uint8_t>((((x / 8) + (y / 8)) % 2 ? 200 : 40) + seed % 16);
      const auto a = static_cast<std::uint8_t>(255 - (seed * 37 + x + y) % 64);
      img.pixels.insert(img.pixels.end(), {r, g, b, a});
    }
  }
  return img;
}

Bytes encode_png(const Rgba& image) {
  if (!well_formed(image)) return {};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second writes. A row stride
  // of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
    return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
    return {};
  // The second call sets size to the bytes really written, so the buffer is trimmed to that.
  out.resize(size);
  return out;
}

Bytes encode_jpeg(const Rgba& image, int quality) {
  if (!well_formed(image)) return {};
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler must be in place before jpeg_create_compress, which may already report
  // through it.
  c.err = jpeg_std_error(&err);
  // The default error handler exits the process; with well-formed input and
  // a memory destination libjpeg has no failure left to report.
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates one itself and leaves it to the caller to free.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; quality comes after
  // because the defaults reset the quantisation tables.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<std::size_t>(image.width) * 3);
  // jpeg_write_scanlines advances next_scanline, which drives this loop.
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* src =
        image.pixels.data() + static_cast<std::size_t>(c.next_scanline) * image.width * 4;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      row[x * 3] = src[x * 4];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 2];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  // Finishing flushes the last bytes and sets buffer and size, so both are read only afterwards.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes encode_gif(const Rgba& image) {
  if (!well_formed(image) || image.width > 0xFFFF || image.height > 0xFFFF) return {};
  Bytes out;
  append(out, "GIF89a");
  append_le16(out, static_cast<std::uint16_t>(image.width));
  append_le16(out, static_cast<std::uint16_t>(image.height));
  out.insert(out.end(), {0x80, 0, 0});              // global table of 2 colours
  out.insert(out.end(), {0, 0, 0, 255, 255, 255});  // black, white
  out.push_back(0x2C);                              // image descriptor
  append_le16(out, 0);
  append_le16(out, 0);
  append_le16(out, static_cast<std::uint16_t>(image.width));
  append_le16(out, static_cast<std::uint16_t>(image.height));
  out.push_back(0);
  // LZW with a minimum code size of 2 (codes of 3 bits: 0-3 colours,
  // 4 clear, 5 end). A clear before every two pixels keeps the table, and
  // with it the code width, from growing.
  constexpr std::uint32_t kClear = 4, kEnd = 5;
  Bytes stream;
  std::uint32_t acc = 0, bits = 0;
  // Codes are packed from the lowest bit up. A black and a white pixel give codes 4, 0, 1, 5,
  // which become the bytes 0x44 and 0x0A.
  const auto put = [&](std::uint32_t code) {
    acc |= code << bits;
    bits += 3;
    while (bits >= 8) {
      stream.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 2 == 0) put(kClear);
    const std::uint8_t* p = image.pixels.data() + i * 4;
    // The mean is cut to a whole number and alpha is ignored: 127 maps to black, 128 to white.
    put((p[0] + p[1] + p[2]) / 3 >= 128 ? 1 : 0);
  }
  put(kEnd);
  // Leftover bits go out in a last byte whose upper bits are zero.
  if (bits > 0) stream.push_back(static_cast<std::uint8_t>(acc));
  out.push_back(2);
  // Image data travels in blocks of at most 255 bytes, each after its length byte: 600 bytes split
  // into 255, 255 and 90.
  for (std::size_t at = 0; at < stream.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, stream.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
               stream.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);     // end of image data
  out.push_back(0x3B);  // trailer
  return out;
}

Bytes premultiplied(const Rgba& image) {
  Bytes out = image.pixels;
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    // Alpha itself is left as it is. Adding 127 rounds to nearest: 201 at alpha 128 gives 25855 /
    // 255 = 101, where plain division gives 100.
    const unsigned a = out[i + 3];
    for (int c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>((out[i + c] * a + 127) / 255);
  }
  return out;
}

}  // namespace korva::datagen
