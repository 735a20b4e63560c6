// The export page of the main window: queue rows, their progress, the finished list.
#include <cwchar>
#include <cwctype>

#include "kavricamera/app/kavricameradlg.h"
#include "platform/text.h"

using namespace DuiLib;

namespace {

CDuiString TypeIcon(const std::wstring& typeText) {
  const bool video = platform::ToLowerAscii(typeText) == L"mp4 file";
  return FormatW(L"file='%s' source='0,0,29,29' dest='0,0,25,25'",
                 video ? L"FilePage\\VideoType.png" : L"FilePage\\ImgType.png");
}

}  // namespace

void CKavriCameraDlg::CreateExportThreadPool() {
  m_pExportPool = new CExportThreadPool(this, m_nMaxWaitingJobs);
  m_pExportPool->Start(m_nMinThreads, m_nMaxThreads);
}

bool CKavriCameraDlg::FindExportRowByJobIndex(int& rowPosition, int jobIndex) {
  rowPosition = -1;
  if (!m_pExportCodecingPanel) return false;
  for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i) {
    CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
    if (row && std::wcstol(row->GetUserData().c_str(), nullptr, 10) == jobIndex) {
      rowPosition = i;
      return true;
    }
  }
  return false;
}

void CKavriCameraDlg::UpdateExportProgress(int jobIndex, int percent) {
  int position = -1;
  if (FindExportRowByJobIndex(position, jobIndex)) {
    CControlUI* row = m_pExportCodecingPanel->GetItemAt(position);
    auto* progress = static_cast<CProgressUI*>(
        m_PaintManager.FindSubControlByName(row, L"exportCodecingItemProgress"));
    CControlUI* percentLabel = m_PaintManager.FindSubControlByName(row, L"exportCodecingItemCodecingPercent");
    CControlUI* status = m_PaintManager.FindSubControlByName(row, L"exportCodecingItemCodecingStatus");
    auto* check = static_cast<COptionUI*>(m_PaintManager.FindSubControlByName(row, L"exportCodecingItemChkBox"));
    if (progress) progress->SetValue(percent);
    if (percentLabel) percentLabel->SetText(FormatW(L"%d%%", percent).c_str());
    if (percent == 100) {
      if (status) status->SetText(L"Transcode Completed");
      MoveExportItemToFinishedList(jobIndex);
      if (check && check->IsSelected() && m_nCheckedRowsCount > 0) --m_nCheckedRowsCount;
      m_pExportCodecingPanel->Remove(row);
      --m_nQueueRowsCount;
    } else if (status) {
      status->SetText(L"Transcoding");
    }
  }
  UpdateExportingStatusText();
}

void CKavriCameraDlg::MoveExportItemToFinishedList(int jobIndex) {
  for (auto it = m_runningExports.begin(); it != m_runningExports.end(); ++it) {
    if (it->jobIndex == jobIndex) {
      AddFinishedExportRow(*it);
      m_runningExports.erase(it);
      return;
    }
  }
}

void CKavriCameraDlg::AddFinishedExportRow(const _tagExportCodecingItemInfo& record) {
  CControlUI* row = BuildFromTemplate(m_finishedRowBuilder, L"LocalFileListItem.xml");
  if (!row) return;
  const _tagFileExploreItemInfo& info = record.fileInfo;
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"filename")) {
    c->SetBkImage(TypeIcon(info.typeText).c_str());
    c->SetText(info.fileName.c_str());
  }
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"fileDate")) c->SetText(info.dateText.c_str());
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"fileType")) c->SetText(info.typeText.c_str());
  if (CControlUI* c = m_PaintManager.FindSubControlByName(row, L"filesize")) c->SetText(info.sizeText.c_str());
  if (m_pExportCodecFinishList) m_pExportCodecFinishList->Add(row);
  else delete row;
  UpdateExportFinishedStatusText();
}
