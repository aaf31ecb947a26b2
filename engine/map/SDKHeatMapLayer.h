// The application heat-map layer (tag "tile"): the map is cut into the
// standard tile grid of the rounded level, and for every grid cell in view
// the layer asks its data callback (the map view's heat-map overlay, which
// makes the images) for an RGBA image, turns it into a texture kept in the
// image group under the cell's key and draws it over the cell. Nothing comes
// from the data engines.
//
// The callback (main thread, inside Draw, once per cell whose image has no
// texture): in, the ints "x", "y", "zoom" and "layer_type" 89076, the layer's
// id (the one AddLayer answered, never an address) and a slot whose low 32
// bits hold 89076; out, a non-zero answer with "image_data" (a CVMem handle
// of width × height premultiplied RGBA bytes, which the layer takes over),
// "image_width" and "image_height". Sizes outside 1..4096 are refused: the
// buffer is freed and nothing is drawn for the cell this frame.
//
// Cells: at most kMaxCells. A view that would need more keeps the block of
// rows and columns nearest the map centre that fits; a rounded level
// outside 3..22 or a view outside the world square keeps the previous cells.
//
// Images stay in the group by key until ClearCache drops their counts (the
// base frees them at its next image release). While more images are held
// than about four screens of cells, every drawn cell posts message 999 so
// that the view clears the cache and makes its tiles again.
//
// Threads: Req on the data thread holds the buffer lock and the cell lock
// while it rebuilds the cells and copies them into the ready set; Draw, the
// callback and ClearCache run on the main thread, on the shown set's own
// copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVMutex.h"
#include "engine/map/LayerComponent.h"
#include "engine/map/SDKHeatMapLayerData.h"
#include "engine/render/layer_interfaces.h"

namespace _korva_framework {

inline constexpr const char* kSDKHeatMapLayerComponent = "korva_map_vsdkheatmaplayer_0";
inline constexpr const char* kSDKHeatMapLayerInterface = "korva_map_vsdkheatmaplayer_control";

class CSDKHeatMapLayer final : public LayerComponent<CSDKHeatMapLayer, IVSDKHeatMapLayerInterface> {
 public:
  static constexpr const char* kInterfaceName = kSDKHeatMapLayerInterface;
  static constexpr int kLayerType = 89076;
  static constexpr int kMaxCells = 5000;
  static constexpr int kMinLevel = 3;
  static constexpr int kMaxLevel = 22;
  static constexpr int kMaxImageSide = 4096;
  static constexpr std::uint32_t kCleanMessage = 999;

  CSDKHeatMapLayer();
  ~CSDKHeatMapLayer() override;

  // Data thread.
  int Req(const CMapStatus& status) override;
  // Main thread.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // The swap flag of the last Draw.
  int DrawAfter() override { return m_swapWaiting; }
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  using CBaseLayer::GetNearlyObjID;
  // Deletes every cell and asks for a load.
  void ClearLayer() override;
  void SetDataCallBackFunc(LayerDataCallBack callback) override;
  // Main thread: every image of the group drops to count 0.
  void ClearCache() override;
  void SetQGL(_korva_vi::vi_map::CVQGL* gl) override;

  // The id the controller gave the layer, passed to the callback.
  void SetLayerId(LayerHandle id) { m_layerId.store(id); }
  LayerHandle GetLayerId() const { return m_layerId.load(); }

  // Rebuilds the cells for `level` over the map rectangle (left, bottom,
  // right, top), cut to kMaxCells around (centreX, centreY). False, the
  // cells unchanged, for a level outside 3..22 or no overlap with the world.
  // Cell lock taken.
  bool QueryData(int level, double left, double bottom, double right, double top, double centreX,
                 double centreY);
  // The current cells (tests). Takes the cell lock.
  std::vector<CVString> CellKeys() const;
  // Referenced images of the group; main thread or any thread (group lock).
  int ImageCount() const;
  // How many images may be held before message 999, for a window.
  static int ImageLimit(int windowWidth, int windowHeight);

 private:
  void DrawOneItem(const CSDKHeatMapLayerDataModel& cell, const CMapStatus& status);
  // Asks the callback for the cell's image and makes its texture; the entry
  // or null.
  tagImageTextrueRes* LoadImage(const CSDKHeatMapLayerDataModel& cell);

  std::atomic<LayerDataCallBack> m_callback{nullptr};
  std::atomic<LayerHandle> m_layerId{0};
  CSDKHeatMapLayerData m_sets[2];
  // "data_model_array_lock": the cell array, rebuilt by each load.
  mutable _korva_vi::CVMutex m_cellLock;
  std::vector<std::unique_ptr<CSDKHeatMapLayerDataModel>> m_cells;
  // Set by ClearCache; the next Draw frees the dropped textures.
  std::atomic<bool> m_released{false};
  int m_swapWaiting = 0;  // main thread
};

class IVSDKHeatMapLayerFactory {
 public:
  // A new heat-map layer for kSDKHeatMapLayerInterface (one reference); else
  // null in `out` and V_E_NOINTERFACE.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
