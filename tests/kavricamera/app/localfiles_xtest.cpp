// The local files page on a real X server: three files opened through the scripted chooser, then
// a folder picked through it and scanned; the rows appear on screen with their text and pictures
// (the opened recording's picture made off the UI thread), and exporting them fills the queue.
// Screenshots are probed at the named controls and saved under build/x11-shots/ to look at.
#include <gtest/gtest.h>

#include "mainwindowtestsupport.h"
#include "sdl/xsupport.h"
#include "synthrec.h"
#include "synthstill.h"

using namespace apptest;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

// Clicks a control through the X server, at its centre.
bool XClick(CControlUI* c) {
  const RECT rc = ScreenRect(c);
  return Xdo({"mousemove", "--sync", std::to_string((rc.left + rc.right) / 2), std::to_string((rc.top + rc.bottom) / 2)}) &&
         Xdo({"click", "1"});
}

class LocalFilesOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    synthstill::StillOptions still;
    still.width = 512;
    still.height = 256;
    ASSERT_TRUE(synthstill::WriteSyntheticStill((media / "IMG_0001.jpg").string(), still));
    for (int i = 2; i <= 4; ++i)
      fs::copy_file(media / "IMG_0001.jpg", media / ("IMG_000" + std::to_string(i) + ".jpg"));
    synthrec::RecordingOptions rec;
    rec.frames = 8;
    ASSERT_TRUE(synthrec::WriteRecording((media / "VID_0005_AA.mp4").string(), rec));
    fs::copy_file(media / "IMG_0001.jpg", opened / "PIC_A.jpg");
    fs::copy_file(media / "IMG_0001.jpg", opened / "PIC B.jpg");
    fs::copy_file(media / "VID_0005_AA.mp4", opened / "CLIP_AA.mp4");
    SetDialogService(dialogs);
  }
  void TearDown() override {
    SetDialogService(nullptr);
    Xdo({"mousemove", "--sync", "0", "0"});  // no control of a later window starts hot
  }

  kctest::TempDir media, opened;
  std::shared_ptr<CScriptedDialogs> dialogs = std::make_shared<CScriptedDialogs>();
  SkinScope skins;
};

