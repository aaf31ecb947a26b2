// CQVMDBinaryPackage: follows the vector tile service's reply to one
// request for many tiles while it arrives. The reply answers the requested
// keys in request order; after each chunk the owner hands over the whole
// body received so far, and the package tells which leading entries are
// complete so they can be stored before the rest is in.
//
// Reply: entry count N (int32; a negative N, one above the requested count
// or above 500 is never read), N table entries of a length (int32: > 0 a
// tile record follows, -1 the tile is empty, -2 the tile is unchanged,
// anything else carries nothing) and four unread bytes, then the records of
// positive length back to back. Sums are taken in 64 bits; an entry is
// complete only when its last byte was received. Record starts point into
// the caller's buffer, which must outlive their use.
//
// Threads: one at a time (the owning temporary store holds its request
// mutex around every call).
#pragma once

#include <cstdint>
#include <optional>

#include "engine/base/CVArray.h"
#include "engine/data/reply_records.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVMDBinaryPackage : public ReplyRecords<500> {
 public:
  static constexpr std::int32_t kEmptyTile = -1;
  static constexpr std::int32_t kUnchangedTile = -2;

  CQVMDBinaryPackage() = default;
  CQVMDBinaryPackage(const CQVMDBinaryPackage&) = delete;
  CQVMDBinaryPackage& operator=(const CQVMDBinaryPackage&) = delete;

  // Both empty the keys and zero every count, start and length; Init gives 1.
  int Init();
  void Release();

  // Takes what `data` holds so far; always answers `length`.
  unsigned Read(const char* data, unsigned length);

  // Keys are requested, N ≥ 1 and the last Read completed more entries.
  int IsHaveReadedData() const;
  // A completed entry has a length below 1.
  int IsHaveInvalidIdx() const;
  // `key` is the same vector tile as a requested key / a completed entry's key.
  int IsHaveSendedData(const CQVDBID* key) const;
  int IsHaveLoadedData(const CQVDBID* key) const;
};

// The head of a stored vector tile record: {version, format, raw length,
// packed length (0: the payload is the raw block)}, little-endian.
struct VectorTileHead {
  static constexpr unsigned kSize = 16;
  // Larger blocks are refused before anything is inflated.
  static constexpr std::uint32_t kMaxRawLength = 16u * 1024u * 1024u;

  std::int32_t version = 0;
  std::int32_t format = 0;
  std::uint32_t rawLength = 0;
  std::uint32_t packedLength = 0;

  // The head of a record of at least 16 bytes, else none.
  static std::optional<VectorTileHead> Of(const unsigned char* data, std::uint64_t length);
  // Format exactly 2000 or 3000 (the decodings that exist).
  bool KnownFormat() const { return format == 2000 || format == 3000; }
  // A known format, a raw length of 1..16 MiB, a packed length 0 or below
  // the raw one, and the payload within `recordLength`.
  bool Decodable(std::uint64_t recordLength) const;
};

}  // namespace _korva_vi
