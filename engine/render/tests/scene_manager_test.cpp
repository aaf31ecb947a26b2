// The scene of a draw pass: how objects fall into depth layers and in which
// order and rounds they are drawn.
#include "engine/render/CSceneManger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/render/CHouseDrawObj.h"
#include "engine/render/CLineDrawObj.h"

namespace _korva_framework {
namespace {

using Log = std::vector<std::string>;

// Draw objects that write "<name>" (or "<name>:<flag>") into a shared log.
class Plain : public CDrawObj {
 public:
  // The kind is taken as a plain int and cast, so a test can use values such as 7 or -1 directly.
  // The log is borrowed, not owned, and has to outlive the object.
  Plain(Log* log, std::string name, float depth, int kind) : m_log(log), m_name(std::move(name)) {
    Init(CQVDBID(), nullptr, depth, static_cast<EQVDBGeoLayerType>(kind));
  }
  void Draw(const CMapStatus&) override { m_log->push_back(m_name); }

 private:
  Log* m_log;
  std::string m_name;
};

// Logs the pass flag as it stands during Draw, so an entry such as "l1:0" tells which round drew
// the object.
class Line : public CLineDrawObj {
 public:
  // Depth and kind are fixed here, so the lines of a test share one layer.
  Line(Log* log, std::string name) : m_log(log), m_name(std::move(name)) {
    Init(CQVDBID(), nullptr, 2.0f, _korva_vi::QVDB_LAYER_ARCS);
  }
  void Draw(const CMapStatus&) override {
    m_log->push_back(m_name + ":" + std::to_string(m_passFlag));
  }

 private:
  Log* m_log;
  std::string m_name;
};

class House : public CHouseDrawObj {
 public:
  House(Log* log, std::string name) : m_log(log), m_name(std::move(name)) {
    Init(CQVDBID(), nullptr, 4.0f, _korva_vi::QVDB_LAYER_REGIONS3D);
  }
  void Draw(const CMapStatus&) override {
    m_log->push_back(m_name + ":" + std::to_string(m_depthPass));
  }

