// The window that holds the image viewer (see CScreenModeHost); it also counts the finished
// folder scans. Used by kc_viewer and by the viewer's window tests.
#pragma once

#include <string>

#include "../host/screenmodehost.h"
#include "kavricamera/player/imageviewerwnd.h"

class CViewerHost : public CScreenModeHost<CImageViewerWnd> {
 public:
  CImageViewerWnd& viewer = hosted;
  int foldersScanned = 0;  // WM_IMAGE_FOLDER_SCANNED: the image list is complete

  CViewerHost()
      : CScreenModeHost(L"KcViewerHost", L"KavriCamera Viewer", L"CImageViewerWnd",
                        {WM_IMAGE_FULL_SCREEN, WM_IMAGE_NORMAL_SCREEN, WM_IMAGE_OPEN_MINI}) {}

  // Opens an image the way a caller of the viewer does: its folder, then the file. An image that
  // does not open still names itself in the title, above the image window's "cannot be shown".
  bool OpenImage(const std::wstring& path) {
    viewer.OpenFolder(path);
    viewer.OpenFile(path.c_str());
    const bool shown = !viewer.ImageWindow().Renderer().GetCurrentPath().empty();
    if (!shown) viewer.SetTitleText(path);
    return shown;
  }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_IMAGE_FOLDER_SCANNED) {
      ++foldersScanned;
      Print("folder-scanned");
      return 0;
    }
    return CScreenModeHost::HandleMessage(uMsg, wParam, lParam);
  }
};
