/*
 * Turns the SDK's JSON answers about local and server fences into plain structs, and reads numbers
 * typed as text. Each decoder picks the key names and log lines for its FenceKind, then lets
 * readHead fill in status, message and reading. The body is read only when the status is 0;
 * otherwise the struct goes back with its head alone. Both kinds share the same decoders, and
 * their differences sit in the two word tables and a few branches on the kind.
 */
#include "demo/fence/LUFenceAnswers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "demo/common/LUScreenAnswers.h"

#include "platform/base/log.h"

namespace lu {

namespace {

// Filled by position, so the entries have to follow the member order of FenceWords, and a new
// member needs an entry at the same place in both tables. The null entry sits where the server
// table has its line about a default radius; code using that member has to test it first.
constexpr FenceWords kLocalWords{
    "客户端地理围栏",
    "还没有创建过客户端围栏",
    "id",
    "name",
    "denoise_accuracy",
    "monitored_object",
    "Local Fence List查询格式转换出错",
    "客户端地理围栏查询返回错误",
    "Local Fence Delete格式转换出错",
    "客户端地理围栏删除返回错误",
    "Query Local Fence Status格式转换出错",
    "Query Local Fence Status 返回错误",
    "Query Local Fence History Alarm格式转换出错",
    "Query Local Fence History Alarm 返回错误",
    "Local Fence Create 格式转换出错",
    "Local Fence Create 返回错误",
    "Local Fence Update 格式转换出错",
    "Local Fence Update 返回错误",
    "没有设置客户端围栏的名称",
    "未设置围栏的名称",
    "请设置围栏的名称，围栏的查询结果和报警推送中，会使用围栏名称区分不同的围栏",
    nullptr,
    "没有设置客户端圆形围栏的圆心",
    "创建客户端围栏失败",
    "更新客户端围栏失败",
};

constexpr FenceWords kServerWords{
    "服务端地理围栏",
    "还没有创建过服务端围栏",
    "fence_id",
    "fence_name",
    "denoise",
    "monitored_person",
    "Server Fence List查询格式转换出错",
    "服务端地理围栏查询返回错误",
    "Server Fence Delete格式转换出错",
    "服务端地理围栏删除返回错误",
    "Query Server Fence Status格式转换出错",
    "Query Server Fence Status 返回错误",
    "Query Server Fence History Alarm格式转换出错",
    "Query Server Fence History Alarm 返回错误",
    "Server Fence Create 格式转换出错",
    "Server Fence Create 返回错误",
    "Server Fence Update 格式转换出错",
    "Server Fence Update 返回错误",
    "没有设置服务端围栏的名称",
    "name必须设置",
    "请设置围栏的名称",
    "没有设置服务端圆形围栏的半径，我们默认50米",
    "没有设置服务端圆形围栏的圆心",
    "创建服务端围栏失败",
    "更新服务端围栏失败",
};

void logLine(const char* line) { korva::log::info("demo", line); }

// Parses and reads status and message, logging the kind's lines.
std::optional<Answer> decode(std::string_view bytes, const char* notJson, const char* failed) {
  auto answer = decodeAnswer("", bytes);
  if (!answer) {
    logLine(notJson);
    return std::nullopt;
  }
  if (!answer->ok()) logLine(failed);
  return answer;
}

// Fills the status, message and reading every fence answer has; the answer
// when its body is to be read (status 0).
template <class Out>
std::optional<Answer> readHead(Out& out, std::string_view bytes, const char* notJson,
                               const char* failed) {
  // There are three outcomes. Unreadable bytes leave the struct at its initial values, a non-zero
  // status fills the head but yields no answer, and status 0 fills the head and returns the answer
  // for its body.
  auto answer = decode(bytes, notJson, failed);
  if (!answer) return std::nullopt;
  out.status = answer->status;
  out.message = answer->message;
  out.reading = answer->ok() ? FenceReading::Done : FenceReading::Failed;
  if (!answer->ok()) return std::nullopt;
  return answer;
}

bool isCircle(FenceKind kind, const Value& fence) {
  // Server fences name their shape in text, so a missing shape or one that is not text is no
  // circle, the opposite of the local rule below.
  if (kind == FenceKind::Server) {
    const Value* shape = fence.find("shape");
    return shape && shape->ifText() && *shape->ifText() == "circle";
  }
  // Read as an unsigned integer: only a shape that reads 0 is a circle. A
  // missing shape reads 0 too, as the platform's number reading gives it.
  return readUInt64(&fence, "shape") == 0;
}

std::string actionWord(const std::string& action) {
  if (action == "enter") return "进入";
  // Other actions give an empty word, so the alarm itself is still listed.
  if (action == "exit") return "离开";
  return {};
}

}  // namespace

const FenceWords& fenceWords(FenceKind kind) {
  return kind == FenceKind::Local ? kLocalWords : kServerWords;
}

std::optional<std::uint64_t> fenceIdOf(const Value* value) {
  if (!value) return std::nullopt;
  // The unsigned form is tried first, which keeps ids above the signed 64-bit range. A signed
  // value is accepted from 0 up, so 0 is a valid id while -1 gives none.
  if (const auto* u = value->ifUnsigned()) return *u;
  if (const auto* i = value->ifInteger(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

std::int32_t wholeMetres(double radius) {
  // NaN and out-of-range values are handled before the cast, because converting them to int32_t is
  // undefined behaviour. Otherwise the fraction is cut off: 50.9 becomes 50, and 3e9 becomes
  // 2147483647.
  if (std::isnan(radius)) return 0;
  if (radius >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (radius <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(radius);
}

std::string alarmLine(const std::string& monitoredObject, const std::string& time,
                      const std::string& action, const std::string& fenceName) {
  return "终端 「" + monitoredObject + "」 在 " + time + " " + action + " 围栏 「" + fenceName +
         "」";
}

FenceListAnswer decodeFenceList(FenceKind kind, std::string_view bytes) {
  const FenceWords& words = fenceWords(kind);
  FenceListAnswer out;
  auto answer = readHead(out, bytes, words.listNotJson, words.listFailed);
  if (!answer) return out;
  if (readInt64(&answer->root, "size") == 0) {
    // Set only for a reported size of 0. A list whose fences are all skipped, for example because
    // none is a circle, comes back with no records but with this flag untouched.
    out.empty = true;
    return out;
  }
  const korva::ValueArray* fences = readArray(&answer->root, "fences");
  if (!fences) return out;
  for (const Value& fence : *fences) {
    if (!isCircle(kind, fence)) continue;
    const auto id = fenceIdOf(fence.find(words.idKey));
    // A fence without a usable id is skipped and logged, and the rest of the list is still read.
    if (!id) {
      korva::log::info("demo", std::string("skipping a fence whose \"") + words.idKey +
                                   "\" is not a non-negative integer");
      continue;
    }
    FenceRecord record;
    record.id = *id;
    record.latitude = readDouble(&fence, "latitude");
    record.longitude = readDouble(&fence, "longitude");
    record.radius = readDouble(&fence, "radius");
    record.name = readString(&fence, words.nameKey);
    record.denoise = readUInt32(&fence, words.denoiseKey);
    record.monitoredObject = readString(&fence, words.monitoredKey);
    out.fences.push_back(std::move(record));
  }
  return out;
}

FenceResult decodeFenceResult(FenceKind kind, FenceOperation operation, std::string_view bytes) {
  const FenceWords& words = fenceWords(kind);
  // Operations other than Create and Update take the delete lines.
  const char* notJson = operation == FenceOperation::Create   ? words.createNotJson
                        : operation == FenceOperation::Update ? words.updateNotJson
                                                              : words.deleteNotJson;
  const char* failed = operation == FenceOperation::Create   ? words.createFailed
                       : operation == FenceOperation::Update ? words.updateFailed
                                                             : words.deleteFailed;
  FenceResult out;
  // The returned answer is ignored because these operations need only the head.
  readHead(out, bytes, notJson, failed);
  return out;
}

FenceStatusAnswer decodeFenceStatus(FenceKind kind, std::string_view bytes) {
  const FenceWords& words = fenceWords(kind);
  FenceStatusAnswer out;
  auto answer = readHead(out, bytes, words.statusNotJson, words.statusFailed);
  if (!answer) return out;
  // Stays in place unless the first status is recognised, so an empty list or an unexpected value
  // reads as unknown. On a failed answer the text is not set here.
  out.text = kUnknownRelationText;
  const korva::ValueArray* statuses = readArray(&answer->root, "monitored_statuses");
  if (!statuses || statuses->empty()) return out;
  const Value& first = statuses->front();
  // The server reports the relation as the words in and out, the local service as the numbers 0
  // and 1.
  if (kind == FenceKind::Server) {
    const std::string status = readString(&first, "monitored_status");
    if (status == "in") out.text = kInsideText;
    if (status == "out") out.text = kOutsideText;
  } else {
    const std::uint64_t status = readUInt64(&first, "monitored_status");
    if (status == 0) out.text = kInsideText;
    if (status == 1) out.text = kOutsideText;
  }
  return out;
}

FenceAlarmAnswer decodeFenceAlarms(FenceKind kind, std::string_view bytes) {
  const FenceWords& words = fenceWords(kind);
  FenceAlarmAnswer out;
  auto answer = readHead(out, bytes, words.alarmNotJson, words.alarmFailed);
  if (!answer) return out;
  if (readInt64(&answer->root, "size") == 0) {
    out.none = true;
    return out;
  }
  if (const korva::ValueArray* alarms = readArray(&answer->root, "alarms")) {
    for (const Value& alarm : *alarms) {
      FenceAlarmEntry entry;
      // The key of the monitored object depends on the kind, while fence_name below is the same
      // for both, unlike in the fence list.
      entry.monitoredObject = readString(&alarm, words.monitoredKey);
      entry.time = wholeSeconds(readDouble(readObject(&alarm, "alarm_point"), "loc_time"));
      entry.action = actionWord(readString(&alarm, "action"));
      entry.fenceName = readString(&alarm, "fence_name");
      out.alarms.push_back(std::move(entry));
    }
  }
  return out;
}

// Reads the longest decimal number at the start of the text and ignores the rest: " 12.5abc" gives
// 12.5 and ".5" gives 0.5. Scanning by hand keeps out forms strtod would also accept, so "inf"
// gives 0 and "0x10" stops after its first 0.
double doubleValueOfText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t end = i;
  const auto digits = [&] {
    const std::size_t from = end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    return end > from;
  };
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  bool any = digits();
  if (end < text.size() && text[end] == '.') {
    ++end;
    // digits() has to stand first: with any already true, the reverse order would skip the call
    // and leave the fraction unscanned.
    any = digits() || any;
  }
  if (!any) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    const std::size_t mark = end;
    ++end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    // An exponent mark without digits is given back, so "1e" and "1e+" both read as 1.
    if (!digits()) end = mark;
  }
  // Copied because strtod needs a terminated string, which a string_view does not guarantee.
  const std::string number(text.substr(i, end - i));
  const double value = std::strtod(number.c_str(), nullptr);
  // An overflow such as "1e999" becomes infinity in strtod and is returned as 0.
  return std::isfinite(value) ? value : 0;
}

std::uint64_t denoiseOfText(std::string_view text) {
  const std::int32_t value = intValueOfText(text);
  // Negative input becomes 0. A direct cast would wrap -1 to 18446744073709551615.
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace lu
