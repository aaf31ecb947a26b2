// The track facade: custom track points and the track queries of the trace
// service, and the local track cache. Each operation answers at most once,
// through the delegate callback of the same name; nothing at all when the
// delegate is missing or does not take that callback. A missing request is
// refused at once on the caller's thread; the service's answers arrive on the
// query answer queue, the track cache's on the caller's thread before the call
// returns.
#pragma once
#include <memory>

#include <KorvaTraceSDK/PNXQueryDelegate.h>
#include <KorvaTraceSDK/PNXTrackRequest.h>

class PNXTrackAction {
 public:
  static PNXTrackAction& sharedInstance();
  PNXTrackAction(const PNXTrackAction&) = delete;
  PNXTrackAction& operator=(const PNXTrackAction&) = delete;

  // The request is only borrowed for the call; the delegate is kept until
  // its answer has been delivered.
  void addCustomPointWith(const PNXAddCustomTrackPointRequest* request,
                          const std::shared_ptr<PNXTrackDelegate>& delegate);
  void batchAddCustomPointWith(const PNXBatchAddCustomTrackPointRequest* request,
                               const std::shared_ptr<PNXTrackDelegate>& delegate);
  void queryTrackLatestPointWith(const PNXQueryTrackLatestPointRequest* request,
                                 const std::shared_ptr<PNXTrackDelegate>& delegate);
  void queryTrackDistanceWith(const PNXQueryTrackDistanceRequest* request,
                              const std::shared_ptr<PNXTrackDelegate>& delegate);
  void queryHistoryTrackWith(const PNXQueryHistoryTrackRequest* request,
                             const std::shared_ptr<PNXTrackDelegate>& delegate);
  void queryTrackCacheInfoWith(const PNXQueryTrackCacheInfoRequest* request,
                               const std::shared_ptr<PNXTrackDelegate>& delegate);
  void clearTrackCacheWith(const PNXClearTrackCacheRequest* request,
                           const std::shared_ptr<PNXTrackDelegate>& delegate);

 private:
  PNXTrackAction() = default;
};
