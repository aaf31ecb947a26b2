// Resource packs in any form a reader may meet, hostile ones included: the
// head text and data area are taken as given, and the magic, the claimed head
// length and the stamp can be set apart from them. The well-formed writer is
// resource_pack in service_replies.h. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

struct RawPackOptions {
  std::string magic = "RS";  // the first two bytes (padded with zeros)
  std::uint32_t version = 1;
  std::uint32_t compatibility = 1;
  // The head length written at 10; the head text's own length when unset.
  std::optional<std::uint32_t> head_length;
  bool stamp = false;  // the MD5 stamp of the finished bytes at 14
};

// 46-byte header, then `head` as it is, then `data`.
Bytes raw_resource_pack(const std::string& head, const Bytes& data,
                        const RawPackOptions& options = {});

}  // namespace korva::datagen
