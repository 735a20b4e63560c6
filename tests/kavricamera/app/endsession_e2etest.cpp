// Ending the session (SIGTERM, SIGINT, SIGHUP reach the window as WM_KC_END_SESSION) while an
// export runs: the window closes without asking, and once the window object is gone the running
// export has stopped and left no partial output and no lens-map folder, and the waiting one never
// started.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "exportpagetestsupport.h"
#include "kavricamera/veltlib/defaultlut.h"
#include "kavricamera/veltlib/rendererenv.h"
#include "platform/folders.h"
#include "synthrec.h"
#include "synthstill.h"

using namespace DuiLib;
using namespace exportpagetest;
namespace fs = std::filesystem;

namespace {

bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(240)) {
  const auto end = std::chrono::steady_clock::now() + guard;
  for (;;) {
    CUIAutomation::PumpUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    WaitMessageTimeout(20);
  }
}

std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}

}  // namespace

TEST(EndSession, RunningExportsStopAndLeaveNothingBehind) {
  ASSERT_TRUE(initRendererEnvironment(platform::NativePath(platform::RendererResourceFolder()).c_str(), nullptr));
  ASSERT_TRUE(installDefaultLUT());
  kctest::TempDir media, out;
  synthrec::RecordingOptions rec;
  rec.frames = 900;  // long enough to be running when the session ends
  rec.width = 128;
  rec.height = 64;
  std::string error;
  ASSERT_TRUE(synthrec::WriteRecording((media.path() / "long.mp4").string(), rec, &error)) << error;
  synthstill::StillOptions still;
  still.width = 256;
  still.height = 128;
  ASSERT_TRUE(synthstill::WriteSyntheticStill((media.path() / "cam.jpg").string(), still));
  const fs::path videoMaps = platform::NativePath(getVideoLUTDir());

  SkinScope skins;
  auto dlg = std::make_unique<ExportDlg>();
  ASSERT_TRUE(dlg->Open()) << WideToUtf8(dlg->GetSkinError());
  HWND h = dlg->GetHWND();
  const auto ids = dlg->Queue({MakeRecord(media.wstr(), L"long.mp4", out.wstr()), MakeRecord(media.wstr(), L"cam.jpg", out.wstr())}, true);
  ASSERT_TRUE(PumpUntil([&] {
    const std::wstring p = dlg->Text(ids[0], L"exportCodecingItemCodecingPercent");
    return dlg->RowStatus(ids[0]) == L"Transcoding" && !p.empty() && p != L"0%";
  }));
  ASSERT_NE(dlg->Text(ids[0], L"exportCodecingItemCodecingPercent"), L"100%");
  EXPECT_FALSE(EntriesOf(out.path()).empty());  // the export's partial output exists now

  ::PostMessageW(h, WM_KC_END_SESSION, SIGTERM, 0);
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h); }, std::chrono::seconds(30)));
  dlg.reset();  // stops the feeder and the pool, waits for the running export

  EXPECT_TRUE(EntriesOf(out.path()).empty()) << "left: " << (EntriesOf(out.path()).empty() ? "" : EntriesOf(out.path())[0]);
  for (const std::string& name : EntriesOf(videoMaps)) EXPECT_NE(name.rfind("job-", 0), 0u) << name;
}
