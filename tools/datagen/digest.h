// The MD5 digests offline packages and their patches carry, with the
// sampling rules that keep large files cheap to check. Lower-case
// hexadecimal, computed with OpenSSL. Called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

// Lower-case hexadecimal MD5 of `size` bytes at `data`.
std::string md5_hex(const std::uint8_t* data, std::size_t size);
std::string md5_hex(const Bytes& data);

// The digest an offline package stores in its first 32 bytes: of everything
// from offset 32 on, or, once that is more than 1048576 bytes, of three
// 204800-byte samples at offsets 32, length / 2 and length - 204800.
// `file` is the whole package; its first 32 bytes are not read.
std::string package_digest(const Bytes& file);
// The same rule for a file whose stamp covers everything from `head` on
// (resource packs: 46).
std::string digest_after(const Bytes& file, std::size_t head);

// The digest an offline traffic file carries at byte 120: of its body (byte
// 152 on) when that is at most 614400 bytes, else of three 204800-byte
// samples, from byte 152, from 152 + body / 3, and the file's last 204800
// bytes. Empty for a file shorter than 152 bytes.
std::string offline_traffic_digest(const Bytes& file);

// The digest a patch carries behind its marker, over its hashed area (from
// offset 33 to the end): whole up to 999999 bytes, else of its first 200000
// bytes, the 200000 at half its length and its last 200000.
std::string patch_digest(const std::uint8_t* area, std::size_t size);

}  // namespace korva::datagen
