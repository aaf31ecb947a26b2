// CQVDHBinaryPackage: the heat-map request in flight (the keys asked for)
// and the parse state of its reply, which the owner hands over whole after
// each slice that arrives.
//
// Reply (little-endian): the data area's offset H from the start (uint32;
// nothing is read before H bytes are in), the package version (int32), the
// tiles' time to live in seconds (int32), the entry count N (int32, taken
// once it is positive; negative or above the requested count: never read),
// N entries {offset from H (int32; negative: no data), length (int32: > 0
// a PNG, 0 an empty tile, negative no answer)}, the data area. An entry is
// complete when its length is below 1, it has no data, it is longer than
// 8 MiB (skipped) or its last byte has arrived. Record starts point into the
// caller's buffer, which must outlive their use.
//
// Threads: one at a time (the heat-map store holds its request mutex).
#pragma once

#include <cstdint>

#include "engine/data/reply_records.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDHBinaryPackage : public ReplyRecords<500> {
 public:
  static constexpr std::int32_t kMaxEntry = 8 << 20;

  CQVDHBinaryPackage() = default;
  CQVDHBinaryPackage(const CQVDHBinaryPackage&) = delete;
  CQVDHBinaryPackage& operator=(const CQVDHBinaryPackage&) = delete;

  // Empties the keys and zeroes the counts, starts and lengths (not the
  // version and time to live, which every Read rewrites).
  void Release() { ClearRecords(); }
  // Takes what `data` holds so far; always answers `length`.
  unsigned Read(const char* data, unsigned length);
  // `key` is the same tile (version, level, column, row) as one of the
  // requested keys / of the completed entries' keys (0 with none requested).
  int IsHaveSendedData(const CQVDBID* key) const;
  int IsHaveLoadedData(const CQVDBID* key) const;

  std::int32_t m_nVersion = 0;
  std::int32_t m_nTimeToLive = 0;
};

}  // namespace _korva_vi
