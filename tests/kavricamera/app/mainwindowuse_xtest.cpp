// The main window on an X server as a user meets it: Escape typed into it does not end the
// application; the status lines follow the rows selected, "Select all" and "Export all"; a file
// opened a second time is named to the user in a message box on screen; file names with quotes
// show their pictures; the camera page says only that no camera is connected. Input goes through
// xdotool; screenshots land in build/x11-shots/ to look at.
#include <gtest/gtest.h>

#include "duilib/sdl/dialogwnd.h"
#include "mainwindowtestsupport.h"
#include "sdl/xsupport.h"

using namespace apptest;
using namespace xtest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

constexpr std::uint32_t kTitleBar = 0x1E2B37;

// Pixels of a status line's grey text on its light ground.
int TextPixels(CControlUI* c) {
  const Shot shot = GrabScreen();
  const RECT rc = ScreenRect(c);
  int n = 0;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x) {
      const std::uint32_t p = shot.At(x, y);
      if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 190) ++n;
    }
  return n;
}

bool XClick(CControlUI* c) {
  const RECT rc = ScreenRect(c);
  return Xdo({"mousemove", "--sync", std::to_string((rc.left + rc.right) / 2), std::to_string((rc.top + rc.bottom) / 2)}) &&
         Xdo({"click", "1"});
}

// The scripted chooser, and message boxes shown on screen as the application shows them: each
// box is photographed, then answered OK.
class OnScreenBoxes : public CScriptedDialogs {
 public:
  int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    CScriptedDialogs::MessageBox(owner, text, caption, type);  // kept among the questions asked
    sdlimpl::CMessageBoxWnd box(text, caption, type);
    HWND h = box.CreateBox(owner);
    if (!h) return IDCANCEL;
    ::ShowWindow(h, SW_SHOWNORMAL);
    CControlUI* captionLabel = box.Manager().FindControl(L"caption");
    PumpUntil([&] { return captionLabel && GrabScreen().Count(Inset(ScreenRect(captionLabel), 2), kTitleBar) > 0; });
    PumpUntil([] { return false; }, 200);
    shots.push_back(SaveScreen(shotName));
    box.Close(IDOK);
    PumpUntil([&] { return !::IsWindow(h); });
    return IDOK;
  }
  std::string shotName = "kavricamera-message";
  std::vector<std::string> shots;
};

class MainWindowUse : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDialogService(dialogs);
    h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
    ASSERT_TRUE(h) << WideToUtf8(dlg.GetSkinError());
    dlg.CenterWindow();
    dlg.ShowWindow(true);
    CControlUI* caption = Find(L"fileCaptionOpt");
    ASSERT_TRUE(PumpUntil([&] { return GrabScreen().Count(ScreenRect(caption), kTitleBar) > 1000; }, 10000))
        << "the window never showed";
  }
  void TearDown() override {
    if (::IsWindow(h)) {
      dlg.m_exportFeeder.StopThread();
      dlg.Close(IDOK);
      PumpUntil([&] { return !::IsWindow(h); });
    }
    SetDialogService(nullptr);
    Xdo({"mousemove", "--sync", "0", "0"});
  }
  CControlUI* Find(const wchar_t* name) { return dlg.PaintManager().FindControl(name); }
  std::wstring Text(const wchar_t* name) { return Find(name) ? std::wstring(Find(name)->GetText()) : L"<none>"; }
  int Tab(const wchar_t* name) { return static_cast<CTabLayoutUI*>(Find(name)->GetInterface(L"TabLayout"))->GetCurSel(); }
  void OpenFiles(const std::vector<fs::path>& files) {
    std::vector<std::wstring> paths;
    for (const auto& f : files) paths.push_back(W(f));
    dialogs->AnswerOpenFiles(paths);
    ASSERT_TRUE(XClick(Find(L"btnOpenLocalFile")));
  }

  SkinScope skins;
  std::shared_ptr<OnScreenBoxes> dialogs = std::make_shared<OnScreenBoxes>();
  kctest::TempDir media, out;
  PageTestDlg dlg;
  HWND h = nullptr;
};

}  // namespace

