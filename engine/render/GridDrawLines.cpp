// Lines and roads of the tile draw object: one-pixel lines as index pairs,
// and roads as bands with an optional casing, a textured or plain body and a
// texture repeated along the line (arrows).
#include "engine/model/CQVDBGeoBArc.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/GridDrawObj.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;
using _korva_vi::CQVDBGeoBArc;
using _korva_vi::CQVDBGeoBArc3D;
using _korva_vi::MAPSCENE_NONE;
using _korva_vi::tagMapDisIconStyle;
using _korva_vi::tagMapDisLineStyle;

namespace {

// The points of a line object of the builder's kind, or none.
ShortPoints LinePoints(const CQVDBGeoObj* object, bool threeD) {
  // The cast filters by kind: a null entry or an object of another class gives a null points
  // pointer, which ForEachLine skips.
  if (threeD) {
    const auto* line = dynamic_cast<const CQVDBGeoBArc3D*>(object);
    return line != nullptr ? PointsOf(*line) : ShortPoints{};
  }
  const auto* line = dynamic_cast<const CQVDBGeoBArc*>(object);
  return line != nullptr ? PointsOf(*line) : ShortPoints{};
}

template <class Visit>
void ForEachLine(const CQVDBGeoObjSet& set, bool threeD, Visit visit) {
  for (int i = 0; i < set.objects.GetSize(); ++i) {
    const ShortPoints line = LinePoints(set.objects[i], threeD);
    if (line.points != nullptr) visit(line);
  }
}

}  // namespace

void GridDrawObj::CalculateGridSimpleLine(const CQVDBID* /*key*/, const CQVDBGeoLayer* geoLayer,
                                          unsigned level, EMAPSTYLE style) {
  SimpleLines(geoLayer, level, style, Lines::k2D);
}

void GridDrawObj::CalculateGridSimpleLine3D(const CQVDBID* /*key*/, const CQVDBGeoLayer* geoLayer,
                                            unsigned level, EMAPSTYLE style) {
  SimpleLines(geoLayer, level, style, Lines::k3D);
}

void GridDrawObj::CalculateGridLine(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                    unsigned level, int /*layerIndex*/, EMAPSTYLE style) {
  Roads(key, geoLayer, level, style, Form::kIndexed, Lines::k2D);
}

void GridDrawObj::CalculateGridLineVBO(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                       unsigned level, int /*layerIndex*/, EMAPSTYLE style) {
  Roads(key, geoLayer, level, style, Form::kStrip, Lines::k2D);
}

void GridDrawObj::CalculateGridLine3D(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                      unsigned level, int /*layerIndex*/, EMAPSTYLE style) {
  Roads(key, geoLayer, level, style, Form::kIndexed, Lines::k3D);
}

void GridDrawObj::CalculateGridLineVBO3D(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                         unsigned level, int /*layerIndex*/, EMAPSTYLE style) {
  Roads(key, geoLayer, level, style, Form::kStrip, Lines::k3D);
}

void GridDrawObj::SimpleLines(const CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                              Lines lines) {
  if (geoLayer == nullptr) return;
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (!HasObjects(set)) continue;
    const auto* line = static_cast<const tagMapDisLineStyle*>(
        FindStyle(set->style, level, _korva_vi::MAPDISSTYLE_LINE, style));
    // Widths below 1 are drawn neither here nor by Roads.
    if (line == nullptr || line->lineWidth != 1) continue;
    const int first = surfaceIndices.GetSize();
    ForEachLine(*set, lines == Lines::k3D, [&](const ShortPoints& points) {
      const int base = surfaceVertices.GetSize();
      // Checked before anything is appended, so a polyline that does not fit the 16-bit indices is
      // left out whole and a shorter one after it may still be added.
      if (points.count == 0 || !FitsIndex16(base, points.count)) return;
      surfaceVertices.Append(points.points, points.count);
      // With base 10 and four points the pairs are 10-11, 11-12 and 12-13, six indices in all. A
      // single point leaves a vertex but no index.
      for (unsigned i = 0; i + 1 < points.count; ++i) {
        surfaceIndices.Add(static_cast<std::uint16_t>(base + i));
        surfaceIndices.Add(static_cast<std::uint16_t>(base + i + 1));
      }
    });
    const int added = surfaceIndices.GetSize() - first;
    // IsEmpty counts passes, so a pass without indices would keep an object that draws nothing.
    if (added == 0) continue;
    tagDrawKey pass = ColorPass(line->lineColor, first, added);
    pass.width = 1.0f;
    simpleLinePasses.Add(pass);
  }
}

