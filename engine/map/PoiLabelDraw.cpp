// One label of the POI mark layer as GL quads: the screen-facing transform,
// textures made at first draw, icon and text laid out by position, nine-patch
// backgrounds of adapt icons, shields, and road names character by character.
// The quads themselves are PoiLabelQuads.h.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/map/PoiLabelQuads.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/map/PoiMarkLayer.h"

namespace _korva_framework {

using _korva_vi::_VPointF2;
using _korva_vi::_VPointF3;
using _korva_vi::tagMapDisFontStyle;
using _korva_vi::tagMapDisIconStyle;
using _korva_vi::vi_map::CMatrixStack;
using _korva_vi::vi_map::CVQGL;
using namespace poi_detail;

namespace {

// The nine patches of an adapt icon stretched around a text rectangle
// [x0, x1] x [y0, y1]: the stretch region's insets give the border widths.
void DrawNinePiece(CVQGL* gl, const tagImageTextrueRes& icon, const tagMapDisIconStyle& style,
                   float x0, float y0, float x1, float y1, float alpha, bool mirrorX,
                   bool mirrorY) {
  // The image size gives the border widths, while the texture size, which may be larger, scales
  // the texture coordinates. The lower bound of 1 keeps the divisions below defined.
  const float iw = static_cast<float>(icon.imageWidth);
  const float ih = static_cast<float>(icon.imageHeight);
  const float tw = static_cast<float>(std::max(icon.textureWidth, 1));
  const float th = static_cast<float>(std::max(icon.textureHeight, 1));
  // All four insets are positions inside the image: left and right count from its left edge, top
  // and bottom from its top edge. The right border is therefore iw - right wide and the lower one
  // ih - bottom high.
  const float left = style.insets[0];
  const float right = style.insets[1];
  const float top = style.insets[2];
  const float bottom = style.insets[3];
  // Columns and rows of the background and of the image, left to right and
  // top to bottom.
  const float xs[4] = {x0 - left, x0, x1, x1 + (iw - right)};
  // Runs downwards from the highest edge, because y points up here while image rows count from the
  // top.
  const float ys[4] = {y1 + top, y1, y0, y0 - (ih - bottom)};
  // With an image 30 wide in a texture 32 wide, insets 10 and 20 and a text from -40 to 40, the
  // columns lie at -50, -40, 40, 50 and the texture cuts at 0, 0.3125, 0.625, 0.9375. Only the
  // middle column is stretched.
  const float ss[4] = {0.0f, left / tw, right / tw, iw / tw};
  const float ts[4] = {0.0f, top / th, bottom / th, ih / th};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const Quad q{xs[column], ys[row + 1], xs[column + 1], ys[row],
                   ss[column], ts[row],     ss[column + 1], ts[row + 1]};
      // A border of no width, or a text without extent, leaves patches with no area, which are
      // skipped.
      if (q.x1 <= q.x0 || q.y1 <= q.y0) continue;
      DrawQuad(gl, icon.GlName(), q, alpha, mirrorX, mirrorY);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- lookups

_korva_vi::tagMapDisIconStyle* CPoiMarkLayer::IconStyle(int styleId, int level) const {
  if (m_style == nullptr || styleId < 0 || level < 0) return nullptr;
  _korva_vi::tagMapDisStyle* record = m_style->GetResParam(
      static_cast<unsigned>(styleId), static_cast<unsigned>(level), _korva_vi::MAPDISSTYLE_POINT,
      static_cast<EMAPSTYLE>(m_poiStyleIndex), static_cast<EMAPSCENE>(ThemeIndex()));
  // The downcast is valid only for a record of the point kind, so a record of another kind counts
  // as no style.
  return record != nullptr && record->kind == _korva_vi::MAPDISSTYLE_POINT
             ? static_cast<tagMapDisIconStyle*>(record)
             : nullptr;
}

_korva_vi::tagMapDisFontStyle* CPoiMarkLayer::FontStyle(int styleId, int level) const {
  if (m_style == nullptr || styleId < 0 || level < 0) return nullptr;
  _korva_vi::tagMapDisStyle* record = m_style->GetResParam(
      static_cast<unsigned>(styleId), static_cast<unsigned>(level), _korva_vi::MAPDISSTYLE_TEXT,
      static_cast<EMAPSTYLE>(m_poiStyleIndex), static_cast<EMAPSCENE>(ThemeIndex()));
  return record != nullptr && record->kind == _korva_vi::MAPDISSTYLE_TEXT
             ? static_cast<tagMapDisFontStyle*>(record)
             : nullptr;
}

// Returns the entry of `key` with a GL texture, making it when missing. `text` is null for icons
// and the label's string for names. Null means the texture cannot be had now, and the callers then
// leave out the label.
tagImageTextrueRes* CPoiMarkLayer::Textured(const CVString& key, _korva_vi::tagMapDisStyle* style,
                                            const CVString* text) {
  if (key.IsEmpty()) return nullptr;
  tagImageTextrueRes* entry = GetImageFromGroup(key);
  if (entry == nullptr) return nullptr;
  // An existing texture is used without looking at the style, so a label can still be drawn after
  // its style lookup fails; the style is needed only to make a new one.
  if (entry->gl) return entry;
  if (style == nullptr) return nullptr;
  entry = AttachTextrueToGroup(key, style, text != nullptr ? text->GetBuffer() : nullptr,
                               static_cast<EMAPSCENE>(ThemeIndex()));
  if (entry == nullptr || !entry->gl) return nullptr;
  // Only textures really made are counted; cached ones and failures are not.
  ++m_texturesCreated;
  return entry;
}

// ---------------------------------------------------------------- point labels

void CPoiMarkLayer::DrawPOI(sPOIMark& mark, const CMapStatus& status) {
  if (!CanDraw(m_gl)) return;
  tagMapDisIconStyle* iconStyle = IconStyle(mark.styleId, mark.level);
  // Icons that stretch around their text take a separate path, because there the text's size
  // determines the background.
  if (iconStyle != nullptr && iconStyle->adapt != 0) {
    DrawPOIAdapt(mark, status, iconStyle);
    return;
  }
  tagImageTextrueRes* icon = nullptr;
  if (!mark.iconKey.IsEmpty()) {
    icon = Textured(mark.iconKey, iconStyle, nullptr);
    // A key that is set but has no texture yet holds back the whole label, so an icon never shows
    // without the name that belongs to it.
    if (icon == nullptr) return;
  }
  tagImageTextrueRes* text = nullptr;
  if (!mark.textKey.IsEmpty()) {
    text = Textured(mark.textKey, FontStyle(mark.styleId, mark.level), &mark.text);
    if (text == nullptr) return;
  }
  if (icon == nullptr && text == nullptr) return;

  const float alpha = mark.Alpha();
  FacingTransform facing(m_gl, status, mark.x, mark.y);
  const float tw = text != nullptr ? static_cast<float>(text->imageWidth) : 0.0f;
  const float th = text != nullptr ? static_cast<float>(text->imageHeight) : 0.0f;
  if (icon == nullptr) {
    DrawQuad(m_gl, text->GlName(), Centred(*text, 0, 0, tw, th), alpha);
    return;
  }
  const float a = std::fabs(mark.iconScale);
  // A magnitude outside 0.0001 to 10 falls back to 1. Zero and a value that is not a number fail
  // the comparison too, so the icon cannot collapse to nothing.
  const float s = a > 0.0001f && a < 10.0f ? mark.iconScale : 1.0f;
  DrawQuad(m_gl, icon->GlName(),
           Centred(*icon, 0, 0, static_cast<float>(icon->imageWidth) * s,
                   static_cast<float>(icon->imageHeight) * s),
           alpha);
  if (text == nullptr) return;
  // The text starts at the scaled icon's edge, with a separate gap per axis. A 40 x 30 icon at
  // scale 1.5 gives 30 and 22.5, so an 80 x 20 text on the right spans x from 30 to 110, and one
  // below has its lower edge at -42.5.
  const float gapX = s * static_cast<float>(icon->imageWidth / 2);
  const float gapY = s * static_cast<float>(icon->imageHeight / 2);
  float x0 = 0, y0 = 0;  // the text's lower-left corner
  switch (mark.position) {
    case POI_POS_BELOW: x0 = -tw / 2, y0 = -gapY - th; break;
    case POI_POS_RIGHT: x0 = gapX, y0 = -th / 2; break;
    case POI_POS_ABOVE: x0 = -tw / 2, y0 = gapY; break;
    case POI_POS_LEFT: x0 = -gapX - tw, y0 = -th / 2; break;
    case POI_POS_CENTER: x0 = -tw / 2, y0 = -th / 2; break;
    default: return;  // the icon alone
  }
  DrawQuad(m_gl, text->GlName(), ImageQuad(*text, x0, y0, x0 + tw, y0 + th), alpha);
}

void CPoiMarkLayer::DrawPOIAdapt(sPOIMark& mark, const CMapStatus& status,
                                 tagMapDisIconStyle* iconStyle) {
  if (!CanDraw(m_gl) || iconStyle == nullptr) return;
  tagImageTextrueRes* icon = Textured(mark.iconKey, iconStyle, nullptr);
  tagImageTextrueRes* text =
      Textured(mark.textKey, FontStyle(mark.styleId, mark.level), &mark.text);
  // Both parts are required: the background is sized from the text, and the text is not shown
  // without its background.
  if (icon == nullptr || text == nullptr) return;
  const float tw = static_cast<float>(text->imageWidth);
  const float th = static_cast<float>(text->imageHeight);
  // Unlike the raw insets, these four are border widths. An image 30 wide with a right inset of 20
  // has a right border of 10.
  const float left = iconStyle->insets[0];
  const float right = static_cast<float>(icon->imageWidth) - iconStyle->insets[1];
  const float top = iconStyle->insets[2];
  const float bottom = static_cast<float>(icon->imageHeight) - iconStyle->insets[3];
  // Positions below the adapt range keep this start: the text is centred on the map point and the
  // borders extend around it.
  float x0 = -tw / 2, y0 = -th / 2;
  bool mirrorX = false, mirrorY = false;
  const int position = mark.position;
  if (position >= POI_POS_ADAPT_FIRST && position <= POI_POS_ADAPT_LAST) {
    // The point is the background's outer corner.
    x0 = left;
    // DrawNinePiece puts the outer edges at x0 - left and y0 - bottom, so this start brings the
    // background's lower-left corner exactly onto the map point.
    y0 = bottom;
    // Position 103 gives corner 2 and is mirrored both ways, 106 gives corner 1 and is mirrored in
    // x only.
    const int corner = (position - POI_POS_ADAPT_FIRST) % 4;  // 0: 101/105 ... 3: 104/108
    mirrorX = corner == 1 || corner == 2;
    mirrorY = corner == 2 || corner == 3;
  } else if (position > POI_POS_ADAPT_LAST) {
    return;
  }
  const float alpha = mark.Alpha();
  FacingTransform facing(m_gl, status, mark.x, mark.y);
  DrawNinePiece(m_gl, *icon, *iconStyle, x0, y0, x0 + tw, y0 + th, alpha, mirrorX, mirrorY);
  // The text unmirrored, moved back inside the mirrored background.
  const float width = left + tw + right;
  const float height = bottom + th + top;
  // Relies on the mirroring being about the map point. With borders of 10 on both sides and a text
  // 80 wide, the background moves from 0..100 to -100..0, and the text from 10..90 to -90..-10.
  if (mirrorX) x0 -= width;
  if (mirrorY) y0 -= height;
  DrawQuad(m_gl, text->GlName(), ImageQuad(*text, x0, y0, x0 + tw, y0 + th), alpha);
}

// ---------------------------------------------------------------- shields

void CPoiMarkLayer::DrawLable(sArcMark& mark, const CMapStatus& status) {
  if (!CanDraw(m_gl)) return;
  // Styles are looked up by whole level, while an arc mark keeps an unrounded one.
  const int level = RoundHalfAway(mark.level);
  tagMapDisIconStyle* iconStyle = IconStyle(mark.styleId, level);
  if (iconStyle != nullptr && iconStyle->adapt != 0) {
    DrawLableAdapt(mark, status, iconStyle);
    return;
  }
  tagImageTextrueRes* icon = Textured(mark.iconKey, iconStyle, nullptr);
  // The icon is mandatory for a shield: an empty icon key also ends here. The text may be absent,
  // but if it has a key its texture must be ready.
  if (icon == nullptr) return;
  tagImageTextrueRes* text = nullptr;
  if (!mark.textKey.IsEmpty()) {
    text = Textured(mark.textKey, FontStyle(mark.styleId, level), &mark.text);
    if (text == nullptr) return;
  }
  const float alpha = mark.Alpha();
  FacingTransform facing(m_gl, status, mark.iconAnchor[0], mark.iconAnchor[1]);
  DrawQuad(m_gl, icon->GlName(),
           Centred(*icon, 0, 0, static_cast<float>(icon->imageWidth),
                   static_cast<float>(icon->imageHeight)),
           alpha);
  if (text != nullptr) {
    DrawQuad(m_gl, text->GlName(),
             Centred(*text, 0, 0, static_cast<float>(text->imageWidth),
                     static_cast<float>(text->imageHeight)),
             alpha);
  }
}

void CPoiMarkLayer::DrawLableAdapt(sArcMark& mark, const CMapStatus& status,
                                   tagMapDisIconStyle* iconStyle) {
  if (!CanDraw(m_gl) || iconStyle == nullptr) return;
  const int level = RoundHalfAway(mark.level);
  tagImageTextrueRes* icon = Textured(mark.iconKey, iconStyle, nullptr);
  tagImageTextrueRes* text = Textured(mark.textKey, FontStyle(mark.styleId, level), &mark.text);
  if (icon == nullptr || text == nullptr) return;
  const float tw = static_cast<float>(text->imageWidth);
  const float th = static_cast<float>(text->imageHeight);
  const float alpha = mark.Alpha();
  FacingTransform facing(m_gl, status, mark.iconAnchor[0], mark.iconAnchor[1]);
  // The text rectangle is what is centred on the anchor. Borders of different widths therefore put
  // the background off centre, while the text stays in place.
  DrawNinePiece(m_gl, *icon, *iconStyle, -tw / 2, -th / 2, tw / 2, th / 2, alpha, false, false);
  DrawQuad(m_gl, text->GlName(), Centred(*text, 0, 0, tw, th), alpha);
}

// ---------------------------------------------------------------- road names

void CPoiMarkLayer::DrawArcNew(sArcMark& mark, const CMapStatus& status) {
  for (const RoadLabArc& candidate : mark.candidates) {
    const std::vector<float> angles = candidate.angles;
    const std::vector<_VPointF3> offsets = candidate.offsets;
    if (offsets.empty()) return;
    // The offsets are relative to the candidate's origin, which is brought to whole map units
    // first.
    const int origin[2] = {RoundHalfAway(candidate.origin.x), RoundHalfAway(candidate.origin.y)};
    // The shorter of the two lists sets the count, so that each glyph index is valid in both.
    DrawBaseArc(mark, status, origin, offsets, angles,
                static_cast<unsigned>(std::min(offsets.size(), angles.size())));
  }
}

// Draws one run of characters, one quad per glyph cut from a single strip texture. It first
// projects the two ends to decide visibility and reading direction, then places the glyphs one by
// one. Each character of the text needs exactly one offset and one angle.
void CPoiMarkLayer::DrawBaseArc(sArcMark& mark, const CMapStatus& status, const int origin[2],
                                const std::vector<_VPointF3>& offsets,
                                const std::vector<float>& angles, unsigned count) {
  if (!CanDraw(m_gl) || count == 0 || offsets.size() < count || angles.size() < count) return;
  auto screen = [&](unsigned i, int& x, int& y) {
    float fx = 0, fy = 0;
    if (!ProjectRelative(m_gl, status, static_cast<double>(origin[0]) + offsets[i].x,
                         static_cast<double>(origin[1]) + offsets[i].y, fx, fy)) {
      return false;
    }
    x = static_cast<int>(fx);
    y = static_cast<int>(fy);
    return true;
  };
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!screen(0, x0, y0) || !screen(count - 1, x1, y1)) return;
  const CVRect& win = status.window;
  auto inside = [&win](int x, int y) {
    return x >= win.left && x < win.right && y >= win.top && y < win.bottom;
  };
  // Only the first and last glyph decide: the run is drawn if at least one of them is in the
  // window, whose right and bottom edges do not count as inside.
  if (!inside(x0, y0) && !inside(x1, y1)) return;

  const int level = RoundHalfAway(mark.level);
  tagMapDisFontStyle* font = FontStyle(mark.styleId, level);
  // The font is needed even when the strip already exists, since the advances may still have to be
  // measured with it.
  if (font == nullptr) return;
  tagImageTextrueRes* strip = Textured(mark.textKey, font, &mark.text);
  if (strip == nullptr) return;
  // A reference into the texture entry, so the measurement is done once and found again on later
  // draws.
  std::vector<std::uint16_t>& advances = strip->values;
  if (advances.empty() && mark.text.GetLength() > 0) {
    advances.assign(static_cast<std::size_t>(mark.text.GetLength()), 0);
    float dpi = CVQGL::GetDpiScale();
    // Catches zero, negative values and a value that is not a number.
    if (!(dpi > 0.0f)) dpi = 1.0f;
    if (_korva_vi::vi_map::GetFontTextrueSize(mark.text.GetBuffer(), font->FontSize(),
                                              font->FontFlags(), advances.data(), dpi) == 0) {
      // Emptying the list makes the size test below fail for this frame and lets the next draw
      // measure again.
      advances.clear();
    }
  }
  // The loop indexes the advances and the glyph positions with the same range, so a run with a
  // different number of characters and positions is not drawn.
  if (advances.size() != count) return;

  const int dx = x1 - x0;
  const int dy = y1 - y0;
  bool reverse = false;
  float turn = 0.0f;
  // A run steeper than 45 degrees on screen is set as a column, its characters turned by 90
  // degrees. With ends at (100, 300) and (110, 100) the first glyph is the lower one, so the run
  // is reversed and the turn becomes 270.
  if (std::abs(dx) < std::abs(dy) && mark.singleByte == 0) {
    reverse = y0 > y1;  // read top to bottom
    turn = 90.0f;
  } else {
    reverse = x0 > x1;
    // Keeps a nearly vertical run that leans slightly left reading the same way as one leaning
    // slightly right. For dx = -10 and dy = -200 the ratio is 0.05 and the reversal is dropped;
    // for dx = -20 it is 0.1 and the reversal stays. dy cannot be zero here, being larger than dx
    // in size.
    if (mark.singleByte != 0 && std::abs(dx) < std::abs(dy) && dx < 0 &&
        std::fabs(static_cast<float>(dx) / static_cast<float>(dy)) < 0.08f) {
      reverse = false;
    }
  }
  // A reversed run reads the strip from its first character at the last
  // glyph; its quads are turned half round so that they stay upright.
  if (reverse) turn += 180.0f;

  // The first glyph where the current level puts it, the spacing of the
  // label's own level.
  const double fx = static_cast<double>(origin[0]) + offsets[0].x - status.centerX;
  const double fy = static_cast<double>(origin[1]) + offsets[0].y - status.centerY;
  // The scale doubles with each level and is 1 at level 18, so level 17 gives 0.5.
  const double here = std::exp2(-(18.0 - static_cast<double>(status.level)));
  const double there = std::exp2(-(18.0 - static_cast<double>(mark.level)));
  // Take a frame at level 18, a label of level 17 and glyphs 100 and 140 units from the centre.
  // The shift is 100 x (1 - 0.5) = 50, so they land at 50 + 50 = 100 and 70 + 50 = 120: the first
  // is where the map has it, the spacing stays 20 rather than 40.
  const double shiftX = fx * (here - there);
  const double shiftY = fy * (here - there);
  const float height = static_cast<float>(strip->imageHeight);
  const float textureWidth = static_cast<float>(std::max(strip->textureWidth, 1));
  const float t1 = static_cast<float>(strip->imageHeight) /
                   static_cast<float>(std::max(strip->textureHeight, 1));
  const float alpha = mark.Alpha();
  CMatrixStack* stack = m_gl->m_pMatrixStack.get();
  const float scale = m_gl->GetScale();
  for (unsigned i = 0; i < count; ++i) {
    // `i` walks the strip and `glyph` the positions. In a reversed run of four, the first
    // character goes to position 3.
    const unsigned glyph = reverse ? count - 1 - i : i;
    const double gx = static_cast<double>(origin[0]) + offsets[glyph].x - status.centerX;
    const double gy = static_cast<double>(origin[1]) + offsets[glyph].y - status.centerY;
    // The advances are running right edges, not widths. With 12, 24, 40 the third character covers
    // 24 to 40 and is 16 wide.
    const float from = i == 0 ? 0.0f : static_cast<float>(advances[i - 1]);
    const float to = static_cast<float>(advances[i]);
    const float w = to - from;
    // Each glyph starts from the same matrix; without the push and pop the translations would add
    // up along the run.
    stack->qglPushMatrix();
    stack->qglTranslatef(static_cast<float>(gx * there + shiftX),
                         static_cast<float>(gy * there + shiftY), 0.0f);
    // Facing comes before the glyph's own rotation, so that the angle, in degrees, turns the
    // character in the plane of the screen and not in the tilted map.
    FacingTransform::Face(stack, scale);
    stack->qglRotatef(angles[glyph] + turn, 0, 0, 1);
    DrawQuad(m_gl, strip->GlName(),
             Quad{-w / 2, -height / 2, w / 2, height / 2, from / textureWidth, 0.0f,
                  to / textureWidth, t1},
             alpha);
    stack->qglPopMatrix();
  }
}

}  // namespace _korva_framework
