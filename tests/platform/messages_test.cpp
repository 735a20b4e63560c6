/*
 * Tests the platform's message layer. It covers posting from many threads and owned payloads whose
 * release function runs once, whether the message is dispatched, dropped or never delivered. It
 * also covers sent messages that run on the owner thread while the sender waits, WM_QUIT ordering,
 * filters and waits that wake on messages. Windows come from CreateWindowHandle, optionally with a
 * handler lambda, and belong to the thread that created them. countRelease frees a heap int
 * payload and counts the call in released, which each test using it resets first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/messages.h"

namespace {

TEST(Messages, ManyThreadsPostingToOneWindowLoseAndDuplicateNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::map<WPARAM, std::vector<LPARAM>> seen;
  // The handler runs on this thread inside DispatchMessage, so seen needs no lock.
  HWND hwnd = CreateWindowHandle([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_USER + 7) seen[w].push_back(l);
    return 0;
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([=] {
      // wParam carries the poster's thread index and lParam its sequence number.
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessage(hwnd, WM_USER + 7, t, i));
    });
  int handled = 0;
  MSG msg;
  // Stops after exactly the number posted, because GetMessage would block once the queue is empty.
  while (handled < kThreads * kPerThread && GetMessage(&msg, nullptr, 0, 0)) {
    DispatchMessage(&msg);
    ++handled;
  }
  for (auto& p : posters) p.join();
  // Nothing beyond the 16000 posted messages was queued, so no message was duplicated.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(static_cast<size_t>(kThreads), seen.size());
  for (auto& [thread, values] : seen) {
    ASSERT_EQ(static_cast<size_t>(kPerThread), values.size());
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(i, values[i]) << "thread " << thread;  // in posting order
  }
  DestroyWindow(hwnd);
}

std::atomic<int> released{0};
// Release function for owned payloads: deletes the heap int the message carried and counts the
// call.
void countRelease(UINT, WPARAM, LPARAM l) {
  delete reinterpret_cast<int*>(l);
  ++released;
}

TEST(Messages, PostingToADestroyedWindowFailsAndReleasesPayloadsOnce) {
  released = 0;
  HWND hwnd = CreateWindowHandle();
  ASSERT_TRUE(IsWindow(hwnd));
  // Queued but never delivered: released when the window goes away.
  ASSERT_TRUE(PostMessageOwned(hwnd, WM_USER + 1, 0, reinterpret_cast<LPARAM>(new int(1)), countRelease));
  ASSERT_TRUE(PostMessageOwned(hwnd, WM_USER + 1, 0, reinterpret_cast<LPARAM>(new int(2)), countRelease));
  EXPECT_TRUE(DestroyWindow(hwnd));
  // Destroying the window runs both release functions, although neither message was delivered.
  EXPECT_EQ(2, released.load());
  EXPECT_FALSE(IsWindow(hwnd));
  // A post to a dead handle fails and sets ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(PostMessage(hwnd, WM_USER + 1, 0, 0));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
  EXPECT_FALSE(PostMessageOwned(hwnd, WM_USER + 1, 0, reinterpret_cast<LPARAM>(new int(3)), countRelease));
  // A failed owned post still releases its payload, so the caller never frees it.
  EXPECT_EQ(3, released.load());
  EXPECT_FALSE(DestroyWindow(hwnd));
  MSG msg;
  // No message of the destroyed window is left on the queue.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, DeliveredPayloadIsReleasedAfterDispatch) {
  released = 0;
  int valueSeen = 0;
  HWND hwnd = CreateWindowHandle([&](HWND, UINT, WPARAM, LPARAM l) -> LRESULT {
    valueSeen = *reinterpret_cast<int*>(l);
    // The payload is still alive while the handler reads it; it is released after the handler
    // returns.
    EXPECT_EQ(0, released.load());
    return 0;
  });
  PostMessageOwned(hwnd, WM_USER + 2, 0, reinterpret_cast<LPARAM>(new int(9)), countRelease);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  DispatchMessage(&msg);
  EXPECT_EQ(9, valueSeen);
  EXPECT_EQ(1, released.load());
  // A message taken but never dispatched is released by the next retrieval.
  PostMessageOwned(hwnd, WM_USER + 2, 0, reinterpret_cast<LPARAM>(new int(10)), countRelease);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  // This retrieval finds nothing, yet it releases the undispatched message taken by the previous
  // peek.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(2, released.load());
  DestroyWindow(hwnd);
}

TEST(Messages, PostsFromAnEndedThreadsWindowFail) {
  HWND hwnd = nullptr;
  // The window belongs to t, which ends before the post.
  std::thread t([&] { hwnd = CreateWindowHandle(); });
  t.join();
  // The owner thread is gone: its queue no longer takes messages.
  EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
}

// A thread started with _beginthreadex that leaves messages undelivered in its queue: they are
// released before its handle is signalled, so whoever waits for the thread finds them freed.
std::atomic<HANDLE> endingThread{nullptr};
std::atomic<DWORD> threadStateAtRelease{0};
// Runs while the ending thread cleans up, and records whether that thread's handle is already
// signalled; a zero-timeout wait returns WAIT_TIMEOUT if it is not.
void releaseAndLookAtTheThread(UINT, WPARAM, LPARAM l) {
  delete reinterpret_cast<int*>(l);
  threadStateAtRelease = WaitForSingleObject(endingThread.load(), 0);
}
unsigned leaveAnOwnedMessageBehind(void* go) {
  // Waits for go so that the test has stored the handle in endingThread before the payload can be
  // released.
  WaitForSingleObject(static_cast<HANDLE>(go), INFINITE);
  HWND hwnd = CreateWindowHandle();
  // Returns without dispatching, so the owned message stays in the queue.
  PostMessageOwned(hwnd, WM_USER, 0, reinterpret_cast<LPARAM>(new int(5)), releaseAndLookAtTheThread);
  return 0;
}

TEST(Messages, AnEndingThreadReleasesItsUndeliveredPayloadsBeforeItsHandleIsSignalled) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Starts at a value other than WAIT_TIMEOUT, so the check below also proves the release function
  // ran.
  threadStateAtRelease = 0xDEAD;
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, leaveAnOwnedMessageBehind, go, 0, nullptr));
  ASSERT_NE(nullptr, t);
  endingThread = t;
  SetEvent(go);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
  // WAIT_TIMEOUT means the payload was released before the thread's handle was signalled.
  EXPECT_EQ(WAIT_TIMEOUT, threadStateAtRelease.load());
  CloseHandle(t);
  CloseHandle(go);
}

TEST(Messages, SendMessageRunsOnTheOwnerThreadAndReturnsItsResult) {
  HWND hwnd = CreateWindowHandle([](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    return msg == WM_USER + 3 ? static_cast<LRESULT>(w * 2) : 0;
  });
  const DWORD owner = GetCurrentThreadId();
  LRESULT fromOther = 0;
  std::thread t([&] {
    EXPECT_NE(owner, GetCurrentThreadId());
    // 21 * 2 = 42, computed by the handler on the main thread.
    fromOther = SendMessage(hwnd, WM_USER + 3, 21, 0);
    PostMessage(hwnd, WM_USER + 4, 0, 0);
  });
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, WM_USER + 4, WM_USER + 4));  // handles the sent call meanwhile
  t.join();
  EXPECT_EQ(42, fromOther);
  // Sent from the owner thread itself, the call runs the handler directly and gives 3 * 2 = 6.
  EXPECT_EQ(6, SendMessage(hwnd, WM_USER + 3, 3, 0));
  DestroyWindow(hwnd);
}

TEST(Messages, ASentMessageHandlerRetrievingMessagesNeitherFreesNorLeaksTheCallersPayloads) {
  released = 0;
  int releasedInHandler = -1;
  int dispatchedValue = 0;
  HWND hwnd = CreateWindowHandle([&](HWND h, UINT msg, WPARAM, LPARAM l) -> LRESULT {
    if (msg == WM_USER + 1) dispatchedValue = *reinterpret_cast<int*>(l);
    if (msg == WM_USER + 3) {
      // Takes the second owned message and leaves it undispatched.
      MSG taken;
      // This retrieval inside the handler must not release the payload of first, which the main
      // thread took but has not dispatched.
      EXPECT_TRUE(PeekMessage(&taken, h, WM_USER + 2, WM_USER + 2, PM_REMOVE));
      releasedInHandler = released.load();
    }
    return 0;
  });
  PostMessageOwned(hwnd, WM_USER + 1, 0, reinterpret_cast<LPARAM>(new int(11)), countRelease);
  PostMessageOwned(hwnd, WM_USER + 2, 0, reinterpret_cast<LPARAM>(new int(12)), countRelease);
  MSG first;
  ASSERT_TRUE(PeekMessage(&first, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));  // not dispatched yet
  HANDLE sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread sender([&] {
    SendMessage(hwnd, WM_USER + 3, 0, 0);
    SetEvent(sent);
  });
  // Handles the sent message while waiting.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(1, &sent, FALSE, INFINITE, FALSE));
  sender.join();
  EXPECT_EQ(0, releasedInHandler);  // the caller's retrieved message is still alive
  EXPECT_EQ(1, released.load());    // the handler's leftover went when it returned
  DispatchMessage(&first);
  EXPECT_EQ(11, dispatchedValue);
  EXPECT_EQ(2, released.load());
  CloseHandle(sent);
  DestroyWindow(hwnd);
}

TEST(Messages, TwoThreadsSendingToEachOtherAtOnceBothGetTheirAnswers) {
  const DWORD mainThread = GetCurrentThreadId();
  HWND mine = CreateWindowHandle([&](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
    EXPECT_EQ(mainThread, GetCurrentThreadId());
    return static_cast<LRESULT>(w + 1);
  });
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND theirs = nullptr;
  LRESULT theirAnswer = 0;
  std::thread other([&] {
    const DWORD otherThread = GetCurrentThreadId();
    theirs = CreateWindowHandle([otherThread](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
      EXPECT_EQ(otherThread, GetCurrentThreadId());
      return static_cast<LRESULT>(w * 10);
    });
    SetEvent(ready);
    // Both threads now wait in SendMessage; each must handle the other's call meanwhile.
    theirAnswer = SendMessage(mine, WM_USER + 5, 1, 0);
    SetEvent(answered);
    // Stay until the main thread's call has been answered too.
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    DestroyWindow(theirs);
  });
  WaitForSingleObject(ready, INFINITE);
  // The other thread's handler gives 7 * 10 = 70. While this call waits, the main thread answers
  // the other thread's call with 1 + 1 = 2.
  EXPECT_EQ(70, SendMessage(theirs, WM_USER + 5, 7, 0));
  // The other call may still wait in this thread's queue: a pumping wait answers it.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(1, &answered, FALSE, INFINITE, FALSE));
  // WM_QUIT makes the other thread's GetMessage return false, which ends its loop.
  PostMessage(theirs, WM_QUIT, 0, 0);
  other.join();
  EXPECT_EQ(2, theirAnswer);
  CloseHandle(answered);
  CloseHandle(ready);
  DestroyWindow(mine);
}

TEST(Messages, QuitEndsGetMessageAfterQueuedMessagesAndFiltersApply) {
  HWND hwnd = CreateWindowHandle();
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  PostMessage(hwnd, WM_USER + 9, 0, 0);
  PostQuitMessage(3);
  MSG msg;
  // A filtered peek takes WM_USER + 9 ahead of the earlier WM_USER + 1.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
  EXPECT_EQ(WM_USER + 9, msg.message);
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_USER + 1, msg.message);
  // WM_QUIT was posted after both messages, and it comes out only once nothing else is queued,
  // with the exit code 3 in wParam.
  EXPECT_FALSE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
  EXPECT_EQ(3u, msg.wParam);
  DestroyWindow(hwnd);
}

TEST(Messages, MsgWaitWakesOnObjectOrMessage) {
  HWND hwnd = CreateWindowHandle();
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Nothing is signalled and no message is queued, so the wait times out after 10 ms.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjects(1, &e, FALSE, 10, TRUE));
  std::thread t([&] { PostMessage(hwnd, WM_USER, 0, 0); });
  // An arriving message counts as the index after the last handle, which is WAIT_OBJECT_0 + 1 for
  // one handle.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjects(1, &e, FALSE, 5000, TRUE));
  t.join();
  SetEvent(e);
  // A signalled handle gives its own index even with a zero timeout.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(1, &e, FALSE, 0, TRUE));
  CloseHandle(e);
  DestroyWindow(hwnd);
}

}  // namespace
