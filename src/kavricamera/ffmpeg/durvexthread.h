// DurvexTool::Thread: a thread object that runs its virtual Run on a thread of its own.
// Start and Join are called by the owner's thread; Run runs on the new thread. The destructor
// does not join: a derived class joins in its own destructor, before its members go away.
#pragma once

#include <thread>

namespace DurvexTool {

class Thread {
 public:
  Thread() = default;
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  virtual void Run() = 0;

  // 0 when the thread was started; -1 when one is already held or it cannot be created.
  int Start();
  // Waits without limit for the thread, then forgets it. Nothing when no thread is held.
  void Join();
  bool IsStarted() const { return m_thread.joinable(); }

  static void JoinThread(Thread* thread);
  static void Sleep(unsigned milliseconds);

 protected:
  static unsigned ThreadProc(Thread* self);

 private:
  std::thread m_thread;
};

}  // namespace DurvexTool
