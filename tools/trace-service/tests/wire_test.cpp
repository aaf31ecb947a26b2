/*
 * Checks the gateway's frame encoder, stream reader and byte reader without a network. Encoded
 * frames are compared with fixed hex, while the stream reader is fed frames from the separately
 * written test client, so the two sides check each other. Malformed and cut-off input must be
 * reported, not read past.
 */
#include "tools/trace-service/wire.h"

#include <gtest/gtest.h>

#include "tools/trace-service/tests/test_client.h"

namespace korva::trace_service {
namespace {

using testclient::cat;

// Dereferences the result unchecked, so h must be valid hex.
Bytes hex_bytes(const std::string& h) { return *from_hex(h); }

TEST(FrameLayout, FullFramesMatchTheDocumentedByteLayout) {
  // A one-byte payload gives a 26-byte frame whose length field is 21.
  Bytes f = encode_frame(0x1011, 0x01020304, {0xAB}, 0x0A0B0C0D);
  EXPECT_EQ(hex(f),
            "ff4c554d4100150201020304000000001011"
            "02"
            "ab"
            "0a0b0c0d"
            "04d2");
  // A pack acknowledgement carries no payload: 25 bytes, length field 20.
  Bytes ack = encode_frame(0x1009, 7, {}, 0);
  EXPECT_EQ(ack.size(), 25u);
  EXPECT_EQ(hex(Bytes(ack.begin(), ack.begin() + 18)), "ff4c554d4100140200000007000000001009");
  EXPECT_EQ(hex(heartbeat_frame()), "ff4c554d410003fd");
}

TEST(FrameReader, ReassemblesFramesWhateverTheReadBoundaries) {
  // The frames take 57, 8 and 73 bytes, 138 in all. Step 1 splits every field, step 7 ends with a
  // chunk of 5, and the full size delivers three frames in one append, which is why next() is
  // called until it needs more.
  const Bytes stream = cat({testclient::frame(17, 5, Bytes(32, 0x11)), testclient::heartbeat(),
                            testclient::frame(9, 6, Bytes(48, 0x22))});
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      reader.append(stream.data() + at, std::min(step, stream.size() - at));
      Frame f;
      std::string error;
      FrameReader::Status s;
      while ((s = reader.next(f, error)) == FrameReader::Status::kFrame) frames.push_back(f);
      ASSERT_EQ(s, FrameReader::Status::kNeedMore) << "step " << step << ": " << error;
    }
    ASSERT_EQ(frames.size(), 3u) << "step " << step;
    EXPECT_EQ(frames[0].business_id, 17);
    EXPECT_EQ(frames[0].msg_no, 5u);
    EXPECT_EQ(frames[0].payload, Bytes(32, 0x11));
    EXPECT_TRUE(frames[1].heartbeat);
    EXPECT_EQ(frames[2].business_id, 9);
    EXPECT_EQ(frames[2].payload, Bytes(48, 0x22));
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(FrameReader, RejectsMalformedStreamsAsSoonAsTheBytesShowIt) {
  struct Case {
    const char* name;
    std::string hex;
  };
  // Most inputs stop short of a full frame, yet must give kBad rather than kNeedMore. The wrong
  // magic shows after five bytes, and a length of 2 before any kind byte arrives; 0x0a is 10,
  // below the 20 a full frame needs.
  const Case cases[] = {
      {"junk before the start byte", "00ff4c554d410003fd"},
      {"wrong magic", "ff4c554d42"},
      {"length below 3", "ff4c554d410002"},
      {"short frame with a longer length", "ff4c554d410004fd00"},
      {"unknown frame kind", "ff4c554d41001503"},
      {"full frame shorter than its header", "ff4c554d41000a02"},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    Bytes b = hex_bytes(c.hex);
    reader.append(b.data(), b.size());
    Frame f;
    std::string error;
    EXPECT_EQ(reader.next(f, error), FrameReader::Status::kBad) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // A valid frame's first bytes are not an error, only incomplete.
  FrameReader reader;
  Bytes head = hex_bytes("ff4c554d");
  reader.append(head.data(), head.size());
  Frame f;
  std::string error;
  EXPECT_EQ(reader.next(f, error), FrameReader::Status::kNeedMore);
}

TEST(ByteReader, ReportsReadsPastTheEndInsteadOfReadingOn) {
  Bytes data{0x00, 0x05, 'a', 'b'};
  ByteReader r(data);
  // The prefix promises 5 bytes but only 2 follow. The read gives an empty string, not the partial
  // "ab", and leaves nothing for later reads.
  EXPECT_EQ(r.str16(), "");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

}  // namespace
}  // namespace korva::trace_service
