// Whole map frames on Mesa against the GL floor: the map controller drawing
// the datagen worlds served on loopback (tools/map-demo/served_map.h) into an
// offscreen surface, each frame ended by glFinish, beside a bare GL program
// drawing as many triangles and vertices as the frame, from one buffer, on
// the same surface and context (glClear, one glDrawElements, glFinish).
//
// Rows: the sparse block world at level 16 on 720 x 1280, and a dense world
// on 1024 x 1024 (16 level-16 tiles of 256 pixels fill it) with 1, 4 and 16
// of those tiles holding content, so that growth in content shows while the
// surface stays the same. Draws, program switches and texture binds that
// reach the driver per frame are counted in one untimed frame (gl_counting.h)
// and reported beside the times; the floor's own counts beside them.
//
// Times are wall clock: the rasteriser works on threads of its own. Mesa's
// llvmpipe is held to one rasteriser thread (LP_NUM_THREADS=1 unless set), so
// that other work on a shared machine moves both sides of a row alike.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/common/compare.h"
#include "bench/common/scratch_dir.h"
#include "bench/engine_map/gl_counting.h"
#include "engine/map/GridLayer.h"
#include "tools/datagen/block_world.h"
#include "tools/map-demo/served_map.h"

namespace {

namespace bw = korva::datagen::block_world;
namespace dg = korva::datagen;
using korva::bench::GLCounts;

// A world of level-16 tiles of the block whose content tiles (the `side` x
// `side` tiles from column and row -side/2) each hold a grid of 8 x 8
// blocks: an area, an area with a border drawn at its own depth, a plain
// road and a cased road. Every other tile of the 4 x 4 view exists but is
// empty.
dg::WorldSpec DenseWorld(int side) {
  constexpr int kCells = 8;
  constexpr double kCell = static_cast<double>(bw::kSide) / kCells;
  dg::WorldSpec world = bw::World();
  world.features = dg::FeatureSet();
  world.tiles.clear();
  world.tile_levels = {16};
  const int first = -side / 2;
  for (int c = -2; c < 2; ++c) {
    for (int r = -2; r < 2; ++r) {
      const dg::WorldPoint o = bw::TileCorner(c, r);
      const bool content = c >= first && c < first + side && r >= first && r < first + side;
      if (!content) {
        const auto key = dg::vector_key_at(16, static_cast<std::int64_t>(o.x) + 1,
                                           static_cast<std::int64_t>(o.y) + 1);
        if (key) world.tiles.push_back({dg::GetMapRID(*key), std::nullopt});
        continue;
      }
      for (int i = 0; i < kCells; ++i) {
        for (int j = 0; j < kCells; ++j) {
          const double x = o.x + i * kCell, y = o.y + j * kCell;
          auto box = [&](double l, double b, double rt, double t) {
            return std::vector<dg::WorldPoint>{{x + kCell * l, y + kCell * b},
                                               {x + kCell * rt, y + kCell * b},
                                               {x + kCell * rt, y + kCell * t},
                                               {x + kCell * l, y + kCell * t}};
          };
          world.features.area(bw::Preset::kArea, box(0.1, 0.1, 0.45, 0.45));
          dg::Feature bordered;
          bordered.kind = dg::FeatureKind::kArea;
          bordered.layer_type = dg::kLayerBorderedAreas;
          bordered.style_id = bw::Preset::kArea;
          bordered.points = box(0.55, 0.55, 0.9, 0.85);
          world.features.add(bordered);
          world.features.line(bw::Preset::kLine, {{x + kCell * 0.05, y + kCell * 0.5},
                                                  {x + kCell * 0.3, y + kCell * 0.52},
                                                  {x + kCell * 0.5, y + kCell * 0.7}});
          world.features.line(bw::Preset::kCasedLine, {{x + kCell * 0.5, y + kCell * 0.05},
                                                       {x + kCell * 0.52, y + kCell * 0.3},
                                                       {x + kCell * 0.95, y + kCell * 0.45}});
        }
      }
    }
  }
  return world;
}

// The bare GL program of the floor and its one buffer.
class Floor {
 public:
  // About `triangles` triangles over the whole surface, from a buffer of
  // `vertices` vertices.
  bool Build(std::uint64_t triangles, std::uint64_t vertices, int width, int height) {
    const GLuint vs = Shader(GL_VERTEX_SHADER,
                             "attribute vec2 a_position;\n"
                             "void main() { gl_Position = vec4(a_position, 0.0, 1.0); }\n");
    const GLuint fs = Shader(GL_FRAGMENT_SHADER,
                             "precision mediump float;\n"
                             "void main() { gl_FragColor = vec4(0.4, 0.6, 0.8, 1.0); }\n");
    if (vs == 0 || fs == 0) return false;
    m_program = glCreateProgram();
    glAttachShader(m_program, vs);
    glAttachShader(m_program, fs);
    glBindAttribLocation(m_program, 0, "a_position");
    glLinkProgram(m_program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
    if (linked == 0) return false;

    // Near-square cells in rows across the surface, each row a band of
    // its own vertices (as the map's strips have theirs): as many triangles
    // as the frame, of the sizes a frame of that much content has on this
    // surface. The buffer is filled up to the frame's vertex count with
    // copies of the last vertex that no triangle uses.
    const double t = static_cast<double>(std::max<std::uint64_t>(triangles, 2));
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    const auto columns =
        static_cast<std::uint64_t>(std::max(1.0, std::round(std::sqrt(t / 2.0 * aspect))));
    const auto rows = static_cast<std::uint64_t>(
        std::max(1.0, std::round(t / 2.0 / static_cast<double>(columns))));
    std::vector<float> xy;
    std::vector<GLushort> indices;
    std::vector<GLuint> wide;
    for (std::uint64_t r = 0; r < rows; ++r) {
      const float y0 = -1.0f + 2.0f * static_cast<float>(r) / static_cast<float>(rows);
      const float y1 = -1.0f + 2.0f * static_cast<float>(r + 1) / static_cast<float>(rows);
      const auto base = static_cast<std::uint64_t>(xy.size() / 2);
      for (std::uint64_t c = 0; c <= columns; ++c) {
        const float x = -1.0f + 2.0f * static_cast<float>(c) / static_cast<float>(columns);
        xy.insert(xy.end(), {x, y0, x, y1});
      }
      for (std::uint64_t c = 0; c < columns; ++c) {
        const std::uint64_t a = base + 2 * c;
        for (std::uint64_t v : {a, a + 1, a + 2, a + 2, a + 1, a + 3}) {
          wide.push_back(static_cast<GLuint>(v));
        }
      }
    }
    m_drawnVertices = xy.size() / 2;
    while (xy.size() / 2 < vertices) xy.insert(xy.end(), {xy[xy.size() - 2], xy.back()});
    m_vertices = xy.size() / 2;
    m_triangles = wide.size() / 3;
    m_count = static_cast<GLsizei>(wide.size());
    // 16-bit indices where they reach, as the map's own draws use.
    m_type = m_drawnVertices <= 65536 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    glGenBuffers(2, m_buffers);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(xy.size() * sizeof(float)), xy.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
    if (m_type == GL_UNSIGNED_SHORT) {
      indices.assign(wide.begin(), wide.end());
      glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(indices.size() * sizeof(GLushort)), indices.data(),
                   GL_STATIC_DRAW);
    } else {
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(wide.size() * sizeof(GLuint)),
                   wide.data(), GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_width = width;
    m_height = height;
    return glGetError() == GL_NO_ERROR;
  }

  // One frame of the floor. The state it needs is set before the frame;
  // the map's frame after it sets its own.
  void Frame() const {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, m_count, m_type, nullptr);
    glFinish();
  }
  void Enter() const {
    glViewport(0, 0, m_width, m_height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glUseProgram(m_program);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  void Leave() const {
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glUseProgram(0);
  }
  std::uint64_t Triangles() const { return m_triangles; }
  std::uint64_t Vertices() const { return m_vertices; }
  std::uint64_t DrawnVertices() const { return m_drawnVertices; }

 private:
  static GLuint Shader(GLenum type, const char* source) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
      glDeleteShader(s);
      return 0;
    }
    return s;
  }

