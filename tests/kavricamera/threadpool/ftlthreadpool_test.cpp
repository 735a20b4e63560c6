#include "kavricamera/threadpool/ftlthreadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "pooltestsupport.h"

namespace {

using namespace pooltest;
using Strings = std::vector<std::string>;

// Reaches the pool's counter and its destructor's wait, which the system never sets.
class TestPool : public Pool {
 public:
  using Pool::Pool;
  void SetLastIndex(LONG index) { m_nJobIndex = index; }
  void SetStopWaitTime(DWORD ms) { m_dwStopWaitTime = ms; }
};

// A pool started with no worker keeps every submitted job waiting, so the queue is exact.
struct IdlePool {
  Log log;
  RecordingCallBack callBack{&log};
  TestPool pool{&callBack, 2};
  IdlePool() { EXPECT_TRUE(pool.Start(0, 0)); }
  TestJob* NewJob(const std::wstring& name) { return new TestJob(&log, name); }
};

TEST(ThreadPoolQueue, IndexesStartAtOneAndRefusedSubmissionsUseNone) {
  IdlePool p;
  LONG index = -5;
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"a"), &index, 0));
  EXPECT_EQ(1, index);
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"b"), nullptr, 0));

  // The queue holds two: the third waits for a place and then fails with ERROR_TIMEOUT.
  std::unique_ptr<TestJob> refused(p.NewJob(L"c"));
  SetLastError(0);
  EXPECT_FALSE(p.pool.SubmitJob(refused.get(), &index, 0));
  EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.pool.SubmitJob(refused.get(), &index, 30));
  EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
  EXPECT_EQ(1, index);               // untouched by the refusals
  EXPECT_EQ(0, refused->GetJobIndex());

  // Cancelling a waiting job frees its place: as many cancellations as places, then room again.
  EXPECT_TRUE(p.pool.CancelJob(1));
  EXPECT_TRUE(p.pool.CancelJob(2));
  ASSERT_TRUE(p.pool.SubmitJob(refused.get(), &index, 0));
  refused.release();  // the pool's now
  EXPECT_EQ(3, index);
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"d"), &index, 0));
  EXPECT_EQ(4, index);

  // A stopped pool refuses at once with ERROR_CANCELLED, even with a free place or no limit.
  EXPECT_TRUE(p.pool.Stop());
  EXPECT_TRUE(p.pool.IsStopping());
  std::unique_ptr<TestJob> late(p.NewJob(L"e"));
  EXPECT_FALSE(p.pool.SubmitJob(late.get(), &index, INFINITE));
  EXPECT_EQ(ERROR_CANCELLED, GetLastError());
  EXPECT_EQ(4, index);
  EXPECT_EQ(0, late->GetJobIndex());

  // A new start accepts again and numbers on from the last accepted index.
  EXPECT_TRUE(p.pool.Start(0, 0));
  EXPECT_FALSE(p.pool.IsStopping());
  EXPECT_TRUE(p.pool.CancelJob(3));
  ASSERT_TRUE(p.pool.SubmitJob(late.release(), &index, 0));
  EXPECT_EQ(5, index);
  EXPECT_EQ(0, p.log.Count("run"));
}

TEST(ThreadPoolQueue, IndexWrapsToOneAfterTheLargest) {
  IdlePool p;
  p.pool.SetLastIndex(0x7FFFFFFE);
  LONG index = 0;
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"a"), &index, 0));
  EXPECT_EQ(0x7FFFFFFF, index);
  EXPECT_TRUE(p.pool.CancelJob(0x7FFFFFFF));
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"b"), &index, 0));
  EXPECT_EQ(1, index);
}

TEST(ThreadPoolQueue, IndexesNeverIssuedAreInvalidAndEndedOnesAreIgnored) {
  IdlePool p;
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"a"), nullptr, 0));
  using Op = BOOL (Pool::*)(LONG);
  const std::pair<const char*, Op> ops[] = {
      {"pause", &Pool::PauseJob}, {"resume", &Pool::ResumeJob}, {"cancel", &Pool::CancelJob}};
  for (const auto& [name, op] : ops) {
    for (LONG bad : {0, -1, 2, 0x7FFFFFFF}) {
      SetLastError(0);
      EXPECT_FALSE((p.pool.*op)(bad)) << name << " " << bad;
      EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << name << " " << bad;
    }
  }
  EXPECT_TRUE(p.pool.CancelJob(1));
  const Strings once = p.log.Lines();
  for (const auto& [name, op] : ops) EXPECT_TRUE((p.pool.*op)(1)) << name;
  EXPECT_EQ(once, p.log.Lines());
}

