/*
 * Turns a request target into a complete answer read from a dataset folder. The target's path and
 * decoded query go first through a fixed series of special branches (proxy, raw satellite, custom
 * tiles, reports, traffic) and then through a rule table, where the first match decides. A match
 * names the route and then either copies one file through Dataset::read or calls a reply builder,
 * which reads several records and packs them into one body. The result starts as route "unknown"
 * with status 404, so a branch that returns early without setting a status answers 404. Nothing is
 * kept between requests.
 */
#include "tools/map-data-server/routes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tools/datagen/bytes.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/indoor_reply.h"
#include "tools/datagen/replies.h"
#include "tools/datagen/traffic_events.h"
#include "tools/datagen/traffic_package.h"

namespace korva::map_data_server {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Splits before decoding, so an encoded "&" or "=" inside a value cannot cut it. Order and
// duplicates are kept, and a name without "=" gets an empty value: "qt=vSty&c=mode_1%2Fmap.sty&x"
// gives qt "vSty", c "mode_1/map.sty" and x "".
Params parse_params(std::string_view query) {
  Params params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      params.emplace_back(
          percent_decode(pair.substr(0, eq)),
          eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    }
    // Must come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

// The first of several equal names wins. A missing parameter and an empty one both come back as
// "", so callers cannot tell them apart.
std::string param(const Params& params, const std::string& name) {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

// A final newline adds no extra line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Gives at least one part, even for empty text, so callers may read element 0 unchecked. Empty
// parts are kept because keys and versions are matched by position: "7,,9" gives "7", "" and "9".
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The "<=" lets a trailing comma yield its empty last part: for "a," start becomes 2, the size
  // of the text, and substr(2) is still valid there.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// A name a request may pick a file by: no folders, nothing hidden.
bool plain_name(const std::string& name) {
  // The empty test guards name[0]. Refusing a leading dot also refuses "." and "..".
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// The multi-tile reply: one entry per requested key, a record for a stored
// tile, -1 for an empty one, -2 when the version sent is the stored one,
// 0 for a key the dataset does not have.
std::string tile_reply(const Dataset& dataset, const Params& params) {
  const std::vector<std::string> keys = split_commas(param(params, "c"));
  const std::vector<std::string> versions = split_commas(param(params, "v"));
  datagen::VectorReply reply;
  // Versions pair with keys by index, and each key adds exactly one entry, so the reply keeps the
  // request's order. A key that is no plain name is not looked up and gets code 0.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::optional<std::string> record =
        plain_name(keys[i]) ? dataset.read("tiles/" + keys[i] + ".rec") : std::nullopt;
    // An existing file of zero bytes marks a tile known to be empty, unlike a missing file. A
    // record of 1 to 15 bytes fits neither this test nor the next and is answered like a missing
    // one.
    if (record && record->empty()) {
      reply.empty();
    } else if (record && record->size() >= 16) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(record->data());
      // The first four bytes are the version, low byte first: 2C 01 00 00 is 300. The top byte is
      // widened to unsigned before the shift so that 0x80 and above do not overflow an int.
      const auto stored = static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                                    static_cast<std::uint32_t>(b[3]) << 24);
      // A version list shorter than the key list, or an empty element in it, counts as no version
      // sent, and the record goes out in full.
      if (i < versions.size() && !versions[i].empty() &&
          std::strtol(versions[i].c_str(), nullptr, 10) == stored) {
        reply.unchanged();
      } else {
        reply.record(datagen::Bytes(record->begin(), record->end()));
      }
    } else {
      reply.code(0);
    }
  }
  const datagen::Bytes body = reply.encode();
  return std::string(body.begin(), body.end());
}

// Reads four bytes, low byte first. The caller must have checked that at + 4 lies within the
// string; there is no bounds check here.
std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Signs, spaces and the empty string all fail, so text that passes can go into a file name
// unchanged.
bool digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Ids stay text throughout: twenty digits can exceed even a 64-bit integer, and leading zeros
// count.
bool building_id(const std::string& text) { return text.size() == 20 && digits(text); }

// The version a request sent for its i-th key, when it sent one.
std::optional<std::uint32_t> sent_version(const std::vector<std::string>& versions, std::size_t i) {
  // No value compares unequal to every number, so the callers' "==" is false when no usable
  // version was sent, and they send the record.
  if (i >= versions.size() || !digits(versions[i])) return std::nullopt;
  return static_cast<std::uint32_t>(std::strtoul(versions[i].c_str(), nullptr, 10));
}

std::string indoor_package(const std::vector<datagen::IndoorReplyRecord>& records) {
  const datagen::Bytes body = datagen::indoor_reply_package(records);
  return std::string(body.begin(), body.end());
}

// Building descriptions by id: the record when the version sent differs
// from its stamp, -2 when it is the same, -1 for a building the world lacks.
std::string indoor_description_reply(const Dataset& dataset, const Params& params) {
  const std::vector<std::string> ids = split_commas(param(params, "c"));
  const std::vector<std::string> versions = split_commas(param(params, "v"));
  std::vector<datagen::IndoorReplyRecord> records;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The id is checked before it becomes part of a path, so other text reads nothing and ends as
    // -1.
    const std::optional<std::string> record =
        building_id(ids[i]) ? dataset.read("indoor/descriptions/" + ids[i] + ".rec") : std::nullopt;
    // The stamp is the first four bytes, so the length has to be checked before le32_at reads it
    // in the next branch.
    if (!record || record->size() < 4) {
      records.push_back(datagen::IndoorReplyRecord::missing(-1));
    } else if (sent_version(versions, i) == le32_at(*record, 0)) {
      records.push_back(datagen::IndoorReplyRecord::missing(-2));
    } else {
      records.push_back(
          datagen::IndoorReplyRecord::of(datagen::Bytes(record->begin(), record->end())));
    }
  }
  return indoor_package(records);
}

