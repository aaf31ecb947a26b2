// The fence facade: client-side (local) circle fences kept and evaluated on
// the device, and server-side fences kept and evaluated by the trace service.
// Local create and update take a fence of exactly PNXLocalCircleFence; server
// create and update pick the operation by the fence's exact class (circle,
// polygon, polyline, district). A fence of any other class, a subclass
// included, is dropped without an answer. The local status queries refuse a
// missing or empty monitored object. Answers as the track facade does
// (PNXTrackAction.h); the local operations answer on the caller's thread
// before the call returns.
#pragma once
#include <memory>

#include <KorvaTraceSDK/PNXFence.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

class PNXFenceAction {
 public:
  static PNXFenceAction& sharedInstance();
  PNXFenceAction(const PNXFenceAction&) = delete;
  PNXFenceAction& operator=(const PNXFenceAction&) = delete;

  void createLocalFenceWith(const PNXCreateLocalFenceRequest* request,
                            const std::shared_ptr<PNXFenceDelegate>& delegate);
  void deleteLocalFenceWith(const PNXDeleteLocalFenceRequest* request,
                            const std::shared_ptr<PNXFenceDelegate>& delegate);
  void updateLocalFenceWith(const PNXUpdateLocalFenceRequest* request,
                            const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceWith(const PNXQueryLocalFenceRequest* request,
                           const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceStatusWith(const PNXQueryLocalFenceStatusRequest* request,
                                 const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceStatusByCustomLocationWith(
      const PNXQueryLocalFenceStatusByCustomLocationRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryLocalFenceHistoryAlarmWith(const PNXQueryLocalFenceHistoryAlarmRequest* request,
                                       const std::shared_ptr<PNXFenceDelegate>& delegate);

  void createServerFenceWith(const PNXCreateServerFenceRequest* request,
                             const std::shared_ptr<PNXFenceDelegate>& delegate);
  void updateServerFenceWith(const PNXUpdateServerFenceRequest* request,
                             const std::shared_ptr<PNXFenceDelegate>& delegate);
  void deleteServerFenceWith(const PNXDeleteServerFenceRequest* request,
                             const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceWith(const PNXQueryServerFenceRequest* request,
                            const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceStatusWith(const PNXQueryServerFenceStatusRequest* request,
                                  const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceStatusByCustomLocationWith(
      const PNXQueryServerFenceStatusByCustomLocationRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);
  void queryServerFenceHistoryAlarmWith(const PNXQueryServerFenceHistoryAlarmRequest* request,
                                        const std::shared_ptr<PNXFenceDelegate>& delegate);
  void batchQueryServerFenceHistoryAlarmWith(
      const PNXBatchQueryServerFenceHistoryAlarmRequest* request,
      const std::shared_ptr<PNXFenceDelegate>& delegate);

 private:
  PNXFenceAction() = default;
};
