// The export page of the main window: queue rows, their progress and outcome, pause, resume and
// delete, the finished list; and StartNextExportJob, which the feeder thread calls.
//
// Rows and records meet by the record's own id (the row's tag). The pending and running lists
// are the feeder's, changed under its lock; everything else here is the UI thread's.
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <thread>

#include "kavricamera/app/kavricameradlg.h"
#include "kavricamera/medialib/guid.h"
#include "kavricamera/medialib/shellthumbnail.h"
#include "platform/text.h"
#include "platform/trace.h"

using namespace DuiLib;

namespace {

using Look = const wchar_t* const[3];
constexpr Look kRunningLook = {L"ExportCodecPage\\pause-initial.png", L"ExportCodecPage\\pause-hover.png",
                               L"ExportCodecPage\\pause-click.png"};
constexpr Look kPausedLook = {L"ExportCodecPage\\done-initial-done.png", L"ExportCodecPage\\done-hover-done.png",
                              L"ExportCodecPage\\done-click-done.png"};
constexpr Look kFailedLook = {L"ExportCodecPage\\refresh-initial.png", L"ExportCodecPage\\refresh-hover.png",
                              L"ExportCodecPage\\refresh-click.png"};
// The pause button's tool tips: the skin's, and the failed row's, whose button retries.
constexpr const wchar_t* kPauseTip = L"Pause / resume";
constexpr const wchar_t* kRetryTip = L"Retry the export";
constexpr const wchar_t* kProgressRunning = L"ExportCodecPage\\schedule-ing.png";
constexpr const wchar_t* kProgressStopped = L"ExportCodecPage\\schedule-stop.png";

// The state a running record takes when its row is deleted before its job had an index: the
// start routine then stops the job it submits.
constexpr int kDeletedState = -1;

// The type icon of an exported file. Records from the camera page carry the type codes "0"
// and "1" instead of a type name, so the file's own name decides.
CDuiString TypeIcon(const _tagFileExploreItemInfo& info) {
  // Any road other than kVideo, kNone included, gets the still icon.
  const bool video = CExportCodecPoolJob::RoadOf(info.fileName) == CExportCodecPoolJob::Road::kVideo;
  return FormatW(L"file='%s' source='0,0,29,29' dest='0,0,25,25'",
                 video ? L"FilePage\\VideoType.png" : L"FilePage\\ImgType.png");
}

// The type column of a finished row: the record's type name, or for the camera page's type
// codes the name the local files list gives such a file.
std::wstring TypeName(const _tagFileExploreItemInfo& info) {
  // Any other type name is returned unchanged; a "0" or "1" whose file name is neither video nor
  // still keeps its code.
  if (info.typeText != L"0" && info.typeText != L"1") return info.typeText;
  switch (CExportCodecPoolJob::RoadOf(info.fileName)) {
    case CExportCodecPoolJob::Road::kVideo: return L"MP4 File";
    case CExportCodecPoolJob::Road::kStill: return L"JPEG File";
    default: return info.typeText;
  }
}

// Finds the named control inside one row and casts what GetInterface returns for the given
// interface name; a null row or a missing control gives null.
template <class T>
T* Sub(CPaintManagerUI& pm, CControlUI* row, const wchar_t* name, const wchar_t* interfaceName) {
  CControlUI* c = row ? pm.FindSubControlByName(row, name) : nullptr;
  return c ? static_cast<T*>(c->GetInterface(interfaceName)) : nullptr;
}

// Any member is null when the row's template has no such control, so every use below checks it
// first.
struct RowControls {
  COptionUI* check = nullptr;
  CControlUI* name = nullptr;
  CControlUI* size = nullptr;
  CControlUI* thumbnail = nullptr;
  CControlUI* status = nullptr;
  CControlUI* percent = nullptr;
  CButtonUI* pause = nullptr;
  CButtonUI* del = nullptr;
  CProgressUI* progress = nullptr;
};

// Looks up each control by its name in the ExportCodecingItem template; called again on each use
// instead of being kept.
RowControls ControlsOf(CPaintManagerUI& pm, CControlUI* row) {
  RowControls c;
  c.check = Sub<COptionUI>(pm, row, L"exportCodecingItemChkBox", L"Option");
  c.name = Sub<CControlUI>(pm, row, L"exportCodecingItemImageName", L"Control");
  c.size = Sub<CControlUI>(pm, row, L"exportCodecingItemImageSize", L"Control");
  c.thumbnail = Sub<CControlUI>(pm, row, L"exportCodecingItemImageThumbnail", L"Control");
  c.status = Sub<CControlUI>(pm, row, L"exportCodecingItemCodecingStatus", L"Control");
  c.percent = Sub<CControlUI>(pm, row, L"exportCodecingItemCodecingPercent", L"Control");
  c.pause = Sub<CButtonUI>(pm, row, L"exportCodecingItemPauseBtn", L"Button");
  c.del = Sub<CButtonUI>(pm, row, L"exportCodecingItemDeleteBtn", L"Button");
  c.progress = Sub<CProgressUI>(pm, row, L"exportCodecingItemProgress", L"Progress");
  return c;
}

// Takes the three images in the order normal, hot, pushed; a null button is ignored.
void SetLook(CButtonUI* button, Look look) {
  if (!button) return;
  button->SetNormalImage(look[0]);
  button->SetHotImage(look[1]);
  button->SetPushedImage(look[2]);
}

void SetText(CControlUI* c, const std::wstring& text) {
  if (c) c->SetText(text.c_str());
}

// The row's user data is the record id written in decimal by AddExportQueueItem; a null row gives
// 0, and so does text that does not parse.
int TagOf(CControlUI* row) { return row ? static_cast<int>(std::wcstol(row->GetUserData().c_str(), nullptr, 10)) : 0; }

// The predicate handed to the feeder's list operations, so they match a record by its id alone.
bool SameRecord(const _tagExportCodecingItemInfo& r, int recordId) { return r.recordId == recordId; }

// The folder gets a trailing separator before the UTF-8 name is appended, so a folder given with
// or without one yields the same path.
std::string OutputPath(const std::wstring& folder, const std::wstring& name) {
  return platform::NativePath(platform::WithTrailingSeparator(folder)) + WideToUtf8(name);
}

}  // namespace

