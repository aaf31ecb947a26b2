/*
 * Stores and edits text by building each new result in a fresh block owned by a local string, then
 * handing that block to the target. AllocateData makes the block, AssignUnits fills one from a
 * range of units, and TakeOver frees the target's old block and moves the new one in. The old
 * block lives until TakeOver, so a source may point into the string being changed. Copying,
 * replacing and deleting go by the stored length, while searching and trimming stop at the first
 * NUL unit, so the two see different ends when the text holds a NUL.
 */
#include "engine/base/CVString.h"

#include <cstdarg>
#include <cstring>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"

namespace _korva_vi {

namespace {

// The largest length whose block size (2n + 6 bytes) still fits an int.
constexpr int kMaxLength = (0x7FFFFFFF - 6) / 2;

// Units of a narrow text through the built-in code page, in a scratch block of
// as many units as bytes (a double-byte character never makes more than one).
struct NarrowUnits {
  explicit NarrowUnits(const char* text) {
    // Null, empty or overlong text leaves units null and count 0, which AssignUnits turns into the
    // empty string.
    if (text == nullptr || text[0] == 0) return;
    const std::size_t bytes = std::strlen(text);
    if (bytes > static_cast<std::size_t>(kMaxLength)) return;
    units = VNew<unsigned short>(static_cast<int>(bytes), __FILE__, __LINE__);
    if (units == nullptr) return;
    count = CVCMMap::MultiByteToWideChar(0, text, static_cast<int>(bytes), units,
                                         static_cast<int>(bytes));
  }
  ~NarrowUnits() { VDelete(units); }
  // A copy would free the same scratch block a second time.
  NarrowUnits(const NarrowUnits&) = delete;
  NarrowUnits& operator=(const NarrowUnits&) = delete;

