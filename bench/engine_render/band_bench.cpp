// Bands for a long polyline (10,000 points wandering across a tile, the
// length of a long road in a dense tile) in every form: the tile draw
// object's six thick-line builders and the line objects' two bands, each into
// fresh arrays as a tile build does. One pair compares the tile's repeated
// strip with a minimal writer of the same band into reserved std::vectors,
// which shows what the engine's growable arrays and the shared band writer
// cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "engine/render/CShapeAlgorithm.h"
#include "engine/render/GridDrawLineSets.h"

namespace {

using namespace _korva_framework;

// Times the builders that turn one 10,000-point line into a band of vertices and texture
// coordinates. Each iteration builds into new containers, so allocation and growth are part of the
// time, and throughput is counted in input points. The 16-bit points are made on first use and
// kept for the whole run, and the float points are converted from them, so the builders see the
// same line. The repeated strip is also written by hand in PlainRepeatedStrip, and its two
// versions must match vertex for vertex before either is timed.
constexpr int kPoints = 10000;
constexpr float kHalfWidth = 3;
constexpr float kRepeat = 24;

// Steps of 2 to 40 units in a slowly turning direction, kept inside the tile.
std::vector<_VPointS3> LongPolyline() {
  korva::bench::Lcg rng(47);
  std::vector<_VPointS3> points;
  double x = 512, y = 512, heading = 0;
  for (int i = 0; i < kPoints; ++i) {
    points.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0});
    heading += (static_cast<double>(rng.below(1000)) / 1000 - 0.5) * 1.5;
    const double step = 2 + rng.below(39);
    // Clamping can hold the line on an edge or in a corner, so neighbouring points may coincide
    // and builders can meet zero-length segments. Fractions stay in x and y; only the stored
    // points are truncated.
    x = std::clamp(x + step * std::cos(heading), 0.0, 1024.0);
    y = std::clamp(y + step * std::sin(heading), 0.0, 1024.0);
  }
  return points;
}

const std::vector<_VPointS3>& ShortPoints() {
  static const std::vector<_VPointS3> points = LongPolyline();
  return points;
}

const std::vector<_VPointF3>& FloatPoints() {
  static const std::vector<_VPointF3> points = [] {
    std::vector<_VPointF3> out;
    for (const _VPointS3& p : ShortPoints())
      out.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    return out;
  }();
  return points;
}

