/*
 * Tests the shared object that assembles the common request parameters, as URL text, as a bundle
 * and as a scrambled fingerprint. The fixture installs its own keys and device facts, registers
 * the factory with the component server and takes one reference. The tests then fill the object
 * through Init and SetKey and compare what it produces. Since the object is shared and counted,
 * each test must give back every extra reference it takes before TearDown checks for zero.
 */
#include <gtest/gtest.h>

#include "ascii_text.h"

#include <regex>
#include <set>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
#include "engine/base/string_cipher.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVCommonMemCacheEngine.h"
#include "engine/system/CVUtils.h"
#include "engine/system/system_settings.h"

using namespace _korva_framework;
using _korva_vi::CVCMMap;
using namespace _korva_vi::vi_map;

namespace {

// The block without its time stamp, after checking the stamp's form.
std::string Block(const CVString& url) {
  const std::string text = Ascii(url);
  // The fraction has six digits of which the last three are zeros, as in "&ctm=12.345000", and the
  // stamp must end the text.
  static const std::regex stamp("&ctm=[0-9]+\\.[0-9]{3}000$");
  EXPECT_TRUE(std::regex_search(text, stamp)) << text;
  // The time differs between calls, so it is cut off to let whole blocks be compared. Without a
  // stamp rfind gives npos and the full text is returned.
  return text.substr(0, text.rfind("&ctm="));
}

class CommonParams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CVCMMap::GlobalInit(); }
  void SetUp() override {
    _korva_vi::SetCommonParamKey("0123456789abcdef0123456789abcdef");
    _korva_vi::SetCommonParamVexanKey("testvexan1");
    // These facts stand in for the real device. Only InitFillsGapsFromTheDevice depends on the
    // numbers: 375 by 667 points at scale 2 make 750 by 1334 pixels.
    SetDeviceFactsSource([] {
      VDeviceFacts f;
      f.systemVersion = "10.3";
      f.screenWidth = 375;
      f.screenHeight = 667;
      f.screenScale = 2;
      return f;
    });
    CVComServer::InitComServer();
    CVComServer::ComRegist(kCommonMemCacheName, IVCommonMemCacheFactory::CreateInstance);
    void* out = nullptr;
    // A failure here skips the test body but not TearDown, which is why TearDown checks params_
    // for null.
    ASSERT_EQ(CVComServer::ComCreateInstance(kCommonMemCacheName, kCommonMemCacheId, &out), V_S_OK);
    params_ = static_cast<IVCommonMemCacheInterface*>(out);
  }
  void TearDown() override {
    if (params_ != nullptr) {
      // Zero proves that the fixture held the last reference, so a test that leaks one fails here.
      EXPECT_EQ(params_->Release(), 0);
    }
    CVComServer::UnitComServer();
    SetDeviceFactsSource(nullptr);
  }
  // Gives both screen sizes and both dpi values, so none of them is taken from the device facts.
  // Keys left out, such as "cuid", show up in the block with empty values.
  void InitExample() {
    CVBundle b;
    b.SetString("mb", "iPhone9,1");
    b.SetString("os", "iphone10.3");
    b.SetString("sv", "3.3.1");
    b.SetString("net", "1");
    b.SetInt("screen_x", 750);
    b.SetInt("screen_y", 1334);
    b.SetInt("dpi_x", 326);
    b.SetInt("dpi_y", 326);
    params_->Init(b);
  }
  std::string Url(int encode, int brief, int token) {
    CVString out;
    EXPECT_EQ(params_->GetPhoneInfoUrl(out, encode, brief, token), 1);
    return Block(out);
  }
  IVCommonMemCacheInterface* params_ = nullptr;
};

