// Server fence paths of the simulator's query side: circle, polygon and
// polyline fences kept in memory, their status from the monitored entity's
// latest point, and the alarms raised when an uploaded point crosses one,
// recorded and pushed through the gateway.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "tools/trace-service/query_server.h"
#include "tools/trace-service/query_support.h"

namespace korva::trace_service {

using namespace query_support;

namespace {

std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// The one test of "inside" for both the status paths and on_point, so they agree on it. A circle
// includes its edge. Any shape other than circle and polygon is judged as a polyline: inside means
// no farther from the line than the offset, and a negative offset counts as 0.
bool contains(const QueryServer::Fence& fence, const TrackPoint& p) {
  if (fence.shape == "circle") {
    return distance_m(p, TrackPoint{fence.latitude, fence.longitude}) <= fence.radius;
  }
  if (fence.shape == "polygon") return point_in_polygon(p, fence.vertexes);
  return distance_to_polyline(p, fence.vertexes) <=
         static_cast<double>(std::max<std::int64_t>(fence.offset, 0));
}

// An empty result means the request does not restrict by id, which is how the callers read it.
// "3,7," gives 3 and 7, since a trailing comma adds nothing, but "3,,7" gives 3, 0, 7 because
// strtoull turns empty text into 0.
std::vector<std::uint64_t> id_list(const QueryRequest& r) {
  std::vector<std::uint64_t> ids;
  auto text = r.param("fence_ids");
  if (!text) return ids;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find(',', start);
    if (end == std::string::npos) end = text->size();
    ids.push_back(std::strtoull(text->substr(start, end - start).c_str(), nullptr, 10));
    start = end + 1;
  }
  return ids;
}

// Returns a new object that the caller owns and passes on to its list. Circles carry centre and
// radius, the other shapes their vertexes; the offset is written for polylines alone.
json_object* fence_json(const QueryServer::Fence& f) {
  json_object* o = json_object_new_object();
  put(o, "fence_id", json_object_new_int64(static_cast<std::int64_t>(f.id)));
  put(o, "fence_name", json_object_new_string(f.name.c_str()));
  put(o, "monitored_person", json_object_new_string(f.monitored_person.c_str()));
  put(o, "shape", json_object_new_string(f.shape.c_str()));
  if (f.shape == "circle") {
    put(o, "latitude", json_object_new_double(f.latitude));
    put(o, "longitude", json_object_new_double(f.longitude));
    put(o, "radius", json_object_new_double(f.radius));
  } else {
    json_object* list = json_object_new_array();
    for (const auto& v : f.vertexes) {
      json_object* vertex = json_object_new_object();
      put(vertex, "latitude", json_object_new_double(v.latitude));
      put(vertex, "longitude", json_object_new_double(v.longitude));
      json_object_array_add(list, vertex);
    }
    put(o, "vertexes", list);
    if (f.shape == "polyline") put(o, "offset", json_object_new_int64(f.offset));
  }
  put(o, "coord_type", json_object_new_string(f.coord_type.c_str()));
  put(o, "denoise", json_object_new_int64(static_cast<std::int64_t>(f.denoise)));
  put(o, "create_time", json_object_new_int64(static_cast<std::int64_t>(f.create_time)));
  put(o, "modify_time", json_object_new_int64(static_cast<std::int64_t>(f.modify_time)));
  return o;
}

// `create_time` is when the alarm was made, not when the point was, so both points of one alarm
// show the same value.
json_object* alarm_point_json(const TrackPoint& p, std::uint64_t create_time) {
  json_object* o = json_object_new_object();
  put(o, "latitude", json_object_new_double(p.latitude));
  put(o, "longitude", json_object_new_double(p.longitude));
  put(o, "radius", json_object_new_double(p.radius));
  put(o, "coord_type", json_object_new_string("wgs84"));
  put(o, "loc_time", json_object_new_int64(static_cast<std::int64_t>(p.loc_time)));
  put(o, "create_time", json_object_new_int64(static_cast<std::int64_t>(create_time)));
  return o;
}

// on_point stores action 1 for entering and 2 for leaving; whatever is not 1 reads as "exit".
json_object* alarm_json(const QueryServer::Alarm& a) {
  json_object* o = json_object_new_object();
  put(o, "fence_id", json_object_new_int64(static_cast<std::int64_t>(a.fence_id)));
  put(o, "fence_name", json_object_new_string(a.fence_name.c_str()));
  put(o, "monitored_person", json_object_new_string(a.monitored_person.c_str()));
  put(o, "action", json_object_new_string(a.action == 1 ? "enter" : "exit"));
  put(o, "alarm_point", alarm_point_json(a.point, a.create_time));
  put(o, "pre_point", alarm_point_json(a.pre_point, a.create_time));
  return o;
}

// The pushed counterpart of alarm_point_json(): the same coordinates, radius and times, with the
// alarm's create_time on both points. A field changed in one usually belongs in the other.
AlarmPoint push_point(const TrackPoint& p, std::uint64_t create_time) {
  AlarmPoint point;
  point.latitude = p.latitude;
  point.longitude = p.longitude;
  point.radius = p.radius;
  point.coord_type = 1;
  point.time = p.loc_time;
  point.create_time = create_time;
  return point;
}

}  // namespace

