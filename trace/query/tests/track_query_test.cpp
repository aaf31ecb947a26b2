// Track queries against the simulated service: what goes on the wire, which
// keys stay absent, and what the delegate gets back.
#include <gtest/gtest.h>

#include <limits>

#include "trace/query/tests/query_fixture.h"
#include "trace/service/PNXTraceManager.h"

namespace querytest {
namespace {

using korva::trace_service::QueryFault;
using korva::trace_service::QueryRequest;

constexpr const char* kCoordRefusal = "outputCoordType字段只能选择Korva经纬度或者国测局经纬度";

// The stock point for uploads. Its height is 0 so that tests can see a zero value being left out,
// and its other numbers differ from each other so that swapped keys would be noticed.
std::shared_ptr<PNXCustomTrackPoint> point(double latitude, PNXCoordType coordType = 1) {
  return std::make_shared<PNXCustomTrackPoint>(korva::Coordinate{latitude, 116.4}, coordType,
                                               1700000000, 90, 0, 12.5, 30.25, std::nullopt,
                                               std::string("car-1"));
}

class TrackQueryTest : public QueryServiceTest {
 protected:
  // Tests that run several rounds replace this with a new recorder, because exchange returns the
  // first answer in the log and an old one would be mistaken for the new.
  std::shared_ptr<TrackRecorder> delegate = std::make_shared<TrackRecorder>();
  PNXTrackAction& track = PNXTrackAction::sharedInstance();

