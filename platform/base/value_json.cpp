// JSON reading and writing of Value through json-c.
#include <json-c/json.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/value.h"

namespace korva {
namespace {

// Limits nesting in both directions: json-c refuses deeper text, and toJsonObject counts its own
// depth. This keeps the recursion of both converters bounded.
constexpr int kMaxDepth = 256;

struct JsonDeleter {
  void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

struct TokenerDeleter {
  void operator()(json_tokener* t) const { json_tokener_free(t); }
};

// Copies a json-c tree into a Value without taking ownership of o. The first failed member or
// element ends the whole conversion, so no partial value gets out.
Result<Value> fromJsonObject(json_object* o) {
  if (!o) return Value();
  switch (json_object_get_type(o)) {
    case json_type_null: return Value();
    case json_type_boolean: return Value(json_object_get_boolean(o) != 0);
    case json_type_double: {
      // json-c takes NaN and Infinity even in strict mode, and 1e400 becomes
      // infinite; such a value could never be written back.
      double d = json_object_get_double(o);
      if (!std::isfinite(d)) return Error{"not valid JSON: a number that is not finite"};
      return Value(d);
    }
    case json_type_int: {
      std::int64_t i = json_object_get_int64(o);
      // json_object_get_int64 caps larger values at INT64_MAX, so that result is ambiguous.
      // 9223372036854775807 reads the same unsigned and stays Integer; 9223372036854775808 reads
      // one higher and becomes Unsigned.
      if (i == INT64_MAX) {
        // Above the signed range json-c keeps an unsigned value.
        std::uint64_t u = json_object_get_uint64(o);
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(u);
      }
      return Value(i);
    }
    case json_type_string:
      // The length is passed because a JSON string may contain an escaped NUL, where a C string
      // would end.
      return Value(std::string(json_object_get_string(o),
                               static_cast<std::size_t>(json_object_get_string_len(o))));
    case json_type_array: {
      ValueArray a;
      std::size_t n = json_object_array_length(o);
      a.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        auto item = fromJsonObject(json_object_array_get_idx(o, i));
        if (!item) return item;
        a.push_back(std::move(*item));
      }
      return Value(std::move(a));
    }
    case json_type_object: {
      ValueDictionary d;
      json_object_object_foreach(o, key, member) {
        auto item = fromJsonObject(member);
        if (!item) return item;
        d.insert_or_assign(key, std::move(*item));
      }
      return Value(std::move(d));
    }
  }
  return Value();
}

// json-c saturates integers outside the 64-bit ranges without saying so
// (18446744073709551616 would read as 18446744073709551615). Such integers
// are read as doubles instead, the nearest the value type holds: this gives
// `text` with ".0" after each of them, or nothing when there is none. Only
// tokens outside strings are looked at; what is not JSON is left for json-c
// to refuse.
std::optional<std::string> widenOutOfRangeIntegers(std::string_view text) {
  // Stays empty until the first integer that needs widening, so ordinary text is not copied. For
  // [18446744073709551616,1] the number ends at offset 21: out receives the first 21 characters
  // and ".0", copied becomes 21, and the remaining ",1]" follows after the loop.
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t start = i;
    bool whole = true;
    for (++i; i < text.size(); ++i) {
      char d = text[i];
      // Signs count as part of the token so that 1e-5 is taken as one number. With a fraction or
      // exponent json-c already reads a double.
      if (d == '.' || d == 'e' || d == 'E' || d == '+' || d == '-') {
        whole = false;
      } else if (d < '0' || d > '9') {
        break;
      }
    }
    if (!whole) continue;
    const char* first = text.data() + start;
    const char* last = text.data() + i;
    std::errc ec;
    // A negative number must fit int64_t, any other uint64_t, so -9223372036854775809 is widened
    // and 9223372036854775808 is not.
    if (*first == '-') {
      std::int64_t v;
      ec = std::from_chars(first, last, v).ec;
    } else {
      std::uint64_t v;
      ec = std::from_chars(first, last, v).ec;
    }
    if (ec != std::errc::result_out_of_range) continue;
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied)).append(".0");
    copied = i;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// Shortest text that reads back as the same double, always with a fraction
// or exponent so that it reads back as a double and not an integer.
std::string doubleText(double d) {
  char buffer[64];
  // Without a format std::to_chars picks the shorter of fixed and exponent notation: 1e23 gives
  // 1e+23, while 3.0 gives 3 and needs the suffix.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string s(buffer, end);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Builds the json-c tree recursively. Until a child is added to its parent a JsonPtr owns it, so
// an error return frees what was built so far.
Result<JsonPtr> toJsonObject(const Value& v, int depth) {
  if (depth > kMaxDepth) return Error{"value nested too deeply for JSON"};
  switch (v.type()) {
    // json-c represents JSON null as a null pointer, so an empty JsonPtr is a success here and not
    // an error.
    case Value::Type::Null: return JsonPtr(nullptr);
    case Value::Type::Bool: return JsonPtr(json_object_new_boolean(*v.ifBool()));
    case Value::Type::Integer: return JsonPtr(json_object_new_int64(*v.ifInteger()));
    case Value::Type::Unsigned: return JsonPtr(json_object_new_uint64(*v.ifUnsigned()));
    case Value::Type::Double: {
      double d = *v.ifDouble();
      if (!std::isfinite(d)) return Error{"a non-finite number cannot be written as JSON"};
      // json-c keeps the given text and writes it out in place of its own formatting of d.
      return JsonPtr(json_object_new_double_s(d, doubleText(d).c_str()));
    }
    case Value::Type::Text: {
      const std::string& s = *v.ifText();
      if (!Value::isValidUtf8(s)) return Error{"text that is not UTF-8 cannot be written as JSON"};
      return JsonPtr(json_object_new_string_len(s.data(), static_cast<int>(s.size())));
    }
    case Value::Type::Data: return Error{"data cannot be written as JSON"};
    case Value::Type::Array: {
      JsonPtr array(json_object_new_array());
      for (const Value& item : *v.ifArray()) {
        auto child = toJsonObject(item, depth + 1);
        if (!child) return child;
        // The array takes over the reference, so release() must give it up here or it would be
        // dropped twice.
        json_object_array_add(array.get(), child->release());
      }
      return array;
    }
    case Value::Type::Dictionary: {
      JsonPtr object(json_object_new_object());
      for (const auto& [key, item] : *v.ifDictionary()) {
        // json-c takes keys as C strings, so a key with a NUL inside would be cut short there.
        if (!Value::isValidUtf8(key) || key.find('\0') != std::string::npos) {
          return Error{"a key that is not UTF-8 text cannot be written as JSON"};
        }
        auto child = toJsonObject(item, depth + 1);
        if (!child) return child;
        json_object_object_add(object.get(), key.c_str(), child->release());
      }
      return object;
    }
  }
  return Error{"unknown value type"};
}

}  // namespace

Result<Value> Value::fromJson(std::string_view text) {
  // The tokener takes the length as an int. It is checked again after widening, which makes the
  // text longer.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return Error{"JSON text too long"};
  std::optional<std::string> widened = widenOutOfRangeIntegers(text);
  if (widened) {
    if (widened->size() > static_cast<std::size_t>(INT32_MAX)) return Error{"JSON text too long"};
    text = *widened;
  }
  std::unique_ptr<json_tokener, TokenerDeleter> tok(json_tokener_new_ex(kMaxDepth));
  if (!tok) return Error{"out of memory"};
  json_tokener_set_flags(tok.get(), JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  JsonPtr root(json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size())));
  json_tokener_error err = json_tokener_get_error(tok.get());
  std::size_t end = json_tokener_get_parse_end(tok.get());
  // Passing length 1 below hands over the empty literal's terminating NUL, which json-c takes as
  // the end of input: "3" is then complete, while "{" becomes an error.
  if (err == json_tokener_continue) {
    // A number at the very end is only complete once the end is known.
    root.reset(json_tokener_parse_ex(tok.get(), "", 1));
    err = json_tokener_get_error(tok.get());
    end = text.size();
  }
  if (err != json_tokener_success) {
    return Error{std::string("not valid JSON: ") + json_tokener_error_desc(err)};
  }
  for (std::size_t i = end; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return Error{"not valid JSON: text after the value"};
  }
  return fromJsonObject(root.get());
}

Result<std::string> Value::toJson(JsonStyle style) const {
  auto object = toJsonObject(*this, 0);
  if (!object) return Error{object.error()};
  // A null value arrives as a null pointer inside a successful result and has no object to print.
  if (!*object) return std::string("null");
  int flags = JSON_C_TO_STRING_NOSLASHESCAPE |
              (style == JsonStyle::Pretty ? JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED
                                          : JSON_C_TO_STRING_PLAIN);
  std::size_t length = 0;
  const char* text = json_object_to_json_string_length(object->get(), flags, &length);
  if (!text) return Error{"out of memory"};
  return std::string(text, length);
}

}  // namespace korva
