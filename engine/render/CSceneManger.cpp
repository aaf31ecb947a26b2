/*
 * Sorts draw objects into layers by depth and kind as they are attached, so that drawing is a
 * plain walk over the list. Attaching extends a matching layer or inserts a new one where
 * InsertionPoint says. The layers hold raw pointers, so an attached object has to outlive the last
 * Draw.
 */
#include "engine/render/CSceneManger.h"

#include <cmath>

#include "engine/render/CHouseDrawObj.h"
#include "engine/render/CLineDrawObj.h"

namespace _korva_framework {

namespace {

constexpr double kSameDepth = 0.000001;

// The second round of a layer: each object with its flag cleared, drawn,
// and the flag set again.
template <class Obj>
void SecondRound(const std::vector<CDrawObj*>& objects, const CMapStatus& status, int Obj::*flag) {
  for (CDrawObj* object : objects) {
    // The layer's kind is a plain number and proves nothing about the class, so objects of another
    // class are passed over; the first round has drawn them already.
    auto* typed = dynamic_cast<Obj*>(object);
    if (typed == nullptr) continue;
    typed->*flag = 0;
    typed->Draw(status);
    typed->*flag = 1;
  }
}

}  // namespace

void CDrawObjLayer::Draw(const CMapStatus& status) {
  for (CDrawObj* object : objects) object->Draw(status);
  switch (kind) {
    case _korva_vi::QVDB_LAYER_ARCS:
    case _korva_vi::QVDB_LAYER_ARCS_ALT:
      SecondRound(objects, status, &CLineDrawObj::m_passFlag);
      break;
    case _korva_vi::QVDB_LAYER_REGIONS3D:
      SecondRound(objects, status, &CHouseDrawObj::m_depthPass);
      break;
    default: break;
  }
}

// Layers of equal depth are stepped over: with depths 1, 2, 2, 3 a new 2 goes before the 3.
std::vector<CDrawObjLayer>::iterator CSceneManger::InsertionPoint(float depth) {
  auto it = m_layers.begin();
  while (it != m_layers.end() && !(it->depth > depth)) ++it;
  return it;
}

int CSceneManger::AttachDrawObj(CDrawObj* obj) {
  if (obj == nullptr) return 0;
  const float depth = obj->GetDepth();
  for (CDrawObjLayer& layer : m_layers) {
    // From 16 upwards neighbouring floats lie more than 0.000001 apart, so there the tolerance
    // means equal depths.
    if (std::fabs(static_cast<double>(layer.depth) - static_cast<double>(depth)) < kSameDepth &&
        layer.kind == obj->GetKind()) {
      layer.objects.push_back(obj);
      return 1;
    }
  }
  CDrawObjLayer layer;
  layer.depth = depth;
  layer.kind = obj->GetKind();
  layer.objects.push_back(obj);
  m_layers.insert(InsertionPoint(depth), std::move(layer));
  return 1;
}

int CSceneManger::AttachDrawLayer(const CDrawObjLayer& layer) {
  m_layers.insert(layer.depth == 0.0f ? m_layers.begin() : InsertionPoint(layer.depth), layer);
  return 1;
}

void CSceneManger::Draw(const CMapStatus& status) {
  for (CDrawObjLayer& layer : m_layers) layer.Draw(status);
}

}  // namespace _korva_framework
