// Placement of indoor point labels into the shared label mask. Data thread.
#include "engine/map/PoiIndoorData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/CVMutex.h"
#include "engine/gfx/CVQGL.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

using _korva_vi::_VPointF2;
using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBGeoMPointLable;
using _korva_vi::CQVDBGeoObj;
using _korva_vi::CQVDBGeoObjSet;
using _korva_vi::EMAPSTYLE;
using _korva_vi::tagMapDisFontStyle;
using _korva_vi::tagMapDisIconStyle;
using namespace poi_detail;

namespace {

// Indoor label positions are stored in sixteenths of a map unit.
constexpr int kPositionScale = 16;
// The mask covers the window widened by this many pixels on every side.
constexpr int kMaskMargin = 160;

// Appends `v` as printf's "%f" in the "C" locale would (six decimals).
void AppendFixed(std::string& out, double v) {
  // Sixty-four characters easily hold a whole map coordinate: the longest int takes 11, plus a
  // point and six decimals. A value too long for the buffer appends nothing. to_chars writes no
  // terminator, so the append must stop at `end`.
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
  if (error == std::errc()) out.append(text, end);
}

void AppendInt(std::string& out, int v) {
  char text[16];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v);
  if (error == std::errc()) out.append(text, end);
}

// A rectangle of screen pixels, y downwards.
struct Box {
  float left, top, right, bottom;
};

Box Around(float x, float y, float w, float h) {
  return {x - w / 2, y - h / 2, x + w / 2, y + h / 2};
}

}  // namespace

// m_self owns only a small slot holding this pointer, not the object itself. Mask hands out weak
// references to the slot, and they stop locking once the object is gone.
CPOIIndoorData::CPOIIndoorData() : m_self(std::make_shared<CPOIIndoorData*>(this)) {}

CPOIIndoorData::~CPOIIndoorData() { Release(); }

// Gives back the texture references held by each mark before the marks are destroyed. The
// destructor relies on this too, so m_layer must still be usable at that point if it is set.
void CPOIIndoorData::Release() {
  for (auto& [key, mark] : m_pois) DropRefs(*mark);
  m_pois.clear();
  m_level = 0;
}

// Identity of a label across passes and in the mask. Position 100, 200 at level 18 in style 1
// gives "id_100.000000_200.000000_181_" followed by the name; level and style are written without
// a separator. Two labels with the same whole position and name share a key, so only one of them
// can be in m_pois.
CVString CPOIIndoorData::LabelKey(int x, int y, int level, int style, const CVString& name) {
  std::string head = "id_";
  AppendFixed(head, x);
  head += '_';
  AppendFixed(head, y);
  head += '_';
  AppendInt(head, level);
  AppendInt(head, style);
  head += '_';
  return CVString(head.c_str()) + name;
}

// Names the rendered text image, not the label: the position is left out, so equal names with the
// same style and level share one texture. Style id 5, level 18 and style 1 give "5_18_1" followed
// directly by the name.
CVString CPOIIndoorData::TextKey(int styleId, int level, int style, const CVString& name) {
  std::string head;
  AppendInt(head, styleId);
  head += '_';
  AppendInt(head, level);
  head += '_';
  AppendInt(head, style);
  return CVString(head.c_str()) + name;
}

// ---------------------------------------------------------------- references

bool CPOIIndoorData::ImageSize(const CVString& key, PoiImageSize& size) const {
  return m_layer != nullptr && m_layer->ImageSizeFromGroup(key, size.width, size.height);
}

// Asks for an image by key alone, with no style or text to build it from. A true result must be
// matched by one release, which DropRefs does for as long as the key stays in the mark.
bool CPOIIndoorData::TakeRef(const CVString& key) const {
  if (m_layer == nullptr || key.IsEmpty()) return false;
  return m_layer->AddTextrueToGroup(key, nullptr, nullptr, _korva_vi::MAPSCENE_NORMAL) != nullptr;
}

