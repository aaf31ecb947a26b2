/*
 * Builds service replies in memory, either as encoded binary messages or as JSON text joined by
 * hand, along with style containers and resource packs. The JSON version replies start from one
 * shared opening that leaves the outer object unclosed; each function adds its own part and the
 * last brace. The offline-version reply takes two finished JSON texts, encodes them as one message
 * and puts it behind a result message in the binary envelope. No state is kept between calls.
 */
#include "tools/datagen/service_replies.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/base/bin_patch.h"
#include "tools/datagen/compress.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/pb/messages.h"
#include "tools/datagen/resource_packs.h"

namespace korva::datagen {

namespace {

// Closes the inner object only: error 0 gives {"result":{"error":0} and the caller must still add
// the outer closing brace.
std::string result_json(std::int32_t error) {
  return "{\"result\":{\"error\":" + std::to_string(error) + "}";
}

// Decides on the comma from the last character, so `out` must already hold at least the opening
// brace.
void member(std::string& out, const char* key, std::int64_t v) {
  if (out.back() != '{') out += ',';
  out += std::string("\"") + key + "\":" + std::to_string(v);
}

// An unset value leaves the key out altogether. Plain integers pick the overload above, since that
// needs no conversion to optional, and so does *v here, which keeps this from calling itself.
void member(std::string& out, const char* key, const std::optional<std::int32_t>& v) {
  if (v) member(out, key, *v);
}

}  // namespace

Bytes reply_envelope(const std::vector<EnvelopeMessage>& messages, const EnvelopeOptions& options) {
  std::vector<std::size_t> order = options.data_order;
  if (order.empty()) {
    for (std::size_t i = 0; i < messages.size(); ++i) order.push_back(i);
  }
  Bytes data;
  std::vector<std::size_t> offset(messages.size(), 0);
  // Offsets follow the data order but are stored by message index. With messages of 3 and 5 bytes
  // and order {1, 0}, message 1 gets offset 0 and message 0 gets offset 5. An index missing from
  // the order adds no bytes, though the head still lists that message with offset 0 and its full
  // length.
  for (const std::size_t i : order) {
    offset[i] = data.size();
    append(data, messages[i].bytes);
  }
  pb::RepHead head;
  if (!options.omit_digest) {
    // Taken over the data part alone, after it is complete, so the data order changes the digest.
    std::string digest = md5_hex(data);
    if (options.upper_case_digest) {
      std::transform(digest.begin(), digest.end(), digest.begin(),
                     [](char c) { return static_cast<char>(std::toupper(c)); });
    }
    // Swapping the first digit for a different one guarantees a mismatch while the digest keeps
    // its length and stays hexadecimal.
    if (options.wrong_digest) digest[0] = digest[0] == '0' ? '1' : '0';
    head.md5(digest);
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    head.message_head(pb::MessageHead()
                          .offset(static_cast<std::int64_t>(offset[i]))
                          .length(static_cast<std::int64_t>(messages[i].bytes.size()))
                          .name(messages[i].name));
  }
  const Bytes encoded = head.encode();
  Bytes out;
  // An overridden length changes only these four bytes; the encoded head still follows in full.
  append_be32(out, options.head_length.value_or(static_cast<std::uint32_t>(encoded.size())));
  append(out, encoded);
  append(out, data);
  return out;
}

Bytes result_message(std::optional<std::int32_t> type, std::optional<std::int32_t> error) {
  pb::Result result;
  if (type) result.type(*type);
  if (error) result.error(*error);
  return result.encode();
}

Bytes offline_version_reply(const std::string& map_reply, const std::string& search_reply,
                            std::int32_t error) {
  // `error` goes into the Result message only; the two texts carry their own error values.
  return reply_envelope(
      {{"Result", result_message(1, error)},
       {"OfflineVersion",
        pb::OfflineVersion().map_version(map_reply).search_version(search_reply).encode()}});
}

std::string version_reply(const std::vector<AssetVersion>& assets, std::int32_t error) {
  std::string out = result_json(error) + ",\"content\":[";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (i) out += ',';
    out += "{\"path\":\"" + assets[i].path + "\",\"version\":" + std::to_string(assets[i].version) +
           "}";
  }
  return out + "]}";
}

