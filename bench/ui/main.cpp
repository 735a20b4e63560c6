// A 1280 x 800 window of about 200 controls (buttons with text, borders and images, labels,
// a progress bar and a slider) on the SDL backend:
//   repaint:        the whole window laid out, drawn and presented to the X server (mean, p95)
//   click-to-frame: from a click injected into the X server (XTest) to the end of the paint that
//                   presents the clicked button's new colour (mean, p95)
//   idle CPU:       CPU time the process uses over 5 s with the window shown and nothing to do
// Targets: repaint <= 8 ms, click-to-frame <= 16 ms, idle CPU about 0.
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "duilib/duilib.h"
#include "duilib/sdl/uisdl.h"

using namespace DuiLib;
using Clock = std::chrono::steady_clock;

namespace {

// A private message id above WM_USER: HandleMessage turns it into PostQuitMessage, so the stopper
// thread can end CPaintManagerUI::MessageLoop from outside the UI thread.
constexpr UINT kQuit = WM_USER + 77;

// Converts any steady_clock duration to fractional milliseconds; for example, 1500 µs gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Builds the window's XML as 20 rows of 10 controls, 200 in all. Column 0 is a label, column 9 is
// a progress bar whose value is r*5 (so row 19 shows 95), and columns 1 to 8 are buttons numbered
// r*10+c. Every control is named b<row>_<col>, and the click loop looks buttons up by that name.
std::wstring Skin(const std::wstring& image) {
  std::wstring s = L"<Window size=\"1280,800\"><Font id=\"0\" name=\"Noto Sans\" size=\"13\" default=\"true\"/>"
                   L"<Font id=\"1\" name=\"Noto Sans CJK SC\" size=\"14\"/>"
                   L"<VerticalLayout bkcolor=\"#FFF5F7F9\" inset=\"8,8,8,8\" childpadding=\"4\">";
  for (int r = 0; r < 20; ++r) {
    s += L"<HorizontalLayout height=\"34\" childpadding=\"4\">";
    for (int c = 0; c < 10; ++c) {
      const std::wstring name = L"b" + std::to_wstring(r) + L"_" + std::to_wstring(c);
      if (c == 0) {
        // Labels use font id 1 rather than the default font 0.
        s += L"<Label name=\"" + name + L"\" width=\"150\" font=\"1\" text=\"\x6B63\x5728\x5BFC\x51FA " + std::to_wstring(r) +
             L"\" textcolor=\"#FF2B3640\"/>";
      } else if (c == 9) {
        s += L"<Progress name=\"" + name + L"\" width=\"110\" min=\"0\" max=\"100\" value=\"" + std::to_wstring(r * 5) +
             L"\" bkcolor=\"#FFE1E6EA\" foreimage=\"" + image + L"\"/>";
      } else {
        // Buttons start with a white background. Notify's toggle compares against exactly
        // 0xFFFFFFFF, so this colour must stay in step with it. The hot image is the generated bar
        // picture with a fade.
        s += L"<Button name=\"" + name + L"\" text=\"Button " + std::to_wstring(r * 10 + c) +
             L"\" bkcolor=\"#FFFFFFFF\" bordercolor=\"#FFC4CBD1\" bordersize=\"1\" borderround=\"6,6\" textcolor=\"#FF2B3640\""
             L" hotimage=\"file='" + image + L"' fade='60'\"/>";
      }
    }
    s += L"</HorizontalLayout>";
  }
  return s + L"</VerticalLayout></Window>";
}

// Exposes paint timestamps to main. lastPaintEnd is set after every WM_PAINT. A click arms
// waitingFrame, and the first paint that follows clears it and copies its end time into
// framePresented.
class BenchWindow : public WindowImplBase {
 public:
  explicit BenchWindow(std::wstring skin) : m_skin(std::move(skin)) {}
  Clock::time_point lastPaintEnd;
  bool clicked = false;
  Clock::time_point framePresented;
  bool waitingFrame = false;