// Releases one reference for each non-empty key. The keys are not cleared, so call this once per
// mark and then discard the mark, as the callers here do.
void CPOIIndoorData::DropRefs(const sPOIMark& mark) const {
  if (m_layer == nullptr) return;
  if (!mark.textKey.IsEmpty()) m_layer->ReleaseTextrueFromGroup(mark.textKey);
  if (!mark.iconKey.IsEmpty()) m_layer->ReleaseTextrueFromGroup(mark.iconKey);
}

// Asks this object to give up a label; reached through the giveUp callback that Mask stores.
// Returns 0 to refuse, and 1 when the label is gone, which includes a key that was not held.
int CPOIIndoorData::Recall(const CVString& key) {
  if (m_layer != nullptr) {
    CDataControl& control = m_layer->GetDataControl();
    // The show buffer is compared under its lock. While this object is the one being shown its
    // marks must stay, so the request is refused. The lock is released before m_pois is touched.
    _korva_vi::CVMutexGuard hold(control.GetBufferLock());
    if (control.GetBufferData(DATA_CONTROL_SHOW) == this) return 0;
  }
  const auto it = m_pois.find(key);
  if (it != m_pois.end()) {
    DropRefs(*it->second);
    m_pois.erase(it);
  }
  return 1;
}

// ---------------------------------------------------------------- styles

tagMapDisIconStyle* CPOIIndoorData::IconStyle(int styleId, int level, EMAPSTYLE style) const {
  _korva_vi::IVStyleInterface* engine = m_layer != nullptr ? m_layer->GetStyleMan() : nullptr;
  // Negative values are turned away because the casts below would turn -1 into a huge unsigned id.
  if (engine == nullptr || styleId < 0 || level < 0) return nullptr;
  tagMapDisStyle* record =
      engine->GetResParam(static_cast<unsigned>(styleId), static_cast<unsigned>(level),
                          _korva_vi::MAPDISSTYLE_POINT, style, _korva_vi::MAPSCENE_NONE);
  // The kind is checked before the downcast; a record of another kind counts as no icon style.
  return record != nullptr && record->kind == _korva_vi::MAPDISSTYLE_POINT
             ? static_cast<tagMapDisIconStyle*>(record)
             : nullptr;
}

tagMapDisFontStyle* CPOIIndoorData::FontStyle(int styleId, int level, EMAPSTYLE style) const {
  _korva_vi::IVStyleInterface* engine = m_layer != nullptr ? m_layer->GetStyleMan() : nullptr;
  if (engine == nullptr || styleId < 0 || level < 0) return nullptr;
  tagMapDisStyle* record =
      engine->GetResParam(static_cast<unsigned>(styleId), static_cast<unsigned>(level),
                          _korva_vi::MAPDISSTYLE_TEXT, style, _korva_vi::MAPSCENE_NONE);
  return record != nullptr && record->kind == _korva_vi::MAPDISSTYLE_TEXT
             ? static_cast<tagMapDisFontStyle*>(record)
             : nullptr;
}

// ---------------------------------------------------------------- passes

void CPOIIndoorData::SetData(CPOIIndoorData* previous, CQVDBEntiySet* entities, CMapStatus& status,
                             EMAPSTYLE style, _korva_vi::EQVDELabelType /*labelType*/,
                             tagLableMask* mask) {
  if (entities == nullptr || mask == nullptr || !SaneStatus(status)) return;
  const double overlook = static_cast<double>(status.overlook) * kPi / 180.0;
  // Tilting lowers the top edge of the usable window. With a height of 1000 and a tilt of 60
  // degrees, (1 - 0.5) * 1000 / 2 gives a top of 250. The caller's status is changed, and both
  // Locate and Mask then test against the smaller window. If the conversion fails, the window
  // stays as it was.
  int top = status.window.top;
  if (ToPixel((1.0 - std::cos(overlook)) * static_cast<double>(status.window.Height()) / 2.0,
              top)) {
    status.window.top = top;
  }
  CVArray<CQVDBEntiy*>& list = entities->GetData();
  for (int i = 0; i < list.GetSize(); ++i) {
    if (list[i] != nullptr) CalculatePOI(previous, list[i], status, style, *mask);
  }
}

