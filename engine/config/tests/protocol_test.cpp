// The protocol component over envelopes from the fixture writer: the
// envelope checks, the "Result" message, the gathered and repacked messages,
// the dispatch by format and the factories' reference counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/config/CVProtocol.h"
#include "engine/config/tests/config_test_support.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVComServer.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/pb/messages.h"
#include "tools/datagen/service_replies.h"

namespace {

namespace dg = korva::datagen;
using _korva_framework::CVComServer;
using _korva_framework::CVProtocol;
using _korva_framework::CVString;
using _korva_framework::IVProtocolAdpterFactory;
using _korva_framework::IVProtocolAdpterInterface;
using _korva_framework::IVProtocolFactory;
using _korva_framework::IVProtocolInterface;
using _korva_framework::V_E_NOINTERFACE;
using _korva_framework::V_S_OK;
using _korva_vi::CVBundle;
using dg::Bytes;

// Tests share the dispatcher reference taken in SetUp and reach it through two helpers: Result
// fills a bundle and Gather returns the joined bytes. A test that takes further references must
// give them back, because TearDown expects its own Release to be the last.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the registry is set up first, the factory is registered under the
    // protocol's name next, and the creation by that name comes last. If the creation fails, the
    // ASSERT leaves `protocol` null, which is why TearDown tests it.
    CVComServer::InitComServer();
    CVComServer::ComRegist(CVString(_korva_framework::kProtocolName),
                           IVProtocolFactory::CreateInstance);
    void* out = nullptr;
    ASSERT_EQ(CVComServer::ComCreateInstance(CVString(_korva_framework::kProtocolName),
                                             CVString(_korva_framework::kProtocolId), &out),
              V_S_OK);
    protocol = static_cast<IVProtocolInterface*>(out);
  }
  void TearDown() override {
    if (protocol != nullptr) {
      // A result above 0 means that the test left a reference behind. The component goes before
      // the registry that made it is closed.
      EXPECT_EQ(protocol->Release(), 0);
    }
    CVComServer::UnitComServer();
  }

  int Result(const Bytes& reply, CVBundle& bundle, unsigned short format = 1) {
    // Returns the component's own answer, which the tests expect to be 1 when a "Result" message
    // was read into the bundle and 0 otherwise. Format 1 is the one whose replies are parsed here.
    return protocol->ParseResultData(reply.data(), static_cast<int>(reply.size()), bundle, format);
  }
  // The gathered bytes, or none (written as "<refused>") when the call fails.
  std::string Gather(const Bytes& reply, int repack = 0, unsigned short format = 1) {
    void* out = nullptr;
    // Starts at -1, so a call that reports success without setting a length can't pass for an
    // empty result.
    int length = -1;
    if (protocol->ParseDataGetBuffer(reply.data(), static_cast<int>(reply.size()), &out, length,
                                     format, repack) != 1) {
      // A refused call must leave the pointer null, since nobody would free a buffer handed out
      // beside a failure.
      EXPECT_EQ(out, nullptr);
      return "<refused>";
    }
    // Built from pointer and length, not as a C string: a repacked envelope begins with a
    // four-byte size whose high bytes are zero, and the text would end there.
    std::string bytes(static_cast<const char*>(out), static_cast<std::size_t>(length));
    // The caller owns the gathered buffer and returns it through CVMem, so the copy above has to
    // be made first.
    _korva_vi::CVMem::Deallocate(out);
    return bytes;
  }

  IVProtocolInterface* protocol = nullptr;
};

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An envelope whose head is written by hand, for entries the writer would
// never produce.
Bytes HandEnvelope(const Bytes& data, const dg::pb::MessageHead& entry) {
  // The digest is computed over the data actually sent. The envelope therefore passes the digest
  // check, and a refusal comes from the entry under test.
  const Bytes head = dg::pb::RepHead().md5(dg::md5_hex(data)).message_head(entry).encode();
  Bytes out;
  // Layout of an envelope: the head's size as four big-endian bytes, then the encoded head, then
  // the data part that the entries' offsets count from.
  dg::append_be32(out, static_cast<std::uint32_t>(head.size()));
  dg::append(out, head);
  dg::append(out, data);
  return out;
}

