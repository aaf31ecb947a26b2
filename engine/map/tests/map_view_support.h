// The map view as the controller's frame tests play it: the shared headless
// GL context with an offscreen framebuffer, a style folder with the draw
// pass's shared images, and a view that listens to the controller's
// messages on the real bus, pumps the main run loop and draws frames while
// message 39 code 1 has started it (until Draw answers 0 or code 0 or 2
// stops it). Time is the stepped tick source.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/tests/loopback_origins.h"
#include "engine/gfx/CVQGL.h"
#include "engine/map/tests/map_test_support.h"
#include "engine/system/CVMsg.h"
#include "engine/system/tests/manual_ticks.h"
#include "platform/base/run_loop.h"
#include "platform/gl/gl_context.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/style_files.h"

namespace _korva_framework::map_test {

using _korva_vi::vi_map::CVMsg;

struct Message {
  unsigned int id;
  unsigned int code;
  int value;
  bool operator==(const Message&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "(" << m.id << ", " << m.code << ", " << m.value << ")";
}

inline korva::GLContext* SharedGLContext() {
  static std::unique_ptr<korva::GLContext> context = korva::GLContext::Create();
  return context.get();
}

// Records the controller's messages 39, 41 and 4000 and draws as the view
// does.
class TestView final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  explicit TestView(CVMapControl* control) : m_control(control) {
    for (unsigned int id : {39u, 41u, 4000u}) CVMsg::AttachMsgObserver(id, this);
  }
  ~TestView() override { Detach(); }
  TestView(const TestView&) = delete;
  TestView& operator=(const TestView&) = delete;

  int Update(void* data, unsigned int id, unsigned int code, int value) override {
    if (data != m_control) return 0;
    messages.push_back({id, code, value});
    if (id == 39 && code == 1) drawing = true;
    if (id == 39 && (code == 0 || code == 2)) drawing = false;
    return 0;
  }

  // Makes the controller's GL view ready to draw into the current context
  // and lays it out over a width x height surface.
  void InitGL(int width, int height) {
    _korva_vi::vi_map::CVQGL* gl = m_control->GetQGL();
    gl->VQGLInit(nullptr);
    gl->VQGLResize(width, height);
    gl->VQGLSetRender([](void* c) { return static_cast<CVMapControl*>(c)->Draw(); });
  }
  // One frame as the display link runs it: the frame start, then Draw.
  int Frame() {
    ++frames;
    const int more = m_control->GetQGL()->RenderThread(m_control);
    if (more == 0) drawing = false;
    return more;
  }
  // Pumps the main queue, drawing while drawing is on, until `done` holds
  // (bounded in real time).
  bool RunUntil(const std::function<bool()>& done) {
    return korva::RunLoop::main()->runUntil(
        [&] {
          if (drawing) Frame();
          return done();
        },
        std::chrono::seconds(20));
  }
  // Delivers what is queued, drawing no frame.
  static void Deliver() { korva::RunLoop::main()->runUntilIdle(); }
  // The recorded messages with this id, which are then forgotten.
  std::vector<Message> Take(unsigned int id) {
    std::vector<Message> out;
    std::erase_if(messages, [&](const Message& m) {
      if (m.id != id) return false;
      out.push_back(m);
      return true;
    });
    return out;
  }

  std::vector<Message> messages;
  bool drawing = false;
  int frames = 0;

