// Device contexts, pens, brushes and fonts; see device_context.h.
#include "engine/gfx/raster/device_context.h"

#include <cstring>
#include <utility>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/VGDI.h"
#include "engine/gfx/raster/bitmap.h"

namespace _korva_vi {

namespace {

// Returned by the text and background colour calls for a null device context. GDISetROP2 and
// GDISetSmoothMode cast it to int, which gives -1, a value none of their enumerators has.
constexpr unsigned long kNoColour = 0xffffffff;
// The lowest int. The two spacing setters refuse negative input and the defaults are 0 and 2, so
// this result cannot be mistaken for a previous spacing.
constexpr int kRefused = static_cast<int>(0x80000000u);

// Zero-fills the record, so members that are not set afterwards start as 0 or null;
// GDICreateCompatibleDC leaves rop2 and smoothMode to this. T has to be a plain struct, because no
// constructor runs.
template <typename T>
T* NewRecord() {
  void* p = CVMem::Allocate(sizeof(T), __FILE__, __LINE__);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

tagGDIDC* DC(void* dc) { return static_cast<tagGDIDC*>(dc); }

// Bitmaps carry no owner field; a device context's default bitmap carries
// the context's address in its reserved word instead (0 everywhere else).
std::uint64_t OwnerMark(const tagGDIDC* dc) { return reinterpret_cast<std::uintptr_t>(dc); }

// Clears one byte of the colour and puts the value there, leaving the other three alone: byte 2
// with value 0x12 turns 0xff000000 into 0xff120000.
void SetByte(unsigned long* colour, int byte, unsigned char value) {
  const unsigned long mask = 0xfful << (8 * byte);
  *colour = (*colour & ~mask) | (static_cast<unsigned long>(value) << (8 * byte));
}

// Swaps a selectable object into a slot: raises the new one's count and
// lowers the replaced one's.
template <typename T>
T* Swap(T*& slot, T* object) {
  // The new object is counted up before the old one is counted down, so selecting the object
  // already in the slot leaves its count as it was. The test against 0 keeps the unsigned count
  // from wrapping. The replaced object is only returned, not freed.
  T* previous = slot;
  slot = object;
  ++object->selectCount;
  if (previous != nullptr && previous->selectCount > 0) --previous->selectCount;
  return previous;
}

// A record from one of the create calls starts with count 1 and reaches 2 when selected, hence the
// limit of 1. A default object drops from 1 to 0 when it is replaced, which passes the test too.
template <typename T>
int DeleteRecord(void* handle) {
  auto* record = static_cast<T*>(handle);
  if (record == nullptr || record->selectCount > 1) return 0;
  CVMem::Deallocate(record);
  return 1;
}

// Frees a selected object made by this device context; lets go of one that
// belongs to someone else so that its owner can delete it.
template <typename T>
void Release(T* selected, const tagGDIDC* dc) {
  if (selected == nullptr) return;
  // Ownership decides before the count does: a default object has count 1 while selected and is
  // freed with its device context. A caller's object goes from 2 back to 1, the value at which
  // DeleteRecord accepts it.
  if (selected->owner == dc) {
    CVMem::Deallocate(selected);
  } else if (selected->selectCount > 1) {
    --selected->selectCount;
  }
}

// Builds a device context whose pen, brush, font and bitmap slots are all filled. The select calls
// refuse null objects, so the slots stay filled, and code such as GDISelectStockObject reads them
// without a test.
tagGDIDC* MakeDC(unsigned long penColour, unsigned long brushColour, int bitmapBits) {
  auto* dc = NewRecord<tagGDIDC>();
  auto* pen = NewRecord<tagGDIPEN>();
  auto* brush = NewRecord<tagGDIBRUSH>();
  auto* font = NewRecord<tagGDIFONT>();
  tagGDIBITMAP* bitmap =
      GDICreateBmpAlpha(1, 1, static_cast<unsigned>(bitmapBits), nullptr, nullptr);
  // All five allocations are tried first and checked together, so one failure path covers every
  // combination; the pointers of those that failed reach Deallocate as null.
  if (dc == nullptr || pen == nullptr || brush == nullptr || font == nullptr || bitmap == nullptr) {
    CVMem::Deallocate(dc);
    CVMem::Deallocate(pen);
    CVMem::Deallocate(brush);
    CVMem::Deallocate(font);
    CVMem::Deallocate(bitmap);
    return nullptr;
  }
  *pen = {VPEN_SOLID, 1, 1, penColour, dc};
  *brush = {VBRUSH_SOLID, 1, brushColour, dc};
  *font = {16, 16, 1, dc};
  dc->pen = pen;
  dc->brush = brush;
  dc->font = font;
  dc->bitmap = bitmap;
  // GDIDeleteDC compares this mark with the device context's address to tell its own 1 x 1 bitmap
  // from one the caller selected.
  bitmap->reserved = OwnerMark(dc);
  // Drawing is defined from the start: the bounds are the default bitmap's.
  dc->bounds = {0, 0, 1, 1};
  return dc;
}

}  // namespace

void GDISetBValue(unsigned long* colour, unsigned char value) { SetByte(colour, 0, value); }
void GDISetGValue(unsigned long* colour, unsigned char value) { SetByte(colour, 1, value); }
void GDISetRValue(unsigned long* colour, unsigned char value) { SetByte(colour, 2, value); }

void* GDICreateDC() {
  tagGDIDC* dc = MakeDC(0xff000000, 0xffffffff, 32);
  if (dc == nullptr) return nullptr;
  dc->textColour = 0xff000000;
  dc->bkColour = 0xffffffff;
  dc->characterExtra = 0;
  dc->rowExtra = 2;
  dc->bkMode = VOPAQUE;
  dc->rop2 = VR2_BLACK;
  dc->smoothMode = VSMOOTH_ANTIALIAS;
  return dc;
}

void* GDICreateCompatibleDC(void* other) {
  const tagGDIDC* from = DC(other);
  if (from == nullptr) return nullptr;
  // The new pen takes the source's text colour and the new brush its background colour; the
  // source's own pen and brush are not consulted. The bit count comes from the global colour
  // depth, not from the source's bitmap, and it decides which bitmaps GDISelectBitmap will accept
  // later.
  tagGDIDC* dc = MakeDC(from->textColour, from->bkColour, CVBitmap::m_iColorDepth);
  if (dc == nullptr) return nullptr;
  dc->textColour = from->textColour;
  dc->bkColour = from->bkColour;
  dc->characterExtra = from->characterExtra;
  dc->rowExtra = from->rowExtra;
  dc->bkMode = from->bkMode;
  return dc;
}

int GDIDeleteDC(void* handle) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr) return 0;
  // The selected objects go before the device context itself, since its address is what identifies
  // the ones it owns.
  Release(dc->pen, dc);
  Release(dc->brush, dc);
  Release(dc->font, dc);
  if (dc->bitmap != nullptr && dc->bitmap->reserved == OwnerMark(dc)) {
    CVMem::Deallocate(dc->bitmap);
  } else if (dc->bitmap != nullptr && dc->bitmap->selectCount > 1) {
    --dc->bitmap->selectCount;
  }
  CVMem::Deallocate(dc);
  return 1;
}

