// The main window's click dispatch, headless: every named control reaches its action in the
// order of the routes, the exit and delete questions, the checked-rows count, opening the
// finished-exports folder, and tile names.
#include <sys/stat.h>

#include "mainwindowtestsupport.h"
#include "platform/shell.h"

using namespace apptest;

namespace {

// Records the actions the dispatch reaches instead of running them.
class RoutingDlg : public PageTestDlg {
 public:
  std::vector<ClickAction> actions;
  // Records each action reached and runs none of them, so a click's route can be checked without
  // its effect.
  bool RunClickAction(ClickAction action, TNotifyUI&) override {
    actions.push_back(action);
    return false;
  }
};

using D = CKavriCameraDlg;

// FindClickRoute matches exact names first by table order, and contains-routes match a prefix
// anywhere in the name. In "xCameraFileExplorePanelBtnLocalFileExplorePanelBtn" both prefixes
// occur and the camera one wins. In "closebtnLocalFileExplorePanelBtn" the exact "closebtn" does
// not match, so the local tile prefix does.
TEST(ClickDispatch, NamesFindTheirRouteInOrder) {
  const struct {
    const wchar_t* name;
    // For -1 the lookup must return null.
    int action;  // -1: no route
  } cases[] = {
      {L"closebtn", D::ClickExitQuestion},
      {L"btnChangeCameraFolder", D::ClickChangeCameraFolder},
      {L"btnChangeLocalFolder", D::ClickChangeLocalFolder},
      {L"btnOpenLocalFile", D::ClickOpenLocalFile},
      {L"navChangeFolder", D::ClickNavChangeFolder},
      {L"navBackBtn", D::ClickNavBack},
      {L"btnOpenFinishCodecDirectory", D::ClickOpenFinishedFolder},
      {L"CameraFileExplorePanelBtn2_7", D::ClickCameraTile},
      {L"LocalFileExplorePanelBtn0_0", D::ClickLocalTile},
      {L"LocalFileExportSelectedBtn", D::ClickExportLocalFiles},
      {L"LocalFileDeleteSelectedBtn", D::ClickRemoveLocalFiles},
      {L"CameraFileDeleteSelectedBtn", D::ClickRemoveCameraFiles},
      {L"ExportCodecingFinishImage_3", D::ClickFinishedTile},
      {L"CameraFileAllSelectedChkBox", D::ClickCameraSelectAll},
      {L"LocalFileAllSelectedChkBox", D::ClickLocalSelectAll},
      {L"LocalFileGyroCalibrationChkBox", D::ClickGyroCheckBox},
      {L"chkBoxFileExploreItem", D::ClickCameraGroupCheckBox},
      {L"exportCodecingItemPauseBtn", D::ClickExportRowPause},
      {L"exportCodecingItemDeleteBtn", D::ClickExportRowDelete},
      {L"ExportCodecingAllSelected", D::ClickExportSelectAll},
      {L"exportCodecingItemChkBox", D::ClickExportRowCheck},
      {L"ExportCodecingPauseSelectedBtn", D::ClickPauseCheckedRows},
      {L"ExportCodecingDeleteSelectedBtn", D::ClickDeleteCheckedRows},
      {L"btnOpenVideoFile", D::ClickNothing},
      {L"btnOpenPhotoFile", D::ClickNothing},
      // Order: a tile prefix is tested before the later names, the camera prefix first.
      {L"LocalFileExplorePanelBtnExportCodecingFinishImage", D::ClickLocalTile},
      {L"xCameraFileExplorePanelBtnLocalFileExplorePanelBtn", D::ClickCameraTile},
      {L"closebtnLocalFileExplorePanelBtn", D::ClickLocalTile},
      // Equal names are whole names, case and all.
      {L"Closebtn", -1},
      {L"closebtn2", -1},
      {L"btnOpenLocalFiles", -1},
      {L"minbtn", -1},
      {L"", -1},
  };
  for (const auto& c : cases) {
    const D::ClickRoute* route = D::FindClickRoute(c.name);
    if (c.action < 0) {
      EXPECT_EQ(nullptr, route) << WideToUtf8(c.name);
    } else {
      ASSERT_NE(nullptr, route) << WideToUtf8(c.name);
      EXPECT_EQ(c.action, route->action) << WideToUtf8(c.name);
    }
  }
}

// Sends a real click notification through the window for every exact-name route whose control is
// in the main skin, and checks that exactly one action, the route's own, is reached.
TEST(ClickDispatch, EverySkinControlsClickReachesItsAction) {
  SkinScope skins;
  RoutingDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  int reached = 0;
  for (const D::ClickRoute& route : D::ClickRoutes()) {
    if (route.contains) continue;  // tiles and generated names: no control in the window's own skin
    CControlUI* control = dlg.PaintManager().FindControl(route.name);
    if (!control) continue;  // row controls come from item templates
    dlg.actions.clear();
    dlg.PaintManager().SendNotify(control, DUI_MSGTYPE_CLICK);
    ASSERT_EQ(1u, dlg.actions.size()) << WideToUtf8(route.name);
    EXPECT_EQ(route.action, dlg.actions[0]) << WideToUtf8(route.name);
    ++reached;
  }
  // Sets a floor on how many routes were actually exercised, so an empty or renamed skin cannot
  // pass by skipping everything.
  EXPECT_GE(reached, 16);
  // Controls of the item templates, built as the pages build them.
  for (const auto& [file, name] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
           {L"ExportCodecingItem.xml", L"exportCodecingItemPauseBtn"},
           {L"ExportCodecingItem.xml", L"exportCodecingItemDeleteBtn"},
           {L"ExportCodecingItem.xml", L"exportCodecingItemChkBox"},
           {L"FileExplorerPanelItem.xml", L"chkBoxFileExploreItem"}}) {
    // Rows are built on the window's paint manager so their clicks go through the same dispatch;
    // they belong to no container, which is why each row is deleted by hand.
    CDialogBuilder builder;
    CControlUI* row = builder.Create(file, L"xml", nullptr, &dlg.PaintManager());
    ASSERT_TRUE(row) << WideToUtf8(file);
    CControlUI* control = dlg.PaintManager().FindSubControlByName(row, name);
    ASSERT_TRUE(control) << WideToUtf8(name);
    dlg.actions.clear();
    dlg.PaintManager().SendNotify(control, DUI_MSGTYPE_CLICK);
    ASSERT_EQ(1u, dlg.actions.size()) << WideToUtf8(name);
    EXPECT_EQ(D::FindClickRoute(name)->action, dlg.actions[0]);
    delete row;
  }
}

