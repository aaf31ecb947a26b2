/*
 * Draws a grid of square heat-map cells, each textured with an image obtained through a data
 * callback. Req turns the view's bounding rectangle into cells with QueryData, hands them to the
 * ready data set and asks for a swap; Draw then walks the shown set and fetches a missing image
 * the moment its cell is drawn. The cell list is guarded by m_cellLock and the data sets by the
 * data control's buffer lock, while images live in the layer's image group under the cell's key.
 * ClearCache only drops references and raises a flag, and the following Draw does the actual
 * resource release.
 */
#include "engine/map/SDKHeatMapLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "engine/base/CVMem.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/map/StraightAlphaImage.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"

namespace _korva_framework {

using _korva_vi::CVMutexGuard;
using _korva_vi::tagImageRes;

namespace {

// Equals 2^25, so the world is 2^26 units wide and a level L grid has 2^L cells along each axis.
constexpr double kWorldHalf = 33554432.0;

using PixelBuffer = std::unique_ptr<void, _korva_vi::CVMemDeleter>;

}  // namespace

CSDKHeatMapLayer::CSDKHeatMapLayer() {
  m_cellLock.Create();  // "data_model_array_lock"
  m_cells.reserve(kMaxCells);
  for (CSDKHeatMapLayerData& set : m_sets) set.SetLayer(this);
  m_dataControl.InitDataControl(&m_sets[0], &m_sets[1], nullptr);
  m_shown = 0;
}

CSDKHeatMapLayer::~CSDKHeatMapLayer() {
  ClearLayer();
  {
    CVMutexGuard hold(m_cellLock);
    m_cells.clear();
    m_cells.shrink_to_fit();
  }
  {
    CVMutexGuard hold(m_dataControl.GetBufferLock());
    for (CSDKHeatMapLayerData& set : m_sets) set.Release();
  }
  ClearCache();
}

VHRESULT IVSDKHeatMapLayerFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CSDKHeatMapLayer>(iid, out);
}

void CSDKHeatMapLayer::SetDataCallBackFunc(LayerDataCallBack callback) {
  CBaseLayer::SetDataCallBackFunc(callback);
  m_callback.store(callback);
}

void CSDKHeatMapLayer::SetQGL(_korva_vi::vi_map::CVQGL* gl) {
  CBaseLayer::SetQGL(gl);
  for (CSDKHeatMapLayerData& set : m_sets) set.SetQGL(gl);
}

// Empties only the working list and requests a load; the data sets are untouched, so Draw goes on
// with the shown one until a later Req replaces it.
void CSDKHeatMapLayer::ClearLayer() {
  CVMutexGuard hold(m_cellLock);
  m_cells.clear();
  m_loadState = kLoadRequested;
}

// Only the main thread touches the image group of this layer (Draw and
// here), so dropping each name's count one release at a time cannot race
// with a new registration.
void CSDKHeatMapLayer::ClearCache() {
  for (const auto& [name, count] : GroupCounts(ResourceGroup::kImages)) {
    for (int i = 0; i < count; ++i) ReleaseTextrueFromGroup(name);
  }
  // Draw consumes this flag by exchange, so one clearing leads to one ReleaseImageRes call, made
  // even while the layer is hidden.
  m_released.store(true);
}

// Counts distinct names still referenced, not references: a name held three times adds one.
int CSDKHeatMapLayer::ImageCount() const {
  int count = 0;
  for (const auto& entry : GroupCounts(ResourceGroup::kImages)) {
    if (entry.second > 0) ++count;
  }
  return count;
}

// The divisions are integer and come first: a 1080 x 1920 window gives (4 * 4 + 8) * (7 + 2) = 216
// images.
int CSDKHeatMapLayer::ImageLimit(int windowWidth, int windowHeight) {
  return (windowWidth / 256 * 4 + 8) * (windowHeight / 256 + 2);
}

// --- Loading ---

