// The head of an offline city package as the import checks it: the header
// message with the index of the package's parts, and the map head its first
// map part starts with (city, format, version, bounds).
//
// Any thread; reads the open file it is given with pread, never moving its
// offset.
#pragma once

#include <cstdint>
#include <string>

namespace _korva_vi::offline_import {

struct PackageHead {
  std::uint32_t cityId = 0, format = 0, version = 0;
  std::int32_t left = 0, bottom = 0, right = 0, top = 0;
};

enum class HeadRead {
  kRead,   // a head that passes its checks
  kBad,    // what the file holds is no package head
  kError,  // a read failed: nothing is known of what the file holds
};

// Reads the stored digest (the first 32 bytes), the header message and the
// map head of the package of `length` bytes open on `fd`.
HeadRead ReadPackageHead(int fd, std::uint64_t length, std::string& storedDigest,
                         PackageHead& head);

}  // namespace _korva_vi::offline_import
