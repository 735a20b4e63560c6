// The main window: the application's only top-level window, built from the skin "File.xml".
//
// Two pages chosen by caption options: the file page (camera page and local files page) and the
// export page (export queue and finished exports). The window object owns what the user works
// on: the export pool and its settings, the camera detector, the local and camera file records,
// the export feeder (the export lists and the thread that submits their records to the pool) and
// the handles of its worker threads. It is the export pool's callback object and the receiver of
// every message the worker threads post.
//
// Threads. Construction, notifications, messages and destruction run on the UI thread. Worker
// threads reach the window only by posting the messages below and through the members their
// blocks name; they never touch a control. The one setting they read, the gyro check box, is
// kept by the UI thread in an atomic (IsGyroCalibrationChecked).
//
// Destruction (after the modal loop): the feeder thread is stopped and joined, the export pool is
// stopped (running jobs told to stop, waiting ones cancelled) and deleted, the loader threads are
// joined, and the thumbnail files the system made are deleted. No thread of the window runs on
// after the object is gone.
//
// The operations live in several files, one per page or concern:
//   kavricameradlg.cpp   construction, window initialisation, pages, messages, status texts,
//                        destruction (this header's frame)
//   exportpage.cpp       export queue rows, progress, finished rows
//   localfiles.cpp       local files page
//   camerapage.cpp       camera page
//   commands.cpp         click and double-click dispatch by control name
// Add declarations to the block of their page below.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "duilib/duilib.h"
#include "kavricamera/exportcodec/exportcodecpooljob.h"
#include "kavricamera/medialib/cameradetector.h"
#include "kavricamera/medialib/fileexploreitem.h"
#include "kavricamera/medialib/localfileloader.h"
#include "kavricamera/medialib/utilfunc.h"
#include "kavricamera/threadpool/exportcodecinginfo.h"
#include "kavricamera/threadpool/exportjobfeeder.h"
#include "kavricamera/threadpool/exportmessages.h"
#include "kavricamera/threadpool/ftlthreadpool.h"
#include "platform/sync.h"

// ---- messages of the main window (wParam, lParam as stated) ----------------------------------
// Posted (0, 0) by the camera loader thread; handled by FillCameraFileExplorer.
constexpr UINT WM_CAMERA_FILES_LOADED = WM_USER + 1;
// Posted (0, 0) by the local loader thread after it stored its result; FillLocalFileExplorer.
constexpr UINT WM_LOCAL_FILES_LOADED = WM_USER + 2;
// Nothing posts these two; their handlers do nothing.
constexpr UINT WM_KC_USER_MESSAGE5 = WM_USER + 5;
constexpr UINT WM_KC_USER_MESSAGE6 = WM_USER + 6;
// WM_EXPORT_PROGRESS (WM_USER + 7) and WM_EXPORT_FAILED_NOTICE (WM_USER + 160): exportmessages.h.
// Posted (0, 0) by the local loader thread when the folder held no media.
constexpr UINT WM_LOCAL_FILES_EMPTY = WM_USER + 150;
// Posted (0, 0) by the window to itself while scanned files still wait for their rows.
constexpr UINT WM_KC_LOCAL_ROWS = WM_USER + 173;
// Posted (0, 0) by the picture maker of opened recordings after each picture.
constexpr UINT WM_KC_LOCAL_THUMBNAILS = WM_USER + 174;
// Posted (0, 0) when a second start of the application asks this one to come to the front.
constexpr UINT WM_KC_RAISE_WINDOW = WM_USER + 170;
// Posted (signal number, 0) when the process is asked to end (SIGTERM, SIGINT, SIGHUP): the
// window closes without asking; the destruction then stops the exports and cleans up.
constexpr UINT WM_KC_END_SESSION = WM_USER + 171;
// Posted (0, 0) by the window to itself: show the export progress kept since the last one.
constexpr UINT WM_EXPORT_PROGRESS_FLUSH = WM_USER + 172;
// WM_EXPORT_JOB_FAILED (WM_USER + 161) and WM_EXPORT_OUTPUT_NAME (WM_USER + 162): exportmessages.h.
// Posted (0, 0) by the window to itself while export records still wait for their queue rows.
constexpr UINT WM_KC_EXPORT_ROWS = WM_USER + 181;
// Posted (0, 0) by the window to itself, once per batch of selection changes: the status lines
// and the pages' "Select all" boxes follow the selection (RefreshSelectionStatus).
constexpr UINT WM_KC_STATUS_REFRESH = WM_USER + 180;

