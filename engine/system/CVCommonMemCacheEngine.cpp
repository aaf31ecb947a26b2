/*
 * Keeps request parameters in one bundle behind a mutex and renders them as text or as another
 * bundle. Init replaces the bundle and SetKey changes one entry; both raise m_nDirty, and the next
 * GetPhoneInfoUrl rebuilds its cached strings before it picks one. GetPhoneInfoBundle and
 * GetSataInfo read the bundle directly and leave the cache alone. IVCommonMemCacheFactory hands
 * out the shared object with a reference counted by QueryInterface; the last Release destroys it,
 * and GetInstance then builds a new one.
 */
#include "engine/system/CVCommonMemCacheEngine.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/base/MD5.h"
#include "engine/base/base64.h"
#include "engine/base/string_cipher.h"
#include "engine/system/CVUtils.h"
#include "engine/system/system_settings.h"

namespace _korva_framework {

using _korva_vi::CVCMMap;
using _korva_vi::CVMutexGuard;

CVCommonMemCacheEngine* CVCommonMemCacheEngine::m_pCommonMemCacheEngine = nullptr;

namespace {

// Allocated once and not deleted, so the lock stays usable while static objects are torn down at
// exit. It guards the instance pointer, which m_mutex cannot do because it lives inside the
// instance.
std::mutex& InstanceMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// A permutation of the ten digits; a digit at position i becomes the digit at
// position (i + 5) mod 10, so the mapping is its own inverse.
constexpr char kDigitTable[] = "4907312586";

CVString Pair(int a, int b) {
  char text[32];
  std::snprintf(text, sizeof(text), "(%d,%d)", a, b);
  return CVString(text);
}

CVString Enc(const CVString& s) { return s.IsEmpty() ? CVString() : CVCMMap::UrlEncode(s); }

// Seconds since 1970 with the milliseconds as fraction, six decimals.
CVString TimeStamp() {
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  char text[40];
  // Whole-number arithmetic keeps the milliseconds exact, and %03 keeps their leading zeros:
  // 1700000000005 ms gives "1700000000.005000".
  std::snprintf(text, sizeof(text), "%lld.%03lld000", ms / 1000, ms % 1000);
  return CVString(text);
}

// GetPhoneInfoUrl relies on these positions: entry 0 is left out of the short form and entry 6 is
// the value that gets encrypted. Its loops and arrays also use the count 9, so a change here must
// be carried over there.
const char* const kCore[] = {"mb", "os", "sv", "net", "resid", "cuid", "kruid", "channel", "oem"};
// Written to the long form when the bundle holds the key, whereas a missing kCore entry is still
// written with an empty value.
const char* const kOptional[] = {"pcn", "appid",      "duid",     "vexan",
                                 "co",  "phonebrand", "patchver", "isart"};

}  // namespace

// ---------------------------------------------------------------- component

VHRESULT IVCommonMemCacheFactory::CreateInstance(const CVString& iid, void** out) {
  // The id is tested before GetInstance so that a wrong one does not create the shared object.
  if (out == nullptr || iid != CVString(kCommonMemCacheId)) return V_E_NOINTERFACE;
  CVCommonMemCacheEngine* instance = CVCommonMemCacheEngine::GetInstance();
  if (instance == nullptr) return V_E_NOINTERFACE;
  return instance->QueryInterface(iid, out);
}

CVCommonMemCacheEngine::CVCommonMemCacheEngine() { m_mutex.Create(); }

CVCommonMemCacheEngine::~CVCommonMemCacheEngine() {
  CVMutexGuard guard(m_mutex);
  m_nRef = 0;
  m_nDirty = 0;
  m_bundle.Clear();
}

// Hands out the pointer without counting a reference; QueryInterface or AddRef has to do that.
CVCommonMemCacheEngine* CVCommonMemCacheEngine::GetInstance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  if (m_pCommonMemCacheEngine == nullptr) {
    m_pCommonMemCacheEngine = _korva_vi::VNew<CVCommonMemCacheEngine>(1, __FILE__, __LINE__);
  }
  return m_pCommonMemCacheEngine;
}

VHRESULT CVCommonMemCacheEngine::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid != CVString(kCommonMemCacheId)) return V_E_NOINTERFACE;
  AddRef();
  *out = static_cast<IVCommonMemCacheInterface*>(this);
  return V_S_OK;
}

int CVCommonMemCacheEngine::AddRef() {
  CVMutexGuard guard(m_mutex);
  return ++m_nRef;
}