TEST_F(ProtocolTest, RefusesBrokenEnvelopes) {
  // The intact reply that two of the cases are cut or altered from. It is parsed at the end, to
  // show that the refusals come from the damage and not from the way replies are built here.
  const Bytes good = dg::reply_envelope({{"Result", dg::result_message(1, 0)}, {"X", B("xyz")}});
  Bytes highBit = good;
  // The first byte is the top of the big-endian head size, so 0x80 makes the size at least 2^31,
  // which is negative when held in an int.
  highBit[0] = 0x80;
  dg::EnvelopeOptions pastEnd;
  // The stated head size equals the whole length of `good`. The reply it is used in lacks the "X"
  // message and is shorter, so the head would run past its end.
  pastEnd.head_length = static_cast<std::uint32_t>(good.size());
  dg::EnvelopeOptions upper;
  upper.upper_case_digest = true;
  dg::EnvelopeOptions wrong;
  wrong.wrong_digest = true;
  // Each case breaks one thing. In the last one the size says 2 and two bytes are there, but 0xFF
  // 0xFF is a protobuf tag whose continuation never ends, so the failure lies in decoding and not
  // in the lengths.
  const struct {
    const char* what;
    Bytes reply;
  } cases[] = {
      {"3 bytes", Bytes(good.begin(), good.begin() + 3)},
      {"first byte 0x80", highBit},
      {"N of 0", Bytes{0, 0, 0, 0, 1, 2, 3}},
      {"N past the end", dg::reply_envelope({{"Result", dg::result_message(1, 0)}}, pastEnd)},
      {"empty data part", dg::reply_envelope({{"Result", Bytes{}}})},
      {"upper-case digest", dg::reply_envelope({{"Result", dg::result_message(1, 0)}}, upper)},
      {"wrong digest", dg::reply_envelope({{"Result", dg::result_message(1, 0)}}, wrong)},
      {"head that does not decode", Bytes{0, 0, 0, 2, 0xFF, 0xFF, 1}},
  };
  for (const auto& c : cases) {
    CVBundle bundle;
    EXPECT_EQ(Result(c.reply, bundle), 0) << c.what;
    // A refused reply must also leave the bundle alone, or a caller that ignores the return value
    // would read a stale or half-read type.
    EXPECT_FALSE(bundle.ContainsKey(CVString("type"))) << c.what;
    EXPECT_EQ(Gather(c.reply), "<refused>") << c.what;
  }
  CVBundle bundle;
  EXPECT_EQ(Result(good, bundle), 1);
}

TEST_F(ProtocolTest, ResultMessageSetsTypeAndError) {
  CVBundle bundle;
  // The negative error checks that the sign survives the trip through the encoded message and the
  // bundle.
  ASSERT_EQ(
      Result(dg::reply_envelope({{"Result", dg::result_message(7, -3)}, {"X", B("x")}}), bundle),
      1);
  EXPECT_EQ(bundle.GetInt(CVString("type")), 7);
  EXPECT_EQ(bundle.GetInt(CVString("error")), -3);

  // Only field 1: "error" stays unset, which the offline city manager refuses.
  CVBundle onlyType;
  ASSERT_EQ(Result(dg::reply_envelope({{"Result", dg::result_message(1, std::nullopt)}}), onlyType),
            1);
  EXPECT_EQ(onlyType.GetInt(CVString("type")), 1);
  // Tested with ContainsKey because an absent field has to stay distinguishable from an error of
  // 0, which stands in other replies of these tests.
  EXPECT_FALSE(onlyType.ContainsKey(CVString("error")));
}

