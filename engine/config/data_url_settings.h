// Where the map engine's data services live: the scheme and host (with an
// optional port) of each service base and of the proxy that wraps satellite
// and heat-map requests. The paths under each origin are fixed by the
// services and belong to the URL builder (CQVDBUrl). The defaults are the
// deployment's; the application may replace them at start-up and tests point
// them at the loopback map-data server. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace _korva_vi {

// The service bases of the URL builder. Every default origin is https.
enum class EDataUrlBase {
  kTraffic,                // traffic service host
  kSatellite,              // satellite image host
  kHeatMap,                // map service API host
  kOfflineSearch,          // map client service host
  kOfflineSearchDownload,  // offline-search download host
  kGrid,                   // grid vector host
  kVectorData,             // vector data host
  kIndoor,                 // vector block host
  kOperation,              // grid vector host
  kTravel,                 // grid vector host
  kBar,                    // map client service host
  kViewReport,             // map client service host: the view report
  kFeatureReport,          // API service host: the feature-use reports
};

// "scheme://host[:port]", no path and no trailing slash.
std::string DataUrlOrigin(EDataUrlBase base);
// Accepts "http://" or "https://" followed by a host (letters, digits, "-",
// ".", or a bracketed IPv6 address) and an optional ":port"; anything else
// (a path, a query, user information, an empty host) is refused with false
// and the setting keeps its value. A setting may name plain "http://" for
// a peer that needs it; the engine log says so once, when the setting
// changes to it.
bool SetDataUrlOrigin(EDataUrlBase base, std::string_view origin);
// Every service at one origin: a local server that plays all of them, so that
// no request (nor name lookup) leaves the machine. False, changing nothing,
// for an origin SetDataUrlOrigin refuses.
bool SetEveryDataUrlOrigin(std::string_view origin);
// The deployment's origin of `base` (https), whatever it is set to now.
std::string DefaultDataUrlOrigin(EDataUrlBase base);

// The path segment naming the client library in the feature-use report's
// path ("/sdkproxy/<segment>/statistics/v1/"). A segment is 1 to 64 of
// [A-Za-z0-9_.-]; anything else is refused with false.
std::string FeatureReportLibrarySegment();
bool SetFeatureReportLibrarySegment(std::string_view segment);

// Origin of the proxy that carries satellite and heat-map requests; the
// same rules as the bases.
std::string DataUrlProxyOrigin();
bool SetDataUrlProxyOrigin(std::string_view origin);
std::string DefaultDataUrlProxyOrigin();

}  // namespace _korva_vi
