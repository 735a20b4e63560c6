// The local files page of the main window.
#include "kavricamera/app/kavricameradlg.h"

using namespace DuiLib;

void CKavriCameraDlg::FillLocalFileExplorer() {
  {
    CAutoLock lock(&m_lock);
    localFileTotal = 0;
    for (const auto& [date, records] : localFileGroups) {
      localFileTotal += static_cast<int>(records.size());
      localGroupDates.push_back(date);
    }
  }
  if (m_pLocalFileWaiting) m_pLocalFileWaiting->SetVisible(false);
  if (m_pLocalFileHomePage) m_pLocalFileHomePage->SetVisible(false);
  if (m_pLocalFileDetail) m_pLocalFileDetail->SetVisible(true);
  UpdateLocalStatusText();
}
