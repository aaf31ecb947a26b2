/*
 * Turns feature text into a FeatureSet and builds the fixed demo town. parse_features works line
 * by line: it cuts the comment, splits the rest into tokens, reads the kind, the style and the
 * positional values that kind needs, then the NAME=VALUE attributes, and adds one feature. The
 * first bad line ends the parse and no features are returned. demo_features fills its set through
 * the FeatureSet methods, giving each street label the index its street got when it was added.
 */
#include "tools/datagen/feature_text.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace korva::datagen {

namespace {

// A quote switches grouping on or off and is itself dropped, so name="Mill Lane" is the single
// token name=Mill Lane. The flag any records that a token has begun even if it holds no
// characters, which keeps "" as an empty token. A quote left open runs to the end of the line.
std::vector<std::string> tokens(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (any) out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next token
      // starts.
      cur.clear();
      any = false;
    } else {
      cur.push_back(c);
      any = true;
    }
  }
  if (any) out.push_back(std::move(cur));
  return out;
}

template <class T>
bool number(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool point(std::string_view s, WorldPoint& p) {
  const std::size_t comma = s.find(',');
  return comma != std::string_view::npos && number(s.substr(0, comma), p.x) &&
         number(s.substr(comma + 1), p.y);
}

}  // namespace

std::optional<FeatureSet> parse_features(std::string_view text, std::string* error) {
  FeatureSet set;
  std::size_t line_no = 0;
  // Returns nullopt, so "return fail(...)" both sets the message and ends the parse. The line
  // number is raised before a line is read, so the first line is 1.
  const auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + why;
    return std::nullopt;
  };
  std::istringstream in{std::string(text)};
  for (std::string raw; std::getline(in, raw);) {
    ++line_no;
    // The cut comes before quotes are looked at, so a # inside quotes starts a comment too.
    // Without a # find gives npos and substr keeps the whole line.
    const std::string line = raw.substr(0, raw.find('#'));
    std::vector<std::string> t = tokens(line);
    // Blank and comment lines count for the line number but add no feature, so they do not shift
    // the numbers that road labels use.
    if (t.empty()) continue;
    Feature f;
    if (t[0] == "point") {
      f.kind = FeatureKind::kPoint;
    } else if (t[0] == "line") {
      f.kind = FeatureKind::kLine;
    } else if (t[0] == "area") {
      f.kind = FeatureKind::kArea;
    } else if (t[0] == "roadlabel") {
      f.kind = FeatureKind::kRoadLabel;
    } else {
      return fail("unknown feature kind \"" + t[0] + "\"");
    }
    if (t.size() < 2 || !number(t[1], f.style_id)) return fail("a style id must follow the kind");
    std::size_t i = 2;
    if (f.kind == FeatureKind::kPoint) {
      WorldPoint p;
      if (t.size() < 4 || !number(t[2], p.x) || !number(t[3], p.y))
        return fail("a point needs X Y");
      f.points = {p};
      i = 4;
    } else if (f.kind == FeatureKind::kRoadLabel) {
      if (t.size() < 3 || !number(t[2], f.road))
        return fail("a road label needs the number of its road");
      // The set holds only the features read so far, so a label must come after its road. Each
      // accepted line adds exactly one feature, which makes the number in the text the index in
      // the set.
      if (f.road >= set.features().size() || set.features()[f.road].kind != FeatureKind::kLine) {
        return fail("road " + t[2] + " is not an earlier line");
      }
      i = 3;
    } else {
      // Points run up to the first token with an equals sign, where the attributes begin.
      for (; i < t.size() && t[i].find('=') == std::string::npos; ++i) {
        WorldPoint p;
        if (!point(t[i], p)) return fail("\"" + t[i] + "\" is not X,Y");
        f.points.push_back(p);
      }
      // An outline needs three points; it need not repeat its first point at the end.
      const std::size_t least = f.kind == FeatureKind::kLine ? 2 : 3;
      if (f.points.size() < least) return fail("too few points");
    }
    for (; i < t.size(); ++i) {
      const std::size_t eq = t[i].find('=');
      if (eq == std::string::npos) return fail("\"" + t[i] + "\" is not NAME=VALUE");
      const std::string key = t[i].substr(0, eq), value = t[i].substr(eq + 1);
      bool ok = true;
      if (key == "name") {
        f.name = value;
      } else if (key == "rank") {
        ok = number(value, f.rank);
      } else if (key == "uid") {
        ok = number(value, f.uid);
      } else if (key == "placement") {
        unsigned p = 0;
        ok = number(value, p) && p <= 7;
        f.placement = static_cast<std::uint8_t>(p);
      } else if (key == "angle") {
        ok = number(value, f.angle);
      } else if (key == "time") {
        Timing t;
        // Without a first comma the second search starts at npos and finds nothing, so both tests
        // below fail. For "7,100,200" a is 1 and b is 5, giving 7, 100 and 200.
        const std::size_t a = value.find(','),
                          b = value.find(',', a == std::string::npos ? a : a + 1);
        ok = a != std::string::npos && b != std::string::npos &&
             number(std::string_view(value).substr(0, a), t.time_word) &&
             number(std::string_view(value).substr(a + 1, b - a - 1), t.valid_from) &&
             number(std::string_view(value).substr(b + 1), t.valid_to);
        f.timing = t;
      } else if (key == "height") {
        ok = number(value, f.height);
      } else if (key == "layer") {
        ok = number(value, f.layer_type);
      } else if (key == "levels") {
        // "13-22" gives 13 and 22. A single level is written "15-15", and a range with the larger
        // number first is refused.
        const std::size_t dash = value.find('-');
        ok = dash != std::string::npos &&
             number(std::string_view(value).substr(0, dash), f.min_level) &&
             number(std::string_view(value).substr(dash + 1), f.max_level) &&
             f.min_level <= f.max_level;
      } else {
        return fail("unknown attribute \"" + key + "\"");
      }
      if (!ok) return fail("bad value for " + key);
    }
    set.add(std::move(f));
  }
  return set;
}