TEST_F(ProtocolTest, OnlyTheExactNameResultIsTheResult) {
  // No "Result": the result fails, the other messages still come back.
  const Bytes none = dg::reply_envelope({{"A", B("abc")}});
  CVBundle bundle;
  // Both calls get the same bytes, so a missing "Result" fails the one that needs it without
  // making the envelope itself invalid.
  EXPECT_EQ(Result(none, bundle), 0);
  EXPECT_EQ(Gather(none), "abc");

  // Only "Result": nothing to gather.
  const Bytes only = dg::reply_envelope({{"Result", dg::result_message(1, 0)}});
  EXPECT_EQ(Result(only, bundle), 1);
  // The "Result" message is left out of the gathered bytes. With no other entry there is nothing
  // to return, and the call fails instead of handing out an empty buffer.
  EXPECT_EQ(Gather(only), "<refused>");

  // "result" in lower case is an ordinary message.
  const Bytes lower = dg::reply_envelope({{"result", dg::result_message(1, 0)}, {"B", B("b")}});
  CVBundle lowerBundle;
  EXPECT_EQ(Result(lower, lowerBundle), 0);
  EXPECT_FALSE(lowerBundle.ContainsKey(CVString("type")));
  const Bytes resultBytes = dg::result_message(1, 0);
  // The lower-case entry comes back as plain bytes in front of "b", in the order of the head.
  EXPECT_EQ(Gather(lower), std::string(resultBytes.begin(), resultBytes.end()) + "b");
}

TEST_F(ProtocolTest, GathersInHeadOrderAndRepacks) {
  // Data part: "B" (2 bytes) at 0, an unnamed filler of 8 at 2, "A" (3) at 10.
  dg::EnvelopeOptions order;
  // The head keeps the order A, B, filler while the data part is laid out as B, filler, A. Reading
  // by data position would give "bb" first; the expected "aaabb" follows the head and drops the
  // unnamed filler.
  order.data_order = {1, 2, 0};
  const Bytes reply =
      dg::reply_envelope({{"A", B("aaa")}, {"B", B("bb")}, {"", B("12345678")}}, order);
  EXPECT_EQ(Gather(reply), "aaabb");

  const std::string packed = Gather(reply, 1);
  ASSERT_GE(packed.size(), 4u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());
  // The repacked form starts with its head size s, big-endian like a reply's. The total must be 4
  // + s + 5, the 5 being "aaa" and "bb".
  const int s = (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  ASSERT_EQ(packed.size(), 4u + static_cast<std::size_t>(s) + 5u);
  EXPECT_EQ(packed.substr(4 + static_cast<std::size_t>(s)), "aaabb");

  nano_RepHead head;
  // The decoder takes a non-const pointer, hence the cast. It is given the s head bytes after the
  // size field, without the data part.
  ASSERT_TRUE(nanopb_decode_map_rephead(const_cast<char*>(packed.data()) + 4, s, &head));
  EXPECT_EQ(head.data_md5.arg, nullptr);  // a repacked envelope carries no digest
  EXPECT_EQ(head.text2.arg, nullptr);
  const auto* list = _korva_vi::PBListOf<nano_RepHead_nano_MessageHead>(head.heads);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetSize(), 2);
  // Offsets are rewritten for the new data part. A moves from 10 to 0, and B from 0 to 3, right
  // behind A's three bytes; the filler gets no entry.
  const struct {
    const char* name;
    int offset, length;
  } expected[] = {{"A", 0, 3}, {"B", 3, 2}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(static_cast<const char*>((*list)[i].name.arg), expected[i].name);
    EXPECT_EQ((*list)[i].offset, expected[i].offset);
    EXPECT_EQ((*list)[i].length, expected[i].length);
  }
  // Comes after the comparisons, which read the names through pointers held in the decoded head.
  nanopb_release_map_rephead(&head);
}

