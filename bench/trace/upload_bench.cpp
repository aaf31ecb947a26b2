// Backlog drain: 100,000 stored location rows uploaded by the trace service
// to the gateway simulator on loopback, against a bare client that sends the
// same records in the same packs over one connection and waits for each
// acknowledgement, with nothing stored: the limit the gateway and loopback set.
//
// The gateway runs in a child process forked before anything else starts, so
// the CPU time and memory peak measured here are the uploader's alone.
// Reported per side: wall time (the benchmark time), "cmp_cpu_per_point_us"
// (user + system CPU per acknowledged point) and "cmp_peak_rss_growth_mib"
// (resident memory peak during the drain above the resident size before it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <KorvaTraceSDK/PNXAction.h>
#include <KorvaTraceSDK/PNXConstants.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/net/reachability.h"
#include "tools/trace-service/gateway.h"
#include "trace/protocol/TraceSdkApp.h"
#include "trace/protocol/tests/loopback_connection.h"
#include "trace/service/PNXLocationProtocols.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

namespace ts = korva::trace_service;
using namespace std::chrono_literals;

constexpr int kRows = 100000;
const std::string kAk = "bench-service-key";
const std::string kMcode = "bench-code";
constexpr std::uint64_t kServiceId = 4711;

std::uint16_t g_gatewayPort = 0;

// ---- the gateway child ----

// Forks the gateway; answers its port, or 0. The child serves until the
// parent closes `keepAlive` (or exits).
std::uint16_t forkGateway(int& keepAlive) {
  int portPipe[2], alivePipe[2];
  if (::pipe(portPipe) != 0 || ::pipe(alivePipe) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    ::close(portPipe[0]);
    ::close(alivePipe[1]);
    ts::GatewayConfig config;
    config.db_path = ":memory:";
    std::string error;
    auto gateway = ts::Gateway::start(config, error);
    const std::uint16_t port = gateway ? gateway->port() : 0;
    [[maybe_unused]] auto w = ::write(portPipe[1], &port, sizeof port);
    char c;
    while (::read(alivePipe[0], &c, 1) > 0) {
    }
    if (gateway) gateway->stop();
    ::_exit(0);
  }
  ::close(portPipe[1]);
  ::close(alivePipe[0]);
  keepAlive = alivePipe[1];
  std::uint16_t port = 0;
  if (::read(portPipe[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(portPipe[0]);
  return port;
}

// ---- measuring ----

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in KiB, or -1.
long statusKib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Resident peak of one stretch of work: the kernel's peak is reset to the
// current size first where it allows that.
class MemoryPeak {
 public:
  MemoryPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = statusKib("VmRSS");
  }
  double growthMib() const { return static_cast<double>(statusKib("VmHWM") - before_) / 1024.0; }

 private:
  long before_;
};

class DrainMeasure {
 public:
  DrainMeasure() : cpu_(cpuSeconds()), wall_(std::chrono::steady_clock::now()) {}
  void report(benchmark::State& state, std::size_t points) {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    state.SetIterationTime(wall);
    state.counters["cmp_cpu_per_point_us"] =
        (cpuSeconds() - cpu_) * 1e6 / static_cast<double>(points);
    state.counters["cmp_peak_rss_growth_mib"] = peak_.growthMib();
    state.counters["points_per_s"] = static_cast<double>(points) / wall;
  }

 private:
  MemoryPeak peak_;
  double cpu_;
  std::chrono::steady_clock::time_point wall_;
};

// ---- records ----

// Location records as gathering stores them, each with its own position and
// `entity` as its "_entity_name".
std::vector<std::vector<std::uint8_t>> makeRecords(const std::string& entity) {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(kRows);
  const std::string current = PNXStaticData::entityName();
  PNXStaticData::setEntityName(entity);
  for (int i = 0; i < kRows; ++i) {
    PNXLocation here;
    here.latitude = 30 + (i % 1000) * 1e-4;
    here.longitude = 120 + (i / 1000) * 1e-4;
    here.speed = 3600;
    PNXStaticData::setCurrentLocation(here);
    out.push_back(PNXLocationProtocol().buildBusinessData(3, 0));
  }
  PNXStaticData::setEntityName(current);
  return out;
}

// ---- the trace service ----

class Delegate final : public PNXTraceDelegate {
 public:
  void onStartService(std::uint64_t c) override { start = static_cast<int>(c); }
  void onStopService(std::uint64_t c) override { stop = static_cast<int>(c); }
  std::atomic<int> start{-1}, stop{-1};
};

bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return korva::RunLoop::main()->runUntil(done, limit);
}

// Only reads: at the level the drain's commits use, so a look does not switch
// the connection's synchronous level back and forth.
bool storeEmpty(PNXSqliteManager& store) {
  bool empty = false;
  store.inDatabase(
      [&](PNXDatabase& db) {
        auto rows = db.executeQuery("select id from location limit 1");
        empty = rows && rows->empty();
      },
      PNXSqliteManager::Sync::Normal);
  return empty;
}

// Runs the main run loop (the service may post to it) until the store is
// empty, looked at every 20 ms by a timer, or `limit` has passed. A timer
// rather than runUntil's condition, which is polled every few milliseconds:
// the harness's wake-ups are counted in the drain's CPU time.
bool drainedWithin(PNXSqliteManager& store, std::chrono::seconds limit) {
  auto loop = korva::RunLoop::main();
  bool drained = false;
  auto look = loop->scheduleTimer(20ms, true, [&](korva::Timer&) {
    if (!storeEmpty(store)) return;
    drained = true;
    loop->stop();
  });
  auto giveUp = loop->performAfter(limit, [&] { loop->stop(); });
  loop->run();
  look->invalidate();
  giveUp->invalidate();
  return drained;
}

void drainThroughService(benchmark::State& state) {
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr || g_gatewayPort == 0) return state.SkipWithError("no store or no gateway");
  const std::string entity = "bench-sdk";
  const auto records = makeRecords(entity);
  bool stored = true;
  store->inDatabase([&](PNXDatabase& db) {
    db.executeUpdate("delete from location");
    db.executeUpdate("begin");
    for (int i = 0; i < kRows; ++i) {
      stored = stored &&
               db.executeUpdate("insert into location values(?,?,?,?,?)",
                                {korva::Value(), korva::Value(entity), korva::Value(records[i]),
                                 korva::Value(1000 + i), korva::Value(1000 + i)});
    }
    db.executeUpdate("commit");
  });
  if (!stored) return state.SkipWithError("the backlog could not be stored");

  PNXStaticData::setGatewayHost("127.0.0.1");
  PNXStaticData::setGatewayPort(g_gatewayPort);
  const PNXServiceOption account(kAk, kMcode, kServiceId);
  if (!PNXAction::sharedInstance().initInfo(&account))
    return state.SkipWithError("account refused");
  auto delegate = std::make_shared<Delegate>();
  const PNXStartServiceOption option(entity);

  for (auto _ : state) {
    DrainMeasure measure;
    PNXAction::sharedInstance().startService(&option, delegate);
    if (!pump([&] { return delegate->start >= 0; }, 30s) || delegate->start != 0) {
      state.SkipWithError("the service did not start");
      break;
    }
    if (!drainedWithin(*store, 300s)) {
      state.SkipWithError("the backlog did not drain in 300 s");
      break;
    }
    measure.report(state, kRows);
  }
  PNXAction::sharedInstance().stopService(delegate);
  pump([&] { return delegate->stop >= 0; }, 30s);
  state.SetItemsProcessed(kRows);
}

