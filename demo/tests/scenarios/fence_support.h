// What the fence scenarios share: the stored entity name and location, the
// screen on top, the SDK's local fences asked directly, window points of
// map coordinates and pins, and the blue blend of a fence disc between two
// pictures of the same map region.
#pragma once

#include <KorvaTraceSDK/PNXFenceAction.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demo/fence/LUFenceAnswers.h"
#include "demo/tests/demo_fixture.h"
#include "mapsdk/view/QRVAnnotationView.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/navigation_controller.h"

namespace demo_test::fence_support {

template <class Screen>
std::shared_ptr<Screen> top(DemoFixture& demo) {
  std::shared_ptr<Screen> found;
  demo.driver().waitUntil(
      [&] {
        found = demo.topScreen<Screen>();
        return found && !demo.navigation().isTransitioning();
      },
      std::chrono::seconds(5));
  return found;
}

inline void storeEntityAndLocation(const std::optional<std::string>& entity,
                                   korva::Coordinate where) {
  auto& defaults = korva::UserDefaults::standard();
  if (entity)
    ASSERT_TRUE(defaults.setString("entity_name", *entity));
  else
    ASSERT_TRUE(defaults.removeValue("entity_name"));
  korva::Location location;
  location.coordinate = where;
  location.horizontalAccuracy = 10;
  ASSERT_TRUE(defaults.setData("latest_location", korva::archiveLocation(location)));
}

inline bool logged(DemoFixture& demo, const std::string& text) {
  for (const auto& line : demo.logLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

inline std::string coordinate(double latitude, double longitude) {
  char text[64];
  std::snprintf(text, sizeof text, "%.7f,%.7f", latitude, longitude);
  return text;
}

// Every local fence of the device, as the SDK lists them.
inline std::vector<lu::FenceRecord> localFences() {
  struct Probe : PNXFenceDelegate {
    std::mutex mutex;
    std::string answer;
    void onQueryLocalFence(korva::Data response) override {
      std::lock_guard lock(mutex);
      answer.assign(response.begin(), response.end());
    }
  };
  auto probe = std::make_shared<Probe>();
  const PNXQueryLocalFenceRequest request(std::nullopt, std::nullopt, 1);
  PNXFenceAction::sharedInstance().queryLocalFenceWith(&request, probe);
  std::lock_guard lock(probe->mutex);
  return lu::decodeFenceList(lu::FenceKind::Local, probe->answer).fences;
}

// The window point of a coordinate on the map, moved by `offset` points.
inline std::optional<korva::ui::Point> pointOf(DemoFixture& demo, korva::Coordinate where,
                                               korva::ui::Point offset = {}) {
  auto p = demo.driver().locate(
      korva::ui::driver::Locator::named("map", coordinate(where.latitude, where.longitude)));
  if (!p) return std::nullopt;
  return korva::ui::Point{p->x + offset.x, p->y + offset.y};
}

// "at X,Y": the middle of the pin's view, in the window.
inline std::string pinLocator(QRVMapView& map, const std::shared_ptr<QRVAnnotation>& pin) {
  auto view = map.viewForAnnotation(pin);
  if (!view) return "at -1,-1";
  const korva::ui::Rect frame = view->bounds();
  const korva::ui::Point mid =
      view->convertPointToView({frame.size.width / 2, frame.size.height / 2}, nullptr);
  return "at " + std::to_string(static_cast<int>(mid.x)) + "," +
         std::to_string(static_cast<int>(mid.y));
}

// Taps the pin and waits for its action sheet. A selected pin answers no
// second tap, so the selection left by the last one is cleared first.
inline korva::Result<void> openSheet(DemoFixture& demo, QRVMapView& map,
                                     const std::shared_ptr<QRVAnnotation>& pin,
                                     const std::string& title) {
  map.deselectAnnotation(pin, false);
  return demo.run("wait 1s\ntap " + pinLocator(map, pin) + "\nexpect alert \"" + title + "\"\n");
}

// The pixel under a window point of a picture of the 375-point window.
inline std::array<int, 3> pixel(const korva::RgbaImage& image, korva::ui::Point p) {
  const double scale = image.width / 375.0;
  const long x = static_cast<long>(std::floor(p.x * scale));
  const long y = static_cast<long>(std::floor(p.y * scale));
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// `with` shows blue at 0.3 over what `without` shows at `p`.
inline bool isBlueBlend(const korva::RgbaImage& with, const korva::RgbaImage& without,
                        korva::ui::Point p) {
  const auto a = pixel(with, p);
  const auto b = pixel(without, p);
  const int blue[3] = {0, 0, 255};
  for (int c = 0; c < 3; ++c) {
    const long wanted = std::lround(blue[c] * 0.3 + b[c] * 0.7);
    if (std::abs(a[c] - wanted) > 3) return false;
  }
  return true;
}

}  // namespace demo_test::fence_support
