// The service facade and state machine, and the keep-alive checks, against
// the gateway simulator on loopback. Shares the process-wide session (and the
// network source) with session_test.cpp.
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXAction.h>
#include <KorvaTraceSDK/PNXPushMessage.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/location/location_manager.h"
#include "platform/location/position_source.h"
#include "platform/net/reachability.h"
#include "tools/trace-service/gateway.h"
#include "trace/service/PNXGatherOperation.h"
#include "trace/service/PNXLocationProtocols.h"
#include "trace/service/PNXNotifications.h"
#include "trace/service/PNXPackOperations.h"
#include "trace/service/PNXServiceOperations.h"
#include "trace/service/PNXSetupInfo.h"
#include "trace/service/PNXSocketManager.h"
#include "trace/service/PNXTraceManager.h"
#include "trace/store/PNXSqliteManager.h"

namespace korva::testing {
// The network source of the session tests' environment.
void setTestNetwork(ReachabilityStatus status);
}  // namespace korva::testing

namespace {

namespace ts = korva::trace_service;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records every code per callback.
class Recorder : public PNXTraceDelegate {
 public:
  void onStartService(std::uint64_t c) override { add(start, c); }
  void onStopService(std::uint64_t c) override { add(stop, c); }
  void onStartGather(std::uint64_t c) override { add(gatherStart, c); }
  void onGetPushMessage(const std::shared_ptr<PNXPushMessage>& m) override {
    std::lock_guard<std::mutex> guard(mutex_);
    pushes.push_back(m);
    changed_.notify_all();
  }
  std::vector<std::shared_ptr<PNXPushMessage>> waitPushes(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return pushes.size() >= n; });
    return pushes;
  }
  std::vector<std::shared_ptr<PNXPushMessage>> pushes;
  void onStopGather(std::uint64_t c) override {
    add(stop, 100 + c);
  }  // interleaved with the stop codes
  void onChangeGatherAndPackIntervals(std::uint64_t c) override { add(intervals, c); }
  void onSetCacheMaxSize(std::uint64_t c) override { add(cache, c); }

  std::vector<std::uint64_t> waitStart(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return start.size() >= n; });
    return start;
  }
  std::vector<std::uint64_t> waitGather(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return gatherStart.size() >= n; });
    return gatherStart;
  }
  std::vector<std::uint64_t> start, stop, gatherStart, intervals, cache;

 private:
  void add(std::vector<std::uint64_t>& to, std::uint64_t c) {
    std::lock_guard<std::mutex> guard(mutex_);
    to.push_back(c);
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(ServiceFacade, EntityNamesAreLettersDigitsDashesAndIdeographsThatFitTheLogin) {
  const std::string cjk = "\xE8\xBD\xA6";  // one ideograph, three bytes
  std::string cjk85, cjk86;
  for (int i = 0; i < 85; ++i) cjk85 += cjk;
  cjk86 = cjk85 + cjk;
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"car_7-A", true},      {std::string(128, 'a'), true},
      {cjk85, true},          {"", false},
      {"a b", false},         {std::string(129, 'a'), false},
      {cjk86, false},  // 258 bytes: more than the login's one-byte length can carry
      {"\xE8\xBD", false},    {"car\xFF", false},
      {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PNXAction::isValidEntityName(c.name), c.valid) << c.name;
  }
}

TEST(ServiceFacade, ArgumentErrorsAreAnsweredAtOnceToTheGivenDelegate) {
  auto stored = std::make_shared<Recorder>();
  auto caller = std::make_shared<Recorder>();
  PNXTraceManager::sharedInstance().setDelegate(stored);

  const PNXStartServiceOption noName;
  const PNXStartServiceOption spaced(std::string("a b"));
  PNXAction::sharedInstance().startService(nullptr, caller);
  PNXAction::sharedInstance().startService(&noName, caller);
  PNXAction::sharedInstance().startService(&spaced, caller);
  EXPECT_EQ(caller->start, (std::vector<std::uint64_t>{2, 2, 2}));
  EXPECT_EQ(PNXTraceManager::sharedInstance().delegate(), stored);  // left as it was

  struct Interval {
    std::uint64_t gather, pack, code;
  };
  for (const Interval& i :
       {Interval{2, 4, 0}, Interval{5, 30, 0}, Interval{300, 300, 0}, Interval{3, 4, 1},
        Interval{1, 2, 1}, Interval{2, 301, 1}, Interval{0, 0, 1}}) {
    auto d = std::make_shared<Recorder>();
    PNXAction::sharedInstance().changeGatherAndPackIntervals(i.gather, i.pack, d);
    EXPECT_EQ(d->intervals, std::vector<std::uint64_t>{i.code}) << i.gather << "/" << i.pack;
  }

  fs::remove(PNXSetupInfo::path());
  for (auto [size, code] :
       {std::pair<std::uint64_t, std::uint64_t>{49, 2}, {UINT64_MAX / 1024 + 1, 2}, {50, 0}}) {
    auto d = std::make_shared<Recorder>();
    PNXAction::sharedInstance().setCacheMaxSize(size, d);
    EXPECT_EQ(d->cache, std::vector<std::uint64_t>{code}) << size;
  }
  EXPECT_EQ(PNXSetupInfo::cacheSizeKilobytes(), std::optional<std::uint64_t>(51200));
  fs::remove(PNXSetupInfo::path());

  const PNXServiceOption noKey(std::nullopt, std::string("code"), 5);
  const PNXServiceOption noId(std::string("key"), std::string("code"), 0);
  EXPECT_FALSE(PNXAction::sharedInstance().initInfo(nullptr));
  EXPECT_FALSE(PNXAction::sharedInstance().initInfo(&noKey));
  EXPECT_FALSE(PNXAction::sharedInstance().initInfo(&noId));
  PNXStaticData::resetToDefaults();
}