  // Sends `request` through `send`, waits for the request and its answer.
  template <typename Send>
  std::pair<QueryRequest, Answer> exchange(Send send) {
    // The callable has to pass the current `delegate` member to the query, as that is the recorder
    // the wait below looks at.
    send();
    QueryRequest request = firstRequest();
    EXPECT_TRUE(delegate->waitFor(1));
    auto answers = delegate->answers();
    return {request, answers.empty() ? Answer{} : answers.front()};
  }
};

TEST_F(TrackQueryTest, SingleUploadPostsThePointKeysAndTheCommonParameters) {
  PNXAddCustomTrackPointRequest request(point(39.9), 4242, 17);
  auto [sent, answer] = exchange([&] { track.addCustomPointWith(&request, delegate); });
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/track/addpoint");
  // rfind with position 0 is a starts-with test, so a charset after the media type is accepted.
  EXPECT_EQ(sent.content_type.rfind("application/x-www-form-urlencoded", 0), 0u);
  EXPECT_EQ(sent.param("entity_name"), "car-1");
  EXPECT_EQ(sent.param("service_id"), "4242");
  EXPECT_EQ(sent.param("latitude"), "39.9");
  EXPECT_EQ(sent.param("longitude"), "116.4");
  EXPECT_EQ(sent.param("loc_time"), "1700000000");
  EXPECT_EQ(sent.param("coord_type_input"), "wgs84");
  EXPECT_EQ(sent.param("direction"), "90");
  EXPECT_EQ(sent.param("radius"), "12.5");
  EXPECT_EQ(sent.param("speed"), "30.25");
  EXPECT_EQ(sent.count("height"), 0u);  // 0 is not sent
  for (const char* key :
       {"ak", "mcode", "os", "sv", "sdk_version", "pcn", "cuid", "systemIDFA", "simulateIDFA"}) {
    // A count of exactly one also catches a common parameter that is sent twice.
    EXPECT_EQ(sent.count(key), 1u) << key;
  }
  EXPECT_EQ(answer.callback, "onAddCustomTrackPoint");
  EXPECT_EQ(answer.json.find("status")->toInteger(-1), 0);
  EXPECT_EQ(answer.json.find("tag")->toInteger(), 17);
  // Answers come on the main queue until the trace manager exists, then on
  // its answer queue; an earlier test of this process may have made it.
  if (auto answerQueue = PNXTraceManager::answerQueueIfCreated()) {
    EXPECT_EQ(answer.queue, answerQueue);
  } else {
    EXPECT_TRUE(answer.onMainThread);
  }
}

TEST_F(TrackQueryTest, PointKeysFollowTheirValues) {
  struct Case {
    double latitude;
    PNXCoordType coordType;
    std::optional<std::string> latitudeSent;
    std::optional<std::string> coordTypeSent;
  };
  // The first two rows expect both keys to be absent: 1e-17 is small enough to count as zero, and
  // coordinate types 0 and 4 have no wire name. The third shows that a negative latitude is a real
  // value and is sent.
  const Case cases[] = {
      {0.0, 0, std::nullopt, std::nullopt},
      {1e-17, 4, std::nullopt, std::nullopt},
      {-0.5, 3, "-0.5", "kr09ll"},
      {0.1, 2, "0.1", "gcj02"},
  };
  for (const auto& c : cases) {
    // Moves the request mark forward; without it firstRequest would return the first row's request
    // in each later round.
    SetUp();
    delegate = std::make_shared<TrackRecorder>();
    PNXAddCustomTrackPointRequest request(point(c.latitude, c.coordType), 1, 1);
    auto [sent, answer] = exchange([&] { track.addCustomPointWith(&request, delegate); });
    EXPECT_EQ(sent.param("latitude"), c.latitudeSent) << c.latitude;
    EXPECT_EQ(sent.param("coord_type_input"), c.coordTypeSent) << int(c.coordType);
  }
}

TEST_F(TrackQueryTest, CustomDataReplacesPointKeysAndCommonParameters) {
  // Custom data is applied after both the point's own keys and the common parameters: "truck-9"
  // wins over "car-1" and "custom-ak" over the SDK's credential. An unknown key such as "fuel" is
  // simply added, with its number written as text.
  auto p = point(39.9);
  p->customData = korva::ValueDictionary{{"entity_name", korva::Value("truck-9")},
                                         {"ak", korva::Value("custom-ak")},
                                         {"fuel", korva::Value(42)}};
  PNXAddCustomTrackPointRequest request(p, 1, 1);
  auto [sent, answer] = exchange([&] { track.addCustomPointWith(&request, delegate); });
  EXPECT_EQ(sent.param("entity_name"), "truck-9");
  EXPECT_EQ(sent.param("ak"), "custom-ak");
  EXPECT_EQ(sent.param("fuel"), "42");
}

TEST_F(TrackQueryTest, BatchSendsOnePointListBesideTheServiceId) {
  PNXBatchAddCustomTrackPointRequest request(
      PNXBatchAddCustomTrackPointRequest::Points{point(39.9)}, 0, 5);
  auto [sent, answer] = exchange([&] { track.batchAddCustomPointWith(&request, delegate); });
  EXPECT_EQ(sent.path, "/track/addpoints");
  // A service id of 0 is sent, unlike a zero height or latitude.
  EXPECT_EQ(sent.param("service_id"), "0");
  auto list = korva::Value::fromJson(sent.param("point_list").value_or(""));
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->ifArray());
  ASSERT_EQ(list->ifArray()->size(), 1u);
  // Inside the list the values keep their JSON types, so latitude is read as a number here, while
  // a single upload sends it as form text. The service id stands once beside the list and is not
  // repeated in the points.
  const korva::Value& object = list->ifArray()->front();
  EXPECT_EQ(object.find("service_id"), nullptr);
  EXPECT_EQ(text(object, "entity_name"), "car-1");
  EXPECT_DOUBLE_EQ(object.find("latitude")->toDouble(), 39.9);
  EXPECT_EQ(object.find("loc_time")->toInteger(), 1700000000);
  EXPECT_EQ(answer.json.find("success_num")->toInteger(), 1);
  EXPECT_EQ(answer.json.find("tag")->toInteger(), 5);

