// CLineDrawObj: the draw object of a line geo layer (types 4 and 16) of a
// base-map tile: one-pixel lines, bands with casings, textured bodies and
// arrows repeated along the lines. Its two subclasses draw the arrow lines
// (type 18) and the single-texture lines (type 19) as textured bands only.
//
// Calculate runs once on the data thread before the object is published;
// Draw runs on the main thread. A depth layer of lines (kinds 4 and 16) draws
// each object twice a frame (see CSceneManger.h), first with the pass flag 1
// (simple lines, then casings), then with 0 (bodies, then arrows), so that
// every casing of a layer lies under every body. The subclasses start with
// the flag 0 and are drawn once.
//
// Bodies, arrows and casings are triangle strips (CShapeAlgorithm) textured
// with the controller's shared "roadhat.png" (bodies and arrows) and
// "roadhalohat.png" (casings) unless a pass names its own texture; the
// controller is reached through the layer (IVMapbaseInterface); casings
// without "roadhalohat.png" and plain bodies without "roadhat.png" are not
// drawn. Destruction gives back every
// buffer and texture name the object registered in its layer.
#pragma once

#include <functional>

#include "engine/gfx/polyline_geometry.h"
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "engine/render/CDrawObj.h"
#include "engine/render/CGuideLineDrawObj.h"
#include "engine/render/GridDrawObj.h"
#include "engine/render/StyleRecords.h"

namespace _korva_vi::vi_map {
class CQGLProgram;
}

namespace _korva_framework {

struct tagImageTextrueRes;

class CLineDrawObj : public CDrawObj {
 public:
  CLineDrawObj();
  ~CLineDrawObj() override;

  // The buffer names, then the simple lines (scene 0), then the bands for
  // `scene` (the controller's theme index).
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // Also readies the end icons on the same layer.
  void Init(const CQVDBID& key, CBaseLayer* layer, float depth, EQVDBGeoLayerType kind) override;
  // Pass flag 1: simple lines, then casings; 0: bodies, then arrows; the
  // end icons after either.
  void Draw(const CMapStatus& status) override;
  // Sets the buffer names: "..._PolyLine_pt", "..._PolyLine_tx" and
  // "..._SimpleLine" (see CDrawObj::FormatBufferName).
  virtual void FormatVBOKey(const CQVDBID* key, int level);

  const CVString& GetBandPositionName() const { return m_bandPositionName; }
  const CVString& GetBandCoordinateName() const { return m_bandCoordinateName; }
  const CVString& GetSimpleLineName() const { return m_simpleLineName; }
  const VertexArrayF& GetBandVertices() const { return m_bandVertices; }
  const TexCoordArray& GetBandTexCoords() const { return m_bandTexCoords; }
  const VertexArrayF& GetSimpleLineVertices() const { return m_simpleVertices; }
  const IndexArray& GetSimpleLineIndices() const { return m_simpleIndices; }
  const DrawKeyList& GetBodyPasses() const { return m_bodyPasses; }
  const DrawKeyList& GetArrowPasses() const { return m_arrowPasses; }
  const DrawKeyList& GetCasingPasses() const { return m_casingPasses; }
  const DrawKeyList& GetSimpleLinePasses() const { return m_simplePasses; }
  const CGuideLineDrawObj& GetEndIcons() const { return m_endIcons; }

  // 1: the next Draw draws simple lines and casings; 0: bodies and arrows.
  // Main thread; back at its constructed value after every frame.
  int m_passFlag = 1;

 protected:
  explicit CLineDrawObj(int passFlag);

  // The buffer names, their class part `prefix` ("" for the line object's
  // own) before "PolyLine_pt" and "PolyLine_tx"; "SimpleLine" only with
  // `simpleLines` (the subclasses leave that name empty).
  void SetBufferNames(const CQVDBID* key, int level, const char* prefix, bool simpleLines);

  // Calls a visitor for every line of a set that a class draws.
  using LineWalk = void (*)(const _korva_vi::CQVDBGeoObjSet&,
                            const std::function<void(const _korva_vi::CQVDBGeoBArc&)>&);