void clearStore() {
  PNXSqliteManager::defaultManager()->inDatabase(
      [](PNXDatabase& db) { db.executeUpdate("delete from location"); });
}

class TraceService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home folder may not exist yet when this is the first test to run.
    fs::create_directories(korva::paths::home());
    ts::GatewayConfig config;
    config.db_path = (korva::paths::home() / "service-gateway.sqlite").string();
    // The gateway keeps each record once: records an earlier test uploaded
    // would hide this test's from its count.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      fs::remove(config.db_path + suffix);
    }
    std::string error;
    gateway_ = ts::Gateway::start(config, error);
    ASSERT_TRUE(gateway_) << error;
    PNXStaticData::resetToDefaults();
    PNXStaticData::setGatewayPort(gateway_->port());
    const PNXServiceOption account(std::string("service-key"), std::string("code"), 4711);
    ASSERT_TRUE(PNXAction::sharedInstance().initInfo(&account));
  }
  void TearDown() override {
    if (PNXTraceManager::sharedInstance().serviceState() == 2)
      PNXAction::sharedInstance().stopService(delegate_);
    if (gateway_) gateway_->stop();
    PNXStaticData::resetToDefaults();
  }
  void start(const char* entity = "car-7") {
    const PNXStartServiceOption option{std::string(entity)};
    PNXAction::sharedInstance().startService(&option, delegate_);
  }

  std::unique_ptr<ts::Gateway> gateway_;
  std::shared_ptr<Recorder> delegate_ = std::make_shared<Recorder>();
};

TEST_F(TraceService, StartsLogsInSendsHeartbeatsAndStops) {
  clearStore();  // with a backlog to send the link is never idle long enough for a heartbeat
  korva::TestClock clock;
  start();
  start();  // still connecting
  EXPECT_EQ(delegate_->waitStart(2), (std::vector<std::uint64_t>{6, 0}));
  EXPECT_EQ(PNXTraceManager::sharedInstance().serviceState(), 2u);
  start();  // running
  EXPECT_EQ(delegate_->waitStart(3).back(), 7u);

  // The heartbeat operation sets its timer on its own thread soon after the
  // login; step the clock a heartbeat at a time until one goes out.
  bool beat = false;
  for (int i = 0; i < 40 && !beat; ++i) {
    clock.advance(15s);
    beat = gateway_->wait_for([](const ts::Journal& j) { return j.heartbeats >= 1; }, 500ms);
  }
  EXPECT_TRUE(beat);

  PNXAction::sharedInstance().stopService(delegate_);
  PNXAction::sharedInstance().stopService(delegate_);
  EXPECT_EQ(delegate_->stop, (std::vector<std::uint64_t>{8, 9}));
  EXPECT_FALSE(PNXTraceManager::sharedInstance().inProcessOfService());
}

TEST_F(TraceService, RefusedLoginEndsTheStartAndAnUnreachableGatewayStillStartsIt) {
  gateway_->set_faults({.refuse_login = true});
  start();
  EXPECT_EQ(delegate_->waitStart(1), std::vector<std::uint64_t>{5});
  EXPECT_EQ(PNXTraceManager::sharedInstance().serviceState(), 0u);

  // The refused session stays open until the gateway closes it; end it here
  // so its close is not reported in the middle of the next start.
  PNXSocketManager::defaultManager().close();
  gateway_.reset();  // nothing listens any more
  start();
  EXPECT_EQ(delegate_->waitStart(2), (std::vector<std::uint64_t>{5, 1}));
  EXPECT_EQ(PNXTraceManager::sharedInstance().serviceState(), 2u);
  PNXAction::sharedInstance().stopService(delegate_);
  EXPECT_EQ(delegate_->stop, std::vector<std::uint64_t>{8});
}

std::int64_t storedRows(const std::string& entity) { return PNXPackOperation::countRows(entity); }

// The largest row id ever given out (ids are never reused).
std::int64_t lastRowId() {
  std::int64_t id = 0;
  PNXSqliteManager::defaultManager()->inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select seq from sqlite_sequence where name = 'location'");
    if (rows && !rows->empty()) id = rows->value(0, "seq").toInteger();
  });
  return id;
}

// Fixes the test hands over, location services on and allowed always, a
// network to send on: gathering may start.
std::shared_ptr<korva::ScriptedPositionSource> allowGathering() {
  auto source = std::make_shared<korva::ScriptedPositionSource>();
  korva::LocationManager::setPositionSource(source);
  korva::LocationManager::setLocationServicesEnabled(true);
  korva::LocationManager::setAuthorizationStatus(korva::AuthorizationStatus::AuthorizedAlways);
  korva::testing::setTestNetwork(korva::ReachabilityStatus::ReachableViaWiFi);
  return source;
}