TEST_F(CommonParams, BuildsTheFourFormsOfTheParameterBlock) {
  InitExample();
  // Unencoded, "ver" stands before "screen"; in the encoded form below it follows "dpi". The
  // expected texts fix this order as well as the values.
  EXPECT_EQ(Url(0, 0, 0),
            "&mb=iPhone9,1&os=iphone10.3&sv=3.3.1&net=1&resid=&cuid=&kruid=&channel=&oem=&ver=1"
            "&screen=(750,1334)&dpi=(326,326)");
  EXPECT_EQ(Url(1, 0, 0),
            "&mb=iPhone9%2C1&os=iphone10.3&sv=3.3.1&net=1&resid=&cuid=&kruid=&channel=&oem="
            "&screen=%28750%2C1334%29&dpi=%28326%2C326%29&ver=1");
  const std::string brief = "&os=iphone10.3&sv=3.3.1&net=1&resid=&cuid=&kruid=&channel=&oem=&ver=1";
  EXPECT_EQ(Url(0, 1, 0), brief);
  // Nothing in the brief form needs escaping, so the encoded and plain texts are equal. The token
  // flag adds nothing while no token is set.
  EXPECT_EQ(Url(1, 1, 1), brief);
  EXPECT_EQ(Url(1, 0, 1), Url(1, 0, 0));  // no token seen yet

  params_->SetKey("pcn", CVString("com.a b"));
  // The token appears only when the third flag is set, so the next block shows "pcn" alone and the
  // one after it shows both, with the space as %20 and the slash as %2F.
  params_->SetKey("token", CVString("t/1"));
  EXPECT_EQ(Url(0, 0, 0),
            "&mb=iPhone9,1&os=iphone10.3&sv=3.3.1&net=1&resid=&cuid=&kruid=&channel=&oem=&ver=1"
            "&screen=(750,1334)&dpi=(326,326)&pcn=com.a b");
  EXPECT_EQ(Url(1, 0, 1),
            "&mb=iPhone9%2C1&os=iphone10.3&sv=3.3.1&net=1&resid=&cuid=&kruid=&channel=&oem="
            "&screen=%28750%2C1334%29&dpi=%28326%2C326%29&ver=1&pcn=com.a%20b&token=t%2F1");
  InitExample();  // drops "token", but the token text stays
  EXPECT_NE(Url(1, 0, 1).find("&token=t%2F1"), std::string::npos);
}

TEST_F(CommonParams, SendsTheDeviceIdentifierOnlyThroughTheCipher) {
  InitExample();
  params_->SetKey("kruid", CVString("DEVICE-42"));
  params_->SetKey("vexan", CVString("second"));
  const std::string url = Url(0, 0, 0);
  EXPECT_EQ(url.find("DEVICE-42"), std::string::npos);
  // Seven is the length of "&kruid=". The unencoded form is used so that the cipher text can be
  // cut out and decrypted without unescaping it first.
  const std::size_t at = url.find("&kruid=") + 7;
  const std::string cipher = url.substr(at, url.find("&channel=") - at);
  CVString plain;
  // Decrypting with the key given in SetUp also shows that the replaced setting is the one in use.
  ASSERT_EQ(_korva_vi::decrypt(plain, CVString(cipher.c_str()), "0123456789abcdef0123456789abcdef"),
            1);
  EXPECT_EQ(Ascii(plain), "DEVICE-42");
  EXPECT_NE(url.find("&vexan=second"), std::string::npos);  // sent as stored

  // The cipher draws its marker from 67 letters, so two runs agree one time in 67:
  // twenty runs that all agree mean the marker is not drawn at all.
  std::set<std::string> ciphers;
  for (int i = 0; i < 20; ++i) {
    CVString a;
    ASSERT_EQ(CVCommonMemCacheEngine::EnCrypt("value", a, CVString("kruid")), 1);
    ciphers.insert(Ascii(a));
  }
  EXPECT_GT(ciphers.size(), 1u);
  CVString a;
  // An empty key name is refused with 0, and the two-argument form below also returns 0 and leaves
  // its output alone.
  EXPECT_EQ(CVCommonMemCacheEngine::EnCrypt("value", a, CVString()), 0);
  CVString untouched("same");
  EXPECT_EQ(params_->EnCrypt("value", untouched), 0);
  EXPECT_EQ(Ascii(untouched), "same");
}

