// Looks at and clears the local track cache: the gathered positions in the
// store's location table that still wait for upload. Answers synchronously on
// the caller's thread, after the store access has ended, so a delegate may use
// the store again from its answer. Never touches rows it was not asked for.
#pragma once

#include <memory>

#include <KorvaTraceSDK/PNXQueryDelegate.h>
#include <KorvaTraceSDK/PNXTrackRequest.h>

class PNXTrackCacheManager {
 public:
  static PNXTrackCacheManager& defaultManager();

  // Nothing happens unless the delegate takes the operation's callback.
  void queryTrackCacheInfoWith(const PNXQueryTrackCacheInfoRequest& request,
                               const std::shared_ptr<PNXTrackDelegate>& delegate);
  void clearTrackCacheWith(const PNXClearTrackCacheRequest& request,
                           const std::shared_ptr<PNXTrackDelegate>& delegate);

 private:
  PNXTrackCacheManager() = default;
};
