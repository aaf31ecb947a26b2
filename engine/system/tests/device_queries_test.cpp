/*
 * Checks the device queries against facts the test controls, and the network observers against a
 * recorded call order. The fixture installs a source that returns its facts_, so a test sets
 * fields and then calls the static getters, which turn them into text, pixels or codes. One test
 * removes that source to reach the platform's Device instead. Source, URL opener, idle handler and
 * observer list are shared by the process, so each is cleared before the objects it refers to are
 * gone.
 */
#include <gtest/gtest.h>

#include "ascii_text.h"

#include <set>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/system/CVUtils.h"
#include "platform/device/device.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;

namespace {

class DeviceQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CVCMMap::GlobalInit(); }
  void SetUp() override {
    // The facts are read through this when the source is called, so a test may change facts_ after
    // the installation.
    SetDeviceFactsSource([this] { return facts_; });
  }
  void TearDown() override {
    // The handlers capture the fixture or a test's local variables by reference, so none may stay
    // installed after the test.
    SetDeviceFactsSource(nullptr);
    SetUrlOpener(nullptr);
    SetIdleTimerHandler(nullptr);
  }
  VDeviceFacts facts_;
};

TEST_F(DeviceQueries, AnswerFromTheInstalledFacts) {
  facts_.systemVersion = "10.3.1";
  facts_.documentsPath = "/data/Documents";
  facts_.cachesPath = "/data/Caches";
  facts_.bundlePath = "/app/Bundle";
  facts_.appVersion = "3.3.1";
  CVString s;
  EXPECT_EQ(CVUtilsOS::GetOsVersion(s), 1);
  EXPECT_EQ(Ascii(s), "10.3.1");
  EXPECT_EQ(CVUtilsOS::GetOsTypeName(s), 1);
  EXPECT_EQ(Ascii(s), "IOS");
  CVUtilsAppInfo::GetSdcardPath(s);
  EXPECT_EQ(Ascii(s), "/data/Documents/");
  CVUtilsAppInfo::GetCachePath(s);
  EXPECT_EQ(Ascii(s), "/data/Caches/");
  CVUtilsAppInfo::GetAppVersion(s);
  EXPECT_EQ(Ascii(s), "3.3.1");
  CVUtilsAppInfo::GetModuleFileName(s);
  EXPECT_EQ(Ascii(s), "/app/Bundle/");

  // "/app/Bundle/" has 12 characters with the slash the query adds, so 13 units are the smallest
  // buffer that also holds the terminator.
  unsigned short fits[13];
  EXPECT_EQ(CVUtilsAppInfo::GetModuleFileName(fits, 13), 1);
  EXPECT_EQ(Ascii(CVString(fits)), "/app/Bundle/");
  // One unit short: the call returns 0 and leaves an empty string, and the 'x' proves that the
  // first unit was really overwritten.
  unsigned short tooSmall[12] = {'x'};
  EXPECT_EQ(CVUtilsAppInfo::GetModuleFileName(tooSmall, 12), 0);  // never writes past the buffer
  EXPECT_EQ(tooSmall[0], 0);
}

TEST_F(DeviceQueries, ScreenSizeAndDensityFollowTheScale) {
  // Pixels are points times scale, as in 375 * 2 = 750. A scale of 0 counts as 1 and fractions are
  // cut, so 320.5 gives 320. Without a main screen the size is 0 by 0, yet density and dpi still
  // follow the scale. In these rows dpi is 360 at scale 2 and 160 at 1 and 3, so it does not grow
  // with the scale.
  struct Case {
    bool screen;
    double w, h, scale;
    int px, py;
    float density;
    int dpi;
  } cases[] = {
      {true, 375, 667, 2, 750, 1334, 2, 360}, {true, 414, 736, 3, 1242, 2208, 3, 160},
      {true, 320, 480, 1, 320, 480, 1, 160},  {true, 320.5, 480, 0, 320, 480, 1, 160},
      {false, 375, 667, 2, 0, 0, 2, 360},
  };
  for (const auto& c : cases) {
    facts_.hasMainScreen = c.screen;
    facts_.screenWidth = c.w;
    facts_.screenHeight = c.h;
    facts_.screenScale = c.scale;
    // No row expects -1, so an output the call leaves unwritten fails the comparison.
    int w = -1, h = -1, dpi = -1;
    float d = -1;
    EXPECT_EQ(CVUtilsScreen::GetSystemMetrics(w, h), 1);
    EXPECT_EQ(CVUtilsScreen::GetScreenDensity(d), 1);
    EXPECT_EQ(CVUtilsScreen::getScreenDensityDpi(dpi), 1);
    EXPECT_EQ(w, c.px) << c.w;
    EXPECT_EQ(h, c.py);
    EXPECT_EQ(d, c.density);
    EXPECT_EQ(dpi, c.dpi);
  }
}

