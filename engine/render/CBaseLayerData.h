// The base of every layer's data set: the object one slot of a layer's data
// buffers (CDataControl) points to. The data thread fills a set while it is
// loading; the main thread draws it once it is shown. A set records its
// current role and is told just before it goes on screen (BegineSwitch) and
// just after it comes off (EndSwitch), both on the main thread under the
// data control's buffer lock.
#pragma once

#include "engine/render/status/CMapStatus.h"

namespace _korva_vi::vi_map {
class CVQGL;
}

namespace _korva_framework {

class CBaseLayer;

// The roles of a layer's three data sets.
enum EDATACONTROLTYPE : int {
  DATA_CONTROL_SHOW = 0,     // being drawn (main thread)
  DATA_CONTROL_READY = 1,    // published, waiting for the next frame
  DATA_CONTROL_LOADING = 2,  // being filled (data thread)
};

class CBaseLayerData {
 public:
  CBaseLayerData() = default;
  virtual ~CBaseLayerData() = default;
  CBaseLayerData(const CBaseLayerData&) = delete;
  CBaseLayerData& operator=(const CBaseLayerData&) = delete;

  // Called on the ready set just before it replaces `replaced` on screen.
  // Main thread, buffer lock held. Default: nothing.
  virtual void BegineSwitch(CBaseLayerData* replaced, const CMapStatus& status);
  // Called on the set that has just stopped being shown. Main thread, buffer
  // lock held. Default: the owning layer (when set) frees its unreferenced
  // image and vertex-buffer entries (CBaseLayer::ReleaseImageRes).
  virtual void EndSwitch();
  // Empties the set so that it can be refilled. Data thread.
  virtual void Release() = 0;
  // Stores the GL context (not owned). Main thread.
  virtual void SetQGL(_korva_vi::vi_map::CVQGL* gl);

  CBaseLayer* m_layer = nullptr;             // the owning layer, not owned; set by the layer
  _korva_vi::vi_map::CVQGL* m_gl = nullptr;  // not owned
  int m_role = DATA_CONTROL_LOADING;         // written by the data control under its buffer lock
};

}  // namespace _korva_framework
