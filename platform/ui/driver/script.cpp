#include "platform/ui/driver/script.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>

#include "platform/ui/picker_view.h"

namespace korva::ui::driver {
namespace {

struct Token {
  bool quoted = false;
  std::string text;
  int index = 0;  // "text"#N
};

// Splits a line into words and quoted strings; `#` outside quotes starts a
// comment (except right after a closing quote, where it is an index).
Result<std::vector<Token>> tokenize(const std::string& line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t{true, {}, 0};
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          t.text += line[i + 1];
          i += 2;
        } else if (line[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          t.text += line[i++];
        }
      }
      if (!closed) return Error{"a quoted text is not closed"};
      if (i < line.size() && line[i] == '#') {
        std::size_t j = i + 1;
        while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
        if (j == i + 1) return Error{"# after a text must be followed by a number"};
        t.index = std::stoi(line.substr(i + 1, j - i - 1));
        if (t.index < 1) return Error{"matches are counted from #1"};
        i = j;
      }
      tokens.push_back(std::move(t));
    } else {
      Token t;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        t.text += line[i++];
      }
      tokens.push_back(std::move(t));
    }
  }
  return tokens;
}

std::optional<double> number(const std::string& text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<Point> point(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  auto x = number(text.substr(0, comma));
  auto y = number(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

std::optional<Duration> duration(const std::string& text) {
  double factor = 0;
  std::string digits;
  if (text.size() > 2 && text.ends_with("ms")) {
    factor = 1e6;
    digits = text.substr(0, text.size() - 2);
  } else if (text.size() > 1 && text.ends_with("s")) {
    factor = 1e9;
    digits = text.substr(0, text.size() - 1);
  } else {
    return std::nullopt;
  }
  auto v = number(digits);
  if (!v || *v < 0 || *v > 86400e9 / factor) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(*v * factor)));
}

// The tokens of one line, read front to back.
class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  bool done() const { return at_ >= tokens_.size(); }
  // The next bare word equals `word` (and is taken).
  bool word(const std::string& word) {
    if (done() || tokens_[at_].quoted || tokens_[at_].text != word) return false;
    ++at_;
    return true;
  }
  Result<Token> text(const std::string& what) {
    if (done() || !tokens_[at_].quoted) return Error{"expected " + what + " in quotes"};
    return tokens_[at_++];
  }
  Result<std::string> plainText(const std::string& what) {
    auto t = text(what);
    if (!t) return Error{t.error()};
    if (t->index) return Error{what + " takes no #index"};
    return t->text;
  }
  Result<std::string> bare(const std::string& what) {
    if (done() || tokens_[at_].quoted) return Error{"expected " + what};
    return tokens_[at_++].text;
  }
  Result<Point> point(const std::string& what) {
    auto w = bare(what + " (x,y)");
    if (!w) return Error{w.error()};
    auto p = driver::point(*w);
    if (!p) return Error{"not a point x,y: " + *w};
    return *p;
  }
  Result<Duration> duration(const std::string& what) {
    auto w = bare(what + " (like 1.2s or 300ms)");
    if (!w) return Error{w.error()};
    auto d = driver::duration(*w);
    if (!d) return Error{"not a duration (like 1.2s or 300ms): " + *w};
    return *d;
  }
  // "in DURATION", or `fallback`.
  Result<Duration> optionalIn(Duration fallback) {
    if (!word("in")) return fallback;
    return duration("a duration");
  }
  Result<Locator> locator() {
    if (done()) return Error{"expected where: \"text\", at x,y or NAME at ARGUMENT"};
    if (tokens_[at_].quoted) {
      const Token& t = tokens_[at_++];
      return Locator::byText(t.text, t.index);
    }
    if (word("at")) {
      auto p = point("a point");
      if (!p) return Error{p.error()};
      return Locator::at(*p);
    }
    auto name = bare("a locator name");
    if (!name) return Error{name.error()};
    if (!word("at")) return Error{"expected 'at' after the locator name " + *name};
    std::string argument;
    while (!done()) argument += (argument.empty() ? "" : " ") + tokens_[at_++].text;
    if (argument.empty()) return Error{"the locator " + *name + " needs an argument"};
    return Locator::named(*name, argument);
  }
  Result<void> end() {
    if (!done()) return Error{"unexpected " + tokens_[at_].text + " at the end of the step"};
    return {};
  }

 private:
  std::vector<Token> tokens_;
  std::size_t at_ = 0;
};

