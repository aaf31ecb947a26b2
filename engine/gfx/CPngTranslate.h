// The bridge from compressed PNG and JPEG bytes (icons, tiles, ground and
// heat-map images) to raw 32-bit pixels, through the platform image decoder,
// and from a GL read-back buffer to a PNG file.
//
// Despite the names every decoder accepts PNG and JPEG alike. Decoded buffers
// are premultiplied RGBA, top row first, composited onto (255, 255, 255, 0);
// they come from CVMem and the caller frees them with CVMem::Deallocate. The
// bit depth reported is always 32. Undecodable bytes give null and never
// crash. Any thread may call; nothing is shared.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_vi {

struct tagGDIBITMAP;

// Null data or length returns null at once. Width and height are written only
// when both pointers are given; on failure nothing is written.
unsigned char* TranslatePng2PngData(const char* data, int* length, unsigned* width,
                                    unsigned* height, int* bits);
// Every pointer must be valid; size = width x height x 4.
unsigned char* TranslatePng2PngDataEx(const char* data, int* length, unsigned* width,
                                      unsigned* height, int* bits, int* size);
// Every pointer must be valid.
unsigned char* TranslateJpeg2BmpData(const char* data, int* length, unsigned* width,
                                     unsigned* height, int* bits);
// A raster bitmap of CVBitmap::m_iColorDepth bits whose rows are the decoded
// bytes and whose alpha plane holds each pixel's alpha byte, so that copies
// of it blend. On success writes the decoded byte length; the caller frees
// the bitmap with GDIDeleteBitmap. Null when decoding fails.
tagGDIBITMAP* TranslatePng2Bmp(const unsigned char* data, int* length);
// Always null: this form has no user.
unsigned char* TranslatePng2BmpData(const char* data, int* length);
// Always 0: this form has no user.
int SaveBmp2Png(const char* pixels, int width, int height, int bits, CVString& path);
// Writes a 32-bit buffer whose first row is the image's bottom row (as GL reads
// a framebuffer back) as a PNG, atomically. 1 when written; 0 for another
// depth, bad arguments or a failed write.
int SaveBufferBmp2Png(const char* pixels, int width, int height, int bits, CVString& path);

// Holds one decoded buffer. Type 2 decodes as TranslatePng2PngDataEx, type 1
// as TranslateJpeg2BmpData; any other type holds nothing.
class CPngTranslate {
 public:
  CPngTranslate(const char* data, int* length, unsigned* width, unsigned* height, int* bits,
                unsigned type);
  ~CPngTranslate();
  CPngTranslate(const CPngTranslate&) = delete;
  CPngTranslate& operator=(const CPngTranslate&) = delete;

  // Writes the size; the data stays owned by this object.
  unsigned char* GetData(int* size);

 private:
  unsigned char* m_data = nullptr;
  int m_size = 0;
};

}  // namespace _korva_vi
