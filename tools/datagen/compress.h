// zlib's `compress` at its default level: the packing of tile records,
// package tiles and name sets that the engine unpacks with `uncompress`.
// Any thread.
#pragma once

#include "tools/datagen/bytes.h"

namespace korva::datagen {

// Empty only when zlib fails (it never returns empty output otherwise).
Bytes zlib_compress(const Bytes& data);

}  // namespace korva::datagen
