// The main window, headless: its skin holds every control the pages look up, it opens on the
// local files page, switches pages by its options, handles its window messages, shows the status
// texts and, when it goes away, stops its threads and deletes only the thumbnails it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "kavricamera/app/kavricameradlg.h"
#include "kavricamera/medialib/guid.h"
#include "mainwindowtestsupport.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "testsupport.h"
#include "testwindow.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

using apptest::DialogScope;
using apptest::SkinFolder;
using apptest::SkinScope;

// The window with its protected members open to the tests.
class TestDlg : public CKavriCameraDlg {
 public:
  using CKavriCameraDlg::m_nCheckedRowsCount;
  using CKavriCameraDlg::m_nQueueRowsCount;
  using CKavriCameraDlg::m_nRowCounter;
  using CKavriCameraDlg::m_exportRowBuilder;
  using CKavriCameraDlg::m_pExportCodecingPanel;
  using CKavriCameraDlg::cameraFileTotal;
  using CKavriCameraDlg::cameraSelectedCount;
  using CKavriCameraDlg::localFileTotal;
  using CKavriCameraDlg::localSelectedCount;
  using CKavriCameraDlg::localFileGroups;
  using CKavriCameraDlg::localGroupDates;
  using CKavriCameraDlg::cameraFileGroups;
  using CKavriCameraDlg::cameraGroupDates;
  using CKavriCameraDlg::m_exportFeeder;
  using CKavriCameraDlg::QueueExportBatch;
};

HWND OpenMainWindow(CKavriCameraDlg& dlg) {
  HWND h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
  if (h) {
    dlg.CenterWindow();
    CUIAutomation::PumpUntilIdle();
  }
  return h;
}

DWORD TextColorOf(CPaintManagerUI& pm, const wchar_t* name) {
  auto* label = static_cast<CLabelUI*>(pm.FindControl(name)->GetInterface(L"Label"));
  return label ? label->GetTextColor() : 0;
}

int TabOf(CPaintManagerUI& pm, const wchar_t* name) {
  return static_cast<CTabLayoutUI*>(pm.FindControl(name)->GetInterface(L"TabLayout"))->GetCurSel();
}

// Every control name the main window's pages reach, by the page that reaches it.
const std::vector<const wchar_t*> kWindowNames = {
    // frame and page switching
    L"tabCaption", L"leftFileTab", L"leftCodecTab", L"fileCaptionOpt", L"exportCodecCaptionOpt", L"myCameraOpt",
    L"localFileOpt", L"CodecingOpt", L"CodecedOpt", L"closebtn",
    L"CameraFileExplorerStatusbarinfo", L"LocalFileExplorerStatusbarinfo", L"ExportCodecStatusbarinfo",
    L"ExportCodecFinishStatusbarinfo",
    // camera page
    L"CameraOnLine", L"CameraOffLine", L"CameraWaiting", L"cameraInfoText", L"cameraLogo", L"cameraFileExplorerPanel",
    L"editCameraFolder", L"CameraFileAllSelectedChkBox", L"btnChangeCameraFolder", L"CameraFileDeleteSelectedBtn",
    L"CameraFileExportSelectedBtn",
    // local files page
    L"localFileDetail", L"localFileHomePage", L"LocalFileWaiting", L"LocalFileList", L"navEditInfo",
    L"editLocalFolder", L"LocalFileAllSelectedChkBox", L"LocalFileGyroCalibrationChkBox", L"btnChangeLocalFolder",
    L"btnOpenLocalFile", L"navChangeFolder", L"navBackBtn", L"LocalFileExportSelectedBtn",
    L"LocalFileDeleteSelectedBtn",
    // export page
    L"ExportCodecingPanel", L"ExportCodecFinishList", L"ExportCodecingAllSelected", L"editFinishCodecDirectory",
    L"btnOpenFinishCodecDirectory", L"ExportCodecingPauseSelectedBtn", L"ExportCodecingDeleteSelectedBtn",
};

