// The click and double-click dispatch of the main window, by control name.
#include "kavricamera/app/kavricameradlg.h"

using namespace DuiLib;

void CKavriCameraDlg::OnClick(TNotifyUI& msg) {
  // The window library's own names ("closebtn", "minbtn") act through the window base.
  WindowImplBase::OnClick(msg);
}

void CKavriCameraDlg::OnDbClickOption(TNotifyUI&) {}
