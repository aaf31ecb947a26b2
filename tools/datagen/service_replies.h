// Replies of the map data services other than tiles: the binary envelope
// (big-endian head length, a RepHead with the data part's MD5 and one
// MessageHead per message, then the messages) with the offline-version reply
// inside it; the JSON version replies (assets, offline data, search data,
// indoor data, bar data); style containers in whole-file and patch mode; and
// resource packs. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

// ---- Envelope ------------------------------------------------------------------

struct EnvelopeMessage {
  std::string name;  // "Result" for the result message
  Bytes bytes;
};

struct EnvelopeOptions {
  // Data part order as indexes into the messages (the head keeps message
  // order); empty: the same order.
  std::vector<std::size_t> data_order;
  bool omit_digest = false;
  bool upper_case_digest = false;
  bool wrong_digest = false;
  std::optional<std::uint32_t> head_length;  // written in place of the real one
};

Bytes reply_envelope(const std::vector<EnvelopeMessage>& messages,
                     const EnvelopeOptions& options = {});

// A Result message; `type` or `error` left out when none.
Bytes result_message(std::optional<std::int32_t> type, std::optional<std::int32_t> error);

// The offline-version reply: "Result" {type 1, error} and "OfflineVersion"
// carrying the offline map data reply and the search data reply as texts.
Bytes offline_version_reply(const std::string& map_reply, const std::string& search_reply,
                            std::int32_t error = 0);

// ---- JSON version replies ----------------------------------------------------------

struct AssetVersion {
  std::string path;  // e.g. "mode_1/base.sty"
  std::int32_t version = 0;
};

// {"result":{"error":E},"content":[{"path":..,"version":..},...]}
std::string version_reply(const std::vector<AssetVersion>& assets, std::int32_t error = 0);

struct OfflineCityVersion {
  std::int32_t city_id = 0;
  std::optional<std::int32_t> version, dst_size, size;
  std::int32_t ctrl = 0, force = 0, note = 0, subnote = 0;
  std::optional<std::int32_t> zip_size, zip_version;  // "gsize", "gver"
};

struct OfflineDataVersions {
  std::optional<std::int32_t> dat, gdat;
  std::optional<double> date;                  // "v_date", a floating number
  std::optional<std::int32_t> cdx, gcdx, hot;  // cdx and hot are required by readers
  std::vector<OfflineCityVersion> cities;      // "extend"
  bool omit_extend = false;
};

std::string offline_data_reply(const OfflineDataVersions& v, std::int32_t error = 0);

struct SearchCity {
  std::int32_t id = 0;
  std::int32_t size = 0;
};
// {"result":..,"content":{"offsv":V,"citylist":[{"i":..,"s":..}]}}
std::string search_reply(std::int32_t offsv, const std::vector<SearchCity>& cities,
                         std::int32_t error = 0);

// {"result":..,"content":{"v_dat":..,"v_idrbb":..,"v_idrstyle":..,"v_rsc":..}}
std::string indoor_version_reply(std::int32_t dat, std::int32_t idrbb, std::int32_t idrstyle,
                                 std::int32_t rsc, std::int32_t error = 0);

// {"result":..,"bar":{"version":"V"}}; the version is a string.
std::string bar_version_reply(const std::string& version, std::int32_t error = 0);

// ---- Style containers and resource packs -----------------------------------------------

// Whole-file mode: the file zlib-compressed, its MD5 and size.
Bytes style_container(const Bytes& file);
// The compressed binary patch from `live` to `next` that a patch-mode
// container carries. Empty when it cannot be made.
Bytes style_patch(const Bytes& live, const Bytes& next);
// Patch mode: a compressed binary patch from `live` to `next`, the payload's
// MD5, the patched file's MD5 and the patched size. Empty when the patch
// cannot be made.
Bytes style_patch_container(const Bytes& live, const Bytes& next);

struct ResourceEntry {
  std::string name;  // e.g. "point.sty", "EmptyHeatMap.png"
  Bytes bytes;
};

struct ResourcePackOptions {
  std::uint32_t version = 1;
  std::uint32_t compatibility = 1;
  bool update_only = false;  // "ua": 1 for a pack of changed entries only
  bool stamp = true;         // the MD5 stamp at 14, else zero bytes
};

// "RS", version, compatibility, head length, stamp, JSON head, entry bytes.
Bytes resource_pack(const std::vector<ResourceEntry>& entries,
                    const ResourcePackOptions& options = {});

}  // namespace korva::datagen
