// The controller's frames: render requests and their pacing, the draw pass
// on real GL (shared textures from the style engine's pack, draw order,
// pause, the projected status and its sky band) and screenshots. The test
// plays the view: it pumps the main queue, draws while message 39 code 1
// has started it and reads the offscreen framebuffer.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/gfx/render_test/render_runner.h"
#include "engine/map/tests/map_view_support.h"

namespace _korva_framework {
namespace {

using namespace map_test;

constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kBlue = 0xFFFF0000;
constexpr unsigned kNotTaken = 0xFFFFFFFFu;

// --- Render requests ---

TEST_F(FrameTest, RenderRequestsPostAndPaceAsTheTableSays) {
  MakeControl();
  CVMapControl& c = *m_control;
  TestView& view = *m_view;
  c.Update(39, 3, 1);  // a frame began: no redraw pending
  TestView::Deliver();
  view.Take(39);

  struct Step {
    unsigned code;
    int value;
    unsigned answer;
    std::vector<Message> posted;
    std::uint32_t advanceFirst;
  };
  const Step steps[] = {
      {2, 5, 1, {{39, 2, 5}}, 0},        // at rest: the idle report goes out
      {1, 7, 1, {{39, 1, 7}}, 0},        // sets the event, posts the value
      {2, 5, 0, {}, 0},                  // a redraw is pending: no idle report
      {102, 0, 0, {}, 0},                // the event was already set
      {3, 0, 1, {}, 0},                  // the frame ends with a redraw pending
      {1, 7, 0, {}, 0},                  // pending, right after the frame's end
      {1000, 0, 0, {}, 1000},            // pending, 1000 ms after it
      {1, 7, 1, {{39, 1, 10000}}, 1},    // more than 1000 ms after: re-posted
      {1, 7, 0, {}, 0},                  // the re-post counts as the frame's end
      {3, 1, 1, {}, 0},                  // a frame begins: the event is cleared
      {3, 1, 0, {}, 0},                  // it was clear already
      {3, 0, 0, {}, 0},                  // the frame ends with nothing pending
      {3, 5, kNotTaken, {}, 0},          // no such frame code
      {102, 0, 1, {}, 0},                // sets a clear event, posts nothing
      {3, 1, 1, {}, 0},                  //
      {101, 9, 1, {{39, 1, 101}}, 0},    // the animation: its code is posted
      {3, 1, 1, {}, 0},                  //
      {103, 9, 1, {{39, 1, 103}}, 0},    // a drag or a screenshot
      {3, 1, 1, {}, 0},                  //
      {1000, 9, 1, {{39, 1, 1000}}, 0},  // new layer data
      {4, 6, 1, {{39, 1, 6}}, 0},        // foreground: posts even when pending
      {0, 3, 1, {{39, 0, 3}}, 0},        // pause: the pending redraw is dropped
      {1, 7, 1, {{39, 1, 7}}, 0},        // so resuming starts drawing at once
      {0, 3, 1, {{39, 0, 3}}, 0},        //
      {100, 4, 1, {{39, 100, 4}}, 0},    // the animation's end
      {7, 0, kNotTaken, {}, 0},          // no such code
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++) + " code " + std::to_string(s.code));
    Ticks().Advance(s.advanceFirst);
    EXPECT_EQ(s.answer, c.Update(39, s.code, s.value));
    TestView::Deliver();
    EXPECT_EQ(s.posted, view.Take(39));
  }
  EXPECT_EQ(kNotTaken, c.Update(40, 1, 0));
  EXPECT_EQ(kNotTaken, c.Update(0xFF09, 12, 0));
  TestView::Deliver();
  EXPECT_TRUE(view.messages.empty());
}

// --- The draw pass ---

TEST_F(FrameTest, NothingIsDrawnWithoutTheSkyAndRoadHaloHatTextures) {
  for (const char* missing : {"daysky.png", "roadhalohat.png"}) {
    SCOPED_TRACE(missing);
    WritePack({missing});
    MakeControl();
    MakeSurface(64, 48);
    TestLayer* layer = AddLayer("map");
    layer->Want(0, 0, 64, 48, kRed);
    ShowWindow(64, 48);
    // No frame projects the status, so only a reload makes the layer load.
    m_control->UpdataLayers(kAllLayers);
    ASSERT_TRUE(m_view->RunUntil([&] { return layer->loads.load() == 1; }));
    EXPECT_EQ(0, m_view->Frame());
    EXPECT_EQ(0, layer->draws.load());
    EXPECT_NE(kRed, PixelAt(10, 10));
    EXPECT_EQ(0u, m_control->GetSharedTexture(missing));
    EXPECT_NE(0u, m_control->GetSharedTexture("roadhat.png")) << "the others were loaded";
    EXPECT_NE(0u, m_control->GetSharedTexture("nightsky.png"));

    // The pack is complete again and the style engine says so: the next
    // frames load the textures and draw.
    WritePack({});
    CVMsg::SendMessage(0xFF09, 13, 1, nullptr);
    m_view->drawing = true;
    // (The reload dropped the data waiting to be shown; the layer loads again.)
    ASSERT_TRUE(m_view->RunUntil([&] { return PixelAt(10, 10) == kRed; }));
    EXPECT_NE(0u, m_control->GetSharedTexture(missing));
    EXPECT_GE(layer->loads.load(), 2);
    TearDown();
    SetUp();
  }
}

