// The data-loading thread shared by every controller, pause, resume,
// background and foreground, and the bus's reload messages.
//
// The thread passes its gate (300, held while the application is in the
// background), then, holding the list of live controllers for the whole
// pass, asks every shown layer of each running controller to load for that
// controller's drawing status. It asks for a frame when the status changed
// or a layer has new data that no continuous drawing will pick up, and tells
// the view once per quiet period (no request, frame, data or status change
// for more than 1000 ms, no redraw pending) that rendering has come to rest.
// It pauses 100 ms between passes when every controller was idle,
// else 1 ms.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/map/ControllerLocks.h"
#include "engine/map/GridLayer.h"
#include "engine/map/VMapControl.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/system/platform_tick_source.h"

namespace _korva_framework {

using _korva_vi::CVMutexGuard;
using _korva_vi::VSysTick;
using _korva_vi::vi_map::CVThreadEventMan;

namespace {

constexpr unsigned int kRenderMessage = 39;
constexpr unsigned int kReloadMessage = 0xFF09;
constexpr std::uint32_t kNoActivity = 0xFFFFFFFFu;
constexpr std::uint32_t kQuietAfterMs = 1001;
constexpr std::uint32_t kIdleSleepMs = 100;
constexpr std::uint32_t kBusySleepMs = 1;
constexpr int kUserCityRecords = 200;

// Set once the process has begun to exit; no loader starts after it.
std::atomic<bool> g_loaderExiting{false};
// A thread cannot join itself: exit() called on the loader only stops it.
thread_local bool t_onLoaderThread = false;

}  // namespace

// --- Pause and background ---

void CVMapControl::OnPause() {
  if (m_paused.load() != 0) return;
  m_paused = 1;
  if (IsRunning()) StopAnimation();
  if (Update(kRenderMessage, 0, 0) != 0) m_renderRequested = 0;
  m_activityTick = kNoActivity;
}

void CVMapControl::OnResume() {
  m_paused = 0;
  m_activityTick = VSysTick();
  if (m_ThreadLoadData.GetHandle() == nullptr && !g_loaderExiting.load()) {
    CVThreadEventMan::GetIntance();
    // Registered after everything the loader has needed so far exists, so
    // it runs before their destructors.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&CVMapControl::StopLoaderAtExit); });
    m_bLoaderRunning = 1;
    m_ThreadLoadData.CreateThread(&CVMapControl::LoadDataThread, this);
  }
  if (Update(kRenderMessage, 1, 0) != 0) m_renderRequested = 1;
  m_newData = 1;
  m_redrawWanted = 1;
}

void CVMapControl::OnBackground() {
  if (IsLcalmapDownloading()) return;
  if (CVThreadEventMan* gates = CVThreadEventMan::GetIntance()) {
    gates->Reset(_korva_vi::EN_THREAD_EVENT_GROUP_BACKGROUND);
  }
}

void CVMapControl::OnForeground() {
  Update(kRenderMessage, 4, 0);
  if (CVThreadEventMan* gates = CVThreadEventMan::GetIntance()) {
    gates->Set(_korva_vi::EN_THREAD_EVENT_GROUP_BACKGROUND, 0);
  }
}

int CVMapControl::IsLcalmapDownloading() {
  if (m_idataengine == nullptr) return 0;
  int all = 0;
  _korva_vi::CVArray<_korva_vi::CQVDCUserdatRecord>* records = nullptr;
  if (m_idataengine->OnCommand(kUserCityRecords, &all, reinterpret_cast<void**>(&records)) < 0 ||
      records == nullptr) {
    return 0;
  }
  for (int i = 0; i < records->GetSize(); ++i) {
    if ((*records)[i].local.state == _korva_vi::QVDC_USERDAT_REQUESTING) return 1;
  }
  return 0;
}

// --- The data thread ---

unsigned int CVMapControl::LoadDataThread(void* /*arg*/) {
  static char name[] = "Zelcom-MapData";
  _korva_vi::CVThread::SetName(name);
  t_onLoaderThread = true;
  while (m_bLoaderRunning.load() != 0) {
    if (CVThreadEventMan* gates = CVThreadEventMan::GetIntanceIfAny()) {
      gates->Wait(_korva_vi::EN_THREAD_EVENT_MAPDATA);
    }
    // The last controller's destructor opens the gate to let the thread go.
    if (m_bLoaderRunning.load() == 0) break;
    std::size_t total = 0;
    std::size_t idle = 0;
    {
      CVMutexGuard hold(m_mapListMutex);
      total = m_mapList.size();
      for (CVMapControl* control : m_mapList) {
        if (control->LoadPass() == 0) ++idle;
      }
    }
    PauseLoader(idle == total ? kIdleSleepMs : kBusySleepMs);
  }
  return 0;
}

// A process may exit with controllers alive (an application returning from
// main with its map on screen): the last controller's destructor never runs,
// and the thread object's own destructor would wait for a loader that only
// stops with it. So the loader is stopped and joined first, while the
// controller list, the gates and the engines it reads still exist.
void CVMapControl::StopLoaderAtExit() {
  g_loaderExiting = true;
  m_bLoaderRunning = 0;
  if (CVThreadEventMan* gates = CVThreadEventMan::GetIntanceIfAny()) {
    gates->Set(_korva_vi::EN_THREAD_EVENT_MAPDATA, 0);
  }
  if (!t_onLoaderThread) m_ThreadLoadData.Join();
}

void CVMapControl::PauseLoader(std::uint32_t ms) {
  // The last controller's destructor stops the loader and joins it.
  _korva_vi::PauseWorker(ms, [] { return m_bLoaderRunning.load() != 0; });
}

int CVMapControl::LoadPass() {
  int bits = 0;
  {
    CVMutexGuard data(m_dataLock);
    if (m_paused.load() != 0 || m_idataengine == nullptr || m_initialised == 0) return 0;
    CMapStatus status;
    {
      CVMutexGuard hold(m_drawingStatusLock);
      status = m_drawingStatus;
    }
    for (CBaseLayer* layer : m_layers) {
      if (layer->m_shown) bits |= layer->Req(status);
    }
  }
  m_newData = bits;

  const std::uint32_t now = VSysTick();
  // Taken in one step: a change the main thread marks between a read and a
  // clear would otherwise be wiped without a frame being asked for it.
  const int statusChanged = m_statusChanged.exchange(0);
  if (statusChanged != 0 || (bits != 0 && m_redrawWanted.load() == 0)) {
    m_redrawWanted = 0;
    if (m_renderRequested.load() == 0 && Update(kRenderMessage, 1, 0) != 0) {
      m_renderRequested = 1;
    }
    m_activityTick = now;
    m_idleReported = 0;
    return 1;
  }
  if (m_redrawWanted.load() != 0 || now - m_activityTick.load() < kQuietAfterMs ||
      m_newData.load() != 0) {
    m_idleReported = 0;
  } else if (m_idleReported.load() == 0) {
    if (Update(kRenderMessage, 2, static_cast<int>(now - m_activityTick.load())) != 0) {
      m_activityTick = kNoActivity;
      m_idleReported = 1;
    }
  }
  return 0;
}

int CVMapControl::IsDrawingSettled() {
  if (m_idleReported.load() == 0 || m_statusChanged.load() != 0 || m_redrawWanted.load() != 0)
    return 0;
  CVMutexGuard list(m_listLock);
  auto* base = dynamic_cast<CGridLayer*>(m_baseLayer);
  return base == nullptr || base->m_shown == 0 || base->ShownComplete() ? 1 : 0;
}

// --- Reload messages ---

int CVMapControl::Update(void* /*sender*/, unsigned int message, unsigned int code, int value) {
  if (message != kReloadMessage) return 0;
  switch (code) {
    case 11: {
      CVMutexGuard hold(m_mapListMutex);
      if (m_mapList.size() > 1) {
        for (CVMapControl* control : m_mapList) control->ReloadBaseMap(value);
      } else {
        ReloadBaseMap(value);
      }
      return 1;
    }
    case 31: {
      CVMutexGuard data(m_dataLock);
      CVMutexGuard list(m_listLock);
      ReloadIfShown(m_baseLayer);
      ReloadIfShown(m_poiLayer);
      return 1;
    }
    case 21: {
      CVMutexGuard data(m_dataLock);
      CVMutexGuard list(m_listLock);
      ReloadIfShown(m_itsLayer);
      ReloadIfShown(m_itsEventLayer);
      return 1;
    }
    case 32: {
      CVMutexGuard data(m_dataLock);
      CVMutexGuard draw(m_drawLock);
      CVMutexGuard list(m_listLock);
      if (m_heatmapLayer != nullptr && m_heatmapLayer->m_shown) {
        if (value == 1) {
          m_heatmapLayer->ClearLayer();
        } else {
          RequestReload(m_heatmapLayer);
        }
      }
      return 1;
    }
    case 51: {
      CVMutexGuard data(m_dataLock);
      CVMutexGuard list(m_listLock);
      if (value != 0) ReloadIfShown(m_indoorLayer);
      ReloadIfShown(m_indoorPoiLayer);
      return 0;
    }
    case 2081: {
      bool listed = false;
      {
        CVMutexGuard hold(m_mapListMutex);
        for (CVMapControl* control : m_mapList) listed = listed || control == this;
      }
      if (!listed) return 0;
      CVMutexGuard data(m_dataLock);
      CVMutexGuard list(m_listLock);
      const CVString sdkTile("sdktile");
      for (CBaseLayer* layer : m_layers) {
        if (layer->GetTag() == sdkTile) ReloadIfShown(layer);
      }
      return 0;
    }
    case 13:
    case 14: {
      if (value != 1) return 0;
      {
        AllLocks hold(m_dataLock, m_drawLock, m_listLock);
        if (m_istyle != nullptr) m_istyle->UpdateMapStyle(code == 13 ? 0xFFFFFF7F : 0x80);
      }
      if (code == 13) {
        ResetImageRes();
      } else {
        ResetIDRImageRes();
      }
      return 0;
    }
    default: return 0;
  }
}

}  // namespace _korva_framework
