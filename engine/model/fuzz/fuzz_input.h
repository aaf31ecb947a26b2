// How the model fuzzers split their input, shared with the seed writer so the
// seeds land where the fuzzers look.
//
// pb_decode_fuzz: byte 0 picks the decode entry (modulo kEntryCount), the rest
// is the message. cursor_fuzz: bytes 0-1 (little-endian) give the block's
// length, then the block, then the name set.
#pragma once

namespace model_fuzz {

enum Entry {
  kScene,
  kContainer,
  kRepHead,
  kOfflineVersion,
  kNames,
  kBlock,
  kPackageHeader,
  kDesExt,
  kEntryCount,
};

}  // namespace model_fuzz
