// The engine's JSON configuration files as they lie on disk: array files
// ending in one NUL byte, and the city directory, whose string values are
// code-page-0 (GBK) bytes because the engine parses that file unconverted.
// The conversion uses the C library's iconv tables, not engine code.
// Called from any thread; no shared state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/offline_package.h"

namespace korva::datagen {

// UTF-8 text as code page 0 bytes; none when a character has no code.
std::optional<std::string> to_code_page_0(const std::string& utf8);

// An array file: "[\r\n", the records joined by ",\r\n", "\r\n" after the
// last, "]", then one NUL byte. No records: "[\r\n]" and the NUL, five bytes.
Bytes array_file(const std::vector<std::string>& records);

struct DirectoryCity {
  int id = 0;
  std::string name;    // UTF-8; written in code page 0
  std::string pinyin;  // lower case
  std::string alias;
  int level = 12;
  int x = 0, y = 0;    // centre
  int version = 1;
  int map_size = -1;
  WorldBound bound;
  int its = 0, dom = 0;
  int city_class = 2;  // 0 nationwide, 2 city, other values group the children
  std::vector<DirectoryCity> children;
};

// "DVDirectory.cfg": {"fver":..,"dver":..,"cities":[...]} with members in
// the order the engine reads them; none when a name has no code page 0 form.
std::optional<Bytes> directory_file(const std::vector<DirectoryCity>& cities, int fver, int dver);

}  // namespace korva::datagen