struct TemplateNames {
  const wchar_t* file;
  std::vector<const wchar_t*> names;
};
const std::vector<TemplateNames> kTemplates = {
    {L"LocalFileListItem.xml", {L"filename", L"fileDate", L"fileType", L"filesize"}},
    {L"ExportCodecingItem.xml",
     {L"exportCodecingItemChkBox", L"exportCodecingItemImageName", L"exportCodecingItemImageSize",
      L"exportCodecingItemImageThumbnail", L"exportCodecingItemCodecingStatus", L"exportCodecingItemCodecingPercent",
      L"exportCodecingItemPauseBtn", L"exportCodecingItemDeleteBtn", L"exportCodecingItemProgress"}},
    {L"ExportCodecFinishItem.xml", {L"ExportCodecingFinishImage", L"ExportCodecingFinishName"}},
    {L"FileExplorerPanelItem.xml", {L"FileExploreItemTime", L"chkBoxFileExploreItem", L"FileExploreItemTitleLayout"}},
};

}  // namespace

TEST(MainWindow, SkinHoldsEveryNameThePagesLookUpAndEveryImageTheyName) {
  SkinScope skins;
  TestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg)) << WideToUtf8(dlg.GetSkinError());
  EXPECT_TRUE(dlg.MissingControlNames().empty());
  for (const wchar_t* name : CKavriCameraDlg::LookedUpControlNames())
    EXPECT_TRUE(dlg.PaintManager().FindControl(name)) << "File.xml lacks " << WideToUtf8(name);
  for (const wchar_t* name : kWindowNames)
    EXPECT_TRUE(dlg.PaintManager().FindControl(name)) << "File.xml lacks " << WideToUtf8(name);
  for (const auto& t : kTemplates) {
    CDialogBuilder builder;
    CControlUI* root = builder.Create(t.file, L"xml", nullptr, &dlg.PaintManager());
    ASSERT_TRUE(root) << WideToUtf8(t.file) << ": " << WideToUtf8(builder.GetLastErrorMessage());
    for (const wchar_t* name : t.names)
      EXPECT_TRUE(dlg.PaintManager().FindSubControlByName(root, name))
          << WideToUtf8(t.file) << " lacks " << WideToUtf8(name);
    delete root;
  }
  // The images the pages put on controls by name.
  for (const wchar_t* image :
       {L"FilePage/VideoType.png", L"FilePage/ImgType.png", L"FilePage/fileOption-initial.png",
        L"FilePage/fileOption-hover.png", L"FilePage/fileOption-click.png", L"FilePage/fileOption-initial_image.png",
        L"FilePage/fileOption-hover_image.png", L"FilePage/fileOption-click_image.png", L"VideoPage/videoLabel.png",
        L"ExportCodecPage/pause-initial.png", L"ExportCodecPage/pause-hover.png", L"ExportCodecPage/pause-click.png",
        L"ExportCodecPage/done-initial-done.png", L"ExportCodecPage/done-hover-done.png",
        L"ExportCodecPage/done-click-done.png", L"ExportCodecPage/refresh-initial.png",
        L"ExportCodecPage/refresh-hover.png", L"ExportCodecPage/refresh-click.png",
        L"ExportCodecPage/schedule-stop.png", L"ExportCodecPage/schedule-ing.png"})
    EXPECT_TRUE(fs::is_regular_file(SkinFolder() / image)) << "missing image " << WideToUtf8(image);
  // Every image any skin file of the folder names (the windows' and the templates'), so that no
  // control draws an empty place where its picture should be.
  const std::regex imageName(R"([A-Za-z0-9_\\/.-]+\.(png|jpg|bmp))", std::regex::icase);
  int named = 0;
  for (const auto& entry : fs::directory_iterator(SkinFolder())) {
    if (entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), imageName), end; it != end; ++it, ++named) {
      std::string relative = it->str();
      std::replace(relative.begin(), relative.end(), '\\', '/');
      EXPECT_TRUE(fs::is_regular_file(SkinFolder() / relative))
          << entry.path().filename().string() << " names the missing image " << relative;
    }
  }
  EXPECT_GT(named, 50);
}

