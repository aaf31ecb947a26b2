// The traffic event store over answers written by datagen: parsing, refresh
// confirmation, the refresh interval, failures that keep the events, the
// label lookup of action 402 and the number of cities kept.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/traffic_indoor/tests/stepped_seconds.h"
#include "engine/traffic_indoor/traffic/CQVIDCache.h"
#include "engine/traffic_indoor/traffic/CQVIDDataEVT.h"
#include "tools/datagen/traffic_events.h"

namespace {

using _korva_vi::CQVDBGeoMEventLable;
using _korva_vi::CQVIDDataEVT;
using _korva_vi::CQVIDDataEVTElement;
using _korva_vi::CVString;
using _korva_vi::EQVDBAction;
using korva::datagen::TrafficEvent;
using korva::datagen::TrafficEventAnswer;

using traffic_indoor_test::SteppedSeconds;

// Copies the string unit by unit, so titles outside ASCII can be compared with u"" literals
// without a conversion that could itself be at fault.
std::u16string Units(const CVString& s) {
  std::u16string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char16_t>(s.GetAt(i)));
  return out;
}

// Keeps the low byte of each unit, which is right just for ASCII text. Titles such as the Chinese
// one are compared through Units instead.
std::string Ascii(const CVString& s) {
  std::string out;
  for (const char16_t c : Units(s)) out.push_back(static_cast<char>(c));
  return out;
}

// Fills in a complete event, because an event lacking its style makes the whole answer be refused.
// Tests vary the title and style to tell labels apart.
TrafficEvent Event(std::string title, int style) {
  TrafficEvent e;
  e.title = std::move(title);
  e.description = "lane closed";
  e.geo = "1|12.5,-7.5";
  e.type = "7";
  e.style = style;
  e.start = 100;
  e.end = 200;
  return e;
}

// Leaves result and interval at the defaults of TrafficEventAnswer; tests about refusals or the
// interval set them afterwards. An empty event list is allowed here, though the parser refuses the
// answer made from it.
TrafficEventAnswer Answer(int city, std::vector<TrafficEvent> events) {
  TrafficEventAnswer a;
  a.time = 4242;
  a.city_code = std::to_string(city);
  a.events = std::move(events);
  return a;
}

class TrafficEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }
  void SetUp() override {
    // The clock goes in before the store is set up, since parsing stamps a city's refresh time
    // from it and the tests compare that stamp with m_clock.
    _korva_vi::VSetTickSource(&m_clock);
    // The 0 is the maximum of cities, with which the store keeps the newest city alone. A test
    // that needs two cities at once has to set up its own store.
    ASSERT_EQ(m_store.Init(CVString("/tmp/evt"), &m_cfg, &m_buffer, 0, &m_cache), 1);
  }
  void TearDown() override {
    // Runs while the stepped clock is still installed. The interval test has already released the
    // store by then, so Release must bear a second call.
    m_store.Release();
    _korva_vi::VSetTickSource(nullptr);
  }

  // Goes through the written text rather than handing over the struct, so the parser meets what a
  // server would send. The city is passed beside the answer, separately from its city_code.
  int Parse(int city, const TrafficEventAnswer& answer, int& error) {
    const std::string body = korva::datagen::traffic_event_answer(answer);
    return m_store.RstParse(CVString(std::to_string(city).c_str()), body.c_str(),
                            static_cast<unsigned>(body.size()), error);
  }
  int Parse(int city, const TrafficEventAnswer& answer) {
    int error = 0;
    return Parse(city, answer, error);
  }
  // The action passes its input and output as untyped pointers, hence the casts. The result is 1
  // with *out set when the label is found, and 0 otherwise.
  int EventAt(const std::string& id, CQVDBGeoMEventLable** out) {
    return m_store.OnCommand(static_cast<EQVDBAction>(CQVIDDataEVT::kActionEventAt),
                             const_cast<char*>(id.c_str()), reinterpret_cast<void**>(out));
  }

  // Members are destroyed in reverse order, so m_store goes before the configuration, buffer and
  // cache whose addresses Init received. Keep it declared last.
  SteppedSeconds& m_clock = traffic_indoor_test::FreshSteppedSeconds();
  _korva_vi::CQVDEDataCfg m_cfg;
  _korva_vi::CQVDBBuffer m_buffer;
  _korva_vi::CQVIDCache m_cache;
  CQVIDDataEVT m_store;
};

