// CQVDDBinaryPackage: follows the satellite service's reply to one request
// for many tiles while it arrives; the owner hands over the whole body
// received so far after each slice.
//
// Reply (little-endian): the data area's offset D from the start (a D past
// the bytes received waits for more), the entry count N (int32; negative
// or above the requested count: never read), N entries {offset from D
// (int32; negative: no data), length (int32: > 0 image bytes, 0 the tile
// has no image, negative nothing)}, the data area. An entry is complete when
// its length is below 1, it has no data, it is longer than 8 MiB (skipped)
// or its last byte has arrived. Record starts point into the caller's
// buffer, which must outlive their use.
//
// Threads: one at a time (the satellite store holds its request mutex).
#pragma once

#include <cstdint>

#include "engine/data/reply_records.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDDBinaryPackage : public ReplyRecords<500> {
 public:
  // Entries longer than this are skipped.
  static constexpr std::int32_t kMaxEntry = 8 << 20;

  CQVDDBinaryPackage() = default;
  CQVDDBinaryPackage(const CQVDDBinaryPackage&) = delete;
  CQVDDBinaryPackage& operator=(const CQVDDBinaryPackage&) = delete;

  // Both empty the keys and zero every count, start and length; Init gives 1.
  int Init();
  void Release();
  // Takes what `data` holds so far; always answers `length`.
  unsigned Read(const char* data, unsigned length);
  // Keys are requested, N ≥ 1 and the last Read completed more entries.
  int IsHaveReadedData() const;
  // A completed entry has a length below 1.
  int IsHaveInvalidIdx() const;
  // `key` is the same satellite tile (version, level, column, row) as a
  // requested key / a completed entry's key.
  int IsHaveSendedData(const CQVDBID* key) const;
  int IsHaveLoadedData(const CQVDBID* key) const;
};

}  // namespace _korva_vi
