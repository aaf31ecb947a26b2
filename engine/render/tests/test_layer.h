// The smallest real layer for the render tests: the layer base with its pure
// slots answered and nothing drawn or loaded.
#pragma once

#include "engine/render/BaseLayer.h"

namespace _korva_framework::render_test {

class TestLayer : public CBaseLayer {
 public:
  void Draw(const CMapStatus&, DRAW_TYPE) override {}
  int Req(const CMapStatus&) override { return 0; }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  void ClearLayer() override {}
};

}  // namespace _korva_framework::render_test