TEST_F(TrafficEvents, AnAnswerBecomesTheCitysLabelsWithUtf8TitlesKept) {
  ASSERT_EQ(Parse(1101, Answer(1101, {Event("北京施工", 3), Event("Works", 4)})), 0);
  CQVIDDataEVTElement element;
  ASSERT_EQ(m_store.Query(1101, element), 1);
  EXPECT_EQ(element.cityId, 1101);
  EXPECT_EQ(element.serverTime, 4242);
  EXPECT_EQ(element.refreshTime, static_cast<int>(m_clock.secs.load()));
  ASSERT_EQ(element.labels.size(), 2u);
  EXPECT_EQ(Units(element.labels[0]->title), u"北京施工");
  EXPECT_EQ(element.labels[0]->cityCode, 1101u);
  EXPECT_EQ(element.labels[0]->listTime, 4242u);
  EXPECT_EQ(element.labels[1]->style, 4);
  // Neither an unknown city nor a negative one may disturb the element: its labels from the first
  // query are still read below.
  EXPECT_EQ(m_store.Query(1102, element), 0);
  EXPECT_EQ(m_store.Query(-1, element), 0);

  // The copy handed out is deep: the store's labels outlive it.
  const std::string id = element.labels[0]->id;
  // The identifier was taken into a string of its own first, because the label it came from goes
  // with this call.
  element.Release();
  CQVDBGeoMEventLable* label = nullptr;
  ASSERT_EQ(EventAt(id, &label), 1);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(Units(label->title), u"北京施工");
}

