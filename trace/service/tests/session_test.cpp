// The socket session against the gateway simulator on loopback: connect,
// login, the action each outcome posts, and the reconnect after the network
// returns (driven by an injected reachability source and a test clock).
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXStaticData.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/net/reachability.h"
#include "tools/trace-service/gateway.h"
#include "trace/service/PNXNotifications.h"
#include "trace/service/PNXSocketManager.h"

namespace {

namespace ts = korva::trace_service;
using namespace std::chrono_literals;

// Collects the "action" of every service notification.
class ActionLog {
 public:
  ActionLog() {
    token_ = korva::NotificationCenter::defaultCenter().addObserver(
        this, std::string(PNXNotifyTraceManagerNotification), nullptr,
        [this](const korva::Notification& n) {
          std::lock_guard<std::mutex> guard(mutex_);
          actions_.push_back(n.userInfo.find("action")->toInteger(-1));
          changed_.notify_all();
        });
  }
  ~ActionLog() { korva::NotificationCenter::defaultCenter().removeObserver(token_); }

  // Waits (real time, as a safety net) until `count` actions have arrived.
  std::vector<std::int64_t> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return actions_.size() >= count; });
    return actions_;
  }
  std::vector<std::int64_t> actions() {
    std::lock_guard<std::mutex> guard(mutex_);
    return actions_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> actions_;
  korva::NotificationCenter::Token token_ = 0;
};

std::shared_ptr<korva::InjectedReachabilitySource> g_network;
std::uint64_t g_connectsAfterFirstReport = 0;
std::atomic<int> g_networkReports{0};

// The socket session is process-wide: create it once, with a network the
// tests control, and let it see the monitor's first report.
class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_network = std::make_shared<korva::InjectedReachabilitySource>();
    korva::Reachability::shared().setSource(g_network);
    korva::NotificationCenter::defaultCenter().addObserver(
        nullptr, std::string(PNXNetworkDidChangeNotification), nullptr,
        [](const korva::Notification&) { ++g_networkReports; });
    PNXSocketManager& manager = PNXSocketManager::defaultManager();
    korva::RunLoop::main()->runUntil([] { return g_networkReports >= 1; }, 20s);
    g_connectsAfterFirstReport = manager.connectRequests();
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace

namespace korva::testing {
// Sets the test network and waits until the session has seen the report.
void setTestNetwork(ReachabilityStatus status) {
  if (Reachability::shared().status() == status) return;  // repeats are not reported
  const int before = g_networkReports;
  g_network->setStatus(status);
  RunLoop::main()->runUntil([&] { return g_networkReports > before; }, 20s);
}
}  // namespace korva::testing

namespace {

class SocketSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first test to run may find the home not made yet.
    std::filesystem::create_directories(korva::paths::home());
    ts::GatewayConfig config;
    config.db_path = (korva::paths::home() / "gateway.sqlite").string();
    std::string error;
    gateway_ = ts::Gateway::start(config, error);
    ASSERT_TRUE(gateway_) << error;
    PNXStaticData::resetToDefaults();
    PNXStaticData::setGatewayPort(gateway_->port());
    PNXStaticData::setAk("test-service-key");
    PNXStaticData::setMcode("test-code");
    PNXStaticData::setServiceID(4711);
    PNXStaticData::setEntityName("car-7");
  }
  void TearDown() override {
    manager().close();
    if (gateway_) gateway_->stop();
    PNXStaticData::resetToDefaults();
  }

  static PNXSocketManager& manager() { return PNXSocketManager::defaultManager(); }

  std::unique_ptr<ts::Gateway> gateway_;
  ActionLog log_;
};

TEST_F(SocketSession, ConnectSendsTheConnectFrameThenLogsInAndPostsLoggedIn) {
  manager().connect();
  EXPECT_EQ(log_.waitFor(1), std::vector<std::int64_t>{3});
  const ts::Journal j = gateway_->journal();
  ASSERT_EQ(j.connects.size(), 1u);
  ASSERT_EQ(j.logins.size(), 1u);
  EXPECT_TRUE(j.logins[0].accepted);
  const ts::LoginRequest& login = j.logins[0].request;
  EXPECT_EQ(login.service_key, "test-service-key");
  EXPECT_EQ(login.service_id, 4711);
  EXPECT_EQ(login.entity_name, "car-7");
  EXPECT_EQ(login.software_version, "3.0.4");
  EXPECT_EQ(login.device_fields.at(1), std::string(12, '0'));
  EXPECT_EQ(login.device_fields.at(3), std::string(20, '0'));
  EXPECT_EQ(login.device_fields.at(4).size(), 32u);  // MD5 of the vendor identifier
  EXPECT_EQ(login.device_fields.count(6), 0u);
  EXPECT_GT(PNXStaticData::lastReceiveTimeStamp(), 0u);
}