TEST_F(TraceService, GatheredPositionsAreStoredUploadedAcknowledgedAndDeleted) {
  clearStore();
  fs::remove(PNXSetupInfo::path());
  korva::TestClock clock;
  auto source = allowGathering();

  const std::int64_t firstId = lastRowId();
  start();
  ASSERT_EQ(delegate_->waitStart(1), std::vector<std::uint64_t>{0});
  PNXAction::sharedInstance().startGather(delegate_);
  ASSERT_EQ(delegate_->waitGather(1), std::vector<std::uint64_t>{0});
  PNXAction::sharedInstance().startGather(delegate_);
  EXPECT_EQ(delegate_->waitGather(2).back(), 1u);  // already gathering

  korva::Location fix;
  fix.coordinate = {39.9, 116.4};
  fix.speed = 10;
  fix.course = 359.9;
  fix.horizontalAccuracy = 12;
  // The gather thread starts its location updates soon after answering 0.
  ASSERT_TRUE(source->waitUntilStarted(20s));
  ASSERT_TRUE(source->deliver(fix));

  // Tick by tick until the pack round (every 30 s) has uploaded a pack.
  bool packed = false;
  for (int i = 0; i < 60 && !packed; ++i) {
    clock.advance(5s);
    packed = gateway_->wait_for([](const ts::Journal& j) { return !j.packs.empty(); }, 200ms);
  }
  ASSERT_TRUE(packed);
  const ts::Journal j = gateway_->journal();
  ASSERT_FALSE(j.packs[0].pack.records.empty());
  const ts::LocationRecord& record = j.packs[0].pack.records.back();
  EXPECT_EQ(record.entity_name(), std::optional<std::string>("car-7"));
  ASSERT_TRUE(record.position);
  EXPECT_EQ(record.position->latitude, 23940000);
  EXPECT_EQ(record.position->longitude, 69840000);
  EXPECT_EQ(record.position->speed, 3600);
  EXPECT_EQ(record.position->direction, 179);
  EXPECT_EQ(j.packs[0].ack, "sent");

  // What was acknowledged is gone; the session still runs. The delete runs on the
  // pack thread once the answer is in, so it may trail the gateway's journal.
  const auto ackedRowsDeleted = [&] { return storedRows("car-7") < lastRowId() - firstId; };
  for (int i = 0; i < 400 && !ackedRowsDeleted(); ++i) std::this_thread::sleep_for(25ms);
  PNXAction::sharedInstance().stopService(delegate_);
  EXPECT_EQ(delegate_->stop,
            (std::vector<std::uint64_t>{106, 8}));  // gathering ends before the service
  std::size_t uploaded = 0;
  for (const auto& p : gateway_->journal().packs) {
    if (p.ack == "sent") uploaded += p.pack.records.size();
  }
  const std::int64_t inserted = lastRowId() - firstId;
  const std::int64_t left = storedRows("car-7");
  EXPECT_GE(uploaded, 1u);
  EXPECT_LT(left, inserted);  // acknowledged rows were deleted
  EXPECT_GE(left + static_cast<std::int64_t>(uploaded), inserted);  // and no other row was lost
  PNXAction::sharedInstance().startGather(delegate_);
  EXPECT_EQ(delegate_->gatherStart.back(), 2u);  // no service any more
  korva::LocationManager::setPositionSource(nullptr);
}

// Holds the gathering thread in its "started" answer until released, as a
// busy machine may keep it from setting its timer after answering.
class HeldStart : public PNXTraceDelegate {
 public:
  void onStartGather(std::uint64_t code) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (code != 0) return;
    started_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return released_; });
  }
  bool waitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return started_; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
};

TEST_F(TraceService, TicksCountFromTheAnsweredStartHoweverLateTheTimerIsSet) {
  fs::remove(PNXSetupInfo::path());  // the default interval, 5 s
  korva::TestClock clock;
  auto source = allowGathering();
  start();
  ASSERT_EQ(delegate_->waitStart(1), std::vector<std::uint64_t>{0});

  const std::int64_t firstId = lastRowId();
  const auto ticksBy = [&](std::int64_t n) {
    for (int i = 0; i < 2000 && lastRowId() - firstId < n; ++i) std::this_thread::sleep_for(10ms);
    return lastRowId() - firstId;
  };
  auto held = std::make_shared<HeldStart>();
  PNXAction::sharedInstance().startGather(held);
  ASSERT_TRUE(held->waitStarted());
  clock.advance(3s);  // the application counts from its answer; the thread has not gone on
  held->release();
  ASSERT_TRUE(source->waitUntilStarted(20s));
  clock.advance(2s);
  EXPECT_EQ(ticksBy(1), 1);
  clock.advance(5s);
  EXPECT_EQ(ticksBy(2), 2);

  PNXAction::sharedInstance().stopGather(held);
  korva::LocationManager::setPositionSource(nullptr);
}

// Stores `count` distinct location records for `entity`, as gathering would.
void storeRecords(const std::string& entity, int count) {
  const std::string current = PNXStaticData::entityName();
  PNXStaticData::setEntityName(entity);
  PNXSqliteManager::defaultManager()->inDatabase([&](PNXDatabase& db) {
    db.executeUpdate("begin");
    for (int i = 0; i < count; ++i) {
      PNXLocation here;
      here.latitude = 30 + i * 1e-4;
      here.longitude = 120;
      PNXStaticData::setCurrentLocation(here);
      auto record = PNXLocationProtocol().buildBusinessData(3, 0);
      db.executeUpdate("insert into location values(?,?,?,?,?)",
                       {korva::Value(), korva::Value(entity), korva::Value(record),
                        korva::Value(1000 + i), korva::Value(1000 + i)});
    }
    db.executeUpdate("commit");
  });
  PNXStaticData::setEntityName(current);
}

