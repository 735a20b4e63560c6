// Dialog windows of our own, drawn by the window library like every other window of the
// application: the message box and the file/folder chooser used when no chooser program
// (zenity) is installed.
//
// Both are built from skins held here (no files needed), run modally on the UI thread
// (ShowModal: the owner is disabled while they are open) and answer as the dialog service does:
// a message box returns the button's id (IDOK, IDYES ...), Escape or a close from the window
// system the cancelling answer; a chooser returns the chosen paths, nothing when cancelled.
//
// Control names (for tests and automation): message box "caption", "text" and one button per
// answer: "ok", "cancel", "yes", "no", "retry". Chooser: "title", "up", "path" (the folder shown,
// or a typed path), "list" (folders first, then the files that match the selected filter),
// "status" (why a typed path was refused), "filter0".. (one option per filter), "ok", "cancel".
#pragma once

#include <string>
#include <vector>

#include "duilib/uidialogs.h"
#include "duilib/uiwindow.h"

namespace DuiLib::sdlimpl {

// ---- message box ----
class CMessageBoxWnd : public WindowImplBase {
 public:
  CMessageBoxWnd(std::wstring text, std::wstring caption, UINT type);
  // Creates the window (hidden, centred on owner); nullptr when it could not be made.
  HWND CreateBox(HWND owner);
  // The answer once the window is gone (the cancelling answer until a button is chosen).
  int Answer() const { return m_answer; }
  CPaintManagerUI& Manager() { return m_PaintManager; }

 protected:
  LPCTSTR GetWindowClassName() const override { return L"KcMessageBox"; }
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override;
  void InitWindow() override;
  void OnClick(TNotifyUI& msg) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM key) override;
  void RequestClose() override;

 private:
  std::wstring m_text, m_caption;
  UINT m_type;
  int m_answer;
  std::vector<std::pair<std::wstring, int>> m_buttons;  // name, answer; the first is the default
  int m_textHeight = 20;
};

// Shows the box modally and stores the button chosen in answer; false when no window could be
// made (answer untouched).
bool RunMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type, int& answer);

// ---- chooser ----
struct ChooserRequest {
  std::wstring title;
  std::vector<FileFilter> filters;  // files only; none: every file
  bool pickFolder = false;          // a folder is the answer
  bool includeFiles = false;        // with pickFolder: a file may be chosen too
  bool multiSelect = false;
  std::wstring initialFolder;       // empty: the home folder
};

struct ChooserEntry {
  std::wstring name;
  bool folder = false;
};

// The entries of folder to list: hidden names (a leading '.') left out, folders first, each
// group ordered by name without regard to case; files only when wanted and matching patterns
// ("*.mp4;*.png;" matched without regard to case; empty: every file). False when the folder
// cannot be read.
bool ListChooserFolder(const std::wstring& folder, bool files, const std::wstring& patterns,
                       std::vector<ChooserEntry>& entries);
bool MatchesPatterns(const std::wstring& name, const std::wstring& patterns);

class CChooserWnd : public WindowImplBase {
 public:
  explicit CChooserWnd(ChooserRequest request);
  HWND CreateChooser(HWND owner);
  // The chosen paths once the window is gone (empty: cancelled).
  const std::vector<std::wstring>& Chosen() const { return m_chosen; }
  // The folder shown.
  const std::wstring& Folder() const { return m_folder; }
  CPaintManagerUI& Manager() { return m_PaintManager; }

 protected:
  LPCTSTR GetWindowClassName() const override { return L"KcChooser"; }
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override;
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;
  void OnClick(TNotifyUI& msg) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM key) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  void RequestClose() override;

 private:
  bool ShowFolder(const std::wstring& folder);
  void Accept();
  bool AcceptTyped(const std::wstring& text);
  void Finish(std::vector<std::wstring> paths);
  void MoveSelection(int by);
  void SetStatus(const std::wstring& text);
  void SelectFilter(int index);
  std::wstring Patterns() const;

  ChooserRequest m_request;
  std::wstring m_folder;
  std::vector<ChooserEntry> m_entries;
  std::vector<std::wstring> m_chosen;
  int m_filter = 0;
  bool m_ctrlDown = false;   // Ctrl held, from the key messages
  bool m_ctrlClick = false;
  std::vector<int> m_before;  // the selection before a Ctrl+click
};

// Shows the chooser modally; the chosen paths, empty when cancelled.
std::vector<std::wstring> RunChooser(HWND owner, const ChooserRequest& request);

}  // namespace DuiLib::sdlimpl
