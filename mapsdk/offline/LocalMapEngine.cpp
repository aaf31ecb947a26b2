/*
 * Passes the engine bus's offline messages on to the notification centre while at least one user
 * holds the shared observer, whose lifetime follows a plain, unlocked use count.
 */
#include "mapsdk/offline/LocalMapEngine.h"

#include <new>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/QRMapViewManager.h"

namespace {

using _korva_vi::vi_map::CVMsg;

// Main thread only, like every bridge.
LocalMapEngine* g_engine = nullptr;
int g_users = 0;

}  // namespace

LocalMapEngine::LocalMapEngine() { Start(); }

LocalMapEngine::~LocalMapEngine() { Stop(); }

int LocalMapEngine::Start() {
  CVMsg::AttachAllMsgsObserver(this);
  return 1;
}

int LocalMapEngine::Stop() {
  CVMsg::DetachAllMsgsObserver(this);
  return 1;
}

// A type missing here never reaches the bridges: 65289 with type 7 makes Update answer 0 and post
// nothing.
bool LocalMapEngine::Relayed(unsigned int type) {
  switch (type) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
    case 101:
    case 102: return true;
    default: return false;
  }
}

int LocalMapEngine::Update(void* data, unsigned int msgId, unsigned int wParam, int lParam) {
  if (msgId != kOfflineMessage || !Relayed(wParam)) return 0;
  // The record lives on this stack frame, so a receiver must not keep its pointer after Update
  // returns.
  const _MsgParam_t record{data, msgId, wParam, lParam};
  QRVNotificationCenter::sharedInstance().defaultCenter().post(QRVNotificationLocalMapEngine,
                                                               &record);
  return 1;
}

LocalMapEngine* GetLocalMapEngineInstance() {
  if (g_engine == nullptr) {
    g_engine = new (std::nothrow) LocalMapEngine;
    if (g_engine == nullptr) return nullptr;
    g_users = 0;
  }
  ++g_users;
  return g_engine;
}

void ReleaseLocalMapEngineInstance() {
  // With two users the first release leaves 1 and returns; the second reaches 0 and deletes.
  // Without an engine the count is not touched.
  if (g_engine == nullptr || --g_users > 0) return;
  delete g_engine;
  g_engine = nullptr;
  g_users = 0;
}
