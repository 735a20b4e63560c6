/*
 * Holds the process-wide backend and the default in-process clipboard and tool-tip behaviour of
 * IUIBackend, plus the markup stripper used by targets that cannot style text. GetUIBackend
 * creates the headless backend on first use under g_backendLock, and SetUIBackend swaps the slot
 * under the same lock. Clipboard text and the tool-tip text per owner window live in file-level
 * globals guarded by g_clipLock, so any thread may call them.
 */
#include "duilib/uibackend.h"

#include <map>
#include <mutex>

namespace DuiLib {
namespace {
std::mutex g_backendLock;
std::shared_ptr<IUIBackend>& BackendSlot() {
  // Allocated and never destroyed, so the slot stays valid for calls made while static objects are
  // being torn down.
  static auto* slot = new std::shared_ptr<IUIBackend>;
  return *slot;
}
}  // namespace

namespace {
std::mutex g_clipLock;
std::wstring g_clipboard;
std::map<HWND, std::wstring> g_toolTips;
}  // namespace

void IUIBackend::SetClipboardText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(g_clipLock);
  g_clipboard = text;
}
std::wstring IUIBackend::GetClipboardText() {
  std::lock_guard<std::mutex> lock(g_clipLock);
  return g_clipboard;
}
// The screen point is ignored; only the latest text per owner is kept, replacing an earlier one.
void IUIBackend::ShowToolTip(HWND owner, const std::wstring& text, POINT) {
  std::lock_guard<std::mutex> lock(g_clipLock);
  g_toolTips[owner] = text;
}
void IUIBackend::HideToolTip(HWND owner) {
  std::lock_guard<std::mutex> lock(g_clipLock);
  g_toolTips.erase(owner);
}
std::wstring IUIBackend::ShownToolTip(HWND owner) const {
  std::lock_guard<std::mutex> lock(g_clipLock);
  auto it = g_toolTips.find(owner);
  return it == g_toolTips.end() ? std::wstring() : it->second;
}

// Drops each {..} or <..> span that has a closing mark and turns {n} or <n> into a line break; an
// opening mark without its closing one is kept. Example: "a{b}x{n}y<" gives "ax", a line break,
// then "y<".
std::wstring StripHtmlText(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'{' || c == L'<') {
      const wchar_t close = c == L'{' ? L'}' : L'>';
      const size_t end = text.find(close, i + 1);
      if (end != std::wstring::npos) {
        const std::wstring tag = text.substr(i + 1, end - i - 1);
        if (tag == L"n") out += L'\n';
        i = end;
        continue;
      }
    }
    out += c;
  }
  return out;
}

IUIBackend& GetUIBackend() {
  std::lock_guard<std::mutex> lock(g_backendLock);
  auto& slot = BackendSlot();
  if (!slot) slot = CreateHeadlessBackend();
  return *slot;
}

void SetUIBackend(std::shared_ptr<IUIBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendLock);
  // A null backend installs a fresh headless one, so the slot is never left empty.
  BackendSlot() = backend ? std::move(backend) : CreateHeadlessBackend();
}

}  // namespace DuiLib
