/*
 * Passes an analysis request on to PNXAnalysisManager only if pass_facade_gate returns true for
 * the request, its delegate and the matching callback; otherwise the call ends here.
 */
#include <KorvaTraceSDK/PNXAnalysisAction.h>

#include "trace/query/PNXAnalysisManager.h"
#include "trace/query/facade_gate.h"

using tracesdk::query::pass_facade_gate;
using tracesdk::query::PNXAnalysisManager;
using Method = PNXAnalysisDelegate::Method;

PNXAnalysisAction& PNXAnalysisAction::sharedInstance() {
  // Created on first use and never deleted, so the reference stays valid even while static objects
  // are destroyed at exit.
  static PNXAnalysisAction* instance = new PNXAnalysisAction();
  return *instance;
}

void PNXAnalysisAction::analyzeStayPointWith(const PNXStayPointAnalysisRequest* request,
                                             const std::shared_ptr<PNXAnalysisDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onAnalyzeStayPoint,
                        &PNXAnalysisDelegate::onAnalyzeStayPoint)) {
    return;
  }
  PNXAnalysisManager::defaultManager().analyzeStayPointWith(request, delegate);
}

void PNXAnalysisAction::analyzeDrivingBehaviourWith(
    const PNXDrivingBehaviourAnalysisRequest* request,
    const std::shared_ptr<PNXAnalysisDelegate>& delegate) {
  if (!pass_facade_gate(request, delegate, Method::onAnalyzeDrivingBehaviour,
                        &PNXAnalysisDelegate::onAnalyzeDrivingBehaviour)) {
    return;
  }
  PNXAnalysisManager::defaultManager().analyzeDrivingBehaviour(request, delegate);
}
