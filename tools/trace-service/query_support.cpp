/*
 * Turns request text into checked values, gathers an entity's track from the gateway's store and
 * the custom uploads, and measures points against each other and against shapes. Track data passes
 * through TrackPoint: stored_track converts both sources to its units, and the distance, geometry
 * and JSON helpers work on that form alone. The parsers answer nothing rather than a default when
 * text does not read, so a caller can tell a bad value from zero. The functions keep no state of
 * their own; a list passed in by pointer or reference must not change during the call.
 */
#include "tools/trace-service/query_support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "tools/trace-service/query_server.h"

namespace korva::trace_service::query_support {

namespace {
constexpr double kEarthRadius = 6371008.8;  // metres, mean radius
}  // namespace

// Takes either letter case and answers -1 for a character that is no hex digit, which form_decode
// uses to tell a real escape from a stray percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so a decoded character is never decoded again: "%2B" gives "+", not a
// blank. An incomplete or malformed escape such as "%2" or "%zz" is kept as it stands.
std::string form_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Haversine formula, which stays accurate for the short steps between neighbouring track points.
double distance_m(const TrackPoint& a, const TrackPoint& b) {
  const double rad = M_PI / 180;
  double dlat = (b.latitude - a.latitude) * rad, dlon = (b.longitude - a.longitude) * rad;
  double h = std::sin(dlat / 2) * std::sin(dlat / 2) + std::cos(a.latitude * rad) *
                                                           std::cos(b.latitude * rad) *
                                                           std::sin(dlon / 2) * std::sin(dlon / 2);
  // Rounding can push the root slightly above 1 for points on opposite sides of the globe, and
  // asin would then give NaN; the cap prevents that.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// Sums the steps between neighbours, so the points must already be in time order, as stored_track
// returns them. No point or a single one gives 0.
double track_distance(const std::vector<TrackPoint>& points) {
  double total = 0;
  for (std::size_t i = 1; i < points.size(); ++i) total += distance_m(points[i - 1], points[i]);
  return total;
}

// The object takes over the caller's reference to the value, so the caller must not release the
// value afterwards.
void put(json_object* o, const char* key, json_object* value) {
  json_object_object_add(o, key, value);
}

// The caller owns the returned object and has to release it, for instance by holding it in Json.
json_object* status_object(int status, const std::string& message) {
  json_object* o = json_object_new_object();
  put(o, "status", json_object_new_int(status));
  put(o, "message", json_object_new_string(message.c_str()));
  return o;
}

// Gives an empty string when the time cannot be converted or formatted.
std::string time_text(std::uint64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  char text[64] = "";
  if (::localtime_r(&t, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return {};
  return text;
}

json_object* point_json(const TrackPoint& p) {
  json_object* o = json_object_new_object();
  put(o, "latitude", json_object_new_double(p.latitude));
  put(o, "longitude", json_object_new_double(p.longitude));
  put(o, "loc_time", json_object_new_int64(static_cast<std::int64_t>(p.loc_time)));
  put(o, "speed", json_object_new_double(p.speed));
  put(o, "direction", json_object_new_double(p.direction));
  put(o, "height", json_object_new_double(p.height));
  put(o, "radius", json_object_new_double(p.radius));
  // Points are answered as they were stored; the simulator converts nothing.
  put(o, "coord_type", json_object_new_string("wgs84"));
  return o;
}

// Builds on param, so a parameter that is missing or sent twice gives nothing, just like an empty
// one or one with trailing text such as "12x".
std::optional<std::uint64_t> unsigned_param(const QueryRequest& r, const std::string& key) {
  auto text = r.param(key);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  // strtoull reports overflow only through errno and leaves it alone on success, so an old error
  // has to be cleared first.
  errno = 0;
  unsigned long long v = std::strtoull(text->c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || (*text)[0] == '-') return std::nullopt;
  return v;
}

// The finite check is needed because strtod also reads "inf" and "nan", and turns an overflow such
// as "1e999" into infinity.
std::optional<double> double_param(const QueryRequest& r, const std::string& key) {
  auto text = r.param(key);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text->c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Takes a number or a string holding one, so 39.9 and "39.9" read alike, while "39.9x", a boolean
// or a null gives nothing.
std::optional<double> json_number(json_object* o, const char* key) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(o, key, &v)) return std::nullopt;
  auto type = json_object_get_type(v);
  if (type == json_type_double || type == json_type_int) return json_object_get_double(v);
  if (type == json_type_string) {
    char* end = nullptr;
    double d = std::strtod(json_object_get_string(v), &end);
    if (*end == '\0') return d;
  }
  return std::nullopt;
}

std::vector<TrackPoint> stored_track(const PointStore& store,
                                     const std::vector<QueryServer::CustomPoint>* custom,
                                     std::int64_t service, const std::string& entity,
                                     std::uint64_t start, std::uint64_t end) {
  std::vector<TrackPoint> points;
  // The store is asked with 32-bit times. Saturating keeps a huge end time meaning "no upper
  // bound"; a plain cast would turn 4294967296 into 0 and empty the range.
  auto clamp = [](std::uint64_t t) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(t, UINT32_MAX));
  };
  for (const auto& sp : store.points(service, entity, clamp(start), clamp(end))) {
    if (!sp.position) continue;
    const Position& p = *sp.position;
    // Stored units become those of TrackPoint: metres per second times 3.6 gives km/h (10 becomes
    // 36), and a stored direction counts steps of two degrees (45 becomes 90).
    points.push_back({p.latitude_degrees(), p.longitude_degrees(), sp.loc_time, p.speed_mps() * 3.6,
                      p.direction * 2.0, static_cast<double>(p.altitude),
                      static_cast<double>(p.radius)});
  }
  if (custom) {
    for (const auto& c : *custom) {
      if (c.loc_time < start || c.loc_time > end) continue;
      points.push_back(
          {c.latitude, c.longitude, c.loc_time, c.speed, c.direction, c.height, c.radius});
    }
  }
  // The two sources were appended one after the other, so they need merging by time. The stable
  // sort keeps a stored point ahead of a custom one with the same time.
  std::stable_sort(points.begin(), points.end(), [](const TrackPoint& a, const TrackPoint& b) {
    return a.loc_time < b.loc_time;
  });
  return points;
}

bool point_in_polygon(const TrackPoint& p, const std::vector<TrackPoint>& polygon) {
  if (polygon.size() < 3) return false;
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const auto& a = polygon[i];
    const auto& b = polygon[j];
    // An edge counts only when its ends lie on different sides of the point's latitude, which also
    // keeps the division below from being by zero. In a square from 0 to 2, the point 1,1 passes
    // this test for two edges but lies below the longitude of only one, so the flag flips once:
    // inside.
    if ((a.latitude > p.latitude) != (b.latitude > p.latitude) &&
        p.longitude <
            (b.longitude - a.longitude) * (p.latitude - a.latitude) / (b.latitude - a.latitude) +
                a.longitude) {
      inside = !inside;
    }
  }
  return inside;
}