TEST_F(TraceService, BacklogDrainsForEveryEntityAndSurvivesAGatewayRestart) {
  clearStore();
  fs::remove(PNXSetupInfo::path());
  korva::testing::setTestNetwork(korva::ReachabilityStatus::ReachableViaWiFi);
  storeRecords("car-7", 2000);
  storeRecords("old-car", 60);  // left from a session under another name
  const std::int64_t storedBefore = gateway_->store().count();
  start();
  ASSERT_EQ(delegate_->waitStart(1), std::vector<std::uint64_t>{0});
  ASSERT_TRUE(gateway_->wait_for([](const ts::Journal& j) { return j.packs.size() >= 5; }));

  // The gateway goes away mid-upload and comes back on the same port and store.
  const std::uint16_t port = gateway_->port();
  gateway_.reset();
  ASSERT_EQ(delegate_->waitStart(2).back(), 4u);  // the session saw the connection go
  ts::GatewayConfig config;
  config.db_path = (korva::paths::home() / "service-gateway.sqlite").string();
  config.port = port;
  std::string error;
  gateway_ = ts::Gateway::start(config, error);
  ASSERT_TRUE(gateway_) << error;
  PNXSocketManager::defaultManager().connect();  // what the silence check does after 60 s
  ASSERT_EQ(delegate_->waitStart(3).back(), 0u);

  bool drained = false;
  for (int i = 0; i < 600 && !drained; ++i) {
    drained = storedRows("car-7") == 0 && storedRows("old-car") == 0;
    if (!drained) gateway_->wait_for([](const ts::Journal&) { return false; }, 100ms);
  }
  EXPECT_TRUE(drained);
  // Every row reached the gateway exactly once (it keeps each record once).
  EXPECT_EQ(gateway_->store().count() - storedBefore, 2060);
}

// Each pack waits for its own acknowledgement: while an older entity's rows
// drain beside the current entity's, no pack goes out twice, also when the
// capacity makes every record a pack of its own.
TEST_F(TraceService, EveryStoredPointIsSentOnceWhileAnOldEntitysRowsDrainBeside) {
  // A pack interval shorter than the gather interval makes any waiting row a
  // backlog, so no round waits a pack interval before the last rows.
  ASSERT_TRUE(
      PNXSetupInfo::merge(
          {{"gather_interval", korva::Value(300)}, {"pack_interval", korva::Value(2)}}, true)
          .ok());
  korva::testing::setTestNetwork(korva::ReachabilityStatus::ReachableViaWiFi);
  struct Case {
    std::uint8_t capacity;  // units of 32 bytes; a record is about 40
    int current, old;
  };
  for (const Case& c : {Case{96, 600, 130}, Case{2, 40, 40}}) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity));
    clearStore();
    ts::LoginAnswer answer;
    answer.packed_data_capacity = c.capacity;
    gateway_->set_login_answer(answer);
    storeRecords("car-7", c.current);
    storeRecords("old-car", c.old);
    const std::size_t packsBefore = gateway_->journal().packs.size();
    const std::size_t startsBefore = delegate_->start.size();
    start();
    ASSERT_EQ(delegate_->waitStart(startsBefore + 1).back(), 0u);
    bool drained = false;
    for (int i = 0; i < 600 && !drained; ++i) {
      drained = storedRows("car-7") == 0 && storedRows("old-car") == 0;
      if (!drained) gateway_->wait_for([](const ts::Journal&) { return false; }, 100ms);
    }
    EXPECT_TRUE(drained);
    PNXAction::sharedInstance().stopService(delegate_);
    const ts::Journal j = gateway_->journal();
    std::size_t received = 0, packs = 0;
    for (std::size_t i = packsBefore; i < j.packs.size(); ++i) {
      received += j.packs[i].pack.records.size();
      ++packs;
    }
    EXPECT_EQ(received, static_cast<std::size_t>(c.current + c.old)) << "in " << packs << " packs";
  }
  fs::remove(PNXSetupInfo::path());
}

TEST_F(TraceService, PushesAreAcknowledgedEveryTimeAndDeliveredOnceForTheOwnKeyOnly) {
  // Each gateway numbers its pushes from the same first number, and the store
  // remembers delivered numbers for a quarter of an hour: an earlier run in
  // this home (a repeated test run) would have this run's pushes taken as
  // already delivered.
  PNXSqliteManager::defaultManager()->inDatabase(
      [](PNXDatabase& db) { db.executeUpdate("delete from push"); });
  start();
  ASSERT_EQ(delegate_->waitStart(1), std::vector<std::uint64_t>{0});
  ts::Push push;
  push.info_type = 3;
  push.content =
      R"({"fence_id":12,"fence":"depot","monitored_person":"car-7","action":1,"time":1700000000})";
  ASSERT_TRUE(gateway_->send_push(push, 2));  // the same push twice
  ts::Push foreign = push;
  foreign.ak = std::string(32, 'x');
  ASSERT_TRUE(gateway_->send_push(foreign));
  ts::Push last = push;
  last.content = R"({"fence_id":13})";
  ASSERT_TRUE(gateway_->send_push(last));
  // Pushes are handled in arrival order: a repeated delivery would come second, before the last.
  const auto delivered = delegate_->waitPushes(2);
  EXPECT_TRUE(gateway_->wait_for([](const ts::Journal& j) { return j.push_acks.size() == 4; }));
  ASSERT_EQ(delivered.size(), 2u);
  std::vector<std::uint64_t> fences;
  for (const auto& message : delivered) {
    EXPECT_EQ(message->type, 3);
    auto content = std::dynamic_pointer_cast<PNXPushMessageFenceAlarmContent>(message->content);
    ASSERT_TRUE(content);
    fences.push_back(content->fenceID);
  }
  EXPECT_EQ(fences, (std::vector<std::uint64_t>{12, 13}));
  auto first = std::dynamic_pointer_cast<PNXPushMessageFenceAlarmContent>(delivered[0]->content);
  EXPECT_EQ(first->fenceName, std::optional<std::string>("depot"));
}

