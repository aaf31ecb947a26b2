// The engine against the gateway simulator over a real loopback TCP connection:
// both were written independently from the same protocol description, so a
// misreading on either side shows up as a failed exchange here.
#include <json-c/json.h>

#include "tools/trace-service/gateway.h"
#include "trace/protocol/LocationDataBuilder.h"
#include "trace/protocol/tests/loopback_connection.h"
#include "trace/protocol/tests/protocol_fixtures.h"

namespace tracesdk {
namespace {

namespace ts = korva::trace_service;

using Connection = testing::LoopbackConnection;

// A json-c view of an answer dictionary, for reading single keys.
std::int64_t answer_int(const std::string& json, const char* key) {
  // Gives -1 when the text is no JSON or lacks the key, so a rejected answer fails a comparison
  // instead of crashing the test.
  json_object* root = json_tokener_parse(json.c_str());
  json_object* value = nullptr;
  std::int64_t out = -1;
  if (root != nullptr && json_object_object_get_ex(root, key, &value))
    out = json_object_get_int64(value);
  // value is only borrowed from root and goes away with it, so the number is copied out first.
  // Releasing a null root does nothing.
  json_object_put(root);
  return out;
}

std::string answer_text(const std::string& json, const char* key) {
  json_object* root = json_tokener_parse(json.c_str());
  json_object* value = nullptr;
  // Stays empty when the key is absent. Otherwise it copies the characters, which belong to the
  // parsed tree, before that tree is released.
  std::string out;
  if (root != nullptr && json_object_object_get_ex(root, key, &value))
    out = json_object_get_string(value);
  json_object_put(root);
  return out;
}

// Gives each test its own gateway, a TCP connection to it and a fresh app. Tests send what the app
// builds, parse what the connection returns, and then look into the gateway's journal to see how
// the other side understood it.
class GatewayInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::GatewayConfig config;
    config.db_path = (testing::scratch_dir() / "interop.sqlite").string();
    // A database left by an earlier test or run would bring old entries into the journals counted
    // below.
    std::filesystem::remove(config.db_path);
    // The login has to present the same key, service number and code, as log_in does.
    config.accounts = {{kAk, 5, "mcode"}};
    config.login_answer.heartbeat_period = 9;
    std::string error;
    gateway = ts::Gateway::start(config, error);
    ASSERT_TRUE(gateway) << error;
    conn = std::make_unique<Connection>(gateway->port());
    ASSERT_TRUE(conn->connected());
  }

  // Runs the two exchanges in their required order: the connect answer brings the session key
  // without which the login frame cannot be built. A failed ASSERT in here leaves only this
  // helper, not the test that called it.
  void log_in() {
    ASSERT_TRUE(conn->send(app.build_request_protocol_data(16, 0)));
    ASSERT_EQ(app.parse_response_protocol_data(conn->next_frame()),
              R"({"business_id":4112,"operat_result":1})");
    app.set_app_info(kAk, "car7", 5, "mcode", "");
    app.set_device_info(std::string(12, '0'), std::string(15, '0'), std::string(20, '0'),
                        "Linux6.1", "3.0.4", md5_hex_digest("uuid"), "x86_64", "");
    ASSERT_TRUE(conn->send(app.build_request_protocol_data(17, 0)));
    const std::string answer = app.parse_response_protocol_data(conn->next_frame());
    EXPECT_EQ(answer_int(answer, "business_id"), 4113);
    EXPECT_EQ(answer_int(answer, "operat_result"), 1);
    // 9 is the period set in SetUp, so the value has travelled from the gateway's configuration
    // through the sealed answer.
    EXPECT_EQ(answer_int(answer, "heartbeat_period"), 9);
  }

  const std::string kAk = std::string(32, 'a');
  // Members are destroyed in reverse order, so the connection closes before the gateway it talks
  // to goes away.
  std::unique_ptr<ts::Gateway> gateway;
  std::unique_ptr<Connection> conn;
  TraceSdkApp app;
};

TEST_F(GatewayInterop, LogsInAndHasItsLoginReadAsSent) {
  log_in();
  const ts::Journal j = gateway->journal();
  ASSERT_EQ(j.logins.size(), 1u);
  EXPECT_EQ(j.logins[0].request.entity_name, "car7");
  EXPECT_EQ(j.logins[0].request.service_id, 5);
  EXPECT_EQ(j.logins[0].request.os_version, "Linux6.1");
  // The digest is the sixth argument of set_device_info but is read back at index 4, while the
  // system text is found in os_version.
  EXPECT_EQ(j.logins[0].request.device_fields.at(4), md5_hex_digest("uuid"));
}

