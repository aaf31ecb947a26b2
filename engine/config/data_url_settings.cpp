/*
 * Holds the process-wide origins and the report path segment that the data URLs are built from,
 * all in one lazily created object behind one mutex. Getters return copies made under the lock, so
 * a caller's string stays valid when a setting changes later. Setters check their argument before
 * they take the lock, so a refused value leaves the old one in place. A change to plain http is
 * logged after the lock is released.
 */
#include "engine/config/data_url_settings.h"

#include <array>
#include <cctype>
#include <mutex>

#include "engine/system/CVLog.h"

namespace _korva_vi {

namespace {

// Taken from the last enumerator (12 + 1 = 13). A service added after kFeatureReport must be named
// here and given an entry at the same index in both tables below: a table left short still
// compiles and yields an empty text.
constexpr std::size_t kBaseCount = static_cast<std::size_t>(EDataUrlBase::kFeatureReport) + 1;

// Every default is https: styles, resource packs and offline packages come
// from these hosts, checked only by digests that travel with them, so plain
// HTTP would let anyone on the path replace them.
constexpr std::array<std::string_view, kBaseCount> kDefaults{
    "https://its.map.korva.net",        // traffic
    "https://sat.map.korva.net",        // satellite
    "https://api.map.korva.net",        // heat map
    "https://map.korva.net",            // offline search
    "https://offsearch.map.korva.net",  // offline-search download
    "https://grid.map.korva.net",       // grid
    "https://vec.map.korva.net",        // vector data
    "https://block.map.korva.net",      // indoor
    "https://grid.map.korva.net",       // operation
    "https://grid.map.korva.net",       // travel
    "https://map.korva.net",            // bar
    "https://map.korva.net",            // view report
    "https://api.map.korva.net",        // feature report
};
constexpr std::string_view kDefaultProxy = "https://map.korva.net";

// The services as the log names them.
constexpr std::array<std::string_view, kBaseCount> kNames{
    "traffic", "satellite",   "heat map",       "offline search", "offline-search download",
    "grid",    "vector data", "indoor",         "operation",      "travel",
    "bar",     "view report", "feature report",
};

struct Origins {
  std::mutex mutex;
  // guarded by mutex
  std::array<std::string, kBaseCount> bases = [] {
    std::array<std::string, kBaseCount> out;
    for (std::size_t i = 0; i < kBaseCount; ++i) out[i] = std::string(kDefaults[i]);
    return out;
  }();
  std::string librarySegment = "korva_map_sdk";    // guarded by mutex
  std::string proxy = std::string(kDefaultProxy);  // guarded by mutex
};

// The function-local static makes the first call safe from several threads. The object is never
// deleted, so code running during static destruction can still read it.
Origins& Shared() {
  static Origins* origins = new Origins;  // outlives every static user
  return *origins;
}

// The match is case-sensitive, and substr clips a text shorter than seven characters instead of
// throwing.
bool PlainHttp(std::string_view origin) { return origin.substr(0, 7) == "http://"; }

// Said once, when the setting changes to plain HTTP (not on every request);
// the host is left out, as URLs are.
void LogPlainHttp(std::string_view service) {
  const std::string line = "Map data: the " + std::string(service) +
                           " origin is plain http; its replies can be read and replaced on the "
                           "way.";
  CVLog::Log(CVLog::kPrinted, line.c_str());
}

bool ValidOrigin(std::string_view origin) {
  std::string_view rest;
  if (PlainHttp(origin)) {
    rest = origin.substr(7);
  } else if (origin.substr(0, 8) == "https://") {
    rest = origin.substr(8);
  } else {
    return false;
  }
  std::string_view host = rest;
  std::string_view port;
  // A bracketed address holds colons itself, so the port is looked for only after the "]":
  // "[::1]:80" has its bracket at index 4 and leaves ":80".
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // An index below 2 means "[]", brackets with nothing between them.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : rest.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      // A colon with nothing behind it is refused here, because further down an empty port means
      // that none was given.
      if (port.empty()) return false;
    }
    for (char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
  }
  if (host.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string DataUrlOrigin(EDataUrlBase base) {
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.bases[static_cast<std::size_t>(base)];
}

std::string DefaultDataUrlOrigin(EDataUrlBase base) {
  const auto index = static_cast<std::size_t>(base);
  // The table is constant, so no lock is taken; a value outside the enumeration gives an empty
  // text.
  return index < kBaseCount ? std::string(kDefaults[index]) : std::string();
}

bool SetEveryDataUrlOrigin(std::string_view origin) {
  // Checked once up front so that the loop cannot stop halfway. Each base is then set under its
  // own lock, so a concurrent reader may see some services switched and others not yet.
  if (!ValidOrigin(origin)) return false;
  for (std::size_t i = 0; i < kBaseCount; ++i)
    SetDataUrlOrigin(static_cast<EDataUrlBase>(i), origin);
  return true;
}

bool SetDataUrlOrigin(EDataUrlBase base, std::string_view origin) {
  // A negative value turns into a huge unsigned one, so the single upper comparison refuses it
  // too.
  const auto index = static_cast<std::size_t>(base);
  if (index >= kBaseCount || !ValidOrigin(origin)) return false;
  Origins& o = Shared();
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    // Compared before the overwrite: setting the same origin again must not repeat the log line.
    changed = o.bases[index] != origin;
    o.bases[index] = std::string(origin);
  }
  if (changed && PlainHttp(origin)) LogPlainHttp(kNames[index]);
  return true;
}

std::string DataUrlProxyOrigin() {
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.proxy;
}

std::string DefaultDataUrlProxyOrigin() { return std::string(kDefaultProxy); }

bool SetDataUrlProxyOrigin(std::string_view origin) {
  if (!ValidOrigin(origin)) return false;
  Origins& o = Shared();
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    changed = o.proxy != origin;
    o.proxy = std::string(origin);
  }
  if (changed && PlainHttp(origin)) LogPlainHttp("proxy");
  return true;
}

std::string FeatureReportLibrarySegment() {
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.librarySegment;
}

bool SetFeatureReportLibrarySegment(std::string_view segment) {
  if (segment.empty() || segment.size() > 64) return false;
  for (char c : segment) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') {
      return false;
    }
  }
  // Both pass the character check, but a URL path treats them as steps to the current or parent
  // folder, which would change the report's path.
  if (segment == "." || segment == "..") return false;
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.librarySegment = std::string(segment);
  return true;
}

}  // namespace _korva_vi
