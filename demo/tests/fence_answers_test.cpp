// The fence answers as both kinds of fence screen read them: which list
// elements become circles, the status texts, the alarm entries, and the
// numbers the editor reads from its fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "demo/fence/LUFenceAnswers.h"

namespace {

using lu::FenceKind;
using lu::FenceReading;

// The two kinds use different field names and shape values for the same data, so each is decoded
// from its own sample into the same fence fields.
TEST(FenceAnswers, ListKeepsCirclesWithWholeIdsOfEachKind) {
  const auto local = lu::decodeFenceList(FenceKind::Local, R"({"status":0,"size":4,"fences":[
      {"id":3,"shape":0,"latitude":39.9,"longitude":116.4,"radius":120.9,"name":"a",
       "denoise_accuracy":5,"monitored_object":"van-17"},
      {"id":4,"shape":1,"latitude":39.9,"longitude":116.4,"radius":10},
      {"id":-2,"shape":0,"radius":10},
      {"id":"9","shape":0,"radius":10}]})");
  ASSERT_EQ(local.reading, FenceReading::Done);
  // Only id 3 passes: the others have shape 1, a negative id, and an id sent as text. The claimed
  // size of 4 plays no part.
  ASSERT_EQ(local.fences.size(), 1u);
  EXPECT_EQ(local.fences[0].id, 3u);
  EXPECT_EQ(local.fences[0].name, "a");
  EXPECT_EQ(local.fences[0].denoise, 5u);
  EXPECT_EQ(local.fences[0].monitoredObject, "van-17");
  EXPECT_DOUBLE_EQ(local.fences[0].radius, 120.9);
  // The fence keeps its fractional radius; the whole-metre form cuts 120.9 to 120 and doesn't
  // round it up.
  EXPECT_EQ(lu::wholeMetres(local.fences[0].radius), 120);

  // Server ids stay 64-bit; shapes are texts.
  const auto server = lu::decodeFenceList(FenceKind::Server, R"({"status":0,"size":3,"fences":[
      {"fence_id":18446744073709551615,"shape":"circle","fence_name":"b","denoise":7,
       "monitored_person":"van-9","latitude":1,"longitude":2,"radius":3},
      {"fence_id":4294967303,"shape":"polygon"},
      {"fence_id":4294967303,"shape":"circle","radius":3}]})");
  // The polygon drops out even though it shares its id with the circle after it.
  ASSERT_EQ(server.fences.size(), 2u);
  EXPECT_EQ(server.fences[0].id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(server.fences[0].name, "b");
  EXPECT_EQ(server.fences[0].denoise, 7u);
  EXPECT_EQ(server.fences[0].monitoredObject, "van-9");
  // This id is 2^32 + 7, so narrowing it to 32 bits anywhere on the way would turn it into 7.
  EXPECT_EQ(server.fences[1].id, 4294967303u);
}

// Tells apart text that isn't JSON, an error status, an empty list and an answer with no list at
// all.
TEST(FenceAnswers, ListReadings) {
  // A size of 0 marks the answer empty and hides the fence it still carries. A missing status
  // reads as 0, so that answer is Done, and with size 1 it isn't flagged empty although it yields
  // no fences.
  const struct {
    const char* bytes;
    FenceReading reading;
    bool empty;
    std::int32_t status;
  } cases[] = {
      {"not json", FenceReading::NotJson, false, 0},
      {R"({"status":2,"message":"m"})", FenceReading::Failed, false, 2},
      {R"({"status":0,"size":0,"fences":[{"id":1,"shape":0}]})", FenceReading::Done, true, 0},
      {R"({"size":1})", FenceReading::Done, false, 0},
  };
  for (const auto& c : cases) {
    const auto answer = lu::decodeFenceList(FenceKind::Local, c.bytes);
    EXPECT_EQ(answer.reading, c.reading) << c.bytes;
    EXPECT_EQ(answer.empty, c.empty) << c.bytes;
    EXPECT_EQ(answer.status, c.status) << c.bytes;
    EXPECT_TRUE(answer.fences.empty()) << c.bytes;
  }
}

