/*
 * Hands pending export records to the start routine on its own thread, with one semaphore count
 * per slot that may be used. ReleaseLocked grants counts (m_nGranted), bounded by the runnable
 * pending records and the free slots. ThreadProc turns each count into a submitted slot
 * (m_nSubmitted) and runs the start routine, which takes one record through TakeNextPending.
 * JobFinished and SubmissionRefused give a slot back and release again. m_hEventIdle follows
 * m_nSubmitted and m_nGranted both being zero, and WaitSubmittedJobsEnded waits on it.
 */
#include "kavricamera/threadpool/exportjobfeeder.h"

#include <algorithm>

#include "platform/messages.h"
#include "platform/signalstack.h"
#include "platform/trace.h"

// The semaphore's maximum is kExportSlotLimit, so a release past the limit fails instead of adding
// counts. Both events are manual-reset: the stop event stays set once set, and the idle event
// starts set because nothing is granted or submitted yet.
CExportJobFeeder::CExportJobFeeder(std::function<void()> startNextJob)
    : m_startNextJob(std::move(startNextJob)),
      m_hSemaphoreJobToDo(CreateSemaphoreW(nullptr, 0, kExportSlotLimit, nullptr)),
      m_hEventStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hEventIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
  KC_ASSERT(0 != m_hSemaphoreJobToDo);
  KC_ASSERT(0 != m_hEventStop);
}

// The thread is stopped and joined first because it waits on these handles.
CExportJobFeeder::~CExportJobFeeder() {
  StopThread();
  CloseHandle(m_hSemaphoreJobToDo);
  CloseHandle(m_hEventStop);
  CloseHandle(m_hEventIdle);
}

bool CExportJobFeeder::StartThread() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_bThreadStarted && !m_bThreadStopped) {
    m_thread = std::thread(&CExportJobFeeder::ThreadProc, this);
    m_bThreadStarted = true;
  }
  return m_bThreadStarted && !m_bThreadStopped;
}

bool CExportJobFeeder::IsThreadStarted() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_bThreadStarted && !m_bThreadStopped;
}

void CExportJobFeeder::StopThread() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock before the stop event, so ReleaseLocked grants nothing new from here on.
    m_bThreadStopped = true;
  }
  SetEvent(m_hEventStop);
  if (m_thread.joinable()) m_thread.join();
  // Counts the thread did not use are dropped; they no longer stand for a start to come.
  std::lock_guard<std::mutex> lock(m_lock);
  while (m_nGranted > 0 && WaitForSingleObject(m_hSemaphoreJobToDo, 0) == WAIT_OBJECT_0) --m_nGranted;
  // Any count the drain could not take back is forgotten as well, so the idle event can still
  // become set.
  m_nGranted = 0;
  UpdateIdleEventLocked();
}

void CExportJobFeeder::ThreadProc() {
  platform::EnsureSignalStackForThisThread();
  const HANDLE handles[2] = {m_hEventStop, m_hSemaphoreJobToDo};
  for (;;) {
    // The stop event comes first in the array, so when both are signalled the wait reports the
    // stop and the loop ends.
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) return;
    // Any other result, such as a failed wait, just waits again.
    if (wait != WAIT_OBJECT_0 + 1) continue;
    {
      // The count becomes this start's slot.
      std::lock_guard<std::mutex> lock(m_lock);
      // The slot counts as submitted before the routine runs, so ReleaseLocked already treats it
      // as taken. The flag is cleared so that TakeNextPending hands out at most one record in this
      // run.
      --m_nGranted;
      ++m_nSubmitted;
      m_bTakenInStart = false;
      UpdateIdleEventLocked();
    }
    // Runs without the lock, because the routine calls TakeNextPending and SubmissionRefused,
    // which take it.
    if (m_startNextJob) m_startNextJob();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bTakenInStart) {
      // Nothing was taken (the pending list was emptied meanwhile): the slot goes back.
      --m_nSubmitted;
      UpdateIdleEventLocked();
      // The slot goes back as a new count if a runnable record remains, for example one resumed
      // meanwhile.
      ReleaseLocked();
    }
  }
}

int CExportJobFeeder::RunnablePendingLocked() const {
  return static_cast<int>(std::count_if(m_pending.begin(), m_pending.end(), [](const _tagExportCodecingItemInfo& r) {
    return r.state != ExportItemStatePaused;
  }));
}

int CExportJobFeeder::ReleaseLocked() {
  // Example: 5 runnable pending, 2 granted and 3 submitted give 3 pending without a count and
  // 8-3-2=3 free slots, so 3 counts. With 12 pending and nothing granted or submitted,
  // min(12,8)=8.
  const int pendingWithoutCount = RunnablePendingLocked() - m_nGranted;
  const int freeSlots = kExportSlotLimit - m_nSubmitted - m_nGranted;
  const int count = std::max(0, std::min(pendingWithoutCount, freeSlots));
  // A stopped feeder releases nothing.
  if (count == 0 || m_bThreadStopped) return 0;
  // On failure m_nGranted is unchanged, so a later call tries again.
  if (!ReleaseSemaphore(m_hSemaphoreJobToDo, count, nullptr)) {
    platform::Trace("CExportJobFeeder: ReleaseSemaphore(%d) failed, error %u\n", count, GetLastError());
    return 0;
  }
  m_nGranted += count;
  UpdateIdleEventLocked();
  return count;
}

