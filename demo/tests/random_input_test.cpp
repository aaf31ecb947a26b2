// The demo as a person exploring it uses it: a seeded random walk over what
// is on screen (menu rows and table rows, bar items, back, alerts, fields
// with odd text, switches, segments, pickers and dates, taps and drags at
// random points, waits while requests are out, long waits on the menu while
// the service gathers and the gateway pushes alarms), played by the driver
// on the stepped clock over the fixture's peers.
//
// A run fails on a step that fails while its target is still there once the
// screen has settled, an error line or a call refused off the main thread,
// a frame the gateway could not read, a step that hangs, or a gathered point
// that no session of its entity has acknowledged by the end. A sanitizer
// report ends the process. However the run ends, the steps it played are
// printed as a script that `demo/run BUILD --script FILE` replays.
//
//   demo_random_input_test --seed N [--steps M]
//
// One seed per process: the SDKs keep process-wide state.
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXTrackAction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/common/LUScreenAnswers.h"
#include "demo/service/LUServiceManager.h"
#include "demo/tests/demo_fixture.h"
#include "mapsdk/view/QRVMapViewLocator.h"
#include "platform/base/clock.h"
#include "platform/location/location_manager.h"
#include "platform/location/position_source.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

// Present only in sanitizer builds: the runtime calls it before it ends the
// process, which is the last moment to say which steps led there.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ui = korva::ui;
namespace drv = korva::ui::driver;

std::uint64_t gSeed = 1;
int gSteps = 150;

// A step whose real time passes this is taken for a hang. Virtual waits
// are bounded (the longest is a minute and a half on the menu, which costs
// seconds); the limit leaves room for a sanitized build on two busy cores.
constexpr auto kStepLimit = std::chrono::seconds(240);

// Virtual time a run may spend on map screens (each such second costs some
// real ones on a sanitized build) before it only leaves them.
constexpr korva::Duration kMapTime = std::chrono::seconds(15);

// ---- The script as it is played ----------------------------------------

// Where the script is written, readable without a lock from a dying process.
char gScriptPath[4096];

class Recording {
 public:
  void open(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    path_ = file;
    std::snprintf(gScriptPath, sizeof gScriptPath, "%s", file.c_str());
    out_.open(file, std::ios::trunc);
    header_ = "# random input, seed " + std::to_string(gSeed) + ", " + std::to_string(gSteps) +
              " steps: demo_random_input_test --seed " + std::to_string(gSeed) +
              "\n# replay: demo/run BUILD --script " + file.string() + "\n";
    out_ << header_;
    out_.flush();
  }
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    // The line ends when the step does, with the time it took.
    out_ << line;
    out_.flush();
    current_ = line;
    started_ = std::chrono::steady_clock::now();
    busy_ = true;
  }
  // Ends the step's line with the real time it took, as a comment: where a
  // run spends its time shows in its script.
  void stepDone() {
    std::lock_guard lock(mutex_);
    busy_ = false;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
    char text[32];
    std::snprintf(text, sizeof text, "  # %.1f s", took.count());
    lines_.back() += text;
    out_ << text << "\n";
    out_.flush();
  }
  void note(const std::string& comment) {
    std::lock_guard lock(mutex_);
    out_ << "# " << comment << "\n";
    out_.flush();
  }
  // The step running for longer than `limit`, if any.
  std::optional<std::string> stuck(std::chrono::seconds limit) const {
    std::lock_guard lock(mutex_);
    if (busy_ && std::chrono::steady_clock::now() - started_ > limit) return current_;
    return std::nullopt;
  }
  std::string report(const std::string& why) const {
    std::lock_guard lock(mutex_);
    std::ostringstream s;
    s << "random input, seed " << gSeed << ": " << why << "\n"
      << "the steps played (" << path_.string() << "):\n"
      << header_;
    for (const auto& l : lines_) s << l << "\n";
    return s.str();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path path_;
  std::ofstream out_;
  std::string header_;
  std::vector<std::string> lines_;
  std::string current_;
  std::chrono::steady_clock::time_point started_;
  bool busy_ = false;
};

Recording gRecording;

