/*
 * Checks the driver by building small screens on a 375 by 667 board, acting through the driver as
 * a person would, and reading back callbacks, recorded touches, visible texts and error messages.
 * The fixture shows a fresh board before each test, and the tests add views to it directly. Time
 * is virtual: Clock::now() moves on as the driver advances or waits, and work queued on the main
 * run loop runs inside those driver calls. The tests that also involve other threads or nested
 * waits compare that clock with real time.
 */
#include "platform/ui/driver/driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace korva::ui::driver {
namespace {

// A screen of labels and buttons placed by the test.
class Board : public ViewController {
 public:
  void loadView() override {
    auto root = std::make_shared<View>(Rect{0, 0, 375, 667});
    root->setBackgroundColor(Color{1, 1, 1, 1});
    setView(root);
  }
  std::shared_ptr<Label> label(const std::string& text, Rect frame, View* parent = nullptr) {
    auto l = std::make_shared<Label>(frame);
    l->setText(text);
    (parent ? parent : view().get())->addSubview(l);
    return l;
  }
  // The button keeps the raw `taps` pointer in its action, so the vector has to outlive the last
  // touch sent to the board. Sharing one vector between buttons records the order of taps by `id`.
  std::shared_ptr<Button> button(const std::string& title, Rect frame, std::vector<int>* taps,
                                 int id) {
    auto b = std::make_shared<Button>(ButtonType::System, frame);
    b->setTitle(title, kControlStateNormal);
    b->addTarget([taps, id](Control&) { taps->push_back(id); }, kControlEventTouchUpInside);
    view()->addSubview(b);
    return b;
  }
};

// `driver` is declared before `board`, so it is constructed first and destroyed after the
// fixture's own reference to the board is dropped.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = std::make_shared<Board>();
    // A fatal failure here makes gtest skip the test body, so no test works on a board that was
    // not shown.
    ASSERT_TRUE(driver.showRoot(board));
  }
  Driver driver;
  std::shared_ptr<Board> board;
};

TEST_F(DriverTest, OnlyVisibleViewsAreFound) {
  board->label("shown", {10, 100, 100, 20});
  board->label("hidden", {10, 130, 100, 20})->setHidden(true);
  auto faded = std::make_shared<View>(Rect{0, 160, 375, 40});
  faded->setAlpha(0);
  board->view()->addSubview(faded);
  // Frames are relative to the parent: this label lands at y 160, well on the screen, so only the
  // parent's alpha of 0 can keep it out of the result.
  board->label("in a faded parent", {10, 0, 200, 20}, faded.get());
  // A row of height 0 that clips: its label lies outside it.
  auto row = std::make_shared<View>(Rect{0, 210, 375, 0});
  row->setClipsToBounds(true);
  board->view()->addSubview(row);
  board->label("in a closed row", {10, 0, 200, 20}, row.get());
  // The screen ends at y 667, so a frame starting at 700 lies wholly below it.
  board->label("off screen", {10, 700, 100, 20});
  // A parent that does not clip lets a child outside it show.
  auto small = std::make_shared<View>(Rect{0, 240, 10, 10});
  board->view()->addSubview(small);
  // Lands at 20,260 in the window, outside the parent's 10 by 10 frame but still on the screen.
  board->label("outside a plain parent", {20, 20, 200, 20}, small.get());

  const auto texts = driver.visibleTexts();
  // Comparing whole vectors checks the order as well as the contents, and would also show a text
  // reported twice.
  EXPECT_EQ(texts, (std::vector<std::string>{"shown", "outside a plain parent"}));
}