// Counts down, and on the last reference clears the instance pointer before the delete, so that a
// later GetInstance does not return the dead object. Each guard sits in its own block: m_mutex
// belongs to the object and must be unlocked before VDelete destroys it.
int CVCommonMemCacheEngine::Release() {
  {
    CVMutexGuard guard(m_mutex);
    if (m_nRef != 1) return --m_nRef;
    m_nRef = 0;
  }
  {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    if (m_pCommonMemCacheEngine == this) m_pCommonMemCacheEngine = nullptr;
  }
  _korva_vi::VDelete(this);
  return 0;
}

// ---------------------------------------------------------------- parameters

void CVCommonMemCacheEngine::Init(CVBundle& params) {
  CVMutexGuard guard(m_mutex);
  m_strLongPlain.Empty();
  m_bundle.Clear();
  m_bundle = params;
  CVString version;
  if (m_bundle.GetString("os") == nullptr && _korva_vi::vi_map::CVUtilsOS::GetOsVersion(version)) {
    m_bundle.SetString("os", version);
  }
  if (m_bundle.GetString("im") == nullptr) m_bundle.SetString("im", CVString());
  int width = 0, height = 0;
  // If either side is below 1, both are replaced, so the pair comes from one source: 1080 by 0
  // becomes the measured width and height. When the measurement fails, the caller's values stay.
  if ((m_bundle.GetInt("screen_x") < 1 || m_bundle.GetInt("screen_y") < 1) &&
      _korva_vi::vi_map::CVUtilsScreen::GetSystemMetrics(width, height)) {
    m_bundle.SetInt("screen_x", width);
    m_bundle.SetInt("screen_y", height);
  }
  float density = 0;
  if ((m_bundle.GetInt("dpi_x") < 1 || m_bundle.GetInt("dpi_y") < 1) &&
      _korva_vi::vi_map::CVUtilsScreen::GetScreenDensity(density)) {
    m_bundle.SetInt("dpi_x", static_cast<int>(density));
    m_bundle.SetInt("dpi_y", static_cast<int>(density));
  }
  m_nDirty = 1;
}

// Common path of the SetKey overloads: runs the setter under the lock and marks the cached strings
// stale, even when the new value equals the old. An empty key changes nothing.
template <class Setter>
void CVCommonMemCacheEngine::Store(const CVString& key, Setter set) {
  if (key.IsEmpty()) return;
  CVMutexGuard guard(m_mutex);
  set(m_bundle);
  m_nDirty = 1;
}

void CVCommonMemCacheEngine::SetKey(const CVString& key, int value) {
  Store(key, [&](CVBundle& b) { b.SetInt(key, value); });
}
void CVCommonMemCacheEngine::SetKey(const CVString& key, unsigned int value) {
  Store(key, [&](CVBundle& b) { b.SetInt(key, static_cast<int>(value)); });
}
void CVCommonMemCacheEngine::SetKey(const CVString& key, unsigned short value) {
  Store(key, [&](CVBundle& b) { b.SetInt(key, value); });
}
void CVCommonMemCacheEngine::SetKey(const CVString& key, float value) {
  Store(key, [&](CVBundle& b) { b.SetFloat(key, value); });
}
void CVCommonMemCacheEngine::SetKey(const CVString& key, double value) {
  Store(key, [&](CVBundle& b) { b.SetDouble(key, value); });
}
void CVCommonMemCacheEngine::SetKey(const CVString& key, CVBundle& value) {
  Store(key, [&](CVBundle& b) { b.SetBundle(key, value); });
}
void CVCommonMemCacheEngine::SetKey(const CVString& key, const CVString& value) {
  // An empty string is ignored, so this overload cannot clear a stored value.
  if (value.IsEmpty()) return;
  Store(key, [&](CVBundle& b) { b.SetString(key, value); });
}

void CVCommonMemCacheEngine::GetKey(const CVString& key, CVString& out) {
  if (key.IsEmpty()) return;
  CVMutexGuard guard(m_mutex);
  // The pointer refers to a value held by m_bundle, hence the copy while the lock is held. A null
  // result leaves `out` as it was.
  if (const CVString* value = m_bundle.GetString(key)) out = *value;
}

void CVCommonMemCacheEngine::GetKey(const CVString& key, int& out) {
  CVMutexGuard guard(m_mutex);
  // Unlike the other two overloads, this one always assigns `out`.
  out = m_bundle.GetInt(key);
}

void CVCommonMemCacheEngine::GetKey(const CVString& key, CVBundle& out) {
  CVMutexGuard guard(m_mutex);
  if (const CVBundle* value = m_bundle.GetBundle(key)) out = *value;
}

