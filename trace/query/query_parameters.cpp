/*
 * Keeps a query's parameters as ordered name and text pairs and turns typed values and codes into
 * those texts. set searches by name before it appends, while merge flattens nested values first
 * and lets list members repeat a name. The code functions share one bounds-checked lookup, whose
 * empty result lets set_output_coord_type leave its parameter out.
 */
#include "trace/query/query_parameters.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tracesdk::query {

// The sign does not matter, so -3 counts as nonzero; NaN compares false and counts as zero.
bool is_nonzero(double value) { return std::fabs(value) > std::numeric_limits<double>::epsilon(); }

std::string format_double(double value) {
  char buffer[64];
  // to_chars writes no terminating zero, so the text must end at result.ptr. 80.0 becomes "80" and
  // 0.75 stays "0.75".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<std::string> parameter_text(const korva::Value& value) {
  using Type = korva::Value::Type;
  switch (value.type()) {
    case Type::Text: return *value.ifText();
    case Type::Bool: return std::string(*value.ifBool() ? "1" : "0");
    case Type::Integer: return std::to_string(*value.ifInteger());
    case Type::Unsigned: return std::to_string(*value.ifUnsigned());
    case Type::Double:
      if (!std::isfinite(*value.ifDouble())) return std::nullopt;
      return format_double(*value.ifDouble());
    case Type::Array:
    case Type::Dictionary: {
      auto json = value.toJson(korva::Value::JsonStyle::Compact);
      if (!json) return std::nullopt;
      return *json;
    }
    case Type::Null:
    case Type::Data: break;
  }
  return std::nullopt;
}

void QueryParameters::set(std::string_view key, std::string value) {
  for (auto& item : items_) {
    if (item.first == key) {
      item.second = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::string(key), std::move(value));
}

void QueryParameters::merge(const korva::ValueDictionary& values) {
  for (const auto& entry : values) {
    // Each entry is flattened on its own, so one without a text form is skipped without losing the
    // others.
    auto flat = korva::httpParameters(korva::ValueDictionary{entry});
    if (!flat) continue;
    for (auto& [name, text] : *flat) {
      // Array members all go out under "name[]"; anything else replaces.
      if (name.ends_with("[]")) {
        // Going through set would leave only the last member: a list "a" of 1 and 2 must give
        // "a[]" twice.
        items_.emplace_back(name, std::move(text));
      } else {
        set(name, std::move(text));
      }
    }
  }
}

const std::string* QueryParameters::find(std::string_view key) const {
  // For a repeated "name[]" this gives the first member only.
  for (const auto& item : items_) {
    if (item.first == key) return &item.second;
  }
  return nullptr;
}

void set_time_span(QueryParameters& p, std::uint64_t start, std::uint64_t end) {
  if (start != 0) p.set("start_time", start);
  if (end != 0) p.set("end_time", end);
}

void set_output_coord_type(QueryParameters& p, std::uint64_t code) {
  if (auto text = output_coord_type_text(code)) p.set("coord_type_output", *text);
}

namespace {
std::optional<std::string> pick(std::uint64_t code, std::initializer_list<const char*> texts,
                                std::uint64_t first = 1) {
  // The lower bound is tested first because the unsigned subtraction would wrap below it. With
  // first 2 and two texts, code 2 picks index 0, code 3 index 1, and codes 1 and 4 give nothing.
  if (code < first || code - first >= texts.size()) return std::nullopt;
  return std::string(texts.begin()[code - first]);
}
}  // namespace

std::optional<std::string> coord_type_text(std::uint64_t code) {
  return pick(code, {"wgs84", "gcj02", "kr09ll"});
}
std::optional<std::string> output_coord_type_text(std::uint64_t code) {
  return pick(code, {"gcj02", "kr09ll"}, 2);
}
std::optional<std::string> transport_mode_text(std::uint64_t code) {
  return pick(code, {"driving", "riding", "walking"});
}
std::optional<std::string> supplement_mode_text(std::uint64_t code) {
  return pick(code, {"no_supplement", "straight", "driving", "riding", "walking"});
}
std::optional<std::string> sort_type_text(std::uint64_t code) {
  return pick(code, {"asc", "desc"});
}

}  // namespace tracesdk::query