// An application that makes its own EGL context current, not through
// korva::GLContext, gets no frame: the draw pass makes no texture it could
// not free, so 100 frames leave none behind, and the controller says why
// once. Both ways such a context can be current are played: on a thread with
// no GLContext current, and made current over one.
TEST_F(FrameTest, ARawEglContextDrawsNothingLeaksNoTextureAndSaysWhyOnce) {
  MakeControl();
  TestLayer* layer = AddLayer("map");
  ShowWindow(64, 48);
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  ASSERT_NE(nullptr, getDisplay);
  EGLDisplay display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));  // never terminated: it is shared
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  ASSERT_TRUE(eglChooseConfig(display, configAttribs, &config, 1, &count) && count == 1);
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext raw = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  ASSERT_NE(EGL_NO_CONTEXT, raw);

  const std::string why =
      "map draws nothing: the current GL context was not made current through korva::GLContext";
  testing::internal::CaptureStdout();
  for (bool overAGLContext : {false, true}) {
    SCOPED_TRACE(overAGLContext ? "made current over a GLContext" : "no GLContext current");
    korva::GLContext::ClearCurrent();
    if (overAGLContext) {
      ASSERT_TRUE(SharedGLContext()->MakeCurrent());
    }
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, raw));
    m_view->InitGL(64, 48);
    for (int frame = 0; frame < 100; ++frame) EXPECT_EQ(0, m_view->Frame());
    std::vector<unsigned> left;
    for (unsigned name = 1; name <= 2000; ++name) {
      if (glIsTexture(name)) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " textures left, the first " << left.front();
    EXPECT_EQ(0, layer->draws.load());
    m_control->GetQGL()->VGQLUnInit();
  }
  const std::string log = testing::internal::GetCapturedStdout();
  const auto first = log.find(why);
  EXPECT_NE(std::string::npos, first) << log;
  EXPECT_EQ(std::string::npos, log.find(why, first + 1)) << "told once: " << log;
  korva::GLContext::ClearCurrent();
  eglDestroyContext(display, raw);

  // In a context of the platform's the same controller draws again.
  MakeSurface(64, 48);
  m_view->Frame();
  EXPECT_NE(0u, m_control->GetSharedTexture("daysky.png"));
}

TEST_F(FrameTest, LayersDrawInDrawListOrder) {
  MakeControl();
  MakeSurface(64, 48);
  TestLayer* map = AddLayer("map");
  TestLayer* ground = AddLayer("ground");
  map->Want(0, 0, 40, 30, kRed);
  ground->Want(20, 15, 44, 33, kBlue);
  ShowWindow(64, 48);
  ASSERT_TRUE(m_view->RunUntil(
      [&] { return map->loads.load() == 1 && ground->loads.load() == 1 && !m_view->drawing; }));
  m_view->Frame();
  EXPECT_EQ(kRed, PixelAt(5, 5));
  EXPECT_EQ(kBlue, PixelAt(60, 45));
  EXPECT_EQ(kBlue, PixelAt(30, 20)) << "the later layer shows where both draw";
  const std::uint32_t background = PixelAt(5, 45);
  EXPECT_NE(kRed, background);
  EXPECT_NE(kBlue, background);

  // The frame against its stored image, and kept for a person to look at.
  std::string error;
  auto c = korva::render_test::loadCase(std::filesystem::path(KORVA_MAP_RENDER_CASES) / "layers",
                                        &error);
  ASSERT_TRUE(c) << error;
  const auto outcome = korva::render_test::runCase(
      *c, [&](const korva::render_test::RenderCase&, std::string*) { return m_view->Frame() >= 0; },
      korva::render_test::updateRequested());
  EXPECT_TRUE(outcome.passed) << outcome.message;
  m_framebuffer->Bind();
  m_view->Frame();
  std::filesystem::create_directories(KORVA_MAP_ARTIFACT_DIR);
  EXPECT_TRUE(m_framebuffer->SavePng(std::string(KORVA_MAP_ARTIFACT_DIR) + "/layers.png", &error))
      << error;

  ASSERT_EQ(1, m_control->SwitchLayer(m_control->IdOfLayer(map), m_control->IdOfLayer(ground)));
  m_view->Frame();
  EXPECT_EQ(kRed, PixelAt(30, 20)) << "switched: the base map draws last";
  EXPECT_EQ(kBlue, PixelAt(60, 45));
}

