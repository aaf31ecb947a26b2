// Analysis queries: the threshold and process-option rules, and the refusal.
#include <gtest/gtest.h>

#include "trace/query/tests/query_fixture.h"

namespace querytest {
namespace {

using korva::trace_service::QueryRequest;

// Holds the recorder that receives the analysis callbacks and the shared action object under test.
// Tests that send more than one request replace the recorder, so that waitFor(1) and answers()[0]
// refer to the latest request alone.
class AnalysisQueryTest : public QueryServiceTest {
 protected:
  std::shared_ptr<AnalysisRecorder> delegate = std::make_shared<AnalysisRecorder>();
  PNXAnalysisAction& analysis = PNXAnalysisAction::sharedInstance();

  // Sends one driving behaviour request and returns what the server received. It waits for the
  // answer before returning, so the caller may read delegate->answers()[0] at once.
  QueryRequest drive(const PNXDrivingBehaviourAnalysisRequest& request) {
    // SetUp runs again because a test may call this in a loop, and firstRequest must then give
    // this call's request and not that of an earlier case.
    SetUp();
    delegate = std::make_shared<AnalysisRecorder>();
    analysis.analyzeDrivingBehaviourWith(&request, delegate);
    QueryRequest sent = firstRequest();
    EXPECT_TRUE(delegate->waitFor(1));
    return sent;
  }
};

// Speeding comes from the option when that is nonzero, else from the request: 80 with 100 sends
// "100", 80 with 0 sends "80". Acceleration and steering go out only when positive and breaking
// only when negative, so -2, 3 and -1 send nothing while 2.5, -3 and 0.75 are all sent.
TEST_F(AnalysisQueryTest, ThresholdsAreSentByTheirSignAndTheOptionWins) {
  struct Case {
    double requestSpeeding;
    double optionSpeeding, acceleration, breaking, steering;
    std::optional<std::string> speeding, accelerationSent, breakingSent, steeringSent;
  };
  // An empty optional in the last four columns means that the parameter must be absent, not sent
  // as an empty text.
  const Case cases[] = {
      {80, 100, 0, 0, 0, "100", {}, {}, {}},
      {80, 0, 0, 0, 0, "80", {}, {}, {}},
      {0, 0, 0, 0, 0, {}, {}, {}, {}},
      {0, 0, -2, 3, -1, {}, {}, {}, {}},
      {0, 0, 2.5, -3, 0.75, {}, "2.5", "-3", "0.75"},
  };
  for (const auto& c : cases) {
    auto option = std::make_shared<PNXDrivingBehaviorThresholdOption>();
    option->speedingThreshold = c.optionSpeeding;
    option->harshAccelerationThreshold = c.acceleration;
    option->harshBreakingThreshold = c.breaking;
    option->harshSteeringThreshold = c.steering;
    PNXDrivingBehaviourAnalysisRequest request(std::string("car-1"), 10, 20, option, nullptr, 0, 3,
                                               8);
    // Set separately because the initialiser that takes an option leaves the request's own
    // speeding threshold at 0.
    request.speedingThreshold = c.requestSpeeding;
    QueryRequest sent = drive(request);
    EXPECT_EQ(sent.path, "/analysis/drivingbehavior");
    EXPECT_EQ(sent.param("speeding_threshold"), c.speeding)
        << c.requestSpeeding << "/" << c.optionSpeeding;
    EXPECT_EQ(sent.param("harsh_acceleration_threshold"), c.accelerationSent) << c.acceleration;
    EXPECT_EQ(sent.param("harsh_breaking_threshold"), c.breakingSent) << c.breaking;
    EXPECT_EQ(sent.param("harsh_steering_threshold"), c.steeringSent) << c.steering;
    EXPECT_EQ(sent.param("start_time"), "10");
    EXPECT_EQ(delegate->answers()[0].json.find("tag")->toInteger(), 8);
  }
}

TEST_F(AnalysisQueryTest, TheThresholdOptionInitialiserLeavesTheRequestsSpeedingAtZero) {
  auto option = std::make_shared<PNXDrivingBehaviorThresholdOption>();
  PNXDrivingBehaviourAnalysisRequest withOption(std::string("car-1"), 0, 0, option, nullptr, 0, 1,
                                                1);
  EXPECT_EQ(withOption.speedingThreshold, 0);
  // The 90.0 in fourth place selects the initialiser that takes a speed, which leaves the
  // threshold option null.
  PNXDrivingBehaviourAnalysisRequest withSpeed(std::string("car-1"), 0, 0, 90.0, nullptr, 0, 1, 1);
  EXPECT_EQ(withSpeed.thresholdOption, nullptr);
  QueryRequest sent = drive(withSpeed);
  EXPECT_EQ(sent.param("speeding_threshold"), "90");
}

// A zero service id is still sent as "0", while zero times, stay limits and output type are left
// out. An option with no applicable part must not produce an empty process_option either.
TEST_F(AnalysisQueryTest, StayPointSendsOnlyTheAnalysisPartsOfTheProcessOption) {
  auto option = std::make_shared<PNXQueryTrackProcessOption>();
  option->radiusThreshold = 20;  // not an analysis part; denoise unset gives none either
  PNXStayPointAnalysisRequest request(std::string("car-1"), 0, 0, 0, 0, option, 0, 0, 4);
  analysis.analyzeStayPointWith(&request, delegate);
  QueryRequest sent = firstRequest();
  ASSERT_TRUE(delegate->waitFor(1));
  EXPECT_EQ(sent.path, "/analysis/staypoint");
  EXPECT_EQ(sent.param("service_id"), "0");
  for (const char* key : {"process_option", "stay_time", "stay_radius", "start_time", "end_time",
                          "coord_type_output"}) {
    EXPECT_EQ(sent.count(key), 0u) << key;
  }

  // Starts over with a new recorder for a request whose fields are all set. The radius threshold
  // of 20 is still in the option and must stay out of the text, even now that other parts are
  // sent.
  SetUp();
  delegate = std::make_shared<AnalysisRecorder>();
  option->mapMatch = true;
  option->transportMode = 2;
  PNXStayPointAnalysisRequest full(std::string("car-1"), 5, 6, 900, 30, option, 2, 1, 4);
  analysis.analyzeStayPointWith(&full, delegate);
  sent = firstRequest();
  ASSERT_TRUE(delegate->waitFor(1));
  EXPECT_EQ(sent.param("process_option"), "need_mapmatch=1,transport_mode=riding");
  EXPECT_EQ(sent.param("stay_time"), "900");
  EXPECT_EQ(sent.param("stay_radius"), "30");
  EXPECT_EQ(sent.param("coord_type_output"), "gcj02");
}

// Output type 1 is refused before anything is sent, and a server failure is told apart from that
// by status 1 instead of 2.
TEST_F(AnalysisQueryTest, WgsOutputIsRefusedAndFailuresAnswerStatusOne) {
  PNXStayPointAnalysisRequest stay(std::string("car-1"), 0, 0, 0, 0, nullptr, 1, 1, 61);
  PNXDrivingBehaviourAnalysisRequest drive(std::string("car-1"), 0, 0, 0.0, nullptr, 1, 1, 62);
  analysis.analyzeStayPointWith(&stay, delegate);
  analysis.analyzeDrivingBehaviourWith(&drive, delegate);
  // No wait is needed here: refusals are delivered on the calling thread before the call returns.
  auto answers = delegate->answers();
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& a : answers) {
    EXPECT_EQ(a.json.find("status")->toInteger(), 2);
    EXPECT_EQ(text(a.json, "message"), "outputCoordType字段只能选择Korva经纬度或者国测局经纬度");
  }
  EXPECT_TRUE(sent().empty());

  server->set_fault({korva::trace_service::QueryFault::Kind::Status500, {}});
  // A new recorder keeps the two refusals out of the way, so index 0 is the failure answer.
  delegate = std::make_shared<AnalysisRecorder>();
  // Type 0 passes the output check, so the same request, still with tag 61, now reaches the
  // failing server.
  stay.outputCoordType = 0;
  analysis.analyzeStayPointWith(&stay, delegate);
  ASSERT_TRUE(delegate->waitFor(1));
  auto failed = delegate->answers()[0].json;
  EXPECT_EQ(failed.find("status")->toInteger(), 1);
  EXPECT_EQ(text(failed, "message"), "SDK服务内部错误");
  EXPECT_EQ(failed.find("tag")->toInteger(), 61);
}

}  // namespace
}  // namespace querytest
