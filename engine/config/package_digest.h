// The digest that offline city packages and resource packs carry of
// themselves: the MD5 (32 lower-case hexadecimal characters) of everything
// after a fixed head when that is at most 1 MiB; of a larger body, only of
// three samples of 204800 bytes (right after the head, from the middle of
// the file, and the file's last bytes), so checking a large file costs the
// same as checking a small one. Any thread; the file belongs to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "engine/system/CVFile.h"

namespace _korva_vi {

// Computes the digest of the open `file` of `length` bytes with a head of
// `head` bytes; false (and `out` untouched) when the file is shorter than
// the head or a read comes up short.
bool QVDCSampledDigest(CVFile& file, std::uint32_t length, std::uint32_t head, std::string& out);

}  // namespace _korva_vi
