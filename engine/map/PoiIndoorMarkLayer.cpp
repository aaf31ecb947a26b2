// The indoor POI layer's life, its placement pass, drawing and hit test.
#include "engine/map/PoiIndoorMarkLayer.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CComplexPt.h"
#include "engine/base/CVMutex.h"
#include "engine/base/fcrypt.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/map/PoiLabelQuads.h"
#include "engine/map/PoiMarkDataInternal.h"

namespace _korva_framework {

using _korva_vi::CVMutexGuard;
using _korva_vi::EMAPDISSTYLE;
using namespace poi_detail;

namespace {

// Render request of a frame wanted, and the controller's reload of its base
// layers, which runs the POI layer's pass (and so this layer's placement).
constexpr unsigned kRenderMessage = 39;
constexpr unsigned kFrameCode = 102;
constexpr unsigned kReloadMessage = 0xFF09;
constexpr unsigned kReloadBaseCode = 11;
constexpr int kUidBuffer = 31;
// The text sits this many times half the icon's larger side from its centre.
constexpr float kTextGap = 1.3f;

}  // namespace

// ---------------------------------------------------------------- life

CPoiIndoorMarkLayer::CPoiIndoorMarkLayer() {
  for (CPOIIndoorData& buffer : m_buffers) buffer.m_layer = this;
  // All three roles are filled with CPOIIndoorData members of this layer, which is what makes the
  // downcasts of GetBufferData and GetShowData in the other methods valid.
  m_dataControl.InitDataControl(&m_buffers[0], &m_buffers[1], &m_buffers[2]);
  m_shown = 1;
}

CPoiIndoorMarkLayer::~CPoiIndoorMarkLayer() {
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  for (CPOIIndoorData& buffer : m_buffers) buffer.Release();
}

VHRESULT IVBasemappoiIndoorFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CPoiIndoorMarkLayer>(iid, out);
}

void CPoiIndoorMarkLayer::SetQGL(_korva_vi::vi_map::CVQGL* gl) {
  CBaseLayer::SetQGL(gl);
  for (CPOIIndoorData& buffer : m_buffers) buffer.SetQGL(gl);
}

void CPoiIndoorMarkLayer::ClearLayer() {
  {
    // Keeps a placement in CaluateMask from filling a buffer while it is being emptied here. The
    // swap is cancelled under the same lock, since a swap left pending would bring up a buffer
    // that has just lost its marks.
    CVMutexGuard hold(m_dataControl.GetBufferLock());
    for (CPOIIndoorData& buffer : m_buffers) buffer.Release();
    m_dataControl.CancelSwap();
  }
  m_drawnLabels = false;
  m_loadState = kLoadRequested;
  // Sent after the lock's scope has closed, because the placement it asks for takes the same
  // buffer lock in CaluateMask.
  if (m_mapControl != nullptr) m_mapControl->Update(kReloadMessage, kReloadBaseCode, 0);
}

// ---------------------------------------------------------------- placement

int CPoiIndoorMarkLayer::Req(const CMapStatus&) { return 0; }

