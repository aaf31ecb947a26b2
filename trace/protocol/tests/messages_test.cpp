/*
 * Checks request and answer messages byte by byte: the factory tests ask ProtocolFactoryManager
 * directly, the fixture tests go through a TraceSdkApp with an open session. A request is built
 * from data stored in the app, cut out of its frame, decrypted and compared as hex with a literal.
 * An answer goes the other way: it is sealed, framed and parsed, and the resulting JSON is
 * checked. Data must be stored before the build call that reads it, and an empty string from a
 * build or parse call means refusal.
 */
#include <cmath>

#include "trace/protocol/LocationDataBuilder.h"
#include "trace/protocol/protocol_messages.h"
#include "trace/protocol/tests/protocol_fixtures.h"

namespace tracesdk {
namespace {

using testing::hex;
using testing::unhex;

constexpr std::uint64_t kNow = 0x65000000;

// Gives each test a new app that has finished the key exchange, so payloads are sealed with
// kSessionKey and the default IV that open and seal assume. If establish fails fatally, GoogleTest
// skips the test body.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override { testing::establish(app); }

  // The plain payload of a frame the SDK built.
  std::string plain_of(const std::string& frame) {
    // frame_payload drops the 19 bytes before the payload and the 6 after it; the rest is still
    // encrypted.
    return testing::open(testing::frame_payload(frame));
  }

  // Seals the payload as the gateway would, frames it and has the app parse it. Message number 9,
  // extension word 0 and time stamp 77 come back in the JSON as msg_flag, ext_data and time_flag.
  std::string answer(std::uint16_t id, std::string_view plain, std::uint32_t msg_no = 9) {
    return app.parse_response_protocol_data(
        testing::answer_frame(id, msg_no, testing::seal(plain), 0, 77));
  }

