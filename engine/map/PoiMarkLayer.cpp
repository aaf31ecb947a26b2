// The POI mark layer's life, loads, fades and hit test; the quads of one
// label are in PoiLabelDraw.cpp.
#include "engine/map/PoiMarkLayer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/CComplexPt.h"
#include "engine/base/CVMutex.h"
#include "engine/base/fcrypt.h"
#include "engine/base/tick_source.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/map/PoiMarkDataInternal.h"

namespace _korva_framework {

using _korva_vi::CVMutexGuard;
using namespace poi_detail;

namespace {

constexpr float kFadeMs = 100.0f;
// Fading labels fainter than this are not drawn.
constexpr float kVisibleAlpha = 0.001f;
// Render request of a running fade.
constexpr unsigned kRenderMessage = 39;
constexpr unsigned kFrameCode = 102;
// Hit answers.
constexpr int kPoiHitType = 17;
constexpr int kUidBuffer = 31;

// The acceleration-deceleration curve over the fade: 0 at 0, 1 at 100 ms.
float EaseInOut(float t) {
  // The quotient equals 1 - (1 - t/d)^3, so the curve is steep at the start and flattens towards
  // the end: t = 50 already gives 0.875. The caller keeps t at or below 100, beyond which the
  // value would pass 1.
  const double d = kFadeMs;
  const double v = (t * t * t / 6.0 - d * t * t / 2.0 + d * d * t / 2.0) / (d * d * d / 6.0);
  return static_cast<float>(v);
}

}  // namespace

// Advances the fade of one key and returns 1 while it needs more frames. The first call for a key
// only records the start tick and the mark's current alpha, which is left as it is; later calls
// derive alpha from the time elapsed, not from the previous alpha. The end value is written by the
// first call past the limit, which returns 0.
int RunAlphaAnimation(PoiFadeMap& fades, const CVString& key, float& alpha, bool fadeIn,
                      std::uint32_t now) {
  if (key.IsEmpty()) return 0;
  const auto it = fades.find(key);
  if (it == fades.end()) {
    fades.emplace(key, PoiFadeEntry{alpha, now});
    return 1;
  }
  PoiFadeEntry& entry = it->second;
  // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a now
  // of 0x10 give 32.
  const std::uint32_t elapsed = now - entry.start;
  const float t = static_cast<float>(elapsed);
  if (fadeIn) {
    // A label that was already at 0.8 or more when its entry was made, such as one carried over
    // from the previous buffer, goes to full alpha at once instead of dipping back to the start of
    // the curve.
    if (entry.alpha >= 0.8f || elapsed > static_cast<std::uint32_t>(kFadeMs)) {
      entry.alpha = alpha = 1.0f;
      return 0;
    }
    // A quadratic rise to one half, followed by a step to 1: 50 ms gives 0.125, 100 ms gives 0.5,
    // and the next call past 100 ms gives 1.
    const float f = t / kFadeMs;
    entry.alpha = alpha = 0.5f * f * f;
    return 1;
  }
  if (entry.alpha <= 0.3f || elapsed > static_cast<std::uint32_t>(kFadeMs)) {
    entry.alpha = alpha = 0.0f;
    return 0;
  }
  // Mirrors the fade in with a different curve: 50 ms gives 1 - 0.5 * 0.875 = 0.5625, 100 ms gives
  // 0.5, and the next call past the limit drops to 0.
  entry.alpha = alpha = 1.0f - 0.5f * EaseInOut(t);
  return 1;
}

// ---------------------------------------------------------------- interface

VHRESULT IVBasemappoilayerInterface::QueryInterface(const CVString&, void**) {
  return V_E_NOINTERFACE;
}

// ---------------------------------------------------------------- life

CPoiMarkLayer::CPoiMarkLayer() {
  for (CPOIData& buffer : m_buffers) buffer.m_layer = this;
  m_dataControl.InitDataControl(&m_buffers[0], &m_buffers[1], &m_buffers[2]);
  m_textureLoader = std::make_unique<CTextureDataLoader>();
  m_shown = 1;
}

// ClearLayer only flags the shown buffer, so its marks and their texture references are still held
// afterwards; the loop under the buffer lock releases them. The other two buffers were emptied by
// ClearLayer already.
CPoiMarkLayer::~CPoiMarkLayer() {
  ClearLayer();
  m_extensions.clear();
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  for (CPOIData& buffer : m_buffers) buffer.Release();
}

VHRESULT IVBasemappoiFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CPoiMarkLayer>(iid, out);
}

