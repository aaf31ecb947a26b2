/*
 * Checks the counted start and stop of the system layer: two starts need two stops, and only the
 * outer pair creates and destroys the thread gates and stops the timer. The message bus has its
 * own pair of calls, which may also be nested.
 */
#include <gtest/gtest.h>

#include "engine/system/CVThreadEventMan.h"
#include "engine/system/CVTimer.h"
#include "engine/system/CVVos.h"

using namespace _korva_vi;
using _korva_vi::vi_map::CVThreadEventMan;

namespace {
void Nothing(unsigned int, void*) {}
}  // namespace

TEST(CVVosTest, OnlyTheFirstStartAndTheLastStopDoTheWork) {
  // Dropping gates left by an earlier test makes the non-null check below prove that GlobalInit
  // created them.
  CVThreadEventMan::Release();
  ASSERT_EQ(CVVos::GlobalInit(), 1);
  CVThreadEventMan* gates = CVThreadEventMan::GetIntanceIfAny();
  ASSERT_NE(gates, nullptr);
  EXPECT_EQ(CVVos::GlobalInit(), 1);
  EXPECT_EQ(CVVos::RefCount(), 2u);
  EXPECT_EQ(CVThreadEventMan::GetIntanceIfAny(), gates) << "a second start does no work";
  CVVos::GlobalUnInit();
  EXPECT_EQ(CVThreadEventMan::GetIntanceIfAny(), gates) << "still one user";
  // A running timer thread is stopped and joined before the gates go.
  vi_map::CVTimer::Init();
  ASSERT_EQ(vi_map::CVTimer::SetTimer(1, &Nothing, nullptr, 100000, 0, 1), 0u);
  CVVos::GlobalUnInit();
  EXPECT_EQ(CVVos::RefCount(), 0u);
  EXPECT_EQ(CVThreadEventMan::GetIntanceIfAny(), nullptr);
  EXPECT_FALSE(vi_map::CVTimer::IsRunning());
  EXPECT_EQ(vi_map::CVTimer::UsedSlots(), 0);
  CVVos::GlobalUnInit();
  EXPECT_EQ(CVVos::RefCount(), 0u) << "an unbalanced stop is harmless";
}

TEST(CVVosTest, TheMessageBusStartsAndStopsSeparately) {
  EXPECT_EQ(CVVos::GlobalInitMapMsg(), 1);
  EXPECT_EQ(CVVos::GlobalInitMapMsg(), 1);
  CVVos::GlobalUnInitMapMsg();
  CVVos::GlobalUnInitMapMsg();
}