TEST_F(FrameTest, PausedFramesDrawAndAnswer0AndRequestsDuringAFrameAskForOneMore) {
  MakeControl();
  MakeSurface(64, 48);
  TestLayer* map = AddLayer("map");
  map->Want(0, 0, 64, 48, kRed);
  ShowWindow(64, 48);
  ASSERT_TRUE(m_view->RunUntil([&] {
    return map->loads.load() == 1 && !m_view->drawing && m_control->IsStatusChanged() == 0;
  }));

  m_control->OnPause();
  const int draws = map->draws.load();
  EXPECT_EQ(0, m_view->Frame());
  EXPECT_EQ(draws + 1, map->draws.load()) << "a paused controller still draws its frame";
  EXPECT_EQ(kRed, PixelAt(10, 10));

  // Two requests with code 1000 in one frame: the first posts, the second
  // finds the event set; the frame answers 1.
  m_control->OnResume();
  TestView::Deliver();
  m_view->Frame();
  TestView::Deliver();
  m_view->messages.clear();
  map->onDraw = [&] {
    m_control->Update(39, 1000, 0);
    m_control->Update(39, 1000, 0);
  };
  EXPECT_EQ(1, m_view->Frame());
  map->onDraw = nullptr;
  TestView::Deliver();
  EXPECT_EQ((std::vector<Message>{{39, 1, 1000}}), m_view->Take(39));
  EXPECT_EQ(0, m_view->Frame());
}

TEST_F(FrameTest, AnUnchangedStatusIsNotProjectedAgain) {
  MakeControl();
  MakeSurface(64, 48);
  ShowWindow(64, 48);
  m_view->Frame();
  ASSERT_NE(0u, m_control->GetSharedTexture("daysky.png"));
  _korva_vi::vi_map::CVQGL* gl = m_control->GetQGL();
  // Another projection behind the controller's back: an unchanged status
  // leaves it in place, a changed one replaces it.
  _korva_vi::_VPointF2 offset{0, 0};
  gl->SaveMatrix(offset, 64, 48, -30, 45, 0.5f, 0, 0);
  float planted[16];
  std::memcpy(planted, gl->ViewMatrix(), sizeof planted);
  m_view->Frame();
  EXPECT_EQ(0, std::memcmp(planted, gl->ViewMatrix(), sizeof planted));
  CMapStatus status = m_control->GetMapStatus();
  status.level += 1;
  m_control->SetMapStatus(status, 0, 0, 0);
  m_view->Frame();
  EXPECT_NE(0, std::memcmp(planted, gl->ViewMatrix(), sizeof planted));
}

TEST_F(FrameTest, SteepTiltsLeaveASkyBandAboveTheTopCorners) {
  constexpr int kW = 320, kH = 240;
  MakeControl();
  MakeSurface(kW, kH);
  _korva_vi::vi_map::CVQGL* gl = m_control->GetQGL();
  const auto worldAt = [&](int x, int y) {
    const CMapStatus s = m_control->GetDrawingMapStatus();
    const _korva_vi::_VPoint in{x, y};
    _korva_vi::_VPoint3 out{};
    EXPECT_EQ(1, gl->Screen2WorldEx(&out, &in, 1, _korva_vi::_VDPoint3{s.centerX, s.centerY, 0}));
    return _korva_vi::CVPoint(out.x, out.y);
  };
  ShowWindow(kW, kH, 19, -60);
  m_view->Frame();
  const int k = m_control->GetSkyBandHeight();
  EXPECT_GT(k, 0);
  CMapStatus s = m_control->GetDrawingMapStatus();
  EXPECT_FLOAT_EQ(-60, s.overlook);
  EXPECT_EQ(worldAt(0, k), s.cornerLT);
  EXPECT_EQ(worldAt(kW, k), s.cornerRT);
  EXPECT_EQ(worldAt(0, kH), s.cornerLB);
  EXPECT_EQ(worldAt(kW, kH), s.cornerRB);
  EXPECT_EQ(1, CMapStatus::IsEqualMapBound(s, m_control->GetMapStatus()))
      << "the corners went into the current status as well";

  CMapStatus flatter = m_control->GetMapStatus();
  flatter.overlook = -50;
  m_control->SetMapStatus(flatter, 0, 0, 0);
  m_view->Frame();
  EXPECT_EQ(0, m_control->GetSkyBandHeight());
  s = m_control->GetDrawingMapStatus();
  EXPECT_EQ(worldAt(0, 0), s.cornerLT);
  EXPECT_EQ(worldAt(kW, 0), s.cornerRT);
}

