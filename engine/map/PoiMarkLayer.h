// The POI mark layer (tag "mappoi"): the base map's point labels (icons and
// names) and line labels (road names along their roads, road shields).
//
// Loading. On the data thread the layer asks the data engine for the labels
// of the view (GetLable, kind 1) and places them into the loading one of its
// three CPOIData buffers, seeded by the shown one so that labels stay where
// they were (PoiMarkData.h). Before that it resets the shared label mask and
// lets its extension layers (an indoor POI layer, say) place their own labels
// into it first. Labels are recomputed only on a controller request (load
// state 1), once the view settled (4) or when an extension asks for it; a
// status change alone (2) or a periodic tick (8) waits for the settle.
//
// Drawing. On the main thread every shown label fades in and every label that
// vanished in the last load fades out, each by its key; the curves run on the
// engine's tick source and ask the controller for frames (render request 39,
// code 102) only while any runs. A label is drawn as screen-facing textured
// quads (PoiLabelDraw.cpp); its GL textures are made at first draw and a
// label whose texture is not ready yet (the texture loader renders text and
// icons off this thread) is skipped for the frame, while DrawAfter asks for
// another.
//
// Hit test. GetNearlyObjID projects with the status of the layer's last Draw
// (both on the main thread), walks the shown point labels in key order and
// answers the first whose text or icon rectangle holds the point.
//
// Threads. Req and the extension list's callbacks run on the data thread
// under the controller's data lock; Draw, the hit test, ClearLayer, the style
// and satellite setters, and AddPoiMarkExtLayer / RemovePoiMarkExtLayer run
// on the main thread (the last two under the controller's data lock, as the
// registry calls them, so they never meet a running Req). The fade maps, the
// draw status and the texture counter are main-thread only. The buffers
// change roles only under the data control's buffer lock, which Req holds
// while it reads the shown buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/base/CVPoint.h"
#include "engine/map/LayerComponent.h"
#include "engine/map/PoiMarkData.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

inline constexpr const char* kPoiLayerComponent = "korva_map_vbasepoilayer_0";
inline constexpr const char* kPoiLayerInterface = "korva_map_vbasepoilayer_control";

// The draw types the registry gives the layer's two draw elements.
inline constexpr DRAW_TYPE DRAW_TYPE_POINT_LABELS = static_cast<DRAW_TYPE>(1);
inline constexpr DRAW_TYPE DRAW_TYPE_LINE_LABELS = static_cast<DRAW_TYPE>(2);

// A layer that places labels into the POI layer's mask before it: the
// calculation gets the status, the freshly cleared mask and a force flag and
// answers non-zero when its labels changed; the submit runs after every load
// pass of the POI layer. Both are bound to `layer`, which the registry removes
// from the list before the layer goes.
struct PoiMarkExtElement {
  std::function<int(CMapStatus&, tagLableMask&, int)> calculate;
  std::function<void()> submit;
  CBaseLayer* layer = nullptr;
};

// What a layer offers to be registered as an extension of the POI layer.
// Data thread.
class IVPoiMarkExtension {
 public:
  virtual int CaluateMask(CMapStatus& status, tagLableMask& mask, int force) = 0;
  virtual void SubmitMask() = 0;

 protected:
  ~IVPoiMarkExtension() = default;
};

// One label's fade: its alpha and when the fade started (tick milliseconds).
struct PoiFadeEntry {
  float alpha = 0;
  std::uint32_t start = 0;
};
using PoiFadeMap = std::map<CVString, PoiFadeEntry>;

// Advances the fade of `key` to `now` and writes the label's alpha into
// `alpha`: a key met for the first time starts at `alpha`; a fade-in rises
// 0.5 * (t / 100)^2 and ends at 1.0 once that reaches 0.8 or 100 ms passed;
// a fade-out falls 1 - 0.5 * f(t) (f the acceleration-deceleration curve over
// 100 ms) and ends at 0.0 once at or below 0.3 or after 100 ms. Times compare
// by unsigned difference. 1 while the fade runs, 0 when it ended or for an
// empty key.
int RunAlphaAnimation(PoiFadeMap& fades, const CVString& key, float& alpha, bool fadeIn,
                      std::uint32_t now);

// The screen rectangles (pixels, y downwards) a point label answers taps in.
struct PoiScreenRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool valid = false;
  bool Contains(float x, float y) const {
    return valid && x >= left && x <= right && y >= top && y <= bottom;
  }
};

// Where a point label stood in a drawn frame, for the hit tests of the label
// layers: its projected point, the pixel scale there, and its icon and text
// entries (either may be missing).
struct PoiOnScreen {
  float x = 0, y = 0, scale = 0;
  const tagImageTextrueRes* icon = nullptr;
  const tagImageTextrueRes* text = nullptr;

  // A w x h box centred on the label's point, grown by `grow` on every side.
  PoiScreenRect Centred(float w, float h, float grow) const;
  // Finds `mark` on the screen `status` projects with `gl`. False without a
  // registered icon or text, or when its point does not project.
  static bool Find(CBaseLayer& layer, _korva_vi::vi_map::CVQGL* gl, const CMapStatus& status,
                   const sPOIMark& mark, PoiOnScreen& out);
};

// What the controller reaches the POI layer through; the interface's own
// answers do nothing.
class IVBasemappoilayerInterface : public CBaseLayer {
 public:
  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  void Draw(const CMapStatus&, DRAW_TYPE) override {}
  int Req(const CMapStatus&) override { return 0; }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  void ClearLayer() override {}

