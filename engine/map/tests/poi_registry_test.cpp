// The POI mark layer in a controller's layer registry: the real layer for
// "mappoi" with its two draw elements, and a layer of "poiindoormarklayer"
// that becomes its extension until it is removed.
#include <gtest/gtest.h>

#include "engine/map/PoiMarkLayer.h"
#include "engine/map/tests/map_view_support.h"

namespace _korva_framework::map_test {
namespace {

inline int g_liveExtensions = 0;

// An indoor POI layer as far as the POI layer sees it: it counts its mask
// calculations and submits.
class IndoorPoiLayer final : public CBaseLayer, public IVPoiMarkExtension {
 public:
  IndoorPoiLayer() { ++g_liveExtensions; }
  ~IndoorPoiLayer() override { --g_liveExtensions; }
  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || !(iid == CVString(FindLayerTag(CVString("poiindoormarklayer"))->iface))) {
      return V_E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<CBaseLayer*>(this);
    return V_S_OK;
  }
  int AddRef() override { return ++m_count; }
  int Release() override {
    const int count = --m_count;
    if (count == 0) delete this;
    return count;
  }
  void Draw(const CMapStatus&, DRAW_TYPE) override {}
  int Req(const CMapStatus&) override { return 0; }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  void ClearLayer() override {}

  int CaluateMask(CMapStatus&, tagLableMask& mask, int force) override {
    ++calculations;
    maskWidth = mask.width;
    lastForce = force;
    return 0;
  }
  void SubmitMask() override { ++submits; }

  int calculations = 0;
  int submits = 0;
  int lastForce = -1;
  int maskWidth = 0;

 private:
  int m_count = 0;
};

VHRESULT IndoorPoiFactory(const CVString& iid, void** out) {
  auto* layer = new IndoorPoiLayer;
  const VHRESULT result = layer->QueryInterface(iid, out);
  if (result != V_S_OK) delete layer;
  return result;
}

class PoiRegistryTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // Only the real POI layer and the test extension under their names.
    CVComServer::InitComServer();
    CVComServer::ComRegist(CVString(kDataEngineComponent), &FacadeFactory);
    CVComServer::ComRegist(CVString(FindLayerTag(CVString("poiindoormarklayer"))->component),
                           &IndoorPoiFactory);
    CVComServer::ComRegist(CVString(kMapControlComponent), &IVMapbaseFactory::CreateInstance);
  }
  void TearDown() override {
    FrameTest::TearDown();
    EXPECT_EQ(0, g_liveExtensions);
  }
  LayerHandle Add(const char* tag) {
    return m_control->AddLayer(nullptr, UPDATA_TYPE_STATUS_SETTLE, 0, CVString(tag));
  }
};

TEST_F(PoiRegistryTest, MappoiIsThePoiLayerWithTwoDrawElements) {
  MakeControl();
  const LayerHandle handle = Add("mappoi");
  ASSERT_NE(0u, handle);
  auto* layer = dynamic_cast<CPoiMarkLayer*>(m_control->LayerOfId(handle));
  ASSERT_NE(nullptr, layer);
  EXPECT_EQ(1, layer->m_clickable);
  EXPECT_EQ(1, layer->m_shown);
  EXPECT_EQ(m_control->GetQGL(), layer->GetQGL());
  EXPECT_EQ(CVMapControl::SharedStyle(), layer->GetStyleMan());
  const std::vector<DrawElement> draws = m_control->GetDrawList();
  ASSERT_EQ(2u, draws.size());
  EXPECT_EQ(DRAW_TYPE_POINT_LABELS, draws[0].type);
  EXPECT_EQ(DRAW_TYPE_LINE_LABELS, draws[1].type);
  // ShowLayers (4, ...) names it.
  m_control->ShowLayers(4, 0);
  EXPECT_EQ(0, layer->m_shown);
}

TEST_F(PoiRegistryTest, IndoorPoiLayerJoinsTheExtensionsUntilRemoved) {
  MakeControl();
  auto* poi = dynamic_cast<CPoiMarkLayer*>(m_control->LayerOfId(Add("mappoi")));
  const LayerHandle handle = Add("poiindoormarklayer");
  ASSERT_NE(0u, handle);
  auto* indoor = dynamic_cast<IndoorPoiLayer*>(m_control->LayerOfId(handle));
  ASSERT_NE(nullptr, indoor);
  ASSERT_EQ(1u, poi->ExtensionCount());

  // The POI layer's load runs the extension's callbacks: the calculation on
  // a reload, the submit on every pass.
  CMapStatus status;
  status.level = 16;
  status.window = CVRect(0, 0, 200, 100);
  poi->m_loadState = CBaseLayer::kLoadRequested;
  EXPECT_EQ(1, poi->Req(status));
  EXPECT_EQ(1, indoor->calculations);
  EXPECT_EQ(1, indoor->lastForce);
  EXPECT_EQ(200 + 321, indoor->maskWidth);
  EXPECT_EQ(1, indoor->submits);
  EXPECT_EQ(0, poi->Req(status));
  EXPECT_EQ(1, indoor->calculations);
  EXPECT_EQ(2, indoor->submits);

  EXPECT_NE(-1, m_control->RemoveLayer(handle));
  EXPECT_EQ(0u, poi->ExtensionCount());
  poi->m_loadState = CBaseLayer::kLoadRequested;
  EXPECT_EQ(1, poi->Req(status));
}

TEST_F(PoiRegistryTest, IndoorPoiLayerBeforeThePoiLayerIsNoExtension) {
  MakeControl();
  ASSERT_NE(0u, Add("poiindoormarklayer"));
  auto* poi = dynamic_cast<CPoiMarkLayer*>(m_control->LayerOfId(Add("mappoi")));
  EXPECT_EQ(0u, poi->ExtensionCount());
}

}  // namespace
}  // namespace _korva_framework::map_test
