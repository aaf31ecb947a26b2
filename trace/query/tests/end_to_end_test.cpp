// A device uploads its points to the gateway; the SDK's queries read them back
// from the query side of the same simulated service.
#include <gtest/gtest.h>

#include "tools/trace-service/tests/test_client.h"
#include "trace/query/push_message.h"
#include "trace/service/PNXTraceManager.h"
#include "trace/query/tests/query_fixture.h"

namespace querytest {
namespace {

using testclient::Fix;

// Joins the device side, a test client that uploads to the gateway, with the SDK side, whose
// queries read the same simulated service. Tracks and analyses have separate recorders, so their
// answers are counted separately.
class EndToEndTest : public QueryServiceTest {
 protected:
  // Logs in as `entity` of service 4242 and uploads `fixes` in one pack.
  void upload(const std::string& entity, const std::vector<Fix>& fixes) {
    testclient::Client client(gateway->port());
    upload(client, entity, fixes);
  }
  // Takes the caller's client so that the connection outlives the upload, which a test needs when
  // it goes on to read pushes from it. A failed ASSERT leaves only this function; the calling test
  // carries on.
  void upload(testclient::Client& client, const std::string& entity,
              const std::vector<Fix>& fixes) {
    // Counted before the upload, so the wait at the end recognises the new pack even when the
    // journal already holds earlier ones.
    std::size_t packs = gateway->journal().packs.size();
    ASSERT_EQ(client.handshake(), 1);
    testclient::LoginFields login;
    login.entity = entity;
    ASSERT_TRUE(client.login(login));
    testclient::Bytes records;
    for (const auto& f : fixes)
      records = testclient::cat({records, testclient::location_record(f)});
    // The records are joined in the order given and compressed together; the leading byte 1 stays
    // outside the compressed part.
    client.send_sealed(9, 3, testclient::cat({{1}, testclient::gzip(records)}));
    // Without this wait a query could reach the service before the pack is recorded and miss its
    // points.
    ASSERT_TRUE(gateway->wait_for(
        [packs](const korva::trace_service::Journal& j) { return j.packs.size() > packs; }));
  }

  std::shared_ptr<TrackRecorder> track = std::make_shared<TrackRecorder>();
  std::shared_ptr<AnalysisRecorder> analysis = std::make_shared<AnalysisRecorder>();
};

TEST_F(EndToEndTest, AHistoryQueryReturnsThePointsTheDeviceUploaded) {
  // The fixes are 60 seconds apart, and the query's end time of 1700000200 falls between the
  // second and the third.
  upload("van-7", {{39.90, 116.40, 5, 3600, 45, 50, 1700000100, {}},
                   {39.91, 116.41, 5, 3600, 45, 50, 1700000160, {}},
                   {39.92, 116.42, 5, 3600, 45, 50, 1700000220, {}}});
  PNXQueryHistoryTrackRequest history(std::string("van-7"), 1700000000, 1700000200, false, nullptr,
                                      0, 0, 1, 0, 0, 4242, 77);
  PNXTrackAction::sharedInstance().queryHistoryTrackWith(&history, track);
  ASSERT_TRUE(track->waitFor(1));
  const korva::Value answer = track->answers()[0].json;
  EXPECT_EQ(answer.find("status")->toInteger(-1), 0);
  EXPECT_EQ(answer.find("tag")->toInteger(), 77);
  EXPECT_EQ(answer.find("total")->toInteger(), 2);  // the third is after the end time
  const korva::ValueArray* points = answer.find("points")->ifArray();
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 2u);
  EXPECT_NEAR(points->at(0).find("latitude")->toDouble(), 39.90, 1e-5);
  EXPECT_NEAR(points->at(1).find("longitude")->toDouble(), 116.41, 1e-5);
  EXPECT_EQ(points->at(1).find("loc_time")->toInteger(), 1700000160);
  // The uploaded 3600 comes back as 36, so the device's number is in hundredths of the km/h that
  // the query answers.
  EXPECT_NEAR(points->at(0).find("speed")->toDouble(), 36.0, 1e-6);  // 10 m/s
}

// Points from both sources must form one track: the custom point becomes the latest one, while the
// uploaded fixes alone form the stay.
TEST_F(EndToEndTest, UploadedAndCustomPointsMeetInTheLatestPointAndTheStayPoints) {
  // Twenty minutes parked, then a custom point from the application later on.
  upload("bus-3", {{31.2300, 121.4700, 5, 0, 0, 4, 1700001000, {}},
                   {31.2300, 121.4701, 5, 0, 0, 4, 1700001600, {}},
                   {31.2301, 121.4700, 5, 0, 0, 4, 1700002200, {}}});
  // This point is 800 seconds after the last uploaded fix and several kilometres away, so it is
  // the newest without prolonging the stay.
  auto later =
      std::make_shared<PNXCustomTrackPoint>(korva::Coordinate{31.30, 121.50}, 1, 1700003000, 0, 0,
                                            0, 0, std::nullopt, std::string("bus-3"));
  PNXAddCustomTrackPointRequest add(later, 4242, 1);
  PNXTrackAction::sharedInstance().addCustomPointWith(&add, track);
  ASSERT_TRUE(track->waitFor(1));
  ASSERT_EQ(track->answers()[0].json.find("status")->toInteger(-1), 0);

  PNXQueryTrackLatestPointRequest latest(std::string("bus-3"), nullptr, 0, 4242, 2);
  PNXTrackAction::sharedInstance().queryTrackLatestPointWith(&latest, track);
  // The recorder already holds the answer to the added point, so this one is the second, at index
  // 1.
  ASSERT_TRUE(track->waitFor(2));
  const korva::Value latestAnswer = track->answers()[1].json;
  const korva::Value* point = latestAnswer.find("latest_point");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->find("loc_time")->toInteger(), 1700003000);

