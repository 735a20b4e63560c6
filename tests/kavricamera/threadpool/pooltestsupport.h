// Helpers for the pool tests: a trace capture, an event log that jobs and callbacks write to,
// a gate a job can wait on, and a job whose work is a callable.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kavricamera/threadpool/ftlthreadpool.h"
#include "platform/trace.h"

namespace pooltest {

struct Owner;  // stands for the window type the system instantiates the pool on
using Job = FTL::CFJobBase<Owner*>;
using Pool = FTL::CFThreadPool<Owner*>;
using CallBack = FTL::IFThreadPoolCallBack<Owner*>;

constexpr auto kGuard = std::chrono::seconds(30);  // a failing test stops waiting after this

// Lines in order, with waits for a line to appear.
class Log {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // Waits until `count` lines start with `prefix`.
  bool WaitFor(const std::string& prefix, int count = 1) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kGuard, [&] { return CountLocked(prefix) >= count; });
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_);
    return CountLocked(prefix);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }
  // The lines that start with one of the prefixes, in order.
  std::vector<std::string> Only(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& line : Lines()) {
      for (const auto& p : prefixes) {
        if (line.rfind(p, 0) == 0) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }

 private:
  int CountLocked(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Captures the debug trace for its lifetime.
class TraceCapture : public Log {
 public:
  TraceCapture() {
    previous_ = platform::SetTraceSink([this](const std::string& line) { Add(line); });
  }
  ~TraceCapture() { platform::SetTraceSink(previous_); }

 private:
  platform::TraceSink previous_;
};

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Writes "run N" before its body and "finalize N C" in Finalize, then deletes itself.
class TestJob : public Job {
 public:
  using Body = std::function<void(TestJob&)>;
  TestJob(Log* log, std::wstring name, Body body = {}, BOOL paused = FALSE, LONG priority = 0)
      : Job(paused), log_(log), name_(std::move(name)), body_(std::move(body)) {
    m_nJobPriority = priority;
  }
  BOOL Run() override {
    log_->Add("run " + std::to_string(GetJobIndex()));
    if (body_) body_(*this);
    return TRUE;
  }
  _tagExportCodecingItemInfo GetItemInfo() override {
    _tagExportCodecingItemInfo info;
    info.jobIndex = GetJobIndex();
    info.outputFolder = name_;
    return info;
  }
  void Finalize(BOOL cancelled) override {
    log_->Add("finalize " + std::to_string(GetJobIndex()) + " " + std::to_string(cancelled));
    delete this;
  }
  Log* log() { return log_; }

 private:
  Log* log_;
  std::wstring name_;
  Body body_;
};

// Writes "begin N", "end N <name>" and "cancel N <name>" with the record's output folder as name.
class RecordingCallBack : public CallBack {
 public:
  explicit RecordingCallBack(Log* log) : log_(log) {}
  void OnJobBegin(LONG index, Job*) override { log_->Add("begin " + std::to_string(index)); }
  void OnJobEnd(LONG index, Job*, _tagExportCodecingItemInfo info) override {
    log_->Add("end " + std::to_string(index) + " " + Name(info));
  }
  void OnJobCancel(LONG index, Job*, _tagExportCodecingItemInfo info) override {
    std::lock_guard<std::mutex> lock(m_);
    cancelThreads_.push_back(GetCurrentThreadId());
    log_->Add("cancel " + std::to_string(index) + " " + Name(info));
  }
  std::vector<DWORD> CancelThreads() {
    std::lock_guard<std::mutex> lock(m_);
    return cancelThreads_;
  }

 private:
  static std::string Name(const _tagExportCodecingItemInfo& info) {
    return std::string(info.outputFolder.begin(), info.outputFolder.end()) + "#" + std::to_string(info.jobIndex);
  }
  Log* log_;
  std::mutex m_;
  std::vector<DWORD> cancelThreads_;
};

}  // namespace pooltest
