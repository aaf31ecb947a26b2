// GridDrawLayerMan: the drawable content of one tile as a layer keeps it:
// the tile's key, its tile draw objects (GridDrawObj) and scene draw objects
// (CDrawObj), which it owns, an empty-tile flag, a fade value and a
// reference count.
//
// Life of a list: a layer data class builds it on the data thread for a tile
// that is not in its layer's pool and hands it to the pool, which counts it
// (IncreaseRef) and owns its memory. A layer data buffer that needs a tile
// already pooled counts the pooled list instead of building one; a buffer
// that is recycled uncounts (DecreaseRef) every list it held. The pool frees
// lists from its tail only while their count is 0. Once pooled, a list is
// never changed again except for its count; the main thread only reads the
// lists of the shown buffer, whose count keeps them above 0.
//
// Threads: the reference count is changed only under the map controller's
// data lock (data-thread passes, and main-thread operations that hold it,
// such as a reset of the layer's image resources); it is atomic so that
// readers on other threads see a whole value. Everything else is written
// before the list is pooled and read only afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/CDrawObj.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_framework {

class CBaseLayer;

class GridDrawLayerMan {
 public:
  // Empty lists and key, flag 0, fade 0, count 0.
  GridDrawLayerMan() = default;
  // ReleaseData.
  ~GridDrawLayerMan();
  GridDrawLayerMan(const GridDrawLayerMan&) = delete;
  GridDrawLayerMan& operator=(const GridDrawLayerMan&) = delete;

  void IncreaseRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  // Never below 0; the list is not freed here.
  void DecreaseRef();
  int GetRef() const { return m_refCount.load(std::memory_order_relaxed); }
  // Non-zero when the tile has nothing to draw.
  int IsEmpty() const { return empty; }
  // Destroys every tile and scene draw object (each gives back what it
  // registered in its layer first) and leaves both lists empty; 0.
  int ReleaseData();

  std::vector<std::unique_ptr<GridDrawObj>> drawObjs;
  CQVDBID id;
  int empty = 0;
  float fade = 0.0f;
  std::vector<std::unique_ptr<CDrawObj>> sceneObjs;
  // The rise of the tile's rooms on a tilted map: when it started (tick) and
  // how far it is (0 to 1). Main thread only (the layer's draw).
  std::uint32_t riseStart = 0;
  float rise = 0.0f;

 private:
  std::atomic<int> m_refCount{0};
};

// How a tile's geo layers become tile draw objects.
struct TileDrawOptions {
  // Which builders: the base map's (lines with one-pixel lines and roads,
  // surfaces with borders, buildings, images, 3-D lines, street data) or
  // the indoor ones (surfaces with indoor borders, indoor buildings).
  enum class Family { kBaseMap, kIndoor };
  Family family = Family::kBaseMap;
  _korva_vi::EMAPSTYLE style = _korva_vi::MAPSTYLE_NORMAL;
  // The GL context draws from vertex buffers: strip forms, and buffer names.
  bool vertexBuffers = true;
};

// The draw list of a tile entity for `layer`: the entity's key, its empty
// flag (1 as well when it has no geo layers), fade 1.0, and one tile draw
// object per geo layer that produced anything, built at the key's display
// level. Data thread. Null when memory runs out.
std::unique_ptr<GridDrawLayerMan> BuildTileDrawList(const _korva_vi::CQVDBEntiy& entity,
                                                    CBaseLayer* layer,
                                                    const TileDrawOptions& options);

}  // namespace _korva_framework
