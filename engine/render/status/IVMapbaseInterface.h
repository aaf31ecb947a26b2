// What the map view layer calls on a map controller, and what layers and
// their data buffers call back into it. Declared here, below the layers,
// so that the layers (engine/render) and the controller (engine/map) both
// include it from below.
//
// Only the slots built so far are declared, in the interface's documented
// order; the others join in that order as the controller is built, and the
// destructor stays last. Every slot has the interface's own answer (nothing
// done, 0) so that a component implementing only part of it (a test's
// recorder, a layer's stand-in controller) stays small; the map controller
// (engine/map, CVMapControl) overrides every slot declared here.
//
// Layers are named by their handle (LayerHandle, MapTypes.h). Unless a slot
// says otherwise it runs on the main thread.
#pragma once

#include <cstdint>

#include "engine/base/CVBundle.h"
#include "engine/base/CVString.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/status/MapStatusLimits.h"
#include "engine/render/status/MapTypes.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi::vi_map {
class CVQGL;
}

namespace _korva_framework {

class IVMapbaseInterface : public IVInterface {
 public:
  // The component trio of IVInterface: QueryInterface, Release, AddRef.

  // Initialises the controller from the view's start bundle; non-zero when
  // the data engines are initialised.
  virtual int Init(_korva_vi::CVBundle* /*bundle*/) { return 0; }
  // One frame; 1 when the view should draw again on the next one.
  virtual int Draw() { return 0; }
  // Stops frame requests; the data thread skips a paused controller.
  virtual void OnPause() {}
  // Starts drawing and loading (again) after a pause.
  virtual void OnResume() {}
  // The application leaves and re-enters the foreground: background work is
  // held and released.
  virtual void OnBackground() {}
  virtual void OnForeground() {}
  // After the GL resources were lost or a style changed: the next frame
  // reloads the shared textures and every layer reloads.
  virtual void ResetImageRes() {}
  virtual int GetMapRenderType() { return 0; }

  // --- Map status ---
  // Sets the map status, animated over `duration` ms when `animate` is
  // non-zero; `status` is brought into the limits in place. The last
  // argument is not used. 1 when taken.
  virtual int SetMapStatus(CMapStatus& /*status*/, int /*animate*/, unsigned int /*duration*/,
                           int /*unused*/) {
    return 0;
  }
  // Copies of the current status and of the status the last frame drew.
  virtual CMapStatus GetMapStatus() { return CMapStatus(); }
  virtual CMapStatus GetDrawingMapStatus() { return CMapStatus(); }
  virtual void SetMapStatusLimits(const MapStatusLimits& /*limits*/) {}
  // A copy of the controller's status limits.
  virtual MapStatusLimits GetMapStatusLimits() { return MapStatusLimits(); }

