/*
 * Checks a value type's JSON and property-list conversions, its file functions, its UTF-8 check
 * and its number readings against written-out cases. One builder makes a nested value that both
 * formats can hold; the round-trip tests write it, read it back and compare the two with ==. The
 * refusal tests feed damaged text or unsuitable values and expect a failed result. The file tests
 * work on real files under paths::documents(), so they share that folder.
 */
#include "platform/base/value.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace korva {
namespace {

Value sample() {
  Value v;
  v["text"] = "中文 and \"quotes\" / slash";
  // This is -(2^53 + 1), which a double cannot hold: a detour through double would give
  // -9007199254740992 and fail the round trip.
  v["integer"] = std::int64_t{-9007199254740993};
  v["double"] = 0.1;
  // Must come back as a double. Equality compares the variant's alternative first, so a 3.0 read
  // back as the integer 3 would not match.
  v["whole double"] = 3.0;
  v["flag"] = true;
  v["list"] = ValueArray{1, "two", ValueArray{}, ValueDictionary{}};
  v["nested"]["deeper"]["key"] = 42;
  return v;
}

TEST(ValueJson, RoundTripsEveryJsonTypeExactly) {
  Value v = sample();
  v["nothing"] = nullptr;
  for (auto style : {Value::JsonStyle::Pretty, Value::JsonStyle::Compact}) {
    auto text = v.toJson(style);
    ASSERT_TRUE(text) << text.error();
    auto back = Value::fromJson(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v) << *text;
  }
}

TEST(ValueJson, PrettyOutputPutsOneMemberPerLine) {
  Value v;
  v["status"] = 0;
  v["message"] = "ok";
  auto text = v.toJson();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"message\": \"ok\",\n  \"status\": 0\n}");
}

TEST(ValueJson, ReadsFragmentsAndRefusesDamagedText) {
  EXPECT_EQ(*Value::fromJson("3"), Value(3));
  EXPECT_EQ(*Value::fromJson(" \"a\" \n"), Value("a"));
  EXPECT_EQ(*Value::fromJson("null"), Value());
  EXPECT_EQ(*Value::fromJson("-2.5e3"), Value(-2500.0));
  // In turn: no value, an unclosed object, a comma with no member after it, text after the value,
  // a byte that is not UTF-8, a cut-off literal and a leading zero.
  for (const char* bad : {"", "{", "{\"a\":1,}", "[1] x", "\"\xff\"", "nul", "01"}) {
    auto r = Value::fromJson(bad);
    EXPECT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("JSON"), std::string::npos) << bad;
  }
}

