// GridDrawObj: everything needed to draw one geo layer of one map tile:
// vertex, index, colour and texture-coordinate arrays in the tile's own
// units, the draw passes (draw keys) that say which range of which array is
// drawn with which colour, width and textures, the tile's decoded images, and
// the names under which a drawing layer caches its arrays as vertex buffers.
// The object draws nothing itself: the layer that owns it reads the public
// arrays and passes directly.
//
// Builders, grouped by what they make:
//   - thick polylines (the six CreatePolyLineCrop* calls, forwarded to the
//     embedded GridDrawLineSets);
//   - surfaces and their borders, base map and indoor (GridDrawSurfaces.cpp);
//   - one-pixel lines and roads with casings, textured bodies and arrows
//     (GridDrawLines.cpp);
//   - 3-D buildings: walls, roofs and outlines (GridDrawHouses.cpp);
//   - street marks and distance labels (GridDrawStreet.cpp);
//   - tile images (CalculateGridImage).
// Every builder looks its styles up in the style engine reached through the
// layer (scene 8: the engine picks the scene), skips object sets without a
// style or objects, and registers every texture, image and buffer name in the
// layer's resource groups; ReleaseData (and the destructor) gives each name
// back once.
//
// Indices are 16-bit and count from the start of their vertex array; nothing
// here wraps them: geometry whose vertex numbers would pass 65535 in its
// array is left out.
//
// Threads: filled by one thread (the data thread) before it is published in
// a tile draw list; read only afterwards (the main thread draws from it). The
// layer's groups guard themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/gfx/polygon_geometry.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/GridDrawLineSets.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/StyleRecords.h"

namespace _korva_vi {
class CQVDBStreetVector;
}

namespace _korva_framework {

class CBaseLayer;
struct tagImageTextrueRes;

using _korva_vi::CQVDBGeoLayer;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;
using _korva_vi::CVString;
using _korva_vi::EMAPSTYLE;
using _korva_vi::tagCOLOR4F;

// One draw pass. Only the fields its builder names carry meaning.
struct tagDrawKey {
  tagCOLOR4F color;  // each byte of the style's colour word / 255
  float width = 0.0f;
  int styleId = 0;
  int secondStyleId = 0;
  int level = 0;
  int styleMode = 0;  // the EMAPSTYLE it was built for
  CVString textureName;
  CVString secondTextureName;
  // First element: an index into the pass's index array (indexed builders)
  // or a vertex number (strip builders); count of indices or vertices.
  int first = 0;
  int count = 0;
  // The layer's image entry of `textureName`, found by name on the pass's
  // first draw and kept (main thread only; see CDrawObj::PassImage).
  mutable tagImageTextrueRes* image = nullptr;
};

// The draw pass of one building.
struct tagHouseDrawKey : tagDrawKey {};

// A decoded tile image: the image with power-of-two texture sizes and its
// pixels laid out in texture rows, the image object's two placement values
// and the name it is registered under.
struct tagGridImage : _korva_vi::tagImageRes {
  std::uint16_t placement[2] = {0, 0};
  CVString name;
};

// One labelled street point.
struct _tagPOIInfoSimple {
  CVString identity1;
  CVString identity2;
  CVString identity3;
  CVString label;  // the whole label, before it is cut
  CVString name;
  std::int32_t kind = 0;
  std::int32_t value = 0;
};

using DrawKeyList = CVArray<tagDrawKey, const tagDrawKey&>;
using HouseDrawKeyList = CVArray<tagHouseDrawKey, const tagHouseDrawKey&>;
using VertexArrayS = _korva_vi::vi_map::VertexArrayS;
using VertexArrayF = _korva_vi::vi_map::VertexArrayF;
using IndexArray = _korva_vi::vi_map::IndexArray;
using TexCoordArray = _korva_vi::vi_map::TexCoordArray;
using ColorArray = _korva_vi::vi_map::ColorArray;

class GridDrawObj {
 public:
  // Every array empty, type -1, no layer, no buffer names.
  GridDrawObj();
  // Gives back what the object registered (ReleaseData).
  virtual ~GridDrawObj();
  GridDrawObj(const GridDrawObj&) = delete;
  GridDrawObj& operator=(const GridDrawObj&) = delete;

  // The three buffer names from the tile key and the geo layer's index in
  // the tile: drawn, requested and data level (signed bytes), the index, the
  // data kind and the bound (left, right, top, bottom), then building id and
  // floor when both are set. Nothing for a null key.
  void FormatVBOKey(const CQVDBID* key, int layerIndex);

  // Every image object with pixels becomes a tile image registered in the
  // layer's image group under a name made from the tile key. An image wider
  // or higher than 4096, of a depth other than 16, 24 or 32 bits, or with
  // fewer pixel bytes than its size claims is kept without pixels and with
  // zero sizes.
  void CalculateGridImage(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level);

  // --- Surfaces and borders (type 7 layers of flat polygons) ---
  void CalculateGridSurface(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                            EMAPSTYLE style);
  void CalculateIDRGridSurface(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                               EMAPSTYLE style);
  void CalculateGridSurfaceBorder(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                                  EMAPSTYLE style);
  void CalculateGridSurfaceBorderVBO(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                     unsigned level, EMAPSTYLE style);
  void CalculateIDRGridSurfaceBorder(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                     unsigned level, EMAPSTYLE style);
  void CalculateIDRGridSurfaceBorderVBO(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                        unsigned level, EMAPSTYLE style);

