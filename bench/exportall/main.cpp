// bench_exportall [STILLS]
//
// The main window lists STILLS (default 3000) small JPEG files opened through the open-files
// dialog and the user clicks "Export all". A pacing thread posts a stamped message to the window
// every 2 ms; printed are the time from the click until the export page shows (target: under
// 1 s), the time until every file has its queue row, and the UI thread's longest gap, the longest
// time a paced message waited to be handled from the click on (target: under 100 ms). The
// feeder is stopped before the click, so no export runs: what is measured is the window's own
// work. HOME points into a scratch folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../support/pacer.h"
#include "kavricamera/app/kavricameradlg.h"
#include "platform/text.h"

using namespace DuiLib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class BenchDlg : public CKavriCameraDlg {
 public:
  std::atomic<bool> measuring{false};
  long long maxLatencyUs = 0;
  long long paced = 0;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == kPace) {
      if (measuring) {
        maxLatencyUs = std::max(maxLatencyUs, NowUs() - static_cast<long long>(lParam));
        ++paced;
      }
      return 0;
    }
    const long long before = NowUs();
    const LRESULT r = CKavriCameraDlg::HandleMessage(uMsg, wParam, lParam);
    if (measuring && NowUs() - before > longestMessageUs) {
      longestMessageUs = NowUs() - before;
      longestMessage = uMsg;
    }
    // After each message: the first moment the export page shows queue rows.
    if (measuring && pageShownUs == 0 && queue && queue->IsVisible() && queue->GetCount() > 0) pageShownUs = NowUs();
    return r;
  }
  CContainerUI* queue = nullptr;
  long long pageShownUs = 0;
  long long longestMessageUs = 0;
  UINT longestMessage = 0;
  void HoldExports() { m_exportFeeder.StopThread(); }
};

}  // namespace

int main(int argc, char** argv) {
  const int stills = argc > 1 ? std::atoi(argv[1]) : 3000;
  const fs::path root = fs::temp_directory_path() / ("kc_bench_exportall_" + std::to_string(::getpid()));
  const fs::path media = root / "media", out = root / "out", home = root / "home";
  fs::create_directories(media);
  fs::create_directories(out);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  std::vector<std::wstring> paths;
  for (int i = 0; i < stills; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
    std::ofstream(media / name, std::ios::binary) << "not decoded here";
    paths.push_back(Utf8ToWide((media / name).string()));
  }

  CPaintManagerUI::SetResourcePath((Utf8ToWide(KC_SKIN_DIR) + L"/").c_str());
  auto dialogs = std::make_shared<CScriptedDialogs>();
  SetDialogService(dialogs);
  int result = 0;
  {
    BenchDlg dlg;
    HWND h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
    if (!h) {
      std::printf("no window: %s\n", WideToUtf8(dlg.GetSkinError()).c_str());
      return 1;
    }
    dlg.ShowWindow(true);
    CUIAutomation ui(dlg.PaintManager());
    CUIAutomation::PumpUntilIdle();
    auto* list = static_cast<CListUI*>(dlg.PaintManager().FindControl(L"LocalFileList"));
    auto* queue = static_cast<CContainerUI*>(dlg.PaintManager().FindControl(L"ExportCodecingPanel"));
    if (!list || !queue) return 1;
    dialogs->AnswerOpenFiles(paths);
    ui.Click(L"btnOpenLocalFile");
    CUIAutomation::PumpUntilIdle();
    std::printf("listed: %d of %d stills\n", list->GetCount(), stills);
    static_cast<CEditUI*>(dlg.PaintManager().FindControl(L"editLocalFolder"))->SetText(Utf8ToWide(out.string()).c_str());
    dlg.HoldExports();  // nothing is submitted: the window's own work is measured

    Pacer pacer(h);
    CUIAutomation::PumpUntilIdle();
    dlg.queue = queue;
    dlg.measuring = true;
    const long long startUs = NowUs();
    const auto start = Clock::now();
    // The click as the window gets it: through a posted notification, so the pacing messages
    // queued meanwhile show how long the click held the thread.
    dlg.PaintManager().SendNotify(dlg.PaintManager().FindControl(L"LocalFileExportSelectedBtn"), DUI_MSGTYPE_CLICK, 0, 0,
                                  true);
    double pageShown = -1, allRows = -1;
    while (allRows < 0) {
      WaitMessageTimeout(50);
      CUIAutomation::PumpUntilIdle();
      const double t = std::chrono::duration<double>(Clock::now() - start).count();
      if (queue->GetCount() >= stills) allRows = t;
      if (t > 120) break;
    }
    dlg.measuring = false;
    if (dlg.pageShownUs) pageShown = (dlg.pageShownUs - startUs) / 1e6;
    pacer.Stop();
    std::printf("export page shown after %.3f s (target < 1 s)\n", pageShown);
    std::printf("all %d rows queued after %.3f s\n", queue->GetCount(), allRows);
    std::printf("UI thread longest gap: %.1f ms over %lld paced messages (target < 100 ms)\n",
                dlg.maxLatencyUs / 1000.0, dlg.paced);
    std::printf("longest single message: %.1f ms (message 0x%x)\n", dlg.longestMessageUs / 1000.0, dlg.longestMessage);
    const CControlUI* status = dlg.PaintManager().FindControl(L"ExportCodecStatusbarinfo");
    std::printf("status line: %s\n", status ? WideToUtf8(status->GetText()).c_str() : "?");
    if (pageShown < 0 || allRows < 0) result = 1;
    dlg.Close();
    CUIAutomation::PumpUntilIdle();
  }
  SetDialogService(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}
