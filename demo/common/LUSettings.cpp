/*
 * Gathers start-up settings as text pairs, turns them into a typed LUSettings and hands that to
 * the trace SDK, the map engine and the platform layer. loadSettings merges the environment and
 * the settings files into one map, checking each file's pairs as it goes, and parseSettings builds
 * the result from the merged map. applySettings then makes the checks that need the file system or
 * an SDK and passes the values on. The table in settingEnvironmentNames serves the file reader,
 * the loader and the usage text, so a key missing there cannot be set from either source.
 */
#include "demo/common/LUSettings.h"

#include <KorvaTraceSDK/PNXQuerySettings.h>
#include <KorvaTraceSDK/PNXStaticData.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "demo/common/LUConst.h"
#include "engine/config/data_url_settings.h"
#include "engine/system/http/CVSocketMan.h"
#include "platform/device/device.h"
#include "platform/location/position_source.h"

namespace lu {
namespace {

// A settings file is a few lines; anything larger is not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The text must be the number and nothing else: from_chars takes no leading blank or plus sign, a
// stop before the end (as in 80a) is refused, and a value too large for T sets ec, so 70000 fails
// for a 16-bit port.
template <typename T>
std::optional<T> wholeNumber(const std::string& text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

Error badValue(const std::string& key, const std::string& what) {
  return Error{"the setting " + key + " " + what};
}

bool isKnownSetting(const std::string& key) {
  for (const auto& [variable, known] : settingEnvironmentNames())
    if (known == key) return true;
  return false;
}

// What a path that is not a regular file names, for a refusal to say.
std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "something";
}

// An authority file is read when the first HTTPS request goes out; one that
// cannot be read is refused at start instead of failing every request later.
// A device or a pipe opens and reads, but holds no authority (or blocks), so
// it is told apart from a file that is missing or closed to us.
Result<void> readableFile(const std::string& key, const std::filesystem::path& file) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once instead of hanging the
  // start. Symbolic links are followed here, unlike in readSettingsFile.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return badValue(key, "names a file that cannot be read");
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return badValue(key, "names a file that cannot be read");
  if (!S_ISREG(st.st_mode))
    return badValue(key, "names " + kindOf(st.st_mode) + ", not a regular file");
  return {};
}

}  // namespace

// A new setting needs a row here, a branch in parseSettings and, for a full usage entry, a line in
// settingsUsage. With the row alone, loadSettings reads the key and parseSettings then refuses it
// as unknown.
const std::map<std::string, std::string>& settingEnvironmentNames() {
  static const std::map<std::string, std::string> names{
      {"KORVA_TRACE_AK", "ak"},
      {"KORVA_TRACE_MCODE", "mcode"},
      {"KORVA_TRACE_SERVICE_ID", "service_id"},
      {"KORVA_TRACE_GATEWAY", "gateway"},
      {"KORVA_TRACE_IV", "iv"},
      {"KORVA_TRACE_QUERY_BASE", "query_base"},
      {"KORVA_TRACE_CA_FILE", "ca_file"},
      {"KORVA_MAP_HTTP_ORIGIN", "map_http_origin"},
      {"KORVA_MAP_HTTPS_ORIGIN", "map_https_origin"},
      {"KORVA_MAP_CA_FILE", "map_ca_file"},
      {"KORVA_DEMO_ROUTE", "route"},
      {"KORVA_DEMO_ROUTE_RATE", "route_rate"},
      {"KORVA_DEMO_LOCATION_AUTHORIZATION", "location_authorization"},
      {"KORVA_DEMO_SYSTEM_VERSION", "system_version"}};
  return names;
}