CVPoint GDISetViewportOrg(void* handle, int x, int y) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr) return {0, 0};
  const CVPoint previous(dc->viewportOrg);
  dc->viewportOrg = {x, y};
  return previous;
}

CVPoint GDIOffsetViewportOrg(void* handle, int dx, int dy) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr) return {0, 0};
  // The old origin is copied out before it is overwritten. Passing the returned point to
  // GDISetViewportOrg undoes the shift.
  const CVPoint previous(dc->viewportOrg);
  dc->viewportOrg = {previous.x + dx, previous.y + dy};
  return previous;
}

CVPoint GDIGetCurrentPosition(void* handle) {
  tagGDIDC* dc = DC(handle);
  // (-1, -1) stands for a null handle; a new device context starts at (0, 0) because its record is
  // zero-filled.
  return dc == nullptr ? CVPoint(-1, -1) : CVPoint(dc->position);
}

unsigned long GDISetTextColor(void* handle, unsigned long colour) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr) return kNoColour;
  return std::exchange(dc->textColour, colour);
}

unsigned long GDIGetTextColor(void* handle) {
  tagGDIDC* dc = DC(handle);
  return dc == nullptr ? kNoColour : dc->textColour;
}

unsigned long GDISetBkColor(void* handle, unsigned long colour) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr) return kNoColour;
  return std::exchange(dc->bkColour, colour);
}

