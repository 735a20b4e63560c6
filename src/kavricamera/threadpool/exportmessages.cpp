#include "kavricamera/threadpool/exportmessages.h"

#include <cwchar>
#include <string>

namespace {
void releaseText(UINT, WPARAM, LPARAM lParam) { delete[] reinterpret_cast<wchar_t*>(lParam); }
}  // namespace

bool PostExportFailedNotice(HWND owner, int jobIndex, const std::wstring& text) {
  auto* copy = new wchar_t[text.size() + 1];
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return PostMessageOwned(owner, WM_EXPORT_FAILED_NOTICE, static_cast<WPARAM>(jobIndex),
                          reinterpret_cast<LPARAM>(copy), releaseText) != FALSE;
}