  // The parked fixes span 1700001000 to 1700002200, which is 1200 seconds and above the 900 asked
  // for, and they lie roughly ten metres apart, well within the 50 metre radius.
  PNXStayPointAnalysisRequest stay(std::string("bus-3"), 1700000000, 1700009999, 900, 50, nullptr,
                                   0, 4242, 3);
  PNXAnalysisAction::sharedInstance().analyzeStayPointWith(&stay, analysis);
  ASSERT_TRUE(analysis->waitFor(1));
  const korva::Value answer = analysis->answers()[0].json;
  EXPECT_EQ(answer.find("staypoint_num")->toInteger(), 1);
  const korva::Value& first = answer.find("stay_points")->ifArray()->front();
  EXPECT_EQ(first.find("start_time")->toInteger(), 1700001000);
  EXPECT_EQ(first.find("end_time")->toInteger(), 1700002200);
}

// Follows an alarm all the way: the fence is created through the SDK, the device crosses it, the
// pushed frames are decoded into messages, and the service's stored alarms and status are queried.
// The fence must exist before the upload for the crossing to raise alarms.
TEST_F(EndToEndTest, ADeviceMovingThroughAServerFenceIsPushedItsEnterAndExitAlarms) {
  auto fenceDelegate = std::make_shared<FenceRecorder>();
  auto fence = std::make_shared<PNXServerCircleFence>(
      korva::Coordinate{40.0, 116.0}, 500, 1, 0, std::string("depot"), std::string("walker-1"));
  PNXCreateServerFenceRequest create(fence, 4242, 9);
  PNXFenceAction::sharedInstance().createServerFenceWith(&create, fenceDelegate);
  ASSERT_TRUE(fenceDelegate->waitFor(1));
  const korva::Value created = fenceDelegate->answers()[0].json;
  ASSERT_EQ(created.find("status")->toInteger(-1), 0) << text(created, "message");
  const std::int64_t fenceID = created.find("fence_id")->toInteger();

  // Outside, inside, outside again (about 2.2 km north of the centre).
  testclient::Client device(gateway->port());
  // Uses the test's own client, since the alarms are read below from this same connection.
  upload(device, "walker-1",
         {{40.02, 116.0, 5, 0, 0, 0, 1700004000, {}},
          {40.0, 116.0, 5, 0, 0, 0, 1700004060, {}},
          {40.02, 116.0, 5, 0, 0, 0, 1700004120, {}}});
  std::vector<std::shared_ptr<PNXPushMessage>> messages;
  // Reads until both alarms are in, but at most ten frames, so unrelated traffic cannot keep the
  // loop running.
  for (int frames = 0; frames < 10 && messages.size() < 2; ++frames) {
    auto frame = device.read();
    ASSERT_TRUE(frame) << "no push arrived";
    // Other frames may arrive between the alarms; they are skipped but still count towards the
    // ten.
    if (frame->business != 0x100D) continue;
    testclient::Bytes plain = device.open(*frame);
    // The message type is read at byte 32 and the JSON starts at byte 35, so at least 36 bytes are
    // needed for both reads to be in range and the content not to be empty.
    ASSERT_GT(plain.size(), 35u);
    std::string content(plain.begin() + 35, plain.end());
    messages.push_back(tracesdk::query::fence_alarm_push_message(plain[32], content));
  }
  ASSERT_EQ(messages.size(), 2u);
  // Entering is action 1 and leaving is action 2, and the alarms must arrive in that order.
  const std::uint64_t actions[] = {1, 2};
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(messages[i]);
    EXPECT_EQ(messages[i]->type, 3);
    auto alarm = std::dynamic_pointer_cast<PNXPushMessageFenceAlarmContent>(messages[i]->content);
    ASSERT_TRUE(alarm);
    EXPECT_EQ(alarm->fenceID, static_cast<std::uint64_t>(fenceID));
    EXPECT_EQ(alarm->fenceName, "depot");
    EXPECT_EQ(alarm->monitoredObject, "walker-1");
    EXPECT_EQ(alarm->actionType, actions[i]);
    // Each alarm must carry the fix before the crossing; the first fix, outside the fence, is
    // there to serve as that point for the entry.
    ASSERT_TRUE(alarm->previousPoint);
  }

  // The service kept both alarms, and the entity is outside now.
  PNXQueryServerFenceHistoryAlarmRequest history(std::string("walker-1"), std::nullopt, 0, 0, 0,
                                                 4242, 10);
  PNXFenceAction::sharedInstance().queryServerFenceHistoryAlarmWith(&history, fenceDelegate);
  PNXQueryServerFenceStatusRequest status(std::string("walker-1"), std::nullopt, 4242, 11);
  PNXFenceAction::sharedInstance().queryServerFenceStatusWith(&status, fenceDelegate);
  ASSERT_TRUE(fenceDelegate->waitFor(3));
  // Answers are told apart by callback name, so the two queries may complete in either order. The
  // earlier creation answer is in the list too and matches neither branch.
  for (const auto& answer : fenceDelegate->answers()) {
    if (answer.callback == "onQueryServerFenceHistoryAlarm") {
      EXPECT_EQ(answer.json.find("size")->toInteger(), 2);
    } else if (answer.callback == "onQueryServerFenceStatus") {
      EXPECT_EQ(
          text(answer.json.find("monitored_statuses")->ifArray()->front(), "monitored_status"),
          "out");
    }
  }
}

