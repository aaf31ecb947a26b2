/*
 * Repeats texts and rounds numbers by working on their decimal digits instead of on binary
 * fractions. A number is first printed in its shortest fixed form, then cut and carried as a
 * string of digits, and the callers that want a number get that text parsed back. Values that are
 * not finite come out as nothing at every entry point.
 */
#include "trace/service/PNXCategories.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

std::string PNXString::repeatTimes(std::string_view text, std::uint64_t times) {
  std::string out;
  if (text.empty() || times == 0) return out;
  out.reserve(text.size() * times);
  for (std::uint64_t i = 0; i < times; ++i) out += text;
  return out;
}

namespace {

// Expects plain fixed notation with at least one digit before the point. For 2.675 at scale 2 the
// digits are 2675 with the point after 1, so 3 are kept: 267 with 5 dropped becomes 268, which is
// written as 2.68.
std::optional<std::string> roundDecimalText(std::string_view fixed, std::int16_t scale,
                                            PNXRoundingMode mode) {
  bool negative = false;
  if (!fixed.empty() && fixed.front() == '-') {
    negative = true;
    fixed.remove_prefix(1);
  }
  const auto dot = fixed.find('.');
  std::string intPart(fixed.substr(0, dot));
  std::string fracPart =
      dot == std::string_view::npos ? std::string() : std::string(fixed.substr(dot + 1));

  // All digits in one string, with the decimal point after `pointAt` digits.
  // Pad so the rounding position lies inside the string.
  if (scale < 0) intPart.insert(0, static_cast<std::size_t>(-scale) + 1, '0');
  if (scale > 0 && fracPart.size() < static_cast<std::size_t>(scale))
    fracPart.resize(static_cast<std::size_t>(scale), '0');
  std::string digits = intPart + fracPart;
  const std::ptrdiff_t pointAt = static_cast<std::ptrdiff_t>(intPart.size());
  const std::ptrdiff_t keep = pointAt + scale;  // digits kept before rounding

  std::string kept = digits.substr(0, static_cast<std::size_t>(keep));
  const std::string dropped = digits.substr(static_cast<std::size_t>(keep));
  // Dropped zeros mean the value is already exact at this scale, and then no mode may move it.
  const bool anyDropped = dropped.find_first_not_of('0') != std::string::npos;
  bool up = false;
  if (anyDropped) {
    const char first = dropped.front();
    const bool restNonZero = dropped.find_first_not_of('0', 1) != std::string::npos;
    const bool lastKeptOdd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
    // The digits carry no sign, so going up here means growing in magnitude. That is why Down
    // raises only negative numbers: -1.21 at scale 1 becomes -1.3. Bankers turns 2.5 into 2, 3.5
    // into 4 and 2.51 into 3.
    switch (mode) {
      case PNXRoundingMode::Plain: up = first >= '5'; break;
      case PNXRoundingMode::Down: up = negative; break;
      case PNXRoundingMode::Up: up = !negative; break;
      case PNXRoundingMode::Bankers:
        up = first > '5' || (first == '5' && (restNonZero || lastKeptOdd));
        break;
    }
  }
  if (up) {
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(kept.size()) - 1;
    for (; i >= 0; --i) {
      if (kept[static_cast<std::size_t>(i)] == '9') {
        kept[static_cast<std::size_t>(i)] = '0';
      } else {
        ++kept[static_cast<std::size_t>(i)];
        break;
      }
    }
    // The carry ran through nothing but nines, so the number gains a digit: 9.96 at scale 1 keeps
    // 99, which becomes 00 and then 100, read as 10.0.
    if (i < 0) kept.insert(0, 1, '1');
  }
  // Back to text: integer digits, then `scale` fraction digits.
  const std::ptrdiff_t intDigits =
      static_cast<std::ptrdiff_t>(kept.size()) - std::max<std::ptrdiff_t>(scale, 0);
  std::string out = intDigits > 0 ? kept.substr(0, static_cast<std::size_t>(intDigits)) : "0";
  if (scale < 0) out.append(static_cast<std::size_t>(-scale), '0');
  // Removes the padding zeros added above, leaving a single 0 when nothing else remains.
  const auto firstNonZero = out.find_first_not_of('0');
  out = firstNonZero == std::string::npos ? "0" : out.substr(firstNonZero);
  if (scale > 0) {
    std::string frac =
        kept.substr(static_cast<std::size_t>(std::max<std::ptrdiff_t>(intDigits, 0)));
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) out += "." + frac;
  }
  // A negative value that rounds to zero loses its sign: -0.004 at scale 2 gives 0.
  if (negative && out != "0") out.insert(0, 1, '-');
  return out;
}

// Stays generic because the shortest text depends on the type: the float 0.1f prints as 0.1, but
// widened to double first it would print as 0.10000000149011612.
template <typename F>
std::optional<std::string> roundValue(F value, std::int16_t scale, PNXRoundingMode mode) {
  if (!std::isfinite(value)) return std::nullopt;
  // Large enough for any double in fixed form: the largest has 309 integer digits, and the
  // smallest need fewer than 340 characters.
  char buf[512];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::nullopt;
  return roundDecimalText(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), scale,
                          mode);
}

// Passes a missing text on as nothing, so a failed rounding cannot be mistaken for 0.
std::optional<double> toDouble(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::strtod(text->c_str(), nullptr);
}

}  // namespace

std::optional<std::string> PNXDecimalNumber::roundToScale(double value, std::int16_t scale,
                                                          PNXRoundingMode mode) {
  return roundValue(value, scale, mode);
}

std::optional<double> PNXDecimalNumber::decimalNumberWithDouble(double value, std::int16_t scale,
                                                                PNXRoundingMode mode) {
  return toDouble(roundValue(value, scale, mode));
}

std::optional<double> PNXDecimalNumber::decimalNumberWithFloat(float value, std::int16_t scale,
                                                               PNXRoundingMode mode) {
  return toDouble(roundValue(value, scale, mode));
}