  // The clock is fixed so that the time at the end of a location record is known: 65000000 in hex.
  TraceSdkApp app{std::string(DEFAULT_SESSION_IV), [] { return kNow; }};
};

TEST(MessageFactories, EveryIdentifierHasItsFactoryAndNoOther) {
  auto& manager = ProtocolFactoryManager::get_instance();
  // An answer's identifier is the request's plus 0x1000, so 17 is answered by 0x1011. Request 3
  // has no answer factory, hence the exception below.
  for (std::uint16_t id : {1, 3, 8, 9, 12, 13, 14, 16, 17, 18}) {
    ASSERT_NE(manager.get_request_factory(id), nullptr) << id;
    EXPECT_EQ(manager.get_request_factory(id)->factory_id(), id);
    EXPECT_NE(manager.get_request_factory(id)->create(), nullptr);
    if (id != 3) {
      ASSERT_NE(manager.get_response_factory(id + 0x1000), nullptr) << id;
      EXPECT_EQ(manager.get_response_factory(id + 0x1000)->factory_id(), id + 0x1000);
    }
  }
  EXPECT_EQ(manager.get_response_factory(0x1003), nullptr);
  EXPECT_EQ(manager.get_request_factory(2), nullptr);
}

TEST(MessageFactories, TheFirstRegistrationOfAnIdentifierWinsAndSurvivesTheDuplicate) {
  auto& manager = ProtocolFactoryManager::get_instance();
  const ProtocolRequestBaseFactory* first = manager.get_request_factory(16);
  {
    // Registers a second factory for 16 and is destroyed at the closing brace, so the lookup is
    // checked both while the duplicate lives and after its destructor has run.
    ProtocolRequestFactoryRegister<ProtocolRequestFactoryOf<ProtocolRequestHeartbeat, 16>>
        duplicate;
    EXPECT_EQ(manager.get_request_factory(16), first);
  }
  EXPECT_EQ(manager.get_request_factory(16), first)
      << "the duplicate's teardown must not remove the first";
}

TEST(MessageFactories, HeartbeatAnswerAddsNothingAndSucceeds) {
  auto response = ProtocolFactoryManager::get_instance().get_response_factory(0x1001)->create();
  json_object* answer = json_object_new_object();
  EXPECT_EQ(response->parse_data("", {}, answer), 0);
  EXPECT_EQ(json_object_object_length(answer), 0);
  json_object_put(answer);
}

TEST(MessageFactories, EveryRequestButConnectAndHeartbeatRefusesWithoutASession) {
  // The fields are filled in so that a refusal comes from the absent session and not from, say,
  // travel kind 0 or an empty attribute list, which are refused even with a session.
  ProtocolRequestData data;
  data.app_info = AppInfo{"a", "e", 5, "m", ""};
  data.loc_custom_data_list = {{"k", "v"}};
  data.travel_data.travel_type = 1;
  data.pack_data = PackData{1, "records"};
  data.attribute_data_list = {{"k", "v"}};
  for (std::uint16_t id : {3, 8, 9, 12, 13, 14, 17, 18}) {
    ProtocolRequestExtData ext;
    ext.data = &data;
    std::string payload;
    EXPECT_NE(ProtocolFactoryManager::get_instance().get_request_factory(id)->create()->build_data(
                  payload, ext),
              0)
        << id;
    EXPECT_TRUE(payload.empty());
  }
}

TEST_F(Messages, LoginPayloadHoldsTheTextsWithOneByteLengthsAndSealsToWholeBlocks) {
  app.set_app_info("A", "E", 5, "M", "");
  app.set_device_info("", "", "", "iOS17.0", "3.0.4", "", "", "");
  const std::string frame = app.build_request_protocol_data(17, 3);
  const std::string plain = plain_of(frame);
  // The service identifier takes eight bytes without a length; each text has one length byte, and
  // an empty text is just 00. That gives 2 + 8 + 2 + 2 + 1 + 8 + 6 = 29 bytes, which PKCS#5
  // padding fills to two blocks of 16.
  EXPECT_EQ(hex(plain),
            "0141"
            "0000000000000005"
            "0145"
            "014d"
            "00"
            "07" +
                hex("iOS17.0") + "05" + hex("3.0.4"));
  EXPECT_EQ(plain.size(), 29u);
  EXPECT_EQ(testing::frame_payload(frame).size(), 32u);
}

TEST_F(Messages, LoginSendsOnlyTheDeviceFieldsThatAreSet) {
  app.set_app_info("ak", "entity", 7, "mcode", "");
  const std::string cuid = md5_hex_digest("vendor-uuid");
  app.set_device_info(std::string(12, '0'), std::string(15, '0'), std::string(20, '0'), "Linux6.1",
                      "3.0.4", cuid, "x86_64", "");
  const std::string plain = plain_of(app.build_request_protocol_data(17, 3));
  // Each device field is a type byte, a length byte and the text: 01 0c announces type 1 with 12
  // characters, 04 20 type 4 with the 32 digits of the MD5 text. The comparison covers the end of
  // the payload, where these fields stand.
  const std::string tail = "010c" + hex(std::string(12, '0')) + "020f" + hex(std::string(15, '0')) +
                           "0314" + hex(std::string(20, '0')) + "0420" + hex(cuid) + "0506" +
                           hex("x86_64");
  // Stops the test before the subtraction below could wrap around and make substr throw.
  ASSERT_GE(hex(plain).size(), tail.size());
  EXPECT_EQ(hex(plain).substr(hex(plain).size() - tail.size()), tail)
      << "no type 6 for an empty CPU text";
}

TEST_F(Messages, LoginIsRefusedWithoutServiceIdOrEntityOrWithATextTooLongForItsLength) {
  // One fault per row: service identifier 0, an empty entity name, then two texts above the 255
  // that a length byte can hold.
  const AppInfo refused[] = {
      {"ak", "entity", 0, "m", ""},
      {"ak", "", 5, "m", ""},
      {"ak", std::string(256, 'e'), 5, "m", ""},
      {std::string(300, 'a'), "entity", 5, "m", ""},
  };
  for (const AppInfo& info : refused) {
    app.set_app_info(info.ak, info.entity_name, info.service_id, info.mcode, info.pcn);
    EXPECT_EQ(app.build_request_protocol_data(17, 3), "")
        << info.entity_name.size() << "/" << info.ak.size();
  }
}

TEST(ProtocolUnits, DegreesBecomeSixHundredThousandthsTruncatedTowardZero) {
  // The factor is 600000: 39.9 gives 23940000, while 0.0000001 gives 0.06 and is cut to 0. NaN has
  // no integer value and 1e9 degrees would overflow 32 bits, so both give 0.
  const std::pair<double, std::int32_t> cases[] = {
      {39.9, 23940000},  {116.4, 69840000}, {-116.4, -69840000}, {0.0000001, 0}, {180.0, 108000000},
      {std::nan(""), 0}, {1e9, 0},
  };
  for (const auto& [degrees, units] : cases)
    EXPECT_EQ(degrees_to_protocol_units(degrees), units) << degrees;
}

TEST_F(Messages, LocationRecordHoldsCustomPairsPositionAndTime) {
  app.clear_custom_data();
  app.add_custom_data("_entity_name", "car7");
  app.set_gps_data(5, 12, 45, 3600, -3, degrees_to_protocol_units(-116.4),
                   degrees_to_protocol_units(39.9));
  // The first byte is a bit set, 10 for custom data plus 08 for position. The position block keeps
  // the argument order of set_gps_data, with negative numbers in two's complement: -3 is fffd and
  // -69840000 is fbd65380.
  EXPECT_EQ(hex(app.build_location_protocol_data()),
            "18"  // custom and position blocks
            "01"
            "0c" +
                hex("_entity_name") + "0004" + hex("car7") +
                "05"
                "000c"
                "2d"
                "0e10"
                "fffd"
                "fbd65380"
                "016d4ba0"    // position block
                "65000000");  // time stamp
}

TEST_F(Messages, LocationRecordWithoutPositionCarriesOnlyCustomDataAndTime) {
  app.add_custom_data("_entity_name", "car7");
  app.add_custom_data("note", std::string(300, 'v'));
  // The second coordinate is 0, which is enough to leave out the whole position block although the
  // other values are set; the first byte is then 10 instead of 18.
  app.set_gps_data(5, 12, 45, 3600, -3, degrees_to_protocol_units(116.4), 0);
  const std::string record = app.build_location_protocol_data();
  EXPECT_EQ(hex(record.substr(0, 2)), "1002");
  // Offset of the second pair: the flag and count bytes, then the first pair's key length, 12 key
  // bytes, two value length bytes and 4 value bytes, 22 in all.
  const std::size_t note = 2 + 1 + 12 + 2 + 4;
  EXPECT_EQ(hex(record.substr(note, 7)), "046e6f7465012c")
      << "a 300-byte value has the length bytes 01 2c";
  EXPECT_EQ(record.size(), note + 7 + 300 + 4);
}

TEST_F(Messages, LocationRecordIsRefusedWhenACustomPairDoesNotFit) {
  app.add_custom_data(std::string(256, 'k'), "v");
  EXPECT_EQ(app.build_location_protocol_data(), "");
  app.clear_custom_data();
  // Pairs with the same key are not merged; otherwise these 256 would count as one and the record
  // would be built.
  for (int i = 0; i < 256; ++i) app.add_custom_data("k", "v");
  EXPECT_EQ(app.build_location_protocol_data(), "") << "256 pairs do not fit the count byte";
  app.clear_custom_data();
  // Having no data is no reason to refuse: the record is then a zero flag byte and the time. It
  // also shows that clearing the pairs undoes the earlier refusals.
  EXPECT_EQ(hex(app.build_location_protocol_data()),
            "00"
            "65000000");
}

TEST_F(Messages, LocationRecordWritesTheOtherSensorBlocksInTheirOrder) {
  app.update_request_data([](ProtocolRequestData& d) {
    d.wifi_data_list = {{"AABBCCDDEEFF", -40, "net", 1}};
    d.cell_data = CellData{1, -70, 460, 0, 4096, 8192, {{1, 2}}};
    d.bluetooth_data_list = {{"ab", -60}};
  });
  // The flag byte 07 announces three blocks. The Wi-Fi address field holds six characters as text,
  // so AABBCCDDEEFF is cut to AABBCC, while the Bluetooth address ab is filled with four zero
  // bytes. Signal strengths are signed bytes: -40 is d8, -70 is ba and -60 is c4.
  EXPECT_EQ(hex(app.build_location_protocol_data()),
            "07"
            "01" +
                hex("AABBCC") +
                "d8"
                "03" +
                hex("net") + "01" +
                "01"
                "ba"
                "01cc"
                "0000"
                "00001000"
                "00002000"
                "01"
                "00000001"
                "00000002"
                "01" +
                hex("ab") +
                "00000000"
                "c4"
                "65000000");
}

TEST_F(Messages, PackIsGzippedThenSealedAndCarriesTheGivenMessageNumber) {
  const std::string records = std::string(2000, 'r') + "end";
  const std::string frame = app.build_pack_protocol_data(1, records, 42);
  // The message number stands at bytes 8 to 11 and the business identifier at 16 and 17; 42 is 2a.
  EXPECT_EQ(hex(frame.substr(8, 4)), "0000002a");
  EXPECT_EQ(hex(frame.substr(16, 2)), "0009");
  const std::string plain = plain_of(frame);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0], '\x01');
  // The kind byte stays outside the gzip stream, so it has to be skipped before unpacking.
  EXPECT_EQ(testing::gunzip(plain.substr(1)), records);
}

