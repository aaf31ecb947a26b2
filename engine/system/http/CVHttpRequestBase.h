// CVHttpRequestBase: what every engine HTTP request has (URL parts, TLS flag,
// method, headers, the cached request head) and the building of the request
// line and header lines. CVHttpGet and CVHttpPost add the message bodies.
//
// The connection sends a private Clone of a request; the copy builds its bytes
// on first use and keeps them. Sizes and offsets count bytes of the message as
// it goes on the wire (UTF-8). Outside text never reaches the request line or
// a header line with a CR, LF or (in the target) a space: such a URL or header
// is refused and the refusal is the call's result. Not thread-safe: one thread
// fills a request, then hands it over.
#pragma once

#include <string>

#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"

namespace _korva_vi {
namespace vi_map {

class CVHttpRequestBase {
 public:
  CVHttpRequestBase();
  virtual ~CVHttpRequestBase();
  CVHttpRequestBase(const CVHttpRequestBase&) = delete;
  CVHttpRequestBase& operator=(const CVHttpRequestBase&) = delete;

  // Total bytes of the message; -1 when it cannot be built.
  virtual int GetSendDataSize() = 0;
  // Copies up to size bytes of the message from byte offset on; the count
  // copied, 0 at or past the end, -1 for bad arguments or a read failure.
  virtual int GetSendData(unsigned char* buffer, int offset, int size) = 0;
  // A new request of the same class (caller owns it), null without memory.
  virtual CVHttpRequestBase* Clone() = 0;

  // Fills host, path, port and TLS flag from the URL and adds "Host" and
  // "User-Agent". 0 (request left without a host) when the target holds a
  // CR, LF, control character or space, the port is out of range, or the
  // host header argument is not safe.
  int SetUrl(const CVString& url, const CVString& hostHeader);

  // Splits a URL; 1 on success. The scheme is upper-cased; "HTTP" when the
  // URL has no ":". The port is 80 unless the host part names one.
  static int ParseURL(const CVString& url, CVString& scheme, CVString& host, CVString& path,
                      int& port);
  static bool ValidHostChar(unsigned short c);
  // Split "host:port" (a proxy setting): the text before the first ":" and
  // the number after it (80 without ":").
  static void GetHttpHostName(const CVString& text, CVString& host);
  static void GetHttpPort(const CVString& text, int& port);

  // Sets (replaces) a header; 0 and nothing changed for a name that is not
  // a token or a value with CR, LF or control characters.
  int AddHeader(const CVString& name, const CVString& value);
  void RemoveHeader(const CVString& name);
  void RemoveAllHeader();
  int GetHeader(const CVString& name, CVString& value) const;

  // Rebuilds the request line and header lines (appending the range to the
  // path first when the range-in-URL flag is set and "Range" exists).
  void BuildHttpHeader();

  int IsHttps() const { return m_bHttps; }
  const CVString& GetHost() const { return m_strHost; }
  int GetPort() const { return m_iPort; }
  const CVString& GetPath() const { return m_strPath; }
  const CVString& GetMethod() const { return m_strMethod; }
  void SetRangeInUrl(int on) { m_bRangeInUrl = on ? 1 : 0; }
  int GetRangeInUrl() const { return m_bRangeInUrl; }
  // The head text as last built (empty after a header change).
  const CVString& GetHeadText() const { return m_strHead; }

 protected:
  // Copies URL parts, method, flags and headers into a fresh request.
  void CopyBaseTo(CVHttpRequestBase& to) const;
  // The head's bytes, built when the head text is empty.
  const std::string& HeadBytes();

  CVString m_strMethod;

 private:
  int m_bHttps = 0;
  CVString m_strHost;
  int m_iPort = 80;
  CVString m_strPath;
  CVMapStringToString m_headers{10};
  CVString m_strHead;
  std::string m_headBytes;
  int m_bRangeInUrl = 0;
};

}  // namespace vi_map
}  // namespace _korva_vi
