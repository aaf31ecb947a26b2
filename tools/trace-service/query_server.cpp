#include "tools/trace-service/query_server.h"

#include "tools/trace-service/query_support.h"

#include <httplib.h>
#include <json-c/json.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korva::trace_service {

using namespace query_support;

// Splits first and decodes each half afterwards, so an encoded & or = inside a value does not act
// as a separator. Order and repeated keys are kept. "a=1&&b" gives (a, 1) and (b, empty).
FormParameters parse_form(const std::string& text) {
  FormParameters out;
  std::size_t start = 0;
  // The test allows start == size, where substr is still valid and gives an empty pair; the next
  // step goes past the end and stops the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      // Only the first = separates, so "k=a=b" has the value "a=b".
      std::size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        out.emplace_back(form_decode(pair), "");
      } else {
        out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return out;
}

// A key given twice counts as unusable and returns nullopt, just like a missing one; count() tells
// the two apart.
std::optional<std::string> QueryRequest::param(const std::string& key) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : parameters) {
    if (k != key) continue;
    if (found) return std::nullopt;
    found = v;
  }
  return found;
}

std::size_t QueryRequest::count(const std::string& key) const {
  return static_cast<std::size_t>(std::count_if(parameters.begin(), parameters.end(),
                                                [&](const auto& p) { return p.first == key; }));
}

