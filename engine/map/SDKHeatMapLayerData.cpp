/*
 * Rebuilds a heat-map data set by emptying it and then deep-copying each non-null cell record,
 * image bytes included.
 */
#include "engine/map/SDKHeatMapLayerData.h"

#include <new>

namespace _korva_framework {

void CSDKHeatMapLayerDataModel::Copy(const CSDKHeatMapLayerDataModel& other) {
  if (&other == this) return;
  key = other.key;
  imageData = other.imageData;
  imageWidth = other.imageWidth;
  imageHeight = other.imageHeight;
  level = other.level;
  cellWidth = other.cellWidth;
  cellHeight = other.cellHeight;
  left = other.left;
  bottom = other.bottom;
  right = other.right;
  top = other.top;
  xIndex = other.xIndex;
  yIndex = other.yIndex;
}

void CSDKHeatMapLayerData::SetData(const CSDKHeatMapLayerDataModel* const* models, int count,
                                   const CMapStatus& /*status*/) {
  // The old copies go first, so null models or a zero count leave the set empty, not unchanged.
  Release();
  if (models == nullptr || count <= 0) return;
  m_models.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (models[i] == nullptr) continue;
    auto copy =
        std::unique_ptr<CSDKHeatMapLayerDataModel>(new (std::nothrow) CSDKHeatMapLayerDataModel);
    // Copies made before memory ran out stay: failing at the third of five non-null models leaves
    // two.
    if (copy == nullptr) break;
    copy->Copy(*models[i]);
    m_models.push_back(std::move(copy));
  }
}

}  // namespace _korva_framework
