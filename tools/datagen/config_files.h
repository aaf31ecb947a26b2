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
  int x = 0, y = 0;  // centre
  int version = 1;
  int map_size = -1;
  WorldBound bound;
  int its = 0, dom = 0;
  int city_class = 2;  // 0 nationwide, 2 city, other values group the children
  // The second-format package: "gs" (size) and "gv" (version), written when set.
  std::optional<int> g_size, g_version;
  std::vector<DirectoryCity> children;
};

// "DVDirectory.cfg" and "DVHotcity.cfg" (the same record layout):
// {"fver":..,"dver":..,"cities":[...]} with members in the order the engine
// reads them; none when a name has no code page 0 form.
std::optional<Bytes> directory_file(const std::vector<DirectoryCity>& cities, int fver, int dver);

struct IdValue {
  int id = 0;
  int value = 0;
};

// "DVSDirectory.cfg" (UTF-8): {"fver":..,"dver":..,"cities":[{"i":id,"s":size}]}.
Bytes search_directory_file(const std::vector<IdValue>& city_sizes, int dver, int fver = 1);
// "DVOperation.cfg" as the service returns it: {"result":{"error":..},
// "content":{"fver":..,"dver":..,"deadtime":..,"citys":[{"id":..,"open":..}]}}.
Bytes operation_file(const std::vector<IdValue>& city_open, int dver, int deadtime, int error = 0,
                     int fver = 1);
// "DVTravel.cfg": the same with "v_travel_dat" in place of "deadtime".
Bytes travel_file(const std::vector<IdValue>& city_open, int dver, int travel_version,
                  int error = 0, int fver = 1);

struct NamedArea {
  int id = 0;
  std::string name;  // UTF-8
  WorldBound bound;
};

// "DVHotMap.cfg" (UTF-8): {"ver":..,"cities":[{"i","n","bl","bt","br","bb"}]}.
Bytes heat_map_city_file(const std::vector<NamedArea>& cities, int ver);
// "DVWifilog.cfg": an array file of {"i":id}.
Bytes wifilog_file(const std::vector<int>& city_ids);
// "DVIndoor.cfg" (UTF-8): {"fver":..,"dver":..,"citys":[{"i","n","bl","bt","br","bb"}]}.
Bytes indoor_file(const std::vector<NamedArea>& areas, int dver, int fver = 1000);

struct TrafficCity {
  NamedArea area;
  int flag = 0, fv = 11, gv = 0;
  std::string md5;
};
// "offlinetraffic.cfg": an array file in code page 0; none when a name has no code.
std::optional<Bytes> offline_traffic_file(const std::vector<TrafficCity>& cities);

// "DVVersion.cfg": d, gd, note, didr, idrs, idrresver, idrcfgver, c, gc,
// sc, h, bardataver (unsigned), then "assets".
struct VersionValues {
  int d = 0, gd = 0, note = 0, didr = 0, idrs = 0, idrresver = 0, idrcfgver = 0, c = 0, gc = 0,
      sc = 0, h = 0;
  std::uint32_t bardataver = 0;
};
struct AssetPath {
  std::string path;
  int version = 0;
};
std::optional<Bytes> version_file(const VersionValues& values,
                                  const std::vector<AssetPath>& assets);

// One half of a user offline record; the local half writes every field, the
// server half those it has keys for.
struct UserdatElement {
  int city_id = 0, control = 0, force = 0, note = 0;
  std::string name, package_name, h_text;
  int level = 0, x = 0, y = 0, version = 0, target_version = 0, size = 0, to_fetch = 0, fetched = 0,
      percent = 0;
  int update_flag = 0, state = -1, data_type = 0, zip_version = 0, zip_size = 0;
  std::string unpack_directory;
  int search_version = 0, search_size = 0, search_to_fetch = 0, search_fetched = 0,
      search_update_flag = 0;
};
struct UserdatRecord {
  UserdatElement local, server;
  WorldBound bound;
  int format = 3000, server_format = 0;
};
// "DVUserdat.cfg": code page 0, no terminating NUL, members in the writer's
// fixed order; none when a text has no code page 0 form.
std::optional<Bytes> userdat_file(const std::vector<UserdatRecord>& records);

}  // namespace korva::datagen
