// The traffic event answer: a JSON object with "result", "time",
// "city_code", "content" (the event objects) and an optional "Interval" in
// minutes. Titles and descriptions are written as given, in UTF-8. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korva::datagen {

struct TrafficEvent {
  std::string title;        // UTF-8
  std::string description;  // "des", UTF-8
  std::string geo = "1|0,0";
  std::string type = "1";  // a decimal number as text
  std::int32_t style = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
};

struct TrafficEventAnswer {
  std::optional<std::string> result = "0";
  std::int64_t time = 0;
  std::optional<std::string> city_code;
  std::vector<TrafficEvent> events;
  std::optional<std::string> interval;  // minutes as text
};

// The object of one event.
std::string traffic_event_json(const TrafficEvent& event);
// The whole answer; keys left out when unset.
std::string traffic_event_answer(const TrafficEventAnswer& answer);
// Where a world keeps a city's event answer (the map-data server's "etra").
std::string traffic_events_path(int city);

}  // namespace korva::datagen
