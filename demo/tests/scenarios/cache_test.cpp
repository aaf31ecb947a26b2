// The track cache screens over a real trace SDK store: the summary of what
// the gateway has not acknowledged, clearing the whole cache or one
// entity's span, and the cache ceiling in the SDK's settings file.
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXTrackAction.h>

#include <condition_variable>
#include <mutex>

#include "demo/cache/LUCacheClearViewController.h"
#include "demo/cache/LUCacheManageViewController.h"
#include "demo/service/LUServiceManager.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_manager.h"
#include "platform/location/position_source.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/text_field.h"
#include "trace/service/PNXSetupInfo.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ui = korva::ui;

// The window's root must be a navigation controller, because the cast result is dereferenced
// without a check.
ui::NavigationController& navigation(DemoFixture& demo) {
  return *dynamic_cast<ui::NavigationController*>(demo.app()->window()->rootViewController().get());
}

// Yields null when the top screen is of another type, so callers use it both to reach a screen and
// to test which one is showing.
template <class Screen>
std::shared_ptr<Screen> top(DemoFixture& demo) {
  return std::dynamic_pointer_cast<Screen>(navigation(demo).topViewController());
}

// The cache menu is on top again, its screen's pop finished.
bool backAtMenu(DemoFixture& demo) {
  // A timeout comes back as false instead of failing here, so callers wrap the call in
  // ASSERT_TRUE.
  return demo.driver().waitUntil(
      [&] { return top<LUCacheManageViewController>(demo) && !navigation(demo).isTransitioning(); },
      std::chrono::seconds(5));
}

// The SDK keeps kilobytes while the screen takes megabytes. The optional is empty as long as no
// ceiling has been stored.
std::optional<std::uint64_t> storedCeiling() { return PNXSetupInfo::cacheSizeKilobytes(); }

// The SDK's own cache summary, asked directly.
class SummaryProbe : public PNXTrackDelegate {
 public:
  // Keeps only the raw bytes; decoding waits until entries() reads them.
  void onQueryTrackCacheInfo(korva::Data response) override {
    std::lock_guard lock(mutex_);
    answer_ = std::string(response.begin(), response.end());
  }
  std::vector<lu::CacheSummaryEntry> entries() {
    const PNXQueryTrackCacheInfoRequest request(std::nullopt, 0, 1);
    // The probe lives on the test's stack, so this shared_ptr has a deleter that does nothing. The
    // probe must outlive every use the SDK makes of the pointer.
    auto self = std::shared_ptr<SummaryProbe>(this, [](SummaryProbe*) {});
    // Called before the mutex is taken: the callback locks the same non-recursive mutex, and
    // holding it here would deadlock a callback made on this thread. The answer is read as soon as
    // the call returns, with no wait in between.
    PNXTrackAction::sharedInstance().queryTrackCacheInfoWith(&request, self);
    std::lock_guard lock(mutex_);
    // An answer that does not decode gives the same empty list as an empty cache, so tests check
    // the size before indexing.
    auto summary = lu::decodeCacheSummary(answer_);
    return summary ? summary->entries : std::vector<lu::CacheSummaryEntry>{};
  }

 private:
  std::mutex mutex_;
  std::string answer_;
};

// Gathers the tour loop as "van-17" for `seconds` of virtual time with the
// gateway dropping every acknowledgement, so every point stays cached.
void gather(DemoFixture& demo, int seconds) {
  auto& manager = *LUServiceManager::defaultManager();
  manager.startServiceWithOption(PNXStartServiceOption("van-17"));
  // Each stage is awaited before the next: the service runs before gathering starts, and gathering
  // has ended before the service stops. A failed ASSERT returns from gather() only, not from the
  // test that called it.
  ASSERT_TRUE(demo.driver().waitUntil([&] { return manager.isServiceStarted(); }, 10s));
  manager.startGather();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return manager.isGatherStarted(); }, 10s));
  demo.driver().advance(std::chrono::seconds(seconds));
  manager.stopGather();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return !manager.isGatherStarted(); }, 10s));
  manager.stopService();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return !manager.isServiceStarted(); }, 10s));
}