void printOnDeath() {
  std::fprintf(stderr, "\nrandom input, seed %llu: ended by a sanitizer report\n",
               static_cast<unsigned long long>(gSeed));
  std::fprintf(stderr, "the steps played (%s):\n", gScriptPath);
  if (std::FILE* in = std::fopen(gScriptPath, "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      std::fwrite(buffer, 1, n, stderr);
    std::fclose(in);
  }
}

// Ends the process when a step takes longer than kStepLimit, saying which.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          while (!stop_) {
            cv_.wait_for(lock, 1s);
            if (auto step = gRecording.stuck(kStepLimit)) {
              std::cerr << gRecording.report("hang: the step \"" + *step + "\" ran for over " +
                                             std::to_string(kStepLimit.count()) + " s")
                        << std::flush;
              std::_Exit(1);
            }
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// ---- What is on screen -------------------------------------------------

// The views of type T the driver counts as visible.
template <typename T>
std::vector<std::shared_ptr<T>> visibleOfType(drv::Driver& driver) {
  std::vector<std::shared_ptr<T>> out;
  for (const auto& view : driver.visibleViews())
    if (auto typed = std::dynamic_pointer_cast<T>(view)) out.push_back(std::move(typed));
  return out;
}

bool inCell(const ui::View* view) {
  for (; view; view = view->superview())
    if (dynamic_cast<const ui::TableViewCell*>(view)) return true;
  return false;
}

// A step as written and a test of whether its target is on screen.
struct Step {
  std::string line;
  std::function<bool()> available;
  // Errors that mean the input did not fit (letters in a number pad).
  std::function<bool(const std::string&)> unfit;
};

class Explorer {
 public:
  explicit Explorer(DemoFixture& demo)
      : demo_(demo), random_(gSeed), context_(demo.driver(), options_, nullptr) {}

  // Plays `count` chosen steps; false at the first failure (already
  // recorded in failure()).
  bool play(int count) {
    if (chance(0.85) && !prepare()) return false;
    for (int i = 0; i < count; ++i)
      if (!run(choose())) return false;
    return true;
  }

  // Leaves as a person would: every alert answered, back to the menu.
  bool leave() {
    for (int i = 0; i < 40; ++i) {
      if (alertUp()) {
        const auto alert = driver().currentAlert();
        if (!alert || alert->actions.empty()) return fail("an alert without actions is up");
        if (!run(alertAction(alert->actions.front()))) return false;
      } else if (depth() > 1) {
        if (!run(back())) return false;
      } else {
        return true;
      }
    }
    return fail("the menu could not be reached again: " + describeScreen());
  }

  const std::string& failure() const { return failure_; }
  const std::set<std::string>& screens() const { return screens_; }
  int misses() const { return misses_; }
  bool fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
    return false;
  }

  // Lines that fail a run: errors and calls refused off the main thread.
  std::optional<std::string> badLine() {
    const auto lines = demo_.logLines();
    for (; seenLines_ < lines.size(); ++seenLines_) {
      const auto& l = lines[seenLines_];
      if (l.rfind("error ", 0) == 0 || l.find("off the main thread") != std::string::npos) return l;
    }
    return std::nullopt;
  }

 private:
  drv::Driver& driver() { return demo_.driver(); }
  ui::NavigationController& nav() { return demo_.navigation(); }
  int depth() { return static_cast<int>(nav().viewControllers().size()); }

  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T>
  const T& pickOne(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
  }

  // An alert on screen, not one already fading out after its answer.
  bool alertUp() {
    if (!driver().currentAlert()) return false;
    const auto change = ui::ViewController::presentationInProgress();
    return !(change && !change->appearing &&
             dynamic_cast<ui::AlertController*>(change->controller.get()));
  }

  std::string describeScreen() {
    std::string s =
        "top \"" +
        (nav().topViewController() ? nav().topViewController()->title() : std::string()) +
        "\", visible:";
    for (const auto& t : driver().visibleTexts()) s += " " + quote(t);
    return s;
  }

  // -- Steps --------------------------------------------------------------

  // "TEXT" or "TEXT"#N for the `nth` (0-based) of the matches showing it.
  std::vector<drv::Match> matchesOf(const std::string& text) {
    std::vector<drv::Match> found;
    for (auto& m : driver().visibleMatches())
      if (m.text == text) found.push_back(m);
    return found;
  }

  Step tapText(const std::string& text, std::size_t nth) {
    const auto found = matchesOf(text);
    int index = 0;
    if (views(found) > 1) index = static_cast<int>(std::min(nth, found.size() - 1)) + 1;
    std::string line = "tap " + quote(text) + (index ? "#" + std::to_string(index) : "");
    return {line,
            [this, text, index] {
              const auto now = matchesOf(text);
              return index ? static_cast<int>(now.size()) >= index : views(now) == 1;
            },
            nullptr};
  }

  // The views among matches as the driver counts them (neighbours of one
  // view count once).
  static std::size_t views(std::vector<drv::Match> found) {
    auto end = std::unique(found.begin(), found.end(),
                           [](const auto& a, const auto& b) { return a.view && a.view == b.view; });
    return static_cast<std::size_t>(end - found.begin());
  }

  int barButtons(const std::string& label) {
    int n = 0;
    for (const auto& m : driver().visibleMatches())
      if (m.view && dynamic_cast<ui::Button*>(m.view.get()) &&
          m.view->accessibilityLabel() == label)
        ++n;
    return n;
  }

  Step barItem(const std::string& label) {
    return {"bar item " + quote(label), [this, label] { return barButtons(label) == 1; }, nullptr};
  }

  bool backShown() {
    const std::string title = nav().backButtonTitle();
    if (title.empty() || alertUp()) return false;
    for (const auto& m : driver().visibleMatches())
      if (m.view && m.view->accessibilityLabel() == title &&
          m.view->isDescendantOf(&nav().navigationBar()))
        return true;
    return false;
  }

  Step back() {
    return {"back", [this] { return backShown(); }, nullptr};
  }

  // The alert on screen is named first, in a comment: the program may take
  // it down by itself before the tap (a stop result replaces the alert on
  // screen), so it is what a person reading a replay compares, not a check.
  Step alertAction(const std::string& title) {
    std::string expect;
    const auto shown = alertUp() ? driver().currentAlert() : std::nullopt;
    const auto oneLine = [](const std::optional<std::string>& t) {
      return t && t->find_first_of("\r\n") == std::string::npos;
    };
    if (shown && oneLine(shown->title))
      expect = "# the alert shown: " + quote(*shown->title) +
               (oneLine(shown->message) ? " " + quote(*shown->message) : "") + "\n";
    return {expect + "alert action " + quote(title),
            [this, title] {
              const auto alert = driver().currentAlert();
              return alertUp() && alert &&
                     std::find(alert->actions.begin(), alert->actions.end(), title) !=
                         alert->actions.end();
            },
            nullptr};
  }

  Step type(const std::string& text) {
    return {"type " + quote(text), [] { return ui::TextField::firstResponder() != nullptr; },
            [](const std::string& error) {
              // A number pad takes digits only.
              const auto* field = ui::TextField::firstResponder();
              return field && error.find("refused") != std::string::npos &&
                     field->keyboardType() != ui::KeyboardType::Default;
            }};
  }

  Step pressReturn() {
    return {"return",
            [] {
              const auto* field = ui::TextField::firstResponder();
              return field && field->hasReturnKey();
            },
            nullptr};
  }

  Step wait(std::chrono::milliseconds d) {
    const auto ms = d.count();
    std::string line = ms % 1000 == 0 ? "wait " + std::to_string(ms / 1000) + "s"
                                      : "wait " + std::to_string(ms) + "ms";
    return {line, [] { return true; }, nullptr};
  }

  // -- Choosing -----------------------------------------------------------

  // The tour's way to the service: an entity name stored, and most times
  // the service started and gathering, then a long wait on the menu.
  bool prepare() {
    static const std::vector<std::string> names{"van-17", "van-17", "van-17", "van-301",
                                                " van 17 "};
    std::vector<Step> steps{
        tapText("轨迹服务", 0), barItem("settings"), tapText("输入entityName", 0),
        type(pickOne(names)),   pressReturn(),       barItem("保存")};
    if (chance(0.8)) {
      steps.push_back(barItem("开启服务"));
      steps.push_back(alertAction("OK"));
      steps.push_back(barItem("开始采集"));
      steps.push_back(alertAction("OK"));
      steps.push_back(back());
    }
    for (auto& s : steps)
      if (!run(s)) return false;
    // Packs and pushes come while the menu shows, where frames cost little.
    if (depth() == 1 && !alertUp() && !nav().isTransitioning() &&
        !run(wait(std::chrono::milliseconds(1000 * between(30, 90)))))
      return false;
    return true;
  }

  Step choose() {
    const auto matches = driver().visibleMatches();
    const bool alert = alertUp();
    const bool menu = depth() == 1;
    // A slide still running may have a push waiting behind it: what comes
    // next may be a map.
    const bool map = !mapsShown().empty() || nav().isTransitioning();
    std::vector<std::pair<double, std::function<Step()>>> moves;
    const auto add = [&](double weight, std::function<Step()> make) {
      if (weight > 0) moves.emplace_back(weight, std::move(make));
    };
    // A map draws every frame it is on screen, which costs real time: once
    // the run has spent its share there, a map screen is only left.
    if (map && mapTime_ > kMapTime) {
      if (alert) {
        if (const auto info = driver().currentAlert(); info && !info->actions.empty())
          return alertAction(pickOne(info->actions));
      } else if (!menu) {
        return back();
      }
    }

    // Texts a finger can be put on (one line each, as a script writes them).
    std::vector<const drv::Match*> texts, rows;
    for (const auto& m : matches) {
      if (m.text.find_first_of("\r\n") != std::string::npos) continue;
      texts.push_back(&m);
      if (m.view && inCell(m.view.get())) rows.push_back(&m);
    }
    const auto tapOne = [this, &matches](const drv::Match& m) {
      std::size_t nth = 0;
      for (const auto& other : matches) {
        if (&other == &m) break;
        if (other.text == m.text) ++nth;
      }
      return tapText(m.text, nth);
    };
    if (!texts.empty()) add(alert ? 1 : 5, [&] { return tapOne(*pickOne(texts)); });
    if (!rows.empty() && !alert) add(menu ? 8 : 4, [&] { return tapOne(*pickOne(rows)); });

    if (alert) {
      const auto info = driver().currentAlert();
      if (info && !info->actions.empty())
        add(12, [&, actions = info->actions] { return alertAction(pickOne(actions)); });
    }

    std::vector<std::string> items;
    const std::string backTitle = nav().backButtonTitle();
    for (const auto& m : matches)
      if (m.view && dynamic_cast<ui::Button*>(m.view.get()) &&
          !m.view->accessibilityLabel().empty() && m.view->accessibilityLabel() != backTitle &&
          (m.view->isDescendantOf(&nav().navigationBar()) ||
           m.view->isDescendantOf(&nav().toolbar())) &&
          barButtons(m.view->accessibilityLabel()) == 1)
        items.push_back(m.view->accessibilityLabel());
    if (!items.empty() && !alert) add(5, [&] { return barItem(pickOne(items)); });

    if (!menu && !alert) add(3, [&] { return back(); });

    // Fields take a tap before they take text.
    std::vector<const drv::Match*> fields;
    for (const auto* m : texts)
      if (m->view && dynamic_cast<ui::TextField*>(m->view.get()) &&
          m->view.get() != ui::TextField::firstResponder())
        fields.push_back(m);
    if (!fields.empty() && !alert) add(3, [&] { return tapOne(*pickOne(fields)); });

    if (ui::TextField::firstResponder()) {
      add(7, [&] { return type(oddText()); });
      if (ui::TextField::firstResponder()->hasReturnKey()) add(2, [&] { return pressReturn(); });
    }

    if (!alert) {
      addSwitches(matches, add);
      addSegments(matches, add);
      addPickers(add);
      if (visibleOfType<ui::DatePicker>(driver()).size() == 1) add(3, [&] { return date(); });
      std::vector<std::string> cells;
      for (const auto* m : rows) cells.push_back(m->text);
      if (!cells.empty()) add(0.5, [this, cells] { return swipeDelete(pickOne(cells)); });
      if (!visibleOfType<ui::TableView>(driver()).empty())
        add(0.5, [this] {
          return Step{"pull", [this] { return !visibleOfType<ui::TableView>(driver()).empty(); },
                      nullptr};
        });
    }

    add(2, [&] { return tapAt(); });
    add(1, [&] { return drag(); });
    if (map) add(0.5, [&] { return pinch(); });

    add(3, [&] { return wait(std::chrono::milliseconds(between(50, map ? 1000 : 2000))); });
    // The map is drawn every frame it is on screen: long waits are cheap on
    // the menu only, and there the service gathers, packs and is pushed to.
    if (map)
      add(0.3, [&] { return wait(std::chrono::milliseconds(between(1000, 3000))); });
    else
      add(1, [&] { return wait(std::chrono::milliseconds(between(2000, 10000))); });
    if (menu && !alert && !map)
      add(1.2, [&] { return wait(std::chrono::milliseconds(1000 * between(20, 90))); });

    std::vector<double> weights;
    for (const auto& m : moves) weights.push_back(m.first);
    std::discrete_distribution<std::size_t> which(weights.begin(), weights.end());
    return moves[which(random_)].second();
  }

  std::vector<QRVMapView*> mapsShown() {
    std::vector<QRVMapView*> found;
    if (auto window = ui::Application::shared().keyWindow())
      drv::map_locator::collectVisibleMapViews(*window, &found);
    return found;
  }

  template <typename Add>
  void addSwitches(const std::vector<drv::Match>& matches, Add& add) {
    // A label shown once, and the switch the driver finds around it.
    std::vector<std::pair<std::string, bool>> candidates;
    for (const auto& m : matches) {
      if (!m.view || !dynamic_cast<ui::Label*>(m.view.get())) continue;
      std::size_t same = 0;
      for (const auto& o : matches) same += o.text == m.text;
      if (same != 1 || m.text.find_first_of("\r\n") != std::string::npos) continue;
      if (auto control = driver().switchNear(m)) candidates.emplace_back(m.text, !control->isOn());
    }
    if (candidates.empty()) return;
    add(3, [this, candidates] {
      const auto& [text, on] = pickOne(candidates);
      return Step{"switch " + quote(text) + (on ? " on" : " off"),
                  [this, text = text] { return driver().isVisible(text); }, nullptr};
    });
  }

  template <typename Add>
  void addSegments(const std::vector<drv::Match>& matches, Add& add) {
    std::vector<std::string> titles;
    for (const auto& m : matches) {
      if (!m.view || !dynamic_cast<ui::SegmentedControl*>(m.view.get())) continue;
      std::size_t same = 0;
      for (const auto& o : matches) same += o.text == m.text;
      if (same == 1) titles.push_back(m.text);
    }
    if (titles.empty()) return;
    add(3, [this, titles] {
      const std::string title = pickOne(titles);
      return Step{"segment " + quote(title), [this, title] { return driver().isVisible(title); },
                  nullptr};
    });
  }

  template <typename Add>
  void addPickers(Add& add) {
    const auto pickers = visibleOfType<ui::PickerView>(driver());
    std::vector<std::string> all;
    for (const auto& p : pickers)
      for (int c = 0; c < p->numberOfComponents(); ++c)
        for (int r = 0; r < p->numberOfRows(c); ++r) all.push_back(p->titleForRow(r, c));
    std::vector<std::string> unique;
    for (const auto& t : all)
      if (std::count(all.begin(), all.end(), t) == 1 &&
          t.find_first_of("\r\n") == std::string::npos)
        unique.push_back(t);
    if (unique.empty()) return;
    add(4, [this, unique] {
      const std::string title = pickOne(unique);
      return Step{"pick " + quote(title),
                  [this, title] {
                    for (const auto& p : visibleOfType<ui::PickerView>(driver()))
                      for (int c = 0; c < p->numberOfComponents(); ++c)
                        for (int r = 0; r < p->numberOfRows(c); ++r)
                          if (p->titleForRow(r, c) == title) return true;
                    return false;
                  },
                  nullptr};
    });
  }

  Step date() {
    char text[32];
    // From before the pickers' earliest date to well past today.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", between(1960, 2100),
                  between(1, 12), between(1, 28), between(0, 23), between(0, 59));
    return {std::string("date ") + quote(text),
            [this] { return visibleOfType<ui::DatePicker>(driver()).size() == 1; }, nullptr};
  }

  Step swipeDelete(const std::string& text) {
    // Rows can come to show the same text (two entities made in one second):
    // then the step names no row, which is a guess gone wrong, not a fault.
    const auto shownOnce = [this, text] { return views(matchesOf(text)) == 1; };
    return {"swipe delete " + quote(text), shownOnce, [](const std::string& error) {
              // Not every table deletes rows.
              return error.find("no Delete button") != std::string::npos;
            }};
  }

  Step tapAt() {
    const auto size = driver().options().screen;
    return {"tap at " + std::to_string(between(0, static_cast<int>(size.width) - 1)) + "," +
                std::to_string(between(0, static_cast<int>(size.height) - 1)),
            [] { return true; }, nullptr};
  }

  Step drag() {
    const auto size = driver().options().screen;
    const int w = static_cast<int>(size.width) - 1, h = static_cast<int>(size.height) - 1;
    return {"drag " + std::to_string(between(0, w)) + "," + std::to_string(between(0, h)) + " -> " +
                std::to_string(between(0, w)) + "," + std::to_string(between(0, h)),
            [] { return true; }, nullptr};
  }

  Step pinch() {
    static const std::vector<std::string> scales{"x0.25", "x0.5", "x2", "x4"};
    return {"pinch " + std::to_string(between(60, 315)) + "," + std::to_string(between(150, 600)) +
                " " + pickOne(scales),
            [] { return true; }, nullptr};
  }

  std::string oddText() {
    const auto* field = ui::TextField::firstResponder();
    const bool digits = field && field->keyboardType() != ui::KeyboardType::Default;
    static const std::vector<std::string> numbers{"0",
                                                  "7",
                                                  "50",
                                                  "120",
                                                  "00049",
                                                  "1000",
                                                  "65535",
                                                  "2147483647",
                                                  "2147483648",
                                                  "99999999999999999999",
                                                  "1",
                                                  "49",
                                                  "18446744073709551615"};
    static const std::vector<std::string> odd{"",
                                              " ",
                                              "van-17",
                                              "depot",
                                              "冷链车",
                                              "e1",
                                              "-1",
                                              "1e309",
                                              "NaN",
                                              "3.5",
                                              "１２３",
                                              "\"",
                                              "\\",
                                              "'; drop table location; --",
                                              "%s%n%x",
                                              "../../etc/passwd",
                                              "😀👍🏽",
                                              "\u202Eabc",
                                              "e\u0301",
                                              "\u200B",
                                              "a\tb",
                                              "{\"status\":0}",
                                              "&page_index=2",
                                              "<b>x</b>",
                                              "null"};
    if (digits && chance(0.85)) return pickOne(numbers);
    if (chance(0.15)) {
      // A long run of one character, as a held key gives.
      static const std::vector<std::string> units{"a", "长", "9", "_"};
      const std::string unit = pickOne(units);
      std::string text;
      for (int i = between(60, 400); i > 0; --i) text += unit;
      return text;
    }
    return pickOne(odd);
  }

  // -- Playing ------------------------------------------------------------

  bool run(const Step& step) {
    auto parsed = drv::parseScript("random-input", step.line + "\n");
    if (!parsed || parsed->steps.empty())
      return fail("the step \"" + step.line + "\" does not parse: " + parsed.error());
    const bool alertBefore = alertUp();
    auto* topBefore = nav().topViewController().get();
    const int depthBefore = depth();
    const bool onMap = !mapsShown().empty();
    const auto startedAt = korva::Clock::now();
    gRecording.add(step.line);
    korva::Result<void> result;
    for (const auto& part : parsed->steps)
      if (!(result = part.run(context_))) break;
    if (onMap) mapTime_ += korva::Clock::now() - startedAt;
    if (result) {
      gRecording.stepDone();
      note();
      if (auto line = badLine()) return fail("after \"" + step.line + "\": " + *line);
      if (strayScreen()) {
        (void)driver().awaitFinishedDrawing();
        if (auto stray = strayScreen()) return fail("after \"" + step.line + "\": " + *stray);
      }
      return true;
    }
    // Let slides and fades end, then ask again whether the target is there:
    // the step should have found what a settled screen shows.
    const auto settled = driver().awaitFinishedDrawing();
    gRecording.stepDone();
    note();
    if (auto line = badLine()) return fail("after \"" + step.line + "\": " + *line);
    // An alert that came meanwhile, or another screen, took the target away;
    // an alert going away (the last step's answer) did not.
    const bool changed = (alertUp() && !alertBefore) ||
                         nav().topViewController().get() != topBefore || depth() != depthBefore;
    const bool gone = !step.available || !step.available();
    const bool unfit = step.unfit && step.unfit(result.error());
    if (result.error().find("did not finish") == std::string::npos && (changed || gone || unfit)) {
      ++misses_;
      gRecording.note("(missed: " + result.error().substr(0, result.error().find('\n')) +
                      (changed ? "; the screen changed"
                       : gone  ? "; the target went"
                               : "") +
                      ")");
      return true;
    }
    return fail("the step \"" + step.line +
                "\" failed with its target on the settled screen: " + result.error() +
                (settled ? "" : " (" + settled.error() + ")") + "; " + describeScreen());
  }

  // Once no slide runs, the navigation's content holds the top screen's
  // view alone: another one there is a screen left in the picture.
  std::optional<std::string> strayScreen() {
    auto top = nav().topViewController();
    if (nav().isTransitioning() || !top || !top->isViewLoaded()) return std::nullopt;
    auto* content = top->view()->superview();
    if (!content) return "the top screen " + quote(top->title()) + " is not on screen";
    for (const auto& v : content->subviews()) {
      if (v == top->view()) continue;
      auto* other = dynamic_cast<ui::ViewController*>(v->viewControllerResponder());
      return "the screen " + quote(other ? other->title() : "?") +
             " stays in the picture with the top screen " + quote(top->title());
    }
    return std::nullopt;
  }

  void note() {
    if (auto top = nav().topViewController()) screens_.insert(top->title());
  }

  DemoFixture& demo_;
  std::mt19937_64 random_;
  drv::ScriptOptions options_;
  drv::ScriptContext context_;
  std::size_t seenLines_ = 0;
  std::string failure_;
  std::set<std::string> screens_;
  int misses_ = 0;
  korva::Duration mapTime_{};
};