int CVCommonMemCacheEngine::IsDirty() {
  CVMutexGuard guard(m_mutex);
  return m_nDirty;
}

int CVCommonMemCacheEngine::EnCrypt(const CVString&, CVString&) { return 0; }

int CVCommonMemCacheEngine::EnCrypt(const CVString& in, CVString& out, CVString name) {
  if (name.IsEmpty()) return 0;
  const std::string key =
      name == CVString("vexan") ? _korva_vi::CommonParamVexanKey() : _korva_vi::CommonParamKey();
  return _korva_vi::encrypt(in, out, CVString(key.c_str()));
}

CVString CVCommonMemCacheEngine::GetSafeBundleString(CVBundle& bundle, const CVString& key) {
  const CVString* value = bundle.ContainsKey(key) ? bundle.GetString(key) : nullptr;
  return value != nullptr ? *value : CVString();
}

int CVCommonMemCacheEngine::CharacterReplace(CVString& in, CVString& out) {
  if (in.IsEmpty()) return 1;
  out = in;
  for (int i = 0; i < out.GetLength(); ++i) {
    const unsigned short c = out.GetAt(i);
    if (c >= 'a' && c <= 'z') {
      out.SetAt(i, static_cast<unsigned short>(c - 'a' + 'A'));
    } else if (c >= 'A' && c <= 'Z') {
      out.SetAt(i, static_cast<unsigned short>(c - 'A' + 'a'));
    } else if (c >= '0' && c <= '9') {
      // Finds the digit's position and takes the digit five places on: '4' at 0 becomes '1' at 5,
      // and '1' becomes '4' since (5 + 5) % 10 is 0.
      for (int p = 0; p < 10; ++p) {
        if (kDigitTable[p] == c) {
          out.SetAt(i, static_cast<unsigned short>(kDigitTable[(p + 5) % 10]));
          break;
        }
      }
    }
  }
  return 1;
}

int Md5AndBase64Encode(const CVString& in, CVString& out) {
  const int n = in.GetLength();
  // This first conversion has no buffer and only measures; the second one fills that many bytes.
  // Passing n keeps the terminator out of the count, so it is neither hashed nor encoded.
  const int bytes = n == 0 ? 0
                           : CVCMMap::WideCharToMultiByte(0, static_cast<const unsigned short*>(in),
                                                          n, nullptr, 0, nullptr, nullptr);
  if (bytes < 0) return 0;
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  if (bytes > 0) {
    CVCMMap::WideCharToMultiByte(0, static_cast<const unsigned short*>(in), n, narrow.data(), bytes,
                                 nullptr, nullptr);
  }
  unsigned char hex[33] = {};
  _korva_vi::MD5::MD5Check(hex, reinterpret_cast<const unsigned char*>(narrow.data()),
                           static_cast<unsigned>(narrow.size()));
  if (std::string(reinterpret_cast<const char*>(hex)).size() != 32) return 0;
  if (bytes == 0) return 0;
  // Four characters for every three bytes begun, plus one for a terminator: 5 bytes need 4 * 2 + 1
  // = 9.
  std::string b64(4 * ((static_cast<std::size_t>(bytes) + 2) / 3) + 1, '\0');
  _korva_vi::encode(b64.data(), narrow.data(), bytes);
  // Cuts the spare zero bytes; digest characters appended behind one would be lost when c_str() is
  // read below.
  b64.resize(std::string(b64.c_str()).size());
  b64.append(reinterpret_cast<const char*>(hex) + 5, 10);
  out = CVString(b64.c_str());
  return 1;
}

// ---------------------------------------------------------------- the block

