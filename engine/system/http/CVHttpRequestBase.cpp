/*
 * Splits URLs into their parts, keeps the headers, and turns both into the request line and header
 * lines. SetUrl and AddHeader check text before storing it, since BuildHttpHeader joins the stored
 * text without further checks. The head is cached as text and as bytes; header changes empty both,
 * and HeadBytes() rebuilds them on the next use. Derived requests read the head through
 * HeadBytes() and start their clones with CopyBaseTo().
 */
#include "engine/system/http/CVHttpRequestBase.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/system/http/http_text.h"
#include "engine/system/http/http_maps.h"

namespace _korva_vi {
namespace vi_map {

namespace {

// portNamed tells a port of 80 written in the URL from the default 80, which SetUrl needs for
// https.
struct UrlParts {
  std::u16string scheme;
  std::u16string host;
  std::u16string path;
  long long port = 80;
  bool portNamed = false;
};

std::u16string Units(const CVString& s) {
  const unsigned short* p = s.GetBuffer(0);
  if (p == nullptr) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(p),
                        static_cast<std::size_t>(s.GetLength()));
}

CVString ToCV(const std::u16string& s) {
  CVString out;
  if (s.empty()) return out;
  unsigned short* units = out.GetBufferSetLength(static_cast<int>(s.size()));
  // Without memory the result is an empty string, not a partly filled one.
  if (units == nullptr) return CVString();
  for (std::size_t i = 0; i < s.size(); ++i) units[i] = static_cast<unsigned short>(s[i]);
  return out;
}

// atoi over the units after a colon; saturates instead of overflowing.
long long ReadDecimal(const std::u16string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  long long value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    // Further digits are passed over once the value reaches 1000000000. The largest result is
    // 9999999999, which fits and is still far above 65535, so SetUrl refuses it.
    if (value < 1000000000LL) value = value * 10 + (s[i] - u'0');
  }
  return negative ? -value : value;
}

UrlParts SplitUrl(const std::u16string& text) {
  UrlParts parts;
  std::size_t at = 0;
  const std::size_t colon = text.find(u':');
  if (colon != std::u16string::npos) {
    parts.scheme = text.substr(0, colon);
    for (char16_t& c : parts.scheme) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    at = colon + 1;
  } else {
    parts.scheme = u"HTTP";
  }
  // at is at most text.size(), also when the colon is the last character, so compare cannot throw
  // here.
  if (text.compare(at, 2, u"//") == 0) at += 2;
  std::size_t end = at;
  // ValidHostChar accepts ':', so the run holds host and port together and ends at the first other
  // character, such as '/' or '?'.
  while (end < text.size() &&
         CVHttpRequestBase::ValidHostChar(static_cast<unsigned short>(text[end])))
    ++end;
  const std::u16string run = text.substr(at, end - at);
  const std::size_t portColon = run.find(u':');
  if (portColon != std::u16string::npos) {
    parts.portNamed = true;
    // A colon with no digits after it gives 0, which SetUrl refuses.
    parts.port = ReadDecimal(run.substr(portColon + 1));
    parts.host = run.substr(0, portColon);
  } else {
    parts.host = run;
  }
  parts.path = text.substr(end);
  // The request line needs a path that starts with a slash: an empty one becomes "/", and "?a=1"
  // becomes "/?a=1".
  if (parts.path.empty() || parts.path[0] != u'/') parts.path.insert(parts.path.begin(), u'/');
  return parts;
}

}  // namespace

CVHttpRequestBase::CVHttpRequestBase() = default;

CVHttpRequestBase::~CVHttpRequestBase() = default;

bool CVHttpRequestBase::ValidHostChar(unsigned short c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':';
}

int CVHttpRequestBase::ParseURL(const CVString& url, CVString& scheme, CVString& host,
                                CVString& path, int& port) {
  port = 80;
  const UrlParts parts = SplitUrl(Units(url));
  scheme = ToCV(parts.scheme);
  host = ToCV(parts.host);
  path = ToCV(parts.path);
  port = static_cast<int>(parts.port);
  return 1;
}

void CVHttpRequestBase::GetHttpHostName(const CVString& text, CVString& host) {
  const int colon = text.Find(static_cast<unsigned short>(':'));
  host = colon < 0 ? text : text.Left(colon);
}

void CVHttpRequestBase::GetHttpPort(const CVString& text, int& port) {
  const int colon = text.Find(static_cast<unsigned short>(':'));
  if (colon < 0) {
    port = 80;
    return;
  }
  const CVString rest = text.Mid(colon + 1);
  // A colon with nothing after it gives 0; the default of 80 is for text without a colon.
  port = rest.IsEmpty() ? 0 : _wtoi(rest.GetBuffer(0));
}

