// Request messages: the exact bytes that go on the wire.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "engine/system/http/CVHttpGet.h"
#include "engine/system/http/CVHttpPost.h"
#include "engine/system/http/http_text.h"
#include "engine/system/http/tests/http_test_support.h"

namespace _korva_vi {
namespace vi_map {
namespace {

using korva_http_test::Str;
using korva_http_test::TempDir;

// Asks for the size first and then reads the message in a single call, which must deliver exactly
// that many bytes. A negative size gives a marker text instead, so a comparison fails with
// something readable.
std::string Message(CVHttpRequestBase& request) {
  const int size = request.GetSendDataSize();
  if (size < 0) return "<refused>";
  std::string out(static_cast<std::size_t>(size), '\0');
  if (size > 0) {
    EXPECT_EQ(request.GetSendData(reinterpret_cast<unsigned char*>(out.data()), 0, size), size);
  }
  return out;
}

// The same message read in windows of `step` bytes.
std::string MessageInPieces(CVHttpRequestBase& request, int step) {
  std::string out;
  // The step must not exceed these 64 bytes; the tests use 5 and 7.
  unsigned char buffer[64];
  for (;;) {
    // The bytes collected so far are the offset of the next window. Zero ends the loop, and so
    // does an error, which then shows up as a message that is too short.
    const int n = request.GetSendData(buffer, static_cast<int>(out.size()), step);
    if (n <= 0) break;
    out.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

// The boundary as the Content-Type header names it; in the body each delimiter has two more dashes
// in front.
const std::string kB = "-----------------------------98684676334";

TEST(HttpRequest, GetWithOnlyUrlHeadersSendsHostThenUserAgent) {
  CVHttpGet get;
  ASSERT_EQ(get.SetUrl(Str("http://maps.example.com/tile?x=1&y=2"), CVString()), 1);
  EXPECT_EQ(Message(get),
            "GET /tile?x=1&y=2 HTTP/1.1\r\nHost: maps.example.com\r\nUser-Agent: Cartovel\r\n\r\n");
  // The size must stay the same when it is asked for again after the message was read.
  EXPECT_EQ(get.GetSendDataSize(), static_cast<int>(Message(get).size()));
}

// X-Online-Host is added first yet goes out last, and Host and User-Agent, which the test never
// adds, are mixed in between. All added headers share one value, so only their order is tested.
TEST(HttpRequest, EngineHeadersGoOutInHashMapOrder) {
  CVHttpGet get;
  get.SetUrl(Str("http://h/p"), CVString());
  for (const char* name :
       {"X-Online-Host", "CheckCode", "Range", "Accept-Encoding", "Connection"}) {
    get.AddHeader(Str(name), Str("v"));
  }
  EXPECT_EQ(Message(get),
            "GET /p HTTP/1.1\r\nConnection: v\r\nHost: h\r\nAccept-Encoding: v\r\nRange: v\r\n"
            "User-Agent: Cartovel\r\nCheckCode: v\r\nX-Online-Host: v\r\n\r\n");
}

TEST(HttpRequest, UrlPartsFollowSchemeHostAndPortRules) {
  struct Case {
    const char* url;
    // Passed as the second argument of SetUrl. It replaces the host name in the Host line for the
    // plain port 80 URL, but the URL with port 8080 keeps its own name and port there. The host to
    // connect to comes from the URL in both cases.
    const char* hostHeader;
    const char* host;
    const char* path;
    int port;
    int https;
    // Looked for anywhere in the message, since the header order is covered by another test.
    const char* hostLine;
  } cases[] = {
      {"https://secure.example.com/a", "", "secure.example.com", "/a", 443, 1,
       "Host: secure.example.com\r\n"},
      {"http://h.example.com:8080/a", "other", "h.example.com", "/a", 8080, 0,
       "Host: h.example.com:8080\r\n"},
      {"http://h.example.com/a", "proxy.example", "h.example.com", "/a", 80, 0,
       "Host: proxy.example\r\n"},
      {"http:host.example/x", "", "host.example", "/x", 80, 0, "Host: host.example\r\n"},
      {"http:/host.example/x", "", "", "/host.example/x", 80, 0, "Host: \r\n"},
      {"plain.example/q", "", "plain.example", "/q", 80, 0, "Host: plain.example\r\n"},
      {"http://h", "", "h", "/", 80, 0, "Host: h\r\n"},
      // A scheme decides TLS; a named port is the port connected to.
      {"https://127.0.0.1:8443/t", "", "127.0.0.1", "/t", 8443, 1, "Host: 127.0.0.1:8443\r\n"},
      {"http://h/q?u=https://x", "", "h", "/q?u=https://x", 80, 0, "Host: h\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CVHttpGet get;
    ASSERT_EQ(get.SetUrl(Str(c.url), Str(c.hostHeader)), 1);
    EXPECT_EQ(korva_http_test::Ascii(get.GetHost()), c.host);
    EXPECT_EQ(korva_http_test::Ascii(get.GetPath()), c.path);
    EXPECT_EQ(get.GetPort(), c.port);
    EXPECT_EQ(get.IsHttps(), c.https);
    EXPECT_NE(Message(get).find(c.hostLine), std::string::npos) << Message(get);
  }
}

// A URL that names a port needs a scheme in front. Here the host name becomes the upper-case
// scheme, 8080 becomes the host, and the port falls back to 80; the call still reports success.
TEST(HttpRequest, ParseUrlTakesTheTextBeforeTheFirstColonAsScheme) {
  CVString scheme, host, path;
  int port = 0;
  ASSERT_EQ(CVHttpRequestBase::ParseURL(Str("host.example:8080/x"), scheme, host, path, port), 1);
  EXPECT_EQ(korva_http_test::Ascii(scheme), "HOST.EXAMPLE");
  EXPECT_EQ(korva_http_test::Ascii(host), "8080");
  EXPECT_EQ(korva_http_test::Ascii(path), "/x");
  EXPECT_EQ(port, 80);
}

TEST(HttpRequest, ProxyTextSplitsIntoHostAndPort) {
  CVString host;
  int port = 0;
  CVHttpRequestBase::GetHttpHostName(Str("10.0.0.1:3128"), host);
  CVHttpRequestBase::GetHttpPort(Str("10.0.0.1:3128"), port);
  EXPECT_EQ(korva_http_test::Ascii(host), "10.0.0.1");
  EXPECT_EQ(port, 3128);
  // The variables still hold the first proxy's values, so this also shows that text without a
  // colon overwrites both, the port with 80.
  CVHttpRequestBase::GetHttpHostName(Str("proxy"), host);
  CVHttpRequestBase::GetHttpPort(Str("proxy"), port);
  EXPECT_EQ(korva_http_test::Ascii(host), "proxy");
  EXPECT_EQ(port, 80);
}

// The equals sign of the range is encoded as %3D in the path, while the Range header is still sent
// with its value as given.
TEST(HttpRequest, RangeInUrlAppendsTheEncodedRangeToThePath) {
  struct Case {
    const char* url;
    const char* line;
  } cases[] = {
      {"http://h/f", "GET /f?Range=bytes%3D0-99 HTTP/1.1\r\n"},
      {"http://h/f?a=1&b=2", "GET /f?a=1&b=2&Range=bytes%3D0-99 HTTP/1.1\r\n"},
      {"http://h/f?a=1", "GET /f?a=1?Range=bytes%3D0-99 HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    CVHttpGet get;
    get.SetUrl(Str(c.url), CVString());
    get.SetRangeInUrl(1);
    get.AddHeader(Str("Range"), Str("bytes=0-99"));
    const std::string message = Message(get);
    // The two extra characters keep the line end in the comparison, so nothing may follow the
    // version.
    EXPECT_EQ(message.substr(0, message.find("\r\n") + 2), c.line);
    EXPECT_NE(message.find("Range: bytes=0-99\r\n"), std::string::npos);
  }
}

TEST(HttpRequest, OutsideTextCannotBreakTheRequestLineOrHeaders) {
  CVHttpGet get;
  EXPECT_EQ(get.SetUrl(Str("http://h/a b"), CVString()), 0);
  // A refused URL must not leave its host behind.
  EXPECT_TRUE(get.GetHost().IsEmpty());
  EXPECT_EQ(get.SetUrl(Str("http://h/a\r\nX-Evil: 1"), CVString()), 0);
  EXPECT_EQ(get.SetUrl(Str("http://h/a"), Str("h\r\nX-Evil: 1")), 0);
  // 70000 is above 65535, the highest port number.
  EXPECT_EQ(get.SetUrl(Str("http://h:70000/a"), CVString()), 0);

  // The header checks need an accepted URL, so that a message can be built at the end.
  ASSERT_EQ(get.SetUrl(Str("http://h/a"), CVString()), 1);
  EXPECT_EQ(get.AddHeader(Str("X-A"), Str("1\r\nX-Evil: 1")), 0);
  EXPECT_EQ(get.AddHeader(Str("X A"), Str("1")), 0);
  EXPECT_EQ(get.AddHeader(Str("X:A"), Str("1")), 0);
  EXPECT_EQ(get.AddHeader(CVString(), Str("1")), 0);
  // Spaces and tabs are allowed inside a value, though a space in a name is refused.
  EXPECT_EQ(get.AddHeader(Str("X-A"), Str("a b\tc")), 1);
  // The earlier calls returned 0; this shows that none of their text reached the message either.
  EXPECT_EQ(Message(get).find("Evil"), std::string::npos);
}

TEST(HttpRequest, AddingAHeaderRebuildsTheHead) {
  CVHttpGet get;
  get.SetUrl(Str("http://h/a"), CVString());
  // Called only for its effect: reading the message fills the head text that the next line looks
  // at.
  Message(get);
  EXPECT_FALSE(get.GetHeadText().IsEmpty());
  get.AddHeader(Str("Connection"), Str("Keep-Alive"));
  // An empty text means the built head was dropped, so the next read has to build it again with
  // the new header.
  EXPECT_TRUE(get.GetHeadText().IsEmpty());
  EXPECT_EQ(Message(get).find("GET /a HTTP/1.1\r\nConnection: Keep-Alive\r\n"), 0u);
}

TEST(HttpRequest, GetSendDataRefusesBadArgumentsAndEndsAtTheEnd) {
  CVHttpGet get;
  get.SetUrl(Str("http://h/a"), CVString());
  unsigned char buffer[8];
  EXPECT_EQ(get.GetSendData(nullptr, 0, 8), -1);
  EXPECT_EQ(get.GetSendData(buffer, -1, 8), -1);
  EXPECT_EQ(get.GetSendData(buffer, 0, 0), -1);
  // An offset right at the end is not an error: it gives 0, where bad arguments give -1.
  // MessageInPieces relies on this to stop.
  EXPECT_EQ(get.GetSendData(buffer, get.GetSendDataSize(), 8), 0);
  EXPECT_EQ(MessageInPieces(get, 5), Message(get));
}

TEST(HttpRequest, PostWithFieldsOnlyIsUrlFormEncoded) {
  CVHttpPost post;
  post.SetUrl(Str("http://h/submit"), CVString());
  post.AddPostField(Str("a"), Str("1"));
  post.AddPostField(Str("b"), Str("2"));
  const std::string message = Message(post);
  EXPECT_NE(message.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  // "a=1" and "b=2" take three bytes each and the ampersand one, which makes 7.
  EXPECT_NE(message.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_EQ(message.substr(message.size() - 7), "a=1&b=2");
  // Content-Length was added after Content-Type, so it comes first.
  EXPECT_LT(message.find("Content-Length"), message.find("Content-Type"));
}

TEST(HttpRequest, PostWithAFieldAndAFileIsAMultipartForm) {
  TempDir dir;
  // Written with backslashes: the file name is what follows the last one.
  std::string path = dir.Write("sub/dir/note.txt", "FILEDATA");
  // The file must still be found through the changed path, because its content is expected in the
  // body.
  for (char& c : path) c = c == '/' ? '\\' : c;
  CVHttpPost post;
  post.SetUrl(Str("http://h/up"), CVString());
  post.AddPostField(Str("k"), Str("v"));
  ASSERT_EQ(post.AddPostFile(Str("f"), Str(path.c_str()), Str("text/plain")), 1);
  // The first delimiter starts the body directly, while later ones follow a line break that
  // belongs to the delimiter and not to the part before it. The last one ends in two dashes with
  // no line break after it.
  const std::string body =
      "--" + kB + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv" + "\r\n--" + kB +
      "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"note.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nFILEDATA\r\n--" +
      kB + "--";
  const std::string message = Message(post);
  // The first blank line ends the head; skipping its four characters leaves the body.
  EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4), body);
  EXPECT_NE(message.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(message.find("Content-Type: multipart/form-data; boundary=" + kB + "\r\n"),
            std::string::npos);
  // Windows of 7 bytes start and end in the middle of the head, the field and the file content, so
  // joins between these pieces are tested as well.
  EXPECT_EQ(MessageInPieces(post, 7), message);
}

// Fields come first, then data and file parts, each group in the hash order of
// its names (not the order they were added); a clone writes the same bytes.
TEST(HttpRequest, MultipartPartsFollowTheHashOrderOfTheirNames) {
  TempDir dir;
  const std::string path = dir.Write("f.txt", "FF");
  CVHttpPost post;
  post.SetUrl(Str("http://h/up"), CVString());
  // Each name doubles as its value, so a value that ended up under another name would be noticed.
  for (const char* name : {"zeta", "alpha", "mid", "k9"}) post.AddPostField(Str(name), Str(name));
  const unsigned char data[] = {'d'};
  for (const char* name : {"b2", "a1", "c3"}) ASSERT_EQ(post.AddPostBinData(Str(name), data, 1), 1);
  ASSERT_EQ(post.AddPostFile(Str("file"), Str(path.c_str()), Str("text/plain")), 1);
  // Replacing an item keeps one part of that name.
  ASSERT_EQ(post.AddPostBinData(Str("a1"), data, 1), 1);
  // The clone is made before any message is built, so it has to produce its bytes from the copied
  // items.
  std::unique_ptr<CVHttpRequestBase> copy(post.Clone());
  ASSERT_NE(copy, nullptr);
  // Has no line break in front, unlike the helper for data parts below, so the expected body joins
  // the fields with explicit ones.
  const auto field = [](const std::string& name) {
    return "--" + kB + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + name;
  };
  const auto part = [](const std::string& name) {
    return "\r\n--" + kB + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\nd";
  };
  // Fields added as zeta, alpha, mid, k9 are expected as k9, mid, alpha, zeta, and data parts
  // added as b2, a1, c3 as a1, c3, b2. The order depends on the hash, so a change to the hash or
  // the table size can break this text.
  const std::string body =
      field("k9") + "\r\n" + field("mid") + "\r\n" + field("alpha") + "\r\n" + field("zeta") +
      part("a1") + part("c3") + part("b2") + "\r\n--" + kB +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nFF\r\n--" +
      kB + "--";
  const std::string message = Message(post);
  EXPECT_EQ(message.substr(message.find("\r\n\r\n") + 4), body);
  EXPECT_EQ(Message(*copy), message);
}

TEST(HttpRequest, PostWithOnlyRawDataStartsWithTheBoundary) {
  CVHttpPost post;
  post.SetUrl(Str("http://h/up"), CVString());
  const unsigned char data[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(post.AddPostBinData(Str("bin"), data, 4), 1);
  const std::string message = Message(post);
  const std::string body = message.substr(message.find("\r\n\r\n") + 4);
  // The length 4 is given because the data starts with a zero byte, which would otherwise end the
  // string at once.
  EXPECT_EQ(body, "--" + kB + "\r\nContent-Disposition: form-data; name=\"bin\"\r\n\r\n" +
                      std::string("\0\1\2\xFF", 4) + "\r\n--" + kB + "--");
  // Data of length zero and a null pointer are both refused.
  EXPECT_EQ(post.AddPostBinData(Str("none"), data, 0), 0);
  EXPECT_EQ(post.AddPostBinData(Str("none"), nullptr, 4), 0);
}

// Even without a body the length is stated, and no Content-Type is sent.
TEST(HttpRequest, EmptyPostSendsContentLengthZero) {
  CVHttpPost post;
  post.SetUrl(Str("http://h/e"), CVString());
  EXPECT_EQ(Message(post),
            "POST /e HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nUser-Agent: Cartovel\r\n\r\n");
}

TEST(HttpRequest, MultipartNamesAreEscapedAndContentLengthCountsBytes) {
  CVHttpPost post;
  post.SetUrl(Str("http://h/up"), CVString());
  const unsigned char data[] = {'x'};
  // The quote and the line break would end the quoted name early, so they are expected as %22, %0D
  // and %0A; the colon and the space stay as they are.
  post.AddPostBinData(Str("a\"\r\nX-Evil: 1"), data, 1);
  // In UTF-8 the first character takes two bytes and the second three, so a length counted in
  // characters would be 3 too small.
  post.AddPostField(Str("t"), CVString(HttpW(u"\u00e9\u4e2d")));
  const std::string message = Message(post);
  EXPECT_NE(message.find("name=\"a%22%0D%0AX-Evil: 1\""), std::string::npos);
  EXPECT_NE(message.find("\xC3\xA9\xE4\xB8\xAD"), std::string::npos);
  const std::string body = message.substr(message.find("\r\n\r\n") + 4);
  EXPECT_NE(message.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(static_cast<int>(message.size()), post.GetSendDataSize());
  EXPECT_EQ(post.AddPostFile(Str("g"), Str("/no/such/file"), Str("text/plain")), 0);
}

TEST(HttpRequest, AFileThatCannotBeReadFailsTheSend) {
  TempDir dir;
  const std::string path = dir.Write("gone.bin", "0123456789");
  CVHttpPost post;
  post.SetUrl(Str("http://h/up"), CVString());
  ASSERT_EQ(post.AddPostFile(Str("f"), Str(path.c_str()), Str("application/octet-stream")), 1);
  // The size is taken while the file still exists; the content is read only when the data is
  // fetched, which is why removing the file matters afterwards.
  const int size = post.GetSendDataSize();
  ASSERT_GT(size, 0);
  std::remove(path.c_str());
  std::string out(static_cast<std::size_t>(size), '\0');
  // The whole read fails with -1, although the head and the form text before the file could still
  // have been delivered.
  EXPECT_EQ(post.GetSendData(reinterpret_cast<unsigned char*>(out.data()), 0, size), -1);
}

TEST(HttpRequest, BodyIsBuiltOnceAndCloneCarriesEverything) {
  CVHttpPost post;
  post.SetUrl(Str("https://h/up"), CVString());
  post.SetRangeInUrl(1);
  post.AddHeader(Str("CheckCode"), Str("abc"));
  const unsigned char data[] = {'1', '2', '3'};
  post.AddPostBinData(Str("d"), data, 3);
  // Cloned before the first message and before the late field, so both objects build the same body
  // on their own.
  std::unique_ptr<CVHttpRequestBase> copy(post.Clone());
  ASSERT_NE(copy, nullptr);
  const std::string original = Message(post);
  // The body was already built by the read above, so this field no longer reaches it.
  post.AddPostField(Str("late"), Str("x"));
  EXPECT_EQ(Message(post), original);
  EXPECT_EQ(Message(*copy), original);
  EXPECT_EQ(copy->IsHttps(), 1);
  // The URL names no port, so 443 follows from the https scheme and must survive the copy.
  EXPECT_EQ(copy->GetPort(), 443);
  EXPECT_EQ(copy->GetRangeInUrl(), 1);
}

}  // namespace
}  // namespace vi_map
}  // namespace _korva_vi
