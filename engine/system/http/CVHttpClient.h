// CVHttpClient: the map engine's asynchronous HTTP/1.1 client.
//
// A client owns a few HTTP connections driven by the one socket thread. A
// request never blocks its caller: RequestGet/RequestPost only record the URL
// (through the request-job queue unless that is switched off); the request is
// built and started on the socket thread, and everything that happens reaches
// the attached observers as numbered events (CVHttpEventObserver.h), on the
// socket thread, with the observer lock held. With two or more connections a
// GET may be downloaded in sub-ranges over all of them; the owner still reads
// the body strictly in file order.
//
// One request at a time per client. Never destroy a client (nor UnInit it) on
// the socket thread or from inside one of its own events; observers must stay
// alive until they are detached or the client is gone. Destroying the last
// client ends the socket thread: StartSocketProc starts it again, and so does
// the Init of a later client while requests are enabled. Redirects
// never go from https to http, at most five follow one another, and the
// zxproxy rewrite keeps the request's scheme.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"
#include "engine/system/CVRequestJob.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace _korva_vi {
namespace vi_map {

class CVHttpSocket;
class CVHttpRequestBase;

// The global switch of all engine requests: 0 until StartSocketProc, 0 again after Stop.
extern std::atomic<int> httpEnable;

class CVHttpClient : public CVRequestJobClient {
 public:
  struct tag_PostDataInfo {
    tag_PostDataInfo() = default;
    tag_PostDataInfo(const CVString& name, const CVString& path, const CVString& type)
        : strName(name), strFilePath(path), strContentType(type) {}
    // The data are borrowed: the caller keeps them alive until the request is built.
    tag_PostDataInfo(const CVString& name, unsigned char* data, int len)
        : strName(name), iDataLen(len), pData(data) {}
    CVString strName;
    CVString strFilePath;
    CVString strContentType;
    int iDataLen = 0;
    unsigned char* pData = nullptr;
  };

  // Most redirects followed one after another before the request fails.
  static constexpr int kMaxRedirects = 5;
  // A gzip body may inflate to the client's setting (this by default), and
  // never to more than kMaxInflateRatio times its own size: deflate reaches
  // about 1000:1 on a run of one byte, real answers stay far below 100:1.
  // Passing either fails the request with HTTP_EVT_RECV_ERROR.
  static constexpr unsigned int kDefaultMaxInflatedSize = 64u << 20;
  static constexpr unsigned int kMaxInflateRatio = 256;

  CVHttpClient();
  ~CVHttpClient() override;
  CVHttpClient(const CVHttpClient&) = delete;
  CVHttpClient& operator=(const CVHttpClient&) = delete;

  // Makes iSocketCnt connections; 1 only when every one initialised. 0 with
  // nothing changed for an argument below 1 or a second Init.
  int Init(int iSocketCnt, int iRangeBlockSize);
  int UnInit();

  // ---- settings
  void SetTimeOut(unsigned int ms);
  void SetKeepAlive(int on);
  void SetUseGzip(int on) { m_bUseGzip = on; }
  int IsHttpRequestUseGzip() const { return m_bUseGzip; }
  // Before a request starts (the socket thread reads it at completion).
  void SetMaxInflatedSize(unsigned int bytes) { m_uiMaxInflatedSize = bytes; }
  unsigned int GetMaxInflatedSize() const { return m_uiMaxInflatedSize; }
  // Most body bytes (as received, before any inflation) a request may bring;
  // 0, the default, sets none. Set before a request starts: the request ends
  // with HTTP_EVT_RECV_ERROR as soon as its body passes it, whether the
  // answer declared a length or not (chunked, say), so an owner that buffers
  // whole answers is never handed, nor makes the client hold, more than this.
  void SetMaxBodySize(std::uint64_t bytes) { m_uiMaxBodySize = bytes; }
  std::uint64_t GetMaxBodySize() const { return m_uiMaxBodySize; }
  void SetSupportRange(int on, int blockSize);
  void SetUseZXProxyDefault(int on) { m_bUseZXProxyDefault = on; }
  void SetUseZXProxy(int v);
  int SetZXProxyType(int t);
  void SetMaxReadFailedCnt(int n);
  void SetMaxReadFailedTime(unsigned int ms) { m_uiMaxReadFailedTime = ms; }
  void SetNeedReceivedMSG(int on) { m_bNeedReceivedMSG = on; }
  void SetNeedDetailErrMSG(int on) { m_bNeedDetailErrMSG = on; }
  void SetRequestType(int type) { m_iReqType = type; }
  void SetRecordDetailProcess(int on);
  void SetRangeInUrl(int on) { m_bRangeInUrl = on; }
  // 0 and nothing changed for an empty name.
  int SetHostName(const CVString& name);
  void ClearHostName() { m_strHostName.Empty(); }
  CVString GetHostName() const;
  int SetDetectState(int iEnable, int iRange, int iGzip, int iReserved);

