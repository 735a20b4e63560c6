#include "kavricamera/threadpool/ftlthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pooltestsupport.h"

namespace {

TEST(PoolLocks, CriticalSectionIsRecursiveAndIgnoresAFiniteTimeOut) {
  pooltest::TraceCapture trace;
  FTL::CFCriticalSection section;
  FTL::CFLockObject& lock = section;
  EXPECT_TRUE(lock.Lock(INFINITE));
  EXPECT_TRUE(lock.Lock(INFINITE));  // the holder may enter again
  EXPECT_EQ(0, trace.Count("Assertion failed"));

  // Another thread asking with a finite time-out trips the check, then waits for the holder.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_TRUE(section.Lock(1000));
    entered = true;
    EXPECT_TRUE(section.UnLock());
  });
  ASSERT_TRUE(trace.WaitFor("Assertion failed: CFCriticalSection NotSupport dwTimeOut"));
  EXPECT_FALSE(entered.load());
  EXPECT_TRUE(lock.UnLock());
  EXPECT_FALSE(entered.load());  // still held once
  EXPECT_TRUE(lock.UnLock());
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(PoolLocks, ScopedLockExcludesOtherThreadsAndToleratesNull) {
  FTL::CFCriticalSection section;
  long counter = 0;  // guarded only by the scoped locks
  auto add = [&] {
    for (int i = 0; i < 20000; ++i) {
      FTL::CFScopedLock guard(&section);
      ++counter;
    }
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  EXPECT_EQ(40000, counter);

  pooltest::TraceCapture trace;
  { FTL::CFScopedLock none(nullptr); }
  EXPECT_EQ(1, trace.Count("Assertion failed: pLockObj"));
}

}  // namespace