  // A click toggles the sender between white and blue, so every click forces a visibly different
  // frame. It also arms waitingFrame. Other notifications go on to the base class.
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
      const bool on = msg.pSender->GetBkColor() == 0xFFFFFFFF;
      msg.pSender->SetBkColor(on ? 0xFF1E88E5 : 0xFFFFFFFF);
      clicked = true;
      waitingFrame = true;
      return;
    }
    WindowImplBase::Notify(msg);
  }
  CPaintManagerUI& Manager() { return m_PaintManager; }

 protected:
  LPCTSTR GetWindowClassName() const override { return L"BenchWindow"; }
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return m_skin; }
  // The time is read only after the base handler returns, so lastPaintEnd covers layout, drawing
  // and presentation of that paint.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == kQuit) {
      ::PostQuitMessage(0);
      return 0;
    }
    LRESULT r = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    if (uMsg == WM_PAINT) {
      lastPaintEnd = Clock::now();
      if (waitingFrame) {
        waitingFrame = false;
        framePresented = lastPaintEnd;
      }
    }
    return r;
  }

 private:
  std::wstring m_skin;
};

// Calls PumpInput again after each dispatched message, so backend input turned into messages
// during dispatch is also drained. The loop ends only when the queue is empty.
void Pump() {
  GetUIBackend().PumpInput();
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!CPaintManagerUI::TranslateMessage(&msg)) ::DispatchMessageW(&msg);
    GetUIBackend().PumpInput();
  }
}

// Returns true as soon as pred holds and false once the deadline has passed. Between pumps it
// blocks for the smaller of 20 ms and PostExpiredTimers' result. pred is rechecked after each Pump
// so a satisfied wait does not block once more.
template <class Pred>
bool PumpUntil(Pred pred, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    Pump();
    if (pred()) break;
    ::WaitMessageTimeout(std::min<DWORD>(20, PostExpiredTimers()));
  }
  return true;
}

// Takes the samples by value, so sorting leaves the caller's vector untouched. p50 is index n/2
// and p95 is index n*95/100, clamped to n-1; for example, n=40 gives index 38 and n=200 gives
// index 190. Empty input prints zeros.
void Report(const char* what, std::vector<double> v, double target) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  const double mean = v.empty() ? 0 : sum / v.size();
  const double p50 = v.empty() ? 0 : v[v.size() / 2];
  const double p95 = v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
  std::printf("%-16s mean %7.2f ms  p50 %7.2f ms  p95 %7.2f ms  min %7.2f ms  (target <= %.0f ms, n=%zu)\n", what, mean,
              p50, p95, v.empty() ? 0 : v.front(), target, v.size());
}

