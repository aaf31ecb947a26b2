/*
 * Builds the status answer as a dictionary and turns an answer into the bytes that deliver hands
 * to a delegate.
 */
#include "trace/query/query_answer.h"

namespace tracesdk::query {

std::optional<korva::Data> answer_data(const korva::Value& answer) {
  auto text = answer.toJson(korva::Value::JsonStyle::Pretty);
  if (!text) return std::nullopt;
  return korva::Data(text->begin(), text->end());
}

korva::Value status_answer(std::uint64_t status, const std::string& message,
                           std::optional<std::uint64_t> tag) {
  korva::ValueDictionary answer{{"status", korva::Value(status)},
                                {"message", korva::Value(message)}};
  // Tag 0 is still written; only an absent tag leaves the key out.
  if (tag) answer.emplace("tag", korva::Value(*tag));
  return korva::Value(std::move(answer));
}

}  // namespace tracesdk::query
