// Hands a style's default tile image (the satellite or heat-map "empty tile"
// picture) to the data engine's configuration owner. The style gives the
// image out as an array of its own (new[]); the owner keeps what it takes and
// frees it later as an engine block (CVMem). Passing the style's array on
// would free it with the wrong deallocator, so the image travels as a CVMem
// copy and the style's array is released here. Called on the data thread by
// the layers that need the image before their first load.
#pragma once

#include <cstdint>

#include "engine/data/CQVDEQuery.h"

namespace _korva_framework {

// Takes ownership of `image` (length bytes, from the style) in every case and
// offers the engine a copy with `action`; a copy the engine does not take is
// freed here. Answers 1 when the image was offered, 0 when there was nothing
// to offer (no image, no bytes, no engine, no memory for the copy).
int SendStyleDefaultImage(std::uint8_t* image, int length,
                          _korva_vi::IVMapDataengineInterface* engine, int action);

}  // namespace _korva_framework