  GLuint m_program = 0;
  GLuint m_buffers[2] = {0, 0};
  GLenum m_type = GL_UNSIGNED_SHORT;
  GLsizei m_count = 0;
  std::uint64_t m_vertices = 0, m_triangles = 0, m_drawnVertices = 0;
  int m_width = 0, m_height = 0;
};

// A served world shown, warmed up and counted, with its floor.
struct Scene {
  korva::bench::ScratchDir dir;
  std::unique_ptr<korva::map_demo::ServedMap> map;
  std::string error;
  GLCounts counts;
  Floor floor;
  std::size_t tiles = 0;

  Scene(const std::string& name, const dg::WorldSpec& world, int width, int height, double x,
        double y)
      : dir("korva_frame_bench_" + name + "_" + std::to_string(::getpid())) {
    map = korva::map_demo::ServedMap::Start(dir.path().string(), width, height, world, &error);
    if (map == nullptr) return;
    if (!map->Show(x, y, 16, 0, 0, std::chrono::seconds(120))) {
      error = "the served map did not load";
      map.reset();
      return;
    }
    tiles = map->Layer()->PoolSize();
    // The first frames after loading upload every tile's buffers and
    // textures and cost tens of times a steady frame: drawn untimed, until
    // the controller asks for no more and a few frames have run with
    // nothing new.
    int quiet = 0;
    for (int i = 0; i < 200 && quiet < 5; ++i) {
      quiet = Frame() == 0 ? quiet + 1 : 0;
    }
    korva::bench::StartGLCounts();
    Frame();
    counts = korva::bench::StopGLCounts();
    if (!floor.Build(counts.triangles, counts.vertices, width, height)) {
      error = "the floor's program or buffer could not be made";
      map.reset();
    }
  }
  int Frame() {
    const int more = map->Frame();
    glFinish();
    return more;
  }
};

// One scene at a time: a row's two sides share it, the next row replaces it.
// main drops the last one while the engine's run loop still exists.
std::string g_current;
std::unique_ptr<Scene> g_scene;

Scene* SceneFor(const std::string& name) {
  std::unique_ptr<Scene>& scene = g_scene;
  if (g_current == name && scene != nullptr) return scene.get();
  scene.reset();
  g_current = name;
  if (name == "sparse") {
    const auto corner = bw::TileCorner(0, 0);
    scene = std::make_unique<Scene>(name, bw::World(), 720, 1280, corner.x + bw::kSide / 2,
                                    corner.y + bw::kSide / 2);
  } else {
    const int side = std::stoi(name.substr(name.find('_') + 1));
    // The corner shared by the view's four middle tiles is its centre.
    const auto centre = bw::TileCorner(0, 0);
    scene = std::make_unique<Scene>(name, DenseWorld(side), 1024, 1024, centre.x, centre.y);
  }
  return scene.get();
}

// CPU time of every thread of the process (the rasteriser's included), in
// milliseconds: steadier than the wall clock on a machine others load.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void CpuPerFrame(benchmark::State& state, double startMs) {
  const double frames =
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cmp_process_cpu_ms"] = (ProcessCpuMs() - startMs) / frames;
}