  // A custom value that JSON cannot carry leaves the list out; the service judges the rest.
  auto withBytes = point(39.9);
  withBytes->customData = korva::ValueDictionary{{"blob", korva::Value(korva::Data{1, 2, 3})}};
  PNXBatchAddCustomTrackPointRequest unwritable(
      PNXBatchAddCustomTrackPointRequest::Points{withBytes}, 0, 6);
  SetUp();
  delegate = std::make_shared<TrackRecorder>();
  auto [sent2, answer2] = exchange([&] { track.batchAddCustomPointWith(&unwritable, delegate); });
  // One value that cannot be written costs the whole list, not just its point, yet the request
  // still goes out and its answer still carries the tag.
  EXPECT_EQ(sent2.count("point_list"), 0u);
  EXPECT_EQ(answer2.json.find("status")->toInteger(), 2);  // the simulator's own refusal
  EXPECT_EQ(answer2.json.find("tag")->toInteger(), 6);
}

// A batch far beyond what fits in 8 KiB goes through whole and is stored;
// one over the simulator's cap gets the service's own refusal.
TEST_F(TrackQueryTest, LargeBatchesAreStoredAndOversizedOnesRefusedByTheService) {
  constexpr int kPoints = 10000;
  PNXBatchAddCustomTrackPointRequest::Points points;
  for (int i = 0; i < kPoints; ++i) {
    // Each point is one second after the one before, so the stamps run from 1700000000 to
    // 1700009999 and the last point can be recognised in the history below.
    points.push_back(std::make_shared<PNXCustomTrackPoint>(
        korva::Coordinate{39.9 + i * 1e-5, 116.4 - i * 1e-5}, 1, 1700000000 + i, 90, 0, 12.5, 30.25,
        std::nullopt, std::string("batch-van")));
  }
  PNXBatchAddCustomTrackPointRequest batch(std::move(points), 4242, 31);
  auto [sent, answer] = exchange([&] { track.batchAddCustomPointWith(&batch, delegate); });
  // 1 << 20 is 1,048,576 characters, which 10,000 points pass at about 105 characters each.
  EXPECT_GT(sent.param("point_list").value_or("").size(), std::size_t{1} << 20);
  EXPECT_EQ(answer.json.find("status")->toInteger(-1), 0);
  EXPECT_EQ(answer.json.find("success_num")->toInteger(), kPoints);

  // Reads back what the service stored for an entity. Each call starts a new round by moving the
  // request mark and replacing `delegate`, so answers of the previous round must be taken out
  // before it. The time range 1 to 1800000000 covers the stamps used in this test.
  auto history = [&](const std::string& entity) {
    SetUp();
    delegate = std::make_shared<TrackRecorder>();
    PNXQueryHistoryTrackRequest query(entity, 1, 1800000000, false, nullptr, 0, 0, 0, 0, 0, 4242,
                                      32);
    return exchange([&] { track.queryHistoryTrackWith(&query, delegate); }).second.json;
  };
  const korva::Value stored = history("batch-van");
  EXPECT_EQ(stored.find("total")->toInteger(), kPoints);
  EXPECT_EQ(stored.find("end_point")->find("loc_time")->toInteger(), 1700000000 + kPoints - 1);

  auto big = std::make_shared<PNXCustomTrackPoint>(korva::Coordinate{39.9, 116.4}, 1, 1700000000,
                                                   90, 0, 12.5, 30.25, std::nullopt,
                                                   std::string("oversized-van"));
  // The note alone is as long as the largest body the service takes, so the keys and the other
  // values around it push the request over the cap.
  big->customData = korva::ValueDictionary{
      {"note", korva::Value(std::string(korva::trace_service::kMaxRequestBodyBytes, 'n'))}};
  PNXBatchAddCustomTrackPointRequest oversized(PNXBatchAddCustomTrackPointRequest::Points{big},
                                               4242, 33);
  SetUp();
  delegate = std::make_shared<TrackRecorder>();
  auto [refusedRequest, refused] =
      exchange([&] { track.batchAddCustomPointWith(&oversized, delegate); });
  EXPECT_EQ(refusedRequest.path, "/track/addpoints");
  EXPECT_EQ(refused.json.find("status")->toInteger(), 2);
  // Only a part of the message is compared, since the service's text may go on after it.
  EXPECT_NE(text(refused.json, "message").find("请求体超过"), std::string::npos);
  EXPECT_EQ(refused.json.find("tag")->toInteger(), 33);
  // The refusal is for the whole request: nothing of the oversized batch was stored.
  EXPECT_EQ(history("oversized-van").find("total")->toInteger(), 0);
}

// Adds nothing to its base; it exists to show that the batch check wants the exact point class and
// turns down a subclass.
struct DerivedPoint : PNXCustomTrackPoint {};

TEST_F(TrackQueryTest, RefusalsAnswerAtOnceAndSendNothing) {
  auto derived = std::make_shared<DerivedPoint>();
  PNXAddCustomTrackPointRequest noPoint(nullptr, 1, 11);
  PNXBatchAddCustomTrackPointRequest noList(std::nullopt, 1, 12);
  PNXBatchAddCustomTrackPointRequest emptyList(PNXBatchAddCustomTrackPointRequest::Points{}, 1, 13);
  // Two good points do not save the batch: a single element of another type refuses all of it.
  PNXBatchAddCustomTrackPointRequest mixed(
      PNXBatchAddCustomTrackPointRequest::Points{point(1), point(2), derived}, 1, 14);
  // The output coordinate code here is 1. As an input type that code goes out as wgs84, but
  // neither the latest point query nor the history query accepts it for output.
  PNXQueryTrackLatestPointRequest latest(std::string("car-1"), nullptr, 1, 1, 15);
  PNXQueryHistoryTrackRequest history(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 0, 0, 0, 1,
                                      16);
  struct Case {
    std::function<void()> call;
    const char* message;
    std::uint64_t tag;
  };
  // The lambdas look up `delegate` when they are called, so each one uses the recorder the loop
  // has just made. A null request has no tag to give back, so the last row expects 0.
  const Case cases[] = {
      {[&] { track.addCustomPointWith(&noPoint, delegate); }, "customTrackPoint为空", 11},
      {[&] { track.batchAddCustomPointWith(&noList, delegate); }, "customTrackPoints为空", 12},
      {[&] { track.batchAddCustomPointWith(&emptyList, delegate); }, "customTrackPoints为空", 13},
      {[&] { track.batchAddCustomPointWith(&mixed, delegate); },
       "customTrackPoints数组的元素应该为PNXCustomTrackPoint *类型", 14},
      {[&] { track.queryTrackLatestPointWith(&latest, delegate); }, kCoordRefusal, 15},
      {[&] { track.queryHistoryTrackWith(&history, delegate); }, kCoordRefusal, 16},
      {[&] { track.queryHistoryTrackWith(nullptr, delegate); }, "request对象为空", 0},
  };
  for (const auto& c : cases) {
    delegate = std::make_shared<TrackRecorder>();
    c.call();
    auto answers = delegate->answers();  // no waiting: refusals are synchronous
    ASSERT_EQ(answers.size(), 1u) << c.message;
    expectRefusal(answers[0], c.message, static_cast<std::int64_t>(c.tag));
  }
  // Covers all the calls above at once, as the request mark was set before the first of them.
  EXPECT_TRUE(sent().empty());
}

TEST_F(TrackQueryTest, ADelegateWithoutTheCallbackGetsNothingAndNothingIsSent) {
  // Declining the callback silences refusals too: the null request below would otherwise be
  // answered at once with status 2. The third call has no delegate at all.
  delegate->declined = {PNXTrackDelegate::Method::onQueryHistoryTrack};
  PNXQueryHistoryTrackRequest history(std::string("car-1"), 0, 0, false, nullptr, 0, 0, 0, 0, 0, 1,
                                      1);
  track.queryHistoryTrackWith(&history, delegate);
  track.queryHistoryTrackWith(nullptr, delegate);
  track.queryHistoryTrackWith(&history, nullptr);
  // A query that is answered proves the earlier ones would have arrived by now.
  PNXQueryTrackDistanceRequest distance(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 2);
  track.queryTrackDistanceWith(&distance, delegate);
  ASSERT_TRUE(delegate->waitFor(1));
  auto answers = delegate->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].callback, "onQueryTrackDistance");
  // The single logged request is the distance query, so none of the three history calls reached
  // the service.
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].path, "/track/getdistance");
}