// ---------------------------------------------------------------- settings

int CPoiMarkLayer::StyleIndexFor(EMAPSTYLEMODE mode, bool satellite) {
  // Modes without an entry give -1, which SetStyleMode takes as "keep the current index". Modes 9
  // and 11 have one index whether or not the satellite map is on.
  switch (mode) {
    case 1:
    case 2:
    case 3: return satellite ? 5 : 0;
    case 4: return satellite ? 9 : 7;
    case 5: return satellite ? 12 : 10;
    case 6: return satellite ? 15 : 14;
    case 9: return 19;
    case 11: return 21;
    default: return -1;
  }
}

void CPoiMarkLayer::SetStyleMode(EMAPSTYLEMODE mode) {
  CBaseLayer::SetStyleMode(mode);
  const int index = StyleIndexFor(mode, m_satellite != 0);
  if (index >= 0) m_poiStyleIndex = index;
}

void CPoiMarkLayer::ShowSatelliteMap(int show, int) {
  m_satellite = show != 0 ? 5 : 0;
  // Runs the current mode again now that m_satellite has changed, since the index depends on both:
  // in mode 5 it moves from 10 to 12 when the satellite map is turned on. The flag has to be set
  // first.
  SetStyleMode(m_styleMode);
}

void CPoiMarkLayer::SetQGL(_korva_vi::vi_map::CVQGL* gl) {
  CBaseLayer::SetQGL(gl);
  for (CPOIData& buffer : m_buffers) buffer.SetQGL(gl);
}

void CPoiMarkLayer::AddPoiMarkExtLayer(const PoiMarkExtElement& element) {
  // Order matters: CalculateExtensions calls the extensions in the order they were added, and each
  // sees the mask and status as the ones before it left them. Duplicates are not filtered, and
  // RemovePoiMarkExtLayer takes out only the first match.
  m_extensions.push_back(element);
}

void CPoiMarkLayer::RemovePoiMarkExtLayer(CBaseLayer* layer) {
  const auto it = std::find_if(m_extensions.begin(), m_extensions.end(),
                               [layer](const PoiMarkExtElement& e) { return e.layer == layer; });
  if (it != m_extensions.end()) m_extensions.erase(it);
}

int CPoiMarkLayer::ThemeIndex() const {
  return m_mapControl != nullptr ? m_mapControl->GetThemeIndex() : 0;
}

const PoiFadeMap& CPoiMarkLayer::FadeMap(bool points, bool fadeIn) const {
  if (points) return fadeIn ? m_fadeInPois : m_fadeOutPois;
  return fadeIn ? m_fadeInArcs : m_fadeOutArcs;
}

// ---------------------------------------------------------------- loading

int CPoiMarkLayer::CalculateExtensions(const CMapStatus& status, int force) {
  // Without force, the mask is left untouched unless at least one extension asks for a load. A
  // forced load skips the question, because the mask must be reset for this layer's own labels
  // anyway.
  if (force == 0) {
    const bool wanted = std::any_of(
        m_extensions.begin(), m_extensions.end(), [&status](const PoiMarkExtElement& e) {
          return e.layer != nullptr && e.layer->IsNeedLoadPrejudge(status) != 0;
        });
    if (!wanted) return 0;
  }
  // Req calls SetData after this without another reset, so cells taken by the extensions are
  // already occupied when this layer places its labels. If the reset fails, a forced load still
  // goes on, but on an empty grid that accepts nothing.
  if (!CPOIData::ResetLoaderMask(status.window)) return 0;
  // An extension may narrow the status for the extensions after it (the
  // indoor labels lower the window top of a tilted view); this layer's own
  // placement keeps the status it was given.
  CMapStatus shared = status;
  int result = 0;
  for (const PoiMarkExtElement& e : m_extensions) {
    // Every extension with a callback runs, even one that asked for nothing, because the reset
    // wiped its cells too. The |= keeps an earlier 1 without skipping the later calls.
    if (e.calculate) result |= e.calculate(shared, CPOIData::m_LoaderMask, 1);
  }
  return result;
}

