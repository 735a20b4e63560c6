// Many short jobs from several threads while other threads pause, resume and cancel them at
// random: every accepted job must end exactly once, by OnJobBegin/OnJobEnd or by OnJobCancel,
// and be finalized once; the pool must then stop and let its workers go.
#include "kavricamera/threadpool/ftlthreadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "pooltestsupport.h"

namespace {

using namespace pooltest;

struct JobCounts {
  std::atomic<int> begin{0}, run{0}, end{0}, cancel{0}, finalize{0}, finalizeCancelled{0};
};

class Tally {
 public:
  explicit Tally(int jobs) : counts_(jobs) {}
  JobCounts& operator[](int id) { return counts_[id]; }
  int size() const { return static_cast<int>(counts_.size()); }
  void Finalized() {
    std::lock_guard<std::mutex> lock(m_);
    ++finalized_;
    cv_.notify_all();
  }
  bool WaitFinalized(int n) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kGuard, [&] { return finalized_ >= n; });
  }
  int finalized() {
    std::lock_guard<std::mutex> lock(m_);
    return finalized_;
  }

 private:
  std::vector<JobCounts> counts_;
  std::mutex m_;
  std::condition_variable cv_;
  int finalized_ = 0;
};

// Goes through a few pause points; stops early when told to.
class StressJob : public Job {
 public:
  StressJob(Tally* tally, int id) : tally_(tally), id_(id) {}
  int id() const { return id_; }
  BOOL Run() override {
    JobCounts& c = (*tally_)[id_];
    c.run++;
    EXPECT_EQ(1, c.begin.load());
    for (int step = 0; step < 3; ++step) {
      if (WaitRunnable(INFINITE) != FTL::JobWaitContinue) break;
    }
    return TRUE;
  }
  _tagExportCodecingItemInfo GetItemInfo() override {
    _tagExportCodecingItemInfo info;
    info.jobIndex = id_;
    return info;
  }
  void Finalize(BOOL cancelled) override {
    JobCounts& c = (*tally_)[id_];
    c.finalize++;
    if (cancelled) c.finalizeCancelled++;
    Tally* tally = tally_;
    delete this;
    tally->Finalized();
  }

 private:
  Tally* tally_;
  int id_;
};

class StressCallBack : public CallBack {
 public:
  explicit StressCallBack(Tally* tally) : tally_(tally) {}
  void OnJobBegin(LONG index, Job* job) override { Counts(index, job).begin++; }
  void OnJobEnd(LONG index, Job* job, _tagExportCodecingItemInfo info) override {
    EXPECT_EQ(static_cast<StressJob*>(job)->id(), info.jobIndex);
    Counts(index, job).end++;
  }
  void OnJobCancel(LONG index, Job* job, _tagExportCodecingItemInfo info) override {
    EXPECT_EQ(static_cast<StressJob*>(job)->id(), info.jobIndex);
    Counts(index, job).cancel++;
  }

 private:
  JobCounts& Counts(LONG index, Job* job) {
    EXPECT_EQ(job->GetJobIndex(), index);
    return (*tally_)[static_cast<StressJob*>(job)->id()];
  }
  Tally* tally_;
};

constexpr int kSubmitters = 4;
constexpr int kControllers = 2;
constexpr LONG kQueue = 16;
constexpr LONG kMaxThreads = 3;

// Submits jobs [first, first + count) and records their indexes; a refused submission (a zero
// wait on a full queue) is retried. Stops at the first ERROR_CANCELLED when allowed to.
void Submit(Pool& pool, Tally& tally, int first, int count, std::atomic<LONG>& lastIndex, unsigned seed,
            std::atomic<int>* accepted) {
  std::mt19937 rng(seed);
  for (int id = first; id < first + count; ++id) {
    auto job = std::make_unique<StressJob>(&tally, id);
    LONG index = 0;
    bool ok = false;
    for (;;) {
      const DWORD wait = (rng() % 4 == 0) ? 0 : INFINITE;
      if (pool.SubmitJob(job.get(), &index, wait)) {
        ok = true;
        break;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_CANCELLED) break;
      ASSERT_EQ(ERROR_TIMEOUT, error);
      ASSERT_EQ(0, job->GetJobIndex());
    }
    if (!ok) return;  // the pool stopped; the job is still ours and goes with the unique_ptr
    job.release();
    if (accepted) accepted->fetch_add(1);
    LONG seen = lastIndex.load();
    while (seen < index && !lastIndex.compare_exchange_weak(seen, index)) {
    }
  }
}

