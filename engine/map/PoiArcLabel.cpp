// Line labels of CPOIData: road names laid out glyph by glyph along their
// road, and road shields (one icon box on the road).
//
// Two layout modes. When the data carries label positions
// (ROAD_LAB_POS_OPEN), every position is a candidate: half the name is laid
// back from it towards the start of the road and half forward, and every
// candidate that fits is kept. Otherwise a window of the name's length is
// slid along the visible part of the road until one fits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/base/spatial_utils.h"
#include "engine/gfx/CVQGL.h"
#include "engine/map/PoiMarkData.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

using _korva_vi::_VPoint;
using _korva_vi::_VPointF3;
using _korva_vi::CQVDBGeoMArcLable;
using _korva_vi::vi_map::CVQGL;
using namespace poi_detail;

namespace {

// A break between the visible runs of a clipped screen polyline.
constexpr _VPoint kBreak{-1, -1};

// One coordinate at -1 is enough, so a point such as (-1, 40) also reads as a break.
// CalculateArcMaskNew turns away anchors by the same test.
bool IsBreak(const _VPoint& p) { return p.x == -1 || p.y == -1; }

// Mercator units per point at `level`.
double UnitsPerPoint(double level) { return std::pow(2.0, 18.0 - level); }

// Degrees between two angles, the smaller way round, of their truncated values.
int AngleGap(float a, float b) {
  // 360 is larger than any real gap, which is at most 180, so a non-finite angle fails the
  // smoothness test. The check also keeps such values away from the integer conversion, which is
  // undefined for them.
  if (!std::isfinite(a) || !std::isfinite(b)) return 360;
  // 350 and 10 differ by 340, which is more than half a turn, so the answer is 360 - 340 = 20.
  const long long d = std::llabs(static_cast<long long>(a) - static_cast<long long>(b)) % 360;
  return static_cast<int>(d > 180 ? 360 - d : d);
}

bool NearAxis(float angle) {
  // The remainder keeps the sign of the angle, so negative ones are moved up a turn: -10 becomes
  // 350.
  double m = std::fmod(static_cast<double>(angle), 360.0);
  if (m < 0) m += 360.0;
  // 360 is listed beside 0 so that angles just below a full turn count as near the axis: 350 is 10
  // away from 360 but 350 away from 0.
  for (double axis : {0.0, 90.0, 180.0, 270.0, 360.0}) {
    if (std::fabs(m - axis) <= 15.0) return true;
  }
  return false;
}

// The point at distance `d` along the polyline (x, y pairs), extended past
// its end along the last segment.
void PointAt(const double* p, unsigned count, double d, double& x, double& y) {
  double walked = 0;
  for (unsigned k = 0; k + 1 < count; ++k) {
    const double dx = p[2 * k + 2] - p[2 * k];
    const double dy = p[2 * k + 3] - p[2 * k + 1];
    const double len = std::sqrt(dx * dx + dy * dy);
    // The last segment takes whatever distance is left, so t may exceed 1: on (0,0) to (10,0) a
    // distance of 12 gives (12,0). A segment of length 0 yields its start point instead of a
    // division by zero.
    if (d <= walked + len || k + 2 == count) {
      const double t = len > 0 ? (d - walked) / len : 0.0;
      x = p[2 * k] + dx * t;
      y = p[2 * k + 1] + dy * t;
      return;
    }
    walked += len;
  }
  // Reached when there is no segment at all; the caller must still supply at least one point.
  x = p[0];
  y = p[1];
}

// The screen polyline of a road: every point (flat or slightly tilted maps)
// or, on strongly tilted maps, the first unbroken run of points that
// project. False when nothing usable is left.
bool ProjectLine(CVQGL* gl, const CMapStatus& status, const float* points, unsigned count,
                 std::vector<_VPoint>& out) {
  out.clear();
  // Up to 45 degrees of tilt one point that fails to project gives up the whole road. Beyond that,
  // leading failures are skipped and the first failure after a good point ends the run: fail,
  // good, good, fail, good keeps two points.
  const bool all = status.overlook >= -45.0f;
  for (unsigned i = 0; i < count; ++i) {
    float sx = 0, sy = 0;
    if (!ProjectRelative(gl, status, points[3 * i], points[3 * i + 1], sx, sy)) {
      if (all) return false;
      if (!out.empty()) break;
      continue;
    }
    out.push_back({RoundHalfAway(sx), RoundHalfAway(sy)});
  }
  return out.size() >= 2;
}

// The parts of `in` inside the window, runs separated by kBreak. The number
// of real points kept.
int ClipLine(const std::vector<_VPoint>& in, const CVRect& window, std::vector<_VPoint>& out) {
  // A run that continues adds just the end of each segment, since its start is already there as
  // the previous end. A road that leaves the window and comes back gives a, b, break, c, d and the
  // answer 4, as breaks are not counted.
  out.clear();
  const _korva_vi::tagMBR w{window.left, window.top, window.right, window.bottom};
  bool open = false;
  int kept = 0;
  for (std::size_t i = 1; i < in.size(); ++i) {
    _VPoint a{}, b{};
    const int code = _korva_vi::liang_barsky(in[i - 1], in[i], w, &a, &b);
    if (code == -1) {
      open = false;
      continue;
    }
    int entered = 0, left = 0;
    _korva_vi::_get_status_(code, entered, left);
    if (!open || entered != 0) {
      // The break is written when the next run begins, not when one ends, so the list neither
      // starts nor ends with a separator added here.
      if (!out.empty() && !IsBreak(out.back())) out.push_back(kBreak);
      out.push_back(a);
      ++kept;
      open = true;
    }
    out.push_back(b);
    ++kept;
    if (left != 0) open = false;
  }
  return kept;
}

// The buffer has one unit more than the name field and starts zeroed, so the copy is terminated
// even when the name fills the field and has no zero of its own.
CVString LineName(const CQVDBGeoMArcLable& label) {
  unsigned short units[CQVDBGeoMArcLable::kNameUnits + 1] = {};
  for (int i = 0; i < CQVDBGeoMArcLable::kNameUnits && label.name[i] != 0; ++i) {
    units[i] = label.name[i];
  }
  return CVString(units);
}

}  // namespace

