// The indoor service's reply to a request for many keys: a record count, a
// table of record lengths (each followed by four unused bytes) and the
// records back to back in request order; a record announced with a negative
// length (-1, -2: nothing for that key) takes no bytes. Written from the
// format's table, with switches for the counts and lengths a hostile peer
// could send. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

struct IndoorReplyRecord {
  Bytes data;
  std::optional<std::int32_t> length;  // the table's length instead of data's

  static IndoorReplyRecord of(Bytes data) { return {std::move(data), std::nullopt}; }
  // A key the service has nothing for: a negative length, no bytes.
  static IndoorReplyRecord missing(std::int32_t length = -1) { return {{}, length}; }
};

struct IndoorReplyOptions {
  std::optional<std::int32_t> count;  // N instead of the records'
  std::uint32_t unread = 0;           // the four bytes after each length
};

Bytes indoor_reply_package(const std::vector<IndoorReplyRecord>& records,
                           const IndoorReplyOptions& options = {});

}  // namespace korva::datagen