  unsigned int GetTimeOut() const { return m_uiTimeOut; }
  int IsKeepAlive() const { return m_bKeepAlive; }
  int IsSupportRange() const { return m_bSupportRange; }
  int GetRangeBlockSize() const { return m_iRangeBlockSize; }
  int IsRangeInUrl() const { return m_bRangeInUrl; }
  int IsUseZXProxy() const { return m_bUseZXProxy; }
  int IsUseZXProxyDefault() const { return m_bUseZXProxyDefault; }
  int GetZXProxyType() const { return m_iZXProxyType; }
  int IsNeedDetailErrMSG() const { return m_bNeedDetailErrMSG; }
  int GetSocketCount() const { return m_iSocketCnt; }

  // ---- headers and post data
  void AddRequestHeader(const CVString& name, const CVString& value);
  void ClearRequestHeader();
  int GetRequestHeaderCount();
  void AddPostParam(const CVString& name, const CVString& value);
  void ClearPostParam();
  void AddPostFile(const CVString& name, const CVString& path, const CVString& contentType);
  void AddPostBinData(const CVString& name, unsigned char* data, int len);
  void ClearPostData() { m_arrPostData.clear(); }

  // ---- requests
  // 1 when accepted, 0 when refused (empty URL, requests switched off). The
  // URL may be rewritten in place (the https switch).
  int RequestGet(CVString& url, unsigned int id, int iFlag, int bNewLog);
  int RequestPost(CVString& url, unsigned int id, int bNewLog);
  // The request-job thread starts a queued request.
  int Request(const CVString& url) override;
  bool IsRequestJobIsRunning() override;
  int IsRequestJobIsRunning(CVHttpSocket* socket);
  // Cancels what runs, remembers `url` and points the first socket at the
  // proxy; the light proxy is for GET only. Null when there is no socket.
  CVHttpSocket* BeginRequest(const CVString& url, bool mayUseLightProxy);
  int RequestGetInternal(const CVString& url);
  int RequestPostInternal(const CVString& url);
  // 0 when the message could not be filled (URL or a header refused).
  int BuildHttpRequest(CVHttpRequestBase& req, const CVString& url, int iRangeFrom, int iRangeTo);
  int RepeatLastReq(int bRedirect, int bKeepLog);
  void GetLastReq(int bRedirect, CVString& out);
  void CancelRequest();
  void CancelRequest(CVHttpSocket* socket);
  void StopRequest();
  int IsBusy();
  int IsBusy(CVHttpSocket* socket);
  int GenerateZXProxyUrl(const CVString& url);
  CVString GetZXProxyUrl() const { return m_strZXProxyUrl; }
  void InitHttpContentAndFlag(CVHttpSocket* socket);

  // ---- observers
  int AttachHttpEventObserver(CVHttpEventObserver* observer);
  // Null removes every observer.
  int DetachHttpEventObserver(CVHttpEventObserver* observer);
  int GetHttpEventObserverCount();

  // ---- response (any thread)
  int GetResStatus();
  // Ranged downloads lower-case `name` in place.
  int GetResHeader(CVString& name, CVString& value);
  int GetResContentTotalSize();
  int IsHttpResponseUseGzip() const { return m_bResUseGzip; }
  void GetCheckCode(CVString& out);
  // Takes up to size body bytes from the front of the receive buffer.
  int ReadData(unsigned char* dst, int size);
  // Looks at up to size bytes from offset without taking them.
  int ReadData(unsigned char* dst, int size, int offset);

