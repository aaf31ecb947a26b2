// PNG through libpng's simplified API, JPEG through libjpeg; see image_codec.h.
#include "platform/graphics/image_codec.h"

#include "platform/base/paths.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace korva {
namespace {

void SetError(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
}

// Callers pass values of at most 32 bits, so the 64-bit product cannot wrap round and slip under
// the limit.
bool SizeAllowed(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

// A straight-alpha pixel, premultiplied, then composited with source-over
// onto the canvas: (255, 255, 255, 0) adds white where the pixel is not
// opaque, a transparent canvas adds nothing.
void CompositeOntoCanvas(std::uint8_t* px, DecodeCanvas canvas) {
  const unsigned a = px[3];
  const unsigned under = canvas == DecodeCanvas::kTransparentWhite ? 255 - a : 0;
  // With a = 128, a sample of 200 becomes (25600 + 127) / 255 = 100, and the white canvas adds 127
  // to give 227. The sum cannot pass 255: a sample of 255 gives exactly a, plus 255 - a. Alpha
  // itself is left as it was.
  for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>((px[i] * a + 127) / 255 + under);
}

std::optional<RgbaImage> DecodePng(const std::uint8_t* data, std::size_t size, std::string* error,
                                   DecodeCanvas canvas) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified API wants the struct zeroed and its version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    SetError(error, std::string("PNG header: ") + image.message);
    return std::nullopt;
  }
  // Only the header has been read so far, so a small file that claims huge dimensions is refused
  // before any pixel memory is allocated.
  if (!SizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    SetError(error, "PNG dimensions out of range");
    return std::nullopt;
  }
  // Samples are sRGB-coded unless an sRGB or gAMA chunk says otherwise, at
  // every depth: libpng would take 16-bit ones as linear light and brighten
  // them. A chunk still wins, as it does for 8-bit files.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  // Makes libpng expand grey, palette and RGB files to four 8-bit channels, with alpha 255 where
  // the file has no transparency. PNG_IMAGE_SIZE below depends on this format, so it must be set
  // first.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, top row first. No background is needed because
  // the output keeps its alpha.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    SetError(error, std::string("PNG data: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < out.pixels.size(); i += 4)
    CompositeOntoCanvas(&out.pixels[i], canvas);
  return out;
}

struct JpegError {
  // Has to stay the first member: JpegFail casts cinfo->err, which points at mgr, back to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  // The text is saved before the jump because the code landed in destroys cinfo before it reports
  // the message.
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Replaces libjpeg's default, which prints messages to stderr.
void JpegQuiet(j_common_ptr) {}

// Errors jump back to the caller's setjmp instead of ending the process.
void QuietErrors(jpeg_decompress_struct& cinfo, JpegError& err) {
  // Zeroing makes jpeg_destroy_decompress harmless even when the failure comes before
  // jpeg_create_decompress has set up its memory manager.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.output_message = JpegQuiet;
}

std::optional<ImageSize> JpegSize(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  QuietErrors(cinfo, err);
  // Returns 0 when first called and 1 when JpegFail jumps back, so it must come before the first
  // libjpeg call that can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // The header alone gives the size; no scanline is decoded.
  const ImageSize out{cinfo.image_width, cinfo.image_height};
  jpeg_destroy_decompress(&cinfo);
  return out;
}

std::optional<RgbaImage> DecodeJpeg(const std::uint8_t* data, std::size_t size,
                                    std::string* error) {
  // Everything the error path must see lives outside the setjmp scope and has
  // a trivial destructor or is released explicitly below.
  jpeg_decompress_struct cinfo;
  JpegError err;
  QuietErrors(cinfo, err);
  // Assigned after setjmp and read after a longjmp, hence volatile.
  std::uint8_t* volatile pixels = nullptr;
  std::uint8_t* volatile row = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(pixels);
    std::free(row);
    SetError(error, std::string("JPEG: ") + err.message);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg has no conversion from these colour spaces to the RGB requested below.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    SetError(error, "JPEG: CMYK images are not supported");
    return std::nullopt;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::uint64_t w = cinfo.output_width, h = cinfo.output_height;
  // Three components are a condition for what follows: the row buffer holds w * 3 bytes and the
  // copy loop reads three per pixel.
  if (!SizeAllowed(w, h) || cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    SetError(error, "JPEG dimensions out of range");
    return std::nullopt;
  }
  // Plain malloc, because a longjmp past a vector's destructor would be undefined; the setjmp
  // branch frees both buffers.
  pixels = static_cast<std::uint8_t*>(std::malloc(w * h * 4));
  row = static_cast<std::uint8_t*>(std::malloc(w * 3));
  // One of the two may have succeeded, and free accepts null, so both are released.
  if (pixels == nullptr || row == nullptr) {
    std::free(pixels);
    std::free(row);
    jpeg_destroy_decompress(&cinfo);
    SetError(error, "JPEG: out of memory");
    return std::nullopt;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before jpeg_read_scanlines, which advances output_scanline, so that dst is the row
    // about to be read.
    std::uint8_t* dst = pixels + static_cast<std::size_t>(cinfo.output_scanline) * w * 4;
    std::uint8_t* src = row;
    JSAMPROW rows[1] = {src};
    jpeg_read_scanlines(&cinfo, rows, 1);
    // Widens RGB to RGBA: x = 2 reads source bytes 6 to 8 and writes bytes 8 to 11, the last one
    // being opaque alpha.
    for (std::uint64_t x = 0; x < w; ++x) {
      dst[4 * x] = src[3 * x];
      dst[4 * x + 1] = src[3 * x + 1];
      dst[4 * x + 2] = src[3 * x + 2];
      dst[4 * x + 3] = 255;
    }
  }
  // Can still fail and jump, so both buffers stay allocated until it has returned.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  RgbaImage out;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.pixels.assign(pixels, pixels + w * h * 4);
  std::free(pixels);
  std::free(row);
  return out;
}

bool IsPng(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length is tested first, so that memcmp never reads past a short input.
  return size >= 8 && std::memcmp(data, kPng, 8) == 0;
}

bool IsJpeg(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

}  // namespace

// Reads headers only and does not apply kMaxImagePixels, so an image whose size is returned here
// may still be refused by DecodeImage. Null, unknown or broken input gives nullopt.
std::optional<ImageSize> ReadImageSize(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return std::nullopt;
  if (IsPng(data, size)) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return std::nullopt;
    const ImageSize out{image.width, image.height};
    // No finish_read follows to release libpng's read state, so it is freed here.
    png_image_free(&image);
    return out;
  }
  if (IsJpeg(data, size)) return JpegSize(data, size);
  return std::nullopt;
}

