// The query side of the trace service simulator: an HTTPS server on
// 127.0.0.1 that answers the track, analysis, entity and fence paths under
// "/api/v3" from the points the gateway side stored (so a history query
// returns what a device uploaded) and from custom points uploaded over HTTPS.
// Entities and server fences live in memory; a fence's status comes from the
// entity's latest point, and a point that crosses a fence raises an alarm
// pushed through the gateway. The simulator knows no administrative
// districts: district searches and district fences answer an error. Its
// certificate comes from a test authority made at start; clients trust it
// through their CA-file setting.
//
// It records every request (method, path, parameters in the order sent) and
// fails on command: status 500, a text/html answer, a body that is not JSON,
// a JSON array, or a delay. It logs one line per request with the path only,
// never a parameter: the query string carries the service key.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/trace-service/gateway.h"
#include "tools/trace-service/point_store.h"
#include "tools/test-tls/test_authority.h"

namespace httplib {
class SSLServer;
}

namespace korva::trace_service {

using FormParameters = std::vector<std::pair<std::string, std::string>>;

// The largest request body the query side takes. The SDK puts no cap on a
// batch upload; at a few hundred bytes a point this holds tens of thousands
// of points. A larger body is read and dropped, and answered with status 2.
inline constexpr std::size_t kMaxRequestBodyBytes = 8u << 20;

// Decodes "a=1&b=x%20y" (form encoding: "+" is a blank).
FormParameters parse_form(const std::string& text);

struct QueryRequest {
  std::string method;  // "GET" or "POST"
  std::string path;    // below "/api/v3", e.g. "/track/gettrack"
  FormParameters parameters;
  std::string content_type;
  // The value of `key`, when sent exactly once.
  std::optional<std::string> param(const std::string& key) const;
  std::size_t count(const std::string& key) const;
};

struct QueryFault {
  enum class Kind { None, Status500, HtmlContentType, NotJson, JsonArray };
  Kind kind = Kind::None;
  std::chrono::milliseconds delay{0};  // before answering, whatever the kind
};

struct QueryServerConfig {
  PointStore* store = nullptr;  // the gateway's store; not owned
  // When set, every point the gateway stores is checked against the server
  // fences of its entity, and each crossing is recorded and pushed through
  // the gateway (info type 3). Not owned; takes the gateway's point observer.
  Gateway* gateway = nullptr;
  std::string tls_dir;     // where the test authority's files go
  std::uint16_t port = 0;  // 0 picks a free port
  std::function<void(const std::string&)> log_sink;
  // When set, every request is appended to this file as one JSON line:
  // {"method": ..., "path": ..., "parameters": [[key, value], ...]}, with the
  // values of "ak", "mcode" and "sn" replaced by "***". Created 0600.
  std::string record_file;
};

// One scripted answer for a path (below "/api/v3"), used `times` times and
// then forgotten: `body` replaces the service's answer (status 200, JSON
// content type); `delay` holds the answer, the real one or `body`, that long.
// With `when`, only a request that sends that parameter with that value
// takes it (one page of several asked at once, say).
struct ScriptedAnswer {
  std::optional<std::string> body;
  int times = 1;
  std::chrono::milliseconds delay{0};
  std::optional<std::pair<std::string, std::string>> when{};
};

class QueryServer {
 public:
  static std::unique_ptr<QueryServer> start(QueryServerConfig config, std::string& error);
  ~QueryServer();
  QueryServer(const QueryServer&) = delete;
  QueryServer& operator=(const QueryServer&) = delete;

  // Stops serving; harmless twice.
  void stop();
  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>/api/v3"
  std::string base_url() const;
  const std::string& ca_file() const { return authority_.ca_file; }

  struct CustomPoint {
    std::string entity_name;
    double latitude = 0, longitude = 0;
    std::uint64_t loc_time = 0;
    double speed = 0;  // km/h
    double direction = 0, height = 0, radius = 0;
  };

  void set_fault(QueryFault fault);
  // Queues a one-shot answer for `path`; several for one path are used in
  // the order given.
  void script_answer(const std::string& path, ScriptedAnswer answer);

  // -- Seeding (before or while serving; the answers see the seeded state).
  // Entities, points as if uploaded by the entity (they are its latest
  // points and its track), server circle fences and the next fence id.
  // A seed file holds the same as JSON:
  //   {"service_id": 1,
  //    "entities": [{"entity_name": "a", "entity_desc": "...",
  //                  "points": [{"latitude": 39.9, "longitude": 116.4,
  //                              "loc_time": 1700000000, "speed": 30,
  //                              "direction": 90, "height": 0, "radius": 10}]}],
  //    "fences": [{"fence_name": "f", "monitored_person": "a",
  //                "latitude": 39.9, "longitude": 116.4, "radius": 200,
  //                "denoise": 0, "coord_type": "kr09ll"}],
  //    "next_fence_id": 100}
  // Fences take ids in the order given unless they name their "fence_id".
  void seed_entity(std::int64_t service_id, const std::string& name, const std::string& desc);
  void seed_point(std::int64_t service_id, CustomPoint point);
  // Returns the fence's id.
  std::uint64_t seed_circle_fence(std::int64_t service_id, const std::string& name,
                                  const std::string& monitored_person, double latitude,
                                  double longitude, double radius,
                                  std::optional<std::uint64_t> id = std::nullopt,
                                  const std::string& coord_type = "kr09ll",
                                  std::uint64_t denoise = 0);
  void set_next_fence_id(std::uint64_t id);
  bool load_seed(const std::string& path, std::string& error);
  // Members added to every successful answer (e.g. a "tag" of the service's own).
  void set_extra_members(std::string json_object);

  std::vector<QueryRequest> requests() const;
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  struct Fence;
  struct Alarm;
  struct Entity;

 private:
  QueryServer() = default;
  std::string answer(const QueryRequest& request, int& status);
  // Adds the members of set_extra_members to a JSON object text.
  std::string with_extra(std::string text);
  std::string answer_entity(const QueryRequest& request, std::int64_t service_id);
  std::string answer_fence(const QueryRequest& request, std::int64_t service_id);
  void on_point(std::int64_t service_id, const std::string& entity, double latitude,
                double longitude, std::uint64_t loc_time, double radius);
  void log(const std::string& line);
  void record(const QueryRequest& request);
  // The first scripted answer queued for the request's path that applies to
  // it, taken from the queue.
  std::optional<ScriptedAnswer> take_scripted(const QueryRequest& request);

  QueryServerConfig config_;
  test_tls::TestAuthority authority_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::mutex record_mutex_;  // one writer of the record file at a time
  std::vector<QueryRequest> requests_;
  QueryFault fault_;
  std::string extra_members_;
  std::map<std::pair<std::int64_t, std::string>, std::vector<CustomPoint>> custom_points_;
  std::map<std::pair<std::int64_t, std::string>, std::shared_ptr<Entity>> entities_;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Fence>> fences_;
  std::vector<std::shared_ptr<Alarm>> alarms_;
  std::uint64_t next_fence_id_ = 1;
  std::map<std::string, std::vector<ScriptedAnswer>> scripted_;
  bool stopped_ = false;
};

}  // namespace korva::trace_service
