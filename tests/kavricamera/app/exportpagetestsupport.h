// The main window, headless, with its export page's members open to the tests, and helpers that
// read a queue row by its record id.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kavricamera/app/kavricameradlg.h"
#include "platform/text.h"
#include "testsupport.h"

namespace exportpagetest {

// The English skin is looked up under the build's binary folder, not next to the sources.
inline std::filesystem::path SkinFolder() { return kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en"; }

struct SkinScope {
  // The trailing slash lets skin file names be appended straight to the resource path; with no
  // destructor, the path stays set after the scope ends.
  SkinScope() { DuiLib::CPaintManagerUI::SetResourcePath((SkinFolder().wstring() + L"/").c_str()); }
};

// The using-declarations only widen access, so tests can read and drive the page's protected state
// directly.
class ExportDlg : public CKavriCameraDlg {
 public:
  using CKavriCameraDlg::m_exportFeeder;
  using CKavriCameraDlg::m_exportRows;
  using CKavriCameraDlg::m_nCheckedRowsCount;
  using CKavriCameraDlg::m_nQueueRowsCount;
  using CKavriCameraDlg::m_pExportCodecingAllSelected;
  using CKavriCameraDlg::m_pExportCodecingPanel;
  using CKavriCameraDlg::m_pExportCodecFinishList;
  using CKavriCameraDlg::m_pExportPool;
  using CKavriCameraDlg::QueueExportBatch;

  bool Open() {
    HWND h = Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
    if (!h) return false;
    DuiLib::CUIAutomation::PumpUntilIdle();
    return true;
  }

  // Queues records the way the export feeding does: a row each, then the pending list.
  std::vector<int> Queue(std::vector<_tagExportCodecingItemInfo> records, bool startFeeder) {
    std::vector<int> ids;
    std::vector<_tagExportCodecingItemInfo> batch;
    for (auto& r : records) {
      if (!AddExportQueueItem(r)) {
        ids.push_back(0);
        continue;
      }
      ++m_nQueueRowsCount;
      // The id is read only after the row was added.
      ids.push_back(r.recordId);
      batch.push_back(r);
    }
    m_exportFeeder.AppendPending(batch);
    // Without the feeder thread the records wait in the pending list, so a test can move them
    // between lists first.
    if (startFeeder) m_exportFeeder.StartThread();
    return ids;
  }

  DuiLib::CControlUI* Row(int recordId) {
    int position = -1;
    // A row that is gone, such as a finished one, gives nullptr.
    return FindExportRowByJobIndex(position, recordId) ? m_pExportCodecingPanel->GetItemAt(position) : nullptr;
  }
  DuiLib::CControlUI* Part(int recordId, const wchar_t* name) {
    DuiLib::CControlUI* row = Row(recordId);
    return row ? PaintManager().FindSubControlByName(row, name) : nullptr;
  }
  std::wstring Text(int recordId, const wchar_t* name) {
    DuiLib::CControlUI* c = Part(recordId, name);
    // A placeholder rather than empty text, so a missing row never equals an expected empty
    // status.
    return c ? std::wstring(c->GetText()) : L"<no row>";
  }
  std::wstring RowStatus(int recordId) { return Text(recordId, L"exportCodecingItemCodecingStatus"); }
  std::wstring PauseImage(int recordId) {
    auto* b = static_cast<DuiLib::CButtonUI*>(Part(recordId, L"exportCodecingItemPauseBtn"));
    return b ? std::wstring(b->GetNormalImage()) : L"";
  }
  // -1 tells an unbound finish list apart from an empty one.
  int FinishedCount() { return m_pExportCodecFinishList ? m_pExportCodecFinishList->GetCount() : -1; }
  // A click on a row's button, as the click dispatch hands it over.
  void ClickRowButton(int recordId, const wchar_t* name) {
    DuiLib::TNotifyUI msg;
    msg.sType = L"click";
    msg.pSender = Part(recordId, name);
    HandleExportItemButton(msg);
  }
};

inline _tagExportCodecingItemInfo MakeRecord(const std::wstring& folder, const std::wstring& name,
                                            const std::wstring& outputFolder) {
  _tagExportCodecingItemInfo r;
  r.fileInfo.folder = platform::WithTrailingSeparator(folder);
  r.fileInfo.fileName = name;
  r.fileInfo.sizeText = L"1.00MB";
  r.fileInfo.dateText = L"2026-12-12";
  // Any name containing ".mp4" in any case, such as "CLIP.MP4", counts as video; every other name
  // is typed as JPEG.
  r.fileInfo.typeText = platform::ToLowerAscii(name).find(L".mp4") != std::wstring::npos ? L"MP4 File" : L"JPEG File";
  r.outputFolder = platform::WithTrailingSeparator(outputFolder);
  r.state = ExportItemStateQueuing;
  return r;
}

}  // namespace exportpagetest
