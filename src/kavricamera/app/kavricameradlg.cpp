#include "kavricamera/app/kavricameradlg.h"

#include <cwchar>
#include <filesystem>
#include <system_error>

#include "kavricamera/medialib/guid.h"
#include "kavricamera/uiex/optionuiex.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace DuiLib;

namespace {

constexpr DWORD kSelectedOptionColor = 0xFF46A4EA;
constexpr DWORD kOtherOptionColor = 0xFF5C6461;

const wchar_t* const kStatusLabels[] = {
    L"CameraFileExplorerStatusbarinfo",
    L"LocalFileExplorerStatusbarinfo",
    L"ExportCodecStatusbarinfo",
    L"ExportCodecFinishStatusbarinfo",
};

template <class T>
T* As(CControlUI* control, const wchar_t* interfaceName) {
  return control ? static_cast<T*>(control->GetInterface(interfaceName)) : nullptr;
}

// Regular files (and links to them) of folder by name.
std::set<std::wstring> FilesOf(const std::wstring& folder) {
  std::set<std::wstring> names;
  std::vector<platform::FindData> entries;
  if (!platform::ListFolder(folder, &entries)) return names;
  for (const auto& e : entries)
    if (!e.directory && !e.special) names.insert(e.name);
  return names;
}

bool FolderExists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_directory(platform::NativePath(path), ec);
}

}  // namespace

// ---- notification map -------------------------------------------------------------------------

DUI_BEGIN_MESSAGE_MAP(CKavriCameraDlg, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, OnClick)
DUI_ON_MSGTYPE(L"dbclickoption", OnDbClickOption)
DUI_END_MESSAGE_MAP()

// ---- construction and destruction -------------------------------------------------------------

CKavriCameraDlg::CKavriCameraDlg() : m_defaultFolder(platform::DefaultMediaFolder()) {
  CreateExportThreadPool();
}

CKavriCameraDlg::~CKavriCameraDlg() {
  // The window must be gone before the members it reaches are; the modal loop normally ended it.
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyUIWindow(m_hWnd);
  StopWorkerThreads();
  if (!m_thumbnailFolder.empty()) DeleteThumbnailCacheFiles();
}

void CKavriCameraDlg::StopWorkerThreads() {
  // The feeder first, so that nothing submits to the pool while it stops.
  m_exportFeeder.StopThread();
  m_localLoader.Stop();
  m_openedThumbnails.Stop();
  // Stops the pool: running jobs are told to stop and waited for, waiting jobs are cancelled.
  delete m_pExportPool;
  m_pExportPool = nullptr;
  for (HANDLE* thread : {&m_hLocalLoaderThread, &m_hCameraLoaderThread}) {
    if (*thread) {
      ::WaitForSingleObject(*thread, INFINITE);
      ::CloseHandle(*thread);
      *thread = nullptr;
    }
  }
}

void CKavriCameraDlg::DeleteThumbnailCacheFiles() {
  if (m_thumbnailFolder.empty()) return;
  for (const std::wstring& name : FilesOf(m_thumbnailFolder)) {
    if (!IsGuidBmpName(name)) continue;  // not one of ours: the user's
    std::error_code ec;
    std::filesystem::remove(platform::NativePath(platform::PathJoin(m_thumbnailFolder, name)), ec);
  }
}

// ---- window base ------------------------------------------------------------------------------

LPCTSTR CKavriCameraDlg::GetWindowClassName() const { return L"CKavriCameraDlg"; }
void CKavriCameraDlg::OnFinalMessage(HWND hWnd) { WindowImplBase::OnFinalMessage(hWnd); }
void CKavriCameraDlg::InitWindow() {}
CDuiString CKavriCameraDlg::GetSkinFolder() { return L"KavriCameraRes_en\\"; }
CDuiString CKavriCameraDlg::GetSkinFile() { return L"File.xml"; }
// Escape does not close the main window (the window base would take it for a click on
// "closebtn" and end the application); the dialogs, menus and pop-ups it opens keep their Escape.
LRESULT CKavriCameraDlg::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam == VK_ESCAPE) return FALSE;
  return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}