// ---- pool -------------------------------------------------------------------------------------

void CKavriCameraDlg::CreateExportThreadPool() {
  // A second call keeps the first pool.
  if (m_pExportPool) return;
  m_pExportPool = new CExportThreadPool(this, m_nMaxWaitingJobs);
  // A row paused before its export began waits for its resume without holding the single
  // worker: the rows behind it run meanwhile.
  m_pExportPool->SetPassOverPausedWaitingJobs(true);
  // Started with the minimum and maximum thread counts; ApplyExportThreadCounts passes later
  // changes on.
  m_pExportPool->Start(m_nMinThreads, m_nMaxThreads);
}

void CKavriCameraDlg::ApplyExportThreadCounts() {
  // With no pool yet, the counts take effect when CreateExportThreadPool starts one.
  if (m_pExportPool) m_pExportPool->SetThreadsCount(m_nMinThreads, m_nMaxThreads);
}

void CKavriCameraDlg::StopExportThreadPool() {
  if (!m_pExportPool) return;
  // Waits at most 5000 ms; the pointer is kept, so a later CreateExportThreadPool does nothing.
  m_pExportPool->Stop();
  m_pExportPool->Wait(5000);
}

// ---- queue rows -------------------------------------------------------------------------------

bool CKavriCameraDlg::IsExportableFile(const std::wstring& fileName) {
  // Exportable means RoadOf gives any road other than kNone.
  return CExportCodecPoolJob::RoadOf(fileName) != CExportCodecPoolJob::Road::kNone;
}