// Fills `out` with the label's map position, screen point and key. Returns false when the point
// cannot be projected or its rounded pixel lies outside the window, even if its image would reach
// inside. `out` keeps a borrowed pointer to the label.
bool CPOIIndoorData::Locate(const CQVDBGeoMPointLable& label, const CMapStatus& status, int level,
                            EMAPSTYLE style, Candidate& out) const {
  out.label = &label;
  // The division drops the fraction: a stored 1607 becomes 100. The key is built from these whole
  // units.
  out.x = label.x / kPositionScale;
  out.y = label.y / kPositionScale;
  float sx = 0, sy = 0;
  if (!ProjectRelative(m_gl, status, out.x, out.y, sx, sy)) return false;
  if (!status.window.PtInRect(RoundHalfAway(sx), RoundHalfAway(sy))) return false;
  out.point = _VPointF2{sx, sy};
  out.key = LabelKey(out.x, out.y, level, style, label.name);
  return true;
}

// Decides whether an old mark can be copied instead of built anew. The style id must match; then
// either the level matches too, or the icon chosen for the new level has the same key. A missing
// icon style compares as an empty key, so it matches a mark without an icon.
bool CPOIIndoorData::Reusable(const sPOIMark& old, int styleId, int level, EMAPSTYLE style) const {
  if (old.styleId != styleId) return false;
  if (old.level == level) return true;
  const tagMapDisIconStyle* icon = IconStyle(styleId, level, style);
  return (icon != nullptr ? icon->GetKey() : CVString()) == old.iconKey;
}

// Takes ownership of the mark along with the texture references it holds. On failure they are
// released here, so callers have nothing to undo. A previousDirection of -1 means there was no
// earlier mark.
bool CPOIIndoorData::Place(std::unique_ptr<sPOIMark> mark, const Candidate& c,
                           const CMapStatus& status, tagLableMask& mask, int previousDirection) {
  PoiImageSize icon, text;
  // An image whose size is unknown is left out of the layout, but its key stays in the mark so
  // that its reference is still released later.
  const bool hasIcon = !mark->iconKey.IsEmpty() && ImageSize(mark->iconKey, icon);
  const bool hasText = !mark->textKey.IsEmpty() && ImageSize(mark->textKey, text);
  EPOIPOS direction = static_cast<EPOIPOS>(mark->position);
  if (POIMask(c.point, direction, hasIcon ? &icon : nullptr, hasText ? &text : nullptr, status,
              &mask, c.key, static_cast<std::uint32_t>(mark->rank)) == 0) {
    DropRefs(*mark);
    return false;
  }
  // POIMask may have moved the text to another side. If that differs from the earlier mark's side,
  // alpha restarts at zero.
  mark->position = direction;
  if (previousDirection >= 0 && direction != previousDirection) mark->SetAlpha(0.0f);
  // Stored under the same key that Mask registered, which is how Recall finds it again.
  m_pois[c.key] = std::move(mark);
  return true;
}

bool CPOIIndoorData::Carry(const sPOIMark& old, const Candidate& c, const CMapStatus& status,
                           tagLableMask& mask) {
  // The copy shares its keys with the old mark, and each owner releases its own references, so the
  // copy must take new ones. A key whose reference cannot be taken is cleared, or DropRefs would
  // release one that was not acquired.
  auto mark = std::make_unique<sPOIMark>(old);
  if (!mark->iconKey.IsEmpty() && !TakeRef(mark->iconKey)) mark->iconKey = CVString();
  if (!mark->textKey.IsEmpty() && !TakeRef(mark->textKey)) mark->textKey = CVString();
  return Place(std::move(mark), c, status, mask, old.position);
}

