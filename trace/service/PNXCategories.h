// Small text and number helpers of the trace service: repeated texts (the
// zero runs of the login) and decimal rounding (fence distances).
//
// Rounding works on the number's shortest decimal form, so 2.675 rounded to
// two places gives 2.68 as a person would expect, not 2.67 as binary
// arithmetic would. Nothing here throws.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class PNXString {
 public:
  // `text` repeated `times` times; empty for 0 or an empty text.
  static std::string repeatTimes(std::string_view text, std::uint64_t times);
};

enum class PNXRoundingMode {
  Plain,    // half away from zero
  Down,     // toward negative infinity
  Up,       // toward positive infinity
  Bankers,  // half to even
};

class PNXDecimalNumber {
 public:
  // The value rounded to `scale` digits after the decimal point (a negative
  // scale rounds to tens, hundreds, ...). Nothing for a value that is not a
  // finite number.
  static std::optional<double> decimalNumberWithDouble(
      double value, std::int16_t scale, PNXRoundingMode mode = PNXRoundingMode::Plain);
  static std::optional<double> decimalNumberWithFloat(
      float value, std::int16_t scale, PNXRoundingMode mode = PNXRoundingMode::Plain);
  // The rounded value's decimal text ("12.3457").
  static std::optional<std::string> roundToScale(double value, std::int16_t scale,
                                                 PNXRoundingMode mode = PNXRoundingMode::Plain);
};
