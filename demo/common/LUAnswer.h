// Decoding of the trace SDK's answers, shared by every screen. An answer is
// JSON text; top-level fragments are taken. Numbers and numeric texts read
// at the width the screen asks for, saturating at its ends; anything else
// reads 0. A missing "status" reads 0 (success).
//
// Pure functions of the answer's bytes: they run on whatever thread the
// answer arrives on and touch no view. The two log lines a screen writes
// ("<query> 格式转换出错" for text that is not JSON, "<query> 返回错误" for a
// non-zero status) come from decodeAnswer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

namespace lu {

using korva::Value;

// The parsed answer, or nothing when the bytes are not JSON.
std::optional<Value> parseAnswer(std::string_view bytes);
inline std::optional<Value> parseAnswer(const std::vector<std::uint8_t>& bytes) {
  return parseAnswer(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Member readers: `object` may be any value (or null); a member that is
// missing or of another kind reads 0, "" or an empty list.
std::int32_t readInt32(const Value* object, std::string_view key);
std::int64_t readInt64(const Value* object, std::string_view key);
std::uint32_t readUInt32(const Value* object, std::string_view key);
std::uint64_t readUInt64(const Value* object, std::string_view key);
double readDouble(const Value* object, std::string_view key);
std::string readString(const Value* object, std::string_view key);
const Value* readObject(const Value* object, std::string_view key);  // null unless a dictionary
const korva::ValueArray* readArray(const Value* object, std::string_view key);

// The same readings of one value.
std::int64_t int64Of(const Value* value);
double doubleOf(const Value* value);

// A time in seconds read as a number, truncated to whole seconds: not a
// number reads 0, beyond +-9.2e18 the limit.
std::int64_t wholeSeconds(double seconds);

struct Answer {
  Value root;
  std::int32_t status = 0;
  std::string message;
  bool ok() const { return status == 0; }
};

// Parses and reads "status" and "message"; writes the log lines above
// (nothing when `query` is empty). Nothing when the bytes are not JSON.
std::optional<Answer> decodeAnswer(std::string_view query, std::string_view bytes);
inline std::optional<Answer> decodeAnswer(std::string_view query,
                                          const std::vector<std::uint8_t>& bytes) {
  return decodeAnswer(query,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace lu
