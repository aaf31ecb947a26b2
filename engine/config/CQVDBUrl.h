// CQVDBUrl: builds every request URL the map engine sends to its data
// services: the service base (data_url_settings.h plus a fixed path), the
// request type and query keys in the order each service expects, format
// versions and level caps, the common device parameters, signatures for the
// forms the service checks, and the proxy wrapping of satellite and heat-map
// requests.
//
// A builder is a short-lived local object: construct one, ask for a URL,
// drop it. One thread at a time per builder; several builders may exist at
// once on any threads (the common-parameter component locks itself).
//
// Every getter replaces its output (GetITSOffPack appends to it) and answers
// 1, or answers 0 and leaves the output as it was when a required argument
// is empty. Parts marked optional below are left out for an empty argument.
// Argument values are percent-encoded one list element at a time, so the ","
// between elements stays and keys, versions and codes go out unchanged; a
// user's text can never add a parameter. Numbers are written in decimal.
// Nothing here logs a URL.
#pragma once

#include "engine/base/CVString.h"
#include "engine/config/data_url_settings.h"

namespace _korva_framework {
class IVCommonMemCacheInterface;
}

namespace _korva_vi {

class CQVDBUrl {
 public:
  // Registers the common-parameter component (the registry keeps an earlier
  // registration) and takes a reference to it; without one, URLs carry no
  // common parameters.
  CQVDBUrl();
  ~CQVDBUrl();
  CQVDBUrl(const CQVDBUrl&) = delete;
  CQVDBUrl& operator=(const CQVDBUrl&) = delete;

