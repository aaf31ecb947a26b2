// CGuideLineDrawObj: oriented point icons (geo layer type 17, and the end
// icons of the line objects) that always face the viewer at their pixel
// size, each turned to its heading on the map. An icon's anchor is a signed
// map point, so icons west of x = 0 or south of y = 0 stay where they are.
//
// Calculate runs on the data thread before the object is published; Draw on
// the main thread. Every icon with a texture name holds one reference to it
// in the layer's texture group, given back on destruction.
#pragma once

#include "engine/base/CVArray.h"
#include "engine/render/CDrawObj.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_framework {

// One icon: anchor and heading, and in its key only the texture name.
struct GuideLine {
  int x = 0;      // anchor, map units
  int y = 0;      // anchor, map units
  int angle = 0;  // heading, degrees
  tagDrawKey key;
};

class CGuideLineDrawObj : public CDrawObj {
 public:
  CGuideLineDrawObj();
  ~CGuideLineDrawObj() override;

  // One icon per oriented point of every set whose style id has a point
  // record at this level, style and scene.
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // One icon at (x, y) with the point record of `styleId`; nothing when the
  // style id has no point record.
  void Calculate(int x, int y, int angle, unsigned level, unsigned styleId, EMAPSTYLE style,
                 EMAPSCENE scene);
  // The icons in order, each centred on its anchor at its image's pixel
  // size and turned by 360 - angle + the map's rotation. An icon whose
  // texture cannot be had ends the drawing for this frame.
  void Draw(const CMapStatus& status) override;

  const _korva_vi::CVArray<GuideLine, const GuideLine&>& GetIcons() const { return m_icons; }

 private:
  // Registers the record's image and appends the icon.
  void AddIcon(int x, int y, int angle, _korva_vi::tagMapDisIconStyle* record);
  _korva_vi::tagMapDisIconStyle* PointRecord(unsigned styleId, unsigned level, EMAPSTYLE style,
                                             EMAPSCENE scene) const;

  _korva_vi::CVArray<GuideLine, const GuideLine&> m_icons;
};

}  // namespace _korva_framework
