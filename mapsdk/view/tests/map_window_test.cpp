// The internal map view in the desktop window on a display (xvfb-run): the
// wheel pinches the map as the driver's pinch of the same spread does, both
// through the touch view, the controller and the real engine control drawing
// the served block world.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRVMapManager.h"
#include "mapsdk/view/tests/served_map_support.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window/desktop_window.h"

namespace {

using korva::ui::Point;
using namespace std::chrono_literals;

class MapWindowTest : public served_map::ServedMapTest {
 protected:
  void SetUp() override {
    ServedMapTest::SetUp();
    startDriver();
    auto opened = korva::ui::window::DesktopWindow::open({});
    ASSERT_TRUE(opened) << opened.error();
    window_ = std::move(*opened);
    view_ = MapView::create({0, 0, 200, 200});
    root_->view()->addSubview(view_);
  }
  void closeViews() override {
    window_.reset();
    if (view_) {
      view_->deleteMapView();
      view_->removeFromSuperview();
    }
  }
  void releaseViews() override { view_.reset(); }

  void showLevel16() {
    showBlock(*view_);
    frame(*view_);
  }

  std::unique_ptr<korva::ui::window::DesktopWindow> window_;
  std::shared_ptr<MapView> view_;
};

TEST_F(MapWindowTest, TheWheelPinchesTheMapAsTheDriversPinchDoes) {
  // Eight notches spread the fingers 1.1^8 times: 1.1 levels.
  const int notches = 8;
  const double spread = std::pow(1.1, notches);
  const Point centre{100, 100};

  showLevel16();
  ASSERT_TRUE(driver_->pinch(centre, spread));
  const double pinched = view_->getMapStatus().level;
  EXPECT_NEAR(17.1, pinched, 1e-3);

  showLevel16();
  driver_->advance(1s);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = notches;
  // Window pixels are points × 2.
  wheel.wheel.mouseX = static_cast<Sint32>(centre.x * 2);
  wheel.wheel.mouseY = static_cast<Sint32>(centre.y * 2);
  SDL_PushEvent(&wheel);
  window_->tick();
  driver_->runUntilIdle();
  EXPECT_NEAR(pinched, view_->getMapStatus().level, 1e-3);

  // And back out by as many notches.
  driver_->advance(1s);
  wheel.wheel.y = -notches;
  SDL_PushEvent(&wheel);
  window_->tick();
  driver_->runUntilIdle();
  EXPECT_NEAR(pinched - 1.1, view_->getMapStatus().level, 1e-3);
}

}  // namespace
