/*
 * Posts text-carrying export messages, each with its own heap copy that releaseText frees.
 */
#include "kavricamera/threadpool/exportmessages.h"

#include <cwchar>
#include <string>

namespace {
// The platform calls this once the message is handled or dropped.
void releaseText(UINT, WPARAM, LPARAM lParam) { delete[] reinterpret_cast<wchar_t*>(lParam); }
}  // namespace

bool PostExportFailedNotice(HWND owner, int jobIndex, const std::wstring& text) {
  // jobIndex goes out in the record-id position.
  return PostExportText(owner, WM_EXPORT_FAILED_NOTICE, jobIndex, text);
}

bool PostExportText(HWND owner, UINT message, int recordId, const std::wstring& text) {
  if (!owner) return false;
  // size+1 takes the terminating null along.
  auto* copy = new wchar_t[text.size() + 1];
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return PostMessageOwned(owner, message, static_cast<WPARAM>(recordId), reinterpret_cast<LPARAM>(copy),
                          releaseText) != FALSE;
}
