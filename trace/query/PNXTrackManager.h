// The track operations that go to the trace service: one custom point, a
// batch of them, an entity's latest point, its distance and its history.
// Each turns one request into one HTTPS request; refusals are answered on the
// caller's thread before the call returns, everything else on the answer
// queue. Holds no mutable state; callable from any thread.
#pragma once
#include <memory>
#include <string>

#include "trace/query/PNXHTTPBaseManager.h"
#include <KorvaTraceSDK/PNXQueryDelegate.h>
#include <KorvaTraceSDK/PNXTrackRequest.h>

namespace tracesdk::query {

// "need_denoise=0,need_mapmatch=1,radius_threshold=N,transport_mode=T", the
// parts that apply, joined by ","; empty when none does.
std::string track_process_option_text(const PNXQueryTrackProcessOption& option);

class PNXTrackManager : public PNXHTTPBaseManager {
 public:
  static PNXTrackManager& defaultManager();

  void addTrackPointWith(const PNXAddCustomTrackPointRequest* request,
                         const std::shared_ptr<PNXTrackDelegate>& delegate);
  void batchAddTrackPointWith(const PNXBatchAddCustomTrackPointRequest* request,
                              const std::shared_ptr<PNXTrackDelegate>& delegate);
  void queryTrackLatestPointWith(const PNXQueryTrackLatestPointRequest* request,
                                 const std::shared_ptr<PNXTrackDelegate>& delegate);
  void queryTrackDistanceWith(const PNXQueryTrackDistanceRequest* request,
                              const std::shared_ptr<PNXTrackDelegate>& delegate);
  void queryHistoryTrackWith(const PNXQueryHistoryTrackRequest* request,
                             const std::shared_ptr<PNXTrackDelegate>& delegate);

 private:
  PNXTrackManager() = default;
};

}  // namespace tracesdk::query
