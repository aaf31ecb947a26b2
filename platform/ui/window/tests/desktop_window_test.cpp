// The window without a display: SDL's offscreen driver opens it, takes
// pushed events and reads its pixels back.
#include "platform/ui/window/desktop_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace korva::ui::window {
namespace {

using namespace std::chrono_literals;

// What one touch callback saw. `fingers` counts all touches of the event, not just those in the
// delivered list.
struct Seen {
  int tapCount;
  std::size_t fingers;
  double spread;  // between the first two fingers, at the last event
};

// Records the touches it receives. `began` and `ended` grow by one entry per callback, not per
// finger, so two fingers landing together give one entry with `fingers` 2. Moves keep only the
// latest spread.
class Pad : public View {
 public:
  using View::View;
  std::vector<Seen> began;
  std::vector<Seen> ended;
  double lastSpread = 0;
  void touchesBegan(const TouchList& t, const Event& e) override { began.push_back(seen(t, e)); }
  void touchesMoved(const TouchList& t, const Event& e) override { lastSpread = seen(t, e).spread; }
  void touchesEnded(const TouchList& t, const Event& e) override { ended.push_back(seen(t, e)); }
  Point lastLocation;

 private:
  // Also stores the first touch's location. With a null view this is not in the pad's own
  // coordinates: the pad starts at y 100, yet a click at y 300 is expected to read 300, not 200.
  Seen seen(const TouchList& t, const Event& e) {
    lastLocation = t.front()->locationInView(nullptr);
    const auto& all = e.allTouches();
    // Stays 0 while fewer than two fingers are down.
    double spread = 0;
    if (all.size() >= 2) {
      const Point a = all[0]->locationInView(nullptr), b = all[1]->locationInView(nullptr);
      spread = std::hypot(a.x - b.x, a.y - b.y);
    }
    return {t.front()->tapCount(), all.size(), spread};
  }
};

class Returns : public TextFieldDelegate {
 public:
  int returns = 0;
  bool shouldReturn(TextField&) override {
    ++returns;
    return true;
  }
};

class PadScreen : public ViewController {
 public:
  std::shared_ptr<Pad> pad;
  std::shared_ptr<TextField> field;
  // The field covers y 20 to 60 and the pad y 100 to 600, so the points the tests press, at y 300
  // to 350, fall on the pad alone.
  void loadView() override {
    auto root = std::make_shared<View>(Rect{0, 0, 375, 667});
    root->setBackgroundColor(Color{1, 1, 1, 1});
    pad = std::make_shared<Pad>(Rect{0, 100, 375, 500});
    pad->setMultipleTouchEnabled(true);
    pad->setBackgroundColor(Color{0.1, 0.3, 0.8, 1});
    root->addSubview(pad);
    field = std::make_shared<TextField>(Rect{10, 20, 200, 40});
    root->addSubview(field);
    setView(root);
  }
};

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the window opens, because SDL chooses its video driver when video starts.
    // The final 1 replaces a value already in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    screen = std::make_shared<PadScreen>();
    ASSERT_TRUE(driver.showRoot(screen));
    auto opened = DesktopWindow::open({});
    ASSERT_TRUE(opened) << opened.error();
    window = std::move(*opened);
  }
  // Closes the window while the driver and the screen still exist.
  void TearDown() override { window.reset(); }

  // Pixels of the window are points × 2.
  static void push(Uint32 type, Uint8 button, double x, double y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.x = static_cast<Sint32>(x * 2);
    e.button.y = static_cast<Sint32>(y * 2);
    // SDL copies the event into its queue, so a local is enough. The window takes it up at the
    // next tick.
    SDL_PushEvent(&e);
  }
  // Press and release are both queued before the single tick, so one call makes a whole click.
  void click(double x, double y) {
    push(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, x, y);
    push(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, x, y);
    window->tick();
  }

  driver::Driver driver;
  std::shared_ptr<PadScreen> screen;
  std::unique_ptr<DesktopWindow> window;
};

