// kc_viewer IMAGE: opens the image viewer on IMAGE inside a window of its own, the viewer's
// parent. The skins come from KC_SKIN_DIR, else gui/KavriCameraRes_en beside the executable,
// else the source tree's. Exit status: 0 after the window closed, 1 for a wrong command line or an
// image that does not open, 2 without a display.
#include <cstdio>
#include <filesystem>
#include <string>

#include "duilib/duilib.h"
#include "duilib/sdl/uisdl.h"
#include "duilib/winmgr.h"
#include "kavricamera/player/imageviewerwnd.h"
#include "platform/folders.h"
#include "platform/text.h"

using namespace DuiLib;

namespace {

class CViewerHost : public WindowImplBase {
 public:
  CImageViewerWnd viewer;
  LPCTSTR GetWindowClassName() const override { return L"KcViewerHost"; }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    ::PostQuitMessage(0);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_SIZE && viewer.GetHWND()) {
      RECT rc{};
      ::GetClientRect(GetHWND(), &rc);
      ::MoveWindow(viewer.GetHWND(), 0, 0, rc.right, rc.bottom, TRUE);
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return L"<Window><VerticalLayout bkcolor=\"#FF101418\"/></Window>"; }
};

std::wstring SkinFolder() {
  if (const char* env = std::getenv("KC_SKIN_DIR"); env && *env) {
    std::string s(env);
    if (s.back() != '/') s += '/';
    return Utf8ToWide(s);
  }
  const std::filesystem::path beside = std::filesystem::path(WideToUtf8(platform::ExecutableFolder())) / "gui" / "KavriCameraRes_en";
  if (std::filesystem::is_directory(beside)) return Utf8ToWide(beside.string() + "/");
  return Utf8ToWide(KC_SOURCE_SKINS);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kc_viewer IMAGE\n");
    return 1;
  }
  if (SelectUIBackend() != UIBackendKind::Sdl) {
    std::fprintf(stderr, "kc_viewer: no display\n");
    return 2;
  }
  CPaintManagerUI::SetResourcePath(SkinFolder().c_str());
  const std::wstring path = Utf8ToWide(std::filesystem::absolute(argv[1]).string());
  int status = 0;
  {
    CViewerHost host;
    HWND h = host.Create(nullptr, L"KavriCamera Viewer", WS_POPUP | WS_VISIBLE, 0, 0, 0, 960, 600);
    host.viewer.Create(h, L"CImageViewerWnd", WS_CHILD | WS_VISIBLE, 0, 0, 0, 960, 600);
    host.viewer.OpenFolder(path);
    host.viewer.OpenFile(path.c_str());
    if (host.viewer.ImageWindow().Renderer().GetCurrentPath().empty()) {
      std::fprintf(stderr, "kc_viewer: cannot open %s\n", argv[1]);
      status = 1;
    }
    host.viewer.LayoutForScreenMode(false);
    CPaintManagerUI::MessageLoop();
  }
  ShutdownUIBackend();
  return status;
}
