/*
 * Checks the JSON reader, its arena, member lookup and the printer. Parsing runs in two modes:
 * with a pool, nodes come from a TavrinMemory arena that the root gives access to, and with 0 the
 * pool argument is off. Whichever mode built it, a tree is released by cJSON_Delete on its root,
 * while printed text belongs to the caller and goes back through CVMem::Deallocate. Print and
 * RoundTrip wrap that ownership so that the tests can compare plain strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/CVMem.h"
#include "engine/base/cJSON.h"

namespace _korva_vi {
namespace {

// Copies the text before giving the buffer back to CVMem, so callers have nothing to free. The
// node stays with the caller.
std::string Print(const cJSON* node) {
  char* text = cJSON_Print(node);
  if (text == nullptr) return "<null>";
  std::string out(text);
  CVMem::Deallocate(text);
  return out;
}

// Parses text and prints it back compactly; "<error>" when it does not parse.
std::string RoundTrip(const std::string& text, int poolMode = 1) {
  cJSON* root = cJSON_Parse(text.c_str(), poolMode);
  if (root == nullptr) return "<error>";
  std::string out = Print(root);
  cJSON_Delete(root);
  return out;
}

TEST(JsonParseTest, ParsesInOneArenaBlock) {
  cJSON* root = cJSON_Parse("[1,2]", 1);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->pool, nullptr);
  EXPECT_EQ(root->pool->GetBlockCount(), 1);
  EXPECT_EQ(root->pool->GetBlockLength(), 16384u);
  EXPECT_EQ(cJSON_GetArraySize(root), 2);
  EXPECT_EQ(cJSON_GetArrayItem(root, 1)->valueint, 2);
  // Every node checked shares the root's arena, which is why a single node cannot be freed alone
  // and only the root's deletion releases the tree.
  EXPECT_EQ(cJSON_GetArrayItem(root, 1)->pool, root->pool);
  EXPECT_EQ(cJSON_GetArrayItem(root, 2), nullptr);
  cJSON_Delete(cJSON_GetArrayItem(root, 0));  // not the root: refused
  EXPECT_EQ(cJSON_GetArraySize(root), 2);
  cJSON_Delete(root);
}

// Each piece is a 4-byte size followed by the data, and the sum is rounded up to 8. A block's
// offset starts at 4, so the first data lies at 4 + 4 = 8 and stays aligned.
TEST(JsonParseTest, ArenaPiecesCarryTheirSizeAndRoundToEight) {
  TavrinMemory arena;
  EXPECT_EQ(arena.GetBuffer(0), nullptr);
  auto* first = static_cast<char*>(arena.GetBuffer(5));
  ASSERT_NE(first, nullptr);
  std::uint32_t size;
  std::memcpy(&size, first - 4, 4);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 8, 0u) << "allocations are aligned for nodes";
  // 4 + 5 = 9 rounds up to 16, on top of the starting offset of 4.
  EXPECT_EQ(arena.GetOffset(), 4u + 16u);
  arena.GetBuffer(4);
  EXPECT_EQ(arena.GetOffset(), 4u + 16u + 8u);
  // 20000 + 4 = 20004 rounds up to 20008, which with the starting 4 exceeds one unit of 16384.
  // Length and offset then describe the new block.
  arena.GetBuffer(20000);  // does not fit: a new block of two 16 KiB units
  EXPECT_EQ(arena.GetBlockCount(), 2);
  EXPECT_EQ(arena.GetBlockLength(), 32768u);
  EXPECT_EQ(arena.GetOffset(), 4u + 20008u);
}

// valuedouble holds the number and valueint its value cut toward zero, so -12.25 gives -12. Values
// above the int range give the smallest int, written as -2147483647 - 1 because 2147483648 does
// not fit an int.
TEST(JsonParseTest, ReadsNumbers) {
  struct Case {
    const char* text;
    double value;
    int integer;
  } cases[] = {
      {"0.5", 0.5, 0},
      {"12e2", 1200, 1200},
      {"1E-2", 0.01, 0},
      {"-0", 0, 0},
      {"-12.25", -12.25, -12},
      {"3000000000", 3e9, -2147483647 - 1},
      {"1e999999999999", HUGE_VAL, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    cJSON* n = cJSON_Parse(c.text, 0);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->type, cJSON_Number);
    EXPECT_DOUBLE_EQ(n->valuedouble, c.value) << c.text;
    EXPECT_EQ(n->valueint, c.integer) << c.text;
    cJSON_Delete(n);
  }
  // The comparison above treats -0.0 and 0.0 as equal, so the printed text is checked as well.
  EXPECT_EQ(RoundTrip("-0"), "0");
}

TEST(JsonParseTest, ReadsStringsByteForByte) {
  struct Case {
    std::string text;
    std::string value;
  } cases[] = {
      {"\"a\\\"b\\\\c\\/\\n\\t\"", "a\"b\\c/\n\t"},
      {"\"\\x\"", "\\x"},
      {"\"\\u00e9\\u4e00\"", "\xC3\xA9\xE4\xB8\x80"},
      {"\"\\u12zz\"", "\x12"},              // up to four digits, four characters consumed
      {"\"\xD5\\\"", "\xD5\\"},             // a trail byte 0x5C is no escape
      {"\"a\\u0000b\"", std::string("a")},  // a code of 0 ends the text
  };
  for (const Case& c : cases) {
    cJSON* s = cJSON_Parse(c.text.c_str(), 1);
    ASSERT_NE(s, nullptr) << c.text;
    EXPECT_EQ(s->type, cJSON_String);
    EXPECT_EQ(std::string(s->valuestring), c.value) << c.text;
    cJSON_Delete(s);
  }
}

// Parsing stops after the first complete value, so "truex" yields true and the word after the
// object is ignored.
TEST(JsonParseTest, TreatsHighBytesAsWhiteSpaceAndLeavesTrailingText) {
  EXPECT_EQ(RoundTrip("[1,\xA1 2]"), "[1,2]");
  EXPECT_EQ(RoundTrip(" {\"a\" : [ true , false , null ] } tail"), "{\"a\":[true,false,null]}");
  EXPECT_EQ(RoundTrip("truex"), "true");
  EXPECT_EQ(RoundTrip("{}", 0), "{}");
  EXPECT_EQ(RoundTrip("[]"), "[]");
}

// Both pool modes must refuse every text here. The last case is well formed but nested 600 deep,
// which is over the depth limit; the 100 levels at the end of the test still pass and print back
// as 200 brackets.
TEST(JsonParseTest, RejectsMalformedTextWithoutReadingPastIt) {
  const std::string cases[] = {
      "",          "   ",       "nul",   "[1,2",  "[1,]",
      "{\"a\" 1}", "{\"a\":}",  "{a:1}", "\"abc", "\"ab\xD2",
      "\"\\u12\"", "\"\\u",     "1.",    "[1.]",  "[-x]",
      "[\"\\",     "{\"a\":1,", "@",     "[1 2]", std::string(600, '[') + std::string(600, ']'),
  };
  for (const std::string& text : cases) {
    for (int pool : {0, 1}) {
      // A heap copy of exactly the text, so a read past its NUL is caught.
      char* copy = new char[text.size() + 1];
      std::memcpy(copy, text.c_str(), text.size() + 1);
      EXPECT_EQ(cJSON_Parse(copy, pool), nullptr) << text.substr(0, 20);
      delete[] copy;
    }
  }
  EXPECT_EQ(cJSON_Parse(nullptr, 1), nullptr);
  EXPECT_EQ(RoundTrip(std::string(100, '[') + std::string(100, ']')).size(), 200u);
}

TEST(JsonAccessTest, FindsMembersIgnoringAsciiCase) {
  cJSON* root = cJSON_Parse("{\"Name\":1,\"name\":2}", 1);
  ASSERT_NE(root, nullptr);
  // The first match in document order wins, even though the second member's name matches exactly.
  EXPECT_EQ(cJSON_GetObjectItem(root, "name")->valueint, 1);
  EXPECT_EQ(cJSON_GetObjectItem(root, "NAME")->valueint, 1);
  EXPECT_EQ(cJSON_GetObjectItem(root, "nam"), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(root, nullptr), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(nullptr, "name"), nullptr);
  EXPECT_EQ(cJSON_GetArraySize(nullptr), 0);

  cJSON* item = cJSON_CreateNumber(3);
  // The call consumes item although nothing is added, so item must not be used or deleted
  // afterwards.
  cJSON_AddItemToObject(root, "x", item);  // the arena tree frees it instead
  EXPECT_EQ(cJSON_GetArraySize(root), 2);
  cJSON_Delete(root);
}

// A whole number within the int range prints as an integer. 3000000000 is whole but too large for
// an int, so it gets six decimals like a fraction. Very large and very small magnitudes switch to
// exponent form: 1e12 is still fixed, 1e13 is not.
TEST(JsonPrintTest, PrintsNumbersByTheirMagnitude) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3, "3"},
      {2.5, "2.500000"},
      {1e13, "1.000000e+13"},
      {0.0000001, "1.000000e-07"},
      {3000000000.0, "3000000000.000000"},
      {-7, "-7"},
      {1e12, "1000000000000.000000"},
  };
  for (const Case& c : cases) {
    cJSON* n = cJSON_CreateNumber(c.value);
    EXPECT_EQ(Print(n), c.text);
    cJSON_Delete(n);
  }
}

TEST(JsonPrintTest, EscapesStringsAndBuildsTrees) {
  cJSON* root = cJSON_CreateObject();
  // The control byte 0x01 is dropped from the output, while newline, quote and backslash are
  // escaped and the two high bytes pass unchanged.
  cJSON_AddItemToObject(root, "s", cJSON_CreateString("a\nb\x01\"\\\xD2\xBB"));
  const int ints[] = {1, 2};
  cJSON_AddItemToObject(root, "i", cJSON_CreateIntArray(ints, 2));
  const char* texts[] = {"x"};
  cJSON_AddItemToObject(root, "t", cJSON_CreateStringArray(texts, 1));
  const float floats[] = {0.5f};
  cJSON_AddItemToObject(root, "f", cJSON_CreateFloatArray(floats, 1));
  cJSON_AddItemToObject(root, "e", cJSON_CreateDoubleArray(nullptr, 0));
  cJSON_AddItemToObject(root, "n", cJSON_CreateNull());
  cJSON* unnamed = cJSON_CreateTrue();
  cJSON_AddItemToObject(root, nullptr, unnamed);  // nothing added; the caller keeps it
  cJSON_Delete(unnamed);
  cJSON* renamed = cJSON_CreateFalse();
  // The tree now owns renamed, as it does every item added under a name, so the one
  // cJSON_Delete(root) releases them all.
  cJSON_AddItemToObject(root, "old", renamed);
  EXPECT_EQ(Print(root),
            "{\"s\":\"a\\nb\\\"\\\\\xD2\xBB\",\"i\":[1,2],\"t\":[\"x\"],\"f\":[0.500000],\"e\":[],"
            "\"n\":null,"
            "\"old\":false}");

  char* formatted = cJSON_Print_Format(root);
  ASSERT_NE(formatted, nullptr);
  // Formatted output puts each member on its own line behind a tab, with another tab after the
  // colon. 22 and 15 are the exact lengths of the expected first and last pieces.
  EXPECT_EQ(std::string(formatted).substr(0, 22), "{\n\t\"s\":\t\"a\\nb\\\"\\\\\xD2\xBB\",\n");
  EXPECT_EQ(std::string(formatted).substr(std::strlen(formatted) - 15), "\t\"old\":\tfalse\n}");
  CVMem::Deallocate(formatted);
  cJSON_Delete(root);
}

// Each literal is also parsed again inside a one-element array. The text comes back unchanged
// except for control bytes the printer drops, and null reads back as an empty string.
TEST(JsonPrintTest, PrintsOneStringLiteralByThePrintersRule) {
  struct Case {
    const char* text;
    const char* literal;
    const char* readBack;  // what the parser makes of the literal
  };
  const Case cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
      // A trail byte 0x5C is no escape.
      {"\x81\x5C\"", "\"\x81\x5C\\\"\"", "\x81\x5C\""},
      {"t\tn\n\x01", "\"t\\tn\\n\"", "t\tn\n"},
      {"", "\"\"", ""},
      {nullptr, "\"\"", ""},
  };
  for (const Case& c : cases) {
    char* literal = cJSON_PrintString(c.text);
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(std::string(literal), c.literal);
    const std::string doc = std::string("[") + literal + "]";
    cJSON* parsed = cJSON_Parse(doc.c_str(), 0);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(std::string(parsed->child->valuestring), c.readBack);
    cJSON_Delete(parsed);
    CVMem::Deallocate(literal);
  }
}

}  // namespace
}  // namespace _korva_vi
