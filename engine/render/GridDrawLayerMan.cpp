/*
 * Turns a tile entity into the list of draw objects a layer keeps, and handles that list's count
 * and teardown. BuildTileDrawList walks the entity's geo layers, gives each one its own draw
 * object, and lets either the base map or the indoor dispatcher choose builders by geo layer type.
 * Types a dispatcher has no case for add no geometry, and objects that stay empty are dropped.
 */
#include "engine/render/GridDrawLayerMan.h"

#include <new>

namespace _korva_framework {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBGeoLayer;

GridDrawLayerMan::~GridDrawLayerMan() { ReleaseData(); }

void GridDrawLayerMan::DecreaseRef() {
  int count = m_refCount.load(std::memory_order_relaxed);
  // A failed exchange reloads count, so the test against 0 is repeated on the fresh value; a plain
  // subtraction could take a count of 0 to -1.
  while (count > 0 &&
         !m_refCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
}

int GridDrawLayerMan::ReleaseData() {
  // Each object gives back its names in its destructor.
  drawObjs.clear();
  drawObjs.shrink_to_fit();
  sceneObjs.clear();
  sceneObjs.shrink_to_fit();
  return 0;
}

namespace {

void BuildBaseMap(GridDrawObj& obj, const CQVDBID& key, const CQVDBGeoLayer& geo, int index,
                  const TileDrawOptions& options) {
  const unsigned level = key.level;
  const EMAPSTYLE style = options.style;
  const bool vbo = options.vertexBuffers;
  switch (geo.type) {
    case _korva_vi::QVDB_LAYER_ARCS:
    case _korva_vi::QVDB_LAYER_ARCS_ALT:
    case _korva_vi::QVDB_LAYER_SINGLE_TEXTURE_ARCS:
      // Both line builders get the whole geo layer and split it by style width: this one takes
      // width 1, the road builders take 2 and up.
      obj.CalculateGridSimpleLine(&key, &geo, level, style);
      vbo ? obj.CalculateGridLineVBO(&key, &geo, level, index, style)
          : obj.CalculateGridLine(&key, &geo, level, index, style);
      break;
    case _korva_vi::QVDB_LAYER_ARCS3D:
      obj.CalculateGridSimpleLine3D(&key, &geo, level, style);
      vbo ? obj.CalculateGridLineVBO3D(&key, &geo, level, index, style)
          : obj.CalculateGridLine3D(&key, &geo, level, index, style);
      break;
    case _korva_vi::QVDB_LAYER_REGIONS2D:
    case _korva_vi::QVDB_LAYER_BORDER_REGIONS2D:
      obj.CalculateGridSurface(&key, &geo, level, style);
      vbo ? obj.CalculateGridSurfaceBorderVBO(&key, &geo, level, style)
          : obj.CalculateGridSurfaceBorder(&key, &geo, level, style);
      break;
    case _korva_vi::QVDB_LAYER_REGIONS3D: obj.CalculateGridHouse(&geo, level, style); break;
    case _korva_vi::QVDB_LAYER_IMAGES: obj.CalculateGridImage(&key, &geo, level); break;
    case _korva_vi::QVDB_LAYER_STREET_VECTORS:
      obj.CalculateStreetLine(&key, &geo, level, index, style);
      break;
    default: break;
  }
}

void BuildIndoor(GridDrawObj& obj, const CQVDBID& key, const CQVDBGeoLayer& geo,
                 const TileDrawOptions& options) {
  const unsigned level = key.level;
  const EMAPSTYLE style = options.style;
  if (geo.type == _korva_vi::QVDB_LAYER_REGIONS2D) {
    obj.CalculateIDRGridSurface(&key, &geo, level, style);
    options.vertexBuffers ? obj.CalculateIDRGridSurfaceBorderVBO(&key, &geo, level, style)
                          : obj.CalculateIDRGridSurfaceBorder(&key, &geo, level, style);
  } else if (geo.type == _korva_vi::QVDB_LAYER_REGIONS3D) {
    obj.CalculateIDRGridHouse(&geo, level, style);
  }
}

}  // namespace

std::unique_ptr<GridDrawLayerMan> BuildTileDrawList(const CQVDBEntiy& entity, CBaseLayer* layer,
                                                    const TileDrawOptions& options) {
  auto list = std::unique_ptr<GridDrawLayerMan>(new (std::nothrow) GridDrawLayerMan);
  if (list == nullptr) return nullptr;
  list->id = entity.GetID();
  // The flag does not stop the loop below: an entity with a non-zero presence still has its geo
  // layers built.
  list->empty = entity.presence != 0 || entity.layers.GetSize() == 0 ? 1 : 0;
  list->fade = 1.0f;
  for (int i = 0; i < entity.layers.GetSize(); ++i) {
    const CQVDBGeoLayer* geo = entity.layers[i];
    if (geo == nullptr) continue;
    auto obj = std::unique_ptr<GridDrawObj>(new (std::nothrow) GridDrawObj);
    // Dropping the unfinished list destroys the objects already in it, which gives back the
    // texture names they registered.
    if (obj == nullptr) return nullptr;
    obj->type = geo->type;
    // Must be set before any builder runs, since styles and textures are looked up through it.
    obj->layer = layer;
    // The index is the position in the entity, not in drawObjs, so skipped layers do not shift the
    // names of later ones.
    if (options.vertexBuffers) obj->FormatVBOKey(&list->id, i);
    if (options.family == TileDrawOptions::Family::kIndoor) {
      BuildIndoor(*obj, list->id, *geo, options);
    } else {
      BuildBaseMap(*obj, list->id, *geo, i, options);
    }
    if (!obj->IsEmpty()) list->drawObjs.push_back(std::move(obj));
  }
  return list;
}

}  // namespace _korva_framework
