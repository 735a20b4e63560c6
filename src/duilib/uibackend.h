// The drawing and input backend of the window library.
//
// The library lays out, hit-tests and dispatches by itself; a backend only puts windows on a
// screen, draws what the controls ask for and feeds native input in as window messages. The
// headless backend (the default) has a fixed screen, draws nothing and measures text with a
// fixed-pitch rule, so layouts and hit-tests are the same on every machine. Other backends
// (real windows) implement the same interface in their own files.
//
// Input goes in as the messages Windows would post: WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP,
// WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_MOUSEWHEEL (lParam: client coordinates of the window under
// the mouse) with SetCursorPos kept up to date, WM_MOUSELEAVE when the mouse leaves a window,
// WM_KEYDOWN, WM_KEYUP and WM_CHAR to the window that has the focus (GetFocus), and a close asked
// for by the window system as WM_SYSCOMMAND with SC_CLOSE, so that the window's own close
// handling decides. Windows created, moved, shown, hidden or destroyed by the library are
// reported through OnWindowCreated, OnWindowChanged and OnWindowDestroyed (GetWindowRect,
// IsWindowVisible and GetWindowLong tell the state); WM_PAINT makes the library paint through
// BeginPaint and EndPaint.
//
// All calls come from the thread that owns the window concerned, except GetScreenRect and
// MeasureText, which any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duilib/uitypes.h"

namespace DuiLib {

struct TFontInfo {
  std::wstring sFontName;
  int iSize = 12;
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
};

// An image to draw, as a skin's image description gives it.
struct TImageDrawInfo {
  std::wstring path;  // the resolved file
  RECT dest;          // client coordinates
  RECT source;        // the part of the image (empty: all)
  RECT corner;        // left/top/right/bottom bands of the source kept unscaled (nine-slice)
  BYTE fade = 255;    // 0..255
  DWORD mask = 0;     // a colour (0xAARRGGBB, alpha ignored) drawn transparent; 0: none
};

// The text of a marked-up string without its markup ({n} becomes a line break).
std::wstring StripHtmlText(const std::wstring& text);

// One paint of one window. Coordinates are the window's client coordinates.
class IRenderTarget {
 public:
  virtual ~IRenderTarget() = default;
  virtual void FillRect(const RECT& rc, DWORD argb) = 0;
  virtual void DrawBorder(const RECT& rc, DWORD argb, int size, SIZE round) = 0;
  // path is the resolved file; source is the part of the image (empty: all), fade 0..255.
  virtual void DrawImage(const std::wstring& path, const RECT& dest, const RECT& source, BYTE fade) = 0;
  // With nine-slice corners and a mask colour; targets that know neither draw it as DrawImage.
  virtual void DrawImageEx(const TImageDrawInfo& info) { DrawImage(info.path, info.dest, info.source, info.fade); }
  virtual void DrawText(const std::wstring& text, const RECT& rc, const TFontInfo& font, DWORD argb,
                        UINT style) = 0;
  virtual void PushClip(const RECT& rc) = 0;
  virtual void PopClip() = 0;
  // Text with the library's inline markup: {b}..{/b} bold, {i}..{/i} italic, {u}..{/u}
  // underline, {s}..{/s} struck through, {c #AARRGGBB}..{/c} colour, {n} a line break (angle
  // brackets work as braces). Targets that cannot style text draw it without the markup.
  virtual void DrawHtmlText(const std::wstring& text, const RECT& rc, const TFontInfo& font, DWORD argb, UINT style) {
    DrawText(StripHtmlText(text), rc, font, argb, style);
  }
};

// A screenshot of a window's client area, 0xAARRGGBB pixels row by row.
struct UIImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

class IUIBackend {
 public:
  virtual ~IUIBackend() = default;
  virtual const char* Name() const = 0;
  // The primary screen and its work area.
  virtual RECT GetScreenRect() const = 0;
  virtual RECT GetWorkArea() const = 0;
  // Window life: called after the library changed the window (position, size, visibility, text).
  virtual void OnWindowCreated(HWND hwnd) = 0;
  virtual void OnWindowChanged(HWND hwnd) = 0;
  virtual void OnWindowDestroyed(HWND hwnd) = 0;
  // The window was brought to the top of the z-order (SetWindowPos with HWND_TOP or
  // HWND_TOPMOST and an unchanged rectangle as well).
  virtual void OnWindowRaised(HWND) {}
  // The top-level window is to be iconified (ShowWindow with SW_MINIMIZE); the window system
  // does it, the library's window stays shown.
  virtual void OnWindowMinimized(HWND) {}
  // The top-level window is to come back from the icon (ShowWindow with SW_RESTORE); nothing
  // when the window system shows it already.
  virtual void OnWindowRestored(HWND) {}
  // Painting: a target for the window's client area, presented by EndPaint.
  virtual std::unique_ptr<IRenderTarget> BeginPaint(HWND hwnd) = 0;
  // A paint of the part dirty (client coordinates) only: the rest of the window keeps its pixels.
  virtual std::unique_ptr<IRenderTarget> BeginPaintRect(HWND hwnd, const RECT&) { return BeginPaint(hwnd); }
  virtual void EndPaint(HWND hwnd, std::unique_ptr<IRenderTarget> target) = 0;
  // The extent of a text in a font; style as for DrawText (DT_SINGLELINE, DT_WORDBREAK), width
  // the available width for word breaking (0: unlimited).
  virtual SIZE MeasureText(const std::wstring& text, const TFontInfo& font, UINT style, int width) const = 0;
  // Turns pending native input into window messages posted to the windows concerned; returns at
  // once. The library's message loops call it on the UI thread.
  virtual void PumpInput() = 0;
  // How long a message loop may sleep before calling PumpInput again (INFINITE: no native input).
  virtual DWORD InputPollInterval() const = 0;
  // The window's client area as last presented; false when the backend keeps no pixels.
  virtual bool Screenshot(HWND hwnd, UIImage& image) = 0;
  // The clipboard's text (the edit control's cut, copy and paste). The default keeps it in the
  // process; the real backend uses the desktop's clipboard.
  virtual void SetClipboardText(const std::wstring& text);
  virtual std::wstring GetClipboardText();
  // Where text typed into hwnd appears (client coordinates), for an input method's window.
  virtual void SetTextInputRect(HWND, const RECT&) {}
  // A tool tip: text shown near the screen point for the window, until HideToolTip.
  virtual void ShowToolTip(HWND owner, const std::wstring& text, POINT screen);
  virtual void HideToolTip(HWND owner);
  // The tool tip shown for owner (empty when none): what a user sees, for tests.
  virtual std::wstring ShownToolTip(HWND owner) const;
};

// The backend in use (the headless one unless another was installed).
IUIBackend& GetUIBackend();
// Installs a backend for windows created from now on; nullptr restores the headless one.
void SetUIBackend(std::shared_ptr<IUIBackend> backend);

// The headless backend: a 1920 x 1080 screen whose work area leaves 40 pixels at the bottom;
// a text is (number of characters x half the font size) wide and (font size + 4) high per line.
std::shared_ptr<IUIBackend> CreateHeadlessBackend();

}  // namespace DuiLib
