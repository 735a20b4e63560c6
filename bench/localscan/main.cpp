// bench_localscan [FILES] [RECORDINGS]
//
// The main window opens three files through the open-files dialog, then picks a folder of
// generated media (stills, and camera recordings named as the camera names them); the loader
// thread scans it and the list fills after the three opened rows. Meanwhile a pacing thread
// posts a stamped message to the window every 2 ms; the UI thread's longest gap is the longest
// time such a message waited to be handled (target: 50 ms or less), printed with the time until
// every row was listed and the number of rows showing a date, a type, a size and a picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../support/pacer.h"
#include "kavricamera/app/kavricameradlg.h"
#include "platform/text.h"
#include "synthrec.h"
#include "synthstill.h"

using namespace DuiLib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class BenchDlg : public CKavriCameraDlg {
 public:
  long long maxLatencyUs = 0;
  long long paced = 0;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == kPace) {
      maxLatencyUs = std::max(maxLatencyUs, NowUs() - static_cast<long long>(lParam));
      ++paced;
      return 0;
    }
    return CKavriCameraDlg::HandleMessage(uMsg, wParam, lParam);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int videos = argc > 2 ? std::atoi(argv[2]) : 20;
  const fs::path root = fs::temp_directory_path() / ("kc_bench_localscan_" + std::to_string(::getpid()));
  const fs::path media = root / "media";
  fs::create_directories(media / "DCIM");
  std::printf("generating %d files (%d recordings)...\n", files, videos);
  synthstill::StillOptions still;
  still.width = 512;
  still.height = 256;
  const fs::path firstStill = media / "DCIM" / "IMG_0000.jpg";
  if (!synthstill::WriteSyntheticStill(firstStill.string(), still)) return 1;
  synthrec::RecordingOptions rec;
  rec.frames = 10;
  const fs::path firstVideo = media / "VID_0000_AA.mp4";
  if (videos > 0 && !synthrec::WriteRecording(firstVideo.string(), rec)) return 1;
  for (int i = 1; i < files - videos; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    fs::copy_file(firstStill, media / (i % 2 ? "DCIM" : ".") / name);
  }
  const fs::path opened = root / "opened";
  fs::create_directories(opened);
  std::vector<std::wstring> openedPaths;
  for (const char* name : {"IMG_OPEN_1.jpg", "IMG_OPEN_2.jpg", "VID_OPEN_AA.mp4"}) {
    const fs::path from = std::string(name).find(".mp4") != std::string::npos && videos > 0 ? firstVideo : firstStill;
    fs::copy_file(from, opened / name);
    openedPaths.push_back(Utf8ToWide((opened / name).string()));
  }
  for (int i = 1; i < videos; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "VID_%04d_AA.mp4", i);
    fs::copy_file(firstVideo, media / name);
  }

  CPaintManagerUI::SetResourcePath((Utf8ToWide(KC_SKIN_DIR) + L"/").c_str());
  auto dialogs = std::make_shared<CScriptedDialogs>();
  SetDialogService(dialogs);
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
  if (!list) return 1;
  dialogs->AnswerOpenFiles(openedPaths);
  ui.Click(L"btnOpenLocalFile");
  CUIAutomation::PumpUntilIdle();
  if (list->GetCount() != 3) {
    std::printf("opened files listed: %d of 3\n", list->GetCount());
    return 1;
  }

  Pacer pacer(h);
  dialogs->AnswerFolder(Utf8ToWide(media.string()));
  const auto start = Clock::now();
  ui.Click(L"navChangeFolder");
  // Until the scan has reported and every row it brought is built (a batch per message).
  const int expected = files + 3;
  while (ui.Read(L"LocalFileWaiting").visible || (ui.Read(L"localFileDetail").visible && list->GetCount() < expected)) {
    WaitMessageTimeout(1000);
    CUIAutomation::PumpUntilIdle();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  CUIAutomation::PumpUntilIdle();
  pacer.Stop();
  CUIAutomation::PumpUntilIdle();
  int complete = 0;
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    bool whole = true;
    for (const wchar_t* name : {L"filename", L"fileDate", L"fileType", L"filesize"}) {
      CControlUI* c = dlg.PaintManager().FindSubControlByName(row, name);
      whole = whole && c && *c->GetText() != 0;
    }
    CControlUI* picture = dlg.PaintManager().FindSubControlByName(row, L"fileThumbnail");
    whole = whole && picture && *picture->GetBkImage() != 0;
    if (whole) ++complete;
  }
  std::printf("rows listed: %d of %d (3 opened + %d scanned), scan and list: %.2f s\n", list->GetCount(), expected,
              files, seconds);
  std::printf("rows with name, date, type, size and picture: %d\n", complete);
  std::printf("UI thread longest gap: %.1f ms over %lld paced messages (target <= 50 ms)\n",
              dlg.maxLatencyUs / 1000.0, dlg.paced);

  // A second folder picked while a scan of large recordings runs: the new pick stops the old
  // scan; the gap shows whether the UI thread waits for it.
  const fs::path big = root / "big";
  fs::create_directories(big);
  synthrec::RecordingOptions large;
  large.width = 3840;
  large.height = 1920;
  large.frames = 2;
  large.audio = false;
  if (!synthrec::WriteRecording((big / "VID_BIG_0_AA.mp4").string(), large)) return 1;
  for (int i = 1; i < 40; ++i) fs::copy_file(big / "VID_BIG_0_AA.mp4", big / ("VID_BIG_" + std::to_string(i) + "_AA.mp4"));
  const fs::path small = root / "small";
  fs::create_directories(small);
  fs::copy_file(firstStill, small / "IMG_SMALL.jpg");
  dlg.maxLatencyUs = 0;
  dlg.paced = 0;
  Pacer pacer2(h);
  long long worstPickUs = 0;
  for (int round = 0; round < 10; ++round) {
    dialogs->AnswerFolder(Utf8ToWide((round % 2 ? small : big).string()));
    const long long before = NowUs();
    ui.Click(L"navChangeFolder");
    worstPickUs = std::max(worstPickUs, NowUs() - before);
    // Let the scan get into the recordings' pictures before the next pick.
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < until) {
      WaitMessageTimeout(50);
      CUIAutomation::PumpUntilIdle();
    }
  }
  pacer2.Stop();
  std::printf("folder picked again while 4K recordings are scanned (10 picks): slowest pick %.1f ms, "
              "UI thread longest gap %.1f ms\n",
              worstPickUs / 1000.0, dlg.maxLatencyUs / 1000.0);

  dlg.Close();
  CUIAutomation::PumpUntilIdle();
  SetDialogService(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
