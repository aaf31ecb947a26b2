/*
 * Turns route text into a list of fixes, or into nothing and an error message. Loading reads the
 * whole file into memory and hands it to the parser, which cuts off one line at a time, splits it
 * at commas and checks the numbers before it keeps the fix. The first bad line ends the parse.
 * Text without any fix gives an empty list, which still counts as success.
 */
#include "platform/location/route.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace korva {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Accepts the text only if the whole of it is one finite number. from_chars takes no leading plus,
// hence the strip, but it does read "nan" and "inf", which the last check refuses.
bool parseNumber(std::string_view text, double& value) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

std::optional<std::vector<RouteFix>> parseRoute(std::string_view text, std::string* error) {
  std::vector<RouteFix> fixes;
  size_t lineNumber = 0;
  auto fail = [&](const std::string& why) -> std::optional<std::vector<RouteFix>> {
    if (error) *error = "route line " + std::to_string(lineNumber) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++lineNumber;
    size_t newline = text.find('\n');
    std::string_view line = trim(text.substr(0, newline));
    // The last line may lack a newline; then everything left is consumed and the loop ends.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;

    double fields[7];
    size_t count = 0;
    while (true) {
      size_t comma = line.find(',');
      // Checked before the parse, because an eighth value would be written past the end of fields.
      if (count == 7) return fail("more than 7 fields");
      if (!parseNumber(line.substr(0, comma), fields[count])) {
        return fail("field " + std::to_string(count + 1) + " is not a number");
      }
      ++count;
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
    if (count != 7) return fail("expected 7 fields, found " + std::to_string(count));

    RouteFix fix;
    fix.offset = fields[0];
    fix.location.coordinate = {fields[1], fields[2]};
    fix.location.altitude = fields[3];
    fix.location.speed = fields[4];
    fix.location.course = fields[5];
    fix.location.horizontalAccuracy = fields[6];
    if (fix.offset < 0) return fail("negative offset");
    // Equal offsets pass, so two fixes may share one moment.
    if (!fixes.empty() && fix.offset < fixes.back().offset) return fail("offset goes back in time");
    if (!isValidCoordinate(fix.location.coordinate)) return fail("coordinate out of range");
    fixes.push_back(fix);
  }
  if (error) error->clear();
  return fixes;
}

std::optional<std::vector<RouteFix>> loadRoute(const std::filesystem::path& file,
                                               std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open route file " + file.string();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseRoute(text.str(), error);
}

}  // namespace korva
