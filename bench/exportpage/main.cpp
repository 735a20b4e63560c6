// bench_exportpage [FRAMES] [--runs N] [--size W H]
//
// A synthetic camera recording (default 60 frames of 3840 x 1920, made once and kept in
// <temp>/kc_bench_exportpage_cache) is exported twice per run, the two ways taking turns at
// going first:
//   alone   one CExportCodecPoolJob on an export pool of one worker, its messages pumped by a
//           bare window handle: the export without the UI;
//   window  the same file queued on the main window's export page (row, feeder, pool, job,
//           progress shown on the row), while a pacing thread posts a stamped message to the
//           window every 2 ms.
// Prints the best wall time of each, their ratio (target: window/alone <= 1.05) and the UI
// thread's longest gap, the longest time a paced message waited to be handled while the export
// ran (target <= 50 ms), with its 99th percentile, the same wait measured for 2 s while the window
// idles before the export (what the machine's load alone costs) and the longest single message
// the window handled meanwhile (the UI thread's own work). Run it inside xvfb-run -a to include
// drawing on an X server; without a display the window library draws nothing. HOME and
// XDG_DATA_HOME point into a scratch folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "../support/pacer.h"
#include "kavricamera/app/kavricameradlg.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "synthrec.h"

using namespace DuiLib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class BenchDlg : public CKavriCameraDlg {
 public:
  std::atomic<long long> maxLatencyUs{0};
  long long maxHandlingUs = 0;  // the longest a single message of the window took to handle
  long long maxAtUs = 0;        // when the longest wait ended
  std::vector<long long> latenciesUs;
  long long paced = 0;
  bool measuring = false;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == kPace) {
      if (measuring) {
        const long long latency = NowUs() - static_cast<long long>(lParam);
        if (latency > maxLatencyUs) {
          maxLatencyUs = latency;
          maxAtUs = NowUs();
        }
        latenciesUs.push_back(latency);
      }
      ++paced;
      return 0;
    }
    const long long start = NowUs();
    const LRESULT result = CKavriCameraDlg::HandleMessage(uMsg, wParam, lParam);
    if (measuring) maxHandlingUs = std::max(maxHandlingUs, NowUs() - start);
    return result;
  }
  void ResetMeasures() {
    maxLatencyUs = 0;
    maxHandlingUs = 0;
    latenciesUs.clear();
  }
  double PercentileMs(double p) {
    if (latenciesUs.empty()) return 0;
    std::vector<long long> sorted = latenciesUs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(p * (sorted.size() - 1))] / 1000.0;
  }
  using CKavriCameraDlg::m_exportFeeder;
  using CKavriCameraDlg::m_nQueueRowsCount;
  using CKavriCameraDlg::m_pExportCodecingPanel;
};

class AloneOwner : public IExportJobOwner, public ExportPoolCallBack {
 public:
  AloneOwner() : window_(CreateWindowHandle()) {}
  ~AloneOwner() { DestroyWindow(window_); }
  HWND GetExportWindow() const override { return window_; }
  bool IsGyroCalibrationChecked() const override { return false; }  // as the window's unchecked box

 private:
  HWND window_;
};

_tagExportCodecingItemInfo Record(const fs::path& source, const fs::path& out, int id) {
  _tagExportCodecingItemInfo r;
  r.fileInfo.folder = platform::WithTrailingSeparator(Utf8ToWide(source.parent_path().string()));
  r.fileInfo.fileName = Utf8ToWide(source.filename().string());
  r.fileInfo.typeText = L"MP4 File";
  r.fileInfo.sizeText = L"";
  r.outputFolder = platform::WithTrailingSeparator(Utf8ToWide(out.string()));
  r.state = ExportItemStateQueuing;
  r.recordId = id;
  CExportCodecPoolJob::MakeOutputName(r.fileInfo.fileName, GetTickCount(), &r.fileInfo.exportName);
  return r;
}

