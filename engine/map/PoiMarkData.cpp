// Point-label placement of CPOIData, the shared mask decision and the
// buffer's bookkeeping; road names and shields are in PoiArcLabel.cpp.
#include "engine/map/PoiMarkData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "engine/gfx/CVQGL.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/CQVDBGeoMPoint.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

using _korva_vi::_VPoint;
using _korva_vi::_VPointF2;
using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBGeoMArcLable;
using _korva_vi::CQVDBGeoMPointLable;
using _korva_vi::CQVDBGeoObj;
using _korva_vi::CQVDBGeoObjSet;
using _korva_vi::vi_map::CVQGL;
using namespace poi_detail;

// Places a map view's point labels and picks which marks of the previous buffer are kept, reused
// or faded out. SetData drives it: each label is projected to the screen, given style and texture
// references, and tested against a cell mask by POIMask and Mask, and a label that finds room
// enters m_pois. Marks of the previous buffer that were not placed again go to the fading maps.
// The mask is static, so all buffers share it, and ResetLoaderMask must succeed before a label can
// be placed. Every texture key a stored mark holds stands for one reference that must be released
// with the mark.
tagLableMask CPOIData::m_LoaderMask;

// ---------------------------------------------------------------- helpers

namespace poi_detail {

// Truncates towards zero, so 3.9 gives 3 and -3.9 gives -3. The range test comes before the cast
// because converting a double that does not fit an int is undefined. On failure `out` keeps its
// old value.
bool ToPixel(double v, int& out) {
  if (!std::isfinite(v) || v > kMaxCoordinate || v < -kMaxCoordinate) return false;
  out = static_cast<int>(v);
  return true;
}

// 2.5 gives 3, -2.5 gives -3 and 2.4 gives 2. It has no range check, so the value must already be
// known to fit an int; ProjectRelative and SaneStatus bound what callers here pass.
int RoundHalfAway(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

bool ProjectRelative(CVQGL* gl, const CMapStatus& status, double x, double y, float& sx,
                     float& sy) {
  if (gl == nullptr) return false;
  // The subtraction is done in double before narrowing to float. Above 8,388,608 a float cannot
  // hold fractions, so narrowing the absolute Mercator values first would make labels jump as the
  // centre moves.
  const double rx = x - status.centerX;
  const double ry = y - status.centerY;
  if (!std::isfinite(rx) || !std::isfinite(ry)) return false;
  float fx = 0;
  float fy = 0;
  if (!gl->World2ScreenFF(static_cast<float>(rx), static_cast<float>(ry), 0.0f, fx, fy)) {
    return false;
  }
  // Bounding the projected point here lets callers round it to int without another check. sx and
  // sy are written only on success.
  if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > kMaxCoordinate ||
      std::fabs(fy) > kMaxCoordinate) {
    return false;
  }
  sx = fx;
  sy = fy;
  return true;
}

// Screen pixels per texture pixel at this point, for the given tilt. A scale that is not finite
// becomes 0, which shrinks the label's box to a point instead of spreading NaN through the box
// arithmetic.
float PixelScale(CVQGL* gl, float x, float y, float overlook) {
  _VPointF2 p{x, y};
  const float scale = gl->Get2DScaleF(p, overlook) * CVQGL::GetDpiScale();
  return std::isfinite(scale) ? scale : 0.0f;
}

// A label at (10, 20) in style 3 named Foo gets "qr_10_20_3_Foo". The prefix with three ints of up
// to 11 characters needs at most 40 bytes with its terminator, so it fits `head`. The text is
// appended separately and may have any length.
CVString PoiKey(int x, int y, int style, const CVString& text) {
  char head[64];
  std::snprintf(head, sizeof head, "qr_%d_%d_%d_", x, y, style);
  return CVString(head) + text;
}

}  // namespace poi_detail

sPOIMark::sPOIMark(const sPOIMark& other) { *this = other; }

// Copies field by field, so a new field of sPOIMark must be added here or copies lose it. Only the
// texture keys are copied, not the references behind them: whoever keeps the copy must take its
// own, as CopyWithRefs does.
sPOIMark& sPOIMark::operator=(const sPOIMark& other) {
  if (this == &other) return *this;
  iconKey = other.iconKey;
  textKey = other.textKey;
  text = other.text;
  styleId = other.styleId;
  level = other.level;
  uidHigh = other.uidHigh;
  uidLow = other.uidLow;
  x = other.x;
  y = other.y;
  position = other.position;
  SetAlpha(other.Alpha());
  iconMargin = other.iconMargin;
  textMargin = other.textMargin;
  iconScale = other.iconScale;
  rank = other.rank;
  clickable = other.clickable;
  objectTag = other.objectTag;
  return *this;
}

sArcMark::sArcMark(const sArcMark& other) { *this = other; }

// The same rules hold as for sPOIMark: new fields must be listed here, and the copied keys carry
// no texture references.
sArcMark& sArcMark::operator=(const sArcMark& other) {
  if (this == &other) return *this;
  iconKey = other.iconKey;
  textKey = other.textKey;
  text = other.text;
  styleId = other.styleId;
  fontSize = other.fontSize;
  level = other.level;
  std::copy(std::begin(other.iconAnchor), std::end(other.iconAnchor), iconAnchor);
  SetAlpha(other.Alpha());
  rank = other.rank;
  singleByte = other.singleByte;
  candidates = other.candidates;
  return *this;
}

// ---------------------------------------------------------------- buffer

CPOIData::CPOIData() : m_self(std::make_shared<CPOIData*>(this)) {}

