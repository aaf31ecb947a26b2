// The indoor engine's tile list of a view of 500 tiles (23 x 22 blocks of
// the indoor grid, each holding one building of an offline package) over a
// warmed world: building lists and descriptions cached, so a call walks the
// grid, clips, expands the blocks, checks the descriptions and sorts. Each
// iteration first reports new data, so that the list is computed afresh
// rather than answered from the previous call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/common/scratch_dir.h"
#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDR.h"
#include "tools/datagen/indoor_package.h"

namespace {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using namespace _korva_vi;

constexpr int kBlockSide = 1024;  // the indoor grid's cell at level 18

struct World {
  World() {
    CVCMMap::GlobalInit();
    _korva_framework::CVComServer::InitComServer();
    for (const char* d : {"cfg", "sty", "idr", "vmp/idr", "tmp"}) {
      fs::create_directories(dir.path() / d);
    }
    std::string error;
    // 6 x 6 package cells of 4096 units: 24 x 24 grid blocks.
    if (!dg::write_indoor_package(
            dg::indoor_package(dg::indoor_package_sample({.cells_per_side = 6})),
            (dir.path() / "vmp/idr/345").string(), "", &error)) {
      return;
    }
    const std::string root = dir.slashed();
    auto str = [&](const char* sub) { return CVString((root + sub).c_str()); };
    if (cfg.Init(str("cfg/"), str("sty/"), str("idr/"), str("vmp/"), str("tmp/")) == 0 ||
        buffer.Init(262144) == 0 || CQVDEDataIDR::Register() == 0) {
      return;
    }
    void* out = nullptr;
    if (IVQVDEBaseFactory::CreateInstance(CVString(CQVDEDataIDR::kInterfaceName), &out) != 0) {
      return;
    }
    engine = static_cast<CQVDEDataIDR*>(static_cast<IVQVDBaseInterface*>(out));
    if (engine->Init(str("cfg/"), str("vmp/"), str("tmp/"), CVString(), &cfg, &buffer, 1024, 2048,
                     2, 2000, 1 << 24) == 0) {
      engine->Release();
      engine = nullptr;
    }
  }
  ~World() {
    if (engine != nullptr) engine->Release();
  }

  korva::bench::ScratchDir dir{"korva_indoor_engine_bench"};
  CQVDEDataCfg cfg;
  CQVDBBuffer buffer;
  CQVDEDataIDR* engine = nullptr;
};

void BM_IndoorViewOf500Tiles(benchmark::State& state) {
  static World world;
  if (world.engine == nullptr) {
    state.SkipWithError("the indoor engine did not start");
    return;
  }
  tagQuadrangle view;
  const int right = 23 * kBlockSide - 1, top = 22 * kBlockSide - 1;
  view.ptLB = {1, 1};
  view.ptLT = {1, top};
  view.ptRT = {right, top};
  view.ptRB = {right, 1};
  CVArray<CQVDBID> ids;
  if (world.engine->GetIDSet(18, &view, ids, 0, nullptr) == 0 || ids.GetSize() != 500) {
    state.SkipWithError("the view does not give 500 tiles");
    return;
  }
  for (auto _ : state) {
    world.engine->OnCommand(static_cast<EQVDBAction>(663), nullptr, nullptr);
    ids.RemoveAll();
    world.engine->GetIDSet(18, &view, ids, 0, nullptr);
    benchmark::DoNotOptimize(ids.GetData());
  }
  state.SetItemsProcessed(state.iterations() * ids.GetSize());
}
BENCHMARK(BM_IndoorViewOf500Tiles);

}  // namespace
