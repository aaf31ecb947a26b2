/*
 * Checks the message encoders and decoders and the session cryptography directly on byte strings,
 * with no gateway or socket. Records come from the test client's builders or are put together by
 * hand where the exact layout matters. A decoder returns an empty optional and fills the error
 * string when it refuses its input, so the tests for bad input look at both.
 */
#include "tools/trace-service/messages.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

#include "tools/trace-service/session_crypto.h"
#include "tools/trace-service/tests/test_client.h"

namespace korva::trace_service {
namespace {

using testclient::be;
using testclient::cat;
using testclient::str8;
using testclient::text;

TEST(Login, DecodesTheMinimalRecordFieldByField) {
  // One-letter ak, service id 5, one-letter entity and mcode, empty pcn,
  // 7-character os version, 5-character software version: 29 bytes.
  Bytes plain =
      cat({str8("a"), be(5, 8), str8("e"), str8("m"), str8(""), str8("iOS12.1"), str8("3.0.4")});
  // Each string has one length byte in front and the service id takes 8 bytes: 2 + 8 + 2 + 2 + 1 +
  // 8 + 6 = 29.
  ASSERT_EQ(plain.size(), 29u);
  std::string error;
  auto login = decode_login(plain, error);
  ASSERT_TRUE(login) << error;
  EXPECT_EQ(login->service_key, "a");
  EXPECT_EQ(login->service_id, 5);
  EXPECT_EQ(login->entity_name, "e");
  EXPECT_EQ(login->security_code, "m");
  EXPECT_EQ(login->os_version, "iOS12.1");
  EXPECT_EQ(login->software_version, "3.0.4");
  EXPECT_TRUE(login->device_fields.empty());
  // With the encryption padding it is two AES blocks.
  EXPECT_EQ(aes_encrypt(Bytes(16, 1), Bytes(16, 2), plain)->size(), 32u);
}

// Device fields follow the fixed part as typed entries and are looked up by type number. A type
// that was not sent, such as 6, is absent from the map and not stored empty.
TEST(Login, ReadsDeviceFieldsAndRejectsDamagedRecords) {
  testclient::LoginFields f;
  std::string error;
  auto login = decode_login(testclient::login_payload(f), error);
  ASSERT_TRUE(login) << error;
  EXPECT_EQ(login->device_fields.at(1), std::string(12, '0'));
  EXPECT_EQ(login->device_fields.at(4).size(), 32u);
  EXPECT_EQ(login->device_fields.at(5), "Linux box");
  EXPECT_EQ(login->device_fields.count(6), 0u);

  const Bytes good = testclient::login_payload(f);
  // Types must rise from one device field to the next, so a 3 after the 5 is refused although 3 is
  // a known type.
  const Bytes cases[] = {
      Bytes(good.begin(), good.begin() + 20),          // cut inside the fixed fields
      Bytes(good.begin(), good.end() - 1),             // cut inside a device field
      cat({good, {3, 1, 'x'}}),                        // type 3 after type 5
      cat({Bytes(good.begin(), good.end()), {9, 0}}),  // unknown type
  };
  for (const auto& bad : cases) {
    EXPECT_FALSE(decode_login(bad, error)) << hex(bad);
    EXPECT_FALSE(error.empty());
  }
}

// Each setting takes one byte. Four are set here, to different values, and land at offsets 0, 2, 3
// and 4; the other six bytes pin the defaults.
TEST(LoginAnswer, WritesTheTenSettingsInWireOrder) {
  LoginAnswer a;
  a.operat_result = 2;
  a.heartbeat_period = 1;
  a.packed_data_transmit_period = 3;
  a.packed_data_capacity = 4;
  EXPECT_EQ(a.encode(), (Bytes{2, 1, 1, 3, 4, 1, 0, 0, 0, 5}));
}

TEST(LocationRecord, DecodesPositionUnitsAsClientsWriteThem) {
  // 39.9 N 116.4 E gives 23940000 and 69840000; a west longitude is negative.
  struct Case {
    double lat, lon;
    std::int32_t lat_units, lon_units;
  };
  // One degree is 600000 units: 39.9 * 600000 = 23940000 and -0.1276 * 600000 = -76560.
  for (const Case& c :
       {Case{39.9, 116.4, 23940000, 69840000}, Case{51.5, -0.1276, 30900000, -76560}}) {
    testclient::Fix fix{c.lat, c.lon, 65, 3600, 90, -12, 1700000000, {{"_entity_name", "car-1"}}};
    Bytes rec = testclient::location_record(fix);
    // The first byte holds flags for the blocks that follow: 0x08 for a position and 0x10 for
    // custom data.
    EXPECT_EQ(rec[0], 0x18);
    ByteReader r(rec);
    std::string error;
    auto got = decode_location(r, error);
    ASSERT_TRUE(got) << error;
    ASSERT_TRUE(got->position);
    EXPECT_EQ(got->position->latitude, c.lat_units);
    EXPECT_EQ(got->position->longitude, c.lon_units);
    EXPECT_EQ(got->position->radius, 65);
    EXPECT_EQ(got->position->speed, 3600);
    // Speed is kept in hundredths of km/h: 3600 is 36 km/h, which is 10 m/s.
    EXPECT_DOUBLE_EQ(got->position->speed_mps(), 10.0);
    EXPECT_EQ(got->position->direction, 90);
    EXPECT_EQ(got->position->altitude, -12);
    EXPECT_EQ(got->time, 1700000000u);
    EXPECT_EQ(got->entity_name(), "car-1");
    EXPECT_EQ(got->raw, rec);
    // Records in a pack follow one another without a separator, so the decoder must stop exactly
    // at the end of its own record.
    EXPECT_EQ(r.remaining(), 0u);
  }
}

// Covers a record with the custom data flag alone, and a value too long for a one-byte length.
TEST(LocationRecord, KeepsCustomDataWithoutAPositionAndLongValues) {
  const std::string long_value(300, 'v');
  Bytes rec = testclient::location_record(
      {0, 0, 0, 0, 0, 0, 42, {{"_entity_name", "e"}, {"k", long_value}}});
  ASSERT_EQ(rec[0], 0x10);
  // The 300-byte value carries the length bytes 0x01 0x2C.
  const Bytes length_bytes = cat({str8("k"), {0x01, 0x2C}});
  // Key and length are searched for as one run of bytes, which shows that the two-byte length
  // directly follows the key.
  EXPECT_NE(std::search(rec.begin(), rec.end(), length_bytes.begin(), length_bytes.end()),
            rec.end());
  ByteReader r(rec);
  std::string error;
  auto got = decode_location(r, error);
  ASSERT_TRUE(got) << error;
  EXPECT_FALSE(got->position);
  ASSERT_EQ(got->custom.size(), 2u);
  EXPECT_EQ(got->custom[1].second, long_value);
  EXPECT_EQ(got->time, 42u);
}

// These blocks are kept as raw bytes. Their sizes still have to be worked out from the counts and
// name lengths inside them, or the time behind them would be read from the wrong place.
TEST(LocationRecord, SkipsAndKeepsWifiCellAndBluetoothBlocks) {
  Bytes wifi = cat({{1}, text("AABBCC"), {0xC4}, str8("net"), {7}});
  Bytes cell = cat({Bytes(14, 3), {1}, Bytes(8, 4)});
  // Two entries of 7 bytes each follow the count, which makes 15 bytes.
  Bytes bt = cat({{2}, text("112233"), {0xB0}, text("445566"), {0xB1}});
  // 0x07 sets the three low flags, one per block. There is no position or custom data, so the
  // four-byte time comes straight after the blocks.
  Bytes rec = cat({{0x07}, wifi, cell, bt, be(99, 4)});
  ByteReader r(rec);
  std::string error;
  auto got = decode_location(r, error);
  ASSERT_TRUE(got) << error;
  EXPECT_EQ(got->wifi_block, wifi);
  EXPECT_EQ(got->cell_block, cell);
  EXPECT_EQ(got->bluetooth_block, bt);
  EXPECT_EQ(got->time, 99u);
}

TEST(Pack, SplitsAGzippedBodyIntoItsRecords) {
  Bytes records;
  // Times 1 to 3 go with longitudes 121 to 123, so a record that is lost or out of order shows in
  // either value.
  for (std::uint32_t t = 1; t <= 3; ++t) {
    records =
        cat({records,
             testclient::location_record({30, 120.0 + t, 5, 0, 0, 0, t, {{"_entity_name", "e"}}})});
  }
  std::string error;
  auto pack = decode_pack(cat({{1}, testclient::gzip(records)}), error);
  ASSERT_TRUE(pack) << error;
  ASSERT_EQ(pack->records.size(), 3u);
  EXPECT_EQ(pack->records[2].time, 3u);
  EXPECT_EQ(pack->records[2].position->longitude, testclient::units(123));
  // Type 0 carries the records as they are.
  auto plain = decode_pack(cat({{0}, records}), error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(plain->records.size(), 3u);
}

// A pack is refused as a whole: one bad byte at the end means that no records are returned.
TEST(Pack, RejectsBodiesThatDoNotSplitCleanly) {
  Bytes rec = testclient::location_record({30, 120, 5, 0, 0, 0, 1, {{"_entity_name", "e"}}});
  Bytes gz = testclient::gzip(rec);
  // Dropping 4 bytes of the gzip stream cuts into its 8-byte trailer, so the data is complete but
  // the stream never ends properly. The oversized body is all zeros and compresses to very little;
  // the limit has to count the bytes that come out.
  const struct {
    const char* name;
    Bytes plain;
  } cases[] = {
      {"trailing bytes after the last record", cat({{0}, rec, {0x18}})},
      {"record cut short", cat({{0}, Bytes(rec.begin(), rec.end() - 2)})},
      {"unknown block flags", cat({{0}, {0x40}, be(1, 4)})},
      {"truncated gzip", cat({{1}, Bytes(gz.begin(), gz.end() - 4)})},
      {"not gzip", cat({{1}, rec})},
      {"gzip that expands past the limit",
       cat({{1}, testclient::gzip(Bytes(kMaxPackBody + 1, 0))})},
      {"no records", {1}},
  };
  for (const auto& c : cases) {
    // A new string for each case, so a message left by the case before cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(decode_pack(c.plain, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(Push, WritesAPaddedAkTypeAndContent) {
  std::string error;
  auto p = encode_push("key", 1, "{}", error);
  ASSERT_TRUE(p);
  // 32 bytes of ak, one type byte, two length bytes and two bytes of content make 37.
  EXPECT_EQ(p->size(), 32u + 1 + 2 + 2);
  EXPECT_EQ(Bytes(p->begin(), p->begin() + 3), text("key"));
  EXPECT_EQ((*p)[31], 0);
  // 01 is the type, 0002 the length and 7b7d the two braces.
  EXPECT_EQ(hex(Bytes(p->begin() + 32, p->end())), "0100027b7d");
  // A 37-character ak is cut to its first 32, and the type byte follows with no padding between.
  auto cut = encode_push(std::string(32, 'k') + "-rest", 1, "{}", error);
  ASSERT_TRUE(cut);
  EXPECT_EQ(Bytes(cut->begin(), cut->begin() + 33), text(std::string(32, 'k') + "\x01"));
}

TEST(FenceAlarm, WritesOnlyTheKeysThatAreSet) {
  FenceAlarm a;
  a.fence_id = 12;
  a.fence = "depot";
  a.monitored_person = "car-1";
  a.action = 1;
  a.point.longitude = 116.4;
  a.point.latitude = 39.9;
  a.point.time = 1700000000;
  // The earlier point is present with only its radius set, so its object must have exactly one
  // key.
  a.pre_point = AlarmPoint{};
  a.pre_point->radius = 20;
  // The text is parsed and not compared as a string, so the order of the keys does not matter.
  json_object* o = json_tokener_parse(a.to_json().c_str());
  ASSERT_NE(o, nullptr);
  json_object* v = nullptr;
  EXPECT_TRUE(json_object_object_get_ex(o, "fence_id", &v) && json_object_get_int64(v) == 12);
  EXPECT_TRUE(json_object_object_get_ex(o, "fence", &v) &&
              std::string(json_object_get_string(v)) == "depot");
  EXPECT_TRUE(json_object_object_get_ex(o, "latitude", &v) && json_object_get_double(v) == 39.9);
  EXPECT_TRUE(json_object_object_get_ex(o, "time", &v) && json_object_get_int64(v) == 1700000000);
  // Only the presence of the key is asked for, so no place for the value is passed.
  EXPECT_FALSE(json_object_object_get_ex(o, "create_time", nullptr));
  ASSERT_TRUE(json_object_object_get_ex(o, "pre_point", &v));
  EXPECT_EQ(json_object_object_length(v), 1);
  // Frees the whole tree. The values fetched into v belong to it and are not released on their
  // own.
  json_object_put(o);
}

TEST(SessionCrypto, AesRejectsWrongKeysAndDamagedPadding) {
  const Bytes key(16, 7), iv = testclient::project_iv();
  // Padding always adds at least one byte, so empty input grows to one block and a full block to
  // two.
  EXPECT_EQ(aes_encrypt(key, iv, {})->size(), 16u);
  EXPECT_EQ(aes_encrypt(key, iv, Bytes(16, 1))->size(), 32u);
  // The three key sizes that AES has.
  for (std::size_t size : {16u, 24u, 32u}) {
    Bytes k(size, 9);
    EXPECT_EQ(aes_decrypt(k, iv, *aes_encrypt(k, iv, text("payload"))), text("payload")) << size;
  }
  EXPECT_FALSE(aes_encrypt(Bytes(10, 1), iv, text("x")));
  EXPECT_FALSE(aes_decrypt(key, iv, Bytes(15, 0)));
  EXPECT_FALSE(aes_decrypt(key, iv, {}));
  // The last byte claims 16 padding bytes but the others differ.
  Bytes forged = testclient::aes(key, Bytes(16, 0), true);
  // Only the first of the two encrypted blocks is kept, so the block that held the real padding is
  // gone.
  forged.resize(16);
  EXPECT_FALSE(aes_decrypt(key, iv, forged));
}

TEST(SessionCrypto, RefusesPublicKeysItCannotUse) {
  std::string error;
  EXPECT_FALSE(rsa_wrap(text("not a key"), Bytes(16, 1), error));
  EXPECT_FALSE(error.empty());
  // This is a well-formed public key of the wrong kind. It gets past the parsing that stops the
  // first input, and the message must name the key type.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, so it is freed below with
  // OPENSSL_free.
  int n = i2d_PUBKEY(ec, &der);
  EXPECT_FALSE(rsa_wrap(Bytes(der, der + n), Bytes(16, 1), error));
  EXPECT_EQ(error, "public key is not an RSA key");
  OPENSSL_free(der);
  EVP_PKEY_free(ec);
}

}  // namespace
}  // namespace korva::trace_service
