/*
 * Connects an SDL window to the view layer in both directions: frames of the key window go out to
 * a texture, and SDL's events come in as touches, text and application state changes. open builds
 * the SDL objects and start arms the timer; each tick drains the events, updates the title and
 * then paints if enough real time has passed. A mouse gesture lives in drag_, dragStart_ and
 * fingers_ from button down to button up, and its touches enter through the key window's
 * sendEvent. The badge number arrives through a shared atomic that tick reads.
 */
#include "platform/ui/window/desktop_window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace korva::ui::window {
namespace {

// Both the timer's period and the shortest gap between two paints.
constexpr auto kTick = std::chrono::milliseconds(16);
// Fingers of the two-finger gestures sit this far from their centre (points).
constexpr double kFingerSpread = 40;
// A right drag of this many points turns the fingers one radian.
constexpr double kPointsPerRadian = 100;
// One wheel notch scales the pinch by this much.
constexpr double kWheelStep = 1.1;

}  // namespace

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::open(WindowOptions options) {
  if (!requireMainThread("DesktopWindow::open")) return Error{"not on the main thread"};
  // Written as a negated comparison so that NaN is refused as well.
  if (!(options.windowScale >= 1)) return Error{"the window scale must be 1 or more"};
  // SDL's video stays up for the rest of the process once started: shutting
  // it down unloads the libraries it loaded, with their caches, and reopening
  // a window in the same process (tests) would load them again.
  static bool videoUp = false;
  // The window's surface stays in plain memory: an accelerated one would make
  // SDL take GL over from the surfaceless EGL contexts the GL views draw in.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!videoUp && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return Error{std::string("no video for a window: ") + SDL_GetError()};
  videoUp = true;
  // Owned from here on, so each early error return below destroys what was made so far; the
  // destructor checks every pointer for that reason.
  std::unique_ptr<DesktopWindow> w(new DesktopWindow(std::move(options)));
  const Size px = Screen::main().pixelSize();
  w->frameWidth_ = static_cast<int>(px.width);
  w->frameHeight_ = static_cast<int>(px.height);
  // Only the window shrinks with the scale; the texture keeps the frame's size and SDL scales it
  // when copying. A frame 1001 pixels wide at scale 2 gives 500.5, rounded to 501.
  w->width_ = static_cast<int>(std::lround(px.width / w->options_.windowScale));
  w->height_ = static_cast<int>(std::lround(px.height / w->options_.windowScale));
  w->window_ = SDL_CreateWindow(w->options_.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                SDL_WINDOWPOS_UNDEFINED, w->width_, w->height_, SDL_WINDOW_SHOWN);
  if (!w->window_) return Error{std::string("SDL could not open a window: ") + SDL_GetError()};
  // The software renderer shows the frame's bytes as they are, so the window
  // can be read back and compared with a screenshot.
  w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  if (!w->renderer_) return Error{std::string("SDL gave no renderer: ") + SDL_GetError()};
  w->texture_ = SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                  w->frameWidth_, w->frameHeight_);
  if (!w->texture_) return Error{std::string("SDL gave no texture: ") + SDL_GetError()};
  SDL_StartTextInput();
  // The observer shares the counter and does not hold the window, so a call on another thread
  // touches neither SDL nor a destroyed window.
  auto badge =
      std::make_shared<std::atomic<long>>(Application::shared().applicationIconBadgeNumber());
  w->badge_ = badge;
  Application::shared().setBadgeObserver([badge](long n) { badge->store(n); });
  w->updateTitle();
  return w;
}

DesktopWindow::~DesktopWindow() {
  // The timer's callback holds a bare pointer to this object, so it is stopped before anything is
  // freed. The SDL objects then go in reverse order of creation, because destroying a renderer
  // also frees its textures.
  if (timer_) timer_->invalidate();
  if (badge_) Application::shared().setBadgeObserver(nullptr);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) {
    SDL_StopTextInput();
    SDL_DestroyWindow(window_);
  }
}

void DesktopWindow::start() {
  // A second call does nothing while a timer exists.
  if (timer_ || !requireMainThread("DesktopWindow::start")) return;
  timer_ = RunLoop::main()->scheduleTimer(kTick, true, [this](Timer&) { tick(); });
}