void Counters(benchmark::State& state, const GLCounts& c) {
  state.counters["cmp_draws_n"] = static_cast<double>(c.draws);
  state.counters["cmp_program_switches_n"] = static_cast<double>(c.programSwitches);
  state.counters["cmp_texture_binds_n"] = static_cast<double>(c.textureBinds);
  state.counters["cmp_triangles_n"] = static_cast<double>(c.triangles);
  state.counters["cmp_vertices_n"] = static_cast<double>(c.vertices);
}

void Ours(benchmark::State& state, const std::string& name) {
  Scene* scene = SceneFor(name);
  if (scene->map == nullptr) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  const double start = ProcessCpuMs();
  for (auto _ : state) scene->Frame();
  CpuPerFrame(state, start);
  Counters(state, scene->counts);
  state.counters["tiles"] = static_cast<double>(scene->tiles);
}

void FloorSide(benchmark::State& state, const std::string& name) {
  Scene* scene = SceneFor(name);
  if (scene->map == nullptr) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  scene->floor.Enter();
  korva::bench::StartGLCounts();
  scene->floor.Frame();
  GLCounts counts = korva::bench::StopGLCounts();
  // Its indices are in a buffer, where the counting wrapper cannot read
  // their range: the buffer's vertex count instead.
  counts.vertices = scene->floor.Vertices();
  const double start = ProcessCpuMs();
  for (auto _ : state) scene->floor.Frame();
  CpuPerFrame(state, start);
  scene->floor.Leave();
  // The program was set before the frame: none within it.
  Counters(state, counts);
  state.counters["vertices_drawn"] = static_cast<double>(scene->floor.DrawnVertices());
}

void Row(const std::string& comparison, const std::string& scene, const std::string& input) {
  auto pair = korva::bench::compare(
      comparison, input, "GL floor", [scene](benchmark::State& s) { Ours(s, scene); },
      [scene](benchmark::State& s) { FloorSide(s, scene); });
  korva::bench::both(pair, [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first GL context: one rasteriser thread unless told otherwise.
  setenv("LP_NUM_THREADS", "1", 0);
  Row("frame_sparse", "sparse", "block world, level 16, 720 x 1280");
  Row("frame_dense_1", "dense_1", "dense world, 1 of 16 tiles with content, 1024 x 1024");
  Row("frame_dense_4", "dense_2", "dense world, 4 of 16 tiles with content, 1024 x 1024");
  Row("frame_dense_16", "dense_4", "dense world, 16 of 16 tiles with content, 1024 x 1024");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_scene.reset();
  return 0;
}
