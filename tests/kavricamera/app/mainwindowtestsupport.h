// Shared by the main window's page tests: the skin folder, a scripted dialog service, the window
// with its protected members open, and waits that pump the window's messages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "kavricamera/app/kavricameradlg.h"
#include "platform/text.h"
#include "testsupport.h"

namespace apptest {

using namespace DuiLib;
namespace fs = std::filesystem;

inline fs::path SkinFolder() { return kctest::BinaryDir() / "app" / "gui" / "KavriCameraRes_en"; }

struct SkinScope {
  SkinScope() { CPaintManagerUI::SetResourcePath((SkinFolder().wstring() + L"/").c_str()); }
};

struct DialogScope {
  std::shared_ptr<CScriptedDialogs> dialogs = std::make_shared<CScriptedDialogs>();
  DialogScope() { SetDialogService(dialogs); }
  ~DialogScope() { SetDialogService(nullptr); }
};

// The main window with the members the page tests read.
class PageTestDlg : public CKavriCameraDlg {
 public:
  using CKavriCameraDlg::localFileGroups;
  using CKavriCameraDlg::localFileTotal;
  using CKavriCameraDlg::localGroupDates;
  using CKavriCameraDlg::localSelection;
  using CKavriCameraDlg::localSelectedCount;
  using CKavriCameraDlg::m_lock;
  using CKavriCameraDlg::m_exportFeeder;
  using CKavriCameraDlg::m_exportRows;
  using CKavriCameraDlg::m_exportKeys;
  using CKavriCameraDlg::m_localFolder;
  using CKavriCameraDlg::m_localLoader;
  using CKavriCameraDlg::m_nQueueRowsCount;
  using CKavriCameraDlg::m_nCheckedRowsCount;
  using CKavriCameraDlg::m_pExportPool;
  using CKavriCameraDlg::QueueExportBatch;
};

inline HWND OpenMainWindow(CKavriCameraDlg& dlg) {
  HWND h = dlg.Create(nullptr, L"KavriCamera", 0x96CA0000, 0);
  if (h) {
    dlg.CenterWindow();
    dlg.ShowWindow(true);
    CUIAutomation::PumpUntilIdle();
  }
  return h;
}

// Pumps the calling thread's messages until done() holds; false after the guard time.
inline bool PumpUntil(const std::function<bool()>& done, DWORD guardMs = 120000) {
  const DWORD start = GetTickCount();
  for (;;) {
    CUIAutomation::PumpUntilIdle();
    if (done()) return true;
    if (GetTickCount() - start > guardMs) return false;
    WaitMessageTimeout(200);
  }
}

inline void WriteFile(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }

inline std::wstring TextOf(CPaintManagerUI& pm, CControlUI* row, const wchar_t* name) {
  CControlUI* c = pm.FindSubControlByName(row, name);
  return c ? std::wstring(c->GetText()) : std::wstring(L"<none>");
}

}  // namespace apptest
