/*
 * Brings the map engine up step by step, draws into an offscreen framebuffer and takes everything
 * down again. Start hands a new object to Open, where later steps rely on earlier ones: data,
 * server, engine services, GL surface, controller, layer. When Open fails the object is destroyed,
 * so the destructor has to cope with a start that stopped part way. Show sets a status and runs
 * the main run loop, calling Frame while the listener's flag is up, until ShowsWholeView agrees;
 * messages raise or lower that flag, and a frame returning 0 lowers it.
 */
#include "tools/map-demo/served_map.h"

#include <cmath>
#include <filesystem>

#include "engine/base/CVBundle.h"
#include "engine/config/data_url_settings.h"
#include "engine/gfx/CVQGL.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVSocketMan.h"
#include "platform/base/run_loop.h"
#include "tools/datagen/block_world.h"

namespace korva::map_demo {

namespace fs = std::filesystem;
using _korva_framework::CBaseLayer;
using _korva_framework::CGridData;
using _korva_framework::CGridLayer;
using _korva_framework::CMapStatus;
using _korva_framework::CVMapControl;
using _korva_vi::CVBundle;
using _korva_vi::CVString;
using _korva_vi::vi_map::CVMsg;

// Message 39 as the view reads it: code 1 starts the display link, 0 and 2
// stop it.
class ServedMap::Listener final : public _korva_vi::vi_map::CVMsgObserver {
 public:
  // The bus is given a raw `this`, so the object must stay at one address and detach before it
  // dies.
  explicit Listener(CVMapControl* control) : m_control(control) {
    CVMsg::AttachMsgObserver(39, this);
  }
  ~Listener() override { CVMsg::DetachMsgObserver(39, this); }
  int Update(void* sender, unsigned int, unsigned int code, int) override {
    // The sender is matched by address, so another controller's messages do not move the flag.
    if (sender != m_control) return 0;
    if (code == 1) drawing = true;
    if (code == 0 || code == 2) drawing = false;
    return 0;
  }
  // Starts false: Show draws nothing until a code 1 message arrives.
  bool drawing = false;

