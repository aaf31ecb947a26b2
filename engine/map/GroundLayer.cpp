/*
 * Keeps the application's images and placements and turns them into textured quads. The bundle
 * calls change the ground list and the kept images; Req copies the list into the ready set, which
 * registers the images in the group, and publishes it; Draw takes the published set and looks each
 * image up again by index and key. The buffer lock guards the list, the images and the sets, while
 * retired textures have a lock of their own. An image that leaves the layer goes through the
 * retired map, so its texture outlives the kept pixels until it is deleted there.
 */
#include "engine/map/GroundLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "engine/base/CVMem.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/map/StraightAlphaImage.h"

namespace _korva_framework {

using _korva_vi::CVMutexGuard;
using _korva_vi::tagImageRes;

namespace {

constexpr int kMaxImageSide = 4096;

// The bundle's pixel buffer, owned from here on.
using PixelBuffer = std::unique_ptr<void, _korva_vi::CVMemDeleter>;

}  // namespace

// --- CGroundData ---

CGroundData::~CGroundData() { Release(); }

// The cast holds because the CGroundLayer constructor sets m_layer to itself for both of its sets.
CGroundLayer* CGroundData::Layer() const { return static_cast<CGroundLayer*>(m_layer); }

// Replaces the records without releasing the old ones, so Release must come first or their
// registrations are lost. A key is set only after its registration succeeded; a record left with
// an empty key is skipped by both Release and DrawPicture.
void CGroundData::SetData(const std::vector<tagGroundDrawParam>& list, const CMapStatus&) {
  m_params = list;
  CGroundLayer* layer = Layer();
  for (tagGroundDrawParam& param : m_params) {
    param.key.Empty();
    const tagImageRes* image = layer != nullptr ? layer->GetImgRes(param.imageIndex) : nullptr;
    if (image == nullptr || image->pixels.empty()) continue;
    const CVString key = layer->GetImgKey(param.imageIndex);
    if (layer->AddImageToGroup(key, image) != nullptr) param.key = key;
  }
}

// Two records that share an image were registered once each, so each gives back its own reference.
void CGroundData::Release() {
  if (CGroundLayer* layer = Layer()) {
    for (const tagGroundDrawParam& param : m_params) {
      if (!param.key.IsEmpty()) layer->ReleaseTextrueFromGroup(param.key);
    }
  }
  m_params.clear();
}

// --- IVGroundlayerInterface ---

VHRESULT IVGroundlayerInterface::QueryInterface(const CVString&, void**) { return V_E_NOINTERFACE; }

int IVGroundlayerInterface::AddGroundData(const CVBundle&) { return 0; }
int IVGroundlayerInterface::RemoveGroundData(const CVBundle&) { return 0; }
int IVGroundlayerInterface::UpdateGroundData(const CVBundle&) { return 0; }

// --- CGroundLayer ---

CGroundLayer::CGroundLayer() {
  m_updateType = 0;
  m_shown = 0;
  for (CGroundData& set : m_sets) set.m_layer = this;
  m_dataControl.InitDataControl(&m_sets[0], &m_sets[1], nullptr);
}

CGroundLayer::~CGroundLayer() {
  {
    // Emptied here, while the layer can still take the references back; the sets' own destructors
    // run later and then find no records to release.
    CVMutexGuard hold(m_dataControl.GetBufferLock());
    for (CGroundData& set : m_sets) set.Release();
  }
  CBaseLayer::ReleaseImageRes();
  {
    std::lock_guard<std::mutex> hold(m_retiredLock);
    m_retiredTextures.clear();
  }
  m_images.clear();
}

VHRESULT IVGroundLayerFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CGroundLayer>(iid, out);
}

void CGroundLayer::SetDataCallBackFunc(LayerDataCallBack callback) {
  if (callback != nullptr) m_dataCallBack = callback;
}

const tagImageRes* CGroundLayer::GetImgRes(std::int64_t index) const {
  const auto it = m_images.find(index);
  return it == m_images.end() ? nullptr : &it->second->image;
}

CVString CGroundLayer::GetImgKey(std::int64_t index) const {
  const auto it = m_images.find(index);
  return it == m_images.end() ? CVString() : it->second->key;
}

std::size_t CGroundLayer::RetiredCount() {
  std::lock_guard<std::mutex> hold(m_retiredLock);
  return m_retiredTextures.size();
}

void CGroundLayer::ReleaseImgRes(std::int64_t index) {
  const auto it = m_images.find(index);
  if (it == m_images.end()) return;
  // Copied because the erase destroys the kept image that holds the key.
  const CVString key = it->second->key;
  m_images.erase(it);
  std::unique_ptr<tagImageTextrueRes> entry = TakeImageFromGroup(key);
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> hold(m_retiredLock);
  m_retiredTextures[key] = std::move(entry);
}

