// CVString: the engine's one string type.
//
// Text is UTF-16 units with a stored length in one heap block (a 32-bit length
// word, the units, a NUL unit); the empty string holds no block at all, and
// every change of length makes a new exact-size block. Copies are deep; a move
// hands the block over and leaves the source empty, allocating nothing. Narrow
// (char) text is converted through the built-in double-byte code page, never
// through UTF-8 (use CVCMMap for UTF-8). No operation throws; allocation
// failure leaves the string as it was or empty. Not thread-safe.
#pragma once

#include "engine/base/wide_char.h"

namespace _korva_vi {

// The header in front of a string's units.
struct CVStringData {
  int nDataLength;
  unsigned short* data() { return reinterpret_cast<unsigned short*>(this + 1); }
};

class CVString {
 public:
  CVString();
  CVString(const CVString& other);
  CVString(CVString&& other) noexcept;
  CVString(const char* text);
  CVString(const unsigned short* text);
  virtual ~CVString();

  CVString& operator=(const CVString& other);
  CVString& operator=(CVString&& other) noexcept;
  CVString& operator=(const unsigned short* text);
  CVString& operator=(const char* text);

  void Empty();
  void ReleaseData();
  int GetLength() const;
  int GetCharCount() const { return GetLength(); }
  bool IsEmpty() const;
  unsigned short GetAt(int i) const;
  void SetAt(int i, unsigned short unit);
  // No bound check; 0 for the empty string.
  unsigned short operator[](int i) const;
  // Pointer to unit i of the existing block (no check, no growth); NULL for
  // the empty string.
  unsigned short* GetBuffer(int i = 0) const;
  operator const unsigned short*() const { return m_pData; }
  operator unsigned short*() { return m_pData; }
  // A block of exactly n units keeping the first min(n, length) units, the
  // rest zero; NULL (and empty) for n <= 0.
  unsigned short* GetBufferSetLength(int n);
  void ReleaseBuffer() {}

  CVString& operator+=(const CVString& other);
  CVString& operator+=(const char* text);
  CVString& operator+=(const unsigned short* text);
  CVString& operator+=(unsigned short unit);

  // The CVString form is a full order (empty first); the text forms answer 1
  // when this is empty and the text is not, for equality tests.
  int Compare(const CVString& other) const;
  int Compare(const unsigned short* text) const;
  int Compare(const char* text) const;
  int CompareNoCase(const CVString& other) const;
  int CompareNoCase(const unsigned short* text) const;
  int CompareNoCase(const char* text) const;

  CVString Mid(int first, int count) const;
  CVString Mid(int first) const;
  CVString Left(int n) const;
  CVString Right(int n) const;
  int Find(unsigned short unit, int start = 0) const;
  int Find(const unsigned short* text, int start = 0) const;
  int Find(const char* text, int start = 0) const;
  int ReverseFind(unsigned short unit) const;
  int FindOneOf(const unsigned short* set) const;

  void MakeUpper();
  void MakeLower();
  void MakeReverse();
  void TrimLeft();
  void TrimRight();
  void TrimLeft(unsigned char c);
  void TrimRight(unsigned char c);
  void TrimLeft(const unsigned short* set);
  void TrimRight(const unsigned short* set);
  int Replace(unsigned short a, unsigned short b);
  int Replace(const unsigned short* oldText, const unsigned short* newText);
  int AllowNullReplace(const unsigned short* oldText, const unsigned short* newText);
  int Delete(int index, int count = 1);
  int Insert(int index, unsigned short unit);
  int Insert(int index, const unsigned short* text);
  // printf-style into a 512-unit buffer; "%s" takes UTF-16 text. A format
  // with "%s" goes through a reduced formatter without widths; others get
  // the full C syntax. Every conversion consumes its argument.
  void Format(const unsigned short* format, ...);

 private:
  CVStringData* GetData() const;
  // A zero-filled block of n units (not freeing any old one); false for n <= 0
  // or allocation failure.
  bool AllocateData(int n);
  // Replaces the text with units[0, n) in a new block.
  bool AssignUnits(const unsigned short* units, int n);
  void TakeOver(CVString& other);
  int ReplaceText(const unsigned short* oldText, const unsigned short* newText);

  unsigned short* m_pData;
};

CVString operator+(const CVString& a, const CVString& b);
CVString operator+(const CVString& a, const char* b);
CVString operator+(const CVString& a, const unsigned short* b);
CVString operator+(const char* a, const CVString& b);
CVString operator+(const unsigned short* a, const CVString& b);

bool operator==(const CVString& a, const CVString& b);
bool operator!=(const CVString& a, const CVString& b);
bool operator<(const CVString& a, const CVString& b);

// A new narrow copy of s through the built-in code page, zero-filled and
// terminated, from CVMem (the caller frees it with CVMem::Deallocate); NULL
// when the allocation fails.
char* GetCString(const CVString& s);

}  // namespace _korva_vi