// Status slots of SetStatusText.
enum StatusSlot {
  StatusSlotCamera = 0,
  StatusSlotLocal = 1,
  StatusSlotExporting = 2,
  StatusSlotFinished = 3,
  StatusSlotCleared = 5,
};

// The export pool and job types of the export job (exportcodecpooljob.h).
using CExportThreadPool = ExportThreadPool;
using CExportJobBase = ExportJobBase;
// Date text -> records of that date, in date order.
using FileGroupMap = std::map<std::wstring, std::vector<_tagFileExploreItemInfo>>;
// Group number -> selected item numbers.
using SelectionMap = std::map<int, std::set<int>>;

class CKavriCameraDlg : public DuiLib::WindowImplBase, public ExportPoolCallBack, public IExportJobOwner {
 public:
  // ---- frame (kavricameradlg.cpp) --------------------------------------------------------------
  // Builds the members, the camera detector (reads "config.ini"), creates and starts the export
  // pool with no worker running. No window yet.
  CKavriCameraDlg();
  ~CKavriCameraDlg() override;

  LPCTSTR GetWindowClassName() const override;  // "CKavriCameraDlg"
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;
  void InitWindow() override;  // nothing: initialisation runs on "windowinit"
  DuiLib::CDuiString GetSkinFolder() override;  // "KavriCameraRes_en\"
  DuiLib::CDuiString GetSkinFile() override;    // "File.xml"
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
  DuiLib::UILIB_RESOURCETYPE GetResourceType() const override;  // a file
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;  // "OptionEx" -> COptionUIEx

  DUI_DECLARE_MESSAGE_MAP()

 public:
  // Notification map handlers.
  void OnWindowInit(DuiLib::TNotifyUI& msg);
  void OnSelectChanged(DuiLib::TNotifyUI& msg);
  void OnItemSelect(DuiLib::TNotifyUI& msg);  // nothing

  // Any thread: whether "LocalFileGyroCalibrationChkBox" was selected when the UI thread last
  // looked (after every notification and at window initialisation).
  bool IsGyroCalibrationChecked() const override;

  // Status texts: each formats its text and hands it to SetStatusText with its slot. Slots 0 to 3
  // show in the labels "CameraFileExplorerStatusbarinfo", "LocalFileExplorerStatusbarinfo",
  // "ExportCodecStatusbarinfo" and "ExportCodecFinishStatusbarinfo"; slot 5 empties all four.
  void UpdateCameraStatusText();
  void UpdateLocalStatusText();
  void UpdateExportingStatusText();
  void UpdateExportFinishedStatusText();  // counts the rows of "ExportCodecFinishList"
  void ClearStatusText();
  void SetStatusText(int slot, const std::wstring& text);
  // Posts WM_KC_STATUS_REFRESH unless one is on its way.
  void RequestStatusRefresh();
  void RefreshSelectionStatus();

  // Every control name OnWindowInit looks up, in lookup order.
  static const std::vector<const wchar_t*>& LookedUpControlNames();
  // The names among them the skin did not hold (empty when the skin is complete).
  const std::vector<std::wstring>& MissingControlNames() const { return m_missingControls; }

  // The folders settled at window initialisation (empty before).
  const std::wstring& DownloadFolder() const { return m_downloadFolder; }
  const std::wstring& ThumbnailFolder() const { return m_thumbnailFolder; }
  const std::wstring& DefaultFolder() const { return m_defaultFolder; }

  // Deletes the thumbnail files the system makes (named by a GUID in registry form + ".bmp") from
  // the thumbnail folder, whichever run made them: at window initialisation (what a killed run
  // left) and at destruction. Folders and every other file, such as the user's, are left alone.
  void DeleteThumbnailCacheFiles();