// The name is made from the tick count; after a successful make the thread sleeps 1 ms, so the
// next name made gets a later tick and two rows do not share a name.
void CKavriCameraDlg::MakeExportOutputName(const std::wstring& fileName, std::wstring& output) {
  if (CExportCodecPoolJob::MakeOutputName(fileName, GetTickCount(), &output))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Builds one queue row for the record, gives the record its id and output name and stores its
// state; false when the file is not exportable, there is no panel or the template fails, and the
// caller then drops the record.
bool CKavriCameraDlg::AddExportQueueItem(_tagExportCodecingItemInfo& record) {
  if (!IsExportableFile(record.fileInfo.fileName)) {
    platform::Trace("KavriCamera: %s is not queued: only .mp4, .jpg and .jpeg files are exported\n",
                    WideToUtf8(record.fileInfo.fileName).c_str());
    return false;
  }
  if (!m_pExportCodecingPanel) return false;
  CControlUI* row = BuildFromTemplate(m_exportRowBuilder, L"ExportCodecingItem.xml");
  if (!row) return false;
  const RowControls c = ControlsOf(m_PaintManager, row);
  // The counter only grows, and RetryExportRecord draws from it too, so no id is reused while the
  // window lives.
  ++m_nRowCounter;
  row->SetUserData(FormatW(L"%d", m_nRowCounter).c_str());
  record.recordId = m_nRowCounter;
  // The name made here may be replaced by OnExportOutputName once the job reports its output.
  MakeExportOutputName(record.fileInfo.fileName, record.fileInfo.exportName);
  // MakeExportBatch sets unselected to 1, so rows it queues start unchecked.
  if (c.check) c.check->Selected(record.fileInfo.unselected == 0, true);
  SetText(c.name, record.fileInfo.exportName);
  SetText(c.size, record.fileInfo.sizeText);
  if (c.progress) c.progress->SetValue(0);
  SetText(c.percent, L"0%");
  if (c.thumbnail) c.thumbnail->SetBkImage(TypeIcon(record.fileInfo).c_str());
  // operator[] creates the entry; the row's state keeps a copy of the record for a later retry.
  ExportRowState& state = m_exportRows[record.recordId];
  state.outputName = record.fileInfo.exportName;
  state.outputFolder = record.outputFolder;
  state.record = record;
  // The state comes from MakeExportBatch: with m_nMaxThreads 8 and a batch of 10, records 1 to 8
  // show Transcoding at 0% and records 9 and 10 show Queuing with an empty percent.
  switch (record.state) {
    case ExportItemStateTranscoding:
      SetText(c.status, L"Transcoding");
      SetLook(c.pause, kRunningLook);
      break;
    case ExportItemStatePaused:
      SetText(c.status, L"Paused");
      SetLook(c.pause, kPausedLook);
      if (c.progress) c.progress->SetForeImage(kProgressStopped);
      state.paused = true;
      break;
    case ExportItemStateFailed:
      SetText(c.status, L"Transcode Failed");
      SetLook(c.pause, kFailedLook);
      if (c.pause) c.pause->SetToolTip(kRetryTip);
      state.failed = true;
      break;
    case ExportItemStateQueuing:
      SetText(c.percent, L"");
      SetText(c.status, L"Queuing");
      SetLook(c.pause, kRunningLook);
      break;
    // Any other state keeps only the defaults set above.
    default:
      break;
  }
  m_pExportCodecingPanel->Add(row);
  return true;
}

void CKavriCameraDlg::ShowRefusedExports(const std::vector<std::wstring>& fileNames) {
  if (fileNames.empty()) return;
  const std::wstring text = NamesBoxText(L"Only .mp4, .jpg and .jpeg files can be exported. Not queued:", fileNames);
  ::MessageBoxW(m_hWnd, text.c_str(), L"", MB_OK | MB_ICONEXCLAMATION);
}

// ---- submission (feeder thread) ---------------------------------------------------------------

void CKavriCameraDlg::StartNextExportJob() {
  // Runs on the feeder thread; without a pool no record is taken, so it stays pending.
  if (!m_pExportPool) return;
  _tagExportCodecingItemInfo record;
  if (!m_exportFeeder.TakeNextPending(&record)) return;
  const bool pausedAtSubmit = record.state == ExportItemStatePaused;
  // A record paused while pending is submitted as a paused job.
  auto* job = new CExportCodecPoolJob(record, this, pausedAtSubmit ? TRUE : FALSE);
  LONG index = 0;
  if (!m_pExportPool->SubmitJob(job, &index, 100)) {
    delete job;  // a refused job stays the caller's
    const int id = record.recordId;
    // The refused record is handed back to the feeder by its id; the posted message lets the UI
    // thread mark the row failed through OnExportJobFailed.
    m_exportFeeder.SubmissionRefused([id](const _tagExportCodecingItemInfo& r) { return SameRecord(r, id); });
    PostExportText(m_hWnd, WM_EXPORT_JOB_FAILED, id, L"the export queue did not take the job");
    return;
  }
  // The row may have been paused, resumed or deleted while the job had no index: bring the job
  // in line with what the row asks now.
  int wanted = ExportItemStateQueuing;
  // The index is stored under the feeder's lock; until then PauseExportRecord and
  // DeleteExportRecord on the UI thread could only change the record's state, which is read back
  // here.
  m_exportFeeder.WithLists([&](CExportJobFeeder::RecordList&, CExportJobFeeder::RecordList& running) {
    for (auto& r : running) {
      if (r.recordId != record.recordId) continue;
      r.jobIndex = index;
      wanted = r.state;
      break;
    }
  });
  // A row deleted while its job had no index carries kDeletedState, so the job is cancelled as
  // soon as it has one.
  if (wanted == kDeletedState) {
    m_pExportPool->CancelJob(index);
  } else if ((wanted == ExportItemStatePaused) != pausedAtSubmit) {
    if (wanted == ExportItemStatePaused) m_pExportPool->PauseJob(index);
    else m_pExportPool->ResumeJob(index);
  }
}

// ---- progress and outcome ---------------------------------------------------------------------

void CKavriCameraDlg::OnExportProgressMessage(int recordId, LPARAM progress) {
  // Progress is in hundredths of a percent: 10000 is 100% (10000 / 100), applied at once rather
  // than waiting for a flush.
  if (progress >= 10000) {
    // The closing value is never dropped, and comes after the record's kept one.
    m_exportProgress.erase(recordId);
    UpdateExportProgress(recordId, static_cast<int>(progress / 100));
    return;
  }
  // Earlier values are coalesced per record: only the latest is kept until the flush, and at most
  // one flush message is outstanding.
  m_exportProgress[recordId] = progress;
  // If posting fails the flag stays false, so the next progress value tries again.
  if (!m_bExportFlushPosted) m_bExportFlushPosted = ::PostMessageW(m_hWnd, WM_EXPORT_PROGRESS_FLUSH, 0, 0) != FALSE;
}

void CKavriCameraDlg::FlushExportProgress() {
  // Cleared first, so progress arriving during this flush posts a new one.
  m_bExportFlushPosted = false;
  std::map<int, LPARAM> kept;
  kept.swap(m_exportProgress);
  for (const auto& [id, value] : kept) {
    // Example: 4999 gives 49; values under 100 give 0 and are skipped, so the row keeps its queued
    // look until it has reached 1%.
    const int percent = static_cast<int>(value / 100);  // truncated towards zero
    if (percent > 0) UpdateExportProgress(id, percent);
  }
}

// Despite the name, the match is the record id against each row's tag; rowPosition stays -1 when
// no row carries it.
bool CKavriCameraDlg::FindExportRowByJobIndex(int& rowPosition, int recordId) {
  rowPosition = -1;
  if (!m_pExportCodecingPanel) return false;
  for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i) {
    if (TagOf(m_pExportCodecingPanel->GetItemAt(i)) == recordId) {
      rowPosition = i;
      return true;
    }
  }
  return false;
}