// A building's floor-tile records, split at the sizes their heads give.
std::vector<std::string> floor_records(const Dataset& dataset, const std::string& id) {
  // Walks the file head by head. Each head is 40 bytes, with the unpacked size at offset 32 and
  // the packed size at 36. A missing file gives an empty list.
  std::vector<std::string> out;
  const std::optional<std::string> file = dataset.read("indoor/buildings/" + id + ".bin");
  if (!file) return out;
  std::size_t at = 0;
  // The subtraction cannot wrap, because at only moves forward by a length already checked against
  // the bytes left.
  while (file->size() - at >= 40) {
    const std::uint32_t size = le32_at(*file, at + 32), packed = le32_at(*file, at + 36);
    // The packed size counts when it is not 0, otherwise the plain one: size 100 with packed 60
    // gives a record of 100 bytes, size 100 with packed 0 gives 140.
    const std::size_t length = 40 + static_cast<std::size_t>(packed != 0 ? packed : size);
    // A last record that is cut short is dropped, while the complete ones before it are still
    // returned.
    if (file->size() - at < length) break;
    out.push_back(file->substr(at, length));
    at += length;
  }
  return out;
}

// Floor tiles by request id "BLOCK|BUILDING|FLOOR": for each id an inner
// package of the floor-tile records of the whole block (the empty building
// id) or of one building of it; -2 alone when the version sent is the
// newest record's, -1 alone when the world has nothing there.
std::string indoor_unit_reply(const Dataset& dataset, const Params& params) {
  const std::vector<std::string> ids = split_commas(param(params, "c"));
  const std::vector<std::string> versions = split_commas(param(params, "v"));
  std::vector<datagen::IndoorReplyRecord> entries;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t bar = ids[i].find('|');
    // If either bar is missing, bar2 is npos, nothing is looked up, and the id is answered with
    // -1. The text after the second bar is not used to select records.
    const std::size_t bar2 = bar == std::string::npos ? bar : ids[i].find('|', bar + 1);
    std::vector<std::string> found;
    if (bar2 != std::string::npos) {
      const std::string block = ids[i].substr(0, bar);
      const std::string building = ids[i].substr(bar + 1, bar2 - bar - 1);
      // Both parts must be well formed before the block goes into a file name. The block's file
      // lists its building ids, one per line.
      const std::optional<std::string> listed =
          digits(block) && building_id(building) ? dataset.read("indoor/blocks/" + block + ".txt")
                                                 : std::nullopt;
      for (const std::string& line : listed ? split_lines(*listed) : std::vector<std::string>{}) {
        if (!building_id(line)) continue;
        // Twenty zeros stand for the whole block. With "12|00000000000000000000|F1" each building
        // listed in 12.txt adds its records; with a real id only the line equal to it does.
        if (building != std::string(20, '0') && line != building) continue;
        for (std::string& r : floor_records(dataset, line)) found.push_back(std::move(r));
      }
    }
    std::vector<datagen::IndoorReplyRecord> inner;
    std::uint32_t newest = 0;
    // The version of the set is the highest first word among its records: with 5, 9 and 7 it is 9,
    // so a sent 9 gets -2 and a sent 7 gets all three records again.
    for (const std::string& r : found) newest = std::max(newest, le32_at(r, 0));
    // Has to be tested before the version: with nothing found newest is 0, and a sent 0 would
    // otherwise be answered as unchanged.
    if (found.empty()) {
      inner.push_back(datagen::IndoorReplyRecord::missing(-1));
    } else if (sent_version(versions, i) == newest) {
      inner.push_back(datagen::IndoorReplyRecord::missing(-2));
    } else {
      for (const std::string& r : found)
        inner.push_back(datagen::IndoorReplyRecord::of(datagen::Bytes(r.begin(), r.end())));
    }
    // Packing twice keeps one outer entry per requested id, however many floor records the inner
    // package holds.
    const std::string package = indoor_package(inner);
    entries.push_back(
        datagen::IndoorReplyRecord::of(datagen::Bytes(package.begin(), package.end())));
  }
  return indoor_package(entries);
}

