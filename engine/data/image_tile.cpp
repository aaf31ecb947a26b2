/*
 * Turns encoded picture bytes, or pixels already decoded, into a tile entity with one image layer
 * and optional empty layers behind it. Decoding ends in the same builder that ready pixels enter
 * directly. The pixel block changes hands on the way, so each failing path after decoding frees it
 * exactly once.
 */
#include "engine/data/image_tile.h"

#include "engine/base/CVMem.h"
#include "engine/gfx/CPngTranslate.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/model/CQVDBGeoLayer.h"

namespace _korva_vi {

std::unique_ptr<CQVDBEntiy> DecodeImageTile(const CQVDBID& key, const unsigned char* bytes,
                                            int length, int emptyArcLayers) {
  if (bytes == nullptr || length <= 0) return nullptr;
  int size = length;
  unsigned width = 0, height = 0;
  int bits = 0;
  unsigned char* pixels =
      TranslateJpeg2BmpData(reinterpret_cast<const char*>(bytes), &size, &width, &height, &bits);
  if (pixels == nullptr) return nullptr;
  // size went in as the encoded length and comes back as the pixel byte count; the block is still
  // ours here.
  if (size <= 0) {
    CVMem::Deallocate(pixels);
    return nullptr;
  }
  return ImageTileFromPixels(key, pixels, static_cast<unsigned>(size), width, height,
                             emptyArcLayers);
}

std::unique_ptr<CQVDBEntiy> ImageTileFromPixels(const CQVDBID& key, unsigned char* pixels,
                                                unsigned length, unsigned width, unsigned height,
                                                int emptyArcLayers) {
  if (pixels == nullptr) return nullptr;
  CQVDBGeoImage image;
  // Until SetData accepts the block it belongs to this function, hence the free on refusal.
  if (length == 0 ||
      image.SetData(reinterpret_cast<const char*>(pixels), length, width, height, 32) == 0) {
    CVMem::Deallocate(pixels);
    return nullptr;
  }
  auto entity = std::make_unique<CQVDBEntiy>();
  entity->SetID(key);
  CQVDBGeoLayer layer;
  layer.type = QVDB_LAYER_IMAGES;
  layer.Add(QVDB_GEO_IMAGE, 0, &image);
  entity->Add(layer);
  CQVDBGeoLayer arcs;
  arcs.type = QVDB_LAYER_ARCS;
  for (int i = 0; i < emptyArcLayers; ++i) entity->Add(arcs);
  return entity;
}

}  // namespace _korva_vi
