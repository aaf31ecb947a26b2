// CHttpEngine: a registry component that runs HTTP requests for its owners on
// clients borrowed from the client pool and hands back whole bodies, chunks,
// failures or redirects through the owners' Delegate. Name
// "korva_base_httpengine_0", interface "korva_base_httpengine_interface".
//
// Request ids come from one process-wide sequence shared by every engine.
// Delegates are called on the socket thread with the engine's delegate lock
// held; they must not wait for a thread that is setting a delegate. After a
// request is accepted, every failure arrives as exactly one 1060 or 1061.
#pragma once

#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVMutex.h"
#include "engine/system/IVInterface.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace _korva_vi {
namespace vi_map {
class CVHttpClient;
}
}  // namespace _korva_vi

namespace _korva_framework {

class IVHttpClientPoolInterface;

extern const char* const kHttpEngineName;       // "korva_base_httpengine_0"
extern const char* const kHttpEngineInterface;  // "korva_base_httpengine_interface"

// Delegate events.
enum : unsigned int {
  HTTP_ENGINE_FAILED = 1060,          // time-out, storing failed (1020) or bad status (1021)
  HTTP_ENGINE_NETWORK_FAILED = 1061,  // network failure
  HTTP_ENGINE_PARTIAL = 1062,         // a chunk (with m_bNotifyPartial)
  HTTP_ENGINE_COMPLETE = 1063,
  HTTP_ENGINE_REDIRECT = 1064,  // with m_bNotifyRedirect
};
// Result codes of the engine's own failures.
constexpr int kHttpEngineStoreFailed = 1020;
constexpr int kHttpEngineBadStatus = 1021;

class CHttpReqProtocol {
 public:
  CHttpReqProtocol();
  CHttpReqProtocol(const CHttpReqProtocol& other);
  CHttpReqProtocol& operator=(const CHttpReqProtocol& other);
  virtual ~CHttpReqProtocol();

  void Reset();
  // The result bytes and their count; not a copy (null and 0 when none).
  void GetReqResult(char*& data, int& len);
  // Replaces the result by a copy; null data or len < 1 leaves none. 1, or 0 without memory.
  int SetReqResult(const char* data, int len);
  int GetRelocationURL(CVString& out) const;
  void SetRelocationURL(const CVString& url) { m_strRelocationUrl = url; }
  int GetResPonseDetailInfo(unsigned int& out) const;
  void SetResPonseDetailInfo(unsigned int value) { m_uiResponseDetail = value; }

  CVString m_strReqUrl;
  int m_iReqMethod = 0;  // 1 GET, 2 POST
  int m_iReqTag = 0;
  int m_iResultCode = 0;
  _korva_vi::CVMapStringToString m_mapPostParam{10};
  _korva_vi::CVMapStringToString m_mapCustomParam{10};
  int m_bUseGzip = 1;
  int m_bUseZXProxy = 1;
  int m_bSupportRange = 1;
  int m_bKeepAlive = 1;
  int m_bRangeInUrl = 0;
  unsigned int m_uiTimeOut = 10000;
  int m_bDetect = 0;
  CVString m_strUploadPath;
  CVString m_strUploadName;
  int m_bMonitor = 0;
  int m_iMonitorAction = 0;
  int m_bNotifyPartial = 0;
  int m_bNotifyRedirect = 0;
  std::vector<char> m_result;
  int m_iResultLen = 0;
  CVString m_strRelocationUrl;
  unsigned int m_uiResponseDetail = 0;
};

// An owner of engine requests. The result of Update is not used.
class Delegate {
 public:
  virtual int Update(unsigned int event, CHttpReqProtocol& req, int id) = 0;

 protected:
  ~Delegate() = default;
};

// The body of one request as it is assembled.
class CHttpEngineBuffer {
 public:
  CHttpEngineBuffer() = default;
  CHttpEngineBuffer(const CHttpEngineBuffer& other);
  CHttpEngineBuffer& operator=(const CHttpEngineBuffer& other);

