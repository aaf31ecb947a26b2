/*
 * Holds one decoded picture in a CVMem block that the object owns through a raw pointer. Pixels
 * arrive from a binary record or a cursor message, both by way of Decode, or ready-made through
 * SetData. Each route releases the old picture before storing the new one, and a reader that then
 * fails leaves the object released. Since ReleaseData hands the block to CVMem::Deallocate,
 * whatever is put in pixels has to come from CVMem.
 */
#include "engine/model/CQVDBGeoImage.h"

#include <climits>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/gfx/CPngTranslate.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/model/geo_record.h"

namespace _korva_vi {

using namespace geo_record;

namespace {
constexpr unsigned kImageHeader = 9;
}  // namespace

CQVDBGeoImage::CQVDBGeoImage(const CQVDBGeoImage& other) : CQVDBGeoObj(other) { *this = other; }

CQVDBGeoImage& CQVDBGeoImage::operator=(const CQVDBGeoImage& other) {
  // Without this test, self-assignment would free the pixels before copying them.
  if (this == &other) return *this;
  CQVDBGeoObj::operator=(other);
  ReleaseData();
  imageWord1 = other.imageWord1;
  imageWord2 = other.imageWord2;
  typeAndSize = other.typeAndSize;
  // The sizes are filled in only once the copy has its block, so a failed allocation leaves an
  // empty image and not dimensions without pixels.
  width = height = bitsPerPixel = 0;
  if (other.pixels != nullptr && other.length > 0) {
    pixels = static_cast<unsigned char*>(CVMem::Allocate(other.length, __FILE__, __LINE__));
    if (pixels != nullptr) {
      std::memcpy(pixels, other.pixels, other.length);
      length = other.length;
      width = other.width;
      height = other.height;
      bitsPerPixel = other.bitsPerPixel;
    }
  }
  text = other.text;
  return *this;
}

CQVDBGeoImage::~CQVDBGeoImage() { ReleaseData(); }

void CQVDBGeoImage::ReleaseData() {
  if (pixels != nullptr) CVMem::Deallocate(pixels);
  pixels = nullptr;
  length = 0;
}

void CQVDBGeoImage::Release() {
  ReleaseData();
  imageWord1 = imageWord2 = 0;
  typeAndSize = 0;
  width = height = bitsPerPixel = 0;
  text.Empty();
}

// Overwrites pixels without freeing them, so callers release first. On failure no field has
// changed.
bool CQVDBGeoImage::Decode(const char* encoded, unsigned bytes) {
  if (bytes == 0 || bytes > INT_MAX) return false;
  // Goes in as the encoded byte count and comes back as the decoded one; the INT_MAX test above
  // keeps this cast in range.
  int decodedLength = static_cast<int>(bytes);
  unsigned w = 0;
  unsigned h = 0;
  int bits = 0;
  unsigned char* decoded = TranslatePng2PngData(encoded, &decodedLength, &w, &h, &bits);
  if (decoded == nullptr) return false;
  pixels = decoded;
  length = static_cast<std::uint32_t>(decodedLength);
  width = w;
  height = h;
  bitsPerPixel = static_cast<std::uint32_t>(bits);
  return true;
}

unsigned CQVDBGeoImage::Read(const char* data, unsigned size, unsigned) {
  if (data == nullptr || size == 0) return 0;
  Release();
  if (size < kImageHeader) return 0;
  levelMask = static_cast<std::uint8_t>(data[0]);
  imageWord1 = U16(data + 1);
  imageWord2 = U16(data + 3);
  typeAndSize = U32(data + 5);
  // Dropping the low four type bits leaves the byte count: 0x1234 is type 4 with 0x123 = 291
  // bytes, so the whole record takes 300. A count of 0 is refused by Decode.
  const std::uint32_t encoded = typeAndSize / 16;
  if (static_cast<std::uint64_t>(kImageHeader) + encoded > size ||
      !Decode(data + kImageHeader, encoded)) {
    Release();
    return 0;
  }
  return kImageHeader + encoded;
}

int CQVDBGeoImage::Read(CQVMDPBContex& cursor) {
  Release();
  const auto* record = static_cast<const tag_PBByteRecord*>(cursor.GetImage().image.arg);
  // The signed length is tested before the cast, which would turn a negative value into a huge
  // size.
  if (record == nullptr || record->length <= 0 ||
      !Decode(reinterpret_cast<const char*>(record->data), static_cast<unsigned>(record->length))) {
    Release();
    return 0;
  }
  return 1;
}

int CQVDBGeoImage::SetData(const char* pixelData, unsigned byteLength, unsigned w, unsigned h,
                           unsigned bits) {
  if (pixelData == nullptr || byteLength == 0) return 0;
  // Also clears the image words, typeAndSize and text, so SetImageType has to be called after
  // SetData to last. The new buffer must not be the one already held, which is freed here.
  Release();
  pixels = reinterpret_cast<unsigned char*>(const_cast<char*>(pixelData));
  length = byteLength;
  width = w;
  height = h;
  bitsPerPixel = bits;
  return 1;
}

const char* CQVDBGeoImage::GetData(unsigned* w, unsigned* h, unsigned* bits) const {
  if (w == nullptr || h == nullptr || bits == nullptr) return nullptr;
  *w = width;
  *h = height;
  *bits = bitsPerPixel;
  // The object still owns this block; the pointer ends with the next release, read or assignment.
  return reinterpret_cast<const char*>(pixels);
}

}  // namespace _korva_vi
