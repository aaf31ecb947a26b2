#include "platform/ui/driver/script.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "#RRGGBB" standing alone is a colour; any other "#" starts a comment.
bool isColourAt(const std::string& line, std::size_t i) {
  if (i + 7 > line.size()) return false;
  for (std::size_t k = i + 1; k < i + 7; ++k)
    if (!isHex(line[k])) return false;
  return i + 7 == line.size() || line[i + 7] == ' ' || line[i + 7] == '\t' || line[i + 7] == '\r';
}

// Splits a line into words and quoted strings; `#` outside quotes starts a
// comment (except right after a closing quote, where it is an index).
Result<std::vector<Token>> tokenize(const std::string& line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#' && !isColourAt(line, i)) {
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
  // A locator of one token (a named one takes one argument word) and an
  // optional offset "+dx,dy", separate or glued to a bare locator.
  Result<std::pair<Locator, Point>> probe() {
    if (done()) return Error{"expected where: \"text\", at x,y or NAME at ARGUMENT"};
    Locator where;
    std::string offset;
    const auto splitOffset = [&](std::string word) {
      const auto plus = word.find('+', 1);
      if (plus != std::string::npos) {
        offset = word.substr(plus + 1);
        word.erase(plus);
      }
      return word;
    };
    if (tokens_[at_].quoted) {
      const Token& t = tokens_[at_++];
      where = Locator::byText(t.text, t.index);
    } else if (word("at")) {
      auto w = bare("a point (x,y)");
      if (!w) return Error{w.error()};
      const std::string p = splitOffset(*w);
      auto pt = driver::point(p);
      if (!pt) return Error{"not a point x,y: " + p};
      where = Locator::at(*pt);
    } else {
      auto name = bare("a locator name");
      if (!name) return Error{name.error()};
      if (!word("at")) return Error{"expected 'at' after the locator name " + *name};
      auto argument = bare("the locator's argument");
      if (!argument) return Error{argument.error()};
      where = Locator::named(*name, splitOffset(*argument));
    }
    if (offset.empty() && !done() && !tokens_[at_].quoted && tokens_[at_].text.size() > 1 &&
        tokens_[at_].text[0] == '+')
      offset = tokens_[at_++].text.substr(1);
    Point shift;
    if (!offset.empty()) {
      auto p = driver::point(offset);
      if (!p) return Error{"not an offset +dx,dy: +" + offset};
      shift = *p;
    }
    return std::make_pair(where, shift);
  }
  // key=value, bare or in quotes.
  Result<std::pair<std::string, std::string>> pair() {
    const Token& t = tokens_[at_++];
    const auto eq = t.text.find('=');
    if (eq == std::string::npos || eq == 0) return Error{"expected key=value, not " + t.text};
    return std::make_pair(t.text.substr(0, eq), t.text.substr(eq + 1));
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

// Whether a check looks at the screen, and so first waits for slides and
// fades to end (Driver::awaitSettledScreen), or at what the program did.
enum class Looks { AtScreen, Elsewhere };

// A check of one quoted text that waits for its condition: up to the
// driver's find limit, or "within DURATION" for what comes later (an alarm
// pushed during a long drive).
template <typename Condition>
Result<Run> waitingCheck(Reader& in, const std::string& what, Looks looks, Condition condition,
                         std::string (*failure)(const std::string&)) {
  auto t = in.plainText(what);
  if (!t) return Error{t.error()};
  std::optional<Duration> limit;
  if (in.word("within")) {
    auto d = in.duration("a duration");
    if (!d) return Error{d.error()};
    limit = *d;
  }
  if (auto e = in.end(); !e) return Error{e.error()};
  return Run([t = *t, looks, condition, failure, limit](ScriptContext& c) -> Result<void> {
    if (looks == Looks::AtScreen)
      if (auto settled = c.driver.awaitSettledScreen(); !settled) return settled;
    if (c.driver.waitUntil([&] { return condition(c, t); },
                           limit.value_or(c.driver.options().findLimit)))
      return {};
    return Error{failure(t)};
  });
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

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::optional<Rgb> colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (std::size_t k = 1; k < 7; ++k)
    if (!isHex(text[k])) return std::nullopt;
  const auto v = std::stoi(text.substr(1), nullptr, 16);
  return Rgb{(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
}

std::string hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// The pixel under a window point, in a picture of the key window.
std::optional<Rgb> pixelAt(const RgbaImage& image, double windowWidth, Point p) {
  if (image.width <= 0 || windowWidth <= 0) return std::nullopt;
  const double scale = image.width / windowWidth;
  const long x = static_cast<long>(std::floor(p.x * scale));
  const long y = static_cast<long>(std::floor(p.y * scale));
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return std::nullopt;
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return Rgb{image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

bool near(const Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

Result<void> expectPixel(ScriptContext& c, const Locator& where, Point offset, Rgb wanted,
                         std::optional<double> alpha, Duration limit) {
  if (auto settled = c.driver.awaitSettledScreen(); !settled) return settled;
  auto at = c.driver.locate(where);
  // A named place (a map's pin) may not be there yet, or still moving with
  // its map: it is looked up again while the check waits. Its coming is
  // waited for first, so that what it shows once there (a pin's drop) gets
  // the whole limit of its own.
  const bool moving = where.kind == Locator::Kind::Named;
  if (!at && moving) c.driver.waitUntil([&] { return (at = c.driver.locate(where)).ok(); }, limit);
  if (!at) return Error{at.error()};
  const double width = c.driver.options().screen.width;
  const auto wantedAt = [&](Point p) -> std::optional<Rgb> {
    if (!alpha) return wanted;
    if (!c.lastScreenshot) return std::nullopt;
    auto under = pixelAt(*c.lastScreenshot, width, p);
    if (!under) return std::nullopt;
    const auto mix = [&](int top, int bottom) {
      return static_cast<int>(std::lround(top * *alpha + bottom * (1 - *alpha)));
    };
    return Rgb{mix(wanted.r, under->r), mix(wanted.g, under->g), mix(wanted.b, under->b)};
  };
  if (alpha && !c.lastScreenshot) return Error{"a blended pixel needs a screenshot step before it"};
  if (!moving && !wantedAt({at->x + offset.x, at->y + offset.y}))
    return Error{"the point lies outside the last screenshot"};
  Point p;
  std::optional<Rgb> seen;
  std::optional<Rgb> goal;
  const bool ok = c.driver.waitUntil(
      [&] {
        if (moving) at = c.driver.locate(where);
        if (!at) return false;
        p = Point{at->x + offset.x, at->y + offset.y};
        goal = wantedAt(p);
        if (!goal) return false;
        auto image = c.driver.screenshot();
        if (!image) return false;
        seen = pixelAt(*image, width, p);
        return seen && near(*seen, *goal);
      },
      limit);
  if (ok) return {};
  if (!at) return Error{at.error()};
  if (!goal) return Error{"the point lies outside the last screenshot"};
  std::ostringstream text;
  text << "the pixel at " << p.x << "," << p.y << " is "
       << (seen ? hex(*seen) : "outside the window") << ", not " << hex(*goal) << " (within 2)";
  return Error{text.str()};
}

// A request line matches when its path is `path` and it carries every pair.
bool requestMatches(const Value& line, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& pairs) {
  const Value* p = line.find("path");
  if (!p || p->toText() != path) return false;
  const Value* parameters = line.find("parameters");
  const ValueArray* list = parameters ? parameters->ifArray() : nullptr;
  for (const auto& [key, value] : pairs) {
    bool found = false;
    for (std::size_t i = 0; list && i < list->size() && !found; ++i) {
      const ValueArray* pair = (*list)[i].ifArray();
      found =
          pair && pair->size() == 2 && (*pair)[0].toText() == key && (*pair)[1].toText() == value;
    }
    if (!found) return false;
  }
  return true;
}

Result<void> expectRequest(ScriptContext& c, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (c.options.skipRequestChecks) return {};
  if (c.options.requests.empty()) return Error{"no --requests file names where requests are kept"};
  // The driver may ask the condition again after it first held, so the line
  // is only taken once the wait is over.
  std::optional<std::pair<std::string, std::size_t>> found;
  const auto look = [&] {
    if (found) return true;
    for (const auto& file : c.options.requests) {
      std::ifstream in(file, std::ios::binary);
      std::string text;
      std::size_t number = 0;
      while (std::getline(in, text)) {
        ++number;
        // A line still being written has no newline yet and does not parse.
        if (c.matchedRequests.count({file, number})) continue;
        auto line = Value::fromJson(text);
        if (!line || !requestMatches(*line, path, pairs)) continue;
        found.emplace(file, number);
        return true;
      }
    }
    return false;
  };
  if (c.driver.waitUntil(look, c.driver.options().findLimit)) {
    c.matchedRequests.insert(*found);
    return {};
  }
  std::string wanted = path;
  for (const auto& [k, v] : pairs) wanted += " " + k + "=" + v;
  return Error{"no request " + wanted + " was recorded"};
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
    if (auto date = parseLocalDateTime(*t); !date) return Error{"date: " + date.error()};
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
      // A half-drawn screen is not what the name promises.
      if (auto drawn = c.driver.awaitFinishedDrawing(); !drawn) return Error{drawn.error()};
      auto image = c.driver.screenshot();
      if (!image || image->width == 0) return Error{"there is no key window to take a picture of"};
      std::string error;
      if (!WritePngFile(c.screenshotPath(n), image->pixels.data(), image->width, image->height,
                        &error))
        return Error{"could not write " + c.screenshotPath(n) + ": " + error};
      c.lastScreenshot = *image;
      if (c.observer) return c.observer->screenshotTaken(c.driver, *image);
      return {};
    });
  }
  if (in.word("expect")) {
    if (in.word("text"))
      return waitingCheck(
          in, "the text", Looks::AtScreen,
          [](ScriptContext& c, const std::string& t) { return c.driver.isVisible(t); },
          [](const std::string& t) { return "\"" + t + "\" is not shown"; });
    if (in.word("no")) {
      if (!in.word("text")) return Error{"expected 'expect no text'"};
      return waitingCheck(
          in, "the text", Looks::AtScreen,
          [](ScriptContext& c, const std::string& t) { return !c.driver.isVisible(t); },
          [](const std::string& t) { return "\"" + t + "\" is still shown"; });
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
        if (auto settled = c.driver.awaitSettledScreen(); !settled) return settled;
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
    if (in.word("pixel")) {
      auto probe = in.probe();
      if (!probe) return Error{probe.error()};
      std::optional<double> alpha;
      const bool blend = in.word("blend");
      auto c = in.bare("a colour #RRGGBB");
      if (!c) return Error{c.error()};
      auto rgb = colour(*c);
      if (!rgb) return Error{"not a colour #RRGGBB: " + *c};
      if (blend) {
        auto a = in.bare("an opacity from 0 to 1");
        if (!a) return Error{a.error()};
        alpha = number(*a);
        if (!alpha || *alpha < 0 || *alpha > 1) return Error{"not an opacity from 0 to 1: " + *a};
      }
      // What a network answer draws may come later than the find limit.
      std::optional<Duration> limit;
      if (in.word("within")) {
        auto d = in.duration("a duration");
        if (!d) return Error{d.error()};
        limit = *d;
      }
      if (auto e = in.end(); !e) return Error{e.error()};
      return Run([where = probe->first, offset = probe->second, rgb = *rgb, alpha,
                  limit](ScriptContext& c) {
        return expectPixel(c, where, offset, rgb, alpha,
                           limit.value_or(c.driver.options().findLimit));
      });
    }
    if (in.word("request")) {
      auto path = in.plainText("the request's path");
      if (!path) return Error{path.error()};
      std::vector<std::pair<std::string, std::string>> pairs;
      while (!in.done()) {
        auto t = in.pair();
        if (!t) return Error{t.error()};
        pairs.push_back(*t);
      }
      return Run([path = *path, pairs](ScriptContext& c) { return expectRequest(c, path, pairs); });
    }
    if (in.word("log"))
      return waitingCheck(
          in, "the log text", Looks::Elsewhere,
          [](ScriptContext& c, const std::string& t) { return c.driver.logContains(t); },
          [](const std::string& t) { return "no log line contains \"" + t + "\""; });
    if (in.word("notification"))
      return waitingCheck(
          in, "the notification's title or text", Looks::Elsewhere,
          [](ScriptContext& c, const std::string& t) {
            for (const auto& d : c.driver.deliveredNotifications())
              if (d.request.content.title == t || d.request.content.body == t) return true;
            return false;
          },
          [](const std::string& t) { return "no notification \"" + t + "\" was delivered"; });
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
    return Error{
        "expected expect text, no text, alert, log, notification, badge, pixel or request"};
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
    } else if (a == "--requests") {
      auto v = value("a file");
      if (!v) return Error{v.error()};
      options.requests.push_back(*v);
    } else if (a == "--skip-request-checks") {
      options.skipRequestChecks = true;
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

namespace {

// Deep enough for sections of sections; a file that includes itself, directly
// or not, stops here with an error instead of recursing without end.
constexpr int kMaxIncludeDepth = 8;

Result<Script> loadScriptAt(const std::string& path, int depth);

Result<Script> parseScriptAt(const std::string& file, const std::string& text, int depth) {
  Script script{file, {}};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  const auto where = [&] { return file + ":" + std::to_string(number) + ": "; };
  while (std::getline(lines, line)) {
    ++number;
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    auto tokens = tokenize(line);
    if (!tokens) return Error{where() + tokens.error()};
    if (tokens->empty()) continue;
    Reader reader(std::move(*tokens));
    if (reader.word("include")) {
      auto name = reader.plainText("the file to include");
      if (!name) return Error{where() + name.error()};
      if (!reader.done()) return Error{where() + "unexpected text after the included file"};
      if (depth >= kMaxIncludeDepth)
        return Error{where() + "includes nested deeper than " + std::to_string(kMaxIncludeDepth)};
      const auto path = std::filesystem::path(file).parent_path() / *name;
      auto included = loadScriptAt(path.string(), depth + 1);
      if (!included) return Error{where() + included.error()};
      for (auto& step : included->steps) script.steps.push_back(std::move(step));
      continue;
    }
    auto run = parseStep(reader);
    if (!run) return Error{where() + run.error()};
    std::string source = line;
    while (!source.empty() && (source.back() == '\r' || source.back() == ' ')) source.pop_back();
    script.steps.push_back({number, std::move(source), std::move(*run), file});
  }
  return script;
}

Result<Script> loadScriptAt(const std::string& path, int depth) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot read the script " + path};
  std::ostringstream text;
  text << in.rdbuf();
  return parseScriptAt(path, text.str(), depth);
}

}  // namespace

Result<Script> parseScript(const std::string& file, const std::string& text) {
  return parseScriptAt(file, text, 0);
}

Result<Script> loadScript(const std::string& path) { return loadScriptAt(path, 0); }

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
    report << step.file << ":" << step.line << ": step failed: " << result.error() << "\n";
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
