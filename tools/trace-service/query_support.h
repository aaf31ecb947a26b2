// What the query side of the simulator shares between its track, entity and
// fence answers: track points read from the stores, distances, and small
// json-c and parameter helpers.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/trace-service/point_store.h"
#include "tools/trace-service/query_server.h"

namespace korva::trace_service {

namespace query_support {

int hex_value(char c);
std::string form_decode(const std::string& text);

// One point of a track, from the gateway's store or from a custom upload.
struct TrackPoint {
  double latitude = 0, longitude = 0;
  std::uint64_t loc_time = 0;
  double speed = 0;  // km/h
  double direction = 0, height = 0, radius = 0;
};

// Great-circle distance in metres.
double distance_m(const TrackPoint& a, const TrackPoint& b);
double track_distance(const std::vector<TrackPoint>& points);

// json-c objects are reference counted; this owns one reference.
struct Json {
  json_object* o;
  explicit Json(json_object* object) : o(object) {}
  ~Json() { json_object_put(o); }
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
  std::string text() const { return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN); }
};

void put(json_object* o, const char* key, json_object* value);
// The service's text form of a time, "YYYY-MM-DD HH:MM:SS" in the service's
// own (the process's local) time zone, as entity answers carry
// "create_time" and "modify_time".
std::string time_text(std::uint64_t unix_seconds);
json_object* status_object(int status, const std::string& message);
json_object* point_json(const TrackPoint& p);
std::optional<std::uint64_t> unsigned_param(const QueryRequest& r, const std::string& key);
std::optional<double> double_param(const QueryRequest& r, const std::string& key);
std::optional<double> json_number(json_object* o, const char* key);

// The entity's points with start <= time <= end, stored and custom, by time.
std::vector<TrackPoint> stored_track(const PointStore& store,
                                     const std::vector<QueryServer::CustomPoint>* custom,
                                     std::int64_t service, const std::string& entity,
                                     std::uint64_t start, std::uint64_t end);

// Even-odd rule on latitude and longitude as plane coordinates (fine at the
// sizes a simulator serves); false for fewer than three vertexes.
bool point_in_polygon(const TrackPoint& p, const std::vector<TrackPoint>& polygon);
// Metres from `p` to the nearest segment of `line`, on a local plane.
double distance_to_polyline(const TrackPoint& p, const std::vector<TrackPoint>& line);

// A coordinate list text "lat,lon;lat,lon"; nothing when it does not read.
std::optional<std::vector<TrackPoint>> coordinate_list(const std::string& text);

}  // namespace query_support

struct QueryServer::Entity {
  std::string desc;
  std::vector<std::pair<std::string, std::string>> columns;  // custom columns
  std::uint64_t create_time = 0, modify_time = 0;
};

struct QueryServer::Fence {
  std::uint64_t id = 0;
  std::string shape;  // "circle", "polygon" or "polyline"
  std::string name;
  std::string monitored_person;
  double latitude = 0, longitude = 0, radius = 0;   // circle
  std::vector<query_support::TrackPoint> vertexes;  // polygon, polyline
  std::int64_t offset = 0;                          // polyline: metres either side
  std::string coord_type = "wgs84";
  std::uint64_t denoise = 0;
  std::uint64_t create_time = 0, modify_time = 0;
  // Per monitored entity: "in" or "out" after its last point; absent: unknown.
  std::map<std::string, std::string> status;
  std::map<std::string, query_support::TrackPoint> last_point;
};

struct QueryServer::Alarm {
  std::int64_t service_id = 0;
  std::uint64_t fence_id = 0;
  std::string fence_name;
  std::string monitored_person;
  int action = 0;  // 1 entered, 2 left
  query_support::TrackPoint point, pre_point;
  std::uint64_t create_time = 0;
};

}  // namespace korva::trace_service
