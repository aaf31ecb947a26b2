/*
 * Runs a live gateway and talks to it through a scripted client, checking what the client reads
 * back, what the gateway journals and what its store keeps. The fixture starts a gateway on an
 * empty database before each of its tests; faults, login answers and observers are then changed
 * while it runs. The gateway works alongside the test body, so a test first reads an answer or
 * waits on the journal, and only then checks state. A session goes handshake, login, then sealed
 * frames; a frame sent out of that order gets its connection closed.
 */
#include "tools/trace-service/gateway.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <filesystem>

#include "tools/trace-service/tests/test_client.h"

namespace korva::trace_service {
namespace {

using testclient::Answer;
using testclient::be;
using testclient::cat;
using testclient::Client;
using testclient::Fix;

// Returns the path of a database that does not exist yet, in the KORVA_HOME directory when that is
// set and in the temporary directory otherwise. Two calls with one name give the same path, and
// the second deletes the first one's file.
std::string test_db(const std::string& name) {
  const char* home = std::getenv("KORVA_HOME");
  std::filesystem::path dir =
      home ? home : std::filesystem::temp_directory_path() / "korva-trace-service";
  std::filesystem::create_directories(dir);
  std::filesystem::path db = dir / (name + ".sqlite");
  // Points left by an earlier run would make new uploads look like repeats and upset the counts. A
  // missing file is no error here.
  std::filesystem::remove(db);
  return db.string();
}

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // Replaces the running gateway, so a test can call it again with its own configuration. The
  // database path is overwritten with one named after the current test. A failed start leaves the
  // pointer null and fails the test with the gateway's message.
  void start(GatewayConfig config) {
    // The old gateway must go first: the new one uses the same path, and test_db deletes the file
    // there.
    gateway.reset();
    config.db_path = test_db(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string error;
    gateway = Gateway::start(std::move(config), error);
    ASSERT_TRUE(gateway) << error;
  }

  // Connects and logs in with the default fields.
  std::unique_ptr<Client> session(const testclient::LoginFields& f = {}) {
    // Checks here are EXPECT, since gtest's ASSERT macros need a function that returns void. The
    // client is returned even when the login failed.
    auto c = std::make_unique<Client>(gateway->port());
    EXPECT_EQ(c->handshake(), 1);
    auto answer = c->login(f);
    // The first byte of the login answer is the result; zero means refused.
    EXPECT_TRUE(answer && (*answer)[0] != 0);
    return c;
  }

  // Builds the plain body of a pack: the type byte 1, which says gzip follows, then all records
  // joined and compressed as one stream.
  static Bytes pack_body(const std::vector<Fix>& fixes) {
    Bytes records;
    for (const auto& f : fixes) records = cat({records, testclient::location_record(f)});
    return cat({{1}, testclient::gzip(records)});
  }

  // Waits until the journal holds at least n packs, counted since the gateway started and not
  // since the last call. A test that has waited for 1 therefore waits for 2 next.
  bool wait_packs(std::size_t n) {
    return gateway->wait_for([n](const Journal& j) { return j.packs.size() >= n; });
  }

  std::unique_ptr<Gateway> gateway;
};

// Takes one session through each kind of exchange in turn and checks every step at the client,
// then the store and the journal as a whole.
TEST_F(GatewayTest, CompletesConnectLoginHeartbeatPackAndPushExchanges) {
  LoginAnswer configured;
  // The three values differ from one another, so two settings written in each other's place would
  // show in the encoded answer.
  configured.heartbeat_period = 2;
  configured.packed_data_transmit_period = 7;
  configured.packed_data_capacity = 50;
  gateway->set_login_answer(configured);

  Client c(gateway->port());
  ASSERT_EQ(c.handshake(11), 1);
  ASSERT_EQ(c.session_key.size(), 16u);
  auto answer = c.login({}, 12);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, configured.encode());

  c.send(testclient::heartbeat());
  auto hb = c.read();
  ASSERT_TRUE(hb);
  EXPECT_TRUE(hb->heartbeat);

