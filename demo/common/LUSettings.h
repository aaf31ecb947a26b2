// The demo's start-up settings: the service credentials and where the peers
// are. They come from the environment (KORVA_TRACE_AK, KORVA_TRACE_MCODE,
// KORVA_TRACE_SERVICE_ID, ...) and from settings files of key=value lines
// (`--settings FILE`, which may be given more than once), the files' lines
// winning and a later file's over an earlier one's.
//
// The file holds credentials, so it is refused unless it is a regular file of
// the user with no group or other permissions; the refusal names the path and
// the mode, never the content. No value read here is ever logged or printed:
// errors name the setting only.
//
// Main thread, at start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/location/location_manager.h"

namespace lu {

using korva::Error;
using korva::Result;

struct LUSettings {
  std::string ak;               // "ak", KORVA_TRACE_AK
  std::string mcode;            // "mcode", KORVA_TRACE_MCODE
  std::uint64_t serviceID = 0;  // "service_id", KORVA_TRACE_SERVICE_ID
  // "gateway" HOST:PORT, KORVA_TRACE_GATEWAY
  std::optional<std::string> gatewayHost;
  std::optional<std::uint16_t> gatewayPort;
  std::optional<std::string> sessionIV;         // "iv", KORVA_TRACE_IV
  std::optional<std::string> queryBase;         // "query_base", KORVA_TRACE_QUERY_BASE
  std::optional<std::filesystem::path> caFile;  // "ca_file", KORVA_TRACE_CA_FILE
  // Origins of the map data services by scheme: "map_http_origin" and
  // "map_https_origin" (KORVA_MAP_HTTP_ORIGIN, KORVA_MAP_HTTPS_ORIGIN).
  std::optional<std::string> mapHttpOrigin;
  std::optional<std::string> mapHttpsOrigin;
  // The authority the map data services' HTTPS certificates are checked
  // against: "map_ca_file" (KORVA_MAP_CA_FILE).
  std::optional<std::filesystem::path> mapCaFile;
  // Positions replayed from a route file: "route", "route_rate"
  // (KORVA_DEMO_ROUTE, KORVA_DEMO_ROUTE_RATE).
  std::optional<std::filesystem::path> route;
  double routeRate = 1;
  // "location_authorization": always, when_in_use, denied, restricted or
  // not_determined (KORVA_DEMO_LOCATION_AUTHORIZATION).
  std::optional<korva::AuthorizationStatus> locationAuthorization;
  // The phone system the demo plays: "system_version"
  // (KORVA_DEMO_SYSTEM_VERSION). The desktop's kernel release is no phone
  // system version, and below 10 the app schedules no local notifications.
  std::string systemVersion = "10.0";
};

// The names of the environment variables read, each with its setting key.
const std::map<std::string, std::string>& settingEnvironmentNames();

// Reads a settings file after checking who may read it. The error names the
// path, and for a refused mode the mode in octal; for a line that is not a
// known key=value, the line's number (never its text). `lines`, when given,
// receives the line each key was read from (the last, for a repeated key).
Result<std::map<std::string, std::string>> readSettingsFile(
    const std::filesystem::path& file, std::map<std::string, int>* lines = nullptr);

// Builds the settings from key=value pairs; bad values are errors naming the
// key, an unknown key an error that does not repeat it.
Result<LUSettings> parseSettings(const std::map<std::string, std::string>& values);

// Environment first, then each file in turn, a later file's lines winning.
// A bad value read from a file is told by its file and line and the key.
Result<LUSettings> loadSettings(const std::vector<std::filesystem::path>& files);

// One line per setting for the program's usage: the key, its environment
// variable and what it holds.
std::string settingsUsage();

// The credential settings that are missing or unusable ("ak", "mcode",
// "service_id"), for the one log line when the trace SDK refuses them.
std::vector<std::string> missingCredentials(const LUSettings& settings);

// Hands the settings to LUConst, the trace SDK's endpoint settings, the map
// data origins, the location stand-in and the device's system version; an
// authority file (ca_file, map_ca_file) that cannot be read is refused. The
// error names the setting.
Result<void> applySettings(const LUSettings& settings);

}  // namespace lu
