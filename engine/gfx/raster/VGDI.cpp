// Raster object wrappers; see VGDI.h.
#include "engine/gfx/raster/VGDI.h"

#include <climits>

#include "engine/base/CVMem.h"
#include "engine/gfx/CPngTranslate.h"
#include "engine/gfx/raster/line.h"
#include "engine/gfx/raster/pixel.h"
#include "engine/gfx/raster/surface.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

// Forwards the wrapper classes' work to the GDI functions and keeps one handle per object through
// HandleSlot. Creators make the new handle first and hand it to the slot: pens, brushes and font
// descriptions replace what was held, while CreateFont, the bitmap calls and CreateDC refuse when
// something is held. Image files pass through ReadFile into a temporary buffer, which is decoded
// and freed before the slot takes the result. Drawing goes to the held device context, except in
// AlphaRotateBltPng, which takes its own.
int CVBitmap::m_iColorDepth = 32;

namespace {

// The 14-byte file header in front of the information header.
constexpr int kFileHeader = 14;

// A whole file (from `offset` on) in a CVMem buffer; null when it cannot be
// opened, is shorter than `minimum` bytes, or reads short.
unsigned char* ReadFile(const unsigned short* path, unsigned offset, unsigned minimum,
                        unsigned char magic[2], unsigned* length) {
  if (path == nullptr) return nullptr;
  CVFile file;
  if (!file.Open(CVString(path), VFILE_MODE_READ)) return nullptr;
  const unsigned total = file.GetLength();
  // total <= offset is tested before the subtraction, so size is at least 1 and cannot wrap. The
  // upper limit lets callers hold the length in an int, as LoadPng does.
  if (total < minimum || total <= offset || total - offset > 0x7FFFFFFFu) return nullptr;
  const unsigned size = total - offset;
  auto* buffer = static_cast<unsigned char*>(CVMem::Allocate(size, __FILE__, __LINE__));
  if (buffer == nullptr) return nullptr;
  bool ok = true;
  // The signature is read before the seek, from the position the file has after opening; callers
  // that need none pass null.
  if (magic != nullptr) ok = file.Read(magic, 2) == 2;
  if (ok) {
    file.Seek(static_cast<int>(offset), VFILE_SEEK_BEGIN);
    ok = file.Read(buffer, size) == size;
  }
  // A short read frees the buffer here and leaves *length as it was, so a caller has nothing to
  // release after null.
  if (!ok) {
    CVMem::Deallocate(buffer);
    return nullptr;
  }
  *length = size;
  // The caller owns the buffer and returns it with CVMem::Deallocate.
  return buffer;
}

}  // namespace

// The new pen is made before the old one goes, so a failed creation keeps the held pen. Only the
// low eight bits of style are passed on.
int CVPen::CreatePen(int style, unsigned char width, unsigned long colour) {
  return m_slot.Replace(GDICreatePen(width, colour, static_cast<unsigned char>(style)));
}

int CVPen::CreateNullPen() { return CreatePen(VPEN_NULL, 1, 0); }

// The width is cut to eight bits: 3 stays 3, 257 arrives as 1.
int CVPen::CreatePenIndirect(const _VPen* pen) {
  if (pen == nullptr) return 0;
  return CreatePen(pen->style, static_cast<unsigned char>(pen->width), pen->colour);
}

int CVPen::GetPenParam(_VPen* out) const {
  const auto* pen = static_cast<const tagGDIPEN*>(m_slot.handle);
  if (pen == nullptr || out == nullptr) return 0;
  *out = {pen->style, pen->width, pen->colour};
  return 1;
}

int CVBrush::CreateSolidBrush(unsigned long colour) {
  return m_slot.Replace(GDICreateBrush(colour, VBRUSH_SOLID));
}

int CVBrush::CreateNullBrush() { return m_slot.Replace(GDICreateBrush(0, VBRUSH_NULL)); }

int CVFont::CreateFontIndirect(const _VFont* font) {
  if (font == nullptr) return 0;
  return m_slot.Replace(
      GDICreateFont(font->height, font->width, font->style[0], font->style[1], font->faceName));
}