  // Values stand in the order latitude, longitude, radius, speed, direction, altitude, time,
  // custom data. The last entry, all zeros but for its time, is sent as a record without a
  // position.
  const std::vector<Fix> fixes = {
      {39.9, 116.4, 12, 720, 45, 50, 1700000001, {{"_entity_name", "car-1"}, {"driver", "Ann"}}},
      {39.91, 116.41, 8, 0, 0, -3, 1700000006, {{"_entity_name", "car-1"}}},
      {0, 0, 0, 0, 0, 0, 1700000011, {{"_entity_name", "car-1"}}},  // no fix yet
  };
  c.send_sealed(9, 1700000011, pack_body(fixes));
  auto ack = c.read();
  ASSERT_TRUE(ack);
  // An answer carries the request's business id with 0x1000 added, so 9 comes back as 0x1009, and
  // repeats the request's message number.
  EXPECT_EQ(ack->business, 0x1009);
  EXPECT_EQ(ack->msg_no, 1700000011u);
  EXPECT_TRUE(ack->payload.empty());

  // What was stored decodes to what was sent.
  auto points = gateway->store().points(4242, "car-1");
  ASSERT_EQ(points.size(), 3u);
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    EXPECT_EQ(points[i].loc_time, fixes[i].time);
    EXPECT_EQ(points[i].msg_no, 1700000011u);
    EXPECT_EQ(points[i].record, testclient::location_record(fixes[i]));
    EXPECT_EQ(points[i].custom, fixes[i].custom);
  }
  // The checks below read through the optional, so an absent position has to end the test here.
  ASSERT_TRUE(points[0].position);
  EXPECT_EQ(points[0].position->latitude, testclient::units(39.9));
  EXPECT_EQ(points[0].position->longitude, testclient::units(116.4));
  // Positions are kept as whole units of 1/600000 degree. Rounding to the nearest unit is off by
  // at most about 0.00000083 degree, which fits the tolerance.
  EXPECT_NEAR(points[0].position->latitude_degrees(), 39.9, 1e-6);
  EXPECT_EQ(points[0].position->speed, 720);
  EXPECT_EQ(points[0].position->radius, 12);
  EXPECT_EQ(points[0].position->direction, 45);
  EXPECT_EQ(points[1].position->altitude, -3);
  EXPECT_FALSE(points[2].position);
  EXPECT_EQ(gateway->store().entities(4242), std::vector<std::string>{"car-1"});

  FenceAlarm alarm;
  alarm.fence_id = 3;
  alarm.fence = "depot";
  alarm.action = 1;
  alarm.point.latitude = 39.9;
  alarm.point.longitude = 116.4;
  // The push id 77 is also the message number of the frame the client receives, and the client's
  // acknowledgement must repeat it.
  auto id = gateway->send_push({"car-1", 77, 1, alarm.to_json(), std::nullopt});
  ASSERT_EQ(id, 77u);
  auto push = c.read();
  ASSERT_TRUE(push);
  EXPECT_EQ(push->business, 0x100D);
  EXPECT_EQ(push->msg_no, 77u);
  Bytes plain = c.open(*push);
  // The plain push is 32 bytes of ak, one type byte, a two-byte length and then the content, so
  // content starts at offset 35. The check also keeps the indexing below in range.
  ASSERT_GT(plain.size(), 35u);
  testclient::LoginFields login;
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 32), login.ak);
  EXPECT_EQ(plain[32], 1);
  // The length is big-endian: bytes 0x01 0x2C would mean 300.
  const std::size_t len = static_cast<std::size_t>(plain[33] << 8 | plain[34]);
  EXPECT_EQ(std::string(plain.begin() + 35, plain.end()), alarm.to_json());
  EXPECT_EQ(len, plain.size() - 35);

  c.send_sealed(13, 77, {1});
  // The gateway sends nothing back for a push acknowledgement, so the journal is the only place to
  // see that it arrived.
  ASSERT_TRUE(gateway->wait_for([](const Journal& j) { return !j.push_acks.empty(); }));

  // Holding one copy lets all the checks below look at the same state.
  Journal j = gateway->journal();
  ASSERT_EQ(j.connects.size(), 1u);
  EXPECT_EQ(j.connects[0].public_key, c.public_key);
  ASSERT_EQ(j.logins.size(), 1u);
  EXPECT_EQ(j.logins[0].request.service_key, login.ak);
  EXPECT_EQ(j.logins[0].request.security_code, login.mcode);
  EXPECT_EQ(j.logins[0].request.entity_name, "car-1");
  EXPECT_EQ(j.heartbeats, 1u);
  ASSERT_EQ(j.packs.size(), 1u);
  EXPECT_EQ(j.packs[0].ack, "sent");
  EXPECT_EQ(j.push_acks[0].push_id, 77u);
  EXPECT_EQ(j.push_acks[0].result, 1);
  EXPECT_EQ(j.pushes_sent, std::vector<std::uint32_t>{77});
  // One log line per exchange, and no secret in any of them.
  for (const auto& line : j.log) {
    EXPECT_EQ(line.find(login.ak), std::string::npos) << line;
    EXPECT_EQ(line.find(login.mcode), std::string::npos) << line;
  }
  // Each word must turn up in some log line, so an exchange that stops being logged fails by name.
  for (const char* word : {"connect", "login", "heartbeat", "pack msg", "push 77", "push ack 77"}) {
    EXPECT_TRUE(std::any_of(j.log.begin(), j.log.end(), [&](const std::string& l) {
      return l.find(word) != std::string::npos;
    })) << word;
  }
}

