// The engine side of the map SDK's start-up: brings up the engine's
// process-wide services in a fixed order (platform layer, message bus, timer
// lock, component registry, storage and HTTP client pool, common request
// parameters, DNS cache, fail-over), keeps the common parameters current,
// starts and stops the HTTP layer, and copies the SDK's shipped resource
// files from "mapapi.bundle/files" into the documents folder.
//
// Results are 1 for success and 0 for failure. Main thread; one instance per
// process, never destroyed.
#pragma once

#include <functional>
#include <string>

#include "engine/base/CVString.h"
#include "engine/system/CVCommonMemCacheEngine.h"
#include "engine/system/http/CVServerForwardFailover.h"

class QRVMapManager;

// The map SDK's version, sent as "sv".
inline constexpr const char* kQRVMapSDKVersion = "3.3.1";

class CAppMan {
 public:
  static CAppMan* GetGlobalMan();

  int InitAppMan(QRVMapManager* manager);
  // Releases the cache and fail-over, forgets the manager, takes the message
  // bus and the platform layer down. 1.
  int UnInitAppMan();
  // Creates the common-parameter cache when missing and fills it with the
  // start-up parameters, "net" from the argument; 0 when it cannot be made.
  int InitCommonMemCache(const _korva_vi::CVString& net);
  int UpdateCommonMemCacheWithKey(const _korva_vi::CVString& key, const _korva_vi::CVString& value);
  // Counts the change and asks the DNS cache to resolve every host again. 0.
  int NetWorkDetect();
  int Start();
  int Stop();
  unsigned int getTotalSendFlaxLength();
  unsigned int getTotalRecvFlaxLength();

  // Creates the three resource folders; copies the eighteen shipped files and
  // sets `version` to 530 when it is 529 or less. 1.
  int MoveAppResource(int& version);
  // Copies "cfg/a/CustomIndex" every time. 1 when copied.
  int MoveCustomResource();
  // The bundle's files folder, ending in "/".
  void GetMapapiBundlePath(std::string& path);
  // The data root the files are copied into, ending in "/".
  static std::string DataRoot();

  _korva_framework::IVCommonMemCacheInterface* commonMemCache() const { return m_pCommonMemCache; }
  _korva_framework::IVServerForwardFailoverInterface* failover() const { return m_pFailover; }
  QRVMapManager* mapManager() const { return m_pMapManager; }

  static int m_sNetworkChangedCnt;

  // Runs right after the registry is made, before anything registers in it
  // (tests register a failing factory there). Empty: nothing.
  static void SetAfterRegistryHookForTesting(std::function<void()> hook);

 private:
  CAppMan() = default;
  // The cache, created (registering it first) when missing; null on failure.
  _korva_framework::IVCommonMemCacheInterface* EnsureCommonMemCache(bool failOnRegistry);

  _korva_framework::IVCommonMemCacheInterface* m_pCommonMemCache = nullptr;
  _korva_framework::IVServerForwardFailoverInterface* m_pFailover = nullptr;
  QRVMapManager* m_pMapManager = nullptr;
};

// Replaces `destination` with a copy of `source`, written aside and renamed
// in, so an interrupted copy never leaves half a file. A source that cannot
// be read gives an empty destination. 1 when the destination was written.
int MoveFile(const std::string& source, const std::string& destination);

// The shipped files, as paths relative to the bundle's files folder and the
// data root, in copy order.
extern const char* const kQRVShippedResourceFiles[18];
inline constexpr const char* kQRVCustomIndexFile = "cfg/a/CustomIndex";