TEST_F(MainWindowUse, EscapeDoesNotEndTheApplication) {
  ASSERT_TRUE(Xdo({"windowfocus", "--sync", std::to_string(NativeWindowOf(h))}));
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  // The click after the key: once it is handled, so is the key before it.
  ASSERT_TRUE(XClick(Find(L"myCameraOpt")));
  ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(h) || Tab(L"leftFileTab") == 0; }));
  EXPECT_TRUE(::IsWindow(h)) << "Escape closed the main window";
  // The camera page, as it stands without a camera: it says only that.
  PumpUntil([] { return false; }, 200);
  const std::string shot = SaveScreen("kavricamera-camera-offline");
  const Shot screen = GrabScreen();
  CControlUI* offline = Find(L"CameraOffLine");
  ASSERT_TRUE(offline && offline->IsVisible());
  // One line of text under the picture: below the "No camera connected" label the page is empty.
  auto* offlineBox = static_cast<CContainerUI*>(offline->GetInterface(L"Container"));
  CControlUI* label = nullptr;
  for (int i = 0; i < offlineBox->GetCount(); ++i)
    if (std::wstring(offlineBox->GetItemAt(i)->GetText()) == L"No camera connected") label = offlineBox->GetItemAt(i);
  ASSERT_TRUE(label);
  EXPECT_GT(screen.Dark(ScreenRect(label)), 50) << shot;
  const RECT below{ScreenRect(label).left, ScreenRect(label).bottom, ScreenRect(label).right, ScreenRect(offline).bottom};
  EXPECT_LT(screen.Count(below, 0x7A8288, 40), 5) << "text under the label: " << shot;
}

TEST_F(MainWindowUse, StatusLinesFollowTheSelectionAndExportAll) {
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(media / ("IMG_000" + std::to_string(i) + ".jpg"));  // exportable names
    ASSERT_TRUE(WriteSolidPng(files.back(), 64, 32, 0x3080C0));
  }
  OpenFiles(files);
  auto* list = static_cast<CListUI*>(Find(L"LocalFileList"));
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 4 && list->IsVisible(); }));
  EXPECT_EQ(L"已选中0项  |  总共4项", Text(L"LocalFileExplorerStatusbarinfo"));
  ASSERT_TRUE(XClick(list->GetItemAt(1)));
  ASSERT_TRUE(PumpUntil([&] { return Text(L"LocalFileExplorerStatusbarinfo") == L"已选中1项  |  总共4项"; }))
      << WideToUtf8(Text(L"LocalFileExplorerStatusbarinfo"));
  ASSERT_TRUE(XClick(Find(L"LocalFileAllSelectedChkBox")));
  ASSERT_TRUE(PumpUntil([&] { return Text(L"LocalFileExplorerStatusbarinfo") == L"已选中4项  |  总共4项"; }))
      << WideToUtf8(Text(L"LocalFileExplorerStatusbarinfo"));
  PumpUntil([] { return false; }, 200);
  const std::string selected = SaveScreen("kavricamera-status-local-selected");
  EXPECT_GT(TextPixels(Find(L"LocalFileExplorerStatusbarinfo")), 30) << selected;

  // Export all: the list empties, its line says so and "Select all" is unticked; the queue's
  // line counts the new rows.
  static_cast<CEditUI*>(Find(L"editLocalFolder"))->SetText(out.wstr().c_str());
  dlg.m_exportFeeder.StopThread();  // the rows stay queued for the screenshot
  ASSERT_TRUE(XClick(Find(L"LocalFileExportSelectedBtn")));
  ASSERT_TRUE(PumpUntil([&] { return Find(L"ExportCodecingPanel")->IsVisible(); }));
  ASSERT_TRUE(PumpUntil([&] { return Text(L"ExportCodecStatusbarinfo") == L"已选中0项  |  总共4项"; }))
      << WideToUtf8(Text(L"ExportCodecStatusbarinfo"));
  auto* queue = static_cast<CContainerUI*>(Find(L"ExportCodecingPanel"));
  ASSERT_TRUE(XClick(Find(L"ExportCodecingAllSelected")));
  ASSERT_TRUE(PumpUntil([&] { return Text(L"ExportCodecStatusbarinfo") == L"已选中4项  |  总共4项"; }));
  CControlUI* box = dlg.PaintManager().FindSubControlByName(queue->GetItemAt(2), L"exportCodecingItemChkBox");
  ASSERT_TRUE(XClick(box));
  ASSERT_TRUE(PumpUntil([&] { return Text(L"ExportCodecStatusbarinfo") == L"已选中3项  |  总共4项"; }));
  PumpUntil([] { return false; }, 200);
  const std::string queued = SaveScreen("kavricamera-status-export-queue");
  EXPECT_GT(TextPixels(Find(L"ExportCodecStatusbarinfo")), 30) << queued;

  ASSERT_TRUE(XClick(Find(L"fileCaptionOpt")));
  ASSERT_TRUE(PumpUntil([&] { return Find(L"LocalFileExplorerStatusbarinfo")->IsVisible(); }));
  EXPECT_EQ(L"已选中0项  |  总共0项", Text(L"LocalFileExplorerStatusbarinfo"));
  EXPECT_FALSE(static_cast<COptionUI*>(Find(L"LocalFileAllSelectedChkBox"))->IsSelected());
  PumpUntil([] { return false; }, 200);
  SaveScreen("kavricamera-status-local-after-export");
}