unsigned long GDIGetBkColor(void* handle) {
  tagGDIDC* dc = DC(handle);
  return dc == nullptr ? kNoColour : dc->bkColour;
}

int GDISetTextCharacterExtra(void* handle, int extra) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr || extra < 0) return kRefused;
  return std::exchange(dc->characterExtra, extra);
}

int GDISetTextRowExtra(void* handle, int extra) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr || extra < 0) return kRefused;
  return std::exchange(dc->rowExtra, extra);
}

int GDISetBkMode(void* handle, int mode) {
  tagGDIDC* dc = DC(handle);
  // 0 is free to mean a null device context, as the two background modes are 1 and 2.
  if (dc == nullptr) return 0;
  return std::exchange(dc->bkMode, mode);
}

int GDIGetBkMode(void* handle) {
  tagGDIDC* dc = DC(handle);
  return dc == nullptr ? 0 : dc->bkMode;
}

int GDISetROP2(void* handle, EVR2Mode mode) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr) return static_cast<int>(kNoColour);
  return std::exchange(dc->rop2, static_cast<std::int32_t>(mode));
}

int GDISetSmoothMode(void* handle, EVSmoothMode mode) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr) return static_cast<int>(kNoColour);
  return std::exchange(dc->smoothMode, static_cast<std::int32_t>(mode));
}

void* GDICreatePen(unsigned char width, unsigned long colour, unsigned char style) {
  // The count starts at 1 for a pen that is not selected anywhere, and the null owner keeps every
  // device context from freeing it as a default of its own.
  auto* pen = NewRecord<tagGDIPEN>();
  if (pen != nullptr)
    *pen = {style, static_cast<std::uint8_t>(width == 0 ? 1 : width), 1, colour, nullptr};
  return pen;
}

unsigned char GDISetPenStyle(void* pen, unsigned char style) {
  return std::exchange(static_cast<tagGDIPEN*>(pen)->style, style);
}

unsigned long GDISetPenColor(void* pen, unsigned long colour) {
  return std::exchange(static_cast<tagGDIPEN*>(pen)->colour, colour);
}

unsigned char GDISetPenWidth(void* pen, unsigned char width) {
  // Unlike GDICreatePen this stores a 0 as it is, and GDIDrawLine then draws nothing with the pen.
  return std::exchange(static_cast<tagGDIPEN*>(pen)->width, width);
}

unsigned char GDIGetPenWidth(void* pen) { return static_cast<tagGDIPEN*>(pen)->width; }

int GDIDeletePen(void* pen) { return DeleteRecord<tagGDIPEN>(pen); }

void* GDISelectPen(void* handle, void* pen) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr || pen == nullptr) return nullptr;
  return Swap(dc->pen, static_cast<tagGDIPEN*>(pen));
}

void* GDIGetCurrentPen(void* handle) {
  tagGDIDC* dc = DC(handle);
  return dc == nullptr ? nullptr : dc->pen;
}

void* GDICreateBrush(unsigned long colour, unsigned short style) {
  auto* brush = NewRecord<tagGDIBRUSH>();
  if (brush != nullptr) *brush = {style, 1, colour, nullptr};
  return brush;
}

unsigned short GDISetBrushStyle(void* brush, unsigned short style) {
  return std::exchange(static_cast<tagGDIBRUSH*>(brush)->style, style);
}

unsigned long GDISetBrushColor(void* brush, unsigned long colour) {
  return std::exchange(static_cast<tagGDIBRUSH*>(brush)->colour, colour);
}

int GDIDeleteBrush(void* brush) { return DeleteRecord<tagGDIBRUSH>(brush); }

