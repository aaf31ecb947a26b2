/*
 * Checks how a moving position changes the stored status of circle fences, and which alarms and
 * reports follow. The fixture writes fence rows straight into the store, moveTo shifts the
 * process-wide positions, and calculateStatus is then run and judged by three results: the status
 * column, the local_fence_alarm rows and the notifications collected in reports_. The last two
 * tests need no store and check the point-in-circle relation and the bounding boxes on their own.
 */
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXStaticData.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/base/notification_center.h"
#include "trace/coord/PNXCoordtrans.h"
#include "trace/fence/PNXLocalFenceCalculator.h"
#include "trace/fence/pt_mbr.h"
#include "trace/service/PNXNotifications.h"
#include "trace/fence/tests/fence_store_fixture.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

// WGS-84 positions around a fence centre in Beijing.
constexpr PNXLocation kInside{39.915, 116.404, 0, 0, 0, 20, 1000};
// About 14 m from the centre, so still inside the 200 m circles used below.
constexpr PNXLocation kInsideLater{39.9151, 116.4041, 0, 0, 0, 20, 1010};
// 0.01 degree of latitude north of the centre is about 1.1 km, well outside a 200 m circle.
constexpr PNXLocation kOutside{39.925, 116.404, 0, 0, 0, 20, 1020};

// Fence centres are stored in kr09 while the positions are WGS-84, so expected values go through
// the same conversion, from type 1 to type 3.
korva::Coordinate kr09(const PNXLocation& l) {
  return PNXCoordtrans::coordtrans({l.latitude, l.longitude}, 1, 3);
}

// Adds a notification observer to the store fixture. The observer captures this, so it has to be
// removed before the fixture object goes away.
class FenceEvaluation : public FenceStoreTest {
 protected:
  void SetUp() override {
    FenceStoreTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    token_ = korva::NotificationCenter::defaultCenter().addObserver(
        nullptr, std::string(PNXNotifyTraceManagerNotification), nullptr,
        [this](const korva::Notification& n) { reports_.push_back(n.userInfo); });
  }
  void TearDown() override { korva::NotificationCenter::defaultCenter().removeObserver(token_); }

  // Inserts the row directly, which also allows a shape other than circle. The status column
  // starts at 2, and the empty id lets the database assign one, which lastInsertRowId reads back
  // within the same store access.
  std::int64_t addFence(const std::string& object, double radius, double denoise = 0,
                        std::int64_t shape = 0) {
    korva::Coordinate centre = kr09(kInside);
    auto info = korva::Value(korva::ValueDictionary{{"latitude", centre.latitude},
                                                    {"longitude", centre.longitude},
                                                    {"radius", radius},
                                                    {"denoiseAccuracy", denoise}})
                    .toJson(korva::Value::JsonStyle::Compact);
    std::int64_t id = 0;
    store_->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("insert into fence_entity values(?,?,?,?,?,?,?,?)",
                       {korva::Value(), korva::Value("home"), korva::Value(shape), korva::Value(1),
                        korva::Value(1), korva::Value(object), korva::Value(2),
                        korva::Value(korva::Data(info->begin(), info->end()))});
      id = db.lastInsertRowId();
    });
    return id;
  }

  // Gives -1 when the row is missing, a value that none of the expected statuses 0, 1 and 2 can
  // match.
  std::int64_t status(std::int64_t id) {
    std::int64_t value = -1;
    store_->inDatabase([&](PNXDatabase& db) {
      auto rows =
          db.executeQuery("select status from fence_entity where id = ?", {korva::Value(id)});
      if (rows && !rows->empty()) value = rows->value(0, "status").toInteger();
    });
    return value;
  }

  PNXResultSet alarms() {
    PNXResultSet rows;
    store_->inDatabase([&](PNXDatabase& db) {
      rows = *db.executeQuery("select * from local_fence_alarm order by id");
    });
    return rows;
  }

  // The old current position becomes the previous one. After the fixture's reset it therefore
  // takes two moves before both positions are real.
  static void moveTo(const PNXLocation& next) {
    PNXStaticData::setPreviousLocation(PNXStaticData::currentLocation());
    PNXStaticData::setCurrentLocation(next);
  }

  korva::NotificationCenter::Token token_ = 0;
  std::vector<korva::Value> reports_;
};