TEST_F(Messages, PackLargerThanAFixedBufferIsBuiltUpToTheFrameLimit) {
  std::string records(30000, '\0');
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<char>((i * 7919) >> 3);
  EXPECT_NE(app.build_pack_protocol_data(1, records, 1), "");
  // Kind 0 leaves the records uncompressed. With the kind byte they are 65516 bytes, padded to
  // 65520; adding 20 as answer_frame does for its length gives 65540, above the 65535 that two
  // bytes can hold.
  EXPECT_EQ(app.build_pack_protocol_data(0, std::string(65515, 'r'), 1), "")
      << "payload beyond the length field";
  EXPECT_EQ(app.build_pack_protocol_data(1, "", 1), "") << "nothing to pack";
}

TEST_F(Messages, PushAcknowledgementCarriesThePushIdentifierAndTheResult) {
  const std::string frame = app.build_push_result_protocol_data(0xA1B2C3D4, 1);
  // The push identifier takes the place of the message number, and the result is the whole
  // payload.
  EXPECT_EQ(hex(frame.substr(8, 4)), "a1b2c3d4");
  EXPECT_EQ(hex(frame.substr(16, 2)), "000d");
  EXPECT_EQ(hex(plain_of(frame)), "01");
}

TEST_F(Messages, UnsentRequestsWriteTheirPayloads) {
  app.set_app_info("ak", "car", 5, "m", "");
  EXPECT_EQ(hex(plain_of(app.build_request_protocol_data(12, 1))),
            "0000000000000005"
            "03" +
                hex("car"));
  EXPECT_EQ(hex(plain_of(app.build_request_protocol_data(18, 1))), "0000000000000005");

  EXPECT_EQ(app.build_request_protocol_data(8, 1), "") << "travel kind 0";
  app.update_request_data(
      [](ProtocolRequestData& d) { d.travel_data = TravelData{2, "", -2, 1, 2, 3}; });
  // The service identifier and entity name come from set_app_info, not from the travel data. The
  // -2 is written as eight bytes in two's complement, the last three numbers as four bytes each.
  EXPECT_EQ(hex(plain_of(app.build_request_protocol_data(8, 1))),
            "02"
            "0000000000000005"
            "03" +
                hex("car") +
                "fffffffffffffffe"
                "00000001"
                "00000002"
                "00000003");

  EXPECT_EQ(app.build_request_protocol_data(14, 1), "") << "no attributes";
  app.update_request_data([](ProtocolRequestData& d) {
    d.attribute_data_list = {{"color", "red"}};
  });
  const std::string attributes = plain_of(app.build_request_protocol_data(14, 1));
  // Unlike a pack, the attribute list has no kind byte in front, so the whole payload is one gzip
  // stream. Keys have one length byte, values two.
  EXPECT_EQ(hex(testing::gunzip(attributes)),
            "01"
            "05" +
                hex("color") + "0003" + hex("red"));
}

