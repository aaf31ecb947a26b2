// The process-wide owner of the map views' engine map controls and of the
// render loop.
//
// Its one-time creation first checks the shipped resource files in the data
// folder (copying them again when incomplete or older than the needed
// version). The first map view gets the first engine control, created
// through the component registry and initialised with the data folders,
// cache limits, view size and screen density; every further view gets a
// duplicate of an existing control, initialised the same way without the
// indoor root. One display link asks every listed view for a frame while
// any of them wants drawing; moves to and from the background are passed on
// to every view's controller.
//
// QRMapMsgObserver reposts the engine messages that concern the views as
// "qrv_basemap_engine_message" on the SDK's notification centre.
//
// Main thread only, except sharedInstance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/system/CVMsg.h"
#include "platform/ui/display_link.h"
#include "platform/ui/geometry.h"

using _korva_framework::IVMapbaseInterface;

// What the manager (and the map controller) call on a listed map view. The
// internal map view implements it; "controller" is the view's map controller.
class QRManagedMapView {
 public:
  virtual ~QRManagedMapView() = default;

  // Queues one frame (bind, draw the controller's layers, present).
  virtual void drawFrame() = 0;
  virtual void startRender() = 0;
  virtual void stopRender() = 0;

  // The controller's engine control; null without a controller or when it
  // does not answer one.
  virtual IVMapbaseInterface* controllerMapControl() = 0;
  // 1 while the controller wants frames.
  virtual int controllerDrawFlag() = 0;
  virtual void controllerOnPause() = 0;
  virtual void controllerOnResume() = 0;
  virtual void controllerOnBackground() = 0;
  virtual void controllerOnForeground() = 0;

  // Whether the view has finished loading, and its size in points.
  virtual bool loadFlag() const = 0;
  virtual korva::ui::Size viewSize() const = 0;
};

// The record "qrv_basemap_engine_message" carries as its object (valid
// during the synchronous post only; handlers copy it).
struct _MsgParam_t {
  void* data;             // the map control concerned
  std::uint32_t message;  // the engine message id
  std::uint32_t wParam;
  std::int32_t lParam;
};

inline constexpr const char* kQRVBasemapEngineMessage = "qrv_basemap_engine_message";

class QRMapMsgObserver final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  // The relayed ids, in the order they are attached and detached.
  static constexpr unsigned int kRelayedIds[] = {39, 65289, 65299, 41, 999, 50};

  QRMapMsgObserver();
  ~QRMapMsgObserver() override;
  QRMapMsgObserver(const QRMapMsgObserver&) = delete;
  QRMapMsgObserver& operator=(const QRMapMsgObserver&) = delete;

  // Posts the notification for a relayed id; 0 for 65289 (later observers
  // still get it), 1 for the other relayed ids, 0 without posting otherwise.
  int Update(void* data, unsigned int message, unsigned int wParam, int lParam) override;
};

// View size and density handed to a control, from the screen in points and
// the SDK's screen scale.
struct QRMapViewDensity {
  int cx = 0;
  int cy = 0;
  int ndpi = 0;
  float fdpi = 0;
  bool operator==(const QRMapViewDensity&) const = default;
};

class QRMapViewManager {
 public:
  // Below the data root: the offline store's previous-store folder, from
  // which it imports the packages the package importer lets out of copied
  // zips ("NAME.dat_svc").
  static constexpr const char* kCopiedPackageFolder = "vmp/h/";

  // The one instance; its creation runs the class set-up first. Any thread.
  static QRMapViewManager& sharedInstance();

  QRMapViewManager(const QRMapViewManager&) = delete;
  QRMapViewManager& operator=(const QRMapViewManager&) = delete;

  // -- Class set-up: the resource check and copy (run by sharedInstance;
  // public so a second launch can be played on one process).
  static void initialize();
  // Whether none of the fifteen base resource files is empty.
  static bool checkMapResouce();
  // True for an empty path, a missing or unreadable file, or a first byte 0.
  static bool checkFileIsEmpty(const std::string& path);
  // 1.9 as the settings file stores it: "1.900000".
  static std::string neededResourceVersion();

  // -- Controls.
  IVMapbaseInterface* creatFirstMapControl();
  IVMapbaseInterface* getCMapControlWithMapView(const std::shared_ptr<QRManagedMapView>& view);
  IVMapbaseInterface* getFirstCMapControl() const { return firstMapControl_; }
  // NO also forgets the first control.
  void setHadCreatedFirstCMapControl(bool had);
  bool hadCreatedFirstCMapControl() const { return hadCreatedFirstCMapControl_; }

  // The initialisation bundle of a control; the indoor root for the first
  // control only. Logs a custom style path that does not exist.
  _korva_vi::CVBundle initBundle(bool firstControl) const;
  static QRMapViewDensity densityFor(korva::ui::Size screenPoints, double retinaScale);
  // 2 for the oldest phones and players by hardware identifier, else 1.
  static int frameIntervalForPlatform(const std::string& platform);

  // -- Views.
  bool addMapViewInManager(const std::shared_ptr<QRManagedMapView>& view);
  bool removeMapViewInManager(const std::shared_ptr<QRManagedMapView>& view);
  const std::vector<std::shared_ptr<QRManagedMapView>>& getmapViewList() const {
    return mapViewList_;
  }

  // -- Render loop.
  void drawStart();
  void drawStop();
  void dramMapViews();
  const std::shared_ptr<korva::ui::DisplayLink>& displayLink() const { return displayLink_; }
  int animationFrameInterval() const { return animationFrameInterval_; }

  // -- Background.
  void setIsBackGround(bool background);
  bool isBackGround() const { return isBackGround_; }
  void OnPause();
  void OnResume();
  void OnBackground();
  void OnForeground();

  // -- Custom style.
  void setCustomMapEnable(int enable);
  const std::optional<std::string>& customMapStyleJsonFilePath() const {
    return customMapStyleJsonFilePath_;
  }
  void setCustomMapStyleJsonFilePath(std::optional<std::string> path) {
    customMapStyleJsonFilePath_ = std::move(path);
  }

  QRMapMsgObserver* mapMsgObserver() const { return mapMsgObserver_.get(); }

  // Tests: drops the views, the link and the first control (not released:
  // the views' controllers own it) and the background flag, as at start.
  void resetForTesting();

 private:
  QRMapViewManager() = default;
  ~QRMapViewManager() = delete;  // lives for the process

  void initResources(IVMapbaseInterface* control, bool firstControl);
  void initMapDrawFreshParam();

  std::unique_ptr<QRMapMsgObserver> mapMsgObserver_;
  bool isBackGround_ = false;
  bool hadCreatedFirstCMapControl_ = false;
  IVMapbaseInterface* firstMapControl_ = nullptr;
  std::optional<std::string> customMapStyleJsonFilePath_;
  bool mapViewListMade_ = false;
  std::vector<std::shared_ptr<QRManagedMapView>> mapViewList_;
  std::shared_ptr<korva::ui::DisplayLink> displayLink_;
  int animationFrameInterval_ = 1;
};
