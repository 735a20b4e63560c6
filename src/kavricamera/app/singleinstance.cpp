/*
 * Lets a second start ask a running instance to raise its window over a per-user Unix socket.
 * Listen binds the socket and starts a thread that runs Serve; Serve accepts clients one at a
 * time, reads "raise\n" within one second, calls onRaise and answers "ok\n". Stop wakes that
 * thread through a pipe, joins it and closes everything. AskToRaise is the client side and uses
 * only a deadline.
 */
#include "kavricamera/app/singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "ok\n";

// The copy includes the terminating zero, so a path must be shorter than sun_path; a longer one
// fails instead of being cut.
bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Zero once the deadline has passed, so poll returns at once instead of blocking forever as with
// -1.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string CInstanceChannel::SocketPath(const std::wstring& name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = (dir && *dir) ? dir : "/tmp";
  std::string safe;
  // Separators become '_', so a name cannot add folders: "a/b" gives "kavricamera-<uid>-a_b.sock".
  for (char c : WideToUtf8(name)) safe += (c == '/' || c == '\\') ? '_' : c;
  return base + "/kavricamera-" + std::to_string(::getuid()) + "-" + safe + ".sock";
}

CInstanceChannel::~CInstanceChannel() { Stop(); }

bool CInstanceChannel::Listen(const std::wstring& name, std::function<void()> onRaise) {
  Stop();
  m_path = SocketPath(name);
  sockaddr_un addr;
  if (!MakeAddress(m_path, &addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ::unlink(m_path.c_str());  // left by an instance that died; this process holds the lock
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  m_listenFd = fd;
  m_onRaise = std::move(onRaise);
  // Started last, because Serve reads the descriptors and the callback set above.
  m_thread = std::thread([this] { Serve(); });
  return true;
}

void CInstanceChannel::Stop() {
  if (m_thread.joinable()) {
    // The byte makes Serve's poll return with the wake end readable; without it join would wait
    // for the next client.
    const char wake = 'x';
    (void)!::write(m_wakeFds[1], &wake, 1);
    m_thread.join();
  }
  // Each descriptor is reset to -1, so the destructor's Stop after an explicit one closes nothing
  // twice.
  for (int* fd : {&m_listenFd, &m_wakeFds[0], &m_wakeFds[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!m_path.empty()) ::unlink(m_path.c_str());
  m_path.clear();
}

void CInstanceChannel::Serve() {
  for (;;) {
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe wins over a waiting client, so Stop is never held up by a connection.
    if (fds[1].revents) return;
    const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A short request, read with a time limit so a silent client cannot hold the channel.
    char request[16] = {};
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    // Exactly the request's length is read; a client that sends less within the second, or closes,
    // gets no answer and no raise.
    while (got < sizeof kRequest - 1) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) break;
      const ssize_t n = ::read(client, request + got, sizeof kRequest - 1 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == sizeof kRequest - 1 && std::memcmp(request, kRequest, got) == 0) {
      if (m_onRaise) m_onRaise();
      (void)!::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    }
    ::close(client);
  }
}

bool CInstanceChannel::AskToRaise(const std::wstring& name, int timeoutMs) {
  sockaddr_un addr;
  if (!MakeAddress(SocketPath(name), &addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool answered = false;
  // The socket is non-blocking, so the connection may still be pending; POLLOUT below waits for it
  // until the deadline.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS ||
      errno == EAGAIN) {
    pollfd w{fd, POLLOUT, 0};
    if (::poll(&w, 1, MillisecondsLeft(deadline)) > 0 && (w.revents & POLLOUT) &&
        ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRequest - 1)) {
      char answer[8] = {};
      std::size_t got = 0;
      while (got < sizeof kAnswer - 1) {
        pollfd r{fd, POLLIN, 0};
        if (::poll(&r, 1, MillisecondsLeft(deadline)) <= 0) break;
        const ssize_t n = ::read(fd, answer + got, sizeof kAnswer - 1 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      // Only the exact "ok\n" counts; a short or different answer is false.
      answered = got == sizeof kAnswer - 1 && std::memcmp(answer, kAnswer, got) == 0;
    }
  }
  ::close(fd);
  return answered;
}
