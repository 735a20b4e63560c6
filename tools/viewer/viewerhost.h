// The window that holds the image viewer: it answers the viewer's full-screen, normal-size and
// mini messages (covering the screen, coming back to its size, iconified) and records every one of them,
// and counts the finished folder scans.
// Used by kc_viewer and by the viewer's window tests.
#pragma once

#include <vector>

#include "duilib/duilib.h"
#include "duilib/winmgr.h"
#include "kavricamera/player/imageviewerwnd.h"

class CViewerHost : public DuiLib::WindowImplBase {
 public:
  CImageViewerWnd viewer;
  std::vector<UINT> received;  // the viewer's screen-mode and mini messages, in order
  int foldersScanned = 0;      // WM_IMAGE_FOLDER_SCANNED: the image list is complete
  bool quitOnClose = false;

  LPCTSTR GetWindowClassName() const override { return L"KcViewerHost"; }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    if (quitOnClose) ::PostQuitMessage(0);
  }
  // Creates the host at (x, y) with the viewer filling it.
  HWND Open(int x, int y, int width, int height) {
    HWND h = Create(nullptr, L"KavriCamera Viewer", WS_POPUP | WS_VISIBLE, 0, x, y, width, height);
    if (h) viewer.Create(h, L"CImageViewerWnd", WS_CHILD | WS_VISIBLE, 0, 0, 0, width, height);
    return h;
  }
  // Opens an image the way a caller of the viewer does: its folder, then the file. An image that
  // does not open still names itself in the title, above the image window's "cannot be shown".
  bool OpenImage(const std::wstring& path) {
    viewer.OpenFolder(path);
    viewer.OpenFile(path.c_str());
    const bool shown = !viewer.ImageWindow().Renderer().GetCurrentPath().empty();
    if (!shown) viewer.SetTitleText(path);
    return shown;
  }
  bool IsFullScreen() const { return m_fullScreen; }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    switch (uMsg) {
      case WM_IMAGE_FULL_SCREEN: {
        received.push_back(uMsg);
        if (!m_fullScreen) ::GetWindowRect(m_hWnd, &m_rcNormal);
        MONITORINFO mi{};
        ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
        Place(mi.rcMonitor, true);
        return 0;
      }
      case WM_IMAGE_NORMAL_SCREEN:
        received.push_back(uMsg);
        if (m_fullScreen) Place(m_rcNormal, false);
        return 0;
      case WM_IMAGE_OPEN_MINI:
        // Out of the way: the window goes to the taskbar (iconified by the window system).
        received.push_back(uMsg);
        ::SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return 0;
      case WM_IMAGE_FOLDER_SCANNED:
        ++foldersScanned;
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
  // The host takes r (screen coordinates), the viewer fills it and lays itself out again.
  void Place(const RECT& r, bool fullScreen) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    ::SetWindowPos(m_hWnd, HWND_TOP, r.left, r.top, w, h, SWP_NOZORDER);
    ::SetWindowPos(viewer.GetHWND(), nullptr, 0, 0, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    viewer.LayoutForScreenMode(fullScreen);
    m_fullScreen = fullScreen;
  }

  RECT m_rcNormal{};
  bool m_fullScreen = false;
};
