/*
 * Maps a layer tag to the component, factory and draw position used to add it. FindLayerTag walks
 * the constant table and hands out a pointer into it. The anchors make placement depend on what
 * has been added before: adding "map", "its", "heatmap" and "tile" in this order gives map, tile,
 * heatmap, its, while "heatmap" added before "its" goes to the tail. The component and interface
 * names have to match those the layers use.
 */
#include "engine/map/LayerRegistry.h"

#include "engine/map/GridIndoorLayer.h"
#include "engine/map/GridLayer.h"
#include "engine/map/GroundLayer.h"
#include "engine/map/HeatmapLayer.h"
#include "engine/map/PoiIndoorMarkLayer.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/map/SDKHeatMapLayer.h"
#include "engine/map/SDKTileLayer.h"
#include "engine/map/TrafficLayer.h"

namespace _korva_framework {

namespace {

using Place = LayerTagInfo::Place;

// Factories join this table as their layers are built.
const LayerTagInfo kLayerTags[] = {
    {"map",
     "korva_map_vbaselayer_0",
     "korva_map_vbaselayer_control",
     &IVBasemapFactory::CreateInstance,
     Place::Tail,
     nullptr,
     {0, -1}},
    {"mappoi",
     "korva_map_vbasepoilayer_0",
     "korva_map_vbasepoilayer_control",
     &IVBasemappoiFactory::CreateInstance,
     Place::Tail,
     nullptr,
     {1, 2}},
    {"its",
     "korva_map_vtrafficlayer_0",
     "korva_map_vtrafficlayer_control",
     &IVTrafficFactory::CreateInstance,
     Place::Tail,
     nullptr,
     {0, -1}},
    {"heatmap",
     "korva_map_vheatmaplayer_0",
     "korva_map_vheatmaplayer_control",
     &IVHeatmapFactory::CreateInstance,
     Place::BeforeFirst,
     "its",
     {0, -1}},
    {"ground",
     "korva_map_vgroundlayer_0",
     "korva_map_vgroundlayer_control",
     &IVGroundLayerFactory::CreateInstance,
     Place::AfterFirst,
     "indoor",
     {0, -1}},
    {"indoor",
     "korva_map_vbaseindoorlayer_0",
     "korva_map_vbaseindoorlayer_control",
     &IVBasemapIndoorFactory::CreateInstance,
     Place::AfterFirst,
     "map",
     {0, -1}},
    {"poiindoormarklayer",
     "korva_map_vbaseindoorpoilayer_0",
     "korva_map_vbaseindoorpoilayer_control",
     &IVBasemappoiIndoorFactory::CreateInstance,
     Place::Tail,
     nullptr,
     {1, -1}},
    {"tile",
     "korva_map_vsdkheatmaplayer_0",
     "korva_map_vsdkheatmaplayer_control",
     &IVSDKHeatMapLayerFactory::CreateInstance,
     Place::BeforeFirst,
     "heatmap",
     {0, -1}},
    {"sdktile",
     "korva_map_vsdktilelayer_0",
     "korva_map_vsdktilelayer_control",
     &IVSDKTileLayerFactory::CreateInstance,
     Place::BeforeFirst,
     "ground",
     {0, -1}},
};

}  // namespace

// The result points into the static table, so it stays valid for the whole run and must not be
// freed.
const LayerTagInfo* FindLayerTag(const CVString& tag) {
  for (const LayerTagInfo& info : kLayerTags) {
    // The first match wins, so a second entry with the same tag would never be reached.
    if (tag == CVString(info.tag)) return &info;
  }
  return nullptr;
}

}  // namespace _korva_framework
