// What the annotation and callout tests share: a 2x screen with the SDK's
// bundle installed, a key window on a stepped clock, and a recorder of the
// annotation notifications on the SDK's private centre.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRVAnnotationNotifications.h"
#include "mapsdk/view/QRVAnnotationView.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/ui/screen.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/window.h"

namespace annotation_testing {

// Installs the build's bundle where the SDK looks (again, if another test
// took it away) and plays a 2x screen.
inline void installBundleAndScale() {
  namespace fs = std::filesystem;
  const fs::path installed = korva::paths::bundle(kQRVMapApiBundleName);
  if (!fs::exists(installed / "images" / "pin_red@2x.png")) {
    fs::remove_all(installed);
    fs::create_directories(installed.parent_path());
    fs::copy(KORVA_SDK_BUNDLE_DIR, installed, fs::copy_options::recursive);
  }
  auto& screen = korva::ui::Screen::main();
  screen.setScale(2);
  screen.setNativeScale(2);
  QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
}

// One posted annotation notification as the map view would see it.
struct Posted {
  std::string name;
  const void* object = nullptr;
  std::shared_ptr<QRVAnnotationView> view;
  bool hasViewKey = false;
};

class NotificationRecorder {
 public:
  NotificationRecorder() {
    for (const char* name :
         {QRVNotificationSelectAnnotationView, QRVNotificationClearPaopao,
          QRVNotificationUptateAnnotationCoordinate, QRVNotificationUptateAnnotationCenterOffset}) {
      tokens_.push_back(center().addObserver(this, name, nullptr, [this](const auto& n) {
        posted.push_back({n.name, n.object,
                          n.objects.template get<QRVAnnotationView>(kQRVAnnotationViewKey),
                          n.objects.contains(kQRVAnnotationViewKey)});
        if (onPost) onPost(posted.back());
      }));
    }
  }
  ~NotificationRecorder() {
    for (auto token : tokens_) center().removeObserver(token);
  }
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : posted) out.push_back(p.name);
    return out;
  }

  std::vector<Posted> posted;
  // Runs inside the post, as the map view's handlers do.
  std::function<void(const Posted&)> onPost;

 private:
  static korva::NotificationCenter& center() {
    return QRVNotificationCenter::sharedInstance().defaultCenter();
  }
  std::vector<korva::NotificationCenter::Token> tokens_;
};

// A key window on a stepped clock, with the bundle installed at 2x.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& screen = korva::ui::Screen::main();
    savedScale_ = screen.scale();
    savedNativeScale_ = screen.nativeScale();
    installBundleAndScale();
    window_ = std::make_shared<korva::ui::Window>(korva::ui::Rect{0, 0, 320, 480});
    window_->makeKeyAndVisible();
  }
  void TearDown() override {
    window_.reset();
    korva::ui::runUntilIdle();
    // The screen the next suite expects.
    auto& screen = korva::ui::Screen::main();
    screen.setScale(savedScale_);
    screen.setNativeScale(savedNativeScale_);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  }
  void advance(double seconds) {
    korva::ui::advance(clock_, std::chrono::duration_cast<korva::Duration>(
                                   std::chrono::duration<double>(seconds)));
  }

  korva::TestClock clock_;
  std::shared_ptr<korva::ui::Window> window_;
  double savedScale_ = 1;
  double savedNativeScale_ = 1;
};

}  // namespace annotation_testing
