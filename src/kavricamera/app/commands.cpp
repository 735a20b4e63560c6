// The click and double-click dispatch of the main window, by control name, with the questions
// asked before closing and before deleting a queued export.
#include <algorithm>
#include <cwchar>

#include "kavricamera/app/kavricameradlg.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace DuiLib;

namespace {

// Milliseconds. It is passed to WaitSubmittedJobsEnded and is also printed in the trace when that
// wait runs out.
constexpr DWORD kExitWaitMs = 60000;  // for the cancelled exports to end before the window closes

// wcstol skips leading white space and reads an optional sign and base-10 digits, stopping at the
// first non-digit. So L"12_3" gives 12, and text that starts with no digit gives 0.
long LeadingDecimal(const wchar_t* text) { return std::wcstol(text, nullptr, 10); }

}  // namespace

// Built once, on first use, as a function-local static. Rows marked true match when their text
// appears anywhere in the control name, so a tile named "CameraFileExplorePanelBtn3_7" reaches
// ClickCameraTile. The other rows need the whole name to be equal.
const std::vector<CKavriCameraDlg::ClickRoute>& CKavriCameraDlg::ClickRoutes() {
  // Tested in this order; the first row that matches acts.
  static const std::vector<ClickRoute> routes{
      {L"closebtn", false, ClickExitQuestion},
      {L"btnChangeCameraFolder", false, ClickChangeCameraFolder},
      {L"btnChangeLocalFolder", false, ClickChangeLocalFolder},
      {L"btnOpenLocalFile", false, ClickOpenLocalFile},
      {L"navChangeFolder", false, ClickNavChangeFolder},
      {L"navBackBtn", false, ClickNavBack},
      {L"btnOpenFinishCodecDirectory", false, ClickOpenFinishedFolder},
      {L"CameraFileExplorePanelBtn", true, ClickCameraTile},
      {L"LocalFileExplorePanelBtn", true, ClickLocalTile},
      {L"LocalFileExportSelectedBtn", false, ClickExportLocalFiles},
      {L"LocalFileDeleteSelectedBtn", false, ClickRemoveLocalFiles},
      {L"CameraFileDeleteSelectedBtn", false, ClickRemoveCameraFiles},
      {L"CameraFileExportSelectedBtn", false, ClickExportCameraFiles},
      {L"ExportCodecingFinishImage", true, ClickFinishedTile},
      {L"CameraFileAllSelectedChkBox", false, ClickCameraSelectAll},
      {L"LocalFileAllSelectedChkBox", false, ClickLocalSelectAll},
      {L"LocalFileGyroCalibrationChkBox", false, ClickGyroCheckBox},
      {L"chkBoxFileExploreItem", false, ClickCameraGroupCheckBox},
      {L"exportCodecingItemPauseBtn", false, ClickExportRowPause},
      {L"exportCodecingItemDeleteBtn", false, ClickExportRowDelete},
      {L"ExportCodecingAllSelected", false, ClickExportSelectAll},
      {L"exportCodecingItemChkBox", false, ClickExportRowCheck},
      {L"ExportCodecingPauseSelectedBtn", false, ClickPauseCheckedRows},
      {L"ExportCodecingDeleteSelectedBtn", false, ClickDeleteCheckedRows},
      {L"btnOpenVideoFile", false, ClickNothing},
      {L"btnOpenPhotoFile", false, ClickNothing},
  };
  return routes;
}

// The returned pointer points into the static table and stays valid for the program's life.
const CKavriCameraDlg::ClickRoute* CKavriCameraDlg::FindClickRoute(const std::wstring& name) {
  for (const ClickRoute& route : ClickRoutes()) {
    // An empty name finds nothing, because every route name is non-empty. It fails both the exact
    // test and the substring search.
    const bool match = route.contains ? name.find(route.name) != std::wstring::npos : name == route.name;
    if (match) return &route;
  }
  return nullptr;
}

void CKavriCameraDlg::OnClick(TNotifyUI& msg) {
  // A notification without a sender gets an empty name, matches no row and goes straight to the
  // base handler.
  const std::wstring name = msg.pSender ? std::wstring(msg.pSender->GetName()) : std::wstring();
  if (const ClickRoute* route = FindClickRoute(name)) {
    // A false result swallows the click, so WindowImplBase never sees it. This is how a declined
    // quit keeps the window open, since "closebtn" would otherwise reach the base class and close
    // it.
    if (!RunClickAction(route->action, msg)) return;
  }
  // The window library's own names ("closebtn", "minbtn") act through the window base.
  WindowImplBase::OnClick(msg);
}

