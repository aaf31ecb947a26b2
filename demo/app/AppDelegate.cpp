/*
 * Launch runs in a set order: notifications, the trace SDK, the map SDK, then the window. A
 * refusal by either SDK is only logged, so the menu still appears without credentials, and the log
 * lines name settings but not their values.
 */
#include "demo/app/AppDelegate.h"

#include <KorvaTraceSDK/PNXAction.h>
#include <KorvaTraceSDK/PNXServiceOption.h>

#include "demo/app/LUMainViewController.h"
#include "demo/common/LUConst.h"
#include "platform/base/log.h"
#include "platform/device/device.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

// The credential settings the trace SDK was not given, by name only.
std::string missingCredentialNames() {
  std::string names;
  const auto add = [&](const char* name) {
    // The separator goes before each name but the first: with only ak and mcode empty the result
    // is "ak, mcode".
    names += (names.empty() ? "" : ", ") + std::string(name);
  };
  if (LUConst::AK().empty()) add("ak");
  if (LUConst::MCODE().empty()) add("mcode");
  if (LUConst::serviceID() == 0) add("service_id");
  return names;
}

}  // namespace

const std::shared_ptr<LUNotificationHandler>& AppDelegate::notificationHandler() {
  if (!notificationHandler_) notificationHandler_ = std::make_shared<LUNotificationHandler>();
  return notificationHandler_;
}

// The delegate must already be held by a shared_ptr, as main's make_shared ensures:
// shared_from_this(), which hands it to the map SDK, throws std::bad_weak_ptr otherwise.
bool AppDelegate::didFinishLaunching(Application&, const korva::Value&) {
  auto& center = korva::UserNotificationCenter::current();
  if (korva::Device::current().systemVersionNumber() >= 10.0) {
    center.requestAuthorization(
        korva::kAuthorizationBadge | korva::kAuthorizationSound | korva::kAuthorizationAlert,
        [](bool granted, const std::optional<std::string>&) {
          if (granted) korva::log::info("demo", "已经获取通知权限");
        });
  }
  // Outside the version check, so older systems get the handler too.
  center.setDelegate(notificationHandler());

  const PNXServiceOption option(LUConst::AK(), LUConst::MCODE(), LUConst::serviceID(), false);
  if (!PNXAction::sharedInstance().initInfo(&option)) {
    // Empty when all three settings are present and the SDK refused them for another reason; the
    // log line then ends without a list.
    const std::string missing = missingCredentialNames();
    korva::log::info("demo", "the trace service refused its settings" +
                                 (missing.empty() ? std::string() : "; missing: " + missing));
  }

  // The map SDK refuses an empty key; say so once, by the setting's name.
  if (!QRVMapManager::sharedInstance().start(LUConst::AK(), shared_from_this())) {
    korva::log::info("demo", LUConst::AK().empty()
                                 ? "the map SDK did not start: the setting ak is empty"
                                 : "the map SDK did not start");
  }

  auto menu = korva::ui::makeViewController<LUMainViewController>();
  auto navigation = korva::ui::makeViewController<NavigationController>(menu);
  window_ = std::make_shared<Window>(Screen::main().bounds());
  window_->setBackgroundColor(Color{1, 1, 1, 1});
  window_->setRootViewController(navigation);
  window_->makeKeyAndVisible();
  return true;
}

void AppDelegate::didBecomeActive(Application& application) {
  application.setApplicationIconBadgeNumber(0);
}
