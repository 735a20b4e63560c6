// The locks of the job pool: the lock interface, a critical-section lock and a scoped guard.
//
// CFCriticalSection is recursive (the thread that holds it may enter it again) and has no
// time-out: a finite time-out is reported as a misuse and the lock is then taken anyway.
#pragma once

#include "platform/sync.h"
#include "platform/wintypes.h"

namespace FTL {

// Reports a failed check of the pool code through the debug trace without stopping the
// program; used for misuses that the operation then handles as documented.
void ReportCheckFailed(const char* condition, const char* function, const char* file, int line);

#define FTL_CHECK(cond, text)                                                      \
  do {                                                                             \
    if (!(cond)) ::FTL::ReportCheckFailed(text, __func__, __FILE__, __LINE__);     \
  } while (0)

class CFLockObject {
 public:
  virtual BOOL Lock(DWORD dwTimeout = INFINITE) = 0;
  virtual BOOL UnLock() = 0;

 protected:
  ~CFLockObject() = default;  // never deleted through the interface
};

class CFCriticalSection final : public CFLockObject {
 public:
  CFCriticalSection();
  ~CFCriticalSection();
  CFCriticalSection(const CFCriticalSection&) = delete;
  CFCriticalSection& operator=(const CFCriticalSection&) = delete;

  // Enters the critical section; always TRUE. Only INFINITE is supported: any other time-out
  // trips the check "CFCriticalSection NotSupport dwTimeOut" and then waits as long as needed.
  BOOL Lock(DWORD dwTimeout = INFINITE) override;
  BOOL UnLock() override;

 private:
  CRITICAL_SECTION m_CritSec;
};

// Holds a lock object for its own lifetime: Lock(INFINITE) on construction, UnLock on
// destruction. A null lock object trips the check "pLockObj" and guards nothing.
class CFScopedLock {
 public:
  explicit CFScopedLock(CFLockObject* pLockObj);
  explicit CFScopedLock(CFLockObject& lockObj) : CFScopedLock(&lockObj) {}
  ~CFScopedLock();
  CFScopedLock(const CFScopedLock&) = delete;
  CFScopedLock& operator=(const CFScopedLock&) = delete;

 private:
  CFLockObject* m_pLockObj;
};

}  // namespace FTL
