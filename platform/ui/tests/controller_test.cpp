#include <gtest/gtest.h>

#include <thread>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace korva::ui {
namespace {

using namespace std::chrono_literals;

// Writes its lifecycle calls, prefixed with its name, into a shared log.
class Screen_ : public ViewController {
 public:
  Screen_(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {
    setTitle(name_);
  }
  void viewDidLoad() override { log_.push_back(name_ + " load"); }
  void viewWillAppear(bool) override { log_.push_back(name_ + " will appear"); }
  void viewDidAppear(bool) override { log_.push_back(name_ + " did appear"); }
  void viewWillDisappear(bool) override { log_.push_back(name_ + " will disappear"); }
  void viewDidDisappear(bool) override { log_.push_back(name_ + " did disappear"); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen::main().setBounds({375, 667});
    Screen::main().setScale(2);
    ASSERT_TRUE(Application::shared().launch(nullptr));
    window = std::make_shared<Window>(Screen::main().bounds());
    root = std::make_shared<Screen_>("A", log);
    nav = std::make_shared<NavigationController>(root);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ui::runUntilIdle();
    log.clear();
  }
  void TearDown() override { Application::shared().terminate(); }
  TestClock clock;
  std::vector<std::string> log;
  std::shared_ptr<Window> window;
  std::shared_ptr<Screen_> root;
  std::shared_ptr<NavigationController> nav;
};

TEST_F(ControllerTest, PushAndPopRunTheLifecycleInOrderAnimatedOrNot) {
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    log.clear();
    auto b = std::make_shared<Screen_>("B", log);
    nav->pushViewController(b, animated);
    if (animated) {
      EXPECT_TRUE(nav->isTransitioning());
      ui::advance(clock, 340ms);
      EXPECT_EQ(log.size(), 3u);  // the slide is still going
    }
    ui::advance(clock, 400ms);
    EXPECT_EQ(log, (std::vector<std::string>{"B load", "A will disappear", "B will appear",
                                             "A did disappear", "B did appear"}));
    EXPECT_EQ(nav->backButtonTitle(), "A");
    log.clear();
    nav->popViewController(animated);
    ui::advance(clock, 400ms);
    EXPECT_EQ(log, (std::vector<std::string>{"B will disappear", "A will appear", "B did disappear",
                                             "A did appear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
  }
}

TEST_F(ControllerTest, APushDuringASlideWaitsAndTheBackItemNamesTheBackButton) {
  root->navigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("返回");
  auto b = std::make_shared<Screen_>("B", log);
  auto c = std::make_shared<Screen_>("C", log);
  nav->pushViewController(b, true);
  nav->pushViewController(c, true);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  ui::advance(clock, 1s);
  EXPECT_EQ(nav->viewControllers().size(), 3u);
  EXPECT_EQ(nav->topViewController(), c);
  EXPECT_EQ(nav->backButtonTitle(), "B");
  nav->popToRootViewController(false);
  ui::advance(clock, 100ms);
  nav->pushViewController(b, false);
  ui::advance(clock, 100ms);
  EXPECT_EQ(nav->backButtonTitle(), "返回");
}

TEST_F(ControllerTest, TwoAlertsFromAScreenBelowTheTopBothShowInOrder) {
  auto b = std::make_shared<Screen_>("B", log);
  nav->pushViewController(b, false);
  ui::advance(clock, 100ms);
  std::vector<std::string> handled;
  auto alert = [&](const std::string& title) {
    auto a = std::make_shared<AlertController>(title, "message", AlertControllerStyle::Alert);
    a->addAction(std::make_shared<AlertAction>(
        "OK", AlertActionStyle::Default, [&, title](AlertAction&) { handled.push_back(title); }));
    return a;
  };
  auto first = alert("first"), second = alert("second");
  root->presentViewController(first, true);  // root is not on top: it still shows
  root->presentViewController(second, true);
  EXPECT_EQ(root->presentedViewController(), second);  // the pending one is reported
  ui::advance(clock, 500ms);
  EXPECT_TRUE(first->isViewLoaded() && first->view()->window());
  EXPECT_FALSE(second->isViewLoaded() && second->view()->window());
  first->tapAction(first->actions()[0]);
  EXPECT_TRUE(handled.empty());  // handlers run once the alert is gone
  ui::advance(clock, 500ms);
  EXPECT_EQ(handled, std::vector<std::string>{"first"});
  ui::advance(clock, 500ms);
  ASSERT_TRUE(second->isViewLoaded());
  EXPECT_TRUE(second->view()->window());
  // A handler that presents again.
  auto again =
      std::make_shared<AlertController>("again", std::nullopt, AlertControllerStyle::ActionSheet);
  again->addAction(std::make_shared<AlertAction>("取消", AlertActionStyle::Cancel));
  second->addAction(std::make_shared<AlertAction>(
      "more", AlertActionStyle::Default,
      [&](AlertAction&) { root->presentViewController(again, true); }));
  second->tapAction(second->actions()[1]);
  ui::advance(clock, 1s);
  EXPECT_TRUE(again->isViewLoaded() && again->view()->window());
  // The dimmed screen shows in the screenshot.
  auto shot = screenshot();
  ASSERT_TRUE(shot);
  const auto px = testing::pixelAt(*shot, 10, 300);
  EXPECT_LT(px[0], 200);
  again->tapAction(again->actions()[0]);
  ui::advance(clock, 1s);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

std::shared_ptr<AlertController> okAlert(const std::string& title) {
  auto alert = std::make_shared<AlertController>(title, std::nullopt, AlertControllerStyle::Alert);
  alert->addAction(std::make_shared<AlertAction>("OK", AlertActionStyle::Default));
  return alert;
}

bool onScreen(const std::shared_ptr<ViewController>& c) {
  return c->isViewLoaded() && c->view()->window() != nullptr;
}

// Screens left while an answer was on its way: one asked to present once it
// was popped (during the slide or after), one that was never shown, one
// whose waiting presentation's turn came after it left, and one popped and
// let go while its alert shows, which stays alive until the alert is
// dismissed.
TEST_F(ControllerTest, OnlyAControllerInTheWindowPresentsAndItLivesUntilDismissed) {
  log::CapturedLines lines;
  const auto push = [&](const char* name) {
    auto screen = std::make_shared<Screen_>(name, log);
    nav->pushViewController(screen, false);
    ui::advance(clock, 100ms);
    return screen;
  };
  const auto dismissIfShown = [&](const std::shared_ptr<AlertController>& alert) {
    if (!onScreen(alert)) return;
    alert->tapAction(alert->actions()[0]);
    ui::advance(clock, 1s);
  };

  // Popped, and held on by an answer's callback that then presents: during
  // the slide and after it.
  for (bool duringSlide : {true, false}) {
    SCOPED_TRACE(duringSlide ? "during the slide" : "after the slide");
    auto b = push("B");
    nav->popViewController(true);
    if (!duringSlide) ui::advance(clock, 500ms);
    auto alert = okAlert("late");
    b->presentViewController(alert, true);
    EXPECT_EQ(alert->presentingViewController(), nullptr);
    std::weak_ptr<ViewController> weak = b;
    b.reset();
    ui::advance(clock, 1s);
    EXPECT_FALSE(onScreen(alert));
    dismissIfShown(alert);
    EXPECT_TRUE(weak.expired());
  }
  EXPECT_TRUE(lines.contains("nothing presented: \"B\" is not in the window"));

  // Never shown at all.
  auto stray = std::make_shared<Screen_>("stray", log);
  auto strayAlert = okAlert("stray");
  stray->presentViewController(strayAlert, false);
  ui::advance(clock, 1s);
  EXPECT_FALSE(onScreen(strayAlert));
  EXPECT_EQ(stray->presentedViewController(), nullptr);
  dismissIfShown(strayAlert);

  // Waiting behind another alert when its screen is popped: dropped when its
  // turn comes.
  auto first = okAlert("first"), second = okAlert("second");
  root->presentViewController(first, false);
  std::weak_ptr<ViewController> c = push("C");
  c.lock()->presentViewController(second, false);
  nav->popViewController(false);
  ui::advance(clock, 1s);
  EXPECT_TRUE(onScreen(first));
  dismissIfShown(first);
  EXPECT_FALSE(onScreen(second));
  dismissIfShown(second);
  EXPECT_TRUE(c.expired());

  // Shown, then its screen popped and let go: the alert keeps it alive until
  // it is dismissed, and the dismissal touches nothing freed.
  std::weak_ptr<ViewController> d = push("D");
  auto shown = okAlert("shown");
  d.lock()->presentViewController(shown, true);
  ui::advance(clock, 1s);
  ASSERT_TRUE(onScreen(shown));
  nav->popViewController(true);
  ui::advance(clock, 1s);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_FALSE(d.expired());
  dismissIfShown(shown);
  EXPECT_FALSE(onScreen(shown));
  EXPECT_TRUE(d.expired());
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// A screen is often held last by an answer's callback on another thread.
TEST_F(ControllerTest, AControllerLetGoOffTheMainThreadIsDeletedOnIt) {
  struct Recorded : ViewController {
    explicit Recorded(std::thread::id& deletedOn) : deletedOn_(deletedOn) {}
    ~Recorded() override { deletedOn_ = std::this_thread::get_id(); }
    std::thread::id& deletedOn_;
  };
  log::CapturedLines lines;
  std::thread::id deletedOn;
  auto screen = makeViewController<Recorded>(deletedOn);
  nav->pushViewController(screen, false);
  ui::advance(clock, 100ms);
  nav->popViewController(false);
  ui::advance(clock, 100ms);
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  std::thread([held = std::move(screen)]() mutable { held.reset(); }).join();
  EXPECT_EQ(deletedOn, std::thread::id{});  // handed to the main loop
  ui::runUntilIdle();
  EXPECT_EQ(deletedOn, std::this_thread::get_id());
  EXPECT_FALSE(lines.contains("off the main thread"));

  // One owned without the deleter is named when it goes on the wrong thread.
  auto plain = std::make_shared<ViewController>();
  std::thread([held = std::move(plain)]() mutable { held.reset(); }).join();
  EXPECT_TRUE(lines.contains("ViewController::~ViewController called off the main thread"));
}

// A navigation controller let go during its slide: the slide's end leaves it
// alone, and the screens it held no longer name it as their parent.
TEST_F(ControllerTest, ANavigationControllerLetGoDuringItsSlideIsNotTouchedAfter) {
  for (bool push : {true, false}) {
    SCOPED_TRACE(push ? "push" : "pop");
    auto bottom = std::make_shared<Screen_>("P", log);
    auto top = std::make_shared<Screen_>("Q", log);
    auto other = std::make_shared<NavigationController>(bottom);
    window->setRootViewController(other);
    ui::advance(clock, 100ms);
    if (!push) {
      other->pushViewController(top, false);
      ui::advance(clock, 100ms);
    }
    push ? other->pushViewController(top, true) : other->popViewController(true);
    ui::advance(clock, 100ms);
    ASSERT_TRUE(other->isTransitioning());
    window->setRootViewController(nav);
    other.reset();
    ui::advance(clock, 1s);
    EXPECT_EQ(bottom->parentViewController(), nullptr);
    EXPECT_EQ(top->parentViewController(), nullptr);
    EXPECT_EQ(top->navigationController(), nullptr);
  }
}

// A screen that returns on its own (an answer came) while the person's back
// waits for the same slide: it leaves once, the screen below stays.
TEST_F(ControllerTest, AScreenReturnedTwiceAtOnceLeavesOnce) {
  auto b = std::make_shared<Screen_>("B", log);
  auto c = std::make_shared<Screen_>("C", log);
  nav->pushViewController(b, false);
  ui::advance(clock, 100ms);
  nav->pushViewController(c, true);
  ui::advance(clock, 100ms);
  ASSERT_TRUE(nav->isTransitioning());
  testing::Fingers fingers(*window);
  fingers.tap({30, 42});  // C's back button, during C's slide
  nav->popToViewController(b, true);
  ui::advance(clock, 2s);
  EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{root, b}));
  EXPECT_EQ(c->view()->superview(), nullptr);
  // Nor does a pop to a screen that has left the stack pop anything.
  nav->popToViewController(c, false);
  ui::advance(clock, 1s);
  EXPECT_EQ(nav->topViewController(), b);
}

TEST_F(ControllerTest, BarItemsAnswerToTheirTextsAndTriggerTheirActions) {
  int adds = 0;
  auto add =
      std::make_shared<BarButtonItem>(BarButtonSystemItem::Add, [&](BarButtonItem&) { ++adds; });
  EXPECT_EQ(add->displayText(), "Add");
  EXPECT_EQ((BarButtonItem(nullptr, "settings")).displayText(), "settings");
  root->navigationItem().rightItems = {add};
  root->setToolbarItems({std::make_shared<BarButtonItem>(BarButtonSystemItem::FlexibleSpace),
                         std::make_shared<BarButtonItem>(BarButtonSystemItem::Trash)});
  nav->setToolbarHidden(false);
  nav->updateBars();
  // The Add button sits at the right end of the bar, a plus without a name.
  Button* shown = nullptr;
  for (const auto& v : nav->navigationBar().subviews())
    if (v->accessibilityLabel() == "Add") shown = dynamic_cast<Button*>(v.get());
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->imageForState(kControlStateNormal));
  EXPECT_FALSE(shown->titleForState(kControlStateNormal));
  EXPECT_TRUE(shown->frame().contains({360, 42}));
  testing::Fingers fingers(*window);
  fingers.tap({360, 42});
  EXPECT_EQ(adds, 1);
  add->setEnabled(false);
  add->trigger();
  EXPECT_EQ(adds, 1);
}

// The longest titles of the demo screens, and one no bar can hold, beside a
// back button and two or three right items: no pixel of the title falls
// inside an item's frame, and the title is still drawn.
TEST_F(ControllerTest, TheTitleStaysBetweenTheBarItems) {
  RgbaImage gear;
  gear.width = gear.height = 80;
  gear.pixels.assign(80 * 80 * 4, 255);
  const auto item = [](BarButtonSystemItem system) {
    return std::make_shared<BarButtonItem>(system);
  };
  const std::vector<std::shared_ptr<BarButtonItem>> twoItems = {
      std::make_shared<BarButtonItem>(Image::fromPixels(gear, 2), "settings"),
      item(BarButtonSystemItem::Search)};
  std::vector<std::shared_ptr<BarButtonItem>> threeItems = twoItems;
  threeItems.insert(threeItems.begin(), item(BarButtonSystemItem::Play));
  root->navigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("返回");
  const struct {
    const char* title;
    const std::vector<std::shared_ptr<BarButtonItem>>& items;
  } cases[] = {{"查询历史轨迹", threeItems},
               {"检索屏幕范围内的终端", twoItems},
               {"Tracks of every terminal within the visible region", twoItems}};
  auto screen = std::make_shared<Screen_>("B", log);
  nav->pushViewController(screen, false);
  ui::runUntilIdle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    screen->setTitle(c.title);
    screen->navigationItem().rightItems = c.items;
    nav->updateBars();
    std::vector<Rect> items;
    for (const auto& v : nav->navigationBar().subviews())
      if (dynamic_cast<Button*>(v.get())) {
        items.push_back(v->frame());
        v->setHidden(true);  // only the title left to paint
      }
    ASSERT_EQ(items.size(), c.items.size() + 1);  // with the back button
    const RgbaImage shot = renderWindow(*window, 2);
    int inked = 0;
    for (int y = 40; y < 128; ++y)
      for (int x = 0; x < shot.width; ++x) {
        if (testing::near(testing::pixelAt(shot, x, y), {247, 247, 247, 255}, 8)) continue;
        ++inked;
        for (const Rect& frame : items)
          ASSERT_FALSE(frame.contains({x / 2.0, y / 2.0})) << "title pixel at " << x << "," << y;
      }
    EXPECT_GT(inked, 200);
  }
}

}  // namespace
}  // namespace korva::ui