// ---------------------------------------------------------------- one label

void CPOIData::CalculateArcNew(CPOIData* previous, CQVDBGeoMArcLable* label, CMapStatus& status,
                               EMAPSTYLE style, int pass) {
  // Works in stages: project and clip the road, build the key, try to carry over the label of the
  // previous set, otherwise take textures and lay the label out anew. A label enters m_arcs only
  // together with the texture references it took; the exits after a reference was taken give it
  // back through dropTaken.
  if (label == nullptr || m_layer == nullptr || m_gl == nullptr) return;
  if (label->name[0] == 0 || label->pointCount == 0 || label->GetData() == nullptr) return;
  // A point is three floats, 12 bytes, so the stated count is capped by what the data really
  // holds: 10 stated points with a length of 96 are read as 8.
  const unsigned count = std::min<unsigned>(label->pointCount, label->GetLengthF() / 12u);
  if (count == 0 || !SaneStatus(status)) return;
  const float level = status.level;
  const int rounded = RoundHalfAway(level);
  const CVString name = LineName(*label);
  const bool positionMode = _korva_vi::ROAD_LAB_POS_OPEN.load() != 0;

  thread_local std::vector<_VPoint> projected;
  thread_local std::vector<_VPoint> clipped;
  if (!ProjectLine(m_gl, status, label->GetData(), count, projected)) return;
  if (ClipLine(projected, status.window, clipped) < 2) return;

  char head[64];
  std::snprintf(head, sizeof head, "%d_%d_%d", static_cast<int>(label->styleId), rounded,
                static_cast<int>(style));
  // Style id, rounded level, map style and name make up the key: style 12 at level 15.6 in map
  // style 1 gives "12_16_1" followed by the name. In position mode the first label position is
  // added, so that stretches of one road with different positions stay separate labels.
  CVString key = CVString(head) + name;
  if (positionMode && label->positions.GetSize() > 0) {
    int px = 0, py = 0;
    if (!ToPixel(label->positions[0].x, px) || !ToPixel(label->positions[0].y, py)) return;
    std::snprintf(head, sizeof head, "%d_%d", px, py);
    key += head;
  }
  // A label with the same key is already in this set; leaving here, before any texture is
  // referenced, means there is nothing to give back.
  if (m_arcs.count(key) != 0) return;

  const EMAPSCENE scene = static_cast<EMAPSCENE>(m_themeIndex);
  const int styleId = static_cast<int>(label->styleId);
  auto mark = std::make_unique<sArcMark>();
  mark->text = name;
  mark->rank = label->rank;
  mark->singleByte = 1;
  // One character of 256 or above makes the name count as wide. Names without one are laid out at
  // 0.62 of the full width.
  for (int i = 0; i < name.GetLength(); ++i) {
    if (name[i] >= 256) mark->singleByte = 0;
  }
  auto* iconStyle = static_cast<_korva_vi::tagMapDisIconStyle*>(
      LookupStyle(styleId, rounded, _korva_vi::MAPDISSTYLE_POINT, style));
  auto* fontStyle = static_cast<_korva_vi::tagMapDisFontStyle*>(
      LookupStyle(styleId, rounded, _korva_vi::MAPDISSTYLE_TEXT, style));
  const bool adapt = iconStyle != nullptr && iconStyle->adapt != 0;
  bool textReferenced = false;
  bool iconReferenced = false;
  // Undoes just those references that were really taken, as the two flags record; dropping one
  // that was never taken would upset the count held by other labels.
  auto dropTaken = [&]() {
    if (textReferenced) DropRef(mark->textKey);
    if (iconReferenced) DropRef(mark->iconKey);
  };

  const sArcMark* old = nullptr;
  if (previous != nullptr) {
    auto it = previous->m_arcs.find(key);
    if (it != previous->m_arcs.end()) old = it->second.get();
  }
  // First choice is the text texture of the previous set's label. When it is still there, its key
  // and font size are adopted, so the layout below matches the glyphs in that texture.
  if (old != nullptr && !old->textKey.IsEmpty()) {
    textReferenced =
        m_layer->AddTextrueToGroup(old->textKey, adapt ? fontStyle : nullptr,
                                   adapt ? name.GetBuffer() : nullptr, scene) != nullptr;
  }
  if (textReferenced) {
    mark->textKey = old->textKey;
    // Both tests are needed: from 15.4 to 15.6 the level moves by just 0.2, yet it rounds to 15
    // and then to 16, so the old layout is not carried over.
    if (std::fabs(old->level - level) < 0.3f && RoundHalfAway(old->level) == rounded) {
      std::unique_ptr<sArcMark> kept;
      if (!old->iconKey.IsEmpty()) {
        iconReferenced = TakeRef(old->iconKey);
        if (iconReferenced) {
          mark->iconKey = old->iconKey;
          float sx = 0, sy = 0;
          // A shield is kept when its icon box still finds room at the anchor's place in the
          // current view; the stored anchor is a map position and has to be projected again.
          if (ProjectRelative(m_gl, status, old->iconAnchor[0], old->iconAnchor[1], sx, sy)) {
            const _VPoint at{RoundHalfAway(sx), RoundHalfAway(sy)};
            EPOIPOS position = POI_POS_ICON;
            if (POIMask(at, position, m_layer->GetImageFromGroup(old->iconKey), nullptr, status, 4,
                        4) != 0) {
              kept = std::make_unique<sArcMark>(*old);
            }
          }
        }
      } else if (!positionMode) {
        if (ArcMask(old, status, m_gl, 0, 1, 0, 0) != 0) kept = std::make_unique<sArcMark>(*old);
      } else {
        // ArcMaskAllNew erases the candidates that no longer fit, so it works on a copy and the
        // previous set stays as it was.
        auto copy = std::make_unique<sArcMark>(*old);
        if (ArcMaskAllNew(copy.get(), status, m_gl, 1) != 0) kept = std::move(copy);
      }
      if (kept != nullptr) {
        m_arcs[key] = std::move(kept);
        return;
      }
    }
    mark->styleId = old->styleId;
    mark->fontSize = old->fontSize;
    mark->level = level;
    // Pass 0 only carries labels over. One that has a texture but lost its place returns its
    // references here and has to wait for a later pass to be laid out again.
    if (pass == 0) {
      dropTaken();
      return;
    }
  } else {
    // Nothing has been referenced on this branch yet, so these exits need no dropTaken.
    if (pass == 0 || fontStyle == nullptr) return;
    const CVString textKey = fontStyle->GetKey(name.GetBuffer());
    if (m_layer->AddTextrueToGroup(textKey, fontStyle, name.GetBuffer(), scene) == nullptr) return;
    textReferenced = true;
    mark->textKey = textKey;
    mark->fontSize = fontStyle->FontSize();
    mark->styleId = styleId;
    mark->level = level;
  }
  // A font size of 0 would lay every glyph on the same spot and never
  // advance along the road.
  if (mark->fontSize <= 0) {
    dropTaken();
    return;
  }

  // The icon reference may still be held from the carry-over attempt above. Taking it again would
  // count it twice for one mark.
  if (!iconReferenced && iconStyle != nullptr) {
    const CVString iconKey = iconStyle->GetKey();
    if (m_layer->AddTextrueToGroup(iconKey, iconStyle, nullptr, scene) != nullptr) {
      iconReferenced = true;
      mark->iconKey = iconKey;
    }
  }
  if (!iconReferenced) mark->iconKey = CVString();

  tagImageTextrueRes* text = m_layer->GetImageFromGroup(mark->textKey);
  int placed = 0;
  if (iconReferenced) {
    tagImageTextrueRes* icon = m_layer->GetImageFromGroup(mark->iconKey);
    // An adaptive icon is tested at the size it takes around the text: a 40 by 12 text with insets
    // of 6 and 3 asks for a 52 by 18 box. If that fits nowhere along the road, the icon's own size
    // is tried next.
    if (adapt && text != nullptr) {
      tagImageTextrueRes box;
      box.imageWidth = text->imageWidth + 2 * iconStyle->insets[0];
      box.imageHeight = text->imageHeight + 2 * iconStyle->insets[2];
      placed = CalculateArcPOIMask(mark.get(), &box, clipped.data(),
                                   static_cast<unsigned>(clipped.size()), status);
    }
    if (placed == 0 && icon != nullptr) {
      placed = CalculateArcPOIMask(mark.get(), icon, clipped.data(),
                                   static_cast<unsigned>(clipped.size()), status);
    }
  } else if (positionMode) {
    const int positions = label->positions.GetSize();
    if (positions > 0) {
      // One candidate for each label position, holding nothing but its anchor so far;
      // CalculateArcMaskNew fills in the glyphs and erases those that do not fit.
      mark->candidates.assign(static_cast<std::size_t>(positions), RoadLabArc());
      for (int i = 0; i < positions; ++i) {
        mark->candidates[i].anchor = {label->positions[i].x, label->positions[i].y, 0.0f};
      }
      thread_local std::vector<_VPointF3> line;
      line.resize(count);
      const float* data = label->GetData();
      for (unsigned i = 0; i < count; ++i)
        line[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
      placed = CalculateArcMaskNew(mark.get(), text, line.data(), count, status, m_gl, 0);
    }
  } else {
    placed = CalculateArcMask(mark.get(), text, clipped.data(),
                              static_cast<unsigned>(clipped.size()), status, m_gl, 0, 0);
  }
  if (placed == 0) {
    dropTaken();
    return;
  }
  // Newly laid out labels start at alpha 0. Labels carried over have returned earlier and do not
  // pass here.
  mark->SetAlpha(0.0f);
  m_arcs[key] = std::move(mark);
}

// ---------------------------------------------------------------- position mode

int CPOIData::CalculateArcMaskNew(sArcMark* mark, tagImageTextrueRes* /*text*/,
                                  const _VPointF3* points, unsigned count, CMapStatus& status,
                                  CVQGL* gl, int wideBends) {
  if (mark == nullptr || points == nullptr || count == 0 || gl == nullptr) return 0;
  const int characters = mark->text.GetLength();
  // With font size 20, five characters and level 17 a point is 2 units, so the name is 200 units
  // long and the advance 40. If all characters are below 256, the length is 124 and the advance
  // 24.8.
  double length = static_cast<double>(mark->fontSize) * characters * UnitsPerPoint(mark->level);
  if (mark->singleByte != 0) length *= 0.62;
  const double advance = characters > 0 ? length / characters : 0.0;
  // No advance, no layout: the glyph walk would never move on.
  if (!(advance > 0) || !std::isfinite(advance)) {
    mark->candidates.clear();
    return 0;
  }
  const float tolerance =
      static_cast<float>(0.5 * CVQGL::GetDpiScale() / UnitsPerPoint(mark->level));
  thread_local std::vector<double> back;
  thread_local std::vector<double> ahead;
  // Runs from the last candidate to the first, so erasing one does not move those still to be
  // visited. The reference cand is invalid after remove(), which is why each call inside the loop
  // body is followed by continue or ends the round.
  for (int c = static_cast<int>(mark->candidates.size()) - 1; c >= 0; --c) {
    auto remove = [&]() { mark->candidates.erase(mark->candidates.begin() + c); };
    RoadLabArc& cand = mark->candidates[c];
    float sx = 0, sy = 0;
    if (!ProjectRelative(gl, status, cand.anchor.x, cand.anchor.y, sx, sy) ||
        RoundHalfAway(sx) == -1 || RoundHalfAway(sy) == -1) {
      remove();
      continue;
    }
    // The anchor has to coincide with a vertex of the road. A position between two vertices finds
    // no match and is dropped.
    unsigned at = count;
    for (unsigned i = 0; i < count; ++i) {
      if (std::fabs(points[i].x - cand.anchor.x) <= 0.0001f &&
          std::fabs(points[i].y - cand.anchor.y) <= 0.0001f) {
        at = i;
        break;
      }
    }
    if (at == count) {
      remove();
      continue;
    }
    const _VPointF3 anchor = points[at];
    back.clear();
    // Lists the road from the anchor back to its start. An anchor on the first vertex leaves a
    // single point here, one on the last vertex a single point in the forward list, and either way
    // the candidate is dropped.
    for (int i = static_cast<int>(at); i >= 0; --i) {
      back.push_back(points[i].x);
      back.push_back(points[i].y);
    }
    const int backCount = UniquePoint(back.data(), static_cast<int>(back.size() / 2), tolerance);
    // The odd character goes to the forward half: five characters split into 2 and 3. For a single
    // character the first half is 0, which ArcCoorTextrue accepts as long as the road itself
    // passes its checks.
    const int firstHalf = characters / 2;
    if (backCount < 2 ||
        ArcCoorTextrue(mark, back.data(), static_cast<unsigned>(backCount), firstHalf,
                       static_cast<float>(advance), c, wideBends, 1) == 0) {
      remove();
      continue;
    }
    // Moved out because the second ArcCoorTextrue call writes its result into the same two arrays
    // of the candidate.
    std::vector<float> angles = std::move(cand.angles);
    std::vector<_VPointF3> offsets = std::move(cand.offsets);
    ahead.clear();
    for (unsigned i = at; i < count; ++i) {
      ahead.push_back(points[i].x);
      ahead.push_back(points[i].y);
    }
    const int aheadCount = UniquePoint(ahead.data(), static_cast<int>(ahead.size() / 2), tolerance);
    if (aheadCount < 2 ||
        ArcCoorTextrue(mark, ahead.data(), static_cast<unsigned>(aheadCount),
                       characters - firstHalf, static_cast<float>(advance), c, wideBends, 0) == 0) {
      remove();
      continue;
    }
    // The half laid backwards reads the other way: turn it round, and once
    // more when it still disagrees with the forward half.
    std::reverse(angles.begin(), angles.end());
    std::reverse(offsets.begin(), offsets.end());
    // A road heading 30 degrees is walked backwards at 210; adding 180 gives 390, the same
    // direction as the forward half.
    for (float& a : angles) a += 180.0f;
    if (!angles.empty() && !cand.angles.empty() &&
        AngleGap(angles.front(), cand.angles.front()) > 165) {
      for (float& a : angles) a += 180.0f;
    }
    // After the reversal the backward half runs towards the anchor, so appending the forward half
    // puts entry i in line with character i of the name.
    angles.insert(angles.end(), cand.angles.begin(), cand.angles.end());
    offsets.insert(offsets.end(), cand.offsets.begin(), cand.offsets.end());
    cand.angles = std::move(angles);
    cand.offsets = std::move(offsets);
    bool smooth = true;
    // Looks at neighbouring glyphs across the joint as well, which the bend check of the two
    // separate halves cannot see.
    for (std::size_t i = 1; i < cand.angles.size() && smooth; ++i) {
      if (AngleGap(cand.angles[i - 1], cand.angles[i]) > 64) smooth = false;
    }
    if (!smooth) {
      remove();
      continue;
    }
    // The offsets of both halves are relative to the anchor vertex, so origin has to be that same
    // point for ArcMask to find the glyphs.
    cand.anchor = {anchor.x, anchor.y, 0.0f};
    cand.origin = cand.anchor;
    // A candidate that fits occupies its cells at once, so the ones visited after it have to keep
    // clear of it; where two positions collide, the one later in the list wins.
    if (ArcMask(mark, status, gl, c, 0, 0, 0) == 0) remove();
  }
  return mark->candidates.empty() ? 0 : 1;
}

int CPOIData::ArcCoorTextrue(sArcMark* mark, const double* points, unsigned count, int characters,
                             float advance, int candidate, int wideBends, int reverse) {
  if (mark == nullptr || points == nullptr || candidate < 0 ||
      candidate >= static_cast<int>(mark->candidates.size()) || characters < 0) {
    return 0;
  }
  RoadLabArc& cand = mark->candidates[candidate];
  // Both arrays get their full length before the remaining checks, so after a failure they may
  // hold zeros or a partial layout. Callers must go by the return value.
  cand.angles.assign(static_cast<std::size_t>(characters), 0.0f);
  cand.offsets.assign(static_cast<std::size_t>(characters), _VPointF3{0, 0, 0});
  if (count < 2 || !(advance > 0) || !std::isfinite(advance)) return 0;
  const double fx = points[2] - points[0];
  const double fy = points[3] - points[1];
  if (!(std::sqrt(fx * fx + fy * fy) >= 0.00001)) return 0;

  // The angle is measured inside the corner, with 180 for straight on. (0,0), (10,0), (20,3) gives
  // about 163 and passes both limits; with (20,8) as the last point it is about 141 and passes
  // only with wideBends.
  const double limit = wideBends != 0 ? 135.0 : 157.5;
  for (unsigned k = 1; k + 1 < count; ++k) {
    const double ax = points[2 * k - 2] - points[2 * k], ay = points[2 * k - 1] - points[2 * k + 1];
    const double bx = points[2 * k + 2] - points[2 * k], by = points[2 * k + 3] - points[2 * k + 1];
    const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
    if (!(la > 0) || !(lb > 0)) continue;
    // Rounding can push the quotient slightly beyond 1 or -1, where acos has no result.
    const double c = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
    const double bend = std::acos(c) * 180.0 / kPi;  // 180 is straight on
    if (!(bend >= limit)) return 0;
  }

  // s is the distance already laid and walked the distance to the end of the current segment.
  // Glyphs take the direction of the segment being walked, and s carries over from one segment to
  // the next.
  double s = 0;
  double walked = 0;
  double angle = 0;
  int placed = 0;
  for (unsigned k = 0; k + 1 < count && placed < characters; ++k) {
    const double dx = points[2 * k + 2] - points[2 * k];
    const double dy = points[2 * k + 3] - points[2 * k + 1];
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) {
      // acos covers 0 to 180 only, so a falling segment is mirrored: straight down gives 90 and
      // becomes 270. A segment of length 0 keeps the previous direction.
      angle = std::acos(std::clamp(dx / len, -1.0, 1.0));
      if (dy < 0) angle = 2 * kPi - angle;
    }
    walked += len;
    // A glyph may reach half an advance past the segment's end. With an advance of 10 on a single
    // segment of 26, distances 10, 20 and 30 pass against 31 and 40 does not, so three characters
    // fit; PointAt extends the line for the third.
    while (placed < characters && std::round(s + advance) <= std::round(advance / 2 + walked)) {
      double x = 0, y = 0;
      // The backward half starts on the anchor itself and the forward half one advance after it.
      // With an advance of 10 and four characters the glyphs sit at -10, 0, 10 and 20, evenly
      // across the joint.
      PointAt(points, count, reverse != 0 ? s : s + advance, x, y);
      cand.offsets[placed] = {static_cast<float>(x - points[0]), static_cast<float>(y - points[1]),
                              0.0f};
      cand.angles[placed] = static_cast<float>(angle * 180.0 / kPi);
      s += advance;
      ++placed;
    }
  }
  // All or nothing: a name that runs out of road is not shortened.
  return placed == characters ? 1 : 0;
}