// ---- The end: every gathered point acknowledged ------------------------

std::map<std::string, long long> cachedPoints() {
  struct Probe : PNXTrackDelegate {
    std::mutex mutex;
    std::string answer;
    void onQueryTrackCacheInfo(korva::Data response) override {
      std::lock_guard lock(mutex);
      answer.assign(response.begin(), response.end());
    }
  };
  auto probe = std::make_shared<Probe>();
  const PNXQueryTrackCacheInfoRequest request(std::nullopt, 0, 1);
  PNXTrackAction::sharedInstance().queryTrackCacheInfoWith(&request, probe);
  std::map<std::string, long long> out;
  std::lock_guard lock(probe->mutex);
  if (auto summary = lu::decodeCacheSummary(probe->answer))
    for (const auto& e : summary->entries)
      if (auto n = std::atoll(e.total.c_str()); n > 0) out[e.entityName] += n;
  return out;
}

std::string describe(const std::map<std::string, long long>& cache) {
  std::string s;
  for (const auto& [entity, n] : cache)
    s += (s.empty() ? "" : ", ") + std::to_string(n) + " of " + quote(entity);
  return s;
}

// Stops gathering and gives each entity with cached points a session of its
// own until its points are acknowledged, as a person would who wants the
// cache empty. Virtual time on the menu: packs go out every 100 s at most.
std::optional<std::string> drainCache(DemoFixture& demo) {
  auto& manager = *LUServiceManager::defaultManager();
  auto& driver = demo.driver();
  if (manager.isGatherStarted()) {
    manager.stopGather();
    driver.waitUntil([&] { return !manager.isGatherStarted(); }, 20s);
  }
  if (manager.isServiceStarted()) driver.waitUntil([] { return cachedPoints().empty(); }, 150s);
  for (int round = 0; round < 6 && !cachedPoints().empty(); ++round) {
    const std::string entity = cachedPoints().begin()->first;
    if (manager.isServiceStarted()) {
      manager.stopService();
      driver.waitUntil([&] { return !manager.isServiceStarted(); }, 30s);
    }
    manager.startServiceWithOption(PNXStartServiceOption(entity));
    if (!driver.waitUntil([&] { return manager.isServiceStarted(); }, 30s))
      return "the service did not start again for " + quote(entity) + " to send its " +
             describe(cachedPoints());
    driver.waitUntil([&] { return !cachedPoints().count(entity); }, 150s);
    if (cachedPoints().count(entity))
      return "points were never acknowledged: " + describe(cachedPoints());
  }
  if (!cachedPoints().empty()) return "points were never acknowledged: " + describe(cachedPoints());
  if (manager.isServiceStarted()) {
    manager.stopService();
    driver.waitUntil([&] { return !manager.isServiceStarted(); }, 30s);
  }
  return std::nullopt;
}

