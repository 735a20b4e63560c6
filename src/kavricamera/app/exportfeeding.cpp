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

void CKavriCameraDlg::ExportSelectedFilesToDirectory(TNotifyUI&) {
  std::wstring target;
  const ExportTargetCheck check =
      CheckExportTarget(m_pEditLocalFolder ? std::wstring(m_pEditLocalFolder->GetText()) : std::wstring(), &target);
  if (check != ExportTargetOk) {
    ::MessageBoxW(m_hWnd, ExportTargetMessage(check), L"KavriCamera", MB_OK);
    return;
  }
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
  std::wstring text = L"Already exported in this session, not queued again:";
  // Ten names at most: a box with a line per file of a large folder would not fit any screen.
  const std::size_t shown = std::min<std::size_t>(skipped.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) text += L"\n" + skipped[i];
  if (skipped.size() > shown) text += FormatW(L"\n... and %d more", static_cast<int>(skipped.size() - shown));
  ::MessageBoxW(m_hWnd, text.c_str(), L"KavriCamera", MB_OK | MB_ICONASTERISK);
}

void CKavriCameraDlg::QueueExportBatch(std::vector<_tagExportCodecingItemInfo>& batch) {
  std::vector<_tagExportCodecingItemInfo> queued;
  std::vector<std::wstring> refused;
  for (_tagExportCodecingItemInfo& record : batch) {
    // The row names the record's output (exportName); a record without a row is not queued.
    if (!AddExportQueueItem(record)) {
      refused.push_back(record.fileInfo.fileName);
      m_exportKeys.erase(record.fileInfo.folder + record.fileInfo.fileName);  // never queued
      continue;
    }
    ++m_nQueueRowsCount;
    queued.push_back(record);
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
  if (!refused.empty()) ShowRefusedExports(refused);
}
