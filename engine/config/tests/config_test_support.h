// Shared parts of the data configuration tests: a common-parameter
// component with a fixed answer (so URLs have one expected text), whole-file
// reads and writes, and the narrow form of an engine string.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/base/CVString.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVCommonMemCacheEngine.h"

namespace config_test {

using _korva_framework::CVBundle;
using _korva_framework::CVPoint;
using _korva_framework::CVString;
using _korva_framework::VHRESULT;

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the file's folders first.
inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// ASCII as it is; any other unit as '?'.
inline std::string Narrow(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) {
    const unsigned short unit = s.GetAt(i);
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return out;
}

// Registered under the common-parameter component's name before any
// builder registers the real one, which the registry then refuses.
class FixedCommonParams final : public _korva_framework::IVCommonMemCacheInterface {
 public:
  // An "rg_" parameter is among them: signatures must leave it out.
  static constexpr const char* kParams = "&cuid=K1&rg_code=7&ctm=1700000000.000000";
  static constexpr const char* kParamsWithToken =
      "&cuid=K1&rg_code=7&token=tk&ctm=1700000000.000000";

  // A fresh registry holding only this component.
  static void Register() {
    _korva_framework::CVComServer::InitComServer();
    _korva_framework::CVComServer::ComRegist(CVString(_korva_framework::kCommonMemCacheName),
                                             &Factory);
  }

  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || iid.Compare(_korva_framework::kCommonMemCacheId) != 0) {
      return _korva_framework::V_E_NOINTERFACE;
    }
    *out = static_cast<IVCommonMemCacheInterface*>(this);
    return _korva_framework::V_S_OK;
  }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void Init(CVBundle&) override {}
  void SetKey(const CVString&, int) override {}
  void SetKey(const CVString&, unsigned int) override {}
  void SetKey(const CVString&, const CVString&) override {}
  void SetKey(const CVString&, unsigned short) override {}
  void SetKey(const CVString&, float) override {}
  void SetKey(const CVString&, double) override {}
  void SetKey(const CVString&, CVBundle&) override {}
  void GetKey(const CVString&, CVString&) override {}
  void GetKey(const CVString&, int&) override {}
  void GetKey(const CVString&, CVBundle&) override {}
  // Only the encoded long form exists here; anything else is a builder
  // fault that the expected texts show.
  int GetPhoneInfoUrl(CVString& out, int encode, int brief, int withToken) override {
    if (encode != 1 || brief != 0) return 0;
    out = withToken ? kParamsWithToken : kParams;
    return 1;
  }
  int GetPhoneInfoBundle(CVBundle&, int, int) override { return 0; }
  int GetSataInfo(CVString&, int, CVPoint) override { return 0; }
  int EnCrypt(const CVString&, CVString&) override { return 0; }

 private:
  static VHRESULT Factory(const CVString& iid, void** out) {
    static FixedCommonParams instance;
    return instance.QueryInterface(iid, out);
  }
};

}  // namespace config_test
