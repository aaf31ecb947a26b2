// CTextureDataLoader: makes label text and icon pixels off the render thread.
//
// A layer that draws labels or icons owns one. When a texture is asked for and
// is not ready, the loader queues a task on the process-wide serial queue
// (TaskQueue); the finished pixels travel back through a ring of kRingSize
// slots to a small cache on the render thread, from which the next request
// takes them. Meanwhile EndRender answers 1 so that another frame is drawn.
//
// Threads. Everything here runs on the render thread except the tasks' work,
// which runs on the shared queue's thread. The ring is the only state the two
// share; it lives in a reference-counted block every task holds, so a task
// never touches a freed loader. Its slots and indices are atomics: the queue
// thread fills a slot (release) and advances the write index, the render
// thread empties slots (acquire) and moves the read index.
//
// Cancellation. Clear, a scene or style-mode change and the destructor cancel
// every task of the loader: queued ones never run, a running one may finish
// its rendering but never publishes, and a task waiting for a free ring slot
// gives up. Results made before a Clear are recognised by their generation
// and dropped when collected. The destructor waits until a running task of
// this loader has returned (its wait for a slot ends within one 5 ms step
// once cancelled), so the style engine it uses is not touched afterwards.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/StyleRecords.h"
#include "engine/render/status/MapTypes.h"
#include "engine/system/CVPtrRef.h"
#include "engine/system/CVRefCount.h"
#include "engine/system/CVSerialQueue.h"
#include "engine/system/CVTask.h"

namespace _korva_framework {

using _korva_vi::CVString;
using _korva_vi::tagMapDisStyle;

// Finished pixels of one text or icon. Made by a task, read on the render
// thread once collected; never changed after it was put into the ring.
class CTextureData : public _korva_vi::CVRefCount<CTextureData> {
 public:
  CVString key;  // emptied once the data is in the cache
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  std::int32_t textureWidth = 0;  // powers of two
  std::int32_t textureHeight = 0;
  // Bits per pixel for icons; the byte count (width x height x 4) for text,
  // which is always 32-bit RGBA.
  std::int32_t format = 0;
  std::vector<unsigned char> pixels;
  std::int32_t age = 0;
  // The loader generation the data was made for; stale data is dropped.
  std::uint32_t generation = 0;
  bool isText = false;
  // Text: the DPI scale it was rendered at, which brings its sizes back to points.
  float dpiScale = 1.0f;
};

class CTDataLoaderTask;

// The part of a loader its tasks share: the ring, the style engine and the
// bookkeeping that lets the loader's destructor wait for a running task.
class CTextureRing : public _korva_vi::CVRefCount<CTextureRing> {
 public:
  static constexpr int kRingSize = 100;

  // Queue thread: waits (5 ms steps) for the slot at the write index to be
  // empty, then fills it and advances the write index. Gives up, answering
  // false, once `task` is cancelled.
  bool AddData(const CVString& key, CTextureData* data, const _korva_vi::CVTask& task);

  // Queue thread: a task's work runs between Enter and Leave. Enter answers
  // false once the loader is closing.
  bool Enter();
  void Leave();
  // Render thread (loader destructor): no task enters afterwards; returns
  // once no task is inside.
  void CloseAndWait();

  std::array<std::atomic<CTextureData*>, kRingSize> slots{};  // each holds one reference
  std::atomic<int> readIndex{0};                              // moved by the render thread
  std::atomic<int> writeIndex{0};                             // moved by the queue thread
  std::atomic<std::uint32_t> generation{0};                   // raised by the render thread
  std::atomic<_korva_vi::IVStyleInterface*> style{nullptr};

  ~CTextureRing() override;

 private:
  std::mutex m_lock;
  std::condition_variable m_idle;
  int m_inside = 0;       // guarded by m_lock
  bool m_closed = false;  // guarded by m_lock
};

class CTextureDataLoader {
 public:
  static constexpr int kRingSize = CTextureRing::kRingSize;
  // Cached data not taken within this many frames is dropped.
  static constexpr int kMaxAge = 3;

  CTextureDataLoader();
  // Cancels every task, waits for a running one to return, frees the ring's
  // data. Render thread.
  ~CTextureDataLoader();
  CTextureDataLoader(const CTextureDataLoader&) = delete;
  CTextureDataLoader& operator=(const CTextureDataLoader&) = delete;

  // The serial queue every loader of the process runs its tasks on; made on
  // first use. Any thread.
  static _korva_vi::CVSerialQueue& TaskQueue();

