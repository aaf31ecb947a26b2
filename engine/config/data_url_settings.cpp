#include "engine/config/data_url_settings.h"

#include <array>
#include <cctype>
#include <mutex>

namespace _korva_vi {

namespace {

constexpr std::size_t kBaseCount = static_cast<std::size_t>(EDataUrlBase::kFeatureReport) + 1;

struct Origins {
  std::mutex mutex;
  // guarded by mutex
  std::array<std::string, kBaseCount> bases{
      "https://its.map.korva.net",       // traffic
      "http://sat.map.korva.net",        // satellite
      "http://api.map.korva.net",        // heat map
      "https://map.korva.net",           // offline search
      "http://offsearch.map.korva.net",  // offline-search download
      "https://grid.map.korva.net",      // grid
      "http://vec.map.korva.net",        // vector data
      "https://block.map.korva.net",     // indoor
      "https://grid.map.korva.net",      // operation
      "https://grid.map.korva.net",      // travel
      "https://map.korva.net",           // bar
      "https://map.korva.net",           // view report
      "https://api.map.korva.net",       // feature report
  };
  std::string librarySegment = "korva_map_sdk";  // guarded by mutex
  std::string proxy = "https://map.korva.net";   // guarded by mutex
};

Origins& Shared() {
  static Origins* origins = new Origins;  // outlives every static user
  return *origins;
}

bool ValidOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.substr(0, 7) == "http://") {
    rest = origin.substr(7);
  } else if (origin.substr(0, 8) == "https://") {
    rest = origin.substr(8);
  } else {
    return false;
  }
  std::string_view host = rest;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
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

bool SetDataUrlOrigin(EDataUrlBase base, std::string_view origin) {
  const auto index = static_cast<std::size_t>(base);
  if (index >= kBaseCount || !ValidOrigin(origin)) return false;
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.bases[index] = std::string(origin);
  return true;
}

std::string DataUrlProxyOrigin() {
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.proxy;
}

bool SetDataUrlProxyOrigin(std::string_view origin) {
  if (!ValidOrigin(origin)) return false;
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.proxy = std::string(origin);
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
  if (segment == "." || segment == "..") return false;
  Origins& o = Shared();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.librarySegment = std::string(segment);
  return true;
}

}  // namespace _korva_vi