// Compacts the list in place, comparing with the last point kept rather than the one just before.
// With a tolerance of 1 and equal y, x values 0, 0.6, 1.2 and 5 leave 0, 1.2 and 5. Entries beyond
// the returned count are leftovers and must not be read.
int CPOIData::UniquePoint(double* points, int count, float tolerance) {
  if (points == nullptr || count <= 0) return 0;
  int kept = 1;
  for (int i = 1; i < count; ++i) {
    const double dx = std::fabs(points[2 * i] - points[2 * (kept - 1)]);
    const double dy = std::fabs(points[2 * i + 1] - points[2 * (kept - 1) + 1]);
    if (dx > tolerance || dy > tolerance) {
      points[2 * kept] = points[2 * i];
      points[2 * kept + 1] = points[2 * i + 1];
      ++kept;
    }
  }
  return kept;
}

// ---------------------------------------------------------------- collision

int CPOIData::ArcMask(const sArcMark* mark, CMapStatus& status, CVQGL* gl, int candidate,
                      int mayDisplace, std::uint32_t rank, int loose) {
  // Tests one candidate against the occupied cells and, on success, occupies them itself. A return
  // of 0 means that this candidate has set no cells, so the caller can go on to the next one.
  if (mark == nullptr || gl == nullptr || candidate < 0 ||
      candidate >= static_cast<int>(mark->candidates.size())) {
    return 0;
  }
  const RoadLabArc& cand = mark->candidates[candidate];
  if (cand.offsets.empty()) return 0;
  CellBox area;
  if (!MarkArea(area, status)) return 0;
  thread_local std::vector<_VPoint> glyphs;
  glyphs.clear();
  for (const _VPointF3& offset : cand.offsets) {
    float sx = 0, sy = 0;
    // Origin and offset are added in double, since a large map coordinate in float would swallow
    // the small offset.
    if (!ProjectRelative(gl, status, static_cast<double>(cand.origin.x) + offset.x,
                         static_cast<double>(cand.origin.y) + offset.y, sx, sy)) {
      return 0;
    }
    glyphs.push_back({RoundHalfAway(sx), RoundHalfAway(sy)});
  }
  bool upright = true;
  // If all glyphs lie near an axis, one box around the name is enough. For a slanted name such a
  // box would claim large empty corners, so each glyph gets its own.
  for (float a : cand.angles) upright = upright && NearAxis(a);
  const int half = mark->fontSize / 2;
  thread_local std::vector<CellBox> boxes;
  boxes.clear();
  auto addBox = [&](int l, int t, int r, int b) {
    // The box reaches half a font size around the glyph points and is shifted by kMargin: size 16
    // at x 100 spans 92 to 108 before the shift.
    CellBox box{l - half + kMargin, t - half + kMargin, r + half + kMargin, b + half + kMargin};
    box.Intersect(area);
    if (box.Empty()) return false;
    boxes.push_back(box);
    return true;
  };
  if (upright) {
    int l = glyphs[0].x, t = glyphs[0].y, r = l, b = t;
    for (const _VPoint& g : glyphs) {
      l = std::min(l, g.x), t = std::min(t, g.y), r = std::max(r, g.x), b = std::max(b, g.y);
    }
    if (!addBox(l, t, r, b)) return 0;
  } else {
    for (const _VPoint& g : glyphs) {
      if (!addBox(g.x, g.y, g.x, g.y)) return 0;
    }
  }
  // Growing comes after the emptiness test on purpose of order: a glyph box wholly outside the
  // area has already failed and cannot be brought back by the extra quarter of the font size.
  for (CellBox& box : boxes) {
    box.Grow(mark->fontSize / 4);
    box.Intersect(area);
    if (box.Empty()) return 0;
  }
  tagLableMask& mask = m_LoaderMask;
  CVArray<CVRect> tests;
  // What is tested comes from TestBox and may differ with loose, whereas the cells occupied at the
  // end are those of the grown boxes.
  for (const CellBox& box : boxes) tests.Add(TestBox(box, loose, mask).Rect());
  bool displaced = false;
  for (int i = 0; i < tests.GetSize(); ++i) {
    const CVRect& t = tests[i];
    if (t.right <= t.left || t.bottom <= t.top) continue;
    bool taken = false;
    for (int row = t.top; row < t.bottom && !taken; ++row) {
      const unsigned char* cells = mask.cells.data() + static_cast<std::size_t>(row) * mask.width;
      for (int col = t.left; col < t.right; ++col) {
        if (cells[col] != 0) {
          taken = true;
          break;
        }
      }
    }
    if (!taken) continue;
    // At most one displacement is attempted for a candidate. The displaced flag also guarantees an
    // end, as the loop is restarted once and a second occupied box then gives up.
    if (mayDisplace == 0 || displaced || mask.PKRank(rank, tests) == 0) return 0;
    displaced = true;
    i = -1;  // test every box again with the freed cells
  }
  // Reached only when no tested box is occupied any more, so a name is never entered into the mask
  // in part.
  for (const CellBox& box : boxes) mask.SetMask(box.Rect(), 1);
  return 1;
}