  // --- One-pixel lines and roads (type 4 lines, type 12 3-D lines) ---
  void CalculateGridSimpleLine(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                               EMAPSTYLE style);
  void CalculateGridSimpleLine3D(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                                 EMAPSTYLE style);
  void CalculateGridLine(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                         int layerIndex, EMAPSTYLE style);
  void CalculateGridLineVBO(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                            int layerIndex, EMAPSTYLE style);
  void CalculateGridLine3D(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                           int layerIndex, EMAPSTYLE style);
  void CalculateGridLineVBO3D(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                              int layerIndex, EMAPSTYLE style);

  // --- Buildings (nothing below level 18) ---
  void CalculateGridHouse(const CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style);
  void CalculateGridHouseObj(const CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style);
  void CalculateIDRGridHouse(const CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style);

  // --- Street points and direction vectors ---
  void CalculateStreetLine(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                           int layerIndex, EMAPSTYLE style);

  // --- Thick polylines into line set 0 or 1 (see GridDrawLineSets.h) ---
  void CreatePolyLineCropListS(const _VPointS3* points, unsigned count, float halfWidth,
                               int endCaps, int set);
  void CreatePolyLineCropListSVBO(const _VPointS3* points, unsigned count, float halfWidth,
                                  int endCaps, int set);
  void CreatePolyLineCropListF(const _VPointF3* points, unsigned count, float halfWidth,
                               int endCaps, int set);
  void CreatePolyLineCropListFVBO(const _VPointF3* points, unsigned count, float halfWidth,
                                  int endCaps, int set);
  void CreatePolyLineCropArrowListS(const _VPointS3* points, unsigned count, float repeatLength,
                                    float halfWidth);
  void CreatePolyLineCropArrowListSVBO(const _VPointS3* points, unsigned count, float repeatLength,
                                       float halfWidth);

  // Empties every array and pass list, destroys the tile images and gives
  // every registered texture, image and buffer name back to the layer once.
  void ReleaseData();

  // True when no builder left a pass, building key, image or street record.
  bool IsEmpty() const;

  // Line set 0 ("line vertices, set 0" ...) and set 1.
  GridLineArrays& LineSet(int set) { return lineSets.Set(set); }
  const GridLineArrays& LineSet(int set) const { return lineSets.Set(set); }

  // Set by the creator.
  int type = -1;
  CBaseLayer* layer = nullptr;

  VertexArrayS surfaceVertices;  // fills, roofs, one-pixel lines, per-building outlines
  IndexArray surfaceIndices;
  VertexArrayS outlineVertices;   // building outlines
  IndexArray outlineIndices;      // index pairs
  VertexArrayF surfaceVerticesF;  // float copies of the surface vertices; street-vector positions
  VertexArrayS wallVertices;
  VertexArrayF wallVerticesF;  // indoor walls
  ColorArray wallColors;       // one lit colour per wall vertex
  VertexArrayF roofVerticesF;  // indoor roofs and outlines
  IndexArray roofIndicesF;
  GridDrawLineSets lineSets;

  HouseDrawKeyList houseKeys;  // one per building (CalculateGridHouseObj)
  DrawKeyList housePasses;     // walls, roofs, outlines; street-point backgrounds
  DrawKeyList surfacePasses;   // fills; street direction labels
  DrawKeyList streetIconPasses;
  DrawKeyList simpleLinePasses;
  DrawKeyList lineBodyPasses;  // road and line bodies; street-label lines
  DrawKeyList borderPasses;    // borders and casings; street distance labels
  DrawKeyList arrowPasses;     // repeated textures; street-vector icons

  std::vector<std::unique_ptr<tagGridImage>> images;

  CVString vboKeyF3;   // buffer of the set-0 line vertices
  CVString vboKeyTex;  // buffer of the set-0 texture coordinates
  CVString vboKeyS3;   // formatted with the others; no layer registers it

  CVArray<_tagPOIInfoSimple, const _tagPOIInfoSimple&> streetPoints;
  CVArray<CVString, const CVString&> streetNames;

 private:
  enum class Form { kIndexed, kStrip };
  enum class Lines { k2D, k3D };

  // The style of a set, or null. Needs a layer with a style engine.
  _korva_vi::tagMapDisStyle* FindStyle(unsigned styleId, unsigned level,
                                       _korva_vi::EMAPDISSTYLE kind, EMAPSTYLE style) const;
  // The surface style of a set with objects and a border, or null.
  const _korva_vi::tagMapDisSurfaceStyle* BorderStyle(const _korva_vi::CQVDBGeoObjSet* set,
                                                      unsigned level, EMAPSTYLE style) const;
  // A point style found and registered under its name, or null.
  _korva_vi::tagMapDisIconStyle* RegisterIcon(unsigned styleId, unsigned level, EMAPSTYLE style);
  // A pass of one texture (street marks).
  static tagDrawKey TexturePass(unsigned styleId, unsigned level, EMAPSTYLE style,
                                const CVString& name);
  // The size a pass is measured on: set-0 indices or vertices.
  int LineMeasure(Form form) const;
  void BaseMapBorders(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                      EMAPSTYLE style, Form form);
  void IndoorBorders(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                     EMAPSTYLE style, Form form);
  void SimpleLines(const CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style, Lines lines);
  void Roads(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
             Form form, Lines lines);
  void StreetPoint(const _korva_vi::CQVDBStreetVector& point, unsigned level, EMAPSTYLE style);
  void StreetVector(const _korva_vi::CQVDBStreetVector& vector, unsigned level, EMAPSTYLE style);
};

}  // namespace _korva_framework