template <class Build>
void RunTile(benchmark::State& state, Build build) {
  for (auto _ : state) {
    GridDrawLineSets sets;
    build(sets);
    benchmark::DoNotOptimize(sets.Set(0).vertices.GetData());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_TileOffsetListS(benchmark::State& state) {
  RunTile(state, [](GridDrawLineSets& s) {
    s.CreatePolyLineCropListS(ShortPoints().data(), kPoints, kHalfWidth, 1, 0);
  });
}
void BM_TileOffsetStripS(benchmark::State& state) {
  RunTile(state, [](GridDrawLineSets& s) {
    s.CreatePolyLineCropListSVBO(ShortPoints().data(), kPoints, kHalfWidth, 1, 0);
  });
}
void BM_TileOffsetListF(benchmark::State& state) {
  RunTile(state, [](GridDrawLineSets& s) {
    s.CreatePolyLineCropListF(FloatPoints().data(), kPoints, kHalfWidth, 1, 0);
  });
}
void BM_TileOffsetStripF(benchmark::State& state) {
  RunTile(state, [](GridDrawLineSets& s) {
    s.CreatePolyLineCropListFVBO(FloatPoints().data(), kPoints, kHalfWidth, 1, 0);
  });
}
void BM_TileRepeatedListS(benchmark::State& state) {
  RunTile(state, [](GridDrawLineSets& s) {
    // Here the repeat comes before the half width, while GetPolyLineShape takes them the other way
    // round; both constants are floats, so the compiler would not notice a swap.
    s.CreatePolyLineCropArrowListS(ShortPoints().data(), kPoints, kRepeat, kHalfWidth);
  });
}
BENCHMARK(BM_TileOffsetListS);
BENCHMARK(BM_TileOffsetStripS);
BENCHMARK(BM_TileOffsetListF);
BENCHMARK(BM_TileOffsetStripF);
BENCHMARK(BM_TileRepeatedListS);

template <class Build>
void RunShape(benchmark::State& state, Build build) {
  for (auto _ : state) {
    CShapeAlgorithm::VertexArrayF vertices;
    CShapeAlgorithm::TexCoordArray texCoords;
    vertices.SetSize(0, 1024);
    texCoords.SetSize(0, 1024);
    build(vertices, texCoords);
    benchmark::DoNotOptimize(vertices.GetData());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_ShapeOffsetBand(benchmark::State& state) {
  RunShape(state, [](auto& v, auto& t) {
    CShapeAlgorithm::GetPolyLineShape(FloatPoints().data(), kPoints, kHalfWidth, v, t, 1);
  });
}
void BM_ShapeRepeatedBand(benchmark::State& state) {
  RunShape(state, [](auto& v, auto& t) {
    CShapeAlgorithm::GetPolyLineShape(FloatPoints().data(), kPoints, kHalfWidth, kRepeat, v, t, 1,
                                      0);
  });
}
BENCHMARK(BM_ShapeOffsetBand);
BENCHMARK(BM_ShapeRepeatedBand);

// The tile's repeated strip written plainly: same lengths, offsets and v.
struct PlainBand {
  std::vector<float> xyz, uv;
  void Vertex(float x, float y, float z, float u, float v) {
    xyz.insert(xyz.end(), {x, y, z});
    uv.insert(uv.end(), {u, v});
  }
};

void PlainRepeatedStrip(const std::vector<_VPointS3>& p, PlainBand& out) {
  // Needs at least two points, since the subtraction and offset(0) assume a segment. k segments
  // give 4 * k + 2 vertices: 3 at the start, 4 at each inner point and 3 at the end.
  const std::size_t k = p.size() - 1;
  std::vector<int> lengths(k);
  double total = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const double dx = p[i + 1].x - p[i].x, dy = p[i + 1].y - p[i].y;
    const double exact = std::sqrt(dx * dx + dy * dy);
    // Truncated lengths place v and scale the offsets, but the total adds exact ones: a step of
    // (1, 1) counts as 1 here and as 1.414 there.
    lengths[i] = static_cast<int>(exact);
    total += exact;
  }
  const double q = total / kRepeat;
  // A last repeat of less than half is dropped and a longer one kept: a total of 250 gives 10.42
  // and ends at 10, while 260 gives 10.83 and stays.
  const float vmax = static_cast<float>(q - std::floor(q) < 0.5 ? std::floor(q) : q);
  float nx = 0, ny = 0;
  auto offset = [&](std::size_t s) {
    // Coordinates are whole numbers, so a length below 1 means both points coincide; the small
    // divisor avoids 0 / 0 and the offset becomes zero.
    const float len = lengths[s] < 1 ? 0.00001f : static_cast<float>(lengths[s]);
    // The segment's direction turned a quarter and scaled to the half width: from (0, 0) to (30,
    // 40) the length is 50 and the offset (-2.4, 1.8).
    nx = kHalfWidth * -static_cast<float>(p[s + 1].y - p[s].y) / len;
    ny = kHalfWidth * static_cast<float>(p[s + 1].x - p[s].x) / len;
  };
  auto pair = [&](const _VPointS3& a, float v) {
    const float x = a.x, y = a.y, z = a.z;
    out.Vertex(x - nx, y - ny, z, 0, v);
    out.Vertex(x + nx, y + ny, z, 1, v);
  };
  offset(0);
  out.Vertex(p[0].x - nx, p[0].y - ny, p[0].z, 0, 0);
  pair(p[0], 0);
  int travelled = 0;
  for (std::size_t i = 1; i < k; ++i) {
    travelled += lengths[i - 1];
    const float v = std::min(static_cast<float>(travelled) / kRepeat, vmax);
    // Inner points are written twice with the same v, first with the offset of the segment that
    // ends here, then with that of the next, so offset(i) must stay between the two pairs.
    pair(p[i], v);
    offset(i);
    pair(p[i], v);
  }
  travelled += lengths[k - 1];
  const float v = std::min(static_cast<float>(travelled) / kRepeat, vmax);
  pair(p[k], v);
  // Same place as the vertex before it but with u 0 instead of 1; SameBand checks this value too.
  out.Vertex(p[k].x + nx, p[k].y + ny, p[k].z, 0, v);
}

bool SameBand(const GridLineArrays& ours, const PlainBand& plain) {
  if (static_cast<std::size_t>(ours.vertices.GetSize()) * 3 != plain.xyz.size()) return false;
  for (int i = 0; i < ours.vertices.GetSize(); ++i) {
    const _VPointF3& v = ours.vertices[i];
    // The floats are compared exactly, so PlainRepeatedStrip must keep its order of arithmetic: a
    // different rounding would count as a difference.
    if (v.x != plain.xyz[3 * i] || v.y != plain.xyz[3 * i + 1] || v.z != plain.xyz[3 * i + 2] ||
        ours.texCoords[2 * i] != plain.uv[2 * i] ||
        ours.texCoords[2 * i + 1] != plain.uv[2 * i + 1])
      return false;
  }
  return true;
}

// Checked once, before either side is timed.
bool BandsAgree() {
  static const bool agree = [] {
    GridDrawLineSets ours;
    ours.CreatePolyLineCropArrowListSVBO(ShortPoints().data(), kPoints, kRepeat, kHalfWidth);
    PlainBand plain;
    PlainRepeatedStrip(ShortPoints(), plain);
    return SameBand(ours.Set(0), plain);
  }();
  return agree;
}

// The tile's repeated strip is timed in this pair.
const bool kRegistered = [] {
  korva::bench::steadyHeap();
  korva::bench::compare(
      "band_repeated_strip", "a 10,000-point polyline, half width 3, repeat 24", "std::vector",
      [](benchmark::State& state) {
        if (!BandsAgree()) return state.SkipWithError("the two bands differ");
        RunTile(state, [](GridDrawLineSets& s) {
          s.CreatePolyLineCropArrowListSVBO(ShortPoints().data(), kPoints, kRepeat, kHalfWidth);
        });
      },
      [](benchmark::State& state) {
        if (!BandsAgree()) return state.SkipWithError("the two bands differ");
        for (auto _ : state) {
          PlainBand plain;
          // Enough room for the 4 * (kPoints - 1) + 2 vertices written, so the arrays do not grow
          // while being filled.
          plain.xyz.reserve(3 * (4 * kPoints + 2));
          plain.uv.reserve(2 * (4 * kPoints + 2));
          PlainRepeatedStrip(ShortPoints(), plain);
          benchmark::DoNotOptimize(plain.xyz.data());
        }
        state.SetItemsProcessed(state.iterations() * kPoints);
      });
  return true;
}();

}  // namespace
