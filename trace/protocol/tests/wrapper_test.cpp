/*
 * Tests the byte-vector interface of PNXCPPWrapper and how the engine compares service keys. The
 * wrapper is one object for the whole process, so its IV, session, app info and custom pairs carry
 * over from one test to the next. The session test therefore follows a fixed order: IV, connect,
 * answer, then sealed payloads.
 */
#include "trace/protocol/PNXCPPWrapper.h"

#include <chrono>

#include "platform/base/clock.h"
#include "trace/protocol/tests/protocol_fixtures.h"

namespace tracesdk {
namespace {

using Data = PNXCPPWrapper::Data;

std::string bytes(const Data& d) { return std::string(d.begin(), d.end()); }
Data data(const std::string& s) { return Data(s.begin(), s.end()); }

TEST(PushKey, IsComparedAsTheThirtyTwoByteFieldHoldsIt) {
  const std::string longKey = "0123456789abcdef0123456789abcdef-and-more";  // 41 bytes
  // Only the first 32 bytes of the own key count, and a shorter key matches once zeros fill it to
  // 32: the 9 characters of short-key need 23. A 16-byte field fails although it is a prefix of
  // the key, and an empty own key matches nothing, not even a zeroed field.
  struct Case {
    std::string own;
    std::string field;
    bool same;
  } cases[] = {
      {longKey, longKey.substr(0, 32), true},
      {longKey, longKey.substr(0, 32) + std::string(4, '\0'), true},
      {longKey, longKey, true},
      {longKey, longKey.substr(0, 31) + "X", false},
      {longKey, "0123456789abcdef", false},
      {"short-key", "short-key" + std::string(23, '\0'), true},
      {"short-key", "short-ke", false},
      {"", "", false},
      {"", std::string(32, '\0'), false},
  };
  for (const auto& c : cases) {
    TraceSdkApp app;
    app.set_app_info(c.own, "car", 5, "m", "");
    EXPECT_EQ(app.is_own_service_key(c.field), c.same) << c.own << " / " << testing::hex(c.field);
  }
}

TEST(Wrapper, CarriesAWholeSessionThroughTheProcessWideEngine) {
  PNXCPPWrapper& wrapper = PNXCPPWrapper::sharedInstance();
  EXPECT_EQ(&wrapper, &PNXCPPWrapper::sharedInstance());
  const std::string iv = "fedcba9876543210";
  wrapper.setSessionIV(iv);
  // Built before the connect exchange, so a heartbeat needs no session; it is 8 bytes long and has
  // no message number.
  EXPECT_EQ(testing::hex(bytes(wrapper.buildHearbeatProtocolData())), "ff4c554d410003fd");

  const std::string connect =
      bytes(wrapper.buildRequestProtocolDataWithBusinessID(16, 0x1'0000'0005));
  EXPECT_EQ(testing::hex(connect.substr(8, 4)), "00000005") << "message numbers are cut to 32 bits";
  const std::string payload = testing::frame_payload(connect);
  ByteReader reader(payload);
  const std::string der = reader.str16();
  const std::string answer = bytes(wrapper.parseResponseData(
      data(testing::connect_answer(testing::wrap_key(der, testing::kSessionKey)))));
  EXPECT_EQ(answer, R"({"business_id":4112,"operat_result":1})");

  wrapper.setAppInfo("service-key", "car", 5, "m", "");
  EXPECT_TRUE(wrapper.isOwnServiceKey("service-key"));
  EXPECT_FALSE(wrapper.isOwnServiceKey("someone-else"));

  const std::string pack = bytes(wrapper.buildPackProtocolData(0, data("records"), 9));
  std::string plain;
  // testing::open is not usable here because it decrypts with DEFAULT_SESSION_IV, while this
  // session was given its own IV.
  ASSERT_EQ(Encryption::aes_decrypt_PKCS5Padding(testing::kSessionKey, iv,
                                                 testing::frame_payload(pack), plain),
            0)
      << "the configured IV seals the session's payloads";
  // The zero kind byte is built by count, since a string literal would end at it.
  EXPECT_EQ(plain, std::string(1, '\0') + "records");

  wrapper.clearCustomData();
  wrapper.addCustomData("_entity_name", "car");
  wrapper.setGPSInfo(5, 1, 2, 3, 4, 69840000, 23940000);
  const std::string record = bytes(wrapper.buildLocationProtocolData());
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record[0], '\x18');
  EXPECT_TRUE(wrapper.parseResponseData(data("garbage")).empty());
}

TEST(Wrapper, StampsARecordWithTheProcessClock) {
  PNXCPPWrapper& wrapper = PNXCPPWrapper::sharedInstance();
  korva::TestClock clock;
  clock.advance(std::chrono::hours(5));
  // Drops pairs left in the shared wrapper by an earlier test.
  wrapper.clearCustomData();
  wrapper.addCustomData("_entity_name", "car");
  wrapper.setGPSInfo(5, 1, 2, 3, 4, 69840000, 23940000);
  const std::string record = bytes(wrapper.buildLocationProtocolData());
  ASSERT_GE(record.size(), 4u);
  ByteReader tail(std::string_view(record).substr(record.size() - 4));
  const std::uint64_t stamped = tail.u32();
  // The clock is read again after the record was stamped, so a second may have passed. A stamp
  // from the system clock would be 18000 seconds behind, and one ahead of this reading would wrap
  // to a huge number; both fail.
  EXPECT_LE(korva::Clock::unixSeconds() - stamped, 1u) << "five hours ahead of the system clock";
}

}  // namespace
}  // namespace tracesdk
