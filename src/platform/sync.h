// Kernel synchronisation objects in the shape the system's code uses them: events, semaphores,
// mutexes and threads behind HANDLEs, waits on one or several of them, critical sections,
// interlocked counters, the per-thread last error, the millisecond tick count and Sleep.
//
// Every HANDLE is reference counted: CloseHandle drops the caller's reference, and a thread's
// handle stays valid for whoever still holds it after the thread has ended. All objects share
// one process-wide lock and condition variable, so waits on several objects of any kind (and
// the message queues of messages.h) are exact: when several objects are signalled, the earliest
// in the list wins, and an auto-reset event or a semaphore count is taken by exactly one waiter.
#pragma once

#include <string>

#include <mutex>

#include "platform/wintypes.h"

struct KernelObject;
using HANDLE = KernelObject*;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// Events. A manual-reset event stays signalled until ResetEvent; an auto-reset event releases
// one waiter and resets itself. The name is accepted and ignored (no event is shared).
HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Semaphores. ReleaseSemaphore fails (ERROR_TOO_MANY_POSTS, count unchanged) when the count
// would pass the maximum, and reports the count before the release through previousCount.
HANDLE CreateSemaphoreW(void* attributes, LONG initialCount, LONG maximumCount, const wchar_t* name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Mutexes, owned recursively by one thread. A named mutex is also held across processes (through
// a lock file in the runtime folder): creating one whose name another live process holds, or this
// process already created, returns a handle and sets the last error to ERROR_ALREADY_EXISTS.
HANDLE CreateMutexW(void* attributes, BOOL initialOwner, const wchar_t* name);
BOOL ReleaseMutex(HANDLE mutex);

// Waits. Timeouts are in milliseconds, INFINITE waits forever. Results are WAIT_OBJECT_0 + i,
// WAIT_TIMEOUT or WAIT_FAILED (last error ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER).
// With waitAll FALSE the lowest-indexed signalled object wins.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

BOOL CloseHandle(HANDLE handle);
BOOL DuplicateHandleRef(HANDLE handle);  // adds a reference, released by one more CloseHandle

// Threads. _beginthreadex starts the thread at once (the suspended flag is not supported and
// fails); the returned handle is signalled when the thread returns, and GetExitCodeThread gives
// its return value then (STILL_ACTIVE before).
constexpr DWORD STILL_ACTIVE = 259;
using ThreadStartRoutine = unsigned (*)(void*);
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine start, void* arg,
                              unsigned initFlag, unsigned* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();

// Critical sections: recursive; the spin count is accepted and ignored.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Interlocked operations on 32-bit counters (full barriers). Results as on Windows: the new
// value for increment and decrement, the old value for exchange and compare-exchange.
LONG InterlockedIncrement(volatile LONG* target);
LONG InterlockedDecrement(volatile LONG* target);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

namespace platform {
// The system's message for an error code, without a line end: the text of each ERROR_* code
// that this layer sets (wintypes.h), else strerror's text for the value read as an errno value
// (which names unknown values too). Thread-safe.
std::string ErrorMessageText(DWORD code);
}  // namespace platform

// Milliseconds since an unspecified start, from a monotonic clock (wraps after 49.7 days).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