 private:
  void Detach() {
    for (unsigned int id : {39u, 41u, 4000u}) CVMsg::DetachMsgObserver(id, this);
  }
  CVMapControl* m_control;
};

// Makes the shared GL context current, binds a new width x height offscreen
// framebuffer into `framebuffer` and lays the view's GL out over it.
inline void MakeViewSurface(TestView& view, int width, int height,
                            std::unique_ptr<korva::OffscreenFramebuffer>& framebuffer) {
  korva::GLContext* context = SharedGLContext();
  ASSERT_NE(nullptr, context);
  ASSERT_TRUE(context->MakeCurrent());
  std::string error;
  framebuffer = korva::OffscreenFramebuffer::Create(width, height, &error);
  ASSERT_NE(nullptr, framebuffer) << error;
  framebuffer->Bind();
  view.InitGL(width, height);
}

// The controller fixture with the bus, the stepped clock and a style folder
// holding "map.sty" and a "map.rs" (the whole shared-image pack unless a
// test writes another).
class FrameTest : public MapControlTest {
 protected:
  void SetUp() override {
    MapControlTest::SetUp();
    ASSERT_EQ(1, CVMsg::GlobalInit());
    _korva_vi::VSetTickSource(korva_test::SteppedTicks::Get());
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = std::filesystem::path(home != nullptr ? home : "/tmp") /
             (std::string("map_") + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root / "style");
    WritePack({});
  }
  void TearDown() override {
    m_view.reset();
    if (m_control != nullptr) {
      if (m_glReady) m_control->GetQGL()->VGQLUnInit();
      EXPECT_EQ(0, m_control->Release());
      m_control = nullptr;
    }
    m_framebuffer.reset();
    TestView::Deliver();
    CVMsg::GlobalUnInit();
    _korva_vi::VSetTickSource(nullptr);
    std::filesystem::remove_all(m_root);
    MapControlTest::TearDown();
  }

  static korva_test::SteppedTicks& Ticks() { return *korva_test::SteppedTicks::Get(); }

  std::string StylePath() const { return (m_root / "style").string() + "/"; }
  // Theme 1 with a one-icon scene file and the shared-image pack less `without`.
  void WritePack(const std::vector<std::string>& without) {
    std::string error;
    korva::datagen::StyleFile scene;
    scene.cells_on_levels(1, 5, 700, {7001});
    korva::datagen::StylePoint icon;
    icon.id = 7001;
    icon.image = "roadhat";
    scene.points.push_back(icon);
    ASSERT_TRUE(korva::datagen::write_theme(StylePath(), 1,
                                            {{"map.sty", korva::datagen::style_file(scene)},
                                             {"map.rs", korva::datagen::map_style_pack(without)}},
                                            &error))
        << error;
  }

  // A controller initialised on the style folder, with a view.
  void MakeControl() {
    m_control = static_cast<CVMapControl*>(Create());
    ASSERT_NE(nullptr, m_control);
    _korva_vi::CVBundle start;
    start.SetString(CVString("stylerespath"), CVString(StylePath().c_str()));
    start.SetInt(CVString("ndpi"), 160);
    start.SetFloat(CVString("fdpi"), 326.0f);
    ASSERT_EQ(1, m_control->Init(&start));
    m_view = std::make_unique<TestView>(m_control);
  }
  // GL on an offscreen framebuffer of the window's size.
  void MakeSurface(int width, int height) {
    ASSERT_NO_FATAL_FAILURE(MakeViewSurface(*m_view, width, height, m_framebuffer));
    m_glReady = true;
  }
  // Sets a flat status over the window at once (which resumes the controller).
  void ShowWindow(int width, int height, float level = 16, float overlook = 0) {
    CMapStatus status;
    status.level = level;
    status.overlook = overlook;
    status.centerX = 12958000;
    status.centerY = 4825000;
    status.window = _korva_vi::CVRect{0, 0, width, height};
    ASSERT_EQ(1, m_control->SetMapStatus(status, 0, 0, 0));
  }
  TestLayer* AddLayer(const char* tag) {
    return dynamic_cast<TestLayer*>(m_control->LayerOfId(
        m_control->AddLayer(nullptr, UPDATA_TYPE_STATUS_CHANGE, 0, CVString(tag))));
  }
  // RGBA of the GL window pixel (x, y), origin bottom-left.
  std::uint32_t PixelAt(int x, int y) {
    std::uint8_t px[4] = {0, 0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<std::uint32_t>(px[3]) << 24);
  }

  std::filesystem::path m_root;
  CVMapControl* m_control = nullptr;
  std::unique_ptr<TestView> m_view;
  std::unique_ptr<korva::OffscreenFramebuffer> m_framebuffer;
  bool m_glReady = false;
};

}  // namespace _korva_framework::map_test