TEST_F(TrackQueryTest, QueryKeysFollowTheRequest) {
  auto option = std::make_shared<PNXQueryTrackProcessOption>();
  option->mapMatch = true;
  option->radiusThreshold = 50;
  option->transportMode = 1;
  // The codes after the option are supplement mode 2, output coordinates 3 and sort order 2,
  // followed by page 2 of size 50. They are expected below as straight, kr09ll and desc.
  PNXQueryHistoryTrackRequest history(std::string("car-1"), 100, 200, true, option, 2, 3, 2, 2, 50,
                                      7, 1);
  // The option is shared: a change before sending is what goes out.
  option->transportMode = 3;
  auto [sent, answer] = exchange([&] { track.queryHistoryTrackWith(&history, delegate); });
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/track/gettrack");
  EXPECT_EQ(sent.param("entity_name"), "car-1");
  EXPECT_EQ(sent.param("service_id"), "7");
  EXPECT_EQ(sent.param("start_time"), "100");
  EXPECT_EQ(sent.param("end_time"), "200");
  EXPECT_EQ(sent.param("is_processed"), "1");
  // The text is built at sending time: it says walking for mode 3, although the option held mode
  // 1, driving, when the request was made. Denoise was never set and appears as need_denoise=0.
  EXPECT_EQ(sent.param("process_option"),
            "need_denoise=0,need_mapmatch=1,radius_threshold=50,transport_mode=walking");
  EXPECT_EQ(sent.param("supplement_mode"), "straight");
  EXPECT_EQ(sent.param("coord_type_output"), "kr09ll");
  EXPECT_EQ(sent.param("sort_type"), "desc");
  EXPECT_EQ(sent.param("page_index"), "2");
  EXPECT_EQ(sent.param("page_size"), "50");
}

