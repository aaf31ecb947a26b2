// Deterministic inputs shared by the engine base benchmarks: a place-search
// answer as JSON text (ASCII, so every peer reads the same bytes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korva::bench {

// A small, fixed-seed generator, so every run times the same input.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Uniform in [0, n).
  std::uint32_t below(std::uint32_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

// {"status":0,"total":n,"results":[{uid, name, location{lat,lng}, address,
// tags[], score, open, phone}, ...]}: about 250 bytes per result.
inline std::string poiDocument(int results) {
  Lcg rng(42);
  std::string out =
      "{\"status\":0,\"message\":\"ok\",\"total\":" + std::to_string(results) + ",\"results\":[";
  char buf[512];
  for (int i = 0; i < results; ++i) {
    const double lat = 30 + rng.below(1000000) / 1e5;
    const double lng = 110 + rng.below(1000000) / 1e5;
    std::snprintf(
        buf, sizeof buf,
        "%s{\"uid\":\"%08x%08x\",\"name\":\"Place %d\",\"location\":{\"lat\":%.6f,\"lng\":%.6f},"
        "\"address\":\"%u Harbour Road, District "
        "%u\",\"tags\":[\"food\",\"parking\",\"open-late\"],"
        "\"score\":%.1f,\"open\":%s,\"phone\":null,\"detail\":{\"rooms\":%u,\"url\":\"https://"
        "example.test/p/%d\"}}",
        i == 0 ? "" : ",", rng.next(), rng.next(), i, lat, lng, rng.below(999) + 1,
        rng.below(20) + 1, rng.below(50) / 10.0, rng.below(2) ? "true" : "false", rng.below(400),
        i);
    out += buf;
  }
  out += "]}";
  return out;
}

}  // namespace korva::bench