  // ---- information
  CVBundle GetHttpLog();
  CVString GetUrlSign();
  int GetSocketDataSize();
  int GetSocketDataStatus();
  static int ParseURL(const CVString& url, CVString& scheme, CVString& host, CVString& path,
                      int& port);
  static void GetHttpHostName(const CVString& text, CVString& host);
  static void GetHttpPort(const CVString& text, int& port);

  // ---- process-wide
  static int StartSocketProc();
  static int StartSocketProc(const CVString& path);
  static int Stop();
  static void SetProxyName(const CVString& name);
  static CVString GetProxyName();
  static int EstabishMobileNetwork(int type);
  static float SetOutTimeWeight(float weight);
  static unsigned int GetTotalSendedDataCount();
  static unsigned int GetTotalReceivedDataCount();
  static int GetFlaxLength(int& sent, int& received);
  static void SetRequestJobManEnable(int on) { m_bRequestJobManEnable = on; }
  static void SetHTTPSEnable(int on) { m_bHttpsEnable = on; }
  static void SetLightEnable(int on) { m_bLightEnable = on; }
  static int SetProxyType(int type);
  static int GetProxyType() { return m_iProxyType; }
  static void SetLightPort(int port);
  static CVString GetLightProxy();
  static int CloudUpdate(const CVString& json, int& bHandled);
  static void PostNetStatus(CVHttpSocket*) {}

  // ---- socket thread (connection events)
  static int HTTPSocketCallBack(void* client, void* socket, int flag);
  int InternalHttpSocketCallBack(CVHttpSocket* socket, int flag);
  void EventNotify(int type, unsigned int event, int reqType, int reqId, void* data,
                   unsigned int len);
  int OnReceive(CVHttpSocket* socket);
  int OnReceiveComplete(CVHttpSocket* socket);
  void NotifyReceiveArrival(CVHttpSocket* socket, int len, int bChanged);
  void NotifyReceiveComplete(CVHttpSocket* socket);
  int ProcRangeTask();
  int Process302orWapXML();

 private:
  // A socket's sub-range of a ranged download (the bytes asked for) and the
  // bytes of it stored so far.
  struct SocketRange {
    CVHttpSocket* socket;
    std::int64_t start;
    std::int64_t end;
    std::int64_t done;
  };

  CVHttpSocket* Socket(int i) const { return m_pSockets[static_cast<size_t>(i)].get(); }
  int SocketIndex(CVHttpSocket* socket) const;
  bool RangedMode() const;
  void SetProxyOf(CVHttpSocket* socket, const CVString& url);
  void RestartLog();
  void RecordProgress(const char* key);
  void OnPoll();
  void OnState(CVHttpSocket* socket);
  void ErrorRule(CVHttpSocket* socket, unsigned int finalEvent);
  void TimeoutRule(CVHttpSocket* socket, unsigned int detailEvent, bool dnsRule);
  void RepeatSocketWork(CVHttpSocket* socket);
  // False once a one-answer request has handed body bytes out: a new try
  // would start the body again behind what the owner already has.
  bool CanRepeat();
  void FailRequest(unsigned int event);
  void OnFirstSubRange(CVHttpSocket* socket);
  void OnComplete(CVHttpSocket* socket, int receiveResult);
  bool GrowBuffer(int need);
  // The checks shared by GET and POST; 0 refuses the request.
  int Accept(CVString& url);
  void Enqueue(const CVString& url, unsigned int id, bool allSockets, int bNewLog);
  void QueueJob(const CVString& url);
  void MakePending(const CVString& url, bool allSockets);
  // The raw Location and the URL it resolves to.
  bool RedirectRefused(const CVString& location, const CVString& target);
  SocketRange* SocketRangeOf(CVHttpSocket* socket);
  void EraseSocketRange(CVHttpSocket* socket);
  // True when the socket's answer is a sub-range of a ranged download (an
  // error or redirect answer without "Content-Range" is handled whole).
  bool IsRangedAnswer(CVHttpSocket* socket);
  // The contiguous body bytes stored from the download's first byte on.
  std::int64_t ContiguousEnd();

