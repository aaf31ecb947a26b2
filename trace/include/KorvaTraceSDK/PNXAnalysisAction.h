// The analysis facade: stay points and driving behaviour, computed by the
// trace service. Answers as the track facade does (PNXTrackAction.h).
#pragma once
#include <memory>

#include <KorvaTraceSDK/PNXAnalysisRequest.h>
#include <KorvaTraceSDK/PNXQueryDelegate.h>

class PNXAnalysisAction {
 public:
  static PNXAnalysisAction& sharedInstance();
  PNXAnalysisAction(const PNXAnalysisAction&) = delete;
  PNXAnalysisAction& operator=(const PNXAnalysisAction&) = delete;

  void analyzeStayPointWith(const PNXStayPointAnalysisRequest* request,
                            const std::shared_ptr<PNXAnalysisDelegate>& delegate);
  void analyzeDrivingBehaviourWith(const PNXDrivingBehaviourAnalysisRequest* request,
                                   const std::shared_ptr<PNXAnalysisDelegate>& delegate);

 private:
  PNXAnalysisAction() = default;
};