// Release gives the references back through m_layer, so the layer must still exist when a buffer
// is destroyed.
CPOIData::~CPOIData() { Release(); }

// References are dropped before each map is cleared, because the marks hold the only copy of the
// keys to release. The shared mask is left alone: a record there that still names one of these
// labels finds no such key in GiveUpLabel.
void CPOIData::Release() {
  for (auto* arcs : {&m_arcs, &m_fadingArcs}) {
    for (auto& [key, mark] : *arcs) DropRefs(*mark);
    arcs->clear();
  }
  for (auto* pois : {&m_pois, &m_fadingPois}) {
    for (auto& [key, mark] : *pois) DropRefs(*mark);
    pois->clear();
  }
  m_level = 0;
  SetCleared(0);
}

// Discards the claims of all buffers and sizes the mask to the window plus 321 cells each way: a
// 1080 x 1920 window gets 1401 x 2241 cells. The sums are in long long so the product can be
// compared with the limit of 2^28 cells without int overflow. False means the mask is empty, and
// MarkArea then refuses all labels.
bool CPOIData::ResetLoaderMask(const CVRect& window) {
  const long long w = static_cast<long long>(window.Width()) + 321;
  const long long h = static_cast<long long>(window.Height()) + 321;
  m_LoaderMask.RemoveAllLabels();
  if (w <= 0 || h <= 0 || w * h > (1LL << 28)) {
    m_LoaderMask.SetSize(0, 0);
    return false;
  }
  try {
    if (m_LoaderMask.width != w || m_LoaderMask.height != h ||
        m_LoaderMask.cells.size() != static_cast<std::size_t>(w * h)) {
      m_LoaderMask.SetSize(static_cast<int>(w), static_cast<int>(h));
    } else {
      // At an unchanged size the cells are only zeroed, which saves an allocation.
      std::fill(m_LoaderMask.cells.begin(), m_LoaderMask.cells.end(), 0);
    }
  } catch (const std::bad_alloc&) {
    // SetSize may have changed some of the fields before it threw, so all three are put back to
    // the empty state together.
    m_LoaderMask.cells.clear();
    m_LoaderMask.width = 0;
    m_LoaderMask.height = 0;
    return false;
  }
  return true;
}

_korva_vi::IVStyleInterface* CPOIData::StyleEngine() const {
  return m_layer != nullptr ? m_layer->GetStyleMan() : nullptr;
}

tagMapDisStyle* CPOIData::LookupStyle(int styleId, int level, _korva_vi::EMAPDISSTYLE kind,
                                      EMAPSTYLE style) const {
  _korva_vi::IVStyleInterface* engine = StyleEngine();
  if (engine == nullptr || level < 0) return nullptr;
  tagMapDisStyle* record =
      engine->GetResParam(static_cast<unsigned>(styleId), static_cast<unsigned>(level), kind, style,
                          static_cast<EMAPSCENE>(m_themeIndex));
  // Callers static_cast the record to the style type of `kind`, so a record of another kind must
  // come back as null.
  return record != nullptr && record->kind == kind ? record : nullptr;
}

// Asks for the texture by key alone, with no style or text to build it from. False means that no
// reference was taken, so the caller must clear its key or a later DropRef would release one
// reference too many.
bool CPOIData::TakeRef(const CVString& key) const {
  if (m_layer == nullptr || key.IsEmpty()) return false;
  return m_layer->AddTextrueToGroup(key, nullptr, nullptr, static_cast<EMAPSCENE>(m_themeIndex)) !=
         nullptr;
}

void CPOIData::DropRef(const CVString& key) const {
  if (m_layer != nullptr && !key.IsEmpty()) m_layer->ReleaseTextrueFromGroup(key);
}

void CPOIData::DropRefs(const sPOIMark& mark) const {
  DropRef(mark.textKey);
  DropRef(mark.iconKey);
}

void CPOIData::DropRefs(const sArcMark& mark) const {
  DropRef(mark.textKey);
  DropRef(mark.iconKey);
}

// Called through a mask record when another label takes this one's place. Answers 1 whether or not
// the key was held, so a label that has already gone counts as given up.
int CPOIData::GiveUpLabel(const CVString& key) {
  if (auto it = m_pois.find(key); it != m_pois.end()) {
    DropRefs(*it->second);
    m_pois.erase(it);
  }
  return 1;
}

// ---------------------------------------------------------------- drivers

namespace {

// Restores the window top that SetData lowers, however SetData leaves.
class WindowTopGuard {
 public:
  // Remembers the top at construction, so the guard must be created before the window is changed.
  WindowTopGuard(CMapStatus& status, int& hardTop, int noHardTop)
      : m_status(status), m_top(status.window.top), m_hardTop(hardTop), m_noHardTop(noHardTop) {}
  ~WindowTopGuard() {
    m_status.window.top = m_top;
    m_hardTop = m_noHardTop;
  }
  WindowTopGuard(const WindowTopGuard&) = delete;
  WindowTopGuard& operator=(const WindowTopGuard&) = delete;

 private:
  CMapStatus& m_status;
  int m_top;
  int& m_hardTop;
  int m_noHardTop;
};

}  // namespace

