/*
 * Checks scripts from text to result: parsing and its error messages, command-line options,
 * included files, and runs against small screens. A run parses the text into steps, hands them to
 * `runScript` with a driver, and returns 0 or 1 with the failure described in a report stream.
 * Most run tests queue a change on the main run loop first, so that a step has to wait for it in
 * the driver's virtual time. Screenshots go to a separate folder under the caches directory for
 * each test, and the saved pictures are decoded to check single pixels.
 */
#include "platform/ui/driver/script.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view_controller.h"

namespace korva::ui::driver {
namespace {

TEST(ScriptParseTest, StepsParseAndMalformedLinesNameTheirLine) {
  const char* good = R"(# every kind of step
tap "保存"
tap "OK"#2   # the second one
tap at 120,300
tap map at 39.9,116.4
double tap "a"
two finger tap at 10,10
long press "…" 1.2s
drag 100,400 -> 100,200 in 0.3s
pinch 187,400 x2
rotate 187,400 45deg
tilt 187,400 -80 in 500ms
force 4 of 6.67
type "demo-1"
return
pick "10秒"
date "2024-03-05 08:30"
switch "声音" on
segment "蚯蚓图"
back
pull
scroll to "row 7"
swipe delete "row 7"
bar item "Trash"
alert action "OK"
open notification "Fence alarm"
wait 5s
app background
rotate device landscape-left
expect alert "TITLE" "MESSAGE"
expect alert "TITLE"
expect text "…"
expect no text "…"
expect log "…"
expect notification "…"
expect text "…" within 90s
expect badge 3
screenshot "a.png"
expect pixel "OK"+3,-2 #FF0000
expect pixel at 10,20 +1,1 #00ff00  # a comment
expect pixel map at 39.9,116.4+0,4 blend #0000FF 0.5
expect pixel annotation at start+40,0 #FF3C60 within 60s
expect request "/entity/list" service_id=1 "entity_name=a b"
)";
  auto script = parseScript("good.script", good);
  ASSERT_TRUE(script) << script.error();
  // The comment on the first line makes no step; the other 42 lines make one each.
  EXPECT_EQ(script->steps.size(), 42u);
  EXPECT_EQ(script->steps[1].line, 3);
  // The source is kept as written, trailing comment included, because failure reports quote it.
  EXPECT_EQ(script->steps[1].source, "tap \"OK\"#2   # the second one");

