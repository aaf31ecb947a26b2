// The data-loading thread, pause and resume, background and foreground, the
// bus's reload messages and the controller's lifetime around the thread.
// The real thread runs on the stepped tick source; the test pumps the main
// queue as the view does.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/map/tests/map_view_support.h"
#include "engine/system/CVThreadEventMan.h"

namespace _korva_framework {
namespace {

using namespace map_test;
using _korva_vi::vi_map::CVThreadEventMan;

constexpr std::uint32_t kRed = 0xFF0000FF;

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

int GateState(_korva_vi::EN_THREAD_EVENT_TYPE gate) {
  return CVThreadEventMan::GetIntance()->Gate(gate)->GetState();
}

class DataThreadTest : public FrameTest {
 protected:
  void TearDown() override {
    // Reopen what a test held, for the tests after it.
    CVThreadEventMan::GetIntance()->Set(_korva_vi::EN_THREAD_EVENT_GROUP_BACKGROUND, 0);
    FrameTest::TearDown();
  }
  // Waits until the data thread has made `passes` more passes (it asks the
  // shown layer each pass).
  bool Passes(TestLayer* layer, int passes) {
    const int until = layer->reqs.load() + passes;
    return m_view->RunUntil([&] { return layer->reqs.load() >= until; });
  }
  // What the data thread's latest sleep asked for (the layer learnt the
  // thread when it was first asked).
  std::uint32_t DataThreadSleep(const TestLayer* layer) {
    return Ticks().LastSleep(layer->reqThread.load());
  }
  // A resumed controller with one drawn layer, at rest.
  TestLayer* Settle() {
    MakeControl();
    MakeSurface(64, 48);
    TestLayer* map = AddLayer("map");
    map->Want(0, 0, 64, 48, kRed);
    ShowWindow(64, 48);
    EXPECT_TRUE(m_view->RunUntil([&] {
      return map->loads.load() >= 1 && !m_view->drawing && m_control->IsStatusChanged() == 0;
    }));
    EXPECT_TRUE(Passes(map, 3));
    return map;
  }
};

TEST_F(DataThreadTest, OneIdleReportPerQuietPeriod) {
  TestLayer* map = Settle();
  EXPECT_EQ(kRed, PixelAt(10, 10));
  m_view->messages.clear();
  ASSERT_TRUE(Passes(map, 3));
  TestView::Deliver();
  EXPECT_TRUE(m_view->Take(39).empty()) << "not quiet for 1000 ms yet";

  Ticks().Advance(1001);
  ASSERT_TRUE(m_view->RunUntil([&] {
    for (const Message& m : m_view->messages) {
      if (m.id == 39 && m.code == 2) return true;
    }
    return false;
  }));
  std::vector<Message> reports = m_view->Take(39);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(2u, reports[0].code);
  EXPECT_GE(reports[0].value, 1001);

  // The rest of the quiet period reports nothing more, however long.
  Ticks().Advance(5000);
  ASSERT_TRUE(Passes(map, 5));
  TestView::Deliver();
  EXPECT_TRUE(m_view->Take(39).empty());

  // Activity starts a new period, which ends with one report again.
  m_control->Update(39, 1, 0);
  ASSERT_TRUE(m_view->RunUntil([&] { return m_view->frames > 0 && !m_view->drawing; }));
  ASSERT_TRUE(Passes(map, 3));
  TestView::Deliver();
  m_view->Take(39);
  Ticks().Advance(1001);
  ASSERT_TRUE(Passes(map, 5));
  TestView::Deliver();
  reports = m_view->Take(39);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(2u, reports[0].code);
}

TEST_F(DataThreadTest, TheThreadSleepsLongOnlyWhenNoControllerHadWork) {
  TestLayer* map = Settle();
  // A second controller, paused, beside one without new data: idle.
  auto* second = static_cast<CVMapControl*>(m_control->CreateDuplicate());
  ASSERT_NE(nullptr, second);
  _korva_vi::CVBundle start;
  second->Init(&start);
  second->OnResume();
  second->OnPause();
  ASSERT_TRUE(Passes(map, 3));
  EXPECT_EQ(100u, DataThreadSleep(map));

  // New data nobody is drawing continuously: a frame is wanted, the thread
  // stays busy.
  map->alwaysNew = 1;
  ASSERT_TRUE(Passes(map, 3));
  EXPECT_EQ(1u, DataThreadSleep(map));

  // Drawing continuously (the layer wants more frames): new data needs no
  // request of the thread's, and the controller counts as idle.
  map->moreFrames = 1;
  m_view->drawing = true;
  ASSERT_TRUE(m_view->RunUntil([&] { return !m_view->drawing; }));
  TestView::Deliver();
  m_view->messages.clear();
  ASSERT_TRUE(Passes(map, 5));
  EXPECT_EQ(100u, DataThreadSleep(map));
  TestView::Deliver();
  EXPECT_TRUE(m_view->Take(39).empty());
  map->alwaysNew = 0;
  EXPECT_EQ(0, second->Release());
}

TEST_F(DataThreadTest, PauseStopsRequestsAndResumeAsksForAFrame) {
  TestLayer* map = Settle();
  TestView::Deliver();
  m_view->messages.clear();
  m_control->OnPause();
  EXPECT_EQ(1, m_control->IsPaused());
  TestView::Deliver();
  EXPECT_EQ((std::vector<Message>{{39, 0, 0}}), m_view->Take(39));
  // A paused controller is skipped: its layers are not asked.
  const int reqs = map->reqs.load();
  m_view->RunUntil([&] { return DataThreadSleep(map) == 100; });
  EXPECT_LE(map->reqs.load(), reqs + 1);

  // An equal status changes nothing, a paused controller included.
  CMapStatus same = m_control->GetMapStatus();
  EXPECT_EQ(1, m_control->SetMapStatus(same, 0, 0, 0));
  EXPECT_EQ(1, m_control->IsPaused());
  TestView::Deliver();
  EXPECT_TRUE(m_view->Take(41).empty());

  m_control->OnResume();
  const int draws = map->draws.load();
  ASSERT_TRUE(m_view->RunUntil([&] { return map->draws.load() > draws && !m_view->drawing; }));

  // A status set without animation resumes a paused controller and tells
  // the view the status changed.
  m_control->OnPause();
  TestView::Deliver();
  m_view->messages.clear();
  CMapStatus moved = m_control->GetMapStatus();
  moved.centerX += 100;
  EXPECT_EQ(1, m_control->SetMapStatus(moved, 0, 0, 0));
  EXPECT_EQ(0, m_control->IsPaused());
  TestView::Deliver();
  EXPECT_EQ((std::vector<Message>{{41, 1, 0}}), m_view->Take(41));
}

TEST_F(DataThreadTest, BackgroundHoldsTheThreadUnlessACityDownloads) {
  TestLayer* map = Settle();
  _korva_vi::CVArray<_korva_vi::CQVDCUserdatRecord> records;
  _korva_vi::CQVDCUserdatRecord record;
  record.local.state = _korva_vi::QVDC_USERDAT_REQUESTING;
  records.Add(record);
  CountedFacade::records = &records;
  EXPECT_EQ(1, CVMapControl::IsLcalmapDownloading());
  m_control->OnBackground();
  for (auto gate : {_korva_vi::EN_THREAD_EVENT_MAPDATA, _korva_vi::EN_THREAD_EVENT_TIMER}) {
    EXPECT_NE(_korva_vi::VGATE_HOLD_REQUESTED, GateState(gate)) << gate;
    EXPECT_NE(_korva_vi::VGATE_HELD, GateState(gate)) << gate;
  }

  records[0].local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
  EXPECT_EQ(0, CVMapControl::IsLcalmapDownloading());
  m_control->OnBackground();
  ASSERT_TRUE(m_view->RunUntil(
      [&] { return GateState(_korva_vi::EN_THREAD_EVENT_MAPDATA) == _korva_vi::VGATE_HELD; }));
  const int reqs = map->reqs.load();
  Ticks().Advance(2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reqs, map->reqs.load()) << "held at its gate";

  TestView::Deliver();
  m_view->messages.clear();
  m_control->OnForeground();
  TestView::Deliver();
  const std::vector<Message> posted = m_view->Take(39);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ((Message{39, 1, 0}), posted[0]) << "an immediate frame request";
  ASSERT_TRUE(Passes(map, 2));
  CountedFacade::records = nullptr;
  EXPECT_EQ(0, CVMapControl::IsLcalmapDownloading()) << "no offline manager";
}

TEST_F(DataThreadTest, ReloadMessagesReachTheirLayers) {
  MakeControl();
  std::map<std::string, TestLayer*> layers;
  for (const char* tag :
       {"map", "mappoi", "its", "heatmap", "indoor", "poiindoormarklayer", "sdktile", "tile"}) {
    layers[tag] = AddLayer(tag);
  }
  m_control->ShowLayers(m_control->IdOfLayer(layers["its"]), 1);
  m_control->ShowLayers(m_control->IdOfLayer(layers["heatmap"]), 1);

  struct Case {
    unsigned code;
    int value;
    std::string reloaded;  // tags, in the map's order
    std::string cleared;
  };
  const Case cases[] = {
      {11, 1, "map mappoi", ""},
      {11, 0, "mappoi", ""},
      {31, 0, "map mappoi", ""},
      {21, 0, "its", ""},
      {32, 0, "heatmap", ""},
      {32, 1, "", "heatmap"},
      {51, 1, "indoor poiindoormarklayer", ""},
      {51, 0, "poiindoormarklayer", ""},
      {2081, 0, "sdktile", ""},
      {13, 1, "heatmap indoor its map mappoi poiindoormarklayer sdktile tile",
       "heatmap map sdktile"},
      {13, 0, "", ""},
      {14, 1, "indoor poiindoormarklayer", ""},
      {14, 0, "", ""},
      {99, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " value " + std::to_string(c.value));
    for (auto& [tag, layer] : layers) {
      layer->m_loadState = 0;
      layer->clears = 0;
    }
    CVMsg::SendMessage(0xFF09, c.code, c.value, nullptr);
    std::string reloaded, cleared;
    for (auto& [tag, layer] : layers) {
      if (layer->m_loadState == CBaseLayer::kLoadRequested)
        reloaded += (reloaded.empty() ? "" : " ") + tag;
      if (layer->clears > 0) cleared += (cleared.empty() ? "" : " ") + tag;
    }
    EXPECT_EQ(c.reloaded, reloaded);
    EXPECT_EQ(c.cleared, cleared);
  }

  // Code 11 with two live controllers reloads both; code 2081 leaves a
  // controller that has not joined the list alone.
  auto* second = static_cast<CVMapControl*>(m_control->CreateDuplicate());
  ASSERT_NE(nullptr, second);
  auto* otherTile = dynamic_cast<TestLayer*>(
      second->LayerOfId(second->AddLayer(nullptr, UPDATA_TYPE_NONE, 0, CVString("sdktile"))));
  auto* otherPoi = dynamic_cast<TestLayer*>(
      second->LayerOfId(second->AddLayer(nullptr, UPDATA_TYPE_NONE, 0, CVString("mappoi"))));
  layers["sdktile"]->m_loadState = 0;
  CVMsg::SendMessage(0xFF09, 2081, 0, nullptr);
  EXPECT_EQ(CBaseLayer::kLoadRequested, layers["sdktile"]->m_loadState);
  EXPECT_EQ(0, otherTile->m_loadState) << "not in the list of live controllers";

  _korva_vi::CVBundle start;
  second->Init(&start);
  layers["mappoi"]->m_loadState = 0;
  CVMsg::SendMessage(0xFF09, 11, 0, nullptr);
  EXPECT_EQ(CBaseLayer::kLoadRequested, layers["mappoi"]->m_loadState);
  EXPECT_EQ(CBaseLayer::kLoadRequested, otherPoi->m_loadState);
  EXPECT_EQ(0, second->Release());
}

TEST_F(DataThreadTest, HundredsOfLifetimesEndPromptlyAndLeaveNoThread) {
  MakeControl();
  MakeSurface(64, 48);
  m_view.reset();
  m_control->GetQGL()->VGQLUnInit();
  EXPECT_EQ(0, m_control->Release());
  m_control = nullptr;
  m_glReady = false;
  const int threads = ThreadCount();

  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    MakeControl();
    m_view->InitGL(64, 48);
    TestLayer* map = AddLayer("map");
    map->Want(0, 0, 8, 8, kRed);
    std::atomic<int> inPass{0};
    const int how = i % 3;
    if (how == 0) {
      map->onReq = [&] {
        inPass = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      };
    }
    ShowWindow(64, 48);
    m_view->Frame();
    if (how == 0) {
      ASSERT_TRUE(korva_test::Eventually([&] { return inPass.load() == 1; }));
    } else if (how == 1) {
      // (A gate takes a hold only once its thread has passed it since the
      // last release.)
      ASSERT_TRUE(korva_test::Eventually(
          [] { return GateState(_korva_vi::EN_THREAD_EVENT_MAPDATA) == _korva_vi::VGATE_OPEN; }));
      m_control->OnBackground();
      ASSERT_TRUE(korva_test::Eventually(
          [] { return GateState(_korva_vi::EN_THREAD_EVENT_MAPDATA) == _korva_vi::VGATE_HELD; }));
    }
    const auto begin = std::chrono::steady_clock::now();
    m_view.reset();
    m_control->GetQGL()->VGQLUnInit();
    EXPECT_EQ(0, m_control->Release());
    m_control = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    if (how == 1) {
      CVThreadEventMan::GetIntance()->Set(_korva_vi::EN_THREAD_EVENT_GROUP_BACKGROUND, 0);
    }
    TestView::Deliver();
  }
  EXPECT_EQ(0, CVMapControl::LiveControlCount());
  EXPECT_LE(ThreadCount(), threads) << "no thread is left behind";
}

}  // namespace
}  // namespace _korva_framework