TEST(ThreadPoolCancel, WaitingJobGetsCancelAndFinalizeOnTheCancellingThread) {
  IdlePool p;
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"a"), nullptr, 0));
  ASSERT_TRUE(p.pool.SubmitJob(p.NewJob(L"b"), nullptr, 0));
  EXPECT_TRUE(p.pool.CancelJob(2));
  EXPECT_EQ((Strings{"cancel 2 b#2", "finalize 2 1"}), p.log.Lines());
  EXPECT_EQ(std::vector<DWORD>{GetCurrentThreadId()}, p.callBack.CancelThreads());

  // ClearUndoWork cancels the rest the same way; nothing ever began or ended.
  EXPECT_TRUE(p.pool.ClearUndoWork());
  EXPECT_EQ((Strings{"cancel 2 b#2", "finalize 2 1", "cancel 1 a#1", "finalize 1 1"}), p.log.Lines());
  EXPECT_EQ(0, p.log.Count("begin") + p.log.Count("end") + p.log.Count("run"));
}

TEST(ThreadPoolCancel, RunningJobSeesTheStopAndEndsThroughOnJobEnd) {
  Log log;
  RecordingCallBack callBack(&log);
  Pool pool(&callBack, 4);
  ASSERT_TRUE(pool.Start(0, 1));
  Gate gate;
  auto body = [&](TestJob& job) {
    log.Add("before " + std::to_string(job.WaitRunnable(0)));
    gate.Wait();
    log.Add("after " + std::to_string(job.WaitRunnable(INFINITE)));
  };
  ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"a", body), nullptr, 0));
  ASSERT_TRUE(log.WaitFor("before"));
  EXPECT_TRUE(pool.CancelJob(1));
  gate.Open();
  ASSERT_TRUE(log.WaitFor("finalize 1"));
  EXPECT_EQ((Strings{"begin 1", "run 1", "before 1", "after 0", "end 1 a#1", "finalize 1 0"}), log.Lines());
}

// A job paused while it waits holds the worker before OnJobBegin until it is resumed or
// cancelled; a job told to stop before it began never runs its work.
TEST(ThreadPoolPause, PausedWaitingJobBlocksTheWorkerBeforeItBegins) {
  enum class Then { ResumeAfterTake, CancelAfterTake, ResumeBeforeTake };
  struct Case {
    Then then;
    Strings second;  // what job 2 goes through
  };
  const Case cases[] = {
      {Then::ResumeAfterTake, {"begin 2", "run 2", "end 2 b#2", "finalize 2 0"}},
      {Then::CancelAfterTake, {"begin 2", "end 2 b#2", "finalize 2 1"}},
      {Then::ResumeBeforeTake, {"begin 2", "run 2", "end 2 b#2", "finalize 2 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.then));
    TraceCapture trace;
    Log log;
    RecordingCallBack callBack(&log);
    Pool pool(&callBack, 4);
    ASSERT_TRUE(pool.Start(0, 1));
    Gate gate;
    ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"a", [&](TestJob&) { gate.Wait(); }), nullptr, 0));
    ASSERT_TRUE(log.WaitFor("run 1"));  // the only worker is busy: job 2 stays waiting
    auto* second = new TestJob(&log, L"b");
    ASSERT_TRUE(pool.SubmitJob(second, nullptr, 0));
    EXPECT_TRUE(pool.PauseJob(2));
    EXPECT_EQ(FTL::JobWaitFailed, second->WaitRunnable(0));  // not held by a worker yet
    if (c.then == Then::ResumeBeforeTake) {
      EXPECT_TRUE(pool.ResumeJob(2));
    }
    gate.Open();
    if (c.then != Then::ResumeBeforeTake) {
      ASSERT_TRUE(trace.WaitFor("CFThreadPool Begin Run Job 2\n"));
      // Taken and still paused: the worker is held and the job has not begun.
      EXPECT_EQ(FTL::JobWaitTimeout, second->WaitRunnable(0));
      EXPECT_EQ(0, log.Count("begin 2"));
      const BOOL acted = c.then == Then::ResumeAfterTake ? pool.ResumeJob(2) : pool.CancelJob(2);
      EXPECT_TRUE(acted);
    }
    ASSERT_TRUE(log.WaitFor("finalize 2"));
    EXPECT_EQ(c.second, log.Only({"begin 2", "run 2", "end 2", "cancel 2", "finalize 2"}));
  }
}

