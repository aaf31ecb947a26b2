/*
 * Checks how CVUrlUtility puts a query into a canonical order, signs it with MD5 and one of
 * several salts, cuts a salt out of an icon buffer and writes a bundle as a query. The salts and
 * the icon pointer are static state shared by the calls, so the fixture sets known salts before a
 * test and clears the icon and self salt after it. Expected signatures are built with a direct MD5
 * call, so the tests pin the exact text that gets hashed.
 */
#include <gtest/gtest.h>

#include "ascii_text.h"

#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
#include "engine/system/CVUrlUtility.h"
#include "engine/system/system_settings.h"

using namespace _korva_vi;

namespace {

// The digest comes back as 32 hex digits; the zeroed 33rd byte ends the string.
std::string Md5(const std::string& text) {
  unsigned char hex[33] = {};
  MD5::MD5Check(hex, reinterpret_cast<const unsigned char*>(text.data()),
                static_cast<unsigned>(text.size()));
  return reinterpret_cast<const char*>(hex);
}

class UrlSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CVCMMap::GlobalInit(); }
  void SetUp() override {
    SetUrlSignDefaultSalt("default-test-salt");
    SetUrlSignOperationSalt("operation-test-salt");
    CVUrlUtility::g_strSalt.Empty();
  }
  // The icon pointer refers to an array local to the test body, so leaving it set would let the
  // next test read a dead buffer.
  void TearDown() override {
    CVUrlUtility::g_pIconBuf = nullptr;
    CVUrlUtility::g_nIconLen = 0;
    CVUrlUtility::g_strSalt.Empty();
  }
};

TEST_F(UrlSigning, SortsParametersByNameAndDropsTheRgOnes) {
  // Sorting is by byte value and by name alone: "B" comes before "a", and the two "a" entries keep
  // their input order although 0 is below 1=2. Pieces without "=" vanish, and the dropped prefix
  // is "rg_" with its underscore, so "rgx" stays.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"qt=vtile&x=1&b=2&rg_v=9&a=", "a=&b=2&qt=vtile&x=1"},
      {"no parameters", ""},
      {"a=1&b", "a=1"},
      {"x&y=1&a=2", "a=2&x&y=1"},  // text before the first "=" is one name
      {"&b=1&a=2", "&b=1&a=2"},    // a leading "&" belongs to the first name
      {"a=1=2&B=3&a=0", "B=3&a=1=2&a=0"},
      {"z=1&rg_=2&rgx=3", "rgx=3&z=1"},
  };
  for (const auto& c : cases) {
    CVString in(c.in);
    CVString out("stale");
    CVUrlUtility::SortParameters(in, out);
    EXPECT_EQ(Ascii(out), c.out) << c.in;
  }
}

TEST_F(UrlSigning, SignaturesAreTheMd5OfTheSortedQueryAndTheChosenSalt) {
  CVString query("qt=vtile&x=1&b=2&rg_v=9");
  const std::string canonical = "b=2&qt=vtile&x=1";
  CVString sign;
  ASSERT_EQ(CVUrlUtility::Sign(query, sign, CVString()), 1);
  EXPECT_EQ(Ascii(sign), Md5(canonical + "default-test-salt"));
  ASSERT_EQ(CVUrlUtility::Sign(query, sign, CVString("mine")), 1);
  EXPECT_EQ(Ascii(sign), Md5(canonical + "mine"));
  // SignOpra takes no notice of the caller's salt and puts an "&" between the query and the
  // operation salt.
  ASSERT_EQ(CVUrlUtility::SignOpra(query, sign, CVString("ignored")), 1);
  EXPECT_EQ(Ascii(sign), Md5(canonical + "&operation-test-salt"));

  ASSERT_EQ(CVUrlUtility::SignNew(query, sign, CVString()), 1);
  EXPECT_EQ(Ascii(sign), Md5(canonical + "default-test-salt"));
  const unsigned char icon[] = {0x00, 0x1f, 0xa0, 0xff, 0x42};
  CVUrlUtility::g_pIconBuf = icon;
  CVUrlUtility::g_nIconLen = 5;
  // Position 1 and length 3 pick the bytes 1f, a0 and ff, written as upper-case hex. From here on
  // SignNew prefers this salt to the default one, while a salt given by the caller still beats
  // both.
  ASSERT_EQ(CVUrlUtility::SetSelfSalt(1, 3), 1);
  EXPECT_EQ(Ascii(CVUrlUtility::g_strSalt), "1FA0FF");
  ASSERT_EQ(CVUrlUtility::SignNew(query, sign, CVString()), 1);
  EXPECT_EQ(Ascii(sign), Md5(canonical + "1FA0FF"));
  ASSERT_EQ(CVUrlUtility::SignNew(query, sign, CVString("mine")), 1);
  EXPECT_EQ(Ascii(sign), Md5(canonical + "mine"));
}

TEST_F(UrlSigning, TheSelfSaltRangeMustLieInsideTheIconBuffer) {
  EXPECT_EQ(CVUrlUtility::SetSelfSalt(0, 1), 0);  // no buffer
  const unsigned char icon[4] = {1, 2, 3, 4};
  CVUrlUtility::g_pIconBuf = icon;
  CVUrlUtility::g_nIconLen = 4;
  // An empty range at the very end (4, 0) is accepted, while 3 + 2 = 5 runs past the 4 bytes. The
  // two huge values catch int overflow: 0x7FFFFFFF + 1 in the end position, and 0x40000000 bytes
  // at two hex digits apiece.
  struct Case {
    int pos, len, ok;
  } cases[] = {{0, 4, 1},  {4, 0, 1},          {3, 2, 0},         {-1, 1, 0},
               {0, -1, 0}, {0x7FFFFFFF, 1, 0}, {0, 0x40000000, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(CVUrlUtility::SetSelfSalt(c.pos, c.len), c.ok) << c.pos << "," << c.len;
}

TEST_F(UrlSigning, WritesABundleOfStringsAsAQuery) {
  CVBundle bundle;
  bundle.SetString("q", "a b,c");
  bundle.SetInt("n", 3);  // not a string: not written
  CVString out("stale");
  EXPECT_EQ(CVUrlUtility::STDUri(bundle, out, 1), 1);
  EXPECT_EQ(Ascii(out), "q=a%20b%2Cc");
  EXPECT_EQ(Ascii(*bundle.GetString("q")), "a%20b%2Cc");  // encoded in place
  CVBundle plain;
  plain.SetString("k", "v w");
  EXPECT_EQ(CVUrlUtility::STDUri(plain, out, 0), 1);
  EXPECT_EQ(Ascii(out), "k=v w");
}

}  // namespace