void DesktopWindow::tick() {
  if (!requireMainThread("DesktopWindow::tick")) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
  updateTitle();
  // A closed window still drains its events but paints no more.
  if (closed_) return;
  // Painting is the costly part: once per tick of real time at most, and
  // never more than a fifth of the time, however fast a test clock makes the
  // timer fire (a slow build then shows fewer frames, not a slower run).
  const auto now = std::chrono::steady_clock::now();
  // A paint that took 10 ms is followed by at least 40 ms without one, which is a fifth of the
  // time. At 4 ms or less, the 16 ms gap decides.
  if (now - lastPaint_ < std::max<std::chrono::steady_clock::duration>(kTick, 4 * paintCost_))
    return;
  auto key = Application::shared().keyWindow();
  if (!key) return;
  RgbaImage frame = renderWindow(*key, Screen::main().scale());
  // Skips only the upload. Rendering has been done by then, so the cost and time below are
  // recorded for an unchanged frame too.
  if (frame.pixels != shown_) present(frame);
  lastPaint_ = std::chrono::steady_clock::now();
  paintCost_ = lastPaint_ - now;
}

void DesktopWindow::present(const RgbaImage& frame) {
  // SDL reads a whole texture's worth of bytes from the frame, so a frame of another size must not
  // get past here.
  if (frame.width != frameWidth_ || frame.height != frameHeight_) return;
  SDL_UpdateTexture(texture_, nullptr, frame.pixels.data(), frame.width * 4);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
  shown_ = frame.pixels;
}

Result<RgbaImage> DesktopWindow::presentAndReadBack() {
  auto key = Application::shared().keyWindow();
  if (!key) return Error{"there is no key window to show"};
  RgbaImage frame = renderWindow(*key, Screen::main().scale());
  if (frame.width != frameWidth_ || frame.height != frameHeight_)
    return Error{"the frame does not match the window's size"};
  SDL_UpdateTexture(texture_, nullptr, frame.pixels.data(), frame.width * 4);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  RgbaImage shown;
  shown.width = width_;
  shown.height = height_;
  shown.pixels.resize(static_cast<std::size_t>(width_) * height_ * 4);
  // Read before SDL_RenderPresent, since the back buffer's contents are not defined after it. The
  // image has the window's size, so at scale 2 it is half the frame each way.
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, shown.pixels.data(),
                           width_ * 4) != 0)
    return Error{std::string("SDL could not read the window back: ") + SDL_GetError()};
  SDL_RenderPresent(renderer_);
  // Lets the next tick see that this frame is already on screen.
  shown_ = frame.pixels;
  return shown;
}

void DesktopWindow::updateTitle() {
  const long badge = badge_ ? badge_->load() : 0;
  // shownBadge_ starts at -1, so the first call sets the title even for a badge of 0.
  if (badge == shownBadge_) return;
  shownBadge_ = badge;
  std::string title = options_.title;
  // A badge of 3 gives "Korva (3)" with the default title; 0 or less leaves the title bare.
  if (badge > 0) title += " (" + std::to_string(badge) + ")";
  SDL_SetWindowTitle(window_, title.c_str());
}

std::string DesktopWindow::title() const { return SDL_GetWindowTitle(window_); }

Point DesktopWindow::toPoints(double x, double y) const {
  // Window pixels times the window scale are frame pixels, and those over the screen's scale are
  // points. With a window scale of 2 and a screen scale of 3, x = 150 becomes 100.
  const double f = options_.windowScale / Screen::main().scale();
  return {x * f, y * f};
}

void DesktopWindow::send(const TouchList& touches) {
  auto key = Application::shared().keyWindow();
  // Without a key window the touches are dropped.
  if (!key || touches.empty()) return;
  Event event(touches);
  key->sendEvent(event);
}

void DesktopWindow::beginFingers(std::vector<Point> at) {
  // Fingers still down are lifted first, so their sequence gets its Ended before new touches
  // replace them.
  endFingers();
  for (const Point& p : at) {
    auto t = std::make_shared<Touch>();
    t->setLocationInWindow(p);
    t->setPhase(TouchPhase::Began);
    fingers_.push_back(std::move(t));
  }
  send(fingers_);
}

void DesktopWindow::moveFingers(std::vector<Point> at) {
  // Moves the same Touch objects that began, which carry the hit view and recognisers found then.
  // Points pair with fingers by index, and extra ones on either side are ignored.
  for (std::size_t i = 0; i < fingers_.size() && i < at.size(); ++i) {
    fingers_[i]->setLocationInWindow(at[i]);
    fingers_[i]->setPhase(TouchPhase::Moved);
  }
  send(fingers_);
}

void DesktopWindow::endFingers() {
  if (fingers_.empty()) return;
  for (auto& t : fingers_) t->setPhase(TouchPhase::Ended);
  // Taken out of fingers_ before sending, so a handler that leads back here finds no finger to end
  // twice.
  TouchList ending = std::move(fingers_);
  fingers_.clear();
  drag_ = Drag::None;
  send(ending);
}