// Follows one fence through its statuses: 2 until it is settled, 0 inside, 1 outside. Going from 2
// to 0 stores the status without alarm or report; only the later change from 0 to 1 produces one
// of each.
TEST_F(FenceEvaluation, NewFenceSettlesSilentlyThenLeavingRaisesOneExitAlarm) {
  std::int64_t id = addFence("car-7", 200);

  moveTo(kInside);
  PNXLocalFenceCalculator::calculateStatus();  // no previous position yet
  EXPECT_EQ(status(id), 2);

  moveTo(kInsideLater);
  PNXLocalFenceCalculator::calculateStatus();
  EXPECT_EQ(status(id), 0);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(alarms().size(), 0u);

  moveTo(kOutside);
  PNXLocalFenceCalculator::calculateStatus();
  EXPECT_EQ(status(id), 1);
  PNXResultSet rows = alarms();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.value(0, "fence_id").toInteger(), id);
  EXPECT_EQ(rows.value(0, "fence_name").toText(), "home");
  EXPECT_EQ(rows.value(0, "monitored_object").toText(), "car-7");
  EXPECT_EQ(rows.value(0, "action").toText(), "exit");
  EXPECT_EQ(rows.value(0, "timestamp").toInteger(), 1020);
  auto point = PNXLocalFenceCalculator::fenceInfo(rows.value(0, "alarm_point"));
  ASSERT_TRUE(point);
  korva::Coordinate kr = kr09(kOutside);
  // The stored alarm point is rounded to six decimals, whereas the report checked further down
  // carries the unrounded latitude.
  EXPECT_DOUBLE_EQ(point->find("latitude")->toDouble(), std::round(kr.latitude * 1e6) / 1e6);
  EXPECT_DOUBLE_EQ(point->find("longitude")->toDouble(), std::round(kr.longitude * 1e6) / 1e6);
  EXPECT_EQ(point->find("loc_time")->toInteger(), 1020);
  EXPECT_EQ(point->find("create_time")->toInteger(), 1020);
  EXPECT_EQ(point->find("coord_type")->toText(), "kr09ll");
  EXPECT_EQ(point->find("radius")->toInteger(), 20);
  auto previous = PNXLocalFenceCalculator::fenceInfo(rows.value(0, "pre_point"));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->find("loc_time")->toInteger(), 1010);

  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].find("action")->toInteger(), 5);
  EXPECT_EQ(reports_[0].find("info_type")->toInteger(), 4);
  auto content = korva::Value::fromJson(reports_[0].find("info_content")->toText());
  ASSERT_TRUE(content);
  EXPECT_EQ(content->find("fence_id")->toInteger(), id);
  EXPECT_EQ(content->find("fence")->toText(), "home");
  EXPECT_EQ(content->find("monitored_person")->toText(), "car-7");
  // The report gives the exit as the number 2, while the alarm row spells it as text.
  EXPECT_EQ(content->find("action")->toInteger(), 2);
  EXPECT_DOUBLE_EQ(content->find("latitude")->toDouble(), kr.latitude);
  EXPECT_EQ(content->find("coord_type")->toInteger(), 3);
  EXPECT_EQ(content->find("time")->toInteger(), 1020);
  EXPECT_EQ(content->find("radius")->toDouble(), 20);
  ASSERT_NE(content->find("pre_point"), nullptr);
  EXPECT_EQ(content->find("pre_point")->find("time")->toInteger(), 1010);

  // Coming back is an enter alarm.
  moveTo(kInside);
  PNXLocalFenceCalculator::calculateStatus();
  ASSERT_EQ(alarms().size(), 2u);
  EXPECT_EQ(alarms().value(1, "action").toText(), "enter");
}

// The position has accuracy 120. A denoise limit of 100 is exceeded and the fence is skipped; a
// limit of 120 is just met, and 0 means no limit, so those two settle at 0. Fences of another
// object or another shape are skipped as well, and a skipped fence keeps status 2.
TEST_F(FenceEvaluation, DenoiseOtherObjectsAndOtherShapesDecideWhatIsEvaluated) {
  std::int64_t strict = addFence("car-7", 200, 100);
  std::int64_t equal = addFence("car-7", 200, 120);
  std::int64_t none = addFence("car-7", 200, 0);
  std::int64_t other = addFence("bus-1", 200);
  std::int64_t polygon = addFence("car-7", 200, 0, 1);
  PNXLocation inaccurate = kInsideLater;
  inaccurate.accuracy = 120;
  moveTo(kInside);
  moveTo(inaccurate);
  PNXLocalFenceCalculator::calculateStatus();
  EXPECT_EQ(status(strict), 2);
  EXPECT_EQ(status(equal), 0);
  EXPECT_EQ(status(none), 0);
  EXPECT_EQ(status(other), 2);
  EXPECT_EQ(status(polygon), 2);
}