void* GDISelectBrush(void* handle, void* brush) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr || brush == nullptr) return nullptr;
  return Swap(dc->brush, static_cast<tagGDIBRUSH*>(brush));
}

void* GDIGetCurrentBrush(void* handle) {
  tagGDIDC* dc = DC(handle);
  return dc == nullptr ? nullptr : dc->brush;
}

void* GDICreateFont(int height, int width, unsigned long, unsigned long,
                    const unsigned short* face) {
  // The face is only tested for null; nothing of it is kept in the record.
  if (face == nullptr) return nullptr;
  auto* font = NewRecord<tagGDIFONT>();
  if (font == nullptr) return nullptr;
  // Height has to be settled first because the width may fall back on it: height 0 with width 12
  // gives 12 by 12, and height 24 with width 0 gives 24 by 24.
  font->height = height > 0 ? height : width;
  font->width = width != 0 ? width : font->height;
  font->selectCount = 1;
  return font;
}

int GDIDeleteFont(void* font) { return DeleteRecord<tagGDIFONT>(font); }

void* GDISelectFont(void* handle, void* font) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr || font == nullptr) return nullptr;
  return Swap(dc->font, static_cast<tagGDIFONT*>(font));
}

void* GDIGetCurrentFont(void* handle) {
  tagGDIDC* dc = DC(handle);
  return dc == nullptr ? nullptr : dc->font;
}

void* GDISelectBitmap(void* handle, void* bitmap) {
  tagGDIDC* dc = DC(handle);
  auto* bmp = static_cast<tagGDIBITMAP*>(bitmap);
  if (dc == nullptr || bmp == nullptr) return nullptr;
  // The bit count of a device context is thus fixed by its default bitmap, and every later
  // selection has to match it.
  if (dc->bitmap != nullptr && dc->bitmap->bitCount != bmp->bitCount) return nullptr;
  // The count is 8 bits wide; a bitmap selected that often cannot count more.
  if (bmp->selectCount == 0xff) return nullptr;
  // Set only after all refusals, so a failed selection leaves both the bounds and the current
  // bitmap untouched. Reselecting the previous bitmap brings its extent back as the bounds.
  dc->bounds = {0, 0, bmp->width, bmp->height};
  return Swap(dc->bitmap, bmp);
}

void* GDIGetCurrentBitmap(void* handle) {
  tagGDIDC* dc = DC(handle);
  return dc == nullptr ? nullptr : dc->bitmap;
}

void* GDISelectStockObject(void* handle, int index) {
  tagGDIDC* dc = DC(handle);
  if (dc == nullptr || index < 0 || index > 8) return nullptr;
  // Indices 0 to 4 recolour the brush from the table, and 5 makes it a null brush while keeping
  // its colour.
  if (index <= 5) {
    // The copy is taken before the change, and a failed allocation returns with the brush
    // unchanged. Since the selected record itself is altered, a brush the caller selected shows
    // the new colour or style as well.
    auto* copy = NewRecord<tagGDIBRUSH>();
    if (copy == nullptr) return nullptr;
    *copy = {dc->brush->style, dc->brush->selectCount, dc->brush->colour, nullptr};
    static constexpr unsigned long kBrushColours[5] = {0xffffffff, 0xffc6c3c6, 0xff848284,
                                                       0xff424142, 0xff000000};
    if (index == 5)
      dc->brush->style = VBRUSH_NULL;
    else
      dc->brush->colour = kBrushColours[index];
    return copy;
  }
  auto* copy = NewRecord<tagGDIPEN>();
  if (copy == nullptr) return nullptr;
  *copy = {dc->pen->style, dc->pen->width, dc->pen->selectCount, dc->pen->colour, nullptr};
  // Index 8 changes only the style, 6 turns the pen white and 7 black; width and style survive a
  // colour change.
  if (index == 8)
    dc->pen->style = VPEN_NULL;
  else
    dc->pen->colour = index == 6 ? 0xffffffff : 0xff000000;
  return copy;
}

}  // namespace _korva_vi