using Run = std::function<Result<void>(ScriptContext&)>;

template <typename T>
Result<T> check(Result<T> r, Reader& in) {
  if (!r) return r;
  if (auto e = in.end(); !e) return Error{e.error()};
  return r;
}

Result<void> expectWithin(ScriptContext& c, const std::function<bool()>& condition,
                          const std::string& failure) {
  if (c.driver.waitUntil(condition, c.driver.options().findLimit)) return {};
  return Error{failure};
}

// A step of one quoted text and nothing after it.
template <typename Act>
Result<Run> textStep(Reader& in, const std::string& what, Act act) {
  auto t = check(in.plainText(what), in);
  if (!t) return Error{t.error()};
  return Run([t = *t, act](ScriptContext& c) -> Result<void> { return act(c, t); });
}

std::string alertText(const std::optional<AlertInfo>& alert) {
  if (!alert) return "no alert";
  return "the alert \"" + alert->title.value_or("") + "\" \"" + alert->message.value_or("") + "\"";
}

// Parses one step (the tokens of a non-empty line).
Result<Run> parseStep(Reader& in) {
  if (in.word("tap")) {
    auto where = check(in.locator(), in);
    if (!where) return Error{where.error()};
    return Run([l = *where](ScriptContext& c) { return c.driver.tap(l); });
  }
  if (in.word("double")) {
    if (!in.word("tap")) return Error{"expected 'double tap'"};
    auto where = check(in.locator(), in);
    if (!where) return Error{where.error()};
    return Run([l = *where](ScriptContext& c) { return c.driver.doubleTap(l); });
  }
  if (in.word("two")) {
    if (!in.word("finger") || !in.word("tap")) return Error{"expected 'two finger tap'"};
    auto where = check(in.locator(), in);
    if (!where) return Error{where.error()};
    return Run([l = *where](ScriptContext& c) { return c.driver.twoFingerTap(l); });
  }
  if (in.word("long")) {
    if (!in.word("press")) return Error{"expected 'long press'"};
    auto where = in.locator();
    if (!where) return Error{where.error()};
    Duration hold = std::chrono::seconds(1);
    if (!in.done()) {
      auto d = in.duration("a duration");
      if (!d) return Error{d.error()};
      hold = *d;
    }
    if (auto e = in.end(); !e) return Error{e.error()};
    return Run([l = *where, hold](ScriptContext& c) { return c.driver.longPress(l, hold); });
  }
  if (in.word("drag")) {
    auto from = in.point("the start");
    if (!from) return Error{from.error()};
    if (!in.word("->")) return Error{"expected -> between the points of a drag"};
    auto to = in.point("the end");
    if (!to) return Error{to.error()};
    auto d = check(in.optionalIn(std::chrono::milliseconds(300)), in);
    if (!d) return Error{d.error()};
    return Run([f = *from, t = *to, d = *d](ScriptContext& c) { return c.driver.drag(f, t, d); });
  }
  if (in.word("pinch")) {
    auto at = in.point("the centre");
    if (!at) return Error{at.error()};
    auto s = in.bare("a scale like x2");
    if (!s) return Error{s.error()};
    auto scale = s->starts_with("x") ? number(s->substr(1)) : std::nullopt;
    if (!scale || *scale <= 0) return Error{"not a scale like x2 or x0.5: " + *s};
    auto d = check(in.optionalIn(std::chrono::milliseconds(300)), in);
    if (!d) return Error{d.error()};
    return Run([p = *at, k = *scale, d = *d](ScriptContext& c) { return c.driver.pinch(p, k, d); });
  }
  if (in.word("rotate")) {
    if (in.word("device")) {
      static const std::vector<std::pair<std::string, DeviceOrientation>> names{
          {"portrait", DeviceOrientation::Portrait},
          {"upside-down", DeviceOrientation::PortraitUpsideDown},
          {"landscape-left", DeviceOrientation::LandscapeLeft},
          {"landscape-right", DeviceOrientation::LandscapeRight},
          {"face-up", DeviceOrientation::FaceUp},
          {"face-down", DeviceOrientation::FaceDown}};
      for (const auto& [name, o] : names)
        if (in.word(name)) {
          if (auto e = in.end(); !e) return Error{e.error()};
          return Run([o = o](ScriptContext& c) -> Result<void> {
            c.driver.rotateDevice(o);
            return {};
          });
        }
      return Error{"expected an orientation: portrait, upside-down, landscape-left, ..."};
    }
    auto at = in.point("the centre");
    if (!at) return Error{at.error()};
    auto a = in.bare("an angle like 45deg");
    if (!a) return Error{a.error()};
    auto degrees = a->ends_with("deg") ? number(a->substr(0, a->size() - 3)) : std::nullopt;
    if (!degrees) return Error{"not an angle like 45deg: " + *a};
    auto d = check(in.optionalIn(std::chrono::milliseconds(300)), in);
    if (!d) return Error{d.error()};
    const double radians = *degrees * std::numbers::pi / 180;
    return Run(
        [p = *at, radians, d = *d](ScriptContext& c) { return c.driver.rotate(p, radians, d); });
  }
  if (in.word("tilt")) {
    auto at = in.point("the centre");
    if (!at) return Error{at.error()};
    auto dy = in.bare("a vertical distance");
    if (!dy) return Error{dy.error()};
    auto v = number(*dy);
    if (!v) return Error{"not a distance in points: " + *dy};
    auto d = check(in.optionalIn(std::chrono::milliseconds(300)), in);
    if (!d) return Error{d.error()};
    return Run([p = *at, v = *v, d = *d](ScriptContext& c) { return c.driver.tilt(p, v, d); });
  }
  if (in.word("force")) {
    auto f = in.bare("a force");
    if (!f) return Error{f.error()};
    auto force = number(*f);
    double maximum = 6.666667;
    if (in.word("of")) {
      auto m = in.bare("the largest force");
      if (!m) return Error{m.error()};
      auto v = number(*m);
      if (!v) return Error{"not a force: " + *m};
      maximum = *v;
    }
    if (!force || *force < 0 || *force > maximum) return Error{"not a force within 0..max: " + *f};
    if (auto e = in.end(); !e) return Error{e.error()};
    return Run([f = *force, maximum](ScriptContext& c) -> Result<void> {
      c.driver.injectForce(f, f > 0 ? maximum : 0);
      return {};
    });
  }
  if (in.word("type"))
    return textStep(in, "the text to type",
                    [](ScriptContext& c, const std::string& t) { return c.driver.type(t); });
  if (in.word("return")) {
    if (auto e = in.end(); !e) return Error{e.error()};
    return Run([](ScriptContext& c) { return c.driver.pressReturn(); });
  }
  if (in.word("pick"))
    return textStep(in, "the row's title",
                    [](ScriptContext& c, const std::string& t) { return c.driver.pick(t); });
  if (in.word("date")) {
    auto t = check(in.plainText("the date and time"), in);
    if (!t) return Error{t.error()};
    if (!parseLocalDateTime(*t)) return Error{"not a date and time (YYYY-MM-DD HH:MM): " + *t};
    return Run([t = *t](ScriptContext& c) { return c.driver.setDate(t); });
  }
  if (in.word("switch")) {
    auto t = in.plainText("the switch's label");
    if (!t) return Error{t.error()};
    bool on = false;
    if (in.word("on"))
      on = true;
    else if (!in.word("off"))
      return Error{"expected on or off"};
    if (auto e = in.end(); !e) return Error{e.error()};
    return Run([t = *t, on](ScriptContext& c) { return c.driver.setSwitch(t, on); });
  }
  if (in.word("segment"))
    return textStep(in, "the segment's title",
                    [](ScriptContext& c, const std::string& t) { return c.driver.segment(t); });
  if (in.word("back")) {
    if (auto e = in.end(); !e) return Error{e.error()};
    return Run([](ScriptContext& c) { return c.driver.back(); });
  }
  if (in.word("pull")) {
    if (auto e = in.end(); !e) return Error{e.error()};
    return Run([](ScriptContext& c) { return c.driver.pull(); });
  }
  if (in.word("scroll")) {
    if (!in.word("to")) return Error{"expected 'scroll to'"};
    return textStep(in, "the text to scroll to",
                    [](ScriptContext& c, const std::string& t) { return c.driver.scrollTo(t); });
  }
  if (in.word("swipe")) {
    if (!in.word("delete")) return Error{"expected 'swipe delete'"};
    return textStep(in, "the row's text",
                    [](ScriptContext& c, const std::string& t) { return c.driver.swipeDelete(t); });
  }
  if (in.word("bar")) {
    if (!in.word("item")) return Error{"expected 'bar item'"};
    return textStep(in, "the item's text",
                    [](ScriptContext& c, const std::string& t) { return c.driver.barItem(t); });
  }
  if (in.word("alert")) {
    if (!in.word("action")) return Error{"expected 'alert action'"};
    return textStep(in, "the action's title",
                    [](ScriptContext& c, const std::string& t) { return c.driver.alertAction(t); });
  }
  if (in.word("open")) {
    if (!in.word("notification")) return Error{"expected 'open notification'"};
    return textStep(
        in, "the notification's title or text",
        [](ScriptContext& c, const std::string& t) { return c.driver.openNotification(t); });
  }
  if (in.word("wait")) {
    auto d = check(in.duration("a duration"), in);
    if (!d) return Error{d.error()};
    return Run([d = *d](ScriptContext& c) -> Result<void> {
      c.driver.advance(d);
      return {};
    });
  }
  if (in.word("app")) {
    std::optional<ApplicationState> state;
    if (in.word("background"))
      state = ApplicationState::Background;
    else if (in.word("active"))
      state = ApplicationState::Active;
    else if (in.word("inactive"))
      state = ApplicationState::Inactive;
    if (!state) return Error{"expected app background, active or inactive"};
    if (auto e = in.end(); !e) return Error{e.error()};
    return Run([s = *state](ScriptContext& c) { return c.driver.setAppState(s); });
  }
  if (in.word("screenshot")) {
    auto name = check(in.plainText("the file name"), in);
    if (!name) return Error{name.error()};
    const std::filesystem::path p(*name);
    if (name->empty() || p.has_parent_path() || *name == "." || *name == "..")
      return Error{"a screenshot name is a plain file name: " + *name};
    return Run([n = *name](ScriptContext& c) -> Result<void> {
      auto image = c.driver.screenshot();
      if (!image || image->width == 0) return Error{"there is no key window to take a picture of"};
      std::string error;
      if (!WritePngFile(c.screenshotPath(n), image->pixels.data(), image->width, image->height,
                        &error))
        return Error{"could not write " + c.screenshotPath(n) + ": " + error};
      if (c.observer) return c.observer->screenshotTaken(c.driver, *image);
      return {};
    });
  }
  if (in.word("expect")) {
    if (in.word("text"))
      return textStep(in, "the text", [](ScriptContext& c, const std::string& t) {
        return expectWithin(
            c, [&] { return c.driver.isVisible(t); }, "\"" + t + "\" is not shown");
      });
    if (in.word("no")) {
      if (!in.word("text")) return Error{"expected 'expect no text'"};
      return textStep(in, "the text", [](ScriptContext& c, const std::string& t) {
        return expectWithin(
            c, [&] { return !c.driver.isVisible(t); }, "\"" + t + "\" is still shown");
      });
    }
    if (in.word("alert")) {
      auto title = in.plainText("the alert's title");
      if (!title) return Error{title.error()};
      std::optional<std::string> message;
      if (!in.done()) {
        auto m = in.plainText("the alert's message");
        if (!m) return Error{m.error()};
        message = *m;
      }
      if (auto e = in.end(); !e) return Error{e.error()};
      return Run([title = *title, message](ScriptContext& c) -> Result<void> {
        const auto matches = [&] {
          auto a = c.driver.currentAlert();
          return a && a->title.value_or("") == title &&
                 (!message || a->message.value_or("") == *message);
        };
        if (c.driver.waitUntil(matches, c.driver.options().findLimit)) return {};
        return Error{"expected the alert \"" + title + "\"" +
                     (message ? " \"" + *message + "\"" : "") + ", found " +
                     alertText(c.driver.currentAlert())};
      });
    }
    if (in.word("log"))
      return textStep(in, "the log text", [](ScriptContext& c, const std::string& t) {
        return expectWithin(
            c, [&] { return c.driver.logContains(t); }, "no log line contains \"" + t + "\"");
      });
    if (in.word("notification"))
      return textStep(in, "the notification's title or text",
                      [](ScriptContext& c, const std::string& t) {
                        return expectWithin(
                            c,
                            [&] {
                              for (const auto& d : c.driver.deliveredNotifications())
                                if (d.request.content.title == t || d.request.content.body == t)
                                  return true;
                              return false;
                            },
                            "no notification \"" + t + "\" was delivered");
                      });
    if (in.word("badge")) {
      auto n = in.bare("a number");
      if (!n) return Error{n.error()};
      auto v = number(*n);
      if (!v || *v != std::floor(*v)) return Error{"not a whole number: " + *n};
      if (auto e = in.end(); !e) return Error{e.error()};
      return Run([n = static_cast<long>(*v)](ScriptContext& c) -> Result<void> {
        if (c.driver.waitUntil([&] { return c.driver.badge() == n; }, c.driver.options().findLimit))
          return {};
        return Error{"the badge is " + std::to_string(c.driver.badge()) + ", not " +
                     std::to_string(n)};
      });
    }
    return Error{"expected expect text, no text, alert, log, notification or badge"};
  }
  auto w = in.bare("a step");
  return Error{"unknown step " + (w ? *w : std::string("(a quoted text)"))};
}

}  // namespace

