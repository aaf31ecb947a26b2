// Writes the starting corpus of the traffic event fuzzer into the folder
// given as the only argument: an answer with events and an interval, one with
// a Chinese title, and an unchanged answer.
#include "tools/datagen/traffic_events.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  dg::TrafficEvent works;
  works.title = "Works";
  works.description = "lane closed";
  works.geo = "1|12.5,-7.5";
  works.style = 3;
  dg::TrafficEvent closure = works;
  closure.title = "北京施工";
  dg::TrafficEventAnswer answer;
  answer.time = 4242;
  answer.city_code = "131";
  answer.events = {works};
  answer.interval = "10";
  dg::TrafficEventAnswer chinese = answer;
  chinese.events = {closure, works};
  chinese.interval.reset();
  dg::TrafficEventAnswer unchanged;
  unchanged.result = "1";
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {{"events", dg::traffic_event_answer(answer)},
                                        {"chinese", dg::traffic_event_answer(chinese)},
                                        {"unchanged", dg::traffic_event_answer(unchanged)}});
}