  // The textured bands of the subclasses: TexturedBody for each set whose
  // line record is at least 2 wide.
  void TexturedBands(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                     EMAPSCENE scene, bool ownWidths, bool stretch, LineWalk forEachLine);
  // A textured body: when the set's body texture registers, one repeated
  // band per line `forEachLine` finds, half width line width * s / 2
  // (`ownWidths`: the object's own width when it has one), cut back to whole
  // repeats when the record asks, stretched once along each line when
  // `stretch`; one body pass when that added vertices, else the texture name
  // is given back.
  void TexturedBody(const _korva_vi::CQVDBGeoObjSet& set, const _korva_vi::tagMapDisLineStyle& line,
                    unsigned level, EMAPSTYLE style, EMAPSCENE scene, double s, bool ownWidths,
                    bool stretch, LineWalk forEachLine);

  _korva_vi::IVStyleInterface* StyleEngine() const;
  // The set's record of `kind`, or null.
  _korva_vi::tagMapDisStyle* Record(unsigned styleId, unsigned level, _korva_vi::EMAPDISSTYLE kind,
                                    EMAPSTYLE style, EMAPSCENE scene) const;
  // Registers a body texture under its name; the entry, or null.
  tagImageTextrueRes* AddBodyTexture(const CVString& name, EMAPSCENE scene) const;
  // Half width of a line object: its own width (twentieths of a tile unit)
  // plus half the record's extra pixels at scale s, or `fallback` when it
  // has none.
  static float HalfWidth(const _korva_vi::CQVDBGeoBArc& line,
                         const _korva_vi::tagMapDisLineStyle& record, double s, double fallback);

  CVString m_bandPositionName;
  CVString m_bandCoordinateName;
  CVString m_simpleLineName;
  VertexArrayF m_bandVertices;
  TexCoordArray m_bandTexCoords;
  DrawKeyList m_bodyPasses;
  DrawKeyList m_arrowPasses;
  DrawKeyList m_casingPasses;
  DrawKeyList m_simplePasses;
  VertexArrayF m_simpleVertices;
  IndexArray m_simpleIndices;
  // Icons that simple-line records ask for at the lines' ends.
  CGuideLineDrawObj m_endIcons;

 private:
  void SimpleLines(CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style);
  // The point record of `styleId` at the line's second-to-last point (tile
  // units truncated, then map units), headed along its last segment.
  void AddEndIcon(const _VPointF3* points, unsigned count, unsigned level, unsigned styleId,
                  EMAPSTYLE style);
  void Bands(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
             EMAPSCENE scene);
  // The set's arrows along its lines; `wholeRepeats` for lines without casing.
  void Arrows(const _korva_vi::CQVDBGeoObjSet& set, const _korva_vi::tagMapDisLineStyle& line,
              unsigned level, EMAPSTYLE style, EMAPSCENE scene, double s, bool wholeRepeats);

  void DrawSimpleLines(const CMapStatus& status);
  void DrawCasings(const CMapStatus& status);
  void DrawBodiesAndArrows(const CMapStatus& status);
  // Places the tile and points attributes 0 and 2 at the band arrays; the
  // program 3 to draw with, or null (nothing set up) when GL is not ready.
  // `bound` tells whether a buffer was bound.
  _korva_vi::vi_map::CQGLProgram* BeginBands(const CMapStatus& status, bool& bound);
  void EndBands(bool bound);
};

// The arrow lines of an arrow-line geo layer (type 18): the line record's
// body texture repeated along every line of every arrow object.
class CArrowLineDrawObj : public CLineDrawObj {
 public:
  CArrowLineDrawObj();
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // "..._arrow_PolyLine_pt" and "..._arrow_PolyLine_tx".
  void FormatVBOKey(const CQVDBID* key, int level) override;
};

// The single-texture lines of a type-19 geo layer: the line record's body
// texture stretched once along every two-point line.
class CSingleTextureDrawObj : public CLineDrawObj {
 public:
  CSingleTextureDrawObj();
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // "..._singletex_PolyLine_pt" and "..._singletex_PolyLine_tx".
  void FormatVBOKey(const CQVDBID* key, int level) override;
};

}  // namespace _korva_framework
