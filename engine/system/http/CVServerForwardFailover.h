// CVServerForwardFailover: re-sends a failed engine request to a fallback
// service. It listens on the message bus for message 2080 (data = the
// CVHttpClient whose request failed, lParam = that request's id), keeps the
// failed URL's query string, puts the fallback base chosen by the URL's path
// in front of it and starts a GET with the same id on the same client.
//
// The fallback keeps the failed request's scheme: an https request is never
// re-sent over plain http. A registry component: "korva_base_serverforwardfailover",
// interface "korva_base_serverforwardfailover_interface".
#pragma once

#include "engine/system/CVMsg.h"
#include "engine/system/IVInterface.h"

namespace _korva_framework {

extern const char* const kServerForwardFailoverName;
extern const char* const kServerForwardFailoverInterface;

class IVServerForwardFailoverInterface : public IVInterface {
 public:
  // Starts observing message 2080; 1 whatever the bus answers.
  virtual int Start() = 0;
  // Stops observing; 1.
  virtual int Stop() = 0;
  virtual ~IVServerForwardFailoverInterface() = default;
};

class CVServerForwardFailover : public IVServerForwardFailoverInterface,
                                public _korva_vi::vi_map::CVMsgObserver {
 public:
  static constexpr unsigned int kFailedRequestMsg = 2080;

  static CVServerForwardFailover* GetInstance();

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;
  int Start() override;
  int Stop() override;

  // 0 for other messages and for a failed URL that is empty or has no
  // query; otherwise the result of the re-sent GET.
  int Update(void* data, unsigned int msgId, unsigned int wParam, int lParam) override;

  // The URL a failed request is re-sent to; empty when it is not re-sent.
  static CVString FallbackUrl(const CVString& failedUrl);

 private:
  CVServerForwardFailover() = default;
  ~CVServerForwardFailover() override = default;

  int m_iRefCnt = 0;
  static CVServerForwardFailover* m_pServerForwardFailover;
};

class IVServerForwardFailOverFactory {
 public:
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