// Satellite and heat-map replies: one image per requested "column_row" at
// the request's level, read from FOLDER/LEVEL_COLUMN_ROW.EXT.
std::optional<std::string> image_file(const Dataset& dataset, const std::string& folder,
                                      const std::string& level, const std::string& rid,
                                      const char* extension) {
  // Level "12" and key "3_5" in folder "satellite" give satellite/12_3_5.jpg. A request without a
  // level fails here, so each of its keys is answered as absent.
  if (!plain_name(level) || !plain_name(rid)) return std::nullopt;
  return dataset.read(folder + "/" + level + "_" + rid + extension);
}

// One entry per requested key: the image when the dataset has one, else
// what `absent` adds.
template <class Reply>
std::string image_reply(const Dataset& dataset, const Params& params, const std::string& folder,
                        const char* extension, Reply reply, void (*absent)(Reply&)) {
  // One level applies to the whole request, while "c" may list many keys. Each key adds an entry
  // whether or not its image exists, which keeps entries lined up with keys.
  const std::string level = param(params, "l");
  for (const std::string& rid : split_commas(param(params, "c"))) {
    if (auto image = image_file(dataset, folder, level, rid, extension)) {
      reply.image(datagen::Bytes(image->begin(), image->end()));
    } else {
      absent(reply);
    }
  }
  const datagen::Bytes body = reply.encode();
  return std::string(body.begin(), body.end());
}

// The unary plus turns the lambda into a plain function pointer; without it the compiler could not
// deduce Reply from that argument.
std::string satellite_reply(const Dataset& dataset, const Params& params) {
  return image_reply(
      dataset, params, "satellite", ".jpg", datagen::SatelliteReply(),
      +[](datagen::SatelliteReply& r) { r.no_image(); });
}

// Heat-map tiles live an hour; the package version is the dataset's.
constexpr std::int32_t kHeatMapVersion = 1, kHeatMapTimeToLive = 3600;

std::string heat_map_reply(const Dataset& dataset, const Params& params) {
  return image_reply(
      dataset, params, "heatmap", ".png",
      datagen::HeatMapPackage(kHeatMapVersion, kHeatMapTimeToLive),
      +[](datagen::HeatMapPackage& r) { r.empty_tile(); });
}