  // Receive buffer (buffer lock).
  std::vector<char> m_recvBuf;  // its size is the capacity; empty when idle
  int m_iRecvLen = 0;
  int m_iReadOutLen = 0;
  int m_iLastStoredPos = 0;     // where OnReceive put its last bytes
  bool m_bRawDataSent = false;  // a gzip answer's raw bytes went out in data events
  CVMutex m_bufferLock;

  std::atomic<int> m_bJobQueued{0};
  // Set while the socket thread turns the pending URL into a request: the
  // URL is no longer pending and the connection not yet handed the request.
  std::atomic<int> m_bStarting{0};
  CVString m_strPendingUrl;
  CVMutex m_pendingLock;
  CVString m_strLastUrl;
  CVString m_strRedirectUrl;
  std::atomic<int> m_eHttpType{EN_HTTP_GET};
  int m_bUseGzip = 0;
  std::atomic<unsigned int> m_uiMaxInflatedSize{kDefaultMaxInflatedSize};
  std::atomic<std::uint64_t> m_uiMaxBodySize{0};
  CVString m_strProxyName;
  int m_iTimeOutCnt = 0;
  std::atomic<std::uint32_t> m_uiLastActiveTick{0};
  int m_iMaxReadFailedCnt = 3;
  unsigned int m_uiMaxReadFailedTime = 5000;
  std::atomic<int> m_iRepeatCnt{0};
  int m_iLastSocketState = 0;
  int m_iReqType = -1;
  std::atomic<int> m_iReqID{0};
  std::atomic<int> m_iPendingReqID{0};
  int m_iReqFlag = 0;
  int m_bNeedReceivedMSG = 1;
  int m_bNeedDetailErrMSG = 0;
  std::vector<std::unique_ptr<CVHttpSocket>> m_pSockets;
  int m_iSocketCnt = 0;
  int m_bKeepAlive = 0;
  int m_bRangeInUrl = 0;
  unsigned int m_uiTimeOut = 10000;
  int m_bUseZXProxyDefault = 0;
  int m_bUseZXProxy = 0;
  int m_iRangeBlockSize = 0;

  // Ranged download.
  std::vector<std::int64_t> m_arrRangeStart;
  std::vector<SocketRange> m_mapSocketRange;
  int m_iRangeBegin = 0;
  int m_iRangeEnd = 0;

  CVMutex m_headerLock;
  CVMapStringToString m_mapReqHeader{10};
  CVMapStringToString m_mapPostParam{10};
  std::vector<tag_PostDataInfo> m_arrPostData;
  int m_iFirstResStatus = 0;
  int m_iFirstResTotal = 0;
  CVString m_strCheckCode;
  CVString m_strLogId;
  CVMapStringToString m_mapFirstResHeader{10};
  std::vector<CVHttpEventObserver*> m_observers;
  CVMutex m_observerLock;

  int m_bInited = 0;
  std::atomic<int> m_bResUseGzip{0};
  std::atomic<int> m_bStopNotify{0};
  CVString m_strZXProxyUrl;
  int m_iZXProxyType = 0;
  int m_bSupportRange = 0;
  int m_iDetectEnable = 0;
  int m_iDetectRange = 0;
  int m_iDetectGzip = 0;
  int m_iDetectReserved = 0;
  CVMutex m_postLock;
  CVMutex m_logLock;
  CVBundle m_bundleLog;
  CVBundle m_bundleProgress;
  int m_bRecordDetailProcess = 0;
  CVString m_strHostName;
  // Redirects followed since the owner last started a request itself.
  int m_iRedirectCnt = 0;
  bool m_bFollowingRedirect = false;

  static std::atomic<int> m_bRequestJobManEnable;
  static std::atomic<int> m_bHttpsEnable;
  static std::atomic<int> m_iProxyType;
  static std::atomic<int> m_bLightEnable;
  static std::atomic<int> sSendConnectedMsg;
};

}  // namespace vi_map
}  // namespace _korva_vi