// With pass-over on, a job paused while it waits keeps its place without holding a worker: the
// jobs behind it run, and it runs once resumed (a retired worker is made again, an idle one is
// woken), or is cancelled without ever being taken.
TEST(ThreadPoolPause, PassedOverPausedWaitingJobLetsTheJobsBehindItRun) {
  const struct {
    LONG minThreads;
    bool cancel;
    Strings second;  // what job 2 goes through
  } cases[] = {
      {0, false, {"begin 2", "run 2", "end 2 b#2", "finalize 2 0"}},
      {1, false, {"begin 2", "run 2", "end 2 b#2", "finalize 2 0"}},
      {0, true, {"cancel 2 b#2", "finalize 2 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.minThreads) + (c.cancel ? " cancel" : " resume"));
    Log log;
    RecordingCallBack callBack(&log);
    Pool pool(&callBack, 8);
    pool.SetPassOverPausedWaitingJobs(true);
    ASSERT_TRUE(pool.Start(c.minThreads, 1));
    Gate gate;
    ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"a", [&](TestJob&) { gate.Wait(); }), nullptr, 0));
    ASSERT_TRUE(log.WaitFor("run 1"));
    auto* second = new TestJob(&log, L"b");
    ASSERT_TRUE(pool.SubmitJob(second, nullptr, 0));
    ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"c"), nullptr, 0));
    EXPECT_TRUE(pool.PauseJob(2));
    gate.Open();
    ASSERT_TRUE(log.WaitFor("finalize 3")) << "the job behind the paused one never ran";
    EXPECT_EQ(FTL::JobWaitFailed, second->WaitRunnable(0)) << "the paused job was taken by the worker";
    EXPECT_EQ(0, log.Count("begin 2"));
    EXPECT_TRUE(c.cancel ? pool.CancelJob(2) : pool.ResumeJob(2));
    ASSERT_TRUE(log.WaitFor("finalize 2"));
    EXPECT_EQ(c.second, log.Only({"begin 2", "run 2", "end 2", "cancel 2", "finalize 2"}));
    EXPECT_EQ((Strings{"run 1", "run 3"}), log.Only({"run 1", "run 3"}));
  }
}

TEST(ThreadPoolWorkers, WorkerIsMadeOnDemandAndRetiresWhenIdle) {
  TraceCapture trace;
  Log log;
  RecordingCallBack callBack(&log);
  Pool pool(&callBack, 4);
  ASSERT_TRUE(pool.Start(0, 1));
  EXPECT_TRUE(pool.Wait(0));  // no worker yet
  EXPECT_EQ(0, trace.Count("CFThreadPool::_AddJobThread"));

  Gate gate;
  ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"a", [&](TestJob&) { gate.Wait(); }), nullptr, 0));
  EXPECT_EQ(1, trace.Count("CFThreadPool::_AddJobThread"));
  EXPECT_EQ(1, trace.Count("CFThreadPool::SubmitJob, pJob[1]"));
  ASSERT_TRUE(log.WaitFor("run 1"));
  ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"b"), nullptr, 0));
  EXPECT_EQ(1, trace.Count("CFThreadPool::_AddJobThread"));  // the busy worker will take it
  gate.Open();

  ASSERT_TRUE(trace.WaitFor("CFThreadPool Subtract a thread"));
  EXPECT_EQ(2, log.Count("finalize"));
  EXPECT_TRUE(pool.Wait(INFINITE));  // the retired worker leaves

  ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"c"), nullptr, 0));
  EXPECT_EQ(2, trace.Count("CFThreadPool::_AddJobThread"));
  ASSERT_TRUE(trace.WaitFor("CFThreadPool Subtract a thread", 2));

  Strings submits, subtracts;
  for (const auto& line : trace.Lines()) {
    if (line.rfind("CFThreadPool::SubmitJob", 0) == 0) submits.push_back(line.substr(line.find("m_nRunning")));
    if (line.rfind("CFThreadPool Subtract", 0) == 0) subtracts.push_back(line.substr(line.find("curThreadNum")));
  }
  EXPECT_EQ((Strings{"m_nRunningJobNumber=0, m_nCurNumThreads=1, bNeedMoreThread=1\n",
                     "m_nRunningJobNumber=1, m_nCurNumThreads=1, bNeedMoreThread=0\n",
                     "m_nRunningJobNumber=0, m_nCurNumThreads=1, bNeedMoreThread=1\n"}),
            submits);
  EXPECT_EQ((Strings{"curThreadNum = 0\n", "curThreadNum = 0\n"}), subtracts);
}

TEST(ThreadPoolWorkers, LowerPriorityRunsFirstThenIndexOrder) {
  Log log;
  RecordingCallBack callBack(&log);
  Pool pool(&callBack, 8);
  ASSERT_TRUE(pool.Start(0, 0));  // hold everything until a worker is allowed
  for (LONG priority : {5, 0, 5, -1, 0}) {
    ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"j", {}, FALSE, priority), nullptr, 0));
  }
  SetLastError(0);
  EXPECT_FALSE(pool.SetThreadsCount(2, 1));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(pool.SetThreadsCount(-1, 1));
  ASSERT_TRUE(log.WaitFor("finalize", 5));
  EXPECT_EQ((Strings{"run 4", "run 2", "run 5", "run 1", "run 3"}), log.Only({"run"}));
}