// Re-tests a carried-over label in the current view without a new layout. It runs backwards
// because of the erasing, and the label survives as long as one candidate still fits.
int CPOIData::ArcMaskAllNew(sArcMark* mark, CMapStatus& status, CVQGL* gl, int mayDisplace) {
  if (mark == nullptr) return 0;
  for (int c = static_cast<int>(mark->candidates.size()) - 1; c >= 0; --c) {
    if (ArcMask(mark, status, gl, c, mayDisplace, 0, 0) == 0) {
      mark->candidates.erase(mark->candidates.begin() + c);
    }
  }
  return mark->candidates.empty() ? 0 : 1;
}

// ---------------------------------------------------------------- legacy mode

int CPOIData::CalculateArcMask(sArcMark* mark, tagImageTextrueRes* /*text*/,
                               const _VPoint* screenPoints, unsigned count, CMapStatus& status,
                               CVQGL* gl, int halfStep, std::uint32_t rank) {
  if (mark == nullptr || screenPoints == nullptr || count < 2 || gl == nullptr) return 0;
  const int characters = mark->text.GetLength();
  double length = static_cast<double>(mark->fontSize) * characters * UnitsPerPoint(mark->level);
  if (mark->singleByte != 0) length *= 0.62;
  if (!(length > 0) || !std::isfinite(length)) return 0;
  const float L = static_cast<float>(length);
  // Above level 15 single segments are tried first, from the middle of the list outwards. With six
  // points mid is 3, and the segments starting at 2, 3, 1, 4 and 0 are taken in this order.
  if (mark->level > 15.0f) {
    const int mid = static_cast<int>(count / 2);
    for (int i = 0; mid - i - 1 >= 0 || mid + i + 1 < static_cast<int>(count); ++i) {
      for (int first : {mid - i - 1, mid + i}) {
        if (first < 0 || first + 1 >= static_cast<int>(count)) continue;
        const _VPoint& a = screenPoints[first];
        const _VPoint& b = screenPoints[first + 1];
        // A pair that touches a break is no stretch of road but the gap between two visible runs.
        if (IsBreak(a) || IsBreak(b)) continue;
        const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
        if (std::sqrt(dx * dx + dy * dy) < length) continue;
        if (CalculateMask(mark, L, &screenPoints[first], 2, status, gl, halfStep, rank) != 0) {
          return 1;
        }
      }
    }
  }
  // This first walk only finds where the last run of at least two points begins. A trailing run of
  // one point does not count, since nothing can be laid on it.
  unsigned start = 0;
  unsigned lastStart = 0;
  for (unsigned i = 0; i <= count; ++i) {
    if (i == count || IsBreak(screenPoints[i])) {
      if (i - start >= 2) lastStart = start;
      start = i + 1;
    }
  }
  start = 0;
  for (unsigned i = 0; i <= count; ++i) {
    if (i < count && !IsBreak(screenPoints[i])) continue;
    if (i - start >= 2) {
      const bool last = start == lastStart;
      // Only the last usable run gets halfStep and rank, so the relaxed attempt comes after the
      // other runs have been tried under the strict rules.
      if (CalculateMask(mark, L, &screenPoints[start], i - start, status, gl, last ? halfStep : 0,
                        last ? rank : 0) != 0) {
        return 1;
      }
    }
    start = i + 1;
  }
  return 0;
}