bool CSDKHeatMapLayer::QueryData(int level, double left, double bottom, double right, double top,
                                 double centreX, double centreY) {
  // A false return leaves the former cells in place, and Req, which ignores the result, passes
  // those on again.
  if (level < kMinLevel || level > kMaxLevel) return false;
  const double m = std::exp2(26 - level);
  left = std::max(left, -kWorldHalf);
  bottom = std::max(bottom, -kWorldHalf);
  right = std::min(right, kWorldHalf);
  top = std::min(top, kWorldHalf);
  // The negated form also rejects NaN edges, besides a view lying wholly outside the world.
  if (!(left < right) || !(bottom < top)) return false;

  // Grid lines counted from the world's corner; the last line below the
  // edge is included, so the cells cover the whole rectangle.
  const double x0 = -kWorldHalf + std::floor((left + kWorldHalf) / m) * m;
  const double y0 = -kWorldHalf + std::floor((bottom + kWorldHalf) / m) * m;
  long long columns = static_cast<long long>(std::ceil((right - x0) / m));
  long long rows = static_cast<long long>(std::ceil((top - y0) / m));
  columns = std::max(1LL, columns);
  rows = std::max(1LL, rows);

  // Too many cells: the block nearest the centre, of the view's shape.
  long long firstColumn = 0, firstRow = 0;
  long long useColumns = columns, useRows = rows;
  if (columns * rows > kMaxCells) {
    // Both sides shrink by the same factor, then the integer divisions use up what rounding left
    // over. With a limit of 100, say, 3 columns by 50 rows scale to 40 rows, which allow 2
    // columns, which in turn allow all 50 rows.
    const double scale =
        std::sqrt(static_cast<double>(kMaxCells) / static_cast<double>(columns * rows));
    useRows = std::clamp(static_cast<long long>(static_cast<double>(rows) * scale), 1LL, rows);
    useColumns = std::min(columns, kMaxCells / useRows);
    useRows = std::min(rows, kMaxCells / useColumns);
    const long long centreColumn = static_cast<long long>(std::floor((centreX - x0) / m));
    const long long centreRow = static_cast<long long>(std::floor((centreY - y0) / m));
    // The clamp keeps the block inside the grid when the centre is near an edge: 4 of 10 columns
    // around column 9 would start at 7 and are moved back to 6.
    firstColumn = std::clamp(centreColumn - useColumns / 2, 0LL, columns - useColumns);
    firstRow = std::clamp(centreRow - useRows / 2, 0LL, rows - useRows);
  }

  // Req already holds m_cellLock when it calls this, so the lock must let the same thread enter
  // again.
  CVMutexGuard hold(m_cellLock);
  m_cells.clear();
  for (long long r = firstRow; r < firstRow + useRows; ++r) {
    const double cellBottom = y0 + static_cast<double>(r) * m;
    for (long long c = firstColumn; c < firstColumn + useColumns; ++c) {
      const double cellLeft = x0 + static_cast<double>(c) * m;
      auto cell =
          std::unique_ptr<CSDKHeatMapLayerDataModel>(new (std::nothrow) CSDKHeatMapLayerDataModel);
      // Out of memory keeps the cells built so far and still counts as success.
      if (cell == nullptr) return true;
      cell->level = level;
      cell->cellWidth = m;
      cell->cellHeight = m;
      cell->left = cellLeft;
      cell->bottom = cellBottom;
      cell->right = cellLeft + m;
      cell->top = cellBottom + m;
      // Indices count from the map's origin, not from the world's corner, so they go negative: a
      // left edge of -256 with m = 256 gives -1.
      cell->xIndex = static_cast<int>(std::floor(cellLeft / m));
      cell->yIndex = static_cast<int>(std::floor(cellBottom / m));
      char key[64];
      // The key depends only on grid position and level, so a cell rebuilt by a later load finds
      // the image it already has.
      std::snprintf(key, sizeof key, "%d_%d_%d", cell->xIndex, cell->yIndex, level);
      cell->key = CVString(key);
      m_cells.push_back(std::move(cell));
    }
  }
  return true;
}

std::vector<CVString> CSDKHeatMapLayer::CellKeys() const {
  CVMutexGuard hold(m_cellLock);
  std::vector<CVString> keys;
  keys.reserve(m_cells.size());
  for (const auto& cell : m_cells) keys.push_back(cell->key);
  return keys;
}

int CSDKHeatMapLayer::Req(const CMapStatus& status) {
  if (IsNeedLoad(status) == 0) return 0;
  // Reset before the work starts, so a request that ClearLayer makes during this load survives for
  // the next Req.
  m_loadState = 0;
  // The buffer lock is recursive: SwapBuffers takes it again inside.
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  auto* ready = static_cast<CSDKHeatMapLayerData*>(m_dataControl.GetBufferData(DATA_CONTROL_READY));
  if (ready == nullptr) return 0;
  // The ready set is about to be rewritten, so a swap still pending is withdrawn first.
  m_dataControl.CancelSwap();
  {
    // Taken inside the buffer lock; code needing both must keep this order to avoid a deadlock.
    CVMutexGuard cells(m_cellLock);
    _korva_vi::tagQuadrangle view;
    view.ptLB = status.cornerLB;
    view.ptLT = status.cornerLT;
    view.ptRT = status.cornerRT;
    view.ptRB = status.cornerRB;
    const _korva_vi::CVRect bound = view.GetBoundRect();
    const int level = static_cast<int>(std::lround(status.level));
    // Min and max put the edges in ascending order whichever way round the rectangle stores them.
    QueryData(level, std::min(bound.left, bound.right), std::min(bound.top, bound.bottom),
              std::max(bound.left, bound.right), std::max(bound.top, bound.bottom), status.centerX,
              status.centerY);
    // These are borrowed pointers into m_cells, valid only while m_cellLock is held, hence SetData
    // is called within this block.
    std::vector<const CSDKHeatMapLayerDataModel*> models;
    models.reserve(m_cells.size());
    for (const auto& cell : m_cells) models.push_back(cell.get());
    ready->SetData(models.data(), static_cast<int>(models.size()), status);
  }
  m_dataControl.SwapBuffers();
  return 1;
}

