/*
 * Converts wide text to byte strings, caches the executable's folder and prints the last error. It
 * also wraps a critical section in a lock object that enters it on construction and leaves it on
 * destruction.
 */
#include "kavricamera/medialib/utilfunc.h"

#include <cstdio>
#include <cwchar>

#include "platform/folders.h"
#include "platform/text.h"

std::string WStringToMultiByte(const std::wstring& text, unsigned codePage) {
  // Length -1 makes the count include the terminator, so 0 (failure) and 1 (empty text) both give
  // empty; the buffer holds the terminator and is then cut by one.
  int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string result(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), -1, result.data(), n, nullptr, nullptr);
  result.resize(static_cast<size_t>(n) - 1);
  return result;
}

std::string WStringToUtf8(const std::wstring& text) { return WStringToMultiByte(text, CP_UTF8); }

std::wstring GetAppFolder() {
  // A function-local static is initialised once, even when several threads call at the same time.
  static const std::wstring folder = platform::ExecutableFolder();
  return folder;
}

std::wstring GetConfigIniPath() { return GetAppFolder() + L"config.ini"; }

void PrintLastError() {
  const DWORD code = GetLastError();
  std::printf("%s\n", platform::ErrorMessageText(code).c_str());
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
