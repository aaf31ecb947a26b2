// CVHttpClientPool: the engine's set of ready HTTP clients (three connections
// each), lent out one user at a time and reset to the pool's defaults when
// given back. A registry component: "korva_base_httpclientpool_0", interface
// "korva_base_httpclientpool_control".
//
// The pool never shrinks and never touches a client while it is lent out. The
// client idle longest is lent first. Lending and returning are thread-safe.
#pragma once

#include <vector>

#include "engine/base/CVMutex.h"
#include "engine/system/IVInterface.h"
#include "engine/system/http/CVHttpClient.h"

namespace _korva_framework {

extern const char* const kHttpClientPoolName;       // "korva_base_httpclientpool_0"
extern const char* const kHttpClientPoolInterface;  // "korva_base_httpclientpool_control"

class IVHttpClientPoolInterface : public IVInterface {
 public:
  // A client that is the caller's alone until given back; null when none can be had.
  virtual _korva_vi::vi_map::CVHttpClient* GetHttpClient() = 0;
  // 1 when the client belonged to the pool and was reset and taken back; 0
  // for null or a client the pool does not know.
  virtual int ReleaseHttpClient(_korva_vi::vi_map::CVHttpClient* client) = 0;

 protected:
  ~IVHttpClientPoolInterface() = default;
};

struct tagHttpClientItem {
  _korva_vi::vi_map::CVHttpClient* client = nullptr;
  int inUse = 0;

  int Init();
  // Resets the client to the pool's defaults.
  void ReleaseHttpClient();
  int UnInit();
};

class CVHttpClientPool final : public IVHttpClientPoolInterface {
 public:
  static constexpr int kInitialSize = 30;
  static constexpr int kGrowth = 10;
  static constexpr int kSocketsPerClient = 3;
  static constexpr int kRangeBlockSize = 204800;
  static constexpr unsigned int kDefaultTimeOut = 10000;

  static CVHttpClientPool* GetInstance();

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  _korva_vi::vi_map::CVHttpClient* GetHttpClient() override;
  int ReleaseHttpClient(_korva_vi::vi_map::CVHttpClient* client) override;

  int InitHttpPool();
  int UnInitHttpPool();
  // Slots in lending order (tests and diagnostics).
  int GetSlotCount();

 private:
  CVHttpClientPool();
  ~CVHttpClientPool();

  _korva_vi::CVMutex m_mutex;
  std::vector<tagHttpClientItem> m_items;
  int m_iRefCnt = 0;

  static CVHttpClientPool* m_pHttpClientPool;
};

class IVHttpClientPoolFactory {
 public:
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
