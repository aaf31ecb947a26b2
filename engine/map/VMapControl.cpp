/*
 * Builds, shares and tears down map controllers, which all use one data engine, one style object
 * and one data thread held in static members. A controller is made by GetInstance or
 * CreateDuplicate, takes its engine references in OnCreate, and joins the controller list in Init,
 * which also initialises the data engine if that has not yet succeeded. The destructor runs the
 * other way: off the list, data thread stopped if the list is empty, layers released, then the
 * engine references, the cache and the HTTP client. The list mutex guards the list and the
 * singleton pointer, and in the destructor also the release of the engines.
 */
#include "engine/map/VMapControl.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "engine/render/CustomConfig.h"
#include "engine/system/CVCommonMemCacheEngine.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDR.h"
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"

namespace _korva_framework {

using _korva_vi::CVBundle;
using _korva_vi::CVMutexGuard;
using _korva_vi::vi_map::CVQGL;

CVMapControl* CVMapControl::m_pMapControl = nullptr;
std::vector<CVMapControl*> CVMapControl::m_mapList;
_korva_vi::CVMutex CVMapControl::m_mapListMutex;
_korva_vi::IVMapDataengineInterface* CVMapControl::m_idataengine = nullptr;
_korva_vi::IVStyleInterface* CVMapControl::m_istyle = nullptr;
int CVMapControl::m_bInitDataEngine = 0;
std::atomic<int> CVMapControl::m_bLoaderRunning{0};
_korva_vi::CVThread CVMapControl::m_ThreadLoadData;

namespace {

// Same value as kLayerMessage in TrafficLayer.cpp, so a controller attached under it also receives
// the traffic layer's arrival message; change both together.
constexpr unsigned int kReloadMessage = 0xFF09;
// A third of pi, about 1.047 radians or 60 degrees; Init replaces it when the bundle carries a
// nonzero "streetlookangle".
constexpr float kDefaultStreetViewAngle = 3.14159265358979f / 3.0f;

// The once_flag belongs to the function, not to the argument: only the mutex of the very first
// call is created, so this must not be reused for a second mutex.
void CreateListMutex(_korva_vi::CVMutex& mutex) {
  static std::once_flag once;
  std::call_once(once, [&mutex] { mutex.Create(); });
}

// Turns a missing key into an empty string, so callers can pass the result on without a null
// check.
CVString StringOf(const CVBundle& bundle, const char* key) {
  const CVString* value = bundle.GetString(CVString(key));
  return value != nullptr ? *value : CVString();
}

}  // namespace

// --- Creation and lifetime ---

CVMapControl::CVMapControl()
    : m_gl(std::make_unique<CVQGL>(this)), m_streetViewAngle(kDefaultStreetViewAngle) {
  // The locks are created before InitAnimation and AttachMsgObserver pass `this` on, so nothing
  // that reaches the controller through them meets a lock that does not exist yet.
  m_drawLock.Create();
  m_dataLock.Create();
  m_listLock.Create();
  m_preSatelliteLock.Create();
  m_limitsLock.Create();
  m_screenshotLock.Create();
  m_drawingStatusLock.Create();
  m_renderEventLock.Create();
  m_animation.InitAnimation(this);
  // The render events live in the process's gate set; made here, on the
  // main thread, before any thread asks for a frame.
  _korva_vi::vi_map::CVThreadEventMan::GetIntance();
  _korva_vi::vi_map::CVMsg::AttachMsgObserver(kReloadMessage, this);
}

// Adds no reference for the caller; IVMapbaseFactory::CreateInstance does that through
// QueryInterface. The pointer is cleared by RemoveMapControl when its controller dies, after which
// the next call makes a new one.
CVMapControl* CVMapControl::GetInstance() {
  CreateListMutex(m_mapListMutex);
  {
    CVMutexGuard hold(m_mapListMutex);
    if (m_pMapControl != nullptr) return m_pMapControl;
  }
  auto* control = new (std::nothrow) CVMapControl();
  if (control == nullptr) return nullptr;
  {
    CVMutexGuard hold(m_mapListMutex);
    m_pMapControl = control;
  }
  control->OnCreate();
  return control;
}

VHRESULT IVMapbaseFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr || !(iid == CVString(kMapControlInterface))) return V_E_NOINTERFACE;
  CVMapControl* control = CVMapControl::GetInstance();
  if (control == nullptr) return V_E_NOINTERFACE;
  return control->QueryInterface(iid, out);
}

VHRESULT CVMapControl::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || !(iid == CVString(kMapControlInterface))) return V_E_NOINTERFACE;
  AddRef();
  *out = static_cast<IVMapbaseInterface*>(this);
  return V_S_OK;
}

