// The export lists and the thread that feeds their records to the export pool.
//
// Records wait in the pending list until the feeder thread hands them, one by one and in order,
// to the start routine (the main window's StartNextExportJob), which moves the first pending
// record that is not paused to the running list with TakeNextPending and submits its job. A
// paused pending record (state ExportItemStatePaused) keeps its place without taking a slot: the
// records behind it go first, and once resumed (SetPendingPaused) it takes its turn again. At most
// kExportSlotLimit records are submitted and not yet ended at any time: the feeder thread runs the
// start routine once per count of its semaphore, and counts are released only for pending records
// that are not paused and have a free slot (never more than the limit, never for a record that
// already has one). Every
// submitted job gives its slot back through JobFinished, whether it ran, failed or was cancelled
// before it ran; a slot given back goes to the next pending record.
//
// Threads: AppendPending, the list readers, TakeAllPending, StopThread and WaitSubmittedJobsEnded
// are called on the UI thread; the start routine runs on the feeder thread; JobFinished runs on
// the pool's worker (job ended) or on the cancelling thread (job cancelled while waiting). One
// lock guards both lists and the counts; no callback runs under it. The destructor stops and
// joins the feeder thread.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "kavricamera/threadpool/exportcodecinginfo.h"
#include "platform/sync.h"

class CExportJobFeeder {
 public:
  static constexpr int kExportSlotLimit = 8;
  using RecordList = std::list<_tagExportCodecingItemInfo>;

  explicit CExportJobFeeder(std::function<void()> startNextJob);
  ~CExportJobFeeder();
  CExportJobFeeder(const CExportJobFeeder&) = delete;
  CExportJobFeeder& operator=(const CExportJobFeeder&) = delete;

  // Starts the feeder thread on the first call; later calls change nothing. After StopThread
  // it is not started again. True when the thread runs.
  bool StartThread();
  bool IsThreadStarted() const;
  // Tells the feeder thread to end and joins it; a start routine that runs finishes first.
  // Counts not yet used are dropped. Records stay where they are.
  void StopThread();

  // Appends the batch to the pending list, in order, and releases the counts the free slots
  // allow. Returns the number of counts released.
  int AppendPending(const std::vector<_tagExportCodecingItemInfo>& batch);

  // For the start routine, on the feeder thread: moves the first pending record that is not
  // paused to the running list, after prepare (when given) has set its fields under the lists' lock, and copies it to
  // *out. False when nothing is pending; the routine's slot is then given back by the feeder.
  bool TakeNextPending(_tagExportCodecingItemInfo* out,
                       const std::function<void(_tagExportCodecingItemInfo&)>& prepare = {});
  // For the start routine, when the pool refused the job of the record taken last: the first
  // running record that matches leaves the running list and the slot is given back.
  void SubmissionRefused(const std::function<bool(const _tagExportCodecingItemInfo&)>& match);
  // A submitted job has ended or was cancelled before it ran: its slot is given back.
  void JobFinished();
  // Pauses (state ExportItemStatePaused) or resumes (ExportItemStateQueuing) the first pending
  // record that matches; a resumed record gets a count when a slot is free. False when no pending
  // record matches (it was submitted meanwhile, or never queued).
  bool SetPendingPaused(const std::function<bool(const _tagExportCodecingItemInfo&)>& match, bool paused);

  std::size_t PendingCount() const;
  std::size_t RunningCount() const;
  // Jobs submitted (or being submitted) whose end has not been reported.
  int SubmittedCount() const;
  RecordList PendingSnapshot() const;
  RecordList RunningSnapshot() const;
  // Empties the pending list and returns what it held; the counts released for it and not yet
  // taken by the feeder are taken back.
  RecordList TakeAllPending();
  // Removes the first running record that matches; false when none does.
  bool RemoveRunning(const std::function<bool(const _tagExportCodecingItemInfo&)>& match);
  // Runs f with both lists under the lock (f must not call back into the feeder).
  void WithLists(const std::function<void(RecordList& pending, RecordList& running)>& f);

  // Waits until no submitted job is left and no released count waits for the feeder thread
  // (a stopped feeder has none), handling the calling thread's sent messages meanwhile.
  // False when the time ran out first.
  bool WaitSubmittedJobsEnded(DWORD milliseconds);

 private:
  void ThreadProc();
  int ReleaseLocked();          // m_lock held
  int RunnablePendingLocked() const;  // m_lock held: pending records that are not paused
  void UpdateIdleEventLocked();  // m_lock held

  std::function<void()> m_startNextJob;
  HANDLE m_hSemaphoreJobToDo = nullptr;  // one count per slot handed to the feeder
  HANDLE m_hEventStop = nullptr;
  HANDLE m_hEventIdle = nullptr;  // set while no job is submitted and no count is released
  std::thread m_thread;
  bool m_bThreadStarted = false;
  bool m_bThreadStopped = false;

  mutable std::mutex m_lock;
  RecordList m_pending;
  RecordList m_running;
  int m_nGranted = 0;    // counts released and not yet taken by the feeder
  int m_nSubmitted = 0;  // slots held by submitted jobs and by the start routine that runs
  bool m_bTakenInStart = false;
};