TEST(DemoRandomInput, ASeededWalkPlaysClean) {
  DemoFixture demo("random-input");
  ASSERT_FALSE(HasFailure());
  // The world demo/run builds, so that the steps replay there: the tour's
  // seed (the fence "north-gate" watching van-17) and its route, replayed
  // five times as fast.
  {
    std::ifstream in(KORVA_TOUR_SEED, std::ios::binary);
    std::string seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::smatch id;
    ASSERT_TRUE(std::regex_search(seed, id, std::regex("\"service_id\": *([0-9]+)")));
    const auto at = static_cast<std::size_t>(id.position(1));
    const auto length = static_cast<std::size_t>(id.length(1));
    seed.replace(at, length, std::to_string(demo.serviceID()));
    const auto file = demo.home() / "seed.json";
    std::ofstream(file) << seed;
    std::string error;
    ASSERT_TRUE(demo.queries().load_seed(file.string(), error)) << error;
  }
  std::string error;
  auto route = korva::RouteFileSource::load(KORVA_TOUR_ROUTE, &error, 5);
  ASSERT_TRUE(route) << error;
  korva::LocationManager::setPositionSource(route);
  korva::LocationManager::setLocationServicesEnabled(true);

  gRecording.open(demo.home() / "random-input.script");
  std::cout << "seed " << gSeed << ": the steps go to " << gScriptPath << " as they are played\n"
            << std::flush;
  Watchdog watchdog;
  Explorer explorer(demo);
  bool clean = explorer.play(gSteps) && explorer.leave();
  gRecording.note("the end: gathering stopped, each entity's cached points sent (not replayed)");
  if (clean) {
    if (auto left = drainCache(demo)) clean = explorer.fail(*left);
  }
  if (clean) {
    if (auto line = explorer.badLine()) clean = explorer.fail(*line);
  }
  const auto journal = demo.gateway().journal();
  if (clean && !journal.bad_frames.empty())
    clean =
        explorer.fail("the gateway could not read a frame: " + journal.bad_frames.front().reason);

  std::size_t stored = 0;
  for (const auto& p : journal.packs) stored += p.stored;
  std::string screens;
  for (const auto& s : explorer.screens()) screens += " " + quote(s);
  std::size_t wakeWarnings = 0;
  for (const auto& line : demo.logLines())
    wakeWarnings += line.find("did not wait again") != std::string::npos;
  std::cout << "seed " << gSeed << ": " << gRecording.size() << " steps (" << explorer.misses()
            << " missed their target), " << stored << " points stored by the gateway, "
            << journal.pushes_sent.size() << " pushes, " << wakeWarnings
            << " woken-thread warnings, screens:" << screens << "\n";
  if (!clean) ADD_FAILURE() << gRecording.report(explorer.failure());
  korva::LocationManager::setPositionSource(nullptr);
}

}  // namespace
}  // namespace demo_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    char* end = nullptr;
    if ((a == "--seed" || a == "--steps") && i + 1 < argc) {
      const unsigned long long v = std::strtoull(argv[++i], &end, 10);
      if (!end || *end != '\0') {
        std::cerr << "demo_random_input_test: " << a << " takes a number\n";
        return 2;
      }
      if (a == "--seed")
        demo_test::gSeed = v;
      else
        demo_test::gSteps = static_cast<int>(std::min<unsigned long long>(v, 100000));
    } else {
      std::cerr << "usage: demo_random_input_test --seed N [--steps M]\n";
      return 2;
    }
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(demo_test::printOnDeath);
  return RUN_ALL_TESTS();
}