TEST_F(ProtocolTest, EntriesOutsideTheDataPartFailTheCall) {
  const Bytes data = B("0123456789");
  // The data part has 10 bytes. 4 + 6 = 10 just fits, while 8 + 3 = 11 is one too many. 0x7FFFFFF0
  // + 0x20 is 0x80000010, which turns negative in a 32-bit int and would slip under a plain "sum
  // <= size" test.
  const struct {
    const char* what;
    dg::pb::MessageHead entry;
    bool ok;
  } cases[] = {
      {"inside", dg::pb::MessageHead().offset(4).length(6).name("X"), true},
      {"past the end", dg::pb::MessageHead().offset(8).length(3).name("X"), false},
      {"negative offset", dg::pb::MessageHead().offset(-1).length(2).name("X"), false},
      {"negative length", dg::pb::MessageHead().offset(2).length(-1).name("X"), false},
      {"sum past 2^31", dg::pb::MessageHead().offset(0x7FFFFFF0).length(0x20).name("X"), false},
      {"a Result past the end", dg::pb::MessageHead().offset(9).length(5).name("Result"), false},
  };
  for (const auto& c : cases) {
    const Bytes reply = HandEnvelope(data, c.entry);
    EXPECT_EQ(Gather(reply) != "<refused>", c.ok) << c.what;
    CVBundle bundle;
    // Expected to be 0 for the valid entry too, because it is named "X" and there is no "Result".
    // In the last case the name is right and the range is wrong.
    EXPECT_EQ(Result(reply, bundle), 0) << c.what;
  }
}

// An envelope over `data` whose head lists `entries` as given.
Bytes HandEnvelope(const Bytes& data, const std::vector<dg::pb::MessageHead>& entries) {
  // The digest covers the data part once, however often the entries name its bytes, so overlapping
  // entries still come with a matching digest.
  dg::pb::RepHead head = dg::pb::RepHead().md5(dg::md5_hex(data));
  for (const auto& entry : entries) head.message_head(entry);
  const Bytes encoded = head.encode();
  Bytes out;
  dg::append_be32(out, static_cast<std::uint32_t>(encoded.size()));
  dg::append(out, encoded);
  dg::append(out, data);
  return out;
}

// Entries may share bytes, but what they name together may not outgrow the
// data part: a small reply must not become a large buffer, nor a sum past
// what an int holds.
TEST_F(ProtocolTest, EntriesNamingMoreThanTheDataPartFailTheCall) {
  using Head = dg::pb::MessageHead;
  const Bytes ten = B("0123456789");
  const Bytes mebibyte(1 << 20, 'm');
  std::vector<Head> everyTime;
  // Three names for the same 10 bytes ask for 30, although every entry taken alone lies inside the
  // data part.
  for (int i = 0; i < 3; ++i) everyTime.push_back(Head().offset(0).length(10).name("X"));
  // 2,148 names of the same mebibyte add up past 2^31.
  std::vector<Head> pastIntMax;
  // 2,148 x 1,048,576 is 2,252,341,248, above the int limit of 2,147,483,647. Wrapped to 32 bits
  // the sum is negative and would look smaller than the data part, so a check made only on the
  // final int would let it through.
  for (int i = 0; i < 2148; ++i) {
    pastIntMax.push_back(Head().offset(0).length(1 << 20).name(i % 2 == 0 ? "A" : "B"));
  }
  // The bound is on the sum of the lengths. 4 + 4 = 8 fits in 10 bytes, so the shared "23" simply
  // appears twice. 6 + 5 = 11 is refused even though both ranges fit. An entry named "Result"
  // counts as well: 10 + 10 = 20.
  const struct {
    const char* what;
    Bytes data;
    std::vector<Head> entries;
    std::string gathered;  // "<refused>" when the call fails
  } cases[] = {
      {"shared bytes within the data part",
       ten,
       {Head().offset(0).length(4).name("A"), Head().offset(2).length(4).name("B")},
       "01232345"},
      {"the whole data part named twice",
       ten,
       {Head().offset(0).length(10).name("A"), Head().offset(0).length(10).name("B")},
       "<refused>"},
      {"one byte more than the data part",
       ten,
       {Head().offset(0).length(6).name("A"), Head().offset(5).length(5).name("B")},
       "<refused>"},
      {"three copies of everything", ten, everyTime, "<refused>"},
      {"Results and an entry overlapping",
       ten,
       {Head().offset(0).length(10).name("Result"), Head().offset(0).length(10).name("A")},
       "<refused>"},
      {"a mebibyte named 2,148 times", mebibyte, pastIntMax, "<refused>"},
  };
  for (const auto& c : cases) {
    const Bytes reply = HandEnvelope(c.data, c.entries);
    EXPECT_EQ(Gather(reply), c.gathered) << c.what;
    // Just the refusal is compared, because a repacked answer also carries a size and a head. Both
    // modes must accept and refuse the same replies.
    EXPECT_EQ(Gather(reply, 1) == "<refused>", c.gathered == "<refused>") << c.what;
    if (c.gathered == "<refused>") {
      CVBundle bundle;
      EXPECT_EQ(Result(reply, bundle), 0) << c.what;
    }
  }
}