// Builds the server in the order its parts depend on each other: certificate, routes, port,
// observer, thread. A failure returns nullptr with the reason in error, and the partly built
// object is cleaned up by its destructor.
std::unique_ptr<QueryServer> QueryServer::start(QueryServerConfig config, std::string& error) {
  if (!config.store) {
    error = "the query server needs the gateway's point store";
    return nullptr;
  }
  std::unique_ptr<QueryServer> server(new QueryServer());
  if (!test_tls::make_test_authority(config.tls_dir, server->authority_, error)) return nullptr;
  server->config_ = std::move(config);
  server->server_ = std::make_unique<httplib::SSLServer>(server->authority_.cert_file.c_str(),
                                                         server->authority_.key_file.c_str());
  if (!server->server_->is_valid()) {
    error = "the HTTPS server cannot use the test certificate";
    return nullptr;
  }
  // The handlers, the observer and the thread keep this raw pointer. It stays valid when the
  // unique_ptr is moved to the caller, since the object itself does not move.
  QueryServer* self = server.get();
  // Answers one request whose body (`body_text`) has been read whole.
  auto serve = [self](const httplib::Request& req, httplib::Response& res,
                      const std::string& body_text) {
    QueryRequest request;
    request.method = req.method;
    // The registered routes all begin with this prefix, so substr stays in range.
    // "/api/v3/track/gettrack" becomes "/track/gettrack", the form that answer() and
    // script_answer() use.
    request.path = req.path.substr(std::string("/api/v3").size());
    request.content_type = req.get_header_value("Content-Type");
    std::size_t q = req.target.find('?');
    if (q != std::string::npos) request.parameters = parse_form(req.target.substr(q + 1));
    if (req.method == "POST" &&
        request.content_type.rfind("application/x-www-form-urlencoded", 0) == 0) {
      auto body = parse_form(body_text);
      // Body parameters join those of the query string, so a key present in both is a duplicate
      // and param() returns nullopt for it.
      request.parameters.insert(request.parameters.end(), body.begin(), body.end());
    }
    QueryFault fault;
    {
      // Copies the fault so that the lock is not held during the sleeps below, which would stall
      // other requests.
      std::lock_guard lock(self->mutex_);
      fault = self->fault_;
    }
    self->log(req.method + " " + req.path);
    const auto scripted = self->take_scripted(request);
    // The two delays add up: 200 ms scripted and 300 ms from the fault hold the answer back for
    // 500 ms.
    if (scripted && scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
    if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
    int status = 200;
    std::string body;
    // A scripted body stands in for whatever the service would have said.
    if (scripted && scripted->body) fault.kind = QueryFault::Kind::None;
    // Any kind but None bypasses answer(), so an upload that meets such a fault stores no points.
    switch (fault.kind) {
      case QueryFault::Kind::Status500:
        status = 500;
        body = R"({"status":1,"message":"internal error"})";
        res.set_content(body, "application/json");
        break;
      case QueryFault::Kind::HtmlContentType:
        res.set_content("<html><body>maintenance</body></html>", "text/html");
        break;
      case QueryFault::Kind::NotJson: res.set_content("status=0", "application/json"); break;
      case QueryFault::Kind::JsonArray:
        res.set_content(R"([{"status":0}])", "application/json");
        break;
      case QueryFault::Kind::None:
        body = scripted && scripted->body ? *scripted->body : self->answer(request, status);
        res.set_content(body, "application/json");
        break;
    }
    res.status = status;
    // Recorded after the answer is made, so a test that waits for a request
    // also sees its effect (a stored custom point).
    self->record(request);
    // The record file is written before the request is counted, so whoever wakes in
    // wait_for_requests can already read its line. The move below also requires record() to have
    // finished with the request.
    std::lock_guard lock(self->mutex_);
    self->requests_.push_back(std::move(request));
    self->changed_.notify_all();
  };
  auto handler = [serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, req.body);
  };
  // POST bodies are read here rather than by the HTTP library, which refuses
  // form bodies over 8 KiB on its own: a batch upload is far larger. The
  // library drains a body whose declared length is over the limit; a chunked
  // one is drained here. Either way the connection stays in step and the
  // sender gets the service's own refusal.
  server->server_->set_payload_max_length(kMaxRequestBodyBytes);
  auto post_handler = [self, serve](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    std::string body;
    bool too_large = false;
    const bool whole = reader([&](const char* data, std::size_t length) {
      // Once too_large is set it stays set, so later chunks are dropped even though they would fit
      // into the emptied body. The callback still returns true, which keeps the reader draining.
      if (too_large || body.size() + length > kMaxRequestBodyBytes) {
        too_large = true;
        body.clear();
      } else {
        body.append(data, length);
      }
      return true;
    });
    if (whole && !too_large) {
      serve(req, res, body);
      return;
    }
    // A 413 means the library itself refused the declared length, and that case goes on to the
    // service's refusal below. Any other incomplete body gets 400 and is neither recorded nor
    // counted in requests_.
    if (!whole && res.status != 413) {
      res.status = 400;  // the body never came whole
      return;
    }
    self->log(req.method + " " + req.path + ": body over " + std::to_string(kMaxRequestBodyBytes) +
              " bytes refused");
    // Replaces a 413 from the library: like other parameter errors, this one travels as status 2
    // in the JSON body under HTTP 200.
    res.status = 200;
    res.set_content(Json(status_object(2, "参数错误: 请求体超过" +
                                              std::to_string(kMaxRequestBodyBytes) + "字节"))
                        .text(),
                    "application/json");
    // The refused upload is listed without parameters. It does not pass through serve, so it meets
    // no fault and uses up no scripted answer.
    QueryRequest request;
    request.method = req.method;
    request.path = req.path.substr(std::string("/api/v3").size());
    request.content_type = req.get_header_value("Content-Type");
    self->record(request);
    std::lock_guard lock(self->mutex_);
    self->requests_.push_back(std::move(request));
    self->changed_.notify_all();
  };
  // A new endpoint needs its path in one of these two lists as well as a branch behind answer();
  // the list decides which HTTP method reaches it.
  for (const char* path :
       {"/api/v3/track/addpoint", "/api/v3/track/addpoints", "/api/v3/entity/add",
        "/api/v3/entity/update", "/api/v3/entity/delete", "/api/v3/fence/createcirclefence",
        "/api/v3/fence/createpolygonfence", "/api/v3/fence/createpolylinefence",
        "/api/v3/fence/createdistrictfence", "/api/v3/fence/updatecirclefence",
        "/api/v3/fence/updatepolygonfence", "/api/v3/fence/updatepolylinefence",
        "/api/v3/fence/updatedistrictfence", "/api/v3/fence/delete"}) {
    server->server_->Post(path, post_handler);
  }
  for (const char* path :
       {"/api/v3/track/getlatestpoint", "/api/v3/track/getdistance", "/api/v3/track/gettrack",
        "/api/v3/analysis/staypoint", "/api/v3/analysis/drivingbehavior", "/api/v3/entity/list",
        "/api/v3/entity/search", "/api/v3/entity/boundsearch", "/api/v3/entity/aroundsearch",
        "/api/v3/entity/polygonsearch", "/api/v3/entity/districtsearch", "/api/v3/fence/list",
        "/api/v3/fence/querystatus", "/api/v3/fence/querystatusbylocation",
        "/api/v3/fence/historyalarm", "/api/v3/fence/batchhistoryalarm"}) {
    server->server_->Get(path, handler);
  }
  // Both ways of binding report failure as a value not above 0. Binding happens before the thread
  // starts, so port_ and base_url() are settled when start() returns.
  int port =
      server->config_.port == 0
          ? server->server_->bind_to_any_port("127.0.0.1")
          : (server->server_->bind_to_port("127.0.0.1", server->config_.port) ? server->config_.port
                                                                              : -1);
  if (port <= 0) {
    error = "cannot listen on 127.0.0.1";
    return nullptr;
  }
  server->port_ = static_cast<std::uint16_t>(port);
  if (Gateway* gateway = server->config_.gateway) {
    // Passes live points from the gateway on to on_point. Records without a position are skipped.
    gateway->set_point_observer(
        [self](std::int64_t service, const std::string& entity, const LocationRecord& record) {
          if (!record.position) return;
          const Position& p = *record.position;
          self->on_point(service, entity, p.latitude_degrees(), p.longitude_degrees(), record.time,
                         static_cast<double>(p.radius));
        });
  }
  server->thread_ = std::thread([self] { self->server_->listen_after_bind(); });
  return server;
}

