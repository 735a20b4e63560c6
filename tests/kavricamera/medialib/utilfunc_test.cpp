/*
 * Checks the string conversions, the application folder paths, the critical-section guard and what
 * PrintLastError writes.
 */
#include "kavricamera/medialib/utilfunc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/folders.h"

namespace {

TEST(UtilFunc, MultiByteConversions) {
  EXPECT_EQ("", WStringToMultiByte(L"", CP_UTF8));
  EXPECT_EQ(std::string("\x61\xC3\xA9"), WStringToMultiByte(L"a\u00e9", CP_UTF8));
  EXPECT_EQ(std::string("\x61\xC3\xA9"), WStringToUtf8(L"a\u00e9"));
  // The test expects CP_ACP to give the same UTF-8 bytes as CP_UTF8 here.
  EXPECT_EQ(std::string("x\xE4\xB8\xAD"), WStringToMultiByte(L"x\u4e2d", CP_ACP));
}

TEST(UtilFunc, AppFolderHasOneTrailingSeparatorAndIsStable) {
  const std::wstring folder = GetAppFolder();
  ASSERT_GE(folder.size(), 2u);
  EXPECT_EQ(L'/', folder.back());
  // Exactly one trailing separator: the last character is '/' and the one before it is not.
  EXPECT_NE(L'/', folder[folder.size() - 2]);
  EXPECT_EQ(folder, GetAppFolder());
  EXPECT_EQ(platform::ExecutableFolder(), folder);
  EXPECT_EQ(folder + L"config.ini", GetConfigIniPath());
  std::wstring fromThread;
  std::thread t([&] { fromThread = GetAppFolder(); });
  t.join();
  EXPECT_EQ(folder, fromThread);
}

TEST(UtilFunc, AutoLockHoldsForItsLifetimeAndNullDoesNothing) {
  CCritSection section;
  {
    CAutoLock guard(&section);
    bool otherGot = true;
    std::thread t([&] {
      // The section is held by this test's thread: another thread cannot enter.
      CRITICAL_SECTION* raw = reinterpret_cast<CRITICAL_SECTION*>(&section);
      otherGot = TryEnterCriticalSection(raw);
      if (otherGot) LeaveCriticalSection(raw);
    });
    t.join();
    EXPECT_FALSE(otherGot);
    // The owning thread enters again without blocking, so the section is recursive.
    CAutoLock again(&section);  // recursive
  }
  CAutoLock none(nullptr);
  // Both guards have gone out of scope; if the section were still held, this thread would block
  // and join would never return.
  std::thread t([&] {
    CAutoLock guard(&section);  // free again
  });
  t.join();
}

TEST(UtilFunc, PrintLastErrorWritesTheSystemsMessageForEveryCode) {
  struct Case {
    DWORD code;
    const char* line;
  } cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\n"},
      {ERROR_CANCELLED, "The operation was canceled by the user.\n"},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\n"},  // not ESRCH's text
      {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore.\n"},
      {ERROR_NO_MORE_ITEMS, "No more data is available.\n"},
      {EACCES, "Permission denied\n"},  // errno values get strerror's text
      {ENOSPC, "No space left on device\n"},
      {12345, "Unknown error 12345\n"},
  };
  for (const Case& c : cases) {
    // Flushing first keeps earlier buffered output out of the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    // PrintLastError reads the code set here. System error codes give the system's message, errno
    // values give strerror's text, and unknown numbers give "Unknown error N".
    SetLastError(c.code);
    PrintLastError();
    EXPECT_EQ(c.line, testing::internal::GetCapturedStdout()) << c.code;
  }
}

}  // namespace