void CGroundLayer::DeleteUnusedTextrue() {
  std::lock_guard<std::mutex> hold(m_retiredLock);
  m_retiredTextures.clear();
}

// Premultiplied RGBA in, straight alpha out, the alpha scaled by the
// image's own (StraightAlphaImage).
void CGroundLayer::InitImgRes(const CVBundle& bundle, tagGroundDrawParam& param) {
  // Taken over before the first return, so the bytes are freed on every path, including index 0
  // and an index already kept.
  PixelBuffer pixels(bundle.GetHandle(CVString("imgdata")));
  const std::int64_t index = static_cast<std::int64_t>(bundle.GetDouble(CVString("imgindex")));
  param.imageIndex = index;
  param.image = nullptr;
  if (index == 0) return;
  if (const tagImageRes* kept = GetImgRes(index)) {
    param.image = kept;
    return;
  }
  ReleaseImgRes(index);
  if (pixels == nullptr) return;
  const std::int64_t w = bundle.GetInt(CVString("w"));
  const std::int64_t h = bundle.GetInt(CVString("h"));
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return;
  const float alpha = std::clamp(bundle.GetFloat(CVString("alpha")), 0.0f, 1.0f);

  auto kept = std::unique_ptr<KeptImage>(new (std::nothrow) KeptImage);
  if (kept == nullptr) return;
  // On failure nothing is kept and the parameter's image stays null; the overlay itself still
  // enters the list.
  if (!StraightAlphaImage(m_style, static_cast<const std::uint8_t*>(pixels.get()), w, h, alpha,
                          kept->image))
    return;
  char key[64];
  // The third image made by this layer, under index 7, gets the key "7_3". Two 20-character
  // numbers, the underscore and the terminator need 42 bytes, so 64 are enough.
  std::snprintf(key, sizeof key, "%lld_%llu", static_cast<long long>(index),
                static_cast<unsigned long long>(++m_generation));
  kept->key = CVString(key);
  // Taken before the move, which leaves `kept` null; the image itself does not move, so the
  // pointer stays good until ReleaseImgRes drops the index.
  param.image = &kept->image;
  m_images[index] = std::move(kept);
}

void CGroundLayer::BuildParam(const CVBundle& bundle, tagGroundDrawParam& param) {
  param = tagGroundDrawParam();
  InitImgRes(bundle, param);
  param.level = static_cast<float>(bundle.GetInt(CVString("level")));
  param.x = bundle.GetDouble(CVString("x"));
  param.y = bundle.GetDouble(CVString("y"));
  param.distanceX = bundle.GetDouble(CVString("distancex"));
  param.distanceY = bundle.GetDouble(CVString("distancey"));
  param.center = bundle.GetInt(CVString("center"));
  param.id = bundle.GetInt(CVString("id"));
}

// Ids are not checked for duplicates when added, so with two equal ids the earlier record is the
// one found.
std::vector<tagGroundDrawParam>::iterator CGroundLayer::FindById(int id) {
  return std::find_if(m_groundList.begin(), m_groundList.end(),
                      [id](const tagGroundDrawParam& p) { return p.id == id; });
}

int CGroundLayer::AddGroundData(const CVBundle& bundle) {
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  tagGroundDrawParam param;
  BuildParam(bundle, param);
  // Records are drawn in list order, so a new one is drawn after those already there.
  m_groundList.push_back(param);
  return 1;
}

int CGroundLayer::RemoveGroundData(const CVBundle& bundle) {
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  const int id = bundle.GetInt(CVString("id"));
  const auto it = FindById(id);
  if (it == m_groundList.end()) return 0;
  m_groundList.erase(it);
  ReleaseImgRes(id);
  DeleteUnusedTextrue();
  return 1;
}

int CGroundLayer::UpdateGroundData(const CVBundle& bundle) {
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  const int id = bundle.GetInt(CVString("id"));
  const auto it = FindById(id);
  if (it == m_groundList.end()) {
    // The handed pixels are ours all the same.
    PixelBuffer pixels(bundle.GetHandle(CVString("imgdata")));
    return 0;
  }
  ReleaseImgRes(id);
  // Overwritten in place, so the overlay keeps its position in the drawing order.
  BuildParam(bundle, *it);
  return 1;
}

int CGroundLayer::Req(const CMapStatus& status) {
  if (IsNeedLoad(status) == 0) return 0;
  m_loadState = 0;
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  auto* ready = static_cast<CGroundData*>(m_dataControl.GetBufferData(DATA_CONTROL_READY));
  if (ready == nullptr) return 0;
  // Drops the references of the previous fill while the set still lists their keys, before SetData
  // overwrites them.
  ready->Release();
  m_dataControl.CancelSwap();
  ready->SetData(m_groundList, status);
  m_dataControl.SwapBuffers();
  return 1;
}