TEST_F(DeviceQueries, CarrierCodesComeFromTheProvidersNetworkCodes) {
  // Both codes have to match: 460/0 is recognised and 310/0 is not. An unrecognised pair returns 0
  // and still sets the code to 0xFFFFFFFF.
  struct Case {
    int mcc, mnc, result;
    unsigned code;
  } cases[] = {{460, 0, 1, 0},           {460, 7, 1, 0},          {460, 20, 1, 0},
               {460, 6, 1, 1},           {460, 5, 1, 2},          {460, 11, 0, 0xFFFFFFFF},
               {460, 21, 0, 0xFFFFFFFF}, {310, 0, 0, 0xFFFFFFFF}, {-1, -1, 0, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    facts_.mobileCountryCode = c.mcc;
    facts_.mobileNetworkCode = c.mnc;
    CVTelecomInfo info{};
    EXPECT_EQ(CVUtilsNetwork::GetTelecomInfo(info), c.result) << c.mcc << "/" << c.mnc;
    EXPECT_EQ(info.nTelecom, c.code);
  }
}

TEST_F(DeviceQueries, UrlsAndTheIdleTimerGoThroughTheApplication) {
  std::vector<std::string> opened;
  std::vector<bool> idle;
  SetUrlOpener([&](const std::string& url) { opened.push_back(url); });
  SetIdleTimerHandler([&](bool disabled) { idle.push_back(disabled); });
  EXPECT_EQ(CVUtilsTelephony::TelephoneCall("10086"), 1);
  EXPECT_EQ(CVUtilsTelephony::OpenUrl("https://example.invalid/a"), 1);
  // The handler is told whether the idle timer is disabled, so keeping the screen on arrives as
  // true.
  EXPECT_EQ(CVUtilsScreen::SetScreenOn(1), 1);
  EXPECT_EQ(CVUtilsScreen::SetScreenOn(0), 1);
  EXPECT_EQ(opened, (std::vector<std::string>{"tel:10086", "https://example.invalid/a"}));
  EXPECT_EQ(idle, (std::vector<bool>{true, false}));
  EXPECT_EQ(CVUtilsTelephony::SendSMS("1", "x"), 0);
}

TEST_F(DeviceQueries, UniqueIdsAreFreshUpperCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    CVString id;
    ASSERT_EQ(CVUtilsTelephony::GetUniqueID(id), 1);
    const std::string text = Ascii(id);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    seen.insert(text);
  }
  // The set drops duplicates, so 8 entries mean that no two ids were equal.
  EXPECT_EQ(seen.size(), 8u);
}

TEST_F(DeviceQueries, WithoutAnInstalledSourceTheyReadThePlatformDeviceFacts) {
  SetDeviceFactsSource(nullptr);
  korva::Device& device = korva::Device::current();
  device.setSystemVersion("12.1");
  // 400 by 300 points at scale 2 must come out as 800 by 600 pixels.
  device.setScreenBounds({0, 0, 400, 300});
  device.setScreenScale(2);
  CVString version;
  CVUtilsOS::GetOsVersion(version);
  EXPECT_EQ(Ascii(version), "12.1");
  int w = 0, h = 0;
  CVUtilsScreen::GetSystemMetrics(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  unsigned total = 0, free = 0;
  EXPECT_EQ(CVUtilsOS::GetMemoryInfo(total, free), 1);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_EQ(CVUtilsOS::GetSpaceInfo(total, free), 1);
}

struct Counter : CVObserver {
  int calls = 0;
  // Not owned; several counters can share one vector to record the order among them, and null
  // means that only calls are counted.
  std::vector<int>* order = nullptr;
  int id = 0;
  void Update() override {
    ++calls;
    if (order != nullptr) order->push_back(id);
  }
};

TEST(NetStateObservable, NotifiesNewestFirstAndDeletesOneNodeAtATime) {
  // The observable is one shared object and the counters are locals, so its list has to be emptied
  // before this test returns.
  CVNetStateObservable* o = CVNetStateObservable::getInstance();
  EXPECT_EQ(o, CVNetStateObservable::getInstance());
  std::vector<int> order;
  Counter a, b;
  a.order = b.order = &order;
  a.id = 1;
  b.id = 2;
  o->deleteObserver(&a);  // empty list: nothing happens
  o->addObserver(&a);
  o->addObserver(&b);
  // Adding the same observer again makes a second node, so one notification reaches a twice:
  // newest a, then b, then the first a.
  o->addObserver(&a);
  o->notifyObservers();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));
  order.clear();
  o->deleteObserver(&a);  // only the newest node of a
  o->notifyObservers();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  order.clear();
  // A reachability change runs through the same list in the same order as a direct notification.
  CVNetworkStatusMonitor::sharedInstance().reachabilityChanged();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  // Drops the remaining nodes of both observers, which the empty order below confirms.
  EXPECT_EQ(CVUtilsNetwork::UnsetNetworkChangedCallback(), 1);
  order.clear();
  o->notifyObservers();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(CVNetStateObservable::Lock(), 1);
  EXPECT_EQ(CVNetStateObservable::Unlock(), 1);
}

}  // namespace