// --- Drawing ---

tagImageTextrueRes* CSDKHeatMapLayer::LoadImage(const CSDKHeatMapLayerDataModel& cell) {
  // Read once, so a setter running in between cannot change the pointer between the null test and
  // the call.
  const LayerDataCallBack callback = m_callback.load();
  if (callback == nullptr) return nullptr;
  CVBundle bundle;
  bundle.SetInt(CVString("x"), cell.xIndex);
  bundle.SetInt(CVString("y"), cell.yIndex);
  bundle.SetInt(CVString("zoom"), cell.level);
  bundle.SetInt(CVString("layer_type"), kLayerType);
  void* slot = reinterpret_cast<void*>(static_cast<std::intptr_t>(kLayerType));
  const int answer = callback(&bundle, m_layerId.load(), &slot);
  // Whatever the answer, a handed buffer is ours.
  PixelBuffer pixels(bundle.GetHandle(CVString("image_data")));
  if (answer == 0 || pixels == nullptr) return nullptr;
  const std::int64_t w = bundle.GetInt(CVString("image_width"));
  const std::int64_t h = bundle.GetInt(CVString("image_height"));
  if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) {
    _korva_vi::CVLog::Log(4, "heat-map image size refused");
    return nullptr;
  }
  tagImageRes image;
  if (!StraightAlphaImage(m_style, static_cast<const std::uint8_t*>(pixels.get()), w, h, 1.0f,
                          image))
    return nullptr;
  // An entry may exist without a GL texture; it is then reused and only the attach below is done.
  if (GetImageFromGroup(cell.key) == nullptr && AddImageToGroup(cell.key, &image) == nullptr) {
    return nullptr;
  }
  return AttachImageToGroup(cell.key, &image);
}

void CSDKHeatMapLayer::DrawOneItem(const CSDKHeatMapLayerDataModel& cell,
                                   const CMapStatus& status) {
  tagImageTextrueRes* entry = GetImageFromGroup(cell.key);
  // A cell whose image could not be had asks the callback again on every Draw that reaches it.
  if (entry == nullptr || !entry->gl) entry = LoadImage(cell);
  if (entry == nullptr || !entry->gl || entry->textureWidth <= 0 || entry->textureHeight <= 0)
    return;

  // The fractional level scales the cells between whole levels: a 256-unit cell has side 256 at
  // level 18 and about 181 at 17.5.
  const double f = std::exp2(18.0 - static_cast<double>(status.level));
  const auto side = static_cast<float>(cell.cellWidth / f);
  // The image may fill only part of its texture: 256 pixels in a 512-wide texture give u = 0.5.
  const float u = static_cast<float>(entry->imageWidth) / static_cast<float>(entry->textureWidth);
  const float v = static_cast<float>(entry->imageHeight) / static_cast<float>(entry->textureHeight);
  const _korva_vi::_VPointF3 quad[4] = {{0, 0, 0}, {0, side, 0}, {side, side, 0}, {side, 0, 0}};
  const _korva_vi::_VPointF2 tex[4] = {{0, v}, {0, 0}, {u, 0}, {u, v}};
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglPushMatrix();
  // The subtraction is done in double before narrowing, because world coordinates reach 2^25,
  // beyond where float still holds every integer.
  stack.qglTranslatef(static_cast<float>((cell.left - status.centerX) / f),
                      static_cast<float>((cell.bottom - status.centerY) / f), 0);
  _korva_vi::vi_map::DrawTextrue(m_gl, entry->GlName(), quad, tex, 4, 1.0f, 0);
  stack.qglPopMatrix();

  const int limit = ImageLimit(status.window.Width(), status.window.Height());
  if (ImageCount() > limit)
    _korva_vi::vi_map::CVMsg::PostMessage(kCleanMessage, 0, 0, GetMapControl());
}

void CSDKHeatMapLayer::Draw(const CMapStatus& status, DRAW_TYPE) {
  m_swapWaiting = 0;
  if (m_released.exchange(false)) ReleaseImageRes();
  if (!m_shown) return;
  int wait = 0;
  const auto* shown =
      static_cast<const CSDKHeatMapLayerData*>(m_dataControl.GetShowData(status, wait));
  m_swapWaiting = wait;
  if (shown == nullptr || m_gl == nullptr || m_gl->m_pMatrixStack == nullptr) return;
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglPushMatrix();
  // The last rotation acts on the vertices first, so the map turns about its vertical axis and is
  // then tilted.
  stack.qglRotatef(status.overlook, 1, 0, 0);
  stack.qglRotatef(status.rotation, 0, 0, 1);
  for (const auto& cell : shown->GetData()) DrawOneItem(*cell, status);
  stack.qglPopMatrix();
}

}  // namespace _korva_framework