void CKavriCameraDlg::UpdateExportProgress(int recordId, int percent) {
  // No entry when the row was deleted before its job ran or its state was already erased.
  const auto state = m_exportRows.find(recordId);
  // A failed row keeps what it shows: a value its job sent before the failure arrives late.
  const bool failed = state != m_exportRows.end() && state->second.failed;
  // A deleted row whose job completed anyway: its output is removed and its record and state go;
  // its row is gone already, so the update below finds none.
  if (percent >= 100 && state != m_exportRows.end() && state->second.deleted) {
    // The job finished as its row was deleted: the user asked for no output.
    std::error_code ec;
    // The error_code form keeps a missing or locked file from throwing.
    std::filesystem::remove(OutputPath(state->second.outputFolder, state->second.outputName), ec);
    m_exportFeeder.RemoveRunning([recordId](const _tagExportCodecingItemInfo& r) { return SameRecord(r, recordId); });
    m_exportRows.erase(state);
  }
  int position = -1;
  // A failed row is left as it is, and a row with no tag match gets nothing.
  if (!failed && FindExportRowByJobIndex(position, recordId)) {
    CControlUI* row = m_pExportCodecingPanel->GetItemAt(position);
    const RowControls c = ControlsOf(m_PaintManager, row);
    if (c.progress) c.progress->SetValue(percent);
    SetText(c.percent, FormatW(L"%d%%", percent));
    // MoveExportItemToFinishedList runs before the state is erased because it reads the output
    // name from that state.
    if (percent >= 100) {
      SetText(c.status, L"Transcode Completed");
      MoveExportItemToFinishedList(recordId);
      // The checked count loses the row only when its check was shown selected, never dropping
      // below 0.
      if (c.check && c.check->IsSelected() && m_nCheckedRowsCount > 0) --m_nCheckedRowsCount;
      m_pExportCodecingPanel->Remove(row);
      if (m_nQueueRowsCount > 0) --m_nQueueRowsCount;
      m_exportRows.erase(recordId);
    } else if (state == m_exportRows.end() || !state->second.paused) {
      SetText(c.status, L"Transcoding");
    }
  }
  UpdateExportingStatusText();
}

