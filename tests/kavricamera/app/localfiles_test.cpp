// The local files page, headless: opening files through the scripted chooser, scanning a picked
// folder on the loader thread, removing and selecting rows, and choosing the output folder.
#include <algorithm>
#include <memory>
#include <set>

#include "mainwindowtestsupport.h"
#include "platform/files.h"

using namespace apptest;

namespace {

std::vector<std::wstring> ListedNames(PageTestDlg& dlg) {
  std::vector<std::wstring> names;
  auto* list = static_cast<CListUI*>(dlg.PaintManager().FindControl(L"LocalFileList"));
  for (int i = 0; i < list->GetCount(); ++i) names.push_back(TextOf(dlg.PaintManager(), list->GetItemAt(i), L"filename"));
  return names;
}

CListUI* LocalList(PageTestDlg& dlg) { return static_cast<CListUI*>(dlg.PaintManager().FindControl(L"LocalFileList")); }

TEST(LocalFilesPage, OpenedFilesAreListedOnceWithDateTypeAndSize) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media;
  WriteFile(media / "VID_AA1.mp4", std::string(3000, 'v'));
  WriteFile(media / "IMG_2.jpg", std::string(2048, 'j'));
  WriteFile(media / "shot 3.png", "p");
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  dialogs.dialogs->AnswerOpenFiles({W(media / "VID_AA1.mp4"), W(media / "IMG_2.jpg"), W(media / "shot 3.png")});
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ((std::vector<std::wstring>{L"VID_AA1.mp4", L"IMG_2.jpg", L"shot 3.png"}), ListedNames(dlg));
  EXPECT_TRUE(ui.Read(L"localFileDetail").visible);
  EXPECT_FALSE(ui.Read(L"LocalFileWaiting").visible);
  EXPECT_FALSE(ui.Read(L"localFileHomePage").visible);
  CControlUI* row = LocalList(dlg)->GetItemAt(0);
  EXPECT_EQ(L"MP4 File", TextOf(dlg.PaintManager(), row, L"fileType"));
  EXPECT_EQ(L"2.93KB", TextOf(dlg.PaintManager(), row, L"filesize"));
  EXPECT_EQ(10u, TextOf(dlg.PaintManager(), row, L"fileDate").size());
  EXPECT_NE(std::wstring::npos,
            std::wstring(dlg.PaintManager().FindSubControlByName(row, L"filename")->GetBkImage()).find(L"VideoType.png"));
  EXPECT_NE(std::wstring::npos, std::wstring(dlg.PaintManager()
                                                 .FindSubControlByName(LocalList(dlg)->GetItemAt(1), L"filename")
                                                 ->GetBkImage())
                                    .find(L"ImgType.png"));
  ASSERT_EQ(3u, dlg.LocalFileRecords().size());
  EXPECT_EQ(W(media.path()) + L"/", dlg.LocalFileRecords()[0].folder);
  EXPECT_EQ(L"已选中0项  |  总共3项", std::wstring(ui.Read(L"LocalFileExplorerStatusbarinfo").text));

