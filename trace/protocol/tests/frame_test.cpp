/*
 * Pins the byte layout of request frames, the handshake that opens a session, the reading of
 * answers into JSON text, and the reassembly of frames from a byte stream. TraceSdkApp builds and
 * parses single whole frames, while FrameReader only cuts a stream into such frames and needs no
 * session. Most messages other than heartbeat, connect and pack acknowledgement depend on a
 * session, so tests call establish or run the connect exchange first. A rejected request or answer
 * shows up as an empty string.
 */
#include <thread>

#include "trace/protocol/FrameReader.h"
#include "trace/protocol/protocol_messages.h"
#include "trace/protocol/tests/protocol_fixtures.h"

namespace tracesdk {
namespace {

using testing::hex;
using testing::unhex;

// Handed to the app as its clock, so the time bytes of a built frame are known: 65000000 in hex.
constexpr std::uint64_t kNow = 0x65000000;

// A request that writes one byte, registered under an identifier no message uses.
class OneByteRequest final : public ProtocolRequestBase {
 public:
  int build_data(std::string& payload, ProtocolRequestExtData&) override {
    payload = "X";
    return 0;
  }
};

class Frames : public ::testing::Test {
 protected:
  TraceSdkApp app{std::string(DEFAULT_SESSION_IV), [] { return kNow; }};
};

TEST_F(Frames, HeartbeatIsTheEightByteShortFrameWhateverTheSession) {
  EXPECT_EQ(hex(app.build_heartbeat_protocol_data()), "ff4c554d410003fd");
  EXPECT_EQ(hex(app.build_request_protocol_data(1, 5)), "")
      << "never a full frame around an empty payload";
  testing::establish(app);
  EXPECT_EQ(hex(app.build_heartbeat_protocol_data()), "ff4c554d410003fd");
}

TEST_F(Frames, FrameLaysOutHeaderPayloadTimeAndEndBytes) {
  // The registration has to exist before the build call, which looks the identifier 200 (0x00c8)
  // up among the request factories.
  ProtocolRequestFactoryRegister<ProtocolRequestFactoryOf<OneByteRequest, 200>> one_byte;
  testing::establish(app);
  const std::string frame = app.build_request_protocol_data(200, 0x01020304);
  // The length field counts everything after the start byte and "LUMA", itself included: 26 - 5 =
  // 21 = 0x0015. The payload stays the plain 58 despite the open session, so sealing is not done
  // by the framing step.
  EXPECT_EQ(hex(frame), "ff" + hex("LUMA") +
                            "0015"
                            "02"
                            "01020304"
                            "00000000"
                            "00c8"
                            "02"
                            "58"
                            "65000000"
                            "04d2");
  EXPECT_EQ(frame.size(), 26u);
  EXPECT_EQ(hex(app.build_request_protocol_data(200, 0).substr(8, 4)), "65000000")
      << "message number 0 means now";
}

TEST_F(Frames, OnlyTheConnectFrameCanBeBuiltBeforeASessionAndItCarriesThePublicKey) {
  app.set_app_info("ak", "car", 5, "m", "");
  EXPECT_EQ(app.build_request_protocol_data(17, 1), "");
  EXPECT_EQ(app.build_request_protocol_data(0x0777, 1), "") << "no factory";
  const std::string frame = app.build_request_protocol_data(16, 1);
  // 25 bytes of framing, a two-byte length and the 162-byte DER key make 189. The frame length is
  // then 189 - 5 = 184 = 0x00b8, and the key length at offset 19 is 0x00a2.
  ASSERT_EQ(frame.size(), 25u + 2 + 162);
  EXPECT_EQ(hex(frame.substr(5, 2)), "00b8");
  EXPECT_EQ(hex(frame.substr(16, 2)), "0010");
  EXPECT_EQ(hex(frame.substr(19, 2)), "00a2");
  EXPECT_EQ(hex(frame.substr(frame.size() - 2)), "04d2");
  EXPECT_EQ(app.build_request_protocol_data(17, 1), "") << "no session until the connect answer";
}

TEST_F(Frames, SessionRoundTripFromKeyPairToLoginAnswer) {
  // Building the connect frame creates the key pair, so the answer must be wrapped under the key
  // taken from this very frame.
  const std::string connect = app.build_request_protocol_data(16, 1);
  const std::string payload = testing::frame_payload(connect);
  ByteReader reader(payload);
  const std::string der = reader.str16();
  const std::string key(32, 'S');  // AES-256 session
  EXPECT_EQ(app.parse_response_protocol_data(testing::connect_answer(testing::wrap_key(der, key))),
            R"({"business_id":4112,"operat_result":1})");
  ASSERT_TRUE(app.session_established());

  app.set_app_info("A", "E", 5, "M", "");
  app.set_device_info("", "", "", "os", "v", "", "", "");
  const std::string login = app.build_request_protocol_data(17, 2);
  // The service number is written before the entity name, though set_app_info takes it after. Of
  // the seven empty texts passed in, just one 00 appears, so an empty text does not always leave a
  // length byte.
  EXPECT_EQ(hex(testing::open(testing::frame_payload(login), key)),
            "0141"
            "0000000000000005"
            "0145"
            "014d"
            "00"
            "02" +
                hex("os") + "01" + hex("v"));

  // The sealed bytes hold result 1, activation 0, then 0x0a = 10, 0x14 = 20 and capacity 3.
  // Message number, extension word and time stamp come from the unsealed frame around them and
  // return as msg_flag, ext_data and time_flag.
  const std::string answer = testing::answer_frame(
      0x1011, 2, testing::seal(unhex("01 00 0a 14 03 00 00 00 00 00"), key), 0x0000010a, 1234567);
  EXPECT_EQ(
      app.parse_response_protocol_data(answer),
      R"({"business_id":4113,"operat_result":1,"is_activated":0,"heartbeat_period":10,)"
      R"("packed_data_transmit_period":20,"packed_data_capacity":3,"packed_data_need_response":0,)"
      R"("module_switch":0,"sensor_wakeup_threshold":0,"volume_size":0,"location_info_sample_period":0,)"
      R"("msg_flag":2,"ext_data":"0000010a","time_flag":1234567})");
}

TEST_F(Frames, RefusedOrUndecryptableConnectAnswerLeavesNoSession) {
  // A session is opened first so that the refusal has something to clear.
  testing::establish(app);
  EXPECT_EQ(app.parse_response_protocol_data(testing::answer_frame(0x1010, 1, unhex("00"))),
            R"({"business_id":4112,"operat_result":0})");
  EXPECT_FALSE(app.session_established());

  testing::establish(app);
  EXPECT_EQ(app.parse_response_protocol_data(testing::connect_answer(std::string(128, '\x05'))),
            "");
  EXPECT_FALSE(app.session_established()) << "a key that does not unwrap clears the session";
  // The payload announces 0x0080 = 128 key bytes and carries 5.
  EXPECT_EQ(app.parse_response_protocol_data(
                testing::answer_frame(0x1010, 1, unhex("01 0080") + "short")),
            "")
      << "a key length past the payload";
}

TEST_F(Frames, PackAcknowledgementIsReadWithoutASession) {
  const std::string ack = testing::answer_frame(0x1009, 7, "");
  ASSERT_EQ(ack.size(), 25u);
  EXPECT_EQ(app.parse_response_protocol_data(ack), R"({"business_id":4105,"msg_flag":7})");
  // The length field still fits, 65512 + 20 = 65532, but the whole frame is 65537 bytes. A total
  // kept in 16 bits would wrap to 1.
  EXPECT_EQ(
      app.parse_response_protocol_data(testing::answer_frame(0x1009, 8, std::string(65512, 'p'))),
      R"({"business_id":4105,"msg_flag":8})")
      << "frames whose size does not fit 16 bits are read too";
}

TEST_F(Frames, MalformedOrUnreadableAnswersAreRejected) {
  testing::establish(app);
  const std::string good = testing::answer_frame(0x100C, 1, testing::seal("\x01"));
  ASSERT_NE(app.parse_response_protocol_data(good), "");
  std::string wrong_magic = good;
  wrong_magic[2] = 'X';
  // Bytes 5 and 6 hold the length. A value of 2 is too small, since the shortest frame, the
  // heartbeat, already has 3.
  std::string short_length = good;
  short_length[5] = 0;
  short_length[6] = 2;
  std::string long_length = good;
  // One sealed byte fills a 16-byte block, so the length is 36 and adding one cannot carry into
  // the upper byte.
  long_length[6] = static_cast<char>(long_length[6] + 1);
  // Some entries damage the framing, others keep it intact and fail later. The truncated payload,
  // for instance, has a correct length field, but its 15 bytes are no whole cipher block.
  const std::pair<std::string, std::string> rejected[] = {
      {"empty", ""},
      {"no start byte", good.substr(1)},
      {"wrong magic", wrong_magic},
      {"cut header", good.substr(0, 6)},
      {"length below 3", short_length},
      {"length past the end", long_length},
      {"body too short", good.substr(0, 7) + std::string(10, '\0')},
      {"truncated payload", testing::answer_frame(0x100C, 1, testing::seal("\x01").substr(0, 15))},
      {"empty payload", testing::answer_frame(0x100C, 1, "")},
      {"no response class", testing::answer_frame(0x1003, 1, testing::seal("\x01"))},
      {"heartbeat short frame with another kind", unhex("ff4c554d410003fe")},
  };
  for (const auto& [what, frame] : rejected)
    EXPECT_EQ(app.parse_response_protocol_data(frame), "") << what;
  // The rejected frames must leave the app able to read the next good one.
  EXPECT_EQ(app.parse_response_protocol_data(unhex("ff4c554d410003fd")), R"({"business_id":4097})");

  TraceSdkApp fresh;
  EXPECT_EQ(fresh.parse_response_protocol_data(good), "") << "no session to open the payload";
}

TEST_F(Frames, ConcurrentPacksEachCarryTheirOwnData) {
  testing::establish(app);
  // Both threads build through the same app with different fill characters, so a payload kept in
  // shared state would show the other thread's letters. Each thread counts in its own variable,
  // which is read only after the join.
  auto packer = [this](char fill, int* good) {
    for (int i = 0; i < 40; ++i) {
      const std::string frame = app.build_pack_protocol_data(0, std::string(64, fill), 1);
      *good += testing::open(testing::frame_payload(frame)) ==
               std::string(1, '\0') + std::string(64, fill);
    }
  };
  int good_a = 0, good_b = 0;
  std::thread a(packer, 'a', &good_a);
  std::thread b(packer, 'b', &good_b);
  a.join();
  b.join();
  EXPECT_EQ(good_a, 40);
  EXPECT_EQ(good_b, 40);
}

class Reassembly : public ::testing::Test {
 protected:
  // Feeds the chunks one by one to the same reader and gathers the frames, so bytes left over from
  // one call carry into the next.
  std::vector<std::string> feed_all(std::initializer_list<std::string> chunks) {
    std::vector<std::string> out;
    for (const auto& chunk : chunks) {
      for (auto& f : reader.feed(chunk)) out.push_back(std::move(f));
    }
    return out;
  }
  FrameReader reader;
  const std::string heartbeat = unhex("ff4c554d410003fd");
  const std::string ack7 = testing::answer_frame(0x1009, 7, "");
  const std::string ack8 = testing::answer_frame(0x1009, 8, "");
};

TEST_F(Reassembly, FrameSplitOverReadsIsDeliveredWhenComplete) {
  std::vector<std::string> got;
  for (char byte : ack7) {
    auto frames = reader.feed(std::string(1, byte));
    got.insert(got.end(), frames.begin(), frames.end());
  }
  EXPECT_EQ(got, std::vector<std::string>{ack7});
  // Nothing may stay behind once a frame is delivered, or it would be taken as the start of the
  // next one.
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST_F(Reassembly, SeveralFramesInOneReadAreAllDeliveredInOrder) {
  EXPECT_EQ(feed_all({ack7 + heartbeat + ack8.substr(0, 10), ack8.substr(10)}),
            (std::vector<std::string>{ack7, heartbeat, ack8}));
}

TEST_F(Reassembly, JunkBeforeAndBetweenFramesIsSkipped) {
  // Plain junk, a lone start byte, a start with half its magic, and a full magic whose length of 2
  // is below the minimum. After each the search must resume early enough to find the real frame
  // behind it.
  const std::string false_starts = unhex("010203 ff ff4c55 ff4c554d410002fd");
  EXPECT_EQ(feed_all({false_starts + heartbeat, "junk" + ack7}),
            (std::vector<std::string>{heartbeat, ack7}));
  EXPECT_EQ(feed_all({unhex("ff4c"), unhex("554d41 0003 fd")}), std::vector<std::string>{heartbeat})
      << "a start split inside its magic";
  // The lone start byte has to be kept until the next read, where the 'B' disproves it.
  EXPECT_EQ(feed_all({"\xff", "LUMB", heartbeat}), std::vector<std::string>{heartbeat});
}

TEST_F(Reassembly, ResetDropsAPartialFrameOfTheOldConnection) {
  EXPECT_TRUE(reader.feed(ack7.substr(0, 12)).empty());
  // Without the reset the 8 heartbeat bytes would be added to the 12 held ones as part of a
  // 25-byte frame, and nothing would be delivered.
  reader.reset();
  EXPECT_EQ(feed_all({heartbeat}), std::vector<std::string>{heartbeat});
}

}  // namespace
}  // namespace tracesdk
