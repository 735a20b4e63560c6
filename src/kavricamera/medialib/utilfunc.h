// Shared text, folder and lock helpers of the media library.
#pragma once

#include <string>

#include "platform/sync.h"
#include "platform/wintypes.h"

// Wide text to a byte string in the code page (CP_ACP and CP_UTF8 are both UTF-8 here);
// empty for an empty text or a failed conversion.
std::string WStringToMultiByte(const std::wstring& text, unsigned codePage);
std::string WStringToUtf8(const std::wstring& text);

// The running executable's folder, ending in exactly one separator. Computed once, thread-safely.
std::wstring GetAppFolder();
// GetAppFolder() + "config.ini".
std::wstring GetConfigIniPath();

// Writes the system's message for the calling thread's last error, and a line end, to standard
// output (our own codes by their text, any other value by strerror's).
void PrintLastError();

// A recursive critical section; the holding thread may enter again. Neither copied nor moved.
class CCritSection {
 public:
  CCritSection();
  ~CCritSection();
  CCritSection(const CCritSection&) = delete;
  CCritSection& operator=(const CCritSection&) = delete;
  void Lock();
  void Unlock();

 private:
  CRITICAL_SECTION m_section;
};

// Holds a CCritSection for its own lifetime; a null section is neither locked nor unlocked.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSection* section);
  virtual ~CAutoLock();
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSection* m_pSection;
};
