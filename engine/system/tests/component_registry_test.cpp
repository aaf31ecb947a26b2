/*
 * Drives the CVComServer registry with small factories and checks its return codes, out pointers
 * and reference counts. SingleFactory builds or reuses one shared Single and hands each successful
 * caller a counted reference. The fixture initialises the registry before each of its tests and
 * shuts it down afterwards, while the uninitialised case runs without the fixture. Single's static
 * pointer and build counter outlive a test, so a test that obtains an instance has to release each
 * reference it took.
 */
#include <gtest/gtest.h>

#include "engine/system/CVComServer.h"

using namespace _korva_framework;

namespace {

// A singleton component in the registry's usual shape.
class Single final : public IVInterface {
 public:
  static Single* s_instance;
  static int s_built;
  static Single* GetInstance() {
    if (s_instance == nullptr) {
      s_instance = new Single;
      ++s_built;
    }
    return s_instance;
  }
  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    // Both refusals come before AddRef, so a failed request changes neither the count nor *out.
    if (out == nullptr || iid != CVString("single_interface")) return V_E_NOINTERFACE;
    AddRef();
    *out = s_instance;
    return V_S_OK;
  }
  int AddRef() override { return ++m_count; }
  int Release() override {
    // The last reference clears s_instance before the delete, so the next GetInstance builds a new
    // object instead of returning a dangling pointer.
    if (m_count == 1) {
      s_instance = nullptr;
      delete this;
      return 0;
    }
    return --m_count;
  }
  int Count() const { return m_count; }

 private:
  int m_count = 0;
};
Single* Single::s_instance = nullptr;
int Single::s_built = 0;

VHRESULT SingleFactory(const CVString& iid, void** out) {
  // Repeats the check of QueryInterface ahead of GetInstance, so a refused request does not build
  // an instance with count 0 that no caller holds.
  if (out == nullptr || iid != CVString("single_interface")) return V_E_NOINTERFACE;
  return Single::GetInstance()->QueryInterface(iid, out);
}

int g_otherFactoryCalls = 0;
VHRESULT OtherFactory(const CVString&, void**) {
  ++g_otherFactoryCalls;
  return V_S_OK;
}

// A factory that reaches the registry again while it runs under its lock.
VHRESULT NestingFactory(const CVString& iid, void** out) {
  CVComServer::ComRegist("single_0", SingleFactory);
  return CVComServer::ComCreateInstance("single_0", iid, out);
}

class ComponentRegistry : public ::testing::Test {
 protected:
  void SetUp() override { CVComServer::InitComServer(); }
  void TearDown() override { CVComServer::UnitComServer(); }
};

TEST(ComponentRegistryUninitialised, RefusesEveryCallBeforeInitialisation) {
  // Shuts the registry down first, so the result does not depend on what ran before.
  CVComServer::UnitComServer();
  // A marker that is not null shows that a refused call leaves out alone and does not even clear
  // it.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CVComServer::ComRegist("single_0", SingleFactory), V_E_UNEXPECTED);
  EXPECT_EQ(CVComServer::ComCreateInstance("single_0", "single_interface", &out), V_E_UNEXPECTED);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
}

TEST_F(ComponentRegistry, KeepsTheFirstRegistrationOfAName) {
  EXPECT_EQ(CVComServer::ComRegist("single_0", SingleFactory), V_S_OK);
  EXPECT_EQ(CVComServer::ComRegist("single_0", OtherFactory), V_E_UNEXPECTED);
  void* out = nullptr;
  ASSERT_EQ(CVComServer::ComCreateInstance("single_0", "single_interface", &out), V_S_OK);
  EXPECT_EQ(g_otherFactoryCalls, 0);
  // A result of 0 proves that the creation handed over exactly one reference.
  EXPECT_EQ(static_cast<Single*>(out)->Release(), 0);
}

TEST_F(ComponentRegistry, AnswersNamesAndIdsItDoesNotKnow) {
  CVComServer::ComRegist("single_0", SingleFactory);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CVComServer::ComCreateInstance("korva_base_cloudcontrol_0",
                                           "korva_base_cloudcontrol_control", &out),
            V_E_UNEXPECTED);
  // The name is known here, so the factory's refusal comes back rather than the code for an
  // unknown name.
  EXPECT_EQ(CVComServer::ComCreateInstance("single_0", "single_control", &out), V_E_NOINTERFACE);
  EXPECT_EQ(CVComServer::ComCreateInstance("SINGLE_0", "single_interface", &out), V_E_UNEXPECTED);
  EXPECT_EQ(CVComServer::ComCreateInstance("single_0", "single_interface", nullptr),
            V_E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(CVComServer::ComRegist("", SingleFactory), V_E_UNEXPECTED);
}

TEST_F(ComponentRegistry, SharesASingletonByReferenceCountAndRebuildsItAfterTheLastRelease) {
  CVComServer::ComRegist("single_0", SingleFactory);
  // s_built is not reset between tests, so only its growth counts: a and b share the first build
  // and c needs a second, hence built + 2.
  const int built = Single::s_built;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(CVComServer::ComCreateInstance("single_0", "single_interface", &a), V_S_OK);
  ASSERT_EQ(CVComServer::ComCreateInstance("single_0", "single_interface", &b), V_S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(static_cast<Single*>(a)->Count(), 2);
  EXPECT_EQ(static_cast<Single*>(a)->Release(), 1);
  EXPECT_EQ(static_cast<Single*>(b)->Release(), 0);
  EXPECT_EQ(Single::s_instance, nullptr);
  void* c = nullptr;
  ASSERT_EQ(CVComServer::ComCreateInstance("single_0", "single_interface", &c), V_S_OK);
  EXPECT_EQ(Single::s_built, built + 2);
  EXPECT_EQ(static_cast<Single*>(c)->Count(), 1);
  static_cast<Single*>(c)->Release();
}

TEST_F(ComponentRegistry, ASecondInitialisationForgetsEveryRegistration) {
  CVComServer::ComRegist("single_0", SingleFactory);
  CVComServer::InitComServer();
  void* out = nullptr;
  EXPECT_EQ(CVComServer::ComCreateInstance("single_0", "single_interface", &out), V_E_UNEXPECTED);
  EXPECT_EQ(CVComServer::ComRegist("single_0", SingleFactory), V_S_OK);
}

TEST_F(ComponentRegistry, AFactoryMayUseTheRegistryWhileItRuns) {
  CVComServer::ComRegist("outer_0", NestingFactory);
  void* out = nullptr;
  // The factory re-enters the registry on the same thread, so a lock which that thread could not
  // take again would hang here.
  ASSERT_EQ(CVComServer::ComCreateInstance("outer_0", "single_interface", &out), V_S_OK);
  ASSERT_NE(out, nullptr);
  static_cast<Single*>(out)->Release();
}

}  // namespace