TEST_F(DriverTest, AModalCoversWhatIsBelowItAndItsTextsAreFound) {
  board->label("under the alert", {10, 100, 200, 20});
  auto alert = std::make_shared<AlertController>("Title", "Message", AlertControllerStyle::Alert);
  alert->addAction(std::make_shared<AlertAction>("OK", AlertActionStyle::Default));
  board->presentViewController(alert, true);
  // The alert is presented with animation, so virtual time has to pass before what it covers is
  // checked. The dismissal below gets the same 400 ms.
  driver.advance(400ms);
  EXPECT_FALSE(driver.isVisible("under the alert"));
  EXPECT_TRUE(driver.isVisible("Title"));
  EXPECT_TRUE(driver.isVisible("Message"));
  auto info = driver.currentAlert();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Title");
  EXPECT_EQ(info->actions, std::vector<std::string>{"OK"});
  ASSERT_TRUE(driver.alertAction("OK"));
  driver.advance(400ms);
  EXPECT_FALSE(driver.currentAlert());
  EXPECT_TRUE(driver.isVisible("under the alert"));
}

TEST_F(DriverTest, AnAmbiguousTapListsTheCandidatesAndAnIndexChooses) {
  std::vector<int> taps;
  board->button("OK", {10, 100, 100, 44}, &taps, 1);
  board->button("OK", {10, 200, 100, 44}, &taps, 2);
  auto r = driver.tap(Locator::byText("OK"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("2 visible matches for \"OK\""), std::string::npos) << r.error();
  // Candidates are listed with the centre of their frames: 10 + 100/2 = 60 and 100 + 44/2 = 122.
  // The second button sits 100 lower, hence 222.
  EXPECT_NE(r.error().find("#1 \"OK\" at 60,122"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("#2 \"OK\" at 60,222"), std::string::npos) << r.error();
  // An ambiguous locator must fail before any touch is sent, so neither button has fired.
  EXPECT_TRUE(taps.empty());

  ASSERT_TRUE(driver.tap(Locator::byText("OK", 2)));
  EXPECT_EQ(taps, std::vector<int>{2});
  // Indexes count from 1, so with two matches #3 names nothing.
  EXPECT_FALSE(driver.tap(Locator::byText("OK", 3)));
}

TEST_F(DriverTest, AMissingTextFailsAfterTheFindLimitOfVirtualTime) {
  const TimePoint before = Clock::now();
  auto r = driver.tap(Locator::byText("nowhere"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no visible text \"nowhere\"");
  // The limit is spent on the virtual clock, so the test need not take that long in real time. The
  // bound is a minimum because the last wait may overshoot it.
  EXPECT_GE(Clock::now() - before, driver.options().findLimit);
}

TEST_F(DriverTest, FindWaitsForATextThatShowsLater) {
  // The label is added while `find` is waiting, which works only because `find` keeps the main run
  // loop turning. The 2 s delay has to stay below the driver's default find limit.
  RunLoop::main()->performAfter(2s, [this] { board->label("late", {10, 300, 100, 20}); });
  std::vector<int> taps;
  auto r = driver.find(Locator::byText("late"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "late");
}

TEST_F(DriverTest, TapsCountByTheStandInsRuleAndForceIsInjected) {
  struct Recorder : View {
    using View::View;
    std::vector<int> counts;
    std::vector<double> forces;
    std::vector<std::size_t> fingers;
    void touchesBegan(const TouchList& touches, const Event& event) override {
      counts.push_back(touches.front()->tapCount());
      forces.push_back(touches.front()->force());
      fingers.push_back(event.allTouches().size());
    }
    void touchesEnded(const TouchList&, const Event&) override {}
  };
  auto view = std::make_shared<Recorder>(Rect{0, 100, 375, 300});
  // The two-finger tap at the end needs a view that accepts more than one touch.
  view->setMultipleTouchEnabled(true);
  board->view()->addSubview(view);

  ASSERT_TRUE(driver.doubleTap(Locator::at({100, 200})));
  // A second's pause ends the run of taps, so the next tap counts from 1 again instead of becoming
  // a third.
  driver.advance(1s);
  ASSERT_TRUE(driver.tap(Locator::at({100, 200})));
  driver.advance(1s);
  driver.injectForce(3, 6.67);
  ASSERT_TRUE(driver.longPress(Locator::at({100, 200}), 800ms));
  // The injected force stays in effect until it is replaced, so it is set back to 0 before the
  // two-finger tap, whose recorded force is expected to be 0.
  driver.injectForce(0, 0);
  driver.advance(1s);
  ASSERT_TRUE(driver.twoFingerTap(Locator::at({150, 250})));
  // In order: the double tap gives 1 and 2, then the single tap, the long press and the two-finger
  // tap give 1 each. Five entries for six fingers show that the two-finger tap arrives as one
  // touchesBegan call.
  EXPECT_EQ(view->counts, (std::vector<int>{1, 2, 1, 1, 1}));
  EXPECT_EQ(view->forces, (std::vector<double>{0, 0, 0, 3, 0}));
  EXPECT_EQ(view->fingers.back(), 2u);
}

TEST_F(DriverTest, APinchSpreadsTwoFingersAboutItsCentre) {
  struct Spread : View {
    using View::View;
    double first = 0, last = 0;
    void touchesBegan(const TouchList&, const Event& e) override { first = distance(e); }
    void touchesMoved(const TouchList&, const Event& e) override { last = distance(e); }
    static double distance(const Event& e) {
      const auto& t = e.allTouches();
      // -1 can never be a distance, so a gesture with the wrong number of fingers fails the checks
      // below.
      if (t.size() != 2) return -1;
      const Point a = t[0]->locationInView(nullptr), b = t[1]->locationInView(nullptr);
      return std::hypot(a.x - b.x, a.y - b.y);
    }
  };
  auto view = std::make_shared<Spread>(Rect{0, 100, 375, 400});
  view->setMultipleTouchEnabled(true);
  board->view()->addSubview(view);
  ASSERT_TRUE(driver.pinch({187, 300}, 2));
  EXPECT_NEAR(view->first, 100, 1e-9);
  // The fingers start 100 points apart, and a scale of 2 ends them at 200.
  EXPECT_NEAR(view->last, 200, 1e-9);
  EXPECT_FALSE(driver.pinch({187, 300}, 0));
}

TEST_F(DriverTest, RunUntilIdleStopsAtItsBoundAgainstWorkThatReArmsItself) {
  auto stop = std::make_shared<bool>(false);
  std::function<void()> again;
  // The lambda refers to the local `again` and queues a copy of it each time. The local must
  // therefore outlive the last queued copy, while `stop` is shared and lives as long as any copy.
  again = [stop, &again] {
    if (!*stop) RunLoop::main()->performAfter(Duration::zero(), again);
  };
  RunLoop::main()->performAfter(Duration::zero(), again);
  EXPECT_FALSE(driver.runUntilIdle(200));
  *stop = true;
  // With the flag set, the pending copy runs once more without queuing itself. This drains the
  // loop before `again` goes out of scope.
  EXPECT_TRUE(driver.runUntilIdle());
}

TEST_F(DriverTest, ANestedWaitForAClockDeadlineMovesVirtualTimeOn) {
  bool retried = false, finished = false;
  const TimePoint start = Clock::now();
  // The body runs inside `runUntilIdle` below, so `runUntil` is a nested wait on the same loop.
  RunLoop::main()->perform([&] {
    RunLoop::main()->performAfter(300ms, [&] { retried = true; });
    // Without the idle hook nothing moves the test clock and this would run
    // into its real-time bound.
    finished = RunLoop::main()->runUntil([&] { return retried; }, std::chrono::seconds(20));
  });
  const auto realStart = std::chrono::steady_clock::now();
  driver.runUntilIdle();
  EXPECT_TRUE(finished);
  EXPECT_GE(Clock::now() - start, 300ms);
  // Far below the 20 s bound, so the wait ended by its condition and not by running out of real
  // time.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST_F(DriverTest, WaitUntilGivesDispatchedWorkRealTimeToAnswer) {
  std::atomic<bool> answered{false};
  bool seenOnMain = false;
  DispatchQueue::global()->async([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The plain bool is written on the main queue and read by the condition on the main thread, so
    // it needs no atomic.
    DispatchQueue::main()->async([&] {
      seenOnMain = true;
      answered = true;
    });
  });
  const TimePoint start = Clock::now();
  // The worker sleeps 100 ms of real time, twice the virtual limit of 50 ms. Counting that sleep
  // against the limit would make the wait fail.
  EXPECT_TRUE(driver.waitUntil([&] { return seenOnMain; }, 50ms));
  EXPECT_LT(Clock::now() - start, 50ms);  // it waited in real time, not virtual
  EXPECT_TRUE(answered);
}

TEST_F(DriverTest, TheLogHookSeesLinesAndNamedLocatorsResolve) {
  log::info("test", "a line to see");
  // A logged line is matched with its level and tag in front of the message.
  EXPECT_TRUE(driver.logContains("info test: a line to see"));
  EXPECT_FALSE(driver.logContains("never written"));

  std::vector<int> taps;
  board->button("Go", {100, 400, 100, 44}, &taps, 7);
  driver.registerLocator("spot", [](const std::string& argument) -> Result<Point> {
    if (argument != "go") return Error{"unknown spot " + argument};
    // The centre of the button: 100 + 50 and 400 + 22.
    return Point{150, 422};
  });
  ASSERT_TRUE(driver.tap(Locator::named("spot", "go")));
  EXPECT_EQ(taps, std::vector<int>{7});
  auto bad = driver.tap(Locator::named("spot", "elsewhere"));
  // The resolver's own error comes back unchanged, whereas an unregistered name gets the driver's
  // message.
  EXPECT_EQ(bad.error(), "unknown spot elsewhere");
  EXPECT_EQ(driver.tap(Locator::named("nothing", "x")).error(), "no locator named \"nothing\"");
}

// Keys take a person's time: what waits for 0.35 s after a tap (a map's
// single tap) comes before a form filled in right after it is sent.
TEST_F(DriverTest, TypingTakesAKeystrokeForEachCharacterAndForReturn) {
  auto field = std::make_shared<TextField>(Rect{10, 100, 200, 30});
  board->view()->addSubview(field);
  // Typing goes to the first responder, so the field has to take focus first.
  ASSERT_TRUE(field->becomeFirstResponder());
  bool pending = false;
  RunLoop::main()->performAfter(350ms, [&] { pending = true; });
  const TimePoint start = Clock::now();
  const Duration key = driver.options().keystroke;
  ASSERT_TRUE(driver.type("pf1"));
  // Exact equality works because the clock is virtual: three characters cost three keystrokes and
  // nothing more.
  EXPECT_EQ(Clock::now() - start, 3 * key);
  ASSERT_TRUE(driver.type("圆心"));  // characters, not bytes
  EXPECT_EQ(Clock::now() - start, 5 * key);
  EXPECT_EQ(field->text(), "pf1圆心");
  // The 350 ms timer was set before typing began, so it has fired only if five keystrokes add up
  // to at least that much.
  EXPECT_TRUE(pending);
  ASSERT_TRUE(driver.pressReturn());
  EXPECT_EQ(Clock::now() - start, 6 * key);
}

TEST_F(DriverTest, ADateTheClockCannotHoldIsRefusedBeforeAnyPickerIsLookedFor) {
  const TimePoint before = Clock::now();
  auto r = driver.setDate("9999-12-31 23:59");
  ASSERT_FALSE(r);
  // Only the start of the message is compared; the range after the bracket is left open.
  EXPECT_EQ(
      r.error().rfind("date: \"9999-12-31 23:59\" is outside the dates the clock can hold (", 0),
      0u)
      << r.error();
  // No virtual time passed, so the date was refused before any wait for a picker began.
  EXPECT_EQ(Clock::now(), before);
}

TEST_F(DriverTest, AppStatesAndTheDeviceOrientationAreInjected) {
  ASSERT_TRUE(driver.setAppState(ApplicationState::Background));
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Background);
  ASSERT_TRUE(driver.setAppState(ApplicationState::Active));
  driver.rotateDevice(DeviceOrientation::LandscapeLeft);
  EXPECT_EQ(Application::shared().deviceOrientation(), DeviceOrientation::LandscapeLeft);
  // The application object is shared by the whole process, so the orientation is put back for the
  // tests that follow.
  driver.rotateDevice(DeviceOrientation::Portrait);
}

}  // namespace
}  // namespace korva::ui::driver
