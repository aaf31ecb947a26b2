// The in-process driver: runs an application of the view layer as a person
// would use it, on virtual time. Tests and the script runner build on it;
// it lives in its own library (KorvaPlatformDriver), never in the platform
// library, so shipped programs do not carry it.
//
// The driver finds views by what they show (labels, button titles, bar
// items, field texts and placeholders, segments, picker rows, alert texts,
// banners) or by accessibility name, and acts through Window::sendEvent as
// fingers would. What a desktop cannot supply (force, several fingers, an
// orientation sensor) it injects.
//
// Everything here runs on the main thread, and one driver exists at a time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/result.h"
#include "platform/base/value.h"
#include "platform/graphics/image_codec.h"
#include "platform/notifications/user_notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/geometry.h"
#include "platform/ui/touch.h"

namespace korva::ui {
class Switch;
class View;
class Window;
class ViewController;
}  // namespace korva::ui

namespace korva::ui::driver {

using namespace std::chrono_literals;

struct DriverOptions {
  Size screen{375, 667};
  double scale = 2;
  double nativeScale = 2;
  // Real time: no test clock; advance() and waits run the main loop for real.
  bool realTime = false;
  // How long (virtual time) a step waits for what it looks for to show.
  Duration findLimit = 5s;
  // How long (virtual time) a screenshot step waits for what must finish
  // first: slides and fades, and what registerScreenshotWait names.
  Duration drawingLimit = 20s;
  // How long (real time) a wait may still give other threads to answer once
  // virtual time is used up, or while dispatch work is outstanding.
  std::chrono::milliseconds realGrace{2000};
  // How long (virtual time) a person takes for one key of the keyboard: a
  // typed text takes it once a character, the return key once. What is
  // pending meanwhile (a map's single tap, 0.35 s after its lift) comes
  // before the next step, as it would for a person.
  Duration keystroke = 100ms;
};

// Where a step acts: a visible text ("OK", or "OK"#2 for the second of
// several), a point in window points, or a name registered by a higher layer
// with its argument ("map" at "39.9,116.4").
struct Locator {
  enum class Kind { Text, Point, Named };
  Kind kind = Kind::Text;
  std::string text;  // Text: the text; Named: the name
  int index = 0;     // 1-based choice among several matches; 0: exactly one
  Point point;
  std::string argument;

  static Locator byText(std::string text, int index = 0);
  static Locator at(Point p);
  static Locator named(std::string name, std::string argument);
  std::string describe() const;
};

// A visible text and the view that shows it.
struct Match {
  std::shared_ptr<View> view;
  std::string text;
  Rect rect;  // the visible part, in window points
  Point point() const { return {rect.midX(), rect.midY()}; }
  std::string describe() const;
};

struct AlertInfo {
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::vector<std::string> actions;
};

class Driver {
 public:
  explicit Driver(DriverOptions options = {});
  // Terminates the application, removes the hooks and the test clock.
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // -- Setup: launch through a delegate (which makes its window key), or
  // show a root controller in a bare window.
  Result<void> launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options = {});
  Result<void> showRoot(std::shared_ptr<ViewController> root);
  // Null in real-time mode.
  TestClock* clock() const { return clock_.get(); }
  const DriverOptions& options() const { return options_; }

  // -- Time.
  void advance(Duration by);
  // Drains the main loop; false when `maxSteps` calls or timer firings did
  // not make it idle (work that keeps re-arming itself).
  bool runUntilIdle(int maxSteps = 10000);
  // Steps one frame at a time until `condition` holds or `limit` of virtual
  // time has passed. While dispatch work is outstanding it waits in real time
  // (bounded by realGrace) before stepping on, and once the limit is used up
  // it gives outside threads realGrace more to answer.
  bool waitUntil(const std::function<bool()>& condition, Duration limit);

  // -- Finding.
  std::vector<Match> visibleMatches();
  std::vector<std::string> visibleTexts();
  // Every view a step can reach, in painting order: in the key window's
  // uncovered layers, shown, and partly inside every clipping ancestor.
  std::vector<std::shared_ptr<View>> visibleViews();
  // The switch `setSwitch` turns for a shown text: the match itself, else
  // the nearest one around it (its row or group); null when there is none.
  std::shared_ptr<Switch> switchNear(const Match& match);
  // Exactly one visible match (or the one the index names), waiting up to
  // findLimit for it; the error lists the candidates when there are several.
  Result<Match> find(const Locator& locator);
  // A point for the locator (texts: the centre of the visible part).
  Result<Point> locate(const Locator& locator);
  bool isVisible(const std::string& text);

