// The parts every query is built from: process option texts, number forms,
// the answer writer, the common parameters and the device identifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "platform/security/keychain.h"
#include <KorvaTraceSDK/PNXQuerySettings.h>
#include <KorvaTraceSDK/PNXStaticData.h>
#include "trace/query/LUDeviceIdentifierFetcher.h"
#include "trace/query/PNXAnalysisManager.h"
#include "trace/query/PNXTrackManager.h"
#include "trace/query/query_answer.h"

namespace tracesdk::query {
namespace {

// Parts are joined by commas in a fixed order, and a part with nothing to say is left out.
// Denoising is named only when it is off: the first row has it false and gives need_denoise=0, the
// second has it true and gives an empty text.
TEST(QueryParameters, ProcessOptionTextsTakeTheirPartsInOrder) {
  struct Case {
    bool denoise, mapMatch;
    std::uint64_t radius, mode;
    const char* track;
    const char* analysis;
  };
  // The third row shows the difference between the two texts: with denoise off, map matching on,
  // radius 50 and mode 1, the track text has four parts, while the analysis text keeps only map
  // matching and transport mode. Mode 4 in the fourth row has no name, so just the radius is left
  // for the track text and nothing for the analysis text.
  const Case cases[] = {
      {false, false, 0, 0, "need_denoise=0", ""},
      {true, false, 0, 0, "", ""},
      {false, true, 50, 1,
       "need_denoise=0,need_mapmatch=1,radius_threshold=50,transport_mode=driving",
       "need_mapmatch=1,transport_mode=driving"},
      {true, false, 20, 4, "radius_threshold=20", ""},
      {true, true, 0, 3, "need_mapmatch=1,transport_mode=walking",
       "need_mapmatch=1,transport_mode=walking"},
  };
  for (const auto& c : cases) {
    PNXQueryTrackProcessOption option;
    option.denoise = c.denoise;
    option.vacuate = true;  // read by nothing
    option.mapMatch = c.mapMatch;
    option.radiusThreshold = c.radius;
    option.transportMode = c.mode;
    EXPECT_EQ(track_process_option_text(option), c.track);
    EXPECT_EQ(analysis_process_option_text(option), c.analysis);
  }
}

TEST(QueryParameters, DoublesReadBackExactlyAndTinyValuesCountAsZero) {
  for (double v : {0.1, -0.5, 39.908823, 116.39747, 1e-300, 12345678.125}) {
    // The comparison is exact, so the text must carry enough digits to rebuild the same double. A
    // fixed six decimals would turn 1e-300 into 0.000000 and fail here.
    EXPECT_EQ(std::stod(format_double(v)), v);
  }
  EXPECT_FALSE(is_nonzero(0.0));
  // The cut-off lies somewhere between 1e-17 and 3e-16. It applies to the magnitude, since -0.5
  // counts as nonzero, and NaN falls on the zero side.
  EXPECT_FALSE(is_nonzero(1e-17));
  EXPECT_FALSE(is_nonzero(std::nan("")));
  EXPECT_TRUE(is_nonzero(-0.5));
  EXPECT_TRUE(is_nonzero(3e-16));
}

TEST(QueryParameters, SettingAKeyAgainReplacesItInPlace) {
  QueryParameters p;
  p.set("ak", "common");
  p.set("service_id", std::uint64_t{7});
  p.set("ak", "custom");
  ASSERT_EQ(p.items().size(), 2u);
  // The second "ak" takes over the first slot instead of being appended, so the order of first
  // insertion is kept and no key is sent twice.
  EXPECT_EQ(p.items()[0], (std::pair<std::string, std::string>{"ak", "custom"}));
  // Merging converts by type: true becomes "1", an array becomes one "list[]" entry per element,
  // and bytes have no text form, so their key is dropped. A key that is already there, such as
  // service_id, is replaced.
  p.merge({{"flag", korva::Value(true)},
           {"list", korva::Value(korva::ValueArray{1, "a"})},
           {"bytes", korva::Value(korva::Data{1, 2})},
           {"service_id", korva::Value("custom")}});
  EXPECT_EQ(*p.find("flag"), "1");
  EXPECT_EQ(p.find("bytes"), nullptr);
  EXPECT_EQ(*p.find("service_id"), "custom");
  std::vector<std::string> listed;
  for (const auto& [key, value] : p.items()) {
    if (key == "list[]") listed.push_back(value);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"1", "a"}));
}

TEST(QueryAnswer, IsPrettyJsonAndNotDeliveredWhenItCannotBeWritten) {
  auto data = answer_data(status_answer(2, "request对象为空", 0));
  ASSERT_TRUE(data);
  std::string text(data->begin(), data->end());
  // A line break inside the text is the sign of indented output, as compact JSON would have none.
  EXPECT_NE(text.find('\n'), std::string::npos);
  auto back = korva::Value::fromJson(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("message")->toText(), "request对象为空");

  korva::Value bad = status_answer(0, "ok", 1);
  // JSON has no way to write NaN, so the whole answer yields no data instead of a partial text.
  bad["distance"] = korva::Value(std::nan(""));
  EXPECT_FALSE(answer_data(bad));
  // Without a tag the member is missing altogether; it is not written as null.
  EXPECT_EQ(status_answer(1, "x", std::nullopt).find("tag"), nullptr);
}

