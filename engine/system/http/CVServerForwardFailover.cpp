/*
 * Gives a failed request a second try on another service. A bus message brings the client, Update
 * reads its last URL, FallbackUrl maps that to a new one, and the same client sends it as a GET.
 * One shared, reference-counted instance does this, and only between Start and Stop.
 */
#include "engine/system/http/CVServerForwardFailover.h"

#include <cstring>
#include <mutex>
#include <new>

#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/http_endpoints.h"

namespace _korva_framework {

using _korva_vi::vi_map::CVHttpClient;
using _korva_vi::vi_map::CVMsg;

const char* const kServerForwardFailoverName = "korva_base_serverforwardfailover";
const char* const kServerForwardFailoverInterface = "korva_base_serverforwardfailover_interface";

CVServerForwardFailover* CVServerForwardFailover::m_pServerForwardFailover = nullptr;

CVServerForwardFailover* CVServerForwardFailover::GetInstance() {
  static std::mutex creation;
  std::lock_guard<std::mutex> lock(creation);
  if (m_pServerForwardFailover == nullptr)
    m_pServerForwardFailover = new (std::nothrow) CVServerForwardFailover();
  return m_pServerForwardFailover;
}

VHRESULT CVServerForwardFailover::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid != CVString(kServerForwardFailoverInterface)) return V_E_NOINTERFACE;
  // The count starts at 0, so each successful query must be matched by one Release.
  AddRef();
  *out = static_cast<IVServerForwardFailoverInterface*>(m_pServerForwardFailover);
  return V_S_OK;
}

int CVServerForwardFailover::AddRef() { return ++m_iRefCnt; }

int CVServerForwardFailover::Release() {
  // Kept in a local because the member is gone after the delete; clearing the shared pointer first
  // lets GetInstance make a new object later.
  const int count = --m_iRefCnt;
  if (count == 0) {
    m_pServerForwardFailover = nullptr;
    delete this;
  }
  return count;
}

int CVServerForwardFailover::Start() {
  CVMsg::AttachMsgObserver(kFailedRequestMsg, this);
  return 1;
}

int CVServerForwardFailover::Stop() {
  CVMsg::DetachMsgObserver(kFailedRequestMsg, this);
  return 1;
}

CVString CVServerForwardFailover::FallbackUrl(const CVString& failedUrl) {
  if (failedUrl.IsEmpty()) return CVString();
  const int query = failedUrl.Find('?');
  if (query < 0) return CVString();
  const bool https = failedUrl.GetLength() >= 8 && failedUrl.Left(8).CompareNoCase("https://") == 0;
  CVString base(https ? "https://" : "http://");
  if (failedUrl.Find("/phpui/") >= 0) {
    base += _korva_vi::vi_map::HttpMapClientHost();
    // This narrower test must come before "/apimap/", which matches the same URLs:
    // "/apimap/v1/s?q=1" becomes "/s?q=1", not "/?q=1".
    base += "/";
  } else if (failedUrl.Find("apimap/v1/s") >= 0) {
    base += _korva_vi::vi_map::HttpMapApiHost();
    base += "/s";
  } else if (failedUrl.Find("/apimap/") >= 0) {
    base += _korva_vi::vi_map::HttpMapApiHost();
    base += "/";
  } else {
    base += _korva_vi::vi_map::HttpMapClientHost();
    base += "/phpui2/";
  }
  // The question mark is at index query, so it is carried over with the parameters.
  return base + failedUrl.Mid(query);
}

int CVServerForwardFailover::Update(void* data, unsigned int msgId, unsigned int, int lParam) {
  if (msgId != kFailedRequestMsg || data == nullptr) return 0;
  auto* client = static_cast<CVHttpClient*>(data);
  CVString failed;
  client->GetLastReq(0, failed);
  CVString url = FallbackUrl(failed);
  if (url.IsEmpty()) return 0;
  // The old request is cancelled only after its URL was read and a fallback found; otherwise the
  // client is left untouched.
  client->CancelRequest();
  return client->RequestGet(url, static_cast<unsigned int>(lParam), 1, 1);
}

VHRESULT IVServerForwardFailOverFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr || iid != CVString(kServerForwardFailoverInterface)) return V_E_NOINTERFACE;
  CVServerForwardFailover* instance = CVServerForwardFailover::GetInstance();
  if (instance == nullptr) return V_E_UNEXPECTED;
  return instance->QueryInterface(iid, out);
}

}  // namespace _korva_framework
