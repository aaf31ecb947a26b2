// The point annotation: its first coordinate is only stored; later changes
// post the coordinate notification with the annotation as the object.
#include <gtest/gtest.h>

#include <vector>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVAnnotationNotifications.h"

namespace {

TEST(PointAnnotation, PostsOnlyWhenAnEarlierCoordinateChanges) {
  auto& center = QRVNotificationCenter::sharedInstance().defaultCenter();
  std::vector<const void*> objects;
  const auto token =
      center.addObserver(nullptr, QRVNotificationUptateAnnotationCoordinate, nullptr,
                         [&](const korva::Notification& n) { objects.push_back(n.object); });
  auto point = std::make_shared<QRVPointAnnotation>();
  const QRVAnnotation* asAnnotation = point.get();
  struct Step {
    korva::Coordinate set;
    std::size_t posts;
  };
  const Step steps[] = {
      {{39.9, 116.4}, 0},  // the first one
      {{39.9, 116.4}, 0},  // the same again
      {{40.0, 116.4}, 1}, {{40.0, 116.5}, 2}, {{40.0, 116.5}, 2},
  };
  for (const auto& step : steps) {
    point->setCoordinate(step.set);
    EXPECT_EQ(point->coordinate(), step.set);
    EXPECT_EQ(objects.size(), step.posts);
  }
  for (const void* object : objects) EXPECT_EQ(object, asAnnotation);
  EXPECT_EQ(point->hash(), static_cast<const QRVAnnotation&>(*point).hash())
      << "the map view keys its view by the shape's hash";
  EXPECT_TRUE(point->respondsTo(QRVAnnotationMethod::setCoordinate));
  center.removeObserver(token);
}

}  // namespace