Result<std::map<std::string, std::string>> readSettingsFile(const std::filesystem::path& file,
                                                            std::map<std::string, int>* lines) {
  const std::string name = file.string();
  // The checks look at the file that is read: no symbolic link is followed,
  // and the mode comes from the open descriptor.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved before lstat runs, which may overwrite errno.
    const int cause = errno;
    struct stat link {};
    // O_NOFOLLOW makes open fail with ELOOP on a link, but too many links in the folders above
    // give the same code, so lstat confirms that the last part of the path is itself a link.
    if (cause == ELOOP && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return Error{"the settings file " + name +
                   " is a symbolic link, which is refused: name the file itself"};
    return Error{"cannot open the settings file " + name + ": " +
                 std::generic_category().message(cause)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Error{"cannot read the settings file " + name};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"the settings file " + name + " is " + kindOf(st.st_mode) +
                 ", not a regular file"};
  }
  // One group or other bit is enough to refuse: 0640 & 077 leaves 040, while 0600 and 0400 leave
  // 0. The owner is compared with the effective user, whose rights the open used.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return Error{"the settings file " + name + " has mode " + octalMode(st.st_mode) +
                 (st.st_uid != ::geteuid() ? " and another owner" : "") +
                 "; it must be yours and readable by you alone (chmod 600)"};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return Error{"cannot read the settings file " + name};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each block, so the text outgrows the limit by at most one buffer; a file of
    // exactly 65536 bytes passes.
    if (text.size() > kMaxSettingsBytes) {
      ::close(fd);
      return Error{"the settings file " + name + " is larger than 64 KiB"};
    }
  }
  ::close(fd);

  std::map<std::string, std::string> values;
  std::size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    start = end + 1;
    ++line;
    // With CRLF line ends the '\r' would otherwise become part of the value.
    if (!row.empty() && row.back() == '\r') row.pop_back();
    // Blanks are not trimmed: '#' marks a comment only in the first column, and a key with a space
    // beside it is unknown.
    if (row.empty() || row[0] == '#') continue;
    // Errors name the line, never its text: a mistyped line may hold a
    // secret (or terminal control characters) before its "=".
    const auto eq = row.find('=');
    if (eq == std::string::npos || eq == 0)
      return Error{"the settings file " + name + ", line " + std::to_string(line) +
                   ": expected key=value"};
    // The split is at the first '=', so "iv=a=b" gives the value "a=b", and "iv=" gives an empty
    // value that still counts as set.
    std::string key = row.substr(0, eq);
    if (!isKnownSetting(key))
      return Error{"the settings file " + name + ", line " + std::to_string(line) +
                   ": unknown setting"};
    // Must come before the next line, which moves key away. A repeated key overwrites both its
    // line and its value.
    if (lines != nullptr) (*lines)[key] = line;
    values[std::move(key)] = row.substr(eq + 1);
  }
  return values;
}

