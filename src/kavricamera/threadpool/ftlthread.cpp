/*
 * The pool's locks, built on a critical section, and the trace sink for FTL_CHECK.
 */
#include "kavricamera/threadpool/ftlthread.h"

#include "platform/trace.h"

namespace FTL {

// Only traces; execution continues.
void ReportCheckFailed(const char* condition, const char* function, const char* file, int line) {
  platform::Trace("Assertion failed: %s in %s (%s:%d)\n", condition, function, file, line);
}

CFCriticalSection::CFCriticalSection() {
  // Spins up to 4000 times before it blocks.
  const BOOL bRet = InitializeCriticalSectionAndSpinCount(&m_CritSec, 4000);
  FTL_CHECK(bRet, "InitializeCriticalSectionAndSpinCount");
}

CFCriticalSection::~CFCriticalSection() { DeleteCriticalSection(&m_CritSec); }

BOOL CFCriticalSection::Lock(DWORD dwTimeout) {
  // A finite time-out is reported, then ignored.
  FTL_CHECK(dwTimeout == INFINITE, "CFCriticalSection NotSupport dwTimeOut");
  EnterCriticalSection(&m_CritSec);
  return TRUE;
}

BOOL CFCriticalSection::UnLock() {
  LeaveCriticalSection(&m_CritSec);
  return TRUE;
}

CFScopedLock::CFScopedLock(CFLockObject* pLockObj) : m_pLockObj(pLockObj) {
  FTL_CHECK(m_pLockObj, "pLockObj");
  // With a null pointer nothing is locked, and the destructor unlocks nothing.
  if (m_pLockObj) m_pLockObj->Lock(INFINITE);
}

CFScopedLock::~CFScopedLock() {
  if (m_pLockObj) m_pLockObj->UnLock();
}

}  // namespace FTL
