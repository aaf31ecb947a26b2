// CHouseDrawObj: the 3-D buildings of a base-map tile (geo layer type 8)
// from level 18 on: lit side walls, flat roofs and roof outlines, one pass of
// each per styled object set (the wall passes, then the roof passes, then
// the outline passes). Calculate runs on the data thread before the object
// is published; Draw on the main thread.
//
// A depth layer of buildings draws each object twice a frame (see
// CSceneManger.h): with the depth-pass flag 1 a round that writes depth
// only, then with 0 the colour round. Walls stand only while the map is
// tilted and the layer says heights are drawn; when they first stand they
// grow from 40 % to full height within 300 ms of the engine's tick source.
//
// Heights are built unscaled: the building record's height scale is read
// as 1.0 and the shared record is never written.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/render/CDrawObj.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_framework {

class CHouseDrawObj : public CDrawObj {
 public:
  CHouseDrawObj();
  ~CHouseDrawObj() override = default;

  // Nothing below level 18.
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // Nothing below status level 18 or without passes.
  void Draw(const CMapStatus& status) override;

  // Runs of at most 30000 elements that a pass is drawn in: (first, count).
  static std::vector<std::pair<int, int>> Chunks(int first, int count);

  const DrawKeyList& GetPasses() const { return m_passes; }
  const VertexArrayF& GetWallVertices() const { return m_wallVertices; }
  const VertexArrayF& GetOutlineVertices() const { return m_outlineVertices; }
  const IndexArray& GetOutlineIndices() const { return m_outlineIndices; }
  float GetGrowth() const { return m_growth; }

  // 1: the next Draw writes depth only; 0: colour. Main thread; 1 again
  // after every frame.
  int m_depthPass = 1;

 private:
  // The z scale of this frame (0 flat, else the growth), advancing the
  // growth in the depth round.
  float WallScale(const CMapStatus& status, bool& extruded);
  void DepthRound(const CMapStatus& status);
  void ColourRound(const CMapStatus& status);

  ColorArray m_wallColors;
  VertexArrayF m_roofVertices;
  VertexArrayF m_wallVertices;
  VertexArrayF m_outlineVertices;
  IndexArray m_outlineIndices;
  IndexArray m_roofIndices;
  DrawKeyList m_passes;
  float m_growth = 0.0f;      // main thread
  std::uint32_t m_start = 0;  // main thread
};

}  // namespace _korva_framework
