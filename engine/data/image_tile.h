// The entity of an image tile (satellite and heat-map tiles): the tile's key
// and one layer of layer type 9 whose one object set holds the tile's
// picture as a 32-bit RGBA image object, optionally followed by empty
// layers. Internal to the data engines; any thread (nothing shared).
#pragma once

#include <memory>

#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

// A new entity for `key` whose image takes over `pixels` (a CVMem block of
// `length` bytes, 32-bit RGBA rows of `width`; freed here when refused),
// with `emptyArcLayers` empty layers of layer type 4 after the image layer;
// null for null pixels or a length of 0.
std::unique_ptr<CQVDBEntiy> ImageTileFromPixels(const CQVDBID& key, unsigned char* pixels,
                                                unsigned length, unsigned width, unsigned height,
                                                int emptyArcLayers);

// Decodes PNG or JPEG bytes into a new entity for `key` with
// `emptyArcLayers` empty layers of layer type 4 after the image layer; null
// when the bytes do not decode.
std::unique_ptr<CQVDBEntiy> DecodeImageTile(const CQVDBID& key, const unsigned char* bytes,
                                            int length, int emptyArcLayers);

}  // namespace _korva_vi
