// The channel between a running instance and a second start.
//
// The first instance holds the named lock (CreateMutexW: a lock file in the user's runtime
// folder) and listens on a local socket beside it, "kavricamera-<uid>-<name>.sock". A second
// start connects, asks "raise" and waits briefly for the answer; it never removes or changes the
// first instance's files. The listener answers on a thread of its own, so a first instance whose
// window is busy still answers at once; the raise itself is handed to onRaise (which posts to the
// window).
#pragma once

#include <functional>
#include <string>
#include <thread>

class CInstanceChannel {
 public:
  CInstanceChannel() = default;
  ~CInstanceChannel();
  CInstanceChannel(const CInstanceChannel&) = delete;
  CInstanceChannel& operator=(const CInstanceChannel&) = delete;

  // Listens for second starts; onRaise runs on the channel's thread for each "raise". Call only
  // while holding the instance lock (a socket file left by a dead instance is replaced). False
  // when the socket cannot be made.
  bool Listen(const std::wstring& name, std::function<void()> onRaise);
  // Stops listening, joins the thread and removes the socket file.
  void Stop();

  // Asks the instance listening under name to raise its window; true when it answered within
  // timeoutMs.
  static bool AskToRaise(const std::wstring& name, int timeoutMs);
  // The socket's path in the runtime folder ($XDG_RUNTIME_DIR, else /tmp).
  static std::string SocketPath(const std::wstring& name);

 private:
  void Serve();
  int m_listenFd = -1;
  int m_wakeFds[2] = {-1, -1};
  std::string m_path;
  std::function<void()> m_onRaise;
  std::thread m_thread;
};
