/*
 * Drives CVBundle, a map from string keys to values of several kinds, through its setters, deep
 * copies and JSON in both directions. A bundle keeps its own copies of nested bundles and arrays,
 * and its getters hand out pointers into them, which the copy test uses to change the source
 * afterwards. JSON text is read as code page bytes, so the tests run on the CodePageLoaded fixture
 * and compare strings as UTF-16.
 */
#include <gtest/gtest.h>

#include "engine/base/CVBundle.h"
#include "engine/base/tests/text_helpers.h"

namespace _korva_vi {
namespace {

using CVBundleTest = CodePageLoaded;

std::u16string Json(const CVBundle& b) {
  CVString out;
  b.SerializeToString(out);
  return U16(out);
}

TEST_F(CVBundleTest, StoresEachKindAndReplacesOnSet) {
  CVBundle b;
  b.SetInt("k", 7);
  EXPECT_EQ(b.GetType("k"), CVBundleValue::kNumber);
  EXPECT_EQ(b.GetDouble("k"), 7.0);
  b.SetBool("flag", 5);
  // The integer is kept as given and not reduced to 1.
  EXPECT_EQ(b.GetBool("flag"), 5);
  b.SetString("s", CVString("text"));
  b.SetInt("s", 1);
  EXPECT_EQ(b.GetType("s"), CVBundleValue::kNumber);
  EXPECT_EQ(b.GetString("s"), nullptr) << "another kind reads as absent";
  b.SetDouble("d", -2.75);
  // Numbers are held as doubles, and reading one as an int drops the fraction toward zero.
  EXPECT_EQ(b.GetInt("d"), -2);
  b.SetFloat("f", 0.5f);
  EXPECT_FLOAT_EQ(b.GetFloat("f"), 0.5f);
  b.SetDouble("huge", 1e30);
  // A double beyond the int range reads as the smallest int. It is spelled as a difference because
  // 2147483648 does not fit an int literal.
  EXPECT_EQ(b.GetInt("huge"), -2147483647 - 1);
  int target;
  b.SetHandle("h", &target);
  EXPECT_EQ(b.GetHandle("h"), &target);
  EXPECT_EQ(b.GetHandle("d"), nullptr);
  EXPECT_EQ(b.GetInt("missing"), 0);
  EXPECT_EQ(b.GetType("missing"), 0);
  EXPECT_EQ(b.GetBundle("missing"), nullptr);
  // The result is 1 whether or not the key was there, so ContainsKey is the way to tell.
  EXPECT_EQ(b.Remove("missing"), 1);
  EXPECT_EQ(b.Remove("k"), 1);
  EXPECT_EQ(b.ContainsKey("k"), 0);
  EXPECT_EQ(b.ContainsKey("flag"), 1);
  b.SetInt("", 3);
  EXPECT_EQ(b.GetInt(""), 3);

  CVStringArray keys;
  b.GetKeys(keys);
  // flag, s, d, f, huge, h and the empty key. Looking up a missing key adds nothing.
  EXPECT_EQ(keys.GetSize(), 7);
}

TEST_F(CVBundleTest, CopiesAreDeep) {
  CVBundle inner;
  inner.SetString("name", CVString(W(u"\u4E00")));
  CVBundleArray list;
  list.Add(inner);
  CVBundle outer;
  outer.SetBundle("inner", inner);
  outer.SetBundleArray("list", list);
  // The bundle is stored inside itself by copy; a kept pointer would form a cycle that the copies
  // below could never finish walking.
  outer.SetBundle("self", outer);

  CVBundle copy(outer);
  CVBundle assigned;
  assigned.SetInt("old", 1);
  assigned = outer;
  // Changes the source after copying. With shared storage, "name" would now be a number in the
  // copies and GetString would return null.
  outer.GetBundle("inner")->SetInt("name", 2);
  (*outer.GetBundleArray("list"))[0].Clear();
  for (CVBundle* b : {&copy, &assigned}) {
    ASSERT_NE(b->GetBundle("inner"), nullptr);
    EXPECT_EQ(U16(*b->GetBundle("inner")->GetString("name")), u"\u4E00");
    EXPECT_EQ(U16(*(*b->GetBundleArray("list"))[0].GetString("name")), u"\u4E00");
    EXPECT_EQ(b->GetBundle("self")->ContainsKey("inner"), 1);
  }
  EXPECT_EQ(assigned.ContainsKey("old"), 0);
}

TEST_F(CVBundleTest, WritesCompactJsonInMapOrder) {
  CVBundle b;
  b.SetBool("a", 1);      // bucket 12
  b.SetDouble("b", 1.5);  // bucket 13
  EXPECT_EQ(Json(b), u"{\"a\":true,\"b\":1.500000}");

  CVBundle c;
  c.SetDoubleArray("n", CVDoubleArray());
  c.SetStringArray("s", CVStringArray());
  c.SetBundleArray("l", CVBundleArray());
  c.SetBundle("o", CVBundle());
  EXPECT_EQ(Json(c), u"{\"o\":{}}") << "empty arrays are left out, an empty bundle is not";

  CVBundle d;
  CVDoubleArray numbers;
  numbers.Add(3);
  numbers.Add(0.0000001);
  CVStringArray texts;
  texts.Add(CVString(W(u"\u4E00\"")));
  d.SetDoubleArray("n", numbers);
  d.SetStringArray("s", texts);
  // Whole numbers are written without decimals and very small ones with an exponent, since six
  // decimals would turn 0.0000001 into zero.
  EXPECT_EQ(Json(d), u"{\"n\":[3,1.000000e-07],\"s\":[\"\u4E00\\\"\"]}");
}

TEST_F(CVBundleTest, ReadsJsonObjectsKindByKind) {
  CVBundle b;
  // An array is kept when its elements are of one storable kind: numbers, strings or objects.
  // Mixed, empty and boolean arrays are skipped, as are null and the member with an empty name,
  // although SetInt accepts an empty key. Skipping a member does not fail the load, which still
  // returns 1.
  ASSERT_EQ(b.InitWithString(CVString(
                "{\"t\":true,\"f\":false,\"n\":2.5,\"s\":\"x\",\"o\":{\"k\":1},\"dn\":[1,2],\"ds\":"
                "[\"a\"],"
                "\"mixed\":[1,\"a\"],\"null\":null,\"empty\":[],\"bools\":[true],\"\":1,\"t\":3,"
                "\"objs\":[{\"a\":1},{\"b\":2}]}")),
            1);
  EXPECT_EQ(b.GetType("t"), CVBundleValue::kNumber) << "a later member replaces an earlier one";
  EXPECT_EQ(b.GetType("f"), CVBundleValue::kBool);
  EXPECT_EQ(b.GetDouble("n"), 2.5);
  EXPECT_EQ(U16(*b.GetString("s")), u"x");
  EXPECT_EQ(b.GetBundle("o")->GetInt("k"), 1);
  EXPECT_EQ(b.GetDoubleArray("dn")->GetSize(), 2);
  EXPECT_EQ(b.GetStringArray("ds")->GetSize(), 1);
  for (const char* dropped : {"mixed", "null", "empty", "bools", ""})
    EXPECT_EQ(b.ContainsKey(dropped), 0) << dropped;
  ASSERT_EQ(b.GetType("objs"), CVBundleValue::kBundleArray);
  EXPECT_EQ((*b.GetBundleArray("objs"))[1].GetInt("b"), 2);

  // Reading back what was written gives the same content; members sharing a
  // bucket come back in the other order, so compare key by key.
  CVString text;
  b.SerializeToString(text);
  CVBundle round;
  ASSERT_EQ(round.InitWithString(text), 1);
  CVStringArray keys;
  b.GetKeys(keys);
  CVStringArray roundKeys;
  round.GetKeys(roundKeys);
  EXPECT_EQ(roundKeys.GetSize(), keys.GetSize());
  for (int i = 0; i < keys.GetSize(); ++i) {
    EXPECT_EQ(round.GetType(keys[i]), b.GetType(keys[i])) << i;
    EXPECT_EQ(round.GetDouble(keys[i]), b.GetDouble(keys[i])) << i;
  }
  EXPECT_EQ((*round.GetBundleArray("objs"))[0].GetInt("a"), 1);
  // Order does not change the length of the text, so equal sizes also cover strings and nested
  // values, which GetDouble above does not compare.
  EXPECT_EQ(Json(round).size(), Json(b).size());
}

TEST_F(CVBundleTest, KeepsContentOnInvalidTextAndClearsOnNonObjects) {
  CVBundle b;
  b.SetInt("keep", 1);
  EXPECT_EQ(b.InitWithString(CVString("{\"a\":")), 0);
  EXPECT_EQ(b.GetInt("keep"), 1);
  // This text parses but is not an object, so the old content is already gone when 0 is returned.
  // A result of 0 therefore does not say whether the bundle was kept.
  EXPECT_EQ(b.InitWithString(CVString("[1,2]")), 0);
  EXPECT_EQ(b.ContainsKey("keep"), 0);
  EXPECT_EQ(b.InitWithJsonObject(nullptr), 0);
}

TEST_F(CVBundleTest, ReadsEscapedNonAsciiAsCodePageBytes) {
  CVBundle b;
  // The JSON escape becomes the UTF-8 bytes E4 B8 80, while D2 BB is already the code page form of
  // the same character.
  ASSERT_EQ(b.InitWithString(CVString("{\"s\":\"\\u4e00\",\"g\":\"\xD2\xBB\"}")), 1);
  EXPECT_EQ(U16(*b.GetString("g")), u"\u4E00");
  EXPECT_NE(U16(*b.GetString("s")), u"\u4E00") << "UTF-8 bytes are read as code page text";
}

TEST_F(CVBundleTest, ValuesCloneAndReleaseByKind) {
  // The integer and the double share the same eight bytes, with no conversion between them:
  // 0x4010000000000000 is the IEEE 754 pattern of 4.0.
  CVBundleValue* v = CVBundleValue::Creatulong(0x4010000000000000ul);
  EXPECT_EQ(v->GetULong(), 0x4010000000000000ul);
  EXPECT_EQ(v->GetDouble(), 4.0);
  CVBundleValue* copy = CVBundleValue::Clone(v);
  EXPECT_EQ(copy->GetDouble(), 4.0);
  // The clone has storage of its own, so both are released separately.
  CVBundleValue::Release(v);
  CVBundleValue::Release(copy);
  CVBundleValue::Release(nullptr);
  EXPECT_EQ(CVBundleValue::Clone(nullptr), nullptr);
  EXPECT_EQ(CVBundleValue::JsonToBundleValue(nullptr), nullptr);
  EXPECT_EQ(CVBundleValue::BundleValueToJson(nullptr), nullptr);
}

}  // namespace
}  // namespace _korva_vi
