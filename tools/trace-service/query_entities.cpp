// Entity paths of the simulator's query side: entities added over HTTPS and
// entities that uploaded points, listed and searched with their latest point.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "tools/trace-service/query_server.h"
#include "tools/trace-service/query_support.h"

namespace korva::trace_service {

using namespace query_support;

namespace {

// Parameters that add and update do not store as custom columns. A name missing from this set
// becomes a column of the entity, so a new request-level parameter has to be listed here.
// entity_desc is here because it has its own field.
const std::set<std::string> kNotColumns = {
    "ak",   "mcode",      "os",           "sv",         "sdk_version", "pcn",
    "cuid", "systemIDFA", "simulateIDFA", "service_id", "entity_name", "entity_desc"};

std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Keeps empty parts and returns at least one: "a||b" gives "a", "", "b", and empty text gives one
// empty part. The sort code relies on this when it reads parts[0].
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One entity as seen by a single request: built under the lock, then filtered, sorted and written
// after it is released. The shared pointer keeps the entity alive if a delete drops it from
// entities_ meanwhile.
struct Row {
  std::string name;
  std::shared_ptr<QueryServer::Entity> entity;  // null for an entity known only by its points
  std::optional<TrackPoint> latest;
  // An entity known only by the points it uploaded was made by its first
  // one, and nothing has changed it since.
  std::optional<std::uint64_t> create_time, modify_time;
};

}  // namespace

// Add, update and delete change entities_ and return early. Any other path except districtsearch
// starts from all rows of the service, then applies the filter, the path's own condition, the sort
// and the paging, in that order. A path with no condition of its own is thus a plain list.
std::string QueryServer::answer_entity(const QueryRequest& r, std::int64_t service_id) {
  auto name = r.param("entity_name");
  const std::pair<std::int64_t, std::string> key{service_id, name.value_or("")};
  if (r.path == "/entity/add" || r.path == "/entity/update" || r.path == "/entity/delete") {
    if (!name || name->empty()) return Json(status_object(2, "参数错误: entity_name")).text();
    // Held over both lookup and change, so two adds of one name cannot both find it free.
    std::lock_guard lock(mutex_);
    auto found = entities_.find(key);
    if (r.path == "/entity/delete") {
      if (found == entities_.end()) return Json(status_object(3003, "entity不存在")).text();
      // Removes the added entity but not its points, so a name that has uploaded some still shows
      // up in later lists.
      entities_.erase(found);
      return Json(status_object(0, "成功")).text();
    }
    std::shared_ptr<Entity> entity;
    if (r.path == "/entity/add") {
      // Looks at added entities alone. An entity known by its points can be added, and from then
      // on shows the time of the add instead of its first arrival; until then an update answers
      // 3003.
      if (found != entities_.end()) return Json(status_object(3005, "entity已存在")).text();
      entity = std::make_shared<Entity>();
      entity->create_time = now();
      entities_[key] = entity;
    } else {
      if (found == entities_.end()) return Json(status_object(3003, "entity不存在")).text();
      entity = found->second;
    }
    entity->modify_time = now();
    if (auto desc = r.param("entity_desc")) entity->desc = *desc;
    for (const auto& parameter : r.parameters) {
      const std::string& column = parameter.first;
      if (kNotColumns.count(column)) continue;
      // A known column is overwritten in place and a new one appended, so columns keep the order
      // in which they first came. If a request repeats a column, its last value stays.
      auto it = std::find_if(entity->columns.begin(), entity->columns.end(),
                             [&column](const auto& c) { return c.first == column; });
      if (it != entity->columns.end()) {
        it->second = parameter.second;
      } else {
        entity->columns.push_back(parameter);
      }
    }
    return Json(status_object(0, "成功")).text();
  }

  if (r.path == "/entity/districtsearch") {
    return Json(status_object(1, "模拟服务没有行政区划数据")).text();
  }

  // Every entity of the service with its latest point.
  std::vector<Row> rows;
  {
    std::lock_guard lock(mutex_);
    // Merges three sources: added entities, stored points and custom points. A name found in
    // several gives one row, and the set's name order is the order of the answer when no sort is
    // asked for.
    std::set<std::string> names;
    for (const auto& [k, e] : entities_) {
      if (k.first == service_id) names.insert(k.second);
    }
    for (const auto& n : config_.store->entities(service_id)) names.insert(n);
    for (const auto& [k, points] : custom_points_) {
      if (k.first == service_id) names.insert(k.second);
    }
    for (const auto& n : names) {
      Row row{n, nullptr, std::nullopt, std::nullopt, std::nullopt};
      // An added entity's own times win over its first arrival. A name found in custom_points_
      // alone has neither, so its times stay empty and are left out of the answer.
      auto e = entities_.find({service_id, n});
      if (e != entities_.end()) {
        row.entity = e->second;
        row.create_time = row.entity->create_time;
        row.modify_time = row.entity->modify_time;
      } else if (auto first = config_.store->first_arrival(service_id, n)) {
        // The clamp keeps a negative arrival time from wrapping to a huge unsigned value.
        row.create_time = row.modify_time =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, *first));
      }
      auto c = custom_points_.find({service_id, n});
      // Asks for the whole time range and takes the last element as the latest point, so it
      // depends on stored_track answering in time order.
      auto track = stored_track(*config_.store, c == custom_points_.end() ? nullptr : &c->second,
                                service_id, n, 0, UINT64_MAX);
      if (!track.empty()) row.latest = track.back();
      rows.push_back(std::move(row));
    }
  }

  // The filter: conditions joined by "|", each "name:value".
  if (auto filter = r.param("filter"); filter && !filter->empty()) {
    // Each condition removes rows, so together they act as "and": "entity_names:a,b|city:x" keeps
    // a and b where their city is x. A trailing "|" leaves an empty condition without a colon,
    // which is refused.
    for (const auto& condition : split(*filter, '|')) {
      std::size_t colon = condition.find(':');
      if (colon == std::string::npos) return Json(status_object(2, "参数错误: filter")).text();
      // Splits at the first colon, so a value may hold more: "note:a:b" is field "note", value
      // "a:b".
      std::string field = condition.substr(0, colon), value = condition.substr(colon + 1);
      std::erase_if(rows, [&](const Row& row) {
        if (field == "entity_names") {
          auto names = split(value, ',');
          return std::find(names.begin(), names.end(), row.name) == names.end();
        }
        if (field == "active_time" || field == "inactive_time") {
          std::uint64_t t = std::strtoull(value.c_str(), nullptr, 10);
          // The bound is inclusive: with t = 1000 a latest point at 1000 is active and one at 999
          // is not. A row without a point counts as inactive.
          bool active = row.latest && row.latest->loc_time >= t;
          return field == "active_time" ? !active : active;
        }
        // Any other field names a custom column. Rows without an added entity, or without that
        // column, are dropped.
        if (!row.entity) return true;
        for (const auto& [column, v] : row.entity->columns) {
          if (column == field) return v != value;
        }
        return true;
      });
    }
  }

  if (r.path == "/entity/search") {
    // An empty query is found in every name, so it keeps all rows.
    std::string query = r.param("query").value_or("");
    std::erase_if(rows, [&](const Row& row) {
      return row.name.find(query) == std::string::npos &&
             (!row.entity || row.entity->desc.find(query) == std::string::npos);
    });
  } else if (r.path == "/entity/boundsearch") {
    auto bounds = coordinate_list(r.param("bounds").value_or(""));
    if (!bounds || bounds->size() != 2) return Json(status_object(2, "参数错误: bounds")).text();
    // The two corners may come in either order. Points on the edge are kept.
    double lat0 = std::min((*bounds)[0].latitude, (*bounds)[1].latitude);
    double lat1 = std::max((*bounds)[0].latitude, (*bounds)[1].latitude);
    double lon0 = std::min((*bounds)[0].longitude, (*bounds)[1].longitude);
    double lon1 = std::max((*bounds)[0].longitude, (*bounds)[1].longitude);
    std::erase_if(rows, [&](const Row& row) {
      return !row.latest || row.latest->latitude < lat0 || row.latest->latitude > lat1 ||
             row.latest->longitude < lon0 || row.latest->longitude > lon1;
    });
    // The service tells an empty rectangle by its own status, not by an
    // empty list.
    if (rows.empty()) return Json(status_object(3003, "没有符合条件的entity")).text();
  } else if (r.path == "/entity/aroundsearch") {
    auto center = coordinate_list(r.param("center").value_or(""));
    auto radius = double_param(r, "radius");
    if (!center || center->size() != 1 || !radius) {
      return Json(status_object(2, "参数错误: center/radius")).text();
    }
    std::erase_if(rows, [&](const Row& row) {
      return !row.latest || distance_m(*row.latest, center->front()) > *radius;
    });
  } else if (r.path == "/entity/polygonsearch") {
    auto vertexes = coordinate_list(r.param("vertexes").value_or(""));
    if (!vertexes || vertexes->size() < 3)
      return Json(status_object(2, "参数错误: vertexes")).text();
    std::erase_if(rows, [&](const Row& row) {
      return !row.latest || !point_in_polygon(*row.latest, *vertexes);
    });
  }

  if (auto sortby = r.param("sortby")) {
    auto parts = split(*sortby, ':');
    // Descending needs exactly "desc" after one colon; anything else sorts ascending.
    bool desc = parts.size() == 2 && parts[1] == "desc";
    const std::string field = parts[0];
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      // A missing time ranks as 0, so such rows come first ascending and last descending. An
      // unknown field falls back to modify_time.
      auto rank = [&](const Row& row) -> std::uint64_t {
        if (field == "loc_time") return row.latest ? row.latest->loc_time : 0;
        return (field == "create_time" ? row.create_time : row.modify_time).value_or(0);
      };
      bool less = field == "entity_name" ? a.name < b.name : rank(a) < rank(b);
      // Descending swaps the operands instead of negating `less`. Negation would be true for equal
      // rows, which breaks the strict ordering std::stable_sort requires.
      bool greater = field == "entity_name" ? b.name < a.name : rank(b) < rank(a);
      return desc ? greater : less;
    });
  }

  // Pages count from 1, and 0 is read as 1. The size defaults to 100 and is held within 1 to 1000,
  // so the division below never meets zero.
  std::uint64_t index = std::max<std::uint64_t>(1, unsigned_param(r, "page_index").value_or(1));
  std::uint64_t size =
      std::clamp<std::uint64_t>(unsigned_param(r, "page_size").value_or(100), 1, 1000);
  Json answer(status_object(0, "成功"));
  json_object* list = json_object_new_array();
  // Comparing by division first keeps a huge page_index from overflowing the products in the loop.
  // With 250 rows of 100 a page, 250 / 100 = 2 lets pages 1 to 3 in; page 3 starts at row 200 and
  // writes 50.
  if (index - 1 <= rows.size() / size) {
    for (std::uint64_t i = (index - 1) * size; i < rows.size() && i < index * size; ++i) {
      const Row& row = rows[i];
      json_object* o = json_object_new_object();
      put(o, "entity_name", json_object_new_string(row.name.c_str()));
      // The service writes both times as text, never as numbers.
      if (row.create_time)
        put(o, "create_time", json_object_new_string(time_text(*row.create_time).c_str()));
      if (row.modify_time)
        put(o, "modify_time", json_object_new_string(time_text(*row.modify_time).c_str()));
      if (row.entity) {
        put(o, "entity_desc", json_object_new_string(row.entity->desc.c_str()));
        for (const auto& [column, value] : row.entity->columns) {
          put(o, column.c_str(), json_object_new_string(value.c_str()));
        }
      }
      if (row.latest) put(o, "latest_location", point_json(*row.latest));
      json_object_array_add(list, o);
    }
  }
  // `total` counts the rows left after filtering, `size` the entries on this page: 250 and 50 in
  // the example above.
  put(answer.o, "total", json_object_new_int64(static_cast<std::int64_t>(rows.size())));
  put(answer.o, "size",
      json_object_new_int64(static_cast<std::int64_t>(json_object_array_length(list))));
  put(answer.o, "entities", list);
  return answer.text();
}

}  // namespace korva::trace_service
