// Writes the starting corpus of the traffic tile record fuzzers into the
// folder given as the only argument. For the record fuzzer (the default):
// records with 2- and 4-bit states and city items, one with overlapping
// groups, each as its shape record and its state record. With
// KORVA_ELEMENT_SEEDS: the first element of those records as element shape
// and element state, behind their bit width.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/datagen/traffic_package.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

namespace {

dg::TrafficRecord Record(int bits) {
  dg::TrafficRecord r;
  r.state_bits = static_cast<std::uint16_t>(bits);
  r.left = 0;
  r.bottom = 0;
  r.right = 8192;
  r.top = 8192;
  r.cities = {{131, 5, 0, 1}};
  dg::TrafficElement first;
  first.groups = {{100, {{{0, 0}, {10, 10}}, {{5, 5}, {6, 6}, {7, 7}}}},
                  {200, {{{1, 2}, {3, 4}}, {}}}};
  first.states = {1, 2, 3, 1};
  dg::TrafficElement second;
  second.groups = {{300, {{{-20, 30}, {1000, 1030}}}}};
  second.states = {3};
  r.elements = {first, second};
  return r;
}

std::string Framed(const dg::Bytes& first, const dg::Bytes& second, int lead = -1) {
  std::string out;
  if (lead >= 0) out.push_back(static_cast<char>(lead));
  out.push_back(static_cast<char>(first.size() & 0xFF));
  out.push_back(static_cast<char>(first.size() >> 8));
  out += korva::fuzz_seeds::Bytes(first);
  out += korva::fuzz_seeds::Bytes(second);
  return out;
}

#ifdef KORVA_ELEMENT_SEEDS
// The element's bytes of a part written for one element alone.
dg::Bytes FirstElement(const dg::Bytes& part) { return dg::Bytes(part.begin() + 6, part.end()); }
#endif

}  // namespace

int main(int argc, char** argv) {
  dg::TrafficRecord overlap = Record(2);
  overlap.elements[0].group_offsets = {{1, 12}};
  overlap.elements[0].states = {1, 2, 3, 1};
  std::vector<korva::fuzz_seeds::Seed> seeds;
  for (const auto& [name, record] : std::vector<std::pair<std::string, dg::TrafficRecord>>{
           {"bits2", Record(2)}, {"bits4", Record(4)}, {"overlap", overlap}}) {
#ifdef KORVA_ELEMENT_SEEDS
    const std::vector<dg::TrafficElement> one = {record.elements[0]};
    seeds.push_back({name, Framed(FirstElement(dg::traffic_shape_part(one)),
                                  FirstElement(dg::traffic_state_part(one, record.state_bits)),
                                  record.state_bits)});
#else
    dg::TrafficRecord shape = record;
    shape.with_state = false;
    seeds.push_back({name, Framed(dg::traffic_record(shape), dg::traffic_record(record))});
#endif
  }
  return korva::fuzz_seeds::WriteSeeds(argc, argv, seeds);
}