std::string offline_data_reply(const OfflineDataVersions& v, std::int32_t error) {
  std::string content = "{";
  member(content, "v_dat", v.dat);
  member(content, "v_gdat", v.gdat);
  // Written by hand because `member` takes integers only. One decimal is kept, so 12 becomes 12.0.
  if (v.date) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", *v.date);
    content += std::string(content.back() == '{' ? "" : ",") + "\"v_date\":" + text;
  }
  member(content, "v_cdx", v.cdx);
  member(content, "v_gcdx", v.gcdx);
  member(content, "v_hot", v.hot);
  content += "}";
  std::string out = result_json(error) + ",\"content\":" + content;
  // With no cities the key is still written, as an empty array; only `omit_extend` removes it.
  if (!v.omit_extend) {
    out += ",\"extend\":[";
    for (std::size_t i = 0; i < v.cities.size(); ++i) {
      const OfflineCityVersion& c = v.cities[i];
      std::string city = "{";
      member(city, "cityid", c.city_id);
      member(city, "ver", c.version);
      member(city, "dstsize", c.dst_size);
      member(city, "size", c.size);
      member(city, "ctrl", c.ctrl);
      member(city, "force", c.force);
      member(city, "note", c.note);
      member(city, "subnote", c.subnote);
      member(city, "gsize", c.zip_size);
      member(city, "gver", c.zip_version);
      out += (i ? "," : "") + city + "}";
    }
    out += "]";
  }
  return out + "}";
}

std::string search_reply(std::int32_t offsv, const std::vector<SearchCity>& cities,
                         std::int32_t error) {
  std::string out =
      result_json(error) + ",\"content\":{\"offsv\":" + std::to_string(offsv) + ",\"citylist\":[";
  for (std::size_t i = 0; i < cities.size(); ++i) {
    out += std::string(i ? "," : "") + "{\"i\":" + std::to_string(cities[i].id) +
           ",\"s\":" + std::to_string(cities[i].size) + "}";
  }
  // Closes the city list, the content and the outer object left open by `result_json`.
  return out + "]}}";
}

std::string indoor_version_reply(std::int32_t dat, std::int32_t idrbb, std::int32_t idrstyle,
                                 std::int32_t rsc, std::int32_t error) {
  return result_json(error) + ",\"content\":{\"v_dat\":" + std::to_string(dat) +
         ",\"v_idrbb\":" + std::to_string(idrbb) + ",\"v_idrstyle\":" + std::to_string(idrstyle) +
         ",\"v_rsc\":" + std::to_string(rsc) + "}}";
}

std::string bar_version_reply(const std::string& version, std::int32_t error) {
  return result_json(error) + ",\"bar\":{\"version\":\"" + version + "\"}}";
}

// The digest and the length describe the file before compression, not the payload bytes.
Bytes style_container(const Bytes& file) {
  return pb::ContainerMessage()
      .mode(0)
      .payload_md5(md5_hex(file))
      .payload(zlib_compress(file))
      .unpacked_length(static_cast<std::int64_t>(file.size()))
      .encode();
}

Bytes style_patch(const Bytes& live, const Bytes& next) {
  // The patch's uncompressed form bounds what the codec needs to write.
  Bytes patch(64 + 2 * (live.size() + next.size()) + 4096);
  // Holds the buffer's capacity going in and the patch's length coming out. Files of 100 and 200
  // bytes get 64 + 600 + 4096 = 4760 bytes of room.
  int length = static_cast<int>(patch.size());
  if (_korva_vi::bin_patch_diff_ex(patch.data(), &length, live.data(),
                                   static_cast<int>(live.size()), next.data(),
                                   static_cast<int>(next.size())) < 0) {
    return {};
  }
  patch.resize(static_cast<std::size_t>(length));
  return patch;
}

// Here the payload digest covers the patch as carried, while the patched digest and the length
// describe `next`, the result of applying it.
Bytes style_patch_container(const Bytes& live, const Bytes& next) {
  const Bytes patch = style_patch(live, next);
  if (patch.empty()) return {};
  return pb::ContainerMessage()
      .mode(1)
      .patched_md5(md5_hex(next))
      .payload_md5(md5_hex(patch))
      .payload(patch)
      .unpacked_length(static_cast<std::int64_t>(next.size()))
      .encode();
}

Bytes resource_pack(const std::vector<ResourceEntry>& entries, const ResourcePackOptions& options) {
  std::string head = std::string("{\"ua\":") + (options.update_only ? "1" : "0") + ",\"files\":[";
  Bytes data;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // "p" counts from the start of the entry bytes, so it must be read before this entry is
    // appended. Entries of 10 and 4 bytes get positions 0 and 10. Names are copied unescaped and
    // must already be valid inside a JSON string.
    head += std::string(i ? "," : "") + "{\"n\":\"" + entries[i].name +
            "\",\"p\":" + std::to_string(data.size()) +
            ",\"l\":" + std::to_string(entries[i].bytes.size()) + "}";
    append(data, entries[i].bytes);
  }
  head += "]}";
  RawPackOptions raw;
  raw.version = options.version;
  raw.compatibility = options.compatibility;
  raw.stamp = options.stamp;
  return raw_resource_pack(head, data, raw);
}

}  // namespace korva::datagen