TEST(ThreadPoolWorkers, StartChecksItsLimits) {
  Pool pool(nullptr, 1);
  for (auto [min, max] : {std::pair<LONG, LONG>{-1, 1}, {2, 1}}) {
    SetLastError(0);
    EXPECT_FALSE(pool.Start(min, max));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  }
  // A minimum is kept alive while idle.
  EXPECT_TRUE(pool.Start(2, 3));
  SetLastError(0);
  EXPECT_FALSE(pool.Wait(0));
  EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
  EXPECT_TRUE(pool.Stop());
  EXPECT_TRUE(pool.Wait(INFINITE));
}

TEST(ThreadPoolWorkers, DefaultCallBacksTraceAndNullCallBackIsSilent) {
  struct Quiet : CallBack {} quiet;
  TraceCapture trace;
  Log log;
  {
    Pool pool(&quiet, 2);
    ASSERT_TRUE(pool.Start(0, 1));
    ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"a"), nullptr, 0));
    ASSERT_TRUE(log.WaitFor("finalize 1"));
    ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"b", {}, TRUE), nullptr, 0));
  }
  char address[32];
  std::snprintf(address, sizeof address, "0x%x",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(static_cast<CallBack*>(&quiet))));
  const std::string prefix = std::string("IFThreadPoolCallBack[") + address + "]::";
  // Job 2 was paused and taken, or still waiting, when the pool went: it ended or was cancelled.
  Strings calls = trace.Only({prefix});
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(prefix + "OnJobBegin[1]\n", calls[0]);
  EXPECT_EQ(prefix + "OnJobEnd[1]\n", calls[1]);
  EXPECT_TRUE(calls[2] == prefix + "OnJobCancel[2]\n" || calls[2] == prefix + "OnJobBegin[2]\n") << calls[2];
  EXPECT_EQ(1, log.Count("finalize 2 1"));
  EXPECT_EQ(0, log.Count("run 2"));

  const int before = static_cast<int>(trace.Lines().size());
  {
    Pool pool(nullptr, 2);
    ASSERT_TRUE(pool.Start(0, 1));
    ASSERT_TRUE(pool.SubmitJob(new TestJob(&log, L"c"), nullptr, 0));
    ASSERT_TRUE(log.WaitFor("finalize 1", 2));
  }
  for (size_t i = before; i < trace.Lines().size(); ++i) {
    EXPECT_EQ(std::string::npos, trace.Lines()[i].find("IFThreadPoolCallBack")) << trace.Lines()[i];
  }
}

TEST(ThreadPoolShutdown, DestructionStopsThePausedRunningJobAndCancelsTheWaiting) {
  Log log;
  RecordingCallBack callBack(&log);
  auto pool = std::make_unique<Pool>(&callBack, 4);
  ASSERT_TRUE(pool->Start(0, 1));
  Gate gate;
  auto body = [&](TestJob& job) {
    gate.Wait();
    log.Add("saw " + std::to_string(job.WaitRunnable(INFINITE)));
  };
  ASSERT_TRUE(pool->SubmitJob(new TestJob(&log, L"a", body), nullptr, 0));
  ASSERT_TRUE(log.WaitFor("run 1"));
  EXPECT_TRUE(pool->PauseJob(1));
  ASSERT_TRUE(pool->SubmitJob(new TestJob(&log, L"b"), nullptr, 0));
  gate.Open();
  pool.reset();  // the paused job sees the stop; the waiting one is cancelled
  EXPECT_EQ((Strings{"begin 1", "run 1", "saw 0", "end 1 a#1", "finalize 1 0", "cancel 2 b#2", "finalize 2 1"}),
            log.Lines());
}

TEST(ThreadPoolShutdown, DestructionOutlastsAJobThatIgnoresTheStop) {
  TraceCapture trace;
  Log log;
  RecordingCallBack callBack(&log);
  auto* pool = new TestPool(&callBack, 4);
  pool->SetStopWaitTime(10);
  ASSERT_TRUE(pool->Start(0, 1));
  Gate gate;
  ASSERT_TRUE(pool->SubmitJob(new TestJob(&log, L"a", [&](TestJob&) { gate.Wait(); }), nullptr, 0));
  ASSERT_TRUE(log.WaitFor("run 1"));

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    delete pool;
    destroyed = true;
  });
  ASSERT_TRUE(trace.WaitFor("!!!CFThreadPool::Wait, Not all thread over in 10 millisec\n"));
  EXPECT_FALSE(destroyed.load());  // still waiting for the worker, whose job cannot end yet
  gate.Open();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ((Strings{"begin 1", "run 1", "end 1 a#1", "finalize 1 0"}), log.Lines());
}

}  // namespace