UILIB_RESOURCETYPE CKavriCameraDlg::GetResourceType() const { return UILIB_FILE; }
LRESULT CKavriCameraDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

CControlUI* CKavriCameraDlg::CreateControl(LPCTSTR pstrClass) {
  if (pstrClass && platform::EqualsNoCase(pstrClass, L"OptionEx")) return new COptionUIEx;
  return nullptr;
}

void CKavriCameraDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
    OnSelectChanged(msg);
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
    OnItemSelect(msg);
    // A row of the local list was selected or unselected: its status line follows, once per
    // batch of selections ("Select all" selects every row).
    if (m_pLocalFileList && msg.pSender == m_pLocalFileList) RequestStatusRefresh();
  }
  WindowImplBase::Notify(msg);
  SyncGyroCheck();
}

void CKavriCameraDlg::OnItemSelect(TNotifyUI&) {}

// ---- window messages --------------------------------------------------------------------------

LRESULT CKavriCameraDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CAMERA_FILES_LOADED:
      FillCameraFileExplorer();
      break;
    case WM_LOCAL_FILES_LOADED:
      OnLocalFilesLoaded(static_cast<unsigned>(wParam));
      break;
    case WM_EXPORT_PROGRESS:
      OnExportProgressMessage(static_cast<int>(wParam), lParam);
      break;
    case WM_EXPORT_PROGRESS_FLUSH:
      FlushExportProgress();
      break;
    case WM_EXPORT_JOB_FAILED:
      if (lParam) OnExportJobFailed(static_cast<int>(wParam), reinterpret_cast<const wchar_t*>(lParam));
      break;
    case WM_EXPORT_OUTPUT_NAME:
      if (lParam) OnExportOutputName(static_cast<int>(wParam), reinterpret_cast<const wchar_t*>(lParam));
      break;
    case WM_KC_LOCAL_ROWS:
      BuildPendingLocalRows();
      break;
    case WM_KC_LOCAL_THUMBNAILS:
      OnLocalThumbnailsMade();
      break;
    case WM_LOCAL_FILES_EMPTY:
      OnLocalFilesEmpty(static_cast<unsigned>(wParam));
      break;
    case WM_EXPORT_FAILED_NOTICE:
      OnExportFailedNotice(wParam, lParam);
      break;
    case WM_DEVICECHANGE:
      OnDeviceChange(wParam, lParam);
      break;
    case WM_KC_USER_MESSAGE5:
      OnUserMessage5(wParam, lParam);
      break;
    case WM_KC_USER_MESSAGE6:
      OnUserMessage6(wParam, lParam);
      break;
    case WM_KC_RAISE_WINDOW:
      OnRaiseWindow();
      break;
    case WM_KC_END_SESSION:
      OnEndSession(static_cast<int>(wParam));
      break;
    case WM_KC_EXPORT_ROWS:
      AddAwaitingExportRows();
      break;
    case WM_KC_STATUS_REFRESH:
      RefreshSelectionStatus();
      break;
    default:
      break;
  }
  // No handler consumes a message: every one goes on to the window base.
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CKavriCameraDlg::OnDeviceChange(WPARAM, LPARAM) { return 0; }
LRESULT CKavriCameraDlg::OnUserMessage5(WPARAM, LPARAM) { return 0; }
LRESULT CKavriCameraDlg::OnUserMessage6(WPARAM, LPARAM) { return 0; }

void CKavriCameraDlg::OnExportFailedNotice(WPARAM wParam, LPARAM lParam) {
  const auto* text = reinterpret_cast<const wchar_t*>(lParam);
  if (!text || !IsExportNoticeWanted(static_cast<int>(wParam))) return;
  // A copy: the platform releases the posted text once this message has been handled, and the
  // box runs a nested loop.
  const std::wstring shown(text);
  ::MessageBoxW(m_hWnd, shown.c_str(), L"", MB_OK | MB_ICONEXCLAMATION);
}

