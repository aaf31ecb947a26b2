// Server fence queries: the keys of each shape and operation, dispatch by
// exact class at the facade, refusals and the fence failure message; and the
// push message built from a pushed alarm.
#include <gtest/gtest.h>

#include "trace/query/push_message.h"
#include "trace/query/tests/query_fixture.h"

namespace querytest {
namespace {

using korva::trace_service::QueryFault;
using korva::trace_service::QueryRequest;
using Delegate = std::shared_ptr<FenceRecorder>;

class FenceQueryTest : public QueryServiceTest {
 protected:
  PNXFenceAction& fences = PNXFenceAction::sharedInstance();

  QueryRequest create(std::shared_ptr<PNXBaseFence> fence, std::uint64_t serviceID = 0) {
    PNXCreateServerFenceRequest request(std::move(fence), serviceID, 1);
    return exchangeWith<FenceRecorder>(
               [&](Delegate d) { fences.createServerFenceWith(&request, d); })
        .first;
  }
  QueryRequest update(std::shared_ptr<PNXBaseFence> fence, std::uint64_t fenceID) {
    PNXUpdateServerFenceRequest request(std::move(fence), fenceID, 0, 1);
    return exchangeWith<FenceRecorder>(
               [&](Delegate d) { fences.updateServerFenceWith(&request, d); })
        .first;
  }
};

TEST_F(FenceQueryTest, CreateSendsEachShapesKeysOnItsPath) {
  using V = PNXVertexList;
  auto circle =
      create(std::make_shared<PNXServerCircleFence>(korva::Coordinate{39.9, 116.4}, 200.5, 1, 0,
                                                    std::string(""), std::string("car-1")),
             5);
  EXPECT_EQ(circle.path, "/fence/createcirclefence");
  EXPECT_EQ(circle.param("fence_name"), "");  // an empty name is sent for a circle
  EXPECT_EQ(circle.param("monitored_person"), "car-1");
  EXPECT_EQ(circle.param("latitude"), "39.9");
  EXPECT_EQ(circle.param("radius"), "200.5");
  EXPECT_EQ(circle.param("coord_type"), "wgs84");
  EXPECT_EQ(circle.param("service_id"), "5");
  EXPECT_EQ(circle.count("denoise"), 0u);

  auto polygon = create(std::make_shared<PNXServerPolygonFence>(
      std::nullopt, 4, 10, std::string(""), std::string("car-1")));
  EXPECT_EQ(polygon.path, "/fence/createpolygonfence");
  EXPECT_EQ(polygon.param("vertexes"), "");
  EXPECT_EQ(polygon.param("fence_name"), "");
  EXPECT_EQ(polygon.count("coord_type"), 0u);
  EXPECT_EQ(polygon.param("denoise"), "10");
  EXPECT_EQ(polygon.count("service_id"), 0u);

  auto polyline = create(std::make_shared<PNXServerPolylineFence>(
      V{{39.915, 116.404}, {39.92, 116.41}}, 2, -30, 0, std::string(""), std::string("car-1")));
  EXPECT_EQ(polyline.path, "/fence/createpolylinefence");
  EXPECT_EQ(polyline.count("fence_name"), 0u);  // but not for a polyline
  EXPECT_EQ(polyline.param("vertexes"), "39.915000,116.404000;39.920000,116.410000");
  EXPECT_EQ(polyline.param("offset"), "-30");
  EXPECT_EQ(polyline.param("coord_type"), "gcj02");

  auto district = create(std::make_shared<PNXServerDistrictFence>(
      std::string(""), 0, std::string("d"), std::string("car-1")));
  EXPECT_EQ(district.path, "/fence/createdistrictfence");
  EXPECT_EQ(district.param("keyword"), "");
  EXPECT_EQ(district.param("fence_name"), "d");
}

TEST_F(FenceQueryTest, UpdatesSendOnlyTheAttributesThatHoldAValue) {
  auto empty = update(std::make_shared<PNXServerCircleFence>(korva::Coordinate{0, 0}, 0, 0, 0,
                                                             std::string(""), std::string("")),
                      0);
  EXPECT_EQ(empty.path, "/fence/updatecirclefence");
  for (const char* key : {"fence_id", "fence_name", "monitored_person", "latitude", "longitude",
                          "radius", "coord_type", "denoise", "service_id"}) {
    EXPECT_EQ(empty.count(key), 0u) << key;
  }
  auto moved = update(std::make_shared<PNXServerCircleFence>(korva::Coordinate{0, 116.4}, 1e-17, 3,
                                                             5, std::nullopt, std::nullopt),
                      12);
  EXPECT_EQ(moved.param("fence_id"), "12");
  EXPECT_EQ(moved.count("latitude"), 0u);
  EXPECT_EQ(moved.param("longitude"), "116.4");
  EXPECT_EQ(moved.count("radius"), 0u);
  EXPECT_EQ(moved.param("coord_type"), "kr09ll");
  EXPECT_EQ(moved.param("denoise"), "5");

  auto polygon = update(
      std::make_shared<PNXServerPolygonFence>(PNXVertexList{}, 0, 0, std::nullopt, std::nullopt),
      3);
  EXPECT_EQ(polygon.path, "/fence/updatepolygonfence");
  EXPECT_EQ(polygon.count("vertexes"), 0u);
}

TEST_F(FenceQueryTest, ListStatusAndAlarmKeys) {
  PNXQueryServerFenceRequest list(std::string(""), PNXFenceIDList{3, 17}, 2, 0, 1);
  auto [listed, a1] =
      exchangeWith<FenceRecorder>([&](Delegate d) { fences.queryServerFenceWith(&list, d); });
  EXPECT_EQ(listed.path, "/fence/list");
  EXPECT_EQ(listed.count("monitored_person"), 0u);
  EXPECT_EQ(listed.param("fence_ids"), "3,17");
  EXPECT_EQ(listed.param("coord_type_output"), "gcj02");

  PNXDeleteServerFenceRequest del(std::string(""), PNXFenceIDList{}, 0, 1);
  auto [deleted, a2] =
      exchangeWith<FenceRecorder>([&](Delegate d) { fences.deleteServerFenceWith(&del, d); });
  EXPECT_EQ(deleted.method, "POST");
  EXPECT_EQ(deleted.param("monitored_person"), "");
  EXPECT_EQ(deleted.count("fence_ids"), 0u);

  PNXQueryServerFenceStatusByCustomLocationRequest at(std::string("car-1"), {0, 116.4}, 4,
                                                      std::nullopt, 0, 1);
  auto [located, a3] = exchangeWith<FenceRecorder>(
      [&](Delegate d) { fences.queryServerFenceStatusByCustomLocationWith(&at, d); });
  EXPECT_EQ(located.path, "/fence/querystatusbylocation");
  EXPECT_EQ(located.count("latitude"), 0u);
  EXPECT_EQ(located.param("longitude"), "116.4");
  EXPECT_EQ(located.count("coord_type"), 0u);

  PNXBatchQueryServerFenceHistoryAlarmRequest batch(10, 0, 3, 2, 50, 7, 1);
  auto [batched, a4] = exchangeWith<FenceRecorder>(
      [&](Delegate d) { fences.batchQueryServerFenceHistoryAlarmWith(&batch, d); });
  EXPECT_EQ(batched.path, "/fence/batchhistoryalarm");
  EXPECT_EQ(batched.param("start_time"), "10");
  EXPECT_EQ(batched.count("end_time"), 0u);
  EXPECT_EQ(batched.param("coord_type_output"), "kr09ll");
  EXPECT_EQ(batched.param("page_index"), "2");
  EXPECT_EQ(batched.param("page_size"), "50");
  EXPECT_EQ(batched.param("service_id"), "7");
  EXPECT_EQ(batched.count("monitored_person"), 0u);
}

struct DerivedCircle : PNXServerCircleFence {};

TEST_F(FenceQueryTest, TheFacadeRefusesMissingFencesAndDropsForeignClasses) {
  auto delegate = std::make_shared<FenceRecorder>();
  PNXCreateServerFenceRequest noFence(nullptr, 0, 31);
  PNXCreateServerFenceRequest local(std::make_shared<PNXLocalCircleFence>(), 0, 32);
  PNXCreateServerFenceRequest derived(std::make_shared<DerivedCircle>(), 0, 33);
  PNXQueryServerFenceHistoryAlarmRequest wgs(std::string("car-1"), std::nullopt, 0, 0, 1, 0, 34);
  fences.createServerFenceWith(nullptr, delegate);
  fences.createServerFenceWith(&noFence, delegate);
  fences.createServerFenceWith(&local, delegate);
  fences.createServerFenceWith(&derived, delegate);
  fences.queryServerFenceHistoryAlarmWith(&wgs, delegate);
  auto answers = delegate->answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(text(answers[0].json, "message"), "request对象或fence对象为空");
  EXPECT_EQ(answers[0].json.find("tag")->toInteger(-1), 0);
  EXPECT_EQ(text(answers[1].json, "message"), "request对象或fence对象为空");
  EXPECT_EQ(answers[1].json.find("tag")->toInteger(), 31);
  EXPECT_EQ(text(answers[2].json, "message"),
            "outputCoordType字段只能选择Korva经纬度或者国测局经纬度");
  EXPECT_EQ(answers[2].json.find("tag")->toInteger(), 34);
  EXPECT_TRUE(sent().empty());

  // A polyline goes to the polyline operation.
  auto polyline = create(std::make_shared<PNXServerPolylineFence>(
      PNXVertexList{{1, 1}, {2, 2}}, 1, 10, 0, std::nullopt, std::string("car-1")));
  EXPECT_EQ(polyline.path, "/fence/createpolylinefence");
}

TEST_F(FenceQueryTest, FailuresUseTheFenceMessageAndTheServicesTagIsReplaced) {
  server->set_extra_members(R"({"tag": 99})");
  PNXQueryServerFenceStatusRequest status(std::string("car-1"), std::nullopt, 0, 5);
  auto [sent1, answer] = exchangeWith<FenceRecorder>(
      [&](Delegate d) { fences.queryServerFenceStatusWith(&status, d); });
  EXPECT_EQ(answer.json.find("tag")->toInteger(), 5);

  SetUp();
  server->set_fault({QueryFault::Kind::HtmlContentType, {}});
  auto delegate = std::make_shared<FenceRecorder>();
  PNXQueryServerFenceStatusRequest failing(std::string("car-1"), std::nullopt, 0, 7);
  fences.queryServerFenceStatusWith(&failing, delegate);
  ASSERT_TRUE(delegate->waitFor(1));
  auto failed = delegate->answers()[0].json;
  EXPECT_EQ(failed.find("status")->toInteger(), 1);
  EXPECT_EQ(text(failed, "message"), "SDK地理围栏服务内部错误");
  EXPECT_EQ(failed.find("tag")->toInteger(), 7);
}

TEST(PushMessage, AFenceAlarmPushBecomesAPushMessage) {
  auto message = tracesdk::query::fence_alarm_push_message(
      3, R"({"fence_id":12,"fence":"gate","monitored_person":"car-1","action":2,
             "latitude":39.9,"longitude":116.4,"coord_type":1,"time":100,"create_time":101,
             "radius":5.5,"pre_point":{"latitude":39.8,"time":90}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, 3);
  auto content = std::dynamic_pointer_cast<PNXPushMessageFenceAlarmContent>(message->content);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->fenceID, 12u);
  EXPECT_EQ(content->fenceName, "gate");
  EXPECT_EQ(content->monitoredObject, "car-1");
  EXPECT_EQ(content->actionType, 2u);
  EXPECT_EQ(content->currentPoint->coordinate, (korva::Coordinate{39.9, 116.4}));
  EXPECT_EQ(content->currentPoint->loctime, 100u);
  EXPECT_EQ(content->currentPoint->createTime, 101u);
  EXPECT_EQ(content->currentPoint->radius, 5.5);
  // Latitude without longitude leaves the coordinate at (0, 0).
  ASSERT_TRUE(content->previousPoint);
  EXPECT_EQ(content->previousPoint->coordinate, (korva::Coordinate{0, 0}));
  EXPECT_EQ(content->previousPoint->loctime, 90u);

  auto bare = tracesdk::query::fence_alarm_push_message(4, R"({"action":1})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(
      std::dynamic_pointer_cast<PNXPushMessageFenceAlarmContent>(bare->content)->previousPoint);
  EXPECT_FALSE(tracesdk::query::fence_alarm_push_message(3, "not json"));
  EXPECT_FALSE(tracesdk::query::fence_alarm_push_message(3, "[1]"));
}

}  // namespace
}  // namespace querytest
