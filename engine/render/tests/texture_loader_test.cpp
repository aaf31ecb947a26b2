// The texture loader on the real shared serial queue: task bookkeeping,
// cancellation, the ring between the queue and the render thread, aging, and
// labels reaching a layer's group through real text rendering and GL (Mesa).
// A gate task holds the shared queue where a test needs tasks to stay queued;
// a style engine whose icon loading waits on a gate holds a task running.
#include "engine/render/CTextureDataLoader.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/gfx/CVQGL.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/tests/test_layer.h"

namespace _korva_framework {
namespace {

using _korva_vi::CVPtrRef;
using _korva_vi::CVTask;
using _korva_vi::MAPSCENE_NONE;
using _korva_vi::tagMapDisFontStyle;
using _korva_vi::tagMapDisIconStyle;
using _korva_vi::vi_map::CVQGL;

// Upper limit for the waits that watch a clock: draining the queue, a task starting, and the
// loader's destruction.
constexpr auto kBound = std::chrono::seconds(10);

// Both types are 16 bits wide, so only the pointer type changes. The result points into `s` and is
// valid only while that string lives unchanged.
const unsigned short* U16(const std::u16string& s) {
  return reinterpret_cast<const unsigned short*>(s.c_str());
}

// A latch the tests open from their own thread.
class Gate {
 public:
  void Open() {
    // The flag changes under the lock, so a waiter cannot check it, find it false and then miss
    // the notification. The gate has no way to close again: a Wait that comes after Open returns
    // at once.
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(m_lock);
    // The predicate covers both spurious wakeups and a gate that was opened before anyone waited.
    m_changed.wait(hold, [this] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

// The task shares its gate: it may still be leaving Wait when the test's
// hold is gone.
class GateTask : public CVTask {
 public:
  explicit GateTask(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
  void Main() override { m_gate->Wait(); }

 private:
  std::shared_ptr<Gate> m_gate;
};

// Holds the shared queue until destroyed.
class QueueHold {
 public:
  // The queue is serial, so tasks pushed after this one stay queued while it waits. The
  // constructor does not wait for the gate task to start.
  QueueHold() { CTextureDataLoader::TaskQueue().PushTask(CVPtrRef<CVTask>(new GateTask(m_gate))); }
  // Opening the gate only releases the queue. Tests still call QueueDrained after the hold's scope
  // before they look at results.
  ~QueueHold() { m_gate->Open(); }

 private:
  // Set by the member initializer, so it exists before the constructor body hands it to the task.
  std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

::testing::AssertionResult QueueDrained() {
  // Polls every millisecond against a steady clock, which wall clock changes do not move. Calling
  // this while a QueueHold is alive would run into the limit, because the gate task keeps the
  // queue busy.
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (CTextureDataLoader::TaskQueue().IsBusy()) {
    if (std::chrono::steady_clock::now() > end)
      return ::testing::AssertionFailure() << "the task queue did not drain";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::testing::AssertionSuccess();
}

// Icon loading answers a solid 4 x 4 RGBA image. With a gate it first
// reports that it started and waits until the gate opens.
class IconStyle : public _korva_vi::IVStyleInterface {
 public:
  _korva_framework::VHRESULT QueryInterface(const CVString&, void**) override {
    return V_E_NOINTERFACE;
  }
  int Release() override { return 0; }
  int AddRef() override { return 0; }
  int SetTheme(int) override { return 0; }
  void SetMapSence(EMAPSCENE) override {}
  void InitResParam(const CVString&, const CVString&, int, unsigned, float) override {}
  void InitCustomFileParam(const CVString&) override {}
  int InitCustomFile(const CVString&, const CVString&) override { return 0; }
  int ResetMapStyle(int) override { return 0; }
  _korva_vi::tagCOLOR4F GetGridBackGroundDefaultClr() override { return {}; }
  int UpdateMapStyle(int) override { return 0; }
  tagMapDisStyle* GetResParam(unsigned, unsigned, _korva_vi::EMAPDISSTYLE, _korva_vi::EMAPSTYLE,
                              EMAPSCENE) override {
    return nullptr;
  }
  _korva_vi::tagCOLOR4F GetBackGroundDefaultClr(_korva_vi::EMAPSTYLE, EMAPSCENE) override {
    return {};
  }
  int GetHemDataDefaultImage(std::uint8_t*&, int&) override { return 0; }
  int GetDomDataDefaultImage(std::uint8_t*&, int&) override { return 0; }
  void GetTextureSize(unsigned, unsigned, unsigned*, unsigned*) override {}
  int LoadIconImage(tagMapDisIconStyle* style, EMAPSCENE) override {
    // Counted before the other branches, so `calls` includes loads that find no image and loads
    // still held at the gate.
    ++calls;
    if (missing) return 0;
    if (gate != nullptr) {
      // Opened before the wait, so a test that waits on `started` knows the task is inside its
      // work and cannot yet have finished it.
      started.Open();
      gate->Wait();
    }
    // The image is smaller than its texture on purpose: 3 against 4 lets the tests tell the two
    // pairs of sizes apart.
    style->image.imageWidth = style->image.imageHeight = 3;
    style->image.textureWidth = style->image.textureHeight = 4;
    style->image.pixelSize = 32;
    // 4 x 4 pixels of 4 bytes make 64 bytes, in line with the pixel size of 32 bits.
    style->image.pixels.assign(4 * 4 * 4, 0xC8);
    return 1;
  }
  int LoadImage(tagMapDisIconStyle*) override { return 0; }
  int LoadIconImageEx(tagMapDisIconStyle*) override { return 0; }
  tagMapDisIconStyle* GetPointDrawParam(int) override { return nullptr; }
  _korva_vi::tagLineStyle* GetLineDrawParam(int) override { return nullptr; }
  _korva_vi::tagSurfaceStyle* GetSurfaceDrawParam(int) override { return nullptr; }
  _korva_vi::tagTextStyle* GetTextDrawParam(int) override { return nullptr; }
  int CheckStyleInit() override { return 1; }

  // Atomic because the queue's thread raises it while the test thread reads it.
  std::atomic<int> calls{0};
  bool missing = false;  // no icon image exists
  // Not owned, and a plain pointer: set it before queueing a task, and keep the gate alive until
  // the task has left its wait.
  Gate* gate = nullptr;
  Gate started;
};

// Only the first size entry is set. It is stored in 8 bits, so `size` must stay within 0 to 255.
tagMapDisFontStyle Font(int size) {
  tagMapDisFontStyle font;
  font.size[0] = static_cast<std::uint8_t>(size);
  font.textColor = 0xFF202020;
  return font;
}

// Puts finished data straight into ring slot `at`, as a task would.
void Fill(CTextureDataLoader& loader, int at, const std::string& key) {
  auto* data = new CTextureData;
  data->key = CVString(key.c_str());
  // Stamped with the current generation so that collection accepts it; a result with an older
  // stamp is dropped.
  data->generation = loader.Ring().generation.load();
  // The slot holds a bare pointer, so this reference is what keeps the data alive while it sits in
  // the ring.
  data->AddRef();
  // The write index is left alone. Callers move it themselves, or leave it equal to the read index
  // when they fill the whole ring.
  loader.Ring().slots[at].store(data);
}

// --- Task bookkeeping and the pending answer ---

TEST(TextureLoader, OneTaskPerKeyAndPendingExactlyInFramesWithAMissingTexture) {
  // Declared before the loader, so it is destroyed after it and the loader's style pointer stays
  // valid throughout.
  IconStyle style;
  CTextureDataLoader loader;
  loader.SetStyle(&style);
  tagMapDisIconStyle icon;
  const CVString key("pin");
  {
    // With the queue held, the first request cannot finish before the second, so the counts below
    // do not depend on timing.
    QueueHold hold;
    loader.BeginRender();
    EXPECT_FALSE(loader.LoadData(key, &icon, nullptr, 1));
    EXPECT_FALSE(loader.LoadData(key, &icon, nullptr, 1));
    EXPECT_EQ(1, loader.QueuedTaskCount());
    EXPECT_EQ(1, loader.IsRunning(key));
    EXPECT_EQ(1, loader.EndRender());
    // Kinds other than icons and text queue nothing and leave no frame pending.
    tagMapDisStyle line(_korva_vi::MAPDISSTYLE_LINE);
    // The pending answer belongs to one frame. "pin" is still queued here, but this frame does not
    // ask for it, so the answer is 0.
    loader.BeginRender();
    EXPECT_FALSE(loader.LoadData(CVString("line"), &line, nullptr, 1));
    EXPECT_EQ(0, loader.EndRender());
  }
  ASSERT_TRUE(QueueDrained());
  EXPECT_EQ(1, style.calls.load());

  // BeginRender moves finished results from the ring to the cache, so the task's image can be
  // found only from here on.
  loader.BeginRender();
  const CVPtrRef<CTextureData> data = loader.LoadData(key, &icon, nullptr, 1);
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->key.IsEmpty());
  EXPECT_EQ(3, data->imageWidth);
  EXPECT_EQ(4, data->textureWidth);
  EXPECT_EQ(32, data->format);
  EXPECT_EQ(64u, data->pixels.size());
  EXPECT_EQ(0, loader.EndRender());
  EXPECT_EQ(0, loader.QueuedTaskCount());
  // Taken: a later request starts over.
  loader.BeginRender();
  // Unlike LoadData, a plain cache lookup queues no task and does not mark the frame as pending,
  // hence the 0 below.
  EXPECT_FALSE(loader.LoadFromCache(key, 1));
  EXPECT_EQ(0, loader.EndRender());
}

TEST(TextureLoader, AKeyThatMadeNothingStopsAskingForFramesUntilTheNextClear) {
  IconStyle style;
  style.missing = true;
  CTextureDataLoader loader;
  loader.SetStyle(&style);
  tagMapDisIconStyle icon;
  const CVString key("gone");
  int frames = 0;
  // Starts nonzero so that the loop runs at least one frame.
  int pending = 1;
  for (; pending != 0 && frames < 10; ++frames) {
    loader.BeginRender();
    EXPECT_FALSE(loader.LoadData(key, &icon, nullptr, 1));
    pending = loader.EndRender();
    // Draining in each frame lets the next one see the task's outcome, so the frame count does not
    // depend on the queue's speed.
    ASSERT_TRUE(QueueDrained());
  }
  EXPECT_EQ(0, pending);
  EXPECT_LE(frames, 3);
  // The later frames asked for the same key again without starting a second load.
  EXPECT_EQ(1, style.calls.load());
  // The scene change clears the loader and with it the memory of the failed key, so the next
  // request loads again and the count reaches 2.
  loader.SetSceneMode(_korva_vi::MAPSCENE_INDOOR);
  loader.BeginRender();
  loader.LoadData(key, &icon, nullptr, 1);
  EXPECT_EQ(1, loader.EndRender());
  ASSERT_TRUE(QueueDrained());
  EXPECT_EQ(2, style.calls.load());
}

// --- Cancellation ---

TEST(TextureLoader, SceneOrStyleChangeCancelsQueuedTasksAndARunningOneDoesNotPublish) {
  // Pass 0 changes the scene and pass 1 the style mode; both must cancel in the same way.
  for (int change = 0; change < 2; ++change) {
    IconStyle style;
    Gate running;
    style.gate = &running;
    CTextureDataLoader loader;
    loader.SetStyle(&style);
    tagMapDisIconStyle icon;
    loader.BeginRender();
    // The queue runs in order: "a" stops at the gate inside its load while "b" and "c" wait behind
    // it.
    loader.LoadData(CVString("a"), &icon, nullptr, 1);
    loader.LoadData(CVString("b"), &icon, nullptr, 1);
    tagMapDisFontStyle font = Font(12);
    loader.LoadData(CVString("c"), &font, nullptr, 1);
    style.started.Wait();  // "a" is inside its work
    if (change == 0)
      loader.SetSceneMode(_korva_vi::MAPSCENE_INDOOR);
    else
      loader.SetStyleMode(2);
    // The count drops to 0 at once, although "a" is still held at the gate.
    EXPECT_EQ(0, loader.QueuedTaskCount());
    EXPECT_EQ(0, loader.IsRunning(CVString("b")));
    // Opened only after the change, so "a" finishes its load when it is already cancelled.
    running.Open();
    ASSERT_TRUE(QueueDrained());
    EXPECT_EQ(1, style.calls.load()) << "only the running task did its work";
    // The write index has not moved, so the image "a" loaded never entered the ring.
    EXPECT_EQ(0, loader.Ring().writeIndex.load());
    loader.BeginRender();
    EXPECT_EQ(0, loader.CachedCount());
    EXPECT_EQ(0, loader.EndRender());
  }
}

TEST(TextureLoader, ResultsMadeBeforeAClearAreDroppedWhenCollected) {
  CTextureDataLoader loader;
  Fill(loader, 0, "old");
  loader.Ring().writeIndex.store(1);
  loader.Clear();  // empties slot 0 and moves past it
  EXPECT_EQ(1, loader.Ring().readIndex.load());
  // A result published by a task that checked its flag just before the Clear.
  auto* late = new CTextureData;
  late->key = CVString("late");
  // One behind the current generation, as for work that began before the Clear.
  late->generation = loader.Ring().generation.load() - 1;
  late->AddRef();
  // Slot 1 is where reading goes on after the Clear, so with the write index at 2 collection does
  // visit this result and must reject it by its generation.
  loader.Ring().slots[1].store(late);
  loader.Ring().writeIndex.store(2);
  loader.BeginRender();
  EXPECT_FALSE(loader.IsCached(CVString("late")));
  EXPECT_EQ(0, loader.CachedCount());
}

// --- Ring and aging ---

TEST(TextureLoader, CollectionWrapsAroundTheRingAndTakesAFullRing) {
  CTextureDataLoader loader;
  CTextureRing& ring = loader.Ring();
  // Reading starts at 98 and stops before 3, so it passes slots 98, 99, 0, 1 and 2: five results
  // across the end of the ring.
  ring.readIndex.store(98);
  ring.writeIndex.store(3);
  for (int at : {98, 99, 0, 1, 2}) Fill(loader, at, "s" + std::to_string(at));
  loader.BeginRender();
  for (int at : {98, 99, 0, 1, 2})
    EXPECT_TRUE(loader.IsCached(CVString(("s" + std::to_string(at)).c_str()))) << at;
  EXPECT_EQ(5, loader.CachedCount());
  EXPECT_EQ(3, ring.readIndex.load());
  // Collected slots go back to null, which marks them free for the next results.
  for (int at : {98, 99, 0, 1, 2}) EXPECT_EQ(nullptr, ring.slots[at].load());

  // Every slot filled: equal indices mean full, not empty.
  loader.Clear();
  ring.readIndex.store(40);
  ring.writeIndex.store(40);
  for (int at = 0; at < CTextureRing::kRingSize; ++at) Fill(loader, at, "f" + std::to_string(at));
  loader.BeginRender();
  EXPECT_EQ(CTextureRing::kRingSize, loader.CachedCount());
  // A full round of the ring brings the read index back to where it began.
  EXPECT_EQ(40, ring.readIndex.load());
}

TEST(TextureLoader, UncollectedDataIsDroppedAtTheThirdEndRender) {
  CTextureDataLoader loader;
  Fill(loader, 0, "kept");
  Fill(loader, 1, "left");
  loader.Ring().writeIndex.store(2);
  loader.BeginRender();
  EXPECT_EQ(0, loader.EndRender());
  loader.BeginRender();
  EXPECT_EQ(0, loader.EndRender());
  // A look without taking makes "kept" one frame younger.
  EXPECT_TRUE(loader.LoadFromCache(CVString("kept"), 0));
  EXPECT_TRUE(loader.IsCached(CVString("left")));
  loader.BeginRender();
  loader.EndRender();
  EXPECT_FALSE(loader.IsCached(CVString("left")));
  EXPECT_TRUE(loader.IsCached(CVString("kept")));
  // Aging happens in EndRender alone, so no BeginRender is needed here. "left" went 1, 2, 3 and
  // was dropped; "kept" went 1, 2, back to 1 by the look, then 2, and reaches 3 now.
  loader.EndRender();
  EXPECT_FALSE(loader.IsCached(CVString("kept")));
}

// --- Destruction ---

TEST(TextureLoader, DestroyingWithAFullRingAndQueuedAndRunningTasksReturns) {
  IconStyle style;
  auto loader = std::make_unique<CTextureDataLoader>();
  loader->SetStyle(&style);
  // Both indices stay at 0 while every slot is filled, so the ring counts as full and a running
  // task finds no slot for its result.
  for (int at = 0; at < CTextureRing::kRingSize; ++at) Fill(*loader, at, "f" + std::to_string(at));
  tagMapDisIconStyle icon;
  tagMapDisFontStyle font = Font(14);
  loader->LoadData(CVString("running"), &icon, nullptr, 1);  // will wait for a free slot
  loader->LoadData(CVString("queued1"), &icon, nullptr, 1);
  loader->LoadData(CVString("queued2"), &font, nullptr, 1);
  // The count rises at the start of the icon load, so this waits until the first task is running,
  // but not forever.
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (style.calls.load() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(1, style.calls.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into its slot wait

  // Nobody collects from the ring any more, so the destructor itself has to end the running task's
  // wait for a slot. It runs on another thread so that this one can time it.
  auto destroyed = std::async(std::launch::async, [&loader] { loader.reset(); });
  ASSERT_EQ(std::future_status::ready, destroyed.wait_for(kBound));
  ASSERT_TRUE(QueueDrained());
  // Still 1: "queued1" was cancelled before it loaded its icon.
  EXPECT_EQ(1, style.calls.load());
}

// --- Labels through a layer ---

class LoaderLayer : public render_test::TestLayer {
 public:
  // Having a loader is what makes this layer fetch its textures through the queue; a plain
  // TestLayer renders them at once.
  LoaderLayer() { m_textureLoader = std::make_unique<CTextureDataLoader>(); }
  CTextureDataLoader& Loader() { return *m_textureLoader; }
};

class LoaderLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korva::GLContext* context = gfx_test::SharedContext();
    ASSERT_NE(nullptr, context);
    // The tests upload and query textures, and GL calls act on the context current on the calling
    // thread.
    ASSERT_TRUE(context->MakeCurrent());
    // The scale is shared by the whole process, so it is saved here and put back in TearDown for
    // the tests that follow.
    m_dpi = CVQGL::GetDpiScale();
  }
  void TearDown() override { CVQGL::SetDpiScale(m_dpi); }

  // Frames until the entry has its texture; null when it never comes.
  static tagImageTextrueRes* Attach(CBaseLayer& layer, const CVString& name, tagMapDisStyle* style,
                                    const unsigned short* text, int* pendingFrames) {
    // Each pass is one whole frame: DrawBefore, one request, DrawAfter. The limit of 50 ends the
    // loop if the texture never comes.
    for (int frame = 0; frame < 50; ++frame) {
      layer.DrawBefore();
      tagImageTextrueRes* entry = layer.AttachTextrueToGroup(name, style, text, MAPSCENE_NONE);
      const int pending = layer.DrawAfter();
      if (entry != nullptr) {
        EXPECT_EQ(0, pending);
        return entry;
      }
      EXPECT_EQ(1, pending);
      ++*pendingFrames;
      // The result is in the ring before the next frame begins, so its DrawBefore can collect it.
      if (!QueueDrained()) return nullptr;
    }
    return nullptr;
  }

  // TearDown also runs when SetUp fails early, and then restores this default.
  float m_dpi = 1.0f;
};

TEST_F(LoaderLayerTest, ChineseAndLatinLabelsReachTheGroupMeasuredInPointsAtScale2) {
  CVQGL::SetDpiScale(2.0f);
  tagMapDisFontStyle font = Font(16);
  for (const std::u16string& label :
       {std::u16string(u"北京西站"), std::u16string(u"Main Street")}) {
    LoaderLayer layer;
    render_test::TestLayer direct;  // renders at once, without a loader
    const CVString name(U16(label));
    // The text argument is null, so the label's characters can come only from the name.
    ASSERT_NE(nullptr, layer.AddTextrueToGroup(name, &font, nullptr, MAPSCENE_NONE));
    ASSERT_NE(nullptr, direct.AddTextrueToGroup(name, &font, nullptr, MAPSCENE_NONE));
    int pending = 0;
    tagImageTextrueRes* entry = Attach(layer, name, &font, nullptr, &pending);
    ASSERT_NE(nullptr, entry);
    // At least one frame had to wait, which shows that the label came through the queue and was
    // not rendered on the spot.
    EXPECT_GE(pending, 1);
    EXPECT_EQ(GL_TRUE, glIsTexture(entry->GlName()));
    tagImageTextrueRes* reference =
        direct.AttachTextrueToGroup(name, &font, nullptr, MAPSCENE_NONE);
    ASSERT_NE(nullptr, reference);
    // The queued and the direct path must agree on every size, so that a label looks the same
    // whichever way it was made.
    EXPECT_EQ(reference->imageWidth, entry->imageWidth);
    EXPECT_EQ(reference->imageHeight, entry->imageHeight);
    EXPECT_EQ(reference->textureWidth, entry->textureWidth);
    EXPECT_EQ(reference->textureHeight, entry->textureHeight);
    // Points: a 16-point line is about 16 high, not 32.
    EXPECT_GE(entry->imageHeight, 12);
    // At scale 2 the line is about 32 pixels high, so a height left in pixels would break this
    // limit.
    EXPECT_LE(entry->imageHeight, 28);
    EXPECT_GT(entry->imageWidth, 16);
    // The next frame has nothing missing.
    layer.DrawBefore();
    EXPECT_EQ(0, layer.DrawAfter());
  }
}

TEST_F(LoaderLayerTest, TextRendersAtTheScaleOfTheMomentItWasQueued) {
  tagMapDisFontStyle font = Font(16);
  const CVString name("Harbour");
  CTextureDataLoader loader;
  {
    QueueHold hold;
    // Set before the request, because a text task takes the loader's scale when it is queued and
    // not when it runs.
    loader.SetDpiScale(2.0f);
    EXPECT_FALSE(loader.LoadData(name, &font, nullptr, 1));
    loader.SetDpiScale(1.0f);  // as the render thread may do before the task runs
  }
  ASSERT_TRUE(QueueDrained());
  loader.BeginRender();
  // The loader's scale is 1 by now, yet the result made at 2 is returned: finished data is found
  // by its key, whatever its scale.
  const CVPtrRef<CTextureData> atTwo = loader.LoadData(name, &font, nullptr, 1);
  ASSERT_TRUE(atTwo);
  EXPECT_FLOAT_EQ(2.0f, atTwo->dpiScale);
  // For text, `format` holds the size of the pixel data in bytes, at 4 bytes a pixel; for the icon
  // above it was the pixel size, 32.
  EXPECT_EQ(atTwo->textureWidth * atTwo->textureHeight * 4, atTwo->format);
  EXPECT_EQ(0, loader.EndRender());  // forgets the finished task

  // The data was taken and its task forgotten, so the same key queues a new task, which picks up
  // the new scale.
  EXPECT_FALSE(loader.LoadData(name, &font, nullptr, 1));  // now at scale 1
  ASSERT_TRUE(QueueDrained());
  loader.BeginRender();
  const CVPtrRef<CTextureData> atOne = loader.LoadData(name, &font, nullptr, 1);
  ASSERT_TRUE(atOne);
  // Twice the scale should give about twice the height. Asking for more than one and a half times
  // leaves room for rounding: a height of 19 at scale 1 needs at least 29 at scale 2.
  EXPECT_GT(atTwo->imageHeight, atOne->imageHeight * 3 / 2);
}

TEST_F(LoaderLayerTest, IconsComeThroughTheLoaderAndAStyleChangeForgetsThem) {
  IconStyle style;
  LoaderLayer layer;
  // Attached before the icon is added, since adding already loads the image through this style
  // engine.
  layer.AttachSytleMan(&style);
  tagMapDisIconStyle icon;
  const CVString name("pin");
  ASSERT_NE(nullptr, layer.AddTextrueToGroup(name, &icon, nullptr, MAPSCENE_NONE));
  EXPECT_EQ(1, style.calls.load());  // the data thread's size lookup
  icon.image = {};                   // the shared record keeps no pixels
  int pending = 0;
  tagImageTextrueRes* entry = Attach(layer, name, &icon, nullptr, &pending);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(1, pending);
  // One load came from adding the icon and one from the queued task.
  EXPECT_EQ(2, style.calls.load());
  EXPECT_EQ(3, entry->imageWidth);
  EXPECT_EQ(4, entry->textureWidth);
  EXPECT_EQ(GL_TRUE, glIsTexture(entry->GlName()));
  EXPECT_TRUE(icon.image.pixels.empty()) << "the task worked on its own copy";

  // A queued icon is forgotten when the style mode changes.
  const CVString other("flag");
  // Adding "flag" loads its image once for the size, which brings the count to 3.
  ASSERT_NE(nullptr, layer.AddTextrueToGroup(other, &icon, nullptr, MAPSCENE_NONE));
  icon.image = {};
  {
    // Keeps the task for "flag" from starting, so the style change meets it while it is still
    // queued.
    QueueHold hold;
    layer.DrawBefore();
    EXPECT_EQ(nullptr, layer.AttachTextrueToGroup(other, &icon, nullptr, MAPSCENE_NONE));
    EXPECT_EQ(1, layer.Loader().QueuedTaskCount());
    layer.SetStyleMode(3);
    EXPECT_EQ(0, layer.Loader().QueuedTaskCount());
    // The frame asked for a missing texture before the change, so it stays pending even though the
    // task is gone.
    EXPECT_EQ(1, layer.DrawAfter());
  }
  ASSERT_TRUE(QueueDrained());
  // No fourth load: the cancelled task for "flag" never reached the style engine.
  EXPECT_EQ(3, style.calls.load());
}

}  // namespace
}  // namespace _korva_framework