  unsigned short* units = nullptr;
  int count = 0;
};

// The set ends at its first NUL, so a NUL unit is never a member.
bool InSet(unsigned short unit, const unsigned short* set) {
  for (; *set != 0; ++set) {
    if (*set == unit) return true;
  }
  return false;
}

using UnitCompare = int (*)(const unsigned short*, const unsigned short*);

// A full order: the empty string sorts first.
int CompareStrings(const CVString& a, const CVString& b, UnitCompare compare) {
  // An empty string converts to a null pointer, so empty sides are settled here and compare
  // receives real text on both sides.
  if (a.IsEmpty()) return b.IsEmpty() ? 0 : -1;
  if (b.IsEmpty()) return 1;
  return compare(a, b);
}

// An equality test: an empty side answers 1 unless both are empty.
int CompareText(const CVString& a, const unsigned short* text, UnitCompare compare) {
  // Null text counts as empty text, so it equals an empty string.
  if (text == nullptr || text[0] == 0) return a.IsEmpty() ? 0 : 1;
  if (a.IsEmpty()) return 1;
  return compare(a, text);
}

}  // namespace

CVString::CVString() : m_pData(nullptr) {}

// m_pData must be null before AssignUnits runs, because TakeOver frees whatever block it finds
// there.
CVString::CVString(const CVString& other) : m_pData(nullptr) {
  AssignUnits(other.m_pData, other.GetLength());
}

CVString::CVString(CVString&& other) noexcept : m_pData(other.m_pData) { other.m_pData = nullptr; }

CVString::CVString(const char* text) : m_pData(nullptr) {
  // The scratch units have to outlive the copy; the destructor of narrow frees them afterwards.
  NarrowUnits narrow(text);
  AssignUnits(narrow.units, narrow.count);
}

CVString::CVString(const unsigned short* text) : m_pData(nullptr) {
  const unsigned int n = wcslen(text);
  if (n > 0 && n <= static_cast<unsigned>(kMaxLength)) AssignUnits(text, static_cast<int>(n));
}

CVString::~CVString() { ReleaseData(); }

CVStringData* CVString::GetData() const {
  // m_pData points just past the header, so one CVStringData back is the start of the heap block.
  return m_pData == nullptr ? nullptr : reinterpret_cast<CVStringData*>(m_pData) - 1;
}

bool CVString::AllocateData(int n) {
  if (n <= 0 || n > kMaxLength) return false;
  // Four bytes of length, 2n of units and two for the closing NUL: 3 units take 12 bytes. The zero
  // fill below is what writes that NUL.
  const unsigned bytes = 2u * static_cast<unsigned>(n) + 6u;
  void* block = CVMem::Allocate(bytes, __FILE__, __LINE__);
  if (block == nullptr) return false;
  std::memset(block, 0, bytes);
  auto* data = static_cast<CVStringData*>(block);
  data->nDataLength = n;
  // The old pointer is overwritten, so this is called on freshly constructed local strings that
  // hold no block yet.
  m_pData = data->data();
  return true;
}

// With n of 0 the copy is skipped, the string becomes empty and the answer is true. On a failed
// allocation the old text stays. units may lie inside this string's own block, as TrimLeft relies
// on.
bool CVString::AssignUnits(const unsigned short* units, int n) {
  CVString built;
  if (n > 0) {
    if (!built.AllocateData(n)) return false;
    std::memcpy(built.m_pData, units, 2u * static_cast<unsigned>(n));
  }
  TakeOver(built);
  return true;
}

void CVString::TakeOver(CVString& other) {
  // Without this test a self-move would free the block and lose the text.
  if (&other == this) return;
  ReleaseData();
  m_pData = other.m_pData;
  // Clearing the source leaves the block with one owner, so the destructor of other frees nothing.
  other.m_pData = nullptr;
}

CVString& CVString::operator=(const CVString& other) {
  if (&other != this) AssignUnits(other.m_pData, other.GetLength());
  return *this;
}

CVString& CVString::operator=(CVString&& other) noexcept {
  TakeOver(other);
  return *this;
}

CVString& CVString::operator=(const unsigned short* text) {
  // The new text is complete before the old block goes, so text may point into this string. If
  // building fails, built is empty and so is this string afterwards.
  CVString built(text);
  TakeOver(built);
  return *this;
}

CVString& CVString::operator=(const char* text) {
  CVString built(text);
  TakeOver(built);
  return *this;
}

void CVString::Empty() { ReleaseData(); }

void CVString::ReleaseData() {
  if (m_pData != nullptr) {
    // GetData works from m_pData, so the block must be freed before the pointer is cleared.
    CVMem::Deallocate(GetData());
    m_pData = nullptr;
  }
}

int CVString::GetLength() const { return m_pData == nullptr ? 0 : GetData()->nDataLength; }

bool CVString::IsEmpty() const { return GetLength() == 0; }

unsigned short CVString::GetAt(int i) const { return (i >= 0 && i < GetLength()) ? m_pData[i] : 0; }

void CVString::SetAt(int i, unsigned short unit) {
  // Writing 0 does not shorten the text; the stored length stays as it was.
  if (i >= 0 && i < GetLength()) m_pData[i] = unit;
}

unsigned short CVString::operator[](int i) const { return m_pData == nullptr ? 0 : m_pData[i]; }

unsigned short* CVString::GetBuffer(int i) const {
  return m_pData == nullptr ? nullptr : m_pData + i;
}

unsigned short* CVString::GetBufferSetLength(int n) {
  if (n <= 0) {
    ReleaseData();
    return nullptr;
  }
  CVString built;
  // Unlike the other edits, a failed allocation here drops the old text.
  if (!built.AllocateData(n)) {
    ReleaseData();
    return nullptr;
  }
  // Shrinking "abcd" to 2 keeps "ab". Growing "ab" to 5 keeps both units, followed by three zero
  // units, and GetLength then reports 5.
  const int keep = GetLength() < n ? GetLength() : n;
  if (keep > 0) std::memcpy(built.m_pData, m_pData, 2u * static_cast<unsigned>(keep));
  TakeOver(built);
  return m_pData;
}

CVString& CVString::operator+=(const CVString& other) {
  if (other.IsEmpty()) return *this;
  // From here on both sides have a block, which the wide copy functions below need.
  if (IsEmpty()) return *this = other;
  const long long sum = static_cast<long long>(GetLength()) + other.GetLength();
  CVString built;
  // A sum over kMaxLength or a failed allocation leaves the text without the addition.
  if (sum > kMaxLength || !built.AllocateData(static_cast<int>(sum))) return *this;
  wcscpy(built.m_pData, m_pData);
  wcscat(built.m_pData, other.m_pData);
  // Both sources have been read by now, so other may be this string itself.
  TakeOver(built);
  return *this;
}

CVString& CVString::operator+=(const char* text) {
  if (text == nullptr || text[0] == 0) return *this;
  return *this += CVString(text);
}

CVString& CVString::operator+=(const unsigned short* text) {
  if (text == nullptr || text[0] == 0) return *this;
  return *this += CVString(text);
}

CVString& CVString::operator+=(unsigned short unit) {
  const int n = GetLength();
  CVString built;
  // At kMaxLength units AllocateData refuses n + 1 and the string stays unchanged.
  if (!built.AllocateData(n + 1)) return *this;
  if (n > 0) std::memcpy(built.m_pData, m_pData, 2u * static_cast<unsigned>(n));
  // This fills the last unit; the NUL after it comes from the zero fill. A unit of 0 is stored and
  // counted like any other.
  built.m_pData[n] = unit;
  TakeOver(built);
  return *this;
}

int CVString::Compare(const CVString& other) const { return CompareStrings(*this, other, wcscmp); }

int CVString::Compare(const unsigned short* text) const { return CompareText(*this, text, wcscmp); }

int CVString::Compare(const char* text) const {
  if (text == nullptr || text[0] == 0) return IsEmpty() ? 0 : 1;
  // The temporary lives until the comparison is done. Text that converts to nothing arrives as a
  // null pointer, which CompareText takes as empty.
  return CompareText(*this, CVString(text), wcscmp);
}

int CVString::CompareNoCase(const CVString& other) const {
  return CompareStrings(*this, other, _wcsicmp);
}

int CVString::CompareNoCase(const unsigned short* text) const {
  return CompareText(*this, text, _wcsicmp);
}

int CVString::CompareNoCase(const char* text) const {
  if (text == nullptr || text[0] == 0) return IsEmpty() ? 0 : 1;
  return CompareText(*this, CVString(text), _wcsicmp);
}

CVString CVString::Mid(int first, int count) const {
  const int length = GetLength();
  // A negative first moves to 0 without shortening count: Mid(-2, 3) of "abcde" gives "abc".
  if (first < 0) first = 0;
  if (length == 0 || count <= 0 || first >= length) return CVString();
  // Comparing with length - first avoids adding first and count, which could overflow. Mid(3, 10)
  // of "abcde" cuts count to 2 and gives "de".
  if (count > length - first) count = length - first;
  CVString result;
  result.AssignUnits(m_pData + first, count);
  return result;
}

CVString CVString::Mid(int first) const {
  const int length = GetLength();
  if (first < 0) first = 0;
  if (length == 0 || first >= length) return CVString();
  return Mid(first, length - first);
}

CVString CVString::Left(int n) const { return Mid(0, n); }

CVString CVString::Right(int n) const {
  const int length = GetLength();
  if (length == 0) return CVString();
  if (n < 0) n = 0;
  if (n > length) n = length;
  // Right(2) of "abcde" becomes Mid(3, 2), "de". For n of 0 the count is 0 and Mid answers the
  // empty string.
  return Mid(length - n, n);
}

int CVString::Find(unsigned short unit, int start) const {
  const int length = GetLength();
  if (length == 0 || start >= length) return -1;
  int i = start < 0 ? 0 : start;
  for (; i < length && m_pData[i] != 0; ++i) {
    if (m_pData[i] == unit) return i;
  }
  // The loop stops at a NUL. It is a hit for unit 0 only inside the stored length; the closing NUL
  // of "abc" at index 3 gives -1.
  return (unit == 0 && i < length) ? i : -1;
}

int CVString::Find(const unsigned short* text, int start) const {
  const int length = GetLength();
  // start may equal length: the search then begins at the closing NUL, which is still inside the
  // block.
  if (length == 0 || text == nullptr || start > length) return -1;
  if (start < 0) start = 0;
  const unsigned short* hit = wcsstr(m_pData + start, text);
  // The index counts from the beginning of the text, not from start.
  return hit == nullptr ? -1 : static_cast<int>(hit - m_pData);
}

int CVString::Find(const char* text, int start) const {
  if (text == nullptr) return -1;
  const CVString converted(text);
  static const unsigned short kEmpty[1] = {0};
  const unsigned short* units = converted;
  // An empty converted string yields a null pointer, which the wide overload would answer with -1;
  // kEmpty makes it a search for empty text instead.
  return Find(units == nullptr ? kEmpty : units, start);
}

int CVString::ReverseFind(unsigned short unit) const {
  if (IsEmpty()) return -1;
  const unsigned short* hit = wcsrchr(m_pData, unit);
  if (hit == nullptr) return -1;
  const int index = static_cast<int>(hit - m_pData);
  // A search for 0 can land on the closing NUL at index GetLength(), which is not part of the
  // text.
  return index < GetLength() ? index : -1;
}

int CVString::FindOneOf(const unsigned short* set) const {
  if (IsEmpty() || set == nullptr) return -1;
  const unsigned short* hit = wcspbrk(m_pData, set);
  return hit == nullptr ? -1 : static_cast<int>(hit - m_pData);
}

void CVString::MakeUpper() {
  if (m_pData != nullptr) _wcsupr(m_pData);
}

void CVString::MakeLower() {
  if (m_pData != nullptr) _wcslwr(m_pData);
}

void CVString::MakeReverse() {
  if (m_pData != nullptr) _wcsrev(m_pData);
}

void CVString::TrimLeft() { TrimLeft(static_cast<unsigned char>(' ')); }

void CVString::TrimRight() { TrimRight(static_cast<unsigned char>(' ')); }

void CVString::TrimLeft(unsigned char c) {
  // c is widened as it is, without the code page, into a one-unit set for the overload below.
  const unsigned short set[2] = {c, 0};
  if (c == 0) return;
  TrimLeft(set);
}

void CVString::TrimRight(unsigned char c) {
  const unsigned short set[2] = {c, 0};
  if (c == 0) return;
  TrimRight(set);
}

void CVString::TrimLeft(const unsigned short* set) {
  if (set == nullptr || set[0] == 0 || IsEmpty()) return;
  // n stops at the first NUL, so trimming also cuts off zero units left by GetBufferSetLength and
  // anything behind them.
  const int n = static_cast<int>(wcslen(m_pData));
  int i = 0;
  while (i < n && InSet(m_pData[i], set)) ++i;
  // The block is kept only when no unit was stripped and no NUL shortened the text.
  if (i == 0 && n == GetLength()) return;
  AssignUnits(m_pData + i, n - i);
}

void CVString::TrimRight(const unsigned short* set) {
  if (set == nullptr || set[0] == 0 || IsEmpty()) return;
  const int n = static_cast<int>(wcslen(m_pData));
  int end = n;
  while (end > 0 && InSet(m_pData[end - 1], set)) --end;
  if (end == GetLength()) return;
  // "ab  " has n 4 and end 2, leaving "ab". When each unit is in the set, end is 0 and the string
  // becomes empty.
  AssignUnits(m_pData, end);
}

int CVString::Replace(unsigned short a, unsigned short b) {
  // Equal units answer 0 even if the text contains them, since nothing would change.
  if (IsEmpty() || a == b) return 0;
  int replaced = 0;
  for (int i = 0; i < GetLength(); ++i) {
    if (m_pData[i] == a) {
      m_pData[i] = b;
      ++replaced;
    }
  }
  return replaced;
}

int CVString::Replace(const unsigned short* oldText, const unsigned short* newText) {
  // Null is refused here, while AllowNullReplace takes it as empty text and so deletes the
  // matches.
  if (newText == nullptr) return 0;
  return ReplaceText(oldText, newText);
}

int CVString::AllowNullReplace(const unsigned short* oldText, const unsigned short* newText) {
  static const unsigned short kEmpty[1] = {0};
  return ReplaceText(oldText, newText == nullptr ? kEmpty : newText);
}

// Both passes walk the whole stored length, so a NUL unit inside the text is
// kept as text and the counting and rebuilding passes always agree.
int CVString::ReplaceText(const unsigned short* oldText, const unsigned short* newText) {
  // An empty oldText would match without advancing i, and the loops below would never end.
  if (oldText == nullptr || oldText[0] == 0 || IsEmpty()) return 0;
  const int length = GetLength();
  const int oldLength = static_cast<int>(wcslen(oldText));
  const long long newLength = wcslen(newText);
  auto matchesAt = [&](int i) {
    return i + oldLength <= length &&
           std::memcmp(m_pData + i, oldText, 2u * static_cast<unsigned>(oldLength)) == 0;
  };
  int occurrences = 0;
  for (int i = 0; i < length;) {
    if (matchesAt(i)) {
      ++occurrences;
      // Stepping over the whole match keeps matches from overlapping: "aa" occurs once in "aaa".
      i += oldLength;
    } else {
      ++i;
    }
  }
  if (occurrences == 0) return 0;
  // Replacing "-" by "--" in "a-b-c" gives 5 + (2 - 1) * 2 = 7 units.
  const long long total = length + (newLength - oldLength) * occurrences;
  if (total > kMaxLength) return 0;
  CVString built;
  // A total of 0 leaves built without a block, so TakeOver empties the string.
  if (total > 0) {
    if (!built.AllocateData(static_cast<int>(total))) return 0;
    unsigned short* out = built.m_pData;
    for (int i = 0; i < length;) {
      if (matchesAt(i)) {
        std::memcpy(out, newText, 2u * static_cast<unsigned>(newLength));
        out += newLength;
        i += oldLength;
      } else {
        *out++ = m_pData[i++];
      }
    }
  }
  // oldText and newText may point into this string, because its block is freed only here.
  TakeOver(built);
  return occurrences;
}

int CVString::Delete(int index, int count) {
  const int length = GetLength();
  if (length == 0) return 0;
  if (count <= 0 || index >= length) return length;
  if (index < 0) {
    // A negative index moves to 0 and count stays whole: Delete(-1, 2) on "abcd" leaves "cd" and
    // answers 2.
    index = 0;
    if (count > length) {
      ReleaseData();
      return 0;
    }
  }
  if (count > length - index) count = length - index;
  const int remaining = length - count;
  // AllocateData refuses 0 units, which would otherwise be reported as the failure value -1.
  if (remaining == 0) {
    ReleaseData();
    return 0;
  }
  CVString built;
  if (!built.AllocateData(remaining)) return -1;
  std::memcpy(built.m_pData, m_pData, 2u * static_cast<unsigned>(index));
  // Delete(1, 2) on "abcde" copies "a", then the 2 units from index 3, giving "ade".
  std::memcpy(built.m_pData + index, m_pData + index + count,
              2u * static_cast<unsigned>(length - index - count));
  TakeOver(built);
  return remaining;
}

int CVString::Insert(int index, unsigned short unit) {
  const unsigned short text[2] = {unit, 0};
  // The text overload measures up to the first NUL and would see nothing to insert.
  if (unit == 0) {
    // A NUL unit is still one unit of text here.
    const int length = GetLength();
    if (index < 0) index = 0;
    if (index > length) index = length;
    CVString built;
    // The zero fill already provides the new unit, so the copies only leave a gap at index.
    if (!built.AllocateData(length + 1)) return -1;
    if (index > 0) std::memcpy(built.m_pData, m_pData, 2u * static_cast<unsigned>(index));
    if (length > index)
      std::memcpy(built.m_pData + index + 1, m_pData + index,
                  2u * static_cast<unsigned>(length - index));
    TakeOver(built);
    return length + 1;
  }
  return Insert(index, text);
}

int CVString::Insert(int index, const unsigned short* text) {
  if (text == nullptr) return -1;
  const int length = GetLength();
  const unsigned int add = wcslen(text);
  if (add == 0) return length == 0 ? 0 : -1;
  // Stored lengths never exceed kMaxLength, so the difference is not negative and the cast is
  // sound; total then fits an int.
  if (add > static_cast<unsigned>(kMaxLength - length)) return -1;
  if (index < 0) index = 0;
  if (index > length) index = length;
  const int total = length + static_cast<int>(add);
  CVString built;
  if (!built.AllocateData(total)) return -1;
  if (index > 0) std::memcpy(built.m_pData, m_pData, 2u * static_cast<unsigned>(index));
  // Inserting "bc" at 1 into "ad" places "a", "bc" and "d", and the answer is 4.
  std::memcpy(built.m_pData + index, text, 2u * add);
  if (length > index)
    std::memcpy(built.m_pData + index + add, m_pData + index,
                2u * static_cast<unsigned>(length - index));
  TakeOver(built);
  return total;
}

void CVString::Format(const unsigned short* format, ...) {
  auto* buffer = static_cast<unsigned short*>(CVMem::Allocate(1024, __FILE__, __LINE__));
  if (buffer == nullptr) return;
  std::memset(buffer, 0, 1024);
  va_list args;
  va_start(args, format);
  const int units = vswprintf(buffer, format, args);
  va_end(args);
  // n ends at the returned count or the first NUL, whichever comes first. A negative count gives 0
  // and empties the string.
  int n = 0;
  while (n < units && buffer[n] != 0) ++n;
  // Formatting is finished before the old block is freed, so an argument may be this string's own
  // text.
  AssignUnits(buffer, n);
  CVMem::Deallocate(buffer);
}

CVString operator+(const CVString& a, const CVString& b) {
  CVString result(a);
  // If the append cannot allocate, the result is just the copy of a.
  result += b;
  return result;
}

CVString operator+(const CVString& a, const char* b) {
  CVString result(a);
  result += b;
  return result;
}

CVString operator+(const CVString& a, const unsigned short* b) {
  CVString result(a);
  result += b;
  return result;
}

CVString operator+(const char* a, const CVString& b) {
  CVString result(a);
  result += b;
  return result;
}

CVString operator+(const unsigned short* a, const CVString& b) {
  CVString result(a);
  result += b;
  return result;
}

bool operator==(const CVString& a, const CVString& b) { return a.Compare(b) == 0; }

bool operator!=(const CVString& a, const CVString& b) { return a.Compare(b) != 0; }

bool operator<(const CVString& a, const CVString& b) { return a.Compare(b) < 0; }

char* GetCString(const CVString& s) {
  const unsigned short* units = s;
  // The first conversion, with no output buffer, only measures; the second writes. An empty string
  // skips both and gives a one-byte block holding NUL.
  const int bytes = units == nullptr ? 0
                                     : CVCMMap::WideCharToMultiByte(0, units, s.GetLength(),
                                                                    nullptr, 0, nullptr, nullptr);
  // The extra byte is not offered to the conversion, so it stays zero and ends the text.
  auto* out =
      static_cast<char*>(CVMem::Allocate(static_cast<unsigned>(bytes) + 1, __FILE__, __LINE__));
  if (out == nullptr) return nullptr;
  std::memset(out, 0, static_cast<unsigned>(bytes) + 1);
  if (bytes > 0)
    CVCMMap::WideCharToMultiByte(0, units, s.GetLength(), out, bytes, nullptr, nullptr);
  return out;
}

}  // namespace _korva_vi
