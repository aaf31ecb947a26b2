// A simulated trace service for the query tests: the gateway (its point store
// is what the query side answers from) and the HTTPS query server, started
// once per test program on loopback, with the SDK's query settings pointed at
// it and its test authority trusted. Delegates record their answers; tests
// wait for them by pumping the main run loop, where answers arrive while no
// trace manager exists.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/value.h"
#include "tools/trace-service/gateway.h"
#include "tools/trace-service/query_server.h"
#include <KorvaTraceSDK/PNXAnalysisAction.h>
#include <KorvaTraceSDK/PNXTrackAction.h>

namespace querytest {

struct Answer {
  std::string callback;
  korva::Value json;
  bool onMainThread = false;
};

class AnswerLog {
 public:
  void record(const char* callback, const korva::Data& data);
  std::vector<Answer> answers() const;
  // Pumps the main run loop until `count` answers are in (or a time-out).
  bool waitFor(std::size_t count);

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
};

// Takes every callback unless it is named in `declined`.
class TrackRecorder : public PNXTrackDelegate, public AnswerLog {
 public:
  std::set<Method> declined;
  bool respondsTo(Method m) const override { return !declined.count(m); }
  void onAddCustomTrackPoint(korva::Data d) override { record("onAddCustomTrackPoint", d); }
  void onBatchAddCustomTrackPoint(korva::Data d) override { record("onBatchAddCustomTrackPoint", d); }
  void onQueryTrackLatestPoint(korva::Data d) override { record("onQueryTrackLatestPoint", d); }
  void onQueryTrackDistance(korva::Data d) override { record("onQueryTrackDistance", d); }
  void onQueryHistoryTrack(korva::Data d) override { record("onQueryHistoryTrack", d); }
};

class AnalysisRecorder : public PNXAnalysisDelegate, public AnswerLog {
 public:
  std::set<Method> declined;
  bool respondsTo(Method m) const override { return !declined.count(m); }
  void onAnalyzeStayPoint(korva::Data d) override { record("onAnalyzeStayPoint", d); }
  void onAnalyzeDrivingBehaviour(korva::Data d) override { record("onAnalyzeDrivingBehaviour", d); }
};

class QueryServiceTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;

  // The requests the service received since the test began.
  std::vector<korva::trace_service::QueryRequest> sent() const;
  // Waits for the test's first request and answers it.
  korva::trace_service::QueryRequest firstRequest() const;

  static korva::trace_service::Gateway* gateway;
  static korva::trace_service::QueryServer* server;
  std::size_t baseline_ = 0;
};

// The member's text, or "" when absent.
std::string text(const korva::Value& json, const char* key);

}  // namespace querytest