TEST_F(TrackQueryTest, ZeroAndUnknownCodesSendNoKey) {
  auto option = std::make_shared<PNXQueryTrackProcessOption>();
  option->transportMode = 4;
  // Not processed: neither "is_processed" nor the option goes out.
  PNXQueryHistoryTrackRequest history(std::string("car-1"), 0, 0, false, option, 6, 0, 3, 0, 0, 0,
                                      1);
  auto [sent, answer] = exchange([&] { track.queryHistoryTrackWith(&history, delegate); });
  for (const char* key :
       {"start_time", "end_time", "is_processed", "process_option", "supplement_mode",
        "coord_type_output", "sort_type", "page_index", "page_size"}) {
    EXPECT_EQ(sent.count(key), 0u) << key;
  }
  // The service id is the exception among the zeros and is always present in a history query.
  EXPECT_EQ(sent.param("service_id"), "0");
}

TEST_F(TrackQueryTest, LatestPointConsidersTheProcessOptionWithoutIsProcessed) {
  auto plain = std::make_shared<PNXQueryTrackProcessOption>();
  auto denoised = std::make_shared<PNXQueryTrackProcessOption>();
  denoised->denoise = true;
  PNXQueryTrackLatestPointRequest withPlain(std::string("car-1"), plain, 2, 1, 1);
  auto [sent, answer] = exchange([&] { track.queryTrackLatestPointWith(&withPlain, delegate); });
  EXPECT_EQ(sent.path, "/track/getlatestpoint");
  // This query has no processed flag, so the option alone decides: a default option sends
  // need_denoise=0.
  EXPECT_EQ(sent.param("process_option"), "need_denoise=0");
  EXPECT_EQ(sent.param("coord_type_output"), "gcj02");

  SetUp();
  delegate = std::make_shared<TrackRecorder>();
  PNXQueryTrackLatestPointRequest withDenoise(std::string("car-1"), denoised, 0, 1, 1);
  auto [sent2, answer2] =
      exchange([&] { track.queryTrackLatestPointWith(&withDenoise, delegate); });
  // With denoising on and nothing else set the option's text is empty, and an empty text sends no
  // key instead of an empty value. Coordinate code 0 is left out in the same way.
  EXPECT_EQ(sent2.count("process_option"), 0u);
  EXPECT_EQ(sent2.count("coord_type_output"), 0u);
}

TEST_F(TrackQueryTest, TheServicesOwnTagIsReplacedByTheRequests) {
  // The service adds these members to its answer. Only the tag is overwritten, here 999 by the
  // request's 31; other members pass through to the delegate unchanged.
  server->set_extra_members(R"({"tag": 999, "note": "kept"})");
  PNXQueryTrackDistanceRequest distance(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 31);
  auto [sent, answer] = exchange([&] { track.queryTrackDistanceWith(&distance, delegate); });
  EXPECT_EQ(answer.json.find("tag")->toInteger(), 31);
  EXPECT_EQ(text(answer.json, "note"), "kept");
  EXPECT_EQ(sent.count("coord_type_output"), 0u);
}

