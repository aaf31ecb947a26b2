// The SDK's protocol engine against the simulator over real TCP: both were
// written from the same description, so any misreading fails here.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <filesystem>

#include "tools/trace-service/gateway.h"
#include "tools/trace-service/tests/test_client.h"
#include "trace/protocol/TraceSdkApp.h"

namespace korva::trace_service {
namespace {

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The engine's answer dictionary for the next frame from the gateway.
struct Dict {
  // Owned here. Text that does not parse, such as the empty string of a failed exchange, leaves it
  // null, and the getters then return their fallbacks.
  json_object* obj = nullptr;
  explicit Dict(const std::string& text) : obj(json_tokener_parse(text.c_str())) {}
  ~Dict() { json_object_put(obj); }
  // A missing key reads as -1, which no number expected in this test equals, so an absent field
  // fails its check.
  std::int64_t num(const char* key) const {
    json_object* v = nullptr;
    return json_object_object_get_ex(obj, key, &v) ? json_object_get_int64(v) : -1;
  }
  std::string str(const char* key) const {
    json_object* v = nullptr;
    return json_object_object_get_ex(obj, key, &v) ? json_object_get_string(v) : "";
  }
};

TEST(SdkInterop, TheSdkEngineAndTheSimulatorCompleteEveryExchange) {
  const char* home = std::getenv("KORVA_HOME");
  std::filesystem::path dir =
      home ? home : std::filesystem::temp_directory_path() / "korva-trace-service";
  std::filesystem::create_directories(dir);
  GatewayConfig config;
  config.db_path = (dir / "interop.sqlite").string();
  // A database left by an earlier run would add to the three points counted below, so it goes
  // before the gateway opens the path.
  std::filesystem::remove(config.db_path);
  const std::string ak = "0123456789abcdef0123456789abcdef";
  config.accounts = {{ak, 77, "mcode-1"}};
  config.login_answer.heartbeat_period = 2;
  config.login_answer.packed_data_capacity = 40;
  std::string error;
  auto gateway = Gateway::start(config, error);
  ASSERT_TRUE(gateway) << error;

  tracesdk::TraceSdkApp app;
  testclient::Client wire(gateway->port());
  // Sends one request and feeds the raw answer back into the engine. It uses EXPECT because ASSERT
  // needs a function returning void; with no answer it returns an empty string, so the field
  // checks that follow fail too.
  auto exchange = [&](const std::string& frame) {
    EXPECT_FALSE(frame.empty());
    wire.send(as_bytes(frame));
    auto answer = wire.read();
    EXPECT_TRUE(answer);
    return answer ? app.parse_response_protocol_data(as_text(answer->raw)) : std::string();
  };

  // The key exchange comes first, as login depends on the session it sets up. The answer's id is
  // the request's plus 0x1000: 16 gives 4112 here and 17 gives 4113 for login.
  Dict connect(exchange(app.build_request_protocol_data(16, 1)));
  EXPECT_EQ(connect.num("business_id"), 4112);
  EXPECT_EQ(connect.num("operat_result"), 1);
  ASSERT_TRUE(app.session_established());

  app.set_app_info(ak, "truck-7", 77, "mcode-1", "");
  app.set_device_info(std::string(12, '0'), std::string(15, '0'), std::string(20, '0'), "Linux6.1",
                      "3.0.4", "00112233445566778899aabbccddeeff", "PC", "");
  Dict login(exchange(app.build_request_protocol_data(17, 2)));
  EXPECT_EQ(login.num("business_id"), 4113);
  EXPECT_EQ(login.num("operat_result"), 1);
  EXPECT_EQ(login.num("heartbeat_period"), 2);
  EXPECT_EQ(login.num("packed_data_capacity"), 40);
  ASSERT_EQ(gateway->journal().logins.size(), 1u);
  EXPECT_EQ(gateway->journal().logins[0].request.device_fields.at(4),
            "00112233445566778899aabbccddeeff");

  Dict heartbeat(exchange(app.build_heartbeat_protocol_data()));
  EXPECT_EQ(heartbeat.num("business_id"), 4097);

  std::string records;
  // The southern latitude makes one wire value negative, about -20316000 units, so the sign has to
  // survive the trip too.
  const double lats[] = {39.9, 39.91, -33.86};
  const double lons[] = {116.4, 116.41, 151.2};
  for (int i = 0; i < 3; ++i) {
    app.set_gps_data(5, 10, 45, 720, 20, testclient::units(lons[i]), testclient::units(lats[i]));
    app.clear_custom_data();
    app.add_custom_data("_entity_name", "truck-7");
    app.add_custom_data("load", std::to_string(i));
    // Records are joined end to end, and a single pack frame then carries all three.
    records += app.build_location_protocol_data();
  }
  Dict ack(exchange(app.build_pack_protocol_data(1, records, 1234)));
  EXPECT_EQ(ack.num("business_id"), 4105);
  EXPECT_EQ(ack.num("msg_flag"), 1234);
  auto points = gateway->store().points(77, "truck-7");
  ASSERT_EQ(points.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(points[i].position);
    EXPECT_EQ(points[i].position->latitude, testclient::units(lats[i]));
    EXPECT_EQ(points[i].position->longitude, testclient::units(lons[i]));
    EXPECT_EQ(points[i].position->speed, 720);
    EXPECT_EQ(points[i].custom.back(),
              (std::pair<std::string, std::string>{"load", std::to_string(i)}));
  }

  FenceAlarm alarm;
  alarm.fence_id = 5;
  alarm.fence = "yard";
  alarm.action = 2;
  // The gateway starts this exchange, so the frame is read straight from the wire instead of
  // through the lambda. The push id 900 comes back as msg_flag, and the client's result has to
  // quote it.
  ASSERT_EQ(gateway->send_push({"truck-7", 900, 1, alarm.to_json(), std::nullopt}), 900u);
  auto push_frame = wire.read();
  ASSERT_TRUE(push_frame);
  Dict push(app.parse_response_protocol_data(as_text(push_frame->raw)));
  EXPECT_EQ(push.num("business_id"), 4109);
  EXPECT_EQ(push.num("msg_flag"), 900);
  EXPECT_EQ(push.num("info_type"), 1);
  EXPECT_EQ(push.str("info_content"), alarm.to_json());
  EXPECT_TRUE(app.is_own_service_key(push.str("ak")));

  wire.send(as_bytes(app.build_push_result_protocol_data(900, 1)));
  // No answer is read for a push result, and send can return before the gateway has handled it, so
  // the test waits on the journal first.
  ASSERT_TRUE(gateway->wait_for([](const Journal& j) { return !j.push_acks.empty(); }));
  EXPECT_EQ(gateway->journal().push_acks[0].push_id, 900u);
  EXPECT_EQ(gateway->journal().push_acks[0].result, 1);
  // Checked last so that it covers the frames of every exchange above.
  EXPECT_TRUE(gateway->journal().bad_frames.empty());
}

}  // namespace
}  // namespace korva::trace_service
