/*
 * Writes configuration fixtures as JSON text joined piece by piece, so the order of members and
 * the separators are exactly those of the appends. Writers that pass their texts through
 * to_code_page_0 return an optional, which is empty when a text cannot be converted; the others
 * put strings in as given and return plain bytes. Small helpers build the repeated parts:
 * write_city nests cities, id_values and areas join list entries, and array_file frames records
 * one to a line.
 */
#include "tools/datagen/config_files.h"

#include <iconv.h>

#include <cerrno>

namespace korva::datagen {

// Converts UTF-8 to CP936 in a single iconv call. Returns nullopt when the converter is not
// available, when the input is not valid UTF-8 or when a character has no CP936 form. Empty input
// gives an empty string, not a failure.
std::optional<std::string> to_code_page_0(const std::string& utf8) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // CP936 takes at most two bytes a character, so twice the input length is enough. A three-byte
  // character gets a buffer of 10 bytes and fills 2, which leaves out_left at 8 and cuts the
  // result to 2 below.
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* to = out.data();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(cd, &in, &in_left, &to, &out_left);
  // Closed before the result is checked, so the converter is released on failure too.
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// Two records a and b become "[", "a,", "b" and "]" on four CRLF-separated lines; no records leave
// just the brackets. A zero byte follows the closing bracket and is part of the file, unlike in
// userdat_file, which frames its own records.
Bytes array_file(const std::vector<std::string>& records) {
  std::string text = "[\r\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    text += records[i];
    text += i + 1 < records.size() ? ",\r\n" : "\r\n";
  }
  text += "]";
  Bytes out = to_bytes(text);
  out.push_back(0);
  return out;
}

namespace {

// Appends one city and, by recursion, its children at any depth. On false, `out` may already hold
// part of a city, so the caller has to drop it.
bool write_city(const DirectoryCity& c, std::string& out) {
  const auto name = to_code_page_0(c.name), pinyin = to_code_page_0(c.pinyin),
             alias = to_code_page_0(c.alias);
  if (!name || !pinyin || !alias) return false;
  // Puts the comma in front, so num("l", 2) appends ,"l":2. This relies on a member already
  // standing in the object, which "i" provides.
  const auto num = [&](const char* key, long long v) {
    out += std::string(",\"") + key + "\":" + std::to_string(v);
  };
  out += "{\"i\":" + std::to_string(c.id);
  out += ",\"n\":\"" + *name + "\",\"p\":\"" + *pinyin + "\",\"h\":\"" + *alias + "\"";
  num("l", c.level);
  num("x", c.x);
  num("y", c.y);
  num("v", c.version);
  num("s", c.map_size);
  num("bl", c.bound.left);
  num("bt", c.bound.top);
  num("br", c.bound.right);
  num("bb", c.bound.bottom);
  num("its", c.its);
  num("dom", c.dom);
  num("cl", c.city_class);
  // Left out altogether when not set, so an absent value differs from a zero.
  if (c.g_size) num("gs", *c.g_size);
  if (c.g_version) num("gv", *c.g_version);
  if (!c.children.empty()) {
    out += ",\"c\":[";
    for (std::size_t i = 0; i < c.children.size(); ++i) {
      if (i) out += ",";
      if (!write_city(c.children[i], out)) return false;
    }
    out += "]";
  }
  out += "}";
  return true;
}

}  // namespace

// One text that cannot be converted, in a city or any of its descendants, fails the whole file.
std::optional<Bytes> directory_file(const std::vector<DirectoryCity>& cities, int fver, int dver) {
  std::string out =
      "{\"fver\":" + std::to_string(fver) + ",\"dver\":" + std::to_string(dver) + ",\"cities\":[";
  for (std::size_t i = 0; i < cities.size(); ++i) {
    if (i) out += ",";
    if (!write_city(cities[i], out)) return std::nullopt;
  }
  out += "]}";
  return to_bytes(out);
}

}  // namespace korva::datagen

namespace korva::datagen {

namespace {

std::string num(int v) { return std::to_string(v); }

// Joins the entries without the surrounding brackets, which the caller adds. The key names are
// parameters because the files differ: "i" and "s" for the search directory, "id" and "open" for
// operation and travel.
std::string id_values(const std::vector<IdValue>& list, const char* id, const char* value) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += std::string(i ? "," : "") + "{\"" + id + "\":" + num(list[i].id) + ",\"" + value +
           "\":" + num(list[i].value) + "}";
  }
  return out;
}

