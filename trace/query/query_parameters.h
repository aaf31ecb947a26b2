// The parameters of one query: names in the order first set, where setting a
// name again replaces its value in place (an operation's key replaces the
// common one of the same name). Values are texts in the form the service
// reads: unsigned decimals, doubles in their shortest round-trip form.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/value.h"
#include "platform/net/http_session.h"

namespace tracesdk::query {

// A double counts as not zero above the machine epsilon.
bool is_nonzero(double value);

std::string format_double(double value);

// The text of one value inside a text the SDK composes (a filter condition):
// a text as it is, a bool as 1 or 0, a number in decimal, a list or
// dictionary as compact JSON. Nothing for data or a number that is not finite.
std::optional<std::string> parameter_text(const korva::Value& value);

class QueryParameters {
 public:
  void set(std::string_view key, std::string value);
  void set(std::string_view key, std::uint64_t value) { set(key, std::to_string(value)); }
  void set(std::string_view key, double value) { set(key, format_double(value)); }
  void set(std::string_view key, const char* value) { set(key, std::string(value)); }
  // Each entry as a web form nests it ("name[]" for list members,
  // "name[key]" for dictionary members); an entry without a text form (data,
  // a number that is not finite) is left out.
  void merge(const korva::ValueDictionary& values);

  const std::string* find(std::string_view key) const;
  const korva::HttpParameters& items() const { return items_; }

 private:
  korva::HttpParameters items_;
};

// "start_time" and "end_time", each when not zero.
void set_time_span(QueryParameters& p, std::uint64_t start, std::uint64_t end);
// "coord_type_output" for the codes that have a text (2, 3).
void set_output_coord_type(QueryParameters& p, std::uint64_t code);

// Texts of the coded fields; nothing for a code without a text.
std::optional<std::string> coord_type_text(std::uint64_t code);         // 1..3
std::optional<std::string> output_coord_type_text(std::uint64_t code);  // 2, 3
std::optional<std::string> transport_mode_text(std::uint64_t code);     // 1..3
std::optional<std::string> supplement_mode_text(std::uint64_t code);    // 1..5
std::optional<std::string> sort_type_text(std::uint64_t code);          // 1, 2

}  // namespace tracesdk::query
