// Shared helpers of the view layer's tests: a finger driver over
// Window::sendEvent, pixel probes and a recording responder.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/image_codec.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace korva::ui::testing {

// Puts fingers down, moves and lifts them; every call sends one event that
// holds every finger still down (the others Stationary).
class Fingers {
 public:
  explicit Fingers(Window& window) : window_(window) {}

  std::shared_ptr<Touch> down(Point p) {
    auto t = std::make_shared<Touch>();
    t->setLocationInWindow(p);
    t->setPhase(TouchPhase::Began);
    down_.push_back(t);
    send(t.get());
    return t;
  }
  void move(const std::shared_ptr<Touch>& t, Point p) {
    t->setLocationInWindow(p);
    t->setPhase(TouchPhase::Moved);
    send(t.get());
  }
  void up(const std::shared_ptr<Touch>& t) {
    t->setPhase(TouchPhase::Ended);
    send(t.get());
    std::erase(down_, t);
  }
  std::shared_ptr<Touch> tap(Point p) {
    auto t = down(p);
    up(t);
    return t;
  }

 private:
  void send(const Touch* changed) {
    for (auto& t : down_)
      if (t.get() != changed && t->phase() != TouchPhase::Ended)
        t->setPhase(TouchPhase::Stationary);
    Event event(down_);
    window_.sendEvent(event);
  }
  Window& window_;
  TouchList down_;
};

// A view that writes what reaches it ("began", "moved", "ended", "cancelled").
class RecordingView : public View {
 public:
  using View::View;
  std::vector<std::string> seen;
  void touchesBegan(const TouchList&, const Event&) override { seen.push_back("began"); }
  void touchesMoved(const TouchList&, const Event&) override { seen.push_back("moved"); }
  void touchesEnded(const TouchList&, const Event&) override { seen.push_back("ended"); }
  void touchesCancelled(const TouchList&, const Event&) override { seen.push_back("cancelled"); }
};

using Rgba = std::array<int, 4>;

inline Rgba pixelAt(const RgbaImage& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

// Colours match within ±tolerance per channel.
inline ::testing::AssertionResult near(const Rgba& actual, const Rgba& expected,
                                       int tolerance = 2) {
  for (int c = 0; c < 4; ++c)
    if (std::abs(actual[c] - expected[c]) > tolerance)
      return ::testing::AssertionFailure()
             << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3]
             << "), expected (" << expected[0] << ", " << expected[1] << ", " << expected[2] << ", "
             << expected[3] << ")";
  return ::testing::AssertionSuccess();
}

}  // namespace korva::ui::testing