int CVMapControl::AddRef() { return ++m_refCount; }

// Returns the local copy of the count, because the member is gone once the object has deleted
// itself.
int CVMapControl::Release() {
  const int count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

// Every controller after the first finds both engines and only adds its
// reference; the first creates them through the registry.
VHRESULT CVMapControl::OnCreate() {
  VHRESULT result = V_S_OK;
  bool bothExisted = true;
  void* out = nullptr;
  if (m_idataengine != nullptr) {
    // Queried only for the reference it takes; the pointer in `out` is not used, as the static one
    // already names the engine.
    if (m_idataengine->QueryInterface(CVString(kDataEngineInterface), &out) != V_S_OK) {
      OnDestory();
      return V_E_NOINTERFACE;
    }
  } else {
    bothExisted = false;
    CVComServer::ComRegist(CVString(kDataEngineComponent),
                           &_korva_vi::IVMapDataengineFactory::CreateInstance);
    result = CVComServer::ComCreateInstance(CVString(kDataEngineComponent),
                                            CVString(kDataEngineInterface), &out);
    if (result != V_S_OK || out == nullptr) {
      OnDestory();
      return result != V_S_OK ? result : V_E_NOINTERFACE;
    }
    m_idataengine = static_cast<_korva_vi::IVMapDataengineInterface*>(out);
  }
  // Set only once a reference is really held. The destructor tests this flag, so a controller
  // whose OnCreate failed earlier does not release a reference it never took.
  m_holdsDataEngine = true;

  // Cleared so that the null test after creating the style judges that call and not the data
  // engine pointer left from above.
  out = nullptr;
  if (m_istyle != nullptr) {
    if (m_istyle->QueryInterface(CVString(_korva_vi::kStyleInterfaceName), &out) != V_S_OK) {
      OnDestory();
      return V_E_NOINTERFACE;
    }
  } else {
    bothExisted = false;
    _korva_vi::RegisterStyleComponent();
    result = CVComServer::ComCreateInstance(CVString(_korva_vi::kStyleComponentName),
                                            CVString(_korva_vi::kStyleInterfaceName), &out);
    if (result != V_S_OK || out == nullptr) {
      OnDestory();
      return result != V_S_OK ? result : V_E_NOINTERFACE;
    }
    m_istyle = static_cast<_korva_vi::IVStyleInterface*>(out);
  }
  m_holdsStyle = true;
  m_istyle->SetTheme(1);

  CVMutexGuard hold(m_listLock);
  for (CBaseLayer* layer : m_layers) {
    layer->SetQGL(m_gl.get());
    layer->SetMapControl(this);
  }
  // V_E_NOINTERFACE here is not a failure: it tells that both engines existed already and this
  // controller is fully set up. GetInstance and CreateDuplicate ignore the result, and a new
  // caller must not treat this value alone as an error.
  return bothExisted ? V_E_NOINTERFACE : V_S_OK;
}

// Run on OnCreate's failure paths. Nulling each pointer after its Release makes a repeated call do
// nothing. Engine references already taken are left to the destructor, which goes by the m_holds
// flags.
void CVMapControl::OnDestory() {
  for (CBaseLayer** ref :
       {&m_baseLayer, &m_poiLayer, &m_itsLayer, &m_itsEventLayer, &m_heatmapLayer}) {
    if (*ref != nullptr) (*ref)->Release();
    *ref = nullptr;
  }
}

// The new controller is not stored in m_pMapControl, so GetInstance keeps answering with the main
// one. The QueryInterface call takes the reference that the caller receives.
IVMapbaseInterface* CVMapControl::CreateDuplicate() {
  CreateListMutex(m_mapListMutex);
  auto* control = new (std::nothrow) CVMapControl();
  if (control == nullptr) return nullptr;
  void* out = nullptr;
  control->QueryInterface(CVString(kMapControlInterface), &out);
  control->OnCreate();
  // The density and font scales are process-wide; a new view starts from them.
  CVQGL::SetDpiScale(CVQGL::GetDpiScale());
  CVQGL::SetFontScale(CVQGL::GetFontScale());
  control->m_duplicate = 1;
  return control;
}

// Leaving the list waits for a data pass that is running (it holds the list
// for the whole pass). The last controller stops the data thread: it clears
// the running flag, opens the thread's gate (a thread held there by
// OnBackground must see the flag) and joins it. CVThread::Join returns at
// once when the data thread never ran.
CVMapControl::~CVMapControl() {
  _korva_vi::vi_map::CVMsg::DetachMsgObserver(kReloadMessage, this);
  // Also makes sure the list mutex has been created, which the direct locks further down rely on.
  RemoveMapControl(this);
  bool last = false;
  {
    CVMutexGuard hold(m_mapListMutex);
    if (m_mapList.empty()) {
      m_bLoaderRunning = 0;
      last = true;
    }
  }
  if (last) {
    if (_korva_vi::vi_map::CVThreadEventMan* gates =
            _korva_vi::vi_map::CVThreadEventMan::GetIntanceIfAny()) {
      gates->Set(_korva_vi::EN_THREAD_EVENT_MAPDATA, 0);
    }
    // Joined after the list mutex is dropped: a data pass takes that mutex, so joining while
    // holding it could wait forever.
    m_ThreadLoadData.Join();
  }

  std::vector<CBaseLayer*> layers;
  {
    CVMutexGuard data(m_dataLock);
    CVMutexGuard draw(m_drawLock);
    CVMutexGuard list(m_listLock);
    // The layers are moved out under the locks but released after them, so no layer destructor
    // runs while this thread holds the data, draw or list lock.
    layers.swap(m_layers);
    m_layerIds.clear();
    m_drawList.clear();
    for (CBaseLayer** ref :
         {&m_baseLayer, &m_poiLayer, &m_itsLayer, &m_itsEventLayer, &m_heatmapLayer, &m_indoorLayer,
          &m_indoorPoiLayer, &m_sdkHeatmapLayer}) {
      *ref = nullptr;
    }
  }
  for (CBaseLayer* layer : layers) layer->Release();

  // Each controller gives back the reference it took on the shared engines;
  // the one that brings a count to 0 forgets the engine.
  {
    CVMutexGuard hold(m_mapListMutex);
    if (m_holdsDataEngine && m_idataengine != nullptr && m_idataengine->Release() == 0) {
      m_idataengine = nullptr;
      // Back to 0 so that the next controller's Init initialises the newly created engine instead
      // of taking it for ready.
      m_bInitDataEngine = 0;
    }
    if (m_holdsStyle && m_istyle != nullptr && m_istyle->Release() == 0) m_istyle = nullptr;
  }

  // The shared textures' owners delete them now when this thread has their
  // context current, else at its next frame, or never once it is gone.
  if (m_memCache != nullptr) m_memCache->Release();
  if (m_httpClientPool != nullptr) {
    // The client goes back to its pool before the pool reference is dropped, since the pool may
    // not outlive that Release.
    if (m_httpClient != nullptr) m_httpClientPool->ReleaseHttpClient(m_httpClient);
    m_httpClientPool->Release();
  }
}

void CVMapControl::RemoveMapControl(CVMapControl* control) {
  if (control == nullptr) return;
  CreateListMutex(m_mapListMutex);
  CVMutexGuard hold(m_mapListMutex);
  if (m_pMapControl == control) m_pMapControl = nullptr;
  m_mapList.erase(std::remove(m_mapList.begin(), m_mapList.end(), control), m_mapList.end());
}

void CVMapControl::AddMapControl(CVMapControl* control) {
  if (control == nullptr) return;
  {
    CVMutexGuard hold(m_mapListMutex);
    const auto it = std::find(m_mapList.begin(), m_mapList.end(), control);
    if (it != m_mapList.end()) {
      // A controller already listed only moves to the end. Returning here keeps a repeated Init
      // from fetching the pool and cache again and overwriting pointers whose references the
      // destructor still has to give back.
      m_mapList.erase(it);
      m_mapList.push_back(control);
      return;
    }
    m_mapList.push_back(control);
  }
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(kHttpClientPoolName),
                                     CVString(kHttpClientPoolInterface), &out) == V_S_OK) {
    m_httpClientPool = static_cast<IVHttpClientPoolInterface*>(out);
  }
  if (m_httpClientPool != nullptr) m_httpClient = m_httpClientPool->GetHttpClient();
  if (m_httpClient != nullptr) m_httpClient->SetTimeOut(10000);
  out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(kCommonMemCacheName), CVString(kCommonMemCacheId),
                                     &out) == V_S_OK) {
    m_memCache = static_cast<IVCommonMemCacheInterface*>(out);
  }
}