// Pauses and cancels random recent indexes and resumes what it paused (or a recent index),
// until told to finish. Resuming its own pauses keeps every paused job, however old, in reach,
// so workers held by paused jobs are always freed again.
void Control(Pool& pool, std::atomic<LONG>& lastIndex, std::atomic<bool>& finish, unsigned seed) {
  std::mt19937 rng(seed);
  const LONG window = kQueue + kMaxThreads + 8;  // covers the waiting jobs and the newest running
  std::vector<LONG> paused;
  while (!finish.load()) {
    const LONG last = lastIndex.load();
    if (last == 0) {
      std::this_thread::yield();
      continue;
    }
    const LONG low = std::max<LONG>(1, last - window);
    LONG index = low + static_cast<LONG>(rng() % (last - low + 1));
    BOOL ok = FALSE;
    const unsigned op = rng() % 16;
    if (op < 6) {
      ok = pool.PauseJob(index);
      paused.push_back(index);
    } else if (op < 15) {
      if (!paused.empty()) {
        const size_t pick = rng() % paused.size();
        index = paused[pick];
        paused[pick] = paused.back();
        paused.pop_back();
      }
      ok = pool.ResumeJob(index);
    } else {
      ok = pool.CancelJob(index);
    }
    EXPECT_TRUE(ok) << index;
    std::this_thread::yield();  // leave the workers room to run
  }
}

void ExpectEachEndedOnce(Tally& tally, int jobs) {
  int cancelled = 0, ran = 0;
  for (int id = 0; id < jobs; ++id) {
    JobCounts& c = tally[id];
    SCOPED_TRACE(id);
    ASSERT_EQ(1, c.finalize.load());
    if (c.cancel.load() == 1) {  // removed while waiting
      ++cancelled;
      EXPECT_EQ(0, c.begin.load());
      EXPECT_EQ(0, c.end.load());
      EXPECT_EQ(0, c.run.load());
      EXPECT_EQ(1, c.finalizeCancelled.load());
    } else {  // taken by a worker: ran, or was stopped before it began
      ++ran;
      EXPECT_EQ(0, c.cancel.load());
      EXPECT_EQ(1, c.begin.load());
      EXPECT_EQ(1, c.end.load());
      EXPECT_EQ(c.run.load() == 0 ? 1 : 0, c.finalizeCancelled.load());
    }
  }
  EXPECT_EQ(jobs, cancelled + ran);
}

TEST(ThreadPoolStress, EveryJobEndsExactlyOnceThenThePoolStopsCleanly) {
  constexpr int kPerSubmitter = 800;
  constexpr int kJobs = kSubmitters * kPerSubmitter;
  Tally tally(kJobs);
  StressCallBack callBack(&tally);
  auto pool = std::make_unique<Pool>(&callBack, kQueue);
  ASSERT_TRUE(pool->Start(0, kMaxThreads));

  std::atomic<LONG> lastIndex{0};
  std::atomic<bool> finish{false};
  std::vector<std::thread> controllers;
  for (int i = 0; i < kControllers; ++i) {
    controllers.emplace_back(Control, std::ref(*pool), std::ref(lastIndex), std::ref(finish), 100u + i);
  }
  std::vector<std::thread> submitters;
  for (int i = 0; i < kSubmitters; ++i) {
    submitters.emplace_back(Submit, std::ref(*pool), std::ref(tally), i * kPerSubmitter, kPerSubmitter,
                            std::ref(lastIndex), 200u + i, nullptr);
  }
  for (auto& t : submitters) t.join();
  finish = true;
  for (auto& t : controllers) t.join();
  ASSERT_EQ(kJobs, lastIndex.load());

  // Release every job left paused; then all of them come to an end on their own.
  for (LONG index = 1; index <= kJobs; ++index) EXPECT_TRUE(pool->ResumeJob(index));
  ASSERT_TRUE(tally.WaitFinalized(kJobs)) << tally.finalized() << " of " << kJobs;

  EXPECT_TRUE(pool->Stop());
  EXPECT_TRUE(pool->Wait(INFINITE));
  pool.reset();
  ExpectEachEndedOnce(tally, kJobs);
}

