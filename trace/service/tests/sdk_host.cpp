// A process that hosts the trace SDK for the crash test: it starts the
// service against a gateway on loopback, gathers numbered points through the
// gathering step until the store has taken a given number, and keeps
// uploading until it is killed. Started again on the same home, it carries on
// where the store says it stopped.
//
//   trace_sdk_host PORT OLD_ROWS BACKLOG GATHERED
//
// Every point's record carries its row id as the custom value "point", so the
// test can match what the gateway stored with what the store took. On a
// fresh store the host first stores OLD_ROWS rows under the entity "old-car"
// (left, as it were, by an earlier session under another name) and BACKLOG
// rows of its own entity, in one transaction each; then it gathers GATHERED
// more, one tick every 20 ms. It prints "gathered N" once the store has taken
// N rows in all, and "empty" once every row has left the store after that
// (the store keeps its file to itself, so the test cannot look in).
#include <KorvaTraceSDK/PNXAction.h>
#include <KorvaTraceSDK/PNXStaticData.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/run_loop.h"
#include "platform/net/reachability.h"
#include "trace/service/PNXGatherOperation.h"
#include "trace/service/PNXLocationProtocols.h"
#include "trace/service/PNXSetupInfo.h"
#include "trace/service/PNXTraceManager.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEntity = "crash-car";
constexpr const char* kOldEntity = "old-car";

// The custom value the next record carries.
std::atomic<std::int64_t> g_point{0};

class Host final : public PNXTraceDelegate {
 public:
  bool respondsTo(Method) const override { return true; }
  std::optional<korva::ValueDictionary> onGetCustomData() override {
    return korva::ValueDictionary{{"point", korva::Value(g_point.load())}};
  }
  void onStartService(std::uint64_t code) override { started = static_cast<int>(code); }
  std::atomic<int> started{-1};
};

// The largest row id the store ever gave out.
std::int64_t lastRowId(PNXSqliteManager& store) {
  std::int64_t id = 0;
  store.inDatabase([&](PNXDatabase& db) {
    auto rows = db.executeQuery("select seq from sqlite_sequence where name = 'location'");
    if (rows && !rows->empty()) id = rows->value(0, "seq").toInteger();
  });
  return id;
}

// Stores rows up to row id `upTo` under `entity` in one transaction, each
// record built as gathering builds it and numbered with its row id.
bool storeUpTo(PNXSqliteManager& store, const std::string& entity, std::int64_t upTo) {
  const std::string current = PNXStaticData::entityName();
  PNXStaticData::setEntityName(entity);
  bool ok = true;
  store.inDatabase([&](PNXDatabase& db) {
    std::int64_t next = 1;
    if (auto rows = db.executeQuery("select seq from sqlite_sequence where name = 'location'");
        rows && !rows->empty()) {
      next = rows->value(0, "seq").toInteger() + 1;
    }
    ok = db.executeUpdate("begin");
    for (; ok && next <= upTo; ++next) {
      g_point = next;
      const auto record = PNXLocationProtocol().buildBusinessData(3, 0);
      ok = db.executeUpdate("insert into location values(?,?,?,?,?)",
                            {korva::Value(next), korva::Value(entity), korva::Value(record),
                             korva::Value(1000 + next), korva::Value(1000 + next)});
    }
    ok = db.executeUpdate(ok ? "commit" : "rollback") && ok;
  });
  PNXStaticData::setEntityName(current);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: trace_sdk_host PORT OLD_ROWS BACKLOG GATHERED\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::int64_t oldRows = std::atoll(argv[2]);
  const std::int64_t backlog = oldRows + std::atoll(argv[3]);
  const std::int64_t last = backlog + std::atoll(argv[4]);
  PNXSqliteManager* store = PNXSqliteManager::defaultManager();
  if (store == nullptr) return 1;

  auto network = std::make_shared<korva::InjectedReachabilitySource>();
  network->setStatus(korva::ReachabilityStatus::ReachableViaWiFi);
  korva::Reachability::shared().setSource(network);
  PNXStaticData::setGatewayHost("127.0.0.1");
  PNXStaticData::setGatewayPort(port);
  // A silent gateway is noticed within four seconds, so a restarted one is
  // reached again soon; rounds follow each other while any row waits.
  PNXStaticData::setHeartbeatInterval(1);
  if (!PNXSetupInfo::merge(
           {{"gather_interval", korva::Value(2)}, {"pack_interval", korva::Value(2)}}, true)
           .ok()) {
    return 1;
  }

  auto host = std::make_shared<Host>();
  PNXTraceManager::sharedInstance().setDelegate(host);
  if (!storeUpTo(*store, kOldEntity, oldRows) || !storeUpTo(*store, kEntity, backlog)) {
    return 1;
  }
  const PNXServiceOption account(std::string("crash-key"), std::string("crash-code"), 4711);
  if (!PNXAction::sharedInstance().initInfo(&account)) return 1;
  const PNXStartServiceOption option{std::string(kEntity)};
  PNXAction::sharedInstance().startService(&option, host);

  std::thread gatherer([&] {
    PNXGatherOperation gathering;
    auto tick = std::chrono::steady_clock::now();
    for (std::int64_t id = lastRowId(*store); id < last; id = lastRowId(*store)) {
      g_point = id + 1;
      gathering.gather();
      tick += 20ms;
      std::this_thread::sleep_until(tick);
    }
    std::printf("gathered %lld\n", static_cast<long long>(last));
    std::fflush(stdout);
    for (std::int64_t left = -1; left != 0; std::this_thread::sleep_for(100ms)) {
      store->inDatabase([&](PNXDatabase& db) {
        auto rows = db.executeQuery("select count(*) as n from location");
        if (rows && !rows->empty()) left = rows->value(0, "n").toInteger();
      });
    }
    std::printf("empty\n");
    std::fflush(stdout);
  });
  gatherer.detach();
  // Until killed: the main loop carries the network and service reports.
  for (;;) korva::RunLoop::main()->runUntil([] { return false; }, 3600s);
}
