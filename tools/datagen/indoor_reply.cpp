/*
 * Encodes a reply as a count, a length table and the record bytes, in that order.
 */
#include "tools/datagen/indoor_reply.h"

namespace korva::datagen {

Bytes indoor_reply_package(const std::vector<IndoorReplyRecord>& records,
                           const IndoorReplyOptions& options) {
  Bytes out;
  append_le32(out, static_cast<std::uint32_t>(
                       options.count.value_or(static_cast<std::int32_t>(records.size()))));
  for (const IndoorReplyRecord& r : records) {
    // An override changes only the announced length; the data below is appended in full, and
    // missing() adds nothing because its data is empty.
    append_le32(out, static_cast<std::uint32_t>(
                         r.length.value_or(static_cast<std::int32_t>(r.data.size()))));
    append_le32(out, options.unread);
  }
  for (const IndoorReplyRecord& r : records) append(out, r.data);
  return out;
}

}  // namespace korva::datagen