  virtual void ShowSatelliteMap(int /*show*/, int /*unused*/) {}
  virtual void AddPoiMarkExtLayer(const PoiMarkExtElement& /*element*/) {}
  virtual void RemovePoiMarkExtLayer(CBaseLayer* /*layer*/) {}
  virtual void AddExtLayer(CBaseLayer* /*layer*/) {}
};

class CPoiMarkLayer final : public LayerComponent<CPoiMarkLayer, IVBasemappoilayerInterface> {
 public:
  static constexpr const char* kInterfaceName = kPoiLayerInterface;

  // The POI style index of a style mode, normal and with the satellite map;
  // -1 for a mode that leaves the index unchanged.
  static int StyleIndexFor(EMAPSTYLEMODE mode, bool satellite);

  CPoiMarkLayer();
  // Clears the layer, waits for the texture loader's running task, frees the
  // buffers. Main thread.
  ~CPoiMarkLayer() override;

  // Data thread: 1 when a load was made (even when the data engine had
  // nothing) or new data waits for its swap, else 0.
  int Req(const CMapStatus& status) override;
  // Main thread: type 0 everything, 1 point labels, 2 line labels.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // The texture loader's request for another frame, or the swap flag of the
  // last Draw.
  int DrawAfter() override;
  // Main thread: 1 and `result` filled when a clickable point label lies
  // under the Mercator point; `distance` is echoed as "dis".
  int GetNearlyObjID(CVBundle* result, const _korva_vi::CVPoint& point,
                     unsigned int distance) override;
  // The shown buffer stays on screen but seeds no load; everything else is
  // dropped and the next Req reloads. Main thread.
  void ClearLayer() override;
  void SetStyleMode(EMAPSTYLEMODE mode) override;
  void SetQGL(_korva_vi::vi_map::CVQGL* gl) override;
  void ShowSatelliteMap(int show, int unused) override;
  // Main thread, under the controller's data lock.
  void AddPoiMarkExtLayer(const PoiMarkExtElement& element) override;
  void RemovePoiMarkExtLayer(CBaseLayer* layer) override;

  // The icon and text rectangles of a shown label for the last drawn status;
  // false when neither can be made. Main thread.
  bool GetPOIScreenRect(const sPOIMark& mark, PoiScreenRect& icon, PoiScreenRect& text);

  // One label's quads, as Draw calls them (the status is the frame's).
  // Main thread, with the layer's rotated model-view current.
  void DrawPOI(sPOIMark& mark, const CMapStatus& status);
  void DrawPOIAdapt(sPOIMark& mark, const CMapStatus& status,
                    _korva_vi::tagMapDisIconStyle* iconStyle);
  void DrawLable(sArcMark& mark, const CMapStatus& status);
  void DrawLableAdapt(sArcMark& mark, const CMapStatus& status,
                      _korva_vi::tagMapDisIconStyle* iconStyle);
  void DrawArcNew(sArcMark& mark, const CMapStatus& status);
  void DrawBaseArc(sArcMark& mark, const CMapStatus& status, const int origin[2],
                   const std::vector<_korva_vi::_VPointF3>& offsets,
                   const std::vector<float>& angles, unsigned count);

  // Inspection for tests and diagnostics.
  int PoiStyleIndex() const { return m_poiStyleIndex; }
  int LoadKind() const { return m_loadKind; }
  int TexturesCreated() const { return m_texturesCreated; }
  std::size_t ExtensionCount() const { return m_extensions.size(); }
  const PoiFadeMap& FadeMap(bool points, bool fadeIn) const;
  CPOIData& Buffer(EDATACONTROLTYPE role) {
    return *static_cast<CPOIData*>(m_dataControl.GetBufferData(role));
  }

 private:
  // The extension layers' placement into a fresh mask; their ORed answer.
  int CalculateExtensions(const CMapStatus& status, int force);
  int ThemeIndex() const;
  _korva_vi::tagMapDisIconStyle* IconStyle(int styleId, int level) const;
  _korva_vi::tagMapDisFontStyle* FontStyle(int styleId, int level) const;
  // The entry of `key` with a GL texture, made from `style` (and `text`) when
  // it has none; null when that fails or the texture is not ready.
  tagImageTextrueRes* Textured(const CVString& key, _korva_vi::tagMapDisStyle* style,
                               const CVString* text);
  // Fades `mark` and reports whether its fade still runs.
  template <class Mark>
  bool Fade(PoiFadeMap& fades, const CVString& key, Mark& mark, bool fadeIn, std::uint32_t now);
  template <class Marks>
  static void DropStale(PoiFadeMap& fades, const Marks& marks);

  CPOIData m_buffers[3];
  int m_poiStyleIndex = 0;
  int m_satellite = 0;  // 5 while the satellite map is shown
  int m_texturesCreated = 0;
  int m_loadKind = 1;
  int m_swapWaiting = 0;  // main thread
  // Main thread.
  PoiFadeMap m_fadeInPois;
  PoiFadeMap m_fadeOutPois;
  PoiFadeMap m_fadeInArcs;
  PoiFadeMap m_fadeOutArcs;
  CMapStatus m_drawStatus;
  bool m_drawn = false;
  // Guarded by the controller's data lock (see the header comment).
  std::vector<PoiMarkExtElement> m_extensions;
};

class IVBasemappoiFactory {
 public:
  // A new POI layer asked for `iid` (one reference); on failure null in
  // `out` and the error.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
