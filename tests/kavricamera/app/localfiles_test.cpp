// The local files page, headless: opening files through the scripted chooser, scanning a picked
// folder on the loader thread, removing and selecting rows, and choosing the output folder.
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

  // The same file again lists nothing new; once its size changed it is a new file.
  dialogs.dialogs->AnswerOpenFiles({W(media / "IMG_2.jpg")});
  ASSERT_TRUE(ui.Click(L"btnOpenLocalFile"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ(3u, ListedNames(dlg).size());
  WriteFile(media / "IMG_2.jpg", std::string(4096, 'j'));
  dialogs.dialogs->AnswerOpenFiles({W(media / "IMG_2.jpg")});
  ASSERT_TRUE(ui.Click(L"navBackBtn"));
  CUIAutomation::PumpUntilIdle();
  EXPECT_EQ((std::vector<std::wstring>{L"VID_AA1.mp4", L"IMG_2.jpg", L"shot 3.png", L"IMG_2.jpg"}), ListedNames(dlg));
  const auto asked = dialogs.dialogs->Asked();
  ASSERT_EQ(3u, asked.size());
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

}  // namespace