 private:
  CVMapControl* m_control;
};

CVBundle ViewStartBundle(const std::string& stylePath, const std::string& root, int width,
                         int height) {
  CVBundle start;
  start.SetString(CVString("stylerespath"), CVString(stylePath.c_str()));
  const std::pair<const char*, const char*> roots[] = {{"cfgdataroot", "cfg"},
                                                       {"vmpdataroot", "vmp"},
                                                       {"tmpdataroot", "tmp"},
                                                       {"idrdataroot", "idr"},
                                                       {"importroot", "import"}};
  for (const auto& [key, name] : roots) {
    const fs::path folder = fs::path(root) / name;
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // The engine gets each folder with a trailing slash: root "/t/data" gives "cfgdataroot" the
    // value "/t/data/cfg/".
    start.SetString(CVString(key), CVString((folder.string() + "/").c_str()));
  }
  CVBundle size;
  size.SetInt(CVString("cx"), width);
  size.SetInt(CVString("cy"), height);
  start.SetBundle(CVString("viewsize"), size);
  start.SetInt(CVString("ndpi"), 163);
  start.SetFloat(CVString("fdpi"), 326.0f);
  start.SetInt(CVString("maptmpmax"), 20971520);
  return start;
}

std::unique_ptr<ServedMap> ServedMap::Start(const std::string& dir, int width, int height,
                                            std::string* error) {
  return Start(dir, width, height, datagen::block_world::World(), error);
}

std::unique_ptr<ServedMap> ServedMap::Start(const std::string& dir, int width, int height,
                                            const datagen::WorldSpec& world, std::string* error) {
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<ServedMap> map(new ServedMap);
  if (!map->Open(dir, width, height, world, error)) return nullptr;
  return map;
}

bool ServedMap::Open(const std::string& dir, int width, int height, const datagen::WorldSpec& world,
                     std::string* error) {
  namespace bw = datagen::block_world;
  const fs::path root(dir);
  std::error_code ignored;
  fs::create_directories(root / "style", ignored);
  if (!datagen::write_world((root / "world").string(), world, error) ||
      !bw::WriteStyle((root / "style").string() + "/", error)) {
    return false;
  }
  map_data_server::ServerConfig config;
  config.dataset = (root / "world").string();
  // Port 0 leaves the choice to the server; the port it took is read back below to build the
  // origin.
  config.tls_port = 0;
  std::string failure;
  m_server = map_data_server::MapDataServer::start(config, failure);
  if (!m_server) {
    if (error != nullptr) *error = "map-data server: " + failure;
    return false;
  }
  if (!_korva_vi::SetEveryDataUrlOrigin("https://127.0.0.1:" +
                                        std::to_string(m_server->tls_port()))) {
    if (error != nullptr) *error = "the tile service address was refused";
    return false;
  }
  // The engine's HTTPS client has to know the run's own authority before the first tile request,
  // so this precedes the socket thread.
  _korva_vi::CVSocketMan::SetCAFile(m_server->ca_file());
  // The registry must be up and hold the factory before ComCreateInstance below can find the
  // controller.
  _korva_framework::CVComServer::InitComServer();
  _korva_framework::CVComServer::ComRegist(CVString(_korva_framework::kMapControlComponent),
                                           &_korva_framework::IVMapbaseFactory::CreateInstance);
  // When the socket thread fails, GlobalInit is not called. Either failure leaves m_busStarted
  // false, and the destructor then skips GlobalUnInit.
  if (_korva_vi::vi_map::CVHttpClient::StartSocketProc() == 0 || CVMsg::GlobalInit() != 1) {
    if (error != nullptr) *error = "the engine's socket thread or message bus did not start";
    return false;
  }
  m_busStarted = true;

  m_context = GLContext::Create(error);
  if (m_context == nullptr || !m_context->MakeCurrent()) {
    // The general text is used only when `error` is still empty, so a message from Create is kept.
    if (error != nullptr && error->empty()) *error = "no GL context";
    return false;
  }
  // Needs the context made current above; it stays bound so that the controller's frames land in
  // it.
  m_framebuffer = OffscreenFramebuffer::Create(width, height, error);
  if (m_framebuffer == nullptr) return false;
  m_framebuffer->Bind();

  void* out = nullptr;
  if (_korva_framework::CVComServer::ComCreateInstance(
          CVString(_korva_framework::kMapControlComponent),
          CVString(_korva_framework::kMapControlInterface), &out) != _korva_framework::V_S_OK) {
    if (error != nullptr) *error = "no map controller";
    return false;
  }
  // `out` holds an interface pointer, so it is cast back to that type first; going straight from
  // void* to CVMapControl would skip any pointer adjustment between the two.
  m_control = static_cast<CVMapControl*>(static_cast<_korva_framework::IVMapbaseInterface*>(out));
  CVBundle start =
      ViewStartBundle((root / "style").string() + "/", (root / "data").string(), width, height);
  if (m_control->Init(&start) != 1) {
    if (error != nullptr) *error = "the map controller did not start";
    return false;
  }
  // Attached before the layer is added and the controller resumed, so that messages sent by those
  // steps are heard.
  m_listener = std::make_unique<Listener>(m_control);
  _korva_vi::vi_map::CVQGL* gl = m_control->GetQGL();
  gl->VQGLInit(nullptr);
  gl->VQGLResize(width, height);
  // Takes no capture, so it can serve as a plain function pointer; the controller arrives as the
  // argument that Frame passes to RenderThread.
  gl->VQGLSetRender([](void* c) { return static_cast<CVMapControl*>(c)->Draw(); });
  m_width = width;
  m_height = height;

  const auto handle = m_control->AddLayer(nullptr,
                                          static_cast<_korva_framework::EEXTENSIONUPDATATYPE>(
                                              _korva_framework::UPDATA_TYPE_STATUS_CHANGE |
                                              _korva_framework::UPDATA_TYPE_STATUS_SETTLE),
                                          500, CVString("map"));
  // Null both when no layer has this handle and when the layer is of another type.
  m_layer = dynamic_cast<CGridLayer*>(m_control->LayerOfId(handle));
  if (m_layer == nullptr) {
    if (error != nullptr) *error = "no base-map layer";
    return false;
  }
  m_control->OnResume();
  return true;
}

// The order matters: the listener detaches while the bus is up, the engine's GL state and the
// framebuffer go while m_context still lives (members die after this body), and the server stops
// after its client, the controller. The CA file and the component registry are process-wide, so
// only one ServedMap should live at a time.
ServedMap::~ServedMap() {
  m_listener.reset();
  if (m_control != nullptr) {
    m_control->GetQGL()->VGQLUnInit();
    m_control->Release();
  }
  m_framebuffer.reset();
  if (m_busStarted) {
    // Runs work already queued on the loop while the message bus still exists.
    korva::RunLoop::main()->runUntilIdle();
    CVMsg::GlobalUnInit();
  }
  if (m_server) {
    m_server->release();
    m_server->stop();
  }
  _korva_vi::CVSocketMan::SetCAFile("");
  _korva_framework::CVComServer::UnitComServer();
}

int ServedMap::Frame() { return m_control->GetQGL()->RenderThread(m_control); }

bool ServedMap::ShowsWholeView() const {
  const CMapStatus drawn = m_control->GetDrawingMapStatus();
  const CMapStatus wanted = m_control->GetMapStatus();
  // Compared exactly: a frame drawn for an earlier status or midway through a move does not count.
  if (drawn.level != wanted.level || drawn.overlook != wanted.overlook ||
      drawn.rotation != wanted.rotation || drawn.centerX != wanted.centerX ||
      drawn.centerY != wanted.centerY) {
    return false;
  }
  const auto* shown = static_cast<const CGridData*>(
      m_layer->GetDataControl().GetBufferData(_korva_framework::DATA_CONTROL_SHOW));
  for (const auto* tile : shown->GetData().tiles) {
    // The level is rounded to the nearest whole one: 16.4 wants tiles of level 16, 16.5 those of
    // 17.
    if (tile->id.level != std::lround(wanted.level)) return false;
  }
  // The loop above passes when there are no tiles at all, so the list must also be non-empty.
  return m_layer->GetDataControl().GetSwapStatus() == 0 && shown->m_missing.GetSize() == 0 &&
         !shown->GetData().tiles.empty();
}

bool ServedMap::Show(double x, double y, float level, float overlook, float rotation,
                     std::chrono::seconds limit) {
  CMapStatus status;
  status.level = level;
  status.overlook = overlook;
  status.rotation = rotation;
  status.centerX = x;
  status.centerY = y;
  status.window = _korva_vi::CVRect{0, 0, m_width, m_height};
  if (m_control->SetMapStatus(status, 0, 0, 0) != 1) return false;
  // The condition does the drawing itself. After a frame returns 0 the flag is down, but if tiles
  // are still missing the wait goes on, and a later code 1 starts drawing again. If the flag is
  // down and the view already whole, it succeeds without a new frame.
  return korva::RunLoop::main()->runUntil(
      [&] {
        if (m_listener->drawing && Frame() == 0) m_listener->drawing = false;
        return !m_listener->drawing && ShowsWholeView();
      },
      limit);
}

bool ServedMap::SavePng(const std::string& path, std::string* error) {
  // Saves the framebuffer as it stands and draws nothing, so Show or Frame has to come first.
  return m_framebuffer->SavePng(path, error);
}

}  // namespace korva::map_demo