// Starts from the defaults of LUSettings and overwrites just the members whose keys are present,
// so an empty optional later tells applySettings to leave that setting alone. Whether a file
// exists or an SDK accepts a value is left to applySettings. Each key is judged without regard to
// the others, which lets loadSettings test one pair at a time.
Result<LUSettings> parseSettings(const std::map<std::string, std::string>& values) {
  LUSettings s;
  for (const auto& [key, value] : values) {
    if (key == "ak") {
      s.ak = value;
    } else if (key == "mcode") {
      s.mcode = value;
    } else if (key == "service_id") {
      auto id = wholeNumber<std::uint64_t>(value);
      if (!id) return badValue(key, "must be a whole number from 0 to 2^64-1");
      s.serviceID = *id;
    } else if (key == "gateway") {
      // The last colon splits, so [::1]:443 gives host [::1] and port 443. A missing colon, an
      // empty host, port 0 and a port above 65535 are refused. Host and port are set together, and
      // applySettings relies on that when it reads the port.
      const auto colon = value.rfind(':');
      auto port = colon == std::string::npos ? std::nullopt
                                             : wholeNumber<std::uint16_t>(value.substr(colon + 1));
      if (!port || *port == 0 || colon == 0) return badValue(key, "must be HOST:PORT");
      s.gatewayHost = value.substr(0, colon);
      s.gatewayPort = *port;
    } else if (key == "iv") {
      s.sessionIV = value;
    } else if (key == "query_base") {
      s.queryBase = value;
    } else if (key == "ca_file") {
      s.caFile = value;
    } else if (key == "map_http_origin") {
      s.mapHttpOrigin = value;
    } else if (key == "map_https_origin") {
      s.mapHttpsOrigin = value;
    } else if (key == "map_ca_file") {
      s.mapCaFile = value;
    } else if (key == "route") {
      s.route = value;
    } else if (key == "route_rate") {
      char* end = nullptr;
      const double rate = std::strtod(value.c_str(), &end);
      // strtod must use up the whole text, so 2x fails; it also takes nan and inf, which isfinite
      // turns away.
      if (value.empty() || *end != '\0' || !std::isfinite(rate) || rate <= 0 || rate > 1000)
        return badValue(key, "must be a number above 0 and at most 1000");
      s.routeRate = rate;
    } else if (key == "location_authorization") {
      static const std::map<std::string, korva::AuthorizationStatus> names{
          {"always", korva::AuthorizationStatus::AuthorizedAlways},
          {"when_in_use", korva::AuthorizationStatus::AuthorizedWhenInUse},
          {"denied", korva::AuthorizationStatus::Denied},
          {"restricted", korva::AuthorizationStatus::Restricted},
          {"not_determined", korva::AuthorizationStatus::NotDetermined}};
      auto it = names.find(value);
      if (it == names.end())
        return badValue(key, "must be always, when_in_use, denied, restricted or not_determined");
      s.locationAuthorization = it->second;
    } else if (key == "system_version") {
      // Refuses an empty text, a dot at either end, two dots in a row and characters other than
      // digits and dots: 10 and 10.3.1 pass, "10." and 10..3 do not.
      const bool dotted = !value.empty() && value.front() != '.' && value.back() != '.' &&
                          value.find("..") == std::string::npos &&
                          value.find_first_not_of("0123456789.") == std::string::npos;
      if (!dotted) return badValue(key, "must be numbers joined by dots, such as 10.3");
      s.systemVersion = value;
    } else {
      return Error{"an unknown setting was given"};
    }
  }
  return s;
}

Result<LUSettings> loadSettings(const std::vector<std::filesystem::path>& files) {
  std::map<std::string, std::string> values;
  // A variable that is set but empty counts as given. Environment values are not checked here but
  // by the final parseSettings, so a bad one that a file replaces raises no error.
  for (const auto& [variable, key] : settingEnvironmentNames())
    if (const char* v = std::getenv(variable.c_str())) values[key] = v;
  for (const auto& file : files) {
    std::map<std::string, int> lines;
    auto read = readSettingsFile(file, &lines);
    if (!read) return Error{read.error()};
    for (auto& [key, value] : *read) {
      // A bad value is told by the line it stands on (the last of its key).
      if (auto alone = parseSettings({{key, value}}); !alone)
        return Error{"the settings file " + file.string() + ", line " + std::to_string(lines[key]) +
                     ": " + alone.error()};
      values[key] = std::move(value);
    }
  }
  // The file values have each passed once already, so an error here comes from the environment and
  // names the key without a file or line.
  return parseSettings(values);
}

std::string settingsUsage() {
  static const std::map<std::string, std::string> meanings{
      {"ak", "the service key"},
      {"mcode", "the security code"},
      {"service_id", "the trace service's number"},
      {"gateway", "the trace gateway, HOST:PORT"},
      {"iv", "the session IV: 16 characters or 32 hexadecimal digits"},
      {"query_base", "the query side, an https address"},
      {"ca_file", "the authority file of the query side"},
      {"map_http_origin", "the map data services over http, http://HOST[:PORT]"},
      {"map_https_origin", "the map data services over https, https://HOST[:PORT]"},
      {"map_ca_file", "the authority file of the map data services"},
      {"route", "a route file whose positions are replayed"},
      {"route_rate", "the replay's speed-up, above 0 and at most 1000"},
      {"location_authorization", "always, when_in_use, denied, restricted or not_determined"},
      {"system_version", "the phone system played, such as 10.0"}};
  std::map<std::string, std::string> variables;
  // Turned round so that the usage is sorted by key instead of by variable name.
  for (const auto& [variable, key] : settingEnvironmentNames()) variables[key] = variable;
  std::string text;
  for (const auto& [key, variable] : variables) {
    const auto meaning = meanings.find(key);
    text += "  " + key + "=  (" + variable + ")\n";
    if (meaning != meanings.end()) text += "      " + meaning->second + "\n";
  }
  return text;
}

