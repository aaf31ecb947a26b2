// Drawing steps the grid-tile layers share. Main thread, the layer's GL
// context current.
#pragma once

#include <cstdint>

#include "engine/base/CVString.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/GridDrawObj.h"
#include "engine/render/status/CMapStatus.h"

namespace _korva_framework {

class CBaseLayer;

// Points vertex attribute `attribute` (`components` floats a vertex) at
// `bytes` bytes of `data`: through the layer's vertex buffer named `name`
// (uploaded on first use, reused after) when the context has vertex buffers,
// else, or when no buffer of exactly that size can be had, at `data` in
// client memory. Whether a buffer is bound (the caller unbinds it when done).
bool BindLayerArray(CBaseLayer& layer, const _korva_vi::CVString& name, const void* data, int bytes,
                    int attribute, int components);

// Draws the images of a tile's object over the tile's square at `status`
// (the layer's matrix stack already rotated and tilted): each image's
// placement is its origin, and a tile of a coarser level than the status is
// drawn as n x n copies (n = 2^levels, at most 256) unless its kind is
// `singleKind`, when one quad spans it. A quad's side is `side` pixels of the
// tile's level, or the image's own size when `side` is 0. Textures are made
// on first use and the image's pixels freed then.
void DrawTileImages(CBaseLayer& layer, _korva_vi::vi_map::CVQGL* gl, const GridDrawLayerMan& tile,
                    GridDrawObj& obj, const CMapStatus& status, std::uint32_t singleKind, int side);

}  // namespace _korva_framework