// Create and update build a fence aside, check it and store it in one go. The other paths share
// one answer object and one lock; a path that matches none of the named ones is treated as a
// history query for one entity.
std::string QueryServer::answer_fence(const QueryRequest& r, std::int64_t service_id) {
  const std::string& path = r.path;
  const bool create = path.rfind("/fence/create", 0) == 0;
  const bool update = path.rfind("/fence/update", 0) == 0;
  if (create || update) {
    // Cuts the shape out of the path: both prefixes are 13 characters and the ending "fence" is 5.
    // "/fence/createcirclefence" has 24, so 24 - 13 - 5 = 6 characters from position 13 give
    // "circle".
    const std::string shape = path.substr(13, path.size() - 13 - 5);
    if (shape == "district") return Json(status_object(1, "模拟服务没有行政区划数据")).text();
    std::lock_guard lock(mutex_);
    std::shared_ptr<Fence> fence;
    if (create) {
      // Stays out of fences_ until all checks have passed, so a refused create leaves nothing
      // behind.
      fence = std::make_shared<Fence>();
      fence->shape = shape;
      fence->create_time = now();
    } else {
      auto id = unsigned_param(r, "fence_id");
      // A missing fence_id gets the same answer as an unknown one. The stored shape must match the
      // path too, so a circle cannot be updated through the polygon path.
      auto found = id ? fences_.find({service_id, *id}) : fences_.end();
      if (found == fences_.end() || found->second->shape != shape) {
        return Json(status_object(3003, "fence不存在")).text();
      }
      // Changes apply to a copy, so a refused update leaves the fence as it was.
      fence = std::make_shared<Fence>(*found->second);
    }
    if (auto v = r.param("fence_name")) fence->name = *v;
    if (auto v = r.param("monitored_person")) fence->monitored_person = *v;
    if (auto v = r.param("coord_type")) fence->coord_type = *v;
    if (auto v = unsigned_param(r, "denoise")) fence->denoise = *v;
    // Just the parameters present overwrite the fence, so an update can change the radius and keep
    // the centre.
    if (shape == "circle") {
      if (auto v = double_param(r, "latitude")) fence->latitude = *v;
      if (auto v = double_param(r, "longitude")) fence->longitude = *v;
      if (auto v = double_param(r, "radius")) fence->radius = *v;
      // Asked of a create alone, because an update already has these values from the stored fence.
      if (create && (!r.param("latitude") || !r.param("longitude") || !r.param("radius"))) {
        return Json(status_object(2, "参数错误: latitude/longitude/radius")).text();
      }
      // Checks the merged fence, not the request, so values kept from before are covered as well.
      // A radius of 0 is refused; a latitude of exactly 90 or a longitude of exactly 180 passes.
      if (fence->radius <= 0 || std::fabs(fence->latitude) > 90 ||
          std::fabs(fence->longitude) > 180) {
        return Json(status_object(2, "参数错误: circle")).text();
      }
    } else {
      // A new vertex list replaces the old one as a whole.
      if (auto text = r.param("vertexes")) {
        auto vertexes = coordinate_list(*text);
        if (!vertexes) return Json(status_object(2, "参数错误: vertexes")).text();
        fence->vertexes = std::move(*vertexes);
      }
      if (shape == "polyline") {
        if (auto text = r.param("offset")) fence->offset = std::strtoll(text->c_str(), nullptr, 10);
      }
      // A polygon needs three vertexes, a polyline two. Counting after the merge lets an update
      // leave the list out.
      if (fence->vertexes.size() < (shape == "polygon" ? 3u : 2u)) {
        return Json(status_object(2, "参数错误: vertexes")).text();
      }
    }
    // Also checked after the merge: an update may omit the name, but may not blank it.
    if (fence->monitored_person.empty())
      return Json(status_object(2, "参数错误: monitored_person")).text();
    fence->modify_time = now();
    // The id is drawn after the last check, so a refused create uses none up. An update keeps its
    // id, and the line below puts the changed copy in place of the old fence.
    if (create) fence->id = next_fence_id_++;
    fences_[{service_id, fence->id}] = fence;
    Json answer(status_object(0, "成功"));
    put(answer.o, "fence_id", json_object_new_int64(static_cast<std::int64_t>(fence->id)));
    return answer.text();
  }

  auto person = r.param("monitored_person");
  auto ids = id_list(r);
  // Both restrictions must hold. An absent or empty person, or an empty id list, restricts
  // nothing.
  auto selected = [&](const Fence& f) {
    if (person && !person->empty() && f.monitored_person != *person) return false;
    return ids.empty() || std::find(ids.begin(), ids.end(), f.id) != ids.end();
  };
  // Held until the answer is written, so it shows a single state of fences and alarms.
  std::lock_guard lock(mutex_);
  Json answer(status_object(0, "成功"));

  if (path == "/fence/delete") {
    json_object* deleted = json_object_new_array();
    for (auto it = fences_.begin(); it != fences_.end();) {
      // Does not use `selected`, because an empty person means something else here: it matches
      // fences with an empty monitored person, which create and update refuse, so nothing is
      // deleted. Without person and ids, all fences of the service go. Recorded alarms stay, as
      // they hold their own copy of the fence's id and name.
      if (it->first.first == service_id && (!person || it->second->monitored_person == *person) &&
          (ids.empty() || std::find(ids.begin(), ids.end(), it->second->id) != ids.end())) {
        json_object_array_add(deleted,
                              json_object_new_int64(static_cast<std::int64_t>(it->second->id)));
        // erase() returns the next element, so the iterator advances by itself only when the fence
        // is kept.
        it = fences_.erase(it);
      } else {
        ++it;
      }
    }
    put(answer.o, "fence_ids", deleted);
  } else if (path == "/fence/list") {
    // As the service does: a list names the entity whose fences it wants.
    if (!person || person->empty())
      return Json(status_object(2, "参数错误: monitored_person")).text();
    json_object* list = json_object_new_array();
    for (const auto& [key, f] : fences_) {
      if (key.first == service_id && selected(*f)) json_object_array_add(list, fence_json(*f));
    }
    put(answer.o, "size",
        json_object_new_int64(static_cast<std::int64_t>(json_object_array_length(list))));
    put(answer.o, "fences", list);
  } else if (path == "/fence/querystatus" || path == "/fence/querystatusbylocation") {
    if (!person || person->empty())
      return Json(status_object(2, "参数错误: monitored_person")).text();
    // Stays empty when the entity has no point, which makes each fence answer "unknown".
    std::optional<TrackPoint> where;
    if (path == "/fence/querystatusbylocation") {
      auto lat = double_param(r, "latitude"), lon = double_param(r, "longitude");
      if (!lat || !lon) return Json(status_object(2, "参数错误: latitude/longitude")).text();
      where = TrackPoint{*lat, *lon};
    } else {
      // Judges the latest point afresh instead of reading the status on_point keeps, so denoise
      // plays no part in this answer.
      auto c = custom_points_.find({service_id, *person});
      auto track = stored_track(*config_.store, c == custom_points_.end() ? nullptr : &c->second,
                                service_id, *person, 0, UINT64_MAX);
      if (!track.empty()) where = track.back();
    }
    json_object* list = json_object_new_array();
    for (const auto& [key, f] : fences_) {
      if (key.first != service_id || !selected(*f)) continue;
      json_object* o = json_object_new_object();
      put(o, "fence_id", json_object_new_int64(static_cast<std::int64_t>(f->id)));
      put(o, "monitored_status",
          json_object_new_string(!where                 ? "unknown"
                                 : contains(*f, *where) ? "in"
                                                        : "out"));
      json_object_array_add(list, o);
    }
    put(answer.o, "size",
        json_object_new_int64(static_cast<std::int64_t>(json_object_array_length(list))));
    put(answer.o, "monitored_statuses", list);
  } else {
    // The batch path covers all alarms of the service and is paged; it ignores person and ids. The
    // other history needs a person and comes in one piece.
    const bool batch = path == "/fence/batchhistoryalarm";
    if (!batch && (!person || person->empty())) {
      return Json(status_object(2, "参数错误: monitored_person")).text();
    }
    // Both bounds are inclusive and compare with the time of the crossing point, not with the time
    // the alarm was made.
    std::uint64_t start = unsigned_param(r, "start_time").value_or(0);
    std::uint64_t end = unsigned_param(r, "end_time").value_or(UINT64_MAX);
    // Plain pointers into alarms_, good while the lock is held, which lasts until the answer text
    // is made.
    std::vector<const Alarm*> found;
    for (const auto& a : alarms_) {
      if (a->service_id != service_id || a->point.loc_time < start || a->point.loc_time > end)
        continue;
      if (!batch &&
          (a->monitored_person != *person ||
           (!ids.empty() && std::find(ids.begin(), ids.end(), a->fence_id) == ids.end()))) {
        continue;
      }
      found.push_back(a.get());
    }
    // One page larger than the result holds everything for the unpaged path, and the extra 1 keeps
    // the divisor below from being zero when nothing was found.
    std::uint64_t index = 1, size = found.size() + 1;
    if (batch) {
      index = std::max<std::uint64_t>(1, unsigned_param(r, "page_index").value_or(1));
      size = std::clamp<std::uint64_t>(unsigned_param(r, "page_size").value_or(100), 1, 1000);
      put(answer.o, "total", json_object_new_int64(static_cast<std::int64_t>(found.size())));
    }
    json_object* list = json_object_new_array();
    // Divides first so that a huge page_index cannot overflow the products. With 5 alarms and a
    // size of 2, 5 / 2 = 2 admits pages 1 to 3; page 3 starts at alarm 4 and writes one.
    if (index - 1 <= found.size() / size) {
      for (std::uint64_t i = (index - 1) * size; i < found.size() && i < index * size; ++i) {
        json_object_array_add(list, alarm_json(*found[i]));
      }
    }
    put(answer.o, "size",
        json_object_new_int64(static_cast<std::int64_t>(json_object_array_length(list))));
    put(answer.o, "alarms", list);
  }
  return answer.text();
}