TEST(MainWindow, OpensOnTheLocalFilesPageWithItsFoldersMade) {
  SkinScope skins;
  TestDlg dlg;
  HWND h = OpenMainWindow(dlg);
  ASSERT_TRUE(h);
  RECT rc;
  ::GetWindowRect(h, &rc);
  EXPECT_EQ(rc.right - rc.left, 1000);  // the skin's size
  EXPECT_EQ(rc.bottom - rc.top, 640);
  EXPECT_EQ(::GetWindowTextString(h), L"KavriCamera");
  CPaintManagerUI& pm = dlg.PaintManager();
  EXPECT_EQ(TabOf(pm, L"tabCaption"), 0);
  EXPECT_EQ(TabOf(pm, L"leftFileTab"), 1);
  EXPECT_EQ(TextColorOf(pm, L"localFileOpt"), 0xFF46A4EAu);
  EXPECT_EQ(TextColorOf(pm, L"myCameraOpt"), 0xFF5C6461u);
  const std::wstring home = platform::WithTrailingSeparator(platform::HomeFolder());
  EXPECT_EQ(dlg.DownloadFolder(), home + L"KavriDownLoad/");
  EXPECT_EQ(dlg.ThumbnailFolder(), home + L"KavriDownLoad/videoThumbnail/");
  EXPECT_TRUE(fs::is_directory(platform::NativePath(dlg.ThumbnailFolder())));
  EXPECT_TRUE(fs::is_directory(platform::NativePath(dlg.DefaultFolder())));
  CUIAutomation ui(pm);
  EXPECT_EQ(ui.Read(L"editLocalFolder").text, dlg.DefaultFolder());
  EXPECT_EQ(ui.Read(L"editCameraFolder").text, dlg.DefaultFolder());
  EXPECT_EQ(ui.Read(L"editFinishCodecDirectory").text, dlg.DefaultFolder());  // where the exports go
  EXPECT_EQ(ui.Read(L"LocalFileExplorerStatusbarinfo").text, L"已选中0项  |  总共0项");
}

TEST(MainWindow, PageOptionsSwitchPagesAndColours) {
  SkinScope skins;
  TestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CPaintManagerUI& pm = dlg.PaintManager();
  CUIAutomation ui(pm);
  constexpr DWORD kOn = 0xFF46A4EA, kOff = 0xFF5C6461;
  struct Case {
    const wchar_t* click;
    int caption, fileTab, codecTab;
    const wchar_t* blue;
    const wchar_t* grey;
  };
  const Case cases[] = {
      {L"myCameraOpt", 0, 0, 0, L"myCameraOpt", L"localFileOpt"},
      {L"localFileOpt", 0, 1, 0, L"localFileOpt", L"myCameraOpt"},
      {L"exportCodecCaptionOpt", 1, 1, 0, nullptr, nullptr},
      {L"CodecedOpt", 1, 1, 1, L"CodecedOpt", L"CodecingOpt"},
      {L"CodecingOpt", 1, 1, 0, L"CodecingOpt", L"CodecedOpt"},
      {L"fileCaptionOpt", 0, 1, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.click));
    ASSERT_TRUE(ui.Click(c.click));
    EXPECT_EQ(TabOf(pm, L"tabCaption"), c.caption);
    EXPECT_EQ(TabOf(pm, L"leftFileTab"), c.fileTab);
    EXPECT_EQ(TabOf(pm, L"leftCodecTab"), c.codecTab);
    if (c.blue) {
      EXPECT_EQ(TextColorOf(pm, c.blue), kOn);
      EXPECT_EQ(TextColorOf(pm, c.grey), kOff);
    }
  }
  // Other options (check boxes) change neither pages nor colours.
  ASSERT_TRUE(ui.Click(L"LocalFileAllSelectedChkBox"));
  EXPECT_EQ(TabOf(pm, L"tabCaption"), 0);
  EXPECT_EQ(TabOf(pm, L"leftFileTab"), 1);
  EXPECT_EQ(TextColorOf(pm, L"localFileOpt"), kOn);
  EXPECT_EQ(TextColorOf(pm, L"myCameraOpt"), kOff);
}

