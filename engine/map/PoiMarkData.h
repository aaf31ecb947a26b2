// CPOIData: one buffer of the POI mark layer. The data thread fills the
// loading buffer with the point labels (an icon and a name) and line labels
// (road names laid out along their road, road shields) of the current view,
// each placed where it overlaps nothing already placed; the render thread
// draws the shown buffer.
//
// Placement tests every label against one process-wide byte grid of screen
// cells, m_LoaderMask, which the layer resets before each load. The grid
// covers the window widened by 160 pixels on every side: screen point (x, y)
// is cell (x + 160, y + 160). A placed point label also registers itself in
// the mask under its key and rank, so that a later label of higher rank can
// push it out (its cells are freed and it leaves this buffer's shown map).
//
// Stability between loads. SetData first re-places, before anything new,
// the labels the previous (shown) buffer had, tolerating 2 pixels of
// overlap (pass 0), then places the rest with 2 pixels of clearance
// (pass 1). Labels that vanish are carried into the fading maps with their
// alpha so that the layer can fade them out.
//
// Texture references follow the marks: every mark holds one reference on
// each non-empty key it names in the owning layer's image group, taken when
// the mark is made or copied, dropped when it is released.
//
// Threads. SetData and everything it calls, Release, the copy and miss
// functions, the mask and its scratch buffers belong to the engine's data
// thread. The render thread only reads a shown buffer; the two fields it
// writes while the data thread may read them are atomics: a mark's alpha
// (fades) and the buffer's cleared flag (ClearLayer). A stale value there
// only shifts a fade by one frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/StyleRecords.h"
#include "engine/render/tagLableMask.h"

namespace _korva_vi {
class CQVDBEntiy;
class CQVDBEntiySet;
class CQVDBGeoMPointLable;
class CQVDBGeoMArcLable;
}  // namespace _korva_vi

namespace _korva_framework {

namespace poi_detail {
struct CellBox;
}

struct tagImageTextrueRes;
class CBaseLayer;

using _korva_vi::EMAPSTYLE;
using _korva_vi::EQVDELabelType;

// Where a point label's text sits relative to its icon.
enum EPOIPOS : int {
  POI_POS_BELOW = 0,
  POI_POS_RIGHT = 1,
  POI_POS_ABOVE = 2,
  POI_POS_LEFT = 3,
  POI_POS_CENTER = 4,  // text over the icon; only the icon is masked
  POI_POS_ICON = 5,    // icon alone; a label with both textures cannot use it
  // An adapt icon (a background stretched around the text) anchored at a
  // corner: 101/105 the box lies right of and above the point, 102/106 left
  // and above, 103/107 left and below, 104/108 right and below.
  POI_POS_ADAPT_FIRST = 101,
  POI_POS_ADAPT_LAST = 108,
};

// One point label.
struct sPOIMark {
  sPOIMark() = default;
  sPOIMark(const sPOIMark& other);
  sPOIMark& operator=(const sPOIMark& other);

  float Alpha() const { return alpha.load(std::memory_order_relaxed); }
  void SetAlpha(float a) { alpha.store(a, std::memory_order_relaxed); }

  CVString iconKey;  // empty without an icon
  CVString textKey;  // empty without a text
  CVString text;
  int styleId = 0;
  int level = 0;  // rounded map level the textures were made for
  unsigned uidHigh = 0;
  unsigned uidLow = 0;
  int x = 0;  // Mercator
  int y = 0;
  int position = 0;  // EPOIPOS
  // Written by the render thread's fades while the data thread may copy it.
  std::atomic<float> alpha{0.0f};
  std::uint16_t iconMargin = 4;
  std::uint16_t textMargin = 4;
  float iconScale = 1.0f;
  int rank = 0;
  int clickable = 1;
  int objectTag = 0;  // the geo object's header word
};

// One laid-out copy of a road name. Glyph offsets are Mercator units
// relative to the origin; angles are degrees, one per character.
struct RoadLabArc {
  _korva_vi::_VPointF3 anchor{0, 0, 0};
  _korva_vi::_VPointF3 origin{0, 0, 0};
  std::vector<float> angles;
  std::vector<_korva_vi::_VPointF3> offsets;
};

// One line label: a road name (every surviving candidate is drawn) or a
// shield (an icon with its text at iconAnchor).
struct sArcMark {
  sArcMark() = default;
  sArcMark(const sArcMark& other);
  sArcMark& operator=(const sArcMark& other);

  float Alpha() const { return alpha.load(std::memory_order_relaxed); }
  void SetAlpha(float a) { alpha.store(a, std::memory_order_relaxed); }

