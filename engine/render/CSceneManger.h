// The scene of one draw pass: the draw objects of every visible tile sorted
// into depth layers, drawn from the lowest depth up. The grid layer builds a
// fresh scene for each of its two passes of a frame (thumbnail tiles, then
// tiles), attaches the objects in tile order and object order, draws it once
// and drops it. Neither the scene nor its layers own the objects.
//
// Within a depth layer objects keep their attachment order. Line layers
// (kinds 4 and 16) are drawn in two rounds over the whole layer: simple
// lines and casings of every line first, then every body and arrow, so no
// casing covers another line's body. Building layers (kind 8) likewise: a
// depth-only round, then the colour round.
//
// Main thread only; a scene lives inside one draw call.
#pragma once

#include <vector>

#include "engine/render/CDrawObj.h"

namespace _korva_framework {

class CDrawObjLayer {
 public:
  // Draws every object, then the second round of line and building layers.
  void Draw(const CMapStatus& status);

  float depth = 0.0f;
  int kind = -1;
  std::vector<CDrawObj*> objects;
};

class CSceneManger {
 public:
  // Into the first layer of the same kind whose depth is within 0.000001 of
  // the object's, else into a new layer placed before the first deeper one.
  // 0 for a null object, else 1.
  int AttachDrawObj(CDrawObj* obj);
  // A copy of a whole layer: a layer of depth exactly 0 goes first, any other
  // before the first deeper layer. 1.
  int AttachDrawLayer(const CDrawObjLayer& layer);
  // Every layer, first to last.
  void Draw(const CMapStatus& status);

  const std::vector<CDrawObjLayer>& GetLayers() const { return m_layers; }

 private:
  // Where a new layer of `depth` goes: before the first deeper one.
  std::vector<CDrawObjLayer>::iterator InsertionPoint(float depth);

  std::vector<CDrawObjLayer> m_layers;  // ascending depth
};

}  // namespace _korva_framework
