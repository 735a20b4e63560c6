// The camera page of the main window.
#include "kavricamera/app/kavricameradlg.h"

using namespace DuiLib;

void CKavriCameraDlg::FillCameraFileExplorer() {
  // The date groups are built once the camera page's tiles exist; until then the page only
  // switches to its "on line" view and counts the files.
  {
    CAutoLock lock(&m_lock);
    cameraFileTotal = 0;
    for (const auto& [date, records] : cameraFileGroups) {
      cameraFileTotal += static_cast<int>(records.size());
      cameraGroupDates.push_back(date);
    }
  }
  if (m_pCameraOffLine) m_pCameraOffLine->SetVisible(false);
  if (m_pCameraWaiting) m_pCameraWaiting->SetVisible(false);
  if (m_pCameraOnLine) m_pCameraOnLine->SetVisible(true);
  UpdateCameraStatusText();
}
