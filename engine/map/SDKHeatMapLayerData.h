// The data set of the SDK heat-map layer (tag "tile"): private copies of the
// cell records the layer shows, so that the main thread draws a consistent
// set while the data thread refills the other one.
//
// Threads: a set is filled on the data thread under its data control's
// buffer lock and read on the main thread once it is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/render/CBaseLayerData.h"

namespace _korva_framework {

// One grid cell of an application heat map and its image.
class CSDKHeatMapLayerDataModel {
 public:
  CSDKHeatMapLayerDataModel() = default;
  virtual ~CSDKHeatMapLayerDataModel() = default;
  CSDKHeatMapLayerDataModel(const CSDKHeatMapLayerDataModel&) = delete;
  CSDKHeatMapLayerDataModel& operator=(const CSDKHeatMapLayerDataModel&) = delete;

  // Copies every field of `other`; the image bytes are copied, never shared.
  virtual void Copy(const CSDKHeatMapLayerDataModel& other);

  // "%d_%d_%d" of x index, y index and level; also the image's group name.
  CVString key;
  // RGBA bytes of the cell's image (premultiplied), imageWidth x imageHeight.
  std::vector<std::uint8_t> imageData;
  int imageWidth = 0;
  int imageHeight = 0;
  int level = 0;         // the rounded map level of the grid
  double cellWidth = 0;  // grid size in map units
  double cellHeight = 0;
  double left = 0;  // cell bounds in map units
  double bottom = 0;
  double right = 0;
  double top = 0;
  int xIndex = 0;  // left / cell width
  int yIndex = 0;  // bottom / cell height
};

class CSDKHeatMapLayerData final : public CBaseLayerData {
 public:
  CSDKHeatMapLayerData() = default;
  ~CSDKHeatMapLayerData() override { Release(); }

  // The owning layer (not owned).
  void SetLayer(CBaseLayer* layer) { m_layer = layer; }
  // Replaces the content with copies of the first `count` models; null
  // entries are skipped. The caller keeps its models. The status is unused.
  void SetData(const CSDKHeatMapLayerDataModel* const* models, int count, const CMapStatus& status);
  const std::vector<std::unique_ptr<CSDKHeatMapLayerDataModel>>& GetData() const {
    return m_models;
  }
  int GetCount() const { return static_cast<int>(m_models.size()); }
  // Destroys every copy and leaves the set empty; safe to repeat.
  void Release() override { m_models.clear(); }

 private:
  std::vector<std::unique_ptr<CSDKHeatMapLayerDataModel>> m_models;
};

}  // namespace _korva_framework