  CVString iconKey;  // shield icon; empty for a plain road name
  CVString textKey;
  CVString text;
  int styleId = 0;
  int fontSize = 0;               // pixels, the font style's size byte
  float level = 0;                // unrounded map level of the layout
  int iconAnchor[3] = {0, 0, 0};  // Mercator, shields only
  std::atomic<float> alpha{0.0f};
  int rank = 0;
  int singleByte = 0;  // every character code below 256
  std::vector<RoadLabArc> candidates;
};

class CPOIData : public CBaseLayerData {
 public:
  using PoiMap = std::map<CVString, std::unique_ptr<sPOIMark>>;
  using ArcMap = std::map<CVString, std::unique_ptr<sArcMark>>;

  CPOIData();
  // Releases every mark (Release).
  ~CPOIData() override;

  // Fills this buffer from `entities` for `status`. `previous` is the layer's
  // shown buffer (or null), `style` the layer's POI style index. Label type 0
  // places everything (the layer's call, withNew 1); 16 keeps the previous
  // point labels and recomputes line labels; 1 keeps the previous line
  // labels when the level is unchanged and recomputes point labels.
  // `status.window.top` is lowered during the call (tilted maps keep their
  // far part free) and restored before it returns. Data thread.
  void SetData(CPOIData* previous, _korva_vi::CQVDBEntiySet* entities, CMapStatus& status,
               EMAPSTYLE style, EQVDELabelType labelType, int withNew);

  // Placement drivers (data thread). Pass 0 re-places only what `previous`
  // showed; pass 1 places the rest.
  void CalculateNew(CPOIData* previous, _korva_vi::CQVDBEntiySet* entities, CMapStatus& status,
                    EMAPSTYLE style, int pass);
  void CalculatePOI(CPOIData* previous, _korva_vi::CQVDBEntiy* entity, CMapStatus& status,
                    EMAPSTYLE style, int pass);
  void CalculateArc(CPOIData* previous, _korva_vi::CQVDBEntiy* entity, CMapStatus& status,
                    EMAPSTYLE style, int pass);
  void CalculatePOINew(CPOIData* previous, _korva_vi::CQVDBGeoMPointLable* label,
                       CMapStatus& status, EMAPSTYLE style, int pass);
  void CalculateArcNew(CPOIData* previous, _korva_vi::CQVDBGeoMArcLable* label, CMapStatus& status,
                       EMAPSTYLE style, int pass);

  // The mask decision of one point label at a screen point; 1 when placed
  // and marked. `position` may not name an adapt corner with both textures.
  int POIMask(const _korva_vi::_VPointF2& point, EPOIPOS& position, tagImageTextrueRes* icon,
              tagImageTextrueRes* text, CMapStatus& status, int ignoreMask,
              std::uint16_t iconMargin, std::uint16_t textMargin, const CVString& key,
              std::uint32_t rank, int loose);
  // The strict form of shields: no key, rank or displacement.
  int POIMask(const _korva_vi::_VPoint& point, EPOIPOS& position, tagImageTextrueRes* icon,
              tagImageTextrueRes* text, CMapStatus& status, std::uint16_t iconMargin,
              std::uint16_t textMargin);
  // 1 when the bounding box of the points (screen pixels) is free and is now
  // marked. With `mayDisplace` a collision may push lower-ranked labels
  // out once; `loose` tolerates 2 pixels of overlap instead of asking 2
  // pixels of clearance. A placed label with a key is registered.
  int Mask(const _korva_vi::_VPointF2* points, unsigned count, CMapStatus& status, int ignoreMask,
           std::uint16_t margin, const CVString& key, int mayDisplace, std::uint32_t rank,
           int loose);
  int Mask(const _korva_vi::_VPoint* points, unsigned count, CMapStatus& status,
           std::uint16_t margin);

  // Carries what vanished since `previous` into the fading maps.
  void CalculateMissPOI(CPOIData* previous, CMapStatus& status);
  void CalculateMissARC(CPOIData* previous, CMapStatus& status);
  // Copies every shown label of `previous`, with its references.
  void CopyPOIData(CPOIData* previous);
  void CopyArcData(CPOIData* previous);