  // The main window's paint manager (tests and the application).
  DuiLib::CPaintManagerUI& PaintManager() { return m_PaintManager; }

  // A row built from an item template: from the builder's parsed template when it has one, else
  // by loading the file (with this window's paint manager, no callback, no parent). Null when the
  // template cannot be built.
  DuiLib::CControlUI* BuildFromTemplate(DuiLib::CDialogBuilder& builder, LPCTSTR templateFile);

  // Pool callbacks (pool's worker thread, or the cancelling thread for OnJobCancel).
  void OnJobBegin(LONG nJobIndex, CExportJobBase* pJob) override;
  void OnJobEnd(LONG nJobIndex, CExportJobBase* pJob, _tagExportCodecingItemInfo itemInfo) override;
  void OnJobCancel(LONG nJobIndex, CExportJobBase* pJob, _tagExportCodecingItemInfo itemInfo) override;
  void OnJobProgress(LONG nJobIndex, CExportJobBase* pJob, LONGLONG nCurPos, LONGLONG nTotalSize) override;
  void OnJobError(LONG nJobIndex, CExportJobBase* pJob, DWORD dwError, const wchar_t* pszDesc) override;

  // Window messages of the table.
  LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);  // nothing
  LRESULT OnUserMessage5(WPARAM wParam, LPARAM lParam);  // nothing
  LRESULT OnUserMessage6(WPARAM wParam, LPARAM lParam);  // nothing
  // Shows the failure text (an owned wide string in lParam, released by the platform after the
  // message) in a message box owned by this window, exclamation icon, empty caption.
  void OnExportFailedNotice(WPARAM wParam, LPARAM lParam);
  // Brings the window to the front (a second start asked for it).
  void OnRaiseWindow();
  // Closes the window without the exit question (the process was asked to end).
  void OnEndSession(int signalNumber);

  // ---- commands (commands.cpp) ----------------------------------------------------------------
  // The click dispatch: the sender's name goes through ClickRoutes in order (equal names, or
  // names that contain a tile prefix); the first route that matches runs its action, then the
  // window base's click handling follows unless the action said to stop there.
  void OnClick(DuiLib::TNotifyUI& msg) override;
  virtual void OnDbClickOption(DuiLib::TNotifyUI& msg);
  // The record a tile name stands for: the camera view's for a name that begins with the camera
  // prefix, else the local view's (a prefix inside the name: group 0, item 0). False when the
  // name has no tile prefix or its numbers name no record.
  bool FindTileRecord(const std::wstring& name, _tagFileExploreItemInfo* record);
  enum ClickAction {
    ClickExitQuestion, ClickChangeCameraFolder, ClickChangeLocalFolder, ClickOpenLocalFile,
    ClickNavChangeFolder, ClickNavBack, ClickOpenFinishedFolder, ClickCameraTile, ClickLocalTile,
    ClickExportLocalFiles, ClickRemoveLocalFiles, ClickRemoveCameraFiles, ClickFinishedTile,
    ClickCameraSelectAll, ClickLocalSelectAll, ClickGyroCheckBox, ClickCameraGroupCheckBox,
    ClickExportRowPause, ClickExportRowDelete, ClickExportSelectAll, ClickExportRowCheck,
    ClickPauseCheckedRows, ClickDeleteCheckedRows, ClickExportCameraFiles, ClickNothing,
  };
  struct ClickRoute {
    const wchar_t* name;
    bool contains;  // the name contains the text (tile names); else the whole name equals it
    ClickAction action;
  };
  static const std::vector<ClickRoute>& ClickRoutes();
  static const ClickRoute* FindClickRoute(const std::wstring& name);
  // Runs a route's action; false when the window base's click handling must not follow.
  virtual bool RunClickAction(ClickAction action, DuiLib::TNotifyUI& msg);
  // Group and item numbers of a tile name: prefix, group, "_", item.
  static void ParseItemIndices(const std::wstring& name, const std::wstring& prefix, int& group, int& item);
  void OnGyroCalibrationCheckBox(DuiLib::TNotifyUI& msg);  // nothing: the box is read when a job runs
  // The checked-rows count of an export row's check box, before the click changes it.
  void CountExportRowCheck(DuiLib::TNotifyUI& msg);
  // Opens the folder of "editFinishCodecDirectory" in the file manager; false (and nothing
  // further) when it is empty or not a folder.
  bool OpenFinishedExportsFolder();
  // Closing: true when exports are pending or submitted and not ended.
  bool HasExportsInProgress() const;
  // Asks "Transcoding in progress, do you really want to quit?" when exports are in progress;
  // Yes stops them all (StopAllExports) and lets the window close, No changes nothing.
  bool AskExitWhileExporting();
  // Stops the feeder, empties the pending list, cancels every submitted job by its record, waits
  // for them to end and removes the queue rows.
  void StopAllExports();

  // ---- export page (exportpage.cpp) -----------------------------------------------------------
  // Rows and records. Every queue row's tag (its user data, "%d") is the record's own id
  // (recordId, from the row counter); the export's messages carry that id, and the pool's job
  // index is looked up in the running list only to call the pool. The lists are the feeder's
  // (m_exportFeeder), changed under its lock. All of this block runs on the UI thread except
  // StartNextExportJob (feeder thread) and GetExportWindow (any thread).
  void CreateExportThreadPool();
  void ApplyExportThreadCounts();
  void StopExportThreadPool();
  HWND GetExportWindow() const override { return m_hWnd; }
  // "<stem>_<tick><ext>" for .mp4/.jpg/.jpeg names (any case), then a 1 ms sleep; others unchanged.
  static void MakeExportOutputName(const std::wstring& fileName, std::wstring& output);
  // Whether a file of that name can be exported: .mp4, .jpg or .jpeg in any case.
  static bool IsExportableFile(const std::wstring& fileName);
  // Gives the record its id and output name and adds its queue row. False (no row, no id) for a
  // file the exports cannot handle or a template that builds no row; the caller must not queue
  // such a record, and tells the user with ShowRefusedExports.
  bool AddExportQueueItem(_tagExportCodecingItemInfo& record);
  // One message box naming the files that were not queued because they cannot be exported.
  void ShowRefusedExports(const std::vector<std::wstring>& fileNames);
  // Feeder thread: moves the first pending record to the running list and submits its job
  // (paused when its row was paused meanwhile); a refused submission fails the row.
  void StartNextExportJob();
  // WM_EXPORT_PROGRESS: values below 10000 are kept per record and shown once per batch of
  // messages (WM_EXPORT_PROGRESS_FLUSH); 10000 shows at once after the record's kept value.
  void OnExportProgressMessage(int recordId, LPARAM progress);
  void FlushExportProgress();
  // Shows a whole percent on the record's row; 100 completes it. Virtual so that a test can count
  // how often a row is redrawn.
  virtual void UpdateExportProgress(int recordId, int percent);
  bool FindExportRowByJobIndex(int& rowPosition, int recordId);  // by row tag
  void MoveExportItemToFinishedList(int recordId);
  void AddFinishedExportRow(const _tagExportCodecingItemInfo& record);
  // WM_EXPORT_JOB_FAILED: the row shows "Transcode Failed" with the reason as its tool tip and
  // the record leaves the running list; it never reaches the finished list.
  void OnExportJobFailed(int recordId, const std::wstring& reason);
  // The failed row's button: the record is queued again as a new export (a new id and output
  // name) on the same row, back at "Queuing". False when the row has not failed.
  bool RetryExportRecord(int recordId);
  // WM_EXPORT_OUTPUT_NAME: the record's output went in under another name.
  void OnExportOutputName(int recordId, const std::wstring& name);
  void OnExportItemPauseClick(DuiLib::TNotifyUI& msg);
  void OnExportItemDeleteClick(DuiLib::TNotifyUI& msg);  // after the user's Yes
  void HandleExportItemButton(DuiLib::TNotifyUI& msg);
  void PauseSelectedExportItems(DuiLib::TNotifyUI& msg);
  void DeleteSelectedExportItems(DuiLib::TNotifyUI& msg);
  void SelectAllExportItems(DuiLib::TNotifyUI& msg);
  void OnExportFinishImageClick(DuiLib::TNotifyUI& msg);
  void AddExportFinishedItem(_tagExportCodecingItemInfo record);
  void MakeGuidBmpPath(std::wstring& out);
  int MeasureTextWidth(const wchar_t* text, int fontIndex);
  // Row operations by record id: pause or resume (true: pause), delete. A running job is paused
  // or stopped through the pool; a record not yet submitted is paused or taken out of the queue.
  void PauseExportRecord(int recordId, bool pause);
  void DeleteExportRecord(int recordId);
  // False for the failure notice of an export whose row the user deleted: no box for that.
  bool IsExportNoticeWanted(int recordId) const;

  // ---- local files page (localfiles.cpp) ------------------------------------------------------
  // Adds the newest scan's records to the list (each file once) and shows the detail view; the
  // rows are built kLocalRowsPerTurn at a time, one batch per WM_KC_LOCAL_ROWS.
  void FillLocalFileExplorer();
  void BuildPendingLocalRows();
  // The scanned records whose rows are not built yet join the records at once (before an export).
  void TakePendingLocalRows();
  static constexpr std::size_t kLocalRowsPerTurn = 200;
  // WM_LOCAL_FILES_LOADED / WM_LOCAL_FILES_EMPTY with the scan's generation in wParam; messages
  // of an older scan change nothing.
  void OnLocalFilesLoaded(unsigned generation);
  void OnLocalFilesEmpty(unsigned generation);
  // WM_KC_LOCAL_THUMBNAILS: opened recordings whose picture is made get it on their rows.
  void OnLocalThumbnailsMade();
  void OnOpenLocalFile(DuiLib::TNotifyUI& msg);      // "btnOpenLocalFile"
  void OnNavBack(DuiLib::TNotifyUI& msg);            // "navBackBtn"
  void OnChangeLocalFolder(DuiLib::TNotifyUI& msg);  // "btnChangeLocalFolder"
  void OnNavChangeFolder(DuiLib::TNotifyUI& msg);    // "navChangeFolder"
  // The folder pick of OnNavChangeFolder as an operation of its own (no control is bound to it):
  // the home page hides as soon as a folder is picked, and the detail view stays as it is while
  // a new folder is scanned.
  void ChangeLocalFolder();
  // The open-file dialog for one media file: movies (true) or images. The chosen file's path goes
  // to path; cancelled, or a path that is not an existing file, leaves path as it was. Returns
  // whether a file was chosen.
  bool ShowOpenMediaFileDialog(std::wstring& path, bool movies);
  void OnLocalFileItemClick(DuiLib::TNotifyUI& msg);
  void RemoveSelectedLocalFiles(DuiLib::TNotifyUI& msg);
  void SelectAllLocalFiles();
  // The open-files dialog: names of files not opened before in this run, and their folder
  // (ending with a separator). False when cancelled or nothing new was chosen.
  // The files chosen again that an earlier open of this run listed already (listed, exported,
  // failed or removed since) go to *refused, by name.
  bool OpenLocalFilesDialog(std::vector<std::wstring>& names, std::wstring& folder,
                            std::vector<std::wstring>* refused = nullptr);
  // One message box naming the files of an open that were opened before in this run.
  void ShowRefusedOpens(const std::vector<std::wstring>& names);
  void AddLocalFiles(std::vector<std::wstring> names, std::wstring folder);
  void BuildLocalFileList(std::vector<_tagFileExploreItemInfo> records);
  void FillLocalFileRow(DuiLib::CControlUI* row, const _tagFileExploreItemInfo& record);
  // The picture of a row of "LocalFileListItem.xml" (local and finished rows); empty: none.
  void SetLocalFileRowPicture(DuiLib::CControlUI* row, const std::wstring& picture);
  // The folder browser (folders only); false and an empty folder when cancelled or not a folder.
  bool BrowseForFolder(std::wstring& folder);
  void FitNavInfoWidth();
  void StartLocalFileLoader();
  bool UpdateMpeg4Flag();
  static DuiLib::CDuiString LocalFileTypeIcon(const std::wstring& typeText);
  const std::vector<_tagFileExploreItemInfo>& LocalFileRecords() const { return m_localFileRecords; }

  // ---- camera page (camerapage.cpp) -----------------------------------------------------------
  // Nothing in the window starts the camera loader: StartCameraFileLoader is the page's entry.
  // Searches for the camera (UpdateDeviceLabel) and, when one is found whose drive is not known
  // yet, starts CameraFileLoaderThread (after a scan still running has ended). Its handle, or null.
  HANDLE StartCameraFileLoader(BOOL force);
  // Searches for the camera and shows the result in "cameraInfoText" and the three views; false
  // at once when not forced and the camera's drive is known. Returns whether a camera is there.
  BOOL UpdateDeviceLabel(BOOL force);
  // Loader thread: scans the camera's drive into cameraFileGroups and posts WM_CAMERA_FILES_LOADED,
  // also for a drive without media (the page then shows no tiles instead of waiting for ever).
  static unsigned CameraFileLoaderThread(void* param);
  // WM_CAMERA_FILES_LOADED: the page shows cameraFileGroups as date groups of tiles (once).
  void FillCameraFileExplorer();
  void BuildCameraFileGroup(const std::wstring& date, std::vector<_tagFileExploreItemInfo>* records, int group);
  // Click handlers.
  void OnChangeCameraFolder(DuiLib::TNotifyUI& msg);
  void OnCameraFileItemClick(DuiLib::TNotifyUI& msg);
  void RemoveSelectedCameraFiles(DuiLib::TNotifyUI& msg);
  void OnCameraSelectAll(DuiLib::TNotifyUI& msg);
  void OnCameraGroupCheckBox(DuiLib::TNotifyUI& msg);
  // "CameraFileExportSelectedBtn": the selected camera files are queued for export to the folder
  // of "editCameraFolder", as the local list's files are.
  void ExportSelectedCameraFiles(DuiLib::TNotifyUI& msg);

  // ---- export feeding (exportfeeding.cpp) -----------------------------------------------------
  // "LocalFileExportSelectedBtn": every listed file not exported before in this run becomes an
  // export record to the folder of "editLocalFolder", with its queue row; the list is emptied and
  // the user is told which files were skipped as exported before.
  void ExportSelectedFilesToDirectory(DuiLib::TNotifyUI& msg);
  // The same feeding for the tiles selected in the local date-grouped view (localSelection, in
  // group and item order), to the folder of "editLocalFolder"; the list of local files is left
  // as it is. No control is bound to it.
  void ExportSelectedLocalTilesToDirectory(DuiLib::TNotifyUI& msg);
  enum ExportTargetCheck { ExportTargetOk, ExportTargetEmpty, ExportTargetMissing, ExportTargetDenied };
  // Checks the output folder text; on success *folder is it with a trailing separator, case kept.
  static ExportTargetCheck CheckExportTarget(const std::wstring& text, std::wstring* folder);
  static const wchar_t* ExportTargetMessage(ExportTargetCheck check);
  // The export folder typed into edit, checked; a refused one is named to the user in a message
  // box and false is returned.
  bool TakeExportTarget(DuiLib::CEditUI* edit, std::wstring* folder);
  // Gives each record its queue row (records the exports cannot handle are refused and named to
  // the user), appends the queued ones to the pending list, opens the export page and starts the
  // feeder thread (once).
  void QueueExportBatch(std::vector<_tagExportCodecingItemInfo>& batch);
  // WM_KC_EXPORT_ROWS: the records still waiting for their rows get them, a turn at a time.
  void AddAwaitingExportRows();
  static constexpr DWORD kExportRowsTurnMs = 20;
  static constexpr std::size_t kExportRowsPerTurn = 16;
  // Export records to the target folder for the files not exported before in this run (their
  // names go to *skipped), and the message box naming the skipped ones (none when empty).
  void MakeExportBatch(const std::vector<_tagFileExploreItemInfo>& records, const std::wstring& target,
                       std::vector<_tagExportCodecingItemInfo>* batch, std::vector<std::wstring>* skipped);
  void ShowSkippedExports(const std::vector<std::wstring>& skipped);
  // A message box's text: heading, then a line per name, ten at most (a box with a line per file
  // of a large folder would not fit any screen), then how many more there are.
  static std::wstring NamesBoxText(const wchar_t* heading, const std::vector<std::wstring>& names);

 protected:
  // ---- members, in construction order ------------------------------------------------------
  // Export pool and its settings.
  CExportThreadPool* m_pExportPool = nullptr;
  LONG m_nMaxWaitingJobs = 100;
  LONG m_nMinThreads = 0;
  LONG m_nMaxThreads = 1;
  // The last open-files dialog of "btnOpenLocalFile".
  std::wstring m_lastOpenedFolder;
  std::vector<std::wstring> m_lastOpenedNames;
  // File groups (guarded by m_lock), local records (row i of "LocalFileList" is record i).
  FileGroupMap cameraFileGroups;
  FileGroupMap localFileGroups;
  std::vector<_tagFileExploreItemInfo> m_localFileRecords;
  bool m_bMpeg4 = false;
  std::set<std::wstring> m_openedFileKeys;

  // Named skin controls, null until OnWindowInit.
  DuiLib::CTabLayoutUI* m_pTabCaption = nullptr;
  DuiLib::CTabLayoutUI* m_pLeftFileTab = nullptr;
  DuiLib::CTabLayoutUI* m_pLeftCodecTab = nullptr;
  DuiLib::CControlUI* m_pLocalFileDetail = nullptr;
  DuiLib::CControlUI* m_pLocalFileHomePage = nullptr;
  DuiLib::CControlUI* m_pLocalFileWaiting = nullptr;
  DuiLib::CControlUI* m_pCameraOnLine = nullptr;
  DuiLib::CControlUI* m_pCameraOffLine = nullptr;
  DuiLib::CControlUI* m_pCameraWaiting = nullptr;
  DuiLib::CLabelUI* m_pCameraInfoText = nullptr;
  DuiLib::CControlUI* m_pCameraLogo = nullptr;
  DuiLib::COptionUI* m_pMyCameraOpt = nullptr;
  DuiLib::COptionUI* m_pLocalFileOpt = nullptr;
  DuiLib::COptionUI* m_pCodecingOpt = nullptr;
  DuiLib::COptionUI* m_pCodecedOpt = nullptr;
  DuiLib::CListUI* m_pLocalFileList = nullptr;
  DuiLib::CContainerUI* m_pCameraFileExplorerPanel = nullptr;
  DuiLib::CContainerUI* m_pExportCodecingPanel = nullptr;
  DuiLib::CListUI* m_pExportCodecFinishList = nullptr;
  DuiLib::CLabelUI* m_pNavEditInfo = nullptr;
  DuiLib::CEditUI* m_pEditCameraFolder = nullptr;
  DuiLib::CEditUI* m_pEditFinishCodecDirectory = nullptr;
  DuiLib::CEditUI* m_pEditLocalFolder = nullptr;
  DuiLib::COptionUI* m_pCameraFileAllSelectedChkBox = nullptr;
  DuiLib::COptionUI* m_pLocalFileAllSelectedChkBox = nullptr;
  DuiLib::COptionUI* m_pLocalFileGyroCalibrationChkBox = nullptr;
  DuiLib::COptionUI* m_pExportCodecingAllSelected = nullptr;
  // The finished-tile container; the skin has none, so it stays null.
  DuiLib::CContainerUI* m_pExportFinishTileContainer = nullptr;

  CCameraDetector m_cameraDetector;
  // Item-template builders; each keeps its parsed template after the first row.
  DuiLib::CDialogBuilder m_cameraTileBuilder;   // "FileExplorerPanelItem.xml"
  DuiLib::CDialogBuilder m_localRowBuilder;     // "LocalFileListItem.xml"
  DuiLib::CDialogBuilder m_finishedRowBuilder;  // "LocalFileListItem.xml" (finished exports)
  DuiLib::CDialogBuilder m_exportRowBuilder;    // "ExportCodecingItem.xml"

  // Loader threads (joined by the destruction).
  HANDLE m_hCameraLoaderThread = nullptr;
  HANDLE m_hLocalLoaderThread = nullptr;
  unsigned m_nLastLoaderThreadId = static_cast<unsigned>(-1);
  std::wstring m_cameraFolder;
  std::wstring m_localFolder;
  // Guards the camera and local file groups and their dates between loaders and the UI thread.
  CCritSection m_lock;

  // Folders: set at window initialisation, absolute, each ending with a separator.
  std::wstring m_downloadRoot;
  std::wstring m_downloadFolder;   // download root + "KavriDownLoad/"
  std::wstring m_thumbnailFolder;  // download folder + "videoThumbnail/"
  std::wstring m_defaultFolder;    // "C:\Velt360\" (~/Velt360/)

  std::vector<std::wstring> cameraGroupDates;
  std::vector<std::wstring> localGroupDates;
  SelectionMap cameraSelection;
  SelectionMap localSelection;

  // Finished tiles' records and the row counter (the pending and running lists are the feeder's,
  // m_exportFeeder below).
  std::vector<_tagExportCodecingItemInfo> m_finishedRecords;
  int m_nRowCounter = 0;
  std::set<std::wstring> m_exportKeys;

  // Counters.
  int cameraFileTotal = 0;
  int localFileTotal = 0;
  int m_nQueueRowsCount = 0;
  int cameraSelectedCount = 0;
  int localSelectedCount = 0;
  int m_nCheckedRowsCount = 0;

  // The local loader thread: one scan at a time, the newest one delivers.
  CLocalFileLoader m_localLoader;
  // Scanned records waiting for their rows.
  std::deque<_tagFileExploreItemInfo> m_pendingLocalRows;
  // Pictures of the recordings opened through the open-files dialog, made on a thread of its own.
  CVideoThumbnailQueue m_openedThumbnails;

  // ---- export page state (exportpage.cpp) ----------------------------------------------------
  // The export lists under their lock, and the feeder thread (ExportJobFeederThread).
  CExportJobFeeder m_exportFeeder{[this] { StartNextExportJob(); }};
  // UI thread: what a row shows beyond its controls, by record id.
  struct ExportRowState {
    bool paused = false;
    bool deleted = false;  // the user deleted the row while its job ran
    bool failed = false;
    std::wstring outputName;  // the name the output has (or will have)
    std::wstring outputFolder;
    _tagExportCodecingItemInfo record;  // as queued: what a retry queues again
  };
  std::map<int, ExportRowState> m_exportRows;
  std::map<int, LPARAM> m_exportProgress;  // kept values not yet shown
  // Export records whose queue rows are not built yet (AddAwaitingExportRows), and the names of
  // the refused ones of the batch being queued.
  std::deque<_tagExportCodecingItemInfo> m_exportsAwaitingRows;
  std::vector<std::wstring> m_refusedExports;
  bool m_bExportRowsPosted = false;
  bool m_bExportFlushPosted = false;

 private:
  void LookUpControls();
  void SettleFolders();
  void SelectPageOption(DuiLib::COptionUI* selected, DuiLib::COptionUI* other);
  void SyncGyroCheck();
  void StopWorkerThreads();
  // A folder pick that names another folder than the last: the waiting view, the navigation
  // text, the check boxes set as a new folder wants them, and the loader started.
  void ScanNewLocalFolder(const std::wstring& folder);

  // Camera page (m_lock held): empties the panel and the page's bookkeeping; rebuilds the page
  // from cameraFileGroups; group g's tile layout and records (null when g is stale).
  void ClearCameraPage();
  void RebuildCameraPageLocked();
  void LayOutCameraGroup(DuiLib::CControlUI* group, DuiLib::CTileLayoutUI* layout, int tiles);
  DuiLib::CTileLayoutUI* CameraGroupLayout(int group) const;
  std::vector<_tagFileExploreItemInfo>* CameraGroupRecords(int group);
  unsigned m_nCameraLoaderThreadId = 0;

  DuiLib::CControlUI* m_pStatusLabels[4] = {};  // by status slot
  bool m_bStatusRefreshPosted = false;
  std::atomic<bool> m_bGyroChecked{false};
  std::vector<std::wstring> m_missingControls;
};