std::vector<std::string> missingCredentials(const LUSettings& settings) {
  std::vector<std::string> missing;
  if (settings.ak.empty()) missing.push_back("ak");
  if (settings.mcode.empty()) missing.push_back("mcode");
  // 0 is the default, so a service_id given as 0 is reported like one never given.
  if (settings.serviceID == 0) missing.push_back("service_id");
  return missing;
}

// The first refusal returns at once. Both authority files are opened before the first setter runs,
// so an unreadable one leaves everything unchanged. The credentials go last, after the checks have
// passed; empty ones are handed on as they are, and missingCredentials can name them.
Result<void> applySettings(const LUSettings& s) {
  if (s.caFile)
    if (auto readable = readableFile("ca_file", *s.caFile); !readable) return readable;
  if (s.mapCaFile)
    if (auto readable = readableFile("map_ca_file", *s.mapCaFile); !readable) return readable;
  if (s.sessionIV && !PNXStaticData::setSessionIV(*s.sessionIV))
    return badValue("iv", "must be 16 characters or 32 hexadecimal digits");
  if (s.queryBase && !PNXQuerySettings::setHTTPDomain(*s.queryBase))
    return badValue("query_base", "must be an https address with a host");
  if (s.caFile) PNXQuerySettings::setCertificateAuthorityFile(*s.caFile);
  if (s.gatewayHost) {
    PNXStaticData::setGatewayHost(*s.gatewayHost);
    PNXStaticData::setGatewayPort(*s.gatewayPort);
  }
  using _korva_vi::EDataUrlBase;
  for (EDataUrlBase base :
       {EDataUrlBase::kTraffic, EDataUrlBase::kSatellite, EDataUrlBase::kHeatMap,
        EDataUrlBase::kOfflineSearch, EDataUrlBase::kOfflineSearchDownload, EDataUrlBase::kGrid,
        EDataUrlBase::kVectorData, EDataUrlBase::kIndoor, EDataUrlBase::kOperation,
        EDataUrlBase::kTravel, EDataUrlBase::kBar, EDataUrlBase::kViewReport,
        EDataUrlBase::kFeatureReport}) {
    // rfind with position 0 tests for a prefix. Each service in the list moves to the given origin
    // of the scheme it uses now, so with just map_https_origin set the http services keep their
    // addresses.
    const bool secure = _korva_vi::DataUrlOrigin(base).rfind("https://", 0) == 0;
    const auto& origin = secure ? s.mapHttpsOrigin : s.mapHttpOrigin;
    if (origin && !_korva_vi::SetDataUrlOrigin(base, *origin))
      return badValue(secure ? "map_https_origin" : "map_http_origin",
                      "must be a scheme, a host and an optional port");
  }
  if (s.mapCaFile) _korva_vi::CVSocketMan::SetCAFile(s.mapCaFile->string());
  if (s.route) {
    std::string error;
    auto source = korva::RouteFileSource::load(*s.route, &error, s.routeRate);
    if (!source) return badValue("route", "names a route file that cannot be read: " + error);
    korva::LocationManager::setPositionSource(source);
    korva::LocationManager::setLocationServicesEnabled(true);
  }
  if (s.locationAuthorization)
    korva::LocationManager::setAuthorizationStatus(*s.locationAuthorization);
  // Not conditional like the optional settings above: the device is given 10.0 when no version was
  // set.
  korva::Device::current().setSystemVersion(s.systemVersion);
  LUConst::setCredentials(s.ak, s.mcode, s.serviceID);
  return {};
}

}  // namespace lu