// Takes the record out of the running list under the feeder's lock; when it is no longer there no
// finished row is added.
void CKavriCameraDlg::MoveExportItemToFinishedList(int recordId) {
  _tagExportCodecingItemInfo record;
  bool found = false;
  m_exportFeeder.WithLists([&](CExportJobFeeder::RecordList&, CExportJobFeeder::RecordList& running) {
    for (auto it = running.begin(); it != running.end(); ++it) {
      if (it->recordId != recordId) continue;
      record = *it;
      running.erase(it);
      found = true;
      return;
    }
  });
  if (!found) return;
  const auto state = m_exportRows.find(recordId);
  // The row's state holds the name the job last reported, which may differ from the record's.
  if (state != m_exportRows.end()) record.fileInfo.exportName = state->second.outputName;
  AddFinishedExportRow(record);
}

// The finished row is built from the local files list's template and filled by control name.
void CKavriCameraDlg::AddFinishedExportRow(const _tagExportCodecingItemInfo& record) {
  CControlUI* row = BuildFromTemplate(m_finishedRowBuilder, L"LocalFileListItem.xml");
  if (!row) return;
  const _tagFileExploreItemInfo& info = record.fileInfo;
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"filename")) {
    c->SetBkImage(TypeIcon(info).c_str());
    c->SetText(info.fileName.c_str());
    // Where the export went, for the user who looks for it.
    c->SetToolTip(Utf8ToWide(OutputPath(record.outputFolder, info.exportName)).c_str());
  }
  {
    // A stitched still shows itself; a video the picture its source row had (none: no frame).
    const bool still = CExportCodecPoolJob::RoadOf(info.fileName) == CExportCodecPoolJob::Road::kStill;
    // A still shows the exported file itself; a video shows the source record's thumbnail path.
    const std::wstring picture = still ? Utf8ToWide(OutputPath(record.outputFolder, info.exportName)) : info.thumbnailPath;
    SetLocalFileRowPicture(row, picture);
  }
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"fileDate")) c->SetText(info.dateText.c_str());
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"fileType")) c->SetText(TypeName(info).c_str());
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"filesize")) c->SetText(info.sizeText.c_str());
  // With no finished list nothing owns the built row, so it is deleted.
  if (m_pExportCodecFinishList) m_pExportCodecFinishList->Add(row);
  else delete row;
  UpdateExportFinishedStatusText();
}

// A kept progress value is dropped so a flush already posted cannot move the failed row's bar.
void CKavriCameraDlg::OnExportJobFailed(int recordId, const std::wstring& reason) {
  m_exportProgress.erase(recordId);
  m_exportFeeder.RemoveRunning([recordId](const _tagExportCodecingItemInfo& r) { return SameRecord(r, recordId); });
  const auto state = m_exportRows.find(recordId);
  if (state != m_exportRows.end()) {
    state->second.failed = true;
    state->second.paused = false;
    // A row deleted earlier has no row left to show the failure, so its state is dropped here.
    if (state->second.deleted) m_exportRows.erase(state);
  }
  int position = -1;
  if (FindExportRowByJobIndex(position, recordId)) {
    const RowControls c = ControlsOf(m_PaintManager, m_pExportCodecingPanel->GetItemAt(position));
    SetText(c.status, L"Transcode Failed");
    if (c.status) c.status->SetToolTip(reason.c_str());
    SetLook(c.pause, kFailedLook);
    if (c.pause) c.pause->SetToolTip(kRetryTip);
    if (c.progress) c.progress->SetForeImage(kProgressStopped);
  }
  UpdateExportingStatusText();
}

// Only a failed, not deleted row still in the panel is retried; anything else returns false and
// changes nothing.
bool CKavriCameraDlg::RetryExportRecord(int recordId) {
  const auto found = m_exportRows.find(recordId);
  int position = -1;
  if (found == m_exportRows.end() || !found->second.failed || found->second.deleted ||
      !FindExportRowByJobIndex(position, recordId))
    return false;
  // The same source to the same folder as a new export: a new id, so that nothing of the failed
  // job reaches the row any more, and a new output name. The file's export key stays taken.
  ExportRowState state = found->second;
  // The old id's state and kept progress go, so late messages of the failed job find neither state
  // nor row.
  m_exportRows.erase(found);
  m_exportProgress.erase(recordId);
  _tagExportCodecingItemInfo record = state.record;
  // Example: with the counter at 12 the retry becomes record 13, and the row's tag is rewritten to
  // 13 below.
  record.recordId = ++m_nRowCounter;
  record.jobIndex = 0;
  record.state = ExportItemStateQueuing;
  MakeExportOutputName(record.fileInfo.fileName, record.fileInfo.exportName);
  state.failed = false;
  state.paused = false;
  state.outputName = record.fileInfo.exportName;
  state.record = record;
  // The copied state keeps the output folder and the deleted flag, which is false here.
  m_exportRows[record.recordId] = state;

  CControlUI* row = m_pExportCodecingPanel->GetItemAt(position);
  row->SetUserData(FormatW(L"%d", record.recordId).c_str());
  const RowControls c = ControlsOf(m_PaintManager, row);
  SetText(c.name, record.fileInfo.exportName);
  SetText(c.status, L"Queuing");
  if (c.status) c.status->SetToolTip(L"");
  SetText(c.percent, L"");
  if (c.progress) {
    c.progress->SetValue(0);
    c.progress->SetForeImage(kProgressRunning);
  }
  SetLook(c.pause, kRunningLook);
  if (c.pause) c.pause->SetToolTip(kPauseTip);

  // Appended as a new pending record; StartThread lets the feeder submit it.
  m_exportFeeder.AppendPending({record});
  m_exportFeeder.StartThread();
  UpdateExportingStatusText();
  platform::Trace("KavriCamera: export of %s retried as %s\n", WideToUtf8(record.fileInfo.fileName).c_str(),
                  WideToUtf8(record.fileInfo.exportName).c_str());
  return true;
}