TEST_F(FrameTest, LayersReachTheSharedTexturesSkyHeightsAndThemeThroughTheInterface) {
  MakeControl();
  MakeSurface(320, 240);
  const IVMapbaseInterface& seen = *m_control;
  EXPECT_EQ(0u, seen.GetSharedTexture("roadhat.png")) << "nothing is loaded before a frame";
  EXPECT_EQ(0u, seen.GetSkyImageHeight());
  ShowWindow(320, 240, 19, -60);
  m_view->Frame();
  for (const char* image : {"roadhat.png", "roadhalohat.png", "daysky.png"}) {
    EXPECT_NE(0u, seen.GetSharedTexture(image)) << image;
    EXPECT_EQ(m_control->GetSharedTexture(image), seen.GetSharedTexture(image)) << image;
  }
  EXPECT_EQ(0u, seen.GetSharedTexture("map.png"));
  EXPECT_EQ(16u, seen.GetSkyImageHeight()) << "the pack's day sky is 32 x 16";
  EXPECT_GT(seen.GetSkyBandHeight(), 0);
  EXPECT_EQ(0, seen.GetThemeIndex());
}

// --- Screenshots ---

TEST_F(FrameTest, ScreenshotsHoldTheFramebuffersPixelsOfTheirRectangle) {
  constexpr int kW = 64, kH = 48;
  MakeControl();
  MakeSurface(kW, kH);
  TestLayer* map = AddLayer("map");
  TestLayer* ground = AddLayer("ground");
  map->Want(0, 0, 40, 30, kRed);
  ground->Want(20, 15, 44, 33, kBlue);
  ShowWindow(kW, kH);
  ASSERT_TRUE(m_view->RunUntil(
      [&] { return map->loads.load() == 1 && ground->loads.load() == 1 && !m_view->drawing; }));
  m_view->Frame();
  std::vector<std::uint8_t> frame(kW * kH * 4);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
  TestView::Deliver();
  m_view->messages.clear();

  struct Case {
    const char* name;
    int x, y, width, height;  // -1: key absent
    bool ok;
    int expectX, expectY, expectWidth, expectHeight;
  };
  const Case cases[] = {
      {"whole window", -1, -1, -1, -1, true, 0, 0, kW, kH},
      {"inner", 10, 5, 30, 20, true, 10, 5, 30, 20},
      {"width 0 takes the whole width", 0, 8, 0, 10, true, 0, 8, kW, 10},
      {"reaching outside", 50, 0, 20, 10, false, 0, 0, 0, 0},
      {"too high", 0, 40, 10, 9, false, 0, 0, 0, 0},
      {"negative", -1, 0, 10, 10, false, 0, 0, 0, 0},
      {"negative size", 5, 5, -3, 10, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _korva_vi::CVBundle rect;
    const std::pair<const char*, int> keys[] = {
        {"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}};
    for (const auto& [key, value] : keys) {
      if (value != -1 || std::string(c.name) == "negative") rect.SetInt(CVString(key), value);
    }
    const bool whole = std::string(c.name) == "whole window";
    m_control->SaveScreenToLocal(CVString("shot.png"), whole ? nullptr : &rect);
    EXPECT_EQ(c.ok ? 1 : 0, m_view->Frame()) << "a capture frame answers 1";
    TestView::Deliver();
    EXPECT_EQ((std::vector<Message>{{4000, 0, c.ok ? 1 : 0}}), m_view->Take(4000));
    const unsigned char* buffer = m_control->getMapScreenBuf();
    if (!c.ok) {
      EXPECT_EQ(nullptr, buffer);
      continue;
    }
    ASSERT_NE(nullptr, buffer);
    for (int row = 0; row < c.expectHeight; ++row) {
      const std::uint8_t* want = frame.data() + ((c.expectY + row) * kW + c.expectX) * 4;
      ASSERT_EQ(0, std::memcmp(want, buffer + row * c.expectWidth * 4, c.expectWidth * 4))
          << "row " << row;
    }
  }
  // The path was emptied: later frames capture nothing.
  m_view->Frame();
  TestView::Deliver();
  EXPECT_TRUE(m_view->Take(4000).empty());
}

}  // namespace
}  // namespace _korva_framework
