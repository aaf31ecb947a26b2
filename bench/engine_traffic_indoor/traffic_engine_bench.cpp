// The traffic kind engine's GetIDSet over a view of 400 stored level-17
// tiles (20 x 20, in the real SQLite temp store): the full walk (enumerate,
// clip, sort, ask the store for every tile; the view alternates between two
// bounds so the cached list never applies) and the reuse of the cached list
// for the same view. The tiles stay fresh, so no request is made.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/common/scratch_dir.h"
#include "engine/base/CQVDBBuffer.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "tools/datagen/traffic_package.h"

namespace {

namespace dg = korva::datagen;
using namespace _korva_vi;

constexpr int kSide = 20;
constexpr int kTile = 8192;
constexpr int kX0 = kTile * 1582, kY0 = kTile * 586;

dg::Bytes Record(const CQVDBID& key) {
  dg::TrafficRecord r;
  r.left = key.bound.left;
  r.bottom = key.bound.bottom;
  r.right = key.bound.right;
  r.top = key.bound.top;
  r.refresh = 30000;  // fresh for the whole run
  r.cities = {{131, 5, 0, 1}};
  dg::TrafficElement element;
  element.groups.push_back({10, {{{0, 0}, {300, 500}, {1000, 900}}}});
  element.states = {1};
  r.elements = {element};
  return dg::traffic_record(r);
}

tagQuadrangle View(int inset) {
  const int left = kX0 + inset, bottom = kY0 + inset;
  const int right = kX0 + kSide * kTile - inset, top = kY0 + kSide * kTile - inset;
  tagQuadrangle q;
  q.ptLB = {left, bottom};
  q.ptLT = {left, top};
  q.ptRT = {right, top};
  q.ptRB = {right, bottom};
  return q;
}

// The engine made by the kind-engine factory, initialised over scratch
// folders, with the 400 tiles stored.
struct World {
  World() {
    _korva_framework::CVComServer::InitComServer();
    for (const char* d : {"cfg", "sty", "idr", "vmp", "tmp"}) {
      std::filesystem::create_directories(dir.path() / d);
    }
    auto folder = [&](const char* d) { return CVString((dir.slashed() + d + "/").c_str()); };
    ok = cfg.Init(folder("cfg"), folder("sty"), folder("idr"), folder("vmp"), folder("tmp")) == 1 &&
         buffer.Init(262144) == 1 && CQVDEDataITS::Register() == 1;
    void* out = nullptr;
    ok = ok && IVQVDEBaseFactory::CreateInstance(CVString(CQVDEDataITS::kInterfaceName), &out) ==
                   _korva_framework::V_S_OK;
    if (!ok) return;
    engine = static_cast<CQVDEDataITS*>(static_cast<IVQVDBaseInterface*>(out));
    ok = engine->Init(folder("cfg"), folder("vmp"), folder("tmp"), folder("tmp"), &cfg, &buffer, 0,
                      1, 2, 2000, 1 << 26) == 1;
    CVRect area(kX0 + 10, kY0 + (kSide - 1) * kTile + 10, kX0 + (kSide - 1) * kTile + 10, kY0 + 10);
    CVArray<CQVDBID> keys;
    ok = ok && CQVIDID_Query(17, &area, keys, 0) == 1 && keys.GetSize() == kSide * kSide;
    if (!ok) return;
    std::vector<dg::Bytes> records;
    for (int i = 0; i < keys.GetSize(); ++i) records.push_back(Record(keys[i]));
    const dg::Bytes body = dg::traffic_package(records);
    CQVIDDataTMP& store = engine->Dataset().TempStore();
    CQVIDBinaryPackage& package = store.GetPackage();
    package.Release();
    package.m_arrReqID.Copy(keys);
    package.m_nReqCount = keys.GetSize();
    int error = 0;
    ok = store.RstParse(body.data(), static_cast<unsigned>(body.size()), error) > 0;
  }
  ~World() {
    if (engine != nullptr) engine->Release();
    IVQVDEBaseFactory::Register(CQVDEDataITS::kInterfaceName, nullptr);
    cfg.Release();
    _korva_framework::CVComServer::UnitComServer();
  }
  korva::bench::ScratchDir dir{"korva_traffic_engine_bench"};
  CQVDEDataCfg cfg;
  CQVDBBuffer buffer;
  CQVDEDataITS* engine = nullptr;
  bool ok = false;
};

void Run(benchmark::State& state, bool reuse) {
  World world;
  if (!world.ok) {
    state.SkipWithError("the tiles were not stored");
    return;
  }
  tagQuadrangle views[2] = {View(1), View(2)};
  int turn = 0;
  int returned = 0;
  for (auto _ : state) {
    CVArray<CQVDBID> ids;
    tagQuadrangle& view = views[reuse ? 0 : (turn++ & 1)];
    world.engine->GetIDSet(17, &view, ids, 1, nullptr);
    returned = ids.GetSize();
    benchmark::DoNotOptimize(ids.GetData());
  }
  if (returned != kSide * kSide) state.SkipWithError("not every stored tile came back");
  state.counters["keys"] = returned;
}

void BM_TrafficGetIDSetFullWalk(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_TrafficGetIDSetFullWalk);

void BM_TrafficGetIDSetReuse(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_TrafficGetIDSetReuse);

}  // namespace