// With QVDE_LABEL_ALL, pass 0 places only labels that `previous` already shows, and pass 1, run
// when withNew is set, adds the rest. Labels already on screen thus claim their cells first and do
// not flicker out for new ones. The roads and points modes recompute one kind and copy the other.
void CPOIData::SetData(CPOIData* previous, CQVDBEntiySet* entities, CMapStatus& status,
                       EMAPSTYLE style, EQVDELabelType labelType, int withNew) {
  if (entities == nullptr) return;
  // Levels and tilts outside any map's range come only from a broken status;
  // nothing sensible can be placed for them.
  if (!SaneStatus(status)) return;
  WindowTopGuard guard(status, m_hardTop, kNoHardTop);
  const double overlook = static_cast<double>(status.overlook) * kPi / 180.0;
  // The more the map is tilted, the lower the usable top edge. With a window 1000 high and a tilt
  // of 60 degrees, (1 - 0.5) x 1000 x 0.5 gives 250; without tilt it gives 0.
  const double lowered =
      (1.0 - std::cos(overlook)) * static_cast<double>(status.window.Height()) * 0.5;
  int top = status.window.top;
  // The top is only moved down. m_hardTop keeps the same value for MarkArea, which turns it into
  // mask cells.
  if (ToPixel(lowered, top) && top > status.window.top) {
    status.window.top = top;
    m_hardTop = top;
  }

  CVArray<CQVDBEntiy*>& list = entities->GetData();
  if (labelType == _korva_vi::QVDE_LABEL_ALL) {
    // With the switch on, CalculateNew merges points and lines by rank. Otherwise each entity's
    // points are placed before its lines, whatever their ranks.
    if (_korva_vi::ROAD_LAB_POS_OPEN.load() != 0) {
      CalculateNew(previous, entities, status, style, 0);
      if (withNew != 0) CalculateNew(nullptr, entities, status, style, 1);
    } else {
      for (int i = 0; i < list.GetSize(); ++i) {
        CalculatePOI(previous, list[i], status, style, 0);
        CalculateArc(previous, list[i], status, style, 0);
      }
      if (withNew != 0) {
        for (int i = 0; i < list.GetSize(); ++i) {
          CalculatePOI(nullptr, list[i], status, style, 1);
          CalculateArc(nullptr, list[i], status, style, 1);
        }
      }
    }
  } else if (labelType == _korva_vi::QVDE_LABEL_ROADS) {
    // Point marks are carried over as they are, with new texture references but without a new mask
    // test. Pass 1 lets road labels in that `previous` did not have.
    CopyPOIData(previous);
    for (int i = 0; i < list.GetSize(); ++i) CalculateArc(previous, list[i], status, style, 1);
  } else if (labelType == _korva_vi::QVDE_LABEL_POINTS) {
    // Road marks are carried over only while the rounded level is unchanged: 14.6 and 15.4 both
    // count as 15. The level was checked by SaneStatus above, so rounding it is defined.
    if (previous != nullptr && previous->m_level == RoundHalfAway(status.level)) {
      CopyArcData(previous);
    }
    for (int i = 0; i < list.GetSize(); ++i) CalculatePOI(previous, list[i], status, style, 1);
  }
}

namespace {

// Stops at the first set that is not null, in entity order, and returns null when there is none.
// ForEachLabel, in contrast, visits all sets of its entity.
CQVDBGeoObjSet* FirstLabelSet(CQVDBEntiySet* entities, int layerType) {
  CVArray<CQVDBEntiy*>& list = entities->GetData();
  for (int i = 0; i < list.GetSize(); ++i) {
    if (list[i] == nullptr) continue;
    CQVDBGeoObjSet** sets = nullptr;
    const int n = list[i]->GetLabel(layerType, sets);
    for (int k = 0; k < n; ++k) {
      if (sets[k] != nullptr) return sets[k];
    }
  }
  return nullptr;
}

}  // namespace

void CPOIData::CalculateNew(CPOIData* previous, CQVDBEntiySet* entities, CMapStatus& status,
                            EMAPSTYLE style, int pass) {
  if (entities == nullptr) return;
  CQVDBGeoObjSet* pointSet = FirstLabelSet(entities, _korva_vi::QVDB_LAYER_POINT_LABLES);
  CQVDBGeoObjSet* lineSet = FirstLabelSet(entities, _korva_vi::QVDB_LAYER_MERGED_ARC_LABLES);
  CQVDBGeoObj* const* points = nullptr;
  CQVDBGeoObj* const* lines = nullptr;
  int pointCount = 0;
  int lineCount = 0;
  if (pointSet != nullptr) {
    points = pointSet->GetData().GetData();
    pointCount = pointSet->GetData().GetSize();
  }
  if (lineSet != nullptr) {
    lines = lineSet->GetData().GetData();
    lineCount = lineSet->GetData().GetSize();
  }
  auto placePoint = [&](CQVDBGeoObj* object) {
    if (object != nullptr && object->type == _korva_vi::QVDB_GEO_POINT_LABLE) {
      CalculatePOINew(previous, static_cast<CQVDBGeoMPointLable*>(object), status, style, pass);
    }
  };
  auto placeLine = [&](CQVDBGeoObj* object) {
    if (object != nullptr && object->type == _korva_vi::QVDB_GEO_MERGED_ARC_LABLE) {
      auto* line = static_cast<CQVDBGeoMArcLable*>(object);
      // A line's style belongs to its set, so it is written into the object before CalculateArcNew
      // receives it. lineSet cannot be null here, as the lines come from it.
      line->styleId = lineSet->GetStyle();
      CalculateArcNew(previous, line, status, style, pass);
    }
  };
  int p = 0;
  int l = 0;
  // Merges the two lists so that the higher rank is placed first and gets first choice of the
  // mask. With a point of rank 5 and a line of rank 3 the point goes first; on equal ranks both
  // are placed, the point before the line. The merge only keeps this order if each list is already
  // sorted by falling rank.
  while (p < pointCount && l < lineCount) {
    if (points[p] == nullptr) {
      ++p;
      continue;
    }
    if (lines[l] == nullptr) {
      ++l;
      continue;
    }
    const int pointRank = static_cast<CQVDBGeoMPointLable*>(points[p])->rank;
    // An object that is not a merged line counts as rank 0, and placeLine skips it when its turn
    // comes.
    const int lineRank = lines[l]->type == _korva_vi::QVDB_GEO_MERGED_ARC_LABLE
                             ? static_cast<CQVDBGeoMArcLable*>(lines[l])->rank
                             : 0;
    const bool pointIsLabel = points[p]->type == _korva_vi::QVDB_GEO_POINT_LABLE;
    if (!pointIsLabel) {
      ++p;
      continue;
    }
    if (lineRank < pointRank) {
      placePoint(points[p++]);
    } else if (lineRank == pointRank) {
      placePoint(points[p++]);
      placeLine(lines[l++]);
    } else {
      placeLine(lines[l++]);
    }
  }
  for (; p < pointCount; ++p) placePoint(points[p]);
  for (; l < lineCount; ++l) placeLine(lines[l]);
  // Must follow the placing, since the marks to fade out are those of `previous` that are missing
  // from the maps just filled.
  CalculateMissPOI(previous, status);
  CalculateMissARC(previous, status);
}