// Tries each login on its own connection. A refused login still gets an answer, with a zero
// result; the connection is closed only when the client goes on to upload.
TEST_F(GatewayTest, AcceptsOrRefusesLoginsByItsAccounts) {
  GatewayConfig config;
  // Service id 0 and an empty code place no limit, so the first key is accepted with service 9 and
  // any code. The second key needs both 42 and "code".
  config.accounts = {{"key-any-service", 0, ""}, {"key-strict", 42, "code"}};
  start(config);
  struct Case {
    const char* ak;
    std::int64_t service_id;
    const char* mcode;
    bool accepted;
  };
  const Case cases[] = {
      {"key-any-service", 9, "whatever", true}, {"key-strict", 42, "code", true},
      {"key-strict", 43, "code", false},        {"key-strict", 42, "other", false},
      {"unknown-key", 42, "code", false},
  };
  for (const auto& k : cases) {
    Client c(gateway->port());
    ASSERT_EQ(c.handshake(), 1);
    testclient::LoginFields f;
    f.ak = k.ak;
    f.service_id = k.service_id;
    f.mcode = k.mcode;
    auto answer = c.login(f);
    ASSERT_TRUE(answer) << k.ak;
    EXPECT_EQ((*answer)[0] != 0, k.accepted) << k.ak << " " << k.service_id << " " << k.mcode;
    // A refused session may not upload.
    if (!k.accepted) {
      c.send_sealed(9, 5, pack_body({{1, 1, 0, 0, 0, 0, 1, {}}}));
      EXPECT_TRUE(c.closed_by_peer());
    }
  }
  // The accepted sessions upload nothing and the refused ones may not, so a single stored point
  // means a refused pack got through.
  EXPECT_EQ(gateway->store().count(), 0);
}

// Checks both refusals. Each set_faults call replaces the whole set: the second names only
// refuse_login, and the handshake after it succeeds again.
TEST_F(GatewayTest, RefusesConnectAndLoginOnCommand) {
  gateway->set_faults({.refuse_connect = true});
  {
    Client c(gateway->port());
    EXPECT_EQ(c.handshake(), 0);
    // Without a session key, a login cannot be read: the connection is closed.
    c.send(testclient::frame(17, 2, Bytes(32, 0)));
    EXPECT_TRUE(c.closed_by_peer());
  }
  gateway->set_faults({.refuse_login = true});
  Client c(gateway->port());
  ASSERT_EQ(c.handshake(), 1);
  auto answer = c.login();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 0);
  EXPECT_EQ((*answer)[2], 15);  // the periods still come with a refusal
}