TEST(Gathering, FixesBecomeRecordFieldsInTheirUnits) {
  struct Case {
    double speed, course, altitude, accuracy;
    std::uint16_t wantSpeed;
    std::uint8_t wantBearing;
    std::int16_t wantAltitude;
  };
  const Case cases[] = {
      {10, 359.9, 44.9, 12.7, 3600, 179, 44},
      {-1, -1, -3.5, 5, 0, 0, -3},  // unknown speed and course
      {std::nan(""), 90, std::nan(""), 5, 0, 45, 0},
  };
  for (const Case& c : cases) {
    korva::Location fix;
    fix.coordinate = {39.9, 116.4};
    fix.speed = c.speed;
    fix.course = c.course;
    fix.altitude = c.altitude;
    fix.horizontalAccuracy = c.accuracy;
    const PNXLocation l = PNXGatherOperation::locationFrom(fix, 1700000000);
    EXPECT_EQ(l.speed, c.wantSpeed);
    EXPECT_EQ(l.bearing, c.wantBearing);
    EXPECT_EQ(l.altitude, c.wantAltitude);
    EXPECT_EQ(l.loctime, 1700000000u);
  }
}

std::int64_t locationRows() {
  std::int64_t n = -1;
  PNXSqliteManager::defaultManager()->inDatabase([&](PNXDatabase& db) {
    n = db.executeQuery("select count(*) as n from location")->value(0, "n").toInteger();
  });
  return n;
}

// No file of this process may grow past `bytes` while it lives, as on a full
// disk; writes inside a file's present size still work.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit previous_{};
  void (*signal_)(int);
};

TEST(Gathering, AStoreThatCannotWriteIsReportedKeepsItsRowsAndTakesPositionsAgainLater) {
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  ASSERT_NE(store, nullptr);
  clearStore();
  ASSERT_TRUE(store->checkpoint());  // an empty log: it has no room to grow into below
  PNXGatherOperation gathering;      // ticks run on this thread
  gathering.gather();
  gathering.gather();
  ASSERT_EQ(locationRows(), 2);

  korva::log::CapturedLines lines;
  std::uintmax_t largest = 0;
  for (const char* suffix : {"", "-wal"}) {
    largest = std::max<std::uintmax_t>(
        largest, korva::paths::fileSize(store->path().string() + suffix).value_or(0));
  }
  int stored = 0;
  {
    FileSizeLimit full(largest);
    for (int i = 0; i < 200 && !lines.contains("cannot take positions"); ++i) {
      const std::int64_t before = locationRows();
      gathering.gather();
      stored += static_cast<int>(locationRows() - before);
    }
  }
  ASSERT_TRUE(lines.contains("the local store cannot take positions"))
      << "the store never filled up";
  EXPECT_EQ(locationRows(), 2 + stored);  // nothing stored before was lost
  gathering.gather();                     // space is back
  EXPECT_EQ(locationRows(), 3 + stored);
  EXPECT_TRUE(lines.contains(
      "the local store takes positions again; 1 gathered while it could not write were lost"));
  store->inDatabase([](PNXDatabase& db) {
    EXPECT_EQ(db.executeQuery("pragma integrity_check")->rows.at(0).at(0).toText(), "ok");
  });
  clearStore();
}

TEST(PackBuilding, PacksStopBelowTheCapacityAndAnOversizedRecordGoesAlone) {
  clearStore();
  PNXStaticData::resetToDefaults();
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  auto insert = [&](const std::string& entity, std::size_t bytes, std::int64_t time) {
    store->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("insert into location values(?,?,?,?,?)",
                       {korva::Value(), korva::Value(entity), korva::Value(korva::Data(bytes, 1)),
                        korva::Value(time), korva::Value(time)});
    });
  };
  struct Case {
    std::size_t rows, bytes;
    std::size_t taken;
  };
  // 3072 bytes of capacity: 50 rows of 60 bytes; 2 of 1024 (3 would reach it); 1 of 4000 alone.
  for (const Case& c : {Case{120, 60, 50}, Case{5, 1024, 2}, Case{3, 4000, 1}}) {
    clearStore();
    for (std::size_t i = 0; i < c.rows; ++i)
      insert("car", c.bytes, 1000 + static_cast<std::int64_t>(i));
    const PNXPackBuild build = PNXPackOperation::selectPack("car");
    EXPECT_EQ(build.rowIds.size(), c.taken) << c.bytes;
    EXPECT_EQ(build.messageNo, 1000 + c.taken - 1) << c.bytes;
  }
  clearStore();
}

TEST(PackBuilding, TheBacklogTestCountsOnlyTheEntitysRowsUpToItsThreshold) {
  clearStore();
  PNXSqliteManager::defaultManager()->inDatabase([&](PNXDatabase& db) {
    for (const auto& [entity, rows] : {std::pair<const char*, int>{"car", 3}, {"other", 5}}) {
      for (int i = 0; i < rows; ++i) {
        db.executeUpdate("insert into location values(?,?,?,?,?)",
                         {korva::Value(), korva::Value(entity), korva::Value(korva::Data{1}),
                          korva::Value(7), korva::Value(7)});
      }
    }
  });
  struct Case {
    const char* entity;
    std::int64_t n;
    bool more;
  };
  for (const Case& c : {Case{"car", 0, true}, Case{"car", 2, true}, Case{"car", 3, false},
                        Case{"car", 12, false}, Case{"other", 4, true}, Case{"none", 0, false}}) {
    EXPECT_EQ(PNXPackOperation::hasMoreRows(c.entity, c.n), c.more) << c.entity << " > " << c.n;
  }
  clearStore();
}

