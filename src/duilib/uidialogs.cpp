/*
 * Routes message boxes and the file and folder choosers through one replaceable service, held in a
 * process-wide slot guarded by g_serviceLock. GetDialogService installs a cancelling default on
 * first use, SetDialogService replaces the service, and the global MessageBoxW and MessageBoxExW
 * forward to whichever service is installed. CScriptedDialogs answers from one queue per kind of
 * question and records every question under its own mutex.
 */
#include "duilib/uidialogs.h"

#include "platform/text.h"
#include "platform/trace.h"

namespace DuiLib {
namespace {

// The default service traces each message box and returns the cancel answer. Each chooser is
// reported as cancelled, with its output cleared.
class CancellingDialogs : public IUIDialogService {
 public:
  int MessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT type) override {
    platform::Trace("duilib: unanswered message box \"%s\" (%s)\n", WideToUtf8(text).c_str(),
                    WideToUtf8(caption).c_str());
    return CancelAnswerFor(type);
  }
  bool OpenFiles(const OpenFileRequest&, std::vector<std::wstring>& paths) override {
    paths.clear();
    return false;
  }
  bool BrowseForFolder(const FolderRequest&, std::wstring& path) override {
    path.clear();
    return false;
  }
};

std::mutex g_serviceLock;
std::shared_ptr<IUIDialogService>& Slot() {
  // The shared_ptr is allocated once and never destroyed, so the slot stays usable even during
  // static destruction.
  static auto* slot = new std::shared_ptr<IUIDialogService>;
  return *slot;
}

}  // namespace

bool IUIDialogService::OpenInFileManager(const std::wstring& path) {
  platform::Trace("duilib: no file manager to show %s\n", WideToUtf8(path).c_str());
  return false;
}

// Keeps the low four bits, which hold the button set in Windows message box types. MB_OK gives
// IDOK, MB_YESNO gives IDNO, and every other set, such as MB_OKCANCEL or MB_YESNOCANCEL, gives
// IDCANCEL.
int CancelAnswerFor(UINT type) {
  switch (type & 0x0F) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

// Installs the cancelling default when the slot is empty, so a service is always returned.
IUIDialogService& GetDialogService() {
  std::lock_guard<std::mutex> lock(g_serviceLock);
  if (!Slot()) Slot() = std::make_shared<CancellingDialogs>();
  return *Slot();
}

void SetDialogService(std::shared_ptr<IUIDialogService> service) {
  std::lock_guard<std::mutex> lock(g_serviceLock);
  Slot() = service ? std::move(service) : std::make_shared<CancellingDialogs>();
}

void CScriptedDialogs::AnswerMessageBox(int result) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_messageAnswers.push_back(result);
}

void CScriptedDialogs::AnswerOpenFiles(std::vector<std::wstring> paths) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_fileAnswers.push_back(std::move(paths));
}

void CScriptedDialogs::AnswerFolder(std::wstring path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_folderAnswers.push_back(std::move(path));
}

// The question is recorded before it is answered, so Asked also lists unscripted questions. A
// missing answer is counted as unexpected and returns the cancel answer for this type.
int CScriptedDialogs::MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  std::lock_guard<std::mutex> lock(m_lock);
  Question q;
  q.kind = Question::Message;
  q.owner = owner;
  q.text = text;
  q.caption = caption;
  q.type = type;
  m_asked.push_back(q);
  if (m_messageAnswers.empty()) {
    ++m_unexpected;
    return CancelAnswerFor(type);
  }
  int r = m_messageAnswers.front();
  m_messageAnswers.pop_front();
  return r;
}

// For a single-select request, a scripted answer with several paths is cut to its first path. An
// empty scripted answer returns false like a cancel but is not counted as unexpected.
bool CScriptedDialogs::OpenFiles(const OpenFileRequest& request, std::vector<std::wstring>& paths) {
  std::lock_guard<std::mutex> lock(m_lock);
  Question q;
  q.kind = Question::OpenFiles;
  q.owner = request.owner;
  q.text = request.title;
  q.filters = request.filters;
  q.multiSelect = request.multiSelect;
  m_asked.push_back(q);
  paths.clear();
  if (m_fileAnswers.empty()) {
    ++m_unexpected;
    return false;
  }
  paths = std::move(m_fileAnswers.front());
  m_fileAnswers.pop_front();
  if (!request.multiSelect && paths.size() > 1) paths.resize(1);
  return !paths.empty();
}

// An empty scripted path returns false, like a cancel.
bool CScriptedDialogs::BrowseForFolder(const FolderRequest& request, std::wstring& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  Question q;
  q.kind = Question::Folder;
  q.owner = request.owner;
  q.text = request.title;
  m_asked.push_back(q);
  path.clear();
  if (m_folderAnswers.empty()) {
    ++m_unexpected;
    return false;
  }
  path = std::move(m_folderAnswers.front());
  m_folderAnswers.pop_front();
  return !path.empty();
}

std::vector<CScriptedDialogs::Question> CScriptedDialogs::Asked() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_asked;
}

int CScriptedDialogs::UnexpectedCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_unexpected;
}

// True only when every queue is empty, that is, when each scripted answer has been used.
bool CScriptedDialogs::AllAnswersUsed() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_messageAnswers.empty() && m_fileAnswers.empty() && m_folderAnswers.empty();
}

}  // namespace DuiLib

// A null text or caption is passed to the service as an empty string.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return DuiLib::GetDialogService().MessageBox(owner, text ? text : L"", caption ? caption : L"", type);
}

int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD) {
  return MessageBoxW(owner, text, caption, type);
}