// Sends three packs under three fault settings: the first acknowledgement is held, the second
// dropped, and the repeat of the second is answered at once.
TEST_F(GatewayTest, HoldsOrDropsAcknowledgementsAndStoresRepeatsOnce) {
  auto c = session();
  gateway->set_faults({.hold_acks = true});
  c->send_sealed(9, 100, pack_body({{30, 120, 5, 0, 0, 0, 1, {{"_entity_name", "car-1"}}}}));
  // The fault in force when a pack is handled decides what happens to its acknowledgement, so the
  // pack must be in the journal before the setting changes.
  ASSERT_TRUE(wait_packs(1));
  gateway->set_faults({.drop_acks = true});
  c->send_sealed(9, 101, pack_body({{30, 121, 5, 0, 0, 0, 2, {{"_entity_name", "car-1"}}}}));
  ASSERT_TRUE(wait_packs(2));
  gateway->set_faults({});
  // The client sends the unacknowledged pack again.
  c->send_sealed(9, 101, pack_body({{30, 121, 5, 0, 0, 0, 2, {{"_entity_name", "car-1"}}}}));
  auto first = c->read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->msg_no, 101u);  // nothing came for 100 or the dropped 101
  // Only pack 100 was held. The dropped acknowledgement for 101 is not kept and cannot be
  // released, and clearing the faults did not release 100 by itself.
  EXPECT_EQ(gateway->release_held_acks(), 1u);
  auto held = c->read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->business, 0x1009);
  EXPECT_EQ(held->msg_no, 100u);

  Journal j = gateway->journal();
  ASSERT_EQ(j.packs.size(), 3u);
  EXPECT_EQ(j.packs[0].ack, "held");
  EXPECT_EQ(j.packs[1].ack, "dropped");
  EXPECT_EQ(j.packs[2].ack, "sent");
  // The repeat is journaled as a pack of its own but adds no point, so three packs leave two
  // points in the store.
  EXPECT_EQ(j.packs[2].stored, 0u);
  EXPECT_EQ(gateway->store().count(), 2);
}

// A silent gateway still reads and journals what arrives; only its answers and pushes stop.
TEST_F(GatewayTest, GoesSilentUntilToldOtherwise) {
  auto c = session();
  gateway->set_faults({.silent = true});
  c->send(testclient::heartbeat());
  c->send_sealed(9, 7, pack_body({{30, 120, 5, 0, 0, 0, 1, {}}}));
  // The heartbeat went ahead of the pack on the same connection, so once the pack is journaled
  // both have been handled in silence.
  ASSERT_TRUE(wait_packs(1));
  EXPECT_EQ(gateway->send_push({"", 5, 1, "{}", std::nullopt}), std::nullopt);
  gateway->set_faults({});
  c->send(testclient::heartbeat());
  // The first thing to arrive answers the second heartbeat.
  auto a = c->read();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->heartbeat);
  Journal j = gateway->journal();
  // The unanswered heartbeat is counted too.
  EXPECT_EQ(j.heartbeats, 2u);
  EXPECT_EQ(j.packs[0].ack, "withheld");
  EXPECT_TRUE(j.pushes_sent.empty());
}

TEST_F(GatewayTest, ClosesConnectionsOnCommand) {
  auto c = session();
  gateway->close_connections();
  EXPECT_TRUE(c->closed_by_peer());
  ASSERT_TRUE(gateway->wait_for([](const Journal& j) { return j.closed == 1; }));
  // The gateway itself keeps serving.
  auto again = session();
  again->send(testclient::heartbeat());
  EXPECT_TRUE(again->read());
}