// Collects the entity's point labels, then places them in two passes: reusable old marks first,
// then everything still absent. m_pois is not cleared here, so labels placed for earlier entities
// also count as present.
void CPOIIndoorData::CalculatePOI(CPOIIndoorData* previous, CQVDBEntiy* entity, CMapStatus& status,
                                  EMAPSTYLE style, tagLableMask& mask) {
  if (entity == nullptr || m_layer == nullptr || m_gl == nullptr) return;
  std::vector<const CQVDBGeoMPointLable*> labels;
  CQVDBGeoObjSet** sets = nullptr;
  const int n = entity->GetLabel(_korva_vi::QVDB_LAYER_POINT_LABLES, sets);
  for (int k = 0; k < n; ++k) {
    if (sets[k] == nullptr) continue;
    CVArray<CQVDBGeoObj*>& objects = sets[k]->GetData();
    for (int i = 0; i < objects.GetSize(); ++i) {
      if (objects[i] != nullptr && objects[i]->type == _korva_vi::QVDB_GEO_POINT_LABLE) {
        labels.push_back(static_cast<const CQVDBGeoMPointLable*>(objects[i]));
      }
    }
  }
  // The rounded level goes into the keys and the style lookups, so 17.6 and 18 give the same
  // labels.
  const int level = RoundHalfAway(status.level);
  auto previousOf = [previous](const CVString& key) -> const sPOIMark* {
    if (previous == nullptr) return nullptr;
    const auto it = previous->m_pois.find(key);
    return it != previous->m_pois.end() ? it->second.get() : nullptr;
  };

  // Labels shown before keep their place first.
  if (previous != nullptr) {
    // Running this over all labels before any new one is tried lets earlier marks claim free cells
    // ahead of newcomers.
    for (const CQVDBGeoMPointLable* label : labels) {
      Candidate c;
      if (!Locate(*label, status, level, style, c) || m_pois.count(c.key) != 0) continue;
      const sPOIMark* old = previousOf(c.key);
      if (old != nullptr && Reusable(*old, static_cast<int>(label->styleId), level, style)) {
        Carry(*old, c, status, mask);
      }
    }
  }

  for (const CQVDBGeoMPointLable* label : labels) {
    Candidate c;
    if (!Locate(*label, status, level, style, c) || m_pois.count(c.key) != 0) continue;
    const int styleId = static_cast<int>(label->styleId);
    const sPOIMark* old = previousOf(c.key);
    // Reached by a reusable mark that found no room in the first pass, or was placed and then
    // recalled in favour of another label. It gets a second try before the label is given up.
    if (old != nullptr && Reusable(*old, styleId, level, style)) {
      Carry(*old, c, status, mask);
      continue;
    }
    auto mark = std::make_unique<sPOIMark>();
    mark->text = label->name;
    mark->styleId = styleId;
    mark->level = level;
    mark->uidHigh = label->uidHigh;
    mark->uidLow = label->uidLow;
    mark->x = c.x;
    mark->y = c.y;
    // A rebuilt mark starts from the side its predecessor used, which keeps the text from jumping
    // when only the style has changed.
    mark->position = old != nullptr ? old->position : label->placement;
    mark->rank = label->rank;
    mark->iconMargin = kMargin;
    mark->textMargin = kMargin;
    if (tagMapDisIconStyle* icon = IconStyle(styleId, level, style)) {
      const CVString iconKey = icon->GetKey();
      if (m_layer->AddTextrueToGroup(iconKey, icon, nullptr, _korva_vi::MAPSCENE_INDOOR) !=
          nullptr) {
        // The key is recorded only once the texture is held, so a non-empty key means there is a
        // reference to release. The text key below follows the same rule.
        mark->iconKey = iconKey;
      }
    }
    if (!label->name.IsEmpty()) {
      if (tagMapDisFontStyle* font = FontStyle(styleId, level, style)) {
        const CVString textKey = TextKey(styleId, level, style, label->name);
        if (m_layer->AddTextrueToGroup(textKey, font, label->name.GetBuffer(),
                                       _korva_vi::MAPSCENE_NORMAL) != nullptr) {
          mark->textKey = textKey;
        }
      }
    }
    Place(std::move(mark), c, status, mask, old != nullptr ? old->position : -1);
  }
}

