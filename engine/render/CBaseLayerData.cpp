#include "engine/render/CBaseLayerData.h"

#include "engine/render/BaseLayer.h"

namespace _korva_framework {

void CBaseLayerData::BegineSwitch(CBaseLayerData*, const CMapStatus&) {}

// The set that left the screen gave up its references when it was filled
// again or released; whatever nobody holds any more goes now, on the main
// thread where the GL objects can be deleted.
void CBaseLayerData::EndSwitch() {
  if (m_layer != nullptr) m_layer->ReleaseImageRes();
}

void CBaseLayerData::SetQGL(_korva_vi::vi_map::CVQGL* gl) { m_gl = gl; }

}  // namespace _korva_framework