// Covers one frame sent in two writes and two frames sent in one.
TEST_F(GatewayTest, SplitsAndMergesFramesOnCommand) {
  auto c = session();
  gateway->split_next_frame();
  c->send(testclient::heartbeat());
  auto hb = c->read();
  ASSERT_TRUE(hb);
  EXPECT_TRUE(hb->heartbeat);
  // The client puts the pieces together again, so its read looks the same either way. The log line
  // is what shows that the split took place.
  auto log = gateway->journal().log;
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("split into two writes") != std::string::npos;
  }));

  // Two copies of one push, in a single write: one read holds both frames.
  gateway->coalesce_next_frames(2);
  // The second argument asks for two copies, matching the two frames that are to share one write.
  ASSERT_EQ(gateway->send_push({"car-1", 9, 1, "{}", std::nullopt}, 2), 9u);
  Bytes both = c->read_some();
  ASSERT_FALSE(both.empty());
  // Offsets 5 and 6 hold a big-endian length that leaves out the first five bytes of the frame, so
  // a length of 3 means 8 bytes in all.
  const std::size_t one = static_cast<std::size_t>(both[5] << 8 | both[6]) + 5;
  ASSERT_EQ(both.size(), 2 * one);
  EXPECT_TRUE(std::equal(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(one),
                         both.begin() + static_cast<std::ptrdiff_t>(one)));
  // The journal lists each copy sent, not each distinct push.
  EXPECT_EQ(gateway->journal().pushes_sent, (std::vector<std::uint32_t>{9, 9}));
}

// The unknown frame is sealed with the session key like any other, so the client can open it and
// finds a single zero byte.
TEST_F(GatewayTest, SendsAnUnknownBusinessIdOnCommand) {
  auto c = session();
  EXPECT_EQ(gateway->send_unknown_business(0x1077), 1u);
  auto a = c->read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->business, 0x1077);
  EXPECT_EQ(c->open(*a), Bytes{0});
}

// Sends one fault per connection, because each fault ends the connection it came on, then checks
// that every one was journaled and logged with its reason.
TEST_F(GatewayTest, ClosesTheConnectionOnBadFramesAndKeepsServing) {
  struct Case {
    const char* name;
    bool handshake, login;
    Bytes send;
  };
  // The payloads fail at different depths. 32 zero bytes are two whole AES blocks, so they reach
  // decryption and fail there, while 20 bytes are not a multiple of 16. The key {0, 3, 1, 2, 3}
  // has a correct length prefix of 3 but no DER inside.
  const Case cases[] = {
      {"junk instead of a frame", false, false, testclient::text("GET / HTTP/1.1\r\n\r\n")},
      {"bad magic", false, false, testclient::text("\xffLUMB\x00\x03\xfd")},
      {"connect without a key", false, false, testclient::frame(16, 1, {0, 0})},
      {"connect with a key that is not DER", false, false,
       testclient::frame(16, 1, {0, 3, 1, 2, 3})},
      {"login before connect", false, false, testclient::frame(17, 1, Bytes(32, 0))},
      {"login that does not decrypt", true, false, testclient::frame(17, 1, Bytes(32, 0))},
      {"login payload not a block multiple", true, false, testclient::frame(17, 1, Bytes(20, 0))},
      {"pack before login", true, false, testclient::frame(9, 1, Bytes(32, 0))},
  };
  for (const auto& k : cases) {
    Client c(gateway->port());
    if (k.handshake) {
      ASSERT_EQ(c.handshake(), 1);
    }
    c.send(k.send);
    EXPECT_TRUE(c.closed_by_peer()) << k.name;
  }
  // Damaged payloads inside a good session.
  const Bytes damaged[] = {
      testclient::text("short"),                  // login too short
      cat({{1}, Bytes{0x1f, 0x8b, 0x08, 0x00}}),  // pack: gzip cut short
  };
  {
    Client c(gateway->port());
    ASSERT_EQ(c.handshake(), 1);
    // This payload is sealed properly, so it decrypts and the failure comes from the login
    // decoder.
    c.send_sealed(17, 1, damaged[0]);
    EXPECT_TRUE(c.closed_by_peer());
  }
  {
    auto c = session();
    c->send_sealed(9, 1, damaged[1]);
    EXPECT_TRUE(c->closed_by_peer());
  }
  // Eight cases and two damaged payloads make 10. The comparison is exact, so a fault journaled
  // twice fails the test as well.
  const std::size_t expected = std::size(cases) + std::size(damaged);
  ASSERT_TRUE(gateway->wait_for([&](const Journal& j) { return j.bad_frames.size() == expected; }));
  Journal j = gateway->journal();
  for (const auto& bad : j.bad_frames) {
    EXPECT_TRUE(std::any_of(j.log.begin(), j.log.end(), [&](const std::string& l) {
      return l.find("bad frame: " + bad.reason) != std::string::npos;
    })) << bad.reason;
  }
  auto c = session();
  c->send(testclient::heartbeat());
  EXPECT_TRUE(c->read());
}

