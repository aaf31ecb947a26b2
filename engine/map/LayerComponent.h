// The component plumbing every map layer shares: the interface query, the
// reference count and the factory the layer registry calls. A layer derives
// from LayerComponent<Layer, Interface> (Interface being its CBaseLayer-based
// interface class) and names its interface in `Layer::kInterfaceName`; its
// factory is CreateLayerComponent<Layer>.
//
// Only the layer's own interface name is answered: the query adds a reference
// and hands out the layer as its CBaseLayer. Any other name, or no out
// pointer, answers V_E_NOINTERFACE (the registry's missing-interface code).
// The layer destroys itself when Release brings the count to 0.
#pragma once

#include <atomic>
#include <new>

#include "engine/base/CVString.h"
#include "engine/render/BaseLayer.h"
#include "engine/system/IVInterface.h"

namespace _korva_framework {

template <class Layer, class Interface>
class LayerComponent : public Interface {
 public:
  using Interface::Interface;

  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || !(iid == CVString(Layer::kInterfaceName))) return V_E_NOINTERFACE;
    AddRef();
    *out = static_cast<CBaseLayer*>(static_cast<Layer*>(this));
    return V_S_OK;
  }

  int AddRef() override { return m_refCount.fetch_add(1) + 1; }

  // Destroys the layer at 0 and answers the count left.
  int Release() override {
    const int count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) delete static_cast<Layer*>(this);
    return count;
  }

 private:
  std::atomic<int> m_refCount{0};
};

// A new `Layer` asked for `iid`: its interface with one reference and
// V_S_OK, or, when the layer cannot be made or does not answer `iid`, a null
// *out (when there is one) and the failure; a layer made in vain is
// destroyed.
template <class Layer>
VHRESULT CreateLayerComponent(const CVString& iid, void** out) {
  if (out == nullptr) return V_E_NOINTERFACE;
  *out = nullptr;
  auto* layer = new (std::nothrow) Layer();
  if (layer == nullptr) return V_E_NOINTERFACE;
  const VHRESULT result = layer->QueryInterface(iid, out);
  if (result != V_S_OK) {
    delete layer;
    *out = nullptr;
  }
  return result;
}

}  // namespace _korva_framework