std::optional<RgbaImage> DecodeImage(const std::uint8_t* data, std::size_t size, std::string* error,
                                     DecodeCanvas canvas) {
  if (data == nullptr || size == 0) {
    SetError(error, "no image data");
    return std::nullopt;
  }
  // The leading bytes alone choose the decoder. The canvas matters only to PNG, as JPEG pixels
  // come out opaque.
  if (IsPng(data, size)) return DecodePng(data, size, error, canvas);
  if (IsJpeg(data, size)) return DecodeJpeg(data, size, error);
  SetError(error, "unrecognised image format");
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> EncodePng(const std::uint8_t* rgba, int width, int height,
                                                   std::string* error) {
  if (rgba == nullptr || width <= 0 || height <= 0 ||
      !SizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    SetError(error, "PNG encode: bad image");
    return std::nullopt;
  }
  const std::size_t n = static_cast<std::size_t>(width) * height * 4;
  // PNG stores straight alpha while the input is premultiplied, so the division is done on a copy
  // and the caller's pixels stay untouched.
  std::vector<std::uint8_t> straight(rgba, rgba + n);
  for (std::size_t i = 0; i < n; i += 4) {
    const unsigned a = straight[i + 3];
    // Alpha 0 would divide by zero, and at 255 both forms are the same.
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Rounded division: 100 at alpha 128 gives (25500 + 64) / 128 = 199. A colour above its
      // alpha, such as 200 at alpha 100, gives 510 and is clamped to 255.
      const unsigned v = (straight[i + c] * 255u + a / 2) / a;
      straight[i + c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  // With a null buffer libpng only works out the size needed and stores it in bytes; the second
  // call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, straight.data(), 0, nullptr)) {
    SetError(error, std::string("PNG encode: ") + image.message);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(bytes);
  if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, straight.data(), 0, nullptr)) {
    SetError(error, std::string("PNG encode: ") + image.message);
    return std::nullopt;
  }
  // The second call sets bytes to the length actually written, so the buffer is cut to that.
  out.resize(bytes);
  return out;
}

bool WritePngFile(const std::string& path, const std::uint8_t* rgba, int width, int height,
                  std::string* error) {
  auto png = EncodePng(rgba, width, height, error);
  // EncodePng has already filled in the error.
  if (!png) return false;
  auto written = paths::writeFileAtomically(path, *png);
  if (!written) {
    SetError(error, written.error());
    return false;
  }
  return true;
}

}  // namespace korva
