// Traffic keys: enumerating and sorting a full request of 400 keys; the
// package reader taking a 400-record package in 1 KiB steps, as a download
// delivers it.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/model/CQVMTQSorter.h"
#include "engine/traffic_indoor/traffic/CQVIDBinaryPackage.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "tools/datagen/traffic_package.h"

namespace {

using namespace _korva_vi;
namespace dg = korva::datagen;

// Measures two separate steps of traffic handling: listing the tile keys of a square area and
// ordering them around its centre, and feeding a growing package to the reader. The first passes
// the centre to the sort as the comparison's context. The second prepares its bytes before timing,
// then resets the reader and gives it the request keys and count on each iteration before any
// bytes.
void BM_EnumerateAndSortKeys(benchmark::State& state) {
  CVRect bound(0, 8192 * 20, 8192 * 20, 0);
  int centre[2] = {8192 * 10, 8192 * 10};
  CVArray<CQVDBID> ids;
  for (auto _ : state) {
    CQVIDID_Query(18, &bound, ids, 0);
    CQVMTQSorter::QSort(ids.GetData(), ids.GetSize(), sizeof(CQVDBID), centre,
                        CQVITCallBack_Compare_ID);
    benchmark::DoNotOptimize(ids.GetData());
  }
  state.SetItemsProcessed(state.iterations() * ids.GetSize());
}
BENCHMARK(BM_EnumerateAndSortKeys);

void BM_ReadPackageInSteps(benchmark::State& state) {
  std::vector<dg::Bytes> records;
  for (int i = 0; i < 400; ++i) {
    dg::TrafficRecord r;
    r.left = i * 8192;
    r.right = r.left + 8192;
    r.top = 8192;
    r.cities.push_back({static_cast<std::int16_t>(i % 7), 100, 0, 100});
    dg::TrafficElement e;
    e.groups.push_back({1, {{{0, 0}, {10, 10}, {20, 5}}}});
    e.states = {1};
    r.elements.assign(4, e);
    records.push_back(dg::traffic_record(r));
  }
  const dg::Bytes bytes = dg::traffic_package(records);
  const char* data = reinterpret_cast<const char*>(bytes.data());
  CVArray<CQVDBID> keys;
  keys.SetSize(400);
  CQVIDBinaryPackage package;
  for (auto _ : state) {
    package.Init();
    package.m_arrReqID.Copy(keys);
    package.m_nReqCount = 400;
    for (size_t upto = 1024;; upto += 1024) {
      // Each Read gets the whole prefix from the start, not just the new bytes. A package of 2500
      // bytes is read as 1024, 2048 and then 2500; the clamp makes the last step land exactly on
      // the size, which ends the loop.
      const size_t n = upto < bytes.size() ? upto : bytes.size();
      package.Read(data, static_cast<unsigned>(n));
      if (n == bytes.size()) break;
    }
    benchmark::DoNotOptimize(package.m_nLoadedCount);
  }
  // Counts the package once per iteration, although the growing prefixes pass its early bytes to
  // Read many times.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadPackageInSteps);

}  // namespace