// Slides a window of the name's length along one run and keeps the first that bends little enough
// and finds free cells. A non-zero halfStep relaxes three things together: half the step, the
// wider bend limit, and leave to displace through rank.
int CPOIData::CalculateMask(sArcMark* mark, float length, const _VPoint* screenPoints,
                            unsigned count, CMapStatus& status, CVQGL* gl, int halfStep,
                            std::uint32_t rank) {
  if (mark == nullptr || screenPoints == nullptr || count < 2 || gl == nullptr) return 0;
  const int characters = mark->text.GetLength();
  if (characters <= 0 || !(length > 0) || !std::isfinite(length)) return 0;
  thread_local std::vector<double> world;
  world.clear();
  for (unsigned i = 0; i < count; ++i) {
    // Repeated screen points would give segments of length 0, which have no direction.
    if (i > 0 && screenPoints[i].x == screenPoints[i - 1].x &&
        screenPoints[i].y == screenPoints[i - 1].y) {
      continue;
    }
    double wx = 0, wy = 0;
    if (!gl->Screen2World(screenPoints[i].x, screenPoints[i].y, wx, wy)) return 0;
    if (!std::isfinite(wx) || !std::isfinite(wy)) return 0;
    // Adding the map centre turns the centre-relative result into the absolute coordinates that
    // the origin is given in.
    world.push_back(wx + status.centerX);
    world.push_back(wy + status.centerY);
  }
  const unsigned n = static_cast<unsigned>(world.size() / 2);
  if (n < 2) return 0;
  int step = 0;
  // The window moves by one font size in map units: size 20 at level 17 gives 40, or 20 with
  // halfStep. ToPixel supplies it as a whole number and refuses values it cannot turn into one.
  if (!ToPixel(static_cast<double>(mark->fontSize) * UnitsPerPoint(mark->level), step)) return 0;
  if (halfStep != 0) step = std::max(step / 2, 1);
  // A step of 0 would try the same window for ever.
  if (step <= 0) return 0;
  // along[k] is the distance from the start of the run to vertex k, so segment and window ends can
  // be compared without measuring again.
  std::vector<double> along(n, 0.0);
  for (unsigned k = 1; k < n; ++k) {
    const double dx = world[2 * k] - world[2 * k - 2], dy = world[2 * k + 1] - world[2 * k - 1];
    along[k] = along[k - 1] + std::sqrt(dx * dx + dy * dy);
  }
  const double total = along[n - 1];
  const double advance = static_cast<double>(length) / characters;
  thread_local std::vector<double> window;
  for (unsigned k = 0; k + 1 < n; ++k) {
    // The first segment is tried from its very start, later ones from one step behind their first
    // vertex.
    for (double d = k == 0 ? 0.0 : along[k] + step; d < along[k + 1]; d += step) {
      const double end = d + length;
      // Starting distances only grow from here on, so once one window runs past the end of the
      // road, the following ones would too.
      if (end > total) return 0;
      double sx = 0, sy = 0, ex = 0, ey = 0;
      PointAt(world.data(), n, d, sx, sy);
      PointAt(world.data(), n, end, ex, ey);
      // A float has 24 significant bits, so a large coordinate loses its fraction. The whole part
      // goes into the origin and the rest into small offsets: a start at 1000.75 gives origin 1000
      // and a window beginning at 0.75.
      const double ox = std::trunc(sx), oy = std::trunc(sy);
      window.clear();
      window.push_back(sx - ox);
      window.push_back(sy - oy);
      // The vertices inside the window are kept, so ArcCoorTextrue sees the real bends and not a
      // straight line between the two ends.
      for (unsigned v = k + 1; v < n && along[v] < end; ++v) {
        if (along[v] <= d) continue;
        window.push_back(world[2 * v] - ox);
        window.push_back(world[2 * v + 1] - oy);
      }
      window.push_back(ex - ox);
      window.push_back(ey - oy);
      mark->candidates.assign(1, RoadLabArc());
      RoadLabArc& cand = mark->candidates[0];
      cand.origin = {static_cast<float>(ox), static_cast<float>(oy), 0.0f};
      if (ArcCoorTextrue(mark, window.data(), static_cast<unsigned>(window.size() / 2), characters,
                         static_cast<float>(advance), 0, halfStep, 0) == 0) {
        continue;
      }
      // Offsets come relative to the window's start; keep them relative to
      // the whole-unit origin.
      for (_VPointF3& o : cand.offsets) {
        o.x += static_cast<float>(sx - ox);
        o.y += static_cast<float>(sy - oy);
      }
      // Success leaves the single candidate in the mark with its cells occupied. Otherwise the
      // next window overwrites it.
      if (ArcMask(mark, status, gl, 0, halfStep, rank, 0) != 0) return 1;
    }
  }
  mark->candidates.clear();
  return 0;
}

