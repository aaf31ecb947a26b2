// How the package fuzzers deliver a reply body: in prefixes growing by
// `step` bytes, from the empty one to the whole body, as a download hands
// over what has arrived so far. Each prefix is copied to a buffer of exactly
// its size so that a read past it is caught.
#pragma once

#include <cstddef>
#include <vector>

namespace traffic_indoor_fuzz {

template <class Read>
void ForEachPrefix(const std::vector<char>& body, std::size_t step, Read&& read) {
  std::vector<char> prefix;
  for (std::size_t upto = 0;; upto += step) {
    const std::size_t n = upto < body.size() ? upto : body.size();
    prefix.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
    read(prefix);
    if (n == body.size()) break;
  }
}

}  // namespace traffic_indoor_fuzz
