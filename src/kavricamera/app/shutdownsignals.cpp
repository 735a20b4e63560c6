/*
 * Turns termination signals into a window message: the handler records the first signal and writes
 * its number as one byte to a pipe, and a detached watcher thread reads each byte and posts it to
 * the window last given to SetShutdownTarget.
 */
#include "kavricamera/app/shutdownsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "duilib/sdl/uisdl.h"
#include "kavricamera/app/kavricameradlg.h"

namespace {

std::atomic<int> g_signal{0};
std::atomic<HWND> g_target{nullptr};
int g_pipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
  int expected = 0;
  if (!g_signal.compare_exchange_strong(expected, sig)) ::_exit(128 + sig);  // asked twice
  // The write may change errno under the interrupted code, so it is saved and put back.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void Watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error other than EINTR means the pipe is gone, which ends the watcher.
    if (n <= 0) return;
    if (HWND target = g_target.load()) ::PostMessageW(target, WM_KC_END_SESSION, byte, 0);
    // A chooser program the UI thread waits for would keep it from the message: it is cancelled.
    DuiLib::EndDialogPrograms();
  }
}

}  // namespace

bool InstallShutdownSignals() {
  if (g_pipe[0] >= 0) return true;
  // The pipe exists before the watcher and the handlers, so a handler always has a write end; a
  // second call returns at the check above.
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  std::thread(Watch).detach();
  struct sigaction sa{};
  sa.sa_handler = OnTerminationSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  return true;
}

void SetShutdownTarget(HWND window) { g_target.store(window); }

int PendingShutdownSignal() { return g_signal.load(); }
