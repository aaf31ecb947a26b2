// CVString append, find and compare against std::u16string on the same units.
#include <string>

#include "bench/common/compare.h"
#include "engine/base/CVString.h"

namespace {

using namespace _korva_vi;
using Units = std::u16string;

const unsigned short* raw(const Units& s) {
  return reinterpret_cast<const unsigned short*>(s.c_str());
}

// Text of `n` units cycling through letters, so a needle made of digits
// occurs only where it is planted.
Units text(int n) {
  Units out;
  for (int i = 0; i < n; ++i) out += static_cast<char16_t>(u'a' + i % 26);
  return out;
}

const bool registered = [] {
  using korva::bench::compare;
  const auto micro = [](auto* b) { b->Unit(benchmark::kMicrosecond); };
  const auto nano = [](auto* b) { b->Unit(benchmark::kNanosecond); };

  // Appending 256 parts of 16 units builds a 4,096-unit text.
  const Units piece = u"0123456789abcdef";
  korva::bench::both(
      compare(
          "cvstring_append", "256 appends of 16 units (4,096 units)", "std::u16string",
          [piece](benchmark::State& state) {
            const CVString p(raw(piece));
            for (auto _ : state) {
              CVString s;
              for (int i = 0; i < 256; ++i) s += p;
              benchmark::DoNotOptimize(s.GetBuffer());
              if (s.GetLength() != 4096) return state.SkipWithError("wrong length");
            }
          },
          [piece](benchmark::State& state) {
            for (auto _ : state) {
              Units s;
              for (int i = 0; i < 256; ++i) s += piece;
              benchmark::DoNotOptimize(s.data());
            }
          }),
      micro);

  // A needle planted near the end of a 64 Ki-unit text.
  Units hay = text(65536);
  const Units needle = u"4711-4712";
  hay.replace(65000, needle.size(), needle);
  korva::bench::both(
      compare(
          "cvstring_find", "9-unit needle at 65,000 of 65,536 units", "std::u16string",
          [hay, needle](benchmark::State& state) {
            const CVString h(raw(hay));
            for (auto _ : state) {
              const int at = h.Find(raw(needle));
              if (at != 65000) return state.SkipWithError("needle not found where planted");
              benchmark::DoNotOptimize(at);
            }
          },
          [hay, needle](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(hay.find(needle));
          }),
      micro);

  // Equal texts but for the last unit: the whole length is compared.
  const Units a = text(256);
  Units b = a;
  b.back() = u'#';
  korva::bench::both(compare(
                         "cvstring_compare", "256 units, differing in the last", "std::u16string",
                         [a, b](benchmark::State& state) {
                           const CVString x(raw(a)), y(raw(b));
                           for (auto _ : state) {
                             const int c = x.Compare(y);
                             if (c == 0) return state.SkipWithError("texts compared equal");
                             benchmark::DoNotOptimize(c);
                           }
                         },
                         [a, b](benchmark::State& state) {
                           for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
                         }),
                     nano);
  return true;
}();

}  // namespace