TEST(ValueJson, WholeNumbersReadAndWriteExactlyAcrossBothSixtyFourBitRanges) {
  struct Case {
    const char* text;
    Value value;
    const char* written;  // the compact text written back
  } cases[] = {
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"9223372036854775808", Value(std::uint64_t{9223372036854775808u}), "9223372036854775808"},
      {"9223372036854775807", Value(INT64_MAX), "9223372036854775807"},
      {"-9223372036854775808", Value(INT64_MIN), "-9223372036854775808"},
      // Beyond both ranges the nearest double, never a saturated integer.
      {"18446744073709551616", Value(18446744073709551616.0), "18446744073709551616.0"},
      {"-9223372036854775809", Value(-9223372036854775809.0), "-9223372036854775808.0"},
      {"[99999999999999999999999,\"99999999999999999999999\",-7]",
       Value(ValueArray{Value(1e23), Value("99999999999999999999999"), Value(-7)}),
       "[1e+23,\"99999999999999999999999\",-7]"},
  };
  for (const auto& c : cases) {
    auto read = Value::fromJson(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    // For -9223372036854775809 the nearest double is -2^63, which is why that case writes back a
    // different last digit; the ".0" shows that it is a double and not INT64_MIN.
    EXPECT_EQ(*read, c.value) << c.text;
    EXPECT_EQ(read->type(), c.value.type()) << c.text;
    EXPECT_EQ(*read->toJson(Value::JsonStyle::Compact), c.written) << c.text;
  }
  Value tag;
  tag["tag"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(*tag.toJson(Value::JsonStyle::Compact), "{\"tag\":18446744073709551615}");
  // The constructor turns to Unsigned only above INT64_MAX, so 5 is stored as Integer from either
  // source type.
  EXPECT_EQ(Value(std::uint64_t{5}), Value(5)) << "one form for each whole number";
}

TEST(ValueJson, RefusesNumbersThatAreNotFinite) {
  // The nested cases check that a failure deep inside discards the whole document. 1e400 overflows
  // a double, while 1e308 below still fits.
  for (const char* bad : {"NaN", "Infinity", "-Infinity", "1e400", "-1e400", "[1,NaN]",
                          "{\"a\":{\"b\":Infinity}}", "{\"status\":0,\"distance\":1e999}"}) {
    auto r = Value::fromJson(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_NE(r.error().find("JSON"), std::string::npos) << bad;
    }
  }
  EXPECT_EQ(*Value::fromJson("1e308"), Value(1e308));
}

TEST(ValueJson, RefusesWhatJsonCannotHold) {
  // C0 AF is an overlong form of "/", and ED A0 80 below encodes the surrogate U+D800; neither is
  // valid UTF-8, whether in a key or in text.
  Value badKey;
  badKey["\xc0\xaf"] = 1;
  for (const Value& v : {Value(std::numeric_limits<double>::infinity()), Value(std::nan("")),
                         Value(ValueArray{Value(Data{1, 2})}), Value("\xed\xa0\x80"), badKey}) {
    EXPECT_FALSE(v.toJson());
  }
}

TEST(ValuePropertyList, RoundTripsEveryPropertyListTypeExactly) {
  Value v = sample();
  v["data"] = Data{0, 1, 2, 255};
  // 54975581388800, far above 32 bits. The first factor is 64 bits wide, so the whole product is
  // computed in 64 bits.
  v["large"] = std::int64_t{51200} * 1024 * 1024 * 1024;
  auto xml = v.toPropertyList();
  ASSERT_TRUE(xml) << xml.error();
  EXPECT_NE(xml->find("<plist"), std::string::npos);
  auto back = Value::fromPropertyList(*xml);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, v) << *xml;
}

TEST(ValuePropertyList, RefusesDamagedInputAndWhatItCannotHold) {
  for (std::string_view bad :
       {"", "<plist><dict><key>a</key>", "not a plist at all", "bplist00garbage"}) {
    EXPECT_FALSE(Value::fromPropertyList(bad)) << bad;
  }
  // A NUL inside XML text would otherwise reach a library check that aborts.
  const char nul[] =
      "<plist version=\"1.0\"><dict><key>a\0b</key><string>x</string></dict></plist>";
  // The explicit length keeps the NUL in the middle and drops only the literal's own terminator; a
  // view made from the pointer alone would end after "<key>a".
  EXPECT_FALSE(Value::fromPropertyList(std::string_view(nul, sizeof nul - 1)));
  EXPECT_FALSE(Value(nullptr).toPropertyList());
  EXPECT_FALSE(Value("bell\a").toPropertyList());
  EXPECT_FALSE(Value("\xff").toPropertyList());
  EXPECT_FALSE(Value(std::numeric_limits<double>::infinity()).toPropertyList());
}

TEST(ValueFiles, MissingFileAndDamagedFileGiveAClearErrorAndNothingIsOverwritten) {
  auto dir = paths::documents();
  const std::string damaged = "{\"pack_interval\": 30,";
  for (bool json : {true, false}) {
    auto path = dir / (json ? "damaged.json" : "damaged.plist");
    std::filesystem::remove(path);
    auto missing = json ? Value::readJsonFile(path) : Value::readPropertyListFile(path);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();

    ASSERT_TRUE(paths::writeFileAtomically(path, damaged));
    auto read = json ? Value::readJsonFile(path) : Value::readPropertyListFile(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(path.filename().string()), std::string::npos) << read.error();
    auto bytes = paths::readFile(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), damaged);

    // A value that cannot be written leaves the file as it was.
    Value unwritable = json ? Value(Data{1}) : Value(nullptr);
    // JSON has no form for data and property lists none for null. Both writers build the full text
    // before they touch the file, so the refusal comes first.
    EXPECT_FALSE(json ? unwritable.writeJsonFile(path) : unwritable.writePropertyListFile(path));
    EXPECT_EQ(paths::fileSize(path), damaged.size());
  }
}