QueryServer::~QueryServer() { stop(); }

// May be called again, as the destructor does after an explicit stop. The observer points at this
// object, so it is withdrawn before the rest is shut down.
void QueryServer::stop() {
  if (config_.gateway) config_.gateway->set_point_observer(nullptr);
  {
    // The lock is released before the join: a handler still running needs mutex_ to finish, and
    // holding it here would deadlock.
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string QueryServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/api/v3";
}

// The fault stays in force for later requests until another call replaces it, unlike a scripted
// answer, which is used up.
void QueryServer::set_fault(QueryFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void QueryServer::script_answer(const std::string& path, ScriptedAnswer answer) {
  // Keeps entries without a remaining use out of the queue; take_scripted relies on that when it
  // counts down. The path is given without "/api/v3".
  if (answer.times <= 0) return;
  std::lock_guard lock(mutex_);
  scripted_[path].push_back(std::move(answer));
}

std::optional<ScriptedAnswer> QueryServer::take_scripted(const QueryRequest& request) {
  std::lock_guard lock(mutex_);
  auto it = scripted_.find(request.path);
  if (it == scripted_.end()) return std::nullopt;
  auto& queue = it->second;
  // The earliest entry that applies wins. One without a condition matches any request to the path,
  // so it hides the entries queued after it until it is used up.
  const auto applies = std::find_if(queue.begin(), queue.end(), [&](const ScriptedAnswer& a) {
    return !a.when || request.param(a.when->first) == a.when->second;
  });
  if (applies == queue.end()) return std::nullopt;
  // Copied before the countdown, since erase destroys the entry. An entry with times 2 serves two
  // matching requests and goes with the second.
  ScriptedAnswer taken = *applies;
  if (--applies->times <= 0) queue.erase(applies);
  // The queue reference dies with this erase and must not be used after it.
  if (queue.empty()) scripted_.erase(it);
  return taken;
}

// Appends one JSON object per line for each request. Without a configured file it does nothing,
// and a file that cannot be opened is passed over silently.
void QueryServer::record(const QueryRequest& request) {
  if (config_.record_file.empty()) return;
  Json line(json_object_new_object());
  put(line.o, "method", json_object_new_string(request.method.c_str()));
  put(line.o, "path", json_object_new_string(request.path.c_str()));
  json_object* parameters = json_object_new_array();
  for (const auto& [key, value] : request.parameters) {
    // The service key, the security code and a signature never reach a file.
    const bool secret = key == "ak" || key == "mcode" || key == "sn";
    // Each parameter is a [key, value] array rather than an object member, so repeated keys and
    // their order survive. The copy in requests_ keeps the unmasked values.
    json_object* pair = json_object_new_array();
    json_object_array_add(pair,
                          json_object_new_string_len(key.data(), static_cast<int>(key.size())));
    json_object_array_add(
        pair, secret ? json_object_new_string("***")
                     : json_object_new_string_len(value.data(), static_cast<int>(value.size())));
    json_object_array_add(parameters, pair);
  }
  put(line.o, "parameters", parameters);
  const std::string text = line.text() + "\n";
  // A separate mutex keeps lines from different threads whole without holding up users of mutex_
  // during file access.
  std::lock_guard lock(record_mutex_);
  const int fd =
      ::open(config_.record_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  // write may take only part of the text, so the loop resumes after the bytes already written. On
  // an error the rest of the line is dropped.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void QueryServer::set_extra_members(std::string json_object) {
  // The text is kept unparsed; with_extra parses it for each answer and ignores it unless it is a
  // JSON object.
  std::lock_guard lock(mutex_);
  extra_members_ = std::move(json_object);
}

std::vector<QueryRequest> QueryServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool QueryServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Compares with the total recorded so far, not with new arrivals, so it returns true at once
  // when enough are already there. On timeout it returns false.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void QueryServer::log(const std::string& line) {
  // Called without mutex_ and from the HTTP library's worker threads, so the sink must cope with
  // concurrent calls.
  if (config_.log_sink) config_.log_sink("query " + line);
}

namespace {

// Turns one uploaded element into a point, or returns nullopt if a required member is missing or
// out of range. Speed, direction, height and radius default to 0.
std::optional<QueryServer::CustomPoint> custom_point(json_object* o) {
  json_object* entity = nullptr;
  // The type is checked because json-c would render a number as text, turning 42 into "42".
  if (!json_object_object_get_ex(o, "entity_name", &entity) ||
      json_object_get_type(entity) != json_type_string) {
    return std::nullopt;
  }
  auto lat = json_number(o, "latitude"), lon = json_number(o, "longitude");
  auto time = json_number(o, "loc_time");
  json_object* coord_type = nullptr;
  // The limits are inclusive, so 90 and 180 degrees pass. A negative time must be refused before
  // the cast to an unsigned type below. For coord_type_input only its presence is checked.
  if (!lat || !lon || !time || *time < 0 || std::fabs(*lat) > 90 || std::fabs(*lon) > 180 ||
      !json_object_object_get_ex(o, "coord_type_input", &coord_type)) {
    return std::nullopt;
  }
  QueryServer::CustomPoint p;
  p.entity_name = json_object_get_string(entity);
  p.latitude = *lat;
  p.longitude = *lon;
  p.loc_time = static_cast<std::uint64_t>(*time);
  p.speed = json_number(o, "speed").value_or(0);
  p.direction = json_number(o, "direction").value_or(0);
  p.height = json_number(o, "height").value_or(0);
  p.radius = json_number(o, "radius").value_or(0);
  return p;
}

// The form parameters of a single upload, read as the JSON object a batch
// element is.
json_object* parameters_object(const QueryRequest& r) {
  // The caller owns the returned object and must release it.
  json_object* o = json_object_new_object();
  for (const auto& [key, value] : r.parameters) {
    // These two stay strings whatever they look like; an entity named "123" would otherwise become
    // a number and be refused by custom_point.
    if (key == "entity_name" || key == "coord_type_input") {
      put(o, key.c_str(), json_object_new_string(value.c_str()));
    } else {
      char* end = nullptr;
      double d = std::strtod(value.c_str(), &end);
      // A value is a number only if strtod consumed all of it: "12.5" is, "12abc" stays text.
      // Empty text also ends at the terminator, hence the extra test.
      put(o, key.c_str(),
          *end == '\0' && !value.empty() ? json_object_new_double(d)
                                         : json_object_new_string(value.c_str()));
    }
  }
  return o;
}

// Finds runs of points that stay within stay_radius of the run's first point for at least
// stay_time seconds. With radius 20 and time 600, points at 0, 10 and 15 m along a line, taken at
// 0, 300 and 700 s, form one stay of 700 s.
void add_stay_points(json_object* answer, const std::vector<TrackPoint>& points,
                     std::uint64_t stay_time, double stay_radius) {
  json_object* list = json_object_new_array();
  std::size_t i = 0;
  while (i < points.size()) {
    std::size_t j = i;
    while (j + 1 < points.size() && distance_m(points[i], points[j + 1]) <= stay_radius) ++j;
    // Times must ascend, or the unsigned difference would wrap round. A lone point is no stay,
    // even with stay_time 0.
    if (j > i && points[j].loc_time - points[i].loc_time >= stay_time) {
      double lat = 0, lon = 0;
      for (std::size_t k = i; k <= j; ++k) {
        lat += points[k].latitude;
        lon += points[k].longitude;
      }
      json_object* stay = json_object_new_object();
      put(stay, "start_time", json_object_new_int64(static_cast<std::int64_t>(points[i].loc_time)));
      put(stay, "end_time", json_object_new_int64(static_cast<std::int64_t>(points[j].loc_time)));
      put(stay, "duration",
          json_object_new_int64(
              static_cast<std::int64_t>(points[j].loc_time - points[i].loc_time)));
      json_object* centre = json_object_new_object();
      // The centre is the plain mean of the j - i + 1 points in the run.
      put(centre, "latitude", json_object_new_double(lat / static_cast<double>(j - i + 1)));
      put(centre, "longitude", json_object_new_double(lon / static_cast<double>(j - i + 1)));
      put(centre, "coord_type", json_object_new_string("wgs84"));
      put(stay, "stay_point", centre);
      json_object_array_add(list, stay);
      // Continues behind the stay, so stays do not overlap. When no stay is found, the next point
      // alone becomes the new start.
      i = j + 1;
    } else {
      ++i;
    }
  }
  put(answer, "staypoint_num",
      json_object_new_int64(static_cast<std::int64_t>(json_object_array_length(list))));
  put(answer, "stay_points", list);
}

// Works on speeds in km/h and divides by 3.6 where m/s are needed. The braking threshold is
// negative, so braking counts when the change falls below it.
void add_driving_behaviour(json_object* answer, const std::vector<TrackPoint>& points,
                           const QueryRequest& r) {
  double speeding = double_param(r, "speeding_threshold").value_or(0);            // km/h; 0: none
  double accel = double_param(r, "harsh_acceleration_threshold").value_or(1.67);  // m/s²
  double brake = double_param(r, "harsh_breaking_threshold").value_or(-1.67);
  double steer = double_param(r, "harsh_steering_threshold").value_or(5.0);
  double distance = track_distance(points);
  // With fewer than two points there is no duration, and front() and back() must not be called on
  // an empty track.
  std::uint64_t duration = points.size() > 1 ? points.back().loc_time - points.front().loc_time : 0;
  double max_speed = 0;
  int speeding_num = 0, accel_num = 0, brake_num = 0, steer_num = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    max_speed = std::max(max_speed, points[i].speed);
    // Counts points above the limit, not separate stretches of speeding.
    if (speeding > 0 && points[i].speed > speeding) ++speeding_num;
    if (i == 0) continue;
    double dt = static_cast<double>(points[i].loc_time - points[i - 1].loc_time);
    // Two points with the same time would divide by zero below.
    if (dt <= 0) continue;
    double dv = (points[i].speed - points[i - 1].speed) / 3.6;
    // From 36 to 54 km/h in 2 s is 5 m/s over 2 s, or 2.5 m/s², which exceeds the default of 1.67.
    if (dv / dt > accel) ++accel_num;
    if (dv / dt < brake) ++brake_num;
    // remainder picks the shorter way round: from 350 to 10 degrees the difference is -340, which
    // becomes a turn of 20.
    double turn = std::fabs(std::remainder(points[i].direction - points[i - 1].direction, 360.0));
    // Sideways acceleration is speed times turn rate. At 72 km/h (20 m/s), 20 degrees (0.349 rad)
    // in 1 s gives about 7 m/s², above the default of 5.
    if (points[i].speed / 3.6 * (turn * M_PI / 180) / dt > steer) ++steer_num;
  }
  put(answer, "distance", json_object_new_double(distance));
  put(answer, "duration", json_object_new_int64(static_cast<std::int64_t>(duration)));
  // Metres per second times 3.6 gives km/h: 1000 m in 100 s is 36.
  put(answer, "average_speed",
      json_object_new_double(duration > 0 ? distance / static_cast<double>(duration) * 3.6 : 0));
  put(answer, "max_speed", json_object_new_double(max_speed));
  put(answer, "speeding_num", json_object_new_int(speeding_num));
  put(answer, "harsh_acceleration_num", json_object_new_int(accel_num));
  put(answer, "harsh_breaking_num", json_object_new_int(brake_num));
  put(answer, "harsh_steering_num", json_object_new_int(steer_num));
  if (!points.empty()) {
    put(answer, "start_point", point_json(points.front()));
    put(answer, "end_point", point_json(points.back()));
  }
}

}  // namespace

std::string QueryServer::answer(const QueryRequest& r, int& status) {
  status = 200;
  auto service = unsigned_param(r, "service_id");
  // The upper limit keeps the cast to a signed id from changing the value.
  if (!service || *service > static_cast<std::uint64_t>(INT64_MAX)) {
    return Json(status_object(2, "参数错误: service_id")).text();
  }
  const auto service_id = static_cast<std::int64_t>(*service);
  if (r.path.rfind("/entity/", 0) == 0) return with_extra(answer_entity(r, service_id));
  if (r.path.rfind("/fence/", 0) == 0) return with_extra(answer_fence(r, service_id));
  Json answer(status_object(0, "成功"));

  if (r.path == "/track/addpoint" || r.path == "/track/addpoints") {
    std::vector<CustomPoint> accepted;
    // Belongs to nobody until it is put into fail_info, so each path that returns earlier or does
    // not need it has to release it.
    json_object* failed = json_object_new_array();
    if (r.path == "/track/addpoint") {
      Json object(parameters_object(r));
      auto point = custom_point(object.o);
      json_object_put(failed);
      if (!point) return Json(status_object(2, "参数错误: point")).text();
      accepted.push_back(*point);
    } else {
      auto list_text = r.param("point_list");
      Json list(list_text ? json_tokener_parse(list_text->c_str()) : nullptr);
      if (!list.o || json_object_get_type(list.o) != json_type_array) {
        json_object_put(failed);
        return Json(status_object(2, "参数错误: point_list")).text();
      }
      for (std::size_t i = 0; i < json_object_array_length(list.o); ++i) {
        auto point = custom_point(json_object_array_get_idx(list.o, i));
        if (point) {
          accepted.push_back(*point);
        } else {
          // A bad element does not stop the batch. Of three elements with the second one bad,
          // success_num is 2 and param_error is [1].
          json_object_array_add(failed, json_object_new_int64(static_cast<std::int64_t>(i)));
        }
      }
      put(answer.o, "success_num",
          json_object_new_int64(static_cast<std::int64_t>(accepted.size())));
      json_object* fail_info = json_object_new_object();
      put(fail_info, "param_error", failed);
      put(answer.o, "fail_info", fail_info);
    }
    // This lock ends with the branch, before with_extra takes the same mutex.
    std::lock_guard lock(mutex_);
    for (auto& p : accepted) custom_points_[{service_id, p.entity_name}].push_back(p);
  } else {
    auto entity = r.param("entity_name");
    if (!entity || entity->empty()) return Json(status_object(2, "参数错误: entity_name")).text();
    std::uint64_t start = unsigned_param(r, "start_time").value_or(0);
    // Without start_time and end_time the query covers all times.
    std::uint64_t end = unsigned_param(r, "end_time").value_or(UINT64_MAX);
    std::vector<TrackPoint> points;
    {
      // stored_track gets a pointer into custom_points_, so the lock must last until it has
      // returned; after that, points is a separate list.
      std::lock_guard lock(mutex_);
      auto it = custom_points_.find({service_id, *entity});
      points = stored_track(*config_.store, it == custom_points_.end() ? nullptr : &it->second,
                            service_id, *entity, start, end);
    }
    put(answer.o, "entity_name", json_object_new_string(entity->c_str()));
    if (r.path == "/track/getlatestpoint") {
      if (points.empty()) return Json(status_object(3003, "该entity没有轨迹点")).text();
      put(answer.o, "latest_point", point_json(points.back()));
    } else if (r.path == "/track/getdistance") {
      put(answer.o, "distance", json_object_new_double(track_distance(points)));
    } else if (r.path == "/track/gettrack") {
      put(answer.o, "total", json_object_new_int64(static_cast<std::int64_t>(points.size())));
      put(answer.o, "distance", json_object_new_double(track_distance(points)));
      if (!points.empty()) {
        put(answer.o, "start_point", point_json(points.front()));
        put(answer.o, "end_point", point_json(points.back()));
      }
      // The start and end points were taken before this reversal, so they stay chronological in
      // either order. A missing sort_type leaves the list ascending.
      if (r.param("sort_type") == std::optional<std::string>("desc")) {
        std::reverse(points.begin(), points.end());
      }
      // Pages count from 1, and page 0 is read as page 1. The size is forced into 1 to 5000.
      std::uint64_t index = std::max<std::uint64_t>(1, unsigned_param(r, "page_index").value_or(1));
      std::uint64_t size =
          std::clamp<std::uint64_t>(unsigned_param(r, "page_size").value_or(100), 1, 5000);
      json_object* list = json_object_new_array();
      // Stops a huge page_index from overflowing the products below. With 250 points and size 100,
      // pages 1 to 3 pass and page 3 lists points 200 to 249; page 4 gives an empty list.
      if ((index - 1) < points.size() / size + 1) {
        for (std::uint64_t i = (index - 1) * size; i < points.size() && i < index * size; ++i) {
          json_object_array_add(list, point_json(points[i]));
        }
      }
      // This is the number of points on the page, while total counts the whole track.
      put(answer.o, "size",
          json_object_new_int64(static_cast<std::int64_t>(json_object_array_length(list))));
      put(answer.o, "points", list);
    } else if (r.path == "/analysis/staypoint") {
      add_stay_points(answer.o, points, unsigned_param(r, "stay_time").value_or(600),
                      static_cast<double>(unsigned_param(r, "stay_radius").value_or(20)));
    } else {
      // Of the registered GET paths outside entity and fence, only drivingbehavior is left here.
      add_driving_behaviour(answer.o, points, r);
    }
  }
  return with_extra(answer.text());
}

// Merges the configured extra members into the top level of an answer. If either text does not
// parse, or the extra is not an object, the answer goes out unchanged.
std::string QueryServer::with_extra(std::string text) {
  std::string extra;
  {
    std::lock_guard lock(mutex_);
    extra = extra_members_;
  }
  if (extra.empty()) return text;
  Json answer(json_tokener_parse(text.c_str()));
  Json members(json_tokener_parse(extra.c_str()));
  if (!answer.o || !members.o || json_object_get_type(members.o) != json_type_object) return text;
  // The answer takes over one reference to each value while members keeps its own, so
  // json_object_get adds one for it.
  json_object_object_foreach(members.o, key, value) { put(answer.o, key, json_object_get(value)); }
  return answer.text();
}

}  // namespace korva::trace_service