namespace {

// Every geo object of `objectType` in the label sets of `layerType`, with
// its set.
template <class Visit>
void ForEachLabel(CQVDBEntiy* entity, int layerType, unsigned objectType, Visit visit) {
  if (entity == nullptr) return;
  CQVDBGeoObjSet** sets = nullptr;
  const int n = entity->GetLabel(layerType, sets);
  for (int k = 0; k < n; ++k) {
    if (sets[k] == nullptr) continue;
    CVArray<CQVDBGeoObj*>& objects = sets[k]->GetData();
    for (int i = 0; i < objects.GetSize(); ++i) {
      if (objects[i] != nullptr && objects[i]->type == objectType) visit(*sets[k], objects[i]);
    }
  }
}

}  // namespace

void CPOIData::CalculatePOI(CPOIData* previous, CQVDBEntiy* entity, CMapStatus& status,
                            EMAPSTYLE style, int pass) {
  if (entity == nullptr) return;
  // The callback can cast without a check because ForEachLabel passes on only objects of the
  // requested type.
  ForEachLabel(entity, _korva_vi::QVDB_LAYER_POINT_LABLES, _korva_vi::QVDB_GEO_POINT_LABLE,
               [&](CQVDBGeoObjSet&, CQVDBGeoObj* object) {
                 CalculatePOINew(previous, static_cast<CQVDBGeoMPointLable*>(object), status, style,
                                 pass);
               });
  CalculateMissPOI(previous, status);
}

void CPOIData::CalculateArc(CPOIData* previous, CQVDBEntiy* entity, CMapStatus& status,
                            EMAPSTYLE style, int pass) {
  if (entity == nullptr) return;
  ForEachLabel(entity, _korva_vi::QVDB_LAYER_MERGED_ARC_LABLES,
               _korva_vi::QVDB_GEO_MERGED_ARC_LABLE, [&](CQVDBGeoObjSet& set, CQVDBGeoObj* object) {
                 auto* line = static_cast<CQVDBGeoMArcLable*>(object);
                 // Written before the call for the same reason as in CalculateNew: the style is
                 // kept on the set.
                 line->styleId = set.GetStyle();
                 CalculateArcNew(previous, line, status, style, pass);
               });
  CalculateMissARC(previous, status);
}

// ---------------------------------------------------------------- point labels

