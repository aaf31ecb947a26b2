// The engine's vswprintf behind CVString::Format.
//
// A format containing "%s" goes through a reduced formatter in which every
// conversion prints as exactly two characters (no flags, widths or length
// modifiers); all other formats go whole to the C library. Whatever the input,
// nothing is written past the 512-byte scratch buffers or the 512-unit
// destination, and every conversion consumes the argument it names, so a
// conversion the reduced formatter cannot print never shifts later arguments.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/base/wide_char.h"

namespace _korva_vi {

namespace {

constexpr int kScratchBytes = 512;
constexpr int kDestinationUnits = 512;

class NarrowOut {
 public:
  explicit NarrowOut(char* buffer) : m_buffer(buffer) {}
  void Put(char c) {
    if (m_used < kScratchBytes - 1) m_buffer[m_used++] = c;
  }
  void Put(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(text[i]);
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }

 private:
  char* m_buffer;
  int m_used = 0;
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kLongDouble };

// Consumes the argument of a conversion the reduced formatter does not print:
// fmt points just behind the '%'. Answers how many characters the conversion
// spans behind the '%', not counting an unknown conversion character.
std::size_t SkipConversion(const char* fmt, va_list* ap) {
  std::size_t i = 0;
  while (fmt[i] != 0 && std::strchr("-+ #0'", fmt[i]) != nullptr) ++i;
  if (fmt[i] == '*') {
    (void)va_arg(*ap, int);
    ++i;
  } else {
    while (fmt[i] >= '0' && fmt[i] <= '9') ++i;
  }
  if (fmt[i] == '.') {
    ++i;
    if (fmt[i] == '*') {
      (void)va_arg(*ap, int);
      ++i;
    } else {
      while (fmt[i] >= '0' && fmt[i] <= '9') ++i;
    }
  }
  Length length = Length::kNone;
  switch (fmt[i]) {
    case 'h':
      length = fmt[i + 1] == 'h' ? Length::kChar : Length::kShort;
      i += fmt[i + 1] == 'h' ? 2 : 1;
      break;
    case 'l':
      length = fmt[i + 1] == 'l' ? Length::kLongLong : Length::kLong;
      i += fmt[i + 1] == 'l' ? 2 : 1;
      break;
    case 'q':
    case 'j':
      length = Length::kLongLong;
      ++i;
      break;
    case 'z':
    case 'Z':
    case 't':
      length = Length::kSize;
      ++i;
      break;
    case 'L':
      length = Length::kLongDouble;
      ++i;
      break;
    default: break;
  }
  switch (fmt[i]) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (length == Length::kLongLong) {
        (void)va_arg(*ap, long long);
      } else if (length == Length::kLong || length == Length::kSize) {
        (void)va_arg(*ap, long);
      } else {
        (void)va_arg(*ap, int);
      }
      return i + 1;
    case 'c':
    case 'C': (void)va_arg(*ap, int); return i + 1;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (length == Length::kLongDouble) {
        (void)va_arg(*ap, long double);
      } else {
        (void)va_arg(*ap, double);
      }
      return i + 1;
    case 's':
    case 'S':
    case 'p':
    case 'n': (void)va_arg(*ap, void*); return i + 1;
    default: return i;
  }
}

template <typename T>
void PutNumber(NarrowOut& sink, char conversion, T value) {
  const char format[3] = {'%', conversion, 0};
  char number[64];
  std::snprintf(number, sizeof number, format, value);
  sink.Put(number);
}

void Vswprintf_ResetArg(char* out, const char* fmt, va_list* ap) {
  NarrowOut sink(out);
  for (std::size_t i = 0; fmt[i] != 0;) {
    if (fmt[i] != '%') {
      sink.Put(fmt[i++]);
      continue;
    }
    const char c = fmt[i + 1];
    switch (c) {
      case '%': sink.Put('%'); break;
      case 'd':
      case 'i':
      case 'u':
      case 'x': PutNumber(sink, c, va_arg(*ap, int)); break;
      case 'e':
      case 'f':
      case 'g': PutNumber(sink, c, va_arg(*ap, double)); break;
      case 's': {
        char* text = ConvertWideChar(va_arg(*ap, const unsigned short*));
        if (text != nullptr) sink.Put(text);
        CVMem::Deallocate(text);
        break;
      }
      case 0: return;
      default: {
        // The two characters are dropped and the rest of the conversion is
        // copied as text, but its argument is consumed all the same.
        const std::size_t span = SkipConversion(fmt + i + 1, ap);
        if (span > 1) sink.Put(fmt + i + 2, span - 1);
        i += 1 + (span > 0 ? span : 1);
        continue;
      }
    }
    i += 2;
  }
}

}  // namespace

int vswprintf(unsigned short* dst, const unsigned short* format, va_list args) {
  if (dst == nullptr || format == nullptr) return 0;
  const int formatBytes = CVCMMap::WideCharToMultiByte(0, format, -1, nullptr, 0, nullptr, nullptr);
  if (formatBytes > kScratchBytes - 1) return 0;
  char narrowFormat[kScratchBytes] = {};
  CVCMMap::WideCharToMultiByte(0, format, -1, narrowFormat, formatBytes, nullptr, nullptr);

  char narrow[kScratchBytes] = {};
  va_list ap;
  va_copy(ap, args);
  if (std::strstr(narrowFormat, "%s") != nullptr) {
    Vswprintf_ResetArg(narrow, narrowFormat, &ap);
  } else {
    std::vsnprintf(narrow, sizeof narrow, narrowFormat, ap);
  }
  va_end(ap);

  const int units = CVCMMap::MultiByteToWideChar(0, narrow, static_cast<int>(std::strlen(narrow)),
                                                 dst, kDestinationUnits);
  if (units < kDestinationUnits) dst[units] = 0;
  return units;
}

}  // namespace _korva_vi
