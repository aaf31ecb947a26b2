// The style engine's draw-parameter records: every colour, width, end cap,
// image name, font and building height that a draw object or a label reads.
//
// A scene builds its records once when it loads its style file and owns them
// until it is unloaded; callers receive a pointer and read the record in
// place. Colour words are 32-bit RGBA with red in bits 0-7 and alpha in bits
// 24-31, held in `unsigned long` fields with the upper bits zero.
//
// Threads: records are built on the thread that loads a scene and read on the
// data and main threads under the style engine's read lock; a custom map style
// rewrites colour fields in place under the same engine. The records
// themselves hold no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/gfx/raster/bitmap.h"

namespace _korva_vi {

// The kind word at the head of every record.
enum EMAPDISSTYLE : std::int32_t {
  MAPDISSTYLE_POINT = 0,
  MAPDISSTYLE_LINE = 1,
  MAPDISSTYLE_SURFACE = 2,
  MAPDISSTYLE_BUILDING = 3,
  MAPDISSTYLE_TEXT = 4,
  MAPDISSTYLE_ARROW = 5,
};

// Style record ids 0xFFFFFFFE down to 0xFFFFFFF9 name the default record of
// the kinds 0 to 5 in that order.
constexpr unsigned long DefaultStyleId(int kind) {
  return 0xFFFFFFFEul - static_cast<unsigned long>(kind);
}

struct tagCOLOR4F {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
};

// Each byte of the colour word / 255.
tagCOLOR4F ColorWordToColor4F(unsigned long color);

// An image or texture name of a record: the style text widened byte by byte
// (each byte as a signed char), then ".png" for format 0 and ".gif" for
// format 1; other formats and an empty text add nothing.
CVString MakeStyleImageName(std::string_view text, int format);

struct GDIBitmapDeleter {
  void operator()(tagGDIBITMAP* bitmap) const { GDIDeleteBitmap(bitmap); }
};

// A loaded icon image. Copies are deep: the texture loader copies a record
// into its task while the shared record keeps its own pixels and bitmap.
struct tagImageRes {
  tagImageRes() = default;
  tagImageRes(const tagImageRes& other);
  tagImageRes& operator=(const tagImageRes& other);
  tagImageRes(tagImageRes&&) noexcept = default;
  tagImageRes& operator=(tagImageRes&&) noexcept = default;
  ~tagImageRes() = default;

  bool IsEmpty() const { return pixels.empty() && bitmap == nullptr; }
  void Clear();

  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  std::int32_t textureWidth = 0;
  std::int32_t textureHeight = 0;
  // Bits per pixel of decoded pixels, or the byte length of raw file bytes.
  std::int32_t pixelSize = 0;
  std::vector<unsigned char> pixels;
  // The bitmap form, null until a loader makes one (a loader that decodes into
  // a CVBitmap hands its handle over with Detach). Held as the raster's own
  // handle so that a copy can duplicate rows and alpha plane alike.
  std::unique_ptr<tagGDIBITMAP, GDIBitmapDeleter> bitmap;
};

struct tagMapDisStyle {
  explicit tagMapDisStyle(std::int32_t k = 0) : kind(k) {}
  std::int32_t kind;
};

// Kinds 0 (point icon) and 5 (arrow texture).
struct tagMapDisIconStyle : tagMapDisStyle {
  tagMapDisIconStyle() : tagMapDisStyle(MAPDISSTYLE_POINT) {}

  // "%s_%u_%d_%d_%d" of name, kind, adapt flag, theme and scene, then the
  // suffix when one is given. The layers' texture groups key icons by it.
  CVString GetKey(const CVString* suffix = nullptr) const;

