// Writes the starting corpus of the description fuzzer into the folder given
// as the only argument: a building record in the fuzzer's plain form and in
// its packed form (head and payload before packing).
#include "tools/datagen/indoor_description.h"
#include "tools/datagen/pb/messages.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;
namespace pb = korva::datagen::pb;

int main(int argc, char** argv) {
  dg::IndoorDescription d;
  d.position = {160, 320};
  d.footprint = {{0, 0}, {160, 0}, {160, 160}};
  d.building_id = "10000000000000000001";
  d.default_floor = "F1";
  d.floor_names = {"F1", "F2"};
  for (int i = 0; i < 2; ++i) {
    dg::IndoorOutline o;
    o.elements = {dg::IndoorOutlineElement::points(0, {{0, 0}, {16, 16}}),
                  dg::IndoorOutlineElement::attribute(6)};
    d.outlines.push_back(dg::indoor_outline(o));
  }
  d.linked_ids = {"10000000000000000002"};
  d.extension = pb::DesExt()
                    .text1("b")
                    .building(pb::Buildings().text1("2").from_to(pb::FromTo().from("F1").to("F1")))
                    .block_index(pb::BlockIndex().set(2, 1).set(6, 10))
                    .center(pb::CenterPoint().x(1).y(2))
                    .bound(pb::Bound().top(3))
                    .encode();
  dg::Bytes plain{0};
  dg::append(plain, dg::indoor_description_record(d));
  dg::Bytes packed{1};
  dg::append(packed, dg::indoor_description_record(d));
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {{"plain", korva::fuzz_seeds::Bytes(plain)}, {"packed", korva::fuzz_seeds::Bytes(packed)}});
}
