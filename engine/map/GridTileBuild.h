// How the layers whose tiles hold one GridDrawObj per geo layer (heat map,
// traffic, indoor) turn the data engine's entities into tiles. Data thread.
#pragma once

#include <algorithm>
#include <memory>
#include <new>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/render/GridDrawLayerMan.h"

namespace _korva_framework {

class CBaseLayer;

// A tile's draw object of `type` for geo layer `index`, drawn by `layer`,
// with its vertex-buffer names when `buffers`; null when memory runs out.
inline std::unique_ptr<GridDrawObj> NewTileObj(const GridDrawLayerMan& tile, CBaseLayer* layer,
                                               int type, int index, bool buffers) {
  auto obj = std::unique_ptr<GridDrawObj>(new (std::nothrow) GridDrawObj);
  if (obj == nullptr) return nullptr;
  obj->layer = layer;
  obj->type = type;
  if (buffers) obj->FormatVBOKey(&tile.id, index);
  return obj;
}

// One tile per entity of `set` that has geo layers or is marked empty: the
// entity's key, empty when the entity is marked so, fade 1, and whatever
// `fill(tile, geo, index)` adds for each of its geo layers (geo may be
// null; false when memory ran out). `depth` grows to the most geo layers of
// a tile built; each finished tile goes to `keep`, which owns it from then
// on. Memory running out stops the building there. The number of tiles
// built.
template <class Fill, class Keep>
int BuildGridTiles(_korva_vi::CQVDBEntiySet& set, int& depth, Fill&& fill, Keep&& keep) {
  int built = 0;
  _korva_vi::CVArray<_korva_vi::CQVDBEntiy*>& entities = set.GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    _korva_vi::CQVDBEntiy* entity = entities[e];
    if (entity == nullptr) continue;
    _korva_vi::CVArray<_korva_vi::CQVDBGeoLayer*> geoLayers;
    entity->GetBacks(geoLayers);
    if (geoLayers.GetSize() == 0 && entity->presence == 0) continue;
    auto tile = std::unique_ptr<GridDrawLayerMan>(new (std::nothrow) GridDrawLayerMan);
    if (tile == nullptr) break;
    depth = std::max(depth, geoLayers.GetSize());
    tile->id = entity->GetID();
    tile->empty = entity->presence != 0 ? 1 : 0;
    tile->fade = 1.0f;
    bool complete = true;
    for (int i = 0; i < geoLayers.GetSize() && complete; ++i) {
      complete = fill(*tile, static_cast<const _korva_vi::CQVDBGeoLayer*>(geoLayers[i]), i);
    }
    if (!complete) break;
    keep(tile.release());
    ++built;
  }
  return built;
}

}  // namespace _korva_framework