TEST_F(CommonParams, CachesTheBlockUntilAParameterChanges) {
  InitExample();
  auto* engine = static_cast<CVCommonMemCacheEngine*>(params_);
  // Building the block clears the dirty mark, which the following checks rely on.
  const std::string first = Url(1, 0, 0);
  EXPECT_EQ(engine->IsDirty(), 0);
  // An empty key or an empty string value changes nothing, so the cached block stays valid and
  // "net" keeps its "1".
  params_->SetKey(CVString(), 5);
  params_->SetKey("net", CVString());
  EXPECT_EQ(engine->IsDirty(), 0);  // ignored changes
  EXPECT_EQ(Url(1, 0, 0), first);
  params_->SetKey("net", CVString("2"));
  EXPECT_EQ(engine->IsDirty(), 1);
  EXPECT_NE(Url(1, 0, 0).find("&net=2"), std::string::npos);
}

TEST_F(CommonParams, InitFillsGapsFromTheDevice) {
  CVBundle b;
  // Zero counts as missing, and the pair is then replaced together: 800 is dropped too, and the
  // size becomes 750 by 1334 from the device facts.
  b.SetInt("screen_x", 0);
  b.SetInt("screen_y", 800);
  b.SetInt("dpi_x", 326);
  params_->Init(b);
  CVString os, im("x");
  params_->GetKey("os", os);
  params_->GetKey("im", im);
  EXPECT_EQ(Ascii(os), "10.3");
  // "im" overwrites the "x" with an empty string although the bundle lacks it, whereas the unknown
  // key "absent" leaves the caller's string as it was.
  EXPECT_EQ(Ascii(im), "");
  int v = -1;
  params_->GetKey("screen_x", v);
  EXPECT_EQ(v, 750);
  params_->GetKey("screen_y", v);
  EXPECT_EQ(v, 1334);
  params_->GetKey("dpi_y", v);
  // The missing dpi value is filled with the screen scale, 2.
  EXPECT_EQ(v, 2);
  // For integers an unknown key sets the result to 0 instead of keeping the old value.
  params_->GetKey("absent", v);
  EXPECT_EQ(v, 0);
  CVString kept("kept");
  params_->GetKey("absent", kept);
  EXPECT_EQ(Ascii(kept), "kept");
}

TEST_F(CommonParams, BundleFormsListTheirKeysWithEmptyValuesForMissingOnes) {
  InitExample();
  CVBundle brief;
  // An entry of the caller's own shows that the bundle is added to, not cleared.
  brief.SetString("mine", "stays");
  ASSERT_EQ(params_->GetPhoneInfoBundle(brief, 1, 1), 1);
  EXPECT_EQ(brief.GetString("mb"), nullptr);
  EXPECT_EQ(brief.GetString("screen"), nullptr);
  // A listed key without a value is present and empty, while one outside the brief form gives
  // null, as "mb" does above. The assertion guards the dereference below.
  ASSERT_NE(brief.GetString("isart"), nullptr);
  EXPECT_EQ(Ascii(*brief.GetString("isart")), "");
  EXPECT_EQ(Ascii(*brief.GetString("ver")), "1");
  EXPECT_EQ(Ascii(*brief.GetString("mine")), "stays");
  EXPECT_NE(brief.GetString("ctm"), nullptr);
  CVBundle full;
  ASSERT_EQ(params_->GetPhoneInfoBundle(full, 1, 0), 1);
  EXPECT_EQ(Ascii(*full.GetString("mb")), "iPhone9%2C1");
  // Unlike in the URL, the brackets and comma stay unescaped here even with encoding on, though
  // "mb" is escaped.
  EXPECT_EQ(Ascii(*full.GetString("screen")), "(750,1334)");
  EXPECT_EQ(Ascii(*full.GetString("glv")), "");
}

