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

#include "platform/base/dispatch.h"
#include "platform/base/value.h"
#include "tools/trace-service/gateway.h"
#include "tools/trace-service/query_server.h"
#include <KorvaTraceSDK/PNXAnalysisAction.h>
#include <KorvaTraceSDK/PNXEntityAction.h>
#include <KorvaTraceSDK/PNXFenceAction.h>
#include <KorvaTraceSDK/PNXTrackAction.h>

namespace querytest {

struct Answer {
  std::string callback;
  korva::Value json;
  bool onMainThread = false;
  std::shared_ptr<korva::DispatchQueue> queue;  // the queue the answer arrived on
  std::thread::id thread;                       // the thread it arrived on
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

// A delegate that records its answers and takes every callback unless it is
// named in `declined`.
template <typename Delegate>
class RecordingDelegate : public Delegate, public AnswerLog {
 public:
  using Method = typename Delegate::Method;
  std::set<Method> declined;
  bool respondsTo(Method m) const override { return !declined.count(m); }
};

class TrackRecorder : public RecordingDelegate<PNXTrackDelegate> {
 public:
  void onAddCustomTrackPoint(korva::Data d) override { record("onAddCustomTrackPoint", d); }
  void onBatchAddCustomTrackPoint(korva::Data d) override {
    record("onBatchAddCustomTrackPoint", d);
  }
  void onQueryTrackLatestPoint(korva::Data d) override { record("onQueryTrackLatestPoint", d); }
  void onQueryTrackDistance(korva::Data d) override { record("onQueryTrackDistance", d); }
  void onQueryHistoryTrack(korva::Data d) override { record("onQueryHistoryTrack", d); }
  void onQueryTrackCacheInfo(korva::Data d) override { record("onQueryTrackCacheInfo", d); }
  void onClearTrackCache(korva::Data d) override { record("onClearTrackCache", d); }
};

class AnalysisRecorder : public RecordingDelegate<PNXAnalysisDelegate> {
 public:
  void onAnalyzeStayPoint(korva::Data d) override { record("onAnalyzeStayPoint", d); }
  void onAnalyzeDrivingBehaviour(korva::Data d) override { record("onAnalyzeDrivingBehaviour", d); }
};

class EntityRecorder : public RecordingDelegate<PNXEntityDelegate> {
 public:
  void onAddEntity(korva::Data d) override { record("onAddEntity", d); }
  void onDeleteEntity(korva::Data d) override { record("onDeleteEntity", d); }
  void onUpdateEntity(korva::Data d) override { record("onUpdateEntity", d); }
  void onQueryEntity(korva::Data d) override { record("onQueryEntity", d); }
  void onEntitySearch(korva::Data d) override { record("onEntitySearch", d); }
  void onEntityBoundSearch(korva::Data d) override { record("onEntityBoundSearch", d); }
  void onEntityAroundSearch(korva::Data d) override { record("onEntityAroundSearch", d); }
  void onEntityPolygonSearch(korva::Data d) override { record("onEntityPolygonSearch", d); }
  void onEntityDistrictSearch(korva::Data d) override { record("onEntityDistrictSearch", d); }
};

class FenceRecorder : public RecordingDelegate<PNXFenceDelegate> {
 public:
  void onCreateLocalFence(korva::Data d) override { record("onCreateLocalFence", d); }
  void onDeleteLocalFence(korva::Data d) override { record("onDeleteLocalFence", d); }
  void onUpdateLocalFence(korva::Data d) override { record("onUpdateLocalFence", d); }
  void onQueryLocalFence(korva::Data d) override { record("onQueryLocalFence", d); }
  void onQueryLocalFenceStatus(korva::Data d) override { record("onQueryLocalFenceStatus", d); }
  void onQueryLocalFenceStatusByCustomLocation(korva::Data d) override {
    record("onQueryLocalFenceStatusByCustomLocation", d);
  }
  void onQueryLocalFenceHistoryAlarm(korva::Data d) override {
    record("onQueryLocalFenceHistoryAlarm", d);
  }
  void onCreateServerFence(korva::Data d) override { record("onCreateServerFence", d); }
  void onDeleteServerFence(korva::Data d) override { record("onDeleteServerFence", d); }
  void onUpdateServerFence(korva::Data d) override { record("onUpdateServerFence", d); }
  void onQueryServerFence(korva::Data d) override { record("onQueryServerFence", d); }
  void onQueryServerFenceStatus(korva::Data d) override { record("onQueryServerFenceStatus", d); }
  void onQueryServerFenceStatusByCustomLocation(korva::Data d) override {
    record("onQueryServerFenceStatusByCustomLocation", d);
  }
  void onQueryServerFenceHistoryAlarm(korva::Data d) override {
    record("onQueryServerFenceHistoryAlarm", d);
  }
  void onBatchQueryServerFenceHistoryAlarm(korva::Data d) override {
    record("onBatchQueryServerFenceHistoryAlarm", d);
  }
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
  // Calls `send` with a fresh delegate, waits for the request and the answer.
  template <typename Recorder, typename Send>
  std::pair<korva::trace_service::QueryRequest, Answer> exchangeWith(Send send) {
    SetUp();
    auto delegate = std::make_shared<Recorder>();
    send(delegate);
    auto request = firstRequest();
    EXPECT_TRUE(delegate->waitFor(1));
    auto answers = delegate->answers();
    return {request, answers.empty() ? Answer{} : answers.front()};
  }

  static korva::trace_service::Gateway* gateway;
  static korva::trace_service::QueryServer* server;
  std::size_t baseline_ = 0;
};

// The member's text, or "" when absent.
std::string text(const korva::Value& json, const char* key);

// Checks a synchronous refusal: status 2, the exact message and the request's tag.
void expectRefusal(const Answer& answer, const std::string& message, std::int64_t tag);

}  // namespace querytest