void CKavriCameraDlg::OnRaiseWindow() {
  if (!::IsWindow(m_hWnd)) return;
  platform::Trace("KavriCamera: a second start asked for the window\n");
  // Back from the icon when the user had minimised it, then above the other windows.
  ::ShowWindow(m_hWnd, SW_RESTORE);
  // Above the other windows of the screen, whatever the library thinks is in front.
  ::BringWindowToTop(m_hWnd);
  if (::GetForegroundWindow() != m_hWnd) ::SetForegroundWindow(m_hWnd);
}

void CKavriCameraDlg::OnEndSession(int signalNumber) {
  platform::Trace("KavriCamera: signal %d, closing\n", signalNumber);
  if (::IsWindow(m_hWnd)) Close(IDCANCEL);
}

// ---- window initialisation --------------------------------------------------------------------

const std::vector<const wchar_t*>& CKavriCameraDlg::LookedUpControlNames() {
  static const std::vector<const wchar_t*> names{
      L"tabCaption",         L"leftFileTab",        L"leftCodecTab",
      L"localFileDetail",    L"localFileHomePage",  L"LocalFileWaiting",
      L"CameraOnLine",       L"CameraOffLine",      L"CameraWaiting",
      L"cameraInfoText",     L"cameraLogo",         L"myCameraOpt",
      L"localFileOpt",       L"CodecingOpt",        L"CodecedOpt",
      L"LocalFileList",      L"cameraFileExplorerPanel", L"ExportCodecingPanel",
      L"ExportCodecFinishList", L"navEditInfo",     L"editCameraFolder",
      L"editFinishCodecDirectory", L"editLocalFolder", L"CameraFileAllSelectedChkBox",
      L"LocalFileAllSelectedChkBox", L"LocalFileGyroCalibrationChkBox", L"ExportCodecingAllSelected",
  };
  return names;
}

void CKavriCameraDlg::LookUpControls() {
  m_missingControls.clear();
  auto find = [this](const wchar_t* name) {
    CControlUI* c = m_PaintManager.FindControl(name);
    if (!c) {
      m_missingControls.push_back(name);
      platform::Trace("KavriCamera: the skin has no control \"%s\"\n", WideToUtf8(name).c_str());
    }
    return c;
  };
  m_pTabCaption = As<CTabLayoutUI>(find(L"tabCaption"), L"TabLayout");
  m_pLeftFileTab = As<CTabLayoutUI>(find(L"leftFileTab"), L"TabLayout");
  m_pLeftCodecTab = As<CTabLayoutUI>(find(L"leftCodecTab"), L"TabLayout");
  m_pLocalFileDetail = find(L"localFileDetail");
  m_pLocalFileHomePage = find(L"localFileHomePage");
  m_pLocalFileWaiting = find(L"LocalFileWaiting");
  m_pCameraOnLine = find(L"CameraOnLine");
  m_pCameraOffLine = find(L"CameraOffLine");
  m_pCameraWaiting = find(L"CameraWaiting");
  m_pCameraInfoText = As<CLabelUI>(find(L"cameraInfoText"), L"Label");
  m_pCameraLogo = find(L"cameraLogo");
  m_pMyCameraOpt = As<COptionUI>(find(L"myCameraOpt"), L"Option");
  m_pLocalFileOpt = As<COptionUI>(find(L"localFileOpt"), L"Option");
  m_pCodecingOpt = As<COptionUI>(find(L"CodecingOpt"), L"Option");
  m_pCodecedOpt = As<COptionUI>(find(L"CodecedOpt"), L"Option");
  m_pLocalFileList = As<CListUI>(find(L"LocalFileList"), L"List");
  m_pCameraFileExplorerPanel = As<CContainerUI>(find(L"cameraFileExplorerPanel"), L"Container");
  m_pExportCodecingPanel = As<CContainerUI>(find(L"ExportCodecingPanel"), L"Container");
  m_pExportCodecFinishList = As<CListUI>(find(L"ExportCodecFinishList"), L"List");
  m_pNavEditInfo = As<CLabelUI>(find(L"navEditInfo"), L"Label");
  m_pEditCameraFolder = As<CEditUI>(find(L"editCameraFolder"), L"Edit");
  m_pEditFinishCodecDirectory = As<CEditUI>(find(L"editFinishCodecDirectory"), L"Edit");
  m_pEditLocalFolder = As<CEditUI>(find(L"editLocalFolder"), L"Edit");
  m_pCameraFileAllSelectedChkBox = As<COptionUI>(find(L"CameraFileAllSelectedChkBox"), L"Option");
  m_pLocalFileAllSelectedChkBox = As<COptionUI>(find(L"LocalFileAllSelectedChkBox"), L"Option");
  m_pLocalFileGyroCalibrationChkBox = As<COptionUI>(find(L"LocalFileGyroCalibrationChkBox"), L"Option");
  m_pExportCodecingAllSelected = As<COptionUI>(find(L"ExportCodecingAllSelected"), L"Option");
  // Found once: a lookup by name walks the whole tree, rows included.
  for (int slot = 0; slot < 4; ++slot) m_pStatusLabels[slot] = m_PaintManager.FindControl(kStatusLabels[slot]);
}

