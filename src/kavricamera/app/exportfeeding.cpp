// Export feeding: the local list's files become export records in the pending list, each with its
// queue row, and the feeder thread hands them to the export pool, at most eight at a time.
#include <algorithm>

#include "kavricamera/app/kavricameradlg.h"
#include "platform/files.h"
#include "platform/text.h"

using namespace DuiLib;

namespace {

// Folders of the system that never receive exports, whatever the permissions say.
bool IsSystemFolder(const std::wstring& folder) {
  static const wchar_t* const kSystemFolders[] = {L"/", L"/usr/", L"/etc/", L"/boot/", L"/proc/", L"/sys/", L"/dev/"};
  return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                     [&](const wchar_t* f) { return folder == f; });
}

}  // namespace

CKavriCameraDlg::ExportTargetCheck CKavriCameraDlg::CheckExportTarget(const std::wstring& text, std::wstring* folder) {
  folder->clear();
  if (text.empty()) return ExportTargetEmpty;
  platform::FileAttributeData data;
  if (!platform::GetFileAttributeData(text, &data) || !data.directory) return ExportTargetMissing;
  // The folder keeps its case: on this file system another case names another folder.
  const std::wstring target = platform::WithTrailingSeparator(text);
  if (IsSystemFolder(target) || !platform::IsFolderWritable(target)) return ExportTargetDenied;
  *folder = target;
  return ExportTargetOk;
}

const wchar_t* CKavriCameraDlg::ExportTargetMessage(ExportTargetCheck check) {
  switch (check) {
    case ExportTargetEmpty: return L"please select directory to export";
    case ExportTargetMissing: return L"directory not exist";
    case ExportTargetDenied: return L"Access deny, please select another directory";
    case ExportTargetOk: break;
  }
  return L"";
}

bool CKavriCameraDlg::TakeExportTarget(CEditUI* edit, std::wstring* folder) {
  const ExportTargetCheck check = CheckExportTarget(edit ? std::wstring(edit->GetText()) : std::wstring(), folder);
  if (check == ExportTargetOk) return true;
  ::MessageBoxW(m_hWnd, ExportTargetMessage(check), L"KavriCamera", MB_OK);
  return false;
}

void CKavriCameraDlg::ExportSelectedFilesToDirectory(TNotifyUI&) {
  std::wstring target;
  if (!TakeExportTarget(m_pEditLocalFolder, &target)) return;
  TakePendingLocalRows();  // scanned files whose rows were not built yet go too
  std::vector<_tagExportCodecingItemInfo> batch;
  std::vector<std::wstring> skipped;
  MakeExportBatch(m_localFileRecords, target, &batch, &skipped);
  if (m_pLocalFileList) m_pLocalFileList->RemoveAll();
  m_localFileRecords.clear();
  UpdateLocalStatusText();
  QueueExportBatch(batch);
  ShowSkippedExports(skipped);
}

void CKavriCameraDlg::ExportSelectedLocalTilesToDirectory(TNotifyUI&) {
  std::wstring target;
  if (!TakeExportTarget(m_pEditLocalFolder, &target)) return;
  // The selected tiles' records, by group and then by item, as the selection orders them.
  std::vector<_tagFileExploreItemInfo> selected;
  {
    CAutoLock lock(&m_lock);
    for (const auto& [group, items] : localSelection) {
      if (group < 0 || group >= static_cast<int>(localGroupDates.size())) continue;
      const auto records = localFileGroups.find(localGroupDates[group]);
      if (records == localFileGroups.end()) continue;
      for (const int item : items)
        if (item >= 0 && item < static_cast<int>(records->second.size())) selected.push_back(records->second[item]);
    }
  }
  std::vector<_tagExportCodecingItemInfo> batch;
  std::vector<std::wstring> skipped;
  MakeExportBatch(selected, target, &batch, &skipped);
  QueueExportBatch(batch);
  ShowSkippedExports(skipped);
}