// Answers 0 and leaves the mask alone when there is nothing to do. The rounded level decides here,
// so a status at 16.6 already places for level 17, while Draw shows nothing until the unrounded
// level reaches 17. A non-zero `force` overrides only the load code; the tests before it still
// apply.
int CPoiIndoorMarkLayer::CaluateMask(CMapStatus& status, tagLableMask& mask, int force) {
  if (!SaneStatus(status)) return 0;
  const int level = RoundHalfAway(status.level);
  if (level < kFirstLevel) {
    m_loadState = 0;
    return 0;
  }
  // A hidden layer keeps no place in the mask.
  if (m_dataEngine == nullptr || m_shown == 0) return 0;
  const int code = IsNeedLoad(status);
  if (force == 0 && code != kLoadRequested) return 0;
  m_loadState = 0;
  {
    // Held while the shown or ready buffer seeds the placement, so that the
    // main thread cannot switch it away meanwhile (it tries again next frame).
    CVMutexGuard hold(m_dataControl.GetBufferLock());
    auto* loading = static_cast<CPOIIndoorData*>(m_dataControl.GetBufferData(DATA_CONTROL_LOADING));
    if (loading != nullptr) {
      // The view goes to the engine as its four corners, not as a bounding box, so that the
      // outline of a turned or tilted view is kept.
      _korva_vi::tagQuadrangle view;
      view.ptLB = {status.cornerLB.x, status.cornerLB.y};
      view.ptLT = {status.cornerLT.x, status.cornerLT.y};
      view.ptRT = {status.cornerRT.x, status.cornerRT.y};
      view.ptRB = {status.cornerRB.x, status.cornerRB.y};
      _korva_vi::CQVDBEntiySet* labels =
          m_dataEngine->GetLable(_korva_vi::QVDE_QUERY_INDOOR, static_cast<std::uint16_t>(level),
                                 &view, _korva_vi::QVDE_LABEL_ALL, nullptr);
      // Without a label set the buffers, a pending swap and m_ready all stay as they are, so the
      // labels on show remain.
      if (labels != nullptr) {
        // Release has to come before the level is set, because it resets the level to 0; in the
        // other order Draw would find a level that does not match the frame and draw nothing.
        // SetData also expects an emptied buffer.
        loading->Release();
        m_dataControl.CancelSwap();
        loading->m_level = level;
        // The newest earlier placement seeds this one: the ready buffer while a swap is still
        // pending, else the shown buffer. Seeding from an older one would lose the directions
        // chosen last.
        auto* previous = static_cast<CPOIIndoorData*>(m_dataControl.GetBufferData(
            code == kLoadSwapPending ? DATA_CONTROL_READY : DATA_CONTROL_SHOW));
        loading->SetData(previous, labels, status, _korva_vi::MAPSTYLE_INDOOR,
                         _korva_vi::QVDE_LABEL_ALL, &mask);
        m_ready = true;
      }
    }
  }
  // Leaves a frame that is being drawn right now room for one more texture: a count of 5 still
  // passes the test in Textured, 6 does not. The next Draw that gets as far as its labels starts
  // again from 0.
  m_texturesCreated.store(kTextureLimit, std::memory_order_relaxed);
  return 1;
}

void CPoiIndoorMarkLayer::SubmitMask() {
  // Swapping without a finished placement would publish a loading buffer that nobody filled.
  // Clearing the flag afterwards makes a repeated call harmless until CaluateMask places again.
  if (!m_ready) return;
  m_dataControl.SwapBuffers();
  m_ready = false;
}

// ---------------------------------------------------------------- drawing

_korva_vi::tagMapDisStyle* CPoiIndoorMarkLayer::Style(int styleId, int level,
                                                      EMAPDISSTYLE kind) const {
  // Both numbers are cast to unsigned below, where a negative one would turn into a huge id or
  // level.
  if (m_style == nullptr || styleId < 0 || level < 0) return nullptr;
  _korva_vi::tagMapDisStyle* record =
      m_style->GetResParam(static_cast<unsigned>(styleId), static_cast<unsigned>(level), kind,
                           _korva_vi::MAPSTYLE_INDOOR, _korva_vi::MAPSCENE_NONE);
  return record != nullptr && record->kind == kind ? record : nullptr;
}

// Finds the entry of the key and makes its GL texture on first use. A null answer makes DrawPOI
// skip the whole label for this frame.
tagImageTextrueRes* CPoiIndoorMarkLayer::Textured(const CVString& key, const sPOIMark& mark,
                                                  EMAPDISSTYLE kind) {
  tagImageTextrueRes* entry = GetImageFromGroup(key);
  if (entry == nullptr) return nullptr;
  if (entry->gl) return entry;
  if (m_texturesCreated.load(std::memory_order_relaxed) > kTextureLimit) {
    // However many labels have to wait, the controller is asked for one further frame only; Draw
    // clears the flag.
    if (!m_frameAsked && m_mapControl != nullptr) {
      m_mapControl->Update(kRenderMessage, kFrameCode, 0);
    }
    m_frameAsked = true;
    return nullptr;
  }
  // Counted before the attempt, so a texture that fails to be made uses up the frame's allowance
  // too.
  m_texturesCreated.fetch_add(1, std::memory_order_relaxed);
  const bool icon = kind == _korva_vi::MAPDISSTYLE_POINT;
  entry = AttachTextrueToGroup(key, Style(mark.styleId, mark.level, kind),
                               icon ? nullptr : mark.text.GetBuffer(),
                               icon ? _korva_vi::MAPSCENE_INDOOR : _korva_vi::MAPSCENE_NORMAL);
  return entry != nullptr && entry->gl ? entry : nullptr;
}

