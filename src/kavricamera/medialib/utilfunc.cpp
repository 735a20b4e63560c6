#include "kavricamera/medialib/utilfunc.h"

#include <cstdio>
#include <cwchar>

#include "platform/folders.h"
#include "platform/text.h"

std::string WStringToMultiByte(const std::wstring& text, unsigned codePage) {
  int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string result(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), -1, result.data(), n, nullptr, nullptr);
  result.resize(static_cast<size_t>(n) - 1);
  return result;
}

std::string WStringToUtf8(const std::wstring& text) { return WStringToMultiByte(text, CP_UTF8); }

std::wstring GetAppFolder() {
  static const std::wstring folder = platform::ExecutableFolder();
  return folder;
}

std::wstring GetConfigIniPath() { return GetAppFolder() + L"config.ini"; }

void PrintLastError() {
  const DWORD code = GetLastError();
  const wchar_t* text = nullptr;
  switch (code) {
    case ERROR_SUCCESS: text = L"The operation completed successfully.\r\n"; break;
    case ERROR_FILE_NOT_FOUND: text = L"The system cannot find the file specified.\r\n"; break;
    case ERROR_INVALID_HANDLE: text = L"The handle is invalid.\r\n"; break;
    case ERROR_NOT_ENOUGH_MEMORY: text = L"Not enough memory resources are available to process this command.\r\n"; break;
    case ERROR_INVALID_PARAMETER: text = L"The parameter is incorrect.\r\n"; break;
    case ERROR_ALREADY_EXISTS: text = L"Cannot create a file when that file already exists.\r\n"; break;
    case ERROR_TOO_MANY_POSTS: text = L"Too many posts were made to a semaphore.\r\n"; break;
    case ERROR_CANCELLED: text = L"The operation was canceled by the user.\r\n"; break;
    case ERROR_INVALID_WINDOW_HANDLE: text = L"Invalid window handle.\r\n"; break;
    case ERROR_TIMEOUT: text = L"This operation returned because the timeout period expired.\r\n"; break;
    default: break;
  }
  if (text) {
    std::printf("%s", WideToUtf8(text).c_str());
  } else {
    std::printf("Error %d while formatting error %d\n", static_cast<int>(ERROR_INVALID_PARAMETER),
                static_cast<int>(code));
  }
  std::fflush(stdout);
}

CCritSection::CCritSection() { InitializeCriticalSection(&m_section); }
CCritSection::~CCritSection() { DeleteCriticalSection(&m_section); }
void CCritSection::Lock() { EnterCriticalSection(&m_section); }
void CCritSection::Unlock() { LeaveCriticalSection(&m_section); }

CAutoLock::CAutoLock(CCritSection* section) : m_pSection(section) {
  if (m_pSection) m_pSection->Lock();
}

CAutoLock::~CAutoLock() {
  if (m_pSection) m_pSection->Unlock();
}