  // --- Layers ---
  // Shows (1) or hides (0) a layer; handle 4 names the POI label layer.
  virtual void ShowLayers(LayerHandle /*layer*/, int /*show*/) {}
  virtual int LayersIsShow(LayerHandle /*layer*/) { return 0; }
  virtual void SetLayersClickable(LayerHandle /*layer*/, int /*clickable*/) {}
  // Requests a reload of a shown layer (kAllLayers: of every shown layer).
  virtual void UpdataLayers(LayerHandle /*layer*/) {}
  virtual void UpdataBaseLayers() {}
  // Creates a layer by tag; its handle, or 0 when none could be created.
  virtual LayerHandle AddLayer(LayerDataCallBack /*callback*/, EEXTENSIONUPDATATYPE /*type*/,
                               unsigned int /*interval*/, CVString /*tag*/) {
    return 0;
  }
  virtual int SwitchLayer(LayerHandle /*a*/, LayerHandle /*b*/) { return 0; }
  // 1 when the layer was removed, 0 when it was not there.
  virtual int RemoveLayer(LayerHandle /*layer*/) { return 0; }
  virtual void ClearLayer(LayerHandle /*layer*/) {}
  virtual int GetLayerPos(LayerHandle /*layer*/) { return -1; }
  virtual LayerHandle GetLayerIDByTag(CVString /*tag*/) { return kAllLayers; }
  virtual int GetLayerPosByTag(CVString /*tag*/) { return -1; }
  virtual LayerHandle InsertLayerAt(int /*position*/, LayerDataCallBack /*callback*/,
                                    EEXTENSIONUPDATATYPE /*type*/, unsigned int /*interval*/,
                                    CVString /*tag*/) {
    return 0;
  }
  virtual LayerHandle InsertNavigationLayerAt(int /*position*/, LayerDataCallBack /*callback*/,
                                              EEXTENSIONUPDATATYPE /*type*/,
                                              unsigned int /*interval*/, CVString /*tag*/) {
    return 0;
  }
  virtual LayerHandle AddNavigationLayer(LayerDataCallBack /*callback*/,
                                         EEXTENSIONUPDATATYPE /*type*/, unsigned int /*interval*/,
                                         CVString /*tag*/) {
    return 0;
  }
  virtual LayerHandle InsertWalkNaviLayerAt(int /*position*/, LayerDataCallBack /*callback*/,
                                            EEXTENSIONUPDATATYPE /*type*/,
                                            unsigned int /*interval*/, CVString /*tag*/) {
    return kAllLayers;
  }
  virtual void ShowWalkNaviLayer(int /*show*/) {}
  virtual void SetFocus(LayerHandle /*layer*/, unsigned int /*id*/, int /*focus*/,
                        const _korva_vi::CVBundle& /*bundle*/) {}
  // The current map control mode (the mode never changes).
  virtual int SetMapControlMode(EMAPCONTROLMODE /*mode*/, int /*value*/) { return 0; }
  // Asks for a capture of the next frame (the rectangle bundle, optional,
  // holds "x", "y", "width", "height"); message 4000 tells how it went.
  virtual int SaveScreenToLocal(const CVString& /*path*/, const _korva_vi::CVBundle* /*rect*/) {
    return 0;
  }
  virtual int SetLayerSceneMode(LayerHandle /*layer*/, EMAPSCENE /*scene*/) { return 0; }
  // Frees the unreferenced GL resources of a layer in the controller's list.
  virtual void ReleaseImageRes(LayerHandle /*layer*/) {}
  // 1 while the status animation runs.
  virtual int IsRunning() { return 0; }
  virtual void SetDataUpdataType(LayerHandle /*layer*/, EEXTENSIONUPDATATYPE /*type*/,
                                 unsigned int /*interval*/) {}
  virtual void StopAnimation() {}
  virtual EMAPCONTROLMODE GetMapControlMode() { return 0; }

  virtual _korva_vi::vi_map::CVQGL* GetQGL() { return nullptr; }
  // A further controller for another map view, sharing the process's engines.
  virtual IVMapbaseInterface* CreateDuplicate() { return nullptr; }

  // Render request and engine-message entry: message 39 with a code asks
  // the view for frames (1000: new layer data is ready; 102: one more frame
  // to retry a buffer switch); 0xFF09 with code 11 reloads the base-map
  // layers. 0xFFFFFFFF for any combination the controller does not take.
  // Thread: any (layers call it from the data thread and the main thread).
  virtual unsigned int Update(unsigned int message, unsigned int code, int value) = 0;

  virtual unsigned char* getMapScreenBuf() { return nullptr; }
  virtual void Enter2DDrawing() {}
  virtual void Exit2DDrawing() {}

  // --- The controller's drawing resources ---
  // What the base-map draw objects read through their layer, so that they
  // need not know the controller. Main thread.
  // The GL texture of a shared image of the draw pass ("roadhat.png",
  // "roadhalohat.png", "daysky.png", ...); 0 while it is not loaded and for
  // any other name.
  virtual unsigned GetSharedTexture(const char* /*image*/) const { return 0; }
  // The sky band of the last projected status, in pixels; 0 when the map is
  // not tilted far enough to show the horizon.
  virtual int GetSkyBandHeight() const { return 0; }
  // The height in pixels of the loaded sky image; 0 while none is loaded.
  virtual unsigned GetSkyImageHeight() const { return 0; }
  // The theme index (0 for the default style mode): the scene the base-map
  // draw objects compute and make their textures for.
  virtual int GetThemeIndex() const { return 0; }

  virtual ~IVMapbaseInterface() = default;
};

}  // namespace _korva_framework
