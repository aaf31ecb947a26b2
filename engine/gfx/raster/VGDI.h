// Object wrappers of the software raster: CVPen, CVBrush, CVFont, CVBitmap
// and CVDC each hold one handle and know whether they own it. The engine's
// layers keep decoded images in CVBitmap (LoadPng from memory, GetBits,
// GetBitmapSize).
//
// An owned handle is deleted by DeleteX and the destructor; an attached one
// (Attach) is only ever let go, never deleted, also when a creator replaces
// it. A failed operation leaves the wrapper as it was. Text drawing through a
// device context draws nothing (labels are drawn as GL text images). One
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/raster/device_context.h"

namespace _korva_vi {

enum EVORASTERMode : unsigned long { VROP_SRCCOPY = VSRCCOPY };

struct _VPen {
  std::int32_t style;
  std::int32_t width;
  unsigned long colour;
};

// A font description: the raster reads the sizes, passes the two style bytes
// on, and needs the face name (UTF-16) only to be present.
struct _VFont {
  std::int32_t height;
  std::int32_t width;
  std::uint8_t unread[18];
  std::uint8_t style[2];
  unsigned short faceName[32];
};
static_assert(offsetof(_VFont, faceName) == 28);

namespace raster {

// The handle and owned flag every wrapper carries.
template <int (*Delete)(void*)>
struct HandleSlot {
  void* handle = nullptr;
  int owned = 1;

  ~HandleSlot() {
    if (handle != nullptr && owned) Delete(handle);
  }
  int Attach(void* h) {
    if (h == nullptr || handle != nullptr) return 0;
    handle = h;
    owned = 0;
    return 1;
  }
  void* Detach() {
    if (handle == nullptr || owned) return nullptr;
    void* h = handle;
    handle = nullptr;
    owned = 1;
    return h;
  }
  // 0 when empty or attached; else the deletion's result, emptied either way.
  int DeleteOwned() {
    if (handle == nullptr || !owned) return 0;
    const int result = Delete(handle);
    handle = nullptr;
    return result;
  }
  // Holds a freshly made handle, deleting an owned one and letting go of an
  // attached one. Null (a failed creation) changes nothing.
  int Replace(void* made) {
    if (made == nullptr) return 0;
    if (handle != nullptr && owned) Delete(handle);
    handle = made;
    owned = 1;
    return 1;
  }
  // Holds a new handle when empty (creators that refuse to replace).
  int HoldIfEmpty(void* made) {
    if (made == nullptr) return 0;
    handle = made;
    owned = 1;
    return 1;
  }
};

}  // namespace raster

class CVPen {
 public:
  CVPen() = default;
  virtual ~CVPen() = default;
  CVPen(const CVPen&) = delete;
  CVPen& operator=(const CVPen&) = delete;

  int Attach(void* pen) { return m_slot.Attach(pen); }
  void* Detach() { return m_slot.Detach(); }
  void* GetHandle() const { return m_slot.handle; }
  int CreatePen(int style, unsigned char width, unsigned long colour);
  int CreateNullPen();
  int CreatePenIndirect(const _VPen* pen);
  int GetPenParam(_VPen* pen) const;
  int DeletePen() { return m_slot.DeleteOwned(); }

 private:
  raster::HandleSlot<GDIDeletePen> m_slot;
};

class CVBrush {
 public:
  CVBrush() = default;
  virtual ~CVBrush() = default;
  CVBrush(const CVBrush&) = delete;
  CVBrush& operator=(const CVBrush&) = delete;

  int Attach(void* brush) { return m_slot.Attach(brush); }
  void* Detach() { return m_slot.Detach(); }
  void* GetHandle() const { return m_slot.handle; }
  int CreateSolidBrush(unsigned long colour);
  int CreateNullBrush();
  int DeleteBrush() { return m_slot.DeleteOwned(); }

 private:
  raster::HandleSlot<GDIDeleteBrush> m_slot;
};

class CVFont {
 public:
  CVFont() = default;
  virtual ~CVFont() = default;
  CVFont(const CVFont&) = delete;
  CVFont& operator=(const CVFont&) = delete;

  int Attach(void* font) { return m_slot.Attach(font); }
  void* Detach() { return m_slot.Detach(); }
  void* GetHandle() const { return m_slot.handle; }
  // 0 for a null description.
  int CreateFontIndirect(const _VFont* font);
  // 0 while a font is held. Only the sizes, the seventh and eighth unsigned
  // long and the face name are used.
  int CreateFont(int height, int width, int, int, int, unsigned long, unsigned long, unsigned long,
                 unsigned long, unsigned long, unsigned long, unsigned long style1,
                 unsigned long style2, const unsigned short* face);
  int DeleteFont() { return m_slot.DeleteOwned(); }

 private:
  raster::HandleSlot<GDIDeleteFont> m_slot;
};

class CVBitmap {
 public:
  CVBitmap() = default;
  virtual ~CVBitmap() = default;
  CVBitmap(const CVBitmap&) = delete;
  CVBitmap& operator=(const CVBitmap&) = delete;