// Local statuses are numbers and server statuses are words. The number 0 means inside for a local
// fence but unknown for a server one, so the kind must match the answer's source.
TEST(FenceAnswers, StatusTextsOfEachKind) {
  const struct {
    FenceKind kind;
    const char* statuses;
    const char* text;
  } cases[] = {
      {FenceKind::Local, R"([{"monitored_status":0}])", lu::kInsideText},
      {FenceKind::Local, R"([{"monitored_status":1}])", lu::kOutsideText},
      {FenceKind::Local, R"([{"monitored_status":2}])", lu::kUnknownRelationText},
      {FenceKind::Local, R"([])", lu::kUnknownRelationText},
      {FenceKind::Server, R"([{"monitored_status":"in"}])", lu::kInsideText},
      {FenceKind::Server, R"([{"monitored_status":"out"}])", lu::kOutsideText},
      {FenceKind::Server, R"([{"monitored_status":"unknown"}])", lu::kUnknownRelationText},
      {FenceKind::Server, R"([{"monitored_status":0}])", lu::kUnknownRelationText},
  };
  for (const auto& c : cases) {
    // Wraps each status array in a successful answer, so the cases differ only in that array.
    const auto answer = lu::decodeFenceStatus(
        c.kind, std::string(R"({"status":0,"monitored_statuses":)") + c.statuses + "}");
    EXPECT_EQ(answer.reading, FenceReading::Done) << c.statuses;
    EXPECT_EQ(answer.text, c.text) << c.statuses;
  }
  const auto failed = lu::decodeFenceStatus(FenceKind::Server, R"({"status":2,"message":"m"})");
  EXPECT_EQ(failed.reading, FenceReading::Failed);
  EXPECT_EQ(failed.message, "m");
}

// Decodes the same bytes as both kinds. Each entry carries both name fields, so picking the wrong
// one shows up as "van-9" instead of "van-17" or the reverse.
TEST(FenceAnswers, AlarmEntriesNameTheKindsMonitoredObject) {
  const char* alarms = R"({"status":0,"size":2,"alarms":[
      {"fence_name":"depot","monitored_object":"van-17","monitored_person":"van-9",
       "action":"exit","alarm_point":{"loc_time":1700000000.9}},
      {"fence_name":"gate","monitored_object":"van-17","monitored_person":"van-9",
       "action":"stay"}]})";
  const auto local = lu::decodeFenceAlarms(FenceKind::Local, alarms);
  ASSERT_EQ(local.alarms.size(), 2u);
  EXPECT_EQ(local.alarms[0].monitoredObject, "van-17");
  // The fraction is cut off: 1700000000.9 becomes 1700000000.
  EXPECT_EQ(local.alarms[0].time, 1700000000);
  EXPECT_EQ(local.alarms[0].action, "离开");
  // "stay" has no text of its own and gives an empty action, yet the entry is kept; its missing
  // alarm point reads as time 0.
  EXPECT_EQ(local.alarms[1].action, "");
  EXPECT_EQ(local.alarms[1].time, 0);
  const auto server = lu::decodeFenceAlarms(FenceKind::Server, alarms);
  EXPECT_EQ(server.alarms[0].monitoredObject, "van-9");
  EXPECT_TRUE(lu::decodeFenceAlarms(FenceKind::Local, R"({"size":0})").none);
  // The time is passed in as finished text, so this check doesn't depend on the machine's time
  // zone.
  EXPECT_EQ(lu::alarmLine("van-9", "2023-11-15 06:13:20", "进入", "depot"),
            "终端 「van-9」 在 2023-11-15 06:13:20 进入 围栏 「depot」");
}

// Reads the longest numeric start of a text, after leading spaces, and gives 0 when there is none.
// "1e" gives 1 because an exponent without digits is left out, and "1e999" gives 0 rather than
// infinity.
TEST(FenceAnswers, FieldNumbers) {
  const struct {
    const char* text;
    double value;
  } doubles[] = {{"", 0},      {"80.9", 80.9}, {"  12abc", 12}, {"-3.5", -3.5}, {".5", 0.5},
                 {"1e2", 100}, {"1e", 1},      {"abc", 0},      {"1e999", 0},   {"+7", 7}};
  for (const auto& d : doubles) EXPECT_DOUBLE_EQ(lu::doubleValueOfText(d.text), d.value) << d.text;
  EXPECT_EQ(lu::denoiseOfText("5"), 5u);
  // A negative entry becomes 0 instead of wrapping to a huge unsigned number.
  EXPECT_EQ(lu::denoiseOfText("-5"), 0u);
  EXPECT_EQ(lu::denoiseOfText(""), 0u);
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so both are
  // settled first: NaN gives 0 and 1e12 is held at 2147483647.
  EXPECT_EQ(lu::wholeMetres(std::nan("")), 0);
  EXPECT_EQ(lu::wholeMetres(1e12), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