void CExportJobFeeder::UpdateIdleEventLocked() {
  // A released count is a start to come: the feeder thread may already have taken it from the
  // semaphore without having registered it yet, so the feeder is idle only once none is left.
  if (m_nSubmitted == 0 && m_nGranted == 0) {
    SetEvent(m_hEventIdle);
  } else {
    ResetEvent(m_hEventIdle);
  }
}

int CExportJobFeeder::AppendPending(const std::vector<_tagExportCodecingItemInfo>& batch) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The records are copied and keep the batch's order behind those already pending.
  m_pending.insert(m_pending.end(), batch.begin(), batch.end());
  return ReleaseLocked();
}

bool CExportJobFeeder::TakeNextPending(_tagExportCodecingItemInfo* out,
                                       const std::function<void(_tagExportCodecingItemInfo&)>& prepare) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A second take in the same start run is refused.
  if (m_bTakenInStart) return false;
  const auto next = std::find_if(m_pending.begin(), m_pending.end(),
                                 [](const _tagExportCodecingItemInfo& r) { return r.state != ExportItemStatePaused; });
  if (next == m_pending.end()) return false;
  // splice moves the node itself, so the other records keep their order.
  m_running.splice(m_running.end(), m_pending, next);
  // prepare runs under m_lock and must not call into the feeder.
  if (prepare) prepare(m_running.back());
  if (out) *out = m_running.back();
  m_bTakenInStart = true;
  return true;
}

void CExportJobFeeder::SubmissionRefused(const std::function<bool(const _tagExportCodecingItemInfo&)>& match) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = std::find_if(m_running.begin(), m_running.end(), match);
  if (it != m_running.end()) m_running.erase(it);
  // The guard keeps the count from going below zero.
  if (m_nSubmitted > 0) --m_nSubmitted;
  UpdateIdleEventLocked();
  // The freed slot may go straight to another pending record.
  ReleaseLocked();
}

void CExportJobFeeder::JobFinished() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Release builds rely on the guard below instead.
  KC_ASSERT(m_nSubmitted > 0);
  if (m_nSubmitted > 0) --m_nSubmitted;
  UpdateIdleEventLocked();
  ReleaseLocked();
}

bool CExportJobFeeder::SetPendingPaused(const std::function<bool(const _tagExportCodecingItemInfo&)>& match,
                                        bool paused) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = std::find_if(m_pending.begin(), m_pending.end(), match);
  if (it == m_pending.end()) return false;
  // Pausing takes no count back: when that count is used it finds the next runnable record, or
  // ThreadProc gives it back.
  it->state = paused ? ExportItemStatePaused : ExportItemStateQueuing;
  // A count released for it before the pause goes to the next record or comes back unused.
  if (!paused) ReleaseLocked();
  return true;
}

std::size_t CExportJobFeeder::PendingCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pending.size();
}

std::size_t CExportJobFeeder::RunningCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_running.size();
}

int CExportJobFeeder::SubmittedCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nSubmitted;
}

// Returns copies, so changes to them do not reach the feeder.
CExportJobFeeder::RecordList CExportJobFeeder::PendingSnapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pending;
}

CExportJobFeeder::RecordList CExportJobFeeder::RunningSnapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_running;
}

CExportJobFeeder::RecordList CExportJobFeeder::TakeAllPending() {
  std::lock_guard<std::mutex> lock(m_lock);
  RecordList taken;
  taken.swap(m_pending);
  // Counts released for these records are taken back, so that the next batch gets its slots.
  while (m_nGranted > 0 && WaitForSingleObject(m_hSemaphoreJobToDo, 0) == WAIT_OBJECT_0) --m_nGranted;
  // With nothing submitted, the feeder becomes idle here.
  UpdateIdleEventLocked();
  return taken;
}

// Leaves the counts alone; the slot comes back separately through JobFinished.
bool CExportJobFeeder::RemoveRunning(const std::function<bool(const _tagExportCodecingItemInfo&)>& match) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = std::find_if(m_running.begin(), m_running.end(), match);
  if (it == m_running.end()) return false;
  m_running.erase(it);
  return true;
}

void CExportJobFeeder::WithLists(const std::function<void(RecordList& pending, RecordList& running)>& f) {
  std::lock_guard<std::mutex> lock(m_lock);
  f(m_pending, m_running);
}

bool CExportJobFeeder::WaitSubmittedJobsEnded(DWORD milliseconds) {
  // The unsigned subtraction below stays right when the tick count wraps.
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      const DWORD spent = GetTickCount() - start;
      // Once the time is spent, one last poll of the idle event decides the result.
      if (spent >= milliseconds) return WaitForSingleObject(m_hEventIdle, 0) == WAIT_OBJECT_0;
      left = milliseconds - spent;
    }
    const DWORD wait = MsgWaitForMultipleObjects(1, &m_hEventIdle, FALSE, left, FALSE);
    if (wait == WAIT_OBJECT_0) return true;
    // Any other result waits again with the time left recomputed.
    if (wait == WAIT_TIMEOUT) return false;
  }
}