int CPoiMarkLayer::Req(const CMapStatus& in) {
  if (m_dataEngine == nullptr) return 0;
  CMapStatus status = in;
  const int state = IsNeedLoad(status);
  const int force = state == kLoadRequested || state == UPDATA_TYPE_STATUS_SETTLE ? 1 : 0;
  const int changed = CalculateExtensions(status, force);
  int result = 0;
  // A change in the extensions alone also reloads this layer: the mask was reset for them, so its
  // own labels have to be placed again around theirs.
  if (force != 0 || changed != 0) {
    // Cleared before the load and not after it, so that a ClearLayer waiting on the lock meanwhile
    // can raise the request again without this line wiping it out.
    m_loadState = 0;
    // Held while the shown buffer seeds the load, so that the main thread
    // cannot switch it away meanwhile (it tries again next frame).
    CVMutexGuard hold(m_dataControl.GetBufferLock());
    auto* loading = static_cast<CPOIData*>(m_dataControl.GetBufferData(DATA_CONTROL_LOADING));
    auto* shown = static_cast<CPOIData*>(m_dataControl.GetBufferData(DATA_CONTROL_SHOW));
    _korva_vi::tagQuadrangle view;
    view.ptLB = {status.cornerLB.x, status.cornerLB.y};
    view.ptLT = {status.cornerLT.x, status.cornerLT.y};
    view.ptRT = {status.cornerRT.x, status.cornerRT.y};
    view.ptRB = {status.cornerRB.x, status.cornerRB.y};
    // Clamped so that the 16-bit cast in the query cannot wrap; a level of -1 would otherwise
    // become 65535.
    const int level = std::clamp(RoundHalfAway(status.level), 0, 0xFFFF);
    _korva_vi::CQVDBEntiySet* entities =
        m_dataEngine->GetLable(_korva_vi::QVDE_QUERY_MAP, static_cast<std::uint16_t>(level), &view,
                               _korva_vi::QVDE_LABEL_ALL, nullptr);
    if (entities != nullptr && loading != nullptr) {
      loading->Release();
      m_dataControl.CancelSwap();
      // Must follow Release, which sets the level back to 0. Both fields must be in place before
      // SetData, which looks styles up by theme.
      loading->m_level = level;
      loading->m_themeIndex = ThemeIndex();
      // A buffer flagged by ClearLayer must not seed the load, or pass 0 would place the cleared
      // labels again and the vanished ones would be carried into the fading maps.
      CPOIData* previous = shown != nullptr && shown->IsCleared() == 0 ? shown : nullptr;
      loading->SetData(previous, entities, status, static_cast<EMAPSTYLE>(m_poiStyleIndex),
                       _korva_vi::QVDE_LABEL_ALL, 1);
      m_dataControl.SwapBuffers();
    }
    m_loadKind = state == UPDATA_TYPE_STATUS_SETTLE ? 4 : 1;
    result = 1;
  } else if (state == kLoadSwapPending) {
    result = 1;
  } else if (state != 0) {
    // A change or a tick without a settle: nothing is recomputed, and the
    // state must not stay raised, or the settle would never be seen.
    m_loadState = 0;
  }
  // Runs whether or not anything was recomputed, and after the buffer lock has been given up.
  for (const PoiMarkExtElement& e : m_extensions) {
    if (e.submit) e.submit();
  }
  return result;
}

void CPoiMarkLayer::ClearLayer() {
  {
    // Req holds the same lock through SetData, so the loading buffer cannot be released here while
    // it is being filled.
    CVMutexGuard hold(m_dataControl.GetBufferLock());
    m_dataControl.CancelSwap();
    if (auto* shown = static_cast<CPOIData*>(m_dataControl.GetBufferData(DATA_CONTROL_SHOW))) {
      // Only flagged, not released: its marks stay in place, and the next Req sees the flag and
      // passes no previous buffer.
      shown->SetCleared(1);
    }
    for (EDATACONTROLTYPE role : {DATA_CONTROL_READY, DATA_CONTROL_LOADING}) {
      if (CBaseLayerData* buffer = m_dataControl.GetBufferData(role)) buffer->Release();
    }
  }
  for (PoiFadeMap* fades : {&m_fadeInPois, &m_fadeOutPois, &m_fadeInArcs, &m_fadeOutArcs}) {
    fades->clear();
  }
  m_loadState = kLoadRequested;
}