// The job reports the name it actually wrote; it goes to the row's state, the running record and
// the row's name text.
void CKavriCameraDlg::OnExportOutputName(int recordId, const std::wstring& name) {
  const auto state = m_exportRows.find(recordId);
  if (state != m_exportRows.end()) state->second.outputName = name;
  m_exportFeeder.WithLists([&](CExportJobFeeder::RecordList&, CExportJobFeeder::RecordList& running) {
    for (auto& r : running)
      if (r.recordId == recordId) r.fileInfo.exportName = name;
  });
  int position = -1;
  if (FindExportRowByJobIndex(position, recordId))
    SetText(ControlsOf(m_PaintManager, m_pExportCodecingPanel->GetItemAt(position)).name, name);
}

// An id with no state left still wants its notices; only a deleted row's are suppressed.
bool CKavriCameraDlg::IsExportNoticeWanted(int recordId) const {
  const auto state = m_exportRows.find(recordId);
  return state == m_exportRows.end() || !state->second.deleted;
}

// ---- pause, resume, delete --------------------------------------------------------------------

void CKavriCameraDlg::PauseExportRecord(int recordId, bool pause) {
  // Not submitted yet: it waits in the pending list, passed over while paused, so the records
  // behind it go on.
  if (m_exportFeeder.SetPendingPaused([recordId](const _tagExportCodecingItemInfo& r) { return SameRecord(r, recordId); },
                                      pause))
    return;
  // The index stays 0 when the record is not running or its job has no index yet.
  LONG index = 0;
  m_exportFeeder.WithLists([&](CExportJobFeeder::RecordList&, CExportJobFeeder::RecordList& running) {
    for (auto& r : running) {
      if (r.recordId != recordId) continue;
      // A record without a job yet takes the state with it to its submission.
      if (r.state != kDeletedState) r.state = pause ? ExportItemStatePaused : ExportItemStateQueuing;
      index = r.jobIndex;
      return;
    }
  });
  // With index 0 no pool call is made; StartNextExportJob applies the stored state once it sets
  // the index.
  if (index > 0 && m_pExportPool) {
    if (pause) m_pExportPool->PauseJob(index);
    else m_pExportPool->ResumeJob(index);
  }
}

// Three cases: a pending record is removed before any job exists, a running record without a job
// index is marked kDeletedState, and one with an index has its job cancelled.
void CKavriCameraDlg::DeleteExportRecord(int recordId) {
  LONG index = 0;
  bool running = false;
  m_exportFeeder.WithLists([&](CExportJobFeeder::RecordList& pendingList, CExportJobFeeder::RecordList& runningList) {
    for (auto it = pendingList.begin(); it != pendingList.end(); ++it) {
      if (it->recordId == recordId) {
        pendingList.erase(it);  // never submitted
        return;
      }
    }
    for (auto& r : runningList) {
      if (r.recordId != recordId) continue;
      running = true;
      index = r.jobIndex;
      if (index == 0) r.state = kDeletedState;  // the start routine stops the job it submits
      return;
    }
  });
  m_exportProgress.erase(recordId);
  // Pending or already gone: no job will report back, so the state is erased at once.
  if (!running) {
    m_exportRows.erase(recordId);
    return;
  }
  // The job stops within a picture and removes what it wrote; its outcome message then takes the
  // record out of the running list (and removes an output that was complete already).
  m_exportRows[recordId].deleted = true;
  if (index > 0 && m_pExportPool) m_pExportPool->CancelJob(index);
}

