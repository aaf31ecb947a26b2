/*
 * Tests the path a position takes from the platform location manager to the engine's GPS
 * observers, and headings on their way to the compass. Some tests feed records straight into
 * CVGpsMan and watch which ones an attached observer receives. Others hand fixes to IphoneGPSMan
 * and read back the one it kept. Both sides hold process-wide state, so the fixture shuts the
 * service down and stops location updates after each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/system/CVGpsMan.h"
#include "platform/base/notification_center.h"

using namespace _korva_vi::vi_map;

namespace {

// Copies every record it is shown, so the checks do not depend on how long the passed pointer
// stays valid.
struct Recorder : CVGpsObserver {
  std::vector<CVGpsDetailInfo> seen;
  void UpdateGps(CVGpsDetailInfo* info) override { seen.push_back(*info); }
};

// Everything but speed and accuracy is fixed, so two records differ only in what a test varies.
CVGpsDetailInfo Record(float speed, float accuracy) {
  CVGpsDetailInfo r{};
  r.state = 3;
  r.longitude = 116.3f;
  r.latitude = 40.0f;
  r.speed = speed;
  r.accuracy = accuracy;
  r.flag = 1;
  return r;
}

korva::Location Fix(double accuracy, double latitude) {
  korva::Location l;
  l.coordinate.latitude = latitude;
  l.coordinate.longitude = 116.0;
  l.horizontalAccuracy = accuracy;
  l.timestamp = 0;  // old: only taken while no location is held
  return l;
}

class LocationService : public ::testing::Test {
 protected:
  void TearDown() override {
    CVGpsMan::UnInitialize();
    IphoneGPSMan::sharedInstance()->stopUpdatingLocation();  // drops the best location
  }
};

TEST_F(LocationService, ObserversAttachOnceAndOnlyWhileStarted) {
  Recorder a;
  EXPECT_EQ(CVGpsMan::AttachGpsObserver(&a), 0);  // not started
  ASSERT_EQ(CVGpsMan::Initialize(), 1);
  // Starting twice is harmless and still reports 1, whereas attaching or detaching the same
  // observer twice reports 0 the second time.
  EXPECT_EQ(CVGpsMan::Initialize(), 1);
  EXPECT_EQ(CVGpsMan::AttachGpsObserver(nullptr), 0);
  EXPECT_EQ(CVGpsMan::AttachGpsObserver(&a), 1);
  EXPECT_EQ(CVGpsMan::AttachGpsObserver(&a), 0);
  EXPECT_EQ(CVGpsMan::DetachGpsObserver(&a), 1);
  EXPECT_EQ(CVGpsMan::DetachGpsObserver(&a), 0);
}

TEST_F(LocationService, NotifiesOnlyWhenMoreThanTheAccuracyChangedAndNotWhilePaused) {
  ASSERT_EQ(CVGpsMan::Initialize(), 1);
  Recorder r;
  CVGpsMan::AttachGpsObserver(&r);
  CVGpsMan::SetDetailInfo(Record(1, 10));
  ASSERT_EQ(r.seen.size(), 1u);
  CVGpsMan::SetDetailInfo(Record(1, 99));  // accuracy only
  EXPECT_EQ(r.seen.size(), 1u);
  // Speed goes from 1 to 2 with the accuracy unchanged at 99, which is enough for a notification.
  CVGpsMan::SetDetailInfo(Record(2, 99));
  ASSERT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(r.seen.back().speed, 2);
  EXPECT_EQ(CVGpsMan::Pause(1), 0);
  CVGpsMan::SetDetailInfo(Record(3, 99));
  EXPECT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(CVGpsMan::Pause(0), 1);
}

TEST_F(LocationService, KeepsTheBestFixAndTellsTheAltitude) {
  auto gps = IphoneGPSMan::sharedInstance();
  CVGpsDetailInfo info;
  gps->getLastLocation(&info);
  // With no fix held, the record comes back with state 1 and zero coordinates; once a fix is held
  // the state is 3.
  EXPECT_EQ(info.state, 1);
  EXPECT_EQ(info.latitude, 0);

  double altitude = -1;
  // The altitude travels in the notification's dictionary, not in the GPS record. It starts at -1
  // so that a missing notification shows up.
  auto token = korva::NotificationCenter::defaultCenter().addObserver(
      nullptr, "NotificationLocationUpdate", nullptr, [&](const korva::Notification& n) {
        const korva::ValueDictionary* d = n.userInfo.ifDictionary();
        if (d == nullptr) return;
        auto it = d->find("altitude");
        if (it != d->end() && it->second.ifDouble() != nullptr) altitude = *it->second.ifDouble();
      });
  korva::Location first = Fix(5000, 40.1);
  first.altitude = 12.5;
  gps->didUpdateToLocation(first);  // none held yet: taken
  EXPECT_EQ(altitude, 12.5);
  // A negative accuracy marks the fix as invalid, and it is refused whatever else it holds.
  gps->didUpdateToLocation(Fix(-1, 40.2));  // invalid
  korva::Location fresh = Fix(5000, 40.3);
  fresh.timestamp = 1e12;           // in the future, so not stale
  gps->didUpdateToLocation(fresh);  // worse than 2000 m while one is held
  gps->getLastLocation(&info);
  EXPECT_FLOAT_EQ(info.latitude, 40.1f);
  // The limit is inclusive: 5000 m was refused while a fix was held, exactly 2000 m is taken and
  // replaces latitude 40.1 with 40.3.
  fresh.horizontalAccuracy = 2000;
  gps->didUpdateToLocation(fresh);
  gps->getLastLocation(&info);
  EXPECT_EQ(info.state, 3);
  EXPECT_FLOAT_EQ(info.latitude, 40.3f);
  EXPECT_EQ(info.accuracy, 2000);
  EXPECT_EQ(info.flag, 1);
  // The callback refers to locals of this test, so it must be removed before they go out of scope.
  korva::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(LocationService, HeadingsReachTheCompassInWholeDegrees) {
  IphoneGPSMan::sharedInstance()->didUpdateHeading(271.9);
  tagCompassInfo info{};
  EXPECT_EQ(CVCompass::GetCompassInfo(info), 1);
  EXPECT_EQ(info.valid, 1);
  // The fraction is cut off, not rounded: 271.9 gives 271. The jitter is only bounded, to 0
  // through 3.
  EXPECT_EQ(info.heading, 271);
  EXPECT_GE(info.jitter, 0);
  EXPECT_LT(info.jitter, 4);
  EXPECT_EQ(CVCompass::IsHaveCompassSensor(), 1);
}

}  // namespace
