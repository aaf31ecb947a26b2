/*
 * Keeps three host settings in one process-wide record behind one mutex. The public getters and
 * setters hand Read or Write a pointer to the member they mean, so the locking stands in one place
 * and a getter cannot see a host half replaced.
 */
#include "engine/system/http/http_endpoints.h"

#include <mutex>

namespace _korva_vi {
namespace vi_map {

namespace {

struct Endpoints {
  std::mutex mutex;
  CVString mapClient{"map.korva.net"};
  CVString mapApi{"api.map.korva.net"};
  CVString appDownload{"download.korva.net"};
};

Endpoints& endpoints() {
  // Built on first use, so a caller running during static initialisation still finds the defaults;
  // C++ lets one thread construct it while others wait.
  static Endpoints e;
  return e;
}

CVString Read(CVString Endpoints::*field) {
  Endpoints& e = endpoints();
  std::lock_guard<std::mutex> lock(e.mutex);
  return e.*field;
}

void Write(CVString Endpoints::*field, const CVString& value) {
  Endpoints& e = endpoints();
  std::lock_guard<std::mutex> lock(e.mutex);
  e.*field = value;
}

}  // namespace

CVString HttpMapClientHost() { return Read(&Endpoints::mapClient); }
void SetHttpMapClientHost(const CVString& host) { Write(&Endpoints::mapClient, host); }
CVString HttpMapApiHost() { return Read(&Endpoints::mapApi); }
void SetHttpMapApiHost(const CVString& host) { Write(&Endpoints::mapApi, host); }
CVString HttpAppDownloadHost() { return Read(&Endpoints::appDownload); }
void SetHttpAppDownloadHost(const CVString& host) { Write(&Endpoints::appDownload, host); }

}  // namespace vi_map
}  // namespace _korva_vi
