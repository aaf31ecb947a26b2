/*
 * Turns raw style data into the forms the record types need: float colours from packed words,
 * image names from style text, text keys from record fields and deep copies of loaded images. Both
 * GetKey functions print only numbers into a fixed stack buffer and add the texts afterwards, so a
 * long name or label is not cut.
 */
#include "engine/render/StyleRecords.h"

#include <cstdio>
#include <cstring>

namespace _korva_vi {

namespace {

// A narrow ASCII text widened into a CVString unit by unit.
void AppendAscii(CVString& out, const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    out += static_cast<unsigned short>(static_cast<unsigned char>(*p));
}

std::unique_ptr<tagGDIBITMAP, GDIBitmapDeleter> CopyBitmap(const tagGDIBITMAP* source) {
  if (source == nullptr) return nullptr;
  return std::unique_ptr<tagGDIBITMAP, GDIBitmapDeleter>(GDICreateBmpAlpha(
      source->width, source->height, source->bitCount, source->bits, source->alpha));
}

}  // namespace

// Red sits in the lowest byte: 0xFF000080 gives r = 128 / 255, about 0.502, g = b = 0 and a = 1.
tagCOLOR4F ColorWordToColor4F(unsigned long color) {
  return {static_cast<float>(color & 0xFF) / 255.0f,
          static_cast<float>((color >> 8) & 0xFF) / 255.0f,
          static_cast<float>((color >> 16) & 0xFF) / 255.0f,
          static_cast<float>((color >> 24) & 0xFF) / 255.0f};
}

CVString MakeStyleImageName(std::string_view text, int format) {
  CVString name;
  // An empty text must stay empty; with an extension added, a record without an image would ask
  // the pack for an entry called ".png".
  if (text.empty()) return name;
  for (char c : text) {
    // Widened as a signed char, so bytes above 0x7F become 0xFFxx units.
    name += static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(c)));
  }
  if (format == 0) {
    AppendAscii(name, ".png");
  } else if (format == 1) {
    AppendAscii(name, ".gif");
  }
  return name;
}

tagImageRes::tagImageRes(const tagImageRes& other)
    : imageWidth(other.imageWidth),
      imageHeight(other.imageHeight),
      textureWidth(other.textureWidth),
      textureHeight(other.textureHeight),
      pixelSize(other.pixelSize),
      pixels(other.pixels),
      bitmap(CopyBitmap(other.bitmap.get())) {}

tagImageRes& tagImageRes::operator=(const tagImageRes& other) {
  if (this != &other) {
    // The copy is finished before the target changes, so an exception while copying pixels leaves
    // the target as it was.
    tagImageRes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void tagImageRes::Clear() { *this = tagImageRes(); }

CVString tagMapDisIconStyle::GetKey(const CVString* suffix) const {
  CVString key = name;
  char tail[80];
  // At most 24 bytes with the terminator: ten digits of kind, three for each of the three byte
  // fields and four underscores.
  std::snprintf(tail, sizeof tail, "_%u_%d_%d_%d", static_cast<unsigned>(kind),
                static_cast<int>(adapt), static_cast<int>(theme), static_cast<int>(scene));
  AppendAscii(key, tail);
  if (suffix != nullptr) key += *suffix;
  return key;
}

CVString tagMapDisFontStyle::GetKey(const unsigned short* text) const {
  char head[128];
  // The masks bring each colour to the 32 bits that %u prints, also where unsigned long has 64.
  std::snprintf(head, sizeof head, "%u_%u_%u_%u_%d_%d_%d", static_cast<unsigned>(kind),
                static_cast<unsigned>(textColor & 0xFFFFFFFFul),
                static_cast<unsigned>(haloColor & 0xFFFFFFFFul),
                static_cast<unsigned>(backColor & 0xFFFFFFFFul), static_cast<int>(size[0]),
                static_cast<int>(size[1]), static_cast<int>(size[3]));
  CVString key;
  AppendAscii(key, head);
  if (text != nullptr) key += text;
  return key;
}

}  // namespace _korva_vi
