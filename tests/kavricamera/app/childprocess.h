// A child process for the tests: started with an argument vector (no shell), its standard output
// and error read through pipes, waited for with a time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Declared here so posix_spawn below can hand the test's own environment to the child.
extern char** environ;

// Owns one child's pid and the parent's read ends of its output and error pipes; copying is
// deleted because the destructor kills the child and closes those descriptors.
class ChildProcess {
 public:
  // Both pipes are made with O_CLOEXEC so no other spawned program inherits them; the dup2 actions
  // put the write ends on the child's descriptors 1 and 2, which do not keep that flag, and
  // argv[0] is the path itself. When posix_spawn fails, m_pid is set to -1 and Started() reports
  // false.
  ChildProcess(const std::string& path, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent closed its write ends just above, so a read here sees end of file once the child
    // and its descendants have exited.
    m_out = out[0];
    m_err = err[0];
  }
  // A child that Wait has not reaped is killed and then reaped, so no zombie outlives the object.
  ~ChildProcess() {
    if (m_pid > 0 && m_status < 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  void Signal(int sig) const { ::kill(m_pid, sig); }

  // Reads standard output until it holds text (true) or the time is up / the output ends.
  bool WaitForOutput(const std::string& text, int timeoutMs = 20000) { return WaitFor(m_out, m_outText, text, timeoutMs); }
  // Same as WaitForOutput, but on standard error.
  bool WaitForError(const std::string& text, int timeoutMs = 20000) { return WaitFor(m_err, m_errText, text, timeoutMs); }
  const std::string& Output() const { return m_outText; }
  const std::string& Error() const { return m_errText; }

  // The exit code once the process ended within the time (-1: still running, -2: killed by a
  // signal). Reads the rest of its output meanwhile.
  int Wait(int timeoutMs = 20000) {
    // The child was already reaped, so its stored status is reported again without polling.
    if (m_status >= 0) return Code();
    // A pidfd becomes readable when the child exits, so poll wakes on exit as well as on output;
    // if it cannot be opened it is -1, and poll then ignores that entry.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      pollfd fds[3] = {{pidfd, POLLIN, 0}, {m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
      const int left = Left(deadline);
      // The loop stops only when poll returns nothing and no time is left; an interrupted poll
      // with time remaining goes round again.
      if (::poll(fds, 3, left) <= 0 && left == 0) break;
      // Reading each pipe when it is ready keeps a full pipe from blocking the child before it
      // exits.
      if (fds[1].revents) Drain(m_out, m_outText);
      if (fds[2].revents) Drain(m_err, m_errText);
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        break;
      }
      // After the deadline, one more waitpid has already run above, so a child that just ended is
      // still reaped.
      if (left == 0) break;
    }
    if (pidfd >= 0) ::close(pidfd);
    // Drain returns 0 when nothing is ready or at end of file, so these loops empty whatever is
    // buffered and stop.
    while (Drain(m_out, m_outText) > 0) {}
    while (Drain(m_err, m_errText) > 0) {}
    return m_status < 0 ? -1 : Code();
  }

 private:
  int Code() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -2; }
  // Clamped at 0 because a negative poll timeout means waiting forever.
  static int Left(std::chrono::steady_clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
  }
  // One non-blocking read: it returns 0 without reading for a closed or idle descriptor.
  static ssize_t Drain(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&p, 1, 0) <= 0) return 0;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n;
  }
  // The search covers everything collected so far, including text that Wait already read. End of
  // file or a read error returns whether the text was found; a timeout returns false.
  bool WaitFor(int fd, std::string& into, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (into.find(text) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, Left(deadline)) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return into.find(text) != std::string::npos;
      into.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  // -1 until waitpid reaps the child, then the raw wait status.
  int m_status = -1;
  std::string m_outText;
  std::string m_errText;
};
