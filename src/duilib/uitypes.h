// Basic types of the window library: Windows-shaped geometry, texts, window-message, style and
// key constants (Windows values, so traces and tests compare), the library string and the
// string-or-resource-id argument of the builder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messages.h"
#include "platform/wintypes.h"

using TCHAR = wchar_t;
using WCHAR = wchar_t;
using LPTSTR = wchar_t*;
using LPCTSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPCSTR = const char*;
using LPVOID = void*;
using SIZE_T = std::size_t;
#ifndef _T
// Makes a literal wide, matching the wchar_t TCHAR above: _T("x") is L"x".
#define _T(x) L##x
#endif

// Members start at zero, so RECT{} is the empty rectangle; the helpers treat right and bottom as
// one past the last pixel, so the width is right - left.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};
struct POINT {
  LONG x = 0;
  LONG y = 0;
};
struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};
using LPRECT = RECT*;
using LPPOINT = POINT*;

// Equality is member by member, so two empty rectangles at different places compare unequal.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const SIZE& a, const SIZE& b) { return a.cx == b.cx && a.cy == b.cy; }

BOOL PtInRect(const RECT* rc, POINT pt);
BOOL IsRectEmpty(const RECT* rc);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL SetRect(RECT* rc, int left, int top, int right, int bottom);
BOOL OffsetRect(RECT* rc, int dx, int dy);

// The casts through short keep the sign of each 16-bit half, so a low word of 0xFFFF yields x = -1
// and positions left of or above the window stay negative.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#ifndef MAKELPARAM
// Packs l into the low and h into the high 16 bits; defined here only when the platform layer has
// not defined it.
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#endif

// Window messages beyond those of the platform layer.
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_APP = 0x8000;

constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr WPARAM SIZE_RESTORED = 0;

// Keys.
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_MENU = 0x12;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;

// Mouse key state in wParam of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_MINIMIZE = 0x20000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_MAXIMIZE = 0x01000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_DLGFRAME = 0x00400000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
// Equals WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX: 0x00C00000 +
// 0x00080000 + 0x00040000 + 0x00020000 + 0x00010000 = 0x00CF0000.
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001u;
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
constexpr DWORD UI_WNDSTYLE_FRAME = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
constexpr DWORD UI_WNDSTYLE_CHILD = WS_VISIBLE | WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
// The WS_DLGFRAME bit is already part of WS_CAPTION, so listing it changes nothing; the whole mask
// comes to 0x96C80000.
constexpr DWORD UI_WNDSTYLE_DIALOG = WS_VISIBLE | WS_POPUP | WS_SYSMENU | WS_CAPTION | WS_DLGFRAME |
                                     WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
// Converting 0x80000000 to int gives the most negative int, -2147483648.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos.
inline HWND const HWND_TOP = nullptr;
// These carry the integers -1 and -2 as handle values, the markers Windows uses as insertion
// places for SetWindowPos.
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
// Each flag is its own bit, so they combine with |, e.g. SWP_NOSIZE | SWP_NOMOVE = 0x0003.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Text drawing styles.
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

// MB_DEFBUTTON1 is zero likewise; the button set sits in the low four bits and the icon in the
// next four, so MB_YESNOCANCEL | MB_ICONWARNING = 0x33.
constexpr UINT MB_DEFBUTTON1 = 0x00000000u;
constexpr UINT MB_YESNOCANCEL = 0x00000003u;
constexpr UINT MB_RETRYCANCEL = 0x00000005u;
constexpr UINT MB_ICONWARNING = 0x00000030u;
constexpr UINT MB_ICONERROR = 0x00000010u;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;

// What a monitor lookup returns for a point or window on no monitor: null, the primary monitor, or
// the nearest one.
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

namespace DuiLib {

// The library's string: a wide string with the accessors the window code uses.
class CDuiString : public std::wstring {
 public:
  using std::wstring::wstring;
  CDuiString() = default;
  CDuiString(const std::wstring& s) : std::wstring(s) {}
  CDuiString(std::wstring&& s) : std::wstring(std::move(s)) {}
  // The pointer constructor and the pointer assignment below map null to the empty string, since
  // std::wstring cannot be built from or assigned a null pointer.
  CDuiString(const wchar_t* s) : std::wstring(s ? s : L"") {}
  CDuiString& operator=(const wchar_t* s) {
    assign(s ? s : L"");
    return *this;
  }
  LPCTSTR GetData() const { return c_str(); }
  int GetLength() const { return static_cast<int>(size()); }
  bool IsEmpty() const { return empty(); }
  void Empty() { clear(); }
  // The implicit conversion lets a CDuiString pass wherever LPCTSTR is taken; the pointer stays
  // valid only while the string is alive and unchanged.
  operator LPCTSTR() const { return c_str(); }
  // Case-sensitive, with null taken as empty; only the sign of the result is meaningful.
  int Compare(LPCTSTR s) const { return compare(s ? s : L""); }
  int CompareNoCase(LPCTSTR s) const;
  void MakeLower();
  void MakeUpper();
  // A negative n gives an empty string and an n past the end gives the whole string, because
  // substr clamps the count.
  CDuiString Left(int n) const { return CDuiString(substr(0, n < 0 ? 0 : static_cast<size_t>(n))); }
  CDuiString Mid(int pos, int n = -1) const;
  int Find(LPCTSTR s, int start = 0) const;
  int Find(wchar_t c, int start = 0) const;
  int Replace(LPCTSTR from, LPCTSTR to);
  int Format(LPCTSTR format, ...);
};

// A skin given by file name or XML text (a string) or by a resource number.
struct STRINGorID {
  // m_bIsID says which member holds the skin: m_lpstr for a file name or XML text, m_nID for a
  // resource number; a default-made one is an empty string, and a null pointer is stored as one
  // too.
  STRINGorID() = default;
  STRINGorID(LPCTSTR s) : m_lpstr(s ? s : L""), m_bIsID(false) {}
  STRINGorID(const std::wstring& s) : m_lpstr(s), m_bIsID(false) {}
  STRINGorID(UINT id) : m_nID(id), m_bIsID(true) {}
  std::wstring m_lpstr;
  UINT m_nID = 0;
  bool m_bIsID = false;
};

// Case-insensitive compare of ASCII letters (the library's names are ASCII).
int StrCmpNoCase(LPCTSTR a, LPCTSTR b);

}  // namespace DuiLib
