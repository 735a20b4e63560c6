#include "kavricamera/threadpool/exportjobfeeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "pooltestsupport.h"

namespace {

using namespace pooltest;

std::vector<_tagExportCodecingItemInfo> makeBatch(int first, int count) {
  std::vector<_tagExportCodecingItemInfo> batch;
  for (int i = first; i < first + count; ++i) {
    _tagExportCodecingItemInfo r;
    r.fileInfo.fileName = L"clip" + std::to_wstring(i) + L".mp4";
    batch.push_back(r);
  }
  return batch;
}

TEST(ExportJobFeeder, ReleasedCountsNeverPassTheFreeSlots) {
  // Without a feeder thread nothing is taken, so each append shows the counts it released.
  const struct {
    std::vector<int> batches;
    std::vector<int> released;
  } cases[] = {
      {{0}, {0}},
      {{1}, {1}},
      {{3}, {3}},
      {{8}, {8}},
      {{12}, {8}},
      {{3, 3, 3}, {3, 3, 2}},
      {{8, 1}, {8, 0}},
  };
  for (const auto& c : cases) {
    CExportJobFeeder feeder([] {});
    int first = 0;
    for (size_t i = 0; i < c.batches.size(); ++i) {
      EXPECT_EQ(c.released[i], feeder.AppendPending(makeBatch(first, c.batches[i]))) << "batch " << i;
      first += c.batches[i];
    }
    EXPECT_EQ(static_cast<size_t>(first), feeder.PendingCount());
  }
}

// Stands for StartNextExportJob with a pool that keeps every job until the test ends it.
struct FakeStarter {
  CExportJobFeeder* feeder = nullptr;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::wstring> started;
  int submittedNow = 0;
  int maxSubmitted = 0;
  void Start() {
    _tagExportCodecingItemInfo record;
    if (!feeder->TakeNextPending(&record, [&](_tagExportCodecingItemInfo& r) { r.jobIndex = 1; })) return;
    std::lock_guard<std::mutex> lock(m);
    started.push_back(record.fileInfo.fileName);
    maxSubmitted = std::max(maxSubmitted, ++submittedNow);
    cv.notify_all();
  }
  void EndOne() {
    {
      std::lock_guard<std::mutex> lock(m);
      --submittedNow;
    }
    feeder->JobFinished();
  }
  bool WaitStarted(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, kGuard, [&] { return started.size() >= n; });
  }
};

TEST(ExportJobFeeder, TwelveRecordsEightAtOnceEachOnceInOrder) {
  FakeStarter starter;
  CExportJobFeeder feeder([&] { starter.Start(); });
  starter.feeder = &feeder;
  ASSERT_TRUE(feeder.StartThread());
  EXPECT_EQ(8, feeder.AppendPending(makeBatch(0, 12)));
  ASSERT_TRUE(starter.WaitStarted(8));
  EXPECT_EQ(4u, feeder.PendingCount());
  EXPECT_EQ(8u, feeder.RunningCount());
  EXPECT_EQ(8, feeder.SubmittedCount());
  EXPECT_EQ(0, feeder.AppendPending({})) << "a second click while busy releases nothing";
  for (size_t done = 1; done <= 12; ++done) {
    starter.EndOne();
    if (done <= 4) {
      ASSERT_TRUE(starter.WaitStarted(8 + done));
    }
  }
  EXPECT_TRUE(feeder.WaitSubmittedJobsEnded(30000));
  EXPECT_EQ(8, starter.maxSubmitted);
  std::vector<std::wstring> expected;
  for (const auto& r : makeBatch(0, 12)) expected.push_back(r.fileInfo.fileName);
  EXPECT_EQ(expected, starter.started);
  for (const auto& r : feeder.RunningSnapshot()) EXPECT_EQ(1, r.jobIndex) << "prepared under the lock";
}

