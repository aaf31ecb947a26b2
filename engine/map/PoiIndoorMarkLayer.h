// The indoor POI layer (tag "poiindoormarklayer"): the labels (icon and name)
// of the points of interest inside buildings (shops, rooms, entrances).
//
// Loading. The layer has no pass of its own (its Req does nothing): the POI
// mark layer drives it as an extension (IVPoiMarkExtension). In each of its
// passes the POI layer clears the shared label mask and calls CaluateMask,
// which asks the indoor engine for the labels in view (GetLable 4112, label
// type 0) and places them into the loading buffer and the mask
// (PoiIndoorData.h); the POI layer's own labels are placed after them and
// compete with them by rank. SubmitMask, after the POI layer's pass,
// publishes what was placed. Placement runs from the rounded level 17 up.
//
// Drawing. From the unrounded level 17 up, and only while the shown buffer
// was placed for the rounded level of the frame, every label is drawn
// upright at its map point: the icon centred, the text beside it by its
// direction. Textures are made here, on the main thread, at most six a
// frame; a label whose texture would be the seventh waits for the next
// frame, which the layer asks for (render request 39, code 102).
//
// Hit test. GetNearlyObjIDPrecisely projects with the status of the layer's
// last Draw and answers the first label whose icon or text rectangle holds
// the point, when that label has a name and the last Draw drew the labels.
//
// Threads. CaluateMask and SubmitMask run on the data thread inside the POI
// layer's Req (under the controller's data lock); Draw, the hit test,
// ClearLayer and SetQGL on the main thread (ClearLayer under the
// controller's locks). The buffers change roles only under the data
// control's buffer lock, which CaluateMask holds while it places (the main
// thread never waits for it). The texture-creation count is the one field
// both threads write: a relaxed atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/map/LayerComponent.h"
#include "engine/map/PoiIndoorData.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/render/layer_interfaces.h"

namespace _korva_framework {

inline constexpr const char* kIndoorPoiLayerComponent = "korva_map_vbaseindoorpoilayer_0";
inline constexpr const char* kIndoorPoiLayerInterface = "korva_map_vbaseindoorpoilayer_control";

class CPoiIndoorMarkLayer final
    : public LayerComponent<CPoiIndoorMarkLayer, IVBasemapPoiIndoorLayerInterface>,
      public IVPoiMarkExtension {
 public:
  static constexpr const char* kInterfaceName = kIndoorPoiLayerInterface;
  // Textures made in one frame before a label has to wait: a texture may be
  // made while the count does not exceed this, so six a frame.
  static constexpr int kTextureLimit = 5;
  // The first rounded level that places and the first level that draws.
  static constexpr int kFirstLevel = 17;
  // The hit type of an indoor label.
  static constexpr int kHitType = 17;

  CPoiIndoorMarkLayer();
  // Releases the buffers' texture references.
  ~CPoiIndoorMarkLayer() override;

  // The POI layer's pass (data thread): 1 when the layer took part.
  int CaluateMask(CMapStatus& status, tagLableMask& mask, int force) override;
  void SubmitMask() override;

  // Does nothing: the POI layer drives the loading.
  int Req(const CMapStatus& status) override;
  // Main thread.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // The swap flag of the last Draw (1: newer labels wait for a frame).
  int DrawAfter() override;
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  // Hits are answered by GetNearlyObjIDPrecisely only.
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  void MouseEvent(int, int, int) override {}
  // Empties the three buffers and has the controller run a new placement
  // pass (0xFF09, code 11). Main thread, under the controller's locks.
  void ClearLayer() override;
  void SetQGL(_korva_vi::vi_map::CVQGL* gl) override;

  // Main thread: 1 and `result` filled when a named label lies under the
  // Mercator point; `distance` is echoed as "dis".
  int GetNearlyObjIDPrecisely(CVBundle& result, const _korva_vi::_VDPoint& point,
                              unsigned int distance) override;

  // One label's quads, as Draw calls them. Main thread, the layer's rotated
  // model-view current.
  void DrawPOI(sPOIMark& mark, const CMapStatus& status);
  // The icon and text rectangles (screen pixels, y downwards) the hit test
  // uses for a shown label at the last drawn status; false when neither
  // can be made. Main thread.
  bool GetPOIScreenRect(const sPOIMark& mark, PoiScreenRect& icon, PoiScreenRect& text);

  // Inspection for tests and diagnostics.
  int TexturesCreated() const { return m_texturesCreated.load(std::memory_order_relaxed); }
  CPOIIndoorData& Buffer(EDATACONTROLTYPE role) {
    return *static_cast<CPOIIndoorData*>(m_dataControl.GetBufferData(role));
  }

 private:
  _korva_vi::tagMapDisStyle* Style(int styleId, int level, _korva_vi::EMAPDISSTYLE kind) const;
  // The entry of `key` with its texture, made now when it has none and the
  // frame's count allows; null when it cannot be had this frame.
  tagImageTextrueRes* Textured(const CVString& key, const sPOIMark& mark,
                               _korva_vi::EMAPDISSTYLE kind);

  CPOIIndoorData m_buffers[3];
  // Data thread: a placement waits for SubmitMask.
  bool m_ready = false;
  // Set by CaluateMask (data thread), reset and counted by Draw.
  std::atomic<int> m_texturesCreated{0};
  // Main thread.
  int m_swapWaiting = 0;
  bool m_frameAsked = false;
  CMapStatus m_drawStatus;
  bool m_drawnLabels = false;  // the last Draw drew the shown buffer
};

class IVBasemappoiIndoorFactory {
 public:
  // A new indoor POI layer asked for `iid` (one reference); on failure null
  // in `out` and the error.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