// Stores one row of "car" per message number given; answers their ids.
std::vector<std::int64_t> storeCarRows(const std::vector<std::int64_t>& messageNumbers) {
  std::vector<std::int64_t> ids;
  PNXSqliteManager::defaultManager()->inDatabase([&](PNXDatabase& db) {
    for (std::int64_t messageNo : messageNumbers) {
      db.executeUpdate("insert into location values(?,?,?,?,?)",
                       {korva::Value(), korva::Value("car"), korva::Value(korva::Data{1}),
                        korva::Value(7), korva::Value(messageNo)});
      ids.push_back(db.lastInsertRowId());
    }
  });
  return ids;
}

// The gateway's acknowledgement of a pack.
korva::Value ack(std::int64_t messageNo) {
  return korva::Value(korva::ValueDictionary{{"business_id", korva::Value(4105)},
                                             {"msg_flag", korva::Value(messageNo)}});
}

TEST(PackBuilding, APacksRowsAreOneIdRangeOfItsEntityUnlessARowBetweenWasLeftOut) {
  clearStore();
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  auto insert = [&](const char* entity, korva::Value location, std::int64_t messageNo) {
    std::int64_t id = 0;
    store->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("insert into location values(?,?,?,?,?)",
                       {korva::Value(), korva::Value(entity), std::move(location), korva::Value(1),
                        korva::Value(messageNo)});
      id = db.lastInsertRowId();
    });
    return id;
  };
  const korva::Value record(korva::Data{1, 2});
  // Deleted by range: only the entity's rows in it that still carry the
  // pack's number; another entity's row between them with the same number,
  // and the entity's row beyond the range, stay.
  const std::int64_t a = insert("car", record, 7);
  const std::int64_t bus = insert("bus", record, 7);
  const std::int64_t renumbered = insert("car", record, 8);
  const std::int64_t c = insert("car", record, 7);
  const std::int64_t after = insert("car", record, 7);
  store->inDatabase([&](PNXDatabase& db) {
    EXPECT_TRUE(db.transaction([&] {
      EXPECT_TRUE(PNXPackProtocol::deleteAcknowledged(db, {7, {a, renumbered, c}, "car"}));
    }));
  });
  std::vector<std::int64_t> left;
  store->inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select id from location order by id");
    ASSERT_TRUE(rows);
    for (const auto& row : rows->rows) left.push_back(row[0].toInteger());
  });
  EXPECT_EQ(left, (std::vector<std::int64_t>{bus, renumbered, after}));

  // A row that cannot be read is left out of the pack: its rows are then no
  // longer the whole range.
  clearStore();
  insert("car", record, 1);
  EXPECT_TRUE(PNXPackOperation::selectPack("car").wholeRange);
  insert("car", korva::Value("not a record"), 2);
  insert("car", record, 3);
  const PNXPackBuild build = PNXPackOperation::selectPack("car");
  EXPECT_EQ(build.rowIds.size(), 2u);
  EXPECT_FALSE(build.wholeRange);
  clearStore();
}

TEST(PackBuilding, AnAcknowledgementDeletesOnlyTheRowsItsPackCarried) {
  clearStore();
  // A pack of the first two rows under 7; the third row happens to carry 7 as
  // well. Another pack waits under 8.
  const std::vector<std::int64_t> ids = storeCarRows({7, 7, 7});
  auto seven = std::make_shared<PNXPackProtocol::Waiter>();
  auto eight = std::make_shared<PNXPackProtocol::Waiter>();
  PNXPackProtocol::rememberPack(7, {ids[0], ids[1]}, seven);
  PNXPackProtocol::rememberPack(8, {}, eight);
  EXPECT_TRUE(PNXPackProtocol().parseBusinessData(ack(9)));  // nobody sent 9: nobody wakes
  EXPECT_FALSE(seven->acknowledged.wait(0s));
  EXPECT_TRUE(PNXPackProtocol().parseBusinessData(ack(7)));
  EXPECT_EQ(storedRows("car"), 1);
  EXPECT_TRUE(seven->acknowledged.wait(0s));                 // its own pack released
  EXPECT_FALSE(eight->acknowledged.wait(0s));                // the other one still waits
  EXPECT_TRUE(PNXPackProtocol().parseBusinessData(ack(7)));  // a repeat deletes nothing more
  EXPECT_EQ(storedRows("car"), 1);
  EXPECT_FALSE(seven->acknowledged.wait(0s));
  EXPECT_FALSE(PNXPackProtocol::stopWaiting(8, eight));
  EXPECT_TRUE(PNXPackProtocol().parseBusinessData(ack(8)));
  EXPECT_FALSE(eight->acknowledged.wait(0s));  // it had stopped waiting
  EXPECT_FALSE(PNXPackProtocol().parseBusinessData(korva::Value(korva::ValueDictionary{})));
  clearStore();
}

