// CLineDrawObj: the draw object of a line geo layer (types 4 and 16) of a
// base-map tile: one-pixel lines, bands with casings, textured bodies and
// arrows. A depth layer of lines draws each object twice a frame (see
// CSceneManger.h), toggling its pass flag.
//
// What exists so far is the pass flag; building and drawing the lines come
// with the rest of the line draw objects, and until then the class stays
// abstract.
#pragma once

#include "engine/render/CDrawObj.h"

namespace _korva_framework {

class CLineDrawObj : public CDrawObj {
 public:
  // 1: the next Draw draws simple lines and casings; 0: bodies and arrows.
  // Main thread; 1 again after every frame.
  int m_passFlag = 1;
};

}  // namespace _korva_framework
