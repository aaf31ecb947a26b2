// The tile draw object's records, buffer names, tile images and release.
// The builders are in GridDrawSurfaces.cpp, GridDrawLines.cpp,
// GridDrawHouses.cpp and GridDrawStreet.cpp.
#include "engine/render/GridDrawObj.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/model/CQVDBGeoImage.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

namespace {

constexpr int kArrayGrowth = 1024;
constexpr int kPassGrowth = 20;
// Also bounds PowerOfTwoAtLeast, whose shift would never reach a value above 2 to the 31st.
constexpr std::uint32_t kMaxImageSide = 4096;

// Level bytes are printed as signed numbers in buffer and image names, so 255 appears as -1.
int Signed(std::uint8_t level) { return static_cast<std::int8_t>(level); }

// The next power of two at or above n (n >= 1, n <= 4096).
std::uint32_t PowerOfTwoAtLeast(std::uint32_t n) {
  // 300 gives 512, and 4096 stays 4096.
  std::uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

bool SupportedDepth(std::uint32_t bits) { return bits == 16 || bits == 24 || bits == 32; }

// Lays the image's rows out at the starts of power-of-two texture rows.
// False (the record keeps zero sizes and no pixels) for an image this tile
// cannot hold: too large, an unknown depth, fewer bytes than its size, or
// no memory.
bool FillTileImage(_korva_vi::tagImageRes& record, const _korva_vi::CQVDBGeoImage& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint32_t bits = image.bitsPerPixel;
  // Must come before the rounding below, which relies on both sides being within 1 to 4096.
  if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide || !SupportedDepth(bits))
    return false;
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(w) * (bits / 8);
  // The copies below read rowBytes * h bytes from the source, so a shorter buffer is refused
  // first.
  if (static_cast<std::uint64_t>(image.length) < rowBytes * h) return false;
  const std::uint32_t tw = PowerOfTwoAtLeast(w);
  const std::uint32_t th = PowerOfTwoAtLeast(h);
  // An image of 300 by 200 at 24 bits has rows of 900 bytes and becomes a 512 by 256 texture with
  // rows of 1536 bytes, 393216 bytes in total. Its second row is read at offset 900 and written at
  // 1536.
  const std::uint64_t textureRowBytes = static_cast<std::uint64_t>(tw) * (bits / 8);
  try {
    // The zero fill is what remains to the right of and below the image when the texture is
    // larger.
    record.pixels.assign(static_cast<std::size_t>(textureRowBytes * th), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // With equal sizes the rows have no padding, so one copy does the work of the loop.
  if (tw == w && th == h) {
    std::memcpy(record.pixels.data(), image.pixels, static_cast<std::size_t>(rowBytes * h));
  } else {
    for (std::uint32_t row = 0; row < h; ++row) {
      std::memcpy(record.pixels.data() + row * textureRowBytes, image.pixels + row * rowBytes,
                  static_cast<std::size_t>(rowBytes));
    }
  }
  // Sizes are written only after the pixels are in place, so a failed image never shows a size
  // without data.
  record.imageWidth = static_cast<std::int32_t>(w);
  record.imageHeight = static_cast<std::int32_t>(h);
  record.textureWidth = static_cast<std::int32_t>(tw);
  record.textureHeight = static_cast<std::int32_t>(th);
  record.pixelSize = static_cast<std::int32_t>(bits);
  return true;
}

// Gives back both texture names of each pass, then empties the list. This balances the builders,
// which register a texture once for the pass that stores its name. With a null layer the list is
// only emptied. Being a template, it serves houseKeys as well as the DrawKeyList members.
template <class List>
void ReleasePasses(List& passes, CBaseLayer* layer) {
  if (layer != nullptr) {
    for (int i = 0; i < passes.GetSize(); ++i) {
      layer->ReleaseTextrueFromGroup(passes[i].textureName);
      layer->ReleaseTextrueFromGroup(passes[i].secondTextureName);
    }
  }
  passes.RemoveAll();
}

}  // namespace

GridDrawObj::GridDrawObj() {
  surfaceVertices.SetSize(0, kArrayGrowth);
  surfaceIndices.SetSize(0, kArrayGrowth);
  outlineVertices.SetSize(0, kArrayGrowth);
  outlineIndices.SetSize(0, kArrayGrowth);
  surfaceVerticesF.SetSize(0, kArrayGrowth);
  wallVertices.SetSize(0, kArrayGrowth);
  wallVerticesF.SetSize(0, kArrayGrowth);
  wallColors.SetSize(0, kArrayGrowth);
  roofVerticesF.SetSize(0, kArrayGrowth);
  roofIndicesF.SetSize(0, kArrayGrowth);
  for (DrawKeyList* list : {&surfacePasses, &streetIconPasses, &simpleLinePasses, &lineBodyPasses,
                            &borderPasses, &arrowPasses}) {
    list->SetSize(0, kPassGrowth);
  }
}

GridDrawObj::~GridDrawObj() { ReleaseData(); }

// Builds the three buffer names from the tile's levels, layer index, kind and bounds. Levels 17,
// 17 and 15, layer index 2, kind 1 and bounds 0, 512, 512, 0 give 17_17_15_2_1_0_512_512_0_F3 for
// the first. The layer index keeps the objects of one tile apart. Only the names are made here;
// ReleaseData later hands them to the layer.
void GridDrawObj::FormatVBOKey(const CQVDBID* key, int layerIndex) {
  if (key == nullptr) return;
  // Nine numbers of at most 11 characters, each with an underscore, need 108 characters plus the
  // terminator.
  char head[160];
  std::snprintf(head, sizeof head, "%d_%d_%d_%d_%d_%d_%d_%d_%d_", Signed(key->drawLevel),
                Signed(key->requestLevel), Signed(key->dataLevel), layerIndex,
                static_cast<int>(key->kind), key->bound.left, key->bound.right, key->bound.top,
                key->bound.bottom);
  auto name = [&](const char* suffix) {
    CVString text(head);
    text += suffix;
    // Indoor tiles of different floors can share levels and bounds; the two ids keep their buffers
    // separate. Both must be present, otherwise neither is added.
    if (!key->buildingId.IsEmpty() && !key->floorId.IsEmpty()) {
      text += key->buildingId;
      text += key->floorId;
    }
    return text;
  };
  vboKeyF3 = name("F3");
  vboKeyTex = name("Tex");
  vboKeyS3 = name("S3");
}

void GridDrawObj::CalculateGridImage(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                     unsigned /*level*/) {
  if (key == nullptr) return;
  char text[128];
  // Draw level, request level and layer index are left out, unlike in the buffer names, so tiles
  // that differ only in those use the same image name.
  std::snprintf(text, sizeof text, "%d_%d_%d_%d_%d_%d", Signed(key->dataLevel),
                static_cast<int>(key->kind), key->bound.left, key->bound.right, key->bound.top,
                key->bound.bottom);
  grid_draw::AppendTileImages(CVString(text), geoLayer, layer, images);
}

namespace grid_draw {

// Makes one record per usable image object and registers it with the layer under the tile's name.
// All records of a call share that name, so the layer sees one add per image, matched by one
// release per image in GridDrawObj::ReleaseData.
void AppendTileImages(const CVString& name, const CQVDBGeoLayer* geoLayer, CBaseLayer* layer,
                      std::vector<std::unique_ptr<tagGridImage>>& images) {
  if (geoLayer == nullptr) return;
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const _korva_vi::CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (set == nullptr) continue;
    for (int i = 0; i < set->objects.GetSize(); ++i) {
      const auto* image = dynamic_cast<const _korva_vi::CQVDBGeoImage*>(set->objects[i]);
      // Objects of other classes, null entries and images without data are passed over.
      if (image == nullptr || image->pixels == nullptr || image->length == 0) continue;
      auto record = std::unique_ptr<tagGridImage>(new (std::nothrow) tagGridImage);
      if (record == nullptr) continue;
      record->placement[0] = image->imageWord1;
      record->placement[1] = image->imageWord2;
      // The result is not needed: an image that cannot be laid out still gets a record with its
      // placement and name, only without pixels and sizes.
      FillTileImage(*record, *image);
      record->name = name;
      // The pointer stays valid after the move below, because only the unique_ptr moves and the
      // record keeps its place on the heap.
      if (layer != nullptr) layer->AddImageToGroup(name, record.get());
      images.push_back(std::move(record));
    }
  }
}

}  // namespace grid_draw

// Empties the arrays and returns each texture, image and buffer name to the layer. Names are read
// from the records, so each release must come before its list is cleared. The destructor runs this
// too, so a non-null layer has to outlive the object. A second call finds empty lists and names
// and releases nothing.
void GridDrawObj::ReleaseData() {
  surfaceVertices.RemoveAll();
  surfaceIndices.RemoveAll();
  outlineVertices.RemoveAll();
  outlineIndices.RemoveAll();
  surfaceVerticesF.RemoveAll();
  wallVertices.RemoveAll();
  wallVerticesF.RemoveAll();
  wallColors.RemoveAll();
  roofVerticesF.RemoveAll();
  roofIndicesF.RemoveAll();
  lineSets.ReleaseData();
  streetNames.RemoveAll();
  streetPoints.RemoveAll();
  for (const auto& image : images) {
    if (layer != nullptr) layer->ReleaseTextrueFromGroup(image->name);
  }
  images.clear();
  for (DrawKeyList* list : {&surfacePasses, &streetIconPasses, &housePasses, &borderPasses,
                            &lineBodyPasses, &arrowPasses, &simpleLinePasses}) {
    ReleasePasses(*list, layer);
  }
  ReleasePasses(houseKeys, layer);
  for (CVString* name : {&vboKeyF3, &vboKeyTex, &vboKeyS3}) {
    if (name->IsEmpty()) continue;
    if (layer != nullptr) layer->ReleaseVBOFromGroup(*name);
    // Emptied so that a later call does not release the same buffer twice.
    name->Empty();
  }
}

// Looks at passes, images and street data rather than at vertex arrays, since vertices that no
// pass refers to are not drawn. BuildTileDrawList uses the answer to drop objects.
bool GridDrawObj::IsEmpty() const {
  for (const DrawKeyList* list : {&surfacePasses, &streetIconPasses, &housePasses, &borderPasses,
                                  &lineBodyPasses, &arrowPasses, &simpleLinePasses}) {
    if (list->GetSize() > 0) return false;
  }
  return houseKeys.GetSize() == 0 && images.empty() && streetPoints.GetSize() == 0 &&
         streetNames.GetSize() == 0;
}

_korva_vi::tagMapDisStyle* GridDrawObj::FindStyle(unsigned styleId, unsigned level,
                                                  _korva_vi::EMAPDISSTYLE kind,
                                                  EMAPSTYLE style) const {
  _korva_vi::IVStyleInterface* engine = layer != nullptr ? layer->GetStyleMan() : nullptr;
  if (engine == nullptr) return nullptr;
  _korva_vi::tagMapDisStyle* record =
      engine->GetResParam(styleId, level, kind, style, _korva_vi::MAPSCENE_NONE);
  // Callers static_cast the result to the style type of the kind they asked for, so a record of
  // another kind must come back as null.
  return record != nullptr && record->kind == kind ? record : nullptr;
}

// Gives the current end of line set 0 in the unit passes are counted in. A reading of 300 before a
// builder call and 360 after it gives a pass with first 300 and count 60.
int GridDrawObj::LineMeasure(Form form) const {
  const GridLineArrays& set0 = lineSets.Set(0);
  return form == Form::kIndexed ? set0.indices.GetSize() : set0.vertices.GetSize();
}

// --- Thick polylines ---

void GridDrawObj::CreatePolyLineCropListS(const _VPointS3* points, unsigned count, float halfWidth,
                                          int endCaps, int set) {
  // A bad set number or too short a polyline is dropped inside lineSets without a result, so a
  // caller notices only that LineMeasure has not changed.
  lineSets.CreatePolyLineCropListS(points, count, halfWidth, endCaps, set);
}

void GridDrawObj::CreatePolyLineCropListSVBO(const _VPointS3* points, unsigned count,
                                             float halfWidth, int endCaps, int set) {
  lineSets.CreatePolyLineCropListSVBO(points, count, halfWidth, endCaps, set);
}

void GridDrawObj::CreatePolyLineCropListF(const _VPointF3* points, unsigned count, float halfWidth,
                                          int endCaps, int set) {
  lineSets.CreatePolyLineCropListF(points, count, halfWidth, endCaps, set);
}

void GridDrawObj::CreatePolyLineCropListFVBO(const _VPointF3* points, unsigned count,
                                             float halfWidth, int endCaps, int set) {
  lineSets.CreatePolyLineCropListFVBO(points, count, halfWidth, endCaps, set);
}

void GridDrawObj::CreatePolyLineCropArrowListS(const _VPointS3* points, unsigned count,
                                               float repeatLength, float halfWidth) {
  lineSets.CreatePolyLineCropArrowListS(points, count, repeatLength, halfWidth);
}

void GridDrawObj::CreatePolyLineCropArrowListSVBO(const _VPointS3* points, unsigned count,
                                                  float repeatLength, float halfWidth) {
  // Adds no indices, so its output can be measured only with Form::kStrip.
  lineSets.CreatePolyLineCropArrowListSVBO(points, count, repeatLength, halfWidth);
}

}  // namespace _korva_framework
