// The desktop front end of the view layer: an SDL2 window that shows the
// compositor's frame of the key window (the very pixels a screenshot has)
// and turns mouse, wheel and keys into touches and typing. It lives in its
// own library (KorvaPlatformWindow) so nothing else loads SDL or X11.
//
// SDL is called on the main thread only, from a 16-ms main-loop timer that
// pumps events and presents the frame when it changed; nothing here blocks
// the main loop. Under a test clock the timer follows virtual time like every
// other timer, so a scripted run in a window steps as a headless one does.
//
// Input: the left button is one finger (tap counts follow the stand-in's
// rule, not SDL's); the wheel pinches about the cursor (fingers on the
// diagonal); a right drag turns
// two fingers about where it began; ctrl with a left drag moves two fingers
// up or down together (tilt). Text goes to the first responder; Enter is
// return and Backspace deletes. F12 saves a screenshot. Minimising and
// restoring send the application to the background and back; closing
// terminates it. The title shows the application's name and badge.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/run_loop.h"
#include "platform/graphics/image_codec.h"
#include "platform/ui/geometry.h"
#include "platform/ui/touch.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace korva::ui::window {

struct WindowOptions {
  std::string title = "Korva";
  // The window is the screen's pixel size divided by this (≥ 1).
  double windowScale = 1;
  // Where F12 screenshots go (the current folder when empty).
  std::string screenshots;
};

class DesktopWindow {
 public:
  // Opens the window at the screen's pixel size over the scale. An error
  // when SDL has no video driver here (no display and no offscreen driver).
  static Result<std::unique_ptr<DesktopWindow>> open(WindowOptions options);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Starts the 16-ms timer on the main run loop.
  void start();
  // Pumps SDL's events into touches and typing, then presents the frame if
  // it changed. The timer calls it; tests may call it directly.
  void tick();
  // Renders the key window now and reads the window's pixels back (at the
  // window's size).
  Result<RgbaImage> presentAndReadBack();
  // True once the window was closed (the application was told to end).
  bool isClosed() const { return closed_; }
  // What the title bar says now.
  std::string title() const;
  // The window's size in pixels.
  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }

 private:
  explicit DesktopWindow(WindowOptions options) : options_(std::move(options)) {}
  void handle(const SDL_Event& event);
  Point toPoints(double x, double y) const;
  // Sends one event holding `touches` (their phases already set).
  void send(const TouchList& touches);
  void beginFingers(std::vector<Point> at);
  void moveFingers(std::vector<Point> at);
  void endFingers();
  void present(const RgbaImage& frame);
  void updateTitle();

  WindowOptions options_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int width_ = 0, height_ = 0;            // window pixels
  int frameWidth_ = 0, frameHeight_ = 0;  // compositor pixels
  std::vector<std::uint8_t> shown_;       // the frame on screen now
  std::shared_ptr<Timer> timer_;
  std::chrono::steady_clock::time_point lastPaint_{};
  std::chrono::steady_clock::duration paintCost_{};
  bool closed_ = false;
  int screenshots_ = 0;

  enum class Drag { None, OneFinger, Rotate, Tilt };
  Drag drag_ = Drag::None;
  Point dragStart_;
  TouchList fingers_;

  std::shared_ptr<std::atomic<long>> badge_;  // set on any thread, shown by tick()
  long shownBadge_ = -1;
};

}  // namespace korva::ui::window
