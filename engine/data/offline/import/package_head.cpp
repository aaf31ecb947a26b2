/*
 * Pulls the stored digest and the map head out of an open package by following its layout: a
 * 36-byte prefix, a header message whose size the prefix gives, then the parts that message
 * indexes. A size or offset taken from the file is checked against the file's length before it is
 * used to read. Failed reads are reported apart from bad content, so a caller can put a file off
 * instead of refusing it.
 */
#include "engine/data/offline/import/package_head.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/data/le_fields.h"
#include "engine/model/nanopb_map.h"

namespace _korva_vi::offline_import {

namespace {

constexpr std::uint32_t kMapHead = 256;
constexpr std::uint32_t kMaxHeaderMessage = 1u << 20;

// Reads `length` bytes at `at`: kBad when the file ends first.
HeadRead ReadAt(int fd, std::uint64_t at, void* into, std::size_t length) {
  auto* out = static_cast<unsigned char*>(into);
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HeadRead::kError;
    if (n == 0) return HeadRead::kBad;
    out += n;
    at += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return HeadRead::kRead;
}

}  // namespace

HeadRead ReadPackageHead(int fd, std::uint64_t length, std::string& storedDigest,
                         PackageHead& head) {
  unsigned char prefix[36];
  if (length < sizeof prefix) return HeadRead::kBad;
  if (const HeadRead r = ReadAt(fd, 0, prefix, sizeof prefix); r != HeadRead::kRead) return r;
  storedDigest.assign(reinterpret_cast<const char*>(prefix), 32);
  const std::uint32_t n = le_fields::U32(prefix + 32);
  // The length is at least 36 here, so the subtraction cannot wrap; the cap bounds what a stored
  // size can make the vector allocate.
  if (n == 0 || n > kMaxHeaderMessage || n > length - 36) return HeadRead::kBad;
  std::vector<unsigned char> message(n);
  if (const HeadRead r = ReadAt(fd, 36, message.data(), n); r != HeadRead::kRead) return r;
  pb_dezadu_vectordata_PackageHeader header{};
  bool found = false;
  std::uint32_t offset = 0;
  const bool decoded =
      nanopb_decode_vmap_package_header(message.data(), static_cast<int>(n), &header);
  if (decoded) {
    if (const auto* list = PBListOf<pb_dezadu_vectordata_SubDataIndex>(header.sub_data)) {
      for (int i = 0; i < list->GetSize(); ++i) {
        if (list->GetAt(i).kind == 0) {
          found = true;
          offset = list->GetAt(i).offset;
        }
      }
    }
  }
  // Released whether or not the decode succeeded, and only once the offset has been copied out of
  // the list.
  nanopb_release_vmap_package_header(&header);
  if (!decoded || !found) return HeadRead::kBad;
  const std::uint64_t at = 36ull + n + offset;
  unsigned char map[kMapHead];
  // With n = 100 and offset = 50 the map head starts at 186, so the file must hold 442 bytes.
  // Testing the start first keeps the subtraction from wrapping.
  if (at > length || length - at < kMapHead) return HeadRead::kBad;
  if (const HeadRead r = ReadAt(fd, at, map, kMapHead); r != HeadRead::kRead) return r;
  head.format = le_fields::U32(map + 4);
  if (head.format != 2000 && head.format != 3000) return HeadRead::kBad;
  head.cityId = le_fields::U32(map);
  head.version = le_fields::U32(map + 8);
  head.left = le_fields::I32(map + 44);
  head.bottom = le_fields::I32(map + 48);
  head.right = le_fields::I32(map + 52);
  head.top = le_fields::I32(map + 56);
  return HeadRead::kRead;
}

}  // namespace _korva_vi::offline_import
