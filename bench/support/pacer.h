// How long a window's thread keeps its messages waiting: a Pacer posts kPace to the window every
// 2 ms, carrying the time it was posted (NowUs); the window's handler of kPace takes the
// difference to the time it handles it.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/messages.h"

constexpr UINT kPace = WM_USER + 400;

inline long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Posts kPace to the window from a thread of its own until Stop() or destruction.
class Pacer {
 public:
  explicit Pacer(HWND window)
      : m_thread([this, window] {
          while (m_pacing) {
            PostMessageW(window, kPace, 0, static_cast<LPARAM>(NowUs()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~Pacer() { Stop(); }
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;
  void Stop() {
    m_pacing = false;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_pacing{true};
  std::thread m_thread;
};
