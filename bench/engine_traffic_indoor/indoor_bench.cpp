// Indoor building descriptions: decoding a large mall (40 floors, each with
// a few hundred outline points, a long footprint, linked buildings, block
// units and floor links), from its plain record and from its packed one.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"
#include "tools/datagen/indoor_description.h"
#include "tools/datagen/pb/messages.h"

namespace {

namespace dg = korva::datagen;
namespace pb = korva::datagen::pb;

// Builds one synthetic mall description, serialises it once per benchmark and then decodes the
// same bytes on each iteration. LargeMall fills the description, and Decode sets the packed flag
// before making the record; the two registered benchmarks differ only in that flag. One decoder
// object serves all iterations, so from the second one on Read works on an object that has already
// been filled.
constexpr int kFloors = 40;

dg::IndoorDescription LargeMall() {
  dg::IndoorDescription d;
  d.building_id = "31000000000000000001";
  d.default_floor = "F1";
  for (int p = 0; p < 512; ++p) d.footprint.push_back({p * 16, (p % 7) * 16});
  pb::DesExt ext;
  ext.text1("mall").center(pb::CenterPoint().x(1).y(2)).bound(pb::Bound().top(9).bottom(1));
  for (int f = 0; f < kFloors; ++f) {
    const std::string name = "F" + std::to_string(f + 1);
    d.floor_names.push_back(name);
    dg::IndoorOutline outline;
    for (int e = 0; e < 4; ++e) {
      std::vector<dg::IndoorPoint> points;
      // Floors sit side by side in x and elements are stacked in y: 64 points in steps of 16 end
      // 1008 units into the floor's 1024, so floors do not overlap. Floor index 2, element 1,
      // point 6 gives x = 2048 + 96 = 2144 and y = 512 + 16 = 528.
      for (int p = 0; p < 64; ++p) points.push_back({f * 1024 + p * 16, e * 512 + (p % 5) * 16});
      outline.elements.push_back(
          dg::IndoorOutlineElement::points(static_cast<std::int16_t>(e % 2), points));
    }
    outline.elements.push_back(dg::IndoorOutlineElement::attribute(6));
    d.outlines.push_back(dg::indoor_outline(outline));
    ext.building(
        pb::Buildings().text1("31000000000000000002").from_to(pb::FromTo().from(name).to(name)));
    ext.block_index(pb::BlockIndex().set(2, f).set(3, 1).set(4, 2).set(5, 3).set(6, f * 1024));
  }
  for (int k = 0; k < 8; ++k) d.linked_ids.push_back("3100000000000000001" + std::to_string(k));
  // Encoded only after the loop, because each floor adds its building and block index to ext.
  d.extension = ext.encode();
  return d;
}

void Decode(benchmark::State& state, bool packed) {
  dg::IndoorDescription d = LargeMall();
  d.packed = packed;
  const dg::Bytes record = dg::indoor_description_record(d);
  const char* data = reinterpret_cast<const char*>(record.data());
  _korva_vi::CQVDEBaseIDRDes des;
  for (auto _ : state) {
    const unsigned used = des.Read(data, static_cast<unsigned>(record.size()));
    if (used != record.size()) state.SkipWithError("record refused");
    benchmark::DoNotOptimize(des.m_arrFloorOutlines.GetData());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(dg::indoor_description_payload(d).size()));
}

void BM_DecodeLargeDescriptionPlain(benchmark::State& state) { Decode(state, false); }
BENCHMARK(BM_DecodeLargeDescriptionPlain);

void BM_DecodeLargeDescriptionPacked(benchmark::State& state) { Decode(state, true); }
BENCHMARK(BM_DecodeLargeDescriptionPacked);

}  // namespace