void CKavriCameraDlg::SettleFolders() {
  // The data drive's root; the home folder when the detector knows none, so the folders are
  // never relative to the working directory.
  m_downloadRoot = m_cameraDetector.GetDataDrive();
  if (m_downloadRoot.empty()) m_downloadRoot = platform::HomeFolder();
  m_downloadRoot = platform::WithTrailingSeparator(platform::ToSlashes(m_downloadRoot));
  m_downloadFolder = m_downloadRoot + L"KavriDownLoad/";
  m_thumbnailFolder = m_downloadFolder + L"videoThumbnail/";
  for (const std::wstring* folder : {&m_downloadFolder, &m_thumbnailFolder, &m_defaultFolder}) {
    if (!FolderExists(*folder)) {
      std::error_code ec;
      std::filesystem::create_directory(platform::NativePath(*folder), ec);  // one level
    }
  }
  // What a run that was killed or crashed left behind.
  DeleteThumbnailCacheFiles();
}

void CKavriCameraDlg::OnWindowInit(TNotifyUI&) {
  LookUpControls();
  SettleFolders();
  // The whole path, however long. The exports go to the default folder until the user picks
  // another, so the finished exports are found there too: without it the finished page named no
  // folder and "Open folder" did nothing after exports to the default folder.
  for (CEditUI* edit : {m_pEditCameraFolder, m_pEditLocalFolder, m_pEditFinishCodecDirectory}) {
    if (!edit) continue;
    edit->SetMaxChar(0);
    edit->SetText(m_defaultFolder.c_str());
  }
  SyncGyroCheck();
  UpdateExportFinishedStatusText();
  if (m_pLocalFileOpt) m_pLocalFileOpt->Selected(true, true);
}

// ---- pages ------------------------------------------------------------------------------------

void CKavriCameraDlg::SelectPageOption(COptionUI* selected, COptionUI* other) {
  if (selected) selected->SetTextColor(kSelectedOptionColor);
  if (other) other->SetTextColor(kOtherOptionColor);
}