std::string Md5(const std::string& text) {
  // Room for 32 hex digits and a closing zero, so the buffer can be read as a C string.
  unsigned char hex[33] = {};
  _korva_vi::MD5::MD5Check(hex, reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<unsigned>(text.size()));
  return reinterpret_cast<const char*>(hex);
}

TEST_F(CommonParams, ScramblesTheFingerprintReversibly) {
  CVString out;
  ASSERT_EQ(Md5AndBase64Encode("abc", out), 1);
  // "YWJj" is the Base64 of "abc"; ten hex digits of its MD5 follow, taken from index 5, which
  // gives "YWJj0983cd24fb".
  EXPECT_EQ(Ascii(out), "YWJj" + Md5("abc").substr(5, 10));
  CVString untouched("same");
  EXPECT_EQ(Md5AndBase64Encode(CVString(), untouched), 0);
  EXPECT_EQ(Ascii(untouched), "same");

  CVString text("Az-09,x.Q5"), once, twice;
  // Letters swap case and punctuation stays, so "Az-" becomes "aZ-". Applying the replacement
  // twice restores the text, and the checks below use it as its own inverse.
  CVCommonMemCacheEngine::CharacterReplace(text, once);
  CVCommonMemCacheEngine::CharacterReplace(once, twice);
  EXPECT_EQ(Ascii(once).substr(0, 3), "aZ-");
  EXPECT_EQ(Ascii(once)[5], ',');
  EXPECT_EQ(Ascii(twice), Ascii(text));
  for (char d = '0'; d <= '9'; ++d) {
    CVString digit(std::string(1, d).c_str()), mapped;
    CVCommonMemCacheEngine::CharacterReplace(digit, mapped);
    EXPECT_NE(Ascii(mapped)[0], d);  // no digit maps to itself
    EXPECT_TRUE(Ascii(mapped)[0] >= '0' && Ascii(mapped)[0] <= '9');
  }

  InitExample();
  // With flag 0 the point is ignored; with 1 it is appended as an escaped "loc" field. Undoing the
  // replacement leaves the encoded text, which is compared with one built here from the expected
  // fields.
  ASSERT_EQ(params_->GetSataInfo(out, 0, CVPoint(0, 0)), 1);
  CVString expected, plain("mb:iPhone9%2C1|os:iphone10.3|sv:3.3.1|cuid:");
  Md5AndBase64Encode(plain, expected);
  CVString back;
  CVCommonMemCacheEngine::CharacterReplace(out, back);
  EXPECT_EQ(Ascii(back), Ascii(expected));
  ASSERT_EQ(params_->GetSataInfo(out, 1, CVPoint(12, 34)), 1);
  CVCommonMemCacheEngine::CharacterReplace(out, back);
  Md5AndBase64Encode(CVString("mb:iPhone9%2C1|os:iphone10.3|sv:3.3.1|cuid:|loc=%2812%2C34%29"),
                     expected);
  EXPECT_EQ(Ascii(back), Ascii(expected));
}

TEST_F(CommonParams, IsOneSharedInstanceCountedByReference) {
  void* again = nullptr;
  ASSERT_EQ(CVComServer::ComCreateInstance(kCommonMemCacheName, kCommonMemCacheId, &again), V_S_OK);
  EXPECT_EQ(again, static_cast<void*>(params_));
  // SetUp holds one reference and the second creation another, so this makes three. The two
  // releases leave SetUp's for TearDown.
  EXPECT_EQ(params_->AddRef(), 3);
  EXPECT_EQ(params_->Release(), 2);
  EXPECT_EQ(static_cast<IVCommonMemCacheInterface*>(again)->Release(), 1);
  // A marker value that is never dereferenced: it shows that a refused interface name leaves the
  // output pointer unwritten.
  void* wrong = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CVComServer::ComCreateInstance(kCommonMemCacheName, "korva_base_commonmemcache_control",
                                           &wrong),
            V_E_NOINTERFACE);
  EXPECT_EQ(wrong, reinterpret_cast<void*>(0x1));
}

}  // namespace