TEST_F(TrafficEvents, ReadRefusesBadAnswers) {
  struct Case {
    const char* name;
    std::string body;
    int result;
    int error;
  };
  // Starts from an answer that would be accepted and changes one thing, so a refusal can be traced
  // to that change.
  auto with = [](auto change) {
    TrafficEventAnswer a = Answer(1101, {Event("t", 1)});
    change(a);
    return korva::datagen::traffic_event_answer(a);
  };
  const Case cases[] = {
      {"failure", with([](auto& a) { a.result = "-1"; }), -1, 3},
      {"unknown result", with([](auto& a) { a.result = "2"; }), -1, 3},
      {"no result", with([](auto& a) { a.result.reset(); }), -1, 3},
      {"no city", with([](auto& a) { a.city_code.reset(); }), -1, 3},
      {"empty content", with([](auto& a) { a.events.clear(); }), -1, 3},
      {"event without a style",
       R"({"result":"0","time":1,"city_code":"1","content":[{"title":"t"}]})", -1, 3},
      {"event not an object", R"({"result":"0","time":1,"city_code":"1","content":[1]})", -1, 3},
      {"time as text", R"({"result":"0","time":"1","city_code":"1","content":[]})", -1, 3},
      {"not an object", R"(["result"])", -1, 3},
      {"not JSON", "result: 0", -1, 3},
      {"unchanged", R"({"result":"1"})", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CQVIDDataEVTElement element;
    int error = 0;
    EXPECT_EQ(element.Read(c.body.data(), static_cast<unsigned>(c.body.size()), error), c.result);
    if (c.result == -1) {
      EXPECT_EQ(error, c.error);
      // Holds even for bodies that carry a usable city_code, such as the one whose event has no
      // style: a refused answer leaves nothing half read in the element.
      EXPECT_EQ(element.cityId, -1);
      EXPECT_TRUE(element.labels.empty());
    }
  }
  CQVIDDataEVTElement element;
  int error = 0;
  // A null text is refused even with a length, and a text is refused when its length is 0.
  EXPECT_EQ(element.Read(nullptr, 5, error), -1);
  EXPECT_EQ(element.Read("{}", 0, error), -1);
}

TEST_F(TrafficEvents, UnchangedKeepsTheLabelsAndMovesTheRefreshTime) {
  ASSERT_EQ(Parse(1101, Answer(1101, {Event("a", 1), Event("b", 2)})), 0);
  // Without this step the old and the new refresh time would be equal, and the check below could
  // not tell whether it moved.
  m_clock.secs += 250;
  TrafficEventAnswer unchanged;
  unchanged.result = "1";
  // Read gives 1 for such an answer, yet the store reports -1, the same value as for a failure.
  // What sets the two apart is the refresh time, which moves here and stays put after a failure.
  EXPECT_EQ(Parse(1101, unchanged), -1);
  CQVIDDataEVTElement element;
  ASSERT_EQ(m_store.Query(1101, element), 1);
  EXPECT_EQ(element.refreshTime, static_cast<int>(m_clock.secs.load()));
  EXPECT_EQ(element.labels.size(), 2u);
  EXPECT_EQ(element.serverTime, 4242);
}

TEST_F(TrafficEvents, FailedAnswersLeaveThePreviousEvents) {
  ASSERT_EQ(Parse(1101, Answer(1101, {Event("a", 1)})), 0);
  // Taken before the clock moves, so the last check can show that failed answers did not count as
  // a refresh.
  const int before = static_cast<int>(m_clock.secs.load());
  m_clock.secs += 60;
  int error = 0;
  // An empty event list is an error, not an order to clear the city, so the earlier label has to
  // survive it.
  EXPECT_EQ(Parse(1101, Answer(1101, {}), error), -1);
  EXPECT_EQ(error, 3);
  TrafficEventAnswer failed = Answer(1101, {Event("b", 1)});
  failed.result = "-1";
  EXPECT_EQ(Parse(1101, failed, error), -1);
  CQVIDDataEVTElement element;
  ASSERT_EQ(m_store.Query(1101, element), 1);
  ASSERT_EQ(element.labels.size(), 1u);
  EXPECT_EQ(Ascii(element.labels[0]->title), "a");
  EXPECT_EQ(element.refreshTime, before);
  // An empty city text is refused as well.
  EXPECT_EQ(m_store.RstParse(CVString(), "{}", 2, error), -1);
}

TEST_F(TrafficEvents, IntervalInMinutesBecomesTheStoresIntervalHeldToAnInt) {
  const auto interval = [this] {
    return m_store.OnCommand(static_cast<EQVDBAction>(CQVIDDataEVT::kActionInterval), nullptr,
                             nullptr);
  };
  EXPECT_EQ(interval(), 300);
  // The last two rows sit on either side of the limit: 35791394 * 60 is 2147483640, 7 below
  // INT_MAX, while 35791395 * 60 would be 2147483700 and is held to INT_MAX. The row of twenty
  // digits is already too large before it is multiplied.
  const struct {
    const char* minutes;
    int seconds;
  } cases[] = {{"10", 600},
               {"99999999999999999999", INT_MAX},
               {"35791395", INT_MAX},
               {"35791394", 35791394 * 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    TrafficEventAnswer a = Answer(1101, {Event("a", 1)});
    a.interval = c.minutes;
    ASSERT_EQ(Parse(1101, a), 0);
    EXPECT_EQ(interval(), c.seconds);
    EXPECT_EQ(m_store.OnEVTIntervalGet(), c.seconds);
  }
  // An answer without one keeps the store's interval; release restores 300.
  ASSERT_EQ(Parse(1102, Answer(1102, {Event("a", 1)})), 0);
  // This is the value left by the last row of the table, so a row added at the end changes what is
  // expected here.
  EXPECT_EQ(interval(), 35791394 * 60);
  m_store.Release();
  EXPECT_EQ(interval(), 300);
}

TEST_F(TrafficEvents, EventAtFindsOnlyLabelsOfTheNewestAnswer) {
  ASSERT_EQ(Parse(1101, Answer(1101, {Event("old", 1)})), 0);
  CQVIDDataEVTElement element;
  ASSERT_EQ(m_store.Query(1101, element), 1);
  const std::string oldId = element.labels[0]->id;
  // The malformed cases cut an identifier to 30 characters, which is a real cut only while a full
  // one is longer.
  ASSERT_GT(oldId.size(), 30u);
  CQVDBGeoMEventLable* label = nullptr;
  ASSERT_EQ(EventAt(oldId, &label), 1);

  ASSERT_EQ(Parse(1101, Answer(1101, {Event("new", 2)})), 0);
  // Cleared after the successful lookup, so the null check below speaks for the second lookup and
  // not for the first.
  label = nullptr;
  EXPECT_EQ(EventAt(oldId, &label), 0);
  EXPECT_EQ(label, nullptr);
}

TEST_F(TrafficEvents, EventAtRefusesMalformedIdentifiers) {
  ASSERT_EQ(Parse(1101, Answer(1101, {Event("a", 1)})), 0);
  CQVIDDataEVTElement element;
  ASSERT_EQ(m_store.Query(1101, element), 1);
  const std::string id = element.labels[0]->id;
  const std::string digest = id.substr(id.find('_') + 1);
  // The digits appended keep those texts longer than 30 characters, so that they are refused for
  // the flaw named beside them and not for their length.
  const std::string cases[] = {
      "_" + digest + "12345",                   // no city part
      "1101" + digest + "12345",                // no "_"
      std::string(28, '0') + "1101_" + digest,  // city part of 32 characters
      id.substr(0, 30),                         // 30 characters
      "-1_" + digest + "1234",                  // city -1
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    CQVDBGeoMEventLable* label = nullptr;
    EXPECT_EQ(EventAt(text, &label), 0);
  }
  CQVDBGeoMEventLable* label = nullptr;
  EXPECT_EQ(m_store.OnEventGetAt(nullptr, &label), 0);
  EXPECT_EQ(m_store.OnEventGetAt(id.c_str(), nullptr), 0);
  // The store answers 0 to an action it does not know, whereas the facade answers -1 when nobody
  // takes one.
  EXPECT_EQ(m_store.OnCommand(static_cast<EQVDBAction>(403), nullptr, nullptr), 0);
}

TEST_F(TrafficEvents, MaximumZeroKeepsOnlyTheNewestCity) {
  ASSERT_EQ(Parse(1101, Answer(1101, {Event("a", 1)})), 0);
  ASSERT_EQ(Parse(2202, Answer(2202, {Event("b", 1)})), 0);
  CQVIDDataEVTElement element;
  EXPECT_EQ(m_store.Query(1101, element), 0);
  EXPECT_EQ(m_store.Query(2202, element), 1);

  // With a maximum of 1 both cities stay, so the number counts the cities kept besides the newest:
  // 0 keeps one, 1 keeps two.
  CQVIDDataEVT two;
  ASSERT_EQ(two.Init(CVString("/tmp/evt"), &m_cfg, &m_buffer, 1, &m_cache), 1);
  const std::string first = korva::datagen::traffic_event_answer(Answer(1101, {Event("a", 1)}));
  const std::string second = korva::datagen::traffic_event_answer(Answer(2202, {Event("b", 1)}));
  int error = 0;
  ASSERT_EQ(two.RstParse(CVString("1101"), first.c_str(), first.size(), error), 0);
  ASSERT_EQ(two.RstParse(CVString("2202"), second.c_str(), second.size(), error), 0);
  EXPECT_EQ(two.Query(1101, element), 1);
  EXPECT_EQ(two.Query(2202, element), 1);
}

TEST_F(TrafficEvents, InitAndMission) {
  CQVIDDataEVT store;
  // Each of these calls spoils one argument and leaves the others good, so each check is tested by
  // itself.
  EXPECT_EQ(store.Init(CVString(), &m_cfg, &m_buffer, 0, &m_cache), 0);
  EXPECT_EQ(store.Init(CVString("/r"), nullptr, &m_buffer, 0, &m_cache), 0);
  EXPECT_EQ(store.Init(CVString("/r"), &m_cfg, nullptr, 0, &m_cache), 0);
  EXPECT_EQ(store.Init(CVString("/r"), &m_cfg, &m_buffer, 0, nullptr), 0);

  _korva_vi::CQVDBMission mission;
  ASSERT_EQ(m_store.GetMission(1101, CVString("4242"), mission), 1);
  EXPECT_EQ(mission.type, 12);
  EXPECT_EQ(Ascii(mission.name), "1101");
  // Looks for a part of the address, as the host and further parameters around it are of no
  // concern here.
  EXPECT_NE(Ascii(mission.url).find("qt=etra&c=1101&time=4242"), std::string::npos);
  _korva_vi::CQVDBMission none;
  // A refused city must leave the mission untouched, which the type still at -1 shows.
  EXPECT_EQ(m_store.GetMission(-1, CVString("1"), none), 0);
  EXPECT_EQ(none.type, -1);
}

}  // namespace