int CVFont::CreateFont(int height, int width, int, int, int, unsigned long, unsigned long,
                       unsigned long, unsigned long, unsigned long, unsigned long,
                       unsigned long style1, unsigned long style2, const unsigned short* face) {
  // HoldIfEmpty does not look at the slot itself, so a creator that uses it must test first;
  // otherwise the old handle would be overwritten without being deleted.
  if (m_slot.handle != nullptr) return 0;
  return m_slot.HoldIfEmpty(GDICreateFont(height, width, style1, style2, face));
}

// bitCount has no effect: GDICreateBitmap makes 32-bit rows, so non-null bits must supply width *
// height * 4 bytes, which are copied.
int CVBitmap::CreateBitmap(int width, int height, unsigned int, unsigned int bitCount, void* bits) {
  if (m_slot.handle != nullptr) return 0;
  return m_slot.HoldIfEmpty(GDICreateBitmap(width, height, bitCount, bits));
}

// The slot owns the bitmap record but not the pixels: bits is used in place, is not freed on
// deletion and must outlive the bitmap.
int CVBitmap::CreateAttachBitmap(int width, int height, unsigned int, unsigned int bitCount,
                                 void* bits) {
  if (bits == nullptr || m_slot.handle != nullptr) return 0;
  return m_slot.HoldIfEmpty(GDICreateAttachBitmap(width, height, bitCount, bits));
}

int CVBitmap::CreateCompatibleBitmap(const CVSize& size) {
  if (m_slot.handle != nullptr) return 0;
  return m_slot.HoldIfEmpty(GDICreateBitmap(size.cx, size.cy, 32, nullptr));
}

int CVBitmap::LoadBitmap(const unsigned short* path) {
  if (m_slot.handle != nullptr) return 0;
  unsigned char magic[2] = {0, 0};
  unsigned length = 0;
  // Asking for 15 bytes guarantees at least one byte behind the file header, and length counts
  // from the information header on.
  unsigned char* header = ReadFile(path, kFileHeader, kFileHeader + 1, magic, &length);
  if (header == nullptr) return 0;
  bool accepted = length >= 20;
  if (accepted) {
    const unsigned bitCount = header[18] | (header[19] << 8);
    // Files with this signature must be 32-bit. Other signatures, apart from the one tested below,
    // go on to GDILoadBitmap's own checks.
    if (magic[0] == 0x42 && magic[1] == 0x4d) accepted = bitCount == 32;
    // The second signature asks for a count no bitmap can carry, so such
    // files are refused below.
    if (magic[0] == 0x42 && magic[1] == 0x45) accepted = bitCount > 255;
  }
  tagGDIBITMAP* bitmap = accepted ? GDILoadBitmap(header, length) : nullptr;
  // GDILoadBitmap copies the rows it needs, so the file buffer can go before the bitmap is stored.
  CVMem::Deallocate(header);
  return m_slot.HoldIfEmpty(bitmap);
}

// Unlike the path version, this skips the signature and the 32-bit rule; GDILoadBitmap decides
// alone. The length test keeps the subtraction positive.
int CVBitmap::LoadBitmap(const unsigned char* data, int length) {
  if (m_slot.handle != nullptr || data == nullptr || length <= kFileHeader) return 0;
  return m_slot.HoldIfEmpty(
      GDILoadBitmap(data + kFileHeader, static_cast<std::size_t>(length - kFileHeader)));
}

int CVBitmap::LoadPng(const unsigned short* path) {
  if (m_slot.handle != nullptr) return 0;
  unsigned length = 0;
  unsigned char* bytes = ReadFile(path, 0, 1, nullptr, &length);
  if (bytes == nullptr) return 0;
  // Fits, because ReadFile refuses more than 0x7FFFFFFF bytes.
  int size = static_cast<int>(length);
  tagGDIBITMAP* bitmap = TranslatePng2Bmp(bytes, &size);
  CVMem::Deallocate(bytes);
  return m_slot.HoldIfEmpty(bitmap);
}

