// Message boxes and the file and folder choosers, behind one interface.
//
// The window code asks through MessageBoxW / MessageBoxExW and GetDialogService(); the backend
// for real windows installs a service that shows them, tests install a CScriptedDialogs that
// answers from a script and records every question. Without a service, questions are answered as
// a user who cancels would (OK for an OK box, Cancel or No otherwise), and a trace line names the
// question. Calls come from the UI thread and return when answered.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "duilib/uitypes.h"

// The Windows name of the call; the service's member carries the same name.
#ifndef MessageBox
#define MessageBox MessageBoxW
#endif

namespace DuiLib {

struct FileFilter {
  std::wstring description;  // "Files(*.mp4,*.png,*.jpg)"
  std::wstring patterns;     // "*.mp4;*.png;*.jpg;"
};

struct OpenFileRequest {
  HWND owner = nullptr;
  std::wstring title;
  std::vector<FileFilter> filters;
  bool multiSelect = false;
  std::wstring initialFolder;
};

struct FolderRequest {
  HWND owner = nullptr;
  std::wstring title;
  bool includeFiles = false;  // files may be chosen as well as folders
};

class IUIDialogService {
 public:
  virtual ~IUIDialogService() = default;
  // IDOK, IDCANCEL, IDYES, IDNO ... for the buttons in type (MB_OK, MB_OKCANCEL, MB_YESNO ...).
  virtual int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
  // The chosen files as full paths, in the order chosen; false when cancelled.
  virtual bool OpenFiles(const OpenFileRequest& request, std::vector<std::wstring>& paths) = 0;
  // The chosen folder (or file, with includeFiles); false when cancelled.
  virtual bool BrowseForFolder(const FolderRequest& request, std::wstring& path) = 0;
  // Shows a folder (or a file's folder) in the desktop's file manager without waiting for it;
  // false when it could not be started. The default only traces.
  virtual bool OpenInFileManager(const std::wstring& path);
};

IUIDialogService& GetDialogService();
// Installs a service (nullptr: the cancelling default).
void SetDialogService(std::shared_ptr<IUIDialogService> service);

// The answer a user who cancels would give to a box of this type.
int CancelAnswerFor(UINT type);

// Answers questions from a script, in order, and records them.
class CScriptedDialogs : public IUIDialogService {
 public:
  struct Question {
    enum Kind { Message, OpenFiles, Folder } kind = Message;
    HWND owner = nullptr;
    std::wstring text;     // message text or chooser title
    std::wstring caption;  // message caption
    UINT type = 0;         // message box type
    std::vector<FileFilter> filters;
    bool multiSelect = false;
  };
  // Queues answers. An unscripted question gets the cancelling answer and is counted as
  // unexpected.
  void AnswerMessageBox(int result);
  void AnswerOpenFiles(std::vector<std::wstring> paths);  // empty: cancel
  void AnswerFolder(std::wstring path);                   // empty: cancel

  int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) override;
  bool OpenFiles(const OpenFileRequest& request, std::vector<std::wstring>& paths) override;
  bool BrowseForFolder(const FolderRequest& request, std::wstring& path) override;

  std::vector<Question> Asked() const;
  int UnexpectedCount() const;
  bool AllAnswersUsed() const;

 private:
  mutable std::mutex m_lock;
  std::deque<int> m_messageAnswers;
  std::deque<std::vector<std::wstring>> m_fileAnswers;
  std::deque<std::wstring> m_folderAnswers;
  std::vector<Question> m_asked;
  int m_unexpected = 0;
};

}  // namespace DuiLib

// The Windows calls, through the dialog service. language is accepted and not used.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD language);
#define MessageBoxEx MessageBoxExW