TEST(PackBuilding, AWaiterThatTakesItsRowsGetsThemUnlessItGaveUpOrSharedItsNumber) {
  clearStore();
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  std::vector<std::int64_t> ids = storeCarRows({7, 7, 8, 8});
  // Acknowledged while waiting: the rows are handed over, not deleted.
  auto seven = std::make_shared<PNXPackProtocol::Waiter>(true);
  PNXPackProtocol::rememberPack(7, {ids[0], ids[1]}, seven);
  EXPECT_TRUE(PNXPackProtocol().parseBusinessData(ack(7)));
  EXPECT_TRUE(seven->acknowledged.wait(0s));
  EXPECT_EQ(storedRows("car"), 4);
  const auto handed = PNXPackProtocol::stopWaiting(7, seven);
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->messageNo, 7u);
  EXPECT_EQ(handed->rows, (std::vector<std::int64_t>{ids[0], ids[1]}));
  EXPECT_FALSE(PNXPackProtocol::stopWaiting(7, seven));  // handed over once
  store->inDatabase([&](PNXDatabase& db) {
    EXPECT_TRUE(
        db.transaction([&] { EXPECT_TRUE(PNXPackProtocol::deleteAcknowledged(db, *handed)); }));
  });
  EXPECT_EQ(storedRows("car"), 2);

  // Given up before its acknowledgement: the late one deletes the rows itself.
  auto late = std::make_shared<PNXPackProtocol::Waiter>(true);
  PNXPackProtocol::rememberPack(9, {ids[2], ids[3]}, late);
  EXPECT_FALSE(PNXPackProtocol::stopWaiting(9, late));
  store->inDatabase([&](PNXDatabase& db) {
    db.executeUpdate("update location set msgNo = 9 where id in (?,?)",
                     {korva::Value(ids[2]), korva::Value(ids[3])});
  });
  EXPECT_TRUE(PNXPackProtocol().parseBusinessData(ack(9)));
  EXPECT_EQ(storedRows("car"), 0);
  EXPECT_FALSE(PNXPackProtocol::stopWaiting(9, late));
  store->inDatabase([&](PNXDatabase& db) {
    for (int i = 2; i < 4; ++i) {
      db.executeUpdate("insert into location values(?,?,?,?,?)",
                       {korva::Value(ids[i]), korva::Value("car"), korva::Value(korva::Data{1}),
                        korva::Value(7), korva::Value(8)});
    }
  });

  // Two packs under one number (two entities' rows gathered in one second):
  // deleted at once, so neither waiter selects the other's rows again.
  auto first = std::make_shared<PNXPackProtocol::Waiter>(true);
  auto second = std::make_shared<PNXPackProtocol::Waiter>(true);
  PNXPackProtocol::rememberPack(8, {ids[2]}, first);
  PNXPackProtocol::rememberPack(8, {ids[3]}, second);
  EXPECT_TRUE(PNXPackProtocol().parseBusinessData(ack(8)));
  EXPECT_EQ(storedRows("car"), 0);
  EXPECT_TRUE(first->acknowledged.wait(0s));
  EXPECT_TRUE(second->acknowledged.wait(0s));
  EXPECT_FALSE(PNXPackProtocol::stopWaiting(8, first));
  EXPECT_FALSE(PNXPackProtocol::stopWaiting(8, second));
  clearStore();
}

TEST(KeepAliveChecks, SilenceReconnectsOnlyWhileTheNetworkIsUsable) {
  PNXStaticData::resetToDefaults();
  PNXStaticData::setGatewayPort(1);  // the connect itself is not what this looks at
  PNXSocketManager& socket = PNXSocketManager::defaultManager();
  const std::uint64_t now = korva::Clock::unixSeconds();
  // The connect the silence asks for fails on the socket's queue; its answer
  // is waited for below, so that it reaches no later test's observers.
  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  const auto token = korva::NotificationCenter::defaultCenter().addObserver(
      nullptr, std::string(PNXNotifyTraceManagerNotification), nullptr,
      [&](const korva::Notification&) {
        std::lock_guard<std::mutex> guard(mutex);
        ++answers;
        answered.notify_all();
      });

  korva::testing::setTestNetwork(korva::ReachabilityStatus::ReachableViaWiFi);
  const std::uint64_t before = socket.connectRequests();
  PNXStaticData::setLastReceiveTimeStamp(now - 60);  // exactly four heartbeats: not yet silent
  PNXOvertimeDetectOperation::overTimeDetect();
  EXPECT_EQ(socket.connectRequests(), before);
  PNXStaticData::setLastReceiveTimeStamp(now - 61);
  PNXOvertimeDetectOperation::overTimeDetect();
  EXPECT_EQ(socket.connectRequests(), before + 1);

  korva::testing::setTestNetwork(korva::ReachabilityStatus::NotReachable);
  PNXOvertimeDetectOperation::overTimeDetect();
  EXPECT_EQ(socket.connectRequests(), before + 1);
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(answered.wait_for(lock, 20s, [&] { return answers >= 1; }))
        << "the failed connect posted no action";
  }
  socket.close();
  korva::NotificationCenter::defaultCenter().removeObserver(token);
  PNXStaticData::resetToDefaults();
}