void CKavriCameraDlg::OnSelectChanged(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  auto selected = [](COptionUI* o) { return o && o->IsSelected(); };
  if (name == L"fileCaptionOpt") {
    if (m_pTabCaption) m_pTabCaption->SelectItem(0, true);
    if (selected(m_pMyCameraOpt)) UpdateCameraStatusText();
    else if (selected(m_pLocalFileOpt)) UpdateLocalStatusText();
  } else if (name == L"exportCodecCaptionOpt") {
    if (m_pTabCaption) m_pTabCaption->SelectItem(1, true);
    if (selected(m_pCodecingOpt)) UpdateExportingStatusText();
    if (selected(m_pCodecedOpt)) UpdateExportFinishedStatusText();
  } else if (name == L"myCameraOpt") {
    if (m_pLeftFileTab) m_pLeftFileTab->SelectItem(0, true);
    SelectPageOption(m_pMyCameraOpt, m_pLocalFileOpt);
    UpdateCameraStatusText();
  } else if (name == L"localFileOpt") {
    if (m_pLeftFileTab) m_pLeftFileTab->SelectItem(1, true);
    SelectPageOption(m_pLocalFileOpt, m_pMyCameraOpt);
    UpdateLocalStatusText();
  } else if (name == L"CodecingOpt") {
    if (m_pLeftCodecTab) m_pLeftCodecTab->SelectItem(0, true);
    SelectPageOption(m_pCodecingOpt, m_pCodecedOpt);
    UpdateExportingStatusText();
  } else if (name == L"CodecedOpt") {
    if (m_pLeftCodecTab) m_pLeftCodecTab->SelectItem(1, true);
    SelectPageOption(m_pCodecedOpt, m_pCodecingOpt);
    UpdateExportFinishedStatusText();
  } else if (name == L"exportCodecingItemChkBox" || name == L"ExportCodecingAllSelected" ||
             name == L"LocalFileAllSelectedChkBox") {
    // A row's check box or a page's "Select all" changed: the status lines follow once the
    // click that changed it is over.
    RequestStatusRefresh();
  }
}

// ---- gyro check box -----------------------------------------------------------------------------

void CKavriCameraDlg::SyncGyroCheck() {
  m_bGyroChecked.store(m_pLocalFileGyroCalibrationChkBox && m_pLocalFileGyroCalibrationChkBox->IsSelected(),
                       std::memory_order_release);
}

bool CKavriCameraDlg::IsGyroCalibrationChecked() const { return m_bGyroChecked.load(std::memory_order_acquire); }

// ---- status texts -----------------------------------------------------------------------------

void CKavriCameraDlg::UpdateCameraStatusText() {
  SetStatusText(StatusSlotCamera, FormatW(L"已选中%d项  |  总共%d项", cameraSelectedCount, cameraFileTotal));
}

// The local page shows its list: the rows the user selected and the rows listed. (The tile-view
// counters localSelectedCount and localFileTotal belong to the date-grouped view, which builds no
// tiles, so they are not what the page shows.)
void CKavriCameraDlg::UpdateLocalStatusText() {
  int selected = 0, total = 0;
  if (m_pLocalFileList) {
    total = m_pLocalFileList->GetCount();
    selected = static_cast<int>(m_pLocalFileList->GetSelectedItems().size());
  }
  if (selected == 0 && m_pLocalFileAllSelectedChkBox && m_pLocalFileAllSelectedChkBox->IsSelected())
    RequestStatusRefresh();
  SetStatusText(StatusSlotLocal, FormatW(L"已选中%d项  |  总共%d项", selected, total));
}

// The queue rows and the rows whose check box is ticked, counted on the page itself, so the
// counters are what the page shows whatever changed the rows.
void CKavriCameraDlg::UpdateExportingStatusText() {
  if (m_pExportCodecingPanel) {
    int checked = 0;
    const int rows = m_pExportCodecingPanel->GetCount();
    for (int i = 0; i < rows; ++i) {
      CControlUI* box = m_PaintManager.FindSubControlByName(m_pExportCodecingPanel->GetItemAt(i),
                                                            L"exportCodecingItemChkBox");
      auto* option = box ? static_cast<COptionUI*>(box->GetInterface(L"Option")) : nullptr;
      if (option && option->IsSelected()) ++checked;
    }
    m_nQueueRowsCount = rows;
    m_nCheckedRowsCount = checked;
  }
  if (m_nCheckedRowsCount == 0 && m_pExportCodecingAllSelected && m_pExportCodecingAllSelected->IsSelected())
    RequestStatusRefresh();
  SetStatusText(StatusSlotExporting,
                FormatW(L"已选中%d项  |  总共%d项", m_nCheckedRowsCount, m_nQueueRowsCount));
}