void CPOIData::CalculatePOINew(CPOIData* previous, CQVDBGeoMPointLable* label, CMapStatus& status,
                               EMAPSTYLE style, int pass) {
  if (label == nullptr || m_layer == nullptr || m_gl == nullptr || !SaneStatus(status)) return;
  // Pass 0 only carries labels over, so without a previous buffer there is nothing to do.
  if (pass == 0 && previous == nullptr) return;
  const int level = RoundHalfAway(status.level);
  float fx = 0;
  float fy = 0;
  if (!ProjectRelative(m_gl, status, label->x, label->y, fx, fy)) return;
  const int px = RoundHalfAway(fx);
  const int py = RoundHalfAway(fy);
  const CVRect& win = status.window;
  // Points up to kMargin outside the window are kept, since part of their label may still reach
  // into it.
  if (px < win.left - kMargin || px > win.right + kMargin || py < win.top - kMargin ||
      py > win.bottom + kMargin) {
    return;
  }
  // The key holds the drawing style, not the label's styleId. A label whose styleId changed
  // therefore still finds its old mark, and the reuse test below has to notice the difference.
  const CVString key = PoiKey(label->x, label->y, style, label->name);
  const sPOIMark* old = nullptr;
  if (previous != nullptr) {
    auto it = previous->m_pois.find(key);
    if (it != previous->m_pois.end()) old = it->second.get();
  }
  if (pass == 0 && old == nullptr) return;
  // Skips labels that pass 0 already placed, and repeats of the same label in the data. Without it
  // a label would be blocked by its own cells in the mask.
  if (m_pois.count(key) != 0) return;

  const EMAPSCENE scene = static_cast<EMAPSCENE>(m_themeIndex);
  auto* iconStyle = static_cast<_korva_vi::tagMapDisIconStyle*>(
      LookupStyle(static_cast<int>(label->styleId), level, _korva_vi::MAPDISSTYLE_POINT, style));
  auto* fontStyle = static_cast<_korva_vi::tagMapDisFontStyle*>(
      LookupStyle(static_cast<int>(label->styleId), level, _korva_vi::MAPDISSTYLE_TEXT, style));

  auto mark = std::make_unique<sPOIMark>();
  mark->text = label->name;
  mark->styleId = static_cast<int>(label->styleId);
  mark->level = level;
  mark->uidHigh = label->uidHigh;
  mark->uidLow = label->uidLow;
  mark->x = label->x;
  mark->y = label->y;
  mark->position = label->placement;
  mark->rank = label->rank;
  mark->clickable = static_cast<int>(label->flag);
  // Packs three fields into one int, with levelMask from bit 16 and pad from bit 24: type 3,
  // levelMask 2 and pad 1 give 0x01020003.
  mark->objectTag = static_cast<int>(label->type | (static_cast<unsigned>(label->levelMask) << 16) |
                                     (static_cast<unsigned>(label->pad) << 24));
  mark->SetAlpha(old != nullptr && pass == 0 ? old->Alpha() : 0.0f);

  bool reuse = false;
  if (old != nullptr) {
    const CVString iconKey = iconStyle != nullptr ? iconStyle->GetKey() : CVString();
    const CVString textKey = fontStyle != nullptr && !label->name.IsEmpty()
                                 ? fontStyle->GetKey(label->name.GetBuffer())
                                 : CVString();
    // The old mark can be reused at another level as long as both texture keys are the same,
    // because then it would look the same. With an unchanged level the keys are not compared.
    reuse = old->styleId == mark->styleId &&
            (old->level == level || (old->textKey == textKey && old->iconKey == iconKey));
    // A label that needs new textures is left for pass 1; until then its old mark can fade through
    // CalculateMissPOI. When pass 1 rebuilds it, it keeps its old position so that the text does
    // not change sides.
    if (!reuse && pass == 0) return;
    if (!reuse) mark->position = old->position;
  }

  if (reuse) {
    *mark = *old;
    // The copy above replaced the values set earlier, including alpha, rank and level, with those
    // of the old mark. Only the icon scale is refreshed from the current style.
    if (iconStyle != nullptr) mark->iconScale = iconStyle->iconScale;
    // The copied keys have no references of their own yet. A key that cannot be taken is cleared,
    // so that DropRefs later releases just what was taken.
    if (!mark->iconKey.IsEmpty() && !TakeRef(mark->iconKey)) mark->iconKey = CVString();
    if (!mark->textKey.IsEmpty() && !TakeRef(mark->textKey)) mark->textKey = CVString();
  } else {
    if (iconStyle != nullptr) {
      mark->iconScale = iconStyle->iconScale;
      // Margins are stored in 16 bits; clamping keeps a negative padding from wrapping round to a
      // huge margin.
      mark->iconMargin = static_cast<std::uint16_t>(std::clamp(iconStyle->iconPadding, 0, 0xFFFF));
      const CVString iconKey = iconStyle->GetKey();
      // The key is stored only when the texture was added, which keeps references and keys in
      // step.
      if (m_layer->AddTextrueToGroup(iconKey, iconStyle, nullptr, scene) != nullptr) {
        mark->iconKey = iconKey;
      }
    }
    if (!label->name.IsEmpty() && fontStyle != nullptr) {
      mark->textMargin = static_cast<std::uint16_t>(std::clamp(fontStyle->textPadding, 0, 0xFFFF));
      const CVString textKey = fontStyle->GetKey(label->name.GetBuffer());
      if (m_layer->AddTextrueToGroup(textKey, fontStyle, label->name.GetBuffer(), scene) !=
          nullptr) {
        mark->textKey = textKey;
      }
    }
  }

  // A key can be held while its image is missing. With neither image POIMask answers 0, and the
  // label is not shown this time.
  tagImageTextrueRes* icon =
      mark->iconKey.IsEmpty() ? nullptr : m_layer->GetImageFromGroup(mark->iconKey);
  tagImageTextrueRes* text =
      mark->textKey.IsEmpty() ? nullptr : m_layer->GetImageFromGroup(mark->textKey);
  // Only a label carried over unchanged gets the loose test, which TestBox uses to choose the
  // cells to examine.
  const int loose = reuse && pass == 0 ? 1 : 0;
  const _VPointF2 point{static_cast<float>(px), static_cast<float>(py)};
  EPOIPOS position = static_cast<EPOIPOS>(mark->position);
  int placed = 0;
  if (iconStyle != nullptr && iconStyle->adapt != 0 && icon != nullptr && text != nullptr) {
    tagImageTextrueRes box;
    // The text takes the place of the part of the icon between the insets. An icon 40 wide with
    // insets 10 and 30 and a text 60 wide gives 40 - 20 + 60 = 80. The combined size is passed as
    // an icon without text, so LabelBox may put it at a corner position.
    box.imageWidth =
        icon->imageWidth - (iconStyle->insets[1] - iconStyle->insets[0]) + text->imageWidth;
    box.imageHeight =
        icon->imageHeight - (iconStyle->insets[3] - iconStyle->insets[2]) + text->imageHeight;
    if (label->placementOverride != CQVDBGeoMPointLable::kNoPlacement) {
      position = static_cast<EPOIPOS>(label->placementOverride);
    }
    placed = POIMask(point, position, &box, nullptr, status, 0, mark->iconMargin, mark->textMargin,
                     key, static_cast<std::uint32_t>(mark->rank), loose);
  } else {
    placed = POIMask(point, position, icon, text, status, 0, mark->iconMargin, mark->textMargin,
                     key, static_cast<std::uint32_t>(mark->rank), loose);
  }
  if (placed == 0) {
    // The references were taken before the label was known to fit, so they have to go back here.
    DropRefs(*mark);
    return;
  }
  mark->position = position;
  // A label that moves to another side of its point fades in again rather than jumping at full
  // opacity.
  if (old != nullptr && mark->position != old->position) mark->SetAlpha(0.0f);
  m_pois[key] = std::move(mark);
}

