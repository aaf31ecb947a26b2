// Seeding the query side: entities, their points, server fences and the next
// fence id, from library calls or a JSON seed file.
#include <ctime>
#include <fstream>
#include <sstream>

#include "tools/trace-service/query_server.h"
#include "tools/trace-service/query_support.h"

namespace korva::trace_service {

using namespace query_support;

namespace {

// Wall-clock time in whole Unix seconds, the unit of the create and modify times set below.
std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// A seed file is a handful of records; anything far larger is a mistake.
constexpr std::size_t kMaxSeedBytes = 16u << 20;

// Yields an empty string for a missing member and for one of another type, so callers treat both
// like "". The text is copied out and does not depend on the JSON tree afterwards.
std::string text_member(json_object* o, const char* key) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_string))
    return {};
  return json_object_get_string(v);
}

std::optional<std::uint64_t> unsigned_member(json_object* o, const char* key) {
  auto v = json_number(o, key);
  // The upper bound sits just under 2^64 (about 1.845e19), so the cast cannot overflow. The cast
  // drops a fraction: 7.9 becomes 7.
  if (!v || *v < 0 || *v > 1.8e19) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

}  // namespace

// Creates the entity on first sight and updates it afterwards. Seeding the same service and name
// again replaces the description and modify_time but keeps the first create_time.
void QueryServer::seed_entity(std::int64_t service_id, const std::string& name,
                              const std::string& desc) {
  std::lock_guard lock(mutex_);
  auto& entity = entities_[{service_id, name}];
  if (!entity) {
    entity = std::make_shared<Entity>();
    entity->create_time = now();
  }
  entity->desc = desc;
  entity->modify_time = now();
}

// Makes the entity too when it is not there yet, so a point can be seeded without calling
// seed_entity first. An existing entity keeps both its times.
void QueryServer::seed_point(std::int64_t service_id, CustomPoint point) {
  std::lock_guard lock(mutex_);
  auto& entity = entities_[{service_id, point.entity_name}];
  if (!entity) {
    entity = std::make_shared<Entity>();
    entity->create_time = entity->modify_time = now();
  }
  // std::move is only a cast, so the key still copies entity_name before push_back takes the
  // point's contents.
  custom_points_[{service_id, point.entity_name}].push_back(std::move(point));
}

std::uint64_t QueryServer::seed_circle_fence(std::int64_t service_id, const std::string& name,
                                             const std::string& monitored_person, double latitude,
                                             double longitude, double radius,
                                             std::optional<std::uint64_t> id,
                                             const std::string& coord_type, std::uint64_t denoise) {
  auto fence = std::make_shared<Fence>();
  fence->shape = "circle";
  fence->name = name;
  fence->monitored_person = monitored_person;
  fence->latitude = latitude;
  fence->longitude = longitude;
  fence->radius = radius;
  fence->coord_type = coord_type;
  fence->denoise = denoise;
  fence->create_time = fence->modify_time = now();
  // One lock covers choosing the id, moving the counter and storing the fence, so two concurrent
  // callers cannot be given the same number.
  std::lock_guard lock(mutex_);
  fence->id = id ? *id : next_fence_id_++;
  // Keeps the counter above an id the caller chose. With the counter at 1, id 5 moves it to 6; a
  // later explicit id 3 leaves it at 6.
  if (fence->id >= next_fence_id_) next_fence_id_ = fence->id + 1;
  // An id already used within the same service has its fence replaced.
  fences_[{service_id, fence->id}] = fence;
  return fence->id;
}

// Sets the counter outright, up or down, whereas seed_circle_fence only raises it.
void QueryServer::set_next_fence_id(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  next_fence_id_ = id;
}

// Applies records as it reads them, so a false return leaves those before the bad one in place. An
// "entities" or "fences" member that is missing or not an array is skipped without an error.
bool QueryServer::load_seed(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the seed file " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().size() > kMaxSeedBytes) {
    error = "the seed file " + path + " is larger than 16 MiB";
    return false;
  }
  Json root(json_tokener_parse(text.str().c_str()));
  if (!root.o || !json_object_is_type(root.o, json_type_object)) {
    error = "the seed file " + path + " is not a JSON object";
    return false;
  }
  // Everything in one file belongs to a single service; without a usable service_id that is
  // service 0.
  const auto service = unsigned_member(root.o, "service_id").value_or(0);
  const auto service_id = static_cast<std::int64_t>(service);
  json_object* list = nullptr;
  if (json_object_object_get_ex(root.o, "entities", &list) &&
      json_object_is_type(list, json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* e = json_object_array_get_idx(list, i);
      const std::string name = text_member(e, "entity_name");
      if (name.empty()) {
        error = "seed entity " + std::to_string(i) + " has no entity_name";
        return false;
      }
      seed_entity(service_id, name, text_member(e, "entity_desc"));
      json_object* points = nullptr;
      // Points are optional: the entity has been stored by now and simply has no seeded track.
      if (!json_object_object_get_ex(e, "points", &points) ||
          !json_object_is_type(points, json_type_array))
        continue;
      for (std::size_t j = 0; j < json_object_array_length(points); ++j) {
        json_object* p = json_object_array_get_idx(points, j);
        auto latitude = json_number(p, "latitude");
        auto longitude = json_number(p, "longitude");
        auto loc_time = unsigned_member(p, "loc_time");
        // These three members are required; speed, direction, height and radius fall back to 0.
        // Positions in the message count from 0.
        if (!latitude || !longitude || !loc_time) {
          error = "seed point " + std::to_string(j) + " of " + name +
                  " needs latitude, longitude and loc_time";
          return false;
        }
        CustomPoint point;
        point.entity_name = name;
        point.latitude = *latitude;
        point.longitude = *longitude;
        point.loc_time = *loc_time;
        point.speed = json_number(p, "speed").value_or(0);
        point.direction = json_number(p, "direction").value_or(0);
        point.height = json_number(p, "height").value_or(0);
        point.radius = json_number(p, "radius").value_or(0);
        seed_point(service_id, std::move(point));
      }
    }
  }
  if (json_object_object_get_ex(root.o, "fences", &list) &&
      json_object_is_type(list, json_type_array)) {
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* f = json_object_array_get_idx(list, i);
      auto latitude = json_number(f, "latitude");
      auto longitude = json_number(f, "longitude");
      auto radius = json_number(f, "radius");
      const std::string person = text_member(f, "monitored_person");
      if (!latitude || !longitude || !radius || *radius <= 0 || person.empty()) {
        error = "seed fence " + std::to_string(i) +
                " needs latitude, longitude, a radius above 0 and monitored_person";
        return false;
      }
      std::string coord_type = text_member(f, "coord_type");
      // A missing or negative fence_id arrives as nullopt, so the fence takes the next free
      // number. The name may be empty.
      seed_circle_fence(service_id, text_member(f, "fence_name"), person, *latitude, *longitude,
                        *radius, unsigned_member(f, "fence_id"),
                        coord_type.empty() ? "kr09ll" : coord_type,
                        unsigned_member(f, "denoise").value_or(0));
    }
  }
  // Has to come last, because fences with explicit ids move the counter. With a fence 9 and
  // next_fence_id 20, the next automatic id is 20, not 10.
  if (auto next = unsigned_member(root.o, "next_fence_id")) set_next_fence_id(*next);
  return true;
}

}  // namespace korva::trace_service