// ParseItemIndices finds the prefix anywhere in the name. The digits before "_" give the group and
// those after it give the item. Non-digits read as 0, and a third number is ignored:
// "…Btn12_34_56" gives 12 and 34.
TEST(ClickDispatch, TileNamesGiveGroupAndItem) {
  const struct {
    const wchar_t* name;
    const wchar_t* prefix;
    int group, item;
  } cases[] = {
      {L"LocalFileExplorePanelBtn3_12", L"LocalFileExplorePanelBtn", 3, 12},
      {L"CameraFileExplorePanelBtn0_0", L"CameraFileExplorePanelBtn", 0, 0},
      {L"LocalFileExplorePanelBtn7", L"LocalFileExplorePanelBtn", 0, 0},  // no "_": group 0, item from the whole name
      {L"LocalFileExplorePanelBtn_5", L"LocalFileExplorePanelBtn", 0, 5},
      {L"LocalFileExplorePanelBtnx_y", L"LocalFileExplorePanelBtn", 0, 0},
      {L"xxLocalFileExplorePanelBtn4_2", L"LocalFileExplorePanelBtn", 4, 2},
      {L"LocalFileExplorePanelBtn12_34_56", L"LocalFileExplorePanelBtn", 12, 34},
  };
  for (const auto& c : cases) {
    // Starting at -1 shows whether the parser wrote both outputs.
    int group = -1, item = -1;
    D::ParseItemIndices(c.name, c.prefix, group, item);
    EXPECT_EQ(c.group, group) << WideToUtf8(c.name);
    EXPECT_EQ(c.item, item) << WideToUtf8(c.name);
  }
}

// Only a file name is set; the exit test needs nothing more than a count of pending records.
_tagExportCodecingItemInfo PendingRecord() {
  _tagExportCodecingItemInfo r;
  r.fileInfo.fileName = L"clip.mp4";
  return r;
}

TEST(ExitQuestion, AskedOnlyWhileExportsArePendingOrRunning) {
  SkinScope skins;
  {
    // Nothing queued: the window closes without a question.
    DialogScope dialogs;
    PageTestDlg dlg;
    HWND h = OpenMainWindow(dlg);
    ASSERT_TRUE(h);
    CUIAutomation ui(dlg.PaintManager());
    ASSERT_TRUE(ui.Click(L"closebtn"));
    CUIAutomation::PumpUntilIdle();
    EXPECT_FALSE(::IsWindow(h));
    EXPECT_TRUE(dialogs.dialogs->Asked().empty());
  }
  {
    // Pending exports, No: nothing changes and the window stays; Yes: the list is emptied and
    // the window closes.
    DialogScope dialogs;
    PageTestDlg dlg;
    HWND h = OpenMainWindow(dlg);
    ASSERT_TRUE(h);
    CUIAutomation ui(dlg.PaintManager());
    dlg.m_exportFeeder.AppendPending({PendingRecord(), PendingRecord()});
    // The fake dialog answers with the value queued here, so the answer must be set before the
    // click.
    dialogs.dialogs->AnswerMessageBox(IDNO);
    ASSERT_TRUE(ui.Click(L"closebtn"));
    CUIAutomation::PumpUntilIdle();
    EXPECT_TRUE(::IsWindow(h));
    EXPECT_EQ(2u, dlg.m_exportFeeder.PendingCount());
    dialogs.dialogs->AnswerMessageBox(IDYES);
    ASSERT_TRUE(ui.Click(L"closebtn"));
    CUIAutomation::PumpUntilIdle();
    EXPECT_FALSE(::IsWindow(h));
    EXPECT_EQ(0u, dlg.m_exportFeeder.PendingCount());
    const auto asked = dialogs.dialogs->Asked();
    ASSERT_EQ(2u, asked.size());
    for (const auto& q : asked) {
      EXPECT_EQ(L"Transcoding in progress, do you really want to quit?", q.text);
      EXPECT_EQ(L"", q.caption);
      // Only the low four bits, the button set, are compared; the icon bits are left free.
      EXPECT_EQ(static_cast<UINT>(MB_YESNO), q.type & 0x0Fu);
      EXPECT_EQ(h, q.owner);
    }
  }
}

