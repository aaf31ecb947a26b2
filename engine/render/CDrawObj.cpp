#include "engine/render/CDrawObj.h"

namespace _korva_framework {

void CDrawObj::Calculate(const CQVDBID*, CQVDBGeoLayer*, unsigned, EMAPSTYLE, EMAPSCENE) {}

void CDrawObj::Init(const CQVDBID& key, CBaseLayer* layer, float depth, EQVDBGeoLayerType kind) {
  m_id = key;
  m_layer = layer;
  m_depth = depth;
  m_kind = kind;
}

}  // namespace _korva_framework
