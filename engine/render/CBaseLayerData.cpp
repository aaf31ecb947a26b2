#include "engine/render/CBaseLayerData.h"

namespace _korva_framework {

void CBaseLayerData::BegineSwitch(CBaseLayerData*, const CMapStatus&) {}

void CBaseLayerData::EndSwitch() {}

void CBaseLayerData::SetQGL(_korva_vi::vi_map::CVQGL* gl) { m_gl = gl; }

}  // namespace _korva_framework