void CKavriCameraDlg::RequestStatusRefresh() {
  if (m_bStatusRefreshPosted || !m_hWnd) return;
  m_bStatusRefreshPosted = ::PostMessageW(m_hWnd, WM_KC_STATUS_REFRESH, 0, 0) != FALSE;
}

// Runs after the click that changed a selection has finished (an option toggles itself after its
// click was handled): a page's "Select all" that ticks no row any more is unticked, and both
// status lines show what the pages hold now.
void CKavriCameraDlg::RefreshSelectionStatus() {
  m_bStatusRefreshPosted = false;
  const bool localRowSelected = m_pLocalFileList && !m_pLocalFileList->GetSelectedItems().empty();
  if (!localRowSelected && m_pLocalFileAllSelectedChkBox) m_pLocalFileAllSelectedChkBox->Selected(false, false);
  UpdateExportingStatusText();
  if (m_nCheckedRowsCount == 0 && m_pExportCodecingAllSelected) m_pExportCodecingAllSelected->Selected(false, false);
  UpdateLocalStatusText();
  m_bStatusRefreshPosted = false;  // the updates above asked for nothing more
}

void CKavriCameraDlg::UpdateExportFinishedStatusText() {
  const int finished = m_pExportCodecFinishList ? m_pExportCodecFinishList->GetCount() : 0;
  SetStatusText(StatusSlotFinished, FormatW(L"总共%d项", finished));
}

void CKavriCameraDlg::ClearStatusText() { SetStatusText(StatusSlotCleared, L""); }

void CKavriCameraDlg::SetStatusText(int slot, const std::wstring& text) {
  if (slot >= 0 && slot < 4) {
    if (CControlUI* label = m_pStatusLabels[slot]) label->SetText(text.c_str());
  } else if (slot == StatusSlotCleared) {
    for (CControlUI* label : m_pStatusLabels)
      if (label) label->SetText(L"");
  }
}

// ---- pool callbacks ---------------------------------------------------------------------------

void CKavriCameraDlg::OnJobBegin(LONG, CExportJobBase*) {}

// A job's slot goes back whether it ran, failed or was cancelled before it ran. The job removes
// every file it made itself and reports its outcome by message; a file that carries the output's
// name without the job having made it (it was there first) is never deleted here.
void CKavriCameraDlg::OnJobEnd(LONG, CExportJobBase*, _tagExportCodecingItemInfo) {
  m_exportFeeder.JobFinished();
}

void CKavriCameraDlg::OnJobCancel(LONG, CExportJobBase*, _tagExportCodecingItemInfo) {
  m_exportFeeder.JobFinished();
}

void CKavriCameraDlg::OnJobProgress(LONG, CExportJobBase*, LONGLONG, LONGLONG) {}
void CKavriCameraDlg::OnJobError(LONG, CExportJobBase*, DWORD, const wchar_t*) {}

// ---- item templates ---------------------------------------------------------------------------

CControlUI* CKavriCameraDlg::BuildFromTemplate(CDialogBuilder& builder, LPCTSTR templateFile) {
  CControlUI* row = nullptr;
  if (builder.GetMarkup()->IsValid()) {
    row = builder.Create(nullptr, &m_PaintManager);
  } else {
    row = builder.Create(templateFile, L"xml", nullptr, &m_PaintManager);
  }
  if (!row) {
    platform::Trace("KavriCamera: no row from %s: %s\n", WideToUtf8(templateFile).c_str(),
                    WideToUtf8(builder.GetLastErrorMessage()).c_str());
  }
  return row;
}