// A paused pending record keeps its place but takes no slot: the records behind it start, it
// never starts while paused (also when slots are free), and once resumed it starts next.
TEST(ExportJobFeeder, PausedPendingRecordsArePassedOverUntilResumed) {
  FakeStarter starter;
  CExportJobFeeder feeder([&] { starter.Start(); });
  starter.feeder = &feeder;
  auto named = [](int i) {
    const std::wstring name = L"clip" + std::to_wstring(i) + L".mp4";
    return [name](const _tagExportCodecingItemInfo& r) { return r.fileInfo.fileName == name; };
  };
  auto batch = makeBatch(0, 11);
  batch[1].state = ExportItemStatePaused;  // paused before it was queued
  EXPECT_EQ(8, feeder.AppendPending(batch));
  ASSERT_TRUE(feeder.StartThread());
  ASSERT_TRUE(starter.WaitStarted(8));
  EXPECT_TRUE(feeder.SetPendingPaused(named(9), true));  // paused while it waited for a slot
  EXPECT_FALSE(feeder.SetPendingPaused(named(0), true)) << "clip0 was submitted already";
  for (int i = 0; i < 8; ++i) starter.EndOne();
  ASSERT_TRUE(starter.WaitStarted(9));
  starter.EndOne();
  // Two paused records wait; nothing else is left to start.
  EXPECT_TRUE(feeder.WaitSubmittedJobsEnded(30000));
  EXPECT_EQ(2u, feeder.PendingCount());
  EXPECT_TRUE(feeder.SetPendingPaused(named(9), false));
  ASSERT_TRUE(starter.WaitStarted(10));
  EXPECT_TRUE(feeder.SetPendingPaused(named(1), false));
  ASSERT_TRUE(starter.WaitStarted(11));
  starter.EndOne();
  starter.EndOne();
  EXPECT_TRUE(feeder.WaitSubmittedJobsEnded(30000));
  const std::vector<std::wstring> expected = {L"clip0.mp4", L"clip2.mp4", L"clip3.mp4", L"clip4.mp4",
                                              L"clip5.mp4", L"clip6.mp4", L"clip7.mp4", L"clip8.mp4",
                                              L"clip10.mp4", L"clip9.mp4", L"clip1.mp4"};
  EXPECT_EQ(expected, starter.started);
}

TEST(ExportJobFeeder, EmptiedPendingListGivesUnusedSlotsBack) {
  FakeStarter starter;
  std::mutex gate;
  gate.lock();  // holds the first start until the pending list was emptied
  std::atomic<bool> first{true};
  CExportJobFeeder feeder([&] {
    if (first.exchange(false)) {
      gate.lock();
      gate.unlock();
    }
    starter.Start();
  });
  starter.feeder = &feeder;
  feeder.StartThread();
  EXPECT_EQ(3, feeder.AppendPending(makeBatch(0, 3)));
  EXPECT_EQ(3u, feeder.TakeAllPending().size());
  gate.unlock();
  EXPECT_TRUE(feeder.WaitSubmittedJobsEnded(30000));
  EXPECT_EQ(0, feeder.SubmittedCount());
  EXPECT_TRUE(starter.started.empty());
  // The slots are free again: a new batch gets all it asks for.
  EXPECT_EQ(5, feeder.AppendPending(makeBatch(10, 5)));
  ASSERT_TRUE(starter.WaitStarted(5));
}

// The feeder with the main window's own start routine and export pool (eight submitted, cancelled
// waiting jobs giving their slots back, a refused job failing its row):
// tests/kavricamera/app/exportfeeding_test.cpp.

TEST(ExportJobFeeder, StopThreadJoinsAWaitingFeederAndWaitTimesOut) {
  FakeStarter starter;
  CExportJobFeeder feeder([&] { starter.Start(); });
  starter.feeder = &feeder;
  feeder.StartThread();
  feeder.AppendPending(makeBatch(0, 1));
  ASSERT_TRUE(starter.WaitStarted(1));
  EXPECT_FALSE(feeder.WaitSubmittedJobsEnded(20)) << "one job is still submitted";
  feeder.StopThread();
  EXPECT_FALSE(feeder.IsThreadStarted());
  EXPECT_FALSE(feeder.StartThread()) << "a stopped feeder stays stopped";
  EXPECT_EQ(0, feeder.AppendPending(makeBatch(5, 3))) << "nothing is released once stopped";
  starter.EndOne();
  EXPECT_TRUE(feeder.WaitSubmittedJobsEnded(0));
}

}  // namespace
