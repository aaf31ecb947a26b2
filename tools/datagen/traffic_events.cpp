/*
 * Builds the JSON text of traffic event answers by joining strings, without a JSON library.
 * traffic_event_answer writes the outer object and calls traffic_event_json for each event; text
 * values in both pass through Quoted, which does the escaping, while numbers go in bare.
 */
#include "tools/datagen/traffic_events.h"

#include <cstdio>

namespace korva::datagen {

namespace {

// A JSON string literal; bytes from 0x80 up pass through, so UTF-8 stays.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte would be negative and fall below 0x20, so the test needs
    // the unsigned value.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string traffic_event_json(const TrafficEvent& event) {
  return "{\"title\":" + Quoted(event.title) + ",\"des\":" + Quoted(event.description) +
         ",\"geo\":" + Quoted(event.geo) + ",\"type\":" + Quoted(event.type) +
         ",\"style\":" + std::to_string(event.style) +
         ",\"starttime\":" + std::to_string(event.start) +
         ",\"endtime\":" + std::to_string(event.end) + "}";
}

std::string traffic_event_answer(const TrafficEventAnswer& answer) {
  std::string out = "{";
  auto key = [&out](const char* name) {
    // out starts as "{", so a longer string means a member is already there and needs a comma. Any
    // optional member can thus be left out: with none set and no events, time 5 gives
    // {"time":5,"content":[]}.
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
  };
  if (answer.result) {
    key("result");
    out += Quoted(*answer.result);
  }
  key("time");
  out += std::to_string(answer.time);
  if (answer.city_code) {
    key("city_code");
    out += Quoted(*answer.city_code);
  }
  key("content");
  out += '[';
  for (std::size_t i = 0; i < answer.events.size(); ++i) {
    if (i > 0) out += ',';
    out += traffic_event_json(answer.events[i]);
  }
  out += ']';
  if (answer.interval) {
    key("Interval");
    out += Quoted(*answer.interval);
  }
  return out + "}";
}

std::string traffic_events_path(int city) {
  return "traffic/events/" + std::to_string(city) + ".json";
}

}  // namespace korva::datagen
