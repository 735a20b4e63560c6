// The job pool: a bounded waiting queue of jobs run by worker threads that the pool creates on
// demand and retires when they fall idle, with pause, resume and cancel by job index.
//
// Ownership: a job belongs to the pool from a successful SubmitJob until the pool calls the
// job's Finalize (exactly once); after that the pool never touches it again. A refused
// submission leaves the job with the caller. The callback object must outlive the pool.
//
// Threads: OnJobBegin and OnJobEnd run on the worker, in that order, for every job a worker
// takes; OnJobCancel runs on the thread that cancels or clears a waiting job. A job gets either
// OnJobBegin and OnJobEnd, or OnJobCancel. No pool lock is held while a callback, Run or
// Finalize runs, so they may call back into the pool.
//
// Inside, one mutex guards all of the pool's state (queue, running jobs, workers, the stop
// state and every job's pause and stop signals); condition variables stand for the stop event,
// the semaphores of waiting places and jobs to do, and the jobs' continue and stop events. A
// worker decides to retire under that mutex, at the same moment a submitter decides whether a
// worker must be added, so no submitted job is left without a worker.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kavricamera/threadpool/exportcodecinginfo.h"
#include "kavricamera/threadpool/ftlthread.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/trace.h"
#include "platform/wintypes.h"

namespace FTL {

// Result of CFJobBase::WaitRunnable.
enum JobWaitResult {
  JobWaitStop = 0,      // the job or the pool was told to stop
  JobWaitContinue = 1,  // the job may go on
  JobWaitTimeout = 2,   // still paused when the time-out ran out
  JobWaitFailed = 3,    // the job is not held by a worker
};

template <typename T>
class CFThreadPool;

template <typename T>
class CFJobBase {
 public:
  explicit CFJobBase(BOOL bPaused = FALSE) : m_bPaused(bPaused) {}
  virtual ~CFJobBase() {
    KC_ASSERT(!m_bTaken);  // a job is never destroyed between its take and its end
  }
  CFJobBase(const CFJobBase&) = delete;
  CFJobBase& operator=(const CFJobBase&) = delete;

  // The job's work, on a worker thread. The result is not used by the pool.
  virtual BOOL Run() = 0;
  // A copy of the job's export record, handed to OnJobEnd and OnJobCancel.
  virtual _tagExportCodecingItemInfo GetItemInfo() = 0;
  // The pool's last call on the job. bCancelled is TRUE when the job's Run never ran: it was
  // cancelled or cleared while waiting, or told to stop before it began.
  virtual void Finalize(BOOL bCancelled) = 0;

  LONG GetJobIndex() const { return m_nJobIndex; }
  LONG GetJobPriority() const { return m_nJobPriority; }

  // Blocks while the job is paused, for at most dwMilliseconds (INFINITE allowed). A stop
  // request (CancelJob on the running job, or the pool's Stop) beats a continue. Used by the
  // worker before it begins a job and by a running job to learn whether it may go on.
  JobWaitResult WaitRunnable(DWORD dwMilliseconds);

  // Pause and Resume set or clear the paused flag; a job paused while it waits starts blocked
  // when a worker takes it. SignalStop asks a job held by a worker to stop (FALSE otherwise).
  BOOL Pause();
  BOOL Resume();
  BOOL SignalStop();

 protected:
  BOOL m_bPaused;
  LONG m_nJobPriority = 0;  // first part of the waiting-queue key; lower runs first
  LONG m_nJobIndex = 0;     // given by SubmitJob

 private:
  friend class CFThreadPool<T>;

  // The following change only under the owning pool's mutex once the job is submitted.
  BOOL _PauseLocked() {
    m_bPaused = TRUE;
    return TRUE;
  }
  BOOL _ResumeLocked();
  BOOL _SignalStopLocked();