int CVCommonMemCacheEngine::GetPhoneInfoUrl(CVString& out, int encode, int brief, int withToken) {
  CVString selected;
  {
    CVMutexGuard guard(m_mutex);
    if (m_strLongPlain.IsEmpty() || m_nDirty) {
      CVBundle copy = m_bundle;
      const CVString kruid = GetSafeBundleString(copy, "kruid");
      CVString hidden;
      // A failure leaves m_nDirty set, so the next call tries again. An empty kruid skips the
      // cipher and goes out as "&kruid=".
      if (!kruid.IsEmpty() && !EnCrypt(kruid, hidden, CVString("kruid"))) return 0;
      CVString core[9], coreEnc[9];
      for (int i = 0; i < 9; ++i) {
        const CVString value = i == 6 ? hidden : GetSafeBundleString(copy, kCore[i]);
        // Each piece starts with "&", so the finished block can be appended to an existing query.
        core[i] = CVString("&") + kCore[i] + "=" + value;
        coreEnc[i] = CVString("&") + kCore[i] + "=" + Enc(value);
      }
      const CVString screen = Pair(copy.GetInt("screen_x"), copy.GetInt("screen_y"));
      const CVString dpi = Pair(copy.GetInt("dpi_x"), copy.GetInt("dpi_y"));
      CVString optional, optionalEnc;
      for (const char* name : kOptional) {
        if (!copy.ContainsKey(name)) continue;
        const CVString value = GetSafeBundleString(copy, name);
        optional += CVString("&") + name + "=" + value;
        optionalEnc += CVString("&") + name + "=" + Enc(value);
      }
      CVString longPlain, longEnc, shortPlain, shortEnc;
      for (int i = 0; i < 9; ++i) {
        longPlain += core[i];
        longEnc += coreEnc[i];
        if (i > 0) {
          shortPlain += core[i];
          shortEnc += coreEnc[i];
        }
      }
      longPlain += CVString("&ver=1&screen=") + screen + "&dpi=" + dpi + optional;
      longEnc += CVString("&screen=") + Enc(screen) + "&dpi=" + Enc(dpi) + "&ver=1" + optionalEnc;
      shortPlain += "&ver=1";
      shortEnc += "&ver=1";
      // Kept apart from the cached forms because each call decides on it through withToken, which
      // the short forms ignore. It is encoded here once and follows the plain long form in that
      // state too.
      if (copy.ContainsKey("token"))
        m_strToken = CVString("&token=") + Enc(GetSafeBundleString(copy, "token"));
      m_strLongPlain = longPlain;
      m_strLongEncoded = longEnc;
      m_strShortPlain = shortPlain;
      m_strShortEncoded = shortEnc;
      m_nDirty = 0;
    }
    if (brief) {
      selected = encode ? m_strShortEncoded : m_strShortPlain;
    } else {
      selected = encode ? m_strLongEncoded : m_strLongPlain;
      if (withToken) selected += m_strToken;
    }
  }
  // Added after the cached text is chosen, because a stored time would go stale.
  out = selected + "&ctm=" + TimeStamp();
  return 1;
}

int CVCommonMemCacheEngine::GetPhoneInfoBundle(CVBundle& out, int encode, int brief) {
  CVBundle copy;
  {
    CVMutexGuard guard(m_mutex);
    // Works on a copy so that formatting and encoding run without the lock.
    copy = m_bundle;
  }
  static const char* const kBrief[] = {"os",       "sv",    "net",   "resid", "channel",
                                       "oem",      "cuid",  "vexan", "co",    "phonebrand",
                                       "patchver", "isart", "kruid"};
  static const char* const kLong[] = {"mb",  "os",         "sv",       "net",   "cpu",  "glr",
                                      "glv", "resid",      "channel",  "oem",   "cuid", "vexan",
                                      "co",  "phonebrand", "patchver", "isart", "kruid"};
  if (!brief) {
    out.SetString("screen", Pair(copy.GetInt("screen_x"), copy.GetInt("screen_y")));
    out.SetString("dpi", Pair(copy.GetInt("dpi_x"), copy.GetInt("dpi_y")));
  }
  out.SetString("ver", "1");
  // Writes every listed key, with an empty string for a missing one. `encode` affects only these
  // values; screen, dpi, ver and ctm stay plain.
  auto put = [&](const char* key) {
    const CVString value = GetSafeBundleString(copy, key);
    out.SetString(key, encode ? Enc(value) : value);
  };
  if (brief) {
    for (const char* key : kBrief) put(key);
  } else {
    for (const char* key : kLong) put(key);
  }
  out.SetString("ctm", TimeStamp());
  return 1;
}

int CVCommonMemCacheEngine::GetSataInfo(CVString& out, int withLocation, CVPoint location) {
  CVString text;
  {
    CVMutexGuard guard(m_mutex);
    text = CVString("mb:") + Enc(GetSafeBundleString(m_bundle, "mb")) +
           "|os:" + Enc(GetSafeBundleString(m_bundle, "os")) +
           "|sv:" + Enc(GetSafeBundleString(m_bundle, "sv")) +
           "|cuid:" + Enc(GetSafeBundleString(m_bundle, "cuid"));
  }
  if (withLocation) text += CVString("|loc=") + Enc(Pair(location.x, location.y));
  CVString mixed;
  if (!Md5AndBase64Encode(text, mixed)) return 0;
  // `mixed` holds at least the ten digest characters here, so `out` is always assigned. Base64
  // signs such as '+' and '=' pass through unchanged.
  CharacterReplace(mixed, out);
  return 1;
}

}  // namespace _korva_framework