// Like the export feeder: the next job is submitted only when an earlier one has ended, so a
// job left without a worker (for instance by a worker retiring while it is submitted) would
// stall the whole run.
TEST(ThreadPoolStress, SubmittingOnEachEndNeverStalls) {
  constexpr int kJobs = 1000;
  constexpr int kSlots = 2;
  Tally tally(kJobs);
  struct FeederCallBack : StressCallBack {
    using StressCallBack::StressCallBack;
    void OnJobEnd(LONG index, Job* job, _tagExportCodecingItemInfo info) override {
      StressCallBack::OnJobEnd(index, job, info);
      std::lock_guard<std::mutex> lock(m);
      ++slots;
      cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    int slots = kSlots;
  } callBack(&tally);
  Pool pool(&callBack, 100);
  ASSERT_TRUE(pool.Start(0, 1));
  for (int id = 0; id < kJobs; ++id) {
    {
      std::unique_lock<std::mutex> lock(callBack.m);
      ASSERT_TRUE(callBack.cv.wait_for(lock, kGuard, [&] { return callBack.slots > 0; }))
          << "stalled with " << tally.finalized() << " of " << id << " jobs ended";
      --callBack.slots;
    }
    ASSERT_TRUE(pool.SubmitJob(new StressJob(&tally, id), nullptr, INFINITE));
  }
  ASSERT_TRUE(tally.WaitFinalized(kJobs)) << tally.finalized() << " of " << kJobs;
  EXPECT_TRUE(pool.Stop());
  EXPECT_TRUE(pool.Wait(INFINITE));
  ExpectEachEndedOnce(tally, kJobs);
}

TEST(ThreadPoolStress, StopWhileBusyEndsEveryAcceptedJobOnce) {
  constexpr int kPerSubmitter = 400;
  constexpr int kJobs = kSubmitters * kPerSubmitter;
  Tally tally(kJobs);
  StressCallBack callBack(&tally);
  auto pool = std::make_unique<Pool>(&callBack, kQueue);
  ASSERT_TRUE(pool->Start(0, kMaxThreads));

  std::atomic<LONG> lastIndex{0};
  std::atomic<int> accepted{0};
  std::atomic<bool> finish{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kControllers; ++i) {
    threads.emplace_back(Control, std::ref(*pool), std::ref(lastIndex), std::ref(finish), 300u + i);
  }
  for (int i = 0; i < kSubmitters; ++i) {
    threads.emplace_back(Submit, std::ref(*pool), std::ref(tally), i * kPerSubmitter, kPerSubmitter,
                         std::ref(lastIndex), 400u + i, &accepted);
  }
  ASSERT_TRUE(tally.WaitFinalized(kJobs / 4));
  EXPECT_TRUE(pool->Stop());  // submitters still at work get ERROR_CANCELLED
  for (size_t i = kControllers; i < threads.size(); ++i) threads[i].join();
  finish = true;
  for (int i = 0; i < kControllers; ++i) threads[i].join();
  pool.reset();  // stops the running jobs, joins the workers, cancels the waiting jobs

  const int n = accepted.load();
  EXPECT_EQ(n, tally.finalized());
  EXPECT_EQ(n, lastIndex.load());
  // Accepted jobs are the lowest ids of each submitter's range; the rest were never accepted.
  int checked = 0;
  for (int id = 0; id < kJobs; ++id) {
    JobCounts& c = tally[id];
    if (c.finalize.load() == 0) {
      EXPECT_EQ(0, c.begin.load() + c.end.load() + c.cancel.load() + c.run.load()) << id;
      continue;
    }
    ++checked;
    ASSERT_EQ(1, c.finalize.load()) << id;
    EXPECT_EQ(1, c.cancel.load() + c.end.load()) << id;
    EXPECT_EQ(c.begin.load(), c.end.load()) << id;
  }
  EXPECT_EQ(n, checked);
}

}  // namespace