// One long test, because its stages build on each other: the empty summary needs an untouched
// cache, gathering runs under the last ceiling stored, and the clearing checks compare against
// totals taken earlier.
TEST(DemoCache, SummaryClearingAndCeilingOverTheSdkStore) {
  DemoFixture demo("cache");
  std::string error;
  auto route = korva::RouteFileSource::load(KORVA_TOUR_ROUTE, &error);
  ASSERT_TRUE(route) << error;
  korva::LocationManager::setPositionSource(route);
  // Must be the name gather() starts the service with, since the clear screen is expected to show
  // it and to delete that entity's points.
  ASSERT_TRUE(korva::UserDefaults::standard().setString("entity_name", "van-17"));
  korva::ui::driver::Driver& driver = demo.driver();

  // An empty cache: the summary alert has an empty message.
  auto empty = demo.run(
      "tap \"缓存管理\"\n"
      "expect text \"设置缓存容量上限\"\n"
      "tap \"查询缓存信息概要\"\n"
      "expect alert \"缓存信息查询结果\" \"\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(top<LUCacheManageViewController>(demo)->title(), "缓存设置");

  // The ceiling: the SDK's refusal below 50 MB, then stored sizes.
  auto refused = demo.run(
      "tap \"设置缓存容量上限\"\n"
      "tap \"单位MB，最小值50MB\"\n"
      "type \"12\"\n"
      "bar item \"完成\"\n"
      "expect alert \"设置缓存容量阀值出错\" \"阀值最小不能低于50MB\"\n"
      "alert action \"OK\"\n"
      "");
  ASSERT_TRUE(refused) << refused.error();
  ASSERT_TRUE(backAtMenu(demo));
  // Nothing was stored before, so a refused 12 must leave no ceiling at all.
  EXPECT_FALSE(storedCeiling());
  auto stored = demo.run(
      "tap \"设置缓存容量上限\"\n"
      "tap \"单位MB，最小值50MB\"\n"
      "type \"64\"\n"
      "bar item \"完成\"\n"
      "");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(backAtMenu(demo));
  EXPECT_FALSE(driver.currentAlert());
  // 64 MB is 64 * 1024 = 65536 KB.
  EXPECT_EQ(storedCeiling(), 65536);
  // Pasted texts (the number pad types digits only).
  const struct {
    const char* text;
    // No value means the text is refused. "120abc" counts by its leading digits, giving 122880 KB,
    // and "99999999999" is capped at 2147483647 MB. That product exceeds 32 bits, hence the 64-bit
    // type.
    std::optional<std::uint64_t> kilobytes;
  } pasted[] = {{"120abc", 120 * 1024},
                {"", std::nullopt},
                {"99999999999", std::uint64_t{2147483647} * 1024}};
  for (const auto& p : pasted) {
    SCOPED_TRACE(p.text);
    ASSERT_TRUE(demo.run("tap \"设置缓存容量上限\"\nexpect text \"单位MB，最小值50MB\"\n"));
    // The locator's result is dereferenced directly, so the step above first confirms that the
    // text is on screen.
    auto* field = dynamic_cast<ui::TextField*>(
        demo.driver().find(ui::driver::Locator::byText("单位MB，最小值50MB"))->view.get());
    ASSERT_NE(field, nullptr);
    field->setText(p.text);
    ASSERT_TRUE(demo.run("bar item \"完成\"\n"));
    if (!p.kilobytes) {
      ASSERT_TRUE(
          demo.run("expect alert \"设置缓存容量阀值出错\" \"阀值最小不能低于50MB\"\n"
                   "alert action \"OK\"\n"));
    }
    ASSERT_TRUE(backAtMenu(demo));
    // The last accepted text leaves the largest ceiling in force for the gathering below, so the
    // order of the cases matters.
    if (p.kilobytes) {
      EXPECT_EQ(storedCeiling(), p.kilobytes);
    }
  }

  // Points gathered two days ago and now, none acknowledged. The large
  // ceiling trims nothing.
  korva::trace_service::Faults faults;
  faults.drop_acks = true;
  demo.gateway().set_faults(faults);
  gather(demo, 60);
  SummaryProbe probe;
  const auto old = probe.entries();
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].entityName, "van-17");
  EXPECT_GE(std::stoi(old[0].total), 6);
  // Two days put the first batch inside the clear screen's default span, which ends one day ago,
  // and leave the second batch outside it.
  driver.clock()->advance(48h);
  driver.runUntilIdle();
  // Read after the jump and before the second run, so it separates the two batches in the checks
  // below.
  const std::int64_t today = static_cast<std::int64_t>(korva::Clock::unixSeconds());
  gather(demo, 60);
  const auto both = probe.entries();
  // Both runs merge into one entry for the entity, with the first run's start, the second run's
  // end and a larger total.
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].startTime, old[0].startTime);
  EXPECT_GE(both[0].endTime, today);
  EXPECT_GT(std::stoi(both[0].total), std::stoi(old[0].total));

  auto summary = demo.run(
      "tap \"查询缓存信息概要\"\n"
      "expect alert \"缓存信息查询结果\"\n");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(driver.currentAlert()->message, cacheSummaryMessage(both));
  // The check above builds its text with cacheSummaryMessage itself; this one pins part of the
  // wording independently.
  EXPECT_NE(driver.currentAlert()->message->find("终端 「van-17」 缓存了从 "), std::string::npos);
  ASSERT_TRUE(demo.run("alert action \"OK\"\n"));

  // Clearing: the whole cache at once; cancelling sends nothing.
  auto cancelled = demo.run(
      "tap \"清空缓存信息\"\n"
      "bar item \"完成\"\n"
      "expect alert \"是否真的要删除数据\" "
      "\"将要删除本设备缓存的所有Entity的所有时间段的缓存轨迹数据\"\n"
      "alert action \"取消\"\n"
      "expect text \"是否清空所有缓存\"\n");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(probe.entries().size(), 1u);

  // Delete-all off shows the entity and the span rows; on collapses them.
  auto clear = top<LUCacheClearViewController>(demo);
  ASSERT_TRUE(clear);
  auto& table = *clear->tableView();
  // Collects rows 1 to 6, with -1 for a row that reports no height of its own and 0 for a
  // collapsed one.
  const auto heights = [&] {
    std::vector<double> h;
    for (int row = 1; row <= 6; ++row)
      h.push_back(clear->heightForRow(table, {0, row}).value_or(-1));
    return h;
  };
  EXPECT_EQ(heights(), std::vector<double>(6, 0));
  ASSERT_TRUE(
      demo.run("switch \"是否清空所有缓存\" off\nexpect text \"van-17\"\n"
               "tap \"点击设置待清除缓存的时间段 起点\"\nwait 300ms\n"));
  // The tap opened the start picker in row 4 at 216, while row 6 stays collapsed.
  EXPECT_EQ(heights(), (std::vector<double>{-1, -1, -1, 216, -1, 0}));
  ASSERT_TRUE(demo.run("switch \"是否清空所有缓存\" on\nexpect no text \"van-17\"\n"));
  EXPECT_EQ(heights(), std::vector<double>(6, 0));
  // With delete-all on, the screen offers no option.
  EXPECT_FALSE(clear->option());
  ASSERT_TRUE(demo.run("switch \"是否清空所有缓存\" off\nexpect text \"van-17\"\n"));
  // The start picker is open again without another tap, so its state survives switching delete-all
  // on and off.
  EXPECT_EQ(heights(), (std::vector<double>{-1, -1, -1, 216, -1, 0}));

  // The default span, thirty days ago to one day ago, takes the old points.
  auto confirm = demo.run("bar item \"完成\"\nexpect alert \"是否真的要删除数据\"\n");
  ASSERT_TRUE(confirm) << confirm.error();
  // Built from the pickers' own dates, so the expected text does not depend on when the screen was
  // opened.
  const std::string expected =
      "将要删除 「van-17」从 " + lu::formatTime(lu::unixSeconds(clear->startTimePicker()->date())) +
      " 到 " + lu::formatTime(lu::unixSeconds(clear->endTimePicker()->date())) + " 的缓存轨迹数据";
  EXPECT_EQ(driver.currentAlert()->message, expected);
  EXPECT_LT(lu::unixSeconds(clear->startTimePicker()->date()), old[0].startTime);
  EXPECT_GT(lu::unixSeconds(clear->endTimePicker()->date()), old[0].endTime);
  auto deleted = demo.run(
      "alert action \"删除\"\n"
      "expect alert \"清空缓存数据成功\" \"清空缓存数据成功\"\n"
      "alert action \"OK\"\n"
      "");
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_TRUE(backAtMenu(demo));
  const auto kept = probe.entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_GE(kept[0].startTime, today);
  // Exactly the first batch must go: with totals of 7 and then 14, 7 would remain.
  EXPECT_EQ(std::stoi(kept[0].total), std::stoi(both[0].total) - std::stoi(old[0].total));

  // The whole cache goes; the empty summary follows.
  auto all = demo.run(
      "tap \"清空缓存信息\"\n"
      "bar item \"完成\"\n"
      "alert action \"删除\"\n"
      "expect alert \"清空缓存数据成功\"\n"
      "alert action \"OK\"\n"
      "tap \"查询缓存信息概要\"\n"
      "expect alert \"缓存信息查询结果\" \"\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(all) << all.error();
  EXPECT_TRUE(probe.entries().empty());
  // The position source is set through a static call and outlives the fixture's use of it, so the
  // route is taken out again here.
  korva::LocationManager::setPositionSource(nullptr);
}

}  // namespace
}  // namespace demo_test