// Names go in byte for byte, without to_code_page_0, so this cannot fail as write_city can.
std::string areas(const std::vector<NamedArea>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const NamedArea& a = list[i];
    out += std::string(i ? "," : "") + "{\"i\":" + num(a.id) + ",\"n\":\"" + a.name +
           "\",\"bl\":" + num(a.bound.left) + ",\"bt\":" + num(a.bound.top) +
           ",\"br\":" + num(a.bound.right) + ",\"bb\":" + num(a.bound.bottom) + "}";
  }
  return out;
}

}  // namespace

// Takes dver before fver although fver is written first, and directory_file takes them the other
// way round. Both are ints, so a swapped call still compiles.
Bytes search_directory_file(const std::vector<IdValue>& city_sizes, int dver, int fver) {
  return to_bytes("{\"fver\":" + num(fver) + ",\"dver\":" + num(dver) + ",\"cities\":[" +
                  id_values(city_sizes, "i", "s") + "]}");
}

Bytes operation_file(const std::vector<IdValue>& city_open, int dver, int deadtime, int error,
                     int fver) {
  return to_bytes("{\"result\":{\"error\":" + num(error) + "},\"content\":{\"fver\":" + num(fver) +
                  ",\"dver\":" + num(dver) + ",\"deadtime\":" + num(deadtime) + ",\"citys\":[" +
                  id_values(city_open, "id", "open") + "]}}");
}

Bytes travel_file(const std::vector<IdValue>& city_open, int dver, int travel_version, int error,
                  int fver) {
  return to_bytes("{\"result\":{\"error\":" + num(error) + "},\"content\":{\"fver\":" + num(fver) +
                  ",\"dver\":" + num(dver) + ",\"v_travel_dat\":" + num(travel_version) +
                  ",\"citys\":[" + id_values(city_open, "id", "open") + "]}}");
}

Bytes heat_map_city_file(const std::vector<NamedArea>& cities, int ver) {
  return to_bytes("{\"ver\":" + num(ver) + ",\"cities\":[" + areas(cities) + "]}");
}

Bytes wifilog_file(const std::vector<int>& city_ids) {
  std::vector<std::string> records;
  for (const int id : city_ids) records.push_back("{\"i\":" + num(id) + "}");
  return array_file(records);
}

Bytes indoor_file(const std::vector<NamedArea>& list, int dver, int fver) {
  return to_bytes("{\"fver\":" + num(fver) + ",\"dver\":" + num(dver) + ",\"citys\":[" +
                  areas(list) + "]}");
}

std::optional<Bytes> offline_traffic_file(const std::vector<TrafficCity>& cities) {
  std::vector<std::string> records;
  for (const TrafficCity& c : cities) {
    const auto name = to_code_page_0(c.area.name);
    // Only the name is converted; md5 is copied as it is.
    if (!name) return std::nullopt;
    records.push_back("{\"id\":" + num(c.area.id) + ",\"name\":\"" + *name + "\",\"left\":" +
                      num(c.area.bound.left) + ",\"top\":" + num(c.area.bound.top) + ",\"right\":" +
                      num(c.area.bound.right) + ",\"bottom\":" + num(c.area.bound.bottom) +
                      ",\"flag\":" + num(c.flag) + ",\"fv\":" + num(c.fv) + ",\"gv\":" + num(c.gv) +
                      ",\"md5\":\"" + c.md5 + "\"}");
  }
  return array_file(records);
}

// The paths are the only texts converted here, so with no assets the result is never empty and
// holds an empty "assets" array.
std::optional<Bytes> version_file(const VersionValues& v, const std::vector<AssetPath>& assets) {
  std::string out = "{\"d\":" + num(v.d) + ",\"gd\":" + num(v.gd) + ",\"note\":" + num(v.note) +
                    ",\"didr\":" + num(v.didr) + ",\"idrs\":" + num(v.idrs) +
                    ",\"idrresver\":" + num(v.idrresver) + ",\"idrcfgver\":" + num(v.idrcfgver) +
                    ",\"c\":" + num(v.c) + ",\"gc\":" + num(v.gc) + ",\"sc\":" + num(v.sc) +
                    ",\"h\":" + num(v.h) + ",\"bardataver\":" + std::to_string(v.bardataver) +
                    ",\"assets\":[";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto path = to_code_page_0(assets[i].path);
    if (!path) return std::nullopt;
    out += std::string(i ? "," : "") + "{\"path\":\"" + *path +
           "\",\"version\":" + num(assets[i].version) + "}";
  }
  return to_bytes(out + "]}");
}