// ---------------------------------------------------------------- drawing

template <class Mark>
bool CPoiMarkLayer::Fade(PoiFadeMap& fades, const CVString& key, Mark& mark, bool fadeIn,
                         std::uint32_t now) {
  // The mark's alpha is atomic and cannot be bound to the float reference that RunAlphaAnimation
  // updates, so it goes through a local copy.
  float alpha = mark.Alpha();
  const int running = RunAlphaAnimation(fades, key, alpha, fadeIn, now);
  mark.SetAlpha(alpha);
  return running != 0;
}

template <class Marks>
void CPoiMarkLayer::DropStale(PoiFadeMap& fades, const Marks& marks) {
  // Without this the fade maps would keep growing, and a label that comes back later would find
  // its old, finished entry and appear without a fade.
  std::erase_if(fades, [&marks](const auto& entry) { return marks.count(entry.first) == 0; });
}

void CPoiMarkLayer::Draw(const CMapStatus& status, DRAW_TYPE type) {
  // Reset before the early returns, so that a hidden layer does not go on reporting an old wait
  // through DrawAfter.
  m_swapWaiting = 0;
  if (m_shown == 0) return;
  int wait = 0;
  auto* shown = static_cast<CPOIData*>(m_dataControl.GetShowData(status, wait));
  m_swapWaiting = wait;
  if (shown == nullptr || m_gl == nullptr || m_gl->m_pMatrixStack == nullptr) return;
  // The hit test projects with this copy, so that its rectangles match the frame last drawn and
  // not a newer map status; m_drawn tells it that the copy is filled.
  m_drawStatus = status;
  m_drawn = true;
  m_texturesCreated = 0;
  _korva_vi::vi_map::CMatrixStack* stack = m_gl->m_pMatrixStack.get();
  stack->qglRotatef(status.overlook, 1, 0, 0);
  stack->qglRotatef(status.rotation, 0, 0, 1);

  // One tick for the whole frame, so that labels whose fades began together stay in step.
  const std::uint32_t now = _korva_vi::VSysTick();
  const float level = status.level;
  const float bufferLevel = static_cast<float>(shown->m_level);
  bool running = false;
  if (type == DRAW_TYPE_NORMAL || type == DRAW_TYPE_POINT_LABELS) {
    // Zoomed out by more than a level: the labels would pile up until the
    // next load, so none is drawn, line labels neither.
    if (bufferLevel - level > 1.0f) return;
    for (const auto& [key, mark] : shown->ShownPOIs()) {
      // Fade stands on the right of |= so that it is called for every mark; a short-circuiting ||
      // would stall the others once one fade is running.
      running |= Fade(m_fadeInPois, key, *mark, true, now);
      DrawPOI(*mark, status);
    }
    for (const auto& [key, mark] : shown->FadingPOIs()) {
      // The fade advances before the visibility test, so a label that is not drawn still runs out.
      // The test uses the mark's own level, which can differ from the buffer's for a label carried
      // over from an earlier load.
      running |= Fade(m_fadeOutPois, key, *mark, false, now);
      if (std::fabs(static_cast<float>(mark->level) - level) <= 1.0f &&
          mark->Alpha() >= kVisibleAlpha) {
        DrawPOI(*mark, status);
      }
    }
    DropStale(m_fadeInPois, shown->ShownPOIs());
    DropStale(m_fadeOutPois, shown->FadingPOIs());
  }
  if ((type == DRAW_TYPE_NORMAL || type == DRAW_TYPE_LINE_LABELS) &&
      std::fabs(bufferLevel - level) <= 1.0f) {
    auto draw = [&](sArcMark& mark) {
      if (!mark.iconKey.IsEmpty()) {
        DrawLable(mark, status);
      } else {
        DrawArcNew(mark, status);
      }
    };
    for (const auto& [key, mark] : shown->ShownArcs()) {
      running |= Fade(m_fadeInArcs, key, *mark, true, now);
      draw(*mark);
    }
    for (const auto& [key, mark] : shown->FadingArcs()) {
      running |= Fade(m_fadeOutArcs, key, *mark, false, now);
      if (std::fabs(mark->level - level) <= 1.0f && mark->Alpha() >= kVisibleAlpha) draw(*mark);
    }
    DropStale(m_fadeInArcs, shown->ShownArcs());
    DropStale(m_fadeOutArcs, shown->FadingArcs());
  }
  // Asks for another frame only while some fade is unfinished; otherwise a fade on a still map
  // would stop halfway.
  if (running && m_mapControl != nullptr) m_mapControl->Update(kRenderMessage, kFrameCode, 0);
}