  // The same file again lists nothing new (the user is told); once its size changed it is a new
  // file.
  dialogs.dialogs->AnswerOpenFiles({W(media / "IMG_2.jpg")});
  dialogs.dialogs->AnswerMessageBox(IDOK);
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(3u, ListedNames(dlg).size());
  WriteFile(media / "IMG_2.jpg", std::string(4096, 'j'));
  dialogs.dialogs->AnswerOpenFiles({W(media / "IMG_2.jpg")});
  ASSERT_TRUE(ui.Click(L"navBackBtn"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ((std::vector<std::wstring>{L"VID_AA1.mp4", L"IMG_2.jpg", L"shot 3.png", L"IMG_2.jpg"}), ListedNames(dlg));
  const auto asked = dialogs.dialogs->Asked();
  ASSERT_EQ(4u, asked.size());
  EXPECT_EQ(CScriptedDialogs::Question::Message, asked[2].kind);
  EXPECT_NE(std::wstring::npos, asked[2].text.find(L"\nIMG_2.jpg"));
  EXPECT_EQ(CScriptedDialogs::Question::OpenFiles, asked[3].kind);
  EXPECT_EQ(CScriptedDialogs::Question::OpenFiles, asked[0].kind);
  EXPECT_TRUE(asked[0].multiSelect);
  ASSERT_EQ(1u, asked[0].filters.size());
  EXPECT_EQ(L"Files(*.mp4,*.png,*.jpg)", asked[0].filters[0].description);
  EXPECT_EQ(L"*.mp4;*.png;*.jpg;*.jpeg;", asked[0].filters[0].patterns);
}

TEST(LocalFilesPage, RemovingSelectedRowsRemovesExactlyTheirRecordsAndSelectAllSelectsEveryRow) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media;
  std::vector<std::wstring> paths;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
    WriteFile(media / n);
    paths.push_back(W(media / n));
  }
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  dialogs.dialogs->AnswerOpenFiles(paths);
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  CUIAutomation::PumpUntilIdle();
  LocalList(dlg)->SelectMultiItem(1, true);
  LocalList(dlg)->SelectMultiItem(3, true);
  ASSERT_TRUE(ui.Click(L"LocalFileDeleteSelectedBtn"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ((std::vector<std::wstring>{L"a.jpg", L"c.jpg", L"e.jpg"}), ListedNames(dlg));
  ASSERT_EQ(3u, dlg.LocalFileRecords().size());
  EXPECT_EQ(L"c.jpg", dlg.LocalFileRecords()[1].fileName);
  EXPECT_EQ(L"已选中0项  |  总共3项", std::wstring(ui.Read(L"LocalFileExplorerStatusbarinfo").text));
  EXPECT_TRUE(fs::exists(media / "b.jpg")) << "no file on disk is touched";

  for (int click = 0; click < 2; ++click) {
    ASSERT_TRUE(ui.Click(L"LocalFileAllSelectedChkBox"));
    CUIAutomation::PumpUntilIdle();
    for (int i = 0; i < LocalList(dlg)->GetCount(); ++i)
      EXPECT_TRUE(dynamic_cast<IListItemUI*>(LocalList(dlg)->GetItemAt(i))->IsSelected()) << "click " << click << " row " << i;
  }
}

TEST(LocalFilesPage, ScannedFolderJoinsTheListAndOnlyTheNewestScanCounts) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media, other;
  WriteFile(media / "opened.jpg");
  for (int i = 0; i < 1000; ++i)
    WriteFile(media / "day" / ("IMG_" + std::to_string(i) + ".jpg"), std::string(100 + i % 50, 'x'));
  WriteFile(media / "VID_AA_1.mp4", "not a real video");
  WriteFile(media / "notes.txt");
  WriteFile(other / "x.png");
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  dialogs.dialogs->AnswerOpenFiles({W(media / "opened.jpg")});
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  CUIAutomation::PumpUntilIdle();

  // A scan of another folder is started, then replaced before its result is handled: the two
  // picks run back to back without handling messages between them (a click would handle the
  // small first scan's result before the second pick when the scan is quick).
  // The skin starts the gyro box ticked and "Select all" unticked: the other way round first, so
  // that the pick is seen to set them.
  ASSERT_TRUE(ui.Click(L"LocalFileGyroCalibrationChkBox"));
  ASSERT_TRUE(ui.Click(L"LocalFileAllSelectedChkBox"));
  CUIAutomation::PumpUntilIdle();
  ASSERT_FALSE(ui.Read(L"LocalFileGyroCalibrationChkBox").selected);
  ASSERT_TRUE(ui.Read(L"LocalFileAllSelectedChkBox").selected);
  ASSERT_FALSE(dlg.IsGyroCalibrationChecked());
  dialogs.dialogs->AnswerFolder(W(other.path()));
  dialogs.dialogs->AnswerFolder(W(media.path()));
  TNotifyUI pick;
  pick.pSender = ui.Find(L"navChangeFolder");
  pick.sType = L"click";
  dlg.OnNavChangeFolder(pick);
  EXPECT_TRUE(ui.Read(L"LocalFileWaiting").visible);
  dlg.OnNavChangeFolder(pick);
  ASSERT_TRUE(PumpUntil([&] { return !ui.Read(L"LocalFileWaiting").visible; }));
  CUIAutomation::PumpUntilIdle();  // the rows are built a batch per message
  const auto names = ListedNames(dlg);
  EXPECT_EQ(1002u, names.size()) << "opened.jpg once, 1000 images, the video; nothing of the replaced scan";
  EXPECT_EQ(L"opened.jpg", names.front());
  EXPECT_EQ(0, std::count(names.begin(), names.end(), L"x.png"));
  EXPECT_EQ(1, std::count(names.begin(), names.end(), L"opened.jpg"));
  EXPECT_EQ(1, std::count(names.begin(), names.end(), L"VID_AA_1.mp4"));
  EXPECT_EQ(1002, dlg.localFileTotal);
  EXPECT_TRUE(ui.Read(L"localFileDetail").visible);
  EXPECT_EQ(W(media.path()) + L"/", std::wstring(ui.Read(L"navEditInfo").text));
  EXPECT_TRUE(ui.Read(L"LocalFileGyroCalibrationChkBox").selected);
  EXPECT_TRUE(dlg.IsGyroCalibrationChecked()) << "the exports read the box through the window's copy";
  EXPECT_FALSE(ui.Read(L"LocalFileAllSelectedChkBox").selected);
  for (const auto& r : dlg.LocalFileRecords()) {
    EXPECT_FALSE(r.dateText.empty()) << WideToUtf8(r.fileName);
    EXPECT_FALSE(r.sizeText.empty()) << WideToUtf8(r.fileName);
  }
  // A thumbnail file for every scanned image.
  int thumbnails = 0;
  for (const auto& r : dlg.LocalFileRecords())
    if (!r.thumbnailPath.empty() && fs::exists(platform::NativePath(r.thumbnailPath))) ++thumbnails;
  EXPECT_GE(thumbnails, 1000);

  // Picking the same folder again scans nothing; the same name in another case is another folder.
  const unsigned generation = dlg.m_localLoader.Generation();
  dialogs.dialogs->AnswerFolder(W(media.path()));
  ASSERT_TRUE(ui.Click(L"navChangeFolder"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(generation, dlg.m_localLoader.Generation());
  EXPECT_TRUE(ui.Read(L"localFileDetail").visible);
  const fs::path upper = media.path().parent_path() / ("UPPER" + media.path().filename().string());
  WriteFile(upper / "y.jpg");
  dialogs.dialogs->AnswerFolder(W(upper));
  ASSERT_TRUE(ui.Click(L"navChangeFolder"));
  ASSERT_TRUE(PumpUntil([&] { return !ui.Read(L"LocalFileWaiting").visible; }));
  EXPECT_EQ(generation + 1, dlg.m_localLoader.Generation());
  EXPECT_EQ(L"y.jpg", ListedNames(dlg).back());
  fs::remove_all(upper);
}

TEST(LocalFilesPage, EmptyFolderShowsTheHomePageAndTheBrowserTakesFoldersOnly) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir empty, media;
  WriteFile(media / "a file.jpg");
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  dialogs.dialogs->AnswerFolder(W(empty.path()));
  ASSERT_TRUE(ui.Click(L"navChangeFolder"));
  ASSERT_TRUE(PumpUntil([&] { return !ui.Read(L"LocalFileWaiting").visible; }));
  EXPECT_TRUE(ui.Read(L"localFileHomePage").visible);

  // A file chosen in the browser is not a folder: nothing changes.
  const std::wstring before = ui.Read(L"editLocalFolder").text;
  dialogs.dialogs->AnswerFolder(W(media / "a file.jpg"));
  ASSERT_TRUE(ui.Click(L"btnChangeLocalFolder"));
  dialogs.dialogs->AnswerFolder(W(media / "a file.jpg"));
  ASSERT_TRUE(ui.Click(L"navChangeFolder"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(before, std::wstring(ui.Read(L"editLocalFolder").text));
  EXPECT_EQ(W(empty.path()) + L"/", dlg.m_localFolder);
  for (const auto& q : dialogs.dialogs->Asked()) EXPECT_EQ(L"请选择文件路径", q.text);
  EXPECT_TRUE(ui.Read(L"btnChangeLocalFolder").enabled);
}

TEST(LocalFilesPage, OutputFolderIsTakenWholeForBothFolderTexts) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir root;
  fs::path deep = root.path();
  for (int i = 0; i < 4; ++i) deep /= std::string(90, static_cast<char>('a' + i));
  fs::create_directories(deep);
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  dialogs.dialogs->AnswerFolder(W(deep));
  ASSERT_TRUE(ui.Click(L"btnChangeLocalFolder"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_GT(W(deep).size(), 255u);
  EXPECT_EQ(W(deep), std::wstring(ui.Read(L"editLocalFolder").text));
  EXPECT_EQ(W(deep), std::wstring(ui.Read(L"editLocalFolder").toolTip));
  EXPECT_EQ(W(deep), std::wstring(ui.Read(L"editFinishCodecDirectory").text));
}

// The navigation label is as wide as its text, never narrower than 120 nor wider than 250.
TEST(LocalFilesPage, NavigationLabelFitsItsTextWithin120And250) {
  SkinScope skins;
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  auto* nav = static_cast<CLabelUI*>(ui.Find(L"navEditInfo"));
  ASSERT_TRUE(nav);
  nav->SetVisible(true);
  // Wide enough that the bar leaves the label more room than 250.
  ::SetWindowPos(dlg.GetHWND(), nullptr, 0, 0, 1600, 640, SWP_NOZORDER | SWP_NOMOVE);
  CUIAutomation::PumpUntilIdle();
  auto widthFor = [&](const std::wstring& text) {
    nav->SetText(text.c_str());
    dlg.FitNavInfoWidth();
    return nav->GetFixedWidth();
  };
  EXPECT_EQ(120, widthFor(L"/"));
  EXPECT_EQ(120, widthFor(L"/a/"));
  EXPECT_EQ(250, widthFor(L"/" + std::wstring(200, L'x') + L"/"));
  // Between the limits the width follows the text: some length lies strictly between them, and
  // a longer text is never narrower.
  int previous = 0, between = 0;
  for (int n = 1; n <= 80; ++n) {
    const int w = widthFor(L"/" + std::wstring(n, L'm') + L"/");
    EXPECT_GE(w, previous) << n;
    if (w > 120 && w < 250) ++between;
    previous = w;
  }
  EXPECT_GT(between, 3);
}

// A tile click selects or unselects one record of the date-grouped view (its "unselected" flag
// follows), and the export of the selected tiles queues exactly those records, in group and item
// order, leaving the list of local files alone.
TEST(LocalFilesPage, SelectedTilesAreExportedInGroupAndItemOrder) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media, out;
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  WriteFile(media / "listed.jpg");
  dialogs.dialogs->AnswerOpenFiles({W(media / "listed.jpg")});
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  CUIAutomation::PumpUntilIdle();
  auto record = [&](const char* name) {
    _tagFileExploreItemInfo r;
    r.folder = W(media.path()) + L"/";
    r.fileName = Utf8ToWide(name);
    r.typeText = L"JPEG File";
    return r;
  };
  {
    CAutoLock lock(&dlg.m_lock);
    dlg.localFileGroups[L"2026-05-01"] = {record("a0.jpg"), record("a1.jpg"), record("a2.jpg")};
    dlg.localFileGroups[L"2026-05-02"] = {record("b0.jpg"), record("b1.jpg")};
    dlg.localGroupDates = {L"2026-05-01", L"2026-05-02"};
  }
  auto flag = [&](const wchar_t* date, int i) {
    CAutoLock lock(&dlg.m_lock);
    return dlg.localFileGroups[date][i].unselected;
  };
  // Tiles as the view would build them; the click arrives before the option toggles.
  auto click = [&](const wchar_t* name) {
    auto* tile = new COptionUI;
    tile->SetName(name);
    TNotifyUI msg;
    msg.pSender = tile;
    msg.sType = L"click";
    dlg.OnLocalFileItemClick(msg);
    return std::unique_ptr<COptionUI>(tile);
  };
  auto b1 = click(L"LocalFileExplorePanelBtn1_1");
  EXPECT_EQ(0, flag(L"2026-05-02", 1)) << "a selected record";
  EXPECT_EQ(1, dlg.localSelectedCount);
  b1->Selected(true, false);
  {
    TNotifyUI msg;
    msg.pSender = b1.get();
    msg.sType = L"click";
    dlg.OnLocalFileItemClick(msg);  // selected as the click arrives: it is unselected
  }
  EXPECT_EQ(1, flag(L"2026-05-02", 1)) << "an unselected record";
  EXPECT_EQ(0, dlg.localSelectedCount);
  EXPECT_TRUE(dlg.localSelection.empty());
  click(L"LocalFileExplorePanelBtn1_1");
  click(L"LocalFileExplorePanelBtn0_2");
  click(L"LocalFileExplorePanelBtn0_0");
  EXPECT_EQ(3, dlg.localSelectedCount);
  EXPECT_EQ(1, flag(L"2026-05-01", 1)) << "a record never clicked";

  dlg.m_exportFeeder.StopThread();  // keeps the records where they are for this test
  static_cast<CEditUI*>(ui.Find(L"editLocalFolder"))->SetText(W(out.path()).c_str());
  TNotifyUI exportClick;
  dlg.ExportSelectedLocalTilesToDirectory(exportClick);
  std::vector<std::wstring> queued;
  for (const auto& r : dlg.m_exportFeeder.PendingSnapshot()) {
    queued.push_back(r.fileInfo.fileName);
    EXPECT_EQ(W(out.path()) + L"/", r.outputFolder);
    EXPECT_FALSE(r.fileInfo.exportName.empty()) << "it has its queue row";
  }
  EXPECT_EQ((std::vector<std::wstring>{L"a0.jpg", L"a2.jpg", L"b1.jpg"}), queued);
  EXPECT_EQ(3, static_cast<CContainerUI*>(ui.Find(L"ExportCodecingPanel"))->GetCount());
  EXPECT_EQ((std::vector<std::wstring>{L"listed.jpg"}), ListedNames(dlg)) << "the list is left alone";
  // Queued once per run: a second export of the same selection queues nothing and says so.
  dialogs.dialogs->AnswerMessageBox(IDOK);
  dlg.ExportSelectedLocalTilesToDirectory(exportClick);
  EXPECT_EQ(3u, dlg.m_exportFeeder.PendingCount());
  ASSERT_FALSE(dialogs.dialogs->Asked().empty());
  EXPECT_NE(std::wstring::npos, dialogs.dialogs->Asked().back().text.find(L"a2.jpg"));
  // An output folder that cannot take exports queues nothing.
  static_cast<CEditUI*>(ui.Find(L"editLocalFolder"))->SetText(W(out / "missing").c_str());
  dialogs.dialogs->AnswerMessageBox(IDOK);
  dlg.ExportSelectedLocalTilesToDirectory(exportClick);
  EXPECT_EQ(L"directory not exist", dialogs.dialogs->Asked().back().text);
  EXPECT_EQ(0, dialogs.dialogs->UnexpectedCount());
}

// The folder pick as an operation of its own: the home page hides at once, the folder is
// scanned and its files join the list; the same folder again scans nothing and shows the list.
TEST(LocalFilesPage, ChangeLocalFolderScansThePickedFolder) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media;
  WriteFile(media / "one.jpg");
  WriteFile(media / "sub" / "two.jpg");
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  ASSERT_TRUE(ui.Read(L"localFileHomePage").visible);
  ASSERT_TRUE(ui.Click(L"LocalFileGyroCalibrationChkBox"));  // the skin starts it ticked
  CUIAutomation::PumpUntilIdle();
  ASSERT_FALSE(ui.Read(L"LocalFileGyroCalibrationChkBox").selected);
  dialogs.dialogs->AnswerFolder(W(media.path()));
  dlg.ChangeLocalFolder();
  EXPECT_FALSE(ui.Read(L"localFileHomePage").visible);
  EXPECT_EQ(W(media.path()) + L"/", dlg.m_localFolder);
  EXPECT_EQ(W(media.path()) + L"/", std::wstring(ui.Read(L"navEditInfo").text));
  EXPECT_TRUE(ui.Read(L"LocalFileGyroCalibrationChkBox").selected);
  ASSERT_TRUE(PumpUntil([&] { return !ui.Read(L"LocalFileWaiting").visible && ListedNames(dlg).size() == 2; }));
  EXPECT_TRUE(ui.Read(L"localFileDetail").visible);
  const unsigned generation = dlg.m_localLoader.Generation();
  dialogs.dialogs->AnswerFolder(W(media.path()));
  dlg.ChangeLocalFolder();
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(generation, dlg.m_localLoader.Generation()) << "the same folder is not scanned again";
  EXPECT_TRUE(ui.Read(L"localFileDetail").visible);
  // Cancelled: nothing changes.
  dialogs.dialogs->AnswerFolder(L"");
  dlg.ChangeLocalFolder();
  EXPECT_EQ(W(media.path()) + L"/", dlg.m_localFolder);
}

// The open-file dialog for one media file: its filter by the kind asked for; a chosen file's
// path is given back, a cancel or a path that is no file leaves the text as it was.
TEST(LocalFilesPage, OpenMediaFileDialogGivesOneExistingFile) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media;
  WriteFile(media / "clip.mp4");
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  std::wstring path = L"unchanged";
  dialogs.dialogs->AnswerOpenFiles({W(media / "clip.mp4")});
  EXPECT_TRUE(dlg.ShowOpenMediaFileDialog(path, true));
  EXPECT_EQ(W(media / "clip.mp4"), path);
  dialogs.dialogs->AnswerOpenFiles({});
  EXPECT_FALSE(dlg.ShowOpenMediaFileDialog(path, false));
  EXPECT_EQ(W(media / "clip.mp4"), path);
  dialogs.dialogs->AnswerOpenFiles({W(media / "gone.jpg")});
  EXPECT_FALSE(dlg.ShowOpenMediaFileDialog(path, false));
  dialogs.dialogs->AnswerOpenFiles({W(media.path())});
  EXPECT_FALSE(dlg.ShowOpenMediaFileDialog(path, false));
  EXPECT_EQ(W(media / "clip.mp4"), path);
  const auto asked = dialogs.dialogs->Asked();
  ASSERT_EQ(4u, asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(CScriptedDialogs::Question::OpenFiles, asked[i].kind);
    EXPECT_FALSE(asked[i].multiSelect);
    EXPECT_EQ(dlg.GetHWND(), asked[i].owner);
    ASSERT_EQ(1u, asked[i].filters.size());
  }
  EXPECT_EQ(L"Movie Files(*.mp4,*.mkv,etc)", asked[0].filters[0].description);
  EXPECT_EQ(L"*.rm;*.rmvb;*.flv;*.f4v;*.avi;*.3gp;*.mp4;*.wmv;*.mpeg;*.mpga;*.asf;*.dat;*.mov;*.dv;*.mkv;*.mpg;*.trp;"
            L"*.ts;*.vob;*.xv;*.m4v;*.dpg;",
            asked[0].filters[0].patterns);
  EXPECT_EQ(L"Image Files(*.jpeg,*.jpg,etc)", asked[1].filters[0].description);
  EXPECT_EQ(L"*.jpg;*.jpeg;*.exif;*.tiff ;*.gif;*.bmp;*.png;*.PGM;*.PBM;*.PNM;*.SVG;", asked[1].filters[0].patterns);
}

// A file opened before in this run (still listed, exported, or removed from the list) is not
// listed again, and the user is told which files those were; the new ones of the same open are
// listed.
TEST(LocalFilesPage, FilesOpenedBeforeAreNamedWhenOpenedAgain) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) WriteFile(media / n);
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  auto boxes = [&] {
    std::vector<std::wstring> texts;
    for (const auto& q : dialogs.dialogs->Asked())
      if (q.kind == CScriptedDialogs::Question::Message) texts.push_back(q.text);
    return texts;
  };
  dialogs.dialogs->AnswerOpenFiles({W(media / "a.jpg"), W(media / "b.jpg")});
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_TRUE(boxes().empty()) << "nothing was opened before";
  LocalList(dlg)->SelectItem(1);
  ASSERT_TRUE(ui.Click(L"LocalFileDeleteSelectedBtn"));  // b.jpg removed from the list
  CUIAutomation::PumpUntilIdle();
  const struct {
    const char* button;
    std::vector<const char*> open;
    std::vector<const wchar_t*> named;
    std::size_t listed;
  } cases[] = {
      {"btnOpenLocalFile", {"a.jpg", "b.jpg", "c.jpg"}, {L"a.jpg", L"b.jpg"}, 2},
      {"navBackBtn", {"c.jpg"}, {L"c.jpg"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> paths;
    for (const char* n : c.open) paths.push_back(W(media / n));
    dialogs.dialogs->AnswerOpenFiles(paths);
    dialogs.dialogs->AnswerMessageBox(IDOK);
    const std::size_t before = boxes().size();
    ASSERT_TRUE(ui.Click(Utf8ToWide(c.button).c_str()));
    CUIAutomation::PumpUntilIdle();
    ASSERT_EQ(before + 1, boxes().size()) << c.button;
    const std::wstring text = boxes().back();
    EXPECT_EQ(0u, text.find(L"Opened before in this session, not listed again:")) << WideToUtf8(text);
    for (const wchar_t* n : c.named) EXPECT_NE(std::wstring::npos, text.find(L"\n" + std::wstring(n))) << WideToUtf8(text);
    EXPECT_EQ(c.named.size(), static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n')));
    EXPECT_EQ(c.listed, ListedNames(dlg).size());
  }
  EXPECT_EQ((std::vector<std::wstring>{L"a.jpg", L"c.jpg"}), ListedNames(dlg));
  EXPECT_EQ(0, dialogs.dialogs->UnexpectedCount());
}

// The status line counts the list's rows and the rows selected, at every change: a row clicked,
// "Select all", rows removed, and the list emptied by "Export all", after which "Select all" is
// unticked.
TEST(LocalFilesPage, StatusLineCountsTheSelectedAndListedRows) {
  SkinScope skins;
  DialogScope dialogs;
  kctest::TempDir media, out;
  std::vector<std::wstring> paths;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
    WriteFile(media / n);
    paths.push_back(W(media / n));
  }
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  CUIAutomation ui(dlg.PaintManager());
  auto status = [&] {
    CUIAutomation::PumpUntilIdle();
    return std::wstring(ui.Read(L"LocalFileExplorerStatusbarinfo").text);
  };
  dialogs.dialogs->AnswerOpenFiles(paths);
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  EXPECT_EQ(L"已选中0项  |  总共4项", status());
  ASSERT_TRUE(ui.SelectRow(L"LocalFileList", 2));
  EXPECT_EQ(L"已选中1项  |  总共4项", status());
  ASSERT_TRUE(ui.Click(L"LocalFileAllSelectedChkBox"));
  EXPECT_EQ(L"已选中4项  |  总共4项", status());
  EXPECT_TRUE(ui.Read(L"LocalFileAllSelectedChkBox").selected);
  LocalList(dlg)->SelectItem(0);  // one row only
  EXPECT_EQ(L"已选中1项  |  总共4项", status());
  ASSERT_TRUE(ui.Click(L"LocalFileDeleteSelectedBtn"));
  EXPECT_EQ(L"已选中0项  |  总共3项", status());
  EXPECT_FALSE(ui.Read(L"LocalFileAllSelectedChkBox").selected) << "the rows it selected are gone";
  ASSERT_TRUE(ui.Click(L"LocalFileAllSelectedChkBox"));
  EXPECT_EQ(L"已选中3项  |  总共3项", status());
  static_cast<CEditUI*>(ui.Find(L"editLocalFolder"))->SetText(W(out.path()).c_str());
  dlg.m_exportFeeder.StopThread();
  ASSERT_TRUE(ui.Click(L"LocalFileExportSelectedBtn"));
  EXPECT_EQ(0, LocalList(dlg)->GetCount());
  EXPECT_EQ(L"已选中0项  |  总共0项", status());
  EXPECT_FALSE(ui.Read(L"LocalFileAllSelectedChkBox").selected);
}

}  // namespace
