// Service hosts that the engine HTTP client and the fail-over component must
// know by name: the map client service, the map API service and the
// application-download service. They are settings with built-in defaults; the
// application may replace them at start-up and tests point them at loopback.
// Thread-safe. Host names only: never a scheme, path or credentials.
#pragma once

#include "engine/base/CVString.h"

namespace _korva_vi {
namespace vi_map {

// Host (optionally ":port") of the map client service: zxproxy rewrites, the
// light-proxy choice and the fail-over bases.
CVString HttpMapClientHost();
void SetHttpMapClientHost(const CVString& host);
// Host of the map API service (fail-over bases).
CVString HttpMapApiHost();
void SetHttpMapApiHost(const CVString& host);
// Host of the application-download service; a redirect there is refused.
CVString HttpAppDownloadHost();
void SetHttpAppDownloadHost(const CVString& host);

}  // namespace vi_map
}  // namespace _korva_vi