// One traffic tile of the world for a request key "column_row_level,shape
// version,state version": the stored record with each part the key's
// version already matches sent as length 0. A tile the world lacks answers
// a record without either part.
datagen::Bytes traffic_tile_record(const Dataset& dataset, const std::string& key) {
  // A stored record is a 48-byte head, then items of 14 bytes each, then the state part, then the
  // shape part. The head holds the shape version at 0, the state version at 6, the state length at
  // 32, the shape length at 36 and the item count at 42.
  constexpr std::size_t kHead = 48;
  const std::vector<std::string> fields = split_commas(key);
  // The first and last underscores bound the row, so "3_-5_12" is column 3, row -5, level 12. A
  // key with more underscores leaves one inside the row and fails the number check below.
  const std::size_t first = fields[0].find('_'), second = fields[0].rfind('_');
  datagen::Bytes absent(kHead, 0);
  absent[30] = 2;
  absent[44] = 13;
  // A length of 0xFFFFFFFF means the tile has no such part, which differs from 0, a part the
  // client already holds.
  for (std::size_t at : {32u, 36u}) std::fill(absent.begin() + at, absent.begin() + at + 4, 0xFF);
  // Also guards the reads of fields[1] and fields[2] further down. With a single underscore, first
  // equals second and no row can be cut out.
  if (fields.size() != 3 || first == std::string::npos || first == second) return absent;
  const std::string column = fields[0].substr(0, first);
  const std::string row = fields[0].substr(first + 1, second - first - 1);
  const std::string level = fields[0].substr(second + 1);
  for (const std::string* number : {&column, &row, &level}) {
    if (number->empty() || number->find_first_not_of("-0123456789") != std::string::npos) {
      return absent;
    }
  }
  const auto stored = dataset.read(datagen::traffic_tile_path(
      std::atoi(level.c_str()), std::atoi(column.c_str()), std::atoi(row.c_str())));
  if (!stored || stored->size() < kHead) return absent;
  const datagen::Bytes record(stored->begin(), stored->end());
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(record[at] | (record[at + 1] << 8) | (record[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(record[at + 3]) << 24));
  };
  // Offset of the first byte after the items: a count of 3 gives 48 + 42 = 90.
  const std::size_t items = kHead + 14u * (record[42] | (record[43] << 8));
  const std::uint32_t t = u32(32), s = u32(36);
  // The "no such part" mark is turned into 0 bytes here so that it does not enter the offsets as a
  // huge length.
  const std::size_t state = t == 0xFFFFFFFFu ? 0 : t, shape = s == 0xFFFFFFFFu ? 0 : s;
  // Every range copied below ends at or before this sum, so a record too short for its own lengths
  // is answered as absent.
  if (items + state + shape > record.size()) return absent;
  // Versions are compared as text, so a sent "07" does not match a stored 7.
  const bool sameShape = std::to_string(u32(0)) == fields[1];
  const bool sameState = std::to_string(u32(6)) == fields[2];
  // Head and items go out even when both versions match. With 3 items, 20 state bytes and 100
  // shape bytes, a key whose shape version alone matches gets 90 + 20 = 110 bytes, with 0 written
  // at 36.
  datagen::Bytes out(record.begin(), record.begin() + static_cast<long>(items));
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Only a part that exists has its length set to 0; the 0xFFFFFFFF of a missing part is left as
  // it is.
  if (t != 0xFFFFFFFFu && sameState) put(32, 0);
  if (s != 0xFFFFFFFFu && sameShape) put(36, 0);
  if (t != 0xFFFFFFFFu && !sameState) {
    out.insert(out.end(), record.begin() + static_cast<long>(items),
               record.begin() + static_cast<long>(items + state));
  }
  // The shape starts after the stored state part, so the offset includes state even when those
  // bytes were left out of the answer.
  if (s != 0xFFFFFFFFu && !sameShape) {
    out.insert(out.end(), record.begin() + static_cast<long>(items + state),
               record.begin() + static_cast<long>(items + state + shape));
  }
  return out;
}

