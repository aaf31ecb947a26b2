// CQVDBGeoImage: a raster image of an image layer, or a satellite, heat-map
// or custom tile. Readers decode the encoded picture (PNG or JPEG) into
// 32-bit RGBA pixels; engines that decode themselves hand pixels over with
// SetData. Data thread only; copies are deep.
#pragma once

#include <cstdint>

#include "engine/base/CVString.h"
#include "engine/model/CQVDBGeoObj.h"

namespace _korva_vi {

class CQVDBGeoImage : public CQVDBGeoObj {
 public:
  CQVDBGeoImage() { type = QVDB_GEO_IMAGE; }
  CQVDBGeoImage(const CQVDBGeoImage& other);
  CQVDBGeoImage& operator=(const CQVDBGeoImage& other);
  ~CQVDBGeoImage() override;

  void Release();
  int Init() {
    Release();
    return 1;
  }

  // {mask, word1 u16, word2 u16, typeAndSize u32, S = typeAndSize / 16 bytes
  // of image}: 9 + S, or 0 (object released) when the image does not fit or
  // does not decode.
  unsigned Read(const char* data, unsigned size, unsigned version) override;
  // The grid-image message (field 1): 1, or 0 (released).
  int Read(CQVMDPBContex& cursor) override;

  // Takes ownership of a CVMem pixel buffer; 0 (nothing changed) for null
  // pixels or length 0.
  int SetData(const char* pixelData, unsigned byteLength, unsigned w, unsigned h, unsigned bits);
  // Null when an output is null.
  const char* GetData(unsigned* w, unsigned* h, unsigned* bits) const;
  void ReleaseData();
  unsigned GetLength() const { return length; }
  int SetImageType(int imageType) {
    typeAndSize = (typeAndSize & ~0xFu) | (static_cast<std::uint32_t>(imageType) & 0xFu);
    return 1;
  }
  int GetImageType() const { return static_cast<int>(typeAndSize & 0xFu); }

  std::uint16_t imageWord1 = 0;
  std::uint16_t imageWord2 = 0;
  // Bits 0-3 image type, bits 4-31 the encoded length in a binary record.
  std::uint32_t typeAndSize = 0;
  // A CVMem block of `length` bytes, owned.
  unsigned char* pixels = nullptr;
  std::uint32_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitsPerPixel = 0;
  CVString text;

 private:
  bool Decode(const char* encoded, unsigned bytes);
};

}  // namespace _korva_vi
