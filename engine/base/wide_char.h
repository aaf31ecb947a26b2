// The engine's own functions on NUL-terminated UTF-16 text (unsigned short
// units), its number parsers and a few narrow-text helpers.
//
// They behave like their C library namesakes on wchar_t except where noted:
// wcscmp answers only -1, 0 or 1, case folding touches ASCII letters only, and
// the only white space is U+0020. NULL pointers are accepted wherever a NULL
// answer makes sense; none of them allocates except ConvertWideChar.
#pragma once

#include <cstdarg>

namespace _korva_vi {

unsigned int wcslen(const unsigned short* p);
unsigned short* wcscpy(unsigned short* dst, const unsigned short* src);
unsigned short* wcscat(unsigned short* dst, const unsigned short* src);
int wcscmp(const unsigned short* a, const unsigned short* b);
// Difference of the first differing units after folding A-Z to a-z.
int _wcsicmp(const unsigned short* a, const unsigned short* b);
int V_wcsncmp(const unsigned short* a, const unsigned short* b, unsigned int n);
const unsigned short* wcschr(const unsigned short* p, unsigned short unit);
const unsigned short* wcsrchr(const unsigned short* p, unsigned short unit);
// NULL when hay is empty, even for an empty needle.
const unsigned short* wcsstr(const unsigned short* hay, const unsigned short* needle);
const unsigned short* wcspbrk(const unsigned short* p, const unsigned short* set);
unsigned short* _wcsupr(unsigned short* p);
unsigned short* _wcslwr(unsigned short* p);
unsigned short* _wcsrev(unsigned short* p);
int iswspace(unsigned short unit);
int VIsSpace(int c);
// Copies at most n units and always terminates within those n units (n >= 1).
unsigned short* V_wcsncpy(unsigned short* dst, const unsigned short* src, unsigned int n);

// Optional '-', then decimal digits; no white space, no '+'; wraps at 32 bits.
int _wtoi(const unsigned short* p);
int _wtol(const unsigned short* p, int* used);
// Hexadecimal digits without sign or prefix; wraps at 32 bits.
int V_wtol16(const unsigned short* p, int* used);
// Base 16 or 10 only; any other base answers 0 and leaves end untouched.
int _vcstol(const unsigned short* p, unsigned short** end, int base);

// A new narrow copy through the built-in code page: a CVMem block the caller
// frees with CVMem::Deallocate. NULL for NULL p or allocation failure.
char* ConvertWideChar(const unsigned short* p);

// Formats into dst, which holds 512 units; see CVString::Format. Answers the
// units written (a NUL follows when there is room).
int vswprintf(unsigned short* dst, const unsigned short* format, va_list args);

char* V_strlwr(char* s);
char* V_strupr(char* s);
int V_stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, unsigned int n);
// Reverses a narrow text, keeping the two bytes of each double-byte character
// together and in order.
char* V_strrev(char* s);

}  // namespace _korva_vi
