/*
 * Long-running operations that live on a run loop: main() publishes the loop, lets setUp() add
 * timers or location updates, and runs until stop(). One sends heartbeats; one reconnects a silent
 * gateway session and trims the local store when its file grows too large; one holds location
 * updates open with a delegate that ignores them. A setUp() that answers false ends the operation
 * without a run or a tearDown().
 */
#include "trace/service/PNXServiceOperations.h"

#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <chrono>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/device/device.h"
#include "trace/protocol/PNXProtocolFormat.h"
#include "trace/service/PNXNetworkManager.h"
#include "trace/service/PNXSetupInfo.h"
#include "trace/service/PNXSocketManager.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

constexpr std::string_view kTag = "trace.operations";
constexpr std::uint16_t kHeartbeatBusiness = 1;

std::chrono::seconds seconds(std::uint64_t s) {
  return std::chrono::seconds(static_cast<std::int64_t>(s));
}

}  // namespace

void PNXRunLoopOperation::main() {
  {
    // Flag and loop share one lock with stop(): a stop() that comes first is seen here, and a
    // later one finds the loop.
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return;
    runloop_ = korva::RunLoop::current();
  }
  if (!setUp(*runloop_)) return;
  // A stop() between the unlock and run() still ends this run at once.
  runloop_->run();
  tearDown();
}

void PNXRunLoopOperation::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  stopped_ = true;
  if (runloop_) runloop_->stop();
}

void PNXHeartbeatOperation::heartbeat() {
  PNXSocketManager::defaultManager().write(PNXProtocolFormat::packRequestDataWithBusinessID(
      kHeartbeatBusiness, korva::Clock::unixSeconds()));
}

bool PNXHeartbeatOperation::setUp(korva::RunLoop& loop) {
  // The period is fixed here; a login answer that changes the interval counts only once an
  // operation is set up again.
  loop.scheduleTimer(seconds(PNXStaticData::heartbeatInterval()), true,
                     [](korva::Timer&) { heartbeat(); });
  return true;
}

void PNXOvertimeDetectOperation::overTimeDetect() {
  const std::uint64_t now = korva::Clock::unixSeconds();
  // A gateway that has never answered has been silent since the session was
  // opened, not since 1970.
  std::uint64_t since = PNXStaticData::lastReceiveTimeStamp();
  if (since == 0) since = PNXSocketManager::defaultManager().sessionOpenedAt();
  // The subtraction is unsigned, so a clock set back, or no session yet, must give 0 rather than a
  // huge silence.
  const std::uint64_t silence = since != 0 && now > since ? now - since : 0;
  // With an interval of 30 seconds, 120 seconds of silence are tolerated and 121 reconnect,
  // provided the network is usable.
  if (silence > 4 * PNXStaticData::heartbeatInterval() &&
      PNXNetworkManager::defaultManager().status()) {
    korva::log::info(
        kTag, "the gateway has been silent for " + std::to_string(silence) + " s: reconnecting");
    PNXSocketManager::defaultManager().connect();
  }
}

void PNXOvertimeDetectOperation::overSizeDetect() {
  const auto file = korva::paths::documents() / PNXSqliteManager::kFileName;
  if (!korva::paths::fileExists(file)) return;
  const auto limitKilobytes = PNXSetupInfo::cacheSizeKilobytes();
  if (!limitKilobytes) return;
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  // Recent commits wait in the write-ahead log; measure the file once it
  // holds them all.
  if (store != nullptr) store->checkpoint();
  const auto size = korva::paths::fileSize(file);
  // Whole kilobytes are compared: with a limit of 100, a file of 103423 bytes counts as 100 and
  // stays, while one of 103424 bytes (101) is trimmed.
  if (!size || *limitKilobytes >= *size / 1024) return;
  if (store == nullptr) return;
  store->inDatabase([](PNXDatabase& db) {
    const bool deleted = db.executeUpdate(
        "delete from location where id in (select id from location order by timestamp asc limit ?)",
        {korva::Value(PNXSQLITEDeleteNumOnce)});
    // Deleted rows leave free pages in the SQLite file, and vacuum rewrites it without them. It
    // cannot run inside a transaction, so this block must not be wrapped in one.
    if (deleted) db.executeUpdate("vacuum");
  });
  korva::log::info(kTag, "the local store is above its size limit: oldest location rows trimmed");
}

bool PNXOvertimeDetectOperation::setUp(korva::RunLoop& loop) {
  loop.scheduleTimer(seconds(4 * PNXStaticData::heartbeatInterval()), true,
                     [](korva::Timer&) { overTimeDetect(); });
  // 1000 rows x 0.75 x 0.5, in whole seconds: 375.
  const auto sizePeriod = seconds(PNXSQLITEDeleteNumOnce * 3 / 8);
  timer_ = loop.scheduleTimer(sizePeriod, true, [](korva::Timer&) { overSizeDetect(); });
  // The first size check need not wait a whole period.
  timer_->fire();
  return true;
}

void PNXOvertimeDetectOperation::tearDown() {
  if (timer_) timer_->invalidate();
}

namespace {
// The keep-alive manager handles no location event.
class IgnoreLocations final : public korva::LocationManagerDelegate {};
}  // namespace

bool PNXKeepAliveOperation::setUp(korva::RunLoop&) {
  if (!PNXStaticData::keepAlive()) return false;
  auto manager = korva::LocationManager::create();
  auto delegate = std::make_shared<IgnoreLocations>();
  manager->setDelegate(delegate);
  manager->setDesiredAccuracy(korva::kLocationAccuracyThreeKilometers);
  manager->setDistanceFilter(1000.0);
  manager->setPausesLocationUpdatesAutomatically(false);
  if (!korva::LocationManager::locationServicesEnabled()) return false;
  const double version = korva::Device::current().systemVersionNumber();
  if (version > 9) manager->setAllowsBackgroundLocationUpdates(true);
  if (korva::LocationManager::authorizationStatus() !=
      korva::AuthorizationStatus::AuthorizedAlways) {
    // The answer to the request is not awaited: this run ends, and a later one finds the
    // permission if it was granted.
    if (version > 8) manager->requestAlwaysAuthorization();
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(managerMutex_);
    locationManager_ = manager;
    delegate_ = delegate;
  }
  manager->startUpdatingLocation();
  return true;
}

void PNXKeepAliveOperation::stop() {
  {
    std::lock_guard<std::mutex> guard(managerMutex_);
    if (locationManager_) locationManager_->stopUpdatingLocation();
  }
  // Called after managerMutex_ is released, so the two locks are never held together.
  PNXRunLoopOperation::stop();
}
