// Outlines turned into triangle strips: the triangles must tile exactly the
// outline's odd-winding area, checked by summed areas, by point sampling and
// by rasterising them with additive blending (any overlap shows up).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/gfx/triangle_strips.h"
#include "gl_test_support.h"

using namespace _korva_vi::vi_map;

namespace {

struct Ring {
  const char* name;
  std::vector<float> xy;
  double area;  // odd-winding area
};

// Outlines on a 0..8 grid.
std::vector<Ring> Rings() {
  return {
      {"convex square", {1, 1, 7, 1, 7, 7, 1, 7}, 36},
      {"clockwise square", {1, 1, 1, 7, 7, 7, 7, 1}, 36},
      {"concave arrow", {1, 1, 4, 3, 7, 1, 4, 7}, 12},
      {"L shape", {1, 1, 7, 1, 7, 3, 3, 3, 3, 7, 1, 7}, 20},
      {"self-touching squares", {1, 1, 4, 1, 4, 4, 7, 4, 7, 7, 4, 7, 4, 4, 1, 4}, 18},
      {"bow tie", {1, 1, 7, 7, 7, 1, 1, 7}, 18},
  };
}

bool InsideOdd(const std::vector<float>& xy, double px, double py) {
  bool in = false;
  const std::size_t n = xy.size() / 2;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

double TriangleArea(const StripVertex* v) {
  return std::fabs((v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y)) /
         2;
}

TEST(TriangleStripsTest, TrianglesCoverExactlyTheOutlinesArea) {
  for (const Ring& ring : Rings()) {
    SCOPED_TRACE(ring.name);
    TriangleStripList list{-1, nullptr};
    ASSERT_EQ(1,
              PolygonToTriangleStrips(ring.xy.data(), static_cast<int>(ring.xy.size() / 2), &list));
    ASSERT_GT(list.num_strips, 0);
    double area = 0;
    for (int i = 0; i < list.num_strips; ++i) {
      const TriangleStrip& s = list.strip[i];
      ASSERT_EQ(3, s.num_vertices);
      area += TriangleArea(s.vertex);
      const double cx = (s.vertex[0].x + s.vertex[1].x + s.vertex[2].x) / 3.0;
      const double cy = (s.vertex[0].y + s.vertex[1].y + s.vertex[2].y) / 3.0;
      EXPECT_TRUE(InsideOdd(ring.xy, cx, cy)) << "triangle " << i << " lies outside";
    }
    EXPECT_NEAR(ring.area, area, 1e-4);
    FreeTriangleStrips(&list);
    EXPECT_EQ(0, list.num_strips);
    EXPECT_EQ(nullptr, list.strip);
  }
}

TEST(TriangleStripsTest, DegenerateOutlinesGiveNoTriangles) {
  const std::vector<std::vector<float>> rings = {
      {0, 0, 1, 0, 2, 0},        // collinear
      {3, 3, 3, 3, 3, 3, 3, 3},  // one point repeated
      {0, 0, 4, 0, 4, 4, 4, 0},  // folds back onto itself
      {0, 0, NAN, 1, 2, 2},      // not a number
  };
  for (const auto& xy : rings) {
    TriangleStripList list{};
    EXPECT_EQ(1, PolygonToTriangleStrips(xy.data(), static_cast<int>(xy.size() / 2), &list));
    EXPECT_EQ(0, list.num_strips);
    FreeTriangleStrips(&list);
  }
  TriangleStripList list{};
  const float two[] = {0, 0, 1, 1};
  EXPECT_EQ(1, PolygonToTriangleStrips(two, 2, &list));
  EXPECT_EQ(0, list.num_strips);
  EXPECT_EQ(0, PolygonToTriangleStrips(nullptr, 4, &list));
  EXPECT_EQ(0, PolygonToTriangleStrips(two, -1, &list));
  EXPECT_EQ(0, PolygonToTriangleStrips(two, 2, nullptr));
  FreeTriangleStrips(nullptr);
}

// A regular star polygon {n/k} on a circle of radius 3.5 around (4, 4).
std::vector<float> Star(int n, int k) {
  std::vector<float> xy;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i * k / n + 0.1;
    xy.push_back(static_cast<float>(4 + 3.5 * std::cos(a)));
    xy.push_back(static_cast<float>(4 + 3.5 * std::sin(a)));
  }
  return xy;
}

// The outline's odd-winding area by sampling a fine grid over 0..8.
double SampledArea(const std::vector<float>& xy) {
  constexpr int kSteps = 400;
  constexpr double kCell = 8.0 / kSteps;
  int inside = 0;
  for (int i = 0; i < kSteps; ++i) {
    for (int j = 0; j < kSteps; ++j) inside += InsideOdd(xy, (i + 0.5) * kCell, (j + 0.5) * kCell);
  }
  return inside * kCell * kCell;
}

// Self-crossing outlines make the tessellator add a vertex at every crossing;
// enough of them once overran the storage they were kept in (the sanitizers
// show it). The triangles still tile exactly the odd-winding area.
TEST(TriangleStripsTest, SelfCrossingOutlinesAreTiledByTheirOddWindingArea) {
  struct Case {
    const char* name;
    std::vector<float> xy;
  };
  std::vector<float> repeated = Star(7, 3);
  repeated.insert(repeated.begin() + 4, repeated.begin() + 2, repeated.begin() + 4);
  std::vector<float> spiked = Star(11, 4);
  // A spike of no area: out to a point and back along the same line.
  spiked.insert(spiked.begin() + 2, {7.9f, 4.0f, spiked[0], spiked[1]});
  std::vector<float> twice = Star(11, 4);
  twice.insert(twice.end(), twice.begin(), twice.end());  // every edge drawn twice
  const std::vector<Case> cases = {
      {"star {5/2}", Star(5, 2)},
      {"star {7/3}", Star(7, 3)},
      {"star {11/4}", Star(11, 4)},
      {"star {31/15}", Star(31, 15)},
      {"star {7/3} with a repeated point", repeated},
      {"star {11/4} with a spike of no area", spiked},
      {"star {11/4} traced twice (no odd area)", twice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleStripList list{};
    ASSERT_EQ(1, PolygonToTriangleStrips(c.xy.data(), static_cast<int>(c.xy.size() / 2), &list));
    double area = 0;
    for (int i = 0; i < list.num_strips; ++i) {
      const TriangleStrip& s = list.strip[i];
      ASSERT_EQ(3, s.num_vertices);
      area += TriangleArea(s.vertex);
    }
    const double expected = SampledArea(c.xy);
    EXPECT_NEAR(expected, area, 0.01 * expected + 0.02);
    FreeTriangleStrips(&list);
  }
}

class TriangleStripsRenderTest : public gfx_test::GLTest {
 protected:
  GLuint Program() {
    const char* vs =
        "attribute vec2 a_position; void main() { gl_Position = vec4(a_position / 4.0 - 1.0, 0.0, "
        "1.0); }";
    const char* fs =
        "precision mediump float; void main() { gl_FragColor = vec4(0.25, 0.25, 0.25, 1.0); }";
    GLuint program = glCreateProgram();
    for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
      GLuint shader = glCreateShader(type);
      glShaderSource(shader, 1, &src, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glBindAttribLocation(program, 0, "a_position");
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_EQ(GL_TRUE, ok);
    return program;
  }
};

// 64 x 64 pixels over the 0..8 grid: every pixel whose centre is inside the
// outline is painted exactly once and no other pixel at all.
TEST_F(TriangleStripsRenderTest, RasterisedTrianglesPaintEachInsidePixelOnce) {
  constexpr int kSize = 64;
  MakeSurface(kSize, kSize);
  framebuffer_->Bind();
  const GLuint program = Program();
  for (const Ring& ring : Rings()) {
    SCOPED_TRACE(ring.name);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glUseProgram(program);
    TriangleStripList list{};
    ASSERT_EQ(1,
              PolygonToTriangleStrips(ring.xy.data(), static_cast<int>(ring.xy.size() / 2), &list));
    glEnableVertexAttribArray(0);
    for (int i = 0; i < list.num_strips; ++i) {
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, list.strip[i].vertex);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, list.strip[i].num_vertices);
    }
    glDisableVertexAttribArray(0);
    glDisable(GL_BLEND);
    FreeTriangleStrips(&list);
    const std::vector<std::uint8_t> px = framebuffer_->ReadPixels();
    int wrong = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Screen rows run top-down; the grid's y runs up.
        const double gx = (x + 0.5) / 8.0;
        const double gy = (kSize - y - 0.5) / 8.0;
        const int expected = InsideOdd(ring.xy, gx, gy) ? 64 : 0;
        const int got = px[(static_cast<std::size_t>(y) * kSize + x) * 4];
        if (std::abs(got - expected) > 2) ++wrong;
      }
    }
    EXPECT_EQ(0, wrong);
  }
  glDeleteProgram(program);
}

}  // namespace
