/*
 * Tests the platform's versions of the Win32 synchronisation calls. These are manual- and
 * auto-reset events, semaphores with counts and maxima, waits on one object or a list, thread
 * handles and exit codes, recursive and named mutexes, interlocked operations, per-thread last
 * error and critical sections. Handle closes the HANDLE it wraps when it goes out of scope, and it
 * converts to HANDLE so it can be passed to the calls directly. Each test checks return values and
 * GetLastError codes, several of them across real threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace {

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE x) : h(x) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  operator HANDLE() const { return h; }
};

TEST(Events, ManualResetReleasesEveryWaitUntilReset) {
  Handle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The event is created unsignalled, so a zero wait times out.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
  // A manual-reset event stays signalled after a wait is satisfied.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
}

TEST(Events, AutoResetReleasesExactlyOneWaiter) {
  Handle e(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  // The event is created signalled; the first wait takes the signal and resets it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      // Each waiter gives up after 2 seconds, so waiters that are not released still end.
      if (WaitForSingleObject(e, 2000) == WAIT_OBJECT_0) ++woken;
    });
  SetEvent(e);
  SetEvent(e);
  for (auto& t : waiters) t.join();
  // Two sets while waiters are queued release at most two of them (a set on a signalled event
  // is lost), and at least one.
  EXPECT_GE(woken.load(), 1);
  EXPECT_LE(woken.load(), 2);
}

TEST(Semaphores, CountMaximumAndPreviousCount) {
  Handle s(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG previous = -1;
  // A count of 1 plus 2 reaches the maximum of 3, and previous receives the count from before the
  // release.
  ASSERT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(1, previous);
  // Above the maximum: fails, count unchanged.
  previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
  EXPECT_EQ(-1, previous);
  // Three waits bring the count from 3 down to 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s, 0));
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(0, previous);
  // An initial count above the maximum is refused.
  EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 4, 3, nullptr));
}

TEST(Waits, EarliestSignalledInTheListWins) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle c(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  HANDLE list[] = {a, b, c};
  // Index 0 is unsignalled, so b, the first signalled object, wins and its auto reset clears it.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, list, FALSE, 0));  // b taken (auto reset)
  EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, list, FALSE, 0));  // then c
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, list, FALSE, 0));
  SetEvent(a);
  ReleaseSemaphore(c, 1, nullptr);
  // All three are signalled now. Index 0 wins, and because a is manual-reset it wins again, so c
  // keeps its count.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, list, FALSE, 0));  // a first, and stays set
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, list, FALSE, 0));
  // Wait-all takes every object at once.
  SetEvent(b);
  // a, b and c are all signalled, so wait-all succeeds and consumes b's signal and c's count
  // together.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, list, TRUE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(b, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(c, 0));
}

TEST(Waits, TimeoutElapsesAndSignalFromAnotherThreadWakes) {
  Handle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const DWORD start = GetTickCount();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 50));
  // The tick values are unsigned, so the difference stays right even if the counter wraps between
  // the two reads.
  EXPECT_GE(GetTickCount() - start, 50u);

  Handle go(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // The worker sets e only after go, so the main thread's infinite wait depends on the signal from
  // the other thread.
  std::thread t([&] {
    WaitForSingleObject(go, INFINITE);
    SetEvent(e);
  });
  SetEvent(go);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, INFINITE));
  t.join();
}

TEST(Waits, InvalidHandlesFail) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  // Waiting on a closed handle fails with ERROR_INVALID_HANDLE, and closing it a second time
  // fails.
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(e, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(CloseHandle(e));
  // A wait on zero handles fails.
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, nullptr, FALSE, 0));
}

// Returns the integer carried in the pointer argument as the thread's exit code.
unsigned returnArg(void* arg) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(arg)); }

TEST(Threads, HandleSignalledWithExitCodeAndUsableAfterTheThreadEnds) {
  unsigned id = 0;
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, returnArg, reinterpret_cast<void*>(42), 0, &id));
  ASSERT_NE(nullptr, t);
  EXPECT_NE(0u, id);
  // The handle is signalled once the thread ends, and it stays signalled and usable until it is
  // closed.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(42u, code);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 0));
  EXPECT_TRUE(CloseHandle(t));
}

TEST(Mutexes, RecursiveOwnershipAndNamedExistence) {
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  // The mutex is created owned, so a second wait by the same thread succeeds and nests.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));  // owner may take it again
  std::thread other([&] { EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m, 0)); });
  other.join();
  // Two holds need two releases, and a third release, with nothing held, fails.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));

  Handle first(CreateMutexW(nullptr, FALSE, L"kc-test-instance"));
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  Handle second(CreateMutexW(nullptr, FALSE, L"kc-test-instance"));
  // Creating a name that already exists reports ERROR_ALREADY_EXISTS and returns the same handle
  // value.
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ(first.h, second.h);
}

TEST(Interlocked, ResultsAndAtomicity) {
  volatile LONG v = 0;
  // Increment and decrement return the new value, while exchange and compare-exchange return the
  // old one.
  EXPECT_EQ(1, InterlockedIncrement(&v));
  EXPECT_EQ(0, InterlockedDecrement(&v));
  EXPECT_EQ(0, InterlockedExchange(&v, 5));
  // The comparand 4 differs from 5, so v stays 5; with a comparand of 5 it becomes 7.
  EXPECT_EQ(5, InterlockedCompareExchange(&v, 7, 4));
  EXPECT_EQ(5, v);
  EXPECT_EQ(5, InterlockedCompareExchange(&v, 7, 5));
  EXPECT_EQ(7, v);
  v = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) InterlockedIncrement(&v);
    });
  for (auto& t : ts) t.join();
  // 4 threads times 10000 increments give 40000, so no update was lost.
  EXPECT_EQ(40000, v);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_CANCELLED);
  std::thread t([] {
    // A new thread starts with last error 0, and what it sets does not reach the main thread.
    EXPECT_EQ(0u, GetLastError());
    SetLastError(ERROR_TIMEOUT);
  });
  t.join();
  EXPECT_EQ(ERROR_CANCELLED, GetLastError());
}

TEST(CriticalSections, AreRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 4000);
  EnterCriticalSection(&cs);
  // The owner may enter again; that makes two entries, which need two leaves.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  // While the main thread holds the section, another thread's try fails.
  std::thread t([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
  t.join();
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

}  // namespace
