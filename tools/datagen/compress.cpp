/*
 * Compresses a buffer in one call, sizing the output for zlib's worst case and trimming it
 * afterwards.
 */
#include "tools/datagen/compress.h"

#include <zlib.h>

namespace korva::datagen {

Bytes zlib_compress(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

}  // namespace korva::datagen