TEST_F(Messages, AnswersAddTheirKeysToTheDictionary) {
  // Numbers are big-endian: 1e and 3c in the first row are the periods 30 and 60, and 00000e10 is
  // 3600. The key in 0x100D is a fixed 32 bytes without a length. The leading 00 of 0x1012 gets no
  // key in the dictionary.
  const std::pair<std::uint16_t, std::string> cases[] = {
      {0x1011, "02 01 1e 3c 05 00 00 00 00 00"},
      {0x100C, "01"},
      {0x1008, "01 00000000000000ff 00"},
      {0x100D, hex(std::string(32, 'K')) + "05 0007" + hex(R"({"a":1})")},
      {0x1012, "00 0002" + hex("AK") + "00000e10 0000 0003" + hex("tok")},
  };
  const std::string tail = R"(,"msg_flag":9,"ext_data":"00000000","time_flag":77})";
  const std::string expected[] = {
      R"({"business_id":4113,"operat_result":2,"is_activated":1,"heartbeat_period":30,)"
      R"("packed_data_transmit_period":60,"packed_data_capacity":5,"packed_data_need_response":0,)"
      R"("module_switch":0,"sensor_wakeup_threshold":0,"volume_size":0,"location_info_sample_period":0)" +
          tail,
      R"({"business_id":4108,"operat_result":1)" + tail,
      R"({"business_id":4104,"travel_flag":1,"travel_id":255,"response_result":0)" + tail,
      R"({"business_id":4109,"ak":"KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK","info_type":5,"info_content":"{\"a\":1}")" +
          tail,
      R"({"business_id":4114,"access_key":"AK","expire_time":3600,"secret_key":"","token":"tok")" +
          tail,
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string plain = unhex(cases[i].second);
    EXPECT_EQ(answer(cases[i].first, plain), expected[i]) << cases[i].first;
    // The shortened text is sealed again, so decryption succeeds and the refusal has to come from
    // the message's own length checks.
    EXPECT_EQ(answer(cases[i].first, plain.substr(0, plain.size() - 1)), "")
        << cases[i].first << " with its last byte missing is rejected";
  }
}

TEST_F(Messages, PushWithBytesThatAreNotUtf8StillGivesAReadableDictionary) {
  // The length 0003 counts raw bytes, and ff can never occur in UTF-8. It comes out as U+FFFD, the
  // bytes EF BF BD, with the braces after it intact.
  const std::string plain = std::string(32, 'K') + unhex("01 0003") + "\xff{}";
  const std::string json = answer(0x100D, plain);
  json_object* parsed = json_tokener_parse(json.c_str());
  ASSERT_NE(parsed, nullptr) << json;
  json_object* content = nullptr;
  // content is borrowed from parsed, so it must be compared before json_object_put releases the
  // tree.
  ASSERT_TRUE(json_object_object_get_ex(parsed, "info_content", &content));
  EXPECT_STREQ(json_object_get_string(content), "\xEF\xBF\xBD{}");
  json_object_put(parsed);
}

}  // namespace
}  // namespace tracesdk