// Compares the point with the state each matching fence remembers for the entity and raises an
// alarm on a change. The first judged point just sets that state: out, in, in, out gives two
// alarms, "enter" at the second point and "exit" at the fourth.
void QueryServer::on_point(std::int64_t service_id, const std::string& entity, double latitude,
                           double longitude, std::uint64_t loc_time, double radius) {
  const TrackPoint point{latitude, longitude, loc_time, 0, 0, 0, radius};
  std::vector<Push> pushes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, fence] : fences_) {
      if (key.first != service_id || fence->monitored_person != entity) continue;
      // A fix less accurate than the fence's denoise accuracy is not judged.
      if (fence->denoise != 0 && radius > static_cast<double>(fence->denoise)) continue;
      std::string status = contains(*fence, point) ? "in" : "out";
      auto previous = fence->status.find(entity);
      auto last = fence->last_point.find(entity);
      // `last` needs no check of its own: status and last_point are written together below, so a
      // known status implies a known last point.
      if (previous != fence->status.end() && previous->second != status) {
        auto alarm = std::make_shared<Alarm>();
        alarm->service_id = service_id;
        alarm->fence_id = fence->id;
        alarm->fence_name = fence->name;
        alarm->monitored_person = entity;
        alarm->action = status == "in" ? 1 : 2;
        alarm->point = point;
        alarm->pre_point = last->second;
        alarm->create_time = now();
        // Recorded whether or not a gateway is there to push it, so the history paths can show it
        // either way.
        alarms_.push_back(alarm);
        FenceAlarm content;
        content.fence_id = fence->id;
        content.fence = fence->name;
        content.monitored_person = entity;
        content.action = static_cast<unsigned>(alarm->action);
        content.point = push_point(point, alarm->create_time);
        content.pre_point = push_point(alarm->pre_point, alarm->create_time);
        Push push;
        push.entity_name = entity;
        push.info_type = 3;
        push.content = content.to_json();
        pushes.push_back(std::move(push));
      }
      // Has to come after the alarm is built. Stored earlier, the new point would overwrite the
      // one `last` refers to, and pre_point would equal the alarm point.
      fence->status[entity] = status;
      fence->last_point[entity] = point;
    }
  }
  // Sent outside the lock: the gateway calls back into nothing of ours.
  for (const auto& push : pushes) {
    if (config_.gateway) config_.gateway->send_push(push);
  }
  if (!pushes.empty()) log("pushed " + std::to_string(pushes.size()) + " fence alarm(s)");
}

}  // namespace korva::trace_service
