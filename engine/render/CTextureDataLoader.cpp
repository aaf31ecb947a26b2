/*
 * Loads icon and text images on a background queue and hands them to the render side through a
 * fixed ring of slots. LoadData answers from the cache, or queues a task and returns empty; the
 * task puts its pixels into the ring, and the next BeginRender moves them into the cache. A frame
 * runs BeginRender, its LoadData calls, then EndRender, which ages the cache and reports whether
 * an image is still pending. Tasks work on the ring, not on the loader, and a generation number
 * marks results that Clear has made stale.
 */
#include "engine/render/CTextureDataLoader.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/gfx/text_image.h"
#include "engine/gfx/texture.h"

namespace _korva_framework {

using _korva_vi::CVPtrRef;

namespace {

constexpr auto kSlotWait = std::chrono::milliseconds(5);

int Next(int index) { return (index + 1) % CTextureRing::kRingSize; }

}  // namespace

// --- Ring ---

CTextureRing::~CTextureRing() {
  for (auto& slot : slots)
    if (CTextureData* data = slot.exchange(nullptr)) data->Release();
}

// Needs a single producer at a time, which the shared serial queue gives. On a full ring it polls
// every 5 ms until the render side empties the slot or the task is cancelled; false means nothing
// was added.
bool CTextureRing::AddData(const CVString& key, CTextureData* data, const _korva_vi::CVTask& task) {
  data->key = key;
  const int write = writeIndex.load(std::memory_order_relaxed);  // only this thread writes it
  while (slots[write].load(std::memory_order_acquire) != nullptr) {
    if (task.IsCancelled()) return false;
    std::this_thread::sleep_for(kSlotWait);
  }
  if (task.IsCancelled()) return false;
  // This reference belongs to the ring until AppendToCache, Clear or the ring's destructor
  // releases it. The slot is filled before the index moves, so a reader that sees the new index
  // also finds the data.
  data->AddRef();
  slots[write].store(data, std::memory_order_release);
  writeIndex.store(Next(write), std::memory_order_release);
  return true;
}

bool CTextureRing::Enter() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_closed) return false;
  ++m_inside;
  return true;
}

void CTextureRing::Leave() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (--m_inside == 0) m_idle.notify_all();
}

// Once m_closed is set under the lock no further task can enter, so the count can only fall; at
// zero no task is inside Produce or using the style pointer.
void CTextureRing::CloseAndWait() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_closed = true;
  m_idle.wait(hold, [this] { return m_inside == 0; });
}

// --- Tasks ---

void CTDataLoaderTask::Main() {
  if (!m_ring->Enter()) return;
  // Leaves the ring on each of the returns below; a missed Leave would block CloseAndWait for
  // good.
  struct LeaveOnExit {
    CTextureRing* ring;
    ~LeaveOnExit() { ring->Leave(); }
  } leave{m_ring.Get()};
  if (IsCancelled()) return;
  CVPtrRef<CTextureData> data = Produce(m_ring->style.load());
  if (!data) m_failed.store(true);
  if (!data || IsCancelled()) return;
  data->generation = m_generation;
  m_ring->AddData(m_key, data.Get(), *this);
}

// The text is copied, so the caller's buffer is not needed afterwards. Without text the key itself
// is drawn; if both are empty just the final zero remains, and Produce gives up on a size below 2.
void CTextDataLoaderTask::SetTaskInfo(const _korva_vi::tagMapDisFontStyle& font,
                                      const unsigned short* text, float dpiScale) {
  m_font = font;
  m_dpiScale = dpiScale > 0.0f ? dpiScale : 1.0f;
  m_text.clear();
  if (text != nullptr)
    for (const unsigned short* p = text; *p != 0; ++p) m_text.push_back(*p);
  if (m_text.empty()) {
    const unsigned short* key = Key().GetBuffer();
    for (int i = 0; i < Key().GetLength(); ++i) m_text.push_back(key[i]);
  }
  m_text.push_back(0);
}