FeatureSet demo_features(WorldPoint c) {
  FeatureSet f;
  static const char* const kEastWest[] = {"Harbour Road", "Mill Lane", "High Street", "Church Row",
                                          "Hill Road"};
  static const char* const kNorthSouth[] = {"West Gate", "Elm Walk", "Market Way", "Oak Avenue",
                                            "East Gate"};
  constexpr double kHalf = 3000, kStep = 1500;
  for (int i = 0; i < 5; ++i) {
    // The offsets from the centre are -3000, -1500, 0, 1500 and 3000, so the street with i 2
    // passes through the centre; it gets its own style and a higher label rank.
    const double y = c.y - kHalf + kStep * i;
    const std::size_t road = f.line(i == 2 ? 101 : 102, {{c.x - kHalf, y}, {c.x + kHalf, y}});
    // levels() changes the feature added last, so it must run before the label is added. The
    // middle street keeps the default levels.
    if (i != 2) f.levels(13, 22);
    f.road_label(201, road, kEastWest[i], i == 2 ? 9 : 5);
    const double x = c.x - kHalf + kStep * i;
    const std::size_t avenue = f.line(i == 2 ? 101 : 102, {{x, c.y - kHalf}, {x, c.y + kHalf}});
    if (i != 2) f.levels(13, 22);
    f.road_label(201, avenue, kNorthSouth[i], i == 2 ? 9 : 5);
  }
  // A river bending through the town.
  f.line(103, {{c.x - 3600, c.y - 900},
               {c.x - 1200, c.y - 500},
               {c.x + 800, c.y - 1100},
               {c.x + 3600, c.y - 700}});
  // Parks and a lake, and houses (extruded) in the blocks around the centre.
  f.area(301, {{c.x - 2800, c.y + 1700},
               {c.x - 1700, c.y + 1700},
               {c.x - 1700, c.y + 2800},
               {c.x - 2800, c.y + 2800}});
  f.area(302, {{c.x + 1700, c.y - 2800},
               {c.x + 2900, c.y - 2600},
               {c.x + 2600, c.y - 1700},
               {c.x + 1800, c.y - 1900}});
  // Houses are 400 wide and start 700 apart, which leaves gaps of 300. Their heights are 10, 15,
  // 20 and 25.
  for (int i = 0; i < 4; ++i) {
    const double x = c.x - 1300 + 700.0 * i, y = c.y + 200;
    const std::size_t house = f.area(303, {{x, y}, {x + 400, y}, {x + 400, y + 500}, {x, y + 500}});
    f[house].layer_type = kLayerExtrudedAreas;
    f[house].height = static_cast<std::uint16_t>(10 + 5 * i);
    f.levels(16, 22);
  }
  static const char* const kPlaces[] = {"Town Hall", "Station", "Library",
                                        "Market",    "Museum",  "School"};
  // The places run from 2250 left of the centre to 2250 right of it, alternating between 750 and
  // 450 above it, with ranks falling from 60 to 35.
  for (int i = 0; i < 6; ++i) {
    const std::size_t p =
        f.point(401 + i % 3, {c.x - 2250 + 900.0 * i, c.y + 750 - 300.0 * (i % 2)}, kPlaces[i],
                static_cast<std::uint32_t>(60 - 5 * i));
    f[p].uid = 1000 + static_cast<std::uint64_t>(i);
    f[p].placement = static_cast<std::uint8_t>(i % 8);
  }
  return f;
}

}  // namespace korva::datagen
