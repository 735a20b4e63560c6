// bench_startup [--runs N] [--idle SECONDS] [EXECUTABLE]
//
// Run on an X display (xvfb-run -a build/bench/startup/bench_startup). Starts KavriCamera N
// times (default 5) and measures, from the moment of the spawn, the time until its main window
// is mapped and the server shows its painted title bar (the skin's colour #1E2B37 in the top-left
// corner of the window "KavriCamera"): start-up to the first painted window, median and best of
// the runs, against the target of 300 ms. On the last run it then leaves the window alone for
// the idle time (default 5 s) and reports the CPU the process used meanwhile (user + system, in
// percent of one core). Each run ends with SIGTERM and waits for the process.
//
// HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR point into a scratch folder, so the
// runs neither meet a running KavriCamera nor touch the real home. The first run also prepares
// the renderer's resource folder (filter images, default lens maps); the others find it made.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The top-level window (or one of its children) named name, or 0.
Window FindNamed(Display* dpy, Window w, const char* name) {
  char* wname = nullptr;
  if (XFetchName(dpy, w, &wname) && wname) {
    const bool match = std::strcmp(wname, name) == 0;
    XFree(wname);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = FindNamed(dpy, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

bool Painted(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(dpy, w, 4, 4, 1, 1, AllPlanes, ZPixmap);
  if (!img) return false;
  const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return p == 0x1E2B37;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> f;
  std::string cur;
  for (char c : s.substr(close + 2)) {
    if (c == ' ') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Fields after ")": state is [0], utime [11], stime [12].
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double idleSeconds = 5;
  std::string exe = KC_APP_EXE;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--idle") && i + 1 < argc) idleSeconds = std::atof(argv[++i]);
    else exe = argv[i];
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "bench_startup: no X display (run it under xvfb-run -a)\n");
    return 1;
  }
  // The last run's windows go away while the next run walks the window tree: a window gone
  // between being listed and being asked about (BadWindow) counts as not found, instead of
  // Xlib's default handler ending the bench.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  char tmpl[] = "/tmp/kc_bench_startup-XXXXXX";
  const std::string scratch = ::mkdtemp(tmpl);
  for (const char* sub : {"/.local/share", "/.local/state", "/run"}) std::filesystem::create_directories(scratch + sub);
  ::chmod((scratch + "/run").c_str(), 0700);
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch + "/.local/share").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (scratch + "/.local/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (scratch + "/run").c_str(), 1);

  std::vector<double> ms;
  double idleCpu = -1;
  for (int run = 0; run < runs; ++run) {
    pid_t pid = 0;
    char* args[] = {const_cast<char*>(exe.c_str()), nullptr};
    const auto start = Clock::now();
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args, environ) != 0) {
      std::fprintf(stderr, "bench_startup: cannot start %s\n", exe.c_str());
      return 1;
    }
    Window w = 0;
    bool shown = false;
    while (Clock::now() - start < std::chrono::seconds(20)) {
      if (!w) w = FindNamed(dpy, DefaultRootWindow(dpy), "KavriCamera");
      if (w && Painted(dpy, w)) {
        shown = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));  // polling the server
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!shown) {
      std::fprintf(stderr, "bench_startup: run %d: no painted window within 20 s\n", run + 1);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return 1;
    }
    ms.push_back(elapsed);
    std::printf("run %d: first painted window after %.1f ms%s\n", run + 1, elapsed,
                run == 0 ? " (first run: resource folder prepared)" : "");
    if (run == runs - 1 && idleSeconds > 0) {
      // Let the start-up settle, then measure the idle window.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const double cpu0 = CpuSeconds(pid);
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      idleCpu = 100.0 * (CpuSeconds(pid) - cpu0) / wall;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      std::fprintf(stderr, "bench_startup: run %d ended with status %d\n", run + 1, status);
  }
  std::vector<double> later(ms.begin() + (ms.size() > 1 ? 1 : 0), ms.end());
  std::sort(later.begin(), later.end());
  const double median = later[later.size() / 2];
  std::printf("\nstart-up to first painted window: median %.1f ms, best %.1f ms (runs after the first; target <= 300 ms: %.2fx of it)\n",
              median, later.front(), median / 300.0);
  if (idleCpu >= 0) std::printf("idle CPU of the open window over %.1f s: %.2f %% of one core\n", idleSeconds, idleCpu);
  XCloseDisplay(dpy);
  std::filesystem::remove_all(scratch);
  return 0;
}