// ---------------------------------------------------------------- the mask

bool CPOIData::MarkArea(CellBox& area, const CMapStatus& status) const {
  // Gives the part of the mask that labels may use, in mask cells. Cell kMargin stands for window
  // pixel 0, which is why the right and bottom edges move by twice the margin.
  const tagLableMask& mask = m_LoaderMask;
  // FindTaken reads the cells through a raw pointer, so the recorded size must match the storage
  // exactly.
  if (mask.width <= 0 || mask.height <= 0 ||
      mask.cells.size() != static_cast<std::size_t>(mask.width) * mask.height) {
    return false;
  }
  const CVRect& win = status.window;
  area = CellBox{win.left, win.top, win.right + 2 * kMargin + 1, win.bottom + 2 * kMargin + 1};
  // m_hardTop is in window pixels and needs kMargin added to become a mask row.
  if (m_hardTop != kNoHardTop) area.top = std::max(area.top, m_hardTop + kMargin);
  area.Intersect(CellBox{0, 0, mask.width, mask.height});
  return !area.Empty();
}

namespace {

// The first taken cell of `box`, scanning row by row; false when all are free.
bool FindTaken(const tagLableMask& mask, int left, int top, int right, int bottom) {
  // Right and bottom are exclusive. There is no bounds check, so the box must lie inside the mask.
  for (int row = top; row < bottom; ++row) {
    const unsigned char* cells = mask.cells.data() + static_cast<std::size_t>(row) * mask.width;
    for (int col = left; col < right; ++col) {
      if (cells[col] != 0) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The screen box a point label covers around (x, y) with its textures at
// `scale`: the icon centred (or, with `adaptCorners`, at the corner of
// positions 101 to 108), the text beside it by position. False when the
// label cannot be placed; `iconMargin` tells which margin applies.
bool LabelBox(double x, double y, double scale, int position, const tagImageTextrueRes* icon,
              const tagImageTextrueRes* text, bool adaptCorners, double box[4], bool& iconMargin) {
  // Screen y grows downwards, so "above" means smaller values. The position matters only when
  // there is an icon; a text alone is centred on the point.
  double iw = 0, ih = 0, tw = 0, th = 0;
  if (icon != nullptr) {
    iw = icon->imageWidth * scale;
    ih = icon->imageHeight * scale;
  }
  if (text != nullptr) {
    tw = text->imageWidth * scale;
    th = text->imageHeight * scale;
  }
  iconMargin = false;
  if (icon == nullptr) {
    box[0] = x - tw / 2, box[1] = y - th / 2, box[2] = x + tw / 2, box[3] = y + th / 2;
    return text != nullptr;
  }
  double il = x - iw / 2, it = y - ih / 2, ir = x + iw / 2, ib = y + ih / 2;
  // For position 101 at (100, 50), an icon of 20 x 10 covers x 100 to 120 and y 40 to 50, with its
  // lower left corner on the point.
  if (adaptCorners) {
    switch (position) {
      case 101:
      case 105:  // right of and above the point
        il = x, ir = x + iw, it = y - ih, ib = y;
        break;
      case 102:
      case 106:  // left and above
        il = x - iw, ir = x, it = y - ih, ib = y;
        break;
      case 103:
      case 107:  // left and below
        il = x - iw, ir = x, it = y, ib = y + ih;
        break;
      case 104:
      case 108:  // right and below
        il = x, ir = x + iw, it = y, ib = y + ih;
        break;
      default:
        if (position > POI_POS_ADAPT_LAST) return false;
        break;
    }
  }
  box[0] = il, box[1] = it, box[2] = ir, box[3] = ib;
  // At the centre position the text claims no room of its own, so the icon's box and margin are
  // used.
  if (text == nullptr || position == POI_POS_CENTER) {
    iconMargin = true;
    return true;
  }
  const double gap = ih / 2;
  double tl = 0, tt = 0;
  switch (position) {
    // At (100, 50) with an icon of 20 x 20 and a text of 60 x 10, gap is 10 and the text starts at
    // (70, 60). Joined with the icon, the box becomes x 70 to 130 and y 40 to 70.
    case POI_POS_BELOW: tl = x - tw / 2, tt = y + gap; break;
    case POI_POS_RIGHT: tl = x + gap, tt = y - th / 2; break;
    case POI_POS_ABOVE: tl = x - tw / 2, tt = y - gap - th; break;
    case POI_POS_LEFT: tl = x - gap - tw, tt = y - th / 2; break;
    // A corner position with a separate text is refused. Corners work only when the text is
    // already part of the icon's box, as in the adapt case of CalculatePOINew.
    default: return false;
  }
  box[0] = std::min(il, tl), box[1] = std::min(it, tt);
  box[2] = std::max(ir, tl + tw), box[3] = std::max(ib, tt + th);
  return true;
}

}  // namespace

int CPOIData::POIMask(const _VPointF2& point, EPOIPOS& position, tagImageTextrueRes* icon,
                      tagImageTextrueRes* text, CMapStatus& status, int ignoreMask,
                      std::uint16_t iconMargin, std::uint16_t textMargin, const CVString& key,
                      std::uint32_t rank, int loose) {
  if ((icon == nullptr && text == nullptr) || m_gl == nullptr) return 0;
  const float scale = PixelScale(m_gl, point.x, point.y, status.overlook);
  double box[4];
  bool byIcon = false;
  // The box is in unshifted window pixels; Mask moves it into mask cells.
  if (!LabelBox(point.x, point.y, scale, position, icon, text, true, box, byIcon)) return 0;
  const _VPointF2 corners[2] = {{static_cast<float>(box[0]), static_cast<float>(box[1])},
                                {static_cast<float>(box[2]), static_cast<float>(box[3])}};
  return Mask(corners, 2, status, ignoreMask, byIcon ? iconMargin : textMargin, key, 1, rank,
              loose);
}

int CPOIData::Mask(const _VPointF2* points, unsigned count, CMapStatus& status, int ignoreMask,
                   std::uint16_t margin, const CVString& key, int mayDisplace, std::uint32_t rank,
                   int loose) {
  if (points == nullptr || count == 0 || m_gl == nullptr) return 0;
  CellBox area;
  if (!MarkArea(area, status)) return 0;
  double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (unsigned i = 1; i < count; ++i) {
    minX = std::min(minX, static_cast<double>(points[i].x));
    maxX = std::max(maxX, static_cast<double>(points[i].x));
    minY = std::min(minY, static_cast<double>(points[i].y));
    maxY = std::max(maxY, static_cast<double>(points[i].y));
  }
  CellBox box;
  // Rounds inwards, so only whole pixels inside the box count: 10.2 to 20.8 becomes 11 to 20.
  if (!ToPixel(std::ceil(minX), box.left) || !ToPixel(std::ceil(minY), box.top) ||
      !ToPixel(std::floor(maxX), box.right) || !ToPixel(std::floor(maxY), box.bottom)) {
    return 0;
  }
  box.left += kMargin;
  box.top += kMargin;
  box.right += kMargin;
  box.bottom += kMargin;
  // Clipped before growing, so that a label lying outside the area is not accepted merely because
  // its margin reaches in.
  box.Intersect(area);
  if (box.Empty()) return 0;
  // The first two units of the margin are free: a margin of 6 at scale 1.5 grows the box by 6
  // cells, and a margin of 2 or less by none.
  const double growth =
      std::max(0.0, (static_cast<double>(margin) - 2.0) *
                        PixelScale(m_gl, points[0].x, points[0].y, status.overlook));
  int grow = 0;
  if (!ToPixel(growth, grow)) return 0;
  box.Grow(grow);
  box.Intersect(area);
  if (box.Empty()) return 0;

  tagLableMask& mask = m_LoaderMask;
  const CellBox test = TestBox(box, loose, mask);
  if (ignoreMask == 0 && !test.Empty()) {
    bool displaced = false;
    // At most one round of displacement is tried. If cells are still taken after PKRank agreed,
    // the label is refused, which also bounds the loop.
    while (FindTaken(mask, test.left, test.top, test.right, test.bottom)) {
      if (mayDisplace == 0 || displaced) return 0;
      if (mask.PKRank(rank, test.Rect(), m_layer) == 0) return 0;
      displaced = true;
    }
  }
  // Claims the whole grown box, even where only the smaller test box was examined.
  mask.SetMask(box.Rect(), 1);
  if (!key.IsEmpty()) {
    auto record = std::make_unique<tagLableMaskRecord>();
    // The mask is static and can outlive this buffer. The record therefore holds a weak handle,
    // and once the buffer is gone the callback answers 1 without touching it.
    std::weak_ptr<CPOIData*> owner = m_self;
    record->giveUp = [owner](const CVString& k) {
      std::shared_ptr<CPOIData*> self = owner.lock();
      return self != nullptr ? (*self)->GiveUpLabel(k) : 1;
    };
    record->rank = rank;
    record->rect = box.Rect();
    mask.AddLabel(key, std::move(record));
  }
  return 1;
}

int CPOIData::Mask(const _VPoint* points, unsigned count, CMapStatus& status,
                   std::uint16_t margin) {
  if (points == nullptr || count == 0 || m_gl == nullptr) return 0;
  CellBox area;
  if (!MarkArea(area, status)) return 0;
  // Works in long long and checks the range before kMargin is added, so neither the comparison nor
  // the shift can overflow.
  long long minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (unsigned i = 1; i < count; ++i) {
    minX = std::min<long long>(minX, points[i].x);
    maxX = std::max<long long>(maxX, points[i].x);
    minY = std::min<long long>(minY, points[i].y);
    maxY = std::max<long long>(maxY, points[i].y);
  }
  if (minX < -kMaxCoordinate || minY < -kMaxCoordinate || maxX > kMaxCoordinate ||
      maxY > kMaxCoordinate) {
    return 0;
  }
  CellBox box{static_cast<int>(minX) + kMargin, static_cast<int>(minY) + kMargin,
              static_cast<int>(maxX) + kMargin, static_cast<int>(maxY) + kMargin};
  box.Intersect(area);
  if (box.Empty()) return 0;
  tagLableMask& mask = m_LoaderMask;
  // Tested before the box grows, unlike in the float version, so the margin only keeps later
  // labels away. There is no displacement here and no record is stored, so this claim cannot be
  // given up by key.
  if (FindTaken(mask, box.left, box.top, box.right, box.bottom)) return 0;
  const double growth =
      static_cast<double>(margin) * PixelScale(m_gl, static_cast<float>(points[0].x),
                                               static_cast<float>(points[0].y), status.overlook);
  int grow = 0;
  if (!ToPixel(growth, grow)) return 0;
  box.Grow(grow);
  box.Intersect(area);
  if (box.Empty()) return 0;
  mask.SetMask(box.Rect(), 1);
  return 1;
}

int CPOIData::POIMask(const _VPoint& point, EPOIPOS& position, tagImageTextrueRes* icon,
                      tagImageTextrueRes* text, CMapStatus& status, std::uint16_t iconMargin,
                      std::uint16_t textMargin) {
  if ((icon == nullptr && text == nullptr) || m_gl == nullptr) return 0;
  const float scale =
      PixelScale(m_gl, static_cast<float>(point.x), static_cast<float>(point.y), status.overlook);
  double box[4];
  bool byIcon = false;
  // Passes false for adaptCorners, so the icon stays centred on the point for every position.
  if (!LabelBox(point.x, point.y, scale, position, icon, text, false, box, byIcon)) return 0;
  _VPoint corners[2];
  if (!ToPixel(box[0], corners[0].x) || !ToPixel(box[1], corners[0].y) ||
      !ToPixel(box[2], corners[1].x) || !ToPixel(box[3], corners[1].y)) {
    return 0;
  }
  return Mask(corners, 2, status, byIcon ? iconMargin : textMargin);
}

// ---------------------------------------------------------------- carry-over

template <class Mark>
std::unique_ptr<Mark> CPOIData::CopyWithRefs(const Mark& mark) const {
  // The copy starts with borrowed keys; a key is kept only if a reference of its own could be
  // taken.
  auto copy = std::make_unique<Mark>(mark);
  if (!copy->iconKey.IsEmpty() && !TakeRef(copy->iconKey)) copy->iconKey = CVString();
  if (!copy->textKey.IsEmpty() && !TakeRef(copy->textKey)) copy->textKey = CVString();
  return copy;
}

template <class Mark>
void CPOIData::AddFading(std::map<CVString, std::unique_ptr<Mark>>& fading, const CVString& key,
                         const Mark& mark) {
  // The same mark can be offered several times, because CalculatePOI and CalculateArc run the
  // carry-over once per entity. A known key takes no second reference and keeps the lower alpha:
  // 0.3 stays 0.3 when 0.7 is offered.
  auto it = fading.find(key);
  if (it != fading.end()) {
    it->second->SetAlpha(std::min(it->second->Alpha(), mark.Alpha()));
    return;
  }
  fading.emplace(key, CopyWithRefs(mark));
}

template <class Mark>
void CPOIData::CopyShown(std::map<CVString, std::unique_ptr<Mark>>& into,
                         const std::map<CVString, std::unique_ptr<Mark>>& from) {
  for (const auto& [key, mark] : from) {
    // The key is tested before copying because emplace would discard a duplicate copy without
    // releasing the references it had taken.
    if (into.count(key) == 0) into.emplace(key, CopyWithRefs(*mark));
  }
}

void CPOIData::CalculateMissPOI(CPOIData* previous, CMapStatus& status) {
  if (previous == nullptr || previous == this) return;
  auto onScreen = [&](const sPOIMark& mark) {
    float fx = 0, fy = 0;
    // Without a GL context the projection fails, and no mark is carried over.
    if (!ProjectRelative(m_gl, status, mark.x, mark.y, fx, fy)) return false;
    return status.window.PtInRect(RoundHalfAway(fx), RoundHalfAway(fy));
  };
  for (const auto& [key, mark] : previous->m_pois) {
    if (m_pois.count(key) == 0 && onScreen(*mark)) AddFading(m_fadingPois, key, *mark);
  }
  // Marks that were already fading go on only while they are still visible enough and within one
  // level. A mark of level 15 stays at 16.0 and is dropped at 16.1.
  for (const auto& [key, mark] : previous->m_fadingPois) {
    if (mark->Alpha() >= kFadeFloor &&
        std::fabs(static_cast<double>(mark->level) - status.level) <= 1.0 && onScreen(*mark)) {
      AddFading(m_fadingPois, key, *mark);
    }
  }
}

void CPOIData::CopyPOIData(CPOIData* previous) {
  if (previous != nullptr && previous != this) CopyShown(m_pois, previous->m_pois);
}

void CPOIData::CopyArcData(CPOIData* previous) {
  if (previous != nullptr && previous != this) CopyShown(m_arcs, previous->m_arcs);
}

void CPOIData::CalculateMissARC(CPOIData* previous, CMapStatus& status) {
  if (previous == nullptr || previous == this) return;
  // Unlike point marks, road marks are carried over without an on-screen test.
  for (const auto& [key, mark] : previous->m_arcs) {
    if (m_arcs.count(key) == 0) AddFading(m_fadingArcs, key, *mark);
  }
  for (const auto& [key, mark] : previous->m_fadingArcs) {
    if (mark->Alpha() >= kFadeFloor && std::fabs(mark->level - status.level) <= 1.0f) {
      AddFading(m_fadingArcs, key, *mark);
    }
  }
}

}  // namespace _korva_framework