TEST(RowCommands, DeleteQuestionAndCheckedRowsCount) {
  SkinScope skins;
  DialogScope dialogs;
  PageTestDlg dlg;
  HWND h = OpenMainWindow(dlg);
  ASSERT_TRUE(h);
  CDialogBuilder builder;
  CControlUI* row = builder.Create(L"ExportCodecingItem.xml", L"xml", nullptr, &dlg.PaintManager());
  ASSERT_TRUE(row);
  dialogs.dialogs->AnswerMessageBox(IDNO);
  dlg.PaintManager().SendNotify(dlg.PaintManager().FindSubControlByName(row, L"exportCodecingItemDeleteBtn"),
                                DUI_MSGTYPE_CLICK);
  auto asked = dialogs.dialogs->Asked();
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(L"Delete current task or not", asked[0].text);
  EXPECT_EQ(L"Delete Task", asked[0].caption);
  // Unlike the exit question, the whole type, icon bits included, must match.
  EXPECT_EQ(0x34u, asked[0].type);

  auto* check = static_cast<COptionUI*>(
      dlg.PaintManager().FindSubControlByName(row, L"exportCodecingItemChkBox")->GetInterface(L"Option"));
  ASSERT_TRUE(check);
  const struct {
    bool selectedBefore;
    int countBefore, countAfter;
  } cases[] = {{false, 0, 1}, {false, 3, 4}, {true, 2, 1}, {true, 0, 0}};
  for (const auto& c : cases) {
    // False sets the state without a notification of its own, so only the click below reaches the
    // dispatch.
    check->Selected(c.selectedBefore, false);
    dlg.m_nCheckedRowsCount = c.countBefore;
    dlg.PaintManager().SendNotify(check, DUI_MSGTYPE_CLICK);
    EXPECT_EQ(c.countAfter, dlg.m_nCheckedRowsCount) << c.selectedBefore << " " << c.countBefore;
  }
  delete row;
}

// The opener is swapped for a script that writes its first argument into a FIFO, so the test sees
// exactly what the page passed to the program.
TEST(OpenFinishedFolder, OpensAnExistingFolderThroughTheOpenerOnly) {
  SkinScope skins;
  kctest::TempDir dir;
  const fs::path fifo = dir / "args.fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const fs::path script = dir / "opener.sh";
  {
    std::ofstream s(script);
    // printf '%s' writes the argument unchanged and with no newline, so it can be compared byte
    // for byte.
    s << "#!/bin/sh\nprintf '%s' \"$1\" > '" << fifo.string() << "'\n";
  }
  ::chmod(script.c_str(), 0755);
  const std::string previous = platform::SetFolderOpenerProgram(script.string());
  PageTestDlg dlg;
  ASSERT_TRUE(OpenMainWindow(dlg));
  auto* edit = static_cast<CEditUI*>(dlg.PaintManager().FindControl(L"editFinishCodecDirectory"));
  // Neither an empty field nor a missing folder opens anything.
  for (const std::wstring& text : {std::wstring(), W(dir / "missing")}) {
    edit->SetText(text.c_str());
    EXPECT_FALSE(dlg.OpenFinishedExportsFolder()) << WideToUtf8(text);
  }
  // The folder name holds shell syntax; the file PWNED exists afterwards only if the name was ever
  // expanded by a shell.
  const fs::path target = dir / "out $(touch PWNED)";
  fs::create_directories(target);
  edit->SetText(W(target).c_str());
  CUIAutomation ui(dlg.PaintManager());
  // The exports page and then its finished tab are opened first, so the button is shown when it is
  // clicked.
  ASSERT_TRUE(ui.Click(L"exportCodecCaptionOpt"));
  ASSERT_TRUE(ui.Click(L"CodecedOpt"));
  CUIAutomation::PumpUntilIdle();
  ASSERT_TRUE(ui.Click(L"btnOpenFinishCodecDirectory"));
  std::ifstream in(fifo);  // blocks until the opener has its argument
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The previous opener is restored before the checks, so a failed expectation does not leave the
  // script installed.
  platform::SetFolderOpenerProgram(previous);
  EXPECT_EQ(target.string(), got);
  // Both the temporary folder and the current directory are checked, since a shell could run with
  // either as its working directory.
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
  EXPECT_FALSE(fs::exists("PWNED"));
}

}  // namespace
