/*
 * Checks, on the one process-wide manager that the tests share, when custom data is asked of a
 * delegate and which queue carries the answers.
 */
#include <gtest/gtest.h>

#include "platform/base/dispatch.h"
#include "trace/service/PNXTraceManager.h"

namespace {

class CustomDataDelegate : public PNXTraceDelegate {
 public:
  explicit CustomDataDelegate(bool answers) : answers_(answers) {}
  // Refuses only the custom data question, and only when built with false, so a missing answer can
  // be put down to this check.
  bool respondsTo(Method m) const override { return m != Method::onGetCustomData || answers_; }
  std::optional<korva::ValueDictionary> onGetCustomData() override {
    return korva::ValueDictionary{{"driver", korva::Value("li")}};
  }

 private:
  bool answers_;
};

TEST(TraceManager, CustomDataComesOnlyFromALiveDelegateThatTakesTheQuestion) {
  PNXTraceManager& m = PNXTraceManager::sharedInstance();
  // Clears whatever delegate is stored, since the manager outlives each test.
  m.setDelegate({});
  EXPECT_FALSE(m.getCustomData());

  auto silent = std::make_shared<CustomDataDelegate>(false);
  m.setDelegate(silent);
  EXPECT_FALSE(m.getCustomData());

  auto answering = std::make_shared<CustomDataDelegate>(true);
  m.setDelegate(answering);
  // Has to be an ASSERT: the next line dereferences the optional.
  ASSERT_TRUE(m.getCustomData());
  EXPECT_EQ(m.getCustomData()->at("driver").toText(), "li");

  answering.reset();  // held weakly: gone means no answer
  EXPECT_FALSE(m.getCustomData());
}

TEST(TraceManager, AnswerQueueIsSerialAndExistsOnceTheManagerDoes) {
  PNXTraceManager& m = PNXTraceManager::sharedInstance();
  // Non-null only because the line above has already created the manager.
  EXPECT_EQ(PNXTraceManager::answerQueueIfCreated(), m.answerQueue());
  EXPECT_EQ(m.answerQueue()->kind(), korva::DispatchQueue::Kind::Serial);
  EXPECT_EQ(m.answerQueue()->label(), "com.korva.lumatra.concurrent.queue");
}

}  // namespace
