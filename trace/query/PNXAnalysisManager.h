// The stay-point and driving-behaviour analyses, computed by the trace
// service: one GET per request. Refusals are answered on the caller's thread
// before the call returns, everything else on the answer queue. Holds no
// mutable state; callable from any thread.
#pragma once
#include <memory>
#include <string>

#include "trace/query/PNXHTTPBaseManager.h"
#include <KorvaTraceSDK/PNXAnalysisRequest.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

namespace tracesdk::query {

// "need_mapmatch=1,transport_mode=T", the parts that apply; the analyses send
// neither denoising nor a radius threshold.
std::string analysis_process_option_text(const PNXQueryTrackProcessOption& option);

class PNXAnalysisManager : public PNXHTTPBaseManager {
 public:
  static PNXAnalysisManager& defaultManager();

  void analyzeStayPointWith(const PNXStayPointAnalysisRequest* request,
                            const std::shared_ptr<PNXAnalysisDelegate>& delegate);
  void analyzeDrivingBehaviour(const PNXDrivingBehaviourAnalysisRequest* request,
                               const std::shared_ptr<PNXAnalysisDelegate>& delegate);

 private:
  PNXAnalysisManager() = default;
};

}  // namespace tracesdk::query