// --- Init ---

int CVMapControl::InitDataEngine(const CVBundle& in) {
  _korva_vi::_VSize viewSize{0, 0};
  if (const CVBundle* size = in.GetBundle(CVString("viewsize")); size != nullptr) {
    viewSize.cx = size->GetInt(CVString("cx"));
    viewSize.cy = size->GetInt(CVString("cy"));
  }
  // Two classes only: an "ndpi" of 180 gives 1, 181 gives 2. Init splits its font scale at the
  // same value.
  const int densityClass = in.GetInt(CVString("ndpi")) > 180 ? 2 : 1;
  return m_idataengine->Init(StringOf(in, "cfgdataroot"), StringOf(in, "stylerespath"),
                             StringOf(in, "idrdataroot"), StringOf(in, "vmpdataroot"),
                             StringOf(in, "tmpdataroot"), StringOf(in, "tmpdatapast"),
                             StringOf(in, "importroot"), viewSize, densityClass,
                             in.GetInt(CVString("maptmpmax")), in.GetInt(CVString("domtmpmax")),
                             in.GetInt(CVString("itstmpmax")), in.GetInt(CVString("ssgtmpmax")));
}

int CVMapControl::Init(CVBundle* bundle) {
  // Stands in for a null bundle, so the lookups below need no null checks.
  const CVBundle empty;
  const CVBundle& in = bundle != nullptr ? *bundle : empty;
  const CVString styleResPath = StringOf(in, "stylerespath");
  const CVString customConfig = StringOf(in, "customconfigfilepath");
  const CVString idrDataRoot = StringOf(in, "idrdataroot");
  const int ndpi = in.GetInt(CVString("ndpi"));
  const float fdpi = in.GetFloat(CVString("fdpi"));
  if (in.ContainsKey(CVString("tmpdataroot"))) m_tmpDataRoot = StringOf(in, "tmpdataroot");
  const float lookAngle = in.GetFloat(CVString("streetlookangle"));
  if (lookAngle != 0.0f) {
    // Two pi divided by the setting: 6 gives about 1.047, the same as the default angle. Zero is
    // skipped above, which also avoids the division by zero.
    m_streetViewAngle = 6.2831855f / lookAngle;
    m_gl->SetOverLookAngle(m_streetViewAngle);
  }

  int result = m_bInitDataEngine;
  // Taken before the flag is updated below, so the scales and style resources are set only by the
  // call that first gets the engine running. A result of 0 leaves the flag at 0, and the next Init
  // tries again.
  const int wasInitialised = m_bInitDataEngine;
  // The traffic and indoor engines' constructors must be known before the
  // facade makes its engines.
  _korva_vi::CQVDEDataITS::Register();
  _korva_vi::CQVDEDataIDR::Register();
  if (m_idataengine != nullptr && m_bInitDataEngine == 0) result = InitDataEngine(in);
  if (result != 0 && m_istyle != nullptr && wasInitialised == 0) {
    // Relative to 326: an "fdpi" of 326 gives scale 1.0, 163 gives 0.5.
    CVQGL::SetDpiScale(fdpi / 326.0f);
    CVQGL::SetFontScale(ndpi > 180 ? 1.3f : 1.2f);
    m_istyle->InitResParam(styleResPath, idrDataRoot, ndpi, 0, fdpi / 326.0f);
  }
  const bool customStyle = !customConfig.IsEmpty() && m_istyle != nullptr;
  // Unlike InitResParam, this runs on each Init that names a config file, even when the engine was
  // initialised before.
  if (customStyle) m_istyle->InitCustomFileParam(customConfig);
  m_bInitDataEngine = result;
  SetMapControlMode(1, 1);
  m_initialised = 1;
  AddMapControl(this);
  if (customStyle && _korva_vi::g_qrsdk_custom_style_enable.load() == 1) {
    PostStatInfo(STATINFO_CUSTOM_MAP);
  }
  return result;
}

void CVMapControl::Enter2DDrawing() { m_gl->Enter2D(); }

void CVMapControl::Exit2DDrawing() { m_gl->Exit2D(); }

// The mutex covers only the reading of the pointer and no reference is added, so the caller must
// not use the result beyond the life of the controllers that hold the engine.
_korva_vi::IVMapDataengineInterface* CVMapControl::SharedDataEngine() {
  CreateListMutex(m_mapListMutex);
  CVMutexGuard hold(m_mapListMutex);
  return m_idataengine;
}

_korva_vi::IVStyleInterface* CVMapControl::SharedStyle() {
  CreateListMutex(m_mapListMutex);
  CVMutexGuard hold(m_mapListMutex);
  return m_istyle;
}

// Counts the controllers that AddMapControl has listed; one that was created but has not reached
// that step in Init is not included.
int CVMapControl::LiveControlCount() {
  CreateListMutex(m_mapListMutex);
  CVMutexGuard hold(m_mapListMutex);
  return static_cast<int>(m_mapList.size());
}

}  // namespace _korva_framework