// The fence is first settled inside, so that all four threads face the same change from 0 to 1.
// Only one of them may record it; the others must find the new status already stored.
TEST_F(FenceEvaluation, ConcurrentEvaluationsOfOneMoveRaiseOneAlarm) {
  addFence("car-7", 200);
  moveTo(kInside);
  moveTo(kInsideLater);
  PNXLocalFenceCalculator::calculateStatus();
  moveTo(kOutside);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] { PNXLocalFenceCalculator::calculateStatus(); });
  // Alarms and reports are counted only after every thread has ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(alarms().size(), 1u);
  EXPECT_EQ(reports_.size(), 1u);
}

// The radius is set to the exact distance, so the point lies on the circle and counts as outside
// (1). The next larger double already makes it inside (0), and a NaN radius gives outside.
TEST(FenceRelation, PointOnTheCircleIsOutside) {
  korva::Coordinate centre{39.9, 116.4};
  korva::Coordinate point{39.9, 116.41};
  double distance = *korva::geodesicDistance(centre, point);
  EXPECT_EQ(PNXLocalFenceCalculator::isPointInCircle(point, centre, distance), 1u);
  EXPECT_EQ(PNXLocalFenceCalculator::isPointInCircle(point, centre, std::nextafter(distance, 1e9)),
            0u);
  EXPECT_EQ(PNXLocalFenceCalculator::isPointInCircle(point, centre, NAN), 1u);

  korva::Value circle(korva::ValueDictionary{
      {"shape", 0}, {"latitude", 39.9}, {"longitude", 116.4}, {"radius", 2000.0}});
  // The point is roughly 850 m east of the centre, within the 2000 m radius. Changing only the
  // shape then turns the answer from 0 into 2.
  EXPECT_EQ(PNXLocalFenceCalculator::pointRelationshipWithFence(point, circle), 0u);
  circle["shape"] = 1;
  EXPECT_EQ(PNXLocalFenceCalculator::pointRelationshipWithFence(point, circle), 2u);
}

TEST(CircleBox, BoxesAroundACentreAndTheirRefusals) {
  using maps::dpoint_t;
  dpoint_t low{7, 7}, high{7, 7};
  EXPECT_EQ(maps::utility::pt_mbr({116, 40}, 0, &low, &high), -1);
  EXPECT_EQ(maps::utility::pt_mbr({116, 90.5}, 100, &low, &high), -1);
  EXPECT_EQ(maps::utility::pt_mbr({180.5, 40}, 100, &low, &high), -1);
  // The corner still holds its starting value 7 after three refusals.
  EXPECT_EQ(low.x, 7);

  // At the equator the cosine is 1, so both spans are equal: 1000 m comes to about 0.00904
  // degrees.
  ASSERT_EQ(maps::utility::pt_mbr({0, 0}, 1000, &low, &high), 0);
  // The meridional radius at the equator is a(1 - e^2), about 6335439 m.
  EXPECT_NEAR(high.y, 1000 / (6335439.327 * 0.0174532925194), 1e-9);
  EXPECT_NEAR(low.y, -high.y, 1e-15);
  EXPECT_NEAR(high.x, high.y, 1e-12);

  // 100 km is about 0.9 degrees of latitude, which passes the pole from 89.9 and is cut to 90.
  // Divided by the tiny cosine it becomes over 500 degrees of longitude, so both sides are cut.
  ASSERT_EQ(maps::utility::pt_mbr({10, 89.9}, 100000, &low, &high), 0);
  EXPECT_EQ(low.x, -180);
  EXPECT_EQ(high.x, 180);
  EXPECT_EQ(high.y, 90);

  dpoint_t mcLow{0, 0};
  // Mercator metres are stretched by about 1.3 at this latitude, so 500 m on the ground becomes
  // about 650, hence the loose limit of 1000.
  ASSERT_EQ(maps::utility::pt_mbr_mc({12959581.27, 4827037.497}, 500, &mcLow, nullptr), 0);
  EXPECT_LT(mcLow.x, 12959581.27);
  EXPECT_GT(mcLow.x, 12959581.27 - 1000);
  EXPECT_EQ(maps::utility::pt_mbr_mc({12959581.27, 4827037.497}, -1, &mcLow, nullptr), -1);
}

}  // namespace
