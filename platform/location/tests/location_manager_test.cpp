/*
 * Drives location managers end to end, from a position source through a run loop to a recording
 * delegate. One test replays a route file on a worker thread under a test clock; others push fixes
 * by hand and pump the main loop, since a queued fix arrives only while the loop of the manager's
 * thread runs. The source, the authorization status and the services switch are static settings of
 * LocationManager, so the tests that change them set them back at the end.
 */
#include "platform/location/location_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"

namespace korva {
namespace {

using namespace std::chrono_literals;

// Collects what the delegate callbacks bring. The mutex is needed because a manager on a worker
// thread calls back there while the test thread reads; for the same reason the getters return
// copies.
class Recorder : public LocationManagerDelegate {
 public:
  void locationManagerDidUpdateLocations(LocationManager&,
                                         const std::vector<Location>& locations) override {
    std::lock_guard lock(mutex_);
    for (const auto& fix : locations) {
      fixes_.push_back(fix);
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }
  void locationManagerDidChangeAuthorization(LocationManager&,
                                             AuthorizationStatus status) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
  }

  // For fixes delivered to another thread's loop.
  bool waitForCount(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so fixes that came earlier count too; after 20 s
    // without enough of them the result is false.
    return changed_.wait_for(lock, 20s, [&] { return fixes_.size() >= count; });
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return fixes_.size();
  }
  std::vector<Location> fixes() {
    std::lock_guard lock(mutex_);
    return fixes_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<AuthorizationStatus> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Location> fixes_;
  std::vector<std::thread::id> threads_;
  std::vector<AuthorizationStatus> statuses_;
};

Location at(double latitude, double longitude) {
  Location fix;
  fix.coordinate = {latitude, longitude};
  fix.horizontalAccuracy = 5;
  return fix;
}

// Main-loop callbacks run inside this call, on the calling thread, until the condition holds or 20
// s pass.
bool pumpMainUntil(const std::function<bool()>& done) {
  return RunLoop::main()->runUntil(done, 20s);
}

TEST(LocationManagerTest, RouteFixesArriveInOrderOnTheCreatingThreadPacedByTheClock) {
  const auto start = std::chrono::system_clock::time_point(1'700'000'000s);
  TestClock clock(start);
  // KORVA_HOME has to be set, because getenv gives null otherwise and no path can be built from
  // that.
  auto file = std::filesystem::path(std::getenv("KORVA_HOME")) / "route.csv";
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(file) << "# offset,lat,lon,alt,speed,course,accuracy\n"
                         "0,39.90,116.40,40,-1,-1,10\n"
                         "5,39.91,116.41,41,2.5,90,8\n"
                         "10,39.92,116.42,42,3.0,180,6\n";
  std::string error;
  auto source = RouteFileSource::load(file, &error);
  ASSERT_TRUE(source) << error;
  LocationManager::setPositionSource(source);

  auto recorder = std::make_shared<Recorder>();
  std::promise<std::shared_ptr<RunLoop>> ready;
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    // Creating the manager here ties its callbacks to this thread, which the thread ids at the end
    // confirm.
    auto manager = LocationManager::create();
    manager->setDelegate(recorder);
    manager->startUpdatingLocation();
    ready.set_value(RunLoop::current());
    RunLoop::current()->run();
    manager->stopUpdatingLocation();
  });
  auto loop = ready.get_future().get();

  ASSERT_TRUE(recorder->waitForCount(1));
  EXPECT_EQ(recorder->count(), 1u) << "the second fix must wait for the clock";
  // Seeing the first fix implies that the timer for offset 5 is armed, so this advance fires it;
  // the next 5 s reach offset 10.
  clock.advance(5s);
  ASSERT_TRUE(recorder->waitForCount(2));
  clock.advance(5s);
  ASSERT_TRUE(recorder->waitForCount(3));
  loop->stop();
  worker.join();
  LocationManager::setPositionSource(nullptr);