  int Attach(void* bitmap) { return m_slot.Attach(bitmap); }
  void* Detach() { return m_slot.Detach(); }
  tagGDIBITMAP* GetHandle() const { return static_cast<tagGDIBITMAP*>(m_slot.handle); }
  // The creators and loaders refuse (0) while a bitmap is held.
  int CreateBitmap(int width, int height, unsigned int, unsigned int bitCount, void* bits);
  int CreateAttachBitmap(int width, int height, unsigned int, unsigned int bitCount, void* bits);
  int CreateCompatibleBitmap(const CVSize& size);
  // A bitmap file (14-byte file header, then the information header).
  int LoadBitmap(const unsigned short* path);
  int LoadBitmap(const unsigned char* data, int length);
  // A PNG or JPEG image.
  int LoadPng(const unsigned short* path);
  int LoadPng(const unsigned char* data, int length);
  int DeleteBitmap() { return m_slot.DeleteOwned(); }
  CVSize GetBitmapSize() const;
  unsigned char* GetBits() const;
  tagVBITMAPINFO* GetBitmapInfo() const;

  // The bit count of every bitmap the raster makes for itself.
  static int m_iColorDepth;

 private:
  raster::HandleSlot<GDIDeleteBitmap> m_slot;
};

class CVDC {
 public:
  CVDC() = default;
  virtual ~CVDC() = default;
  CVDC(const CVDC&) = delete;
  CVDC& operator=(const CVDC&) = delete;

  int Attach(void* dc) { return m_slot.Attach(dc); }
  void* Detach() { return m_slot.Detach(); }
  int CreateDC();
  // 1 when empty; an attached handle is let go with 0.
  int DeleteDC();
  void* GetHandle() const { return m_slot.handle; }
  int IsValid() const { return m_slot.handle != nullptr ? 1 : 0; }

  // Return the replaced handle; null for a null wrapper.
  void* SelectObject(CVPen* pen);
  void* SelectObject(CVBrush* brush);
  void* SelectObject(CVFont* font);
  void* SelectObject(CVBitmap* bitmap);
  void* GetCurrentPen() const { return GDIGetCurrentPen(m_slot.handle); }
  void* GetCurrentBrush() const { return GDIGetCurrentBrush(m_slot.handle); }
  void* GetCurrentFont() const { return GDIGetCurrentFont(m_slot.handle); }
  void* GetCurrentBitmap() const { return GDIGetCurrentBitmap(m_slot.handle); }

  unsigned long SetBkColor(unsigned long colour) { return GDISetBkColor(m_slot.handle, colour); }
  unsigned long GetBkColor() const { return GDIGetBkColor(m_slot.handle); }
  unsigned long SetTextColor(unsigned long colour) {
    return GDISetTextColor(m_slot.handle, colour);
  }
  unsigned long GetTextColor() const { return GDIGetTextColor(m_slot.handle); }
  int SetBkMode(EVBkMode mode) { return GDISetBkMode(m_slot.handle, mode); }
  int GetBkMode() const { return GDIGetBkMode(m_slot.handle); }
  int SetSmoothMode(EVSmoothMode mode) { return GDISetSmoothMode(m_slot.handle, mode); }
  int SetTextCharacterExtra(int extra) { return GDISetTextCharacterExtra(m_slot.handle, extra); }
  int SetTextRowExtra(int extra) { return GDISetTextRowExtra(m_slot.handle, extra); }

  CVPoint MoveTo(int x, int y);
  CVPoint MoveTo(const CVPoint& point);
  int LineTo(int x, int y, int unused);
  int LineTo(const _VPoint& point, int unused);
  int Polyline(const _VPoint* points, int count, unsigned char alpha);
  int Polygon(const _VPoint* points, int count, unsigned char alpha);
  int Rectangle(const _VPoint& topLeft, const _VPoint& bottomRight, unsigned char alpha);
  int Rectangle(const _VPoint& topLeft, const CVSize& size, unsigned char alpha);
  int Rectangle(int x, int y, int width, int height, unsigned char alpha);
  int Rectangle(const CVRect& rect, unsigned char alpha);
  int Ellipse(int left, int top, int right, int bottom, unsigned char alpha);

  int BitBlt(int x, int y, int width, int height, CVDC* source, int sourceX, int sourceY,
             EVORASTERMode rop);
  int BitBlt(int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX, int sourceY,
             EVORASTERMode rop);
  int StretchBlt(int x, int y, int width, int height, CVDC* source, int sourceX, int sourceY,
                 int sourceWidth, int sourceHeight, unsigned long rop);
  int StretchBlt(int x, int y, int width, int height, tagGDIBITMAP* source, int sourceX,
                 int sourceY, int sourceWidth, int sourceHeight, unsigned long rop);
  // Draws into `dc`, not into the held device context.
  int AlphaRotateBltPng(void* dc, int x, int y, tagGDIBITMAP* bitmap, short angle,
                        unsigned char alpha);
  int SetDIBitsToDevice(int x, int y, unsigned long width, unsigned long height, int sourceX,
                        int sourceY, const void* bits, const tagVBITMAPINFO* info);
  // Fills the rectangle with the colour through the background colour, which
  // is restored afterwards; returns what the restoring call returns.
  unsigned long EraseBackgrond(const CVRect& rect, unsigned long colour);

  // The raster draws no text: these draw nothing and return 0 / (0, 0).
  int DrawText(const unsigned short* text, int length, _VRect* rect, unsigned int format);
  int DrawText(const CVString& text, _VRect* rect, unsigned int format);
  int DrawTextFat(const unsigned short* text, int length, _VRect* rect, unsigned int format);
  int DrawTextFat(const CVString& text, _VRect* rect, unsigned int format);
  CVSize GetTextExtent(const unsigned short* text, int length);
  CVSize GetTextExtent(const CVString& text);
  CVSize GetTextExtent(const unsigned short* text, int length, int extra);
  CVSize GetTextExtent(const CVString& text, int extra);

 private:
  raster::HandleSlot<GDIDeleteDC> m_slot;
};

}  // namespace _korva_vi