TEST_F(LocalFilesOnScreen, PickedFolderShowsItsRowsWithTextAndPictures) {
  PageTestDlg dlg;
  HWND h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
  ASSERT_TRUE(h) << WideToUtf8(dlg.GetSkinError());
  dlg.CenterWindow();
  dlg.ShowWindow(true);
  CControlUI* nav = dlg.PaintManager().FindControl(L"navChangeFolder");
  ASSERT_TRUE(nav);
  ASSERT_TRUE(PumpUntil([&] { return nav->IsVisible() && GrabScreen().Dark(ScreenRect(nav)) > 0; }, 10000))
      << SaveScreen("localfiles-start");
  SaveScreen("localfiles-start");

  // Three files opened first; the recording's picture arrives after its row.
  auto* list = static_cast<CListUI*>(dlg.PaintManager().FindControl(L"LocalFileList"));
  dialogs->AnswerOpenFiles({W(opened / "PIC_A.jpg"), W(opened / "PIC B.jpg"), W(opened / "CLIP_AA.mp4")});
  ASSERT_TRUE(XClick(dlg.PaintManager().FindControl(L"btnOpenLocalFile")));
  ASSERT_TRUE(PumpUntil([&] {
    return list->GetCount() == 3 && list->IsVisible() && dlg.LocalFileRecords().size() == 3 &&
           !dlg.LocalFileRecords()[2].thumbnailPath.empty();
  }, 60000)) << "rows: " << list->GetCount() << " " << SaveScreen("localfiles-open-failed");

  dialogs->AnswerFolder(W(media.path()));
  ASSERT_TRUE(XClick(nav));
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 8 && list->IsVisible(); }, 60000))
      << "rows: " << list->GetCount() << " " << SaveScreen("localfiles-scan-failed");
  EXPECT_EQ(L"PIC_A.jpg", TextOf(dlg.PaintManager(), list->GetItemAt(0), L"filename")) << "opened rows stay first";
  EXPECT_EQ(L"CLIP_AA.mp4", TextOf(dlg.PaintManager(), list->GetItemAt(2), L"filename"));
  PumpUntil([] { return false; }, 300);  // the rows' pictures are painted
  const std::string shot = SaveScreen("localfiles-rows");
  const Shot screen = GrabScreen();
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    for (const wchar_t* name : {L"filename", L"fileDate", L"fileType", L"filesize"}) {
      CControlUI* c = dlg.PaintManager().FindSubControlByName(row, name);
      ASSERT_TRUE(c);
      EXPECT_GT(screen.Dark(Inset(ScreenRect(c), 1)), 10) << "row " << i << " " << WideToUtf8(name) << " " << shot;
    }
    // The picture is the still itself, or the recording's thumbnail: not the empty frame colour.
    CControlUI* thumb = dlg.PaintManager().FindSubControlByName(row, L"fileThumbnail");
    ASSERT_TRUE(thumb);
    const RECT rc = Inset(ScreenRect(thumb), 2);
    const int area = (rc.right - rc.left) * (rc.bottom - rc.top);
    EXPECT_LT(screen.Count(rc, 0xEDF1F4, 4), area / 2) << "row " << i << " has no picture " << shot;
  }
  EXPECT_EQ(W(media.path()) + L"/", std::wstring(dlg.PaintManager().FindControl(L"navEditInfo")->GetText()));

  // Export all: the export page opens on its queue, one row per file.
  kctest::TempDir out;
  dialogs->AnswerFolder(W(out.path()));
  ASSERT_TRUE(XClick(dlg.PaintManager().FindControl(L"btnChangeLocalFolder")));
  ASSERT_TRUE(PumpUntil([&] {
    return std::wstring(dlg.PaintManager().FindControl(L"editLocalFolder")->GetText()) == W(out.path());
  }));
  auto* queue = static_cast<CContainerUI*>(dlg.PaintManager().FindControl(L"ExportCodecingPanel"));
  auto* finished = static_cast<CListUI*>(dlg.PaintManager().FindControl(L"ExportCodecFinishList"));
  ASSERT_TRUE(XClick(dlg.PaintManager().FindControl(L"LocalFileExportSelectedBtn")));
  ASSERT_TRUE(PumpUntil([&] { return queue->IsVisible() && queue->GetCount() + finished->GetCount() == 8; }, 60000))
      << queue->GetCount() << " + " << finished->GetCount() << " " << SaveScreen("localfiles-queue-failed");
  ASSERT_GT(queue->GetCount(), 0);
  PumpUntil([] { return false; }, 200);
  const std::string queued = SaveScreen("localfiles-queue");
  const Shot queueShot = GrabScreen();
  CControlUI* firstRow = queue->GetItemAt(0);
  CControlUI* name = dlg.PaintManager().FindSubControlByName(firstRow, L"exportCodecingItemImageName");
  ASSERT_TRUE(name);
  EXPECT_GT(queueShot.Dark(Inset(ScreenRect(name), 1)), 10) << queued;
  EXPECT_EQ(0, list->GetCount()) << "the local list is emptied";
  // Every export ends in the finished list.
  ASSERT_TRUE(PumpUntil([&] { return finished->GetCount() == 8; }, 120000)) << SaveScreen("localfiles-export-failed");
  ASSERT_TRUE(XClick(dlg.PaintManager().FindControl(L"CodecedOpt")));
  ASSERT_TRUE(PumpUntil([&] { return finished->IsVisible(); }));
  PumpUntil([] { return false; }, 300);
  const std::string done = SaveScreen("localfiles-finished");
  const Shot doneShot = GrabScreen();
  for (int i = 0; i < finished->GetCount(); ++i) {
    // Each finished row shows a picture: the stitched still, or the recording's.
    CControlUI* thumb = dlg.PaintManager().FindSubControlByName(finished->GetItemAt(i), L"fileThumbnail");
    ASSERT_TRUE(thumb);
    const RECT rc = Inset(ScreenRect(thumb), 2);
    const int area = (rc.right - rc.left) * (rc.bottom - rc.top);
    EXPECT_LT(doneShot.Count(rc, 0xFFFFFF, 4) + doneShot.Count(rc, 0xEDF1F4, 4), area / 2) << "row " << i << " " << done;
  }
  dlg.Close();
  PumpUntil([&] { return !::IsWindow(h); });
}

}  // namespace
