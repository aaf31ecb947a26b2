// The one value type of the platform layer: null, bool, integer, unsigned
// integer, double, text, data, array or dictionary, as property lists, user defaults,
// notification user-info and JSON documents hold them. It reads and writes
// JSON (through json-c) and property lists (through libplist, XML form).
//
// Reading never trusts the input: damaged text yields an error, never a
// partial value, and JSON numbers that are not finite (NaN, Infinity, 1e400)
// count as damage, since no JSON writer could give them back. Writing
// refuses what the format cannot hold (data and non-finite numbers in JSON,
// null and control characters in property lists) rather than writing
// something that would not read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/result.h"

namespace korva {

class Value;
using ValueArray = std::vector<Value>;
using ValueDictionary = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  // Whole numbers in the signed 64-bit range are Integer; Unsigned holds only
  // those above it (up to 2^64 - 1), so each whole number has one form and
  // values compare equal however they were made.
  enum class Type { Null, Bool, Integer, Unsigned, Double, Text, Data, Array, Dictionary };
  enum class JsonStyle { Pretty, Compact };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                             !std::is_same_v<I, char>,
                                         int> = 0>
  Value(I i) : v_(static_cast<std::int64_t>(i)) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<I>(INT64_MAX)) v_ = static_cast<std::uint64_t>(i);
    }
  }
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(korva::Data d) : v_(std::move(d)) {}
  Value(ValueArray a) : v_(std::move(a)) {}
  Value(ValueDictionary d) : v_(std::move(d)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isNumber() const {
    return type() == Type::Integer || type() == Type::Unsigned || type() == Type::Double;
  }

  // The stored value when it has exactly that type, else null.
  const bool* ifBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* ifInteger() const { return std::get_if<std::int64_t>(&v_); }
  const std::uint64_t* ifUnsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const double* ifDouble() const { return std::get_if<double>(&v_); }
  const std::string* ifText() const { return std::get_if<std::string>(&v_); }
  const korva::Data* ifData() const { return std::get_if<korva::Data>(&v_); }
  const ValueArray* ifArray() const { return std::get_if<ValueArray>(&v_); }
  ValueArray* ifArray() { return std::get_if<ValueArray>(&v_); }
  const ValueDictionary* ifDictionary() const { return std::get_if<ValueDictionary>(&v_); }
  ValueDictionary* ifDictionary() { return std::get_if<ValueDictionary>(&v_); }

  // Number readings the way a number object answers them: bools and numbers
  // convert (doubles truncate toward zero and saturate), text is read as a
  // leading decimal number; anything else gives `fallback`. toUnsigned reads
  // the whole unsigned range; a negative reading gives its two's complement,
  // as an unsigned number object answers it.
  std::int64_t toInteger(std::int64_t fallback = 0) const;
  std::uint64_t toUnsigned(std::uint64_t fallback = 0) const;
  double toDouble(double fallback = 0) const;
  bool toBool(bool fallback = false) const;
  // The text, or `fallback` when this is not text.
  std::string toText(std::string fallback = {}) const;

  // Dictionary member, or null when absent or this is not a dictionary.
  const Value* find(std::string_view key) const;
  // Dictionary member, inserted as null when absent; a null value becomes an
  // empty dictionary first. Any other type is replaced by a dictionary.
  Value& operator[](std::string_view key);
  // Removes a dictionary member; false when there was none.
  bool erase(std::string_view key);

  bool operator==(const Value& other) const { return v_ == other.v_; }

  // True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
  // code points above U+10FFFF). Text that is not is refused by both writers.
  static bool isValidUtf8(std::string_view text);

  // JSON. Any value is accepted at the top level (fragments), the text must
  // be strict JSON in valid UTF-8.
  static Result<Value> fromJson(std::string_view text);
  Result<std::string> toJson(JsonStyle style = JsonStyle::Pretty) const;

  // Property lists in XML form (binary lists are refused). Dates read as a
  // double of UNIX seconds.
  static Result<Value> fromPropertyList(std::string_view bytes);
  Result<std::string> toPropertyList() const;

  // Whole files; writes are atomic (paths::writeFileAtomically).
  static Result<Value> readJsonFile(const std::filesystem::path& path);
  Result<void> writeJsonFile(const std::filesystem::path& path, JsonStyle style = JsonStyle::Pretty,
                             mode_t mode = 0644) const;
  static Result<Value> readPropertyListFile(const std::filesystem::path& path);
  Result<void> writePropertyListFile(const std::filesystem::path& path, mode_t mode = 0644) const;

 private:
  // In the order of Type.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, korva::Data,
               ValueArray, ValueDictionary>
      v_;
};

}  // namespace korva
