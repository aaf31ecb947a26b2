// Drawing steps the grid-tile layers share. Main thread, the layer's GL
// context current.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_framework {

class CBaseLayer;

// Points vertex attribute `attribute` (`components` floats a vertex) at
// `bytes` bytes of `data`: through the layer's vertex buffer named `name`
// (uploaded on first use, reused after) when the context has vertex buffers,
// else, or when no buffer of exactly that size can be had, at `data` in
// client memory. Whether a buffer is bound (the caller unbinds it when done).
bool BindLayerArray(CBaseLayer& layer, const _korva_vi::CVString& name, const void* data, int bytes,
                    int attribute, int components);

}  // namespace _korva_framework