  // Version check: vector data "?qt=version&fv=300&p=map"; the three
  // arguments are not used.
  int GetLatestVersion(CVString& url, const CVString& unused1, const CVString& unused2,
                       const CVString& unused3);
  // Offline data versions: "?qt=vVer" [&c=] [&v=] [&dt=] "&p=map"; c, v and
  // dt are comma-joined lists.
  int GetOfflineDataLatestVersion(CVString& url, const CVString& c, const CVString& v,
                                  const CVString& unused, const CVString& dt);
  // Indoor version check: indoor "?qt=vVer&p=map".
  int GetIDRLatestVersion(CVString& url);
  // City directory: vector data "?qt=vFile&c=cityidx" [&v=] "&fv=3000".
  int GetFileCityIdx(CVString& url, const CVString& v);
  // Search-city directory, signed: offline search
  // "action=citylist&qt=vOSList" [&offsv=] "&offsfv=1".
  int GetFileCityIdxS(CVString& url, const CVString& v);
  // Hot cities: vector data "?qt=vFile&c=hotcity" [&v=] "&fv=3000".
  int GetFileHotCity(CVString& url, const CVString& v);
  // Operation city list: operation "?qt=citylist" [&v=] "&fv=1".
  int GetFileOpeationCfg(CVString& url, const CVString& v);
  // Travel city list: travel "?qt=citylist&c=travel" [&v=] "&fv=1".
  int GetFileTravelCfg(CVString& url, const CVString& v);
  // Map style: vector data "?qt=vSty&c=" name [&v=] [&serv=] "&fv=300";
  // name is the file name with ".sty" (a "/" in it goes out as %2F).
  int GetFileMapStyle(CVString& url, const CVString& name, const CVString& v, const CVString& serv);
  // Map resource pack: vector data "?qt=vRes&c=" name [&v=] [&serv=] "&fv=300".
  int GetFileMapRes(CVString& url, const CVString& name, const CVString& v, const CVString& serv);
  // Indoor style: indoor "?qt=vFile&c=idrstyle" [&v=] [&serv=] "&fv=200".
  int GetFileIDRStyle(CVString& url, const CVString& v, const CVString& serv);
  // Indoor resource pack: indoor "?qt=vFile&c=rsc" [&v=] [&serv=] "&fv=1".
  int GetFileIDRRes(CVString& url, const CVString& v, const CVString& serv);
  // Indoor building list: indoor "?qt=vFile&c=idrbb" [&v=] "&fv=1000".
  int GetFileIDRCfg(CVString& url, const CVString& v);
  // Vector map tiles: grid "?qt=vUnit&c=&v=&fv=3000"; c and v required.
  int GetMapBlockUnit(CVString& url, const CVString& c, const CVString& v);
  // Indoor tiles: indoor "?qt=vUnit&c=&v=&fv=1000"; c and v required.
  int GetIDRBlockUnit(CVString& url, const CVString& c, const CVString& v);
  // Indoor descriptions: indoor "?qt=vDesc&c=&v=&fv=1000"; c and v required.
  int GetIDRDesBlockUnit(CVString& url, const CVString& c, const CVString& v);
  // Offline city map package: vector data
  // "?qt=vCity&c=&v=&serv=&fv=3000&dt=" dt; c, v and serv required; dt is
  // an EOfflineDataType.
  int GetMapOffPackage(CVString& url, const CVString& c, const CVString& v, const CVString& serv,
                       int dt);
  // Offline city search package, signed: offline-search download
  // "action=download&qt=vOSFile&c=&offsv=&offsfv=1"; c and offsv required.
  int GetMapOffPackageS(CVString& url, const CVString& c, const CVString& offsv);
  // Traffic events: traffic "?qt=etra&c=" city [&time=]. City -1 answers 0
  // and leaves "?qt=etra" in the output, which is no usable URL.
  int GetItsEvent(CVString& url, int city, const CVString& time);
  // Traffic tiles: traffic "?qt=vtra" [&idv=] [&fv=] "&stv=4".
  int GetItsBacks(CVString& url, const CVString& idv, const CVString& fv);
  // Traffic forecast tiles: traffic "?qt=pvtra" [&fv=]
  // "&week=&hour=&min=" [&idv=] "&stv=4".
  int GetItsPreBacks(int week, int hour, int minute, CVString& url, const CVString& idv,
                     const CVString& fv);
  // Offline traffic package: traffic "?qt=geovtra&city=&fv=&gv=&stv=4",
  // appended to what `url` holds (callers pass an empty text).
  int GetITSOffPack(CVString& url, int city, int fv, int gv);
  // Satellite images, proxy-wrapped: satellite "?type=rawsate" (screen type
  // 1) or "?type=rawsateH" (any other), "&l=" min(level, 19) [&c=].
  int GetDomUnits(CVString& url, int level, const CVString& c);
  // Heat-map tiles, proxy-wrapped: heat map
  // "qt=heatmap&l=" min(level, 17) "&type=" type [&c=] "&uid=" uid, with
  // the user token among the common parameters when one is known.
  int GetHemUnits(CVString& url, int level, const CVString& c, int type, const CVString& uid);
  // Bar data version, signed: bar "?" "qt=bar&action=getVersion" [&version=]
  // "&pversion=1&rp_format=json".
  int GetBarLatestVersion(CVString& url, const CVString& version);
  // By mission type: 4 GetFileMapStyle, 14 GetFileMapRes (name, v, serv),
  // 33 GetFileIDRStyle, 36 GetFileIDRRes (v, serv); any other type 0.
  int GetFileCommon(int type, CVString& url, const CVString& name, const CVString& v,
                    const CVString& serv);

  // `out` becomes the name=value pairs of `in` sorted by name, each value
  // percent-encoded, joined by "&"; text after the last value that holds
  // no "=" is dropped, and an input without "=" gives an empty output.
  static void SortAndEncodeParam(const CVString& in, CVString& out);

 private:
  // base + path + query + the common parameters; 1.
  int Plain(CVString& url, EDataUrlBase base, const char* path, CVString query) const;
  // Appends the common parameters (with the user token when `withToken`).
  void AppendCommon(CVString& query, int withToken) const;
  // base + query + "&sign=" + the signature of query.
  static CVString Signed(const CVString& base, const CVString& query);
  // The proxy prefix followed by the whole of `inner`, percent-encoded.
  static CVString ProxyWrapped(const CVString& inner);

  _korva_framework::IVCommonMemCacheInterface* m_pCommon = nullptr;
};

}  // namespace _korva_vi