// Only two cases can return false: the exit question and the finished-folder opener. Every other
// action falls through to true, so the base handler also receives those clicks.
bool CKavriCameraDlg::RunClickAction(ClickAction action, TNotifyUI& msg) {
  switch (action) {
    case ClickExitQuestion:
      return AskExitWhileExporting();
    case ClickChangeCameraFolder:
      OnChangeCameraFolder(msg);
      break;
    case ClickCameraTile:
      OnCameraFileItemClick(msg);
      break;
    case ClickRemoveCameraFiles:
      RemoveSelectedCameraFiles(msg);
      break;
    case ClickCameraSelectAll:
      OnCameraSelectAll(msg);
      break;
    case ClickCameraGroupCheckBox:
      // The group check boxes live on the camera page only while its panel shows.
      if (m_pCameraFileExplorerPanel && m_pCameraFileExplorerPanel->IsVisible()) OnCameraGroupCheckBox(msg);
      break;
    case ClickExportCameraFiles:
      ExportSelectedCameraFiles(msg);
      break;
    case ClickChangeLocalFolder:
      OnChangeLocalFolder(msg);
      break;
    case ClickOpenLocalFile:
      OnOpenLocalFile(msg);
      break;
    case ClickNavChangeFolder:
      OnNavChangeFolder(msg);
      break;
    case ClickNavBack:
      OnNavBack(msg);
      break;
    case ClickOpenFinishedFolder:
      // A missing or unusable folder returns false, so that click stops here. A folder that opened
      // lets it continue to the base handler.
      return OpenFinishedExportsFolder();
    case ClickLocalTile:
      OnLocalFileItemClick(msg);
      break;
    case ClickExportLocalFiles:
      ExportSelectedFilesToDirectory(msg);
      break;
    case ClickRemoveLocalFiles:
      RemoveSelectedLocalFiles(msg);
      break;
    case ClickFinishedTile:
      OnExportFinishImageClick(msg);
      break;
    case ClickLocalSelectAll:
      SelectAllLocalFiles();
      break;
    case ClickGyroCheckBox:
      OnGyroCalibrationCheckBox(msg);
      break;
    case ClickExportRowPause:
      OnExportItemPauseClick(msg);
      break;
    case ClickExportRowDelete:
      // Only a Yes answer deletes the row. Either answer still returns true at the end.
      if (::MessageBoxExW(m_hWnd, L"Delete current task or not", L"Delete Task", MB_YESNO | MB_ICONEXCLAMATION,
                          1033) == IDYES)
        OnExportItemDeleteClick(msg);
      break;
    case ClickExportSelectAll:
      SelectAllExportItems(msg);
      break;
    case ClickExportRowCheck:
      CountExportRowCheck(msg);
      break;
    case ClickPauseCheckedRows:
      PauseSelectedExportItems(msg);
      break;
    case ClickDeleteCheckedRows:
      DeleteSelectedExportItems(msg);
      break;
    case ClickNothing:
      break;
  }
  return true;
}

void CKavriCameraDlg::OnGyroCalibrationCheckBox(TNotifyUI&) {}

// Keeps m_nCheckedRowsCount in step with the ticked export rows, going by the state from before
// the toggle. For example, with two rows ticked, clicking a ticked one gives 1 and clicking an
// unticked one gives 3. The count never goes below zero.
void CKavriCameraDlg::CountExportRowCheck(TNotifyUI& msg) {
  // A sender that does not answer to the "Option" interface yields null, and that click changes no
  // count.
  auto* option = msg.pSender ? static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option")) : nullptr;
  if (!option) return;
  // The option still shows its state from before this click.
  if (option->IsSelected()) {
    if (m_nCheckedRowsCount > 0) --m_nCheckedRowsCount;
  } else {
    ++m_nCheckedRowsCount;
  }
}

// Shows the folder named in the finished-exports edit box. It returns false when the box is
// absent, its text is empty, its attributes cannot be read, or it is not a directory.
bool CKavriCameraDlg::OpenFinishedExportsFolder() {
  if (!m_pEditFinishCodecDirectory) return false;
  const std::wstring folder = m_pEditFinishCodecDirectory->GetText();
  platform::FileAttributeData data;
  if (folder.empty() || !platform::GetFileAttributeData(folder, &data) || !data.directory) return false;
  platform::ShellOpenFolder(folder);
  return true;
}

// ---- closing --------------------------------------------------------------------------------------

bool CKavriCameraDlg::HasExportsInProgress() const {
  // Any one of three is enough to ask before quitting: jobs already handed to the pool, jobs still
  // queued in the feeder, or exports still waiting for their queue rows.
  return m_exportFeeder.SubmittedCount() > 0 || m_exportFeeder.PendingCount() > 0 || !m_exportsAwaitingRows.empty();
}

