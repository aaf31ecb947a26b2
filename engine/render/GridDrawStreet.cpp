// Street marks of the tile draw object: labelled points seen from a street
// viewpoint (label lines, background, icons and a distance label) and short
// direction vectors (an icon and a compass label). The builder registers
// textures and records passes and positions; it makes no line geometry, and
// its passes carry no element range.
//
// Street objects are carried by CQVDBStreetVector, whose fields are read as:
//   word1  kind (1 labelled point, 0 direction vector)
//   word2  the further integer of a point's record
//   text   the label (UTF-16, at most 23 units, zero-terminated)
//   word3, word4  the two icon style ids
//   word5  the label font (points) or direction font (vectors) style id
//   word6  the distance font style id
//   point  the position x, y, z relative to the viewpoint (float bits)
//   value  the heading in degrees
//   line   the direction polyline; its lineWord is its line style id
//   text1..text3  the identity texts, text4 the name
#include <bit>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/model/CQVDBStreetVector.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/GridDrawObj.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;
using _korva_vi::CQVDBStreetVector;
using _korva_vi::MAPDISSTYLE_POINT;
using _korva_vi::MAPDISSTYLE_TEXT;
using _korva_vi::MAPSCENE_NONE;
using _korva_vi::tagMapDisFontStyle;
using _korva_vi::tagMapDisIconStyle;

namespace {

constexpr int kLabelledPoint = 1;
constexpr int kDirectionVector = 0;
constexpr unsigned kBackgroundStyle = 10704;
constexpr unsigned kBackgroundSecondStyle = 10705;
constexpr std::uint8_t kLabelFontSize = 26;
constexpr int kCutFrom = 15;  // labels this long or longer are cut
constexpr int kCutTo = 13;
constexpr int kLineUnits = 7;
constexpr int kShortLimit = 7;
constexpr int kCutLimit = 9;
constexpr double kKilometre = 1000.0;
constexpr double kFarAway = 10000.0;
constexpr float kVectorScale = 100.0f;
constexpr unsigned kMaxLabelUnits = 23;

CVString LabelOf(const CQVDBStreetVector& object) {
  unsigned short units[kMaxLabelUnits + 1] = {};
  for (unsigned i = 0; i < kMaxLabelUnits && object.text[i] != 0; ++i) units[i] = object.text[i];
  return CVString(units);
}

// The label cut into lines: a short label in lines of 7 units, a long one
// cut to 13 units and "..." and then split into a line of 7 and one of 9.
std::vector<CVString> LabelLines(const CVString& label) {
  CVString rest = label;
  int limit = kShortLimit;
  if (label.GetLength() >= kCutFrom) {
    rest = label.Left(kCutTo);
    rest += "...";
    limit = kCutLimit;
  }
  std::vector<CVString> lines;
  while (rest.GetLength() > limit) {
    lines.push_back(rest.Left(kLineUnits));
    rest = rest.Mid(kLineUnits);
  }
  if (!rest.IsEmpty()) lines.push_back(rest);
  return lines;
}

// The compass label of a normalised heading, in the engine's double-byte
// code page (a backslash breaks a text texture's line); null outside the
// circle.
const char* CompassLabel(float h) {
  static constexpr const char* kNorth = "\xB1\xB1";
  static constexpr const char* kNorthEast = "\xB6\xAB\\\xB1\xB1";
  static constexpr const char* kEast = "\xB6\xAB";
  static constexpr const char* kSouthEast = "\xB6\xAB\\\xC4\xCF";
  static constexpr const char* kSouth = "\xC4\xCF";
  static constexpr const char* kSouthWest = "\xCE\xF7\\\xC4\xCF";
  static constexpr const char* kWest = "\xCE\xF7";
  static constexpr const char* kNorthWest = "\xCE\xF7\\\xB1\xB1";
  if (!(h <= 360.0f) || h < -0.0000001f) return nullptr;
  if (h <= 22.5f) return kNorth;
  if (h <= 67.5f) return kNorthEast;
  if (h <= 112.5f) return kEast;
  if (h <= 157.5f) return kSouthEast;
  if (h <= 202.5f) return kSouth;
  if (h <= 247.5f) return kSouthWest;
  if (h <= 292.5f) return kWest;
  if (h <= 337.5f) return kNorthWest;
  return kNorth;
}

}  // namespace

void GridDrawObj::CalculateStreetLine(const CQVDBID* /*key*/, const CQVDBGeoLayer* geoLayer,
                                      unsigned level, int /*layerIndex*/, EMAPSTYLE style) {
  if (geoLayer == nullptr || layer == nullptr) return;
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (set == nullptr) continue;
    for (int i = 0; i < set->objects.GetSize(); ++i) {
      const auto* object = dynamic_cast<const CQVDBStreetVector*>(set->objects[i]);
      if (object == nullptr) continue;
      if (object->word1 == kLabelledPoint) StreetPoint(*object, level, style);
      if (object->word1 == kDirectionVector) StreetVector(*object, level, style);
    }
  }
}

tagDrawKey GridDrawObj::TexturePass(unsigned styleId, unsigned level, EMAPSTYLE style,
                                    const CVString& name) {
  tagDrawKey pass;
  pass.styleId = static_cast<int>(styleId);
  pass.level = static_cast<int>(level);
  pass.styleMode = style;
  pass.textureName = name;
  return pass;
}