// Both buttons share one handler, which tells them apart by the sender.
void CKavriCameraDlg::OnExportItemPauseClick(TNotifyUI& msg) { HandleExportItemButton(msg); }
void CKavriCameraDlg::OnExportItemDeleteClick(TNotifyUI& msg) { HandleExportItemButton(msg); }

// Scans the rows in order, comparing the sender with each row's pause and delete buttons.
void CKavriCameraDlg::HandleExportItemButton(TNotifyUI& msg) {
  if (!m_pExportCodecingPanel) return;
  const int count = m_pExportCodecingPanel->GetCount();
  for (int i = 0; i < count; ++i) {
    CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
    const RowControls c = ControlsOf(m_PaintManager, row);
    const int tag = TagOf(row);
    // operator[] creates a default state for any scanned row whose tag has none.
    ExportRowState& state = m_exportRows[tag];
    if (msg.pSender && msg.pSender == c.pause) {
      if (state.failed) {  // the failed row's button retries
        RetryExportRecord(tag);
        return;
      }
      // The toggle follows the stored flag, not the button's look.
      const bool pause = !state.paused;
      PauseExportRecord(tag, pause);
      state.paused = pause;
      SetLook(c.pause, pause ? kPausedLook : kRunningLook);
      if (c.progress) c.progress->SetForeImage(pause ? kProgressStopped : kProgressRunning);
      // A bar above 0 means the job has begun: resuming a row still at 0 shows Queuing again.
      const bool started = c.progress && c.progress->GetValue() > 0;
      SetText(c.status, pause ? L"Paused" : (started ? L"Transcoding" : L"Queuing"));
      return;
    }
    if (msg.pSender && msg.pSender == c.del) {
      // Read before the row is removed, while its check can still be asked.
      if (c.check && c.check->IsSelected() && m_nCheckedRowsCount > 0) --m_nCheckedRowsCount;
      DeleteExportRecord(tag);
      m_pExportCodecingPanel->Remove(row);
      if (m_nQueueRowsCount > 0) --m_nQueueRowsCount;
      UpdateExportingStatusText();
      return;
    }
  }
}

// Only checked rows that have not failed are paused; a row already paused is paused again.
void CKavriCameraDlg::PauseSelectedExportItems(TNotifyUI&) {
  if (!m_pExportCodecingPanel) return;
  for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i) {
    CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
    const RowControls c = ControlsOf(m_PaintManager, row);
    const int tag = TagOf(row);
    if (!c.check || !c.check->IsSelected() || m_exportRows[tag].failed) continue;
    PauseExportRecord(tag, true);
    m_exportRows[tag].paused = true;
    SetLook(c.pause, kPausedLook);
    if (c.progress) c.progress->SetForeImage(kProgressStopped);
    SetText(c.status, L"Paused");
  }
}

void CKavriCameraDlg::DeleteSelectedExportItems(TNotifyUI&) {
  if (!m_pExportCodecingPanel) return;
  // The index advances only past unchecked rows, because removing a row shifts the next one into
  // the same position.
  for (int i = 0; i < m_pExportCodecingPanel->GetCount();) {
    CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
    const RowControls c = ControlsOf(m_PaintManager, row);
    if (!c.check || !c.check->IsSelected()) {
      ++i;
      continue;
    }
    DeleteExportRecord(TagOf(row));
    m_pExportCodecingPanel->Remove(row);  // the next row moves into this position
    if (m_nQueueRowsCount > 0) --m_nQueueRowsCount;
    // Every removed row was checked, so each one lowers the checked count, never below 0.
    if (m_nCheckedRowsCount > 0) --m_nCheckedRowsCount;
  }
  UpdateExportingStatusText();
}

// The header box's state read here decides the direction: all rows are checked or unchecked, and
// the count becomes every queue row or 0.
void CKavriCameraDlg::SelectAllExportItems(TNotifyUI&) {
  if (!m_pExportCodecingPanel || !m_pExportCodecingAllSelected) return;
  const bool wasChecked = m_pExportCodecingAllSelected->IsSelected();
  for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i) {
    const RowControls c = ControlsOf(m_PaintManager, m_pExportCodecingPanel->GetItemAt(i));
    if (c.check) c.check->Selected(!wasChecked, true);
  }
  m_nCheckedRowsCount = wasChecked ? 0 : m_nQueueRowsCount;
  UpdateExportingStatusText();
}

// ---- finished tiles and helpers ---------------------------------------------------------------