TEST(CommonParameters, AreReadForEveryRequestSoLaterCredentialsAreSent) {
  PNXStaticData::setAk("");
  PNXStaticData::setMcode("");
  // An unset credential is still a parameter with an empty value, so the lookup finds the key.
  EXPECT_EQ(*PNXHTTPBaseManager::parameters().find("ak"), "");
  PNXStaticData::setAk("ak-set-later");
  PNXStaticData::setMcode("mcode-set-later");
  QueryParameters p = PNXHTTPBaseManager::parameters();
  EXPECT_EQ(*p.find("ak"), "ak-set-later");
  EXPECT_EQ(*p.find("mcode"), "mcode-set-later");
  EXPECT_EQ(*p.find("pcn"), "mcode-set-later");
  // The credentials are static and outlive this test, so they are emptied again for the tests that
  // follow.
  PNXStaticData::setAk("");
  PNXStaticData::setMcode("");
}

TEST(CommonParameters, CarryTheCredentialsVersionAndDeviceIdentifiers) {
  // A system identifier stored earlier would be read back, so it is removed to bring out the
  // all-zero fallback expected below.
  korva::Keychain::shared().remove(LUDeviceIdentifierFetcher::kSystemIDFAItem,
                                   LUDeviceIdentifierFetcher::kKeychainAccount);
  QueryParameters p = PNXHTTPBaseManager::parameters();
  std::vector<std::string> keys;
  for (const auto& [key, value] : p.items()) keys.push_back(key);
  // Comparing the whole list pins the order too: an added, missing or moved key fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"ak", "mcode", "os", "sv", "sdk_version", "pcn", "cuid",
                                            "systemIDFA", "simulateIDFA"}));
  EXPECT_EQ(*p.find("pcn"), *p.find("mcode"));
  EXPECT_EQ(*p.find("sv"), "3.0.4");
  EXPECT_EQ(*p.find("sdk_version"), "3.0.4");
  EXPECT_EQ(*p.find("systemIDFA"), "00000000-0000-0000-0000-000000000000");
  // regex_match must cover the whole string, so this accepts only uppercase hex in dashed
  // 8-4-4-4-12 groups, while the cuid below is 32 lowercase hex digits without dashes.
  EXPECT_TRUE(
      std::regex_match(*p.find("simulateIDFA"),
                       std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_TRUE(std::regex_match(*p.find("cuid"), std::regex("[0-9a-f]{32}")));
}

TEST(QuerySettings, OnlyAnHttpsBaseAddressIsTaken) {
  const std::string before = PNXQuerySettings::httpDomain();
  // Plain http is refused even for loopback and in capitals, and an https address without a host
  // is refused as well. A refusal leaves the previous address in place.
  for (const char* refused :
       {"http://127.0.0.1:8443/api/v3", "HTTP://example.com/api", "ftp://example.com", "https://",
        "https:///api/v3", "example.com/api/v3", ""}) {
    EXPECT_FALSE(PNXQuerySettings::setHTTPDomain(refused)) << refused;
    EXPECT_EQ(PNXQuerySettings::httpDomain(), before) << refused;
  }
  // The scheme is matched without regard to case, but the address is stored exactly as given.
  EXPECT_TRUE(PNXQuerySettings::setHTTPDomain("HTTPS://query.example.com/api/v3"));
  EXPECT_EQ(PNXQuerySettings::httpDomain(), "HTTPS://query.example.com/api/v3");
  // The address is shared by the whole process, so it is put back.
  EXPECT_TRUE(PNXQuerySettings::setHTTPDomain(before));
}

TEST(DeviceIdentifiers, AreMadeOnceAndReadBackFromTheKeychain) {
  auto& keychain = korva::Keychain::shared();
  const char* account = LUDeviceIdentifierFetcher::kKeychainAccount;
  // With both items gone, the first reads below have to make new identifiers, and the second reads
  // must return the same ones.
  keychain.remove(LUDeviceIdentifierFetcher::kSimulateIDFAItem, account);
  keychain.remove(LUDeviceIdentifierFetcher::kUUIDItem, account);
  std::string simulated = LUDeviceIdentifierFetcher::getSimulateIDFA();
  std::string uuid = LUDeviceIdentifierFetcher::getQRVCUID();
  EXPECT_EQ(simulated.size(), 36u);
  EXPECT_EQ(LUDeviceIdentifierFetcher::getSimulateIDFA(), simulated);
  EXPECT_EQ(LUDeviceIdentifierFetcher::getQRVCUID(), uuid);
  // The device UUID item holds the bare text: the map SDK reads the same item.
  auto raw = keychain.load(LUDeviceIdentifierFetcher::kUUIDItem, account);
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(raw->begin(), raw->end()), uuid);

  LUDeviceIdentifierFetcher::save(LUDeviceIdentifierFetcher::kSystemIDFAItem, "SYSTEM-IDFA");
  EXPECT_EQ(LUDeviceIdentifierFetcher::getSystemIDFA(), "SYSTEM-IDFA");
  auto set = LUDeviceIdentifierFetcher::getDeviceIdentifierSet();
  EXPECT_EQ(set.IDFA, "SYSTEM-IDFA");
  EXPECT_EQ(set.SimulateIDFA, simulated);
  EXPECT_EQ(set.CUID, uuid);
  // Removed so that later readers in this process get the fallback and not this test's value.
  keychain.remove(LUDeviceIdentifierFetcher::kSystemIDFAItem, account);
}

}  // namespace
}  // namespace tracesdk::query