  // Road-name layout (data thread). Points are Mercator unless named screen.
  int CalculateArcMaskNew(sArcMark* mark, tagImageTextrueRes* text,
                          const _korva_vi::_VPointF3* points, unsigned count, CMapStatus& status,
                          _korva_vi::vi_map::CVQGL* gl, int wideBends);
  int CalculateArcMask(sArcMark* mark, tagImageTextrueRes* text,
                       const _korva_vi::_VPoint* screenPoints, unsigned count, CMapStatus& status,
                       _korva_vi::vi_map::CVQGL* gl, int halfStep, std::uint32_t rank);
  int CalculateMask(sArcMark* mark, float length, const _korva_vi::_VPoint* screenPoints,
                    unsigned count, CMapStatus& status, _korva_vi::vi_map::CVQGL* gl, int halfStep,
                    std::uint32_t rank);
  int CalculateArcPOIMask(sArcMark* mark, tagImageTextrueRes* icon,
                          const _korva_vi::_VPoint* screenPoints, unsigned count,
                          CMapStatus& status);
  // Lays `characters` glyphs along the polyline (x, y pairs) into candidate
  // `candidate`, which must exist. 1 when every glyph got a place and no bend
  // is sharper than allowed.
  static int ArcCoorTextrue(sArcMark* mark, const double* points, unsigned count, int characters,
                            float advance, int candidate, int wideBends, int reverse);
  // Drops points within `tolerance` (in x and in y) of the last kept one;
  // the new count.
  static int UniquePoint(double* points, int count, float tolerance);
  int ArcMask(const sArcMark* mark, CMapStatus& status, _korva_vi::vi_map::CVQGL* gl, int candidate,
              int mayDisplace, std::uint32_t rank, int loose);
  int ArcMaskAllNew(sArcMark* mark, CMapStatus& status, _korva_vi::vi_map::CVQGL* gl,
                    int mayDisplace);

  // Empties the buffer, dropping every reference; level and cleared to 0.
  void Release() override;

  // Makes the shared mask's grid for `window` (reallocated only when its size
  // changed), clears it and drops every registration. False (and an empty
  // grid, on which nothing can be placed) when the grid cannot be allocated.
  static bool ResetLoaderMask(const CVRect& window);

  const PoiMap& ShownPOIs() const { return m_pois; }
  const PoiMap& FadingPOIs() const { return m_fadingPois; }
  const ArcMap& ShownArcs() const { return m_arcs; }
  const ArcMap& FadingArcs() const { return m_fadingArcs; }

  int IsCleared() const { return m_cleared.load(std::memory_order_relaxed); }
  void SetCleared(int cleared) { m_cleared.store(cleared, std::memory_order_relaxed); }

  // The rounded level the buffer was computed for; written by the layer.
  int m_level = 0;
  // The map controller's theme index, the scene of every style lookup;
  // written by the layer before SetData.
  int m_themeIndex = 0;

  static tagLableMask m_LoaderMask;

 private:
  _korva_vi::IVStyleInterface* StyleEngine() const;
  _korva_vi::tagMapDisStyle* LookupStyle(int styleId, int level, _korva_vi::EMAPDISSTYLE kind,
                                         EMAPSTYLE style) const;
  // One more reference on an existing key of the layer's image group.
  bool TakeRef(const CVString& key) const;
  void DropRef(const CVString& key) const;
  void DropRefs(const sPOIMark& mark) const;
  void DropRefs(const sArcMark& mark) const;
  bool MarkArea(poi_detail::CellBox& area, const CMapStatus& status) const;
  // The mask's question to this buffer when a registered label is pushed out.
  int GiveUpLabel(const CVString& key);
  // A copy of a mark holding its own references.
  template <class Mark>
  std::unique_ptr<Mark> CopyWithRefs(const Mark& mark) const;
  // Carries a copy into a fading map; a key already there keeps the smaller
  // alpha.
  template <class Mark>
  void AddFading(std::map<CVString, std::unique_ptr<Mark>>& fading, const CVString& key,
                 const Mark& mark);
  // Copies every label of `from` whose key `into` lacks.
  template <class Mark>
  void CopyShown(std::map<CVString, std::unique_ptr<Mark>>& into,
                 const std::map<CVString, std::unique_ptr<Mark>>& from);

  ArcMap m_arcs;
  PoiMap m_pois;
  PoiMap m_fadingPois;
  ArcMap m_fadingArcs;
  std::atomic<int> m_cleared{0};
  // While SetData lowers the window top for a tilted map, the lowered top
  // (screen pixels) is a hard edge of the mask: the far part of the screen
  // takes no labels, not even the 160-pixel overhang the other edges allow.
  int m_hardTop = kNoHardTop;
  static constexpr int kNoHardTop = -(1 << 30);
  // Registrations in the shared mask hold this weakly, so that one that
  // outlives the buffer gives its place up without calling into it.
  std::shared_ptr<CPOIData*> m_self;
};

}  // namespace _korva_framework
