// The window a host program puts around a player-like window (the video player, the image
// viewer), standing in for the parent they expect: it answers the window's full-screen,
// normal-size and mini messages (covering the screen, coming back to its size, iconified through
// the window system) and records every one of them. Used by kc_player, kc_viewer and the window
// tests of both.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "duilib/duilib.h"
#include "duilib/winmgr.h"
#include "platform/folders.h"
#include "platform/text.h"

// The three messages a hosted window sends its parent.
struct ScreenModeMessages {
  UINT fullScreen;
  UINT normalScreen;
  UINT openMini;
};

// TWnd is a window class with Create(parent, name, style, exStyle, x, y, w, h), GetHWND() and
// LayoutForScreenMode(bool).
template <class TWnd>
class CScreenModeHost : public DuiLib::WindowImplBase {
 public:
  TWnd hosted;
  std::vector<UINT> received;  // the hosted window's screen-mode and mini messages, in order
  bool quitOnClose = false;
  bool printMessages = false;  // each message answered is written to standard output

  CScreenModeHost(const wchar_t* className, const wchar_t* title, const wchar_t* hostedName, ScreenModeMessages messages)
      : m_className(className), m_title(title), m_hostedName(hostedName), m_messages(messages) {}

  LPCTSTR GetWindowClassName() const override { return m_className; }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    if (quitOnClose) ::PostQuitMessage(0);
  }
  // Creates the host at (x, y) with the hosted window filling it.
  HWND Open(int x, int y, int width, int height) {
    HWND h = Create(nullptr, m_title, WS_POPUP | WS_VISIBLE, 0, x, y, width, height);
    if (h) hosted.Create(h, m_hostedName, WS_CHILD | WS_VISIBLE, 0, 0, 0, width, height);
    return h;
  }
  bool IsFullScreen() const { return m_fullScreen; }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == m_messages.fullScreen) {
      received.push_back(uMsg);
      // A repeated full-screen message keeps the size to come back to.
      if (!m_fullScreen) ::GetWindowRect(m_hWnd, &m_rcNormal);
      MONITORINFO mi{};
      ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
      Place(mi.rcMonitor, true);
      Print("full-screen");
      return 0;
    }
    if (uMsg == m_messages.normalScreen) {
      received.push_back(uMsg);
      // Without a full screen before it there is no size to come back to: the window stays.
      if (m_fullScreen) Place(m_rcNormal, false);
      Print("normal");
      return 0;
    }
    if (uMsg == m_messages.openMini) {
      // Out of the way: the window goes to the taskbar.
      received.push_back(uMsg);
      ::SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      Print("mini");
      return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"<Window><VerticalLayout bkcolor=\"#FF000000\"/></Window>"; }

  void Print(const char* line) const {
    if (!printMessages) return;
    std::printf("%s\n", line);
    std::fflush(stdout);
  }

 private:
  // The host takes r (screen coordinates), the hosted window fills it and lays itself out again.
  void Place(const RECT& r, bool fullScreen) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    ::SetWindowPos(m_hWnd, HWND_TOP, r.left, r.top, w, h, SWP_NOZORDER);
    ::SetWindowPos(hosted.GetHWND(), nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    hosted.LayoutForScreenMode(fullScreen);
    m_fullScreen = fullScreen;
  }

  const wchar_t* m_className;
  const wchar_t* m_title;
  const wchar_t* m_hostedName;
  ScreenModeMessages m_messages;
  RECT m_rcNormal{};
  bool m_fullScreen = false;
};

// The skin folder of a host program: KC_SKIN_DIR, else gui/KavriCameraRes_en beside the executable.
inline std::wstring HostSkinFolder() {
  if (const char* env = std::getenv("KC_SKIN_DIR"); env && *env) {
    std::string s(env);
    if (s.back() != '/') s += '/';
    return Utf8ToWide(s);
  }
  return Utf8ToWide((std::filesystem::path(WideToUtf8(platform::ExecutableFolder())) / "gui" / "KavriCameraRes_en").string() + "/");
}
