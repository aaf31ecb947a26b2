// The engine's hash maps against std::unordered_map: string keys to pointers
// and 32-bit keys to 32-bit values, insert and look-up of every key.
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "engine/base/CVMap.h"

namespace {

using namespace _korva_vi;
using Units = std::u16string;

// Times the engine's string and integer maps against std::unordered_map on the same generated
// keys. Registration builds the keys and copies them into the benchmark bodies, which fill both
// maps in the same order. The string maps have separate insert and look-up rows, while the integer
// maps do both in one run. The count checks need distinct keys, so both key makers rule out
// repeats. This helper passes a key's own storage to the engine as 16-bit units, so the pointer
// lasts only as long as the unchanged string.
const unsigned short* raw(const Units& s) {
  return reinterpret_cast<const unsigned short*>(s.c_str());
}

// The index at the end keeps keys distinct even if the generator repeats a number. That number has
// at most 10 digits, so a key with a four-digit index has at most 19 units.
std::vector<Units> stringKeys(int n) {
  korva::bench::Lcg rng(7);
  std::vector<Units> keys;
  for (int i = 0; i < n; ++i) {
    const std::string k = "poi-" + std::to_string(rng.next()) + "-" + std::to_string(i);
    keys.emplace_back(k.begin(), k.end());
  }
  return keys;
}

// A bucket count of about 1.2 entries per key, as engine callers size maps.
unsigned tableFor(int n) { return static_cast<unsigned>(n + n / 5) | 1u; }

// With sized set, both maps get room for n keys before the first insert; otherwise each starts
// from its defaults and the insert row includes any growth.
void registerStringMap(const std::string& name, int n, bool sized) {
  const std::vector<Units> keys = stringKeys(n);
  const std::string input = std::to_string(n) + " keys of ~18 units" +
                            (sized ? ", table sized for them" : ", default 17-bucket table");
  auto fill = [keys, n, sized](CVMapStringToPtr& m) {
    // For 10,000 keys tableFor gives 10,000 + 2,000 = 12,000, and setting the low bit makes it
    // 12,001.
    if (sized) m.InitHashTable(tableFor(n));
    // Values start at 1, so no key is stored with a null pointer and a look-up that finds nothing
    // can be told from the first key.
    for (std::size_t i = 0; i < keys.size(); ++i)
      m.SetAt(raw(keys[i]), reinterpret_cast<void*>(i + 1));
  };
  auto fillRef = [keys, n, sized](std::unordered_map<Units, void*>& m) {
    if (sized) m.reserve(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < keys.size(); ++i)
      m.emplace(keys[i], reinterpret_cast<void*>(i + 1));
  };
  const auto micro = [](auto* b) { b->Unit(benchmark::kMicrosecond); };

  korva::bench::both(korva::bench::compare(
                         "string_map_insert_" + name, input, "std::unordered_map",
                         [fill, n](benchmark::State& state) {
                           for (auto _ : state) {
                             // The map is made and destroyed inside the loop, so set-up and
                             // tear-down count in the insert row, as on the other side.
                             CVMapStringToPtr m;
                             fill(m);
                             if (m.GetCount() != n) return state.SkipWithError("keys lost");
                           }
                         },
                         [fillRef](benchmark::State& state) {
                           for (auto _ : state) {
                             std::unordered_map<Units, void*> m;
                             fillRef(m);
                             benchmark::DoNotOptimize(m.size());
                           }
                         }),
                     micro);

  korva::bench::both(korva::bench::compare(
                         "string_map_lookup_" + name, input, "std::unordered_map",
                         [fill, keys](benchmark::State& state) {
                           CVMapStringToPtr m;
                           // Filled once outside the loop, so that the row times look-ups alone.
                           fill(m);
                           for (auto _ : state) {
                             std::size_t sum = 0;
                             for (const Units& k : keys) {
                               // Reset for each key, so a miss cannot add the previous key's value
                               // again.
                               void* v = nullptr;
                               m.Lookup(raw(k), v);
                               sum += reinterpret_cast<std::size_t>(v);
                             }
                             // The stored values are 1 to n, so their sum is n(n + 1) / 2: 500,500
                             // for 1,000 keys. Checking it also keeps the look-ups from being
                             // optimised away.
                             if (sum != keys.size() * (keys.size() + 1) / 2)
                               return state.SkipWithError("wrong values");
                           }
                         },
                         [fillRef, keys](benchmark::State& state) {
                           std::unordered_map<Units, void*> m;
                           fillRef(m);
                           for (auto _ : state) {
                             // The find results are used unchecked, which holds because the map
                             // was filled from these same keys.
                             std::size_t sum = 0;
                             for (const Units& k : keys)
                               sum += reinterpret_cast<std::size_t>(m.find(k)->second);
                             benchmark::DoNotOptimize(sum);
                           }
                         }),
                     micro);
}

// 32-bit keys: random ones, and consecutive ids as a data set hands them out.
void registerIntMap(const std::string& name, std::vector<std::uint32_t> keys,
                    const std::string& input) {
  // The keys must be distinct, since the engine side compares its entry count with this number.
  const int n = static_cast<int>(keys.size());
  const auto micro = [](auto* b) { b->Unit(benchmark::kMicrosecond); };
  korva::bench::both(korva::bench::compare(
                         "int_map_insert_lookup_" + name, input, "std::unordered_map",
                         [keys, n](benchmark::State& state) {
                           for (auto _ : state) {
                             CVMapULongToULong m;
                             m.InitHashTable(tableFor(n));
                             // The stored value differs from the key, and the same XOR on reading
                             // gives the key back: key 1 is stored as 0x5A5A5A5B and adds 1 to the
                             // sum.
                             for (std::uint32_t k : keys) m.SetAt(k, k ^ 0x5A5A5A5Au);
                             // The sum needs 64 bits: the keys 0 to 99,999 already add up to
                             // 4,999,950,000, more than 32 bits can hold.
                             std::uint64_t sum = 0;
                             for (std::uint32_t k : keys) {
                               std::uint32_t v = 0;
                               m.Lookup(k, v);
                               sum += v ^ 0x5A5A5A5Au;
                             }
                             benchmark::DoNotOptimize(sum);
                             if (m.GetCount() != n) return state.SkipWithError("keys lost");
                           }
                         },
                         [keys, n](benchmark::State& state) {
                           for (auto _ : state) {
                             std::unordered_map<std::uint32_t, std::uint32_t> m;
                             // Room is reserved before the inserts, to match the sized table on
                             // the engine side.
                             m.reserve(static_cast<std::size_t>(n));
                             for (std::uint32_t k : keys) m.emplace(k, k ^ 0x5A5A5A5Au);
                             std::uint64_t sum = 0;
                             for (std::uint32_t k : keys) sum += m.find(k)->second ^ 0x5A5A5A5Au;
                             benchmark::DoNotOptimize(sum);
                           }
                         }),
                     micro);
}

const bool registered = [] {
  registerStringMap("sized", 10000, true);
  registerStringMap("default_table", 1000, false);

  korva::bench::Lcg rng(11);
  std::vector<std::uint32_t> random, consecutive;
  // Drops repeats from the generator, so the loop goes on until there are 100,000 distinct keys.
  std::unordered_map<std::uint32_t, bool> seen;
  while (random.size() < 100000) {
    const std::uint32_t k = rng.next();
    if (seen.emplace(k, true).second) random.push_back(k);
  }
  for (std::uint32_t i = 0; i < 100000; ++i) consecutive.push_back(i);
  registerIntMap("random", random, "100,000 random keys, sized table, insert then look up each");
  registerIntMap("consecutive", consecutive,
                 "100,000 keys 0..99,999, sized table, insert then look up each");
  return true;
}();

}  // namespace