// Moves the origin to the point, so each segment's distance is its distance from 0,0. An empty
// line gives infinity, which exceeds any finite limit.
double distance_to_polyline(const TrackPoint& p, const std::vector<TrackPoint>& line) {
  if (line.empty()) return INFINITY;
  if (line.size() == 1) return distance_m(p, line[0]);
  // Metres per degree around p.
  const double my = kEarthRadius * M_PI / 180;
  // Degrees of longitude shrink towards the poles; at latitude 60 one is half as long as a degree
  // of latitude.
  const double mx = my * std::cos(p.latitude * M_PI / 180);
  double best = INFINITY;
  for (std::size_t i = 1; i < line.size(); ++i) {
    double ax = (line[i - 1].longitude - p.longitude) * mx,
           ay = (line[i - 1].latitude - p.latitude) * my;
    double bx = (line[i].longitude - p.longitude) * mx, by = (line[i].latitude - p.latitude) * my;
    double dx = bx - ax, dy = by - ay;
    double length2 = dx * dx + dy * dy;
    // Position of the nearest spot along the segment, held between its ends. From -30,40 to 30,40
    // it is 0.5, the spot is 0,40 and the distance 40. A segment of zero length uses its start,
    // avoiding a division by zero.
    double t = length2 > 0 ? std::clamp(-(ax * dx + ay * dy) / length2, 0.0, 1.0) : 0.0;
    best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
  }
  return best;
}

// Empty text is a valid empty list; one bad item refuses the whole text.
std::optional<std::vector<TrackPoint>> coordinate_list(const std::string& text) {
  std::vector<TrackPoint> points;
  if (text.empty()) return points;
  std::size_t start = 0;
  // Running up to and including the text's size makes a trailing ";" yield an empty last item,
  // which has no comma and so refuses the list.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    std::size_t comma = item.find(',');
    if (comma == std::string::npos) return std::nullopt;
    char* stop = nullptr;
    TrackPoint p;
    p.latitude = std::strtod(item.c_str(), &stop);
    // The number must end exactly at the comma, so "39.9x,116.4" is refused.
    if (stop != item.c_str() + comma) return std::nullopt;
    const char* lon = item.c_str() + comma + 1;
    p.longitude = std::strtod(lon, &stop);
    if (stop == lon || *stop != '\0' || std::fabs(p.latitude) > 90 ||
        std::fabs(p.longitude) > 180) {
      return std::nullopt;
    }
    points.push_back(p);
    start = end + 1;
  }
  return points;
}

}  // namespace korva::trace_service::query_support