// The export page's progress, completion and finished rows: exportpage_test.cpp.

// The camera page's line shows its counters; the local and export pages' lines count their own
// rows, whatever the counters say; the finished line counts the finished rows.
TEST(MainWindow, StatusLabelsShowTheirTexts) {
  SkinScope skins;
  TestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  dlg.cameraSelectedCount = 2;
  dlg.cameraFileTotal = 5;
  dlg.localSelectedCount = 1;
  dlg.localFileTotal = 3;
  dlg.m_nCheckedRowsCount = 4;
  dlg.m_nQueueRowsCount = 6;
  dlg.UpdateCameraStatusText();
  dlg.UpdateLocalStatusText();
  dlg.UpdateExportingStatusText();
  dlg.UpdateExportFinishedStatusText();
  EXPECT_EQ(ui.Read(L"CameraFileExplorerStatusbarinfo").text, L"已选中2项  |  总共5项");
  EXPECT_EQ(ui.Read(L"LocalFileExplorerStatusbarinfo").text, L"已选中0项  |  总共0项") << "the list is empty";
  EXPECT_EQ(ui.Read(L"ExportCodecStatusbarinfo").text, L"已选中0项  |  总共0项") << "the queue is empty";
  EXPECT_EQ(0, dlg.m_nQueueRowsCount);
  EXPECT_EQ(ui.Read(L"ExportCodecFinishStatusbarinfo").text, L"总共0项");  // not the camera page's count
  dlg.ClearStatusText();
  for (const wchar_t* label : {L"CameraFileExplorerStatusbarinfo", L"LocalFileExplorerStatusbarinfo",
                               L"ExportCodecStatusbarinfo", L"ExportCodecFinishStatusbarinfo"})
    EXPECT_EQ(ui.Read(label).text, L"");
}

// The two caption options refresh the status line of the page they open: "fileCaptionOpt" the
// camera page's or the local page's (whichever side option is selected), "exportCodecCaptionOpt"
// the queue's, and the finished list's too when that page is the one selected.
TEST(MainWindow, CaptionOptionsRefreshTheStatusLinesOfThePagesTheyOpen) {
  SkinScope skins;
  TestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  auto stale = [&] {
    for (const wchar_t* label : {L"CameraFileExplorerStatusbarinfo", L"LocalFileExplorerStatusbarinfo",
                                 L"ExportCodecStatusbarinfo", L"ExportCodecFinishStatusbarinfo"})
      dlg.PaintManager().FindControl(label)->SetText(L"stale");
  };
  const struct {
    const wchar_t* side;     // side option selected first (null: none)
    const wchar_t* caption;  // then the caption clicked
    const wchar_t* refreshed;
    const wchar_t* refreshedToo;  // or null
  } cases[] = {
      {L"myCameraOpt", L"fileCaptionOpt", L"CameraFileExplorerStatusbarinfo", nullptr},
      {L"localFileOpt", L"fileCaptionOpt", L"LocalFileExplorerStatusbarinfo", nullptr},
      {L"CodecingOpt", L"exportCodecCaptionOpt", L"ExportCodecStatusbarinfo", nullptr},
      {L"CodecedOpt", L"exportCodecCaptionOpt", L"ExportCodecFinishStatusbarinfo", nullptr},
  };
  dlg.cameraSelectedCount = 1;
  dlg.cameraFileTotal = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.caption) + " after " + WideToUtf8(c.side));
    // The caption of the other page first, so that the side option can be clicked.
    const bool filePage = std::wstring(c.caption) == L"fileCaptionOpt";
    ASSERT_TRUE(ui.Click(filePage ? L"fileCaptionOpt" : L"exportCodecCaptionOpt"));
    ASSERT_TRUE(ui.Click(c.side));
    ASSERT_TRUE(ui.Click(filePage ? L"exportCodecCaptionOpt" : L"fileCaptionOpt"));
    CUIAutomation::PumpUntilIdle();
    stale();
    ASSERT_TRUE(ui.Click(c.caption));
    CUIAutomation::PumpUntilIdle();
    const std::wstring expected = std::wstring(c.refreshed) == L"CameraFileExplorerStatusbarinfo"
                                      ? L"已选中1项  |  总共4项"
                                  : std::wstring(c.refreshed) == L"ExportCodecFinishStatusbarinfo"
                                      ? L"总共0项"
                                      : L"已选中0项  |  总共0项";
    EXPECT_EQ(expected, std::wstring(ui.Read(c.refreshed).text));
    for (const wchar_t* other : {L"CameraFileExplorerStatusbarinfo", L"LocalFileExplorerStatusbarinfo",
                                 L"ExportCodecFinishStatusbarinfo"}) {
      if (std::wstring(other) == c.refreshed) continue;
      EXPECT_EQ(L"stale", std::wstring(ui.Read(other).text)) << WideToUtf8(other) << " is not refreshed";
    }
  }
}