// ---------------------------------------------------------------- the mask

int CPOIIndoorData::POIMask(const _VPointF2& point, EPOIPOS& direction, const PoiImageSize* icon,
                            const PoiImageSize* text, const CMapStatus& status, tagLableMask* mask,
                            const CVString& key, std::uint32_t rank) {
  if ((icon == nullptr && text == nullptr) || mask == nullptr || m_gl == nullptr) return 0;
  // Image sizes are scaled for the tilt at this point before any box is built. At a scale of 0.5,
  // a 40 by 40 icon takes 20 by 20 pixels and a 100 by 30 text takes 50 by 15.
  const float s = PixelScale(m_gl, point.x, point.y, status.overlook);
  const float x = point.x, y = point.y;
  const float wi = icon != nullptr ? static_cast<float>(icon->width) * s : 0.0f;
  const float hi = icon != nullptr ? static_cast<float>(icon->height) * s : 0.0f;
  const float wt = text != nullptr ? static_cast<float>(text->width) * s : 0.0f;
  const float ht = text != nullptr ? static_cast<float>(text->height) * s : 0.0f;
  const Box iconBox = Around(x, y, wi, hi);
  auto textBox = [&](int d) {
    switch (d) {
      case POI_POS_BELOW: return Box{x - wt / 2, y + hi / 2, x + wt / 2, y + hi / 2 + ht};
      case POI_POS_RIGHT: return Box{x + hi / 2, y - ht / 2, x + hi / 2 + wt, y + ht / 2};
      case POI_POS_ABOVE: return Box{x - wt / 2, y - hi / 2 - ht, x + wt / 2, y - hi / 2};
      default: return Box{x - hi / 2 - wt, y - ht / 2, x - hi / 2, y + ht / 2};  // left
    }
  };
  // Two opposite corners per box are enough because Mask uses only the extremes. `corners` has
  // room for two boxes at most.
  auto tryBoxes = [&](const Box* boxes, unsigned count, bool compete) {
    _VPointF2 corners[4];
    for (unsigned i = 0; i < count; ++i) {
      corners[2 * i] = {boxes[i].left, boxes[i].top};
      corners[2 * i + 1] = {boxes[i].right, boxes[i].bottom};
    }
    return Mask(corners, 2 * count, status, *mask, key, compete, rank) != 0;
  };
  auto tryBoth = [&](int d, bool compete) {
    // Icon and text are reserved as one bounding rectangle, including any gap at the corners. With
    // the sizes above at point (300, 200) and the text below, the icon spans 290..310 by 190..210
    // and the text 275..325 by 210..225, giving 275..325 by 190..225.
    const Box boxes[2] = {iconBox, textBox(d)};
    return tryBoxes(boxes, 2, compete);
  };

  if (icon == nullptr) {
    const Box centred = Around(x, y, wt, ht);
    return tryBoxes(&centred, 1, true) ? 1 : 0;
  }
  if (text == nullptr) return tryBoxes(&iconBox, 1, true) ? 1 : 0;
  const int d = direction;
  // For this placement only the icon's box is reserved, although a text image exists.
  if (d == POI_POS_CENTER) return tryBoxes(&iconBox, 1, true) ? 1 : 0;
  // The four sides are treated as consecutive values from below to left. A value outside them is
  // refused unless it is POI_POS_ICON, which goes straight to the search.
  const bool given = d >= POI_POS_BELOW && d <= POI_POS_LEFT;
  if (!given && d != POI_POS_ICON) return 0;
  // The wanted side may contest occupied cells before any other side is considered, which favours
  // a stable position over a free one.
  if (given && tryBoth(d, true)) return 1;
  static constexpr int kSearch[] = {POI_POS_BELOW, POI_POS_ABOVE, POI_POS_RIGHT, POI_POS_LEFT};
  // All four sides are first tried on free cells only; contesting other labels is the last resort.
  // `direction` changes only when this search succeeds.
  for (bool compete : {false, true}) {
    for (int candidate : kSearch) {
      if (tryBoth(candidate, compete)) {
        direction = static_cast<EPOIPOS>(candidate);
        return 1;
      }
    }
  }
  return 0;
}