// Last in the program: once made, the trace manager stays for the process.
TEST_F(EndToEndTest, AnswersMoveFromTheMainQueueToTheTraceManagersQueueOnceItExists) {
  // The manager lives for the rest of the process once made: when an earlier
  // test of this process made it, only the second half can be seen here.
  auto answerQueue = PNXTraceManager::answerQueueIfCreated();
  // The main queue can be observed only while no manager exists, so this half is skipped when one
  // was made earlier.
  if (answerQueue == nullptr) {
    PNXQueryTrackDistanceRequest before(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 1);
    PNXTrackAction::sharedInstance().queryTrackDistanceWith(&before, track);
    ASSERT_TRUE(track->waitFor(1));
    EXPECT_TRUE(track->answers()[0].onMainThread);
    // sharedInstance creates the manager here, which is what switches later answers to its queue.
    answerQueue = PNXTraceManager::sharedInstance().answerQueue();
  }

  // Is 1 when the first half ran and 0 when it was skipped; waiting for seen + 1 and reading index
  // seen picks the second query's answer in both cases.
  const std::size_t seen = track->answers().size();
  PNXQueryTrackDistanceRequest after(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 2);
  PNXTrackAction::sharedInstance().queryTrackDistanceWith(&after, track);
  ASSERT_TRUE(track->waitFor(seen + 1));
  EXPECT_EQ(track->answers()[seen].queue, answerQueue);
  EXPECT_FALSE(track->answers()[seen].onMainThread);
}

}  // namespace
}  // namespace querytest