TEST_F(GatewayTest, AnswersFramesSplitAcrossWritesAndMergedInOne) {
  Client c(gateway->port());
  ASSERT_EQ(c.handshake(), 1);
  // The login frame is built by hand, since c.login() would send it whole and leave nothing to
  // cut.
  Bytes login =
      testclient::frame(17, 2, testclient::aes(c.session_key, testclient::login_payload({}), true));
  Bytes both = cat({login, testclient::heartbeat()});
  // Five bytes stop just short of the length field, so the gateway cannot yet know how long the
  // frame is.
  c.send(Bytes(both.begin(), both.begin() + 5));
  // The connect frame was 189 bytes; wait until the 5 bytes have been read too.
  ASSERT_TRUE(gateway->wait_for([](const Journal& j) { return j.bytes_in == 189 + 5; }));
  // One write now carries the rest of the login and a whole heartbeat. The answers must come back
  // in that order.
  c.send(Bytes(both.begin() + 5, both.end()));
  auto a = c.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->business, 0x1011);
  auto hb = c.read();
  ASSERT_TRUE(hb);
  EXPECT_TRUE(hb->heartbeat);
}

// Checks that observers hear of each stored point once, in upload order, and that a push made from
// inside the report reaches the client.
TEST_F(GatewayTest, TellsObserversAboutNewPointsOnlyAndLetsThemPush) {
  std::mutex m;
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  // An observer may push from inside the report, as a server fence would.
  gateway->set_point_observer(
      [&](std::int64_t service, const std::string& entity, const LocationRecord& r) {
        {
          // The lock covers only the shared list and is released before the push calls back into
          // the gateway.
          std::lock_guard lock(m);
          EXPECT_EQ(service, 4242);
          seen.emplace_back(entity, r.time);
        }
        if (entity == "trailer") gateway->send_push({"car-1", 500 + r.time, 1, "{}", std::nullopt});
      });
  auto c = session();
  // A record without its own entity name belongs to the login's entity.
  std::vector<Fix> fixes = {{30, 120, 5, 0, 0, 0, 1, {}},
                            {30, 120, 5, 0, 0, 0, 2, {{"_entity_name", "trailer"}}}};
  c->send_sealed(9, 1, pack_body(fixes));
  auto ack = c->read();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->business, 0x1009);
  auto push = c->read();
  ASSERT_TRUE(push);
  EXPECT_EQ(push->business, 0x100D);
  // The trailer's record has time 2, and 500 + 2 gives the push id 502.
  EXPECT_EQ(push->msg_no, 502u);
  // Sent again with one more record, only that record is new.
  fixes.push_back({30, 121, 5, 0, 0, 0, 3, {}});
  c->send_sealed(9, 2, pack_body(fixes));
  ASSERT_TRUE(c->read());
  // One more round trip on the same connection gives the reports for the second pack time to
  // finish before the list is read.
  c->send(testclient::heartbeat());
  ASSERT_TRUE(c->read());
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint32_t>>{
                      {"car-1", 1}, {"trailer", 2}, {"car-1", 3}}));
  EXPECT_EQ(gateway->store().points(4242, "trailer").size(), 1u);
}

// Needs no running gateway and so does not use the fixture.
TEST(GatewayStart, ReportsAStoreItCannotOpen) {
  GatewayConfig config;
  config.db_path = "/nonexistent-dir/for/points.sqlite";
  std::string error;
  EXPECT_FALSE(Gateway::start(config, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // The database can be opened this time, which leaves the IV as the reason to fail: AES needs 16
  // bytes and this one has 8.
  config.db_path = test_db("bad-iv");
  config.iv = Bytes(8, 0);
  EXPECT_FALSE(Gateway::start(config, error));
}

}  // namespace
}  // namespace korva::trace_service
