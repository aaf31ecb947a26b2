/*
 * Reads a value as a number, flag or text, looks up and edits dictionary members, checks UTF-8 and
 * moves whole files in and out. The number readings switch on the stored type, and toUnsigned
 * falls back on toInteger for what it does not settle itself. The file functions add only reading,
 * writing and error passing around the JSON and property-list converters.
 */
#include "platform/base/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace korva {

namespace {

// The text a number reading starts at: after leading blanks and one "+".
std::string_view numberText(const std::string& s) {
  std::size_t i = s.find_first_not_of(" \t\n\r");
  if (i == std::string::npos) return {};
  // std::from_chars accepts neither leading blanks nor "+" here, so both are removed first.
  if (s[i] == '+') ++i;
  return std::string_view(s).substr(i);
}

}  // namespace

std::int64_t Value::toInteger(std::int64_t fallback) const {
  switch (type()) {
    case Type::Bool: return *ifBool() ? 1 : 0;
    case Type::Integer: return *ifInteger();
    case Type::Unsigned: return std::numeric_limits<std::int64_t>::max();
    case Type::Double: {
      double d = *ifDouble();
      if (std::isnan(d)) return 0;
      // The bounds come before the cast because casting a double outside the range is undefined.
      // The literal rounds to 2^63, the first double too large.
      if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    case Type::Text: {
      std::string_view t = numberText(*ifText());
      std::int64_t v = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc::result_out_of_range) {
        // A number was matched, so t is not empty and its first character gives the sign:
        // "-99999999999999999999" yields INT64_MIN.
        return t[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
      }
      return ec == std::errc() ? v : 0;
    }
    default: return fallback;
  }
}

std::uint64_t Value::toUnsigned(std::uint64_t fallback) const {
  switch (type()) {
    case Type::Unsigned: return *ifUnsigned();
    case Type::Double: {
      double d = *ifDouble();
      if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
      // From 2^63 up only the unsigned cast is in range. Smaller doubles, negative ones and NaN
      // leave the switch for toInteger, which handles them.
      if (d >= 9223372036854775808.0) return static_cast<std::uint64_t>(d);
      break;
    }
    case Type::Text: {
      std::string_view t = numberText(*ifText());
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
      if (ec == std::errc()) return v;
      break;  // a negative or no number at all
    }
    case Type::Bool:
    case Type::Integer: break;
    default: return fallback;
  }
  // Conversion to unsigned wraps modulo 2^64: -1 becomes 18446744073709551615. Text "-2" arrives
  // here too, since from_chars takes no minus sign for an unsigned type.
  return static_cast<std::uint64_t>(toInteger());
}

double Value::toDouble(double fallback) const {
  switch (type()) {
    case Type::Bool: return *ifBool() ? 1 : 0;
    case Type::Integer: return static_cast<double>(*ifInteger());
    case Type::Unsigned: return static_cast<double>(*ifUnsigned());
    case Type::Double: return *ifDouble();
    case Type::Text: {
      std::string_view t = numberText(*ifText());
      double v = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      return ec == std::errc() ? v : 0;
    }
    default: return fallback;
  }
}

bool Value::toBool(bool fallback) const {
  switch (type()) {
    case Type::Bool: return *ifBool();
    case Type::Integer: return *ifInteger() != 0;
    case Type::Unsigned: return true;  // only values above the signed range
    case Type::Double: return *ifDouble() != 0;
    case Type::Text: {
      const std::string& s = *ifText();
      // Skips blanks, signs and zeros, then judges one character: "007" stops at 7 and is true,
      // "000" has nothing left and is false, "no" stops at n and is false.
      std::size_t i = s.find_first_not_of(" \t\n\r+-0");
      if (i == std::string::npos) return false;
      char c = s[i];
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default: return fallback;
  }
}

std::string Value::toText(std::string fallback) const {
  if (const std::string* s = ifText()) return *s;
  return fallback;
}

const Value* Value::find(std::string_view key) const {
  const ValueDictionary* d = ifDictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (!ifDictionary()) v_ = ValueDictionary{};
  ValueDictionary& d = *ifDictionary();
  auto it = d.find(key);
  // Elements of a std::map stay in place, so the returned reference survives later insertions,
  // until the member is erased or the dictionary is replaced.
  if (it == d.end()) it = d.emplace(std::string(key), Value()).first;
  return it->second;
}

bool Value::erase(std::string_view key) {
  ValueDictionary* d = ifDictionary();
  if (!d) return false;
  auto it = d->find(key);
  if (it == d->end()) return false;
  d->erase(it);
  return true;
}

bool Value::isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    std::uint32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. The mask keeps
    // the payload bits of the lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a cut-off character does not lead past
    // the end.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 AF decodes to 2F, below 800, and is overlong; ED A0 80 gives D800, a surrogate; F4 90
    // 80 80 gives 110000, above the last code point.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += length;
  }
  return true;
}

namespace {

Result<Value> readWith(const std::filesystem::path& path,
                       Result<Value> (*parse)(std::string_view)) {
  auto bytes = paths::readFile(path);
  if (!bytes) return Error{bytes.error()};
  auto value = parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // The parser is given only the bytes, so the path is added here; a read error is passed on
  // unchanged.
  if (!value) return Error{path.string() + ": " + value.error()};
  return value;
}

}  // namespace

Result<Value> Value::readJsonFile(const std::filesystem::path& path) {
  return readWith(path, &Value::fromJson);
}

Result<Value> Value::readPropertyListFile(const std::filesystem::path& path) {
  return readWith(path, &Value::fromPropertyList);
}

Result<void> Value::writeJsonFile(const std::filesystem::path& path, JsonStyle style,
                                  mode_t mode) const {
  auto text = toJson(style);
  if (!text) return Error{text.error()};
  return paths::writeFileAtomically(path, *text, mode);
}

Result<void> Value::writePropertyListFile(const std::filesystem::path& path, mode_t mode) const {
  auto text = toPropertyList();
  if (!text) return Error{text.error()};
  return paths::writeFileAtomically(path, *text, mode);
}

}  // namespace korva