// The camera page promises nothing that does not happen: nothing starts the camera search.
TEST(MainWindow, CameraPageSaysOnlyThatNoCameraIsConnected) {
  SkinScope skins;
  TestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ui.Click(L"myCameraOpt"));
  CUIAutomation::PumpUntilIdle();
  std::vector<std::wstring> texts;
  std::function<void(CControlUI*)> walk = [&](CControlUI* c) {
    if (!c->IsVisible()) return;
    if (*c->GetText()) texts.push_back(c->GetText());
    if (auto* container = static_cast<CContainerUI*>(c->GetInterface(L"Container")))
      for (int i = 0; i < container->GetCount(); ++i) walk(container->GetItemAt(i));
  };
  walk(ui.Find(L"CameraOffLine"));
  EXPECT_EQ(std::vector<std::wstring>{L"No camera connected"}, texts);
  EXPECT_TRUE(ui.Read(L"CameraOffLine").visible);
  EXPECT_EQ(L"No camera connected", std::wstring(ui.Read(L"cameraInfoText").text));
}

// Escape typed into the main window does not close it, with or without exports; "closebtn"
// still does.
TEST(MainWindow, EscapeDoesNotCloseTheWindow) {
  SkinScope skins;
  TestDlg dlg;
  HWND h = OpenMainWindow(dlg);
  ASSERT_TRUE(h);
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ui.PressKey(VK_ESCAPE));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(::IsWindow(h));
  ASSERT_TRUE(ui.Click(L"closebtn"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_FALSE(::IsWindow(h));
}

// A double click on a tile finds the record its name stands for: the camera view's for the
// camera prefix, the local view's for the local one (and for a prefix inside the name, its
// first record); stale numbers find nothing.
TEST(MainWindow, DoubleClickedTileNamesFindTheirRecords) {
  SkinScope skins;
  TestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  auto record = [](const wchar_t* name) {
    _tagFileExploreItemInfo r;
    r.folder = L"/media/";
    r.fileName = name;
    return r;
  };
  {
    CAutoLock lock(nullptr);
    dlg.cameraGroupDates = {L"2026-01-01", L"2026-01-02"};
    dlg.cameraFileGroups[L"2026-01-01"] = {record(L"cam0_0.jpg")};
    dlg.cameraFileGroups[L"2026-01-02"] = {record(L"cam1_0.jpg"), record(L"cam1_1.mp4")};
    dlg.localGroupDates = {L"2026-02-01", L"2026-02-02"};
    dlg.localFileGroups[L"2026-02-01"] = {record(L"loc0_0.jpg"), record(L"loc0_1.jpg")};
    dlg.localFileGroups[L"2026-02-02"] = {record(L"loc1_0.jpg"), record(L"loc1_1.jpg"), record(L"loc1_2.mp4")};
  }
  const struct {
    const wchar_t* name;
    const wchar_t* found;  // null: nothing
  } cases[] = {
      {L"CameraFileExplorePanelBtn1_1", L"cam1_1.mp4"},
      {L"CameraFileExplorePanelBtn0_0", L"cam0_0.jpg"},
      {L"LocalFileExplorePanelBtn1_2", L"loc1_2.mp4"},
      {L"LocalFileExplorePanelBtn0_1", L"loc0_1.jpg"},
      {L"xLocalFileExplorePanelBtn1_1", L"loc0_0.jpg"},
      {L"xCameraFileExplorePanelBtn1_1", L"loc0_0.jpg"},
      {L"CameraFileExplorePanelBtn2_0", nullptr},
      {L"CameraFileExplorePanelBtn0_1", nullptr},
      {L"LocalFileExplorePanelBtn0_2", nullptr},
      {L"ExportCodecingFinishImage_0", nullptr},
  };
  for (const auto& c : cases) {
    _tagFileExploreItemInfo found;
    const bool ok = dlg.FindTileRecord(c.name, &found);
    EXPECT_EQ(c.found != nullptr, ok) << WideToUtf8(c.name);
    if (ok && c.found) EXPECT_EQ(c.found, found.fileName) << WideToUtf8(c.name);
  }
  // The notification reaches the handler through the window's notification map.
  COptionUI tile;
  tile.SetName(L"CameraFileExplorePanelBtn1_1");
  TNotifyUI msg;
  msg.pSender = &tile;
  msg.sType = L"dbclickoption";
  dlg.Notify(msg);  // finds cam1_1.mp4 and opens nothing
  EXPECT_TRUE(::IsWindow(dlg.GetHWND()));
}

TEST(MainWindow, LocalFolderMessagesOfNoCurrentScanChangeNothing) {
  // The loader's messages carry their scan's generation; the views follow only the newest scan
  // (localfiles_test.cpp scans real folders). A message of no scan leaves the views as they are.
  SkinScope skins;
  TestDlg dlg;
  HWND h = OpenMainWindow(dlg);
  ASSERT_TRUE(h);
  CUIAutomation ui(dlg.PaintManager());
  const bool home = ui.Read(L"localFileHomePage").visible;
  const bool detail = ui.Read(L"localFileDetail").visible;
  {
    CAutoLock lock(nullptr);
    dlg.localFileGroups[L"2026-12-01"].resize(2);
  }
  ::PostMessageW(h, WM_LOCAL_FILES_EMPTY, 0, 0);
  ::PostMessageW(h, WM_LOCAL_FILES_LOADED, 0, 0);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(home, ui.Read(L"localFileHomePage").visible);
  EXPECT_EQ(detail, ui.Read(L"localFileDetail").visible);
  EXPECT_EQ(ui.Read(L"LocalFileExplorerStatusbarinfo").text, L"已选中0项  |  总共0项");
}

TEST(MainWindow, FailedExportNoticeIsShownOnTheWindowsThread) {
  SkinScope skins;
  DialogScope dialogs;
  TestDlg dlg;
  HWND h = OpenMainWindow(dlg);
  ASSERT_TRUE(h);
  dialogs.dialogs->AnswerMessageBox(IDOK);
  std::thread worker([h] { EXPECT_TRUE(PostExportFailedNotice(h, 3, L"VID_0002.mp4TransCoding Failed")); });
  worker.join();
  CUIAutomation::PumpUntilIdle();
  const auto asked = dialogs.dialogs->Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, h);
  EXPECT_EQ(asked[0].text, L"VID_0002.mp4TransCoding Failed");
  EXPECT_EQ(asked[0].caption, L"");
  EXPECT_EQ(asked[0].type & 0xF0u, MB_ICONEXCLAMATION);
}