// ---------------------------------------------------------------- shields

int CPOIData::CalculateArcPOIMask(sArcMark* mark, tagImageTextrueRes* icon,
                                  const _VPoint* screenPoints, unsigned count, CMapStatus& status) {
  if (mark == nullptr || icon == nullptr || screenPoints == nullptr || count < 2 ||
      m_gl == nullptr) {
    return 0;
  }
  double step = static_cast<double>(mark->fontSize) * UnitsPerPoint(mark->level);
  // No step, no sampling: the walk along a segment would never move on.
  if (!(step > 0) || !std::isfinite(step)) return 0;
  // Samples closer than a pixel land on the same cells.
  step = std::max(step, 1.0);
  // Tests the icon box at one screen position and, when it fits, stores that position as a map
  // coordinate, which lets the next set project the shield again.
  auto tryAt = [&](double x, double y) {
    int ix = 0, iy = 0;
    if (!ToPixel(std::round(x), ix) || !ToPixel(std::round(y), iy)) return false;
    EPOIPOS position = POI_POS_ICON;
    // Placement is decided here. The later conversions affect just the stored anchor, so their
    // failure must not report the icon as unplaced.
    if (POIMask(_VPoint{ix, iy}, position, icon, nullptr, status, 4, 4) == 0) return false;
    double wx = 0, wy = 0;
    if (!m_gl->Screen2World(ix, iy, wx, wy)) return true;  // placed; the anchor stays
    int ax = 0, ay = 0;
    if (ToPixel(wx + status.centerX, ax) && ToPixel(wy + status.centerY, ay)) {
      mark->iconAnchor[0] = ax;
      mark->iconAnchor[1] = ay;
      mark->iconAnchor[2] = 0;
    }
    return true;
  };
  // Walks from the outer point towards the middle of the list in steps of step and stops at the
  // first place that fits. Segments shorter than 0.01 are left out, as the division by len needs a
  // real length.
  auto sample = [&](const _VPoint& from, const _VPoint& to, bool wholePixels) {
    if (IsBreak(from) || IsBreak(to)) return false;
    const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.01) return false;
    for (double d = 0; d <= len; d += step) {
      const double at = wholePixels ? std::floor(d) : d;
      if (tryAt(from.x + dx * at / len, from.y + dy * at / len)) return true;
    }
    return false;
  };
  // Works outwards from the middle, alternating sides. With five points mid is 2, and the segments
  // are sampled from point 1 to 2, 3 to 2, 0 to 1 and 4 to 3.
  const int mid = static_cast<int>(count / 2);
  for (int i = 0; mid - i - 1 >= 0 || mid + i + 1 < static_cast<int>(count); ++i) {
    if (mid - i - 1 >= 0 && sample(screenPoints[mid - i - 1], screenPoints[mid - i], true)) {
      return 1;
    }
    if (mid + i + 1 < static_cast<int>(count) &&
        sample(screenPoints[mid + i + 1], screenPoints[mid + i], false)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace _korva_framework
