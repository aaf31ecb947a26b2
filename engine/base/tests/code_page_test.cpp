/*
 * Checks the conversions of CVCMMap between byte text and UTF-16, for code page 0 and for UTF-8
 * (65001), and its URL escaping. ToWide and ToNarrow run each conversion twice, once into a buffer
 * and once with a null buffer to count, and the two results must agree. Code page 0 works from
 * static tables shared by the whole process, so its tests use a fixture or load them by hand.
 * UTF-8 does not need those tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/base/tests/text_helpers.h"

namespace _korva_vi {
namespace {

std::u16string ToWide(unsigned codePage, const std::string& bytes) {
  // One unit per byte is always enough, because no sequence yields more units than it has bytes.
  // The spare element keeps the buffer non-empty for empty input, and the filler makes an
  // unwritten unit stand out.
  std::vector<unsigned short> out(bytes.size() + 1, 0xAAAA);
  const int n = CVCMMap::MultiByteToWideChar(codePage, bytes.data(), static_cast<int>(bytes.size()),
                                             out.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(n, CVCMMap::MultiByteToWideChar(codePage, bytes.data(), static_cast<int>(bytes.size()),
                                            nullptr, 0))
      << "counting disagrees with converting";
  return std::u16string(reinterpret_cast<const char16_t*>(out.data()), static_cast<std::size_t>(n));
}

std::string ToNarrow(unsigned codePage, const std::u16string& text) {
  // Three bytes per unit is the UTF-8 maximum for a 16-bit value; a code page character takes at
  // most two.
  std::string out(text.size() * 3 + 1, '\x55');
  const int n =
      CVCMMap::WideCharToMultiByte(codePage, W(text.c_str()), static_cast<int>(text.size()),
                                   out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  EXPECT_EQ(n,
            CVCMMap::WideCharToMultiByte(codePage, W(text.c_str()), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr));
  return out.substr(0, static_cast<std::size_t>(n));
}

using CodePageZeroTest = CodePageLoaded;

TEST_F(CodePageZeroTest, ConvertsByteTextToUtf16) {
  // A literal is split where the letter after a hex escape is itself a hex digit, since "\x80b"
  // would be read as one longer escape.
  struct Case {
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"\xD2\xBB", u"\u4E00"},
      {"a\x80"
       "b",
       u"a\u20ACb"},
      {"\x81\x7F", u"?"},
      {"\xFF", u""},
      {"x\xFFy", u"xy"},
      {"\xA2\xAB", u"\uE766"},
      {"\xA7\x67\xA7\x70", u"\uE72D\uE736"},
      {"\xFE\xA0", u"\uE864"},
      {"\xA1\xA1\xB0\xA1", u"\u3000\u554A"},
      {"\x81\x30", u""},               // between sections: both bytes dropped
      {"ab\xD2", u"ab"},               // lead byte without its trail
      {std::string("a\0b", 3), u"a"},  // stops at a NUL byte
  };
  // Bad input has several outcomes: 81 7F becomes a question mark, FF and 81 30 vanish, and a lead
  // byte at the end is left out. The result can therefore be shorter than the input without any
  // error being reported.
  for (const Case& c : cases) EXPECT_EQ(ToWide(0, c.bytes), c.wide) << c.bytes;
}

TEST_F(CodePageZeroTest, ConvertsUtf16BackToByteText) {
  struct Case {
    std::u16string wide;
    std::string bytes;
  } cases[] = {
      {u"\u4E00", "\xD2\xBB"},
      {u"\u20AC", ""},
      {u"\u00A2", "\xA1\xE9"},  // one-way: not produced by the forward table
      {u"\uE766", "\xA2\xAB"},
      {u"\uE737", "\xA7\x71"},
      {u"\uE765", "\xA7\xA0"},
      {u"\uFA16", "\xD8\x69"},
      {u"\uF92D", "\x81\xED"},
      {u"\u3296", "\xB2\xC6"},
      {u"\u3280", "\xD2\xBB"},
      {u"\u00C9", "\xA8\xA6"},  // a capital goes to its lower-case code
      {std::u16string{u'a', char16_t(0xD83D), u'z'}, "az"},
      {u"\u0100", ""},  // inside a section, no mapping
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToNarrow(0, c.wide), c.bytes) << static_cast<int>(c.wide[0]);
}

TEST_F(CodePageZeroTest, EveryForwardCharacterRoundTrips) {
  int checked = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      // 81 7F decodes to a question mark, which is one unit but does not lead back to its pair, so
      // the round trip would fail here.
      if (trail == 0x7F) continue;
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      unsigned short unit = 0;
      // Pairs without a character are passed over in silence, which is why the total is checked at
      // the end.
      if (CVCMMap::MultiByteToWideChar(0, pair, 2, &unit, 1) != 1) continue;
      char back[2] = {};
      ASSERT_EQ(CVCMMap::WideCharToMultiByte(0, &unit, 1, back, 2, nullptr, nullptr), 2);
      ASSERT_EQ(std::memcmp(back, pair, 2), 0) << std::hex << lead << " " << trail;
      ++checked;
    }
  }
  // 22056 pairs. Without this count, empty tables would pass, as every pair would be skipped.
  EXPECT_EQ(checked, 21791 + 265);
}

TEST_F(CodePageZeroTest, StopsWhenTheOutputIsFull) {
  unsigned short units[2] = {0, 0};
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(0, "abc", 3, units, 1), 1);
  EXPECT_EQ(units[1], 0);
  char bytes[3] = {0, 0, 0x55};
  // "a" takes one of the two bytes and the next character needs two, so no half character is
  // written and the last free byte stays unused.
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(0, W(u"a\u4E00"), 2, bytes, 2, nullptr, nullptr), 1)
      << "a double-byte character that does not fit ends the conversion";
  EXPECT_EQ(bytes[2], 0x55);
}

TEST_F(CodePageZeroTest, RefusesNonPositiveLengthsAndNullText) {
  // A length of -1 is refused for byte text, while for wide text below it means "up to the
  // terminator", which is not counted in the 3.
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(0, "abc", -1, nullptr, 0), 0);
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(65001, "abc", 0, nullptr, 0), 0);
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(0, nullptr, 3, nullptr, 0), 0);
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(0, nullptr, 3, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(0, W(u"abc"), -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(0, W(u"abc"), 0, nullptr, 0, nullptr, nullptr), 0);
}

TEST(CodePageUnloadedTest, DropsNonAsciiUntilTheTablesAreLoaded) {
  CVCMMap::GlobalUnInit();
  // Unloading a second time has to be harmless.
  CVCMMap::GlobalUnInit();
  EXPECT_EQ(ToWide(0,
                   "a\xD2\xBB"
                   "b"),
            u"ab");
  EXPECT_EQ(ToNarrow(0, u"a\u4E00b"), "ab");
  // UTF-8 is computed from the bits, so it works while the tables are gone.
  EXPECT_EQ(ToWide(65001, "\xE4\xB8\x80"), u"\u4E00");
  EXPECT_EQ(CVCMMap::FindSectionIndex(0xD2BB, VConversionMB2WC), -1);
  // The tables are shared by the process, so leaving them unloaded would change the outcome of
  // tests that run later.
  EXPECT_EQ(CVCMMap::GlobalInit(), 1);
  EXPECT_EQ(ToWide(0,
                   "a\xD2\xBB"
                   "b"),
            u"a\u4E00b");
}

TEST_F(CodePageZeroTest, FindsSectionsAtTheirEdges) {
  EXPECT_EQ(CVCMMap::m_HeaderMB2WC.sectionCount, 127);
  EXPECT_EQ(CVCMMap::m_HeaderWC2MB.sectionCount, 30);
  // Sections are ranges with gaps between them. 8140 opens section 0 and the code before it has
  // none; FEA0 falls in section 126, the last of 127, and the code after it has none. A771 lies in
  // the gap between sections 38 and 39.
  EXPECT_EQ(CVCMMap::FindSectionIndex(0x8140, VConversionMB2WC), 0);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0x813F, VConversionMB2WC), -1);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0xFEA0, VConversionMB2WC), 126);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0xFEA1, VConversionMB2WC), -1);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0xA767, VConversionMB2WC), 38);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0xA7A1, VConversionMB2WC), 39);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0xA771, VConversionMB2WC), -1);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0x4E00, VConversionWC2MB), 24);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0xFF01, VConversionWC2MB), 29);
  EXPECT_EQ(CVCMMap::FindSectionIndex(0x4E00, VConversionNone), -1);
  EXPECT_EQ(CVCMMap::InitializeMapData(nullptr, VConversionMB2WC), 0);
  EXPECT_EQ(CVCMMap::InitializeMapData("", VConversionNone), 1);
}

TEST(Utf8Test, DecodesOneUnitPerSequence) {
  // A sequence gives one 16-bit unit whatever its length: F0 9F 98 80 is U+1F600 and keeps F600,
  // with no surrogate pair. The five-byte form decodes to 0x200000, whose low 16 bits are zero, so
  // a unit of value 0 is expected and not an empty string.
  struct Case {
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"\xE4\xB8\x80", u"\u4E00"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\uF600"},                     // only the low 16 bits survive
      {"\x80", u"\u0080"},                                 // a stray continuation byte
      {"a\xE4\xB8", u"a"},                                 // incomplete at the end
      {std::string("\xE4\0\x80", 3), u""},                 // NUL inside a sequence
      {"\xF8\x88\x80\x80\x80", std::u16string(1, u'\0')},  // still decoded
  };
  for (const Case& c : cases) EXPECT_EQ(ToWide(65001, c.bytes), c.wide) << c.bytes;
}

TEST(Utf8Test, EncodesEachUnitInOneToThreeBytes) {
  EXPECT_EQ(ToNarrow(65001, u"a\u00E9\u4E00"), "a\xC3\xA9\xE4\xB8\x80");
  // The character is held as the surrogates D83D and DE00, and each is encoded by itself in three
  // bytes, where standard UTF-8 would use four bytes for the pair.
  EXPECT_EQ(ToNarrow(65001, u"\U0001F600"), "\xED\xA0\xBD\xED\xB8\x80");
  char out[4] = {0x55, 0x55, 0x55, 0x55};
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(65001, W(u"a\u4E00"), -1, out, 3, nullptr, nullptr), 1);
  EXPECT_EQ(out[1], 0x55);
}

TEST(Utf8Test, UnicodeToUtf8AnswersTheNeededSizeAndRefusesShortBuffers) {
  const CVString text(W(u"\u00E9t\u00E9"));
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(text, nullptr, 0), 5);
  char out[6] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  // Unlike WideCharToMultiByte, which keeps what fits, this is all or nothing. A result of 0 can
  // mean a short buffer or empty text.
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(text, out, 4), 0);
  EXPECT_EQ(out[0], 0x55) << "nothing written into a short buffer";
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(text, out, 6), 5);
  EXPECT_EQ(std::string(out, 5), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(out[5], 0x55) << "no terminator is added";
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(CVString(), out, 6), 0);
}

TEST(Utf8Test, Utf8ToUnicodeIntoABufferStaysTerminated) {
  const char text[] = "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89";
  EXPECT_EQ(CVCMMap::Utf8ToUnicode(text, 9, nullptr, 0), 3);
  unsigned short out[3] = {0x55, 0x55, 0x55};
  // One of the three units is kept for the terminator, so two characters fit. A buffer for the
  // full text needs the counted size plus one.
  EXPECT_EQ(CVCMMap::Utf8ToUnicode(text, 9, out, 3), 2);
  EXPECT_EQ(out[0], 0x4E00);
  EXPECT_EQ(out[1], 0x4E8C);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(CVCMMap::Utf8ToUnicode("", 1, out, 3), 0);
  EXPECT_EQ(U16(CVCMMap::Utf8ToUnicode(text, 9)), u"\u4E00\u4E8C\u4E09");
  EXPECT_TRUE(CVCMMap::Utf8ToUnicode(nullptr, 9).IsEmpty());
}

TEST_F(CodePageZeroTest, Utf8ToAnsicGivesACountedTerminatedArray) {
  unsigned int length = 0;
  char* narrow = CVCMMap::Utf8ToAnsic("a\xE4\xB8\x80", 4, length);
  ASSERT_NE(narrow, nullptr);
  // The text itself is the three bytes 61 D2 BB, so this length is one more than strlen would
  // give.
  EXPECT_EQ(length, 4u);
  EXPECT_STREQ(narrow, "a\xD2\xBB");
  // The array belongs to the caller and is freed with VDelete.
  VDelete(narrow);
  EXPECT_EQ(CVCMMap::Utf8ToAnsic("abc", 0, length), nullptr);
}

TEST(UrlEncodeTest, EscapesEveryByteButUnreservedAscii) {
  // The text becomes UTF-8 first and the bytes are escaped after that, so U+00E9 gives %C3%A9. The
  // slash is escaped too, which suits a single URL component and would break a whole address.
  EXPECT_EQ(U16(CVCMMap::UrlEncode(CVString(W(u"a b/\u00E9")))), u"a%20b%2F%C3%A9");
  EXPECT_EQ(U16(CVCMMap::UrlEncode(CVString(W(u"Az09-._~")))), u"Az09-._~");
  EXPECT_EQ(U16(CVCMMap::UrlEncode(CVString(W(u"\u4E00+")))), u"%E4%B8%80%2B");
  EXPECT_TRUE(CVCMMap::UrlEncode(CVString()).IsEmpty());
}

}  // namespace
}  // namespace _korva_vi
