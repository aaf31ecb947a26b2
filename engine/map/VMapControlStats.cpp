// The controller's usage reports: one fire-and-forget GET each through the
// controller's HTTP client; the outcome is never looked at. The device
// parameters come from the common memory cache; the feature reports are
// signed with the default salt setting. No URL is logged: the device
// parameters are in them.
#include "engine/config/data_url_settings.h"
#include "engine/map/VMapControl.h"
#include "engine/system/CVCommonMemCacheEngine.h"
#include "engine/system/CVUrlUtility.h"
#include "engine/system/http/CVHttpClient.h"

namespace _korva_framework {

namespace {

const char* KindQueryValue(EN_STATINFO_TYPE kind) {
  switch (kind) {
    case STATINFO_CUSTOM_MAP: return "custommap";
    case STATINFO_INDOOR_MAP: return "indoormap";
  }
  return nullptr;
}

CVString Origin(_korva_vi::EDataUrlBase base) {
  return CVString(_korva_vi::DataUrlOrigin(base).c_str());
}

}  // namespace

void CVMapControl::PostStatInfo() {
  if (m_memCache == nullptr) return;
  CVString device;
  m_memCache->GetPhoneInfoUrl(device, 1, 0, 0);
  CVString url =
      Origin(_korva_vi::EDataUrlBase::kViewReport) + CVString("/imap/sdk/tj?qt=vmap") + device;
  if (m_httpClient != nullptr) m_httpClient->RequestGet(url, 0, 1, 1);
}

void CVMapControl::PostStatInfo(EN_STATINFO_TYPE kind) {
  const char* value = KindQueryValue(kind);
  if (value == nullptr) return;
  CVString query = CVString("qt=") + CVString(value);
  if (m_memCache == nullptr) return;
  CVString device;
  m_memCache->GetPhoneInfoUrl(device, 1, 0, 1);
  query += device;
  CVString signature;
  // An empty salt selects the default salt setting.
  _korva_vi::CVUrlUtility::Sign(query, signature, CVString());
  CVString url = Origin(_korva_vi::EDataUrlBase::kFeatureReport) + CVString("/sdkproxy/") +
                 CVString(_korva_vi::FeatureReportLibrarySegment().c_str()) +
                 CVString("/statistics/v1/?") + query + CVString("&sign=") + signature;
  if (m_httpClient != nullptr) m_httpClient->RequestGet(url, 0, 1, 1);
}

}  // namespace _korva_framework
