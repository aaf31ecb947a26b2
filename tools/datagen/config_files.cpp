#include "tools/datagen/config_files.h"

#include <iconv.h>

#include <cerrno>

namespace korva::datagen {

std::optional<std::string> to_code_page_0(const std::string& utf8) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* to = out.data();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(cd, &in, &in_left, &to, &out_left);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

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

bool write_city(const DirectoryCity& c, std::string& out) {
  const auto name = to_code_page_0(c.name), pinyin = to_code_page_0(c.pinyin), alias = to_code_page_0(c.alias);
  if (!name || !pinyin || !alias) return false;
  const auto num = [&](const char* key, long long v) { out += std::string(",\"") + key + "\":" + std::to_string(v); };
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

std::optional<Bytes> directory_file(const std::vector<DirectoryCity>& cities, int fver, int dver) {
  std::string out = "{\"fver\":" + std::to_string(fver) + ",\"dver\":" + std::to_string(dver) + ",\"cities\":[";
  for (std::size_t i = 0; i < cities.size(); ++i) {
    if (i) out += ",";
    if (!write_city(cities[i], out)) return std::nullopt;
  }
  out += "]}";
  return to_bytes(out);
}

}  // namespace korva::datagen