  bool m_bTaken = false;          // held by a worker: its continue and stop signals exist
  bool m_bStopSignalled = false;  // the job's stop signal
  CFThreadPool<T>* m_pThreadPool = nullptr;
};

template <typename T>
class IFThreadPoolCallBack {
 public:
  virtual void OnJobBegin(LONG nJobIndex, CFJobBase<T>* pJob) {
    (void)pJob;
    platform::Trace("IFThreadPoolCallBack[0x%x]::OnJobBegin[%d]\n", _Address(), nJobIndex);
  }
  virtual void OnJobEnd(LONG nJobIndex, CFJobBase<T>* pJob, _tagExportCodecingItemInfo itemInfo) {
    (void)pJob;
    (void)itemInfo;
    platform::Trace("IFThreadPoolCallBack[0x%x]::OnJobEnd[%d]\n", _Address(), nJobIndex);
  }
  virtual void OnJobCancel(LONG nJobIndex, CFJobBase<T>* pJob, _tagExportCodecingItemInfo itemInfo) {
    (void)pJob;
    (void)itemInfo;
    platform::Trace("IFThreadPoolCallBack[0x%x]::OnJobCancel[%d]\n", _Address(), nJobIndex);
  }
  virtual void OnJobProgress(LONG nJobIndex, CFJobBase<T>* pJob, LONGLONG nCurPos, LONGLONG nTotalSize) {
    (void)nJobIndex;
    (void)pJob;
    (void)nCurPos;
    (void)nTotalSize;
  }
  virtual void OnJobError(LONG nJobIndex, CFJobBase<T>* pJob, DWORD dwError, const wchar_t* pszDesc) {
    (void)pJob;
    platform::Trace("IFThreadPoolCallBack[0x%x]::OnJobError[%d], dwError=%d, pszDesc=%s\n", _Address(),
                    nJobIndex, static_cast<int>(dwError), pszDesc ? WideToUtf8(pszDesc).c_str() : "");
  }

 protected:
  ~IFThreadPoolCallBack() = default;  // never deleted through the interface

 private:
  unsigned _Address() const { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)); }
};

// Key of the waiting queue: priority first, then index; the smallest key runs first.
struct WaitingJobSorter {
  LONG nJobPriority;
  LONG nJobIndex;
  bool operator<(const WaitingJobSorter& other) const {
    if (nJobPriority != other.nJobPriority) return nJobPriority < other.nJobPriority;
    return nJobIndex < other.nJobIndex;
  }
};

template <typename T>
class CFThreadPool {
 public:
  // A new pool has no thread; Start gives it its thread limits. pCallBack may be null.
  CFThreadPool(IFThreadPoolCallBack<T>* pCallBack, LONG nMaxWaitingJobs)
      : m_nMaxWaitingJobs(nMaxWaitingJobs), m_pCallBack(pCallBack) {}
  // Stops the pool, waits for every worker to leave (reporting when that takes longer than
  // m_dwStopWaitTime, then waiting on), and cancels the jobs still waiting.
  virtual ~CFThreadPool();
  CFThreadPool(const CFThreadPool&) = delete;
  CFThreadPool& operator=(const CFThreadPool&) = delete;

  // Sets the thread limits, clears the stop state and starts the minimum number of workers.
  // FALSE with ERROR_INVALID_PARAMETER when min < 0 or max < min.
  BOOL Start(LONG nMinNumThreads, LONG nMaxNumThreads);
  // Changes the limits (a negative value keeps the current one), adding or retiring workers.
  // FALSE with ERROR_INVALID_PARAMETER when max < min.
  BOOL SetThreadsCount(LONG nMinNumThreads, LONG nMaxNumThreads);
  // Numbers the job and queues it, waiting at most dwMilliseconds for a free waiting place.
  // FALSE with ERROR_CANCELLED when the pool is stopping, ERROR_TIMEOUT when no place freed
  // in time; a refused job is neither numbered nor kept. On TRUE the job is the pool's and its
  // index is stored in *pOutJobIndex (when given).
  BOOL SubmitJob(CFJobBase<T>* pJob, LONG* pOutJobIndex, DWORD dwMilliseconds);
  // Act on a waiting or running job. FALSE with ERROR_INVALID_PARAMETER for an index that was
  // never issued; TRUE without effect for a job that has already ended.
  BOOL PauseJob(LONG nJobIndex);
  BOOL ResumeJob(LONG nJobIndex);
  // A waiting job is removed at once (OnJobCancel, Finalize(TRUE)); a running one is told to
  // stop and ends through OnJobEnd.
  BOOL CancelJob(LONG nJobIndex);
  // Sets the stop state without waiting: idle workers leave, running jobs are told, further
  // submissions fail with ERROR_CANCELLED until the next Start.
  BOOL Stop();
  // Waits for every worker to leave, then forgets their handles. FALSE with ERROR_TIMEOUT when
  // workers remain after the wait.
  BOOL Wait(DWORD dwTimeOut = INFINITE);
  // Removes every waiting job as cancelled.
  BOOL ClearUndoWork();
  BOOL IsStopping();
  // Off (the default): a worker takes the first waiting job whatever its state and, when that job
  // is paused, stays held by it until it is resumed or cancelled. On: a worker takes the first
  // waiting job that is not paused; a paused one keeps its place in the queue without holding a
  // worker, and once resumed runs in its turn.
  void SetPassOverPausedWaitingJobs(bool passOver);

