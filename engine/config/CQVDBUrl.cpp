/*
 * Builds the request URLs for map, indoor, traffic, satellite and other data. A method first
 * assembles its query from fixed text and percent-encoded arguments, then adds the shared phone
 * parameters held by a common component. The result is finished in one of three ways: joined to
 * its service origin, joined and signed, or wrapped whole as a parameter of a proxy URL. Signing
 * and wrapping work on the finished query, so everything else must be appended before them. The
 * only state is the component pointer, taken in the constructor and given back in the destructor;
 * without it, URLs are still built but lack the shared parameters.
 */
#include "engine/config/CQVDBUrl.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDCPhone.h"
#include "engine/config/data_url_settings.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVCommonMemCacheEngine.h"
#include "engine/system/CVUrlUtility.h"

namespace _korva_vi {

using _korva_framework::CVComServer;
using _korva_framework::IVCommonMemCacheFactory;
using _korva_framework::IVCommonMemCacheInterface;

namespace {

// Format versions and level caps the services expect.
constexpr int kMapFormat = 3000;
constexpr int kAssetFormat = 300;
constexpr int kIndoorStyleFormat = 200;
constexpr int kIndoorFormat = 1000;
constexpr int kSatelliteMaxLevel = 19;
constexpr int kHeatMapMaxLevel = 17;

CVString Base(EDataUrlBase base, const char* path) {
  return CVString(DataUrlOrigin(base).c_str()) + path;
}

CVString Number(int n) { return CVString(std::to_string(n).c_str()); }

// Each element of a comma-separated list percent-encoded on its own.
CVString Value(const CVString& value) {
  // Commas stay literal because they separate the elements; a comma that belongs to an element
  // cannot be expressed. Empty elements keep their place: "131,,289" is cut at 3 and 4 into "131",
  // "" and "289", and both commas are written back.
  CVString out;
  int from = 0;
  for (;;) {
    const int comma = value.Find(static_cast<unsigned short>(','), from);
    const int end = comma < 0 ? value.GetLength() : comma;
    out += CVCMMap::UrlEncode(value.Mid(from, end - from));
    if (comma < 0) return out;
    out += ",";
    from = comma + 1;
  }
}

// "&key=" and the encoded value; nothing for an empty value.
void Optional(CVString& query, const char* key, const CVString& value) {
  // The key goes along with the value, so no bare "&v=" is sent. The key text must bring its own
  // "&" and "=". Callers that must send a key even when its value is empty append it by hand, as
  // GetHemUnits does with uid.
  if (value.IsEmpty()) return;
  query += key;
  query += Value(value);
}

}  // namespace

CQVDBUrl::CQVDBUrl() {
  // Registration comes first because the instance is then requested under the same name. If
  // creation fails, m_pCommon is not assigned here, so its declared initial value has to be null
  // for the checks in AppendCommon and the destructor to work.
  const CVString name(_korva_framework::kCommonMemCacheName);
  CVComServer::ComRegist(name, IVCommonMemCacheFactory::CreateInstance);
  void* common = nullptr;
  if (CVComServer::ComCreateInstance(name, CVString(_korva_framework::kCommonMemCacheId),
                                     &common) == _korva_framework::V_S_OK) {
    m_pCommon = static_cast<IVCommonMemCacheInterface*>(common);
  }
}

CQVDBUrl::~CQVDBUrl() {
  if (m_pCommon != nullptr) m_pCommon->Release();
  m_pCommon = nullptr;
}

// The query is taken by value, so adding the common parameters leaves the caller's string alone.
// It must start with "?", since the paths passed here end in "/". The constant result 1 lets
// callers return this call directly.
int CQVDBUrl::Plain(CVString& url, EDataUrlBase base, const char* path, CVString query) const {
  AppendCommon(query, 0);
  url = Base(base, path) + query;
  return 1;
}

void CQVDBUrl::AppendCommon(CVString& query, int withToken) const {
  // A missing component or a refused request leaves the query as it was, and the caller is not
  // told. No separator is added, so the common text has to bring its own leading "&".
  if (m_pCommon == nullptr) return;
  CVString common;
  if (m_pCommon->GetPhoneInfoUrl(common, 1, 0, withToken)) query += common;
}

CVString CQVDBUrl::Signed(const CVString& base, const CVString& query) {
  // Only the query is signed, not the base, and Sign works on a copy so that the URL carries the
  // query exactly as passed in. The base must already end in "?". When signing fails, the URL
  // still goes out with an empty sign value.
  CVString text = query;
  CVString sign;
  if (!CVUrlUtility::Sign(text, sign, CVString())) sign.Empty();
  return base + query + "&sign=" + sign;
}

CVString CQVDBUrl::ProxyWrapped(const CVString& inner) {
  // Encoding the whole inner URL turns it into a single value; otherwise its own "&" parameters
  // would be read as the proxy's. Values that went through Value are therefore encoded twice, and
  // one decoding of url gives back the inner URL.
  return CVString(DataUrlProxyOrigin().c_str()) +
         "/?qt=rg&zxproxyver=1&url=" + CVCMMap::UrlEncode(inner);
}

int CQVDBUrl::GetLatestVersion(CVString& url, const CVString&, const CVString&, const CVString&) {
  // The three unnamed strings do not influence the request; it depends only on the fixed format
  // and the common parameters.
  CVString q = CVString("?qt=version&fv=") + Number(kAssetFormat) + "&p=map";
  return Plain(url, EDataUrlBase::kVectorData, "/vecdata/", q);
}

int CQVDBUrl::GetOfflineDataLatestVersion(CVString& url, const CVString& c, const CVString& v,
                                          const CVString&, const CVString& dt) {
  CVString q("?qt=vVer");
  Optional(q, "&c=", c);
  Optional(q, "&v=", v);
  Optional(q, "&dt=", dt);
  q += "&p=map";
  return Plain(url, EDataUrlBase::kVectorData, "/vecdata/", q);
}

int CQVDBUrl::GetIDRLatestVersion(CVString& url) {
  CVString q("?qt=vVer&p=map");
  return Plain(url, EDataUrlBase::kIndoor, "/indoorinside/", q);
}

namespace {

// "?qt=..." [&v=] "&fv=N" on a base: the shape of the configuration files.
CVString FileQuery(const char* head, const CVString& v, int format) {
  // For example, the hot city head with v "12" and format 3000 gives
  // "?qt=vFile&c=hotcity&v=12&fv=3000"; with an empty v, the "&v=12" part is gone.
  CVString q(head);
  Optional(q, "&v=", v);
  q += "&fv=";
  q += Number(format);
  return q;
}

}  // namespace

int CQVDBUrl::GetFileCityIdx(CVString& url, const CVString& v) {
  CVString q = FileQuery("?qt=vFile&c=cityidx", v, kMapFormat);
  return Plain(url, EDataUrlBase::kVectorData, "/vecdata/", q);
}

int CQVDBUrl::GetFileCityIdxS(CVString& url, const CVString& v) {
  // No leading "?" here: the base ends in one, and the text handed to Signed must be the bare
  // query.
  CVString q("action=citylist&qt=vOSList");
  Optional(q, "&offsv=", v);
  q += "&offsfv=1";
  AppendCommon(q, 0);
  url = Signed(Base(EDataUrlBase::kOfflineSearch, "/offline-search/?"), q);
  return 1;
}

int CQVDBUrl::GetFileHotCity(CVString& url, const CVString& v) {
  CVString q = FileQuery("?qt=vFile&c=hotcity", v, kMapFormat);
  return Plain(url, EDataUrlBase::kVectorData, "/vecdata/", q);
}

int CQVDBUrl::GetFileOpeationCfg(CVString& url, const CVString& v) {
  CVString q = FileQuery("?qt=citylist", v, 1);
  return Plain(url, EDataUrlBase::kOperation, "/grid_vc/", q);
}

int CQVDBUrl::GetFileTravelCfg(CVString& url, const CVString& v) {
  CVString q = FileQuery("?qt=citylist&c=travel", v, 1);
  return Plain(url, EDataUrlBase::kTravel, "/travel_vc/", q);
}

namespace {

// head + name [&v=] [&serv=] "&fv=N": styles and resource packs.
CVString AssetQuery(const char* head, const CVString& name, const CVString& v, const CVString& serv,
                    int format) {
  CVString q(head);
  // The name continues the head directly, so a head ending in "&c=" needs one. The indoor callers
  // put the complete c value in the head and pass an empty name.
  q += Value(name);
  Optional(q, "&v=", v);
  Optional(q, "&serv=", serv);
  q += "&fv=";
  q += Number(format);
  return q;
}

}  // namespace

int CQVDBUrl::GetFileMapStyle(CVString& url, const CVString& name, const CVString& v,
                              const CVString& serv) {
  CVString q = AssetQuery("?qt=vSty&c=", name, v, serv, kAssetFormat);
  return Plain(url, EDataUrlBase::kVectorData, "/vecdata/", q);
}

int CQVDBUrl::GetFileMapRes(CVString& url, const CVString& name, const CVString& v,
                            const CVString& serv) {
  CVString q = AssetQuery("?qt=vRes&c=", name, v, serv, kAssetFormat);
  return Plain(url, EDataUrlBase::kVectorData, "/vecdata/", q);
}

int CQVDBUrl::GetFileIDRStyle(CVString& url, const CVString& v, const CVString& serv) {
  return Plain(url, EDataUrlBase::kIndoor, "/indoorinside/",
               AssetQuery("?qt=vFile&c=idrstyle", CVString(), v, serv, kIndoorStyleFormat));
}

int CQVDBUrl::GetFileIDRRes(CVString& url, const CVString& v, const CVString& serv) {
  return Plain(url, EDataUrlBase::kIndoor, "/indoorinside/",
               AssetQuery("?qt=vFile&c=rsc", CVString(), v, serv, 1));
}

int CQVDBUrl::GetFileIDRCfg(CVString& url, const CVString& v) {
  CVString q = FileQuery("?qt=vFile&c=idrbb", v, kIndoorFormat);
  return Plain(url, EDataUrlBase::kIndoor, "/indoorinside/", q);
}

namespace {

// "?qt=KIND&c=&v=&fv=N" with both lists required: the tile forms.
bool UnitQuery(CVString& q, const char* head, const CVString& c, const CVString& v, int format) {
  // A refusal leaves q untouched, and the callers then return 0 before writing url. Lists keep
  // their commas: c "1,2" and v "5,6" give "&c=1,2&v=5,6".
  if (c.IsEmpty() || v.IsEmpty()) return false;
  q = head;
  q += "&c=";
  q += Value(c);
  q += "&v=";
  q += Value(v);
  q += "&fv=";
  q += Number(format);
  return true;
}

}  // namespace

int CQVDBUrl::GetMapBlockUnit(CVString& url, const CVString& c, const CVString& v) {
  CVString q;
  if (!UnitQuery(q, "?qt=vUnit", c, v, kMapFormat)) return 0;
  return Plain(url, EDataUrlBase::kGrid, "/grid_vc/", q);
}

int CQVDBUrl::GetIDRBlockUnit(CVString& url, const CVString& c, const CVString& v) {
  CVString q;
  if (!UnitQuery(q, "?qt=vUnit", c, v, kIndoorFormat)) return 0;
  return Plain(url, EDataUrlBase::kIndoor, "/indoorinside/", q);
}

int CQVDBUrl::GetIDRDesBlockUnit(CVString& url, const CVString& c, const CVString& v) {
  CVString q;
  if (!UnitQuery(q, "?qt=vDesc", c, v, kIndoorFormat)) return 0;
  return Plain(url, EDataUrlBase::kIndoor, "/indoorinside/", q);
}

int CQVDBUrl::GetMapOffPackage(CVString& url, const CVString& c, const CVString& v,
                               const CVString& serv, int dt) {
  // Unlike in AssetQuery, serv is required here. A refusal leaves url as it was.
  if (c.IsEmpty() || v.IsEmpty() || serv.IsEmpty()) return 0;
  CVString q("?qt=vCity&c=");
  q += Value(c);
  q += "&v=";
  q += Value(v);
  q += "&serv=";
  q += Value(serv);
  q += "&fv=";
  q += Number(kMapFormat);
  q += "&dt=";
  q += Number(dt);
  return Plain(url, EDataUrlBase::kVectorData, "/vecdata/", q);
}

int CQVDBUrl::GetMapOffPackageS(CVString& url, const CVString& c, const CVString& offsv) {
  if (c.IsEmpty() || offsv.IsEmpty()) return 0;
  CVString q("action=download&qt=vOSFile&c=");
  q += Value(c);
  q += "&offsv=";
  q += Value(offsv);
  q += "&offsfv=1";
  AppendCommon(q, 0);
  url = Signed(Base(EDataUrlBase::kOfflineSearchDownload, "/offline-search/?"), q);
  return 1;
}

int CQVDBUrl::GetItsEvent(CVString& url, int city, const CVString& time) {
  // The request type is written before the city is checked, as callers of
  // old have always seen it.
  url = "?qt=etra";
  // City -1 stands for no city. Because url already holds text at this point, callers must test
  // the result and not whether url is empty.
  if (city == -1) return 0;
  CVString q = CVString("?qt=etra&c=") + Number(city);
  Optional(q, "&time=", time);
  return Plain(url, EDataUrlBase::kTraffic, "/its.php", q);
}

int CQVDBUrl::GetItsBacks(CVString& url, const CVString& idv, const CVString& fv) {
  CVString q("?qt=vtra");
  Optional(q, "&idv=", idv);
  Optional(q, "&fv=", fv);
  q += "&stv=4";
  return Plain(url, EDataUrlBase::kTraffic, "/its.php", q);
}

int CQVDBUrl::GetItsPreBacks(int week, int hour, int minute, CVString& url, const CVString& idv,
                             const CVString& fv) {
  CVString q("?qt=pvtra");
  Optional(q, "&fv=", fv);
  // The numbers are sent as given, without range checks or zero padding: five past eight becomes
  // "&hour=8&min=5".
  q += CVString("&week=") + Number(week) + "&hour=" + Number(hour) + "&min=" + Number(minute);
  Optional(q, "&idv=", idv);
  q += "&stv=4";
  return Plain(url, EDataUrlBase::kTraffic, "/its.php", q);
}

int CQVDBUrl::GetITSOffPack(CVString& url, int city, int fv, int gv) {
  CVString q = CVString("?qt=geovtra&city=") + Number(city) + "&fv=" + Number(fv) +
               "&gv=" + Number(gv) + "&stv=4";
  AppendCommon(q, 0);
  url += Base(EDataUrlBase::kTraffic, "/its.php") + q;
  return 1;
}

int CQVDBUrl::GetDomUnits(CVString& url, int level, const CVString& c) {
  // Screen type 1 selects the plain form; every other value gets the "H" form.
  CVString q(CQVDCPhone::GetScreenType() == 1 ? "?type=rawsate" : "?type=rawsateH");
  q += "&l=";
  // Levels above the cap are lowered to it, so 21 is requested as 19, while 19 and below pass
  // unchanged. There is no lower bound.
  q += Number(std::min(level, kSatelliteMaxLevel));
  Optional(q, "&c=", c);
  AppendCommon(q, 0);
  url = ProxyWrapped(Base(EDataUrlBase::kSatellite, "/") + q);
  return 1;
}

int CQVDBUrl::GetHemUnits(CVString& url, int level, const CVString& c, int type,
                          const CVString& uid) {
  CVString q = CVString("qt=heatmap&l=") + Number(std::min(level, kHeatMapMaxLevel)) +
               "&type=" + Number(type);
  Optional(q, "&c=", c);
  // Sent even when uid is empty, unlike the optional c before it.
  q += "&uid=";
  q += Value(uid);
  // The one request that asks for the token. It is added before wrapping, so it belongs to the
  // inner URL and not to the proxy's own parameters.
  AppendCommon(q, 1);
  url = ProxyWrapped(Base(EDataUrlBase::kHeatMap, "/sdkws/heatmap?") + q);
  return 1;
}

int CQVDBUrl::GetBarLatestVersion(CVString& url, const CVString& version) {
  CVString q("qt=bar&action=getVersion");
  Optional(q, "&version=", version);
  q += "&pversion=1&rp_format=json";
  // Has to precede Signed, or the common parameters would not be covered by the signature.
  AppendCommon(q, 0);
  url = Signed(Base(EDataUrlBase::kBar, "/phpui2/?"), q);
  return 1;
}

int CQVDBUrl::GetFileCommon(int type, CVString& url, const CVString& name, const CVString& v,
                            const CVString& serv) {
  // The codes are the mission types for styles and resource packs. The indoor ones, 33 and 36,
  // ignore name because their file is fixed; any other type answers 0 and leaves url untouched.
  switch (type) {
    case 4: return GetFileMapStyle(url, name, v, serv);
    case 14: return GetFileMapRes(url, name, v, serv);
    case 33: return GetFileIDRStyle(url, v, serv);
    case 36: return GetFileIDRRes(url, v, serv);
    default: return 0;
  }
}

void CQVDBUrl::SortAndEncodeParam(const CVString& in, CVString& out) {
  std::vector<std::pair<CVString, CVString>> pairs;
  // Parsing consumes this copy, and out is cleared only afterwards, so in and out may be the same
  // string. A name ends at the first "=", so "a=b=c" is name "a" with value "b=c". Trailing text
  // without "=" is dropped: "a=1&flag" yields only a.
  CVString rest = in;
  for (int eq = rest.Find(static_cast<unsigned short>('=')); eq >= 0;
       eq = rest.Find(static_cast<unsigned short>('='))) {
    CVString name = rest.Left(eq);
    rest = rest.Mid(eq + 1);
    const int amp = rest.Find(static_cast<unsigned short>('&'));
    if (amp < 0) {
      pairs.emplace_back(std::move(name), std::move(rest));
      // The last value has taken over rest, which must not be searched again.
      break;
    }
    pairs.emplace_back(std::move(name), rest.Left(amp));
    rest = rest.Mid(amp + 1);
  }
  // An exchange sort: equal names keep the order this swapping gives them.
  for (std::size_t i = 0; i + 1 < pairs.size(); ++i) {
    // Equal names may change order: "b=1&b=2&a=3" swaps its first and last pairs and ends as
    // "a=3&b=2&b=1". A stable sort would give different text. The outer bound adds 1 to i because
    // subtracting from the unsigned size would wrap for an empty list.
    for (std::size_t j = i + 1; j < pairs.size(); ++j) {
      if (pairs[j].first.Compare(pairs[i].first) < 0) std::swap(pairs[i], pairs[j]);
    }
  }
  out.Empty();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += "&";
    // Only values are encoded; names are written as they were read.
    out += pairs[i].first + "=" + CVCMMap::UrlEncode(pairs[i].second);
  }
}

}  // namespace _korva_vi
