// CHouseDrawObj: the draw object of a building geo layer (type 8) of a
// base-map tile. A depth layer of buildings draws each object twice a frame
// (see CSceneManger.h): a depth-only round, then the colour round.
//
// What exists so far is the depth-pass flag; building and drawing the walls,
// roofs and outlines come with the rest of the building draw object, and
// until then the class stays abstract.
#pragma once

#include "engine/render/CDrawObj.h"

namespace _korva_framework {

class CHouseDrawObj : public CDrawObj {
 public:
  // 1: the next Draw writes depth only; 0: colour. Main thread; 1 again
  // after every frame.
  int m_depthPass = 1;
};

}  // namespace _korva_framework