  // --- Render thread ---
  // Ready data for `key` (taken from the cache when `take` is non-zero), or
  // an empty reference after queuing a task for icon kinds 0 and 5 and the
  // text kind 4 (one task per key at a time). `text` (NUL-terminated UTF-16)
  // is drawn instead of the key when given.
  _korva_vi::CVPtrRef<CTextureData> LoadData(const CVString& key, tagMapDisStyle* style,
                                             const unsigned short* text, int take);
  // With take non-zero the entry leaves the cache; with 0 it stays and gets
  // younger by one frame.
  _korva_vi::CVPtrRef<CTextureData> LoadFromCache(const CVString& key, int take);
  // 1 when a queued, uncancelled task has this key.
  int IsRunning(const CVString& key) const;
  // Moves finished results from the ring into the cache; clears the pending flag.
  void BeginRender();
  // Cleanup, then answers whether a requested texture was not ready this
  // frame (and clears that flag).
  int EndRender();
  // Forgets finished tasks (remembering keys that failed); ages the cache and
  // drops entries reaching kMaxAge.
  void Cleanup();
  // Cancels every task, empties the cache and the collected part of the ring,
  // and forgets failed keys.
  void Clear();

  void SetSceneMode(EMAPSCENE scene);
  void SetStyleMode(EMAPSTYLEMODE mode);
  // Text requests render at the scale set when they are queued.
  void SetDpiScale(float scale) { m_dpiScale = scale; }
  float GetDpiScale() const { return m_dpiScale; }
  void SetStyle(_korva_vi::IVStyleInterface* style);

  // Inspection for tests and diagnostics.
  int QueuedTaskCount() const { return static_cast<int>(m_tasks.size()); }
  int CachedCount() const { return static_cast<int>(m_cache.size()); }
  bool IsCached(const CVString& key) const { return m_cache.count(key) != 0; }
  CTextureRing& Ring() { return *m_ring; }

 private:
  void AppendToCache(CTextureData* data);

  EMAPSCENE m_scene = _korva_vi::MAPSCENE_NORMAL;
  EMAPSTYLEMODE m_styleMode = 1;
  float m_dpiScale = 1.0f;
  int m_pending = 0;
  std::vector<_korva_vi::CVPtrRef<CTDataLoaderTask>> m_tasks;
  std::map<CVString, _korva_vi::CVPtrRef<CTextureData>> m_cache;
  // Keys whose task made nothing: asked again they are not re-queued and do
  // not keep frames coming, until the next Clear.
  std::set<CVString> m_failed;
  _korva_vi::CVPtrRef<CTextureRing> m_ring;
};

// A loader task: its key and the ring it publishes into. Runs on the queue.
class CTDataLoaderTask : public _korva_vi::CVTask {
 public:
  CTDataLoaderTask(_korva_vi::CVPtrRef<CTextureRing> ring, const CVString& key,
                   std::uint32_t generation)
      : m_ring(std::move(ring)), m_key(key), m_generation(generation) {}
  const CVString& Key() const { return m_key; }
  void Main() final;
  // True once the work ran and made nothing (no icon image, no text).
  bool Failed() const { return m_failed.load(); }

 protected:
  // Makes the pixels; null when nothing could be made.
  virtual _korva_vi::CVPtrRef<CTextureData> Produce(_korva_vi::IVStyleInterface* style) = 0;

 private:
  _korva_vi::CVPtrRef<CTextureRing> m_ring;
  CVString m_key;
  std::uint32_t m_generation;
  std::atomic<bool> m_failed{false};
};

class CTextDataLoaderTask : public CTDataLoaderTask {
 public:
  using CTDataLoaderTask::CTDataLoaderTask;
  // The text to draw (null or empty: the key), the font style and the DPI
  // scale of the moment the task is queued.
  void SetTaskInfo(const _korva_vi::tagMapDisFontStyle& font, const unsigned short* text,
                   float dpiScale);

 protected:
  _korva_vi::CVPtrRef<CTextureData> Produce(_korva_vi::IVStyleInterface* style) override;

 private:
  std::vector<unsigned short> m_text;  // NUL-terminated
  _korva_vi::tagMapDisFontStyle m_font;
  float m_dpiScale = 1.0f;
};

class CIconDataLoaderTask : public CTDataLoaderTask {
 public:
  using CTDataLoaderTask::CTDataLoaderTask;
  void SetTaskInfo(const _korva_vi::tagMapDisIconStyle& icon) { m_icon = icon; }

 protected:
  _korva_vi::CVPtrRef<CTextureData> Produce(_korva_vi::IVStyleInterface* style) override;

 private:
  _korva_vi::tagMapDisIconStyle m_icon;
};

}  // namespace _korva_framework