// The second click comes 200 ms after the first and about 2 points away, so it counts as tap 2.
// The third comes 500 ms later and starts again at 1.
TEST_F(DesktopWindowTest, ClicksAreTapsCountedByTheStandInsRule) {
  EXPECT_EQ(window->pixelWidth(), 750);
  EXPECT_EQ(window->pixelHeight(), 1334);
  click(100, 300);
  driver.advance(200ms);
  click(102, 301);
  driver.advance(500ms);
  click(100, 300);
  ASSERT_EQ(screen->pad->began.size(), 3u);
  EXPECT_EQ(screen->pad->began[0].tapCount, 1);
  EXPECT_EQ(screen->pad->began[1].tapCount, 2);
  EXPECT_EQ(screen->pad->began[2].tapCount, 1);
  EXPECT_EQ(screen->pad->ended.size(), 3u);
  EXPECT_EQ(screen->pad->lastLocation.x, 100);
  EXPECT_EQ(screen->pad->lastLocation.y, 300);
}

TEST_F(DesktopWindowTest, TheWheelPinchesAboutTheCursorAndARightDragUsesTwoFingers) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = 2;
  // Window pixels, so the cursor is at point (200, 350), inside the pad.
  e.wheel.mouseX = 400;
  e.wheel.mouseY = 700;
  SDL_PushEvent(&e);
  window->tick();
  ASSERT_EQ(screen->pad->began.size(), 1u);
  EXPECT_EQ(screen->pad->began[0].fingers, 2u);
  EXPECT_NEAR(screen->pad->began[0].spread, 80, 1e-9);
  // Each of the two wheel notches multiplies the starting spread of 80 by 1.1, which gives 96.8.
  EXPECT_NEAR(screen->pad->lastSpread, 80 * 1.1 * 1.1, 1e-9);
  EXPECT_EQ(screen->pad->ended.size(), 1u);

  push(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 200, 350);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  // Written in pixels without push(): (500, 700) is point (250, 350), where the button is then
  // released.
  motion.motion.x = 500;
  motion.motion.y = 700;
  SDL_PushEvent(&motion);
  push(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 250, 350);
  window->tick();
  ASSERT_EQ(screen->pad->began.size(), 2u);
  EXPECT_EQ(screen->pad->began[1].fingers, 2u);
  EXPECT_NEAR(screen->pad->lastSpread, 80, 1e-9);  // turned, not spread
}

TEST_F(DesktopWindowTest, TextGoesToTheFirstResponderAndEnterIsReturn) {
  auto returns = std::make_shared<Returns>();
  screen->field->setDelegate(returns);
  // Typed text goes to the first responder, so the field has to take that role before the events
  // are handled.
  ASSERT_TRUE(screen->field->becomeFirstResponder());
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "demo-1");
  SDL_PushEvent(&text);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_RETURN;
  SDL_PushEvent(&key);
  window->tick();
  // Return reaches the delegate once and leaves no line break in the text.
  EXPECT_EQ(screen->field->text(), "demo-1");
  EXPECT_EQ(returns->returns, 1);
}

TEST_F(DesktopWindowTest, TheWindowShowsTheScreenshotsPixelsAndTheBadge) {
  auto shown = window->presentAndReadBack();
  ASSERT_TRUE(shown) << shown.error();
  auto shot = screenshot();
  ASSERT_TRUE(shot);
  ASSERT_EQ(shown->width, shot->width);
  ASSERT_EQ(shown->height, shot->height);
  // Compares whole buffers, alpha included, which is stricter than the script observer's check of
  // three channels.
  EXPECT_TRUE(shown->pixels == shot->pixels);

  Application::shared().setApplicationIconBadgeNumber(3);
  window->tick();
  EXPECT_EQ(window->title(), "Korva (3)");
  // The application object is shared across the process, so the badge is cleared for later tests.
  Application::shared().setApplicationIconBadgeNumber(0);
}

TEST_F(DesktopWindowTest, MinimisingSendsTheApplicationToTheBackground) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_MINIMIZED;
  SDL_PushEvent(&e);
  window->tick();
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Background);
  // The same event is pushed again with only its window event changed. Restoring also leaves the
  // shared application active for later tests.
  e.window.event = SDL_WINDOWEVENT_RESTORED;
  SDL_PushEvent(&e);
  window->tick();
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
}

}  // namespace
}  // namespace korva::ui::window
