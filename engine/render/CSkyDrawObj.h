// CSkyDrawObj: the sky band across the top of the window while the map is
// tilted far enough for the horizon to show. The base-map grid layer owns
// one, with itself as layer and depth 8100, and attaches it to the scene of
// every frame after the tiles. It reads the sky heights and the day-sky
// texture from the layer's map controller. Main thread.
#pragma once

#include "engine/render/CDrawObj.h"

namespace _korva_framework {

class CSkyDrawObj : public CDrawObj {
 public:
  // The band from the window's top down to the controller's sky band
  // height + 75 pixels, in the day-sky texture. Nothing without a layer, a
  // controller, a sky band or a sky image.
  void Draw(const CMapStatus& status) override;
};

}  // namespace _korva_framework
