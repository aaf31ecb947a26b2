// The traffic temp store over its real SQLite file: Query of one dense tile
// (1024 arcs; the shape read from SQLite, as the store keeps no shape in
// memory here, and decoded with its state), and RstParse of a 30-record
// package, one request page, each record stored in both stores.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/scratch_dir.h"
#include "engine/base/CQVDBBuffer.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/traffic/CQVIDCache.h"
#include "engine/traffic_indoor/traffic/CQVIDDataTMP.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "tools/datagen/traffic_package.h"

namespace {

namespace dg = korva::datagen;
using namespace _korva_vi;

// `count` level-17 tiles side by side.
std::vector<CQVDBID> Keys(int count) {
  const int x0 = 8192 * 1582, y0 = 8192 * 586;
  CVRect area(x0 + 10, y0 + 100, x0 + (count - 1) * 8192 + 100, y0 + 10);
  CVArray<CQVDBID> ids;
  CQVIDID_Query(17, &area, ids, 0);
  std::vector<CQVDBID> keys;
  for (int i = 0; i < ids.GetSize(); ++i) keys.push_back(ids[i]);
  return keys;
}

// `elements` x 4 groups x `arcs` arcs of 12 points, 2-bit states.
dg::Bytes Record(const CQVDBID& key, int elements, int arcs) {
  dg::TrafficRecord r;
  r.left = key.bound.left;
  r.bottom = key.bound.bottom;
  r.right = key.bound.right;
  r.top = key.bound.top;
  r.cities = {{131, 5, 0, 1}};
  for (int e = 0; e < elements; ++e) {
    dg::TrafficElement element;
    for (int g = 0; g < 4; ++g) {
      dg::TrafficGroup group;
      group.style = 100 * (g + 1);
      for (int a = 0; a < arcs; ++a) {
        dg::TrafficArc arc;
        for (int p = 0; p < 12; ++p) {
          arc.emplace_back(static_cast<std::int16_t>((e * 61 + a * 7 + p * 13) % 1024),
                           static_cast<std::int16_t>((g * 97 + a * 11 + p * 5) % 1024));
        }
        group.arcs.push_back(arc);
        element.states.push_back(static_cast<std::uint8_t>((a + g) % 4));
      }
      element.groups.push_back(group);
    }
    r.elements.push_back(element);
  }
  return dg::traffic_record(r);
}

// The component registry the store takes its storage from, made before it.
struct Registry {
  Registry() { _korva_framework::CVComServer::InitComServer(); }
};

struct Store {
  Store() {
    const CVString root(dir.slashed().c_str());
    // No shape kept in memory: every Query reads SQLite.
    store.Init(root, root, &cfg, &buffer, &cache, 0, 2000, 1 << 28);
  }
  int Feed(const std::vector<CQVDBID>& keys, const dg::Bytes& body) {
    CQVIDBinaryPackage& package = store.GetPackage();
    package.Release();
    for (const CQVDBID& key : keys) package.m_arrReqID.Add(key);
    package.m_nReqCount = static_cast<int>(keys.size());
    int error = 0;
    return store.RstParse(body.data(), static_cast<unsigned>(body.size()), error);
  }
  Registry registry;
  korva::bench::ScratchDir dir{"korva_traffic_store_bench"};
  CQVDEDataCfg cfg;
  CQVDBBuffer buffer;
  CQVIDCache cache;
  CQVIDDataTMP store;
};

void BM_QueryDenseTile(benchmark::State& state) {
  Store store;
  const std::vector<CQVDBID> keys = Keys(1);
  if (store.Feed(keys, dg::traffic_package({Record(keys[0], 16, 16)})) != 1) {
    state.SkipWithError("the tile was not stored");
    return;
  }
  std::size_t arcs = 0;
  for (auto _ : state) {
    const std::unique_ptr<CQVDBEntiy> tile = store.store.Query(&keys[0]);
    if (tile == nullptr) {
      state.SkipWithError("the tile was not found");
      return;
    }
    arcs = static_cast<std::size_t>(tile->GetSize());
    benchmark::DoNotOptimize(tile.get());
  }
  state.counters["layers"] = static_cast<double>(arcs);
}
BENCHMARK(BM_QueryDenseTile);

void BM_RstParseThirtyRecords(benchmark::State& state) {
  Store store;
  const std::vector<CQVDBID> keys = Keys(30);
  std::vector<dg::Bytes> records;
  for (const CQVDBID& key : keys) records.push_back(Record(key, 4, 4));
  const dg::Bytes body = dg::traffic_package(records);
  for (auto _ : state) {
    if (store.Feed(keys, body) != 1) {
      state.SkipWithError("the package was not stored");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_RstParseThirtyRecords);

}  // namespace