void DesktopWindow::handle(const SDL_Event& event) {
  auto& app = Application::shared();
  switch (event.type) {
    case SDL_QUIT:
      closed_ = true;
      // SDL can report one closing both as a window close and as a quit, so both cases check that
      // the application is still launched.
      if (app.isLaunched()) app.terminate();
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_MINIMIZED) {
        app.enterBackground();
      } else if (event.window.event == SDL_WINDOWEVENT_RESTORED) {
        // A restore can also follow a maximise, when the application is already active.
        if (app.applicationState() != ApplicationState::Active) app.becomeActive();
      } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        closed_ = true;
        if (app.isLaunched()) app.terminate();
      }
      break;
    case SDL_MOUSEBUTTONDOWN: {
      const Point p = toPoints(event.button.x, event.button.y);
      dragStart_ = p;
      // Tested before the plain left button, which would otherwise take the ctrl press as one
      // finger.
      if (event.button.button == SDL_BUTTON_LEFT && (SDL_GetModState() & KMOD_CTRL)) {
        drag_ = Drag::Tilt;
        beginFingers({{p.x - kFingerSpread, p.y}, {p.x + kFingerSpread, p.y}});
      } else if (event.button.button == SDL_BUTTON_LEFT) {
        drag_ = Drag::OneFinger;
        beginFingers({p});
      } else if (event.button.button == SDL_BUTTON_RIGHT) {
        drag_ = Drag::Rotate;
        beginFingers({{p.x - kFingerSpread, p.y}, {p.x + kFingerSpread, p.y}});
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      if (drag_ == Drag::None) break;
      const Point p = toPoints(event.motion.x, event.motion.y);
      // Positions are worked out from where the drag began, not from the last event, so rounding
      // does not add up over a long drag.
      const Point c = dragStart_;
      if (drag_ == Drag::OneFinger) {
        moveFingers({p});
      } else if (drag_ == Drag::Tilt) {
        // Only the vertical distance counts, and both fingers keep their spacing, so the gesture
        // neither pinches nor turns.
        const double dy = p.y - c.y;
        moveFingers({{c.x - kFingerSpread, c.y + dy}, {c.x + kFingerSpread, c.y + dy}});
      } else {
        // Only the horizontal distance counts. A drag of 157 points to the right is 1.57 radians,
        // about a quarter turn: the right-hand finger goes from c.x + 40 to about c.y + 40, and
        // the other to the opposite side.
        const double a = (p.x - c.x) / kPointsPerRadian;
        const double dx = kFingerSpread * std::cos(a), dy = kFingerSpread * std::sin(a);
        moveFingers({{c.x - dx, c.y - dy}, {c.x + dx, c.y + dy}});
      }
      break;
    }
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT || event.button.button == SDL_BUTTON_RIGHT)
        endFingers();
      break;
    case SDL_MOUSEWHEEL: {
      // Sideways scrolling has no pinch. During a drag the wheel is ignored, because beginFingers
      // would lift the drag's fingers.
      if (event.wheel.y == 0 || drag_ != Drag::None) break;
      const Point c = toPoints(event.wheel.mouseX, event.wheel.mouseY);
      // On the diagonal, as the driver's pinch: level fingers never move
      // vertically, which a map reads as no pinch yet.
      const double from = kFingerSpread / std::sqrt(2.0);
      // One notch up moves 28.3 to 31.1, and one down to 25.7; a faster turn of two notches
      // multiplies by 1.21.
      const double to = from * std::pow(kWheelStep, event.wheel.y);
      // Each wheel event is a complete pinch of its own, so no finger stays down between notches.
      beginFingers({{c.x - from, c.y - from}, {c.x + from, c.y + from}});
      moveFingers({{c.x - to, c.y - to}, {c.x + to, c.y + to}});
      endFingers();
      break;
    }
    case SDL_TEXTINPUT:
      // Typed characters arrive here as UTF-8 text, so the key cases below handle only keys that
      // produce none. Without a first responder the text is dropped.
      if (TextField* field = TextField::firstResponder()) field->insertText(event.text.text);
      break;
    case SDL_KEYDOWN:
      switch (event.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
          if (TextField* field = TextField::firstResponder()) field->pressReturn();
          break;
        case SDLK_BACKSPACE:
          if (TextField* field = TextField::firstResponder()) field->deleteBackward();
          break;
        case SDLK_F12: {
          // Numbering starts at 1 for each DesktopWindow, and a failed save uses up its number
          // too.
          const std::string name = "window-" + std::to_string(++screenshots_) + ".png";
          const std::string path =
              options_.screenshots.empty()
                  ? name
                  : (std::filesystem::path(options_.screenshots) / name).string();
          std::string error;
          if (saveScreenshot(path, &error))
            log::info("window", "screenshot saved to " + path);
          else
            log::error("window", "screenshot not saved: " + error);
          break;
        }
        default: break;
      }
      break;
    default: break;
  }
}

}  // namespace korva::ui::window
