// The window that holds the video player: it answers the player's full-screen, normal-size and
// mini messages (covering the screen and coming back to its size) and records every one of them.
// Used by kc_player and by the player's window tests.
#pragma once

#include <vector>

#include "duilib/duilib.h"
#include "duilib/winmgr.h"
#include "kavricamera/player/videoplayerwnd.h"

class CPlayerHost : public DuiLib::WindowImplBase {
 public:
  VideoPlayerWnd player;
  std::vector<UINT> received;  // the player's messages, in order
  bool quitOnClose = false;

  LPCTSTR GetWindowClassName() const override { return L"KcPlayerHost"; }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    if (quitOnClose) ::PostQuitMessage(0);
  }
  // Creates the host at (x, y) with the player filling it.
  HWND Open(int x, int y, int width, int height) {
    HWND h = Create(nullptr, L"KavriCamera Player", WS_POPUP | WS_VISIBLE, 0, x, y, width, height);
    if (h) player.Create(h, L"CVideoPlayerWnd", WS_CHILD | WS_VISIBLE, 0, 0, 0, width, height);
    return h;
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    switch (uMsg) {
      case WM_PLAYER_FULL_SCREEN: {
        received.push_back(uMsg);
        ::GetWindowRect(m_hWnd, &m_rcNormal);
        MONITORINFO mi{};
        ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
        const RECT& s = mi.rcMonitor;
        ::SetWindowPos(m_hWnd, HWND_TOP, s.left, s.top, s.right - s.left, s.bottom - s.top, SWP_NOZORDER);
        ::SetWindowPos(player.GetHWND(), nullptr, 0, 0, s.right - s.left, s.bottom - s.top, SWP_NOZORDER | SWP_NOACTIVATE);
        player.LayoutForScreenMode(true);
        return 0;
      }
      case WM_PLAYER_NORMAL_SCREEN: {
        received.push_back(uMsg);
        const RECT& r = m_rcNormal;
        ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
        ::SetWindowPos(player.GetHWND(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        player.LayoutForScreenMode(false);
        return 0;
      }
      case WM_PLAYER_OPEN_MINI:
        received.push_back(uMsg);
        return 0;
      default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"<Window><VerticalLayout bkcolor=\"#FF000000\"/></Window>"; }

 private:
  RECT m_rcNormal{};
};
