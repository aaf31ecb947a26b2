// Label placement as the data thread runs it, in the LabelWorld of
// label_world.h: three buffers, a status, and readers of the shared mask.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/tests/gl_test_support.h"
#include "engine/map/PoiMarkDataInternal.h"
#include "engine/map/tests/label_world.h"
#include "engine/map/tests/loader_mask_checks.h"
#include "engine/render/tests/style_fixture.h"

namespace _korva_framework::poi_test {

// A test moves the camera, fills one of the three buffers with Load, and passes an earlier one as
// `previous` to see what is carried over.
class PoiDataTest : public _korva_vi::StyleDirTest, protected LoaderMaskChecks {
 protected:
  void SetUp() override {
    StyleDirTest::SetUp();
    std::string error;
    ASSERT_TRUE(m_world.Open(m_root, gfx_test::SharedContext(), &error)) << error;
    for (auto* buffer : {&m_a, &m_b, &m_c}) m_world.Attach(*buffer);
    // The switch is global to the process, so its value is kept here for TearDown to put back.
    m_saved = _korva_vi::ROAD_LAB_POS_OPEN.load();
    _korva_vi::ROAD_LAB_POS_OPEN = 1;
    Camera(18.0f);
  }
  void TearDown() override {
    for (auto* buffer : {&m_a, &m_b, &m_c}) buffer->Release();
    // The mask is static and outlives the test; labels left in it would still hold their cells in
    // the next one.
    CPOIData::m_LoaderMask.RemoveAllLabels();
    _korva_vi::ROAD_LAB_POS_OPEN = m_saved;
    _korva_vi::vi_map::CVQGL::SetDpiScale(1.0f);
    StyleDirTest::TearDown();
  }

  // See LabelWorld::Camera.
  void Camera(float level, float overlook = 0.0f, float dpi = 1.0f, double cx = kCX,
              double cy = kCY) {
    ASSERT_TRUE(m_world.Camera(m_status, level, overlook, dpi, cx, cy));
  }

  // `into` is released before SetData reads `previous`, so the two must be different buffers. The
  // level is rounded half away from zero: 18.4 loads as 18, 18.5 as 19.
  void Load(CPOIData& into, CPOIData* previous, CQVDBEntiySet* entities,
            EQVDELabelType type = _korva_vi::QVDE_LABEL_ALL, int withNew = 1) {
    into.Release();
    into.m_level = static_cast<int>(std::lround(m_status.level));
    into.SetData(previous, entities, m_status, _korva_vi::MAPSTYLE_NORMAL, type, withNew);
  }

  static CVString Key(const CQVDBGeoMPointLable& poi) {
    return poi_detail::PoiKey(poi.x, poi.y, 0, poi.name);
  }
  // Style 60 at level 18 with the name "abc" gives "60_18_0abc".
  static CVString ArcKey(std::uint32_t style, int level, const CVString& name) {
    return CVString((std::to_string(style) + "_" + std::to_string(level) + "_0").c_str()) + name;
  }
  // Gives 0 for a key the group does not hold.
  int RefCount(const CVString& key) {
    tagImageTextrueRes* entry = m_layer.GetImageFromGroup(key);
    return entry != nullptr ? entry->refCount : 0;
  }

  // Declared before the references, which bind to its members, and before the buffers, so it is
  // destroyed after them.
  LabelWorld m_world;
  _korva_vi::CVStyle& m_style = m_world.m_style;
  _korva_vi::vi_map::CVQGL& m_gl = m_world.m_gl;
  TestLayer& m_layer = m_world.m_layer;
  CPOIData m_a, m_b, m_c;
  CMapStatus m_status;
  int m_saved = 1;
};

}  // namespace _korva_framework::poi_test