  auto fixes = recorder->fixes();
  ASSERT_EQ(fixes.size(), 3u);
  const double t0 = 1'700'000'000;
  const Coordinate expected[] = {{39.90, 116.40}, {39.91, 116.41}, {39.92, 116.42}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fixes[i].coordinate, expected[i]);
    EXPECT_EQ(fixes[i].altitude, 40.0 + i);
    // Stamps come from the clock's wall time at delivery: 1700000000, then 1700000005 and
    // 1700000010.
    EXPECT_DOUBLE_EQ(fixes[i].timestamp, t0 + 5.0 * i);
  }
  EXPECT_LT(fixes[0].speed, 0);
  EXPECT_EQ(fixes[2].course, 180);
  for (auto id : recorder->threads()) EXPECT_EQ(id, workerId);
}

TEST(LocationManagerTest, TheDistanceFilterDropsFixesCloserThanItToTheLastDelivered) {
  auto source = std::make_shared<ScriptedPositionSource>();
  LocationManager::setPositionSource(source);
  EXPECT_FALSE(source->deliver(at(0, 0))) << "no manager is updating yet";
  EXPECT_FALSE(source->waitUntilStarted(1ms));

  auto recorder = std::make_shared<Recorder>();
  auto filtered = LocationManager::create();
  filtered->setDelegate(recorder);
  filtered->setDistanceFilter(100);
  filtered->startUpdatingLocation();
  auto everything = std::make_shared<Recorder>();
  auto unfiltered = LocationManager::create();
  unfiltered->setDelegate(everything);
  unfiltered->startUpdatingLocation();
  // A zero timeout merely looks at the present state, so startUpdatingLocation() must already have
  // started the source.
  EXPECT_TRUE(source->waitUntilStarted(0ms));

  // 0.0005 degrees of longitude at the equator is about 56 m.
  for (double longitude : {0.0, 0.0005, 0.002}) ASSERT_TRUE(source->deliver(at(0, longitude)));
  // The unfiltered recorder shows when all three fixes have passed. The filtered one keeps 0.0 as
  // its first, drops 0.0005 at about 56 m, and takes 0.002, about 223 m from 0.0.
  ASSERT_TRUE(pumpMainUntil([&] { return everything->count() == 3; }));
  // The condition never holds, so the loop runs on for 50 ms and a fix wrongly let through would
  // still turn up.
  RunLoop::main()->runUntil([] { return false; }, 50ms);

  auto fixes = recorder->fixes();
  ASSERT_EQ(fixes.size(), 2u);
  EXPECT_EQ(fixes[1].coordinate.longitude, 0.002);
  EXPECT_EQ(filtered->location()->coordinate.longitude, 0.002);
  for (auto id : recorder->threads()) EXPECT_EQ(id, std::this_thread::get_id());

  filtered->stopUpdatingLocation();
  unfiltered->stopUpdatingLocation();
  EXPECT_FALSE(source->deliver(at(1, 1))) << "the source stops with the last manager";
  LocationManager::setPositionSource(nullptr);
}

TEST(LocationManagerTest, NoFixIsDeliveredAfterStopEvenWhenAlreadyQueued) {
  auto source = std::make_shared<ScriptedPositionSource>();
  LocationManager::setPositionSource(source);
  auto recorder = std::make_shared<Recorder>();
  auto manager = LocationManager::create();
  manager->setDelegate(recorder);
  manager->startUpdatingLocation();
  ASSERT_TRUE(source->deliver(at(1, 1)));  // queued on the main loop, not yet run
  manager->stopUpdatingLocation();
  // Gives the queued fix its chance to run; without this the zero count would prove nothing.
  RunLoop::main()->runUntil([] { return false; }, 50ms);
  EXPECT_EQ(recorder->count(), 0u);
  LocationManager::setPositionSource(nullptr);
}

TEST(LocationManagerTest, AuthorisationIsADeviceSettingThatManagersHearAbout) {
  auto recorder = std::make_shared<Recorder>();
  auto manager = LocationManager::create();
  manager->setDelegate(recorder);
  EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::AuthorizedAlways);

  LocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
  // The request is only counted; the status stays what the setter made it.
  manager->requestAlwaysAuthorization();
  EXPECT_EQ(manager->authorizationRequestCount(), 1);
  EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::AuthorizedWhenInUse)
      << "nobody is there to grant the request";
  ASSERT_TRUE(pumpMainUntil([&] { return !recorder->statuses().empty(); }));
  EXPECT_EQ(recorder->statuses().front(), AuthorizationStatus::AuthorizedWhenInUse);

  LocationManager::setLocationServicesEnabled(false);
  EXPECT_FALSE(LocationManager::locationServicesEnabled());
  LocationManager::setLocationServicesEnabled(true);
  LocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedAlways);
}

}  // namespace
}  // namespace korva
