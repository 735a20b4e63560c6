/*
 * Rectangle helpers in the shape of the Windows ones, over the library's own RECT and POINT, plus
 * the CDuiString members too long for the header; those take int positions, report "not found" as
 * -1 and treat a null text as an empty one.
 */
#include "duilib/uitypes.h"

#include <algorithm>
#include <cstdarg>
#include <cwctype>

#include "platform/text.h"

// Half-open test: the left and top edges belong to the rectangle, the right and bottom ones do
// not, so {0,0,10,10} holds (9,9) but not (10,5); a null rectangle holds nothing.
BOOL PtInRect(const RECT* rc, POINT pt) {
  return rc && pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom;
}

BOOL IsRectEmpty(const RECT* rc) { return !rc || rc->right <= rc->left || rc->bottom <= rc->top; }

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  // Touching rectangles such as {0,0,10,10} and {10,0,20,10} give left = right = 10, which counts
  // as empty, so out is zeroed and FALSE returned.
  if (IsRectEmpty(&r)) {
    *out = RECT{};
    return FALSE;
  }
  *out = r;
  return TRUE;
}

BOOL SetRect(RECT* rc, int left, int top, int right, int bottom) {
  if (!rc) return FALSE;
  *rc = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL OffsetRect(RECT* rc, int dx, int dy) {
  if (!rc) return FALSE;
  rc->left += dx;
  rc->right += dx;
  rc->top += dy;
  rc->bottom += dy;
  return TRUE;
}

namespace DuiLib {

int StrCmpNoCase(LPCTSTR a, LPCTSTR b) {
  if (!a) a = L"";
  if (!b) b = L"";
  // Only A to Z are folded; the loop stops at the first differing character, giving -1 or 1, or at
  // the shared terminator, giving 0.
  for (;; ++a, ++b) {
    wchar_t ca = (*a >= L'A' && *a <= L'Z') ? *a - L'A' + L'a' : *a;
    wchar_t cb = (*b >= L'A' && *b <= L'Z') ? *b - L'A' + L'a' : *b;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

int CDuiString::CompareNoCase(LPCTSTR s) const { return StrCmpNoCase(c_str(), s); }

void CDuiString::MakeLower() {
  for (auto& c : *this) c = static_cast<wchar_t>(std::towlower(c));
}

void CDuiString::MakeUpper() {
  for (auto& c : *this) c = static_cast<wchar_t>(std::towupper(c));
}

CDuiString CDuiString::Mid(int pos, int n) const {
  if (pos < 0) pos = 0;
  if (static_cast<size_t>(pos) >= size()) return CDuiString();
  return CDuiString(substr(pos, n < 0 ? npos : static_cast<size_t>(n)));
}

int CDuiString::Find(LPCTSTR s, int start) const {
  if (start < 0 || static_cast<size_t>(start) > size()) return -1;
  size_t p = find(s ? s : L"", start);
  return p == npos ? -1 : static_cast<int>(p);
}

int CDuiString::Find(wchar_t c, int start) const {
  if (start < 0 || static_cast<size_t>(start) > size()) return -1;
  size_t p = find(c, start);
  return p == npos ? -1 : static_cast<int>(p);
}

int CDuiString::Replace(LPCTSTR from, LPCTSTR to) {
  std::wstring f = from ? from : L"", t = to ? to : L"";
  if (f.empty()) return 0;
  int count = 0;
  // The search resumes past the inserted text, so replacing "a" with "aa" in "aa" yields "aaaa"
  // and a count of 2 rather than looping forever.
  for (size_t p = find(f); p != npos; p = find(f, p + t.size())) {
    replace(p, f.size(), t);
    ++count;
  }
  return count;
}

int CDuiString::Format(LPCTSTR format, ...) {
  va_list args;
  va_start(args, format);
  assign(VFormatW(format, args));
  va_end(args);
  return static_cast<int>(size());
}

}  // namespace DuiLib
