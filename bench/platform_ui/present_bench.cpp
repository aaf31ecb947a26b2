// Presenting a GL frame reads it back at once; this measures that read-back
// for phone-sized surfaces, and the compositor painting the frame after it.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include "platform/ui/compositor.h"
#include "platform/ui/gl_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace {

using namespace korva::ui;

// Opens a GL surface over a view's layer, fills it with one colour and then presents that same
// frame over and over, alone or followed by painting the window. The clear is done before the
// timed loops, so they hold no drawing. A context has to be current before the first GL call and
// still be current when the GL names are deleted, so the destructor lets go of it last. When the
// surface cannot be opened, a benchmark reports an error and times nothing.
struct Surface {
  std::shared_ptr<GLESContext> context;
  std::shared_ptr<Window> window;
  std::shared_ptr<GLView> view;
  GLuint framebuffer = 0, renderbuffer = 0;

  bool open(double width, double height, double scale) {
    Screen::main().setScale(scale);
    context = GLESContext::create();
    if (!context || !GLESContext::setCurrentContext(context)) return false;
    window = std::make_shared<Window>(Rect{0, 0, width, height});
    view = std::make_shared<GLView>(Rect{0, 0, width, height});
    window->addSubview(view);
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // Only the layer is passed, so the renderbuffer must already be bound here.
    if (!context->renderbufferStorage(view->glLayerPointer())) return false;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
  }
  ~Surface() {
    if (!context) return;
    // GL ignores the name 0 in a delete, so an open that stopped before generating the names needs
    // no case of its own.
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteFramebuffers(1, &framebuffer);
    GLESContext::setCurrentContext(nullptr);
  }
};

void BM_Present(benchmark::State& state) {
  Surface surface;
  if (!surface.open(375, 667, static_cast<double>(state.range(0)))) {
    state.SkipWithError("no GL surface");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(surface.context->presentRenderbuffer());
  state.SetLabel("375 x 667 pt");
}
// The argument is the screen scale: 2 makes 375 x 667 points 750 x 1334 pixels, 3 makes them 1125
// x 2001, 2.25 times as many.
BENCHMARK(BM_Present)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_PresentAndComposite(benchmark::State& state) {
  Surface surface;
  if (!surface.open(375, 667, 2)) {
    state.SkipWithError("no GL surface");
    return;
  }
  for (auto _ : state) {
    surface.context->presentRenderbuffer();
    benchmark::DoNotOptimize(renderWindow(*surface.window, 2));
  }
}
BENCHMARK(BM_PresentAndComposite)->Unit(benchmark::kMillisecond);

}  // namespace