TEST_F(GatewayInterop, PackOfStoredRecordsIsAcknowledgedAndDecodesToThePositionsSent) {
  log_in();
  std::string records;
  // Latitude first, then longitude. The second fix is negative in both, which checks that signs
  // survive the conversion and the encoding.
  const std::pair<double, double> fixes[] = {{39.9, 116.4}, {-33.86, -70.65}};
  for (const auto& [lat, lon] : fixes) {
    // Custom data stays in the app between records, so it is cleared before the name is added
    // again.
    app.clear_custom_data();
    app.add_custom_data("_entity_name", "car7");
    // Longitude goes in before latitude here, the reverse of the pairs above.
    app.set_gps_data(5, 10, 0, 360, 50, degrees_to_protocol_units(lon),
                     degrees_to_protocol_units(lat));
    records += app.build_location_protocol_data();
  }
  // The records are simply joined end to end, and the gateway has to find the border between them
  // itself. The message number 42 is what the acknowledgement returns as msg_flag.
  ASSERT_TRUE(conn->send(app.build_pack_protocol_data(1, records, 42)));
  EXPECT_EQ(app.parse_response_protocol_data(conn->next_frame()),
            R"({"business_id":4105,"msg_flag":42})");

  const ts::Journal j = gateway->journal();
  ASSERT_EQ(j.packs.size(), 1u);
  ASSERT_EQ(j.packs[0].pack.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& rec = j.packs[0].pack.records[i];
    ASSERT_TRUE(rec.position.has_value());
    // Converting degrees to protocol units and back rounds, so the match is within 1e-5 degrees,
    // about a metre of latitude.
    EXPECT_NEAR(rec.position->latitude_degrees(), fixes[i].first, 1e-5);
    EXPECT_NEAR(rec.position->longitude_degrees(), fixes[i].second, 1e-5);
    EXPECT_EQ(rec.entity_name(), "car7");
  }
}

TEST_F(GatewayInterop, PushIsReadAndAcknowledgedWithItsIdentifier) {
  log_in();
  ts::Push push;
  push.id = 77;
  push.content = R"({"fence_id":3})";
  ASSERT_EQ(gateway->send_push(push), 77u);
  const std::string answer = app.parse_response_protocol_data(conn->next_frame());
  EXPECT_EQ(answer_int(answer, "business_id"), 4109);
  // The push identifier 77 arrives as msg_flag and is the number the acknowledgement below must
  // name.
  EXPECT_EQ(answer_int(answer, "msg_flag"), 77);
  EXPECT_EQ(answer_text(answer, "info_content"), R"({"fence_id":3})");
  EXPECT_TRUE(app.is_own_service_key(answer_text(answer, "ak")));

  ASSERT_TRUE(conn->send(app.build_push_result_protocol_data(77, 1)));
  // No answer frame is read after a push result, so the test waits on the journal until the
  // gateway has taken it in.
  ASSERT_TRUE(gateway->wait_for([](const ts::Journal& j) { return !j.push_acks.empty(); }));
  EXPECT_EQ(gateway->journal().push_acks[0].push_id, 77u);
  EXPECT_EQ(gateway->journal().push_acks[0].result, 1);
}

TEST_F(GatewayInterop, SplitAndCoalescedAnswersAreAllRead) {
  // Has to be set before log_in, since it applies to the next frame the gateway writes.
  gateway->split_next_frame();
  log_in();  // its connect answer arrives in two writes
  gateway->coalesce_next_frames(2);
  // Both heartbeats are sent before any answer is read, because the two answers are to arrive
  // joined. next_frame must then hand them out one at a time.
  ASSERT_TRUE(conn->send(app.build_heartbeat_protocol_data()));
  ASSERT_TRUE(conn->send(app.build_heartbeat_protocol_data()));
  EXPECT_EQ(app.parse_response_protocol_data(conn->next_frame()), R"({"business_id":4097})");
  EXPECT_EQ(app.parse_response_protocol_data(conn->next_frame()), R"({"business_id":4097})");
  EXPECT_EQ(gateway->journal().heartbeats, 2u);
}

TEST_F(GatewayInterop, UnknownBusinessIsIgnoredAndTheSessionGoesOn) {
  log_in();
  ASSERT_EQ(gateway->send_unknown_business(0x1003), 1u);
  // The frame is still cut out whole, as its length field does not depend on the identifier. Only
  // the parser turns it down, for want of a response class for 0x1003.
  EXPECT_EQ(app.parse_response_protocol_data(conn->next_frame()), "");
  ASSERT_TRUE(conn->send(app.build_heartbeat_protocol_data()));
  EXPECT_EQ(app.parse_response_protocol_data(conn->next_frame()), R"({"business_id":4097})");
}

}  // namespace
}  // namespace tracesdk