Result<ScriptOptions> parseScriptArguments(const std::vector<std::string>& arguments) {
  ScriptOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const auto value = [&](const char* what) -> Result<std::string> {
      if (i + 1 >= arguments.size()) return Error{a + " needs " + what};
      return arguments[++i];
    };
    if (a == "--script") {
      auto v = value("a file");
      if (!v) return Error{v.error()};
      options.script = *v;
    } else if (a == "--screenshots") {
      auto v = value("a folder");
      if (!v) return Error{v.error()};
      options.screenshots = *v;
    } else if (a == "--window") {
      options.window = true;
    } else if (a == "--real-time") {
      options.realTime = true;
    } else if (a == "--window-scale") {
      auto v = value("a number");
      if (!v) return Error{v.error()};
      auto s = number(*v);
      if (!s || *s < 1 || *s > 8) return Error{"--window-scale takes a number from 1 to 8"};
      options.windowScale = *s;
    } else {
      return Error{"unknown argument " + a};
    }
  }
  if (options.script.empty() && !options.window)
    return Error{"usage: --script FILE [--screenshots DIR] [--window] [--real-time]"};
  return options;
}

Result<Script> parseScript(const std::string& file, const std::string& text) {
  Script script{file, {}};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    auto tokens = tokenize(line);
    if (!tokens) return Error{file + ":" + std::to_string(number) + ": " + tokens.error()};
    if (tokens->empty()) continue;
    Reader reader(std::move(*tokens));
    auto run = parseStep(reader);
    if (!run) return Error{file + ":" + std::to_string(number) + ": " + run.error()};
    std::string source = line;
    while (!source.empty() && (source.back() == '\r' || source.back() == ' ')) source.pop_back();
    script.steps.push_back({number, std::move(source), std::move(*run)});
  }
  return script;
}

