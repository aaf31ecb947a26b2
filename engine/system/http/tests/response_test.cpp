// The response parser: the same answer in any split, its habits, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/system/http/CVHttpResponse.h"
#include "engine/system/http/tests/http_test_support.h"

namespace _korva_vi {
namespace vi_map {
namespace {

using korva_http_test::Ascii;
using korva_http_test::Str;

// Returns AppendData's own result: 0 when the bytes were taken, a negative code when they were
// refused.
int Feed(CVHttpResponse& r, const std::string& bytes) {
  return r.AppendData(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
}

std::string Header(const CVHttpResponse& r, const char* name) {
  CVString key = Str(name);
  CVString value;
  return r.GetHeader(key, value) ? Ascii(value) : "<none>";
}

// The seven-byte buffer makes longer bodies take several reads; the loop ends at 0 and at a
// negative error.
std::string Body(CVHttpResponse& r) {
  std::string out;
  unsigned char buffer[7];
  int n;
  while ((n = r.ReadData(buffer, sizeof buffer)) > 0)
    out.append(reinterpret_cast<char*>(buffer), n);
  return out;
}

// What a caller can see of a parsed answer.
std::string Outcome(CVHttpResponse& r, int result) {
  // Body drains the response, so one parsed answer can be summed up just once.
  return std::to_string(result) + "|" + std::to_string(r.GetStatusCode()) + "|" +
         std::to_string(r.IsHeadComplete()) + "|" + std::to_string(r.IsBodyReadFinished()) + "|" +
         std::to_string(r.GetContentLength()) + "|" + std::to_string(r.GetRangeStart()) + "," +
         std::to_string(r.GetRangeEnd()) + "," + std::to_string(r.GetRangeTotal()) + "|" +
         std::to_string(r.IsChunked()) + std::to_string(r.IsGzip()) + "|" +
         std::to_string(r.GetReceived()) + "|" + Header(r, "X-Tag") + "|" + Body(r);
}

// The answers cover a counted body, a range, a chunked gzip body with an extension and a trailer,
// a 404 without a blank after the colon, and a body with no stated length.
const char* const kAnswers[] = {
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Tag: a\r\n\r\nhello",
    "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\nContent-Length: "
    "3\r\n\r\nabc",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n"
    "5;ext=1\r\nhello\r\n3\r\n, w\r\n0\r\nX-Trailer: t\r\n\r\n",
    "HTTP/1.1 404 Not Found\r\nX-Tag:value\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.0 200\r\nX-Tag: b\r\n\r\nclose-delimited body",
};

TEST(HttpResponse, AnyPiecesParseTheSameAsOneRead) {
  for (const char* text : kAnswers) {
    SCOPED_TRACE(text);
    const std::string answer = text;
    CVHttpResponse whole;
    whole.Reset();
    const std::string expected = Outcome(whole, Feed(whole, answer));

    CVHttpResponse bytewise;
    bytewise.Reset();
    int result = 0;
    for (char c : answer) result = result < 0 ? result : Feed(bytewise, std::string(1, c));
    EXPECT_EQ(Outcome(bytewise, result), expected);

    CVHttpResponse split;  // reused across answers through Reset
    // The cut runs from 1 to size - 1 so that neither piece is empty, as AppendData refuses empty
    // input with -6.
    for (std::size_t cut = 1; cut < answer.size(); ++cut) {
      split.Reset();
      int first = Feed(split, answer.substr(0, cut));
      int second = first < 0 ? first : Feed(split, answer.substr(cut));
      ASSERT_EQ(Outcome(split, second), expected) << "cut at " << cut;
    }
  }
}

TEST(HttpResponse, StatusLineAndHeaderHabitsAreKept) {
  // The value is expected to start at the second character after the colon, which is why
  // "x-tag:value" yields "alue". A status line without a reason phrase, with an overlong number or
  // without sense yields 404.
  struct Case {
    const char* head;
    unsigned int status;
    const char* tag;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nX-Tag: v\r\n\r\n", 200, "v"},
      {"HTTP/1.1 200\r\nX-Tag: v\r\n\r\n", 404, "v"},  // no reason phrase
      {"HTTP/1.1 302 Found\r\nx-tag:value\r\n\r\n", 302, "alue"},
      {"HTTP/1.1 123456789012345 Long\r\n\r\n", 404, "<none>"},
      {"garbage\r\nno colon here\r\n:empty name\r\nX-TAG: last\r\n\r\n", 404, "last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    CVHttpResponse r;
    r.Reset();
    // Odd heads are no parse errors: all five cases return 0, and lines without a usable name
    // leave the later X-TAG line readable.
    EXPECT_EQ(Feed(r, c.head), 0);
    EXPECT_EQ(r.GetStatusCode(), c.status);
    EXPECT_EQ(Header(r, "X-Tag"), c.tag);
  }
}

TEST(HttpResponse, GetHeaderLowerCasesTheCallersName) {
  CVHttpResponse r;
  r.Reset();
  Feed(r, "HTTP/1.1 200 OK\r\nCheckCode: 42\r\n\r\n");
  CVString name = Str("CheckCode");
  CVString value;
  EXPECT_EQ(r.GetHeader(name, value), 1);
  // The lookup lower-cases the caller's own string, so code that needs the original spelling must
  // keep a copy.
  EXPECT_EQ(Ascii(name), "checkcode");
  EXPECT_EQ(Ascii(value), "42");
}

TEST(HttpResponse, ChunkedBodiesEndInTheEndStateOrFailWithACode) {
  // State 8 is the end state. Sizes are hexadecimal, so sixteen digits ending in 10 mean 16 bytes,
  // and 80000000 is 2147483648, one above the largest signed 32-bit number. A size that is too
  // long or too large goes with error 1, an empty size line with 2, and data not followed by a
  // line end with 3.
  struct Case {
    const char* body;
    int result;
    int state;
    int received;
    unsigned int error;
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", 0, 8, 5, 0},
      {"5;name=value\r\nhello\r\n0\r\n\r\n", 0, 8, 5, 0},
      {"0000000000000010\r\n0123456789abcdef\r\n0\r\n\r\n", 0, 8, 16, 0},
      {"00000000000000010\r\n", -5, 1, 0, 1},  // 17 digits
      {"\r\n", -5, 1, 0, 2},
      {"5\r\nhelloX", -5, 5, 5, 3},
      {"80000000\r\n", -5, 1, 0, 1},  // beyond a signed 32-bit count
      {"1\r\na\r\n0\r\nA: 1\r\nB: 2\r\n\r\n", 0, 8, 1, 0},
      {"1\r\na\r\n0\r\nA: 1\rX", -5, 10, 1, 0},
      {"5\r\nhel", 0, 4, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CVHttpResponse r;
    r.Reset();
    EXPECT_EQ(
        Feed(r, std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body),
        c.result);
    // Input that merely breaks off is no failure: "hel" out of five bytes gives result 0 with
    // three received, in a state other than 8.
    EXPECT_EQ(r.GetChunkState(), c.state);
    EXPECT_EQ(r.GetReceived(), c.received);
    EXPECT_EQ(r.GetChunkError(), c.error);
    EXPECT_EQ(r.IsBodyReadFinished(), c.state == 8);
  }
}

TEST(HttpResponse, CompletenessFollowsContentLength) {
  CVHttpResponse r;
  r.Reset();
  Feed(r, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n");
  EXPECT_FALSE(r.IsBodyReadFinished());
  Feed(r, "\r\nab");
  EXPECT_EQ(r.GetAvailable(), 2);  // body bytes of the head's last read are stored at once
  EXPECT_FALSE(r.IsBodyReadFinished());
  Feed(r, "cd");
  EXPECT_TRUE(r.IsBodyReadFinished());
  unsigned char buffer[100];
  EXPECT_EQ(r.ReadData(buffer, 100), 4);
  EXPECT_EQ(r.GetAvailable(), 0);
  EXPECT_EQ(r.ReadData(buffer, 100), 0);
  // A null buffer and a zero size give -1, while an empty store gives 0, so a caller can tell
  // misuse from nothing to read.
  EXPECT_EQ(r.ReadData(nullptr, 100), -1);
  EXPECT_EQ(r.ReadData(buffer, 0), -1);

  for (const char* head :
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"}) {
    // No Content-Length counts as finished once the head is in, just like a length of 0.
    r.Reset();
    Feed(r, head);
    EXPECT_TRUE(r.IsBodyReadFinished()) << head;
  }
}

TEST(HttpResponse, RefusesEmptyInputOversizedHeadsAndSizesBeyond2To31) {
  CVHttpResponse r;
  r.Reset();
  EXPECT_EQ(r.AppendData(reinterpret_cast<const unsigned char*>("x"), 0), -6);
  EXPECT_EQ(Feed(r, "HTTP/1.1 200 OK\r\n\r\n"), 0);
  EXPECT_EQ(r.AppendHeaderData('x'), -5);

  r.Reset();
  // The filler alone is kMaxHeadBytes long, so with the status line and name in front the head
  // goes over the limit.
  EXPECT_EQ(Feed(r, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(CVHttpResponse::kMaxHeadBytes, 'a')),
            -5);

  for (const char* head : {"HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\n",
                           "HTTP/1.1 206 OK\r\nContent-Range: bytes 0-1/99999999999\r\n\r\n"}) {
    r.Reset();
    EXPECT_EQ(Feed(r, head), -5) << head;
  }
  r.Reset();
  EXPECT_EQ(Feed(r, "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n"), 0);
  EXPECT_EQ(r.GetContentLength(), 2147483647);
}

// Regression: negative sizes went on into the client's offset arithmetic.
TEST(HttpResponse, RefusesNegativeSizesAndRangesEndingBeforeTheyStart) {
  struct Case {
    const char* header;
    int result;
  };
  const Case cases[] = {
      {"Content-Length: -1", -5},
      {"Content-Range: bytes -2147483647-/100", -5},
      {"Content-Range: bytes 0--3/100", -5},
      {"Content-Range: bytes 0-9/-100", -5},
      {"Content-Range: bytes 10-9/100", -5},
      {"Content-Range: bytes 9-9/100", 0},
      {"Content-Range: bytes 0-2147483647/100", 0},  // the client checks it against the body
      {"Content-Range: bytes */100", 0},
  };
  for (const Case& c : cases) {
    CVHttpResponse r;
    r.Reset();
    EXPECT_EQ(Feed(r, std::string("HTTP/1.1 206 OK\r\n") + c.header + "\r\n\r\n"), c.result)
        << c.header;
  }
}

TEST(HttpResponse, ContentRangeReadsEachNumberAfterItsMark) {
  CVHttpResponse r;
  r.Reset();
  Feed(r, "HTTP/1.1 206 OK\r\nContent-Range: bytes 0-99/1000\r\n\r\n");
  EXPECT_EQ(r.GetRangeStart(), 0);
  EXPECT_EQ(r.GetRangeEnd(), 99);
  EXPECT_EQ(r.GetRangeTotal(), 1000);
  r.Reset();
  // Without a unit in front the start is not found, and without a slash neither is the total; both
  // stay -1 while the end is still read after the dash.
  Feed(r, "HTTP/1.1 206 OK\r\nContent-Range: 5-9\r\n\r\n");
  EXPECT_EQ(r.GetRangeStart(), -1);
  EXPECT_EQ(r.GetRangeEnd(), 9);
  EXPECT_EQ(r.GetRangeTotal(), -1);
}

}  // namespace
}  // namespace vi_map
}  // namespace _korva_vi