// True lets the close go ahead. With nothing exporting, the window closes without asking. A No
// answer returns false and drops the close click; Yes stops every export first.
bool CKavriCameraDlg::AskExitWhileExporting() {
  if (!HasExportsInProgress()) return true;
  if (::MessageBoxW(m_hWnd, L"Transcoding in progress, do you really want to quit?", L"", MB_YESNO) != IDYES)
    return false;
  StopAllExports();
  return true;
}

void CKavriCameraDlg::StopAllExports() {
  // Nothing new is submitted from here on, and nothing waits any more.
  m_exportFeeder.StopThread();
  m_exportFeeder.TakeAllPending();
  m_exportsAwaitingRows.clear();
  m_refusedExports.clear();
  // Every submitted job, by its record: a waiting one is removed at once, a running one is told
  // to stop and removes its partial output.
  if (m_pExportPool) {
    // The snapshot is taken after the feeder thread has stopped. Records whose jobIndex is zero or
    // less are skipped and get no CancelJob call.
    for (const _tagExportCodecingItemInfo& record : m_exportFeeder.RunningSnapshot())
      if (record.jobIndex > 0) m_pExportPool->CancelJob(record.jobIndex);
  }
  // On a timeout this only traces and carries on, so the window can close while jobs are still
  // ending.
  if (!m_exportFeeder.WaitSubmittedJobsEnded(kExitWaitMs))
    platform::Trace("KavriCamera: exports still running after %u ms at close\n", kExitWaitMs);
  // The rows and both counters are reset together, so later counting starts from zero against an
  // empty panel.
  if (m_pExportCodecingPanel) m_pExportCodecingPanel->RemoveAll();
  m_nQueueRowsCount = 0;
  m_nCheckedRowsCount = 0;
}

// ---- double click and tile names --------------------------------------------------------------------

void CKavriCameraDlg::OnDbClickOption(TNotifyUI& msg) {
  if (!msg.pSender) return;
  _tagFileExploreItemInfo record;
  // A name that is not a tile, or whose indices fall outside the stored groups, ends the handler
  // silently.
  if (!FindTileRecord(msg.pSender->GetName().c_str(), &record)) return;
  // The file is found; a double click opens nothing.
  platform::Trace("KavriCamera: double click on %s\n", WideToUtf8(record.folder + record.fileName).c_str());
}

// A name beginning with the camera prefix indexes the camera side; any other matching name indexes
// the local side. For "LocalFileExplorePanelBtn2_5", group 2 picks the third date in
// localGroupDates, and item 5 the sixth record of that date's list. Any miss returns false and
// leaves *record untouched.
bool CKavriCameraDlg::FindTileRecord(const std::wstring& name, _tagFileExploreItemInfo* record) {
  const wchar_t* camera = L"CameraFileExplorePanelBtn";
  const wchar_t* local = L"LocalFileExplorePanelBtn";
  if (name.find(camera) == std::wstring::npos && name.find(local) == std::wstring::npos) return false;
  int group = 0, item = 0;
  bool cameraSide = false;
  // rfind with position 0 can only match at index 0, so this is a starts-with test.
  if (name.rfind(camera, 0) == 0) {
    ParseItemIndices(name, camera, group, item);
    cameraSide = true;
  } else if (name.rfind(local, 0) == 0) {
    ParseItemIndices(name, local, group, item);
  }  // else a prefix inside the name: group 0, item 0 of the local view
  // The date lists and group maps are read, and the record copied out, while m_lock is held.
  CAutoLock lock(&m_lock);
  const std::vector<std::wstring>& dates = cameraSide ? cameraGroupDates : localGroupDates;
  const FileGroupMap& groups = cameraSide ? cameraFileGroups : localFileGroups;
  if (group < 0 || group >= static_cast<int>(dates.size())) return false;
  auto it = groups.find(dates[group]);
  if (it == groups.end() || item < 0 || item >= static_cast<int>(it->second.size())) return false;
  *record = it->second[item];
  return true;
}

// Reads "group_item" after the first occurrence of prefix. For "CameraFileExplorePanelBtn3_7", the
// prefix is 25 characters, so position is 25 and the underscore is at 26. That gives group 3 and
// item 7.
void CKavriCameraDlg::ParseItemIndices(const std::wstring& name, const std::wstring& prefix, int& group, int& item) {
  size_t position = name.find(prefix);
  // When the prefix is not found, parsing starts at the beginning of the name.
  if (position != std::wstring::npos) position += prefix.size();
  else position = 0;
  const size_t underscore = name.find(L'_', position);
  if (underscore == std::wstring::npos) {
    group = 0;
    item = static_cast<int>(LeadingDecimal(name.c_str()));
    return;
  }
  // Only the text between the prefix and the underscore feeds the group. Anything after the item's
  // digits is ignored, because wcstol stops there.
  group = static_cast<int>(LeadingDecimal(name.substr(position, underscore - position).c_str()));
  item = static_cast<int>(LeadingDecimal(name.c_str() + underscore + 1));
}
