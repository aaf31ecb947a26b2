#include "engine/system/CVUrlUtility.h"

#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/string_cipher.h"
#include "engine/system/system_settings.h"

namespace _korva_vi {

CVString CVUrlUtility::g_strSalt;
const unsigned char* CVUrlUtility::g_pIconBuf = nullptr;
int CVUrlUtility::g_nIconLen = 0;

namespace {

struct Pair {
  CVString name;
  CVString value;
};

bool StartsWithRg(const CVString& name) {
  return name.GetLength() >= 3 && name.GetAt(0) == 'r' && name.GetAt(1) == 'g' &&
         name.GetAt(2) == '_';
}

}  // namespace

void CVUrlUtility::SortParameters(CVString& in, CVString& out) {
  CVArray<Pair> pairs;
  CVString rest = in;
  for (int eq = rest.Find('='); eq >= 0; eq = rest.Find('=')) {
    Pair pair;
    pair.name = rest.Left(eq);
    CVString after = rest.Mid(eq + 1);
    const int amp = after.Find('&');
    bool last = amp < 0;
    if (last) {
      pair.value = after;
      rest.Empty();
    } else {
      pair.value = after.Left(amp);
      rest = after.Mid(amp + 1);
    }
    if (!StartsWithRg(pair.name)) pairs.Add(pair);
    if (last) break;
  }
  const int n = pairs.GetSize();
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (pairs[j].name.Compare(pairs[i].name) < 0) {
        Pair t = pairs[i];
        pairs[i] = pairs[j];
        pairs[j] = t;
      }
    }
  }
  out.Empty();
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += "&";
    out += pairs[i].name;
    out += "=";
    out += pairs[i].value;
  }
}

int CVUrlUtility::Digest(CVString& query, const CVString& tail, CVString& sign) {
  CVString canonical;
  SortParameters(query, canonical);
  canonical += tail;
  CVString digest;
  if (!md5encode(canonical, digest) || digest.GetLength() != 32) return 0;
  sign = digest;
  return 1;
}

int CVUrlUtility::Sign(CVString& query, CVString& sign, CVString salt) {
  if (salt.IsEmpty()) salt = CVString(UrlSignDefaultSalt().c_str());
  return Digest(query, salt, sign);
}

int CVUrlUtility::SignOpra(CVString& query, CVString& sign, CVString) {
  return Digest(query, CVString("&") + CVString(UrlSignOperationSalt().c_str()), sign);
}

int CVUrlUtility::SignNew(CVString& query, CVString& sign, CVString salt) {
  if (salt.IsEmpty()) salt = g_strSalt;
  return Sign(query, sign, salt);
}

int CVUrlUtility::STDLUrl(CVBundle& bundle, int encode) {
  if (!encode) return 1;
  CVStringArray keys;
  bundle.GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    if (const CVString* value = bundle.GetString(keys[i]))
      bundle.SetString(keys[i], CVCMMap::UrlEncode(*value));
  }
  return 1;
}

int CVUrlUtility::STDUri(CVBundle& bundle, CVString& out, int encode) {
  out.Empty();
  STDLUrl(bundle, encode);
  CVStringArray keys;
  bundle.GetKeys(keys);
  bool first = true;
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString* value = bundle.GetString(keys[i]);
    if (value == nullptr) continue;  // only strings can be written
    if (!first) out += "&";
    first = false;
    out += keys[i];
    out += "=";
    out += *value;
  }
  return 1;
}

int CVUrlUtility::SetPath(CVString&) { return 1; }

void CVUrlUtility::string_to_hex(const unsigned char* src, char* dst, int len) {
  static const char kHex[] = "0123456789ABCDEF";
  if (dst == nullptr) return;
  for (int i = 0; src != nullptr && i < len; ++i) {
    dst[2 * i] = kHex[src[i] >> 4];
    dst[2 * i + 1] = kHex[src[i] & 0xF];
  }
  dst[len > 0 && src != nullptr ? 2 * len : 0] = '\0';
}

int CVUrlUtility::SetSelfSalt(int pos, int len) {
  if (g_pIconBuf == nullptr || g_nIconLen < 1 || pos < 0 || len < 0 || len >= 0x40000000) return 0;
  if (static_cast<long long>(pos) + len > g_nIconLen) return 0;
  std::string hex(static_cast<std::size_t>(len) * 2 + 1, '\0');
  string_to_hex(g_pIconBuf + pos, hex.data(), len);
  g_strSalt = CVString(hex.c_str());
  return 1;
}

}  // namespace _korva_vi
