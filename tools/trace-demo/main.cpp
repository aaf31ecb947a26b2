// The trace SDK's main job: start the service, gather positions replayed from
// a route file, upload them in packs, receive a pushed fence alarm, stop.
// Prints progress and a summary; exits 0 only when every gathered point was
// acknowledged (and, against the built-in gateway, the alarm arrived).
//
// The gateway is the built-in simulator on a free loopback port unless
// --gateway names another. Service key, security code, service id, entity
// name and IV come from flags, the environment (KORVA_TRACE_AK,
// KORVA_TRACE_MCODE, KORVA_TRACE_SERVICE_ID, KORVA_TRACE_ENTITY,
// KORVA_TRACE_IV) or a settings file of key=value lines (--settings); the key,
// code and IV are never printed. The IV is 16 characters taken as they are or
// 32 hexadecimal digits spelling the 16 bytes; anything else stops the program
// at once.
#include <KorvaTraceSDK/PNXAction.h>
#include <KorvaTraceSDK/PNXPushMessage.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/location/location_manager.h"
#include "platform/location/position_source.h"
#include "platform/location/route.h"
#include "tools/trace-service/gateway.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

using namespace std::chrono_literals;
namespace ts = korva::trace_service;

// `settings` starts with the demo account and is overwritten by key from the environment, the
// settings file and the flags. An empty "iv" means that the user gave none.
struct Options {
  std::string route;
  std::string gateway;  // HOST:PORT, empty for the built-in one
  std::map<std::string, std::string> settings{{"ak", "korva-demo-service-key"},
                                              {"mcode", "korva-demo-code"},
                                              {"service_id", "1001"},
                                              {"entity", "demo-car-1"},
                                              {"iv", ""}};
  // Replay speed: at 2 the route is driven in half its recorded time.
  double rate = 2;
  // Bounds only the wait for the last uploads after gathering has stopped; the other waits have
  // fixed limits.
  double timeout = 120;
};

void usage() {
  std::fprintf(
      stderr,
      "usage: trace-demo --route FILE [--gateway HOST:PORT] [--settings FILE]\n"
      "                  [--ak KEY] [--mcode CODE] [--service-id ID] [--entity NAME] [--iv IV]\n"
      "                  [--rate SPEED] [--timeout SECONDS]\n"
      "IV: 16 characters, or 32 hexadecimal digits\n");
}

// Later lines replace earlier values. A line with no '=' makes the whole file fail, though the
// lines before it have already been stored.
bool readSettingsFile(const std::string& path, Options& o) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first '=', so a value may contain more of them. Nothing is trimmed: "entity =
    // car" would set a key named "entity " with a trailing space.
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    o.settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return true;
}

// The environment replaces the defaults, then the arguments apply from left to right. So
// "--settings F --ak K" keeps K, while "--ak K --settings F" takes the key from F if it has one.
bool parse(int argc, char** argv, Options& o) {
  const std::map<std::string, std::string> env{{"KORVA_TRACE_AK", "ak"},
                                               {"KORVA_TRACE_MCODE", "mcode"},
                                               {"KORVA_TRACE_SERVICE_ID", "service_id"},
                                               {"KORVA_TRACE_ENTITY", "entity"},
                                               {"KORVA_TRACE_IV", "iv"}};
  for (const auto& [var, key] : env) {
    // A variable that is set but empty still replaces the default.
    if (const char* v = std::getenv(var.c_str())) o.settings[key] = v;
  }
  const std::map<std::string, std::string> flags{{"--ak", "ak"},
                                                 {"--mcode", "mcode"},
                                                 {"--service-id", "service_id"},
                                                 {"--entity", "entity"},
                                                 {"--iv", "iv"}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--route")
      o.route = v;
    else if (a == "--gateway")
      o.gateway = v;
    else if (a == "--settings") {
      if (!readSettingsFile(v, o)) return false;
    } else if (a == "--rate")
      o.rate = std::atof(v.c_str());
    else if (a == "--timeout")
      o.timeout = std::atof(v.c_str());
    else if (flags.count(a))
      o.settings[flags.at(a)] = v;
    else
      return false;
  }
  return !o.route.empty() && o.rate > 0 && o.timeout > 0;
}

// Collects the SDK's answers for main, which polls them while it runs the loop. Each code starts
// at -1 for "no answer yet", so the waits test for >= 0, and main takes 0 as success.
class Delegate final : public PNXTraceDelegate {
 public:
  void onStartService(std::uint64_t c) override { startCode = static_cast<int>(c); }
  void onStopService(std::uint64_t c) override { stopCode = static_cast<int>(c); }
  void onStartGather(std::uint64_t c) override { gatherCode = static_cast<int>(c); }
  void onStopGather(std::uint64_t c) override { stopGatherCode = static_cast<int>(c); }
  void onChangeGatherAndPackIntervals(std::uint64_t c) override {
    intervalCode = static_cast<int>(c);
  }
  void onGetPushMessage(const std::shared_ptr<PNXPushMessage>& m) override {
    std::lock_guard<std::mutex> guard(mutex);
    // The cast gives null for any other kind of content; such a push still counts below but leaves
    // the fence name alone.
    if (auto alarm = std::dynamic_pointer_cast<PNXPushMessageFenceAlarmContent>(m->content)) {
      alarmFence = alarm->fenceName.value_or("?");
    }
    // Raised after the name is stored and under the same lock, so a reader that sees the count and
    // then takes the lock finds the name complete.
    ++pushes;
  }
  std::atomic<int> startCode{-1}, stopCode{-1}, gatherCode{-1}, stopGatherCode{-1},
      intervalCode{-1}, pushes{0};
  std::mutex mutex;
  // Guarded by `mutex`, unlike the atomics above.
  std::string alarmFence;
};