// The job alone: seconds, or a negative value when it failed.
double RunAlone(const fs::path& source, const fs::path& out) {
  AloneOwner owner;
  ExportThreadPool pool(&owner, 100);
  pool.Start(0, 1);
  const auto start = Clock::now();
  pool.SubmitJob(new CExportCodecPoolJob(Record(source, out, 1), &owner, FALSE), nullptr, INFINITE);
  bool done = false, ok = false;
  while (!done) {
    WaitMessageTimeout(100);
    MSG msg;
    // Every message of the thread: one left for another window would wake the wait at once,
    // again and again, and the loop would spin on a core the export needs.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == owner.GetExportWindow() && msg.message == WM_EXPORT_PROGRESS && msg.lParam == 10000)
        done = ok = true;
      if (msg.hwnd == owner.GetExportWindow() && msg.message == WM_EXPORT_JOB_FAILED) done = true;
      DispatchMessage(&msg);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pool.Stop();
  pool.Wait(INFINITE);
  return ok ? seconds : -1;
}

struct UiFigures {
  double idleGapMs = 0;    // longest wait of a paced message while the window idles (the machine's floor)
  double gapMs = 0;        // longest wait while the export runs
  double p99Ms = 0;        // 99th percentile of the waits while the export runs
  double handlingMs = 0;   // longest single message handled while the export runs (the UI's own work)
  double gapAtS = 0;       // seconds into the export when the longest wait ended
};

// The same export through the main window's page: seconds (negative on failure) and the UI's figures.
double RunWindow(const fs::path& source, const fs::path& out, UiFigures* figures) {
  BenchDlg dlg;
  HWND h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
  if (!h) {
    std::printf("no window: %s\n", WideToUtf8(dlg.GetSkinError()).c_str());
    return -1;
  }
  dlg.ShowWindow(true);
  CUIAutomation ui(dlg.PaintManager());
  CUIAutomation::PumpUntilIdle();
  ui.Click(L"exportCodecCaptionOpt");
  CUIAutomation::PumpUntilIdle();

  Pacer pacer(h);
  CUIAutomation::PumpUntilIdle();
  // The idle window first: what the machine's load alone makes the paced messages wait.
  dlg.measuring = true;
  for (const auto idleEnd = Clock::now() + std::chrono::seconds(2); Clock::now() < idleEnd;) {
    WaitMessageTimeout(100);
    CUIAutomation::PumpUntilIdle();
  }
  figures->idleGapMs = dlg.maxLatencyUs / 1000.0;
  dlg.ResetMeasures();
  const auto start = Clock::now();
  _tagExportCodecingItemInfo record = Record(source, out, 0);
  record.fileInfo.exportName.clear();
  const bool queued = dlg.AddExportQueueItem(record);
  ++dlg.m_nQueueRowsCount;
  dlg.m_exportFeeder.AppendPending({record});
  dlg.m_exportFeeder.StartThread();
  auto busy = [&] {
    return dlg.m_pExportCodecingPanel->GetCount() > 0 &&
           (dlg.m_exportFeeder.PendingCount() > 0 || dlg.m_exportFeeder.RunningCount() > 0);
  };
  while (queued && busy()) {
    WaitMessageTimeout(1000);
    CUIAutomation::PumpUntilIdle();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  dlg.measuring = false;
  pacer.Stop();
  CUIAutomation::PumpUntilIdle();
  auto* finished = static_cast<CListUI*>(dlg.PaintManager().FindControl(L"ExportCodecFinishList"));
  const bool ok = queued && finished && finished->GetCount() == 1;
  figures->gapMs = dlg.maxLatencyUs / 1000.0;
  figures->gapAtS = (dlg.maxAtUs - std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count()) / 1e6;
  figures->p99Ms = dlg.PercentileMs(0.99);
  figures->handlingMs = dlg.maxHandlingUs / 1000.0;
  std::printf("  window run: %lld paced messages handled\n", dlg.paced);
  dlg.Close();
  CUIAutomation::PumpUntilIdle();
  return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 60, runs = 2, width = 3840, height = 1920;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--size") && i + 2 < argc) {
      width = std::atoi(argv[++i]);
      height = std::atoi(argv[++i]);
    } else frames = std::atoi(argv[i]);
  }
  av_log_set_level(AV_LOG_QUIET);
  const fs::path cache = fs::temp_directory_path() / "kc_bench_exportpage_cache";
  fs::create_directories(cache);
  const fs::path source = cache / ("VID_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                                   std::to_string(frames) + "_AA.mp4");
  if (!fs::exists(source)) {
    std::printf("making the %d x %d recording of %d frames (once)...\n", width, height, frames);
    synthrec::RecordingOptions rec;
    rec.width = width;
    rec.height = height;
    rec.frames = frames;
    rec.crf = 20;
    rec.preset = "ultrafast";
    std::string error;
    if (!synthrec::WriteRecording(source.string(), rec, &error)) {
      std::printf("cannot make the recording: %s\n", error.c_str());
      return 1;
    }
  }
  const fs::path scratch = fs::temp_directory_path() / ("kc_bench_exportpage_" + std::to_string(::getpid()));
  fs::create_directories(scratch / "home");
  setenv("HOME", (scratch / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "home" / ".local" / "share").c_str(), 1);
  if (!initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr) ||
      !installDefaultLUT()) {
    std::printf("the renderer's resources could not be prepared\n");
    return 1;
  }
  CPaintManagerUI::SetResourcePath((Utf8ToWide(KC_SKIN_DIR) + L"/").c_str());

  double bestAlone = 1e9, bestWindow = 1e9, worstGap = 0, worstIdleGap = 0, worstHandling = 0;
  for (int run = 0; run < runs; ++run) {
    const fs::path out = scratch / ("out" + std::to_string(run));
    fs::create_directories(out);
    // The two take turns at going first, so that neither always meets a cold or a warm machine.
    UiFigures ui;
    double alone = 0, window = 0;
    if (run % 2 == 0) {
      alone = RunAlone(source, out);
      window = RunWindow(source, out, &ui);
    } else {
      window = RunWindow(source, out, &ui);
      alone = RunAlone(source, out);
    }
    std::printf("run %d: alone %.2f s, window %.2f s, UI gap longest %.1f ms (p99 %.1f ms, idle window %.1f ms), "
                "longest message %.1f ms; the longest wait ended %.2f s into the export\n",
                run + 1, alone, window, ui.gapMs, ui.p99Ms, ui.idleGapMs, ui.handlingMs, ui.gapAtS);
    if (alone < 0 || window < 0) {
      std::printf("an export failed\n");
      return 1;
    }
    bestAlone = std::min(bestAlone, alone);
    bestWindow = std::min(bestWindow, window);
    worstGap = std::max(worstGap, ui.gapMs);
    worstIdleGap = std::max(worstIdleGap, ui.idleGapMs);
    worstHandling = std::max(worstHandling, ui.handlingMs);
    fs::remove_all(out);
  }
  std::printf("%d x %d, %d frames: alone %.2f s (%.1f fps), window %.2f s (%.1f fps), window/alone %.3f "
              "(target <= 1.05)\n",
              width, height, frames, bestAlone, frames / bestAlone, bestWindow, frames / bestWindow,
              bestWindow / bestAlone);
  std::printf("UI thread longest gap while exporting: %.1f ms (target <= 50 ms); idle window on this machine now: "
              "%.1f ms; longest message handled: %.1f ms\n",
              worstGap, worstIdleGap, worstHandling);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