void CKavriCameraDlg::MakeExportBatch(const std::vector<_tagFileExploreItemInfo>& records, const std::wstring& target,
                                      std::vector<_tagExportCodecingItemInfo>* batch,
                                      std::vector<std::wstring>* skipped) {
  for (const _tagFileExploreItemInfo& record : records) {
    if (!m_exportKeys.insert(record.folder + record.fileName).second) {
      skipped->push_back(record.fileName);
      continue;
    }
    _tagExportCodecingItemInfo item;
    item.fileInfo = record;
    item.fileInfo.unselected = 1;
    item.state = batch->size() < static_cast<size_t>(m_nMaxThreads) ? ExportItemStateTranscoding
                                                                       : ExportItemStateQueuing;
    item.jobIndex = 0;
    item.outputFolder = target;
    batch->push_back(std::move(item));
  }
}

void CKavriCameraDlg::ShowSkippedExports(const std::vector<std::wstring>& skipped) {
  if (skipped.empty()) return;
  const std::wstring text = NamesBoxText(L"Already exported in this session, not queued again:", skipped);
  ::MessageBoxW(m_hWnd, text.c_str(), L"KavriCamera", MB_OK | MB_ICONASTERISK);
}

std::wstring CKavriCameraDlg::NamesBoxText(const wchar_t* heading, const std::vector<std::wstring>& names) {
  std::wstring text = heading;
  const std::size_t shown = std::min<std::size_t>(names.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) text += L"\n" + names[i];
  if (names.size() > shown) text += FormatW(L"\n... and %d more", static_cast<int>(names.size() - shown));
  return text;
}

void CKavriCameraDlg::QueueExportBatch(std::vector<_tagExportCodecingItemInfo>& batch) {
  m_exportsAwaitingRows.insert(m_exportsAwaitingRows.end(), batch.begin(), batch.end());
  AddAwaitingExportRows();
}

// Each row costs a template build and the output name's millisecond, so a long batch gets its
// rows a turn at a time (at least kExportRowsPerTurn rows, then until kExportRowsTurnMs have
// passed), one turn per WM_KC_EXPORT_ROWS: the window answers between turns, and
// the export page shows with the first rows while the rest follow. The records of each turn go
// to the pending list at once, so the first exports start while later rows are still built.
void CKavriCameraDlg::AddAwaitingExportRows() {
  m_bExportRowsPosted = false;
  const DWORD start = GetTickCount();
  std::vector<_tagExportCodecingItemInfo> queued;
  std::size_t taken = 0;
  while (!m_exportsAwaitingRows.empty()) {
    _tagExportCodecingItemInfo record = std::move(m_exportsAwaitingRows.front());
    m_exportsAwaitingRows.pop_front();
    // The row names the record's output (exportName); a record without a row is not queued.
    if (!AddExportQueueItem(record)) {
      m_refusedExports.push_back(record.fileInfo.fileName);
      m_exportKeys.erase(record.fileInfo.folder + record.fileInfo.fileName);  // never queued
    } else {
      ++m_nQueueRowsCount;
      queued.push_back(std::move(record));
    }
    if (++taken >= kExportRowsPerTurn && GetTickCount() - start >= kExportRowsTurnMs) break;
  }
  if (!queued.empty()) {
    if (COptionUI* caption = static_cast<COptionUI*>(
            m_PaintManager.FindControl(L"exportCodecCaptionOpt")
                ? m_PaintManager.FindControl(L"exportCodecCaptionOpt")->GetInterface(L"Option")
                : nullptr))
      caption->Selected(true, true);
    if (m_pCodecingOpt) m_pCodecingOpt->Selected(true, true);
    m_exportFeeder.AppendPending(queued);
  }
  m_exportFeeder.StartThread();
  UpdateExportingStatusText();
  if (!m_exportsAwaitingRows.empty()) {
    m_bExportRowsPosted = ::PostMessageW(m_hWnd, WM_KC_EXPORT_ROWS, 0, 0) != FALSE;
    if (m_bExportRowsPosted) return;
    AddAwaitingExportRows();  // no message loop to come back through: the rest now
    return;
  }
  std::vector<std::wstring> refused;
  refused.swap(m_refusedExports);
  if (!refused.empty()) ShowRefusedExports(refused);
}