TEST_F(TrackQueryTest, FailedAnswersGiveStatusOneWithTagForQueriesAndWithoutForUploads) {
  // The four faults fail at different stages: the HTTP status, the content type, the JSON syntax,
  // and a body that is valid JSON but not an object. The delegate gets the same status and message
  // for each.
  for (auto kind : {QueryFault::Kind::Status500, QueryFault::Kind::HtmlContentType,
                    QueryFault::Kind::NotJson, QueryFault::Kind::JsonArray}) {
    SetUp();
    // Must come after SetUp, which clears the fault. It stays in force for both requests of the
    // round.
    server->set_fault({kind, {}});
    delegate = std::make_shared<TrackRecorder>();
    PNXQueryTrackDistanceRequest distance(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 41);
    PNXAddCustomTrackPointRequest upload(point(1), 1, 42);
    track.queryTrackDistanceWith(&distance, delegate);
    track.addCustomPointWith(&upload, delegate);
    ASSERT_TRUE(delegate->waitFor(2));
    for (const auto& a : delegate->answers()) {
      EXPECT_EQ(a.json.find("status")->toInteger(), 1) << a.callback;
      EXPECT_EQ(text(a.json, "message"), "SDK服务内部错误");
      // The two answers may arrive in either order, so they are told apart by callback name. The
      // tag would not do, because a failed upload carries none.
      if (a.callback == "onQueryTrackDistance") {
        EXPECT_EQ(a.json.find("tag")->toInteger(), 41);
      } else {
        EXPECT_EQ(a.json.find("tag"), nullptr);
      }
    }
  }
}

TEST_F(TrackQueryTest, AnswersHoldingNumbersThatAreNotFiniteGiveStatusOne) {
  // NaN and -Infinity are not JSON at all, whereas 1e400 is well-formed but exceeds the largest
  // double, about 1.8e308. All three end as the internal error, with the request's tag still
  // attached.
  for (const char* extra :
       {R"({"distance": NaN})", R"({"distance": -Infinity})", R"({"distance": 1e400})"}) {
    SetUp();
    server->set_extra_members(extra);
    delegate = std::make_shared<TrackRecorder>();
    PNXQueryTrackDistanceRequest distance(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 43);
    auto [sent, answer] = exchange([&] { track.queryTrackDistanceWith(&distance, delegate); });
    // Exactly one answer: the failure replaces the service's answer and does not follow it.
    ASSERT_EQ(delegate->answers().size(), 1u) << extra;
    EXPECT_EQ(answer.json.find("status")->toInteger(), 1) << extra;
    EXPECT_EQ(text(answer.json, "message"), "SDK服务内部错误");
    EXPECT_EQ(answer.json.find("tag")->toInteger(), 43);
  }
}

TEST_F(TrackQueryTest, TheLargestTagComesBackExactly) {
  // The value is 2^64 - 1. A signed 64-bit integer would turn it into -1 and a double would round
  // it up to 18446744073709551616, so the tag has to stay an unsigned integer all the way through.
  const std::uint64_t tag = std::numeric_limits<std::uint64_t>::max();
  PNXQueryTrackDistanceRequest distance(std::string("car-1"), 0, 0, false, nullptr, 0, 1, tag);
  auto [sent, answer] = exchange([&] { track.queryTrackDistanceWith(&distance, delegate); });
  ASSERT_NE(answer.json.find("tag"), nullptr);
  // Comparing the written digits avoids any numeric conversion that could hide a loss.
  EXPECT_EQ(*answer.json.find("tag")->toJson(), "18446744073709551615");
  // The failure answer carries it the same way.
  SetUp();
  server->set_fault({QueryFault::Kind::Status500, {}});
  delegate = std::make_shared<TrackRecorder>();
  // The same request object is sent a second time; sending does not use it up.
  auto [sent2, failed] = exchange([&] { track.queryTrackDistanceWith(&distance, delegate); });
  EXPECT_EQ(failed.json.find("status")->toInteger(), 1);
  EXPECT_EQ(*failed.json.find("tag")->toJson(), "18446744073709551615");
}

TEST_F(TrackQueryTest, QueriesSentAtOnceAreToldApartByTheirTags) {
  PNXQueryTrackDistanceRequest first(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 51);
  PNXQueryTrackDistanceRequest second(std::string("car-1"), 0, 0, false, nullptr, 0, 1, 52);
  track.queryTrackDistanceWith(&first, delegate);
  track.queryTrackDistanceWith(&second, delegate);
  ASSERT_TRUE(delegate->waitFor(2));
  // Both answers reach the same callback of one delegate, so the tag is the only way to match
  // them. A set is used because their order of arrival is not fixed.
  std::set<std::int64_t> tags;
  for (const auto& a : delegate->answers()) tags.insert(a.json.find("tag")->toInteger());
  EXPECT_EQ(tags, (std::set<std::int64_t>{51, 52}));
}

}  // namespace
}  // namespace querytest
