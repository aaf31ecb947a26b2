// LocalMapEngine: the engine-bus observer of the offline map bridges. It
// picks the offline messages (65289 with the types the bridges decode) off
// the engine's message bus and reposts each as
// "QRVNotificationLocalMapEngine" on the SDK's notification centre, with the
// engine message record as its object.
//
// One instance serves every live bridge: the first bridge's
// GetLocalMapEngineInstance creates it, and it is destroyed with the last
// bridge's ReleaseLocalMapEngineInstance (a bridge made while an older one
// still lives must not lose its events when the older one goes). Main
// thread, like the bridges.
#pragma once

#include "engine/system/CVMsg.h"

inline constexpr const char* QRVNotificationLocalMapEngine = "QRVNotificationLocalMapEngine";

class LocalMapEngine final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  static constexpr unsigned int kOfflineMessage = 65289;

  // Attaches itself to every message of the bus.
  LocalMapEngine();
  // Detaches itself.
  ~LocalMapEngine() override;
  LocalMapEngine(const LocalMapEngine&) = delete;
  LocalMapEngine& operator=(const LocalMapEngine&) = delete;

  // Reposts an offline message of a decoded type and claims it (1); 0 for
  // every other message.
  int Update(void* data, unsigned int msgId, unsigned int wParam, int lParam) override;

  int Start();
  int Stop();

  // Whether the bridges decode offline messages of this type.
  static bool Relayed(unsigned int type);
};

// Creates the one observer when none exists (counting its users) and
// answers it; null when it cannot be made.
LocalMapEngine* GetLocalMapEngineInstance();
// Drops one use; the last one destroys the observer, detaching it.
void ReleaseLocalMapEngineInstance();