int CVBitmap::LoadPng(const unsigned char* data, int length) {
  if (m_slot.handle != nullptr || data == nullptr) return 0;
  int size = length;
  return m_slot.HoldIfEmpty(TranslatePng2Bmp(data, &size));
}

CVSize CVBitmap::GetBitmapSize() const {
  const tagGDIBITMAP* bitmap = GetHandle();
  if (bitmap == nullptr) return {0, 0};
  return {bitmap->info->width, bitmap->info->height};
}

// The pointer belongs to the held bitmap, or to the caller's buffer after CreateAttachBitmap, and
// must not be freed through this.
unsigned char* CVBitmap::GetBits() const {
  const tagGDIBITMAP* bitmap = GetHandle();
  return bitmap != nullptr ? bitmap->bits : nullptr;
}

tagVBITMAPINFO* CVBitmap::GetBitmapInfo() const {
  const tagGDIBITMAP* bitmap = GetHandle();
  return bitmap != nullptr ? bitmap->info : nullptr;
}

int CVDC::CreateDC() {
  if (m_slot.handle != nullptr) return 0;
  return m_slot.HoldIfEmpty(GDICreateDC());
}

// DeleteOwned would answer 0 for an empty slot as well as for an attached one; the tests here turn
// empty into 1 and let an attached handle go.
int CVDC::DeleteDC() {
  if (m_slot.handle == nullptr) return 1;
  if (!m_slot.owned) {
    m_slot.Detach();
    return 0;
  }
  return m_slot.DeleteOwned();
}

void* CVDC::SelectObject(CVPen* pen) {
  return pen ? GDISelectPen(m_slot.handle, pen->GetHandle()) : nullptr;
}
void* CVDC::SelectObject(CVBrush* brush) {
  return brush ? GDISelectBrush(m_slot.handle, brush->GetHandle()) : nullptr;
}
void* CVDC::SelectObject(CVFont* font) {
  return font ? GDISelectFont(m_slot.handle, font->GetHandle()) : nullptr;
}
void* CVDC::SelectObject(CVBitmap* bitmap) {
  return bitmap ? GDISelectBitmap(m_slot.handle, bitmap->GetHandle()) : nullptr;
}

CVPoint CVDC::MoveTo(int x, int y) { return GDIMoveTo(m_slot.handle, x, y); }
CVPoint CVDC::MoveTo(const CVPoint& point) { return GDIMoveTo(m_slot.handle, point); }
int CVDC::LineTo(int x, int y, int unused) { return GDILineTo(m_slot.handle, x, y, unused); }
int CVDC::LineTo(const _VPoint& point, int unused) {
  return GDILineTo(m_slot.handle, point, unused);
}

int CVDC::Polyline(const _VPoint* points, int count, unsigned char alpha) {
  return GDIPolyline(m_slot.handle, points, count, alpha);
}

int CVDC::Polygon(const _VPoint* points, int count, unsigned char alpha) {
  return GDIPolygon(m_slot.handle, points, count, alpha);
}

int CVDC::Rectangle(const _VPoint& topLeft, const _VPoint& bottomRight, unsigned char alpha) {
  const _VPoint corners[4] = {{topLeft.x, topLeft.y},
                              {bottomRight.x, topLeft.y},
                              {bottomRight.x, bottomRight.y},
                              {topLeft.x, bottomRight.y}};
  return GDIPolygon(m_slot.handle, corners, 4, alpha);
}

int CVDC::Rectangle(const _VPoint& topLeft, const CVSize& size, unsigned char alpha) {
  // The sums are made in 64 bits and clamped: left INT_MAX - 5 with width 10 ends at INT_MAX
  // instead of wrapping.
  return Rectangle(topLeft,
                   _VPoint{raster::ClampToInt(std::int64_t{topLeft.x} + size.cx),
                           raster::ClampToInt(std::int64_t{topLeft.y} + size.cy)},
                   alpha);
}