// The traffic package for the "idv" keys ("|" between them), in order.
std::string traffic_tiles_reply(const Dataset& dataset, const Params& params) {
  std::vector<datagen::Bytes> records;
  const std::string ids = param(params, "idv");
  // Stops at 400 records; later keys get no entry. An empty "idv" or a trailing bar adds nothing,
  // but an empty key between two bars adds an absent record.
  for (std::size_t start = 0; start < ids.size() && records.size() < 400;) {
    const std::size_t bar = ids.find('|', start);
    records.push_back(traffic_tile_record(
        dataset, ids.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  const datagen::Bytes package = datagen::traffic_package(records);
  return std::string(package.begin(), package.end());
}

// One row of the route table. Exactly one of file and reply is filled in, and resolve_at looks at
// reply first.
struct Rule {
  std::string_view path;    // the base path the request must have
  std::string_view qt;      // "qt" value; empty: any
  std::string_view action;  // "action" value; empty: any
  std::string_view c;       // "c" value; empty: any
  std::string_view route;   // journal and control name
  bool signed_form;
  // The dataset file that answers; {c} is the "c" parameter, which must be
  // a plain name or one folder and a plain name. Empty: computed by `reply`.
  std::string_view file;
  std::string (*reply)(const Dataset&, const Params&);
  std::string_view dt;  // "dt" value; empty: any
};

// Order matters, since the first match wins: the vCity row with dt "1" must stay above the one
// that accepts any dt, or the .zip packages could not be reached.
constexpr Rule kRules[] = {
    {"/vecdata/", "version", "", "", "version", false, "config/version.json", nullptr, ""},
    {"/vecdata/", "vVer", "", "", "vVer", false, "replies/vVer.bin", nullptr, ""},
    {"/vecdata/", "vFile", "", "cityidx", "vFile", false, "config/DVDirectory.cfg", nullptr, ""},
    {"/vecdata/", "vFile", "", "hotcity", "vFile", false, "config/DVHotcity.cfg", nullptr, ""},
    {"/vecdata/", "vSty", "", "", "vSty", false, "styles/{c}", nullptr, ""},
    {"/vecdata/", "vRes", "", "", "vRes", false, "resources/{c}", nullptr, ""},
    {"/vecdata/", "vCity", "", "", "vCity", false, "packages/{c}.zip", nullptr, "1"},
    {"/vecdata/", "vCity", "", "", "vCity", false, "packages/{c}.dat", nullptr, ""},
    {"/grid_vc/", "vUnit", "", "", "vUnit", false, "", tile_reply, ""},
    {"/grid_vc/", "citylist", "", "", "citylist", false, "config/DVOperation.cfg", nullptr, ""},
    {"/travel_vc/", "citylist", "", "travel", "citylist", false, "config/DVTravel.cfg", nullptr,
     ""},
    {"/offline-search/", "vOSList", "citylist", "", "vOSList", true, "config/DVSDirectory.cfg",
     nullptr, ""},
    {"/offline-search/", "vOSFile", "download", "", "vOSFile", true, "search/{c}.poi", nullptr, ""},
    {"/indoorinside/", "vVer", "", "", "indoor-vVer", false, "replies/indoor-vVer.json", nullptr,
     ""},
    {"/indoorinside/", "vDesc", "", "", "indoor-vDesc", false, "", indoor_description_reply, ""},
    {"/indoorinside/", "vUnit", "", "", "indoor-vUnit", false, "", indoor_unit_reply, ""},
    {"/indoorinside/", "vFile", "", "idrbb", "indoor-vFile", false, "config/DVIndoor.cfg", nullptr,
     ""},
    {"/phpui2/", "bar", "getVersion", "", "bar", true, "replies/bar.json", nullptr, ""},
    {"/sdkws/heatmap", "heatmap", "", "", "heatmap", false, "", heat_map_reply, ""},
};

// The branches run from special to general, and the rule table comes last. depth counts proxy
// unwrappings.
Resolved resolve_at(const std::string& target, const Dataset& dataset, const std::string& salt,
                    int depth) {
  Resolved out;
  const std::size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  // Kept undecoded, because check_signature is given the query as it was sent.
  const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  out.parameters = parse_params(query);
  const std::string qt = param(out.parameters, "qt");
  const std::string c = param(out.parameters, "c");

  if (path == "/" && qt == "rg") {
    // The proxy: route the inner URL as if it had come itself.
    const std::string url = param(out.parameters, "url");
    const std::size_t scheme = url.find("://");
    const std::size_t slash =
        scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    // Only one level of proxying is followed. A proxy request inside another gets 400, which
    // bounds the recursion.
    if (depth > 0 || slash == std::string::npos) {
      out.route = "rg";
      out.status = 400;
      out.body = "proxy request without a usable url\n";
      return out;
    }
    // The inner result replaces this one whole, so the caller sees the inner route and parameters,
    // not "rg" and "url".
    return resolve_at(url.substr(slash), dataset, salt, depth + 1);
  }
  if (path == "/") {
    const std::string type = param(out.parameters, "type");
    if (type == "rawsate" || type == "rawsateH") {
      out.route = "rawsate";
      out.status = 200;
      out.body = satellite_reply(dataset, out.parameters);
      return out;
    }
  }
  if (path.rfind("/customtile/", 0) == 0) {
    // Custom tiles by template path: /customtile/A/B/.../NAME, read from the
    // same path below "customtile/"; every part a plain name.
    out.route = "customtile";
    // 12 is the length of "/customtile/".
    std::string rest = path.substr(12);
    bool plain = !rest.empty();
    // With "<=" a trailing slash produces an empty last part, which plain_name refuses, so "a/b/"
    // is not read.
    for (std::size_t start = 0; plain && start <= rest.size();) {
      const std::size_t slash = rest.find('/', start);
      const std::string part =
          rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      plain = plain_name(part);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (plain) {
      if (auto body = dataset.read("customtile/" + rest)) {
        out.status = 200;
        out.body = std::move(*body);
        return out;
      }
    }
    out.headers.emplace_back("Content-Type", "text/html");
    out.body = "<html><body><h1>404</h1>no tile " + rest + "</body></html>\n";
    return out;
  }
  if (path == "/imap/sdk/tj" && qt == "vmap") {
    // The view report: recorded, answered with nothing to read.
    out.route = "view-report";
    out.status = 200;
    out.body = "{}";
    return out;
  }
  // The strict length test keeps prefix and suffix from sharing a slash:
  // "/sdkproxy/statistics/v1/" has 24 characters against 10 + 15, so it does not match, and a
  // match has at least one character of library name.
  if (const std::string_view prefix = "/sdkproxy/", suffix = "/statistics/v1/";
      path.size() > prefix.size() + suffix.size() && path.rfind(prefix, 0) == 0 &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    // A feature report: "/sdkproxy/LIBRARY/statistics/v1/", signed.
    out.route = "feature-report";
    const std::string library =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // A malformed library name is answered 404 before the signature is looked at.
    if (!plain_name(library)) return out;
    out.verdict = check_signature(query, salt);
    out.status = out.verdict == Verdict::good ? 200 : 403;
    out.body = out.verdict == Verdict::good ? "{}" : "signature refused\n";
    return out;
  }
  if (path == base_path(Base::traffic) && qt == "geovtra") {
    // An offline traffic file by city id; the CheckCode is the whole file's
    // MD5, so a resumed download can tell that the file changed.
    out.route = "geovtra";
    const std::string city = param(out.parameters, "city");
    const bool number = !city.empty() && city.size() <= 10 &&
                        city.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      if (auto body = dataset.read("traffic/offline/" + city + ".dat")) {
        out.status = 200;
        // Has to run before the move below, which takes the bytes out of body.
        out.check_code =
            datagen::md5_hex(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
        out.body = std::move(*body);
        return out;
      }
    }
    out.body = "no offline traffic for city \"" + city + "\"\n";
    return out;
  }
  if (path == base_path(Base::traffic) && qt == "etra") {
    // A city's traffic events, always gzip-compressed as the service sends
    // them; "time" (the last answer's server time) is only journalled.
    out.route = "etra";
    // Nine digits at most keep the value within a 32-bit int for atoi.
    const bool number =
        !c.empty() && c.size() <= 9 && c.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      if (auto body = dataset.read(datagen::traffic_events_path(std::atoi(c.c_str())))) {
        out.status = 200;
        // Only a flag: the body stays as stored here, and compression is left to whoever sends it.
        out.gzip = true;
        out.body = std::move(*body);
        return out;
      }
    }
    out.body = "no traffic events for city \"" + c + "\"\n";
    return out;
  }
  if (path == base_path(Base::traffic) && (qt == "vtra" || qt == "pvtra")) {
    // Real-time or predicted tiles; the CheckCode is the whole body's MD5.
    out.route = qt;
    out.status = 200;
    out.body = traffic_tiles_reply(dataset, out.parameters);
    out.check_code =
        datagen::md5_hex(reinterpret_cast<const std::uint8_t*>(out.body.data()), out.body.size());
    return out;
  }
  // Once a rule matches, the loop ends with it. A vCity request with dt "1" whose .zip is missing
  // gets 404 and does not fall back to the .dat row.
  for (const Rule& rule : kRules) {
    if (path != rule.path || qt != rule.qt) continue;
    if (!rule.action.empty() && param(out.parameters, "action") != rule.action) continue;
    if (!rule.c.empty() && c != rule.c) continue;
    if (!rule.dt.empty() && param(out.parameters, "dt") != rule.dt) continue;
    // Set before the signature and file checks, so a refused or missing answer still carries its
    // route name.
    out.route = std::string(rule.route);
    if (rule.signed_form) {
      out.verdict = check_signature(query, salt);
      if (out.verdict != Verdict::good) {
        out.status = 403;
        out.body = "signature refused\n";
        return out;
      }
    }
    if (rule.reply) {
      out.status = 200;
      out.body = rule.reply(dataset, out.parameters);
      return out;
    }
    std::string file(rule.file);
    if (const std::size_t at = file.find("{c}"); at != std::string::npos) {
      // A plain name, or one folder and a plain name (asset paths such as
      // "mode_1/map.sty").
      const std::size_t slash = c.find('/');
      // The split is at the first slash, so in "a/mode_1/map.sty" the second part still contains
      // one and is refused.
      const bool foldered = slash != std::string::npos && plain_name(c.substr(0, slash)) &&
                            plain_name(c.substr(slash + 1));
      if (!plain_name(c) && !foldered) return out;
      file.replace(at, 3, c);
    }
    // When the file is missing, the default 404 stands with an empty body.
    if (auto body = dataset.read(file)) {
      out.status = 200;
      out.body = std::move(*body);
    }
    return out;
  }
  out.body = "no route for " + target + "\n";
  return out;
}

}  // namespace

std::optional<std::string> Dataset::read(const std::string& relative) const {
  // Refuses two dots in a row anywhere, even inside a name such as "a..b", whatever the caller has
  // checked before.
  if (relative.find("..") != std::string::npos) return std::nullopt;
  std::ifstream in(root_ + "/" + relative, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string rather than no value; tile_reply relies on that to tell an
  // empty tile from a missing one.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two of these strings end in "?", while resolve_at cuts the path before it, so they do not equal
// a request path as they stand. Only the traffic base is compared there.
std::string base_path(Base base) {
  switch (base) {
    case Base::traffic: return "/its.php";
    case Base::satellite: return "/";
    case Base::heat_map: return "/sdkws/heatmap?";
    case Base::offline_search:
    case Base::offline_search_download: return "/offline-search/?";
    case Base::grid:
    case Base::operation: return "/grid_vc/";
    case Base::vector_data: return "/vecdata/";
    case Base::indoor: return "/indoorinside/";
    case Base::travel: return "/travel_vc/";
    case Base::bar: return "/phpui2/";
  }
  // Reached only by a value that is none of the cases. With no default label, compilers can warn
  // when a new Base is not handled.
  return "/";
}

// Starting at depth 0 allows exactly one proxy unwrapping.
Resolved resolve(const std::string& target, const Dataset& dataset, const std::string& salt) {
  return resolve_at(target, dataset, salt, 0);
}

}  // namespace korva::map_data_server