Result<Script> loadScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot read the script " + path};
  std::ostringstream text;
  text << in.rdbuf();
  return parseScript(path, text.str());
}

std::string ScriptContext::screenshotPath(const std::string& name) const {
  if (options.screenshots.empty()) return name;
  return (std::filesystem::path(options.screenshots) / name).string();
}

int runScript(Driver& driver, const Script& script, const ScriptOptions& options,
              std::ostream& report, ScriptObserver* observer) {
  ScriptContext context(driver, options, observer);
  if (!options.screenshots.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.screenshots, ec);
  }
  for (const auto& step : script.steps) {
    Result<void> result = step.run(context);
    if (observer) observer->stepDone(driver);
    if (result) continue;
    report << script.file << ":" << step.line << ": step failed: " << result.error() << "\n";
    report << "  step: " << step.source << "\n";
    report << "  visible:";
    const auto texts = driver.visibleTexts();
    if (texts.empty()) report << " (nothing)";
    for (const auto& t : texts) report << " \"" << t << "\"";
    report << "\n";
    const std::string shot =
        options.screenshots.empty()
            ? (std::filesystem::temp_directory_path() /
               ("korva-script-failure-" + std::to_string(step.line) + ".png"))
                  .string()
            : context.screenshotPath("failure-" + std::to_string(step.line) + ".png");
    if (auto saved = driver.saveScreenshot(shot))
      report << "  screenshot: " << shot << "\n";
    else
      report << "  screenshot: none (" << saved.error() << ")\n";
    report.flush();
    return 1;
  }
  return 0;
}

}  // namespace korva::ui::driver