 protected:
  using JobProc = BOOL (*)(CFThreadPool* pThis, CFJobBase<T>* pJob, BOOL bWaiting, void* pParam);

  BOOL _AddJobThread(LONG nThreadNum);  // m_lock held
  static unsigned _WorkerThreadProc(void* pParam);
  void _WorkerLoop();
  enum WaitForJobResult { WaitForJobStop = 0, WaitForJobRetire = 1, WaitForJobTaken = 2 };
  WaitForJobResult _WaitForJob(std::unique_lock<std::mutex>& lock, CFJobBase<T>*& pJob);
  void _RetireCurrentThread();          // m_lock held
  void _AddThreadIfStarvedLocked();     // m_lock held
  BOOL _HandleJobByIndex(LONG nJobIndex, JobProc pProc, void* pParam);
  static BOOL _CancelJobProc(CFThreadPool* pThis, CFJobBase<T>* pJob, BOOL bWaiting, void* pParam);
  static BOOL _PauseJobProc(CFThreadPool* pThis, CFJobBase<T>* pJob, BOOL bWaiting, void* pParam);
  static BOOL _ResumeJobProc(CFThreadPool* pThis, CFJobBase<T>* pJob, BOOL bWaiting, void* pParam);
  void _RemoveWaitingLocked(CFJobBase<T>* pJob);
  void _NotifyJobBegin(CFJobBase<T>* pJob);
  void _NotifyJobEnd(CFJobBase<T>* pJob);
  void _NotifyJobCancel(CFJobBase<T>* pJob);
  void _CancelRemovedJob(CFJobBase<T>* pJob);  // OnJobCancel and Finalize(TRUE), no lock held
  BOOL _StopAndWait(DWORD dwTimeOut);
  void _CloseAll();

  LONG m_nMinNumThreads = 0;
  LONG m_nMaxNumThreads = 1;
  LONG m_nMaxWaitingJobs;
  IFThreadPoolCallBack<T>* m_pCallBack;
  LONG m_nJobIndex = 0;            // index of the last accepted job
  LONG m_nRunningJobNumber = 0;    // jobs taken by a worker and not yet finalized
  LONG m_nRunningThreadNum = 0;    // workers created and not yet gone from the pool's code
  LONG m_nLiveThreads = 0;         // workers that have not decided to leave
  LONG m_nSubtractThreadRequests = 0;
  bool m_bStopping = false;
  bool m_bPassOverPaused = false;
  DWORD m_dwStopWaitTime = 5000;   // the destructor's wait before it reports stragglers
  std::map<DWORD, HANDLE> m_TaskThreads;  // workers created and not yet retired or waited for
  std::map<WaitingJobSorter, CFJobBase<T>*> m_WaitingJobs;
  std::map<LONG, CFJobBase<T>*> m_WaitingIndexJobs;
  std::map<LONG, CFJobBase<T>*> m_DoingJobs;

  std::mutex m_lock;
  std::condition_variable m_cvWork;         // workers: a job, a retire request or the stop
  std::condition_variable m_cvWaitingPos;   // submitters: a free waiting place or the stop
  std::condition_variable m_cvJobState;     // WaitRunnable: pause, resume and stop signals
  std::condition_variable m_cvThreadsGone;  // Wait: the last worker left

  friend class CFJobBase<T>;
};

// ---- CFJobBase ---------------------------------------------------------------------------------