  CVString name;
  tagImageRes image;
  unsigned long arrowColor = 0;
  // Kind 0: the theme that answered the last lookup of this record.
  std::uint8_t theme = 0;
  // Kind 0: the scene that built the record.
  std::uint8_t scene = 0;
  // The icon stretches around its label's text.
  std::uint8_t adapt = 0;
  // Left x, right x, top y, bottom y of an adapt icon's stretch region.
  std::int8_t insets[4] = {0, 0, 0, 0};
  float densityScale = 0.0f;
  float iconScale = 0.0f;
  std::int32_t iconPadding = 0;
};

// Line record flag bits.
enum : std::uint8_t {
  LINESTYLE_FLAG_CASED = 0x01,
  LINESTYLE_FLAG_9 = 0x02,
  LINESTYLE_FLAG_10 = 0x04,
  LINESTYLE_FLAG_11 = 0x08,
  LINESTYLE_FLAG_PLAIN = 0x10,
};

struct tagMapDisLineStyle : tagMapDisStyle {
  tagMapDisLineStyle() : tagMapDisStyle(MAPDISSTYLE_LINE) {}

  unsigned long lineColor = 0;
  unsigned long casingColor = 0;
  std::uint8_t flags = 0;
  std::uint8_t lineWidth = 0;
  std::uint8_t casedWidth = 0;
  // Pixels added to a line object's own width.
  std::uint8_t extraWidth = 0;
  std::uint8_t firstEndCap = 0;
  std::uint8_t secondEndCap = 0;
  std::int32_t field17 = 0;
  // Non-zero: one-pixel lines get an end icon.
  std::int32_t endIcon = 0;
  // Non-zero: textured bodies are cut back to whole repeats.
  std::uint32_t wholeRepeats = 0;
  CVString bodyTexture;
  CVString secondTexture;
};

struct tagMapDisSurfaceStyle : tagMapDisStyle {
  tagMapDisSurfaceStyle() : tagMapDisStyle(MAPDISSTYLE_SURFACE) {}

  unsigned long fillColor = 0;
  std::uint8_t borderWidth = 0;
  unsigned long borderColor = 0;
  std::int32_t imageFormat = 0;
  CVString texture;
};

struct tagMapDisHouseStyle : tagMapDisStyle {
  tagMapDisHouseStyle() : tagMapDisStyle(MAPDISSTYLE_BUILDING) {}

  std::uint16_t minHeight = 0;
  std::uint8_t field4 = 0;
  std::uint8_t outlineWidth = 0;
  float heightScale = 0.0f;
  unsigned long outlineColor = 0;
  unsigned long roofColor = 0;
  unsigned long wallColor = 0;
};

struct tagMapDisFontStyle : tagMapDisStyle {
  tagMapDisFontStyle() : tagMapDisStyle(MAPDISSTYLE_TEXT) {}

  // "%u_%u_%u_%u_%d_%d_%d" of kind, the text, halo and background colours and
  // the font size, style flags and halo width, then the text when given. Two
  // labels with equal keys share one text texture.
  CVString GetKey(const unsigned short* text = nullptr) const;

  std::uint8_t FontSize() const { return size[0]; }
  std::uint8_t FontFlags() const { return size[1]; }
  std::uint8_t HaloWidth() const { return size[3]; }

  unsigned long textColor = 0;
  unsigned long haloColor = 0;
  unsigned long backColor = 0;
  // Font size, font style flags, an opaque byte, halo width.
  std::uint8_t size[4] = {0, 0, 0, 0};
  std::int32_t textPadding = 0;
};

// The extension records of the "map" scene.
struct tagPointStyle {
  std::int32_t id = 0;
  std::int32_t imageId = 0;
  std::int16_t width = 0;
  std::int16_t height = 0;
};

struct tagLineStyle {
  std::int32_t id = 0;
  std::uint32_t color = 0;
  std::int32_t weight = 0;
  std::int32_t endCap = 0;
  float opacity = 0.0f;
  std::int32_t startArrow = 0;
  std::int32_t endArrow = 0;
  std::int32_t dashStyle = 0;
};

struct tagSurfaceStyle {
  std::int32_t id = 0;
  std::int32_t imageId = 0;
  std::uint32_t color = 0;
  std::int32_t cover = 0;
  CVString imageName;
  float opacity = 0.0f;
};

// Never filled by this system: its list stays empty.
struct tagTextStyle {
  std::int32_t id = 0;
};

}  // namespace _korva_vi