// The ground list and the kept images stay, so a later load can fill the sets again.
void CGroundLayer::ClearLayer() {
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  for (CGroundData& set : m_sets) set.Release();
}

void CGroundLayer::Draw(const CMapStatus& status, DRAW_TYPE) {
  // Reset before the hidden check, so a hidden layer does not go on asking for frames through
  // DrawAfter.
  m_swapWaiting = 0;
  if (!m_shown) return;
  int wait = 0;
  const auto* shown = static_cast<const CGroundData*>(m_dataControl.GetShowData(status, wait));
  m_swapWaiting = wait;
  if (m_gl != nullptr && m_gl->m_pMatrixStack != nullptr && shown != nullptr) {
    _korva_vi::vi_map::CMatrixStack* stack = m_gl->m_pMatrixStack.get();
    // Set once for the whole list; DrawPicture pushes and pops its own transform on top, so each
    // picture starts from these two rotations.
    stack->qglRotatef(status.overlook, 1, 0, 0);
    stack->qglRotatef(status.rotation, 0, 0, 1);
    for (const tagGroundDrawParam& param : shown->GetData()) DrawPicture(param, status);
  }
  if (RetiredCount() > 0) DeleteUnusedTextrue();
}

void CGroundLayer::DrawPicture(const tagGroundDrawParam& param, const CMapStatus& status) {
  if (param.imageIndex == 0 || param.key.IsEmpty()) return;
  // The shown set can be older than the kept images, so a picture whose image has since been
  // dropped is skipped here.
  const tagImageRes* image = GetImgRes(param.imageIndex);
  if (image == nullptr) return;
  tagImageTextrueRes* entry = GetImageFromGroup(param.key);
  // The texture is made at the first draw. The kept pixels are not freed afterwards, because
  // SetData registers only images that still have them.
  if (entry == nullptr || !entry->gl) entry = AttachImageToGroup(param.key, image);
  if (entry == nullptr || !entry->gl) return;

  // An image of level 16 seen at level 17 has s = 2, so 100 pixels cover 200 units. z is the map
  // units per screen unit: 4 at level 16.
  const double s = std::exp2(static_cast<double>(status.level) - param.level);
  const double z = std::exp2(18.0 - static_cast<double>(status.level));
  // Leaves out the padding of the power-of-two texture: an image 300 wide in a 512 texture uses u
  // up to about 0.586.
  const float u = static_cast<float>(image->imageWidth) / static_cast<float>(image->textureWidth);
  const float v = static_cast<float>(image->imageHeight) / static_cast<float>(image->textureHeight);
  const _korva_vi::_VPointF2 tex[4] = {{0, v}, {0, 0}, {u, 0}, {u, v}};
  _korva_vi::_VPointF3 quad[4];
  _korva_vi::vi_map::CMatrixStack* stack = m_gl->m_pMatrixStack.get();
  stack->qglPushMatrix();
  // Placed at a point: the size comes from the image and s, and the point is the quad's lower-left
  // corner.
  if (param.center != 0) {
    const auto w = static_cast<float>(image->imageWidth * s);
    const auto h = static_cast<float>(image->imageHeight * s);
    stack->qglTranslatef(static_cast<float>((param.x - status.centerX) / z),
                         static_cast<float>((param.y - status.centerY) / z), 0);
    quad[0] = {0, 0, 0};
    quad[1] = {0, h, 0};
    quad[2] = {w, h, 0};
    quad[3] = {w, 0, 0};
  } else {
    // Subtracted as doubles before narrowing, since a float above 8388608 holds only whole numbers
    // and the picture would jitter as the map moves.
    const auto x0 = static_cast<float>(param.x - status.centerX);
    const auto y0 = static_cast<float>(param.y - status.centerY);
    const auto dx = static_cast<float>(param.distanceX);
    const auto dy = static_cast<float>(param.distanceY);
    const auto k = static_cast<float>(1.0 / z);
    // The corners stay in map units and the matrix scales them: at level 16, k = 0.25 and a
    // distanceX of 800 covers 200 screen units.
    stack->qglScalef(k, k, k);
    quad[0] = {x0, y0, 0};
    quad[1] = {x0, y0 + dy, 0};
    quad[2] = {x0 + dx, y0 + dy, 0};
    quad[3] = {x0 + dx, y0, 0};
  }
  _korva_vi::vi_map::DrawTextrue(m_gl, entry->GlName(), quad, tex, 4, 1.0f, 0);
  stack->qglPopMatrix();
}

}  // namespace _korva_framework
