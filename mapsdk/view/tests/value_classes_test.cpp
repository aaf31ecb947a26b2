/*
 * Checks what the view layer's plain value types hold when freshly made, and that their accessors
 * follow the fields behind them. Callers depend on these starting values to tell an unset field
 * from a real one. The last test shows that an event's time record belongs to that event and
 * survives in a copy.
 */
#include "mapsdk/view/QRVValueClasses.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace {

// Minus 100000 stands for "not set" in both the numbers and the points, since zero is a legal
// level, rotation or coordinate. The visible rectangle uses the null rectangle instead.
TEST(ValueClasses, MapStatusStartsWithNothingSet) {
  QRVMapStatus status;
  EXPECT_EQ(status.fLevel, -100000.0f);
  EXPECT_EQ(status.fRotation, -100000.0f);
  EXPECT_EQ(status.fOverlooking, -100000.0f);
  EXPECT_EQ(status.targetScreenPt, (korva::ui::Point{-100000, -100000}));
  EXPECT_EQ(status.targetGeoPt, (korva::Coordinate{-100000, -100000}));
  EXPECT_TRUE(QRVMapRectIsNull(status.visibleMapRect()));
  status.setVisableMapRect(QRVMapRectMake(1, 2, 3, 4));
  EXPECT_EQ(status.visibleMapRect(), QRVMapRectMake(1, 2, 3, 4));
}

TEST(ValueClasses, UserLocationDefaultsAndCoordinate) {
  QRVUserLocation pub;
  EXPECT_FALSE(pub.isUpdating());
  EXPECT_FALSE(pub.location());
  EXPECT_FALSE(pub.heading());
  EXPECT_EQ(pub.title, "我的位置");
  EXPECT_FALSE(pub.subtitle);

  QRVUserLocationInternal internal;
  // Going through the base reference exercises the annotation interface. The coordinate follows
  // the location field at each call: (0, 0) without a fix, then the fix's values once one is
  // assigned.
  const QRVAnnotation& annotation = internal;
  EXPECT_EQ(annotation.coordinate(), (korva::Coordinate{0, 0}));
  EXPECT_EQ(annotation.title(), "我的位置");
  EXPECT_FALSE(annotation.subtitle());
  EXPECT_TRUE(annotation.respondsTo(QRVAnnotationMethod::title));
  EXPECT_FALSE(annotation.respondsTo(QRVAnnotationMethod::setCoordinate));
  korva::Location fix;
  fix.coordinate = {39.9, 116.4};
  internal.location = fix;
  EXPECT_EQ(annotation.coordinate(), (korva::Coordinate{39.9, 116.4}));
}

TEST(ValueClasses, OtherDefaults) {
  QRVLocationViewDisplayParam param;
  EXPECT_TRUE(param.isAccuracyCircleShow);
  EXPECT_TRUE(param.isRotateAngleValid);
  EXPECT_EQ(param.locationViewOffsetX, 0);
  EXPECT_FALSE(param.locationViewImgName);
  EXPECT_FALSE(param.accuracyCircleFillColor);

  // A city of -1 marks none chosen.
  EXPECT_EQ(QRVPlanNode().cityID, -1);
  EXPECT_FALSE(QRVBaseIndoorMapInfo().arrStrFloors);

  GroundData ground;
  EXPECT_FALSE(ground.img);
  EXPECT_EQ(ground.alpha, 0);
  EXPECT_FALSE(ground.isCenter);
  EXPECT_EQ(ground.ID, 0);
}

TEST(ValueClasses, TrafficEventTimesBelongToTheEvent) {
  auto first = std::make_unique<QRItsEvent>();
  QRItsEvent second;
  std::time_t a = 1700000000, b = 1700003600;
  // localtime_r fills the caller's record, whereas localtime would return shared storage. It also
  // sets the daylight-saving field, so mktime gives back the exact second.
  localtime_r(&a, &first->startTime);
  localtime_r(&b, &second.startTime);
  // Each event keeps its own record: filling one never changes another.
  std::tm expected{};
  localtime_r(&a, &expected);
  EXPECT_EQ(first->startTime.tm_hour, expected.tm_hour);
  EXPECT_EQ(std::mktime(&first->startTime), a);
  // Copied before the original is destroyed, so the later check fails if the copy refers to the
  // first event's memory.
  QRItsEvent copy = *first;
  first.reset();
  EXPECT_EQ(std::mktime(&copy.startTime), a);
  EXPECT_EQ(std::mktime(&second.startTime), b);
}

}  // namespace
