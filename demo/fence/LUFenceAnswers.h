// What the fence screens and editors read of the trace SDK's fence answers,
// for client-side (local) and server-side fences alike: the two kinds differ
// only in their keys and texts (FenceWords). Pure functions of the bytes:
// any thread, no view touched, so the demo's fuzz target covers them. Each
// decoder writes its kind's log line for text that is not JSON and for a
// non-zero status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/common/LUAnswer.h"

namespace lu {

enum class FenceKind { Local, Server };

// The texts and keys of one kind of fence.
struct FenceWords {
  // Screen.
  const char* screenTitle;
  const char* emptyListTitle;
  // The list answer's keys.
  const char* idKey;
  const char* nameKey;
  const char* denoiseKey;
  const char* monitoredKey;  // of a fence, and of an alarm
  // Log lines: not JSON / status not 0.
  const char* listNotJson;
  const char* listFailed;
  const char* deleteNotJson;
  const char* deleteFailed;
  const char* statusNotJson;
  const char* statusFailed;
  const char* alarmNotJson;
  const char* alarmFailed;
  const char* createNotJson;
  const char* createFailed;
  const char* updateNotJson;
  const char* updateFailed;
  // Editor.
  const char* nameMissingLog;
  const char* nameMissingTitle;
  const char* nameMissingMessage;
  const char* radiusDefaultLog;  // null: nothing is logged
  const char* centreMissingLog;
  const char* createFailedTitle;
  const char* updateFailedTitle;
};
const FenceWords& fenceWords(FenceKind kind);

// Texts both kinds share.
inline constexpr const char* kListFailedTitle = "围栏查询失败";
inline constexpr const char* kEmptyListMessage = "点击导航栏上的 + 号创建围栏";
// A server list refused for want of a monitored object (status 2).
inline constexpr const char* kEntityNameGuidance =
    "请到轨迹追踪设置页面，设置当前设备的终端名称，DEMO中的围栏均以该名称作为监控对象";
inline constexpr const char* kDeleteFailedTitle = "围栏删除失败";
inline constexpr const char* kStatusFailedTitle = "状态查询失败";
inline constexpr const char* kStatusTitle = "状态查询结果";
inline constexpr const char* kInsideText = "终端在围栏内";
inline constexpr const char* kOutsideText = "终端在围栏外";
inline constexpr const char* kUnknownRelationText = "终端和围栏的位置关系未知";
inline constexpr const char* kAlarmFailedTitle = "历史报警查询失败";
inline constexpr const char* kAlarmTitle = "历史报警查询结果";
inline constexpr const char* kNoAlarmText = "过去24小时内没有报警信息";

// How an answer came out.
enum class FenceReading { NotJson, Failed, Done };

// One circle of a list answer.
struct FenceRecord {
  std::uint64_t id = 0;
  double latitude = 0, longitude = 0;
  double radius = 0;  // metres
  std::string name;
  std::uint32_t denoise = 0;  // metres
  std::string monitoredObject;
};

struct FenceListAnswer {
  FenceReading reading = FenceReading::NotJson;
  std::int32_t status = 0;
  std::string message;
  // "size" read 0: the alert that there are no fences is due.
  bool empty = false;
  // The circles, in the answer's order; other shapes, and elements whose id
  // is not a non-negative integer (logged), are left out.
  std::vector<FenceRecord> fences;
};
FenceListAnswer decodeFenceList(FenceKind kind, std::string_view bytes);

// An answer read for its status and message alone (create, update, delete).
struct FenceResult {
  FenceReading reading = FenceReading::NotJson;
  std::int32_t status = 0;
  std::string message;
};
enum class FenceOperation { Create, Update, Delete };
FenceResult decodeFenceResult(FenceKind kind, FenceOperation operation, std::string_view bytes);

// The status answer: on success the text of the first status's relation.
struct FenceStatusAnswer {
  FenceReading reading = FenceReading::NotJson;
  std::int32_t status = 0;
  std::string message;
  std::string text;
};
FenceStatusAnswer decodeFenceStatus(FenceKind kind, std::string_view bytes);

// One alarm of an alarm answer.
struct FenceAlarmEntry {
  std::string monitoredObject;
  std::int64_t time = 0;  // "loc_time" of "alarm_point", whole UNIX seconds
  std::string action;     // "进入", "离开" or ""
  std::string fenceName;
};
struct FenceAlarmAnswer {
  FenceReading reading = FenceReading::NotJson;
  std::int32_t status = 0;
  std::string message;
  bool none = false;  // "size" read 0
  std::vector<FenceAlarmEntry> alarms;
};
FenceAlarmAnswer decodeFenceAlarms(FenceKind kind, std::string_view bytes);

// "终端 「<object>」 在 <time> <进入|离开|> 围栏 「<fence>」"
std::string alarmLine(const std::string& monitoredObject, const std::string& time,
                      const std::string& action, const std::string& fenceName);

// A fence id as the answers give it: a non-negative integer, else nothing.
std::optional<std::uint64_t> fenceIdOf(const Value* value);

// The whole metres of a radius for the pin's subtitle: truncated towards
// zero, saturating at the 32-bit limits; 0 for a value that is not a number.
std::int32_t wholeMetres(double radius);

// A text field's number as the platform reads one: leading blanks skipped,
// then the longest decimal number (sign, digits, fraction, exponent); 0
// without one, and for a number too large to be finite.
double doubleValueOfText(std::string_view text);

// The denoise accuracy a field asks for: its integer value, a negative one
// as 0 rather than a wrapped unsigned number.
std::uint64_t denoiseOfText(std::string_view text);

}  // namespace lu