  // Room for len bytes after the used ones (growing by len + extra when
  // short); null for len 0 or without memory (the old bytes kept).
  char* Reserved(unsigned int len, unsigned int extra);
  // A zero-filled block of at least len bytes with nothing used.
  char* Allocate(unsigned int len);
  char* GetData() { return m_data.empty() ? nullptr : m_data.data(); }
  unsigned int GetSize() const { return static_cast<unsigned int>(m_data.size()); }
  unsigned int GetUsed() const { return m_uiUsed; }
  void AddUsed(unsigned int n) { m_uiUsed += n; }
  void Release();

 private:
  std::vector<char> m_data;
  unsigned int m_uiUsed = 0;
};

struct CHttpEngineJob {
  int m_iJobID = 0;
  _korva_vi::vi_map::CVHttpClient* m_pHttpClient = nullptr;
  CHttpEngineBuffer m_buffer;
  CHttpReqProtocol m_protocol;
  void Release() {
    m_iJobID = 0;
    m_pHttpClient = nullptr;
  }
};

class IVHttpEngineInterface : public IVInterface {
 public:
  virtual int SetHttpCallback(Delegate* delegate) = 0;
  virtual int SetHttpCallback(std::vector<Delegate*>& delegates) = 0;
  virtual int Request(_korva_vi::CVBundle& bundle, int& id) = 0;
  virtual int Request(CHttpReqProtocol& req, int& id) = 0;
  virtual int CancelRequest(int id) = 0;
  virtual int CancelRequest(std::vector<int>& ids) = 0;
  virtual ~IVHttpEngineInterface() = default;
};

class CHttpEngine : public IVHttpEngineInterface, public _korva_vi::vi_map::CVHttpEventObserver {
 public:
  static constexpr int kEngineRequestType = 28;

  CHttpEngine();
  ~CHttpEngine() override;
  CHttpEngine(const CHttpEngine&) = delete;
  CHttpEngine& operator=(const CHttpEngine&) = delete;

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  // Adds the delegate unless it is already there. There is no removal.
  int SetHttpCallback(Delegate* delegate) override;
  int SetHttpCallback(std::vector<Delegate*>& delegates) override;
  int Request(_korva_vi::CVBundle& bundle, int& id) override;
  int Request(CHttpReqProtocol& req, int& id) override;
  int CancelRequest(int id) override;
  int CancelRequest(std::vector<int>& ids) override;

  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const _korva_vi::vi_map::tag_MessageExtParam& ext) override;

  // Fills a description from the bundle keys; missing keys read as 0 or empty.
  static void Bundle2ReqProtocol(_korva_vi::CVBundle& bundle, CHttpReqProtocol& req);
  static int ProduceID(int& id);
  int GetJobCount();

 private:
  int CheckParams(CHttpReqProtocol& req);
  int ReqGet(CHttpReqProtocol& req, int& id);
  int ReqPost(CHttpReqProtocol& req, int& id);
  int AddToHttpRequestJobList(int id, _korva_vi::vi_map::CVHttpClient* client,
                              const CHttpReqProtocol& req);
  // Takes out every job of the id (all for -1), cancels and returns their clients.
  int RemoveHttpRequestJob(int id);
  // The job of an event, or null; call with the job lock held.
  CHttpEngineJob* IsHttpChannelCallback(void* sender,
                                        const _korva_vi::vi_map::tag_MessageExtParam& ext);
  void Notify(unsigned int event, CHttpReqProtocol& req, int id);
  // Sends a failure for the job with the code and removes it.
  void FailJob(void* sender, const _korva_vi::vi_map::tag_MessageExtParam& ext, unsigned int event,
               int code);
  bool IsExistHttpCallback(Delegate* delegate);

  int m_iRefCnt = 0;
  _korva_vi::CVMutex m_jobLock;
  std::vector<CHttpEngineJob> m_arrJob;
  IVHttpClientPoolInterface* m_pClientPool = nullptr;
  _korva_vi::CVMutex m_delegateLock;
  std::vector<Delegate*> m_arrDelegate;
};

class IVHttpEngineFactory {
 public:
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