void CKavriCameraDlg::OnExportFinishImageClick(TNotifyUI& msg) {
  // Refused while the queue panel has any row, finished or not.
  if (m_pExportCodecingPanel && m_pExportCodecingPanel->GetCount() > 0) {
    ::MessageBoxW(m_hWnd, L"The Export Task Is Running,Please Try Later!", L"", MB_OK);
    return;
  }
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  // The tile's name is "ExportCodecingFinishImage_<n>" as set by AddExportFinishedItem; the search
  // starts at index 1, and the number after the underscore indexes m_finishedRecords, e.g. "_3"
  // picks record 3.
  const std::size_t underscore = name.find(L'_', 1);
  if (underscore == std::wstring::npos) return;
  // A suffix that does not parse gives 0.
  const long position = std::wcstol(name.c_str() + underscore + 1, nullptr, 10);
  if (position < 0 || static_cast<std::size_t>(position) >= m_finishedRecords.size()) return;
  const _tagExportCodecingItemInfo record = m_finishedRecords[static_cast<std::size_t>(position)];
  const std::string path = OutputPath(record.outputFolder, record.fileInfo.exportName);
  (void)path;  // nothing further is done with it
}

// The record is taken by value: its thumbnail path is filled on this copy, which is then stored.
void CKavriCameraDlg::AddExportFinishedItem(_tagExportCodecingItemInfo record) {
  if (!m_pExportFinishTileContainer) return;  // the skin has no such container
  // A fresh builder for each tile, unlike the queue and finished rows, which use member builders.
  CDialogBuilder builder;
  CControlUI* tile = BuildFromTemplate(builder, L"ExportCodecFinishItem.xml");
  if (!tile) return;
  auto* image = Sub<CButtonUI>(m_PaintManager, tile, L"ExportCodecingFinishImage", L"Button");
  CControlUI* label = m_PaintManager.FindSubControlByName(tile, L"ExportCodecingFinishName");
  const std::string output = OutputPath(record.outputFolder, record.fileInfo.exportName);
  const std::wstring lowerName = platform::ToLowerAscii(record.fileInfo.fileName);
  // The lower-cased name counts as a video when ".mp4" appears anywhere after its first character;
  // any other file is copied as its own thumbnail.
  if (lowerName.find(L".mp4", 1) == std::wstring::npos) {
    record.fileInfo.exportThumbnailPath = m_thumbnailFolder + record.fileInfo.exportName;
    std::error_code ec;
    // Overwrites an existing copy; a failure leaves the error in ec and is not reported.
    std::filesystem::copy_file(output, platform::NativePath(record.fileInfo.exportThumbnailPath),
                               std::filesystem::copy_options::overwrite_existing, ec);
  } else {
    // A video's shell thumbnail is saved under a new GUID-named bitmap; without a bitmap the path
    // is set but no file is written.
    HBITMAP bitmap = ExtractShellThumbnail(Utf8ToWide(output));
    MakeGuidBmpPath(record.fileInfo.exportThumbnailPath);
    if (bitmap) {
      SaveBitmapToBmpFile(bitmap, record.fileInfo.exportThumbnailPath);
      ::DeleteObject(bitmap);
    }
  }
  if (image) {
    image->SetBkImage(record.fileInfo.exportThumbnailPath.c_str());
    if (record.fileInfo.typeText == L"1")
      image->SetForeImage(FormatW(L"file='%s' source='0,0,38,37' dest='50,30,88,67'", L"VideoPage\\videoLabel.png").c_str());
    // The suffix is the container's count before this Add, so tile n (from 0) matches index n of
    // m_finishedRecords while both grow together.
    image->SetName(FormatW(L"%s_%d", L"ExportCodecingFinishImage", m_pExportFinishTileContainer->GetCount()).c_str());
  }
  const std::wstring& shown = record.fileInfo.exportName;
  // The extension and its dot are cut: "clip_001.mp4" with extension "mp4" cuts 4 characters to
  // "clip_001"; a name no longer than that is shown whole.
  const std::size_t cut = record.fileInfo.extension.size() + 1;
  const std::wstring title = shown.size() > cut ? shown.substr(0, shown.size() - cut) : shown;
  if (label) {
    label->SetText(title.c_str());
    label->SetToolTip(title.c_str());
  }
  m_pExportFinishTileContainer->Add(tile);
  m_finishedRecords.push_back(record);
}

// A new GUID-named bitmap path in the thumbnail folder.
void CKavriCameraDlg::MakeGuidBmpPath(std::wstring& out) { out = m_thumbnailFolder + NewGuidString() + L".bmp"; }

int CKavriCameraDlg::MeasureTextWidth(const wchar_t* text, int fontIndex) {
  // A null or empty text measures 0 without asking the paint manager.
  if (!text || !*text) return 0;
  return m_PaintManager.MeasureText(text, fontIndex).cx;
}