template <typename T>
JobWaitResult CFJobBase<T>::WaitRunnable(DWORD dwMilliseconds) {
  CFThreadPool<T>* pPool = m_pThreadPool;
  if (!pPool) return JobWaitFailed;
  std::unique_lock<std::mutex> lock(pPool->m_lock);
  if (!m_bTaken) return JobWaitFailed;
  auto decided = [&] { return m_bStopSignalled || pPool->m_bStopping || !m_bPaused; };
  if (dwMilliseconds == INFINITE) {
    pPool->m_cvJobState.wait(lock, decided);
  } else if (!pPool->m_cvJobState.wait_for(lock, std::chrono::milliseconds(dwMilliseconds), decided)) {
    return JobWaitTimeout;
  }
  return (m_bStopSignalled || pPool->m_bStopping) ? JobWaitStop : JobWaitContinue;
}

template <typename T>
BOOL CFJobBase<T>::Pause() {
  if (CFThreadPool<T>* pPool = m_pThreadPool) {
    std::lock_guard<std::mutex> lock(pPool->m_lock);
    return _PauseLocked();
  }
  return _PauseLocked();
}

template <typename T>
BOOL CFJobBase<T>::Resume() {
  if (CFThreadPool<T>* pPool = m_pThreadPool) {
    std::lock_guard<std::mutex> lock(pPool->m_lock);
    return _ResumeLocked();
  }
  return _ResumeLocked();
}

template <typename T>
BOOL CFJobBase<T>::SignalStop() {
  CFThreadPool<T>* pPool = m_pThreadPool;
  if (!pPool) return FALSE;
  std::lock_guard<std::mutex> lock(pPool->m_lock);
  return _SignalStopLocked();
}

template <typename T>
BOOL CFJobBase<T>::_ResumeLocked() {
  m_bPaused = FALSE;
  if (m_bTaken) m_pThreadPool->m_cvJobState.notify_all();
  return TRUE;
}

template <typename T>
BOOL CFJobBase<T>::_SignalStopLocked() {
  if (!m_bTaken) return FALSE;  // the stop signal exists only while a worker holds the job
  m_bStopSignalled = true;
  m_pThreadPool->m_cvJobState.notify_all();
  return TRUE;
}

// ---- CFThreadPool ------------------------------------------------------------------------------

template <typename T>
CFThreadPool<T>::~CFThreadPool() {
  const BOOL bRet = _StopAndWait(m_dwStopWaitTime);
  (void)bRet;
  _CloseAll();
}

template <typename T>
BOOL CFThreadPool<T>::Start(LONG nMinNumThreads, LONG nMaxNumThreads) {
  FTL_CHECK(0 <= nMinNumThreads, "0 <= nMinNumThreads");
  FTL_CHECK(nMinNumThreads <= nMaxNumThreads, "nMinNumThreads <= nMaxNumThreads");
  platform::Trace("CFThreadPool::Start, ThreadNum is [%d-%d]\n", nMinNumThreads, nMaxNumThreads);
  if (nMaxNumThreads < nMinNumThreads || nMinNumThreads < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_nMinNumThreads = nMinNumThreads;
  m_nMaxNumThreads = nMaxNumThreads;
  m_bStopping = false;
  // Workers that outlived an earlier stop still count towards the minimum.
  if (m_nMinNumThreads > m_nLiveThreads) _AddJobThread(m_nMinNumThreads - m_nLiveThreads);
  if (!m_WaitingJobs.empty()) {
    _AddThreadIfStarvedLocked();
    m_cvWork.notify_all();
  }
  return TRUE;
}

template <typename T>
BOOL CFThreadPool<T>::_AddJobThread(LONG nThreadNum) {
  if (m_nMaxNumThreads < nThreadNum + m_nLiveThreads) {
    FTL_CHECK(false, "m_nMaxNumThreads >= nThreadNum + nCurNumThreads");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (LONG i = 0; i < nThreadNum; ++i) {
    unsigned threadId = 0;
    HANDLE hThread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CFThreadPool::_WorkerThreadProc, this, 0, &threadId));
    if (!hThread) {
      FTL_CHECK(false, "hThread != 0");
      return FALSE;
    }
    KC_ASSERT(m_TaskThreads.find(threadId) == m_TaskThreads.end());
    m_TaskThreads[threadId] = hThread;
    // Counted from creation: a thread that has not yet entered its procedure will still use
    // the pool, so Wait and the destructor must wait for it too.
    ++m_nLiveThreads;
    ++m_nRunningThreadNum;
    platform::Trace("CFThreadPool::_AddJobThread, ThreadId=%d(0x%x), CurNumThreads=%d\n", static_cast<int>(threadId),
                    threadId, static_cast<int>(m_TaskThreads.size()));
  }
  return TRUE;
}