int CVDC::Rectangle(int x, int y, int width, int height, unsigned char alpha) {
  return Rectangle(_VPoint{x, y}, CVSize(width, height), alpha);
}

int CVDC::Rectangle(const CVRect& rect, unsigned char alpha) {
  return Rectangle(_VPoint{rect.left, rect.top}, CVSize(rect.Width(), rect.Height()), alpha);
}

int CVDC::Ellipse(int left, int top, int right, int bottom, unsigned char alpha) {
  return GDIEllipse(m_slot.handle, left, top, right, bottom, alpha);
}

int CVDC::BitBlt(int x, int y, int width, int height, CVDC* source, int sourceX, int sourceY,
                 EVORASTERMode rop) {
  if (source == nullptr) return 0;
  // GetHandle returns void*, which picks the GDIBitBlt overload that takes a device context; a
  // tagGDIBITMAP* would pick the bitmap overload.
  return GDIBitBlt(m_slot.handle, x, y, width, height, source->GetHandle(), sourceX, sourceY, rop);
}

int CVDC::BitBlt(int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX,
                 int sourceY, EVORASTERMode rop) {
  return GDIBitBlt(m_slot.handle, x, y, width, height, source, sourceX, sourceY, rop);
}

int CVDC::StretchBlt(int x, int y, int width, int height, CVDC* source, int sourceX, int sourceY,
                     int sourceWidth, int sourceHeight, unsigned long rop) {
  if (source == nullptr) return 0;
  return GDIStretchBlt(m_slot.handle, x, y, width, height, source->GetHandle(), sourceX, sourceY,
                       sourceWidth, sourceHeight, rop);
}

int CVDC::StretchBlt(int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX,
                     int sourceY, int sourceWidth, int sourceHeight, unsigned long rop) {
  return GDIStretchBlt(m_slot.handle, x, y, width, height, source, sourceX, sourceY, sourceWidth,
                       sourceHeight, rop);
}

int CVDC::AlphaRotateBltPng(void* dc, int x, int y, tagGDIBITMAP* bitmap, short angle,
                            unsigned char alpha) {
  return GDIAlphaRotateBltPng(dc, x, y, bitmap, angle, alpha);
}

int CVDC::SetDIBitsToDevice(int x, int y, unsigned long width, unsigned long height, int sourceX,
                            int sourceY, const void* bits, const tagVBITMAPINFO* info) {
  // Values above INT_MAX would not survive the casts to int below.
  if (width > INT_MAX || height > INT_MAX) return 0;
  // Picks the overload that reads a bare buffer; it copies with VSRCCOPY and keeps no pointer to
  // bits.
  return GDIBitBlt(m_slot.handle, x, y, static_cast<int>(width), static_cast<int>(height), sourceX,
                   sourceY, bits, info);
}

unsigned long CVDC::EraseBackgrond(const CVRect& rect, unsigned long colour) {
  const unsigned long previous = GDISetBkColor(m_slot.handle, colour);
  GDISetRectColor(m_slot.handle, rect.left, rect.top, rect.right, rect.bottom, colour);
  return GDISetBkColor(m_slot.handle, previous);
}

// The text stubs leave rect as it came in, so a caller waiting for a measured rectangle gets its
// own input back.
int CVDC::DrawText(const unsigned short*, int, _VRect*, unsigned int) { return 0; }
int CVDC::DrawText(const CVString&, _VRect*, unsigned int) { return 0; }
int CVDC::DrawTextFat(const unsigned short*, int, _VRect*, unsigned int) { return 0; }
int CVDC::DrawTextFat(const CVString&, _VRect*, unsigned int) { return 0; }
CVSize CVDC::GetTextExtent(const unsigned short*, int) { return {0, 0}; }
CVSize CVDC::GetTextExtent(const CVString&) { return {0, 0}; }
CVSize CVDC::GetTextExtent(const unsigned short*, int, int) { return {0, 0}; }
CVSize CVDC::GetTextExtent(const CVString&, int) { return {0, 0}; }

}  // namespace _korva_vi