// CPU time of the calling thread only, in milliseconds, so waits and other threads are excluded.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// User plus system CPU time of the whole process, in seconds, so any backend threads count towards
// the idle figure.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  // Only the SDL backend presents to X, so any other backend exits with status 2.
  if (SelectUIBackend() != UIBackendKind::Sdl) {
    std::fprintf(stderr, "bench_ui needs an X display (run it under xvfb-run -a)\n");
    return 2;
  }
  // The folder name carries the process id so concurrent runs do not share files; it is removed at
  // the end of main.
  const auto dir = std::filesystem::temp_directory_path() / ("bench_ui_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // A 16x16 opaque image saved as bar.png. The progress bars and the buttons' hot image refer to
    // it by a relative name, which resolves through the resource path set just after.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, 0xFF20C040);
    IMG_SavePNG(s, (dir / "bar.png").string().c_str());
    SDL_FreeSurface(s);
  }
  CPaintManagerUI::SetResourcePath(dir.wstring().c_str());
  int controls = 0;
  {
    // The window lives in this block so it is destroyed before ShutdownUIBackend runs.
    BenchWindow w(Skin(L"bar.png"));
    HWND h = w.Create(nullptr, L"bench", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1280, 800);
    if (!h) return 1;
    // A default time_point means no paint has ended yet. The wait lasts at most 5 s, and its
    // result is not checked.
    PumpUntil([&] { return w.lastPaintEnd != Clock::time_point{}; }, 5000);
    // Counts only the button, label and progress classes that the skin creates.
    controls = static_cast<int>(w.Manager().FindSubControlsByClass(nullptr, L"ButtonUI").size() +
                                w.Manager().FindSubControlsByClass(nullptr, L"LabelUI").size() +
                                w.Manager().FindSubControlsByClass(nullptr, L"ProgressUI").size());
    std::printf("window 1280 x 800, %d controls\n", controls);

    // Full repaint: layout, drawing and presentation of the whole window.
    // Wall time, and the UI thread's own CPU time (what the repaint costs, without the waits a
    // loaded machine adds).
    std::vector<double> repaint, repaintCpu;
    // BENCH_UI_ROUNDS overrides the 200 rounds. Zero, negative or non-numeric values (atoi gives
    // 0) become 1.
    const int rounds = std::getenv("BENCH_UI_ROUNDS") ? std::max(1, std::atoi(std::getenv("BENCH_UI_ROUNDS"))) : 200;
    for (int i = 0; i < rounds; ++i) {
      // NeedUpdate marks the layout dirty, so the synchronous UpdateWindow does a full layout and
      // paint inside the timed span. The Pump after it empties the queue so leftovers do not fall
      // into the next round.
      w.Manager().NeedUpdate();
      const double c0 = ThreadCpuMs();
      const auto t0 = Clock::now();
      ::UpdateWindow(h);
      repaint.push_back(Ms(Clock::now() - t0));
      repaintCpu.push_back(ThreadCpuMs() - c0);
      Pump();
    }
    Report("repaint", repaint, 8);
    Report("repaint (CPU)", repaintCpu, 8);

    // Click to presented frame, through the X server.
    Display* dpy = XOpenDisplay(nullptr);
    std::vector<double> click;
    for (int i = 0; i < 40; ++i) {
      // Row i%20 and column 1+i%8 pick only button columns; for example, i=27 gives b7_4.
      CControlUI* target = w.Manager().FindControl((L"b" + std::to_wstring(i % 20) + L"_" + std::to_wstring(1 + i % 8)).c_str());
      RECT rc = target->GetPos();
      POINT p{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
      ::ClientToScreen(h, &p);
      // The pointer moves first, and the loop waits until the manager reports the target as
      // hovered. That way the hover repaint is not counted in the click time. Screen -1 means the
      // current screen.
      XTestFakeMotionEvent(dpy, -1, p.x, p.y, CurrentTime);
      XSync(dpy, False);
      PumpUntil([&] { return w.Manager().GetHoverControl() == target; }, 2000);
      Pump();
      // The flags are cleared and t0 is read before the press is sent, so the measured span starts
      // before the X server sees the click.
      w.clicked = false;
      w.framePresented = Clock::time_point{};
      const auto t0 = Clock::now();
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      XFlush(dpy);
      // The loop blocks on the X connection and posted messages, as the application's does.
      if (!PumpUntil([&] { return w.framePresented != Clock::time_point{}; }, 2000)) continue;
      click.push_back(Ms(w.framePresented - t0));
    }
    Report("click-to-frame", click, 16);
    XCloseDisplay(dpy);

    // Idle: the application's message loop with nothing to do for 5 s.
    Pump();
    // After 5 s this thread posts kQuit, which ends MessageLoop. Wall time is measured as well, to
    // turn CPU seconds into a percentage.
    std::thread stopper([h] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      ::PostMessageW(h, kQuit, 0, 0);
    });
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    CPaintManagerUI::MessageLoop();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    stopper.join();
    std::printf("idle CPU         %.3f s of CPU over %.1f s (%.2f %%)\n", cpu, wall, 100.0 * cpu / wall);
    // Pump after Close lets the window's teardown messages run before the backend shuts down.
    w.Close();
    Pump();
  }
  ShutdownUIBackend();
  std::filesystem::remove_all(dir);
  return 0;
}
