// Side-by-side benchmarks: our code and a reference doing the same work on
// the same input, registered as a pair so bench/report.py can put them in one
// row of the ratio table.
//
// Names are "<comparison>/ours" and "<comparison>/ref:<reference>"; the label
// of both runs states the input. Counters named "cmp_<what>_<unit>" on both
// sides get a row of their own (lower is better). A pair must never compare
// different work silently: a benchmark whose two sides disagree on their
// result reports an error instead of a time.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <utility>

namespace korva::bench {

struct Pair {
  benchmark::internal::Benchmark* ours;
  benchmark::internal::Benchmark* ref;
};

// Registers both sides. `ours` and `ref` are callables taking benchmark::State&.
template <class Ours, class Ref>
Pair compare(const std::string& comparison, const std::string& input, const std::string& reference,
             Ours ours, Ref ref) {
  auto labelled = [input](auto body) {
    return [input, body = std::move(body)](benchmark::State& state) mutable {
      state.SetLabel(input);
      body(state);
    };
  };
  Pair p;
  p.ours = benchmark::RegisterBenchmark((comparison + "/ours").c_str(), labelled(std::move(ours)));
  p.ref = benchmark::RegisterBenchmark((comparison + "/ref:" + reference).c_str(),
                                       labelled(std::move(ref)));
  return p;
}

// Applies `configure` to both sides of a pair (units, real time, iterations).
template <class F>
void both(const Pair& p, F configure) {
  configure(p.ours);
  configure(p.ref);
}

// Keeps freed memory in the process. Left to its defaults, glibc hands large
// freed blocks (deflate's state, a decoded body) back to the kernel, so the
// next run of the same work also times page faults, by a different amount for
// each side depending on where its blocks land. Compute benchmarks call this
// once so that both sides are timed on their own work.
inline void steadyHeap() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace korva::bench