  // Higher layers add locators by name ("map"): the function turns the
  // argument into a window point or says why it cannot.
  using NamedLocator = std::function<Result<Point>(const std::string& argument)>;
  void registerLocator(const std::string& name, NamedLocator locator);

  // -- Touches.
  Result<void> tap(const Locator& where);
  Result<void> doubleTap(const Locator& where);
  Result<void> longPress(const Locator& where, Duration hold);
  Result<void> drag(Point from, Point to, Duration duration, int steps = 10);
  // A finger held still at `from` for `hold` (long enough for a long press),
  // then moved to `to` over `duration` and lifted.
  Result<void> pressAndDrag(Point from, Point to, Duration hold, Duration duration, int steps = 10);
  Result<void> twoFingerTap(const Locator& where);
  // Two fingers 100 pt apart on the diagonal through `centre` (upper left,
  // lower right) end `scale` times as far apart.
  Result<void> pinch(Point centre, double scale, Duration duration = 300ms);
  // Two fingers turn about `centre` by `radians` (clockwise on screen).
  Result<void> rotate(Point centre, double radians, Duration duration = 300ms);
  // Two fingers side by side move vertically by `dy` points together.
  Result<void> tilt(Point centre, double dy, Duration duration = 300ms);
  // Every finger put down from now on reports this force (0, 0: none).
  void injectForce(double force, double maximumPossibleForce);

  // -- Input and controls.
  Result<void> type(const std::string& text);
  Result<void> pressReturn();
  Result<void> pick(const std::string& rowTitle);
  Result<void> setDate(const std::string& localDateTime);
  // The switch in the same row or group as the text.
  Result<void> setSwitch(const std::string& text, bool on);
  Result<void> segment(const std::string& title);
  // Pulls the visible table down past its refresh threshold.
  Result<void> pull();
  Result<void> scrollTo(const std::string& text);
  Result<void> swipeDelete(const std::string& text);
  Result<void> back();
  Result<void> barItem(const std::string& text);
  Result<void> alertAction(const std::string& title);
  Result<void> openNotification(const std::string& text);
  Result<void> setAppState(ApplicationState state);
  void rotateDevice(DeviceOrientation orientation);

  // -- Observation.
  std::optional<AlertInfo> currentAlert();
  // Lines the platform log wrote since the driver started.
  std::vector<std::string> logLines() const;
  bool logContains(const std::string& text) const;
  std::vector<DeliveredNotification> deliveredNotifications() const;
  long badge() const;
  std::optional<RgbaImage> screenshot() const;
  Result<void> saveScreenshot(const std::string& path) const;

  // Higher layers name what must have finished drawing before a picture of
  // the screen is taken (a map view's tiles): the check answers nothing when
  // all is drawn, else what is still unfinished.
  using DrawingCheck = std::function<std::optional<std::string>()>;
  void registerScreenshotWait(const std::string& name, DrawingCheck check);
  // Steps frames until no navigation slide or presentation fade is running
  // and every registered check answers nothing, at most drawingLimit; the
  // error says what did not finish.
  Result<void> awaitFinishedDrawing();
  // Steps frames until no navigation slide or presentation fade is running,
  // at most findLimit; the error says what is still moving. Every step that
  // looks for something on the screen starts with it: while an alert fades
  // out it still covers the screen, and a sliding screen is not where a
  // person would tap.
  Result<void> awaitSettledScreen();

 private:
  class Fingers;
  std::shared_ptr<Window> keyWindow() const;
  Result<Match> findOnce(const Locator& locator);
  Result<Match> waitFor(const Locator& locator);
  // A touch's point: a text or named place once the screen has settled, a
  // plain point at once (a person may tap anywhere, even mid-slide).
  Result<Point> touchPoint(const Locator& locator);
  Result<void> gesture(std::vector<Point> from, std::vector<Point> to, Duration duration, int steps,
                       Duration holdBeforeMove = Duration::zero());

  DriverOptions options_;
  std::unique_ptr<TestClock> clock_;
  std::map<std::string, NamedLocator> locators_;
  std::map<std::string, DrawingCheck> drawingChecks_;
  double force_ = 0;
  double maximumForce_ = 0;
  bool ownWait_ = false;  // the idle hook leaves the driver's own real-time waits alone
  struct LogState {
    mutable std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
    log::Sink previous;              // guarded by mutex; where lines also go
  };
  std::shared_ptr<LogState> log_;
  std::shared_ptr<Window> bareWindow_;
};

}  // namespace korva::ui::driver
