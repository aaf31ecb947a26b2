#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "trace/protocol/PNXHeartbeatProtocol.h"
#include "trace/protocol/PNXProtocolFactory.h"
#include "trace/protocol/PNXProtocolFormat.h"
#include "trace/protocol/tests/protocol_fixtures.h"

namespace {

using tracesdk::testing::answer_frame;
using tracesdk::testing::unhex;
using Data = std::vector<std::uint8_t>;

Data data(const std::string& s) { return Data(s.begin(), s.end()); }

// Stands in the pack class's place and records the message numbers it is handed.
class RecordingPack final : public PNXAbstractProtocol {
 public:
  static std::vector<std::int64_t>& seen() {
    static std::vector<std::int64_t> numbers;
    return numbers;
  }
  Data buildBusinessData(std::uint16_t, std::uint64_t) override { return {}; }
  bool parseBusinessData(const korva::Value& answer) override {
    const korva::Value* n = answer.find("msg_flag");
    if (n == nullptr) return false;
    seen().push_back(n->toInteger());
    return true;
  }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { RecordingPack::seen().clear(); }
  PNXProtocolClassRegister<RecordingPack> pack{"PNXPackProtocol"};
  tracesdk::FrameReader reader;
  const std::string ack7 = answer_frame(0x1009, 7, "");
  const std::string ack8 = answer_frame(0x1009, 8, "");
};

TEST(ProtocolFactory, MapsIdentifiersToTheSdkMessageClasses) {
  const auto& names = PNXProtocolFactory::businessIDToProtocolName();
  EXPECT_EQ(names.size(), 11u);
  EXPECT_EQ(names.at(4113), "PNXLoginProtocol");
  EXPECT_EQ(names.at(3), "PNXLocationProtocol");
  EXPECT_EQ(PNXProtocolFactory::createProtocolWithBusinessID(8), nullptr);
  auto heartbeat = PNXProtocolFactory::createProtocolWithBusinessID(4097);
  EXPECT_NE(dynamic_cast<PNXHeartbeatProtocol*>(heartbeat.get()), nullptr);
}

// A process that exits with the service running tears its statics down
// while the gathering thread still builds frames: the identifier table
// outlives it (a script of the demo that ended while gathering read it freed).
TEST(ProtocolFactory, StillAnswersWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> building{false};
        std::thread([] {
          for (;;) {
            (void)PNXProtocolFactory::createProtocolWithBusinessID(1);
            building = true;
          }
        }).detach();
        while (!building) std::this_thread::yield();
        // A report of the freed table can stall the exit: the alarm ends it.
        ::alarm(30);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProtocolFormat, BuildsThroughTheIdentifiersMessageClass) {
  const Data heartbeat = PNXProtocolFormat::packRequestDataWithBusinessID(1, 0);
  EXPECT_EQ(tracesdk::testing::hex(std::string(heartbeat.begin(), heartbeat.end())),
            "ff4c554d410003fd");
  EXPECT_TRUE(PNXProtocolFormat::packRequestDataWithBusinessID(8, 1).empty());
}

TEST(ProtocolFormat, HeartbeatAnswerIsAcceptedAndUnknownOrBrokenAnswersAreNot) {
  EXPECT_TRUE(PNXProtocolFormat::parseResponseData(data(unhex("ff4c554d410003fd"))));
  {
    // With no class known for the pack answer, it is not accepted.
    auto known = PNXProtocolFactory::registerProtocolClass("PNXPackProtocol", {});
    EXPECT_FALSE(PNXProtocolFormat::parseResponseData(data(answer_frame(0x1009, 7, ""))))
        << "no pack class known";
    PNXProtocolFactory::registerProtocolClass("PNXPackProtocol", std::move(known));
  }
  EXPECT_FALSE(
      PNXProtocolFormat::parseResponseData(data("\xff"
                                                "LUMA")));
  EXPECT_FALSE(PNXProtocolFormat::parseResponseData({}));
}

TEST_F(Dispatch, FrameSplitOverReadsIsDispatchedOnceComplete) {
  EXPECT_EQ(PNXProtocolFormat::parseResponseChunk(reader, data(ack7.substr(0, 9))), 0u);
  EXPECT_EQ(PNXProtocolFormat::parseResponseChunk(reader, data(ack7.substr(9))), 1u);
  EXPECT_EQ(RecordingPack::seen(), std::vector<std::int64_t>{7});
}

TEST_F(Dispatch, EveryFrameOfOneReadIsDispatchedInOrderAfterJunk) {
  const std::string chunk = "junk\xff" + ack7 + unhex("ff4c554d410003fd") + ack8;
  EXPECT_EQ(PNXProtocolFormat::parseResponseChunk(reader, data(chunk)), 3u);
  EXPECT_EQ(RecordingPack::seen(), (std::vector<std::int64_t>{7, 8}));
}

}  // namespace