TEST_F(SocketSession, LoginAnswerSetsThePeriodsAndCapacityButNeverToUnusableValues) {
  struct Case {
    std::uint8_t heartbeat, transmit, capacity;
    std::uint64_t wantHeartbeat, wantPack, wantCapacity;
  };
  const Case cases[] = {
      {7, 20, 50, 7, 20, 1600},
      {0, 0, 0, 15, 30, 3072},  // zero periods would make zero-period timers
      {1, 255, 255, 1, 255, 8160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.heartbeat));
    PNXStaticData::resetToDefaults();
    PNXStaticData::setGatewayPort(gateway_->port());
    PNXStaticData::setServiceID(4711);
    PNXStaticData::setEntityName("car-7");
    ts::LoginAnswer answer;
    answer.heartbeat_period = c.heartbeat;
    answer.packed_data_transmit_period = c.transmit;
    answer.packed_data_capacity = c.capacity;
    gateway_->set_login_answer(answer);
    korva::log::CapturedLines lines;
    ActionLog actions;
    manager().connect();
    ASSERT_EQ(actions.waitFor(1), std::vector<std::int64_t>{3});
    EXPECT_EQ(PNXStaticData::heartbeatInterval(), c.wantHeartbeat);
    EXPECT_EQ(PNXStaticData::packInterval(), c.wantPack);
    EXPECT_EQ(PNXStaticData::packedDataMaxCapacity(), c.wantCapacity);
    EXPECT_EQ(lines.contains("is not usable; the current value stays"), c.heartbeat == 0);
  }
}

TEST_F(SocketSession, RefusalsAndFailuresPostTheirActions) {
  struct Case {
    const char* what;
    ts::Faults faults;
    std::int64_t action;
    std::size_t logins;
  };
  const Case cases[] = {
      {"connect refused", {.refuse_connect = true}, 1, 0},
      {"login refused", {.refuse_login = true}, 2, 1},
  };
  std::size_t loginsBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_->set_faults(c.faults);
    ActionLog actions;
    manager().connect();
    EXPECT_EQ(actions.waitFor(1), std::vector<std::int64_t>{c.action});
    EXPECT_EQ(gateway_->journal().logins.size(), loginsBefore + c.logins);
    loginsBefore += c.logins;
    manager().close();
  }
}

TEST_F(SocketSession, DroppedConnectionAndNoGatewayPostConnectionFailed) {
  gateway_->set_faults({});
  manager().connect();
  ASSERT_EQ(log_.waitFor(1), std::vector<std::int64_t>{3});
  gateway_->close_connections();
  EXPECT_EQ(log_.waitFor(2), (std::vector<std::int64_t>{3, 0}));

  gateway_.reset();  // nothing listens on the port any more
  manager().connect();
  EXPECT_EQ(log_.waitFor(3), (std::vector<std::int64_t>{3, 0, 0}));
}

TEST_F(SocketSession, ReconnectWhileConnectedAndCloseReportNothing) {
  manager().connect();
  ASSERT_EQ(log_.waitFor(1).size(), 1u);
  manager().connect();  // closes the open session first, silently
  ASSERT_EQ(log_.waitFor(2).size(), 2u);
  manager().close();
  ASSERT_TRUE(gateway_->wait_for([](const ts::Journal& j) { return j.closed == 2; }));
  manager().connect();
  // Events arrive in order, so a report of either close would come before this login.
  EXPECT_EQ(log_.waitFor(3), (std::vector<std::int64_t>{3, 3, 3}));
  const ts::Journal j = gateway_->journal();
  ASSERT_EQ(j.connects.size(), 3u);
  EXPECT_NE(j.connects[0].public_key, j.connects[1].public_key);  // a fresh key per connection
}

// Network reports and the reconnect timer on the main run loop, with a test clock.
class NetworkReconnect : public SocketSession {
 protected:
  void SetUp() override {
    SocketSession::SetUp();
    clock_ = std::make_unique<korva::TestClock>();
  }
  void TearDown() override {
    setNetwork(korva::ReachabilityStatus::NotReachable);
    clock_.reset();
    SocketSession::TearDown();
  }

  void setNetwork(korva::ReachabilityStatus status) { korva::testing::setTestNetwork(status); }
  // Advances the clock and runs the main loop until every timer due by then has fired.
  void advance(korva::Duration by) {
    bool reached = false;
    korva::RunLoop::main()->performAfter(by, [&] { reached = true; });
    clock_->advance(by);
    korva::RunLoop::main()->runUntil([&] { return reached; }, 20s);
  }

  std::unique_ptr<korva::TestClock> clock_;
};

TEST_F(NetworkReconnect, FirstReportAfterStartUpIsIgnored) {
  EXPECT_EQ(g_connectsAfterFirstReport, 0u);
}

TEST_F(NetworkReconnect, UsableNetworkReconnectsOnceTenSecondsLater) {
  setNetwork(korva::ReachabilityStatus::NotReachable);
  const std::uint64_t before = manager().connectRequests();
  setNetwork(korva::ReachabilityStatus::ReachableViaWiFi);
  advance(5s);
  setNetwork(korva::ReachabilityStatus::ReachableViaCellular);  // a second report restarts the wait
  advance(9s);
  EXPECT_EQ(manager().connectRequests(), before);
  advance(1s);
  EXPECT_EQ(manager().connectRequests(), before + 1);
  EXPECT_EQ(log_.waitFor(1), std::vector<std::int64_t>{3});
  advance(30s);
  EXPECT_EQ(manager().connectRequests(), before + 1);
}

TEST_F(NetworkReconnect, LostNetworkCancelsThePendingReconnect) {
  setNetwork(korva::ReachabilityStatus::NotReachable);
  const std::uint64_t before = manager().connectRequests();
  setNetwork(korva::ReachabilityStatus::ReachableViaWiFi);
  EXPECT_TRUE(manager().reconnectPending());
  advance(3s);
  setNetwork(korva::ReachabilityStatus::NotReachable);
  EXPECT_FALSE(manager().reconnectPending());
  advance(30s);
  EXPECT_EQ(manager().connectRequests(), before);
  EXPECT_TRUE(log_.actions().empty());
}

}  // namespace
