// The one answer form of every query: a JSON object written pretty-printed as
// UTF-8 into a fresh data object and handed to one delegate callback. An
// answer that cannot be written as JSON is not delivered at all.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/value.h"

namespace tracesdk::query {

std::optional<korva::Data> answer_data(const korva::Value& answer);

// {"status", "message", "tag"}; no "tag" when `tag` is nothing.
korva::Value status_answer(std::uint64_t status, const std::string& message,
                           std::optional<std::uint64_t> tag);

// Writes `answer` and passes it to `callback` of `delegate`.
template <typename Delegate>
void deliver(Delegate& delegate, void (Delegate::*callback)(korva::Data),
             const korva::Value& answer) {
  if (auto data = answer_data(answer)) (delegate.*callback)(std::move(*data));
}

}  // namespace tracesdk::query