int CPoiMarkLayer::DrawAfter() { return CBaseLayer::DrawAfter() | m_swapWaiting; }

// ---------------------------------------------------------------- hit test

PoiScreenRect PoiOnScreen::Centred(float w, float h, float grow) const {
  PoiScreenRect r;
  // The growth is added on each side: x = 100, w = 40 and grow = 4 give 76 to 124.
  r.left = x - w / 2 - grow;
  r.right = x + w / 2 + grow;
  r.top = y - h / 2 - grow;
  r.bottom = y + h / 2 + grow;
  r.valid = true;
  return r;
}

bool PoiOnScreen::Find(CBaseLayer& layer, _korva_vi::vi_map::CVQGL* gl, const CMapStatus& status,
                       const sPOIMark& mark, PoiOnScreen& out) {
  if (gl == nullptr) return false;
  out.icon = mark.iconKey.IsEmpty() ? nullptr : layer.GetImageFromGroup(mark.iconKey);
  out.text = mark.textKey.IsEmpty() ? nullptr : layer.GetImageFromGroup(mark.textKey);
  // One image is enough. A key may be set while its image is not available, so callers must check
  // icon and text separately.
  if (out.icon == nullptr && out.text == nullptr) return false;
  if (!ProjectRelative(gl, status, mark.x, mark.y, out.x, out.y)) return false;
  out.scale = PixelScale(gl, out.x, out.y, status.overlook);
  return true;
}

bool CPoiMarkLayer::GetPOIScreenRect(const sPOIMark& mark, PoiScreenRect& icon,
                                     PoiScreenRect& text) {
  icon = PoiScreenRect();
  text = PoiScreenRect();
  if (!m_drawn) return false;
  PoiOnScreen at;
  if (!PoiOnScreen::Find(*this, m_gl, m_drawStatus, mark, at)) return false;
  const tagImageTextrueRes* iconImage = at.icon;
  const tagImageTextrueRes* textImage = at.text;
  const float scale = at.scale;
  auto centred = [&at](float w, float h, float grow) { return at.Centred(w, h, grow); };
  const float textGrow = static_cast<float>(mark.textMargin) * scale;
  // With no icon image the text is centred on the point, whatever position the mark names.
  if (iconImage == nullptr) {
    text = centred(textImage->imageWidth * scale, textImage->imageHeight * scale, textGrow);
    return true;
  }

  float boxW = static_cast<float>(iconImage->imageWidth);
  float boxH = static_cast<float>(iconImage->imageHeight);
  const _korva_vi::tagMapDisIconStyle* style = IconStyle(mark.styleId, mark.level);
  const bool adapt = style != nullptr && style->adapt != 0 && textImage != nullptr;
  if (adapt) {
    // The stretchable span between the insets is replaced by the text's size: an icon 40 wide with
    // insets 10 and 30 and a text 100 wide gives 40 - 20 + 100 = 120.
    boxW = boxW - static_cast<float>(style->insets[1] - style->insets[0]) + textImage->imageWidth;
    boxH = boxH - static_cast<float>(style->insets[3] - style->insets[2]) + textImage->imageHeight;
  }
  const float w = boxW * scale;
  const float h = boxH * scale;
  float dx = 0, dy = 0;
  switch (mark.position) {
    case 101:
    // Screen y grows downwards, so a negative dy moves the box up. Shifting by half its size puts
    // a corner on the point: w = 120 gives dx = 60, and the box runs from the point to 120 pixels
    // right, before margins.
    case 105: dx = w / 2, dy = -h / 2; break;  // right of and above the point
    case 102:
    case 106: dx = -w / 2, dy = -h / 2; break;
    case 103:
    case 107: dx = -w / 2, dy = h / 2; break;
    case 104:
    case 108: dx = w / 2, dy = h / 2; break;
    default:
      if (mark.position > POI_POS_ADAPT_LAST) return false;
      break;
  }
  const float iconGrow =
      static_cast<float>(mark.iconMargin != 0 ? mark.iconMargin : mark.textMargin) * scale;
  icon = centred(w, h, iconGrow);
  icon.left += dx, icon.right += dx, icon.top += dy, icon.bottom += dy;
  // An adapt icon encloses its text, so the icon rectangle covers both and the text one stays
  // invalid.
  if (adapt || textImage == nullptr) return true;

  // A separate text has a place only for positions 0 to 4. For others the icon rectangle is taken
  // back, so that a false return leaves both invalid.
  if (mark.position >= POI_POS_ICON) {
    icon = PoiScreenRect();
    return false;
  }
  text = centred(textImage->imageWidth * scale, textImage->imageHeight * scale, textGrow);
  // Moves the text's centre by half the icon's longer side on either axis: a 24 by 32 icon at
  // scale 2 gives 32 pixels, even to the left or right.
  const float shift = std::max(iconImage->imageWidth, iconImage->imageHeight) / 2.0f * scale;
  float tx = 0, ty = 0;
  switch (mark.position) {
    case POI_POS_BELOW: ty = shift; break;
    case POI_POS_RIGHT: tx = shift; break;
    case POI_POS_ABOVE: ty = -shift; break;
    case POI_POS_LEFT: tx = -shift; break;
    default: break;  // centred
  }
  text.left += tx, text.right += tx, text.top += ty, text.bottom += ty;
  return true;
}

