// Writes the starting corpus of the offline traffic reader fuzzer into the
// folder given as the only argument: a two-level file with records and
// empty cells, and a small inter-city file.
#include "tools/datagen/offline_traffic.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  dg::OfflineTrafficFile two;
  two.first_level = 14;
  for (int i = 0; i < 2; ++i) {
    dg::OfflineTrafficLevel l;
    l.first_column = 10;
    l.first_row = 20;
    l.column_span = 2;
    l.row_span = 3;
    l.blocks[{10, 20}] = dg::to_bytes("first");
    l.blocks[{11, 22}] = dg::to_bytes("last");
    two.levels.push_back(l);
  }
  const dg::OfflineTrafficFile inter =
      dg::covering_offline_traffic("intercity", 12900000, 3600000, 13560000, 4880000, 6, 4, 1);
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {{"two-levels", korva::fuzz_seeds::Bytes(dg::offline_traffic_file(two))},
       {"inter-city", korva::fuzz_seeds::Bytes(dg::offline_traffic_file(inter))}});
}
