/*
 * Checks that a scoped lock keeps its mutex until the scope ends, by early return or normal
 * return, and accepts having no mutex at all.
 */
#include "engine/model/CQVMTAutoLock.h"

#include <gtest/gtest.h>

#include <thread>

using _korva_vi::CQVMTAutoLock;
using _korva_vi::CVMutex;

namespace {

// Whether another thread can take the mutex right now.
bool FreeForOthers(CVMutex& mutex) {
  bool locked = false;
  // The probe needs its own thread, because asking from the holding thread could succeed where a
  // mutex lets its owner lock again.
  std::thread other([&] {
    locked = mutex.Lock(0) == 1;
    if (locked) mutex.Unlock();
  });
  other.join();
  return locked;
}

int LeaveEarly(CVMutex& mutex, bool early, bool& heldInside) {
  CQVMTAutoLock lock(&mutex);
  heldInside = !FreeForOthers(mutex);
  if (early) return 1;
  return 2;
}

}  // namespace

TEST(AutoLock, HoldsTheMutexForTheScopeAndReleasesItOnEveryExit) {
  CVMutex mutex;
  mutex.Create(nullptr, 1);
  for (bool early : {true, false}) {
    bool heldInside = false;
    LeaveEarly(mutex, early, heldInside);
    EXPECT_TRUE(heldInside);
    EXPECT_TRUE(FreeForOthers(mutex)) << (early ? "early return" : "normal return");
  }
  {
    CQVMTAutoLock none;
    CQVMTAutoLock nothing(nullptr);
  }
  EXPECT_TRUE(FreeForOthers(mutex));
}
