// The host whose reachability decides whether a city download that failed on
// the network may be resumed. A setting: by default the vector-data service
// origin (where city packages come from) as it is set at the time of the
// probe; the application may name another origin, tests point it at
// loopback.
#pragma once

#include <string>
#include <string_view>

// "scheme://host[:port]"; the vector-data origin while none was set.
std::string OfflineProbeOrigin();
// Accepts "http://" or "https://", a host (letters, digits, "-", "." or a
// bracketed IPv6 address) and an optional ":port"; anything else is refused
// with false and the setting keeps its value. An empty text goes back to the
// default.
bool SetOfflineProbeOrigin(std::string_view origin);
// Whether a TCP connection to the origin's host and port (80 for http, 443
// for https) opens within `timeoutMs`. Blocks the caller at most that long
// plus the name lookup.
bool OfflineProbeHostReachable(int timeoutMs = 2000);