TEST(KeepAliveChecks, ASessionThatNeverReceivedCountsItsSilenceFromItsOpening) {
  PNXStaticData::resetToDefaults();
  PNXStaticData::setGatewayPort(1);  // nothing answers there
  PNXStaticData::setLastReceiveTimeStamp(0);
  PNXSocketManager& socket = PNXSocketManager::defaultManager();
  std::mutex mutex;
  std::condition_variable answered;
  int answers = 0;
  const auto token = korva::NotificationCenter::defaultCenter().addObserver(
      nullptr, std::string(PNXNotifyTraceManagerNotification), nullptr,
      [&](const korva::Notification&) {
        std::lock_guard<std::mutex> guard(mutex);
        ++answers;
        answered.notify_all();
      });
  korva::testing::setTestNetwork(korva::ReachabilityStatus::ReachableViaWiFi);
  {
    korva::TestClock clock;
    korva::log::CapturedLines lines;
    socket.connect();
    const std::uint64_t opened = socket.connectRequests();
    clock.advance(60s);
    PNXOvertimeDetectOperation::overTimeDetect();
    EXPECT_EQ(socket.connectRequests(), opened) << "four heartbeats since the opening";
    clock.advance(1s);
    PNXOvertimeDetectOperation::overTimeDetect();
    EXPECT_EQ(socket.connectRequests(), opened + 1);
    EXPECT_TRUE(lines.contains("the gateway has been silent for 61 s: reconnecting"))
        << ::testing::PrintToString(lines.lines());
  }
  {
    // Both connects fail on the socket's queue; their answers must reach
    // no later test's observers.
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(answered.wait_for(lock, 20s, [&] { return answers >= 2; }));
  }
  socket.close();
  korva::NotificationCenter::defaultCenter().removeObserver(token);
  PNXStaticData::resetToDefaults();
}

TEST(KeepAliveChecks, StoreAboveItsSizeLimitLosesItsOldestThousandRows) {
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  ASSERT_NE(store, nullptr);
  fs::remove(PNXSetupInfo::path());
  store->inDatabase([](PNXDatabase& db) {
    db.executeUpdate("delete from location");
    db.executeUpdate("begin");
    for (int i = 0; i < 1500; ++i) {
      // Inserted newest first, so id order and age differ.
      db.executeUpdate("insert into location values(?,?,?,?,?)",
                       {korva::Value(), korva::Value("car"), korva::Value(korva::Data(64, 7)),
                        korva::Value(10000 - i), korva::Value(1)});
    }
    db.executeUpdate("commit");
  });
  auto count = [&] {
    std::int64_t n = -1;
    store->inDatabase([&](PNXDatabase& db) {
      n = db.executeQuery("select count(*) as n from location")->value(0, "n").toInteger();
    });
    return n;
  };
  PNXOvertimeDetectOperation::overSizeDetect();  // no limit configured
  EXPECT_EQ(count(), 1500);

  ASSERT_TRUE(store->checkpoint());  // the size check measures the file with every commit in it
  const std::uint64_t kilobytes = *korva::paths::fileSize(store->path()) / 1024;
  ASSERT_TRUE(PNXSetupInfo::merge({{"cache_size", korva::Value(kilobytes)}}, true).ok());
  PNXOvertimeDetectOperation::overSizeDetect();  // exactly at the limit
  EXPECT_EQ(count(), 1500);

  ASSERT_TRUE(PNXSetupInfo::merge({{"cache_size", korva::Value(kilobytes - 1)}}, true).ok());
  PNXOvertimeDetectOperation::overSizeDetect();
  EXPECT_EQ(count(), 500);
  store->inDatabase([](PNXDatabase& db) {
    EXPECT_EQ(
        db.executeQuery("select min(timestamp) as t from location")->value(0, "t").toInteger(),
        10000 - 499);
  });
  fs::remove(PNXSetupInfo::path());
  clearStore();  // a backlog left here would keep a later service busy draining it
}

// Answers run with the manager's lock held; a delegate that calls the manager
// back from inside one (as an application reacting to a result does) must
// neither deadlock nor corrupt the state machine.
class ReenteringDelegate : public Recorder {
 public:
  void onStartService(std::uint64_t code) override {
    Recorder::onStartService(code);
    if (code != 0 || restarted_) return;
    auto self = shared();
    PNXAction::sharedInstance().changeGatherAndPackIntervals(5, 30, self);
    PNXAction::sharedInstance().stopService(self);
  }
  void onStopService(std::uint64_t code) override {
    Recorder::onStopService(code);
    if (code != 8 || restarted_) return;
    restarted_ = true;
    const PNXStartServiceOption option{std::string("car-8")};
    PNXAction::sharedInstance().startService(&option, shared());
  }
  std::weak_ptr<ReenteringDelegate> self;

 private:
  std::shared_ptr<ReenteringDelegate> shared() { return self.lock(); }
  std::atomic<bool> restarted_{false};
};

TEST_F(TraceService, ADelegateMayStartStopAndRetuneFromItsOwnAnswers) {
  auto reentering = std::make_shared<ReenteringDelegate>();
  reentering->self = reentering;
  delegate_ = reentering;
  start();
  // Login (0), the stop it triggers (8), the restart from the stop's answer
  // and its login (0): all within the recorder's bounded waits.
  EXPECT_EQ(reentering->waitStart(2), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(reentering->intervals, std::vector<std::uint64_t>{0});
  EXPECT_EQ(reentering->stop, std::vector<std::uint64_t>{8});
  EXPECT_EQ(PNXTraceManager::sharedInstance().serviceState(), 2u);
  EXPECT_TRUE(PNXTraceManager::sharedInstance().inProcessOfService());
  PNXAction::sharedInstance().stopService(reentering);
  EXPECT_EQ(reentering->stop, (std::vector<std::uint64_t>{8, 8}));
  EXPECT_EQ(PNXTraceManager::sharedInstance().serviceState(), 0u);
}

}  // namespace