TEST(MainWindow, GyroCheckBoxIsReadFromOtherThreadsThroughTheUiThreadsCopy) {
  SkinScope skins;
  TestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  const bool initially = ui.Read(L"LocalFileGyroCalibrationChkBox").selected;
  auto readOnWorker = [&] {
    bool value = false;
    std::thread t([&] { value = dlg.IsGyroCalibrationChecked(); });
    t.join();
    return value;
  };
  EXPECT_EQ(readOnWorker(), initially);
  ASSERT_TRUE(ui.Click(L"LocalFileGyroCalibrationChkBox"));
  EXPECT_EQ(readOnWorker(), !initially);
  static_cast<COptionUI*>(ui.Find(L"LocalFileGyroCalibrationChkBox"))->Selected(initially, true);
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(readOnWorker(), initially);
}

// The thumbnail folder holds the files the application makes ("{GUID}.bmp") only while a window
// runs: a leftover of an earlier run (killed, or crashed) goes when the window opens, what the run
// made goes when it is destroyed. Every other file, like the user's own, and subfolders stay.
TEST(MainWindow, ThumbnailFilesOfTheApplicationGoAtStartAndEndAndNoOtherFile) {
  SkinScope skins;
  const fs::path thumbs = platform::NativePath(platform::HomeFolder()) + "/KavriDownLoad/videoThumbnail";
  fs::create_directories(thumbs / "sub");
  const fs::path leftover = thumbs / "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.bmp";  // an earlier run's
  const std::vector<std::string> usersFiles = {
      "holiday.bmp",
      "{OLDER}.bmp",
      "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}.bmp",  // lower case: not a name the application gives
      "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.bmp",
      "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.bmp.txt",
      "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}.bmp",
  };
  for (const auto& name : usersFiles) std::ofstream(thumbs / name) << "mine";
  std::ofstream(leftover) << "x";
  const fs::path inSub = thumbs / "sub" / "{1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.bmp";
  std::ofstream(inSub) << "x";
  fs::path made;
  {
    TestDlg dlg;
    ASSERT_TRUE(OpenMainWindow(dlg));
    ASSERT_EQ(fs::path(platform::NativePath(dlg.ThumbnailFolder())), thumbs / "");
    EXPECT_FALSE(fs::exists(leftover)) << "the earlier run's thumbnail is still there";
    made = thumbs / WideToUtf8(NewGuidString() + L".bmp");  // written during this run
    std::ofstream(made) << "x";
    const fs::path usersDuringRun = thumbs / "dropped while it ran.bmp";
    std::ofstream(usersDuringRun) << "mine";
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(thumbs / "dropped while it ran.bmp"));
  for (const auto& name : usersFiles) EXPECT_TRUE(fs::exists(thumbs / name)) << name;
  EXPECT_TRUE(fs::exists(inSub));
  EXPECT_TRUE(fs::is_directory(thumbs));
  // A window object whose window never opened deletes nothing.
  const fs::path other = thumbs / "{2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.bmp";
  std::ofstream(other) << "x";
  { TestDlg never; }
  EXPECT_TRUE(fs::exists(other));
  fs::remove(other);
}

