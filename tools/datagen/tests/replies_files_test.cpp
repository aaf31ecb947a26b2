/*
 * Takes generated service replies apart again and compares the parts with values written out by
 * hand. Envelopes are cut at the length be32 reads, and protobuf pieces go through
 * protoc_decode_raw, so the writer is not judged by a reader of its own. JSON replies are compared
 * as text, style patches are applied with the engine's codec, and resource packs are read at fixed
 * offsets.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine/base/bin_patch.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/service_replies.h"
#include "tools/datagen/tests/protoc.h"

namespace korva::datagen {
namespace {

// Highest byte first; the caller makes sure that at + 3 lies inside b. Without the cast, a first
// byte of 0x80 or more, as in the 0x80000000 length below, would be shifted into the sign bit of
// an int.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(DatagenReplies, EnvelopeListsMessagesInHeadOrderWithDataInAnotherAndDigestsTheDataPart) {
  // "A" 3 bytes at offset 2 and "B" 2 bytes at offset 0.
  EnvelopeOptions order;
  // The order holds indexes into the message list, so B's bytes go first. B gets offset 0 and A
  // offset 2, the length of "bb", while the head still names A first.
  order.data_order = {1, 0};
  const Bytes envelope = reply_envelope({{"A", to_bytes("aaa")}, {"B", to_bytes("bb")}}, order);
  const std::uint32_t n = be32(envelope, 0);
  const Bytes head(envelope.begin() + 4, envelope.begin() + 4 + n);
  const Bytes data(envelope.begin() + 4 + n, envelope.end());
  EXPECT_EQ(std::string(data.begin(), data.end()), "bbaaa");
  EXPECT_EQ(protoc_decode_raw(head),
            "1: \"" + md5_hex(data) +
                "\"\n3 {\n  1: 2\n  2: 3\n  3: \"A\"\n}\n3 {\n  1: 0\n  2: 2\n  3: \"B\"\n}\n");

  EnvelopeOptions damaged;
  damaged.upper_case_digest = true;
  const Bytes upper = reply_envelope({{"A", to_bytes("aaa")}}, damaged);
  EXPECT_NE(protoc_decode_raw(Bytes(upper.begin() + 4, upper.begin() + 4 + be32(upper, 0)))
                .find("1: \"" + std::string("47BCE5C74F589F4867DBD57E9CA9F808") + "\""),
            std::string::npos);
  damaged = {};
  damaged.head_length = 0x80000000u;
  EXPECT_EQ(be32(reply_envelope({{"A", to_bytes("aaa")}}, damaged), 0), 0x80000000u);
}

TEST(DatagenReplies, OfflineVersionReplyCarriesResultAndBothTexts) {
  const Bytes reply = offline_version_reply("{\"m\":1}", "{\"s\":2}");
  const std::uint32_t n = be32(reply, 0);
  // Data begins after the 4-byte prefix and n bytes of head. Its first 4 bytes are the result: two
  // fields of one tag byte and one value byte.
  const Bytes data(reply.begin() + 4 + n, reply.end());
  // Result {type 1, error 0 (zigzag)} then the offline-version message.
  EXPECT_EQ(protoc_decode_raw(Bytes(data.begin(), data.begin() + 4)), "1: 1\n2: 0\n");
  EXPECT_EQ(protoc_decode_raw(Bytes(data.begin() + 4, data.end())),
            "1: \"{\\\"m\\\":1}\"\n2: \"{\\\"s\\\":2}\"\n");
}

TEST(DatagenReplies, JsonRepliesHaveTheMembersTheReadersLookFor) {
  EXPECT_EQ(
      version_reply({{"mode_1/base.sty", 3}}),
      "{\"result\":{\"error\":0},\"content\":[{\"path\":\"mode_1/base.sty\",\"version\":3}]}");
  OfflineDataVersions v;
  v.dat = 5;
  v.date = 20240101.0;
  v.cdx = 2;
  v.hot = 4;
  OfflineCityVersion city;
  city.city_id = 131;
  city.size = 1000;
  city.zip_size = 900;
  city.zip_version = 6;
  v.cities = {city};
  EXPECT_EQ(
      offline_data_reply(v),
      "{\"result\":{\"error\":0},\"content\":{\"v_dat\":5,\"v_date\":20240101.0,\"v_cdx\":2,\"v_"
      "hot\":4},"
      "\"extend\":[{\"cityid\":131,\"size\":1000,\"ctrl\":0,\"force\":0,\"note\":0,\"subnote\":0,"
      "\"gsize\":900,\"gver\":6}]}");
  v.omit_extend = true;
  EXPECT_EQ(offline_data_reply(v, -1).find("extend"), std::string::npos);
  EXPECT_EQ(
      search_reply(7, {{131, 55}}),
      "{\"result\":{\"error\":0},\"content\":{\"offsv\":7,\"citylist\":[{\"i\":131,\"s\":55}]}}");
  EXPECT_EQ(indoor_version_reply(1, 2, 3, 4),
            "{\"result\":{\"error\":0},\"content\":{\"v_dat\":1,\"v_idrbb\":2,\"v_idrstyle\":3,\"v_"
            "rsc\":4}}");
  EXPECT_EQ(bar_version_reply("42"), "{\"result\":{\"error\":0},\"bar\":{\"version\":\"42\"}}");
}

TEST(DatagenReplies, StyleContainersUnpackAndPatchToTheStyleFile) {
  Bytes live, next;
  for (int i = 0; i < 5000; ++i) live.push_back(static_cast<std::uint8_t>(i % 97));
  next = live;
  // Index 100 held 100 % 97 = 3. With the three bytes added below, the patch has to carry both an
  // edit and growth, from 5000 to 5003 bytes.
  next[100] = 1;
  next.insert(next.end(), {9, 9, 9});

  const std::string whole = protoc_decode_raw(style_container(next));
  EXPECT_NE(whole.find("3: \"" + md5_hex(next) + "\""), std::string::npos);
  EXPECT_NE(whole.find("5: " + std::to_string(next.size())), std::string::npos);

  const Bytes patched = style_patch_container(live, next);
  ASSERT_FALSE(patched.empty());
  const std::string dump = protoc_decode_raw(patched);
  EXPECT_EQ(dump.rfind("1: 1\n2: \"" + md5_hex(next) + "\"\n", 0), 0u) << dump;
  // The payload applies to the live file with the engine's own codec.
  // Field 4 sits after fields 1 (2 bytes), 2 (34) and 3 (34): tag, length varint, bytes.
  std::size_t at = 2 + 34 + 34 + 1;
  std::size_t length = 0;
  // A varint holds seven bits per byte, lowest group first, with the high bit set while more
  // follow: AC 02 is 0x2C + (2 << 7) = 300. The increment in the break test leaves at on the first
  // payload byte.
  for (int shift = 0;; shift += 7) {
    length |= static_cast<std::size_t>(patched[at] & 0x7F) << shift;
    if (!(patched[at++] & 0x80)) break;
  }
  // size goes in as the room available and is then taken as the patched length, so out must be cut
  // to it before it can equal next.
  Bytes out(length + next.size());
  int size = static_cast<int>(out.size());
  ASSERT_GT(
      _korva_vi::bin_patch_patch_ex(patched.data() + at, static_cast<int>(length), live.data(),
                                    static_cast<int>(live.size()), out.data(), &size),
      0);
  out.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(out, next);
}

TEST(DatagenReplies, ResourcePacksHaveTheirHeadTableAndStamp) {
  const Bytes pack =
      resource_pack({{"point.sty", to_bytes("pp")}, {"EmptyHeatMap.png", to_bytes("png")}});
  EXPECT_EQ(std::string(pack.begin(), pack.begin() + 2), "RS");
  // Little-endian, unlike the envelope's prefix. The 32 hex digits of the stamp follow at 14,
  // which puts the head at 46.
  const std::uint32_t head_length =
      pack[10] | pack[11] << 8 | pack[12] << 16 | static_cast<std::uint32_t>(pack[13]) << 24;
  const std::string head(pack.begin() + 46, pack.begin() + 46 + head_length);
  // Each p counts from the end of the head: "pp" at 0, "png" at 2.
  EXPECT_EQ(head,
            "{\"ua\":0,\"files\":[{\"n\":\"point.sty\",\"p\":0,\"l\":2},{\"n\":\"EmptyHeatMap."
            "png\",\"p\":2,\"l\":3}]}");
  EXPECT_EQ(std::string(pack.begin() + 46 + head_length, pack.end()), "pppng");
  // The stamp covers the head table and the data, but nothing before byte 46.
  EXPECT_EQ(std::string(pack.begin() + 14, pack.begin() + 46),
            md5_hex(pack.data() + 46, pack.size() - 46));
}

}  // namespace
}  // namespace korva::datagen