 private:
  Log* m_log;
  std::string m_name;
};

// Reduces the scene to pairs of depth and object count in drawing order, so one comparison checks
// the whole layering. The kind is left out, and tests that depend on it read GetLayers()
// themselves.
std::vector<std::pair<float, int>> Shape(const CSceneManger& scene) {
  std::vector<std::pair<float, int>> out;
  for (const CDrawObjLayer& layer : scene.GetLayers())
    out.emplace_back(layer.depth, static_cast<int>(layer.objects.size()));
  return out;
}

TEST(SceneManager, ObjectsFallIntoDepthLayersInAscendingOrder) {
  Log log;
  Plain a(&log, "a", 5, 7), b(&log, "b", 3, 7), c(&log, "c", 5, 7), d(&log, "d", 3, 7);
  CSceneManger scene;
  for (CDrawObj* obj : {static_cast<CDrawObj*>(&a), static_cast<CDrawObj*>(&b),
                        static_cast<CDrawObj*>(&c), static_cast<CDrawObj*>(&d)})
    EXPECT_EQ(1, scene.AttachDrawObj(obj));
  // Arrival was 5, 3, 5, 3, which gives two layers of two objects with the smaller depth in front.
  // Inside a layer the arrival order stays, hence b, d and then a, c.
  EXPECT_EQ((std::vector<std::pair<float, int>>{{3.0f, 2}, {5.0f, 2}}), Shape(scene));
  scene.Draw(CMapStatus());
  EXPECT_EQ((Log{"b", "d", "a", "c"}), log);

  // A null object is refused with 0 and leaves no empty layer behind.
  EXPECT_EQ(0, scene.AttachDrawObj(nullptr));
  EXPECT_EQ(2u, scene.GetLayers().size());
}

// Kind 9 arrived first, so its layer stays ahead of kind 7 at the same depth. Object c joins a's
// layer and is therefore drawn before b, although it was attached after b.
TEST(SceneManager, EqualDepthsOfOtherKindsStayApartInArrivalOrder) {
  Log log;
  Plain a(&log, "a", 1.0f, 9), b(&log, "b", 1.0f, 7), c(&log, "c", 1.0f, 9);
  CSceneManger scene;
  scene.AttachDrawObj(&a);
  scene.AttachDrawObj(&b);
  scene.AttachDrawObj(&c);
  ASSERT_EQ(2u, scene.GetLayers().size());
  EXPECT_EQ(9, scene.GetLayers()[0].kind);
  EXPECT_EQ(7, scene.GetLayers()[1].kind);
  scene.Draw(CMapStatus());
  EXPECT_EQ((Log{"a", "c", "b"}), log);
}

TEST(SceneManager, DepthsWithinAMillionthAreOne) {
  // The differences from 1.0 are about 5e-7, 2e-6 and 5e-7 again. The last case lies below 1.0, so
  // the tolerance has to hold in both directions.
  struct Case {
    float second;
    std::size_t layers;
  } cases[] = {{1.0000005f, 1}, {1.000002f, 2}, {0.9999995f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    Log log;
    Plain a(&log, "a", 1.0f, 7), b(&log, "b", c.second, 7);
    CSceneManger scene;
    scene.AttachDrawObj(&a);
    scene.AttachDrawObj(&b);
    EXPECT_EQ(c.layers, scene.GetLayers().size());
  }
}

TEST(SceneManager, TheSkyComesAfterEveryLowerDepth) {
  Log log;
  Plain sky(&log, "sky", 8100.0f, -1), ground(&log, "ground", 10, 7), high(&log, "high", 8000, 9);
  CSceneManger scene;
  scene.AttachDrawObj(&ground);
  scene.AttachDrawObj(&sky);
  scene.AttachDrawObj(&high);
  scene.Draw(CMapStatus());
  EXPECT_EQ((Log{"ground", "high", "sky"}), log);
}

TEST(SceneManager, LineAndBuildingLayersAreDrawnInTwoRounds) {
  Log log;
  Line l1(&log, "l1"), l2(&log, "l2"), l3(&log, "l3");
  House h1(&log, "h1"), h2(&log, "h2");
  CSceneManger scene;
  // The element type is spelled out because a braced list that mixes Line and House pointers has
  // no common type to deduce.
  for (CDrawObj* obj : std::initializer_list<CDrawObj*>{&l1, &h1, &l2, &h2, &l3})
    scene.AttachDrawObj(obj);
  scene.Draw(CMapStatus());
  // Both rounds of one layer finish before the next layer begins: the lines at depth 2 go through
  // flag 1 and then flag 0, and then the houses at depth 4 do the same.
  EXPECT_EQ((Log{"l1:1", "l2:1", "l3:1", "l1:0", "l2:0", "l3:0", "h1:1", "h2:1", "h1:0", "h2:0"}),
            log);
  // The flags are back at 1 after the draw, so the next frame starts with the first round again.
  for (const Line* l : {&l1, &l2, &l3}) EXPECT_EQ(1, l->m_passFlag);
  for (const House* h : {&h1, &h2}) EXPECT_EQ(1, h->m_depthPass);

  // A line object in a layer of another kind is drawn once.
  log.clear();
  Line alone(&log, "alone");
  // A second Init replaces the kind set by the constructor and must come before the object is
  // attached.
  alone.Init(CQVDBID(), nullptr, 2.0f, _korva_vi::QVDB_LAYER_ARC_ARROWS);
  CSceneManger other;
  other.AttachDrawObj(&alone);
  other.Draw(CMapStatus());
  EXPECT_EQ((Log{"alone:1"}), log);
}

TEST(SceneManager, WholeLayersGoFirstAtDepthZeroElseBeforeTheFirstDeeper) {
  Log log;
  Plain a(&log, "a", 2, 7), b(&log, "b", 6, 7);
  CSceneManger scene;
  scene.AttachDrawObj(&a);
  scene.AttachDrawObj(&b);
  CDrawObjLayer zero;
  zero.depth = 0.0f;
  zero.kind = 7;
  zero.objects = {&b};
  CDrawObjLayer four;
  four.depth = 4.0f;
  four.kind = 7;
  four.objects = {&a, &b};
  CDrawObjLayer last;
  last.depth = 9.0f;
  // The scene holds depths 2 and 6. Layer four goes in before 6, zero goes to the front, and last
  // finds nothing deeper and lands at the end, where it is kept although it has no objects.
  EXPECT_EQ(1, scene.AttachDrawLayer(four));
  EXPECT_EQ(1, scene.AttachDrawLayer(zero));
  EXPECT_EQ(1, scene.AttachDrawLayer(last));
  EXPECT_EQ(
      (std::vector<std::pair<float, int>>{{0.0f, 1}, {2.0f, 1}, {4.0f, 2}, {6.0f, 1}, {9.0f, 0}}),
      Shape(scene));
  EXPECT_EQ(1u, zero.objects.size()) << "the layer was copied";
}

}  // namespace
}  // namespace _korva_framework