void CPoiIndoorMarkLayer::Draw(const CMapStatus& status, DRAW_TYPE type) {
  // Both results of the previous frame are reset before the first early return, so that DrawAfter
  // and the hit test cannot act on a frame that drew nothing.
  m_swapWaiting = 0;
  m_drawnLabels = false;
  if (m_shown == 0) return;
  int wait = 0;
  auto* shown = static_cast<CPOIIndoorData*>(m_dataControl.GetShowData(status, wait));
  m_swapWaiting = wait;
  if (shown == nullptr) return;
  // Written as a negated comparison so that a level that is not a number also ends here.
  if (!(status.level >= static_cast<float>(kFirstLevel))) {
    m_loadState = 0;
    return;
  }
  // Marks are placed for one rounded level only. With a buffer placed for 17, a frame at 17.6
  // rounds to 18 and draws no labels until a placement for 18 has been swapped in.
  if (!CanDraw(m_gl) || !SaneStatus(status) || RoundHalfAway(status.level) != shown->m_level) {
    return;
  }
  m_texturesCreated.store(0, std::memory_order_relaxed);
  m_frameAsked = false;
  m_drawStatus = status;
  m_drawnLabels = true;
  _korva_vi::vi_map::CMatrixStack* stack = m_gl->m_pMatrixStack.get();
  // DrawPOI and its facing transform build on these two rotations, so they must be on the stack
  // before the first label. As usual with GL matrices, the later call acts first: the map turns in
  // its plane, then tilts.
  stack->qglRotatef(status.overlook, 1, 0, 0);
  stack->qglRotatef(status.rotation, 0, 0, 1);
  if (type != DRAW_TYPE_NORMAL && type != DRAW_TYPE_POINT_LABELS) return;
  for (const auto& [key, mark] : shown->POIs()) DrawPOI(*mark, status);
}

// Adds the swap flag to the base layer's answer, so either one alone is enough to report
// outstanding work.
int CPoiIndoorMarkLayer::DrawAfter() { return CBaseLayer::DrawAfter() | m_swapWaiting; }

void CPoiIndoorMarkLayer::DrawPOI(sPOIMark& mark, const CMapStatus& status) {
  if (!CanDraw(m_gl)) return;
  tagImageTextrueRes* text = nullptr;
  if (!mark.textKey.IsEmpty()) {
    text = Textured(mark.textKey, mark, _korva_vi::MAPDISSTYLE_TEXT);
    // A label appears whole or not at all. If the text's texture is made but the icon has to wait,
    // nothing is drawn this frame, yet the text's texture stays in its entry and costs no
    // allowance next time.
    if (text == nullptr) return;
  }
  tagImageTextrueRes* icon = nullptr;
  if (!mark.iconKey.IsEmpty()) {
    icon = Textured(mark.iconKey, mark, _korva_vi::MAPDISSTYLE_POINT);
    if (icon == nullptr) return;
  }
  if (icon == nullptr && text == nullptr) return;

  mark.SetAlpha(1.0f);
  FacingTransform facing(m_gl, status, mark.x, mark.y);
  const float tw = text != nullptr ? static_cast<float>(text->imageWidth) : 0.0f;
  const float th = text != nullptr ? static_cast<float>(text->imageHeight) : 0.0f;
  if (icon == nullptr) {
    DrawQuad(m_gl, text->GlName(), Centred(*text, 0, 0, tw, th), mark.Alpha());
    return;
  }
  DrawQuad(m_gl, icon->GlName(),
           Centred(*icon, 0, 0, static_cast<float>(icon->imageWidth),
                   static_cast<float>(icon->imageHeight)),
           1.0f);
  if (text == nullptr) return;
  // The gap uses the larger side for all directions. A 40 x 30 icon gives 1.3 x 20 = 26, so an 80
  // x 20 text on the right spans x from 26 to 106, and one below spans y from -46 to -26.
  const float g = kTextGap * static_cast<float>(std::max(icon->imageWidth, icon->imageHeight) / 2);
  float x0 = -tw / 2, y0 = -th / 2;  // the text's lower-left corner, y upwards
  switch (mark.position) {
    case POI_POS_BELOW: y0 = -g - th; break;
    case POI_POS_RIGHT: x0 = g; break;
    case POI_POS_ABOVE: y0 = g; break;
    case POI_POS_LEFT: x0 = -g - tw; break;
    default: break;  // centred
  }
  DrawQuad(m_gl, text->GlName(), ImageQuad(*text, x0, y0, x0 + tw, y0 + th), mark.Alpha());
}

// ---------------------------------------------------------------- hit test