TEST(ValueFiles, WritesAtomicallyWithTheGivenModeAndReadsBack) {
  auto path = paths::documents() / "CustomSetupInfo.plist";
  Value settings;
  settings["cache_size"] = 51200;
  ASSERT_TRUE(settings.writePropertyListFile(path, 0600));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = Value::readPropertyListFile(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("cache_size")->toInteger(), 51200);
  EXPECT_FALSE(paths::writeFileAtomically(paths::home() / "no-such-folder" / "x", "x"));
  for (const auto& entry : std::filesystem::directory_iterator(paths::documents())) {
    EXPECT_EQ(entry.path().filename().string().find(".plist."), std::string::npos)
        << "temporary file left";
  }
}

// The refused cases are, in order: overlong two-byte and three-byte forms, the surrogate U+D800,
// U+110000 just past the last code point, a three-byte character cut after two bytes, a
// continuation byte without a lead, and a byte that UTF-8 does not use.
TEST(Value, Utf8CheckRefusesOverlongSurrogateAndTruncatedForms) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"中文", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe4\xb8", false},
      {"\x80", false},
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Value::isValidUtf8(c.text), c.valid) << c.text;
}

// Doubles lose their fraction toward zero, so -7.9 reads as -7, and 1e300 saturates. Text is read
// as far as its leading number goes, so "42 apples" gives 42 and "no" gives 0. Null and arrays
// have no reading and take the fallback.
TEST(Value, NumberReadingsFollowNumberObjects) {
  struct Case {
    Value v;
    std::int64_t integer;
    bool flag;
  } cases[] = {
      {Value(true), 1, true},          {Value(7.9), 7, true},     {Value(-7.9), -7, true},
      {Value("42 apples"), 42, true},  {Value("  -3"), -3, true}, {Value("no"), 0, false},
      {Value(1e300), INT64_MAX, true}, {Value(), 0, false},       {Value(ValueArray{}), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.toInteger(), c.integer)
        << *Value(ValueArray{c.v}).toJson(Value::JsonStyle::Compact);
    EXPECT_EQ(c.v.toBool(), c.flag);
  }
  EXPECT_EQ(Value(ValueArray{}).toInteger(-1), -1);
}

// 1.5e19 lies between 2^63 and 2^64, where the signed reading would saturate; 1e30 is beyond both
// ranges. "-2" goes through the signed reading and wraps to 2^64 - 2.
TEST(Value, UnsignedReadingsCoverTheWholeRange) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    Value v;
    std::uint64_t expected;
  } cases[] = {
      {Value(kMax), kMax},
      {Value(7), 7},
      {Value(-1), kMax},  // two's complement, as an unsigned number object reads it
      {Value(1.5e19), 15000000000000000000u},
      {Value(1e30), kMax},
      {Value("18446744073709551615"), kMax},
      {Value(" +12"), 12},
      {Value("-2"), kMax - 1},
      {Value(true), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.toUnsigned(), c.expected)
        << *Value(ValueArray{c.v}).toJson(Value::JsonStyle::Compact);
  }
  EXPECT_EQ(Value(ValueArray{}).toUnsigned(3), 3u);
  EXPECT_EQ(Value(kMax).toInteger(), INT64_MAX);
  // 2^64 - 1 has no exact double, and the nearest one is 2^64.
  EXPECT_EQ(Value(kMax).toDouble(), 18446744073709551616.0);
  EXPECT_TRUE(Value(kMax).isNumber());
}

}  // namespace
}  // namespace korva
