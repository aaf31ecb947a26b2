// One frame of the POI mark layer with 500 point labels on screen, their
// textures made and their fades over: the draw pass's share of a frame with
// a full label layer (each frame ends with glFinish, so the GL work counts).
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/base/tick_source.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/map/tests/label_world.h"

namespace {

using namespace _korva_framework;
using namespace _korva_framework::poi_test;

// A tick source the benchmark moves by hand.
class Ticks final : public _korva_vi::VTickSource {
 public:
  std::uint32_t Now() override { return now; }
  void Sleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::uint32_t now = 1000;
};

// Installs a tick source for a scope and puts back the one it found, so that
// benchmarks running later in the process keep a clock that moves.
class TicksInstalled {
 public:
  explicit TicksInstalled(_korva_vi::VTickSource* source)
      : m_previous(_korva_vi::VSetTickSource(source)) {}
  ~TicksInstalled() { _korva_vi::VSetTickSource(m_previous); }
  TicksInstalled(const TicksInstalled&) = delete;
  TicksInstalled& operator=(const TicksInstalled&) = delete;

 private:
  _korva_vi::VTickSource* m_previous;
};

struct LabelFrame {
  std::unique_ptr<korva::GLContext> context = korva::GLContext::Create();
  std::unique_ptr<korva::OffscreenFramebuffer> framebuffer;
  LabelWorld world;
  LabelSource source;
  Ticks ticks;
  CPoiMarkLayer* layer = nullptr;
  CMapStatus status;
  std::filesystem::path root;
  std::size_t shown = 0;
  bool ready = false;

  LabelFrame() {
    const char* home = std::getenv("KORVA_HOME");
    root = std::filesystem::path(home != nullptr ? home : "/tmp") /
           ("poi_layer_bench_" + std::to_string(getpid()));
    std::string error;
    if (!world.Open(root, context.get(), &error)) return;
    framebuffer = korva::OffscreenFramebuffer::Create(kW, kH, &error);
    if (framebuffer == nullptr) return;
    framebuffer->Bind();
    TicksInstalled installed(&ticks);
    _korva_vi::ROAD_LAB_POS_OPEN = 1;
    // 25 x 20 icons 30 pixels apart fill the window without touching.
    std::vector<CQVDBGeoMPointLable> pois;
    for (int row = 0; row < 20; ++row) {
      for (int column = 0; column < 25; ++column) {
        pois.push_back(Poi(-360 + column * 30, -285 + row * 30, P::kIconOnly, 1,
                           ("p" + std::to_string(row * 25 + column)).c_str()));
      }
    }
    source.set = Entities(pois);
    layer = new CPoiMarkLayer;
    layer->AddRef();
    layer->AttachSytleMan(&world.m_style);
    layer->SetQGL(&world.m_gl);
    layer->SetDataEngine(&source);
    world.Camera(status, 18.0f);
    layer->m_loadState = CBaseLayer::kLoadRequested;
    layer->Req(status);
    world.m_gl.VQGLSetRender([](void* self) {
      auto* frame = static_cast<LabelFrame*>(self);
      frame->layer->DrawBefore();
      frame->layer->Draw(frame->status, DRAW_TYPE_NORMAL);
      return frame->layer->DrawAfter();
    });
    for (int i = 0; i < 400 && Frame() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ticks.now += 1000;
    Frame();
    shown = layer->Buffer(DATA_CONTROL_SHOW).ShownPOIs().size();
    ready = true;
  }
  int Frame() {
    const int more = world.m_gl.RenderThread(this);
    glFinish();
    return more;
  }
  ~LabelFrame() {
    if (layer != nullptr) layer->Release();
    framebuffer.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_PoiLayerFrame500(benchmark::State& state) {
  static LabelFrame frame;
  if (!frame.ready) {
    state.SkipWithError("no GL context, framebuffer or style files");
    return;
  }
  TicksInstalled installed(&frame.ticks);
  for (auto _ : state) benchmark::DoNotOptimize(frame.Frame());
  state.counters["labels"] = static_cast<double>(frame.shown);
}
BENCHMARK(BM_PoiLayerFrame500)->Unit(benchmark::kMillisecond);

}  // namespace
