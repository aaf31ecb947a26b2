// CPOIIndoorData: one buffer of the indoor POI layer (PoiIndoorMarkLayer.h),
// the labels (icon and name) of the points of interest inside buildings,
// placed for one rounded map level into the label mask the POI mark layer
// shares with its extension layers.
//
// Placement. Labels come from the indoor engine's label tiles (geo layer 3,
// positions in sixteenths of a map unit). Two passes over every label: the
// first carries labels the previous buffer showed (same key, same style and
// either the same icon or the same level) with their textures and direction;
// the second places the rest, a label the previous buffer had keeping its
// direction. A label is tried at its direction, then by the search 0, 2, 1,
// 3 without and then with competing by rank; its marked box is its icon and
// text grown by 26 pixels and held inside the window. A label pushed out by a
// later one of higher rank (any layer's) leaves the buffer through Recall.
//
// Keys. A label is "id_%f_%f_%d" of its position and level, then "%d_" of
// the map style, then its name; its text texture is "%d_%d_%d" of style id,
// level and map style, then the name; its icon texture is the icon style's
// key. Numbers are formatted without the locale, so keys never change with
// it.
//
// Threads. SetData, Recall and Release run on the data thread (Release also
// on the main thread while the controller holds its data lock); the main
// thread only reads a shown buffer, and writes nothing but a mark's alpha,
// which is a relaxed atomic.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/base/CVString.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/map/PoiMarkData.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/tagLableMask.h"

namespace _korva_vi {
class CQVDBEntiy;
class CQVDBEntiySet;
class CQVDBGeoMPointLable;
}  // namespace _korva_vi

namespace _korva_framework {

// The size of a label's icon or text image (pixels, or points for text).
struct PoiImageSize {
  int width = 0;
  int height = 0;
};

class CPOIIndoorData : public CBaseLayerData {
 public:
  using PoiMap = std::map<CVString, std::unique_ptr<sPOIMark>>;

  // Pixels every marked box is grown by before it is held inside the window,
  // and again after.
  static constexpr int kBoxGrowth = 22;
  static constexpr int kBoxGrowthAgain = 4;
  // Both margins of a new label's hit rectangles.
  static constexpr std::uint16_t kMargin = 4;

  CPOIIndoorData();
  // Releases every mark.
  ~CPOIIndoorData() override;

  // Places the labels of `entities` for `status` into this (emptied) buffer
  // and `mask`; `previous` (the shown or the ready buffer, or null) seeds the
  // first pass. Lowers `status.window.top` to (1 - cos(overlook)) x height / 2
  // so that the far part of a tilted view takes no labels; the lowered top
  // stays for whoever places after this. Nothing without entities or mask.
  // Data thread.
  void SetData(CPOIIndoorData* previous, _korva_vi::CQVDBEntiySet* entities, CMapStatus& status,
               _korva_vi::EMAPSTYLE style, _korva_vi::EQVDELabelType labelType, tagLableMask* mask);
  void CalculatePOI(CPOIIndoorData* previous, _korva_vi::CQVDBEntiy* entity, CMapStatus& status,
                    _korva_vi::EMAPSTYLE style, tagLableMask& mask);

  // The mask decision of a label with the given images at a screen point
  // (pixels, y downwards): 1 when placed, `direction` then the one it got.
  int POIMask(const _korva_vi::_VPointF2& point, EPOIPOS& direction, const PoiImageSize* icon,
              const PoiImageSize* text, const CMapStatus& status, tagLableMask* mask,
              const CVString& key, std::uint32_t rank);
  // Marks the bounding box of `count` screen points (see the header
  // comment); with `compete` one collision may push lower-ranked labels out.
  // A placed label is registered under `key`.
  int Mask(const _korva_vi::_VPointF2* points, unsigned count, const CMapStatus& status,
           tagLableMask& mask, const CVString& key, bool compete, std::uint32_t rank);
  // The mask's question when the label of `key` is pushed out: 0 while this
  // buffer is on show, else the label is dropped with its textures and 1.
  int Recall(const CVString& key);

  // Empties the buffer, dropping every texture reference; level 0.
  void Release() override;

  const PoiMap& POIs() const { return m_pois; }

  // The label key and text texture key of a label (see the header comment).
  static CVString LabelKey(int x, int y, int level, int style, const CVString& name);
  static CVString TextKey(int styleId, int level, int style, const CVString& name);

  // The rounded level the buffer was placed for; written by the layer.
  int m_level = 0;

 private:
  // A label of the set where it lies on screen this pass.
  struct Candidate {
    const _korva_vi::CQVDBGeoMPointLable* label = nullptr;
    int x = 0;  // map units
    int y = 0;
    _korva_vi::_VPointF2 point{0, 0};  // screen
    CVString key;
  };
  bool Locate(const _korva_vi::CQVDBGeoMPointLable& label, const CMapStatus& status, int level,
              _korva_vi::EMAPSTYLE style, Candidate& out) const;
  _korva_vi::tagMapDisIconStyle* IconStyle(int styleId, int level,
                                           _korva_vi::EMAPSTYLE style) const;
  _korva_vi::tagMapDisFontStyle* FontStyle(int styleId, int level,
                                           _korva_vi::EMAPSTYLE style) const;
  // Whether a previous record may be carried for a label of `styleId`.
  bool Reusable(const sPOIMark& old, int styleId, int level, _korva_vi::EMAPSTYLE style) const;
  // Carries `old` with new references and places it; true when placed.
  bool Carry(const sPOIMark& old, const Candidate& c, const CMapStatus& status, tagLableMask& mask);
  // Places `mark` (holding its references) or drops its references.
  bool Place(std::unique_ptr<sPOIMark> mark, const Candidate& c, const CMapStatus& status,
             tagLableMask& mask, int previousDirection);
  bool ImageSize(const CVString& key, PoiImageSize& size) const;
  bool TakeRef(const CVString& key) const;
  void DropRefs(const sPOIMark& mark) const;

  PoiMap m_pois;
  // Registrations in the shared mask hold this weakly, so that one that
  // outlives the buffer gives its place up without calling into it.
  std::shared_ptr<CPOIIndoorData*> m_self;
};

}  // namespace _korva_framework
