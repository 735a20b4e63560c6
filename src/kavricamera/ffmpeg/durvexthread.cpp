#include "kavricamera/ffmpeg/durvexthread.h"

#include <chrono>
#include <system_error>

#include "platform/signalstack.h"

namespace DurvexTool {

Thread::~Thread() {
  // A thread still held here was never joined by the derived class: detaching keeps the process
  // alive instead of terminating it, but the derived class must not let this happen.
  if (m_thread.joinable()) m_thread.detach();
}

int Thread::Start() {
  if (m_thread.joinable()) return -1;
  try {
    m_thread = std::thread(&Thread::ThreadProc, this);
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

void Thread::Join() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void Thread::JoinThread(Thread* thread) {
  if (thread) thread->Join();
}

void Thread::Sleep(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

unsigned Thread::ThreadProc(Thread* self) {
  platform::EnsureSignalStackForThisThread();
  self->Run();
  return 1;
}

}  // namespace DurvexTool
