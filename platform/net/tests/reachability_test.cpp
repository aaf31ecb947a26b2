/*
 * Drives the reachability monitor from an injected source whose status the tests set by hand, once
 * from the machine's own interfaces, and checks the two route-table parsers on literal text.
 * Reports come through the main run loop, so nothing arrives until a test runs that loop, either
 * up to an expected count or for a short settling time. Tests that use the shared monitor stop it
 * and clear its handler at the end, because that monitor outlives them.
 */
#include "platform/net/reachability.h"

#include <gtest/gtest.h>

#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"

namespace korva {
namespace {

using namespace std::chrono_literals;

struct Reports {
  std::vector<ReachabilityStatus> statuses;
  bool allOnMainQueue = true;
};

// The handler keeps a reference to the caller's Reports, so it must be cleared before that object
// goes out of scope.
void listen(Reports& reports) {
  Reachability::shared().setStatusHandler([&reports](ReachabilityStatus status) {
    reports.allOnMainQueue = reports.allOnMainQueue && DispatchQueue::main()->isCurrent();
    reports.statuses.push_back(status);
  });
}

// The condition never holds, so the loop runs for the full 50 ms and an unwanted report has time
// to show up before a test checks for it.
void settle() {
  RunLoop::main()->runUntil([] { return false; }, 50ms);
}

TEST(ReachabilityTest, ReportsOnceAfterStartThenEveryChangeOnTheMainQueue) {
  auto source = std::make_shared<InjectedReachabilitySource>();
  source->setStatus(ReachabilityStatus::ReachableViaWiFi);
  Reachability& monitor = Reachability::shared();
  monitor.setSource(source);
  Reports reports;
  listen(reports);

  monitor.start();
  // Starting twice must still give one report; an extra one would spoil the exact list compared
  // below.
  monitor.start();
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return reports.statuses.size() == 1; }, 20s));
  EXPECT_TRUE(monitor.isReachable());

  source->setStatus(ReachabilityStatus::ReachableViaWiFi);  // no change: no report
  source->setStatus(ReachabilityStatus::NotReachable);
  source->setStatus(ReachabilityStatus::ReachableViaCellular);
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return reports.statuses.size() == 3; }, 20s));
  settle();

  monitor.stop();
  // Set while stopped, so it must not be reported now, but the next start picks it up as the
  // fourth entry.
  source->setStatus(ReachabilityStatus::NotReachable);
  settle();
  EXPECT_EQ(reports.statuses,
            (std::vector{ReachabilityStatus::ReachableViaWiFi, ReachabilityStatus::NotReachable,
                         ReachabilityStatus::ReachableViaCellular}));
  EXPECT_TRUE(reports.allOnMainQueue);

  // A new start reports the state at that moment again, even if unchanged.
  monitor.start();
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return reports.statuses.size() == 4; }, 20s));
  EXPECT_EQ(reports.statuses.back(), ReachabilityStatus::NotReachable);
  EXPECT_FALSE(monitor.isReachable());
  monitor.stop();
  monitor.setStatusHandler(nullptr);
}

TEST(ReachabilityTest, AMonitorEndedWithReportsStillQueuedCallsNothing) {
  bool called = false;
  {
    auto source = std::make_shared<InjectedReachabilitySource>();
    Reachability own;
    own.setSource(source);
    own.setStatusHandler([&called](ReachabilityStatus) { called = true; });
    own.start();
    // The main loop does not run inside this block, so these reports are still waiting when the
    // monitor is destroyed.
    source->setStatus(ReachabilityStatus::ReachableViaWiFi);
  }
  settle();
  EXPECT_FALSE(called);
}

TEST(ReachabilityTest, TheMachinesOwnInterfacesGiveAKnownStatus) {
  Reachability& monitor = Reachability::shared();
  monitor.setSource(nullptr);  // back to the interfaces
  Reports reports;
  listen(reports);
  monitor.start();
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return !reports.statuses.empty(); }, 20s));
  monitor.stop();
  monitor.setStatusHandler(nullptr);
  EXPECT_NE(reports.statuses.front(), ReachabilityStatus::Unknown);
  EXPECT_EQ(reports.statuses.front(), currentInterfaceStatus());
  EXPECT_TRUE(reports.allOnMainQueue);
}

TEST(ReachabilityTest, DefaultRoutesAreFoundInTheKernelRouteTables) {
  const char* v4 =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  EXPECT_EQ(defaultRouteInterfaceV4(v4), "wlan0");
  // Flags 0002 lack the lowest bit, which marks a route as up, so this default route must not
  // count.
  const char* v4Down =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  EXPECT_FALSE(defaultRouteInterfaceV4(v4Down));
  EXPECT_FALSE(defaultRouteInterfaceV4(""));

  const std::string zero(32, '0');
  // The lo row looks like a default route but its flags lack the up bit, and the eth0 row has
  // prefix length 40 hex, which is 64.
  std::string v6 =
      zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200       lo\n" +
      "fe800000000000000000000000000000 40 " + zero + " 00 " + zero +
      " 00000100 00000001 00000000 00000001     eth0\n" + zero + " 00 " + zero + " 00 " +
      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003   wwan0\n";
  EXPECT_EQ(defaultRouteInterfaceV6(v6), "wwan0");
  // Cuts the text where the wwan0 row begins, leaving two rows that do not qualify.
  EXPECT_FALSE(defaultRouteInterfaceV6(v6.substr(0, v6.rfind(zero + " 00 " + zero))));
}

}  // namespace
}  // namespace korva