// Returns the first column of the first row as an integer. 0 also stands for no store, a failed
// query or an empty result.
std::int64_t query(const std::string& sql, const std::vector<korva::Value>& args = {}) {
  std::int64_t n = 0;
  if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
    store->inDatabase([&](PNXDatabase& db) {
      auto rows = db.executeQuery(sql, args);
      if (rows && !rows->empty()) n = rows->rows[0][0].toInteger();
    });
  }
  return n;
}

// Runs the main run loop while waiting, so that its work goes on. True if `done` held in time; the
// limit is cut to whole milliseconds, 2.5 becoming 2500.
bool pumpUntil(const std::function<bool()>& done, double seconds) {
  return korva::RunLoop::main()->runUntil(
      done, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  // Remembered because the built-in gateway must later be given the same IV.
  const bool ownIV = !o.settings["iv"].empty();
  if (ownIV && !PNXStaticData::setSessionIV(o.settings["iv"])) {
    std::fprintf(
        stderr,
        "trace-demo: the IV setting (iv=, --iv or KORVA_TRACE_IV) must be 16 characters or 32 "
        "hexadecimal digits\n");
    return 2;
  }
  std::string error;
  auto route = korva::loadRoute(o.route, &error);
  // An empty route is refused here because front() and back() are used on it further down.
  if (!route || route->empty()) {
    std::fprintf(stderr, "trace-demo: the route cannot be used: %s\n", error.c_str());
    return 2;
  }
  const std::string entity = o.settings["entity"];
  // Text that is no number gives 0, an id which initInfo is expected to refuse below.
  const auto serviceID = std::strtoull(o.settings["service_id"].c_str(), nullptr, 10);

  // Stays null when --gateway names another service; later steps test it before they push an alarm
  // or count what was stored.
  std::unique_ptr<ts::Gateway> gateway;
  if (o.gateway.empty()) {
    ts::GatewayConfig config;
    config.db_path = (korva::paths::home() / "gateway-points.sqlite").string();
    // The gateway knows just this one account, built from the same settings the SDK logs in with.
    config.accounts.push_back(
        {o.settings["ak"], static_cast<std::int64_t>(serviceID), o.settings["mcode"]});
    config.login_answer.heartbeat_period = 5;
    if (ownIV) {
      // Read back from the SDK rather than from the setting, which may be 32 hexadecimal digits
      // spelling the 16 bytes needed here.
      const std::string iv = PNXStaticData::sessionIV();
      config.iv = ts::Bytes(iv.begin(), iv.end());
    }
    gateway = ts::Gateway::start(config, error);
    if (!gateway) {
      std::fprintf(stderr, "trace-demo: the built-in gateway did not start: %s\n", error.c_str());
      return 1;
    }
    PNXStaticData::setGatewayHost("127.0.0.1");
    PNXStaticData::setGatewayPort(gateway->port());
    std::printf("gateway: built-in simulator on 127.0.0.1:%u\n", gateway->port());
  } else {
    // Splits at the last colon: "localhost:9000" gives host "localhost" and port 9000. With no
    // colon the port becomes 0 and is refused, and the upper bound keeps the cast to 16 bits
    // exact.
    const auto colon = o.gateway.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(o.gateway.c_str() + colon + 1);
    if (port <= 0 || port > 65535) {
      std::fprintf(stderr, "trace-demo: --gateway wants HOST:PORT\n");
      return 2;
    }
    PNXStaticData::setGatewayHost(o.gateway.substr(0, colon));
    PNXStaticData::setGatewayPort(static_cast<std::uint16_t>(port));
    std::printf("gateway: %s\n", o.gateway.c_str());
  }

  const PNXServiceOption account(o.settings["ak"], o.settings["mcode"], serviceID);
  if (!PNXAction::sharedInstance().initInfo(&account)) {
    std::fprintf(stderr,
                 "trace-demo: service key, security code and a non-zero service id are needed\n");
    return 2;
  }
  // The replayed route takes the place of a positioning device. Source, service switch and
  // authorization are all set before gathering starts.
  korva::LocationManager::setPositionSource(
      std::make_shared<korva::RouteFileSource>(*route, o.rate));
  korva::LocationManager::setLocationServicesEnabled(true);
  korva::LocationManager::setAuthorizationStatus(korva::AuthorizationStatus::AuthorizedAlways);

  auto delegate = std::make_shared<Delegate>();
  PNXAction& sdk = PNXAction::sharedInstance();
  sdk.changeGatherAndPackIntervals(2, 4, delegate);
  const PNXStartServiceOption start(entity);
  // SQLite keeps in sqlite_sequence the highest row id ever given out, and deleting rows does not
  // lower it. The growth since this reading therefore counts the points added in this run even
  // after uploaded rows are gone: 40 now and 55 later means 15 gathered. ifnull covers a table
  // that has had no row yet.
  const std::int64_t firstRow =
      query("select ifnull(max(seq),0) from sqlite_sequence where name='location'");
  // Points of this entity left over from before also get uploaded, so they enter the count of
  // acknowledged ones: 3 waiting before, 10 gathered and 4 waiting now make 10 + 3 - 4 = 9.
  const std::int64_t waitingBefore =
      query("select count(*) from location where entity_name = ?", {korva::Value(entity)});

  sdk.startService(&start, delegate);
  pumpUntil([&] { return delegate->startCode >= 0; }, 30);
  std::printf("start service: %d\n", delegate->startCode.load());
  // A wait that ran out leaves the code at -1, so this covers both a refusal and no answer.
  if (delegate->startCode != 0) return 1;
  sdk.startGather(delegate);
  pumpUntil([&] { return delegate->gatherCode >= 0; }, 10);
  std::printf("start gather: %d\n", delegate->gatherCode.load());
  if (delegate->gatherCode != 0) return 1;

  auto gathered = [&] {
    return query("select ifnull(max(seq),0) from sqlite_sequence where name='location'") - firstRow;
  };
  auto waiting = [&] {
    return query("select count(*) from location where entity_name = ?", {korva::Value(entity)});
  };
  // The time the replay takes plus 2 seconds of margin: a route whose last point lies at 60 s,
  // replayed at rate 2, gives 60 / 2 + 2 = 32.
  const double drive = route->back().offset / o.rate + 2;
  const double startedAt =
      std::chrono::duration<double>(korva::Clock::now().time_since_epoch()).count();
  bool pushed = false;
  for (;;) {
    const double now =
        std::chrono::duration<double>(korva::Clock::now().time_since_epoch()).count();
    if (now - startedAt >= drive) break;
    // The condition never holds, so this simply runs the loop for one second between progress
    // lines.
    pumpUntil([] { return false; }, 1);
    const std::int64_t g = gathered();
    std::printf("  gathered %lld, acknowledged %lld\n", static_cast<long long>(g),
                static_cast<long long>(g + waitingBefore - waiting()));
    // Waits for two gathered points before sending the alarm. `pushed` turns true only when
    // send_push returns a value, so a failed attempt is repeated in the next round and a
    // successful one is not.
    if (gateway && !pushed && g >= 2) {
      ts::FenceAlarm alarm;
      alarm.fence_id = 7;
      alarm.fence = "depot";
      alarm.monitored_person = entity;
      alarm.action = 1;
      alarm.point.latitude = route->front().location.coordinate.latitude;
      alarm.point.longitude = route->front().location.coordinate.longitude;
      alarm.point.time = korva::Clock::unixSeconds();
      ts::Push push;
      push.entity_name = entity;
      push.info_type = 3;
      push.content = alarm.to_json();
      pushed = gateway->send_push(push).has_value();
    }
  }
  // Gathering stops before the wait for uploads, since new points would keep the waiting count
  // from settling at 0. The service keeps running until then because it does the uploading.
  sdk.stopGather(delegate);
  pumpUntil([&] { return delegate->stopGatherCode >= 0; }, 10);
  std::printf("stop gather: %d\n", delegate->stopGatherCode.load());

  const bool drained = pumpUntil([&] { return waiting() == 0; }, o.timeout);
  // The alarm may still be on its way when the last point is acknowledged, so it gets up to 10
  // more seconds.
  if (gateway) pumpUntil([&] { return delegate->pushes > 0; }, 10);
  sdk.stopService(delegate);
  std::printf("stop service: %d\n", delegate->stopCode.load());

  const std::int64_t total = gathered();
  const std::int64_t left = waiting();
  std::printf("summary: %lld points gathered, %lld acknowledged, %lld left",
              static_cast<long long>(total), static_cast<long long>(total + waitingBefore - left),
              static_cast<long long>(left));
  if (gateway) {
    const ts::Journal j = gateway->journal();
    std::printf(", %zu packs, %zu points stored by the gateway", j.packs.size(),
                static_cast<std::size_t>(gateway->store().count()));
  }
  {
    // The fence name is a plain string that the delegate writes under this lock.
    std::lock_guard<std::mutex> guard(delegate->mutex);
    if (delegate->pushes > 0)
      std::printf(", fence alarm \"%s\" received", delegate->alarmFence.c_str());
  }
  std::printf("\n");
  // `total > 0` matters because a run that gathered nothing would also have nothing left waiting.
  // The alarm is required only with the built-in gateway, the one that this program makes send it.
  const bool ok = drained && total > 0 && left == 0 && (!gateway || delegate->pushes > 0);
  std::printf("%s\n", ok ? "OK" : "FAILED");
  // Stopped only after its journal and store have been read for the summary.
  if (gateway) gateway->stop();
  return ok ? 0 : 1;
}