bool CPoiIndoorMarkLayer::GetPOIScreenRect(const sPOIMark& mark, PoiScreenRect& icon,
                                           PoiScreenRect& text) {
  icon = PoiScreenRect();
  text = PoiScreenRect();
  if (!m_drawnLabels) return false;
  PoiOnScreen at;
  // The rectangles are worked out from the status kept by the last Draw, not from the current one,
  // so that they match what is on screen. The branch without an icon reads the text image
  // unchecked and relies on Find succeeding only when at least one image exists.
  if (!PoiOnScreen::Find(*this, m_gl, m_drawStatus, mark, at)) return false;
  const tagImageTextrueRes* iconImage = at.icon;
  const tagImageTextrueRes* textImage = at.text;
  const float s = at.scale;
  auto centred = [&at](float w, float h, float grow) { return at.Centred(w, h, grow); };
  const float textGrow = static_cast<float>(mark.textMargin) * s;
  if (iconImage == nullptr) {
    text = centred(textImage->imageWidth * s, textImage->imageHeight * s, textGrow);
    return true;
  }
  icon = centred(iconImage->imageWidth * s, iconImage->imageHeight * s,
                 static_cast<float>(mark.iconMargin) * s);
  if (textImage == nullptr) return true;
  const float w = textImage->imageWidth * s;
  const float h = textImage->imageHeight * s;
  const float offset = std::max(iconImage->imageWidth, iconImage->imageHeight) / 2.0f * s;
  text = centred(w, h, 0);
  float dx = 0, dy = 0;
  // Screen y grows downwards here, so below is a positive offset, the opposite sign to DrawPOI.
  switch (mark.position) {
    case POI_POS_BELOW: dy = offset + h / 2; break;
    case POI_POS_RIGHT: dx = offset + w / 2; break;
    case POI_POS_ABOVE: dy = -offset - h / 2; break;
    case POI_POS_LEFT: dx = -offset - w / 2; break;
    default: break;  // centred
  }
  // The text was centred without growth above; its margin is added on all four sides only now,
  // together with the shift.
  text.left += dx - textGrow, text.right += dx + textGrow;
  text.top += dy - textGrow, text.bottom += dy + textGrow;
  return true;
}

int CPoiIndoorMarkLayer::GetNearlyObjIDPrecisely(CVBundle& result, const _korva_vi::_VDPoint& point,
                                                 unsigned int distance) {
  if (m_clickable == 0 || m_shown == 0 || m_gl == nullptr || !m_drawnLabels) return 0;
  const auto* shown = static_cast<CPOIIndoorData*>(m_dataControl.GetBufferData(DATA_CONTROL_SHOW));
  if (shown == nullptr) return 0;
  float px = 0, py = 0;
  if (!ProjectRelative(m_gl, m_drawStatus, point.x, point.y, px, py)) return 0;
  const sPOIMark* hit = nullptr;
  // Labels are tried in key order, the order Draw uses, and the first match ends the search.
  for (const auto& [key, mark] : shown->POIs()) {
    PoiScreenRect icon, text;
    if (!GetPOIScreenRect(*mark, icon, text)) continue;
    if (text.Contains(px, py) || icon.Contains(px, py)) {
      hit = mark.get();
      break;
    }
  }
  if (hit == nullptr || hit->text.IsEmpty()) return 0;

  CVString uid;
  // A label with both halves zero has no id and is reported with an empty "ud". A failed encoding
  // ends the call before `result` is cleared, so the caller's bundle keeps its contents.
  if (hit->uidHigh != 0 || hit->uidLow != 0) {
    char text[kUidBuffer] = {};
    if (_korva_vi::FcryptUidCodec_encode(text, kUidBuffer, hit->uidLow, hit->uidHigh) < 0) {
      return 0;
    }
    uid = CVString(text);
  }
  result.Clear();
  CVBundle item;
  item.SetInt(CVString("ty"), kHitType);
  item.SetInt(CVString("dis"), static_cast<int>(distance));
  item.SetString(CVString("ud"), uid);
  item.SetString(CVString("tx"), hit->text);
  _korva_vi::CComplexPt geometry(_korva_vi::_VPoint{hit->x, hit->y});
  CVString geo;
  // The position is optional: if it cannot be written as JSON, the hit is still reported, without
  // "geo".
  if (geometry.ComplexPtToJson(&geo) > 0) item.SetString(CVString("geo"), geo);
  _korva_vi::CVBundleArray items;
  items.Add(item);
  result.SetBundleArray(CVString("dataset"), items);
  return 1;
}

}  // namespace _korva_framework