int CPoiMarkLayer::GetNearlyObjID(CVBundle* result, const _korva_vi::CVPoint& point,
                                  unsigned int distance) {
  if (result == nullptr || m_clickable == 0 || m_shown == 0 || m_gl == nullptr || !m_drawn) {
    return 0;
  }
  const auto* shown = static_cast<CPOIData*>(m_dataControl.GetBufferData(DATA_CONTROL_SHOW));
  if (shown == nullptr) return 0;
  float px = 0, py = 0;
  // The point comes in map coordinates and is projected like the labels, so the comparison is made
  // in screen pixels. `distance` does not widen the hit area; it is only handed back as "dis".
  if (!ProjectRelative(m_gl, m_drawStatus, point.x, point.y, px, py)) return 0;
  const sPOIMark* hit = nullptr;
  for (const auto& [key, mark] : shown->ShownPOIs()) {
    PoiScreenRect icon, text;
    if (!GetPOIScreenRect(*mark, icon, text)) continue;
    // Labels are tried in key order, and the first that contains the point ends the search. If
    // that one is not clickable the answer is 0, even when a clickable label overlaps it.
    if (text.Contains(px, py) || icon.Contains(px, py)) {
      hit = mark.get();
      break;
    }
  }
  if (hit == nullptr || hit->clickable == 0) return 0;

  CVString uid;
  if (hit->uidHigh != 0 || hit->uidLow != 0) {
    char text[kUidBuffer] = {};
    if (_korva_vi::FcryptUidCodec_encode(text, kUidBuffer, hit->uidHigh, hit->uidLow) < 0) {
      return 0;
    }
    uid = CVString(text);
  }
  // Cleared only after the last check that can return 0, so a miss or a failed encoding leaves the
  // caller's bundle as it was.
  result->Clear();
  CVBundle item;
  item.SetInt(CVString("ty"), kPoiHitType);
  item.SetInt(CVString("dis"), static_cast<int>(distance));
  item.SetString(CVString("ud"), uid);
  item.SetString(CVString("tx"), hit->text);
  _korva_vi::CComplexPt geometry(_korva_vi::_VPoint{hit->x, hit->y});
  CVString geo;
  // "geo" is left out when the conversion yields nothing, whereas "ud" is always set and is empty
  // for a label whose two uid halves are 0.
  if (geometry.ComplexPtToJson(&geo) > 0) item.SetString(CVString("geo"), geo);
  _korva_vi::CVBundleArray items;
  items.Add(item);
  result->SetBundleArray(CVString("dataset"), items);
  return 1;
}

}  // namespace _korva_framework