TEST_F(ProtocolTest, FormatsWithoutAnAdapterAnswerNothing) {
  // A complete reply that has both a "Result" and another message, so the format number is the one
  // thing left that can make the calls fail.
  const Bytes reply = dg::reply_envelope({{"Result", dg::result_message(1, 0)}, {"X", B("x")}});
  // 2 is the type that the JSON adapter reports in the next test, yet the dispatcher answers 0 for
  // it here, as it does for the numbers no adapter in these tests has.
  for (const unsigned short format : {2, 0, 3, 0xFFFF}) {
    CVBundle bundle;
    EXPECT_EQ(Result(reply, bundle, format), 0) << format;
    EXPECT_EQ(Gather(reply, 0, format), "<refused>") << format;
    void* out = nullptr;
    int length = 0;
    EXPECT_EQ(protocol->ParseDataGetObj(reply.data(), static_cast<int>(reply.size()), &out, length,
                                        format),
              0);
  }
  CVString text;
  EXPECT_EQ(protocol->GetRequestString(text), 0);
}

TEST_F(ProtocolTest, FactoriesAndReferenceCounts) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(IVProtocolFactory::CreateInstance(CVString("korva_map_protocol_other"), &out),
            V_E_NOINTERFACE);
  // A null output pointer is refused with the same code as an unknown id, even when the id is
  // right.
  EXPECT_EQ(IVProtocolFactory::CreateInstance(CVString(_korva_framework::kProtocolId), nullptr),
            V_E_NOINTERFACE);

  // The fixture's dispatcher holds one reference.
  EXPECT_EQ(protocol->AddRef(), 2);
  EXPECT_EQ(protocol->Release(), 1);
  void* again = nullptr;
  EXPECT_EQ(protocol->QueryInterface(CVString(_korva_framework::kProtocolPbAdpterId), &again),
            V_E_NOINTERFACE);
  // A query that succeeds adds a reference to the same object, which the Release below pays back:
  // 1, 2, 1. The refused query before it must add none, or that Release would give 2.
  ASSERT_EQ(protocol->QueryInterface(CVString(_korva_framework::kProtocolId), &again), V_S_OK);
  EXPECT_EQ(again, protocol);
  EXPECT_EQ(protocol->Release(), 1);

  const struct {
    const char* iid;
    int type;
  } adapters[] = {{_korva_framework::kProtocolPbAdpterId, 1},
                  {_korva_framework::kProtocolJsonAdpterId, 2}};
  // An adapter starts with one reference, owned by whoever created it. The second Release must
  // reach 0, after which the pointer is not used again.
  for (const auto& a : adapters) {
    void* made = nullptr;
    ASSERT_EQ(IVProtocolAdpterFactory::CreateInstance(CVString(a.iid), &made), V_S_OK);
    auto* adapter = static_cast<IVProtocolAdpterInterface*>(made);
    EXPECT_EQ(adapter->GetType(), a.type);
    EXPECT_EQ(adapter->AddRef(), 2);
    EXPECT_EQ(adapter->Release(), 1);
    EXPECT_EQ(adapter->Release(), 0);
  }
  // The dispatcher's id is not an adapter's id: the adapter factory refuses it, just as the
  // dispatcher refused the adapter's id above.
  EXPECT_EQ(IVProtocolAdpterFactory::CreateInstance(CVString(_korva_framework::kProtocolId), &out),
            V_E_NOINTERFACE);
  EXPECT_EQ(IVProtocolAdpterFactory::CreateInstance(CVString(_korva_framework::kProtocolPbAdpterId),
                                                    nullptr),
            V_E_NOINTERFACE);
}

}  // namespace