template <typename T>
BOOL CFThreadPool<T>::SetThreadsCount(LONG nMinNumThreads, LONG nMaxNumThreads) {
  std::lock_guard<std::mutex> lock(m_lock);
  const LONG nNewMin = nMinNumThreads < 0 ? m_nMinNumThreads : nMinNumThreads;
  const LONG nNewMax = nMaxNumThreads < 0 ? m_nMaxNumThreads : nMaxNumThreads;
  platform::Trace("CFThreadPool<T>::SetThreadsCount, Min:%d=>%d, Max:%d=>%d\n", m_nMinNumThreads, nNewMin,
                  m_nMaxNumThreads, nNewMax);
  if (nNewMax < nNewMin) {
    FTL_CHECK(false, "nMinNumThreads <= nMaxNumThreads");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LONG nWork = static_cast<LONG>(m_WaitingJobs.size() + m_DoingJobs.size());
  const LONG nNeed = std::min(std::max(nWork, nNewMin), nNewMax);
  const LONG nDiff = nNeed - m_nLiveThreads;
  platform::Trace("SetThreadsCount, nNeedRunningThreadCount=%d, nCurrentRunningThreadCount=%d, nDiffThreadCount=%d\n",
                  nNeed, m_nLiveThreads, nDiff);
  m_nMinNumThreads = nNewMin;
  m_nMaxNumThreads = nNewMax;
  if (nDiff > 0) {
    m_nSubtractThreadRequests = 0;
    return _AddJobThread(nDiff);
  }
  m_nSubtractThreadRequests = -nDiff;
  if (nDiff < 0) m_cvWork.notify_all();
  return TRUE;
}

template <typename T>
BOOL CFThreadPool<T>::SubmitJob(CFJobBase<T>* pJob, LONG* pOutJobIndex, DWORD dwMilliseconds) {
  if (!pJob) {
    FTL_CHECK(false, "pJob");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_lock<std::mutex> lock(m_lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  bool bTimedOut = false;
  for (;;) {
    if (m_bStopping) {  // the stop wins over a free place
      SetLastError(ERROR_CANCELLED);
      return FALSE;
    }
    if (static_cast<LONG>(m_WaitingJobs.size()) < m_nMaxWaitingJobs) break;
    if (bTimedOut) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    if (dwMilliseconds == INFINITE) {
      m_cvWaitingPos.wait(lock);
    } else if (m_cvWaitingPos.wait_until(lock, deadline) == std::cv_status::timeout) {
      bTimedOut = true;
    }
  }

  // Accepted: from here on the job is the pool's, whatever follows.
  m_nJobIndex = (m_nJobIndex == std::numeric_limits<LONG>::max()) ? 1 : m_nJobIndex + 1;
  const LONG nJobIndex = m_nJobIndex;
  pJob->m_pThreadPool = this;
  pJob->m_nJobIndex = nJobIndex;
  if (pOutJobIndex) *pOutJobIndex = nJobIndex;
  m_WaitingJobs[WaitingJobSorter{pJob->m_nJobPriority, nJobIndex}] = pJob;
  m_WaitingIndexJobs[nJobIndex] = pJob;

  // Add a worker when every live one is busy. Retirement is decided under this same lock, so
  // a worker that is about to retire has either already left the count or will see this job.
  KC_ASSERT(m_nRunningJobNumber <= m_nLiveThreads);
  const bool bNeedMoreThread = m_nRunningJobNumber == m_nLiveThreads && m_nLiveThreads < m_nMaxNumThreads;
  if (bNeedMoreThread && !_AddJobThread(1)) {
    // The job stays queued; the next submission or the next ended job tries again.
    platform::Trace("CFThreadPool::SubmitJob, no worker could be added for job %d\n", nJobIndex);
  }
  m_cvWork.notify_all();
  platform::Trace("CFThreadPool::SubmitJob, pJob[%d] = 0x%p, m_nRunningJobNumber=%d, m_nCurNumThreads=%d, "
                  "bNeedMoreThread=%d\n",
                  nJobIndex, static_cast<void*>(pJob), m_nRunningJobNumber, static_cast<int>(m_TaskThreads.size()),
                  bNeedMoreThread ? 1 : 0);
  return TRUE;
}

template <typename T>
unsigned CFThreadPool<T>::_WorkerThreadProc(void* pParam) {
  auto* pThis = static_cast<CFThreadPool*>(pParam);
  pThis->_WorkerLoop();
  std::lock_guard<std::mutex> lock(pThis->m_lock);
  // The last touch of the pool: once the count reaches 0 under the lock, the pool may go.
  if (--pThis->m_nRunningThreadNum == 0) pThis->m_cvThreadsGone.notify_all();
  return 0;
}

template <typename T>
void CFThreadPool<T>::_WorkerLoop() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    CFJobBase<T>* pJob = nullptr;
    if (_WaitForJob(lock, pJob) != WaitForJobTaken) return;
    const LONG nJobIndex = pJob->m_nJobIndex;
    lock.unlock();

    platform::Trace("CFThreadPool Begin Run Job %d\n", nJobIndex);
    // Blocks while the job is paused. A job told to stop before it began does not run its work.
    const bool bStopped = pJob->WaitRunnable(INFINITE) != JobWaitContinue;
    _NotifyJobBegin(pJob);
    if (!bStopped) pJob->Run();
    _NotifyJobEnd(pJob);
    platform::Trace("CFThreadPool End Run Job %d\n", nJobIndex);

    lock.lock();
    pJob->m_bTaken = false;
    pJob->m_bStopSignalled = false;
    const auto iter = m_DoingJobs.find(nJobIndex);
    KC_ASSERT(m_DoingJobs.end() != iter);
    if (iter != m_DoingJobs.end()) m_DoingJobs.erase(iter);
    lock.unlock();

    pJob->Finalize(bStopped ? TRUE : FALSE);

    lock.lock();
    --m_nRunningJobNumber;
  }
}

// With m_lock held: the stop beats a retire request, which beats a waiting job; a worker
// finding no job while more workers than the minimum live retires at once.
template <typename T>
typename CFThreadPool<T>::WaitForJobResult CFThreadPool<T>::_WaitForJob(std::unique_lock<std::mutex>& lock,
                                                                          CFJobBase<T>*& pJob) {
  for (;;) {
    if (m_bStopping) {
      --m_nLiveThreads;  // its handle stays in m_TaskThreads for Wait
      return WaitForJobStop;
    }
    if (m_nSubtractThreadRequests > 0) {
      --m_nSubtractThreadRequests;
      _RetireCurrentThread();
      _AddThreadIfStarvedLocked();
      return WaitForJobRetire;
    }
    auto first = m_WaitingJobs.begin();
    if (m_bPassOverPaused)
      while (first != m_WaitingJobs.end() && first->second->m_bPaused) ++first;
    if (first != m_WaitingJobs.end()) {
      pJob = first->second;
      m_WaitingIndexJobs.erase(first->first.nJobIndex);
      m_WaitingJobs.erase(first);
      m_cvWaitingPos.notify_all();
      KC_ASSERT(!pJob->m_bTaken);
      pJob->m_bTaken = true;
      pJob->m_bStopSignalled = false;
      m_DoingJobs[pJob->m_nJobIndex] = pJob;
      ++m_nRunningJobNumber;
      return WaitForJobTaken;
    }
    if (m_nLiveThreads > m_nMinNumThreads) {
      _RetireCurrentThread();
      return WaitForJobRetire;
    }
    m_cvWork.wait(lock);
  }
}

template <typename T>
void CFThreadPool<T>::_RetireCurrentThread() {
  --m_nLiveThreads;
  const DWORD dwCurrentThreadId = GetCurrentThreadId();
  const auto iter = m_TaskThreads.find(dwCurrentThreadId);
  // Missing only when a Wait that timed out has already forgotten this worker.
  if (iter != m_TaskThreads.end()) {
    CloseHandle(iter->second);
    m_TaskThreads.erase(iter);
  }
  platform::Trace("CFThreadPool Subtract a thread, thread id = %d(0x%x), curThreadNum = %d\n",
                  static_cast<int>(dwCurrentThreadId), dwCurrentThreadId, static_cast<int>(m_TaskThreads.size()));
}

template <typename T>
void CFThreadPool<T>::_AddThreadIfStarvedLocked() {
  if (!m_bStopping && !m_WaitingJobs.empty() && m_nRunningJobNumber >= m_nLiveThreads &&
      m_nLiveThreads < m_nMaxNumThreads) {
    _AddJobThread(1);
  }
}

template <typename T>
BOOL CFThreadPool<T>::_HandleJobByIndex(LONG nJobIndex, JobProc pProc, void* pParam) {
  KC_ASSERT(pProc);
  std::lock_guard<std::mutex> lock(m_lock);
  if (!pProc || nJobIndex <= 0 || nJobIndex > m_nJobIndex) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto iterWaiting = m_WaitingIndexJobs.find(nJobIndex);
  if (iterWaiting != m_WaitingIndexJobs.end()) {
    KC_ASSERT(iterWaiting->second && iterWaiting->second->GetJobIndex() == nJobIndex);
    return pProc(this, iterWaiting->second, TRUE, pParam);
  }
  const auto iterDoing = m_DoingJobs.find(nJobIndex);
  if (iterDoing != m_DoingJobs.end()) {
    KC_ASSERT(iterDoing->second && iterDoing->second->GetJobIndex() == nJobIndex);
    return pProc(this, iterDoing->second, FALSE, pParam);
  }
  return TRUE;  // issued, but it neither waits nor runs any more
}

template <typename T>
BOOL CFThreadPool<T>::PauseJob(LONG nJobIndex) {
  return _HandleJobByIndex(nJobIndex, &CFThreadPool::_PauseJobProc, nullptr);
}

template <typename T>
BOOL CFThreadPool<T>::ResumeJob(LONG nJobIndex) {
  platform::Trace("CFThreadPool::ResumeJob, JobIndex=%d\n", nJobIndex);
  return _HandleJobByIndex(nJobIndex, &CFThreadPool::_ResumeJobProc, nullptr);
}

template <typename T>
BOOL CFThreadPool<T>::CancelJob(LONG nJobIndex) {
  platform::Trace("CFThreadPool::CancelJob, JobIndex=%d\n", nJobIndex);
  CFJobBase<T>* pRemoved = nullptr;
  const BOOL bRet = _HandleJobByIndex(nJobIndex, &CFThreadPool::_CancelJobProc, &pRemoved);
  // The job is out of both waiting maps, so no other thread can reach it any more.
  if (pRemoved) _CancelRemovedJob(pRemoved);
  return bRet;
}

template <typename T>
BOOL CFThreadPool<T>::_PauseJobProc(CFThreadPool*, CFJobBase<T>* pJob, BOOL, void*) {
  return pJob->_PauseLocked();
}

template <typename T>
BOOL CFThreadPool<T>::_ResumeJobProc(CFThreadPool* pThis, CFJobBase<T>* pJob, BOOL bWaiting, void*) {
  const BOOL bRet = pJob->_ResumeLocked();
  if (bWaiting && pThis->m_bPassOverPaused) {
    // A job that was passed over may run now: wake an idle worker, or make one.
    pThis->_AddThreadIfStarvedLocked();
    pThis->m_cvWork.notify_all();
  }
  return bRet;
}

template <typename T>
BOOL CFThreadPool<T>::_CancelJobProc(CFThreadPool* pThis, CFJobBase<T>* pJob, BOOL bWaiting, void* pParam) {
  if (!bWaiting) return pJob->_SignalStopLocked();
  pThis->_RemoveWaitingLocked(pJob);
  *static_cast<CFJobBase<T>**>(pParam) = pJob;
  return TRUE;
}

template <typename T>
void CFThreadPool<T>::_RemoveWaitingLocked(CFJobBase<T>* pJob) {
  const auto iterWaiting = m_WaitingJobs.find(WaitingJobSorter{pJob->m_nJobPriority, pJob->m_nJobIndex});
  KC_ASSERT(iterWaiting != m_WaitingJobs.end());
  if (iterWaiting != m_WaitingJobs.end()) m_WaitingJobs.erase(iterWaiting);
  m_WaitingIndexJobs.erase(pJob->m_nJobIndex);
  m_cvWaitingPos.notify_all();  // its waiting place is free again
}

template <typename T>
void CFThreadPool<T>::_CancelRemovedJob(CFJobBase<T>* pJob) {
  _NotifyJobCancel(pJob);
  pJob->Finalize(TRUE);
}

template <typename T>
void CFThreadPool<T>::_NotifyJobBegin(CFJobBase<T>* pJob) {
  if (m_pCallBack) m_pCallBack->OnJobBegin(pJob->GetJobIndex(), pJob);
}

template <typename T>
void CFThreadPool<T>::_NotifyJobEnd(CFJobBase<T>* pJob) {
  if (m_pCallBack) m_pCallBack->OnJobEnd(pJob->GetJobIndex(), pJob, pJob->GetItemInfo());
}

template <typename T>
void CFThreadPool<T>::_NotifyJobCancel(CFJobBase<T>* pJob) {
  if (m_pCallBack) m_pCallBack->OnJobCancel(pJob->GetJobIndex(), pJob, pJob->GetItemInfo());
}

template <typename T>
BOOL CFThreadPool<T>::Stop() {
  platform::Trace("CFThreadPool::Stop\n");
  std::lock_guard<std::mutex> lock(m_lock);
  m_bStopping = true;
  m_cvWork.notify_all();
  m_cvWaitingPos.notify_all();
  m_cvJobState.notify_all();
  return TRUE;
}

template <typename T>
void CFThreadPool<T>::SetPassOverPausedWaitingJobs(bool passOver) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bPassOverPaused = passOver;
  if (!m_WaitingJobs.empty()) {
    _AddThreadIfStarvedLocked();
    m_cvWork.notify_all();
  }
}