CVPtrRef<CTextureData> CTextDataLoaderTask::Produce(_korva_vi::IVStyleInterface*) {
  if (m_text.size() < 2) return {};
  unsigned textWidth = 0;
  unsigned textHeight = 0;
  unsigned imageWidth = 0;
  unsigned imageHeight = 0;
  // Sizes are scaled as unsigned values: a large size byte at a high DPI
  // scale must not wrap around a byte.
  unsigned char* pixels = _korva_vi::vi_map::CreateTextImageOS(
      m_text.data(), static_cast<unsigned>(m_font.FontSize() * m_dpiScale), m_font.FontFlags(),
      textWidth, textHeight, imageWidth, imageHeight, m_font.textColor, m_font.haloColor,
      m_font.backColor, static_cast<unsigned>(m_font.HaloWidth() * m_dpiScale));
  if (pixels == nullptr) return {};
  CVPtrRef<CTextureData> data(new CTextureData);
  data->isText = true;
  data->dpiScale = m_dpiScale;
  data->imageWidth = static_cast<std::int32_t>(textWidth);
  data->imageHeight = static_cast<std::int32_t>(textHeight);
  data->textureWidth = static_cast<std::int32_t>(imageWidth);
  data->textureHeight = static_cast<std::int32_t>(imageHeight);
  // Four bytes per pixel, widened before multiplying: 128 by 32 gives 16384.
  const std::size_t bytes = static_cast<std::size_t>(imageWidth) * imageHeight * 4;
  data->format = static_cast<std::int32_t>(bytes);
  data->pixels.assign(pixels, pixels + bytes);
  _korva_vi::vi_map::ReleaseFontImage(pixels);
  return data;
}

CVPtrRef<CTextureData> CIconDataLoaderTask::Produce(_korva_vi::IVStyleInterface* style) {
  if (style == nullptr || style->LoadIconImage(&m_icon, _korva_vi::MAPSCENE_NONE) == 0 ||
      m_icon.image.pixels.empty()) {
    return {};
  }
  CVPtrRef<CTextureData> data(new CTextureData);
  const _korva_vi::tagImageRes& image = m_icon.image;
  data->imageWidth = image.imageWidth;
  data->imageHeight = image.imageHeight;
  data->textureWidth = image.textureWidth;
  data->textureHeight = image.textureHeight;
  data->format = image.pixelSize;
  data->pixels = std::move(m_icon.image.pixels);
  return data;
}

// --- Loader ---

_korva_vi::CVSerialQueue& CTextureDataLoader::TaskQueue() {
  static _korva_vi::CVSerialQueue queue;
  return queue;
}

CTextureDataLoader::CTextureDataLoader() : m_ring(new CTextureRing) {}

CTextureDataLoader::~CTextureDataLoader() {
  // Clear goes first: its cancelling frees a task that waits in AddData for an empty slot, which
  // CloseAndWait could otherwise wait on forever.
  Clear();
  m_ring->CloseAndWait();
}

void CTextureDataLoader::SetStyle(_korva_vi::IVStyleInterface* style) {
  // A task reads this once, as it starts producing, so one already under way goes on with the
  // earlier style, which must stay valid until then.
  m_ring->style.store(style);
}

CVPtrRef<CTextureData> CTextureDataLoader::LoadData(const CVString& key, tagMapDisStyle* style,
                                                    const unsigned short* text, int take) {
  if (CVPtrRef<CTextureData> ready = LoadFromCache(key, take)) return ready;
  if (style == nullptr || key.IsEmpty() || m_failed.count(key) != 0) return {};
  if (IsRunning(key)) {
    m_pending = 1;
    return {};
  }
  const std::uint32_t generation = m_ring->generation.load();
  CVPtrRef<CTDataLoaderTask> task;
  if (style->kind == _korva_vi::MAPDISSTYLE_POINT || style->kind == _korva_vi::MAPDISSTYLE_ARROW) {
    auto* icon = new CIconDataLoaderTask(m_ring, key, generation);
    task.Reset(icon);
    icon->SetTaskInfo(*static_cast<_korva_vi::tagMapDisIconStyle*>(style));
  } else if (style->kind == _korva_vi::MAPDISSTYLE_TEXT) {
    auto* label = new CTextDataLoaderTask(m_ring, key, generation);
    task.Reset(label);
    label->SetTaskInfo(*static_cast<_korva_vi::tagMapDisFontStyle*>(style), text, m_dpiScale);
  } else {
    return {};
  }
  m_tasks.push_back(task);
  // The task info is set before this push, since the queue may start the task at once.
  TaskQueue().PushTask(CVPtrRef<_korva_vi::CVTask>(task.Get()));
  m_pending = 1;
  return {};
}