// ---- the bare client ----

// Packs as the service cuts them: up to 50 records, staying below the
// capacity the gateway's login answer grants.
std::vector<std::string> cutPacks(const std::vector<std::vector<std::uint8_t>>& records) {
  const std::size_t capacity = ts::LoginAnswer{}.packed_data_capacity * 32u;
  std::vector<std::string> packs(1);
  std::size_t count = 0;
  for (const auto& r : records) {
    if (count == PNXSQLITESelectLimit ||
        (packs.back().size() + r.size() >= capacity && count > 0)) {
      packs.emplace_back();
      count = 0;
    }
    packs.back().append(r.begin(), r.end());
    ++count;
  }
  return packs;
}

void drainBareClient(benchmark::State& state) {
  if (g_gatewayPort == 0) return state.SkipWithError("no gateway");
  const std::vector<std::string> packs = cutPacks(makeRecords("bench-ref"));
  for (auto _ : state) {
    DrainMeasure measure;
    tracesdk::TraceSdkApp app;
    tracesdk::testing::LoopbackConnection conn(g_gatewayPort);
    bool ok = conn.connected() && conn.send(app.build_request_protocol_data(16, 0)) &&
              app.parse_response_protocol_data(conn.next_frame()) ==
                  R"({"business_id":4112,"operat_result":1})";
    app.set_app_info(kAk, "bench-ref", static_cast<std::int64_t>(kServiceId), kMcode, "");
    app.set_device_info(std::string(12, '0'), std::string(15, '0'), std::string(20, '0'), "Linux",
                        "3.0.4", std::string(32, '0'), "x86_64", "");
    ok = ok && conn.send(app.build_request_protocol_data(17, 0)) &&
         !app.parse_response_protocol_data(conn.next_frame()).empty();
    std::uint32_t msgNo = 1000;
    for (std::size_t i = 0; ok && i < packs.size(); ++i) {
      ++msgNo;
      ok = conn.send(app.build_pack_protocol_data(1, packs[i], msgNo));
      // Heartbeats or other frames may come first; wait for this pack's answer.
      const std::string expected =
          R"({"business_id":4105,"msg_flag":)" + std::to_string(msgNo) + "}";
      while (ok) {
        const std::string frame = conn.next_frame();
        if (frame.empty()) ok = false;
        if (app.parse_response_protocol_data(frame) == expected) break;
      }
    }
    if (!ok) {
      state.SkipWithError("the gateway did not acknowledge every pack");
      break;
    }
    measure.report(state, kRows);
  }
  state.SetItemsProcessed(kRows);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: the gateway gets a process of its own.
  int keepAlive = -1;
  g_gatewayPort = forkGateway(keepAlive);

  // The network reads as usable, so the backlog is sent round after round.
  auto network = std::make_shared<korva::InjectedReachabilitySource>();
  network->setStatus(korva::ReachabilityStatus::ReachableViaWiFi);
  korva::Reachability::shared().setSource(network);

  benchmark::Initialize(&argc, argv);
  const std::string input =
      "backlog of 100,000 rows, packs of up to 50, gateway in another process";
  korva::bench::both(
      korva::bench::compare("upload_drain", input, "bare client", drainThroughService,
                            drainBareClient),
      [](auto* b) {
        // Three drains a side, each from a freshly stored backlog: one drain
        // swings by more than the ratio's margin on this shared machine.
        b->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
      });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (keepAlive >= 0) ::close(keepAlive);
  ::wait(nullptr);
  return 0;
}
