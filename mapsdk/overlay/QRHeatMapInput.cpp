/*
 * Checks an application's heat map and builds a second one in engine coordinates for the service.
 * The map-wide checks come first, so a rejected map keeps its node list untouched. Only then is
 * the input's own list filtered in place, and the survivors are projected into a new object that
 * is handed out at the very end.
 */
#include "mapsdk/overlay/QRHeatMapInput.h"

#include <algorithm>
#include <cmath>

#include "mapsdk/view/QRVGeometry.h"
#include "platform/base/log.h"

namespace {

void logLine(const char* line) { korva::log::info("heatmap", line); }

bool inChina(const korva::Coordinate& pt) {
  return pt.latitude >= 0.37532 && pt.latitude <= 54.562495 && pt.longitude >= 72.508319 &&
         pt.longitude <= 135.942198;
}

}  // namespace

bool QRCheckHeatMapInput(QRVHeatMap& heatMap, std::shared_ptr<QRVHeatMap>& converted) {
  if (heatMap.mRadius < 10 || heatMap.mRadius > 50) {
    logLine("mRadius should be in[10,50]");
    return false;
  }
  if (heatMap.mGradient == nullptr) {
    logLine("mGradient should not be nil");
    return false;
  }
  // Written so that NaN fails too.
  if (!(heatMap.mOpacity >= 0 && heatMap.mOpacity <= 1)) {
    logLine("mOpacity should be in[0,1]");
    return false;
  }
  if (!heatMap.mData || heatMap.mData->empty()) {
    logLine("mData should not be nil");
    return false;
  }
  std::vector<QRVHeatMapNode>& nodes = *heatMap.mData;
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [](const QRVHeatMapNode& node) {
                               // Infinity would overflow every sum made from it.
                               if (!(node.intensity >= 1) || !std::isfinite(node.intensity)) {
                                 logLine("intensity should >= 1");
                                 return true;
                               }
                               // Reached only by nodes whose intensity passed. A NaN coordinate
                               // fails the comparisons in inChina, so such a node is dropped here
                               // too.
                               return !inChina(node.pt);
                             }),
              nodes.end());
  auto out = std::make_shared<QRVHeatMap>();
  out->mRadius = heatMap.mRadius;
  out->mGradient = heatMap.mGradient;
  out->mOpacity = heatMap.mOpacity;
  // Created even when no node survived, so the result then holds an empty list rather than none.
  out->mData.emplace();
  out->mData->reserve(nodes.size());
  for (const QRVHeatMapNode& node : nodes) {
    const _korva_vi::_VDPoint mercator = QRTransCoordinateToMC(node.pt);
    QRVHeatMapNode copy;
    copy.pt = {mercator.y, mercator.x};
    copy.intensity = node.intensity;
    out->mData->push_back(copy);
  }
  converted = std::move(out);
  return true;
}
