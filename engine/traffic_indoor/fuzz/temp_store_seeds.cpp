// Writes the starting corpora of the indoor store fuzzers into the folder
// given as the only argument: description and floor-tile replies of the
// demo world for the reply fuzzer (KORVA_SEED_VALUES unset), stored values
// for the value fuzzer (KORVA_SEED_VALUES=1), in each fuzzer's layout.
#include "tools/datagen/indoor_description.h"
#include "tools/datagen/indoor_reply.h"
#include "tools/datagen/indoor_world.h"
#include "tools/datagen/world.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;
using Record = dg::IndoorReplyRecord;

int main(int argc, char** argv) {
  const std::vector<dg::IndoorBuilding> world = dg::demo_world().indoor;
  const dg::IndoorBuilding& b = world[0];
  const dg::Bytes description = dg::indoor_description_record(b.description);
  const dg::Bytes plain = dg::indoor_floor_record(b, b.floors[0]);
  const dg::Bytes packed = dg::indoor_floor_record(b, b.floors[1]);
  const auto seed = [](std::initializer_list<unsigned char> head, const dg::Bytes& body) {
    dg::Bytes out(head);
    dg::append(out, body);
    return korva::fuzz_seeds::Bytes(out);
  };
#ifndef KORVA_SEED_VALUES
  const dg::Bytes descriptions =
      dg::indoor_reply_package({Record::of(description), Record::missing(-1), Record::missing(-2)});
  const dg::Bytes floors = dg::indoor_reply_package({Record::of(dg::indoor_reply_package(
      {Record::of(plain), Record::of(packed), Record::missing(-2), Record::missing(-1)}))});
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {{"descriptions", seed({2, 2, 6}, descriptions)}, {"floors", seed({3, 0, 9}, floors)}});
#else
  dg::Bytes list = {'#', 1, 0, 0, 0, 0xE8, 3, 0, 0};
  for (const char* id : {"00000000000000001011", "00000000000000001011"}) {
    if (list.size() > 9) list.push_back('|');
    list.insert(list.end(), id, id + 20);
    list.push_back(0);
    list.push_back(0);
  }
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {{"description", seed({0, 1}, description)},
                                        {"plain", seed({1, 1}, plain)},
                                        {"packed", seed({1, 1}, packed)},
                                        {"list", seed({2, 1}, list)}});
#endif
}