template <typename T>
BOOL CFThreadPool<T>::IsStopping() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_bStopping ? TRUE : FALSE;
}

template <typename T>
BOOL CFThreadPool<T>::Wait(DWORD dwTimeOut) {
  platform::Trace("CFThreadPool::Wait, dwTimeOut=%d\n", static_cast<int>(dwTimeOut));
  std::unique_lock<std::mutex> lock(m_lock);
  const auto gone = [this] { return m_nRunningThreadNum == 0; };
  BOOL bRet = TRUE;
  if (dwTimeOut == INFINITE) {
    m_cvThreadsGone.wait(lock, gone);
  } else if (!m_cvThreadsGone.wait_for(lock, std::chrono::milliseconds(dwTimeOut), gone)) {
    platform::Trace("!!!CFThreadPool::Wait, Not all thread over in %d millisec\n", static_cast<int>(dwTimeOut));
    bRet = FALSE;
  }
  for (auto& entry : m_TaskThreads) CloseHandle(entry.second);
  m_TaskThreads.clear();
  lock.unlock();
  if (!bRet) SetLastError(ERROR_TIMEOUT);
  return bRet;
}

template <typename T>
BOOL CFThreadPool<T>::ClearUndoWork() {
  std::vector<CFJobBase<T>*> removed;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    platform::Trace("CFThreadPool::ClearUndoWork, waitingJob Number is %d\n", static_cast<int>(m_WaitingJobs.size()));
    removed.reserve(m_WaitingJobs.size());
    for (auto& entry : m_WaitingJobs) removed.push_back(entry.second);
    m_WaitingJobs.clear();
    m_WaitingIndexJobs.clear();
    m_cvWaitingPos.notify_all();
  }
  for (CFJobBase<T>* pJob : removed) _CancelRemovedJob(pJob);
  return TRUE;
}

template <typename T>
BOOL CFThreadPool<T>::_StopAndWait(DWORD dwTimeOut) {
  Stop();
  if (Wait(dwTimeOut)) return TRUE;
  // A job is still running: the pool must outlive every worker, so wait on until they leave.
  std::unique_lock<std::mutex> lock(m_lock);
  platform::Trace("CFThreadPool::_StopAndWait, waiting on for %d worker(s)\n", m_nRunningThreadNum);
  m_cvThreadsGone.wait(lock, [this] { return m_nRunningThreadNum == 0; });
  return FALSE;
}

template <typename T>
void CFThreadPool<T>::_CloseAll() {
  ClearUndoWork();
  std::lock_guard<std::mutex> lock(m_lock);
  KC_ASSERT(m_WaitingIndexJobs.empty());
  KC_ASSERT(m_WaitingJobs.empty());
  KC_ASSERT(m_DoingJobs.empty());
  KC_ASSERT(0 == m_nRunningThreadNum);
}

}  // namespace FTL
