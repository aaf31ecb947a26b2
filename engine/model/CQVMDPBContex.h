// CQVMDPBContex: one decoded vector-data block (and the name set of the
// package it came from) with a position in it: the current layer, object set
// and object, plus the road reference a road label or arrow is following.
//
// The tile reader moves the position; the geo objects' readers ask for the
// current object's messages, the tile bound (the origin of the message
// coordinates) and names by index. Positions are compared unsigned, so a
// negative index is out of range; out of range never fails: counts are 0, the
// layer type -1, and message getters answer an empty message (every presence
// flag 0, every list absent). Returned references stay valid until the next
// parse or release.
//
// Data thread only; nothing is locked. Not copyable: it owns its lists.
#pragma once

#include <cstdint>

#include "engine/base/CVRect.h"
#include "engine/model/nanopb_map.h"

namespace _korva_vi {

class CQVMDPBContex {
 public:
  CQVMDPBContex();
  ~CQVMDPBContex();
  CQVMDPBContex(const CQVMDPBContex&) = delete;
  CQVMDPBContex& operator=(const CQVMDPBContex&) = delete;

  // Release the current name set / block, then decode `data`; the decode
  // result. A failed parse keeps what it built until the next parse or
  // Release.
  int ParseNameSet(const void* data, int length);
  int ParseBlockUnit(const void* data, int length);
  // Frees the name set and the block; positions, road reference and bound stay.
  void Release();

  // 1 with the name's zero-terminated UTF-8 text, or 0 without a name set or
  // for an index at or past its end.
  int GetName(unsigned index, char*& out) const;

  int GetLayerCount() const;
  // The current layer's type, or -1.
  int GetLayerType() const;
  int GetObjSetCount() const;
  // Style id of the current object set, or 0.
  unsigned GetFeatureID() const;
  int GetObjCount() const;

  const pb_dezadu_vectordata_GeoLayerMessage& GetLayer() const;
  const pb_dezadu_vectordata_GeoObjectMessage& GetObj() const;
  const pb_dezadu_vectordata_GridImageMessage& GetImage() const;
  const pb_dezadu_vectordata_SurfaceMessage& GetSurface() const;
  const pb_dezadu_vectordata_Surface3DMessage& GetSurface3D() const;
  const pb_dezadu_vectordata_RoadLineMessage& GetRoadLine() const;
  const pb_dezadu_vectordata_PoiMessage& GetPoi() const;
  const pb_dezadu_vectordata_RoadLabMessage& GetRoadLabel() const;
  const pb_dezadu_vectordata_GuideLineMessage& GetGuideLine() const;
  const pb_dezadu_vectordata_RoadArrowMessage& GetRoadArrow() const;
  const pb_dezadu_vectordata_RoadLineMessage& GetSingleTextureLine() const;
  // The line (tag 4) of the object the road reference names in the road layer.
  const pb_dezadu_vectordata_RoadLineMessage& GetAttachedRoadLine() const;

  void SetLayer(unsigned index) { layer = static_cast<std::int32_t>(index); }
  void SetObjSet(unsigned index) { objSet = static_cast<std::int32_t>(index); }
  void SetObj(unsigned index) { obj = static_cast<std::int32_t>(index); }
  void SetRoadLayer(unsigned index) { roadLayer = static_cast<std::int32_t>(index); }
  void SetRoadIndex(const pb_dezadu_vectordata_RoadIndexMessage& reference) {
    roadIndex = reference;
  }
  void SetBound(const CVRect& rect) { bound = rect; }
  const CVRect& GetBound() const { return bound; }

 private:
  const pb_dezadu_vectordata_GeoLayerMessage* LayerAt(std::int32_t index) const;
  const pb_dezadu_vectordata_GeoObjectSetMessage* SetAt(std::int32_t layerIndex,
                                                        std::int32_t setIndex) const;
  const pb_dezadu_vectordata_GeoObjectMessage* ObjAt(std::int32_t layerIndex, std::int32_t setIndex,
                                                     std::int32_t objIndex) const;

  pb_dezadu_vectordata_AllNameMessage names;
  pb_dezadu_vectordata_BlockUnitMessage block;
  pb_dezadu_vectordata_RoadIndexMessage roadIndex;
  CVRect bound;
  std::int32_t layer = 0;
  std::int32_t objSet = 0;
  std::int32_t obj = 0;
  std::int32_t roadLayer = 0;
};

}  // namespace _korva_vi