tagMapDisIconStyle* GridDrawObj::RegisterIcon(unsigned styleId, unsigned level, EMAPSTYLE style) {
  auto* icon =
      static_cast<tagMapDisIconStyle*>(FindStyle(styleId, level, MAPDISSTYLE_POINT, style));
  if (icon == nullptr) return nullptr;
  return layer->AddTextrueToGroup(icon->name, icon, nullptr, MAPSCENE_NONE) != nullptr ? icon
                                                                                       : nullptr;
}

void GridDrawObj::StreetPoint(const CQVDBStreetVector& point, unsigned level, EMAPSTYLE style) {
  const CVString label = LabelOf(point);
  if (label.IsEmpty()) return;
  // One pass of up to two icons, each registered under its style's name;
  // what is missing stays unset.
  auto iconPass = [&](unsigned firstId, unsigned secondId) {
    tagDrawKey pass = TexturePass(0, level, style, CVString());
    if (const tagMapDisIconStyle* first = RegisterIcon(firstId, level, style)) {
      pass.styleId = static_cast<int>(firstId);
      pass.textureName = first->name;
    }
    if (const tagMapDisIconStyle* second = RegisterIcon(secondId, level, style)) {
      pass.secondStyleId = static_cast<int>(secondId);
      pass.secondTextureName = second->name;
    }
    return pass;
  };
  const tagDrawKey background = iconPass(kBackgroundStyle, kBackgroundSecondStyle);
  const tagDrawKey icons = iconPass(point.word3, point.word4);

  // Label lines, drawn at one font size whatever the style says; the size is
  // set on a copy so the engine's shared record stays as loaded.
  if (const auto* font = static_cast<const tagMapDisFontStyle*>(
          FindStyle(point.word5, level, MAPDISSTYLE_TEXT, style))) {
    tagMapDisFontStyle sized = *font;
    sized.size[0] = kLabelFontSize;
    for (const CVString& line : LabelLines(label)) {
      if (layer->AddTextrueToGroup(line, &sized, nullptr, MAPSCENE_NONE) != nullptr)
        lineBodyPasses.Add(TexturePass(point.word5, level, style, line));
    }
  }

  const auto x = std::bit_cast<float>(point.point.word1);
  const auto y = std::bit_cast<float>(point.point.word2);
  const auto z = std::bit_cast<float>(point.point.word3);
  const double d = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
  char text[64];
  if (d < kKilometre) {
    std::snprintf(text, sizeof text, "%dm", static_cast<int>(d));
  } else {
    std::snprintf(text, sizeof text, "%0.1fkm", d / kKilometre);
  }
  tagDrawKey distance = TexturePass(0, level, style, CVString());
  if (auto* font =
          static_cast<tagMapDisFontStyle*>(FindStyle(point.word6, level, MAPDISSTYLE_TEXT, style));
      font != nullptr && layer->AddTextrueToGroup(CVString(text), font, nullptr, MAPSCENE_NONE)) {
    distance = TexturePass(point.word6, level, style, CVString(text));
  }
  distance.color = tagCOLOR4F{1.0f, 1.0f, 1.0f, d > kFarAway ? 0.0f : 1.0f};

  housePasses.Add(background);
  streetIconPasses.Add(icons);
  borderPasses.Add(distance);
  LineSet(0).vertices.Add(_VPointF3{x, y, z});
  _tagPOIInfoSimple record;
  record.identity1 = point.text1;
  record.identity2 = point.text2;
  record.identity3 = point.text3;
  record.label = label;
  record.name = point.text4;
  record.kind = point.word1;
  record.value = static_cast<std::int32_t>(point.word2);
  streetPoints.Add(record);
}

void GridDrawObj::StreetVector(const CQVDBStreetVector& vector, unsigned level, EMAPSTYLE style) {
  const ShortPoints line = PointsOf(vector.line);
  if (line.count < 2) return;
  if (FindStyle(vector.line.lineWord, level, _korva_vi::MAPDISSTYLE_LINE, style) == nullptr) return;
  const _VPointS3& at = line.points[1];
  surfaceVerticesF.Add(_VPointF3{at.x / kVectorScale, at.y / kVectorScale, at.z / kVectorScale});
  streetNames.Add(vector.text1);

  float h = vector.value;
  if (h < -0.0000001f) h += 360.0f;
  if (h > 360.0f) h -= 360.0f;

  if (const tagMapDisIconStyle* first = RegisterIcon(vector.word3, level, style)) {
    tagDrawKey pass = TexturePass(vector.word3, level, style, first->name);
    if (const tagMapDisIconStyle* second = RegisterIcon(vector.word4, level, style)) {
      pass.secondStyleId = static_cast<int>(vector.word4);
      pass.secondTextureName = second->name;
    }
    arrowPasses.Add(pass);
  }

  auto* font =
      static_cast<tagMapDisFontStyle*>(FindStyle(vector.word5, level, MAPDISSTYLE_TEXT, style));
  const char* compass = CompassLabel(h);
  if (font == nullptr || compass == nullptr) return;
  const CVString label(compass);
  if (layer->AddTextrueToGroup(label, font, nullptr, MAPSCENE_NONE) != nullptr)
    surfacePasses.Add(TexturePass(vector.word5, level, style, label));
}

}  // namespace _korva_framework
