/*
 * Parses JSON answers and reads their members leniently: a missing member gives 0, an empty string
 * or null, so callers need no check per field. The integer readers share saturate(), which uses
 * wide() to judge the range before converting. decodeAnswer() builds on these to lift out the
 * status and message and keep the whole tree for further reads.
 */
#include "demo/common/LUAnswer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/base/log.h"

namespace lu {
namespace {

// Only numbers and texts carry a number; a text is read by its leading
// decimal number, as the platform's number readings do.
bool numeric(const Value* v) { return v && (v->isNumber() || v->ifText() != nullptr); }

// The value as a wide float for range checks that must see beyond 64 bits.
// A text reads by its leading decimal number ("12abc" is 12, "abc" is 0).
long double wide(const Value* v) {
  // Callers must have passed numeric() first: v is not checked for null, and the text pointer
  // below is dereferenced on the assumption that whatever is not a number is a text.
  if (const auto* i = v->ifInteger()) return static_cast<long double>(*i);
  if (const auto* u = v->ifUnsigned()) return static_cast<long double>(*u);
  // Fractions are cut toward zero, so -2.7 becomes -2.
  if (const auto* d = v->ifDouble()) return std::isfinite(*d) ? std::trunc(*d) : 0;
  const std::string& text = *v->ifText();
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  std::size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  std::size_t digits = j;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Only a plain decimal reading: no hexadecimal, infinity or NaN spellings.
  if (digits == j) return 0;
  std::size_t end = digits;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  }
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    // An exponent counts just when a digit follows it: "3e2" reads as 300, while "3e" and "3e+"
    // read as 3.
    std::size_t e = end + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) {
      while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
      end = e;
    }
  }
  // strtold() sees just the accepted characters. "0x10" is cut to "0", where the full text would
  // be read as hexadecimal 16.
  const std::string number = text.substr(i, end - i);
  const long double x = std::strtold(number.c_str(), nullptr);
  if (std::isnan(x)) return 0;
  return std::trunc(x);
}

template <typename T>
T saturate(const Value* v) {
  if (!numeric(v)) return 0;
  const long double x = wide(v);
  // Bounds come before the cast, since converting an out-of-range float to an integer is
  // undefined. As int32, 3000000000 gives 2147483647; as uint32, -5 gives 0.
  if (x <= static_cast<long double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  if (x >= static_cast<long double>(std::numeric_limits<T>::max()))
    return std::numeric_limits<T>::max();
  // Integers in range are cast from their stored form, because a long double may have just 53 bits
  // of precision and would round large 64-bit values.
  if (const auto* u = v->ifUnsigned()) return static_cast<T>(*u);
  if (const auto* i = v->ifInteger()) return static_cast<T>(*i);
  return static_cast<T>(x);
}

const Value* member(const Value* object, std::string_view key) {
  // Accepting null lets reads chain: a null from readObject() can go straight into the next
  // reader.
  return object ? object->find(key) : nullptr;
}

}  // namespace

std::optional<Value> parseAnswer(std::string_view bytes) {
  auto parsed = Value::fromJson(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::int64_t int64Of(const Value* value) { return saturate<std::int64_t>(value); }
// Bypasses wide(), which would cut off the fraction.
double doubleOf(const Value* value) {
  if (!numeric(value)) return 0;
  const double d = value->toDouble(0);
  return std::isfinite(d) ? d : 0;
}

std::int32_t readInt32(const Value* o, std::string_view k) {
  return saturate<std::int32_t>(member(o, k));
}
std::int64_t readInt64(const Value* o, std::string_view k) {
  return saturate<std::int64_t>(member(o, k));
}
std::uint32_t readUInt32(const Value* o, std::string_view k) {
  return saturate<std::uint32_t>(member(o, k));
}
std::uint64_t readUInt64(const Value* o, std::string_view k) {
  return saturate<std::uint64_t>(member(o, k));
}
double readDouble(const Value* o, std::string_view k) { return doubleOf(member(o, k)); }

std::int64_t wholeSeconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  // Just below the int64 maximum of about 9.223e18, so the casts stay defined: 1e19 gives
  // 9200000000000000000.
  constexpr double kLimit = 9.2e18;
  if (seconds >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (seconds <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(std::trunc(seconds));
}
std::string readString(const Value* o, std::string_view k) {
  const Value* v = member(o, k);
  return v ? v->toText() : std::string();
}
const Value* readObject(const Value* o, std::string_view k) {
  const Value* v = member(o, k);
  // The result points into the tree of o and is not to be used after that tree is gone.
  return v && v->ifDictionary() ? v : nullptr;
}
const korva::ValueArray* readArray(const Value* o, std::string_view k) {
  const Value* v = member(o, k);
  return v ? v->ifArray() : nullptr;
}

std::optional<Answer> decodeAnswer(std::string_view query, std::string_view bytes) {
  auto root = parseAnswer(bytes);
  if (!root) {
    // An empty query name turns logging off, here and for the error status below.
    if (!query.empty()) korva::log::info("demo", std::string(query) + " 格式转换出错");
    return std::nullopt;
  }
  Answer answer;
  answer.status = readInt32(&*root, "status");
  answer.message = readString(&*root, "message");
  // Moved last, after status and message have been read from it. An answer with an error status is
  // still returned; nullopt means just that parsing failed.
  answer.root = std::move(*root);
  if (!answer.ok() && !query.empty()) korva::log::info("demo", std::string(query) + " 返回错误");
  return answer;
}

}  // namespace lu