// Reserves the bounding box of the points in the mask. Returns 0 if it misses the window, does not
// fit the grid or meets a label it cannot displace; on success the label is registered and its
// cells are set.
int CPOIIndoorData::Mask(const _VPointF2* points, unsigned count, const CMapStatus& status,
                         tagLableMask& mask, const CVString& key, bool compete,
                         std::uint32_t rank) {
  if (points == nullptr || count == 0) return 0;
  double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (unsigned i = 1; i < count; ++i) {
    minX = std::min(minX, static_cast<double>(points[i].x));
    maxX = std::max(maxX, static_cast<double>(points[i].x));
    minY = std::min(minY, static_cast<double>(points[i].y));
    maxY = std::max(maxY, static_cast<double>(points[i].y));
  }
  CellBox box;
  if (!ToPixel(minX, box.left) || !ToPixel(minY, box.top) || !ToPixel(maxX, box.right) ||
      !ToPixel(maxY, box.bottom)) {
    return 0;
  }
  const CVRect& win = status.window;
  const CellBox window{win.left, win.top, win.right, win.bottom};
  box.Grow(kBoxGrowth);
  box.Intersect(window);
  // Checked before the second growth, so that a box lying outside the window is refused rather
  // than widened back into it.
  if (box.Empty()) return 0;
  box.Grow(kBoxGrowthAgain);
  box.Intersect(window);
  if (box.Empty()) return 0;

  // Screen pixel (x, y) is cell (x + 160, y + 160).
  const CellBox cells{box.left + kMaskMargin, box.top + kMaskMargin, box.right + kMaskMargin,
                      box.bottom + kMaskMargin};
  // Right and bottom are exclusive, so they may equal the mask's size. With the margin, pixel -160
  // is cell 0. The size check on the cell array keeps the row-by-row index below within bounds.
  if (cells.left < 0 || cells.top < 0 || cells.right > mask.width || cells.bottom > mask.height ||
      mask.cells.size() < static_cast<std::size_t>(mask.width) * mask.height) {
    return 0;
  }
  bool competed = false;
  for (int row = cells.top; row < cells.bottom; ++row) {
    for (int col = cells.left; col < cells.right; ++col) {
      const std::size_t at = static_cast<std::size_t>(row) * mask.width + col;
      if (mask.cells[at] == 0) continue;
      // One contest is allowed per attempt. Without `compete`, the first occupied cell ends it.
      if (!compete || competed) return 0;
      competed = true;
      // The contest covers the whole rectangle, not just this cell. Winning is not enough: the
      // cell is read again and must now be free. The scan then goes on, and a further occupied
      // cell means failure.
      if (mask.PKRank(rank, cells.Rect(), m_layer) == 0 || mask.cells[at] != 0) return 0;
    }
  }
  auto record = std::make_unique<tagLableMaskRecord>();
  // The record belongs to the mask and may outlive this object, so it holds a weak reference
  // instead of `this`. If the owner is gone the callback answers 1, as Recall does for a label it
  // no longer holds.
  std::weak_ptr<CPOIIndoorData*> owner = m_self;
  record->giveUp = [owner](const CVString& k) {
    std::shared_ptr<CPOIIndoorData*> self = owner.lock();
    return self != nullptr ? (*self)->Recall(k) : 1;
  };
  record->rank = rank;
  record->rect = cells.Rect();
  mask.AddLabel(key, std::move(record));
  // Marking the cells as occupied is what makes later labels collide with this one.
  mask.SetMask(cells.Rect(), 1);
  return 1;
}

}  // namespace _korva_framework
