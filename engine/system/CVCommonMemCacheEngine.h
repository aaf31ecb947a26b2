// The common request parameters: one shared component that keeps the device
// and application parameters every map-service request carries, and turns
// them into the query-string block (four cached forms plus a fresh time
// stamp), a bundle, or a short scrambled fingerprint. Device identifiers are
// sent only through the string cipher, under keys that are settings
// (system_settings.h); neither the keys nor the identifiers are ever logged.
#pragma once

#include "engine/base/CVBundle.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"
#include "engine/system/IVInterface.h"

namespace _korva_framework {

using _korva_vi::CVBundle;
using _korva_vi::CVPoint;

constexpr const char* kCommonMemCacheName = "korva_base_commonmemcache_0";
constexpr const char* kCommonMemCacheId = "korva_base_commonmemcache_interface";

class IVCommonMemCacheInterface : public IVInterface {
 public:
  virtual void Init(CVBundle& params) = 0;
  virtual void SetKey(const CVString& key, int value) = 0;
  virtual void SetKey(const CVString& key, unsigned int value) = 0;
  virtual void SetKey(const CVString& key, const CVString& value) = 0;
  virtual void SetKey(const CVString& key, unsigned short value) = 0;
  virtual void SetKey(const CVString& key, float value) = 0;
  virtual void SetKey(const CVString& key, double value) = 0;
  virtual void SetKey(const CVString& key, CVBundle& value) = 0;
  virtual void GetKey(const CVString& key, CVString& out) = 0;
  virtual void GetKey(const CVString& key, int& out) = 0;
  virtual void GetKey(const CVString& key, CVBundle& out) = 0;
  // The parameter block as query text (replacing `out`), then "&ctm=" and the
  // time; 0 with `out` untouched when the device identifier cannot be hidden.
  virtual int GetPhoneInfoUrl(CVString& out, int encode, int brief, int withToken) = 0;
  virtual int GetPhoneInfoBundle(CVBundle& out, int encode, int brief) = 0;
  virtual int GetSataInfo(CVString& out, int withLocation, CVPoint location) = 0;
  // Not offered by this component: 0, `out` untouched.
  virtual int EnCrypt(const CVString& in, CVString& out) = 0;
  virtual ~IVCommonMemCacheInterface() = default;
};

class IVCommonMemCacheFactory {
 public:
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

// Base64 of `in` (code page 0 bytes) followed by characters 5 to 14 of its
// MD5 hex digest; 0 with `out` untouched for an empty text or a failure.
int Md5AndBase64Encode(const CVString& in, CVString& out);

class CVCommonMemCacheEngine : public IVCommonMemCacheInterface {
 public:
  CVCommonMemCacheEngine();
  ~CVCommonMemCacheEngine() override;

  static CVCommonMemCacheEngine* GetInstance();

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  void Init(CVBundle& params) override;
  void SetKey(const CVString& key, int value) override;
  void SetKey(const CVString& key, unsigned int value) override;
  void SetKey(const CVString& key, const CVString& value) override;
  void SetKey(const CVString& key, unsigned short value) override;
  void SetKey(const CVString& key, float value) override;
  void SetKey(const CVString& key, double value) override;
  void SetKey(const CVString& key, CVBundle& value) override;
  void GetKey(const CVString& key, CVString& out) override;
  void GetKey(const CVString& key, int& out) override;
  void GetKey(const CVString& key, CVBundle& out) override;
  int GetPhoneInfoUrl(CVString& out, int encode, int brief, int withToken) override;
  int GetPhoneInfoBundle(CVBundle& out, int encode, int brief) override;
  int GetSataInfo(CVString& out, int withLocation, CVPoint location) override;
  int EnCrypt(const CVString& in, CVString& out) override;

  // Hides a device-identifier value: the "vexan" key for "vexan", the common
  // key for every other name; 0 for an empty name or a cipher failure.
  static int EnCrypt(const CVString& in, CVString& out, CVString name);
  static CVString GetSafeBundleString(CVBundle& bundle, const CVString& key);
  // Swaps the case of Latin letters and maps digits through a fixed
  // involution; applying it twice gives the input back. Always 1.
  static int CharacterReplace(CVString& in, CVString& out);
  // Whether the cached forms wait for a rebuild (for tests and diagnostics).
  int IsDirty();

 private:
  template <class Setter>
  void Store(const CVString& key, Setter set);

  CVBundle m_bundle;
  CVString m_strLongPlain;
  CVString m_strLongEncoded;
  CVString m_strShortPlain;
  CVString m_strShortEncoded;
  CVString m_strToken;
  _korva_vi::CVMutex m_mutex;
  int m_nDirty = 0;
  int m_nRef = 0;

  static CVCommonMemCacheEngine* m_pCommonMemCacheEngine;
};

}  // namespace _korva_framework