// For each set with a style at least 2 wide, builds an optional arrow band and then the body,
// which is cased, plain or textured. All geometry goes into line set 0, and a pass is the range
// between two LineMeasure readings taken around the builder calls. Without a layer nothing is
// built, because styles and textures come from it.
void GridDrawObj::Roads(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                        EMAPSTYLE style, Form form, Lines lines) {
  if (geoLayer == nullptr || layer == nullptr) return;
  const bool strip = form == Form::kStrip;
  const bool threeD = lines == Lines::k3D;
  // Brings style widths and texture sizes to the scale of the tile's points. The builders take
  // half widths, hence the 0.5 below: a line width of 6 at scale 2 becomes a half width of 6.
  const double scale = WidthScale(key, level);
  auto band = [&](const ShortPoints& p, double halfWidth, bool caps) {
    const auto w = static_cast<float>(halfWidth);
    // The choice must agree with the form given to LineMeasure: indexed ranges are counted in
    // indices, strip ranges in vertices.
    if (strip) {
      CreatePolyLineCropListSVBO(p.points, p.count, w, caps ? 1 : 0, 0);
    } else {
      CreatePolyLineCropListS(p.points, p.count, w, caps ? 1 : 0, 0);
    }
  };
  auto repeated = [&](const ShortPoints& p, double repeat, double halfWidth) {
    const auto r = static_cast<float>(repeat);
    const auto w = static_cast<float>(halfWidth);
    if (strip) {
      CreatePolyLineCropArrowListSVBO(p.points, p.count, r, w);
    } else {
      CreatePolyLineCropArrowListS(p.points, p.count, r, w);
    }
  };

  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (!HasObjects(set)) continue;
    const auto* line = static_cast<const tagMapDisLineStyle*>(
        FindStyle(set->style, level, _korva_vi::MAPDISSTYLE_LINE, style));
    if (line == nullptr || line->lineWidth < 2) continue;

    // Arrows: the set's arrow texture repeated once per texture height.
    auto* arrow = static_cast<tagMapDisIconStyle*>(
        FindStyle(set->style, level, _korva_vi::MAPDISSTYLE_ARROW, style));
    if (arrow != nullptr) {
      // Whichever string is chosen, the same one has to be used to add the texture, to release it
      // and in the pass, since ReleasePasses gives back the name stored there.
      const CVString arrowName = strip && !threeD ? arrow->GetKey() : arrow->name;
      const tagImageTextrueRes* texture =
          layer->AddTextrueToGroup(arrowName, arrow, nullptr, MAPSCENE_NONE);
      // Without the arrow texture only the arrows are left out; the body below is still built.
      if (texture != nullptr) {
        const int first = LineMeasure(form);
        ForEachLine(*set, threeD, [&](const ShortPoints& p) {
          // A texture 16 wide and 32 high at scale 2 repeats every 64 units in a band of half
          // width 16.
          repeated(p, texture->textureHeight * scale, texture->textureWidth * scale * 0.5);
        });
        const int added = LineMeasure(form) - first;
        if (added == 0) {
          // No pass will carry the name, so ReleaseData could not give it back later.
          layer->ReleaseTextrueFromGroup(arrowName);
        } else {
          tagDrawKey pass = ColorPass(arrow->arrowColor, first, added);
          pass.styleId = static_cast<int>(set->style);
          pass.textureName = arrowName;
          pass.level = static_cast<int>(level);
          pass.styleMode = style;
          arrowPasses.Add(pass);
        }
      }
    }

    // Body: a cased line is drawn twice over the same band, casing first.
    const int first = LineMeasure(form);
    if (line->flags & _korva_vi::LINESTYLE_FLAG_CASED) {
      // A cap value of 0 asks for caps. The builder takes one flag for the whole line, so a 0 in
      // either field turns them on; 3-D lines get none.
      const bool caps = !threeD && (line->firstEndCap == 0 || line->secondEndCap == 0);
      ForEachLine(*set, threeD,
                  [&](const ShortPoints& p) { band(p, line->casedWidth * scale * 0.5, caps); });
      const int added = LineMeasure(form) - first;
      if (added > 0) {
        // Both passes hold the same first and count, so the geometry exists once and only the
        // colours differ. Its width comes from casedWidth; lineWidth merely decided that the set
        // is a road.
        lineBodyPasses.Add(ColorPass(line->lineColor, first, added));
        borderPasses.Add(ColorPass(line->casingColor, first, added));
      }
      continue;
    }
    const double halfWidth = line->lineWidth * scale * 0.5;
    if (line->flags & _korva_vi::LINESTYLE_FLAG_PLAIN) {
      // Unlike the cased case, only the first cap field counts here.
      const bool caps = !threeD && line->firstEndCap == 0;
      ForEachLine(*set, threeD, [&](const ShortPoints& p) { band(p, halfWidth, caps); });
      const int added = LineMeasure(form) - first;
      if (added > 0) lineBodyPasses.Add(ColorPass(line->lineColor, first, added));
      continue;
    }
    // The layer call takes an icon style, so a temporary one carries the body texture's name.
    tagMapDisIconStyle body;
    body.name = line->bodyTexture;
    const tagImageTextrueRes* texture =
        layer->AddTextrueToGroup(line->bodyTexture, &body, nullptr, MAPSCENE_NONE);
    // The set loses its body but keeps an arrow pass already added above.
    if (texture == nullptr) continue;
    ForEachLine(*set, threeD, [&](const ShortPoints& p) {
      // The texture sets only the repeat length; the width comes from the line style, so the image
      // is stretched or squeezed across the road. Arrows instead take both from their texture.
      repeated(p, texture->textureHeight * scale, halfWidth);
    });
    const int added = LineMeasure(form) - first;
    // As with the arrows, a name that ends up in no pass has to be given back at once.
    if (added == 0) {
      layer->ReleaseTextrueFromGroup(line->bodyTexture);
      continue;
    }
    tagDrawKey pass;
    pass.textureName = line->bodyTexture;
    pass.first = first;
    pass.count = added;
    lineBodyPasses.Add(pass);
  }
}

}  // namespace _korva_framework