std::optional<Bytes> userdat_file(const std::vector<UserdatRecord>& records) {
  std::string out = "[\r\n";
  for (std::size_t r = 0; r < records.size(); ++r) {
    const UserdatRecord& rec = records[r];
    const UserdatElement& l = rec.local;
    const UserdatElement& s = rec.server;
    // Slots 0 to 3 are the local element's texts and 4 to 6 the server's. All seven are checked
    // before any is written, so the dereferences below are valid. The server's unpack directory
    // has no slot, as it is not written.
    std::optional<std::string> texts[7] = {
        to_code_page_0(l.name),   to_code_page_0(l.package_name),
        to_code_page_0(l.h_text), to_code_page_0(l.unpack_directory),
        to_code_page_0(s.name),   to_code_page_0(s.package_name),
        to_code_page_0(s.h_text)};
    for (const auto& t : texts) {
      if (!t) return std::nullopt;
    }
    // Ends each member with a comma, the last one included, so whatever follows a call must be
    // another member.
    const auto ints = [](std::initializer_list<std::pair<const char*, int>> members) {
      std::string text;
      for (const auto& [key, value] : members)
        text += std::string("\"") + key + "\":" + num(value) + ",";
      return text;
    };
    out += "{\"fm\":" + num(rec.format) + ",\"sfm\":" + num(rec.server_format);
    out +=
        ",\"ln\":\"" + *texts[0] + "\",\"lp\":\"" + *texts[1] + "\",\"lh\":\"" + *texts[2] + "\"";
    // Written only when there is a directory; the comma leads here so that leaving it out keeps
    // the text well formed.
    if (!l.unpack_directory.empty()) out += ",\"lgdir\":\"" + *texts[3] + "\"";
    out += "," + ints({{"li", l.city_id},
                       {"lcontrol", l.control},
                       {"lforce", l.force},
                       {"lnote", l.note},
                       {"lpatchs", l.to_fetch},
                       {"lspatchs", l.search_to_fetch},
                       {"ll", l.level},
                       {"lx", l.x},
                       {"ly", l.y},
                       {"lv", l.version},
                       {"lcurv", l.target_version},
                       {"ls", l.size},
                       {"ldt", l.data_type},
                       {"lgv", l.zip_version},
                       {"lgs", l.zip_size},
                       {"lr", l.percent},
                       {"lu", l.update_flag},
                       {"ld", l.state},
                       {"lcurs", l.fetched},
                       {"lsv", l.search_version},
                       {"lss", l.search_size},
                       {"lscurs", l.search_fetched},
                       {"lsu", l.search_update_flag}});
    out +=
        "\"sn\":\"" + *texts[4] + "\",\"sp\":\"" + *texts[5] + "\",\"sh\":\"" + *texts[6] + "\",";
    // Mirrors the local list under an "s" prefix, except that the target version has no server
    // member.
    out += ints({{"si", s.city_id},
                 {"scontrol", s.control},
                 {"sforce", s.force},
                 {"snote", s.note},
                 {"spatchs", s.to_fetch},
                 {"sspatchs", s.search_to_fetch},
                 {"sl", s.level},
                 {"sx", s.x},
                 {"sy", s.y},
                 {"sv", s.version},
                 {"ss", s.size},
                 {"sdt", s.data_type},
                 {"sgv", s.zip_version},
                 {"sgs", s.zip_size},
                 {"sr", s.percent},
                 {"su", s.update_flag},
                 {"sd", s.state},
                 {"scurs", s.fetched},
                 {"ssv", s.search_version},
                 {"sss", s.search_size},
                 {"sscurs", s.search_fetched},
                 {"ssu", s.search_update_flag}});
    // The bounds come last and close the record, taking up the comma left by ints.
    out += "\"bl\":" + num(rec.bound.left) + ",\"bt\":" + num(rec.bound.top) +
           ",\"br\":" + num(rec.bound.right) + ",\"bb\":" + num(rec.bound.bottom) + " }";
    out += r + 1 < records.size() ? ",\r\n" : "\r\n";
  }
  return to_bytes(out + "]");
}

}  // namespace korva::datagen