int CVHttpRequestBase::SetUrl(const CVString& url, const CVString& hostHeader) {
  const UrlParts parts = SplitUrl(Units(url));
  const CVString path = ToCV(parts.path);
  // The checks come before any member is set, so no part of a refused URL is stored. The refusal
  // also clears the host, path, port and TLS flag of an earlier URL.
  if (!HttpIsLineSafe(path) || !HttpIsLineSafe(hostHeader) || parts.port < 1 ||
      parts.port > 65535) {
    m_strHost.Empty();
    m_strPath = "/";
    m_iPort = 80;
    m_bHttps = 0;
    return 0;
  }
  m_strHost = ToCV(parts.host);
  m_strPath = path;
  m_iPort = static_cast<int>(parts.port);
  CVString hostValue = hostHeader.IsEmpty() ? m_strHost : hostHeader;
  // Runs before the 443 default is set: an https URL without a port still has 80 here, so its Host
  // value carries no port. A URL naming 8443 gives "host:8443".
  if (m_iPort != 80) {
    CVString port;
    port.Format(HttpW(u"%d"), m_iPort);
    hostValue = m_strHost + ":" + port;
  }
  // The scheme decides TLS; a port the URL names is kept (443 is only the
  // default of an https URL without one).
  m_bHttps = parts.scheme == u"HTTPS" ? 1 : 0;
  if (m_bHttps && !parts.portNamed) m_iPort = 443;
  AddHeader(CVString("Host"), hostValue);
  AddHeader(CVString("User-Agent"), CVString("Cartovel"));
  return 1;
}

int CVHttpRequestBase::AddHeader(const CVString& name, const CVString& value) {
  if (!HttpIsHeaderName(name) || !HttpIsValueSafe(value)) return 0;
  m_headers[name.GetBuffer(0)] = value;
  // Empties the cached head, or the next send would still carry the old header lines.
  m_strHead.Empty();
  m_headBytes.clear();
  return 1;
}

void CVHttpRequestBase::RemoveHeader(const CVString& name) {
  if (!name.IsEmpty()) m_headers.RemoveKey(name.GetBuffer(0));
  m_strHead.Empty();
  m_headBytes.clear();
}

void CVHttpRequestBase::RemoveAllHeader() {
  m_headers.RemoveAll();
  m_strHead.Empty();
  m_headBytes.clear();
}

int CVHttpRequestBase::GetHeader(const CVString& name, CVString& value) const {
  if (name.IsEmpty()) return 0;
  return m_headers.Lookup(name.GetBuffer(0), value);
}

void CVHttpRequestBase::BuildHttpHeader() {
  CVString range;
  if (m_bRangeInUrl && GetHeader(CVString("Range"), range)) {
    m_strPath += m_strPath.Find("&") >= 0 ? "&" : "?";
    m_strPath += "Range=";
    m_strPath += CVCMMap::UrlEncode(range);
  }
  // The method and path are put in as stored, with one space on each side of the path; a space
  // inside the path would split the request line differently.
  CVString head = m_strMethod + " " + m_strPath + " HTTP/1.1\r\n";
  HttpForEachEntry(m_headers, [&head](const CVString& name, const CVString& value) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  });
  // The empty line ends the head; whatever follows it is body.
  head += "\r\n";
  m_strHead = head;
  // Text and bytes are set together, because HeadBytes() tests the text and returns the bytes.
  m_headBytes = HttpWireBytes(m_strHead);
}

const std::string& CVHttpRequestBase::HeadBytes() {
  // Empty text is the sign that a rebuild is due. A built head is never empty, as it holds at
  // least the version text. The returned reference shows the new content after a later rebuild, so
  // callers use it at once.
  if (m_strHead.IsEmpty()) BuildHttpHeader();
  return m_headBytes;
}

void CVHttpRequestBase::CopyBaseTo(CVHttpRequestBase& to) const {
  to.m_bHttps = m_bHttps;
  to.m_strHost = m_strHost;
  to.m_iPort = m_iPort;
  to.m_strPath = m_strPath;
  to.m_strMethod = m_strMethod;
  to.m_bRangeInUrl = m_bRangeInUrl;
  HttpCopyMapInOrder(m_headers, to.m_headers);
  // The copy must build its own head, since its headers may still change before it is sent.
  to.m_strHead.Empty();
  to.m_headBytes.clear();
}

}  // namespace vi_map
}  // namespace _korva_vi
