// Both line forms of the overlay views for a 20,000-point history track (a
// day of fixes a few seconds apart), each into fresh arrays as a view builds
// them when its line changes: the mitred thick strip from points relative to the first
// one, and the textured triangle list with its repeating texture. Times are
// per track point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "mapsdk/overlay/overlay_geometry.h"

namespace {

using _korva_vi::_VPoint3;
using _korva_vi::_VPointF3;

constexpr int kPoints = 20000;
constexpr float kWidth = 12;
constexpr float kTextureLength = 48;

// Steps of 5 to 60 map units with a slowly turning heading, some stops
// (repeated fixes) and the odd U-turn, as a walked and driven day gives.
const std::vector<_VPoint3>& Track() {
  static const std::vector<_VPoint3> track = [] {
    korva::bench::Lcg rng(2026);
    std::vector<_VPoint3> points;
    double x = 20000000, y = 40000000, heading = 0;
    for (int i = 0; i < kPoints; ++i) {
      points.push_back({static_cast<int>(x), static_cast<int>(y), 0});
      const unsigned kind = rng.below(100);
      if (kind < 5) continue;  // standing still
      heading += kind < 7 ? 3.14159 : (static_cast<double>(rng.below(1000)) / 1000 - 0.5) * 0.8;
      const double step = 5 + rng.below(56);
      x += step * std::cos(heading);
      y += step * std::sin(heading);
    }
    return points;
  }();
  return track;
}

const std::vector<_VPointF3>& RelativeTrack() {
  static const std::vector<_VPointF3> relative = [] {
    std::vector<_VPointF3> out;
    const _VPoint3 origin = Track()[0];
    for (const _VPoint3& p : Track())
      out.push_back({static_cast<float>(p.x - origin.x), static_cast<float>(p.y - origin.y), 0});
    return out;
  }();
  return relative;
}

void ThickStrip(benchmark::State& state) {
  state.SetLabel("20,000-point track, width 12");
  for (auto _ : state) {
    OverlayVertexArray vertices;
    QGLCreatePolyLineCropFixedList2(&vertices, RelativeTrack().data(), kPoints, false, true,
                                    kWidth);
    benchmark::DoNotOptimize(vertices.GetData());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void TexturedList(benchmark::State& state) {
  state.SetLabel("20,000-point track, width 12, texture 48");
  for (auto _ : state) {
    OverlayVertexArray vertices;
    OverlayTexCoordArray texCoords;
    OverlayIndexArray indices;
    CreatePolyLineTextrueRepeatListS2(&vertices, &texCoords, &indices, Track().data(), kPoints,
                                      kTextureLength, kWidth, false);
    benchmark::DoNotOptimize(indices.GetData());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

const bool kRegistered = [] {
  korva::bench::steadyHeap();
  benchmark::RegisterBenchmark("overlay_thick_strip", ThickStrip);
  benchmark::RegisterBenchmark("overlay_textured_list", TexturedList);
  return true;
}();

}  // namespace
