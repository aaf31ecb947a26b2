/*
 * These tests describe the string class and the wide and narrow text functions beneath it. A
 * string holds its text in one block with the length in front, or no block at all when empty, and
 * many cases check that state as well as the text. Three themes recur: indexes and counts are
 * clamped rather than refused, null and empty operands have fixed answers, and narrow text is
 * converted through the code page. Several functions share names with the standard library but
 * answer differently, so the expected values here are the reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"
#include "engine/base/tests/text_helpers.h"

namespace _korva_vi {
namespace {

using CVStringTest = CodePageLoaded;

// The length is an int stored in the four bytes before the first unit. The string must not be
// empty, because an empty one has no block to look in front of.
int LengthWord(const CVString& s) {
  int length;
  std::memcpy(&length, reinterpret_cast<const char*>(s.GetBuffer(0)) - 4, 4);
  return length;
}

TEST_F(CVStringTest, EmptyTextsMakeNoBlock) {
  const CVString fromEmptyNarrow("");
  const CVString fromNullNarrow(static_cast<const char*>(nullptr));
  const CVString fromEmptyWide(W(u""));
  const CVString fromNullWide(static_cast<const unsigned short*>(nullptr));
  // A byte that the code page cannot map leaves no text, and so no block either.
  const CVString fromUnmappable("\xFF");
  for (const CVString* s :
       {&fromEmptyNarrow, &fromNullNarrow, &fromEmptyWide, &fromNullWide, &fromUnmappable}) {
    EXPECT_EQ(s->GetBuffer(0), nullptr);
    EXPECT_EQ(s->GetLength(), 0);
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ((*s)[0], 0);
  }
}

TEST_F(CVStringTest, HoldsLengthUnitsAndATerminatorInOneBlock) {
  const CVString abc("abc");
  EXPECT_EQ(LengthWord(abc), 3);
  // The terminator sits behind the counted units, so index 3 can be read although the length is 3.
  EXPECT_EQ(abc.GetBuffer(0)[3], 0);
  EXPECT_EQ(U16(abc), u"abc");
  EXPECT_EQ(U16(CVString("\xD2\xBB"
                         "x")),
            u"\u4E00x")
      << "narrow text goes through the code page";
}

TEST_F(CVStringTest, CopiesAreDeep) {
  CVString a("abc");
  CVString b(a);
  CVString c;
  c = a;
  // Each copy is changed after it was made; with a shared block the change would show up in a as
  // well.
  b.SetAt(0, 'x');
  c += "d";
  EXPECT_EQ(U16(a), u"abc");
  EXPECT_EQ(U16(b), u"xbc");
  EXPECT_EQ(U16(c), u"abcd");
  EXPECT_NE(a.GetBuffer(0), b.GetBuffer(0));
  CVString& alias = a;
  // Assigning a string to itself must keep the text, which releasing the old block before copying
  // would lose.
  a = alias;
  EXPECT_EQ(U16(a), u"abc");
  a = "";
  EXPECT_EQ(a.GetBuffer(0), nullptr);
  a = W(u"\u4E00");
  EXPECT_EQ(U16(a), u"\u4E00");
}

TEST_F(CVStringTest, AccessorsCheckBoundsExceptSubscriptAndGetBuffer) {
  CVString s("ab");
  EXPECT_EQ(s.GetAt(1), 'b');
  EXPECT_EQ(s.GetAt(2), 0);
  EXPECT_EQ(s.GetAt(-1), 0);
  // Index 2 is where the terminator lies. Ignoring the write keeps the text terminated.
  s.SetAt(2, 'z');
  s.SetAt(-1, 'z');
  s.SetAt(1, 'c');
  EXPECT_EQ(U16(s), u"ac");
  // The argument of GetBuffer is an offset into the units, not a minimum size to reserve.
  EXPECT_EQ(s.GetBuffer(1), s.GetBuffer(0) + 1);
  EXPECT_EQ(CVString().GetAt(0), 0);
}

TEST_F(CVStringTest, GetBufferSetLengthMakesAnExactBlockKeepingThePrefix) {
  CVString s("abcd");
  unsigned short* p = s.GetBufferSetLength(2);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(U16(s), u"ab");
  // The pointer is taken again after each call, since the block may be a new one. Growing back to
  // 4 does not revive the units cut off before: the added ones are zero.
  p = s.GetBufferSetLength(4);
  EXPECT_EQ(s.GetLength(), 4);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[3], 0);
  EXPECT_EQ(s.GetBufferSetLength(0), nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(CVStringTest, ConcatenatesWithEveryOperandKind) {
  CVString s;
  // Appending nothing to an empty string must not create a block, and the null text below is
  // likewise skipped.
  s += CVString();
  EXPECT_EQ(s.GetBuffer(0), nullptr);
  s += "ab";
  s += W(u"c");
  s += CVString("d");
  s += static_cast<const char*>(nullptr);
  s += static_cast<unsigned short>('e');
  EXPECT_EQ(U16(s), u"abcde");
  EXPECT_EQ(U16(CVString("x") + CVString("y")), u"xy");
  EXPECT_EQ(U16(CVString("x") + "y"), u"xy");
  EXPECT_EQ(U16(CVString("x") + W(u"y")), u"xy");
  EXPECT_EQ(U16("x" + CVString("y")), u"xy");
  EXPECT_EQ(U16(W(u"x") + CVString("y")), u"xy");
}

TEST_F(CVStringTest, AppendingANulUnitKeepsItButTextOperationsStopThere) {
  CVString s("a");
  s += static_cast<unsigned short>(0);
  EXPECT_EQ(s.GetLength(), 2);
  s += static_cast<unsigned short>('b');
  EXPECT_EQ(U16(s), std::u16string(u"a\0b", 3));
  // The search ends at the embedded NUL, so the unit behind it is not found although the length
  // covers it.
  EXPECT_EQ(s.Find(static_cast<unsigned short>('b')), -1);
  // The text is joined only up to the first NUL, so the new unit lands at index 1 and the old 'b'
  // is gone, while the length still grows to 3 + 1.
  s += "c";
  EXPECT_EQ(s.GetLength(), 4) << "the length is the sum of both lengths";
  EXPECT_EQ(U16(s), std::u16string(u"ac\0\0", 4));
}

TEST_F(CVStringTest, ComparisonTreatsEmptyDifferentlyForStringsAndTexts) {
  const CVString empty;
  const CVString a("a");
  EXPECT_EQ(empty.Compare(CVString()), 0);
  // Against another string an empty one sorts first, but against a raw text, as a few lines below,
  // it sorts last. Swapping one operand kind for the other can therefore reverse an order.
  EXPECT_EQ(empty.Compare(a), -1);
  EXPECT_EQ(a.Compare(empty), 1);
  EXPECT_EQ(empty.Compare(W(u"a")), 1);
  EXPECT_EQ(empty.Compare("a"), 1);
  EXPECT_EQ(empty.Compare(static_cast<const unsigned short*>(nullptr)), 0);
  EXPECT_EQ(empty.Compare(""), 0);
  EXPECT_EQ(a.Compare(""), 1);
  EXPECT_EQ(CVString("abc").Compare(CVString("abd")), -1);
  EXPECT_EQ(CVString("b").Compare("abc"), 1);
  // As a signed value 0xFFFF would be -1 and sort before every letter.
  EXPECT_EQ(CVString(W(u"\uFFFF")).Compare(CVString("a")), 1) << "units compare unsigned";
  EXPECT_EQ(CVString("ABC").CompareNoCase("abc"), 0);
  // Without case the answer is the difference of the first unequal units. The shorter text
  // supplies its terminator, so this is 0 - 'c'.
  EXPECT_EQ(CVString("ab").CompareNoCase(W(u"abc")), -'c');
  EXPECT_EQ(CVString("B").CompareNoCase(CVString("a")), 1);
  EXPECT_EQ(empty.CompareNoCase(a), -1);
  EXPECT_EQ(empty.CompareNoCase(W(u"a")), 1);

  EXPECT_TRUE(CVString("x") == CVString("x"));
  EXPECT_TRUE(CVString() == CVString(""));
  EXPECT_TRUE(CVString("x") != CVString("y"));
  EXPECT_TRUE(CVString() < CVString("a"));
  EXPECT_FALSE(CVString("b") < CVString("a"));
}

// A negative start moves to 0 without shortening the count, so Mid(-2, 2) still gives two units.
// Negative counts give empty text and counts that are too large stop at the end.
TEST_F(CVStringTest, SubstringsClampToTheText) {
  const CVString abc("abc");
  struct Case {
    CVString got;
    std::u16string want;
  } cases[] = {
      {abc.Mid(5, 2), u""}, {abc.Mid(1, 0), u""}, {abc.Mid(1, 9), u"bc"},
      {abc.Mid(1), u"bc"},  {abc.Mid(3), u""},    {abc.Mid(-2, 2), u"ab"},
      {abc.Left(2), u"ab"}, {abc.Left(-1), u""},  {abc.Right(10), u"abc"},
      {abc.Right(-1), u""}, {abc.Right(1), u"c"}, {CVString().Right(1), u""},
  };
  for (const Case& c : cases) EXPECT_EQ(U16(c.got), c.want);
}

TEST_F(CVStringTest, FindsUnitsAndTextsFromAStart) {
  const CVString abc("abcabc");
  EXPECT_EQ(abc.Find(static_cast<unsigned short>('c')), 2);
  EXPECT_EQ(abc.Find(static_cast<unsigned short>('c'), 3), 5);
  // A negative start searches from the beginning, while a start at or past the end finds nothing.
  EXPECT_EQ(abc.Find(static_cast<unsigned short>('a'), -5), 0);
  EXPECT_EQ(abc.Find(static_cast<unsigned short>('c'), 6), -1);
  // The match at index 1 lies before the start, so the second one is reported, counted from the
  // beginning of the text and not from the start.
  EXPECT_EQ(abc.Find(W(u"bc"), 2), 4);
  EXPECT_EQ(abc.Find("ca"), 2);
  EXPECT_EQ(abc.Find(W(u"x")), -1);
  EXPECT_EQ(abc.Find(static_cast<const unsigned short*>(nullptr)), -1);
  EXPECT_EQ(CVString().Find("a"), -1);
  EXPECT_EQ(abc.ReverseFind('a'), 3);
  EXPECT_EQ(abc.ReverseFind('z'), -1);
  // The answer is the first place in the text that holds a unit of the set; the order of the set
  // plays no part.
  EXPECT_EQ(abc.FindOneOf(W(u"xc")), 2);
  EXPECT_EQ(abc.FindOneOf(W(u"xy")), -1);

  const CVString short3("abc");
  EXPECT_EQ(short3.Find(static_cast<unsigned short>('c'), 3), -1);
  EXPECT_EQ(short3.Find("c", 3), -1);
  EXPECT_EQ(short3.Find(W(u""), 0), 0);
  EXPECT_EQ(short3.Find(W(u""), 3), -1) << "nothing is found in empty text";
  EXPECT_EQ(short3.Find(W(u"c"), 4), -1);
}

// Only ASCII letters change case: the accented letter stays as it is in both directions.
TEST_F(CVStringTest, ChangesCaseAndOrderInPlace) {
  CVString s(W(u"aB\u00E9z"));
  s.MakeUpper();
  EXPECT_EQ(U16(s), u"AB\u00E9Z");
  s.MakeLower();
  EXPECT_EQ(U16(s), u"ab\u00E9z");
  s.MakeReverse();
  EXPECT_EQ(U16(s), u"z\u00E9ba");
}

// Without an argument only the space character is trimmed; tabs and line breaks stay and also
// protect the spaces behind them.
TEST_F(CVStringTest, TrimsOnlyTheGivenUnits) {
  struct Case {
    const char16_t* text;
    int how;  // 0 TrimLeft(), 1 TrimRight(), 2 TrimLeft('x'), 3 TrimRight(set "xy")
    std::u16string want;
  } cases[] = {
      {u"\t a", 0, u"\t a"}, {u"  a ", 0, u"a "}, {u"   ", 1, u""},  {u" a\n ", 1, u" a\n"},
      {u"xxaxx", 2, u"axx"}, {u"axyyx", 3, u"a"}, {u"xyxy", 3, u""}, {u"abc", 0, u"abc"},
  };
  for (const Case& c : cases) {
    CVString s(W(c.text));
    switch (c.how) {
      case 0: s.TrimLeft(); break;
      case 1: s.TrimRight(); break;
      case 2: s.TrimLeft(static_cast<unsigned char>('x')); break;
      default: s.TrimRight(W(u"xy")); break;
    }
    EXPECT_EQ(U16(s), c.want) << static_cast<int>(c.how);
    // Text that is trimmed away completely must also give up its block, like any other empty
    // string.
    if (c.want.empty()) {
      EXPECT_EQ(s.GetBuffer(0), nullptr);
    }
  }
  CVString unchanged("  a");
  // A null or empty set holds nothing to trim, and it does not fall back to spaces.
  unchanged.TrimLeft(static_cast<const unsigned short*>(nullptr));
  unchanged.TrimLeft(W(u""));
  EXPECT_EQ(U16(unchanged), u"  a");
}

TEST_F(CVStringTest, ReplacesUnitsAndTexts) {
  CVString s("aba");
  EXPECT_EQ(s.Replace('a', 'c'), 2);
  EXPECT_EQ(U16(s), u"cbc");
  // Replacing a unit by itself counts as no replacement, although the unit occurs twice.
  EXPECT_EQ(s.Replace('c', 'c'), 0);
  EXPECT_EQ(CVString().Replace('a', 'b'), 0);

  struct Case {
    const char16_t* text;
    const char16_t* oldText;
    const char16_t* newText;
    bool allowNull;
    int count;
    std::u16string want;
  } cases[] = {
      {u"aba", u"a", u"xy", false, 2, u"xybxy"},
      {u"aba", u"a", nullptr, false, 0, u"aba"},
      {u"aba", u"a", nullptr, true, 2, u"b"},
      {u"aaaa", u"aa", u"a", false, 2, u"aa"},  // the inserted text is not scanned again
      {u"abc", u"abc", u"", false, 1, u""},
      {u"abc", u"", u"x", false, 0, u"abc"},
      {u"abc", nullptr, u"x", true, 0, u"abc"},
      {u"abc", u"d", u"x", false, 0, u"abc"},
      {u"a\u4E00a", u"\u4E00", u"--", false, 1, u"a--a"},
  };
  for (const Case& c : cases) {
    CVString t(W(c.text));
    // The two functions part ways at a null new text: Replace refuses it and returns 0,
    // AllowNullReplace treats it as empty and removes each match. A null or empty old text matches
    // nothing in either.
    const int n = c.allowNull ? t.AllowNullReplace(W(c.oldText), W(c.newText))
                              : t.Replace(W(c.oldText), W(c.newText));
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(U16(t), c.want);
  }
}

TEST_F(CVStringTest, ReplaceKeepsANulUnitInsideTheText) {
  CVString s("ab");
  s += static_cast<unsigned short>(0);
  // Appending empty text must leave the string alone. Were it joined like other text, the length
  // word would survive but the units would be copied only up to the NUL.
  s += "";
  s += static_cast<unsigned short>('b');
  // Unlike Find, this replacement carries on past the NUL. Each of the two matches grows from 1
  // unit to 3, so 4 units become 8.
  EXPECT_EQ(s.Replace(W(u"b"), W(u"xyz")), 2);
  EXPECT_EQ(U16(s), std::u16string(u"axyz\0xyz", 8));
}

// The index is clamped before the count is applied: index -3 with count 2 removes the first two
// units, not none. A count past the end removes the rest, and an index past the end removes
// nothing.
TEST_F(CVStringTest, DeleteClampsItsRangeAndAnswersTheNewLength) {
  struct Case {
    const char16_t* text;
    int index;
    int count;
    int answer;
    std::u16string want;
  } cases[] = {
      {u"abcde", -3, 2, 3, u"cde"},  {u"abcde", 1, 10, 1, u"a"}, {u"abcde", 9, 1, 5, u"abcde"},
      {u"abcde", 1, 0, 5, u"abcde"}, {u"abcde", -1, 9, 0, u""},  {u"abcde", 0, 5, 0, u""},
      {u"abcde", 2, 1, 4, u"abde"},  {u"", 0, 1, 0, u""},
  };
  for (const Case& c : cases) {
    CVString s(W(c.text));
    EXPECT_EQ(s.Delete(c.index, c.count), c.answer) << c.index << "," << c.count;
    EXPECT_EQ(U16(s), c.want);
  }
}

// Each insertion returns the new length: 2 + 1, then 3 + 1, then 4 + 2. Null or empty text gives
// -1 instead and changes nothing.
TEST_F(CVStringTest, InsertPlacesTextBeforeTheClampedIndex) {
  CVString s("ac");
  EXPECT_EQ(s.Insert(1, 'b'), 3);
  EXPECT_EQ(s.Insert(-4, W(u"<")), 4);
  EXPECT_EQ(s.Insert(99, W(u">>")), 6);
  EXPECT_EQ(U16(s), u"<abc>>");
  EXPECT_EQ(s.Insert(0, W(u"")), -1);
  EXPECT_EQ(s.Insert(0, static_cast<const unsigned short*>(nullptr)), -1);
  EXPECT_EQ(U16(s), u"<abc>>");
  CVString empty;
  EXPECT_EQ(empty.Insert(3, 'x'), 1);
  EXPECT_EQ(U16(empty), u"x");
}

// One %s anywhere in the format switches to a simpler reader that looks at a single character
// after each percent sign. Any character it does not know is dropped and the rest of the
// conversion is printed as plain text, so %05d loses "%0" and leaves "5d".
TEST_F(CVStringTest, FormatUsesTheFullSyntaxOnlyWithoutAStringConversion) {
  struct Case {
    std::u16string got;
    std::u16string want;
  };
  auto format = [](const char16_t* fmt, auto... args) {
    CVString s;
    s.Format(W(fmt), args...);
    return U16(s);
  };
  // The value 2.25 is exact in binary, so one decimal place is a tie, and rounding to the even
  // digit gives 2.2.
  const Case cases[] = {
      {format(u"%s=%d", W(u"k"), 7), u"k=7"},
      {format(u"%05d", 7), u"00007"},
      {format(u"%2d|%0.1f|%x", 5, 2.25, 255), u" 5|2.2|ff"},
      {format(u"%s=%05d", W(u"k"), 7), u"k=5d"},
      // The dropped conversion still takes its argument, so the next one
      // reads the right value.
      {format(u"%s %05d %d", W(u"k"), 7, 8), u"k 5d 8"},
      {format(u"%s %ld %d", W(u"k"), 70L, 8), u"k d 8"},
      {format(u"%s %.2f %f", W(u"k"), 1.5, 2.5), u"k 2f 2.500000"},
      {format(u"%s %X %c %d", W(u"k"), 255, 'q', 9), u"k   9"},
      {format(u"%s|%i|%u|%x|%e|%g|%%", W(u"\u4E00"), -3, 4u, 26, 1.0, 0.5),
       u"\u4E00|-3|4|1a|1.000000e+00|0.5|%"},
      {format(u"%s", static_cast<const unsigned short*>(nullptr)), u""},
      {format(u"%s%", W(u"a")), u"a"},
      {format(u""), u""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(CVStringTest, FormatNeverWritesPastItsBuffers) {
  std::u16string longText(600, u'x');
  CVString s("keep");
  s.Format(W(u"%s"), W(longText.c_str()));
  // The output is limited to 511 bytes. Longer results are cut there, whether they come from a
  // long argument or from a wide field.
  EXPECT_EQ(s.GetLength(), 511);
  s.Format(W(u"%600d"), 1);
  EXPECT_EQ(s.GetLength(), 511);
  s = "keep";
  s.Format(W(longText.c_str()));
  EXPECT_TRUE(s.IsEmpty()) << "a format over 511 bytes formats nothing";
  std::u16string wide(300, u'\u4E00');
  s.Format(W(u"%s"), W(wide.c_str()));
  // Each character takes two bytes in the code page, so 255 of them fill 510 bytes and the one
  // byte left over stays unused.
  EXPECT_EQ(s.GetLength(), 255) << "a double-byte character is never split";
}

TEST(WideCharTest, ComparesAndSearchesUnits) {
  EXPECT_EQ(wcslen(nullptr), 0u);
  EXPECT_EQ(wcslen(W(u"abc")), 3u);
  EXPECT_EQ(wcscmp(W(u"abc"), W(u"abd")), -1);
  // The exact comparison gives only -1, 0 or 1, here even where one text is longer. The versions
  // without case below return the difference of the units instead.
  EXPECT_EQ(wcscmp(W(u"abd"), W(u"ab")), 1);
  EXPECT_EQ(wcscmp(W(u"ab"), W(u"ab")), 0);
  EXPECT_EQ(_wcsicmp(W(u"ABc"), W(u"abC")), 0);
  EXPECT_EQ(_wcsicmp(W(u"a"), W(u"ab")), -'b');
  EXPECT_EQ(_wcsicmp(W(u"ab"), W(u"a")), 'b');
  // The units differ only at index 2, so a limit of 2 sees equal texts and a limit of 3 does not.
  EXPECT_EQ(V_wcsncmp(W(u"abc"), W(u"abd"), 2), 0);
  EXPECT_EQ(V_wcsncmp(W(u"abc"), W(u"abd"), 3), -1);
  EXPECT_EQ(V_wcsncmp(W(u"x"), W(u"y"), 0), 0);

  const unsigned short* text = W(u"abcb");
  EXPECT_EQ(wcschr(text, 'b'), text + 1);
  // Searching for 0 finds the terminator, one past the last unit.
  EXPECT_EQ(wcschr(text, 0), text + 4);
  EXPECT_EQ(wcschr(text, 'z'), nullptr);
  EXPECT_EQ(wcsrchr(text, 'b'), text + 3);
  EXPECT_EQ(wcsstr(text, W(u"cb")), text + 2);
  EXPECT_EQ(wcsstr(text, W(u"")), text);
  // An empty text contains nothing, not even the empty text, while the line above finds the empty
  // text at the start.
  EXPECT_EQ(wcsstr(W(u""), W(u"")), nullptr);
  EXPECT_EQ(wcspbrk(text, W(u"dc")), text + 2);
  EXPECT_TRUE(iswspace(' '));
  // Only the space itself counts here, which is narrower than the standard function of this name.
  EXPECT_FALSE(iswspace('\t'));
  EXPECT_FALSE(VIsSpace('\n'));

  unsigned short buffer[4] = {9, 9, 9, 9};
  // The limit includes the terminator: with 3, two units and a NUL are written. The standard
  // function would copy three units and no terminator, which the nines in the buffer would expose.
  V_wcsncpy(buffer, W(u"abcdef"), 3);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"ab");
}

// Neither a plus sign nor leading spaces are accepted. A lone minus is counted as one used unit
// although no digit follows.
TEST(WideCharTest, ParsesNumbers) {
  struct Case {
    const char16_t* text;
    int value;
    int used;
  } decimal[] = {
      {u"-12a", -12, 3}, {u"+5", 0, 0}, {u" 5", 0, 0},
      {u"42", 42, 2},    {u"-", 0, 1},  {u"4294967297", 1, 10},  // wraps at 32 bits
  };
  for (const Case& c : decimal) {
    // Starting from -1 shows that the count is written even when no unit was used.
    int used = -1;
    EXPECT_EQ(_wtoi(W(c.text)), c.value);
    EXPECT_EQ(_wtol(W(c.text), &used), c.value);
    EXPECT_EQ(used, c.used);
  }
  // Hex digits fill all 32 bits, so eight F's read as -1. There is no prefix handling: "0x10"
  // stops at the x after one digit, and a sign ends the number at once.
  const Case hex[] = {{u"1aG", 26, 2}, {u"FFFFFFFF", -1, 8}, {u"0x10", 0, 1}, {u"-1", 0, 0}};
  for (const Case& c : hex) {
    int used = -1;
    EXPECT_EQ(V_wtol16(W(c.text), &used), c.value);
    EXPECT_EQ(used, c.used);
  }
  unsigned short* end = nullptr;
  const unsigned short* text = W(u"ff;");
  EXPECT_EQ(_vcstol(text, &end, 16), 255);
  EXPECT_EQ(end, text + 2);
  EXPECT_EQ(_vcstol(text, &end, 8), 0);
  EXPECT_EQ(end, text + 2) << "an unknown base leaves end untouched";
  EXPECT_EQ(_wtoi(nullptr), 0);
}

// Both functions return a new block that the caller releases with CVMem::Deallocate. They differ
// on nothing: a null wide text gives null, but an empty string gives an allocated empty text that
// has to be released too.
TEST_F(CVStringTest, NarrowCopiesGoThroughTheCodePage) {
  char* narrow = ConvertWideChar(W(u"a\u4E00"));
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "a\xD2\xBB");
  CVMem::Deallocate(narrow);
  EXPECT_EQ(ConvertWideChar(nullptr), nullptr);

  char* copy = GetCString(CVString(W(u"\u4E00b")));
  ASSERT_NE(copy, nullptr);
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_STREQ(copy,
               "\xD2\xBB"
               "b");
  CVMem::Deallocate(copy);
  copy = GetCString(CVString());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "");
  CVMem::Deallocate(copy);
}

// A double-byte character is treated as one unit: changing case leaves its bytes alone.
TEST(NarrowTextTest, ChangesCaseComparesAndReverses) {
  char text[] = "aBc\xD2\xBB";
  EXPECT_STREQ(V_strupr(text), "ABC\xD2\xBB");
  EXPECT_STREQ(V_strlwr(text), "abc\xD2\xBB");
  EXPECT_EQ(V_stricmp("ABC", "abc"), 0);
  EXPECT_LT(V_stricmp("ab", "abc"), 0);
  EXPECT_EQ(_strnicmp("abX", "ABY", 2), 0);
  EXPECT_NE(_strnicmp("abX", "ABY", 3), 0);
  // Reversing must keep the two bytes of each pair in order. Turning the bytes round one by one
  // would start the result with A1 B0, which is a different character.
  char mixed[] =
      "a\xD2\xBB"
      "b\xB0\xA1";
  EXPECT_STREQ(V_strrev(mixed),
               "\xB0\xA1"
               "b\xD2\xBB"
               "a");
}

}  // namespace
}  // namespace _korva_vi