CVPtrRef<CTextureData> CTextureDataLoader::LoadFromCache(const CVString& key, int take) {
  const auto it = m_cache.find(key);
  if (it == m_cache.end()) return {};
  CVPtrRef<CTextureData> found = it->second;
  if (take != 0) {
    m_cache.erase(it);
  } else if (found->age > 0) {
    // Offsets the increment in Cleanup: at age 3 one use gives 2 and the frame's end 3 again, so
    // an image used each frame stays, while an unused one climbs to kMaxAge and is dropped.
    --found->age;
  }
  return found;
}

int CTextureDataLoader::IsRunning(const CVString& key) const {
  for (const auto& task : m_tasks)
    if (!task->IsCancelled() && task->Key() == key) return 1;
  return 0;
}

void CTextureDataLoader::AppendToCache(CTextureData* data) {
  CVPtrRef<CTextureData> held(data);
  data->Release();  // the ring's reference, now held by `held`
  if (data->generation != m_ring->generation.load()) return;  // made before a Clear
  CVString key = data->key;
  data->key = CVString();
  m_cache[key] = std::move(held);
}

void CTextureDataLoader::BeginRender() {
  CTextureRing& ring = *m_ring;
  const int read = ring.readIndex.load(std::memory_order_relaxed);
  const int write = ring.writeIndex.load(std::memory_order_acquire);
  // Allows for wrapping: with N slots, read N - 2 and write 1 give 3.
  int count = (write - read + kRingSize) % kRingSize;
  // Equal indices with a filled slot mean a full ring, not an empty one: the
  // producer is waiting for exactly these slots.
  if (count == 0 && ring.slots[read].load(std::memory_order_acquire) != nullptr) count = kRingSize;
  for (int i = 0, at = read; i < count; ++i, at = Next(at)) {
    if (CTextureData* data = ring.slots[at].exchange(nullptr, std::memory_order_acq_rel))
      AppendToCache(data);
  }
  ring.readIndex.store(write, std::memory_order_relaxed);
  m_pending = 0;
}

int CTextureDataLoader::EndRender() {
  Cleanup();
  return std::exchange(m_pending, 0);
}

void CTextureDataLoader::Cleanup() {
  // A finished task stays listed until the frame ends, so a key whose image still sits in the ring
  // is not queued again. Failed keys are remembered, and LoadData refuses them until Clear.
  std::erase_if(m_tasks, [this](const CVPtrRef<CTDataLoaderTask>& task) {
    const int state = task->GetState();
    if (state == _korva_vi::VTASK_FINISHED && task->Failed()) m_failed.insert(task->Key());
    return state == _korva_vi::VTASK_FINISHED || state == _korva_vi::VTASK_CANCELLED;
  });
  std::erase_if(m_cache, [](auto& entry) { return ++entry.second->age >= kMaxAge; });
}

void CTextureDataLoader::Clear() {
  for (auto& task : m_tasks) task->Cancel();
  m_tasks.clear();
  m_cache.clear();
  m_failed.clear();
  // Anything already in the ring or still on its way belongs to the old
  // generation and is dropped when collected.
  m_ring->generation.fetch_add(1);
  CTextureRing& ring = *m_ring;
  int read = ring.readIndex.load(std::memory_order_relaxed);
  for (int i = 0; i < kRingSize; ++i) {
    CTextureData* data = ring.slots[read].exchange(nullptr, std::memory_order_acq_rel);
    // Filled slots follow one another from the read index, so the first empty one ends the walk.
    if (data == nullptr) break;
    data->Release();
    read = Next(read);
  }
  ring.readIndex.store(read, std::memory_order_relaxed);
}

void CTextureDataLoader::SetSceneMode(EMAPSCENE scene) {
  // Setting the same scene again keeps the cache; a change empties it and lets failed keys be
  // tried again.
  if (scene == m_scene) return;
  m_scene = scene;
  Clear();
}

void CTextureDataLoader::SetStyleMode(EMAPSTYLEMODE mode) {
  if (mode == m_styleMode) return;
  m_styleMode = mode;
  Clear();
}

}  // namespace _korva_framework