// Threads of this process now.
int ProcessThreads() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(MainWindow, DestructionStopsTheFeederThreadItStarted) {
  // The window's own feeder, started by queued exports, waits on its semaphore when the window
  // goes: the destruction stops and joins it (and the pool's worker), so no thread of the window
  // outlives it.
  SkinScope skins;
  kctest::TempDir out;
  const int before = ProcessThreads();
  {
    auto dlg = std::make_unique<TestDlg>();
    ASSERT_TRUE(OpenMainWindow(*dlg));
    std::vector<_tagExportCodecingItemInfo> batch(3);
    for (int i = 0; i < 3; ++i) {
      batch[i].fileInfo.folder = out.wstr() + L"/";
      batch[i].fileInfo.fileName = FormatW(L"missing%d.jpg", i);
      batch[i].outputFolder = out.wstr() + L"/";
      batch[i].state = ExportItemStateQueuing;
    }
    dlg->QueueExportBatch(batch);
    ASSERT_TRUE(dlg->m_exportFeeder.IsThreadStarted());
    EXPECT_GT(ProcessThreads(), before) << "the feeder thread runs";
    // The jobs of missing sources fail at once; the feeder then waits for the next count.
    ASSERT_TRUE(apptest::PumpUntil([&] { return dlg->m_exportFeeder.WaitSubmittedJobsEnded(0); }));
    dlg.reset();
  }
  EXPECT_EQ(before, ProcessThreads()) << "a thread of the window runs on after it is gone";
}