  // Each malformed line is paired with a fragment its error must contain. The fragments leave the
  // rest of the wording free to change.
  const std::vector<std::pair<std::string, std::string>> bad{
      {"tap", "expected where"},
      {"tap \"open", "not closed"},
      {"tap \"OK\"#0", "counted from #1"},
      {"tap at 12", "not a point"},
      {"wait 5", "not a duration"},
      {"wait -1s", "not a duration"},
      {"drag 1,2 3,4", "expected ->"},
      {"pinch 1,2 2", "not a scale"},
      {"switch \"a\" maybe", "expected on or off"},
      {"date \"yesterday\"", "not a date"},
      {"date \"9999-12-31 23:59\"",
       "date: \"9999-12-31 23:59\" is outside the dates the clock can hold ("},
      {"screenshot \"../up.png\"", "plain file name"},
      {"type \"x\" extra", "unexpected extra"},
      {"fly \"away\"", "unknown step fly"},
      {"expect \"x\"", "expected expect text"},
      {"expect text \"x\" within", "expected a duration"},
      {"expect log \"x\" within 5", "not a duration"},
      {"expect pixel \"OK\" #FF00", "expected a colour"},
      {"expect pixel \"OK\" red", "not a colour"},
      {"expect pixel \"OK\"+3 #FF0000", "not an offset"},
      {"expect pixel \"OK\" blend #FF0000 1.5", "not an opacity"},
      {"expect pixel \"OK\" #FF0000 within", "expected a duration"},
      {"expect pixel \"OK\" #FF0000 within 5", "not a duration"},
      {"expect request \"/a\" novalue", "expected key=value"},
  };
  for (const auto& [line, error] : bad) {
    auto r = parseScript("bad.script", "tap \"fine\"\n" + line + "\n");
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().rfind("bad.script:2: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(error), std::string::npos) << line << " -> " << r.error();
  }
}

TEST(ScriptParseTest, ArgumentsOfTheScriptMode) {
  auto o = parseScriptArguments(
      {"--script", "a.script", "--screenshots", "out", "--window", "--window-scale", "2"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->script, "a.script");
  EXPECT_EQ(o->screenshots, "out");
  EXPECT_TRUE(o->window);
  EXPECT_FALSE(o->realTime);
  EXPECT_EQ(o->windowScale, 2);
  // From here on: an option without its value, an unknown option, a window scale below 1, and no
  // arguments at all are refused.
  EXPECT_FALSE(parseScriptArguments({"--script"}));
  EXPECT_FALSE(parseScriptArguments({"--script", "a", "--fast"}));
  EXPECT_FALSE(parseScriptArguments({"--script", "a", "--window-scale", "0.5"}));
  EXPECT_FALSE(parseScriptArguments({}));
  auto r =
      parseScriptArguments({"--script", "a", "--requests", "x.jsonl", "--requests", "y.jsonl"});
  ASSERT_TRUE(r);
  // A repeated --requests adds to the list in the order given instead of replacing the earlier
  // file.
  EXPECT_EQ(r->requests, (std::vector<std::string>{"x.jsonl", "y.jsonl"}));
}

// A screen whose label shows how often its button was tapped, so a script can see the effect of
// its own steps as text.
class Counter : public ViewController {
 public:
  int taps = 0;
  void loadView() override {
    auto root = std::make_shared<View>(Rect{0, 0, 375, 667});
    root->setBackgroundColor(Color{1, 1, 1, 1});
    auto label = std::make_shared<Label>(Rect{10, 100, 200, 20});
    label->setText("Count 0");
    auto button = std::make_shared<Button>(ButtonType::System, Rect{10, 200, 100, 44});
    button->setTitle("Add one", kControlStateNormal);
    // The action holds the label by shared pointer but the controller by raw `this`, so the
    // controller has to be alive whenever the button is tapped.
    button->addTarget(
        [this, label](Control&) { label->setText("Count " + std::to_string(++taps)); },
        kControlEventTouchUpInside);
    root->addSubview(label);
    root->addSubview(button);
    setView(root);
  }
};

TEST(ScriptRunTest, AFailedStepReportsItsPlaceTheVisibleTextsAndAScreenshot) {
  const auto shots = paths::caches() / "failing";
  // A picture left by an earlier run would satisfy the existence check at the end, so the folder
  // is cleared first.
  std::filesystem::remove_all(shots);
  ScriptOptions options;
  options.screenshots = shots.string();
  auto script = parseScript("count.script",
                            "tap \"Add one\"\n"
                            "expect text \"Count 1\"\n"
                            "\n"
                            "expect text \"Count 5\"   # fails\n"
                            "tap \"Add one\"\n");
  ASSERT_TRUE(script);
  Driver driver;
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(driver.showRoot(counter));
  std::ostringstream report;
  EXPECT_EQ(runScript(driver, *script, options, report), 1);
  EXPECT_EQ(counter->taps, 1);  // nothing ran after the failure
  const std::string text = report.str();
  EXPECT_NE(text.find("count.script:4: step failed: \"Count 5\" is not shown\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  step: expect text \"Count 5\"   # fails\n"), std::string::npos) << text;
  // Texts are listed in the order the views were added, with the label already updated by the
  // first tap.
  EXPECT_NE(text.find("  visible: \"Count 1\" \"Add one\"\n"), std::string::npos) << text;
  // The failure picture is named after the line of the failed step.
  EXPECT_TRUE(std::filesystem::exists(shots / "failure-4.png"));
}

// Something that comes later than the find limit (an alarm during a long
// drive) is waited for with "within".
TEST(ScriptRunTest, AWaitingCheckTakesItsOwnLimit) {
  Driver driver;
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(driver.showRoot(counter));
  // Due 8 s from now in virtual time, inside the 10 s the first check allows.
  RunLoop::main()->performAfter(std::chrono::seconds(8), [] { log::info("test", "late line"); });
  ScriptOptions options;
  options.screenshots = (paths::caches() / "within").string();
  auto script = parseScript("within.script",
                            "expect log \"late line\" within 10s\n"
                            "expect text \"Count 1\" within 2s\n");
  ASSERT_TRUE(script) << script.error();
  std::ostringstream report;
  const auto start = driver.clock()->monotonic();
  EXPECT_EQ(runScript(driver, *script, options, report), 1);
  EXPECT_NE(report.str().find("within.script:2: step failed: \"Count 1\" is not shown"),
            std::string::npos)
      << report.str();
  // The first check stopped once the line came; the second gave up after 2 s.
  EXPECT_LT(driver.clock()->monotonic() - start, std::chrono::seconds(11));
}

TEST(ScriptRunTest, ABadgeCheckWaitsForTheBadgeAndReportsTheOneAtTheEnd) {
  auto script = parseScript("badge.script", "expect badge 2\nexpect badge 5\n");
  ASSERT_TRUE(script);
  Driver driver;
  ASSERT_TRUE(driver.showRoot(std::make_shared<Counter>()));
  // The badge belongs to the shared application object, so it is set to a known value here and
  // cleared again at the end.
  Application::shared().setApplicationIconBadgeNumber(0);
  // The first check begins with the badge at 0 and passes only by waiting for this change. The
  // second then waits in vain, and its message gives the badge as it stands when the limit runs
  // out.
  RunLoop::main()->performAfter(std::chrono::seconds(1),
                                [] { Application::shared().setApplicationIconBadgeNumber(2); });
  ScriptOptions options;
  options.screenshots = (paths::caches() / "badge").string();
  std::ostringstream report;
  EXPECT_EQ(runScript(driver, *script, options, report), 1);
  EXPECT_NE(report.str().find("badge.script:2: step failed: the badge is 2, not 5"),
            std::string::npos)
      << report.str();
  Application::shared().setApplicationIconBadgeNumber(0);
}

// A red square on white, and a half-transparent blue veil a button lays over
// the white.
class Swatches : public ViewController {
 public:
  void loadView() override {
    auto root = std::make_shared<View>(Rect{0, 0, 375, 667});
    root->setBackgroundColor(Color{1, 1, 1, 1});
    auto square = std::make_shared<Label>(Rect{50, 300, 100, 100});
    square->setText("Square");
    square->setBackgroundColor(Color{1, 0, 0, 1});
    // A later test reaches this view as subview 1 of the root, so it must stay the second one
    // added.
    auto veil = std::make_shared<View>(Rect{200, 300, 100, 100});
    veil->setBackgroundColor(Color{0, 0, 1, 1});
    // Full blue at half opacity over white comes out near 127,127,255.
    veil->setAlpha(0.5);
    veil->setHidden(true);
    auto button = std::make_shared<Button>(ButtonType::System, Rect{10, 500, 120, 44});
    button->setTitle("Veil", kControlStateNormal);
    button->addTarget([veil](Control&) { veil->setHidden(false); }, kControlEventTouchUpInside);
    root->addSubview(square);
    root->addSubview(veil);
    root->addSubview(button);
    setView(root);
  }
};

// Parses `text` and runs it on `driver`, leaving what was reported in `report`. The driver and its
// screen carry over between calls, but what a script collected, such as its last screenshot, does
// not.
int run(Driver& driver, const std::string& text, const ScriptOptions& options,
        std::string& report) {
  auto script = parseScript("pixels.script", text);
  // gtest's ASSERT macros return without a value and so cannot be used in a function returning
  // int. The check is followed by an explicit return of -1, a status `runScript` does not give.
  EXPECT_TRUE(script) << script.error();
  if (!script) return -1;
  std::ostringstream out;
  const int status = runScript(driver, *script, options, out);
  report = out.str();
  return status;
}

TEST(ScriptRunTest, PixelChecksReadTheScreenAtALocatorAndBlendOverTheLastScreenshot) {
  DriverOptions quick;
  quick.findLimit = std::chrono::seconds(1);  // the failing checks wait this long
  Driver driver(quick);
  ASSERT_TRUE(driver.showRoot(std::make_shared<Swatches>()));
  ScriptOptions options;
  options.screenshots = (paths::caches() / "pixels").string();
  std::string report;
  // The square spans 50 to 150 across and 300 to 400 down, so its centre is 100,350. An offset of
  // -40 gives y 310, still red, and -60 gives y 290, on the white above it. The point 250,350 is
  // the middle of the veil: white in the screenshot, then blended with blue once the button has
  // shown the veil.
  EXPECT_EQ(run(driver,
                "expect pixel \"Square\"+0,-40 #FF0000\n"
                "expect pixel \"Square\"+0,-60 #FFFFFF\n"
                "expect pixel at 250,350 #fefffd\n"  // within 2 of white
                "screenshot \"before.png\"\n"
                "tap \"Veil\"\n"
                "expect pixel at 250,350 blend #0000FF 0.5\n",
                options, report),
            0)
      << report;
  // FC is 3 away from the FF on the screen, one more than the tolerance of 2.
  EXPECT_EQ(run(driver, "expect pixel at 100,340 #FC0000\n", options, report), 1);
  EXPECT_NE(report.find("the pixel at 100,340 is #FF0000, not #FC0000"), std::string::npos)
      << report;
  // Blending needs a picture to blend over; a fresh run has none.
  EXPECT_EQ(run(driver, "expect pixel at 250,350 blend #0000FF 0.5\n", options, report), 1);
  EXPECT_NE(report.find("needs a screenshot step"), std::string::npos) << report;

  // A named place that shows later (a pin after a search's answer) is waited
  // for; one that never shows fails with the locator's reason.
  bool placed = false;
  // Half a second is inside the 1 s find limit set above, so the first check on the named place
  // succeeds by waiting.
  RunLoop::main()->performAfter(std::chrono::milliseconds(500), [&] { placed = true; });
  // The resolver reads `placed` by reference each time it is asked, so the test can make the place
  // appear and vanish without registering it again.
  driver.registerLocator("square", [&](const std::string&) -> Result<Point> {
    if (!placed) return Error{"no square yet"};
    return Point{100, 350};
  });
  EXPECT_EQ(run(driver, "expect pixel square at it+0,-10 #FF0000\n", options, report), 0) << report;
  // Hides the place again; nothing is queued to bring it back, so the next check runs into its
  // limit.
  placed = false;
  EXPECT_EQ(run(driver, "expect pixel square at it #FF0000\n", options, report), 1);
  EXPECT_NE(report.find("step failed: no square yet"), std::string::npos) << report;
  // What an answer draws later than the find limit is waited for "within"
  // a limit of its own.
  RunLoop::main()->performAfter(std::chrono::seconds(3), [&] { placed = true; });
  const auto start = driver.clock()->monotonic();
  EXPECT_EQ(run(driver, "expect pixel square at it #FF0000 within 10s\n", options, report), 0)
      << report;
  // The place appears 3 s on, well past the 1 s find limit, so passing shows that the limit given
  // in the step took over.
  EXPECT_GE(driver.clock()->monotonic() - start, std::chrono::seconds(3));
}

// A screenshot step takes its picture once what higher layers registered has
// finished drawing (the veil stands in for a map's last tile, shown a second
// after the step began); a drawing that never finishes fails the step.
TEST(ScriptRunTest, AScreenshotWaitsForRegisteredDrawingAndFailsWhenItNeverFinishes) {
  DriverOptions quick;
  // Longer than the 1 s the veil needs, so the first screenshot succeeds. It is also the limit the
  // second one runs into.
  quick.drawingLimit = std::chrono::seconds(3);
  Driver driver(quick);
  auto swatches = std::make_shared<Swatches>();
  ASSERT_TRUE(driver.showRoot(swatches));
  bool veiled = false;
  RunLoop::main()->performAfter(std::chrono::seconds(1), [&] {
    veiled = true;
    // Subview 1 is the veil, going by the order in which Swatches adds its views.
    swatches->view()->subviews().at(1)->setHidden(false);
  });
  // An empty result means the drawing is done; a string says what is still missing and ends up in
  // the failure message.
  driver.registerScreenshotWait("veil", [&]() -> std::optional<std::string> {
    if (veiled) return std::nullopt;
    return "no veil yet";
  });
  ScriptOptions options;
  options.screenshots = (paths::caches() / "drawing").string();
  // Clearing the folder makes sure the picture read below, and the one that must not exist, belong
  // to this run.
  std::filesystem::remove_all(options.screenshots);
  std::string report;
  ASSERT_EQ(run(driver, "screenshot \"veiled.png\"\n", options, report), 0) << report;
  std::ifstream file(std::filesystem::path(options.screenshots) / "veiled.png", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto picture = DecodeImage(bytes.data(), bytes.size());
  ASSERT_TRUE(picture);
  // Half blue over white at 250,350 (scale 2).
  const std::size_t at = (static_cast<std::size_t>(700) * picture->width + 500) * 4;
  // Half of 255 is 127.5, so the tolerance covers rounding either way. Pixels are four bytes each
  // with red first, which puts blue at offset 2.
  EXPECT_NEAR(picture->pixels[at], 127, 2);
  EXPECT_NEAR(picture->pixels[at + 2], 255, 2);

  // The earlier condition already reports that it is done, so the failure below can come only from
  // this one, which never finishes.
  driver.registerScreenshotWait("veil", [] { return std::optional<std::string>("tiles missing"); });
  EXPECT_EQ(run(driver, "screenshot \"never.png\"\n", options, report), 1);
  EXPECT_NE(report.find("step failed: drawing did not finish within 3 s (veil: tiles missing)"),
            std::string::npos)
      << report;
  // The failed step must not leave a picture under the requested name.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(options.screenshots) / "never.png"));
}

// One colour under a title, for the navigation bar.
class Plain : public ViewController {
 public:
  // The title matters as well as the colour: it names the target of a slide in a failure message,
  // and scripts look for it on the screen.
  Plain(std::string title, Color colour) : colour_(colour) { setTitle(std::move(title)); }
  void loadView() override {
    auto root = std::make_shared<View>(Rect{0, 0, 375, 667});
    root->setBackgroundColor(colour_);
    setView(root);
  }

 private:
  Color colour_;
};

// The red, green and blue under a window point of a saved picture (scale 2).
std::array<int, 3> savedPixel(const ScriptOptions& options, const std::string& name, Point p) {
  std::ifstream file(std::filesystem::path(options.screenshots) / name, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto picture = DecodeImage(bytes.data(), bytes.size());
  // No real channel is negative, so a picture that cannot be decoded fails the comparison without
  // a separate check.
  if (!picture) return {-1, -1, -1};
  // Points are doubled to pixels before indexing: 20,300 becomes column 40 of row 600, and each
  // pixel takes four bytes.
  const std::size_t at =
      (static_cast<std::size_t>(p.y * 2) * picture->width + static_cast<std::size_t>(p.x * 2)) * 4;
  return {picture->pixels[at], picture->pixels[at + 1], picture->pixels[at + 2]};
}

// A screenshot step taken inside a navigation slide, or while an alert fades
// in or out, waits for the change to end: the picture shows the finished
// screen, never two screens at once nor a screen without the alert it has.
TEST(ScriptRunTest, AScreenshotWaitsForASlideOrAnAlertFadeToEnd) {
  Driver driver;
  auto red = std::make_shared<Plain>("Red", Color{1, 0, 0, 1});
  auto navigation = std::make_shared<NavigationController>(red);
  ASSERT_TRUE(driver.showRoot(navigation));
  ScriptOptions options;
  options.screenshots = (paths::caches() / "changes").string();
  std::filesystem::remove_all(options.screenshots);
  std::string report;

  // 100 ms into the 0.35-s slide.
  auto blue = std::make_shared<Plain>("Blue", Color{0, 0, 1, 1});
  // The animated push only starts the slide; it moves on when the script lets virtual time pass.
  navigation->pushViewController(blue, true);
  // About 250 ms of the slide are left when the screenshot step begins, so the step itself has to
  // wait them out.
  ASSERT_EQ(run(driver, "wait 100ms\nscreenshot \"pushed.png\"\n", options, report), 0) << report;
  EXPECT_EQ(savedPixel(options, "pushed.png", {20, 300}), (std::array<int, 3>{0, 0, 255}));

  auto alert = std::make_shared<AlertController>("Done", "All of it", AlertControllerStyle::Alert);
  alert->addAction(std::make_shared<AlertAction>("OK", AlertActionStyle::Default));
  blue->presentViewController(alert, true);
  ASSERT_EQ(run(driver, "wait 100ms\nscreenshot \"alert.png\"\n", options, report), 0) << report;
  // Blue dimmed by 40 % black around the alert; its pale box in the middle.
  EXPECT_EQ(savedPixel(options, "alert.png", {20, 300}), (std::array<int, 3>{0, 0, 153}));
  // The alert sits in the middle of the 375 by 667 screen, so this point falls on its box.
  EXPECT_EQ(savedPixel(options, "alert.png", {187, 333}), (std::array<int, 3>{250, 250, 250}));

  // No wait stands between the two steps, so the screenshot begins while the alert is still fading
  // out.
  ASSERT_EQ(run(driver, "alert action \"OK\"\nscreenshot \"dismissed.png\"\n", options, report), 0)
      << report;
  EXPECT_EQ(savedPixel(options, "dismissed.png", {20, 300}), (std::array<int, 3>{0, 0, 255}));
  // This point showed the alert's box before; blue here means that the box has gone along with the
  // dimming.
  EXPECT_EQ(savedPixel(options, "dismissed.png", {187, 333}), (std::array<int, 3>{0, 0, 255}));
}

// A change that outlasts the drawing limit fails the step and names what is
// still running; no picture is saved.
TEST(ScriptRunTest, AScreenshotFailsWhenASlideOutlastsTheDrawingLimit) {
  DriverOptions quick;
  // Shorter than the 0.35 s slide, so the limit must run out while the slide is still moving.
  quick.drawingLimit = std::chrono::milliseconds(100);
  quick.realGrace = std::chrono::milliseconds(0);
  Driver driver(quick);
  auto navigation =
      std::make_shared<NavigationController>(std::make_shared<Plain>("Red", Color{1, 0, 0, 1}));
  ASSERT_TRUE(driver.showRoot(navigation));
  ScriptOptions options;
  options.screenshots = (paths::caches() / "slow-slide").string();
  std::filesystem::remove_all(options.screenshots);
  // Starts the slide just before the run, with no virtual time passing in between.
  navigation->pushViewController(std::make_shared<Plain>("Blue", Color{0, 0, 1, 1}), true);
  std::string report;
  EXPECT_EQ(run(driver, "screenshot \"sliding.png\"\n", options, report), 1);
  // The entry called "screen" is the driver's own check for slides and fades; this test registers
  // no wait. The message names the slide by the title of the controller coming in.
  EXPECT_NE(report.find("step failed: drawing did not finish within 0.1 s (screen: the "
                        "navigation slide to \"Blue\" is still running)"),
            std::string::npos)
      << report;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(options.screenshots) / "sliding.png"));
  // The slide ends before its controller goes with the test.
  driver.advance(std::chrono::seconds(1));
  // `navigation` is a local, so the slide is confirmed finished before it goes out of scope.
  EXPECT_FALSE(navigation->isTransitioning());
}

// Steps that look for something on the screen wait for slides and fades to
// end first: an alert fading out still covers the bar under it.
TEST(ScriptRunTest, StepsThatLookAtTheScreenWaitForAnAlertToFadeOut) {
  Driver driver;
  auto navigation =
      std::make_shared<NavigationController>(std::make_shared<Plain>("Red", Color{1, 0, 0, 1}));
  ASSERT_TRUE(driver.showRoot(navigation));
  ScriptOptions options;
  options.screenshots = (paths::caches() / "fading").string();
  std::filesystem::remove_all(options.screenshots);
  std::string report;
  // Each step follows straight after the alert is dismissed: one acts on the bar and the other
  // reads from the screen. Plain views hold no labels, so "Red" has to come from the navigation
  // bar under the alert.
  for (const char* step : {"back", "expect text \"Red\""}) {
    auto blue = std::make_shared<Plain>("Blue", Color{0, 0, 1, 1});
    // Pushed without animation, so the alert is the only change the steps have to wait for.
    navigation->pushViewController(blue, false);
    auto alert = std::make_shared<AlertController>("Done", "", AlertControllerStyle::Alert);
    alert->addAction(std::make_shared<AlertAction>("OK", AlertActionStyle::Default));
    blue->presentViewController(alert, true);
    EXPECT_EQ(run(driver, std::string("alert action \"OK\"\n") + step + "\n", options, report), 0)
        << step << "\n"
        << report;
    // Both the dismissal and the fade must be over by the time the run returns.
    EXPECT_FALSE(ViewController::presentationInProgress()) << step;
    // Lets a slide begun by "back" end before the stack is returned to its root, so that the
    // second round starts from the same state as the first.
    driver.advance(std::chrono::seconds(1));
    navigation->popToRootViewController(false);
    driver.advance(std::chrono::seconds(1));
  }
}

TEST(ScriptRunTest, RequestChecksWaitForARecordedLineAndUseEachLineOnce) {
  const auto file = paths::caches() / "requests.jsonl";
  std::filesystem::create_directories(file.parent_path());
  {
    // The inner block closes the stream, so the line is in the file before any step reads it.
    std::ofstream out(file);
    out << R"({"method":"GET","path":"/entity/list","parameters":[["ak","***"],["service_id","7"]]})"
        << "\n";
  }
  Driver driver;
  ASSERT_TRUE(driver.showRoot(std::make_shared<Counter>()));
  // Appended 2 s into the run. The second check finds no match in the first line, which has no
  // entity_name, so it must read the file again while it waits.
  RunLoop::main()->performAfter(std::chrono::seconds(2), [file] {
    std::ofstream out(file, std::ios::app);
    out << R"({"method":"GET","path":"/entity/list","parameters":[["entity_name","a b"]]})"
        << "\n";
  });
  ScriptOptions options;
  options.requests = {file.string()};
  options.screenshots = (paths::caches() / "requests").string();
  std::string report;
  // The first check names only service_id although its line also carries another parameter: the
  // parameters given must be present, and others do not prevent a match.
  EXPECT_EQ(run(driver,
                "expect request \"/entity/list\" service_id=7\n"
                "expect request \"/entity/list\" \"entity_name=a b\"\n",
                options, report),
            0)
      << report;
  // While other threads still have work the driver gives them real time and
  // looks again; the line found is still the step's.
  {
    OutstandingWork busy;
    std::thread peer([file] {
      // This is real time, unlike the queued work above: the other thread does not follow the
      // driver's clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The path is written here with escaped slashes, which JSON reads as plain ones. It must
      // still match "/entity/list", so paths are compared after decoding.
      std::ofstream(file, std::ios::app)
          << R"({"method":"GET","path":"\/entity\/list","parameters":[["service_id","9"]]})"
          << "\n";
    });
    EXPECT_EQ(run(driver, "expect request \"/entity/list\" service_id=9\n", options, report), 0)
        << report;
    // A std::thread must be joined before it is destroyed, or the program terminates.
    peer.join();
  }
  // The recorded lines carry service_id 7 and 9 but never 8, so this check can only run out its
  // limit.
  EXPECT_EQ(run(driver, "expect request \"/entity/list\" service_id=8\n", options, report), 1);
  EXPECT_NE(report.find("no request /entity/list service_id=8 was recorded"), std::string::npos)
      << report;
  // Keeps the screenshot folder for the failure picture but names no requests file. The check then
  // fails for that reason instead of reporting a missing request.
  ScriptOptions none;
  none.screenshots = options.screenshots;
  EXPECT_EQ(run(driver, "expect request \"/entity/list\"\n", none, report), 1);
  EXPECT_NE(report.find("no --requests file"), std::string::npos) << report;
  // Peers that keep no records: the checks pass without looking.
  auto skipping = parseScriptArguments({"--script", "a", "--skip-request-checks"});
  ASSERT_TRUE(skipping) << skipping.error();
  EXPECT_TRUE(skipping->skipRequestChecks);
  skipping->screenshots = options.screenshots;
  // The same check failed above with the file in place, so passing here shows that nothing was
  // looked up.
  EXPECT_EQ(run(driver, "expect request \"/entity/list\" service_id=8\n", *skipping, report), 0)
      << report;
}

// Sections of a long tour live in their own files; an included file's steps
// run in place and keep their own file and line for failure reports.
TEST(ScriptParseTest, IncludedFilesRunInPlaceAndKeepTheirLines) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "script-include";
  // TempDir may still hold files from an earlier run.
  fs::remove_all(dir);
  fs::create_directories(dir / "sections");
  const auto write = [](const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // lambda returns.
    std::ofstream(path, std::ios::binary) << text;
  };
  write(dir / "tour.script", "back\ninclude \"sections/a.script\"\nwait 1s\n");
  // "b.script" is written relative to sections/, the folder of the including file. Resolving it
  // from the folder of tour.script would not find it.
  write(dir / "sections" / "a.script", "# a section\npull\ninclude \"b.script\"\n");
  write(dir / "sections" / "b.script", "return\n");
  auto script = loadScript((dir / "tour.script").string());
  ASSERT_TRUE(script) << script.error();
  std::vector<std::string> where;
  for (const auto& step : script->steps)
    where.push_back(fs::path(step.file).filename().string() + ":" + std::to_string(step.line) +
                    " " + step.source);
  EXPECT_EQ(where, (std::vector<std::string>{"tour.script:1 back", "a.script:2 pull",
                                             "b.script:1 return", "tour.script:3 wait 1s"}));

  // A file that includes itself would expand without end; a limit on the nesting depth turns that
  // into an error.
  write(dir / "loop.script", "back\ninclude \"loop.script\"\n");
  auto loop = loadScript((dir / "loop.script").string());
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().find("nested deeper"), std::string::npos) << loop.error();

  write(dir / "missing.script", "back\n\ninclude \"nowhere.script\"\n");
  auto missing = loadScript((dir / "missing.script").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind((dir / "missing.script").string() + ":3: cannot read", 0), 0u)
      << missing.error();
  // A missing path, a path without quotes and a second path are each refused.
  for (const char* bad : {"include\n", "include nowhere.script\n", "include \"a\" \"b\"\n"})
    EXPECT_FALSE(parseScript((dir / "x.script").string(), bad)) << bad;
}

TEST(ScriptRunTest, AMalformedScriptRunsNoStep) {
  // The first step is well formed, but the bad second line makes the whole parse fail. No Script
  // comes back, so there is nothing that could send the application to the background.
  auto script = parseScript("broken.script", "app background\ntap at x,y\n");
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().rfind("broken.script:2: ", 0), 0u) << script.error();
  EXPECT_FALSE(loadScript("/nonexistent/tour.script"));
}

}  // namespace
}  // namespace korva::ui::driver