TEST_F(MainWindowUse, FilesOpenedAgainAreNamedInAMessageBox) {
  for (const char* n : {"IMG_A.png", "IMG_B.png"}) ASSERT_TRUE(WriteSolidPng(media / n, 64, 32, 0x30A060));
  OpenFiles({media / "IMG_A.png"});
  auto* list = static_cast<CListUI*>(Find(L"LocalFileList"));
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 1; }));
  dialogs->shotName = "kavricamera-refused-opens";
  OpenFiles({media / "IMG_A.png", media / "IMG_B.png"});
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 2 && !dialogs->shots.empty(); }, 20000));
  const auto asked = dialogs->Asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(CScriptedDialogs::Question::Message, asked.back().kind);
  EXPECT_EQ(L"Opened before in this session, not listed again:\nIMG_A.png", asked.back().text);
  EXPECT_EQ(h, asked.back().owner);
}

TEST_F(MainWindowUse, FileNamesWithQuotesShowTheirPictures) {
  const char* names[] = {"single'q.png", "double\"q.png", "both'\"=q.png", "plain.png"};
  for (const char* n : names) ASSERT_TRUE(WriteSolidPng(media / n, 120, 80, 0xD02020));
  OpenFiles({media / names[0], media / names[1], media / names[2], media / names[3]});
  auto* list = static_cast<CListUI*>(Find(L"LocalFileList"));
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 4 && list->IsVisible(); }));
  PumpUntil([] { return false; }, 300);
  const std::string shot = SaveScreen("kavricamera-quoted-names");
  const Shot screen = GrabScreen();
  for (int i = 0; i < 4; ++i) {
    CControlUI* thumb = dlg.PaintManager().FindSubControlByName(list->GetItemAt(i), L"fileThumbnail");
    ASSERT_TRUE(thumb);
    const RECT rc = Inset(ScreenRect(thumb), 2);
    const int area = (rc.right - rc.left) * (rc.bottom - rc.top);
    EXPECT_GT(screen.Count(rc, 0xD02020, 12), area / 3) << names[i] << " shows no picture " << shot;
  }
}
